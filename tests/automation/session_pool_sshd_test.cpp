// The session pool with its real dialers against the sshd peer, behind a relay of the test's own
// (other tests sign in to the same sshd): one login serves three commands, and a session whose
// server side was killed while parked fails its probe and is replaced by a new login.

#include "../connect/SshOpen.h"
#include "automation/pool/AutomationSessionPool.h"
#include "automation/pool/BackendSessionDialer.h"
#include "files/backends/RemoteFileBackend.h"
#include "security/KeychainStore.h"
#include "ssh/SSHExec.h"
#include "ssh/SSHExecDialer.h"
#include "support/Futures.h"
#include "support/Peers.h"
#include "support/TcpRelay.h"
#include "sshd_sessions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <unistd.h>
#include <mutex>
#include <set>

namespace session_pool_sshd_test {

namespace {

using namespace AutomationSessionPool;
using orveltest::resultOf;

// The tests see the pool from three sides: connections counted by the relay, logins found in the
// sshd log, and the lines the pool reports. Time is the fixture's own clock, which moves only
// through advance().
class PoolPeer : public ::testing::Test {
protected:
    // Must run before the first SetUp, which saves a password through KeychainStore.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        // Taken before the test signs in, so that acceptedFrom() leaves out logins already in the
        // shared log.
        mark_ = sshd_sessions::logMark(sshd_);
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        credential_ = QUuid::createUuid();
        // A fatal failure here ends SetUp and googletest skips the test body, so no test meets a
        // null pool_. TearDown still runs.
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd_.get("password")), credential_, SecretSlot::secret,
                                        SecretScope::thisDevice));
        // The seams are, in order, the clock, a sleep that moves that clock instead of blocking,
        // the log sink, a scheduler that drops its job, and no sleep observer. As the delayed job
        // never runs, no parked session is reaped in the middle of a test.
        pool_ = Pool::create(Config{}, Pool::Seams{[this] { return now(); },
                                                   [this](double s) { advance(s); },
                                                   [this](const ConnectionLog::Entry& e) {
                                                       std::lock_guard hold(m_);
                                                       lines_.append(e);
                                                   },
                                                   [](double, std::function<void()>) {},
                                                   {}});
    }
    void TearDown() override { KeychainStore::deleteItem(credential_, SecretSlot::secret); }

    QDateTime now() const {
        std::lock_guard hold(m_);
        return clock_;
    }
    // Serves both as the pool's sleep and as the test's way to age a parked session; 21 becomes
    // 21000 ms.
    void advance(double seconds) {
        std::lock_guard hold(m_);
        clock_ = clock_.addMSecs(qint64(seconds * 1000));
    }
    // Keeps the order of reporting, which the checks rely on, and joins event and detail, as in
    // "lease reused".
    QStringList leaseDetails() const {
        std::lock_guard hold(m_);
        QStringList out;
        for (const auto& e : lines_)
            if (e.event == QStringLiteral("lease") || e.event == QStringLiteral("closed"))
                out.append(e.event + QLatin1Char(' ') + e.detail.value_or(QString()));
        return out;
    }
    // Host and port are the relay's, so each login can be counted and cut off there, while the pin
    // is sshd's own host key.
    ConnectorRequest snapshot(ConnectionKind kind) const {
        ConnectorRequest r;
        r.kind = kind;
        r.fields.host = QStringLiteral("127.0.0.1");
        r.fields.port = relay_.port();
        r.fields.pinnedCertSHA256 = pin_;
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.credentialID = credential_;
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        r.connectionName = QStringLiteral("pooled");
        return r;
    }
    std::set<int> relayPorts() const { return sshd_sessions::relayPorts(sshd_.port()); }
    int acceptedFrom(int port) const { return sshd_sessions::acceptedFrom(sshd_, port, mark_); }
    void killServerSide(int port) { ASSERT_TRUE(sshd_sessions::killServerSide(sshd_.port(), port)); }

    // Three rounds on one login, then the parked session's server side killed and probed.
    void roundsAndDeadProbe(const std::shared_ptr<const PooledSessionDialer>& dialer, ConnectionKind kind,
                            const std::function<bool(const std::shared_ptr<RemoteSession>&)>& command) {
        const QUuid id = QUuid::createUuid();
        const ConnectorRequest r = snapshot(kind);
        for (int round = 0; round < 3; ++round) {
            // The Acquisition lives for one round, and its guard hands the lease back at the
            // closing brace. Were it kept, the next round would find nothing parked and dial
            // again.
            Acquisition a = pool_->acquire(id, signature(r), r, dialer);
            ASSERT_EQ(a.kind, Acquisition::Kind::lease) << a.message.toStdString();
            EXPECT_EQ(a.lease.fresh(), round == 0);
            EXPECT_TRUE(command(a.lease.session()));
        }
        // Checks the reuse without trusting the pool's own lines.
        EXPECT_EQ(relay_.connections(), 1);
        const std::set<int> ports = relayPorts();
        // The port identifies the connection both in the log and for the kill, so there must be
        // exactly one.
        ASSERT_EQ(ports.size(), 1u);
        const int port = *ports.begin();
        EXPECT_EQ(acceptedFrom(port), 1);
        EXPECT_EQ(leaseDetails(), (QStringList{QStringLiteral("lease new login"), QStringLiteral("lease reused"),
                                               QStringLiteral("lease reused")}));

        killServerSide(port);
        // 21 s is past the 20 s for which a parked session is reused unprobed, so this acquire has
        // to ask the dialer.
        advance(21);
        Acquisition again = pool_->acquire(id, signature(r), r, dialer);
        ASSERT_EQ(again.kind, Acquisition::Kind::lease) << again.message.toStdString();
        EXPECT_TRUE(again.lease.fresh());
        EXPECT_TRUE(command(again.lease.session()));
        // mid(3) skips the three lease lines checked above. The dead session is closed before its
        // replacement is reported.
        EXPECT_EQ(leaseDetails().mid(3),
                  (QStringList{QStringLiteral("closed deadProbe"), QStringLiteral("lease new login")}));
        // A running total: the first login and its replacement.
        EXPECT_EQ(relay_.connections(), 2);
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    // Where the shared sshd log stood when the test began.
    qint64 mark_ = 0;
    // Built from sshd_, which must therefore stay declared above it.
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    QUuid credential_;
    QString pin_;
    mutable std::mutex m_;
    QDateTime clock_ = QDateTime::currentDateTimeUtc();
    QList<ConnectionLog::Entry> lines_;
    // Declared last so that it is destroyed first, while the clock, lines and mutex its callbacks
    // use still exist.
    std::shared_ptr<Pool> pool_;
};

}  // namespace

TEST_F(PoolPeer, ExecDialerReusesOneLoginAndReplacesADeadOne) {
    roundsAndDeadProbe(std::make_shared<SSHExecDialer>(), ConnectionKind::ssh, [](const auto& session) {
        // printf adds no newline, so the output must match to the byte.
        const SSHExec::Result run = resultOf(SSHExec::run(session, QStringLiteral("printf pooled"), {}, 30, 0));
        return run.output.stdoutData == QByteArray("pooled");
    });
}

TEST_F(PoolPeer, BackendDialerReusesOneLoginAndReplacesADeadOne) {
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(ConnectionKind::sftp);
    // The lambda below calls through this pointer, so a null backend has to end the test here.
    ASSERT_TRUE(backend);
    // The backend that dials is also the one that uses the session. Capturing by reference is
    // enough, since the helper runs the command before it returns.
    roundsAndDeadProbe(std::make_shared<BackendSessionDialer>(backend), ConnectionKind::sftp, [&](const auto& session) {
        const RemoteStatOutcome stat = resultOf(backend->stat(session, QStringLiteral("/")));
        return stat.kind == RemoteStatOutcome::Kind::found;
    });
}

}  // namespace session_pool_sshd_test
