// Uploads against the sshd peer: a folder beside an existing one, free names, two uploads of
// one name at once, and the bytes and cancel of a large file.

#include "TransferPeerSupport.h"
#include "../core/CorePeerSupport.h"

#include "files/backends/SFTPFileBackend.h"
#include "security/KnownHosts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace upload_sftp_test {

using namespace transfertest;

namespace {

// Gives a null string for an unknown user. The path is copied out at once because a later
// getpwnam() may overwrite the record.
QString homeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened gives a marker and not empty bytes, so a missing file never
// compares equal to an empty one.
QByteArray content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The peer's files are also reachable on the local disk, so the tests send over SFTP and then look
// at the result directly. Handing the folder to the login user takes the right to change a file's
// owner.
class SFTPUploads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keys.isValid());
        const QString knownHosts = keys.filePath("known_hosts");
        // Creates the file empty, so no host key is known from earlier runs.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        // Twelve hex digits keep the folders of different runs apart. The name goes to the uploads
        // as a path relative to the login's home, while onDisk is the absolute path of the same
        // folder.
        folder = QStringLiteral("orvel-up-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        onDisk = homeOf("tester") + '/' + folder;
        ASSERT_TRUE(QDir().mkpath(onDisk));
        // The login user writes into it.
        const passwd* tester = ::getpwnam("tester");
        ASSERT_NE(tester, nullptr);
        ASSERT_EQ(::chown(QFile::encodeName(onDisk).constData(), tester->pw_uid, tester->pw_gid), 0);
    }
    void TearDown() override {
        // The override is shared by the whole process, so it is taken back before other tests run.
        KnownHosts::setPathOverride(std::nullopt);
        QDir(onDisk).removeRecursively();
    }
    // The server's key is pinned from its own public key, so the connection does not depend on the
    // empty known_hosts file. The requests of one test carry the same connection id and so count
    // as one connection.
    ConnectorRequest trusted() const {
        ConnectorRequest r = corepeer::sftpRequest(sshd);
        r.fields.pinnedCertSHA256 = corepeer::hostKeyPin(corepeer::peerText(sshd, "host_ed25519"));
        r.connectionID = connection;
        return r;
    }
    // One call for all paths; each path becomes a job of its own.
    void queue(BrowserFixture& b, const QList<QString>& paths) {
        QList<QUrl> urls;
        for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
        FileTransfers::upload(*b.model, ConnectionKind::sftp, trusted(), false, urls, folder);
    }
    // Takes the last job as the new one, so nothing else may be queued meanwhile. A null result
    // means the job was not queued or did not end in time; an ended job may still have failed, so
    // callers check its state.
    TransferJob* one(BrowserFixture& b, const QString& path) {
        const int before = int(b.center().jobs().size());
        queue(b, {path});
        if (!b.queued(before + 1)) return nullptr;
        TransferJob* job = b.center().jobs().last();
        return b.ended(job) ? job : nullptr;
    }
    // Hidden entries are listed too, or a name such as ".env 2" would be missed.
    QStringList remoteNames() const {
        return QDir(onDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    const QUuid connection = QUuid::createUuid();
    QTemporaryDir keys;
    QString folder, onDisk;
};

TEST_F(SFTPUploads, AFolderBesideAnExistingOneGoesInNameOrder) {
    QDir().mkpath(onDisk + "/photos");
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    const QString photos = browser.local("photos");
    QDir().mkpath(photos + "/sub");
    write(photos + "/.DS_Store", "ds");
    write(photos + "/b.txt", "bee");
    write(photos + "/A.txt", QByteArray(100000, 'a'));
    write(photos + "/sub/c.txt", "sea");
    TransferJob* job = one(browser, photos);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->state(), TransferJob::State::done) << job->error().value_or("").toStdString();
    // The tree holds four files, and .DS_Store is counted in the total but never sent, so a
    // finished job stays at 3 of 4. The folder sub is not counted.
    EXPECT_EQ(job->filesCompleted(), 3);
    EXPECT_EQ(job->filesTotal(), 4);
    // Only the calls that write are compared. A folder must be made before the files in it are
    // sent.
    QStringList sent;
    for (const QString& c : browser.recording->calls())
        if (c.startsWith("upload ") || c.startsWith("mkdir ")) sent.append(c);
    EXPECT_EQ(sent, (QStringList{"mkdir " + folder + "/photos 2", "upload " + folder + "/photos 2/A.txt",
                                 "upload " + folder + "/photos 2/b.txt", "mkdir " + folder + "/photos 2/sub",
                                 "upload " + folder + "/photos 2/sub/c.txt"}));
    for (const char* f : {"A.txt", "b.txt", "sub/c.txt"})
        EXPECT_EQ(content(onDisk + "/photos 2/" + f), content(photos + "/" + f)) << f;
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/photos 2/.DS_Store"));
}

