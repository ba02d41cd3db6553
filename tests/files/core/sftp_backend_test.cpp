// The SFTP backend against the sshd peer: trust, listing, transfers and changes seen on disk,
// known_hosts pins, abort, and the connection-log line of every login.
#include "CorePeerSupport.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/SFTPFileBackend.h"
#include "security/KnownHosts.h"
#include "support/Futures.h"
#include "support/JournalSink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace sftp_backend_test {

using corepeer::awaitValue;
using corepeer::peerText;

QString homeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

class SFTPBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        knownHosts_ = dir_.filePath(QStringLiteral("known_hosts"));
        QFile(knownHosts_).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts_);
        // A folder of this test's own in the user's home, which the sessions' "." is.
        folder_ = QStringLiteral("orvel-sftp-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        onDisk_ = homeOf("tester") + u'/' + folder_;
    }
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        if (!onDisk_.isEmpty() && QFileInfo(onDisk_).isDir()) QDir(onDisk_).removeRecursively();
    }
    ConnectorRequest trusted() const {
        ConnectorRequest r = corepeer::sftpRequest(sshd_);
        r.fields.pinnedCertSHA256 = pin();
        return r;
    }
    QString pin() const { return corepeer::hostKeyPin(peerText(sshd_, "host_ed25519")); }
    QString server() const { return QStringLiteral("127.0.0.1:") + QString::number(sshd_.port()); }
    std::shared_ptr<RemoteSession> open(const ConnectorRequest& r) {
        const RemoteConnectOutcome o = awaitValue(backend_->connect(r));
        EXPECT_EQ(o.kind, RemoteConnectOutcome::Kind::connected) << o.message.toStdString();
        return o.session;
    }

    const orveltest::Peer sshd_ = orveltest::requirePeer("sshd");
    std::shared_ptr<RemoteFileBackend> backend_ = std::make_shared<SFTPFileBackend>();
    QTemporaryDir dir_;
    QString knownHosts_, folder_, onDisk_;
};

TEST_F(SFTPBackend, AnUntrustedKeyIsAChallengeAndItsPinConnects) {
    const RemoteConnectOutcome untrusted = awaitValue(backend_->connect(corepeer::sftpRequest(sshd_)));
    ASSERT_EQ(untrusted.kind, RemoteConnectOutcome::Kind::needsTrust) << untrusted.message.toStdString();
    ASSERT_TRUE(untrusted.challenge);
    EXPECT_EQ(untrusted.challenge->fingerprintSHA256, pin());
    EXPECT_EQ(untrusted.challenge->issuer, QStringLiteral("ssh-ed25519"));
    EXPECT_EQ(untrusted.challenge->subject, server());
    EXPECT_EQ(untrusted.challenge->host, server());
    EXPECT_EQ(untrusted.challenge->previousPin, std::nullopt);
    EXPECT_EQ(untrusted.challenge->kind, TrustSubject::sshHostKey);

    const std::shared_ptr<RemoteSession> session = open(trusted());
    ASSERT_TRUE(session);
    EXPECT_NE(session->handle(), 0);
    EXPECT_EQ(session->tunnelHandle(), std::nullopt);
    awaitValue(backend_->close(session).then([] { return true; }));
}

