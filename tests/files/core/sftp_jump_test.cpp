// The SFTP backend through a jump host: the sshd-jump peer forwards to the sshd peer. The
// tunnel's core functions are the real ones, wrapped to record what they were asked.
#include "CorePeerSupport.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/SFTPFileBackend.h"
#include "qx.h"
#include "security/KnownHosts.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace sftp_jump_test {

using corepeer::awaitValue;
using corepeer::peerText;

// The test thread and the tunnel wrappers share this record. The mutex guards the counts and the
// optional; watchedHandle is atomic because the close wrapper reads it before taking the lock.
struct TunnelCalls {
    std::mutex mutex;
    int opens = 0;
    int closes = 0;
    // Whether the session's core handle was already closed when its tunnel was.
    std::optional<bool> handleClosedFirst;
    // Zero means no handle is being watched, and the close wrapper then skips its probe.
    std::atomic<qint64> watchedHandle{0};
};

// The wrappers capture nothing, so the record has to be reachable without a fixture object. The
// static is built on first use and outlives each test, which is why SetUp resets it.
TunnelCalls& calls() {
    static TunnelCalls c;
    return c;
}

class SFTPJump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString knownHosts = dir_.filePath(QStringLiteral("known_hosts"));
        // Creates the file empty, so no host key counts as trusted from an earlier run. The
        // temporary QFile closes again at the end of the statement.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        resetCalls();
        SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{
            [](const char* host, const char* user, const char* password, const char* key, const char* passphrase,
               const char* pins, const char* remoteHost, int32_t port, int32_t remotePort, int32_t timeout) {
                // The real open runs outside the lock and is counted once it has returned, whether
                // or not it succeeded.
                char* reply =
                    QXSSHTunnelOpen(host, user, password, key, passphrase, pins, remoteHost, port, remotePort, timeout);
                std::lock_guard hold(calls().mutex);
                ++calls().opens;
                return reply;
            },
            [](int64_t handle) {
                // The probe has to run before the tunnel closes: with the tunnel gone, a lost
                // session would no longer show that its own handle had been closed first.
                if (const qint64 watched = calls().watchedHandle.load()) {
                    char* reply = QXXferStat(watched, ".");
                    // A null reply reads as empty text and so counts as not closed. The text is
                    // copied into the QByteArray, so the reply can be freed straight after.
                    const bool closed = QByteArray(reply ? reply : "").contains("\"sessionLost\"");
                    std::free(reply);
                    // This lock ends with the if block. The wrapper locks the same non-recursive
                    // mutex again below, so holding it longer would deadlock.
                    std::lock_guard hold(calls().mutex);
                    calls().handleClosedFirst = closed;
                }
                QXSSHTunnelClose(handle);
                // Counted after the real close returns, so a count of 1 means the tunnel's close
                // call has finished.
                std::lock_guard hold(calls().mutex);
                ++calls().closes;
            }});
    }
    void TearDown() override {
        // Both overrides are static and would reach later tests. The known_hosts path also points
        // into dir_, which is deleted with the fixture.
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        KnownHosts::setPathOverride(std::nullopt);
    }
    // Clears the watched handle too, so a later tunnel close does not probe a session from an
    // earlier case.
    static void resetCalls() {
        std::lock_guard hold(calls().mutex);
        calls().opens = calls().closes = 0;
        calls().handleClosedFirst.reset();
        calls().watchedHandle = 0;
    }
    // Reads both counts under one lock, so the pair belongs to a single moment. The caller must
    // not already hold the mutex.
    std::pair<int, int> opensAndCloses() {
        std::lock_guard hold(calls().mutex);
        return {calls().opens, calls().closes};
    }
    SSHTunnelPool::Config jumpHost(bool pinned) const {
        SSHTunnelPool::Config c;
        c.host = peerText(jump_, "host");
        c.port = jump_.port();
        c.username = peerText(jump_, "user");
        c.secret = peerText(jump_, "password");
        // Without the pin, and with known_hosts empty, nothing vouches for the jump host's key.
        if (pinned) c.pinnedHostKey = corepeer::hostKeyPin(peerText(jump_, "host_ed25519"));
        return c;
    }
    // The jump host is pinned here in both cases, so targetPinned alone decides whether a trust
    // question comes up, and it concerns the target.
    ConnectorRequest throughJump(bool targetPinned) const {
        ConnectorRequest r = corepeer::sftpRequest(sshd_);
        r.tunnel = jumpHost(true);
        if (targetPinned) r.fields.pinnedCertSHA256 = corepeer::hostKeyPin(peerText(sshd_, "host_ed25519"));
        return r;
    }
    QString target() const { return QStringLiteral("127.0.0.1:") + QString::number(sshd_.port()); }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    const orveltest::Peer jump_ = orveltest::requirePeer("sshd-jump");
    std::shared_ptr<RemoteFileBackend> backend_ = std::make_shared<SFTPFileBackend>();
    QTemporaryDir dir_;
};