TEST_F(SFTPUploads, FreeNamesNeverReplace) {
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    struct Case {
        QStringList remote;  // existing; a trailing "/" makes a folder
        QString local;       // a trailing "/" makes a folder
        QString landsAs;
    };
    // The number goes before the last extension only, so archive.tar.gz becomes archive.tar 2.gz,
    // and a leading dot does not start an extension. Names that differ only in case count as
    // taken: REPORT.PDF pushes report.pdf to "report 2.pdf", and with "report 2.pdf" there as well
    // it becomes "report 3.pdf".
    const QList<Case> cases = {
        {{"REPORT.PDF"}, "report.pdf", "report 2.pdf"}, {{"Report.PDF", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
        {{"photos/"}, "Photos/", "Photos 2"},           {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
        {{"Makefile"}, "Makefile", "Makefile 2"},       {{".env"}, ".env", ".env 2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case starts from an empty folder. The new one belongs to the user running the test,
        // so it is handed to the login user again.
        QDir(onDisk).removeRecursively();
        QDir().mkpath(onDisk);
        const passwd* tester = ::getpwnam("tester");
        ASSERT_EQ(::chown(QFile::encodeName(onDisk).constData(), tester->pw_uid, tester->pw_gid), 0);
        for (const QString& r : c.remote) {
            if (r.endsWith('/'))
                QDir().mkpath(onDisk + "/" + r);
            else
                write(onDisk + "/" + r, "old " + r.toUtf8());
        }
        // A local folder for each case keeps names such as report.pdf from meeting those of an
        // earlier case.
        const QString source = browser.local(QString::number(++n));
        const QString name = c.local.endsWith('/') ? c.local.chopped(1) : c.local;
        QDir().mkpath(source);
        if (c.local.endsWith('/')) {
            QDir().mkpath(source + "/" + name);
            write(source + "/" + name + "/inside.txt", "in");
        } else {
            write(source + "/" + name, "new");
        }
        TransferJob* job = one(browser, source + "/" + name);
        ASSERT_NE(job, nullptr) << name.toStdString();
        EXPECT_EQ(job->state(), TransferJob::State::done) << job->error().value_or("").toStdString();
        EXPECT_TRUE(remoteNames().contains(c.landsAs))
            << name.toStdString() << ": " << remoteNames().join(", ").toStdString();
        // The old files carry their own name as content, so a replaced one would read "new" here.
        for (const QString& r : c.remote) {
            if (!r.endsWith('/')) {
                EXPECT_EQ(content(onDisk + "/" + r), "old " + r.toUtf8()) << r.toStdString();
            }
        }
        if (c.local.endsWith('/')) {
            EXPECT_EQ(content(onDisk + "/" + c.landsAs + "/inside.txt"), "in");
        }
    }
}

TEST_F(SFTPUploads, TwoUploadsOfOneNameAtOnce) {
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    QDir().mkpath(browser.local("one"));
    QDir().mkpath(browser.local("two"));
    write(browser.local("one/report.pdf"), QByteArray(3000000, '1'));
    write(browser.local("two/report.pdf"), QByteArray(3000000, '2'));
    // Both are queued in one call, so the jobs can look for a free name while neither file has
    // arrived yet.
    queue(browser, {browser.local("one/report.pdf"), browser.local("two/report.pdf")});
    ASSERT_TRUE(browser.queued(2));
    for (TransferJob* job : browser.center().jobs()) {
        ASSERT_TRUE(browser.ended(job));
        EXPECT_EQ(job->state(), TransferJob::State::done) << job->error().value_or("").toStdString();
    }
    // Sorted by name, the space in "report 2.pdf" comes before the dot in "report.pdf".
    EXPECT_EQ(remoteNames(), (QStringList{"report 2.pdf", "report.pdf"}));
    // Which job gets the plain name is not fixed, so the test only asks that both contents
    // survived.
    EXPECT_NE(content(onDisk + "/report.pdf"), content(onDisk + "/report 2.pdf"));
}

TEST_F(SFTPUploads, ALargeFileReportsItsBytesAndCancelAbortsIt) {
    write(onDisk + "/big.bin", "existing");
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    const QString big = browser.local("big.bin");
    {
        // ftruncate() sets the length without writing any data, so the 200 MB file is made at
        // once.
        const int fd = ::open(QFile::encodeName(big).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 200LL * 1000 * 1000), 0);
        ::close(fd);
    }
    queue(browser, {big});
    ASSERT_TRUE(browser.queued(1));
    TransferJob* job = browser.center().jobs().at(0);
    EXPECT_EQ(job->total(), 200LL * 1000 * 1000);
    ASSERT_TRUE(settle([&] { return job->transferred() > 0; }, 60000));
    // A second, higher reading shows that the count keeps moving during the upload and does not
    // just jump once.
    const qint64 first = job->transferred();
    ASSERT_TRUE(settle([&] { return job->transferred() > first; }, 60000));
    browser.center().cancel(job->id());
    // The row goes at once, while the session is still being shut down in the background; the wait
    // below is for that. The job pointer is not used after the cancel.
    EXPECT_TRUE(browser.center().jobs().isEmpty());
    ASSERT_TRUE(settle([&] { return browser.recording->calls().contains("close"); }, 60000));
    const QStringList calls = browser.recording->calls();
    // indexOf() gives -1 for a missing call, which would pass the order check below, so the
    // presence of abort is checked first.
    EXPECT_GE(calls.indexOf("abort"), 0) << calls.join(", ").toStdString();
    EXPECT_LT(calls.indexOf("abort"), calls.indexOf("close"));
    // No read of the session's bytes after it was closed.
    EXPECT_EQ(browser.recording->progressReadsAfterClose(), 0);
    // The upload was heading for another name, so neither the sending nor the abort touched the
    // file that was there.
    EXPECT_EQ(content(onDisk + "/big.bin"), "existing");
}

}  // namespace

}  // namespace upload_sftp_test
