// Recovery drafts on disk, each store over a folder of its own: the file form, listing and
// filtering, the ceiling (sparse files stand in for large ones, since sizes count st_size), and
// what a hostile or broken folder holds: corrupt files, another document's draft under this
// one's name, a FIFO, a planted link, a file larger than the ceiling.

#include "connect/DocumentStaging.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/InterruptedSaves.h"
#include "editor/document/LocalDocumentBackend.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace draft_store_test {

using orveltest::resultOf;

// Two distinct fixed ids, so drafts filtered by one connection can be told from drafts of the
// other. QUuid::fromString gives a null id for malformed text, so both strings must keep the full
// braced form.
const QUuid connectionA = QUuid::fromString(QStringLiteral("{11111111-1111-4111-8111-111111111111}"));
const QUuid connectionB = QUuid::fromString(QStringLiteral("{22222222-2222-4222-8222-222222222222}"));

// The authority is set only together with a connection; local identities keep the default one.
// Tests that compare or look up identities must build them here, so that both sides agree in every
// field.
DocumentIdentity identity(DocumentProvider provider, std::optional<QUuid> connection, const QString& path) {
    DocumentIdentity i;
    i.provider = provider;
    i.connectionID = connection;
    i.path = path;
    if (connection) i.authority = QStringLiteral("host");
    return i;
}

DocumentIdentity local(const QString& path) { return identity(DocumentProvider::local, std::nullopt, path); }

// ISODateWithMs reads text with or without a fraction, and the closing Z makes the result UTC, so
// comparisons do not depend on the machine's time zone.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// Encoding, line ending, language and baseline keep their defaults; a test that needs others sets
// them on the result.
EditorDraft draftOf(const DocumentIdentity& id, const QString& text, const QDateTime& savedAt) {
    EditorDraft d;
    d.identity = id;
    d.text = text;
    d.savedAt = savedAt;
    return d;
}

// Blocks until the store's future finishes, so that the checks of the folder that follow see the
// operation's result and not a state midway.
void wait(QFuture<void> f) { f.waitForFinished(); }

