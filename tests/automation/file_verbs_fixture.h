// The file verbs' tests: a temp library behind the real control socket, SFTP connections to the
// sshd peer behind a relay of the test's own (its connection count is the login count), the
// password in the keyring peer, a remote folder the test reads directly and an allowed local one.
#pragma once

#include "../connect/SshOpen.h"
#include "library_verbs_fixture.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/verbs/files/FileVerbs.h"
#include "automation/verbs/files/FileSession.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "support/TcpRelay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace file_verbs_fixture {

using namespace library_verbs_fixture;

// Notes of earlier tests may still arrive (the centers are shared): only this connection's count.
inline bool notedWithin(QSignalSpy& spy, int argument, const QString& expected, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        for (const QList<QVariant>& args : spy)
            if (args.at(argument).toString() == expected) return true;
        spy.wait(50);
    }
    return false;
}

class FileVerbsFixture : public LibraryVerbsFixture {
protected:
    void SetUp() override {
        LibraryVerbsFixture::SetUp();
        // The sshd user writes into and deletes from what this test makes.
        umask_ = ::umask(0);
        FileVerbs::install(*service_);
        prod_ = workspace(QStringLiteral("Prod"));
        login_ = credential(QStringLiteral("tester"), QString::fromStdString(sshd_.get("user")),
                            QString::fromStdString(sshd_.get("password")));
        box_ = sftp(QStringLiteral("box"), login_, prod_);
        ASSERT_FALSE(context->save());
        // The remote side: a folder the sshd user may write, which this test reads directly. In the
        // temporary folder the test command gives the run (and removes), should a server still be
        // writing into it as it is removed.
        remote_ = QDir::tempPath() +
                  QStringLiteral("/orvel-fs-%1-%2").arg(getpid()).arg(QUuid::createUuid().toString(QUuid::Id128));
        ASSERT_TRUE(QDir().mkpath(remote_));
        ::chmod(QFile::encodeName(remote_).constData(), 0777);
        local_ = home_ + QStringLiteral("/work");
        ASSERT_TRUE(QDir().mkpath(local_));
        ASSERT_TRUE(LocalFolderPolicy::addLocalRootAlsoAllowed(appGroupDefaults(), local_));
    }
    void TearDown() override {
        OrvelPreferences::shared().setBool(false, QString::fromLatin1(FileSession::poolDisabledKey), true);
        QDir(remote_).removeRecursively();
        LocalFolderPolicy::setLocalRootAlsoAllowed(appGroupDefaults(), {});
        ::umask(umask_);
        LibraryVerbsFixture::TearDown();
    }
    Connection* sftp(const QString& name, Credential* login, Workspace* in,
                     ConnectionKind kind = ConnectionKind::sftp) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), in, login);
        ConnectionFields fields = c->fields();
        fields.host = QStringLiteral("127.0.0.1");
        fields.port = relay_.port();
        fields.pinnedCertSHA256 =
            QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_.get("host_ed25519"))));
        c->setFields(fields);
        context->insert(c);
        return c;
    }
    // A store connection with a credential of its own (none when `identity` is empty).
    Connection* store(const QString& name, ConnectionKind kind, const ConnectionFields& fields, const QString& identity,
                      const QString& secret, CredentialType type = CredentialType::usernamePassword) {
        Credential* login = nullptr;
        if (!identity.isEmpty()) {
            login = new Credential(name + QStringLiteral(" login"), type, identity, QString(), 0);
            context->insert(login);
            EXPECT_EQ(
                LibsecretBackend().store(KeychainStore::account(login->id(), Slot::secret), false, secret.toUtf8()),
                SecretBackend::Status::ok);
        }
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), prod_, login);
        c->setFields(fields);
        context->insert(c);
        EXPECT_FALSE(context->save());
        return c;
    }
    // The s3rver peer's bucket.
    Connection* s3(const QString& name) {
        const orveltest::Peer peer = orveltest::requirePeer("s3rver");
        ConnectionFields fields;
        fields.endpoint = QStringLiteral("http://127.0.0.1:") + QString::number(peer.port());
        fields.bucket = QString::fromStdString(peer.get("bucket"));
        return store(name, ConnectionKind::s3, fields, QString::fromStdString(peer.get("accessKey")),
                     QString::fromStdString(peer.get("secret")), CredentialType::accessKeySecret);
    }
    Json fs(const char* cmd, Json extra = Json::object(), const std::optional<ControlCaller>& as = std::nullopt) {
        Json request = {{"cmd", cmd}, {"connection", "box"}};
        request.update(extra);
        return send(request, as);
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QList<AgentAuditEntry*> audits(const QString& command) const {
        QList<AgentAuditEntry*> out;
        for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == command) out.append(e);
        return out;
    }
    std::string r(const QString& tail) const { return QString(remote_ + tail).toStdString(); }
    std::string l(const QString& tail) const { return QString(local_ + tail).toStdString(); }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    orveltest::TcpRelay relay_{sshd_.get("host"), sshd_.port()};
    Workspace* prod_ = nullptr;
    Credential* login_ = nullptr;
    Connection* box_ = nullptr;
    QString remote_;
    QString local_;
    mode_t umask_ = 022;
};

}  // namespace file_verbs_fixture