TEST_F(SFTPBackend, FilesAndFoldersChangeOnDisk) {
    const std::shared_ptr<RemoteSession> s = open(trusted());
    ASSERT_TRUE(s);
    const auto ok = [](const RemoteOpResult& r) { return r.succeeded ? std::string() : r.message.toStdString(); };
    EXPECT_EQ(ok(awaitValue(backend_->makeDirectory(s, folder_))), "");
    EXPECT_TRUE(QFileInfo(onDisk_).isDir());
    EXPECT_EQ(ok(awaitValue(backend_->makeDirectory(s, folder_ + QStringLiteral("/sub")))), "");

    // 1 MiB of random bytes up and down again.
    QByteArray data(1 << 20, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const QString local = dir_.filePath(QStringLiteral("up.bin"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    const QString remote = folder_ + QStringLiteral("/a.bin");
    const RemoteOpResult up = awaitValue(backend_->upload(s, local, remote));
    EXPECT_EQ(ok(up), "");
    EXPECT_EQ(up.bytes, data.size());
    const QString back = dir_.filePath(QStringLiteral("down.bin"));
    const RemoteOpResult down = awaitValue(backend_->download(s, remote, back));
    EXPECT_EQ(ok(down), "");
    EXPECT_EQ(down.bytes, data.size());
    QFile got(back);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_TRUE(got.readAll() == data) << "the download differs from the upload";
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"down.bin", "known_hosts", "up.bin"}))
        << "no partial sibling is left";

    // Listings: paths under the folder, folders first and sized -1.
    const RemoteListing listed = awaitValue(backend_->list(s, folder_, std::nullopt));
    ASSERT_TRUE(listed.succeeded()) << listed.errorMessage.value_or("").toStdString();
    ASSERT_EQ(listed.entries.size(), 2);
    EXPECT_EQ(listed.entries[0].name, QStringLiteral("sub"));
    EXPECT_EQ(listed.entries[0].path, folder_ + QStringLiteral("/sub"));
    EXPECT_TRUE(listed.entries[0].isDirectory);
    EXPECT_EQ(listed.entries[0].size, -1);
    EXPECT_EQ(listed.entries[1].path, folder_ + QStringLiteral("/a.bin"));
    EXPECT_EQ(listed.entries[1].size, data.size());
    EXPECT_TRUE(listed.entries[1].modified);
    const RemoteListing home = awaitValue(backend_->list(s, QStringLiteral("."), std::nullopt));
    ASSERT_TRUE(home.succeeded());
    bool filesBegan = false;
    bool sawFolder = false;
    for (const RemoteEntry& e : home.entries) {
        EXPECT_EQ(e.path, e.name);
        if (!e.isDirectory) filesBegan = true;
        EXPECT_FALSE(e.isDirectory && filesBegan) << "folders come first: " << e.name.toStdString();
        if (e.isDirectory) {
            EXPECT_EQ(e.size, -1);
        }
        sawFolder = sawFolder || e.name == folder_;
    }
    EXPECT_TRUE(sawFolder);

    // chmod, rename, remove and rmdir on disk; stat sees the mode.
    EXPECT_EQ(ok(awaitValue(backend_->setPermissions(s, remote, 0640))), "");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(onDisk_ + QStringLiteral("/a.bin")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const RemoteStatOutcome described = awaitValue(backend_->stat(s, remote));
    ASSERT_EQ(described.kind, RemoteStatOutcome::Kind::found);
    EXPECT_EQ(described.stat.mode.value_or(0) & 07777, 0640);
    EXPECT_EQ(described.stat.size, data.size());
    const QString renamed = folder_ + QStringLiteral("/b.bin");
    EXPECT_EQ(ok(awaitValue(backend_->rename(s, remote, renamed))), "");
    EXPECT_FALSE(QFileInfo::exists(onDisk_ + QStringLiteral("/a.bin")));
    EXPECT_TRUE(QFileInfo::exists(onDisk_ + QStringLiteral("/b.bin")));
    EXPECT_EQ(awaitValue(backend_->stat(s, remote)), RemoteStatOutcome::notFound());
    EXPECT_EQ(ok(awaitValue(backend_->remove(s, renamed))), "");
    EXPECT_FALSE(QFileInfo::exists(onDisk_ + QStringLiteral("/b.bin")));
    EXPECT_EQ(ok(awaitValue(backend_->removeDirectory(s, folder_ + QStringLiteral("/sub")))), "");
    EXPECT_FALSE(QFileInfo::exists(onDisk_ + QStringLiteral("/sub")));

    // A failed change shows the error alone; the session is not lost by it.
    const RemoteOpResult again = awaitValue(backend_->removeDirectory(s, folder_ + QStringLiteral("/sub")));
    EXPECT_FALSE(again.succeeded);
    EXPECT_FALSE(again.message.contains(u'\n')) << again.message.toStdString();
    EXPECT_FALSE(again.sessionLost);

    // A path holding NUL would name another file in the core: refused before it.
    const qint64 before = CoreTransfer::coreCallCount();
    const RemoteOpResult cut =
        awaitValue(backend_->remove(s, folder_ + QStringLiteral("/b.bin") + QChar(u'\0') + QStringLiteral(".tmp")));
    EXPECT_FALSE(cut.succeeded);
    EXPECT_EQ(CoreTransfer::coreCallCount(), before);

    awaitValue(backend_->close(s).then([] { return true; }));
    // After close the core no longer knows the handle.
    const RemoteListing closed = awaitValue(backend_->list(s, QStringLiteral("."), std::nullopt));
    EXPECT_TRUE(closed.sessionLost);
    EXPECT_TRUE(s->isLost());
}

// Two names that both show as "caf\uFFFD.txt": each listed path reaches its own file, and a
// folder holding them can be deleted.
TEST_F(SFTPBackend, NamesThatAreNotUtf8StayReachable) {
    const std::shared_ptr<RemoteSession> s = open(trusted());
    ASSERT_TRUE(s);
    ASSERT_TRUE(awaitValue(backend_->makeDirectory(s, folder_)).succeeded);
    const QByteArray dir = QFile::encodeName(onDisk_);
    struct stat owner {};
    ASSERT_EQ(::stat(dir.constData(), &owner), 0);
    const QMap<QByteArray, QByteArray> files = {{"caf\xe9.txt", "e acute"}, {"caf\xe8.txt", "e grave, longer"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QByteArray path = dir + '/' + it.key();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, it.value().constData(), size_t(it.value().size())), it.value().size());
        ::close(fd);
        ASSERT_EQ(::chown(path.constData(), owner.st_uid, owner.st_gid), 0);
    }

    const RemoteListing listed = awaitValue(backend_->list(s, folder_, std::nullopt));
    ASSERT_TRUE(listed.succeeded()) << listed.errorMessage.value_or("").toStdString();
    ASSERT_EQ(listed.entries.size(), 2);
    EXPECT_NE(listed.entries[0].path, listed.entries[1].path);
    QList<QByteArray> fetched;
    for (const RemoteEntry& e : listed.entries) {
        EXPECT_EQ(e.name, QStringLiteral("caf\uFFFD.txt"));
        const RemoteStatOutcome st = awaitValue(backend_->stat(s, e.path));
        ASSERT_EQ(st.kind, RemoteStatOutcome::Kind::found) << st.message.toStdString();
        EXPECT_EQ(st.stat.size, e.size);
        const QString local = dir_.filePath(QStringLiteral("down.txt"));
        const RemoteOpResult down = awaitValue(backend_->download(s, e.path, local));
        ASSERT_TRUE(down.succeeded) << down.message.toStdString();
        QFile got(local);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        fetched.append(got.readAll());
        EXPECT_EQ(fetched.back().size(), e.size);
    }
    QList<QByteArray> expected = files.values();
    std::sort(fetched.begin(), fetched.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);

    const RemoteOpResult removed = awaitValue(removeRecursively(backend_, s, folder_, true));
    EXPECT_TRUE(removed.succeeded) << removed.message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(onDisk_));
    awaitValue(backend_->close(s).then([] { return true; }));
}