TEST_F(SFTPJump, AnUntrustedJumpHostStopsBeforeAnySFTPOpen) {
    ConnectorRequest r = throughJump(true);
    r.tunnel = jumpHost(false);
    // Taken before the connect, so the log query below covers this attempt and leaves out lines of
    // earlier tests.
    const QDateTime since = QDateTime::currentDateTimeUtc();
    const qint64 before = CoreTransfer::coreCallCount();
    const RemoteConnectOutcome o = awaitValue(backend_->connect(r));
    EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::failure);
    EXPECT_EQ(o.message, QStringLiteral("Tunnel host key not trusted"));
    EXPECT_EQ(o.hint,
              QStringLiteral("Open SSH Tunnels, edit \u201C127.0.0.1\u201D and Test it to trust its host key."));
    EXPECT_EQ(o.challenge, std::nullopt);
    EXPECT_EQ(CoreTransfer::coreCallCount(), before) << "no SFTP open was sent";
    EXPECT_TRUE(orveltest::connectionLogLines(target(), since).isEmpty());
}

// The two cases fail at different points, one on the target's key and one at sign-in, but both
// after the tunnel is up. Each must therefore give the tunnel back.
TEST_F(SFTPJump, AFailedLoginClosesItsTunnelBeforeAnswering) {
    const struct {
        const char* name;
        bool targetPinned;
        const char* password;
        RemoteConnectOutcome::Kind kind;
    } cases[] = {
        {"wrong password", true, "not-the-password", RemoteConnectOutcome::Kind::failure},
        {"untrusted target", false, nullptr, RemoteConnectOutcome::Kind::needsTrust},
    };
    for (const auto& c : cases) {
        resetCalls();
        ConnectorRequest r = throughJump(c.targetPinned);
        // A null password keeps the peer's own, so the untrusted target case differs from a good
        // request in the missing pin alone.
        if (c.password) r.secret = QString::fromUtf8(c.password);
        const QDateTime since = QDateTime::currentDateTimeUtc();
        const RemoteConnectOutcome o = awaitValue(backend_->connect(r));
        EXPECT_EQ(o.kind, c.kind) << c.name << ": " << o.message.toStdString();
        // Read as soon as the answer is in: a tunnel closed after answering could still show as
        // (1, 0) here.
        EXPECT_EQ(opensAndCloses(), std::make_pair(1, 1)) << c.name;
        if (o.challenge) {
            // The target's own name and port, not the tunnel's local end.
            EXPECT_EQ(o.challenge->host, target());
            EXPECT_EQ(o.challenge->subject, target());
            EXPECT_EQ(o.challenge->fingerprintSHA256, corepeer::hostKeyPin(peerText(sshd_, "host_ed25519")));
        }
        const QList<ConnectionLog::Entry> lines = orveltest::connectionLogLines(target(), since);
        // Has to be an ASSERT, because the lines below index the first entry.
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_EQ(lines[0].ok, false);
        EXPECT_EQ(lines[0].detail, QStringLiteral("via jump host 127.0.0.1"));
        EXPECT_EQ(lines[0].address, std::nullopt) << "the tunnel's local end names no server";
    }
}

TEST_F(SFTPJump, ASessionKeepsItsTunnelUntilClose) {
    const QDateTime since = QDateTime::currentDateTimeUtc();
    const RemoteConnectOutcome o = awaitValue(backend_->connect(throughJump(true)));
    ASSERT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
    ASSERT_TRUE(o.session->tunnelHandle());
    // One open and no close: the tunnel outlives the connect call. The listing that follows shows
    // it still carries traffic.
    EXPECT_EQ(opensAndCloses(), std::make_pair(1, 0));
    const RemoteListing listed = awaitValue(backend_->list(o.session, QStringLiteral("."), std::nullopt));
    EXPECT_TRUE(listed.succeeded()) << listed.errorMessage.value_or("").toStdString();

    // Armed just before the close, so the probe looks at this session's handle while its tunnel is
    // being taken down.
    calls().watchedHandle = o.session->handle();
    // The continuation turns the void future into one with a value, which awaitValue can hand
    // back.
    awaitValue(backend_->close(o.session).then([] { return true; }));
    EXPECT_EQ(opensAndCloses(), std::make_pair(1, 1));
    // Taken after opensAndCloses, which locks the same mutex itself; the other order would
    // deadlock.
    std::lock_guard hold(calls().mutex);
    EXPECT_EQ(calls().handleClosedFirst, true) << "the core handle closes before the tunnel";

    const QList<ConnectionLog::Entry> lines = orveltest::connectionLogLines(target(), since);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].ok, true);
    EXPECT_EQ(lines[0].detail, QStringLiteral("via jump host 127.0.0.1"));
}

}  // namespace sftp_jump_test
