// Downloads against the sshd peer: a folder with an unreadable file, trust, cancelling a large
// file and a queued folder, free and reserved local names, and what queues nothing.

#include "TransferPeerSupport.h"
#include "../core/CorePeerSupport.h"

#include "files/browser/LocalFolderAccess.h"
#include "files/backends/SFTPFileBackend.h"
#include "library/records/Connection.h"
#include "security/KnownHosts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace download_sftp_test {

using namespace transfertest;

namespace {

// Drives real SFTP downloads through FileTransfers::download and checks both what the job reports
// and what lands on the local disk. The fixture plants the remote files by plain file calls in the
// home of the account "tester", so the expected bytes are known without going through SFTP, while
// drag items name the same files by paths relative to that home. A test queues an item, waits for
// its job to end and then reads the job's name, error, counts and failure collector. The
// known-hosts override is static state, which SetUp sets and TearDown clears around each test.
QString homeOf(const char* user) {
    const passwd* pw = ::getpwnam(user);
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this helper: on a failed open
// the calling test is marked as failed but runs on. Opening with WriteOnly alone empties a file
// that exists already.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened gives an empty array, which differs from the 32 bytes of a SHA-256
// result, so a missing copy cannot match a source that was read.
QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

// GoogleTest builds a new fixture object for each test, so keys, folder and onDisk are fresh each
// time and no test sees another's files.
class SFTPDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keys.isValid());
        knownHosts = keys.filePath("known_hosts");
        // Opening the temporary QFile creates an empty file, closed again at the end of the
        // statement. No host is known from it, so the trust in these tests comes from the pin in
        // the request.
        QFile(knownHosts).open(QIODevice::WriteOnly);
        KnownHosts::setPathOverride(knownHosts);
        // Id128 gives 32 hex digits without braces or dashes, of which 12 are enough to keep the
        // folder apart from those of other runs in the same home.
        folder = QStringLiteral("orvel-dl-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        onDisk = homeOf("tester") + '/' + folder;
        ASSERT_TRUE(QDir().mkpath(onDisk));
    }
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        // By bytes: the tests name files in other encodings, which a decoded name cannot remove.
        std::error_code ignored;
        // The overload with an error_code reports through it instead of throwing, so a removal
        // that fails does not break the teardown.
        std::filesystem::remove_all(QFile::encodeName(onDisk).constData(), ignored);
    }
    // The pin is computed from the peer's own host key, so the connection is accepted although
    // known_hosts is empty.
    ConnectorRequest trusted() const {
        ConnectorRequest r = corepeer::sftpRequest(sshd);
        r.fields.pinnedCertSHA256 = corepeer::hostKeyPin(corepeer::peerText(sshd, "host_ed25519"));
        return r;
    }
    // Waits for the job count to grow by one and takes the last job, so nothing else may queue or
    // remove jobs meanwhile. It returns null when the job does not appear, and callers must assert
    // on that before they use it.
    TransferJob* queueOne(BrowserFixture& b, const ConnectorRequest& request, const RemoteDragItem& item,
                          const QString& into) {
        const int before = int(b.center().jobs().size());
        FileTransfers::download(*b.model, ConnectionKind::sftp, request, {item}, QUrl::fromLocalFile(into));
        if (!b.queued(before + 1)) return nullptr;
        return b.center().jobs().last();
    }

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    QTemporaryDir keys;
    QString knownHosts, folder, onDisk;
};