TEST_F(SFTPBackend, AChangedKeyFromKnownHostsNamesThePinTrustedBefore) {
    // known_hosts lists another ed25519 key for this server.
    const QString other = corepeer::hostKeyPin(peerText(sshd_, "cert_key") + QStringLiteral(".pub"));
    QFile otherPub(peerText(sshd_, "cert_key") + QStringLiteral(".pub"));
    ASSERT_TRUE(otherPub.open(QIODevice::ReadOnly));
    const QList<QByteArray> parts = otherPub.readAll().simplified().split(' ');
    ASSERT_GE(parts.size(), 2);
    {
        QFile f(knownHosts_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[127.0.0.1]:" + QByteArray::number(sshd_.port()) + " ssh-ed25519 " + parts[1] + "\n");
    }
    const QDateTime since = QDateTime::currentDateTimeUtc();
    const RemoteConnectOutcome changed = awaitValue(backend_->connect(corepeer::sftpRequest(sshd_)));
    ASSERT_EQ(changed.kind, RemoteConnectOutcome::Kind::needsTrust) << changed.message.toStdString();
    EXPECT_EQ(changed.challenge->fingerprintSHA256, pin());
    EXPECT_EQ(changed.challenge->previousPin, other);
    EXPECT_EQ(changed.challenge->previousPinSource, QStringLiteral("~/.ssh/known_hosts"));
    // No retry: known_hosts does not list the presented key.
    EXPECT_EQ(orveltest::connectionLogLines(server(), since).size(), 1);

    // Once known_hosts lists the real key, the same connection opens.
    {
        QFile f(knownHosts_);
        ASSERT_TRUE(f.open(QIODevice::Append));
        QFile pub(peerText(sshd_, "host_ed25519"));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        f.write("[127.0.0.1]:" + QByteArray::number(sshd_.port()) + " " + pub.readAll().simplified() + "\n");
    }
    const std::shared_ptr<RemoteSession> s = open(corepeer::sftpRequest(sshd_));
    ASSERT_TRUE(s);
    awaitValue(backend_->close(s).then([] { return true; }));
}

TEST_F(SFTPBackend, AbortEndsADownloadAsALostSessionAndLeavesNoFile) {
    // 200 MB that the server reads as zeros.
    ASSERT_TRUE(QDir().mkpath(onDisk_));
    const QString big = onDisk_ + QStringLiteral("/big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(200LL * 1000 * 1000));
    }
    const std::shared_ptr<RemoteSession> s = open(trusted());
    ASSERT_TRUE(s);
    // An earlier copy of the file is kept when the new one does not arrive whole.
    const QString target = dir_.filePath(QStringLiteral("big.bin"));
    {
        QFile earlier(target);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("keep me");
    }
    QFuture<RemoteOpResult> download = backend_->download(s, folder_ + QStringLiteral("/big.bin"), target);
    qint64 moved = 0;
    ASSERT_TRUE(orveltest::eventually(
        [&] {
            moved = orveltest::resultOf(backend_->transferredBytes(s));
            return moved > 0 || download.isFinished();
        },
        60000));
    ASSERT_FALSE(download.isFinished()) << "the download ended before it could be aborted";
    EXPECT_GT(moved, 0);
    backend_->abort(s);
    const RemoteOpResult aborted = awaitValue(download);
    EXPECT_FALSE(aborted.succeeded);
    EXPECT_TRUE(aborted.sessionLost) << aborted.message.toStdString();
    EXPECT_TRUE(s->isLost());
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"big.bin", "known_hosts"}))
        << "no partial file is left";
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    // The aborted handle's connection is gone: a later change fails too.
    const RemoteOpResult mkdir = awaitValue(backend_->makeDirectory(s, folder_ + QStringLiteral("/later")));
    EXPECT_FALSE(mkdir.succeeded);
    awaitValue(backend_->close(s).then([] { return true; }));
}

