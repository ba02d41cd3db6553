// How each login record is filled from a connection, and what connect refuses before the core
// is ever called.
#include "CorePeerSupport.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/FTPFileBackend.h"
#include "files/backends/SFTPFileBackend.h"
#include "files/backends/SMBFileBackend.h"

#include <gtest/gtest.h>

namespace login_records_test {

using CoreTransfer::SMBAuth;
using CoreTransfer::SSHAuth;

TEST(LoginRecords, SSHFromTheConnection) {
    const auto request = [](std::optional<QString> host, std::optional<QString> identity, qint64 timeout) {
        ConnectorRequest r;
        r.kind = ConnectionKind::sftp;
        r.fields.host = host;
        r.identity = identity;
        r.secret = QStringLiteral("s3cret");
        r.timeoutSeconds = timeout;
        return r;
    };
    const struct {
        const char* name;
        ConnectorRequest request;
        const char* host;
        const char* user;
        qint64 timeout;
    } cases[] = {
        {"user in the host wins over the identity", request(QStringLiteral("deploy@web-01"), QStringLiteral("ops"), 30),
         "web-01", "deploy", 30},
        {"split at the last at sign", request(QStringLiteral("a@b@web-01"), std::nullopt, 30), "web-01", "a@b", 30},
        {"the identity", request(QStringLiteral("web-01"), QStringLiteral("ops"), 5), "web-01", "ops", 15},
        {"no identity", request(QStringLiteral("web-01"), QString(), 14), "web-01", "anonymous", 15},
        {"no host at all", request(std::nullopt, std::nullopt, 16), "", "anonymous", 16},
    };
    for (const auto& c : cases) {
        const SSHAuth a = SSHAuth::from(c.request);
        EXPECT_EQ(a.host, QString::fromUtf8(c.host)) << c.name;
        EXPECT_EQ(a.user, QString::fromUtf8(c.user)) << c.name;
        EXPECT_EQ(a.timeout, c.timeout) << c.name;
        EXPECT_EQ(a.port, 22) << c.name;
        EXPECT_EQ(a.password, QStringLiteral("s3cret")) << c.name;
        EXPECT_EQ(a.key, QString()) << c.name;
    }

    ConnectorRequest keyed = request(QStringLiteral("web-01"), QStringLiteral("ops"), 30);
    keyed.credentialType = CredentialType::sshKey;
    keyed.secret = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    keyed.keyPassphrase = QStringLiteral("pass");
    keyed.fields.port = 2222;
    keyed.fields.pinnedCertSHA256 = QString(64, u'a');
    const SSHAuth k = SSHAuth::from(keyed);
    EXPECT_EQ(k.password, QString());
    EXPECT_EQ(k.key, QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----"));
    EXPECT_EQ(k.passphrase, QStringLiteral("pass"));
    EXPECT_EQ(k.port, 2222);
    EXPECT_EQ(k.pin, QString(64, u'a'));
}

TEST(LoginRecords, SMBUserAndDomain) {
    const struct {
        std::optional<QString> identity;
        const char* user;
        const char* domain;
    } cases[] = {
        {QStringLiteral("CORP\\bob"), "bob", "CORP"},
        {QStringLiteral("bob@CORP"), "bob", "CORP"},
        {QStringLiteral("CORP\\bob@x"), "bob@x", "CORP"},
        {QStringLiteral("bob"), "bob", "FIELD"},
        {std::nullopt, "", "FIELD"},
    };
    for (const auto& c : cases) {
        ConnectorRequest r;
        r.kind = ConnectionKind::smb;
        r.fields.host = QStringLiteral("files");
        r.fields.share = QStringLiteral("Public");
        r.fields.domain = QStringLiteral("FIELD");
        r.identity = c.identity;
        r.timeoutSeconds = 30;
        const SMBAuth a = SMBAuth::from(r);
        EXPECT_EQ(a.user, QString::fromUtf8(c.user)) << c.identity.value_or("(none)").toStdString();
        EXPECT_EQ(a.domain, QString::fromUtf8(c.domain)) << c.identity.value_or("(none)").toStdString();
        EXPECT_EQ(a.port, 445);
        EXPECT_EQ(a.share, QStringLiteral("Public"));
        EXPECT_EQ(a.password, QString());
    }
}

TEST(LoginRecords, RefusalsNeverReachTheCore) {
    const auto make = [](ConnectionKind kind, std::optional<QString> host, std::optional<QString> share,
                         std::optional<int> port, qint64 timeout) {
        ConnectorRequest r;
        r.kind = kind;
        r.fields.host = host;
        r.fields.share = share;
        r.fields.port = port;
        r.timeoutSeconds = timeout;
        return r;
    };
    const QString noShareHint =
        QStringLiteral("Enter the share to open, for example \"Public\" from \\\\server\\Public.");
    const QString badPort = QStringLiteral("The port must be between 1 and 65535.");
    const struct {
        const char* name;
        ConnectorRequest request;
        const char* message;
        std::optional<QString> hint;
    } cases[] = {
        {"FTP without a host", make(ConnectionKind::ftp, QString(), {}, {}, 30), "No server",
         QStringLiteral("Enter the FTP server address.")},
        {"SMB without a host", make(ConnectionKind::smb, std::nullopt, QStringLiteral("Public"), {}, 30), "No server",
         QStringLiteral("Enter the SMB server address.")},
        {"SMB without a share", make(ConnectionKind::smb, QStringLiteral("files"), QString(), {}, 30), "No share",
         noShareHint},
        {"the host message wins", make(ConnectionKind::smb, QString(), QString(), {}, 30), "No server",
         QStringLiteral("Enter the SMB server address.")},
        {"SFTP port 0", make(ConnectionKind::sftp, QStringLiteral("h"), {}, 0, 30), "", std::nullopt},
        {"FTP port beyond 65535", make(ConnectionKind::ftp, QStringLiteral("h"), {}, 70000, 30), "", std::nullopt},
        {"SMB negative port", make(ConnectionKind::smb, QStringLiteral("h"), QStringLiteral("s"), -445, 30), "",
         std::nullopt},
        {"time-out beyond 32 bits", make(ConnectionKind::sftp, QStringLiteral("h"), {}, {}, qint64(1) << 40),
         "The time-out is too large.", std::nullopt},
    };
    for (const auto& c : cases) {
        const qint64 before = CoreTransfer::coreCallCount();
        const RemoteConnectOutcome o = corepeer::awaitValue(remoteFileBackend(c.request.kind)->connect(c.request));
        EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::failure) << c.name;
        const QString message = *c.message ? QString::fromUtf8(c.message) : badPort;
        EXPECT_EQ(o.message, message) << c.name;
        EXPECT_EQ(o.hint, c.hint) << c.name;
        EXPECT_EQ(CoreTransfer::coreCallCount(), before) << c.name;
    }
}

}  // namespace login_records_test