// One item out of three fails, and the job must still copy the others, end with an error and name
// the item that failed.
TEST_F(SFTPDownloads, AFolderWithAnUnreadableFileLandsBesideTheExistingOne) {
    QDir().mkpath(onDisk + "/build/sub");
    write(onDisk + "/build/a.txt", "alpha");
    // The single odd byte gives the content a position: a block written at the wrong offset
    // changes the digest, which a run of equal bytes could hide.
    QByteArray b(300000, 'b');
    b[12345] = 'X';
    write(onDisk + "/build/sub/b.txt", b);
    // Written first and set to mode 0 afterwards, so that the file is listed with its content but
    // refuses to be read.
    write(onDisk + "/build/sub/secret.txt", "secret");
    ::chmod(QFile::encodeName(onDisk + "/build/sub/secret.txt").constData(), 0);

    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    // The local name "build" has to be taken before the job is queued, as that is what makes it
    // "build 2".
    QDir().mkpath(browser.local("into/build"));
    TransferJob* job = queueOne(browser, trusted(), dragItem(folder + "/build", "build", true), browser.local("into"));
    ASSERT_NE(job, nullptr);
    // Checked before the wait: the free name is settled by the time the job is in the queue.
    EXPECT_EQ(job->name(), "build 2");
    ASSERT_TRUE(browser.ended(job));
    ASSERT_TRUE(job->error().has_value());
    EXPECT_TRUE(job->error()->startsWith("Copied 2 of 3 items; couldn't copy secret.txt: "))
        << job->error()->toStdString();
    // The reason after the colon comes from below and its wording is left open; the text only has
    // to be longer than the fixed part.
    EXPECT_GT(job->error()->size(), QString("Copied 2 of 3 items; couldn't copy secret.txt: ").size());
    // A failed file counts as completed too: two copied and one failed make 3, while the error
    // text counts only the two copied.
    EXPECT_EQ(job->filesCompleted(), 3);
    EXPECT_EQ(digest(browser.local("into/build 2/sub/b.txt")), digest(onDisk + "/build/sub/b.txt"));
    EXPECT_TRUE(browser.leftovers().isEmpty()) << browser.leftovers().join(", ").toStdString();
}

TEST_F(SFTPDownloads, NamesOutsideUTF8AndWithControlsNeverShareOneLocalFile) {
    // Two names that differ only in bytes outside UTF-8, one that holds ESC, one with a right-to-left
    // override and one with a line feed; and a name that is the escaped form of another already.
    QDir().mkpath(onDisk + "/cv");
    // Names are raw bytes, because 0xE9 and 0xE8 alone are not valid UTF-8 and would be lost in a
    // QString. Each body is different, so the content of a local file tells which remote file it
    // came from.
    const QList<QPair<QByteArray, QByteArray>> planted = {
        {"r\xe9sum\xe9", "first"}, {"r\xe8sum\xe8", "second"},
        {"\x1b[31mred", "esc"},    {"invoice\xe2\x80\xaetxt.exe", "rlo"},
        {"two\nlines", "lf"},      {"r%E9sum%E9", "look-alike"}};
    for (const auto& [name, body] : planted) {
        // Only the directory goes through encodeName; the name is appended as it is, and the plain
        // open call below takes it without any decoding.
        const QByteArray path = QFile::encodeName(onDisk + "/cv/") + name;
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, body.constData(), size_t(body.size())), body.size());
        ::close(fd);
    }
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    ASSERT_TRUE(QDir().mkpath(browser.local("into")));
    TransferJob* job = queueOne(browser, trusted(), dragItem(folder + "/cv", "cv", true), browser.local("into"));
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(browser.ended(job));
    EXPECT_FALSE(job->error().has_value()) << job->error().value_or(QString()).toStdString();
    // Every item has a file of its own, its bytes whole; no name holds a control character.
    QStringList names = QDir(browser.local("into/cv")).entryList(QDir::Files | QDir::Hidden);
    // The listing is sorted by local name, which says nothing about the order of the contents, so
    // the bodies get a sort of their own further down.
    names.sort();
    QStringList bodies;
    for (const QString& name : names) {
        // ESC and line feed belong to the category Other_Control, but U+202E is a format character
        // outside it and has to be named separately.
        for (const QChar c : name)
            EXPECT_FALSE(c.category() == QChar::Other_Control || c == QChar(0x202E)) << name.toStdString();
        QFile f(browser.local("into/cv/") + name);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        bodies << QString::fromLatin1(f.readAll());
    }
    bodies.sort();
    // Six different contents must come back from six files. Had two names met in one file, a body
    // would be missing here.
    EXPECT_EQ(bodies, (QStringList{"esc", "first", "lf", "look-alike", "rlo", "second"}))
        << names.join(" | ").toStdString();
    // Bytes that cannot stay are written as % and two hex digits: the byte 0xE8 becomes %E8, the
    // line feed %0A, and U+202E, which is E2 80 AE in UTF-8, becomes %E2%80%AE.
    EXPECT_TRUE(names.contains("r%E8sum%E8")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("%1B[31mred")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("invoice%E2%80%AEtxt.exe")) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains("two%0Alines")) << names.join(" | ").toStdString();
    // The escaped name and the look-alike met: the job says which one went under another name.
    const std::optional<QString> renamed = job->failureCollector()->renamedNote();
    ASSERT_TRUE(renamed.has_value());
    // Only the end is compared, because the order of the server's listing decides which of the two
    // comes second and gets the number: the name with the bytes 0xE9 or the one spelled r%E9sum%E9
    // from the start.
    EXPECT_TRUE(renamed->endsWith(" saved as r%E9sum%E9 2")) << renamed->toStdString();
    EXPECT_TRUE(names.contains("r%E9sum%E9 2")) << names.join(" | ").toStdString();
    EXPECT_TRUE(browser.leftovers().isEmpty()) << browser.leftovers().join(", ").toStdString();
}

