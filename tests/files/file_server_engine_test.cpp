// The SFTP and FTP connection tests against the sshd, ftp (plain and explicit TLS) and vsftpd
// (implicit TLS) peers, and over stand-in backends where a step must be slow or counted.
#include "connect/CoreCallExecutor.h"
#include "connect/SshOpen.h"
#include "database/SessionAwait.h"
#include "files/backends/FTPEngine.h"
#include "files/backends/FTPFileBackend.h"
#include "files/backends/SFTPEngine.h"
#include "files/backends/SFTPFileBackend.h"
#include "connect/ssh/HostKeyRules.h"
#include "security/KnownHosts.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <mutex>

namespace file_server_engine_test {

// Waits for the engine's future. A missing answer is recorded as a non-fatal failure and becomes a
// default result, so the caller's own checks still run instead of reading an empty optional.
ConnectionTestResult runTest(ConnectorEngine& engine, const ConnectorRequest& request) {
    const auto r = orveltest::await(engine.test(request));
    EXPECT_TRUE(r) << "no answer";
    return r.value_or(ConnectionTestResult{});
}

// "Signed in as <user>[ (<detail>)]. <seconds>s".
bool isSignedIn(const QString& message, const QString& head) {
    // Matches what follows the head and its full stop. With the head "Signed in as tester", the
    // message "Signed in as tester. 0.3s" leaves " 0.3s", which matches, as does " <0.1s". A time
    // with two decimals, such as " 0.25s", does not.
    static const QRegularExpression seconds(QStringLiteral(R"(^ (<0\.1|\d+\.\d)s$)"));
    return message.startsWith(head + u'.') && seconds.match(message.mid(head.size() + 1)).hasMatch();
}

// Puts a backend in place of a kind's own for one test.
class BackendOverride {
public:
    BackendOverride(ConnectionKind kind, std::shared_ptr<RemoteFileBackend> backend) : kind_(kind) {
        // The factory returns this same object on each call, so the test can keep its own pointer
        // and read the counters of the backend that the engine used.
        RemoteFileBackends::registerFactory(kind, [backend] { return backend; });
    }
    ~BackendOverride() { RemoteFileBackends::registerFactory(kind_, {}); }

private:
    ConnectionKind kind_;
};

// The real SFTP backend, counting the closes it is asked for.
class CountingSFTP : public SFTPFileBackend {
public:
    QFuture<void> close(std::shared_ptr<RemoteSession> session) override {
        // Counted when the close is asked for, before the real one is started, so the count says
        // nothing about whether the close finished.
        ++closes;
        return SFTPFileBackend::close(std::move(session));
    }
    // Atomic, so that the count may be raised on one thread and read on the test's.
    std::atomic_int closes{0};
};

// Gives a test its own empty known_hosts in a temporary folder, so its outcome does not depend on
// the keys that the machine's user has trusted. GoogleTest builds a new fixture object for each
// test, so what one test writes there is gone for the next.
class SFTPPeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString knownHosts = dir_.filePath(QStringLiteral("known_hosts"));
        // Opening for writing creates the empty file, and the temporary QFile closes it again at
        // the end of the statement.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
    }
    // The override is static and outlives the fixture. Left in place, it would name a file in a
    // folder that is removed together with dir_.
    void TearDown() override { KnownHosts::setPathOverride(std::nullopt); }
    // Carries no pin. A test that wants to get past the host key check sets pinnedCertSHA256
    // itself.
    ConnectorRequest request() const {
        ConnectorRequest r;
        r.kind = ConnectionKind::sftp;
        r.fields.host = QString::fromStdString(sshd_.get("host"));
        r.fields.port = sshd_.port();
        r.identity = QString::fromStdString(sshd_.get("user"));
        r.secret = QString::fromStdString(sshd_.get("password"));
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 30;
        return r;
    }
    // Works out the expected pin from the peer's public key file, so the fingerprint that the
    // engine reports is checked against a value that did not come over the connection.
    QString hostPin() const {
        return QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    QTemporaryDir dir_;
};

