// A local file as a document, on real files: capabilities, stamps, the conflict check against
// what another program did meanwhile, saving through links and over files of other owners and
// modes, failed writes on small and read-only mounts (as root), and files that are no document.

#include "common/text/ByteCount.h"
#include "editor/document/LocalDocumentBackend.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace local_document_backend_test {

using orveltest::resultOf;
using Kind = DocumentError::Kind;

// The kernel checks permissions against the effective user id, so that is the one asked for. Tests
// branch on it because root passes the mode checks that stop other users.
bool isRoot() { return ::geteuid() == 0; }

// Truncating keeps an existing file's inode, so writing over a file changes its size and time but
// not its identity. A failed ASSERT leaves only this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The mode is set explicitly because the umask would cut bits from one given at creation. It
    // comes after the write, so a mode such as 0444 cannot get in the way of filling the file.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A file that can't be opened gives a marker instead of an empty array, so a comparison with
// expected text fails visibly and is not mistaken for an empty file.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Moves the file's modification time by the offset, as another program touching it would.
void shiftTime(const QString& path, qint64 offsetMs) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The sum is done in nanoseconds so that parts of a second carry over: 10.7 s moved by 500 ms
    // becomes 11,200,000,000 ns, which the next line splits into 11 s and 200,000,000 ns.
    qint64 ns = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec + offsetMs * 1'000'000;
    // UTIME_OMIT leaves the access time alone. The nanosecond field must stay below one billion,
    // hence the division and remainder.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Lists the temporaries a save has left in the folder. The names begin with a dot, so without
// QDir::Hidden the list would be empty whatever was there.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".orvel-save-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Gives null when the result holds something other than an error. The pointer reaches into the
// argument, so a result passed as a temporary may be used only within the same full expression;
// tests that look at the error later keep the result in a variable.
template <typename T>
const DocumentError* errorOf(const T& result) {
    return std::get_if<DocumentError>(&result);
}