// Here the escaping falls on the name of the job itself, not on an entry met inside a folder. The
// literals are split after their last \x escape because "b" is a hex digit and would otherwise be
// read as part of that escape.
TEST_F(SFTPDownloads, ADraggedItemWithDirectionControlsTakesAnEscapedLocalName) {
    // Items dragged out one by one, named like "ab.txt" but for a right-to-left override or an
    // isolate: each lands under a visible name of its own, never under its shown text.
    const QList<QPair<QByteArray, QByteArray>> planted = {{"ab.txt", "plain"},
                                                          {"a\xe2\x80\xae"
                                                           "b.txt",
                                                           "rlo"},
                                                          {"a\xe2\x81\xa6"
                                                           "b.txt",
                                                           "lri"},
                                                          {"a\xe2\x80\x8f"
                                                           "b.txt",
                                                           "rlm"}};
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    for (const auto& [name, body] : planted) {
        // These names are valid UTF-8, so they pass through QString unharmed and the plain helper
        // can write them.
        write(onDisk + '/' + QString::fromUtf8(name), body);
        const QString shown = QString::fromUtf8(name);
        TransferJob* job =
            queueOne(browser, trusted(), dragItem(folder + '/' + shown, shown, false, body.size()), browser.dir.path());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(browser.ended(job));
        EXPECT_FALSE(job->error().has_value()) << job->error().value_or(QString()).toStdString();
        // Its row names the file it wrote beside the name it had.
        if (name != "ab.txt")
            EXPECT_EQ(job->failureCollector()->renamedNote(),
                      QString(shown + QStringLiteral(" saved as ") + job->name()));
        else
            EXPECT_FALSE(job->failureCollector()->renamedNote().has_value());
    }
    QStringList names = QDir(browser.dir.path()).entryList(QDir::Files);
    names.sort();
    // "%" sorts before "b", so the escaped names precede ab.txt, and among them %E2%80%8F,
    // %E2%80%AE and %E2%81%A6 follow in the order of their first differing character.
    EXPECT_EQ(names, (QStringList{"a%E2%80%8Fb.txt", "a%E2%80%AEb.txt", "a%E2%81%A6b.txt", "ab.txt"}));
    QFile rlo(browser.local("a%E2%80%AEb.txt"));
    ASSERT_TRUE(rlo.open(QIODevice::ReadOnly));
    EXPECT_EQ(rlo.readAll(), "rlo");
    // The same item again: the free-name rule, and the row names the file it wrote.
    TransferJob* again = queueOne(
        browser, trusted(),
        dragItem(folder + "/" + QString::fromUtf8("a\u202Eb.txt"), QString::fromUtf8("a\u202Eb.txt"), false, 3),
        browser.dir.path());
    ASSERT_NE(again, nullptr);
    // The number goes before the extension, and it is the escaped name that is tested for being
    // free: a%E2%80%AEb.txt exists from the loop above.
    EXPECT_EQ(again->name(), "a%E2%80%AEb 2.txt");
    ASSERT_TRUE(browser.ended(again));
    // A single note covers both changes, the escaping and the number, from the name shown to the
    // name written.
    EXPECT_EQ(again->failureCollector()->renamedNote(), QString::fromUtf8("a\u202Eb.txt saved as a%E2%80%AEb 2.txt"));
    EXPECT_FALSE(again->error().has_value());
    EXPECT_TRUE(QFile::exists(browser.local("a%E2%80%AEb 2.txt")));
    EXPECT_TRUE(browser.leftovers().isEmpty()) << browser.leftovers().join(", ").toStdString();
}