// Connects three times to the same server with requests that differ in the pin alone: none, the
// right one, then a wrong one.
TEST_F(SFTPPeer, AnUntrustedKeyThenASignedInSummary) {
    SFTPEngine engine;
    const ConnectionTestResult untrusted = runTest(engine, request());
    EXPECT_FALSE(untrusted.success);
    EXPECT_EQ(untrusted.message, QStringLiteral("Host key not trusted"));
    EXPECT_EQ(untrusted.hint, QStringLiteral("The server's SSH host key has not been trusted yet."));
    // An ASSERT rather than an EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(untrusted.trustChallenge);
    EXPECT_EQ(untrusted.trustChallenge->fingerprintSHA256, hostPin());
    EXPECT_EQ(untrusted.trustChallenge->previousPin, std::nullopt);
    EXPECT_EQ(untrusted.trustChallenge->kind, TrustSubject::sshHostKey);

    ConnectorRequest trusted = request();
    // The pin is taken from the challenge as it stands, which shows that the reported fingerprint
    // can be stored and sent back without conversion.
    trusted.fields.pinnedCertSHA256 = untrusted.trustChallenge->fingerprintSHA256;
    const ConnectionTestResult signedIn = runTest(engine, trusted);
    EXPECT_TRUE(signedIn.success) << signedIn.message.toStdString();
    EXPECT_TRUE(isSignedIn(signedIn.message, QStringLiteral("Signed in as tester"))) << signedIn.message.toStdString();

    // A changed key names the pin trusted before.
    ConnectorRequest changed = request();
    // Has the length of a SHA-256 digest in hex (32 bytes, 64 digits), so it is refused for its
    // value and not for its form.
    changed.fields.pinnedCertSHA256 = QString(64, u'c');
    const ConnectionTestResult differs = runTest(engine, changed);
    EXPECT_EQ(differs.message, QStringLiteral("Host key has changed"));
    EXPECT_EQ(differs.hint, QStringLiteral("The server presented a different host key than the one you trusted."));
    ASSERT_TRUE(differs.trustChallenge);
    EXPECT_EQ(differs.trustChallenge->previousPin, QString(64, u'c'));
}

// A key that known_hosts revokes is refused with its own message and nothing to trust, also as
// the connection's pin (the once-trusted pin arrives the same way).
TEST_F(SFTPPeer, ARevokedKeyIsRefused) {
    QFile pub(QString::fromStdString(sshd_.get("host_ed25519")));
    ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
    QFile knownHosts(dir_.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes one known_hosts record: the marker, the host as [host]:port, then the key type and
    // key from the public key file. The brackets and port are how known_hosts names a host on a
    // port other than 22. The file's trailing newline is trimmed so that the record stays on one
    // line.
    knownHosts.write("@revoked [" + QByteArray::fromStdString(sshd_.get("host")) +
                     "]:" + QByteArray::number(sshd_.port()) + " " + pub.readAll().trimmed() + "\n");
    // Closing flushes the buffered record to disk. The engine reads the file by its path, so this
    // has to come before the first connection.
    knownHosts.close();
    SFTPEngine engine;
    // The second round pins the very key that is revoked. It would catch a pin match that is
    // accepted before the revocation is looked at.
    for (const std::optional<QString>& pin : {std::optional<QString>(), std::optional<QString>(hostPin())}) {
        ConnectorRequest r = request();
        r.fields.pinnedCertSHA256 = pin;
        const ConnectionTestResult result = runTest(engine, r);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, HostKeyRules::revokedKeyMessage) << result.message.toStdString();
        EXPECT_FALSE(result.trustChallenge);
    }
}

TEST_F(SFTPPeer, AMissingStartingFolderFailsAtTheListingAndStillCloses) {
    auto backend = std::make_shared<CountingSFTP>();
    BackendOverride use(ConnectionKind::sftp, backend);
    ConnectorRequest r = request();
    // With the right pin the host key check passes, so the failure can come from the folder.
    r.fields.pinnedCertSHA256 = hostPin();
    r.fields.path = QStringLiteral("/no/such/folder/here");
    SFTPEngine engine;
    // Compares the whole result, so an unexpected trust challenge or another hint would show as
    // well.
    EXPECT_EQ(runTest(engine, r),
              ConnectionTestResult::failed(QStringLiteral("Path not found"), QStringLiteral("Check the path.")));
    // Exactly one: with none the session would stay open after the failure, and two would close
    // the same session twice.
    EXPECT_EQ(backend->closes.load(), 1);
}

// The FTP peers: pyftpdlib (plain and explicit TLS) and vsftpd (implicit TLS only).
ConnectorRequest ftpRequest(const char* peerName, const char* security) {
    const auto peer = orveltest::requirePeer(peerName);
    ConnectorRequest r;
    r.kind = ConnectionKind::ftp;
    r.fields.host = QString::fromStdString(peer.get("host"));
    r.fields.port = peer.port();
    r.fields.ftpSecurity = QString::fromLatin1(security);
    r.identity = QString::fromStdString(peer.get("user"));
    r.secret = QString::fromStdString(peer.get("password"));
    r.timeoutSeconds = 30;
    // The peers' certificates come from a test authority: trusted by their pin.
    QFile pem(QString::fromStdString(peer.get("cert")));
    if (pem.open(QIODevice::ReadOnly)) {
        const QSslCertificate cert(pem.readAll(), QSsl::Pem);
        // The pin is the certificate's SHA-256 digest in lower-case hex, 64 characters long.
        r.fields.pinnedCertSHA256 = QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex());
    }
    return r;
}