// A tmpfs mounted in the test's folder, unmounted on every path.
class Mount {
public:
    // The mount point has to exist before mount() is called, so the folder is made first. A
    // constructor can't return failure, so the outcome is kept in mounted_ and tests assert ok()
    // before using the folder.
    Mount(const QString& at, const char* options) : at_(QFile::encodeName(at)) {
        QDir().mkpath(at);
        mounted_ = ::mount("tmpfs", at_.constData(), "tmpfs", 0, options) == 0;
    }
    ~Mount() {
        // A detaching unmount succeeds even while something is still open below the mount point,
        // so a failing test does not leave the tmpfs in the tree.
        if (mounted_) ::umount2(at_.constData(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }
    // Remounting changes the flags of the existing mount and keeps its files, so a test writes its
    // file first and locks the volume afterwards. The kernel refuses this while a file there is
    // open for writing; writeFile has closed its own by then.
    bool makeReadOnly() { return ::mount(nullptr, at_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    QByteArray at_;
    // Stays false unless mount() succeeded, so the destructor never unmounts something this object
    // did not mount.
    bool mounted_ = false;
};

// Gives each test a fresh folder and short ways to name, open and load files in it.
class LocalBackend : public ::testing::Test {
protected:
    // Removed with the fixture, which outlives the locals of the test body. A Mount declared in a
    // test is therefore gone before the folder is deleted.
    QTemporaryDir dir{QDir::homePath() + QStringLiteral("/docs-XXXXXX")};
    QString at(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // Each call builds a new backend, so a load and the save after it share no backend object;
    // what the save knows of the earlier state is the stamp and payload the test hands over.
    LocalDocumentBackend backend(const QString& name) const {
        return LocalDocumentBackend(QUrl::fromLocalFile(at(name)));
    }

    // ASSERT can't be used in a function that returns a value, so a failed load is recorded with
    // EXPECT and an empty document comes back; the test then continues with that.
    LoadedDocument loaded(const QString& name) {
        const auto result = resultOf(backend(name).load());
        const auto* document = std::get_if<LoadedDocument>(&result);
        EXPECT_TRUE(document) << (errorOf(result) ? errorOf(result)->message.toStdString() : "");
        return document ? *document : LoadedDocument{};
    }
};

TEST_F(LocalBackend, CapabilitiesAndStatOfMissingAndReadOnlyFiles) {
    const auto missing = backend(QStringLiteral("nothing.txt"));
    // A missing file still counts as writable, since saving to it would create it.
    EXPECT_TRUE(missing.capabilities().canWrite);
    EXPECT_EQ(missing.capabilities().conflictDetection, DocumentConflictDetection::modificationDate);
    // Absence is not an error here: the variant holds the optional, and the optional is empty. The
    // alternative is asserted first because std::get throws on the wrong one.
    const auto stat = resultOf(missing.stat());
    ASSERT_TRUE(std::holds_alternative<std::optional<DocumentStamp>>(stat));
    EXPECT_FALSE(std::get<std::optional<DocumentStamp>>(stat).has_value());

    writeFile(at(QStringLiteral("a.txt")), "abc");
    const auto present = resultOf(backend(QStringLiteral("a.txt")).stat());
    const auto stamp = std::get<std::optional<DocumentStamp>>(present);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 3);
    EXPECT_EQ(stamp->mode, 0644);
    EXPECT_TRUE(stamp->modified && stamp->fileIdentifier);

    // Root writes a file of mode 0444 anyway: for it a read-only mount stands in.
    std::unique_ptr<Mount> mount;
    QString readOnly = at(QStringLiteral("locked.txt"));
    if (isRoot()) {
        // Held by a pointer declared outside the branch, so the read-only mount is still in place
        // when the capabilities are asked for below.
        mount = std::make_unique<Mount>(at(QStringLiteral("ro")), "size=64k");
        ASSERT_TRUE(mount->ok());
        readOnly = at(QStringLiteral("ro/locked.txt"));
        writeFile(readOnly, "x");
        ASSERT_TRUE(mount->makeReadOnly());
    } else {
        writeFile(readOnly, "x", 0444);
    }
    const LocalDocumentBackend locked{QUrl::fromLocalFile(readOnly)};
    EXPECT_FALSE(locked.capabilities().canWrite);
    EXPECT_TRUE(locked.capabilities().supportsSaveAs);
}

// What another program does between the load and the save, and what the save then does.
TEST_F(LocalBackend, TheConflictCheckAgainstChangesMadeMeanwhile) {
    enum class Then { written, conflict };
    // Each row is one change and one way of saving. The time rows show a tolerance: a shift of 0.5
    // s passes, one of 2 s is a conflict. A missing expected stamp or the overwrite flag lets the
    // 2 s shift through, and a deleted file is simply written again, as there is no newer text to
    // lose.
    const struct {
        const char* what;
        std::function<void(const QString&)> meanwhile;
        bool withExpected;
        bool overwrite;
        Then then;
    } cases[] = {
        {"nothing", [](const QString&) {}, true, false, Then::written},
        {"time moved 2 s, no expected stamp", [](const QString& p) { shiftTime(p, 2000); }, false, false,
         Then::written},
        {"time moved 2 s, overwrite", [](const QString& p) { shiftTime(p, 2000); }, true, true, Then::written},
        {"time moved 2 s", [](const QString& p) { shiftTime(p, 2000); }, true, false, Then::conflict},
        {"time moved 0.5 s", [](const QString& p) { shiftTime(p, 500); }, true, false, Then::written},
        {"size changed", [](const QString& p) { writeFile(p, "old text!"); }, true, false, Then::conflict},
        {"replaced by a file of the same size and time",
         [](const QString& p) {
             // The times are read before the swap, copied to a second file with the same eight
             // bytes, and the rename comes last. Size and modification time then match the old
             // file, so only the file's identity can give the replacement away.
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
             const QString other = p + QStringLiteral(".other");
             writeFile(other, "old text");
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
             // A rename carries the inode along, so the path now leads to a different file under
             // the old name.
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
         },
         true, false, Then::conflict},
        {"deleted", [](const QString& p) { ASSERT_EQ(::unlink(QFile::encodeName(p).constData()), 0); }, true, false,
         Then::written},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row has its own file, a0.txt, a1.txt and so on, so an earlier row's changes can't
        // influence a later one.
        const QString name = QStringLiteral("a%1.txt").arg(n++);
        writeFile(at(name), "old text");
        // The load has to come before the change: its stamp is the state the save compares with
        // the disk.
        const LoadedDocument before = loaded(name);
        c.meanwhile(at(name));
        const auto result = resultOf(backend(name).save(
            "new", c.withExpected ? std::optional(before.stamp) : std::nullopt, before.payload, c.overwrite));
        if (c.then == Then::written) {
            const auto* receipt = std::get_if<SaveReceipt>(&result);
            // The message is evaluated only when the assertion fails, and then the result holds an
            // error, so errorOf is not dereferenced as null on success.
            ASSERT_TRUE(receipt) << errorOf(result)->message.toStdString();
            EXPECT_EQ(contents(at(name)), "new");
            EXPECT_EQ(receipt->stamp.size, 3);
            EXPECT_TRUE(receipt->wasAtomic);
            EXPECT_TRUE(receipt->warnings.isEmpty());
        } else {
            const DocumentError* error = errorOf(result);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, Kind::conflict);
            EXPECT_EQ(error->message, QStringLiteral("\u201C%1\u201D changed on disk since it was opened.").arg(name));
            EXPECT_EQ(error->hint, QStringLiteral("Another app or process wrote to it."));
            // The error carries the stamp of the file as it is now, not the one from the load, so
            // a caller can see what it would overwrite.
            EXPECT_EQ(error->remoteStamp, LocalDocumentBackend::currentStamp(at(name)));
            EXPECT_NE(contents(at(name)), "new");
        }
        // Checked after both outcomes: a refused save must leave no temporary behind either.
        EXPECT_TRUE(leftovers(dir.path()).isEmpty());
    }
}

TEST_F(LocalBackend, SavingKeepsModesOwnersAndLinks) {
    // The umask belongs to the whole process and decides the mode of the new file further down, so
    // it is fixed here and the old value kept.
    const mode_t umaskBefore = ::umask(022);
    // Puts the umask back from a destructor, so it is also restored when a failed ASSERT or the
    // skip below returns early.
    struct Restore {
        mode_t mask;
        ~Restore() { ::umask(mask); }
    } restore{umaskBefore};
    // Both modes differ from 0644, which the umask set above would give a new file, so a save that
    // replaced the file without carrying its mode over would be noticed.
    for (const mode_t mode : {mode_t(0600), mode_t(0640)}) {
        // The mode is printed in base 8, giving m600.txt and m640.txt.
        const QString name = QStringLiteral("m%1.txt").arg(mode, 0, 8);
        writeFile(at(name), "x", mode);
        const LoadedDocument before = loaded(name);
        const auto result = resultOf(backend(name).save("yy", before.stamp, before.payload, false));
        ASSERT_TRUE(std::holds_alternative<SaveReceipt>(result));
        EXPECT_EQ(std::get<SaveReceipt>(result).payload, DocumentPayload::posix(qint32(mode)));
        EXPECT_EQ(LocalDocumentBackend::currentStamp(at(name))->mode, qint32(mode));
    }

    // Through a link: the target gets the text, the link stays a link, and its extended
    // attributes stay with it.
    writeFile(at(QStringLiteral("real.txt")), "old", 0640);
    // Three bytes are stored with no terminator. The attribute is set on the target, since a
    // replacement file starts without it and the save has to carry it over.
    ASSERT_EQ(::setxattr(QFile::encodeName(at(QStringLiteral("real.txt"))).constData(), "user.orvel", "tag", 3, 0), 0);
    ASSERT_TRUE(QFile::link(at(QStringLiteral("real.txt")), at(QStringLiteral("link.txt"))));
    const LoadedDocument viaLink = loaded(QStringLiteral("link.txt"));
    EXPECT_EQ(viaLink.data, "old");
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(
        resultOf(backend(QStringLiteral("link.txt")).save("new", viaLink.stamp, viaLink.payload, false))));
    EXPECT_EQ(contents(at(QStringLiteral("real.txt"))), "new");
    // Had the save replaced the name it was given, link.txt would now be a regular file and
    // real.txt would still hold the old text.
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("link.txt"))).isSymLink());
    EXPECT_EQ(LocalDocumentBackend::currentStamp(at(QStringLiteral("real.txt")))->mode, 0640);
    // Zero-filled because getxattr writes just the three stored bytes; the zeros after them end
    // the string for the comparison below.
    char value[8] = {};
    EXPECT_EQ(
        ::getxattr(QFile::encodeName(at(QStringLiteral("real.txt"))).constData(), "user.orvel", value, sizeof value),
        3);
    EXPECT_STREQ(value, "tag");

    // A new file takes the umask's mode, as any editor's would.
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(
        resultOf(backend(QStringLiteral("new.txt")).save("n", std::nullopt, DocumentPayload{}, false))));
    // A new file is created from 0666 less the umask: 0666 without the bits of 022 is 0644.
    EXPECT_EQ(LocalDocumentBackend::currentStamp(at(QStringLiteral("new.txt")))->mode, 0644);

    // Another user's file keeps its owner where this process may give it away (root).
    if (!isRoot()) {
        // The skip returns from the test, so this part stands last and everything above has been
        // checked by then.
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    writeFile(at(QStringLiteral("theirs.txt")), "x", 0640);
    ASSERT_EQ(::chown(QFile::encodeName(at(QStringLiteral("theirs.txt"))).constData(), 65534, 65534), 0);
    const LoadedDocument theirs = loaded(QStringLiteral("theirs.txt"));
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(
        resultOf(backend(QStringLiteral("theirs.txt")).save("y", theirs.stamp, theirs.payload, false))));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(at(QStringLiteral("theirs.txt"))).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask removes the file type bits from st_mode and keeps the permission and special bits:
    // 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// What a person did to the file while it was open stands: a chmod is kept, a file made