TEST_F(SFTPDownloads, AServerThatNeedsTrustFailsTheJobWithoutPrompting) {
    // The file is really there, so a missing source cannot be what fails the jobs.
    write(onDisk + "/t.txt", "t");
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    struct Case {
        std::optional<QString> pin;
        QString expected;
    };
    const QList<Case> cases = {
        {std::nullopt, "The server identity is not trusted yet; open the connection to trust it."},
        {QString(64, '0'), "The server identity has changed; open the connection to review it."},
    };
    for (const Case& c : cases) {
        ConnectorRequest r = corepeer::sftpRequest(sshd);
        r.fields.pinnedCertSHA256 = c.pin.value_or(QString());
        TransferJob* job = queueOne(browser, r, dragItem(folder + "/t.txt", "t.txt", false, 1), browser.dir.path());
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(browser.ended(job));
        EXPECT_EQ(job->error(), c.expected);
        // A refused connection is the error of the whole job; no single item is recorded as
        // failed.
        EXPECT_TRUE(job->failureCollector()->snapshot().stored.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(browser.local("t.txt")));
}

TEST_F(SFTPDownloads, CancellingAbortsTheTransferAndAQueuedFolderNeverConnects) {
    // 200 MB, sparse on the server's disk.
    {
        // ftruncate extends the file without writing data. The size has to keep the transfer busy
        // long enough for the cancel below to arrive in the middle of it.
        const int fd = ::open(QFile::encodeName(onDisk + "/big.bin").constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 200LL * 1000 * 1000), 0);
        ::close(fd);
    }
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    TransferJob* job = queueOne(
        browser, trusted(), dragItem(folder + "/big.bin", "big.bin", false, 200LL * 1000 * 1000), browser.dir.path());
    ASSERT_NE(job, nullptr);
    // Progress comes from the backend: the final name appears only at the end.
    ASSERT_TRUE(settle([&] { return job->transferred() > 0; }, 60000));
    EXPECT_FALSE(QFile::exists(browser.local("big.bin")));
    EXPECT_GT(browser.recording->progressReads(), 0);
    // Copied before the cancel, which takes the job out of the list; the job pointer is not used
    // after that.
    const QUuid id = job->id();
    browser.center().cancel(id);
    EXPECT_TRUE(browser.center().jobs().isEmpty());
    // The job leaves the list at once, but its session ends later, so the order of the calls can
    // be judged only when "close" has been recorded.
    ASSERT_TRUE(settle([&] { return browser.recording->calls().contains("close"); }, 60000));
    const QStringList calls = browser.recording->calls();
    // indexOf gives -1 for a call that was not made, and -1 would pass this comparison; the next
    // check is what proves that "abort" happened at all.
    EXPECT_LT(calls.indexOf("abort"), calls.indexOf("close")) << calls.join(", ").toStdString();
    EXPECT_GE(calls.indexOf("abort"), 0) << calls.join(", ").toStdString();
    // Leaves time for a late write to show up, since the two checks after it look for something
    // that must not exist.
    drain(300);
    EXPECT_FALSE(QFile::exists(browser.local("big.bin")));
    EXPECT_TRUE(browser.leftovers().isEmpty()) << browser.leftovers().join(", ").toStdString();

    // A job without work holds the queue, so the folder job behind it stays queued.
    QDir().mkpath(onDisk + "/tree");
    write(onDisk + "/tree/f.txt", "f");
    TransferJob::Setup blocker;
    blocker.name = "blocker";
    blocker.destinationUrl = QUrl::fromLocalFile(browser.local("blocker"));
    browser.center().queue(new TransferJob(blocker), {}, std::make_shared<TransferInterrupt>());
    // Marks the end of the calls made for the large file, so mid(before) sees only those of the
    // folder job.
    const int before = int(browser.recording->calls().size());
    TransferJob* queued = queueOne(browser, trusted(), dragItem(folder + "/tree", "tree", true), browser.dir.path());
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->state(), TransferJob::State::queued);
    // Its counting session opens and closes.
    ASSERT_TRUE(settle([&] { return browser.recording->calls().mid(before).count("close") == 1; }));
    browser.center().cancel(queued->id());
    drain(300);
    // The one pair belongs to the counting session. A copy that started in spite of the cancel
    // would add a second "connect".
    EXPECT_EQ(browser.recording->calls().mid(before), (QStringList{"connect", "close"}));
    EXPECT_FALSE(QFileInfo::exists(browser.local("tree")));
}