// The bracketed detail follows the security mode: "plain" gives "unencrypted", while explicit and
// implicit TLS both give "TLS". The user name comes from the request, so the vsftpd row expects a
// different one.
TEST(FTPPeers, TheDetailSaysWhetherTheSessionIsEncrypted) {
    const struct {
        const char* peer;
        const char* security;
        const char* head;
    } cases[] = {
        {"ftp", "plain", "Signed in as tester (unencrypted)"},
        {"ftp", "ftpsExplicit", "Signed in as tester (TLS)"},
        {"vsftpd", "ftpsImplicit", "Signed in as orvel-ftp (TLS)"},
    };
    // One engine serves the three cases in turn, so a session or mode kept over from one case
    // would disturb the next.
    FTPEngine engine;
    for (const auto& c : cases) {
        const ConnectionTestResult r = runTest(engine, ftpRequest(c.peer, c.security));
        EXPECT_TRUE(r.success) << c.security << ": " << r.message.toStdString() << " "
                               << r.hint.value_or("").toStdString();
        EXPECT_TRUE(isSignedIn(r.message, QString::fromLatin1(c.head))) << r.message.toStdString();
        EXPECT_EQ(r.hint, std::nullopt);
    }
}

TEST(FTPPeers, AnotherPinnedCertificateAsksForTrustAgain) {
    ConnectorRequest r = ftpRequest("ftp", "ftpsExplicit");
    // Kept before the pin is overwritten, because the challenge must later report this certificate
    // as the one presented.
    const QString real = *r.fields.pinnedCertSHA256;
    r.fields.pinnedCertSHA256 = QString(64, u'd');
    FTPEngine engine;
    const ConnectionTestResult result = runTest(engine, r);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("Certificate has changed"));
    EXPECT_EQ(result.hint, QStringLiteral("The server presented a different certificate than the one you trusted."));
    ASSERT_TRUE(result.trustChallenge);
    // The challenge carries both sides: the pin sent with the request as the previous one, and the
    // certificate actually seen as the new fingerprint.
    EXPECT_EQ(result.trustChallenge->previousPin, QString(64, u'd'));
    EXPECT_EQ(result.trustChallenge->fingerprintSHA256, real);
    EXPECT_EQ(result.trustChallenge->kind, TrustSubject::certificate);
    EXPECT_EQ(result.trustChallenge->host, QStringLiteral("127.0.0.1"));
}

TEST(FTPPeers, AMissingStartingFolder) {
    ConnectorRequest r = ftpRequest("ftp", "plain");
    r.fields.path = QStringLiteral("/no/such/folder");
    FTPEngine engine;
    const ConnectionTestResult result = runTest(engine, r);
    // The FTP hint says "initial path" where the SFTP one says "path", so the two engines' texts
    // cannot be swapped.
    EXPECT_EQ(result, ConnectionTestResult::failed(QStringLiteral("Path not found"),
                                                   QStringLiteral("Check the initial path.")));
}