// read-only is refused as a read-only file is (also for root, who could write it anyway).
TEST_F(LocalBackend, TheModeIsTheFilesAsItIsAtSaveTime) {
    writeFile(at(QStringLiteral("run.sh")), "echo 1\n", 0644);
    const LoadedDocument opened = loaded(QStringLiteral("run.sh"));
    ASSERT_EQ(opened.payload, DocumentPayload::posix(0644));
    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("run.sh"))).constData(), 0755), 0);
    // The payload still says 0644 from the load while the file is 0755 by now. With no expected
    // stamp and overwrite set, the conflict check plays no part, and the mode on disk must win.
    const auto saved = resultOf(backend(QStringLiteral("run.sh")).save("echo 2\n", std::nullopt, opened.payload, true));
    ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << errorOf(saved)->message.toStdString();
    EXPECT_EQ(LocalDocumentBackend::currentStamp(at(QStringLiteral("run.sh")))->mode, 0755);
    // The receipt reports the mode found on disk, so whoever keeps its payload no longer holds the
    // outdated 0644.
    EXPECT_EQ(std::get<SaveReceipt>(saved).payload, DocumentPayload::posix(0755));
    EXPECT_EQ(std::get<SaveReceipt>(saved).warnings, QStringList());
    EXPECT_TRUE(std::get<SaveReceipt>(saved).wasAtomic);

    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("run.sh"))).constData(), 0444), 0);
    // Neither the overwrite flag nor the payload's writable 0644 lifts the refusal; the file's
    // present mode decides.
    const auto refused =
        resultOf(backend(QStringLiteral("run.sh")).save("echo 3\n", std::nullopt, opened.payload, true));
    ASSERT_TRUE(errorOf(refused));
    EXPECT_EQ(errorOf(refused)->kind, Kind::readOnly);
    EXPECT_EQ(errorOf(refused)->message, QStringLiteral("\u201Crun.sh\u201D can't be written here."));
    EXPECT_EQ(contents(at(QStringLiteral("run.sh"))), "echo 2\n");
    EXPECT_EQ(LocalDocumentBackend::currentStamp(at(QStringLiteral("run.sh")))->mode, 0444);
    EXPECT_EQ(leftovers(dir.path()), QStringList());
}