TEST_F(SFTPDownloads, LocalNamesAreFreeReservedAndChecked) {
    write(onDisk + "/notes.txt", "remote notes");
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    const QString outside = browser.local("outside.txt");
    write(outside, "keep me");
    QDir().mkpath(browser.local("linked"));
    // A link takes its name like a file does. If the download wrote to linked/notes.txt it would
    // follow the link and replace the content of outside.txt, so the job has to choose "notes
    // 2.txt".
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(browser.local("linked/notes.txt")).constData()),
              0);
    TransferJob* job =
        queueOne(browser, trusted(), dragItem(folder + "/notes.txt", "notes.txt", false, 12), browser.local("linked"));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->name(), "notes 2.txt");
    ASSERT_TRUE(browser.ended(job));
    EXPECT_EQ(job->error(), std::nullopt);
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "keep me");

    // Two items of one name in one drop.
    QDir().mkpath(browser.local("twice"));
    FileTransfers::download(*browser.model, ConnectionKind::sftp, trusted(),
                            {dragItem(folder + "/notes.txt", "notes.txt", false, 12),
                             dragItem(folder + "/notes.txt", "notes.txt", false, 12)},
                            QUrl::fromLocalFile(browser.local("twice")));
    // The finished job from the first part is still in the list at index 0, so the two new ones
    // make three and stand at 1 and 2.
    ASSERT_TRUE(browser.queued(3));
    TransferJob* first = browser.center().jobs().at(1);
    TransferJob* second = browser.center().jobs().at(2);
    EXPECT_EQ(first->name(), "notes.txt");
    // The folder was empty when both items were dropped, so the number comes from the first job's
    // claim on the name and not from an older file.
    EXPECT_EQ(second->name(), "notes 2.txt");
    ASSERT_TRUE(browser.ended(first));
    ASSERT_TRUE(browser.ended(second));
    EXPECT_EQ(first->state(), TransferJob::State::done);
    EXPECT_EQ(second->state(), TransferJob::State::done);
    // Both items have the same source, so two complete files show that neither job wrote into the
    // other's.
    for (const char* name : {"twice/notes.txt", "twice/notes 2.txt"}) {
        QFile f(browser.local(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(f.readAll(), "remote notes");
    }
}

// Three requests are refused for different reasons, and one check at the end covers them all: no
// job and no call to the backend, not even the connect of a counting session.
TEST_F(SFTPDownloads, WhatQueuesNothing) {
    BrowserFixture browser(ConnectionKind::sftp, std::make_shared<SFTPFileBackend>());
    // A hostile name in a drag item.
    FileTransfers::download(*browser.model, ConnectionKind::sftp, trusted(), {dragItem(folder + "/x", "../x", false)},
                            QUrl::fromLocalFile(browser.dir.path()));
    // A kind without a backend.
    FileTransfers::download(*browser.model, ConnectionKind::postgres, trusted(), {dragItem("/x", "x", false)},
                            QUrl::fromLocalFile(browser.dir.path()));
    // The Download command without a current local folder.
    QObject owner;
    // The parent deletes the connection when owner goes out of scope at the end of the test.
    auto* connection = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), ConnectionKind::sftp,
                                      false, QString(), nullptr, nullptr);
    connection->setParent(&owner);
    browser.model->local()->setCurrentURL(std::nullopt);
    FileTransfers::downloadToCurrentFolder(*browser.model, *connection, {dragItem(folder + "/x", "x", false)});
    // Jobs may appear some time after the call, as the waits in the other tests show, so an
    // immediate check for an empty list would prove nothing.
    drain(300);
    EXPECT_TRUE(browser.center().jobs().isEmpty());
    EXPECT_TRUE(browser.recording->calls().isEmpty());
}

}  // namespace

}  // namespace download_sftp_test