// Checks the mapping from a request to the sign-in values without connecting. Four requests are
// built by copying and changing one another, so a field that is not set again keeps the value of
// the request it was copied from.
TEST(FTPBackend, TheSignInTheCoreIsAskedFor) {
    ConnectorRequest anonymous;
    anonymous.kind = ConnectionKind::ftp;
    anonymous.fields.host = QStringLiteral("ftp.example");
    anonymous.timeoutSeconds = 3;

    ConnectorRequest named = anonymous;
    named.identity = QStringLiteral("bob");
    named.fields.ftpSecurity = QStringLiteral("ftpsImplicit");
    named.fields.pinnedCertSHA256 = QString(64, u'e');
    named.timeoutSeconds = 40;

    ConnectorRequest emptySecret = named;
    emptySecret.identity = QStringLiteral("anonymous");
    // Sets the secret to an empty text, which differs from leaving it unset. Together with the
    // user "anonymous" it shows that the "guest" password stands in for a missing secret and not
    // for an empty one.
    emptySecret.secret = QString();
    emptySecret.fields.ftpSecurity = QStringLiteral("FTPS");
    emptySecret.fields.port = 2121;

    ConnectorRequest plain = anonymous;
    plain.fields.ftpSecurity = QStringLiteral("plain");

    const CoreTransfer::FTPAuth calls[] = {CoreTransfer::FTPAuth::from(anonymous), CoreTransfer::FTPAuth::from(named),
                                           CoreTransfer::FTPAuth::from(emptySecret),
                                           CoreTransfer::FTPAuth::from(plain)};
    EXPECT_EQ(calls[0].user, QStringLiteral("anonymous"));
    EXPECT_EQ(calls[0].password, QStringLiteral("guest"));
    EXPECT_EQ(calls[0].mode, QStringLiteral("ftpsExplicit"));
    // With no port in the request the mode decides: 21 for explicit TLS and plain, 990 for
    // implicit TLS. A given port, such as 2121 below, is kept.
    EXPECT_EQ(calls[0].port, 21);
    // The request asked for 3 seconds and gets 15, while the 40 seconds of the next request stay
    // 40.
    EXPECT_EQ(calls[0].timeout, 15);
    EXPECT_EQ(calls[1].user, QStringLiteral("bob"));
    // A named user without a secret gets an empty password. "guest" goes with the missing
    // identity.
    EXPECT_EQ(calls[1].password, QString());
    EXPECT_EQ(calls[1].mode, QStringLiteral("ftpsImplicit"));
    EXPECT_EQ(calls[1].port, 990);
    EXPECT_EQ(calls[1].pin, QString(64, u'e'));
    EXPECT_EQ(calls[1].timeout, 40);
    // A secret that is there, even empty, is the password; an unknown mode verifies.
    EXPECT_EQ(calls[2].password, QString());
    EXPECT_EQ(calls[2].mode, QStringLiteral("ftpsExplicit"));
    EXPECT_EQ(calls[2].port, 2121);
    EXPECT_EQ(calls[3].mode, QStringLiteral("plain"));
    EXPECT_EQ(calls[3].port, 21);
}

TEST(FTPBackend, NoHostNeverReachesTheCore) {
    // The counter is shared by the whole process and other tests raise it, so the value is
    // compared with an earlier reading and not with zero.
    const qint64 before = CoreTransfer::coreCallCount();
    FTPEngine engine;
    ConnectorRequest r;
    r.kind = ConnectionKind::ftp;
    // A host that was never set and one that is set but empty must give the same answer.
    for (const std::optional<QString>& host : {std::optional<QString>(), std::optional<QString>(QString())}) {
        r.fields.host = host;
        EXPECT_EQ(runTest(engine, r), ConnectionTestResult::failed(QStringLiteral("No server"),
                                                                   QStringLiteral("Enter the FTP server address.")));
    }
    EXPECT_EQ(CoreTransfer::coreCallCount(), before);
}

// A store whose sign-in and listing are instant and whose close takes its time.
class SlowClose : public KindFileBackend {
public:
    SlowClose() : KindFileBackend(ConnectionKind::ftp) {}
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // The session has handle 0, so no connection in the core stands behind it.
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 0)));
    }
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession>, const QString& path,
                                const std::optional<QString>&) override {
        // Kept so that the test can see which folder the engine listed.
        listed = path;
        return QtFuture::makeReadyFuture(RemoteListing{});
    }
    QFuture<void> close(std::shared_ptr<RemoteSession>) override {
        // The wait runs on the executor, so close returns at once with an unfinished future. The
        // task uses this object through a plain pointer, so the backend must live until the future
        // has finished.
        return CoreCallExecutor::shared().submit(
            [this] {
                QThread::msleep(1500);
                // Raised after the sleep, unlike in CountingSFTP, so a count of 1 means that the
                // close ran to its end.
                ++closes;
            },
            CoreCallPriority::utility);
    }
    QString listed;
    std::atomic_int closes{0};
};

TEST(FileServerEngine, TheDurationLeavesOutTheCloseAndTheSummaryTheBackendsUser) {
    auto backend = std::make_shared<SlowClose>();
    BackendOverride use(ConnectionKind::ftp, backend);
    FTPEngine engine;
    ConnectorRequest r;
    r.kind = ConnectionKind::ftp;
    // Without a host the engine would answer "No server" and never come to the sign-in.
    r.fields.host = QStringLiteral("ftp.example");
    QElapsedTimer wall;
    wall.start();
    const ConnectionTestResult result = runTest(engine, r);
    // The bound lies 100 ms under the 1500 ms sleep, to leave room for timer inaccuracy.
    EXPECT_GE(wall.elapsed(), 1400) << "the close is awaited before the answer";
    EXPECT_EQ(backend->closes.load(), 1);
    // No stored identity: no name, although the store signs in as anonymous. The detail is TLS
    // for anything but "plain".
    EXPECT_EQ(result, ConnectionTestResult::succeeded(QStringLiteral("Signed in (TLS). <0.1s")));
    // The request names no path, so the listing falls back to the root.
    EXPECT_EQ(backend->listed, QStringLiteral("/"));
}

}  // namespace file_server_engine_test
