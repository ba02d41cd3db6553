// The FTP backend against pyftpdlib (plain and explicit TLS) and vsftpd (implicit TLS).
#include "CorePeerSupport.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/FTPFileBackend.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

namespace ftp_backend_test {

using corepeer::awaitValue;
using corepeer::peerText;

ConnectorRequest ftpRequest(const orveltest::Peer& peer, const char* security) {
    ConnectorRequest r;
    r.kind = ConnectionKind::ftp;
    r.fields.host = peerText(peer, "host");
    r.fields.port = peer.port();
    r.fields.ftpSecurity = QString::fromLatin1(security);
    r.identity = peerText(peer, "user");
    r.secret = peerText(peer, "password");
    r.timeoutSeconds = 30;
    return r;
}

// What openssl says of the peer's certificate.
QString openssl(const QString& cert, const QString& option) {
    QProcess p;
    p.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), option,
                                        QStringLiteral("-sha256"), QStringLiteral("-in"), cert});
    p.waitForFinished(30000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.section(u'=', 1);
}

std::shared_ptr<RemoteSession> opened(const RemoteConnectOutcome& o) {
    EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::connected)
        << o.message.toStdString() << " " << o.hint.value_or("").toStdString();
    return o.session;
}

TEST(FTPBackend, ACertificateChallengeThenItsPinConnects) {
    const orveltest::Peer ftp = orveltest::requirePeer("ftp");
    const QString cert = peerText(ftp, "cert");
    FTPFileBackend backend;
    const RemoteConnectOutcome untrusted = awaitValue(backend.connect(ftpRequest(ftp, "ftpsExplicit")));
    ASSERT_EQ(untrusted.kind, RemoteConnectOutcome::Kind::needsTrust) << untrusted.message.toStdString();
    const TrustChallenge& c = *untrusted.challenge;
    const QString fingerprint = openssl(cert, QStringLiteral("-fingerprint")).toLower().remove(u':');
    EXPECT_EQ(c.fingerprintSHA256, fingerprint);
    EXPECT_EQ(c.fingerprintSHA256.size(), 64);
    EXPECT_EQ(c.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(c.subject, QStringLiteral("CN=localhost"));
    EXPECT_EQ(c.issuer, QStringLiteral("CN=Orvel Test CA"));
    const QDateTime end =
        QLocale::c().toDateTime(openssl(cert, QStringLiteral("-enddate")).simplified().remove(QStringLiteral(" GMT")),
                                QStringLiteral("MMM d HH:mm:ss yyyy"));
    ASSERT_TRUE(end.isValid());
    EXPECT_EQ(c.expires, end.toString(QStringLiteral("yyyy-MM-dd")));
    EXPECT_EQ(c.previousPin, std::nullopt);
    EXPECT_EQ(c.kind, TrustSubject::certificate);

    ConnectorRequest pinned = ftpRequest(ftp, "ftpsExplicit");
    pinned.fields.pinnedCertSHA256 = fingerprint;
    const std::shared_ptr<RemoteSession> s = opened(awaitValue(backend.connect(pinned)));
    ASSERT_TRUE(s);
    const RemoteListing root = awaitValue(backend.list(s, QStringLiteral("/"), std::nullopt));
    EXPECT_TRUE(root.succeeded()) << root.errorMessage.value_or("").toStdString();
    awaitValue(backend.close(s).then([] { return true; }));
}

TEST(FTPBackend, PlainAnonymousAndImplicitTLSListTheRoot) {
    const orveltest::Peer ftp = orveltest::requirePeer("ftp");
    const orveltest::Peer vsftpd = orveltest::requirePeer("vsftpd");
    ConnectorRequest anonymous = ftpRequest(ftp, "plain");
    anonymous.identity.reset();
    anonymous.secret.reset();
    ConnectorRequest implicitTLS = ftpRequest(vsftpd, "ftpsImplicit");
    implicitTLS.fields.pinnedCertSHA256 =
        openssl(peerText(vsftpd, "cert"), QStringLiteral("-fingerprint")).toLower().remove(u':');
    const struct {
        const char* name;
        ConnectorRequest request;
    } cases[] = {
        {"plain", ftpRequest(ftp, "plain")},
        {"anonymous", anonymous},
        {"implicit TLS", implicitTLS},
    };
    FTPFileBackend backend;
    for (const auto& c : cases) {
        const std::shared_ptr<RemoteSession> s = opened(awaitValue(backend.connect(c.request)));
        if (!s) {
            ADD_FAILURE() << c.name;
            continue;
        }
        const RemoteListing root = awaitValue(backend.list(s, QStringLiteral("/"), std::nullopt));
        EXPECT_TRUE(root.succeeded()) << c.name << ": " << root.errorMessage.value_or("").toStdString();
        for (const RemoteEntry& e : root.entries) {
            EXPECT_EQ(e.path, QStringLiteral("/") + e.name);
            if (e.isDirectory) {
                EXPECT_EQ(e.size, -1);
            }
        }
        awaitValue(backend.close(s).then([] { return true; }));
    }
}

TEST(FTPBackend, ControlCharactersAndPermissionsAreRefusedBeforeTheCore) {
    const orveltest::Peer ftp = orveltest::requirePeer("ftp");
    FTPFileBackend backend;
    const std::shared_ptr<RemoteSession> s = opened(awaitValue(backend.connect(ftpRequest(ftp, "plain"))));
    ASSERT_TRUE(s);
    const QString injected = QStringLiteral("/a\r\nDELE x");
    const QString lineFeed = QStringLiteral("/a\nb");
    const QString nul = QStringLiteral("/a") + QChar(u'\0') + QStringLiteral("b");
    const qint64 before = CoreTransfer::coreCallCount();
    const QString refusal = QStringLiteral("That path contains a line break or NUL character, which FTP cannot carry");
    for (const QString& path : {injected, lineFeed, nul}) {
        EXPECT_EQ(awaitValue(backend.list(s, path, std::nullopt)).errorMessage, refusal);
        EXPECT_EQ(awaitValue(backend.remove(s, path)), RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.makeDirectory(s, path)), RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.removeDirectory(s, path)), RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.rename(s, QStringLiteral("/ok"), path)), RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.download(s, path, QStringLiteral("/tmp/never"))),
                  RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.upload(s, QStringLiteral("/etc/hostname"), path)),
                  RemoteOpResult::failure(refusal, false));
        EXPECT_EQ(awaitValue(backend.stat(s, path)), RemoteStatOutcome::failure(refusal, false));
    }
    EXPECT_EQ(awaitValue(backend.setPermissions(s, QStringLiteral("/a"), 0640)),
              RemoteOpResult::failure(QStringLiteral("FTP cannot set permissions."), false));
    EXPECT_EQ(CoreTransfer::coreCallCount(), before);
    EXPECT_FALSE(s->isLost());
    awaitValue(backend.close(s).then([] { return true; }));
}

}  // namespace ftp_backend_test