// A file this user may write in a folder they may not: saved in place, and the receipt says
// so. As root the save runs on a thread of its own with the peer user's ids (root could
// create the temporary anywhere); as anyone else in a folder made 0555.
TEST_F(LocalBackend, AWritableFileInAFolderThatIsNotIsSavedInPlace) {
    QTemporaryDir shared(QStringLiteral("/tmp/orvel-inplace-XXXXXX"));
    ASSERT_TRUE(shared.isValid());
    // QTemporaryDir makes its folder with mode 0700. With 0755 another user can enter it and reach
    // the file but still can't create anything in it.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0755), 0);
    const QString file = shared.path() + QStringLiteral("/notes.txt");
    writeFile(file, "old\n", 0664);
    ASSERT_TRUE(QFile::link(file, shared.path() + QStringLiteral("/link.txt")));
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (isRoot()) {
        // getpwnam returns storage that a later call may overwrite, so the ids are copied out at
        // once.
        const passwd* peer = ::getpwnam("orvel-peer");
        ASSERT_TRUE(peer) << "the set-up script's user orvel-peer is missing";
        uid = peer->pw_uid;
        gid = peer->pw_gid;
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), uid, gid), 0);
    } else {
        // Without root the folder belongs to the user running the test, so its write bit is taken
        // away; the file keeps its own.
        ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0555), 0);
    }
    const auto saveAsUser = [&](const QString& path, const QByteArray& data) {
        // Starts as an error, so if the ids can't be switched and the thread returns early, the
        // caller does not mistake the result for a save.
        DocumentBackend::SaveResult result = LocalDocumentBackend::documentError(EPERM, QStringLiteral("write"));
        bool switched = !isRoot();
        std::thread worker([&] {
            // On Linux each thread has its own ids, and the raw system calls change only the
            // calling one; the C library's wrappers would switch the whole process. Groups go
            // first, then the group id, then the user id, because giving up root first would take
            // away the right to change the others.
            if (isRoot() &&
                (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
                 ::syscall(SYS_setresuid, uid, uid, uid) != 0))
                return;
            switched = ::geteuid() == uid;
            // saveNow returns its result directly, so the save is made with this thread's ids,
            // where the future from save() could be filled by another thread. The payload's 0600
            // differs from the file's 0664 on purpose: the checks below expect 0664 to stay.
            result = LocalDocumentBackend::saveNow(path, data, std::nullopt, DocumentPayload::posix(0600), true);
        });
        // Both variables are written by the worker through references, so they may be read only
        // after the join.
        worker.join();
        EXPECT_TRUE(switched);
        // Confirms that the switch stayed within the worker and the test's own thread kept its
        // ids.
        EXPECT_EQ(::geteuid(), isRoot() ? 0u : uid);
        return result;
    };
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("link.txt")}) {
        SCOPED_TRACE(name.toStdString());
        // The text names the path used, so the second save can't pass on what the first one left.
        // It is also one byte shorter, 21 after 22, so an in-place save that didn't cut the file
        // to length would leave a stray byte.
        const QByteArray text = "new through " + name.toUtf8() + "\n";
        const auto saved = saveAsUser(shared.path() + u'/' + name, text);
        ASSERT_TRUE(std::holds_alternative<SaveReceipt>(saved)) << errorOf(saved)->message.toStdString();
        const SaveReceipt& receipt = std::get<SaveReceipt>(saved);
        EXPECT_FALSE(receipt.wasAtomic);
        EXPECT_EQ(receipt.warnings,
                  QStringList{QStringLiteral(
                      "Its folder can't be written, so the file was saved in place rather than replaced.")});
        // Read through the real file for both names: a save through the link has to reach its
        // target.
        EXPECT_EQ(contents(file), text);
        EXPECT_EQ(LocalDocumentBackend::currentStamp(file)->mode, 0664);
        EXPECT_EQ(LocalDocumentBackend::currentStamp(file)->size, text.size());
        EXPECT_TRUE(QFileInfo(shared.path() + QStringLiteral("/link.txt")).isSymLink());
        EXPECT_EQ(leftovers(shared.path()), QStringList());
    }
    // A new file there still cannot be made.
    const auto refused = saveAsUser(shared.path() + QStringLiteral("/new.txt"), "x");
    ASSERT_TRUE(errorOf(refused));
    // Saving in place needs a file that already exists; for a new name the folder's refusal is
    // final.
    EXPECT_EQ(errorOf(refused)->kind, Kind::authorization);
    ::chmod(QFile::encodeName(shared.path()).constData(), 0755);
}