TEST_F(SFTPBackend, EveryLoginWritesOneLineWithoutSecrets) {
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    for (const LogCategory c : {LogCategory::sftp, LogCategory::transfers})
        ASSERT_TRUE(suite.setBool(LogCategories::switchKey(c), true));
    const QDateTime since = QDateTime::currentDateTimeUtc();

    // A password login as the app, a key login for an automation caller, a wrong password.
    const std::shared_ptr<RemoteSession> byPassword = open(trusted());
    ConnectorRequest keyed = trusted();
    keyed.credentialType = CredentialType::sshKey;
    QFile keyFile(peerText(sshd_, "key"));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    keyed.secret = QString::fromUtf8(keyFile.readAll());
    keyed.keyPassphrase = peerText(sshd_, "passphrase");
    std::shared_ptr<RemoteSession> byKey;
    {
        ConnectionLog::TaskCallerScope scope(QStringLiteral("agent-1"));
        byKey = open(keyed);
    }
    ConnectorRequest wrong = trusted();
    wrong.secret = QStringLiteral("not-") + peerText(sshd_, "password");
    const RemoteConnectOutcome refused = awaitValue(backend_->connect(wrong));
    EXPECT_EQ(refused.kind, RemoteConnectOutcome::Kind::failure);
    for (const auto& s : {byPassword, byKey})
        if (s) awaitValue(backend_->close(s).then([] { return true; }));

    const QList<ConnectionLog::Entry> lines = orveltest::connectionLogLines(server(), since);
    ASSERT_EQ(lines.size(), 3);
    for (const ConnectionLog::Entry& l : lines) {
        EXPECT_EQ(l.event, QStringLiteral("login"));
        EXPECT_EQ(l.kind, QStringLiteral("sftp"));
        EXPECT_EQ(l.server, server());
        EXPECT_EQ(l.connection, QStringLiteral("web files"));
        EXPECT_TRUE(l.durationMS && *l.durationMS >= 0);
        EXPECT_EQ(l.detail, std::nullopt);
    }
    EXPECT_EQ(lines[0].ok, true);
    EXPECT_EQ(lines[0].origin, QStringLiteral("app"));
    EXPECT_EQ(lines[0].caller, std::nullopt);
    EXPECT_EQ(lines[0].error, std::nullopt);
    EXPECT_EQ(lines[0].address, server());
    EXPECT_EQ(lines[1].ok, true);
    EXPECT_EQ(lines[1].origin, QStringLiteral("automation"));
    EXPECT_EQ(lines[1].caller, QStringLiteral("agent-1"));
    EXPECT_EQ(lines[2].ok, false);
    EXPECT_EQ(lines[2].error, refused.hint ? refused.message + QStringLiteral(": ") + *refused.hint : refused.message);

    // Neither the log files nor the debug lines carry a secret.
    const QStringList debug = sink.messages();
    suite.remove(QStringLiteral("debugLogging"));
    for (const LogCategory c : {LogCategory::sftp, LogCategory::transfers}) suite.remove(LogCategories::switchKey(c));
    EXPECT_TRUE(debug.contains(QStringLiteral("open session 127.0.0.1:") + QString::number(sshd_.port())))
        << debug.join(u'\n').toStdString();
    QByteArray logged = debug.join(u'\n').toUtf8();
    for (const QFileInfo& day : QDir(ConnectionLog::directory()).entryInfoList(QDir::Files)) {
        QFile f(day.filePath());
        if (f.open(QIODevice::ReadOnly)) logged += f.readAll();
    }
    const QByteArray keyBody = keyed.secret->toUtf8().split('\n').value(1);
    for (const QByteArray& secret : {peerText(sshd_, "password").toUtf8(), wrong.secret->toUtf8(),
                                     peerText(sshd_, "passphrase").toUtf8(), keyBody}) {
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(logged.contains(secret)) << "a secret reached a log";
    }
}

}  // namespace sftp_backend_test
