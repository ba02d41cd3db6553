/*
 * Checks how an SSH exec session is opened from a request that names a credential without carrying
 * its secret, how that credential is turned into a digest, and what closing the session ends. The
 * fixture takes an sshd peer, puts its password in a test keyring and builds such a request. The
 * dialer looks the secret up, connects and returns a session, on which the tests run a command,
 * ask whether it is alive and close it. Calls give futures, so each step waits for its result
 * before the next one starts.
 */
#include "../connect/SshOpen.h"
#include "connect/PooledSessionDialer.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "qx.h"
#include "security/KeychainStore.h"
#include "ssh/SSHExec.h"
#include "ssh/SSHExecDialer.h"
#include "support/Futures.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace exec_dialer_test {

using orveltest::resultOf;

// The fixed value pins the whole recipe: a change in the order of the parts, the separator or the
// hashing gives another digest and fails here.
TEST(CredentialDigest, JoinsTheCredentialPartsByUnitSeparator) {
    ConnectorRequest r;
    r.identity = QStringLiteral("ops");
    r.secret = QStringLiteral("s3cret");
    r.credentialID = QUuid(QStringLiteral("0e4a2c1b-5d6f-4a7b-8c9d-0e1f2a3b4c5d"));
    EXPECT_EQ(AutomationSessionPool::credentialDigest(r),
              QStringLiteral("baee1d7d8f2fbe2a74bfe01e94da73394f5d6161456af9b8ea1832e35cef0599"));
    // Absent and empty parts are the same; moving text across a separator is not.
    ConnectorRequest moved = r;
    // Run together, "ops" with "s3cret" and "op" with "ss3cret" both give "opss3cret". Only the
    // separator between the parts keeps the two digests apart.
    moved.identity = QStringLiteral("op");
    moved.secret = QStringLiteral("ss3cret");
    EXPECT_NE(AutomationSessionPool::credentialDigest(moved), AutomationSessionPool::credentialDigest(r));
    ConnectorRequest emptyPassphrase = r;
    // This sets the passphrase to an empty text, where r has none set at all.
    emptyPassphrase.keyPassphrase = QString();
    EXPECT_EQ(AutomationSessionPool::credentialDigest(emptyPassphrase), AutomationSessionPool::credentialDigest(r));
}

class DialerPeer : public ::testing::Test {
protected:
    // Runs once before the first SetUp, so that the saves there go to the test keyring.
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        port_ = sshd_.port();
        // The pin is computed from the peer's own host key, so the connection is tied to this
        // server.
        pin_ = QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        // A new ID for each test keeps its keychain item apart from others; TearDown removes the
        // item under the same ID.
        credential_ = QUuid::createUuid();
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd_.get("password")), credential_, SecretSlot::secret,
                                        SecretScope::thisDevice));
    }
    void TearDown() override { KeychainStore::deleteItem(credential_, SecretSlot::secret); }

    // A snapshot as the pool hands it over: the credential named, its secret not filled in.
    ConnectorRequest snapshot() const {
        // The secret is left unset on purpose, since the lookup by credentialID is what is being
        // tested.
        ConnectorRequest r;
        r.kind = ConnectionKind::ssh;
        r.fields.host = QStringLiteral("127.0.0.1");
        r.fields.port = port_;
        r.fields.pinnedCertSHA256 = pin_;
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.credentialID = credential_;
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        r.connectionName = QStringLiteral("dialer");
        return r;
    }

    // Initialised before SetUp runs, which reads the port, host key and password from it.
    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QUuid credential_;
    QString pin_;
    int port_ = 0;
};

// The pool passes empty secrets: the dialer logs in with the keychain's, and the digest is
// that of the filled-in credential.
TEST_F(DialerPeer, LogsInWithTheKeychainSecret) {
    const SSHExecDialer dialer;
    const ConnectorRequest r = snapshot();
    // If the request already had a secret, a login would prove nothing about the keychain.
    ASSERT_EQ(r.secret, std::nullopt);
    const RemoteConnectOutcome o = resultOf(dialer.dial(r));
    ASSERT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
    // The session's request is a filled-in one, while r keeps its missing secret and serves for
    // the digest checks below.
    EXPECT_EQ(o.session->request().secret, QString::fromStdString(sshd_.get("password")));
    // printf adds no line break, so the output can be compared exactly.
    EXPECT_EQ(resultOf(SSHExec::run(o.session, QStringLiteral("printf pooled"), {}, 30, 0)).output.stdoutData,
              QByteArray("pooled"));
    EXPECT_TRUE(resultOf(dialer.isAlive(o.session)));
    dialer.close(o.session).waitForFinished();

    ConnectorRequest filled = r;
    filled.secret = QString::fromStdString(sshd_.get("password"));
    EXPECT_EQ(resultOf(dialer.credentialDigest(r)), AutomationSessionPool::credentialDigest(filled));
    // A digest taken straight from the snapshot lacks the secret, so it must differ from the one
    // the dialer gives after its lookup.
    EXPECT_NE(resultOf(dialer.credentialDigest(r)), AutomationSessionPool::credentialDigest(r));
}

// Closing a session through a jump host closes the exec client and the tunnel.
TEST_F(DialerPeer, CloseEndsClientAndTunnel) {
    // The close function may run on another thread than the test, so the list is locked on both
    // sides.
    QMutex mutex;
    QList<qint64> closedTunnels;
    // Opening stays real, and closing still does the real work before it notes the handle. The
    // functions are set for the whole pool and this one refers to locals.
    SSHTunnelPool::setCoreFunctions(SSHTunnelPool::CoreFunctions{QXSSHTunnelOpen, [&](int64_t h) {
                                                                     QXSSHTunnelClose(h);
                                                                     QMutexLocker hold(&mutex);
                                                                     closedTunnels.append(h);
                                                                 }});
    ConnectorRequest r = snapshot();
    SSHTunnelPool::Config jump;
    // The same server is both jump host and target, so one peer is enough for a tunnelled session.
    jump.host = QStringLiteral("127.0.0.1");
    jump.port = port_;
    jump.username = QString::fromStdString(sshd_.get("user"));
    jump.secret = QString::fromStdString(sshd_.get("password"));
    jump.pinnedHostKey = pin_;
    r.tunnel = jump;
    const SSHExecDialer dialer;
    const RemoteConnectOutcome o = resultOf(dialer.dial(r));
    ASSERT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
    ASSERT_TRUE(o.session->tunnelHandle());
    dialer.close(o.session).waitForFinished();
    {
        QMutexLocker hold(&mutex);
        // Exactly one close, and of this session's tunnel: a second close or another handle would
        // fail the comparison.
        EXPECT_EQ(closedTunnels, QList<qint64>{*o.session->tunnelHandle()});
    }
    const qint64 handle = o.session->handle();
    // The query goes through the core executor with a copied handle. The result 0 says that the
    // exec client has ended too, not just the tunnel.
    EXPECT_EQ(resultOf(CoreCallExecutor::shared().submit([handle] { return QXSSHClientAlive(handle); },
                                                         CoreCallPriority::utility)),
              0);
    // Puts the pool's own functions back before mutex and closedTunnels go out of scope.
    SSHTunnelPool::setCoreFunctions(std::nullopt);
}

}  // namespace exec_dialer_test
