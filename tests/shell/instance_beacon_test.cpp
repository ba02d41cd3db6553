// The socket through which a second launch reaches the app holding the library: a request
// raises the window (minimized or hidden before), callers that send too much or too little are
// dropped, a launch that asks before the listener is up waits for it, and without a listener the
// second launch's dialog says why nothing came up.

#include "window/InstanceBeacon.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTest>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace instance_beacon_test {

QString socketIn(const char* name) {
    return QString::fromStdString(orveltest::testHome()) + QLatin1Char('/') + QLatin1String(name);
}

TEST(InstanceBeacon, ARequestRaisesTheWindowAndIsAnswered) {
    QWidget window;
    window.showMinimized();
    const QString path = socketIn("raise.sock");
    const std::unique_ptr<QLocalServer> server = InstanceBeacon::listen(&window, path);
    ASSERT_TRUE(server);
    // Only this user may connect.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // The asking side blocks, as a second launch does before it has an event loop.
    QFuture<bool> asked = QtConcurrent::run([path] { return InstanceBeacon::askToRaise(path, 10000); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, 15000));
    EXPECT_TRUE(asked.result());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // A caller that sends something else, or more than a request, gets no answer.
    for (const QByteArray& sent : {QByteArray("raise please\n"), QByteArray(4096, 'r')}) {
        window.showMinimized();
        QLocalSocket other;
        other.connectToServer(path);
        ASSERT_TRUE(other.waitForConnected(5000));
        other.write(sent);
        ASSERT_TRUE(QTest::qWaitFor([&] { return other.state() == QLocalSocket::UnconnectedState; }, 10000));
        EXPECT_TRUE(other.readAll().isEmpty());
        EXPECT_TRUE(window.isMinimized());
    }

    // A socket file left behind by an app that is gone is taken over by the next holder.
    const std::unique_ptr<QLocalServer> again = [&] {
        QLocalServer* gone = server.get();
        gone->close();
        QFile(path).open(QIODevice::WriteOnly);
        return InstanceBeacon::listen(&window, path);
    }();
    EXPECT_TRUE(again);
}

// The running app takes the library early and listens once its window is up: a launch in between
// waits for it rather than giving up at once.
TEST(InstanceBeacon, AnAskBeforeTheListenerIsUpWaitsForIt) {
    QWidget window;
    window.showMinimized();
    const QString path = socketIn("later.sock");
    QFuture<bool> asked = QtConcurrent::run([path] { return InstanceBeacon::askToRaise(path, 20000); });
    QTest::qWait(300);
    EXPECT_FALSE(asked.isFinished());
    const std::unique_ptr<QLocalServer> server = InstanceBeacon::listen(&window, path);
    ASSERT_TRUE(server);
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, 25000));
    EXPECT_TRUE(asked.result());
    EXPECT_FALSE(window.isMinimized());
}

TEST(InstanceBeacon, WithoutAListenerTheDialogSaysWhy) {
    QFuture<bool> asked = QtConcurrent::run([] { return InstanceBeacon::askToRaise(socketIn("nobody.sock"), 2000); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.isFinished(); }, 10000));
    EXPECT_FALSE(asked.result());

    const std::unique_ptr<QMessageBox> box = InstanceBeacon::alreadyRunningDialog();
    box->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    EXPECT_EQ(box->text(), QStringLiteral("Orvel is already running with this library."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Its window could not be brought to the front. Switch to it, or "
                                                     "quit it before opening Orvel again."));
    box->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(box->isVisible());
}

}  // namespace instance_beacon_test