// A sparse file of the size, modified at the time (seconds since the epoch).
void sparse(const QString& path, qint64 size, qint64 modified) {
    // Growing an empty file by resize writes no data, so a file of hundreds of MiB costs next to
    // no disk space while its reported size is the full one.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));
    f.close();
    // Times are set after the file is closed, because creating and resizing it would otherwise put
    // the present time back. Access and modification time get the same value, with no nanoseconds.
    const struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// GoogleTest builds a new fixture object for each test, so no draft carries over. The member order
// matters: folder reads home and store takes folder, and on destruction the store goes before the
// temporary directory is deleted under it.
class DraftStore : public ::testing::Test {
protected:
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/drafts-XXXXXX")};
    // The fixture does not create this folder itself. Tests that plant files before their first
    // store call rely on it being there once the store is constructed.
    QString folder = home.path() + QStringLiteral("/Orvel/EditorDrafts");
    EditorDraftStore store{folder};

    // The path follows from the identity alone, which lets a test put its own bytes exactly where
    // the store will look for that document.
    QString fileOf(const DocumentIdentity& id) const {
        return folder + QLatin1Char('/') + id.draftKey() + QStringLiteral(".json");
    }
    // Hidden and System entries are included, so a leftover dot file, a FIFO or a dangling link
    // also shows up and fails an exact comparison. Sorting gives the same order as the expected
    // lists, which are sorted the same way.
    QStringList entries() const {
        QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // An unreadable or missing file gives the same empty array as an empty one; tests that care
    // about the difference check existence separately.
    QByteArray raw(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Writes around the store, replacing what the name held. The file is closed when f goes out of
    // scope, so the bytes are in place on return.
    void plant(const QString& name, const QByteArray& bytes) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
};

TEST_F(DraftStore, TheFileFormAndItsRoundTrip) {
    const DocumentIdentity doc = identity(DocumentProvider::sftp, connectionA, QStringLiteral("/srv/a.txt"));
    // This draft has the same identity as the second one, so the later save has to replace it
    // rather than add a file.
    wait(store.save(draftOf(doc, QStringLiteral("first"), at("2025-03-07T14:05:00Z"))));
    EditorDraft second = draftOf(doc, QStringLiteral("second \u00E9\n"), at("2025-03-07T14:05:09.750Z"));
    second.encoding = TextEncoding::utf8BOM;
    second.lineEnding = LineEndingStyle::crlf;
    second.language = SyntaxLanguage::python;
    DocumentStamp baseline;
    baseline.size = 12;
    baseline.modified = at("2025-03-01T10:00:00.400Z");
    baseline.mode = 0640;
    second.baseline = baseline;
    wait(store.save(second));

    // One file, the second draft, with whole-second dates.
    EXPECT_EQ(entries(), QStringList{doc.draftKey() + QStringLiteral(".json")});
    const QByteArray text = raw(fileOf(doc));
    // The fraction is cut and not rounded: 09.750 is written as 09, where rounding would give 10.
    // The search strings have no space after the colon, so they also pin the compact JSON form.
    EXPECT_TRUE(text.contains("\"savedAt\":\"2025-03-07T14:05:09Z\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"modified\":\"2025-03-01T10:00:00Z\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"encoding\":\"utf8BOM\"") && text.contains("\"lineEnding\":\"crlf\"") &&
                text.contains("\"language\":\"python\""));
    const auto back = resultOf(store.load(doc));
    ASSERT_TRUE(back);
    // Only the two dates lose their fractions; text, encoding, line ending, language, size and
    // mode must come back unchanged, since the whole struct is compared.
    EditorDraft expected = second;
    expected.savedAt = at("2025-03-07T14:05:09Z");
    expected.baseline->modified = at("2025-03-01T10:00:00Z");
    EXPECT_EQ(*back, expected);

    // Without language and baseline neither key is written, and both read back as none.
    const DocumentIdentity plain = local(QStringLiteral("/home/u/notes.md"));
    wait(store.save(draftOf(plain, QStringLiteral("x"), at("2025-03-07T14:05:09Z"))));
    const QByteArray plainText = raw(fileOf(plain));
    EXPECT_FALSE(plainText.contains("\"language\"") || plainText.contains("\"baseline\"")) << plainText.toStdString();
    const auto plainBack = resultOf(store.load(plain));
    ASSERT_TRUE(plainBack);
    EXPECT_FALSE(plainBack->language || plainBack->baseline);
}

// Files that are no draft of the document asked for: each reads as none and stays.
TEST_F(DraftStore, WhatDoesNotReadIsNoDraftAndStays) {
    const DocumentIdentity doc = local(QStringLiteral("/home/u/a.txt"));
    const DocumentIdentity other = local(QStringLiteral("/home/u/b.txt"));
    const QByteArray good = encodeDraft(draftOf(doc, QStringLiteral("t"), at("2025-03-07T14:05:09Z")));
    ASSERT_FALSE(good.isEmpty());
    // Each variant changes one thing in a draft that otherwise reads. If a replacement matched
    // nothing, the bytes would stay good, the load would succeed and the case would fail, so a
    // change of the file form cannot pass unnoticed.
    QByteArray withFraction = good;
    withFraction.replace("14:05:09Z", "14:05:09.500Z");
    QByteArray unknownEncoding = good;
    unknownEncoding.replace("\"utf8\"", "\"utf9\"");
    // The language key is left out when none is set, so this case needs a draft that has one
    // before it can be made unknown.
    EditorDraft withLanguage = draftOf(doc, QStringLiteral("t"), at("2025-03-07T14:05:09Z"));
    withLanguage.language = SyntaxLanguage::sql;
    QByteArray unknownLanguage = encodeDraft(withLanguage);
    unknownLanguage.replace("\"sql\"", "\"cobol\"");
    QByteArray noText = good;
    noText.replace("\"text\"", "\"txet\"");
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"corrupt", QByteArray("{\"identity\":")},
        {"date with fractions", withFraction},
        {"unknown encoding", unknownEncoding},
        {"unknown language", unknownLanguage},
        {"no text", noText},
        {"another document's draft", encodeDraft(draftOf(other, QStringLiteral("theirs"), at("2025-03-07T14:05:09Z")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases go under the name of doc. The other document's draft is well formed, so only
        // the identity stored inside it shows that it does not belong here.
        plant(doc.draftKey() + QStringLiteral(".json"), c.bytes);
        EXPECT_FALSE(resultOf(store.load(doc)));
        EXPECT_EQ(raw(fileOf(doc)), c.bytes);
    }
    // The unchanged text reads, so the cases above fail for their own reason.
    plant(doc.draftKey() + QStringLiteral(".json"), good);
    EXPECT_TRUE(resultOf(store.load(doc)));
}

// The saves run in a different order from their dates. By file modification the newest would be
// "/c", saved last; the expected list starts with "b", dated 4 January, so the order comes from
// savedAt inside each draft.
TEST_F(DraftStore, ListingFiltersByConnectionNewestFirstAndSkipsWhatIsNoDraft) {
    const auto remoteOld = identity(DocumentProvider::sftp, connectionA, QStringLiteral("/a"));
    const auto remoteNew = identity(DocumentProvider::s3, connectionA, QStringLiteral("b"));
    const auto otherConnection = identity(DocumentProvider::ftp, connectionB, QStringLiteral("/c"));
    const auto onDisk = local(QStringLiteral("/home/u/d.txt"));
    wait(store.save(draftOf(remoteOld, QStringLiteral("1"), at("2025-01-01T00:00:00Z"))));
    wait(store.save(draftOf(onDisk, QStringLiteral("2"), at("2025-01-03T00:00:00Z"))));
    wait(store.save(draftOf(remoteNew, QStringLiteral("3"), at("2025-01-04T00:00:00Z"))));
    wait(store.save(draftOf(otherConnection, QStringLiteral("4"), at("2025-01-02T00:00:00Z"))));
    // A readable draft under the wrong suffix, dated later than all the others: if the listing
    // took it, it would come first.
    plant(QStringLiteral("notes.txt"),
          encodeDraft(draftOf(local(QStringLiteral("/t")), QStringLiteral("t"), at("2025-02-01T00:00:00Z"))));
    plant(QStringLiteral("broken.json"), "{");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a listing that opened it that way would not return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/x.json")).constData(), 0600), 0);
    // The link leads to a valid draft, so following it would list "/home/u/d.txt" twice.
    ASSERT_TRUE(QFile::link(fileOf(onDisk), folder + QStringLiteral("/linked.json")));

    const auto pathsOf = [](const QList<EditorDraftSummary>& list) {
        QStringList out;
        for (const auto& s : list) out << s.identity.path;
        return out;
    };
    auto all = store.drafts();
    // Polled with a limit of ten seconds instead of calling result() at once, which would hang the
    // whole test run if the listing were stuck on the FIFO.
    QDeadlineTimer deadline(10000);
    while (!all.isFinished() && !deadline.hasExpired()) QThread::msleep(10);
    ASSERT_TRUE(all.isFinished()) << "the listing waited on the FIFO";
    EXPECT_EQ(pathsOf(all.result()), (QStringList{QStringLiteral("b"), QStringLiteral("/home/u/d.txt"),
                                                  QStringLiteral("/c"), QStringLiteral("/a")}));
    EXPECT_EQ(all.result().first().byteCount, QFileInfo(fileOf(remoteNew)).size());
    EXPECT_EQ(pathsOf(resultOf(store.drafts(connectionA))), (QStringList{QStringLiteral("b"), QStringLiteral("/a")}));
    EXPECT_EQ(pathsOf(resultOf(store.drafts(connectionB))), QStringList{QStringLiteral("/c")});
    // An id without drafts gives an empty list and not the unfiltered one.
    EXPECT_TRUE(resultOf(store.drafts(QUuid::createUuid())).isEmpty());
    // What was skipped is still there.
    EXPECT_TRUE(entries().contains(QStringLiteral("broken.json")));
    EXPECT_TRUE(entries().contains(QStringLiteral("x.json")));

    // Removing one leaves the others; removing all takes every entry, ".txt" included.
    wait(store.remove(remoteOld));
    EXPECT_FALSE(QFileInfo::exists(fileOf(remoteOld)));
    // Four drafts were listed and one was removed. The planted entries still do not count, though
    // they are in the folder.
    EXPECT_EQ(resultOf(store.drafts()).size(), 3);
    wait(store.removeAll());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(resultOf(store.totalSize()), 0);
}

// Sizes count every entry; the ceiling deletes the oldest modification first until the total is
// at most 256 MiB.
TEST_F(DraftStore, TheCeilingKeepsExactly256MiBAndDeletesOldestFirst) {
    const qint64 ceiling = EditorDraftStore::ceiling;
    // An arbitrary base time; only the offsets added to it decide which file is older.
    const qint64 t = 1'700'000'000;
    // Worked through: "one byte more" totals ceiling + 1, and dropping the 1-byte old.txt lands
    // exactly on the ceiling, so deletion stops. In the last case the total is ceiling + 201;
    // dropping old.json leaves ceiling + 101, still too much, so huge.json goes next and 100 bytes
    // remain.
    const struct {
        const char* what;
        QList<std::tuple<QString, qint64, qint64>> files;  // name, size, modified
        QStringList kept;
    } cases[] = {
        {"exactly the ceiling",
         {{QStringLiteral("a.json"), ceiling / 2, t}, {QStringLiteral("b.txt"), ceiling / 2, t + 1}},
         {QStringLiteral("a.json"), QStringLiteral("b.txt")}},
        {"one byte more",
         {{QStringLiteral("a.json"), ceiling / 2, t + 5},
          {QStringLiteral("old.txt"), 1, t},
          {QStringLiteral("b.json"), ceiling / 2, t + 9}},
         {QStringLiteral("a.json"), QStringLiteral("b.json")}},
        {"oldest until under",
         {{QStringLiteral("a.json"), ceiling / 2, t},
          {QStringLiteral("b.json"), ceiling / 2, t + 1},
          {QStringLiteral("c.json"), 10, t + 2}},
         {QStringLiteral("b.json"), QStringLiteral("c.json")}},
        {"one draft larger than the ceiling goes after every older entry",
         {{QStringLiteral("old.json"), 100, t},
          {QStringLiteral("huge.json"), ceiling + 1, t + 5},
          {QStringLiteral("new.json"), 100, t + 10}},
         {QStringLiteral("new.json")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before kept. The folder itself has to survive this, because
        // sparse() creates files in it without making it.
        wait(store.removeAll());
        qint64 total = 0;
        for (const auto& [name, size, modified] : c.files) {
            sparse(folder + QLatin1Char('/') + name, size, modified);
            total += size;
        }
        // The sum includes the ".txt" entries, so the total covers files that the listing would
        // skip.
        EXPECT_EQ(resultOf(store.totalSize()), total);
        wait(store.enforceCeiling());
        QStringList kept = c.kept;
        kept.sort();
        EXPECT_EQ(entries(), kept);
    }
}

// No draft has been saved here, so the total is far below the ceiling: the staging folder is
// emptied even when there is nothing to trim.
TEST_F(DraftStore, EnforcingTheCeilingEmptiesTheStagingFolderFirst) {
    const auto staged = stagedFileURL(local(QStringLiteral("/a")), StagedFileLabel::download);
    ASSERT_TRUE(staged);
    QFile f(staged->toLocalFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    wait(store.enforceCeiling());
    EXPECT_FALSE(QFileInfo::exists(staged->toLocalFile()));
}

// A kill after a save's rename but before its draft went: the file holds the draft's text, so
// the next start removes that draft; every other draft stays.
TEST_F(DraftStore, EnforcingTheCeilingRemovesDraftsTheirFilesAlreadyHold) {
    // Holds the documents themselves, apart from the folder of their drafts, so the clean-up has
    // real files to compare with.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const auto file = [&work](const char* name, const QByteArray& bytes) {
        const QString path = work.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    // The files are written while this array is built, in order, so saved.txt exists before the
    // last case names its path. The binary file holds the same three units as its draft's text,
    // and the draft stays all the same.
    const struct {
        DocumentIdentity identity;
        QString text;
        bool kept;
    } cases[] = {
        // Saved whole: CRLF on disk reads as the draft's LF text.
        {local(file("saved.txt", "done\r\nand \xE2\x80\xA9 kept\r\n")), QStringLiteral("done\nand \u2029 kept\n"),
         false},
        {local(file("older.txt", "old\n")), QStringLiteral("new\n"), true},
        {local(work.filePath(QStringLiteral("gone.txt"))), QStringLiteral("new\n"), true},
        {local(file("binary.bin", QByteArray("\0\1\2", 3))), QString::fromUtf16(u"\0\1\2", 3), true},
        // A remote file is not asked, even where a local path would hold its text.
        {identity(DocumentProvider::sftp, connectionA, work.filePath(QStringLiteral("saved.txt"))),
         QStringLiteral("done\nand \u2029 kept\n"), true},
    };
    // The local and the sftp identity of saved.txt share a path, so their draft keys must differ;
    // otherwise one save would overwrite the other and the two expectations could not both hold.
    for (const auto& c : cases) wait(store.save(draftOf(c.identity, c.text, at("2026-03-07T14:05:00Z"))));
    wait(store.enforceCeiling());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity.path.toStdString());
        EXPECT_EQ(QFileInfo::exists(fileOf(c.identity)), c.kept);
    }
}

// A kill between a local save's temporary and its rename leaves both the temporary and its
// record; the next start's clean-up removes that temporary and nothing else.
TEST_F(DraftStore, EnforcingTheCeilingRemovesTemporariesOfSavesAKillInterrupted) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString records = InterruptedSaves::recordDirectory();
    // Lists the whole record directory, which lies outside the fixture's folder. The comparisons
    // below are exact, so a record left there by anything else would fail them.
    const auto recordNames = [&records] {
        return QDir(records).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const auto temporary = [&work] {
        // The name has the form of a save's temporary: a hidden file beside the document with a
        // unique ending. The notes.txt record below differs in just this.
        return QFile::encodeName(work.path() + QStringLiteral("/.orvel-save-") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces));
    };
    const auto make = [](const QByteArray& path, const QByteArray& text) {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // A process that has ended: its records name nobody running.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit leaves the child at once, without running exit handlers or flushing buffers copied
    // from the parent, which would print test output twice.
    if (child == 0) ::_exit(0);
    // Reaping matters: until it is waited for, an ended child keeps its process id as a zombie and
    // can still look alive.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // begin() records this process as the owner, so the first line is replaced and the rest, from
    // its newline on, is kept. With a child id of 4242 the first line becomes "4242 1". Truncating
    // on the second open leaves no tail of a longer old line.
    const auto ownedByTheEnded = [child](const QString& record) {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray body = f.readAll();
        f.close();
        body = QByteArray::number(qint64(child)) + " 1" + body.mid(body.indexOf('\n'));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
    };

    // Interrupted: recorded, written half, never renamed.
    const QByteArray interrupted = temporary();
    const QString interruptedRecord = InterruptedSaves::begin(interrupted);
    ASSERT_FALSE(interruptedRecord.isEmpty());
    make(interrupted, "half of the tex");
    ownedByTheEnded(interruptedRecord);
    // A record of the ended process naming another file, and one naming a link: both stay.
    const QByteArray other = QFile::encodeName(work.path() + QStringLiteral("/notes.txt"));
    make(other, "keep");
    ownedByTheEnded(InterruptedSaves::begin(other));
    const QByteArray link = temporary();
    // The name fits a temporary but the entry is a symbolic link to notes.txt, so the name alone
    // must not be enough for removal.
    ASSERT_EQ(::symlink(other.constData(), link.constData()), 0);
    ownedByTheEnded(InterruptedSaves::begin(link));
    // This process still saving: its temporary stays with its record.
    const QByteArray running = temporary();
    const QString runningRecord = InterruptedSaves::begin(running);
    make(running, "being written");

    wait(store.enforceCeiling());
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(interrupted)));
    EXPECT_EQ(raw(QFile::decodeName(other)), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(QFile::decodeName(link)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(running)));
    // The three records of the ended process are gone, even the two whose files were kept; the one
    // left belongs to the process still running.
    EXPECT_EQ(recordNames(), QStringList{QFileInfo(runningRecord).fileName()});
    // Ends the running save by hand and removes its file and the link, so that the listings at the
    // end of the test show only what the real save leaves.
    InterruptedSaves::end(runningRecord);
    ASSERT_TRUE(QFile::remove(QFile::decodeName(link)));
    ASSERT_TRUE(QFile::remove(QFile::decodeName(running)));

    // A save that ends, well or not, leaves no record behind.
    const QString saved = work.path() + QStringLiteral("/saved.txt");
    make(QFile::encodeName(saved), "old");
    LocalDocumentBackend backend(QUrl::fromLocalFile(saved));
    const auto receipt = resultOf(backend.save("new", std::nullopt, DocumentPayload{}, true));
    EXPECT_TRUE(std::holds_alternative<SaveReceipt>(receipt));
    EXPECT_EQ(raw(saved), QByteArray("new"));
    EXPECT_EQ(recordNames(), QStringList());
    // Hidden files are listed too, so a temporary left beside the document by the save would
    // appear here.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("notes.txt"), QStringLiteral("saved.txt")}));
}

// The app's own data: folder 0700, files 0600 whatever the umask; a planted link at a draft's
// name is replaced, and what it points to keeps its text.
TEST_F(DraftStore, FilesArePrivateAndNeverWrittenThroughALink) {
    // With the mask at 0 the system strips no permission bits, so the modes seen are the ones the
    // store asked for. The mask belongs to the whole process and is therefore put back right after
    // the save.
    const mode_t before = ::umask(0);
    const DocumentIdentity doc = local(QStringLiteral("/home/u/a.txt"));
    wait(store.save(draftOf(doc, QStringLiteral("t"), at("2025-03-07T14:05:09Z"))));
    ::umask(before);
    // Qt reports the rights of the current user besides those of the owner, so 0600 on one's own
    // file shows as both pairs. Any group or other bit would break the equality.
    EXPECT_EQ(QFileInfo(fileOf(doc)).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The wider mask also takes in the set-id and sticky bits, so 0700 has to be the complete
    // mode.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const QString victim = home.path() + QStringLiteral("/victim.txt");
    {
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("keep");
    }
    const DocumentIdentity planted = local(QStringLiteral("/home/u/b.txt"));
    // The link sits exactly where the draft belongs: a save that opened the name and wrote would
    // change victim.txt.
    ASSERT_TRUE(QFile::link(victim, fileOf(planted)));
    wait(store.save(draftOf(planted, QStringLiteral("edits"), at("2025-03-07T14:05:09Z"))));
    EXPECT_FALSE(QFileInfo(fileOf(planted)).isSymLink());
    EXPECT_EQ(raw(victim), "keep");
    EXPECT_EQ(resultOf(store.load(planted))->text, QStringLiteral("edits"));
}

// A draft file larger than the ceiling is never read into memory.
TEST_F(DraftStore, ADraftLargerThanTheCeilingIsSkippedUnread) {
    const DocumentIdentity doc = local(QStringLiteral("/home/u/a.txt"));
    // One byte over the limit, the smallest size that has to be refused.
    sparse(fileOf(doc), EditorDraftStore::ceiling + 1, 1'700'000'000);
    // ru_maxrss is the peak of the process and never falls, so memory that was used and freed in
    // between still shows in the difference.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    EXPECT_FALSE(resultOf(store.load(doc)));
    EXPECT_TRUE(resultOf(store.drafts()).isEmpty());
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB: reading the file would raise the peak by 256 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
    // Loading and listing only skip the file; neither deletes it, though it is too large.
    EXPECT_TRUE(QFileInfo::exists(fileOf(doc)));
}

// Every operation gives its descriptors back, the refused FIFO and the corrupt file included.
TEST_F(DraftStore, NoDescriptorIsLeftOpenAfterCyclesOfEveryOperation) {
    // Each entry of /proc/self/fd is a link to what the descriptor has open. Counting by path
    // prefix leaves out the test's own output and the descriptor used to list the directory.
    const auto descriptorsUnder = [](const QString& path) {
        int n = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(path)) ++n;
        return n;
    };
    const DocumentIdentity doc = local(QStringLiteral("/home/u/a.txt"));
    for (int i = 0; i < 20; ++i) {
        wait(store.save(draftOf(doc, QStringLiteral("t"), at("2025-03-07T14:05:09Z"))));
        // Planted anew in each round, because removeAll at its end takes these entries with it.
        plant(QStringLiteral("broken.json"), "{");
        ::mkfifo(QFile::encodeName(folder + QStringLiteral("/x.json")).constData(), 0600);
        EXPECT_TRUE(resultOf(store.load(doc)));
        // Only the saved draft counts; the broken file and the FIFO are met and passed over, which
        // are the paths where a descriptor could stay open.
        EXPECT_EQ(resultOf(store.drafts()).size(), 1);
        EXPECT_GT(resultOf(store.totalSize()), 0);
        wait(store.enforceCeiling());
        wait(store.remove(doc));
        wait(store.removeAll());
    }
    EXPECT_EQ(descriptorsUnder(home.path()), 0);
}

TEST(DraftStoreWithoutFolder, EveryAnswerIsTheEmptyOne) {
    QTemporaryDir home{QDir::homePath() + QStringLiteral("/nofolder-XXXXXX")};
    // A file where the folder should be: nothing can be made there.
    const QString blocked = home.path() + QStringLiteral("/file");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A path below a regular file cannot be created by anyone, root included, so the failure does
    // not depend on the permissions of the user running the test.
    EditorDraftStore store(blocked + QStringLiteral("/EditorDrafts"));
    const DocumentIdentity doc = local(QStringLiteral("/a"));
    // The failed save still finishes its future and reports nothing; the load after it shows that
    // no draft was kept.
    wait(store.save(draftOf(doc, QStringLiteral("t"), at("2025-03-07T14:05:09Z"))));
    EXPECT_FALSE(resultOf(store.load(doc)));
    EXPECT_TRUE(resultOf(store.drafts()).isEmpty());
    EXPECT_EQ(resultOf(store.totalSize()), 0);
    // Nothing is left to compare after these two calls: they only have to finish without a folder
    // to work on.
    wait(store.enforceCeiling());
    wait(store.removeAll());
}

}  // namespace draft_store_test