// A full disk and a read-only volume: the error in words, the old text kept, no temporary file.
TEST_F(LocalBackend, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    if (!isRoot()) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    // 256 KiB can't fit on a volume of 64 KiB, so the first row fails for space. Ten bytes would
    // fit, so the second can fail only because of the read-only mount.
    const struct {
        const char* what;
        bool readOnly;
        qsizetype bytes;
        Kind kind;
        const char* message;
    } cases[] = {
        {"full", false, 256 * 1024, Kind::quota, "There isn't enough disk space to save."},
        {"read-only", true, 10, Kind::readOnly, "That volume is read-only."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = at(QString::fromLatin1(c.what));
        // Mounted inside the loop, so each row gets an empty volume and it is unmounted before the
        // next row starts.
        Mount mount(folder, "size=64k");
        ASSERT_TRUE(mount.ok());
        const QString file = folder + QStringLiteral("/a.txt");
        writeFile(file, "old");
        if (c.readOnly) {
            ASSERT_TRUE(mount.makeReadOnly());
        }
        const LocalDocumentBackend doc{QUrl::fromLocalFile(file)};
        // No expected stamp and overwrite set, so a conflict can't take the place of the error
        // under test.
        const auto result = resultOf(doc.save(QByteArray(c.bytes, 'x'), std::nullopt, DocumentPayload{}, true));
        const DocumentError* error = errorOf(result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->message, QString::fromUtf8(c.message));
        // The old text survives even when the disk fills up partway, so the new bytes must not go
        // into the original file before they are known to fit.
        EXPECT_EQ(contents(file), "old");
        EXPECT_TRUE(leftovers(folder).isEmpty());
    }
}

// Uses no fixture: the mapping is a static function of an errno value and a verb and needs no
// file.
TEST(LocalBackendErrors, EachErrnoInWordsWithTheOperationsVerb) {
    const QString hint = QStringLiteral("Grant access to its folder, or check the file's permissions.");
    // Only the permission rows use the verb and carry a hint. An errno without wording of its own,
    // such as EIO, falls back to the system's text, which is fetched the same way here so that the
    // locale doesn't matter.
    const struct {
        int error;
        const char* verb;
        Kind kind;
        QString message;
        std::optional<QString> hint;
    } cases[] = {
        {EACCES, "read", Kind::authorization, QStringLiteral("Orvel isn't allowed to read that file."), hint},
        {EPERM, "write", Kind::authorization, QStringLiteral("Orvel isn't allowed to write that file."), hint},
        {EACCES, "write", Kind::authorization, QStringLiteral("Orvel isn't allowed to write that file."), hint},
        {ENOENT, "read", Kind::notFound, QStringLiteral("That file no longer exists."), std::nullopt},
        {ENOSPC, "write", Kind::quota, QStringLiteral("There isn't enough disk space to save."), std::nullopt},
        {EDQUOT, "write", Kind::quota, QStringLiteral("There isn't enough disk space to save."), std::nullopt},
        {EROFS, "write", Kind::readOnly, QStringLiteral("That volume is read-only."), std::nullopt},
        {EIO, "read", Kind::localCache, QString::fromLocal8Bit(std::strerror(EIO)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const DocumentError e = LocalDocumentBackend::documentError(c.error, QString::fromLatin1(c.verb));
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.hint, c.hint);
        EXPECT_FALSE(e.remoteStamp);
    }
}

// What is no document is refused before anything is read: a FIFO does not wait for a writer, a
// device or a huge file does not fill memory.
TEST_F(LocalBackend, OnlyARegularFileOfAtMost64MiBLoads) {
    const QString fifo = at(QStringLiteral("pipe"));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the load.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString sparse = at(QStringLiteral("big.bin"));
    {
        QFile f(sparse);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing data, so the file is large by its metadata
        // while taking little or no room on most file systems.
        ASSERT_TRUE(f.resize(100 * 1024 * 1024));
    }
    const QString edge = at(QStringLiteral("edge.bin"));
    {
        QFile f(edge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit, to pin the boundary from above; the end of the test pins it
        // from below.
        ASSERT_TRUE(f.resize(LocalDocumentBackend::maximumSize + 1));
    }
    const QString notRegular = QStringLiteral("That isn't a regular file, so it can't be opened as a document.");
    const struct {
        QString path;
        Kind kind;
        QString message;
    } cases[] = {
        {fifo, Kind::localCache, notRegular},
        {QStringLiteral("/dev/zero"), Kind::localCache, notRegular},
        {dir.path(), Kind::localCache, notRegular},
        {sparse, Kind::tooLarge,
         QStringLiteral("\u201Cbig.bin\u201D turned out to be ") + formatByteCount(100 * 1024 * 1024) +
             QStringLiteral(", which is too large to edit here.")},
        {edge, Kind::tooLarge,
         QStringLiteral("\u201Cedge.bin\u201D turned out to be ") +
             formatByteCount(LocalDocumentBackend::maximumSize + 1) +
             QStringLiteral(", which is too large to edit here.")},
        {at(QStringLiteral("gone.txt")), Kind::notFound, QStringLiteral("That file no longer exists.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto future = LocalDocumentBackend(QUrl::fromLocalFile(c.path)).load();
        // The future is polled for at most ten seconds, so a load that hangs is reported as a
        // failure and does not stall the whole run.
        QDeadlineTimer deadline(10000);
        while (!future.isFinished() && !deadline.hasExpired()) QThread::msleep(10);
        if (!future.isFinished()) {
            // Let a reader stuck on the FIFO go before failing.
            const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            // The load has to end before the fixture removes the folder it works in.
            future.waitForFinished();
            ADD_FAILURE() << "the load waited";
            continue;
        }
        const auto result = future.result();
        const DocumentError* error = errorOf(result);
        // Recorded without returning from the test, so one bad row doesn't hide the ones after it.
        if (!error) {
            ADD_FAILURE() << "it loaded";
            continue;
        }
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->message, c.message);
        // The hint uses decimal units: 64 MiB is 67,108,864 bytes, which reads as 67.1 MB.
        const std::optional<QString> hint =
            c.kind == Kind::tooLarge ? std::optional(QStringLiteral("The limit is 67.1 MB.")) : std::nullopt;
        EXPECT_EQ(error->hint, hint);
    }

    // Exactly the limit still loads.
    {
        QFile f(edge);
        // QFile can resize by name without being opened; this takes off the one byte that was too
        // many.
        ASSERT_TRUE(f.resize(LocalDocumentBackend::maximumSize));
    }
    EXPECT_EQ(loaded(QStringLiteral("edge.bin")).data.size(), LocalDocumentBackend::maximumSize);
}

// A file URL may carry a NUL; the system would cut the name there and reach another file.
TEST_F(LocalBackend, APathHoldingNulIsRefusedNotCutShort) {
    // This is the file a path cut at the NUL would reach, so it exists and has text that must
    // survive.
    writeFile(at(QStringLiteral("cut")), "not this one");
    const LocalDocumentBackend doc{QUrl::fromLocalFile(at(QStringLiteral("cut")) + QChar(0) + QStringLiteral(".txt"))};
    // Overwrite is set and no stamp expected, so the conflict check can't be what protects the
    // shorter name.
    const auto saved = resultOf(doc.save("overwritten", std::nullopt, DocumentPayload{}, true));
    ASSERT_TRUE(errorOf(saved));
    EXPECT_EQ(errorOf(saved)->kind, Kind::notFound);
    EXPECT_EQ(contents(at(QStringLiteral("cut"))), "not this one");
    const auto loaded = resultOf(doc.load());
    ASSERT_TRUE(errorOf(loaded));
    EXPECT_EQ(errorOf(loaded)->kind, Kind::notFound);
    // The path counts as a missing file for stat. Unlike a truly missing file, though, it is not
    // writable, since no file of that name could ever be created.
    EXPECT_FALSE(std::get<std::optional<DocumentStamp>>(resultOf(doc.stat())));
    EXPECT_FALSE(doc.capabilities().canWrite);
}

// Descriptors of this process open on something under the folder.
int descriptorsUnder(const QString& folder) {
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links to whatever is open, and QDir::System keeps those whose target is not
    // an ordinary file. The descriptor used for this listing appears too, but it leads into /proc
    // and isn't counted.
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // A deleted file that is still open keeps its old path at the start of the link text, so a
        // leaked temporary is found even after it was unlinked.
        if (target.startsWith(folder)) ++n;
    }
    return n;
}

// Every path of every operation gives its descriptors back: reads, saves, conflicts and refusals.
TEST_F(LocalBackend, NoDescriptorIsLeftOpenAfterCyclesOfEveryOutcome) {
    writeFile(at(QStringLiteral("a.txt")), "text");
    ASSERT_EQ(::mkfifo(QFile::encodeName(at(QStringLiteral("pipe"))).constData(), 0600), 0);
    {
        QFile f(at(QStringLiteral("big.bin")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(LocalDocumentBackend::maximumSize + 1));
    }
    // A size of 1 can't match the four bytes of a.txt, so a save that expects this stamp ends in a
    // conflict every time.
    DocumentStamp stale;
    stale.size = 1;
    for (int i = 0; i < 20; ++i) {
        // Loaded anew in each round because the save below gives the file a new stamp; its text
        // stays the same, so every round starts alike.
        const LoadedDocument document = loaded(QStringLiteral("a.txt"));
        EXPECT_TRUE(std::holds_alternative<SaveReceipt>(
            resultOf(backend(QStringLiteral("a.txt")).save("text", document.stamp, document.payload, false))));
        EXPECT_TRUE(errorOf(resultOf(backend(QStringLiteral("a.txt")).save("x", stale, document.payload, false))));
        EXPECT_TRUE(errorOf(resultOf(backend(QStringLiteral("pipe")).load())));
        EXPECT_TRUE(errorOf(resultOf(backend(QStringLiteral("pipe")).save("x", std::nullopt, {}, true))));
        EXPECT_TRUE(errorOf(resultOf(backend(QStringLiteral("big.bin")).load())));
        // The parent folder doesn't exist, so this save fails before it has any file to write to.
        EXPECT_TRUE(errorOf(resultOf(backend(QStringLiteral("no/such/folder.txt")).save("x", std::nullopt, {}, true))));
        (void)resultOf(backend(QStringLiteral("a.txt")).stat());
    }
    // Counted once at the end: a path that leaks one descriptor per round would show up as twenty.
    EXPECT_EQ(descriptorsUnder(dir.path()), 0);
}

TEST_F(LocalBackend, LoadGivesBytesStampAndPermissions) {
    writeFile(at(QStringLiteral("a.txt")), "hello\n", 0640);
    const LoadedDocument document = loaded(QStringLiteral("a.txt"));
    EXPECT_EQ(document.data, "hello\n");
    // Nothing touches the file after the load, so the stamp that came with the bytes must equal
    // one taken fresh from disk.
    EXPECT_EQ(document.stamp, *LocalDocumentBackend::currentStamp(at(QStringLiteral("a.txt"))));
    EXPECT_EQ(document.payload, DocumentPayload::posix(0640));
    const auto identity = backend(QStringLiteral("a.txt")).identity();
    EXPECT_EQ(identity.provider, DocumentProvider::local);
    EXPECT_EQ(identity.path, at(QStringLiteral("a.txt")));
    EXPECT_FALSE(identity.connectionID);
}

}  // namespace local_document_backend_test
