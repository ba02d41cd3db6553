// A process that returns from main while HTTP transfers are still starting or stalled in their
// TLS handshake ends cleanly, every time: the client's thread is gone before the application is.

#include <gtest/gtest.h>

#include <QProcess>

namespace http_exit_test {

TEST(HttpClientExit, ProcessEndsCleanlyWithTransfersInFlight) {
    for (int run = 0; run < 30; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(ORVEL_HTTP_EXIT_CHILD), {});
        ASSERT_TRUE(child.waitForStarted(10000)) << "run " << run;
        ASSERT_TRUE(child.waitForFinished(60000)) << "run " << run << " did not end";
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run << " crashed";
        // 4: OpenSSL's state was freed at exit while the client's threads could still be ending.
        ASSERT_EQ(child.exitCode(), 0) << "run " << run;
    }
}

}  // namespace http_exit_test
