/*
 * Exercises the static functions of NotesFolder against real files, links and pipes in temporary
 * folders. Tests that touch the disk build a Tree, call one function and then compare both the
 * returned value and what is left on disk, so a refusal that still changed a file would show.
 * Permission cases lock a path through the Tree and make the call inside asPeer, because the
 * process may run as root. Results come back as a Listing or a Problem for listings, and as a url,
 * a refusal or a system error for actions; the helpers unpack the listing side.
 */
#include "workspace/NotesFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace notes_folder_test {

using Kind = NotesFolderFile::Kind;
using Case = NotesFolder::FileActionError::Case;

// A temporary folder the unprivileged peer user can reach (outside the test's private home).
class Tree {
public:
    // QTemporaryDir replaces the X's with a unique suffix and creates the folder for its owner
    // alone. Mode 0755 adds reading and traversal for other users, without which the peer user
    // would fail at the top folder rather than at the path a test has locked.
    Tree() : dir_(QStringLiteral("/tmp/orvel-notes-XXXXXX")) {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }
    // The body of a destructor runs before the members are destroyed, so the locked paths are
    // opened again before dir_ deletes the tree. A folder left at 0000 could not be emptied by an
    // ordinary user.
    ~Tree() {
        for (const QString& path : locked_) ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    // The relative part is appended as it stands, so "notes/" keeps its slash and
    // "notes/../outside" keeps its dots. The IsInside rows depend on that. An empty argument gives
    // the top folder without a trailing slash.
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
    }
    QUrl url(const QString& relative = {}) const { return QUrl::fromLocalFile(path(relative)); }
    // Missing parent folders are created on the way, and an existing file is truncated. The
    // default content is 5 bytes long, a number the listing test checks. A failed ASSERT here
    // leaves this helper only; the calling test carries on.
    void file(const QString& relative, const QByteArray& bytes = "note\n") {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(full);
        f.write(bytes);
    }
    void folder(const QString& relative) { QDir().mkpath(path(relative)); }
    // Fill a folder before locking it, since an ordinary user can no longer create files in it
    // afterwards. The path is remembered so that the destructor can restore access.
    void lock(const QString& relative, mode_t mode) {
        ::chmod(QFile::encodeName(path(relative)).constData(), mode);
        locked_.append(path(relative));
    }
    // The marker text keeps a file that cannot be opened apart from an empty one, so comparing
    // contents also proves that the file is there.
    QByteArray read(const QString& relative) const {
        QFile f(path(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // lstat looks at the name itself, so a link whose target is gone still counts as existing,
    // unlike with QFileInfo::exists, which follows the link.
    bool exists(const QString& relative) const {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0;
    }

private:
    QTemporaryDir dir_;
    QStringList locked_;
};

// Runs work as orvel-peer on a thread of its own (the raw system calls change that thread's ids
// only): root reads everything, so the permission cases need someone who may not.
void asPeer(const std::function<void()>& work) {
    // An ordinary user is already shut out by mode 0000, so the work runs directly on the calling
    // thread and no ids change.
    if (::geteuid() != 0) return work();
    const passwd* peer = ::getpwnam("orvel-peer");
    ASSERT_NE(peer, nullptr) << "the set-up script's user orvel-peer is missing";
    // getpwnam returns a pointer to storage that a later lookup may overwrite, so both ids are
    // copied before the thread starts.
    const uid_t uid = peer->pw_uid;
    const gid_t gid = peer->pw_gid;
    bool switched = false;
    // Groups go first, then the group id, then the user id: once the user id is given up, the
    // thread may no longer change its groups. Real, effective and saved ids are all set, so
    // nothing remains to switch back to; the thread simply ends. Capturing by reference works
    // because join comes before the return.
    std::thread worker([&] {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            return;
        // Set only after the three calls succeed. The main thread reads it after join, so the
        // plain bool needs no lock. If a call failed, work was not run and the caller's variables
        // still hold their starting values.
        switched = true;
        work();
    });
    worker.join();
    ASSERT_TRUE(switched) << "could not take orvel-peer's ids";
}

// Uses ADD_FAILURE because the fatal ASSERT macros need a function returning void. After a Problem
// the test is marked failed and goes on with an empty listing, so callers that index into files
// must check the size first.
NotesFolder::Listing listed(const QUrl& url) {
    auto result = NotesFolder::list(url);
    if (auto* problem = std::get_if<NotesFolder::Problem>(&result)) {
        ADD_FAILURE() << "unexpected problem: " << qPrintable(problem->reason);
        return {};
    }
    return std::get<NotesFolder::Listing>(result);
}

// Keeps the order of the listing, so comparing the result with a list of names checks the sorting
// as well as the selection.
QStringList paths(const NotesFolder::Listing& listing) {
    QStringList out;
    for (const auto& f : listing.files) out.append(f.relativePath);
    return out;
}

// Written to a file called x.txt below, which shows that content outranks the extension. The hex
// also holds 00 bytes, so recognising an image has to win over the rule that a zero byte means
// binary.
const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");

TEST(NotesFolderListing, PathsThatCannotBeListed) {
    Tree tree;
    tree.file(QStringLiteral("plain.md"));
    // A path that was never created and a path that is a plain file give two different Problem
    // cases, so a caller can tell them apart without touching the disk again.
    auto gone = NotesFolder::list(tree.url(QStringLiteral("nothing")));
    ASSERT_TRUE(std::holds_alternative<NotesFolder::Problem>(gone));
    EXPECT_EQ(std::get<NotesFolder::Problem>(gone).which, NotesFolder::Problem::Case::missing);
    auto file = NotesFolder::list(tree.url(QStringLiteral("plain.md")));
    ASSERT_TRUE(std::holds_alternative<NotesFolder::Problem>(file));
    EXPECT_EQ(std::get<NotesFolder::Problem>(file).which, NotesFolder::Problem::Case::notADirectory);

    // The lambda creates the folder and lists it in one initialiser, which lets the result be
    // const. An empty folder is a successful Listing with no files, not a Problem.
    const NotesFolder::Listing empty = [&] {
        tree.folder(QStringLiteral("empty"));
        return listed(tree.url(QStringLiteral("empty")));
    }();
    EXPECT_TRUE(empty.files.empty());
    EXPECT_FALSE(empty.truncated);
    EXPECT_TRUE(empty.skippedFolders.isEmpty());
}

// Probes both sides of the limit: 1000 files fill the listing exactly and truncated stays false,
// while with 1001 files the size is still 1000 and truncated turns true. The flag therefore means
// that something was left out, not that the limit was reached.
TEST(NotesFolderListing, CapOfAThousandFiles) {
    for (int count : {1000, 1001}) {
        // Built anew in each pass; with one shared tree the second pass would start with the files
        // of the first.
        Tree tree;
        for (int i = 0; i < count; ++i) tree.file(QStringLiteral("n%1.md").arg(i), {});
        const auto listing = listed(tree.url());
        EXPECT_EQ(listing.files.size(), 1000u) << count;
        EXPECT_EQ(listing.truncated, count > 1000) << count;
    }
}

TEST(NotesFolderListing, DepthGeneratedHiddenAndLinks) {
    Tree tree;
    // Three folders deep is the last level listed: a/b/c/x.md appears in the expected paths and
    // a/b/c/d/x.md, one level further down, does not.
    tree.file(QStringLiteral("a/b/c/x.md"));
    tree.file(QStringLiteral("a/b/c/d/x.md"));
    // The mixed case shows that the generated-folder name is matched without regard to case. Such
    // a folder is not entered, but its relative path is reported in skippedFolders, at the top and
    // inside web alike.
    tree.file(QStringLiteral("Node_Modules/inside.md"));
    tree.file(QStringLiteral("web/Node_Modules/inside.md"));
    tree.file(QStringLiteral("web/page.md"));
    // A plain file called build is listed, since the generated names apply to folders. The build
    // folder on the next line lies below the depth limit, so it is never reached and is not
    // reported as skipped either.
    tree.file(QStringLiteral("build"));
    tree.file(QStringLiteral("a/b/c/d/build/deep.md"));
    // Hidden files and folders are left out silently: unlike Node_Modules, .git does not turn up
    // in skippedFolders.
    tree.file(QStringLiteral(".hidden.md"));
    tree.file(QStringLiteral(".git/x.md"));
    tree.file(QStringLiteral("target.md"));
    tree.folder(QStringLiteral("linked"));
    tree.file(QStringLiteral("linked/through.md"));
    // Both links point at things that are listed under their own names. Following them would add
    // link.md and folderlink/through.md to the result.
    QFile::link(tree.path(QStringLiteral("target.md")), tree.path(QStringLiteral("link.md")));
    QFile::link(tree.path(QStringLiteral("linked")), tree.path(QStringLiteral("folderlink")));
    // The pipe has a note's extension but is not a regular file, so it must not be listed. Opening
    // it for reading in blocking mode would hang until a writer came.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("pipe.md"))).constData(), 0644), 0);
    ASSERT_TRUE(QDir(tree.path()).mkdir(QString::fromLatin1("bad")));
    // The bytes ff and fe cannot occur in UTF-8. The path is put together as raw bytes because a
    // QString could not carry them through to the system call unchanged.
    const QByteArray badName = QFile::encodeName(tree.path()) + "/\xff\xfe";
    ::close(::open(badName.constData(), O_WRONLY | O_CREAT, 0644));
    // The space before "dir" also ends the hex escape; without it the d would be read as a further
    // hex digit. The folder bad has a proper name, yet nothing below it can be listed.
    const QByteArray badDir = QFile::encodeName(tree.path()) + "/bad/\xff\xfe dir";
    ::mkdir(badDir.constData(), 0755);
    const QByteArray inBad = QFile::encodeName(tree.path()) + "/bad/\xff\xfe dir/in.md";
    ::close(::open(inBad.constData(), O_WRONLY | O_CREAT, 0644));

    // A lone surrogate is not UTF-8 either; a replacement character spelt in UTF-8 is a name.
    const QByteArray surrogate = QFile::encodeName(tree.path()) + "/\xed\xa0\x80.md";
    ::close(::open(surrogate.constData(), O_WRONLY | O_CREAT, 0644));
    // This name is valid and must be listed, so a bad name cannot be detected merely by finding a
    // replacement character in the decoded text.
    tree.file(QString(QChar::ReplacementCharacter) + QStringLiteral(".md"));

    const auto listing = listed(tree.url());
    EXPECT_EQ(paths(listing),
              (QStringList{QStringLiteral("a/b/c/x.md"), QStringLiteral("build"), QStringLiteral("linked/through.md"),
                           QStringLiteral("target.md"), QStringLiteral("web/page.md"),
                           QString(QChar::ReplacementCharacter) + QStringLiteral(".md")}));
    EXPECT_EQ(listing.skippedFolders,
              (QStringList{QStringLiteral("Node_Modules"), QStringLiteral("web/Node_Modules")}));
    EXPECT_FALSE(listing.truncated);
    ASSERT_FALSE(listing.files.empty());
    // Sorting puts a/b/c/x.md first, which makes it the entry to check in detail. The second entry
    // is build, directly in the top folder, and its parentFolder is nullopt rather than an empty
    // string.
    const auto& first = listing.files.front();
    EXPECT_EQ(first.url, QUrl::fromLocalFile(tree.path(QStringLiteral("a/b/c/x.md"))));
    EXPECT_EQ(first.id(), tree.path(QStringLiteral("a/b/c/x.md")));
    EXPECT_EQ(first.size, 5);
    EXPECT_TRUE(first.modified.has_value());
    EXPECT_EQ(first.parentFolder(), QStringLiteral("a/b/c"));
    EXPECT_EQ(listing.files[1].parentFolder(), std::nullopt);
    EXPECT_EQ(listed(tree.url()), listing) << "two listings of an unchanged tree";
    // A trailing "/" on the folder changes nothing.
    EXPECT_EQ(listed(QUrl::fromLocalFile(tree.path() + QLatin1Char('/'))), listing);
    // The temporary folder cannot remove names that are not UTF-8 itself.
    ::unlink(inBad.constData());
    ::unlink(surrogate.constData());
    ::rmdir(badDir.constData());
    ::unlink(badName.constData());
}

// Letters compare without regard to case and digit runs compare by value. Plain byte order would
// put Banana before apple, and Note 10 before Note 9, because "1" sorts below "9". The files are
// created in yet another order, so creation order cannot pass.
TEST(NotesFolderListing, FileManagerOrder) {
    Tree tree;
    for (const char* name : {"Note 10.md", "Banana.md", "Note 9.md", "apple.md"}) tree.file(QString::fromUtf8(name));
    EXPECT_EQ(paths(listed(tree.url())), (QStringList{QStringLiteral("apple.md"), QStringLiteral("Banana.md"),
                                                      QStringLiteral("Note 9.md"), QStringLiteral("Note 10.md")}));
}

TEST(NotesFolderListing, UnreadableFoldersAsPeer) {
    Tree tree;
    tree.folder(QStringLiteral("closed"));
    tree.file(QStringLiteral("closed/secret.md"));
    // No bits at all: unreadable to the peer user under root and to an ordinary user alike.
    tree.lock(QStringLiteral("closed"), 0000);
    tree.folder(QStringLiteral("open/inner"));
    tree.file(QStringLiteral("open/inner/secret.md"));
    tree.lock(QStringLiteral("open/inner"), 0000);
    // A default-constructed variant holds a Listing, so if the peer never ran, the check that
    // closed holds a Problem fails first. That matters because the value expected of open equals a
    // default Listing.
    std::variant<NotesFolder::Listing, NotesFolder::Problem> closed, open;
    asPeer([&] {
        closed = NotesFolder::list(tree.url(QStringLiteral("closed")));
        open = NotesFolder::list(tree.url(QStringLiteral("open")));
    });
    ASSERT_TRUE(std::holds_alternative<NotesFolder::Problem>(closed));
    EXPECT_EQ(std::get<NotesFolder::Problem>(closed),
              (NotesFolder::Problem{NotesFolder::Problem::Case::unreadable,
                                    QStringLiteral("the folder could not be opened")}));
    ASSERT_TRUE(std::holds_alternative<NotesFolder::Listing>(open));
    // An unreadable subfolder is passed over and the call still succeeds, with no file and no
    // skippedFolders entry. Only the folder asked for turns a refusal by the system into a
    // Problem.
    EXPECT_EQ(std::get<NotesFolder::Listing>(open), NotesFolder::Listing{});
}

TEST(NotesFolderKinds, KindsFromTheLeadingBytes) {
    Tree tree;
    struct Row {
        const char* name;
        QByteArray bytes;
        Kind kind;
    };
    // The name and the content disagree on purpose where possible. Accented letters and curly
    // quotes must not count as binary. The explicit length 7 keeps the bytes after the zero, where
    // the plain constructor would stop at "abc". In late-nul.md the zero sits at offset 9000,
    // beyond the leading bytes that are examined, so the file counts as text.
    const Row rows[] = {
        {"empty.md", {}, Kind::text},
        {"x.txt", png, Kind::image},
        {"prose.md", QString::fromUtf8("Grüße, “notes” — fine.\n").toUtf8(), Kind::text},
        {"nul.md", QByteArray("abc\0def", 7), Kind::binary},
        {"late-nul.md", QByteArray(9000, 'a') + QByteArray(1, '\0'), Kind::text},
    };
    for (const Row& row : rows) tree.file(QString::fromUtf8(row.name), row.bytes);
    for (const Row& row : rows) {
        const QUrl url = tree.url(QString::fromUtf8(row.name));
        EXPECT_EQ(NotesFolder::sniffKind(url, row.bytes.size()), row.kind) << row.name;
    }
    // The listing gives the same kinds.
    for (const auto& f : listed(tree.url()).files) {
        // The listing is sorted and the table is not, so rows are matched by name. The ASSERT that
        // follows stops before the end iterator could be dereferenced.
        const auto it = std::find_if(std::begin(rows), std::end(rows),
                                     [&](const Row& r) { return f.relativePath == QString::fromUtf8(r.name); });
        ASSERT_NE(it, std::end(rows));
        EXPECT_EQ(f.kind, it->kind) << it->name;
    }
    // Size 0 is text without opening; an unknown size is sniffed.
    EXPECT_EQ(NotesFolder::sniffKind(tree.url(QStringLiteral("nul.md")), 0), Kind::text);
    EXPECT_EQ(NotesFolder::sniffKind(tree.url(QStringLiteral("nul.md")), -1), Kind::binary);

    // The stored names are matched exactly, case included: "binary" is recognised, while "Text"
    // with a capital gives nullopt instead of a guess.
    EXPECT_EQ(kindRawValue(Kind::image), QStringLiteral("image"));
    EXPECT_EQ(kindFromRawValue(QStringLiteral("binary")), Kind::binary);
    EXPECT_EQ(kindFromRawValue(QStringLiteral("Text")), std::nullopt);
}

TEST(NotesFolderKinds, UnopenableFilesAreText) {
    Tree tree;
    // Four zero bytes would be sniffed as binary if they could be read, so the answer text shows
    // that the file was not opened.
    tree.file(QStringLiteral("locked.md"), QByteArray("\0\0\0\0", 4));
    tree.lock(QStringLiteral("locked.md"), 0000);
    // Starts as image, which is neither the expected answer nor the one the content would give, so
    // a call that never ran cannot pass.
    Kind locked = Kind::image;
    asPeer([&] { locked = NotesFolder::sniffKind(tree.url(QStringLiteral("locked.md")), 4); });
    EXPECT_EQ(locked, Kind::text);

    // A FIFO put where a listed file was: answered at once, without waiting for a writer.
    tree.file(QStringLiteral("swapped.md"), QByteArray("\0\0\0\0", 4));
    // Taken while swapped.md is still a regular file. The entry keeps its url and its size of 4
    // while the disk changes underneath, as happens when a file is replaced after listing. The
    // recorded size is not 0, so the later calls cannot take the shortcut for empty files.
    const auto listing = listed(tree.url());
    ASSERT_EQ(listing.files.size(), 2u);
    const NotesFolderFile& swapped = listing.files[1];
    ASSERT_EQ(swapped.relativePath, QStringLiteral("swapped.md"));
    EXPECT_EQ(swapped.kind, Kind::binary);
    // mkfifo fails on a name that exists, so the regular file has to go first.
    ASSERT_TRUE(QFile::remove(tree.path(QStringLiteral("swapped.md"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree.path(QStringLiteral("swapped.md"))).constData(), 0644), 0);
    EXPECT_EQ(NotesFolder::sniffKind(swapped.url, swapped.size), Kind::text);
    // A link put there is not followed.
    ASSERT_TRUE(QFile::remove(tree.path(QStringLiteral("swapped.md"))));
    // The link's target holds zero bytes and would be sniffed as binary; the answer text therefore
    // proves that the link was not followed.
    tree.file(QStringLiteral("binary.bin"), QByteArray("\0\0\0\0", 4));
    QFile::link(tree.path(QStringLiteral("binary.bin")), tree.path(QStringLiteral("swapped.md")));
    EXPECT_EQ(NotesFolder::sniffKind(swapped.url, swapped.size), Kind::text);
}

TEST(NotesFolderNames, NewFileAndRenameNames) {
    // The typed text is trimmed first and .md is added when there is no suffix. "v1." ends in a
    // dot with nothing after it, which counts as no suffix, so it becomes "v1..md". "\n..\n" trims
    // to ".." and is refused for its leading dot, and blanks alone trim to nothing.
    const struct {
        const char* typed;
        std::optional<QString> created;
    } fresh[] = {
        {"  plan  ", QStringLiteral("plan.md")},
        {"plan.txt", QStringLiteral("plan.txt")},
        {"a/b", std::nullopt},
        {"x:y", std::nullopt},
        {".hidden", std::nullopt},
        {"   ", std::nullopt},
        {"\n..\n", std::nullopt},
        {"v1.", QStringLiteral("v1..md")},
    };
    for (const auto& row : fresh)
        EXPECT_EQ(NotesFolder::newFileName(QString::fromUtf8(row.typed)), row.created) << row.typed;

    // Without a typed suffix the current file's last one is kept: " x " for archive.tar.gz gives
    // x.gz, not x.tar.gz. Makefile has none to hand on, so Build stays bare. A typed suffix wins
    // over the current one. No file is created under /n, so the answer comes from the names.
    const struct {
        const char* typed;
        const char* current;
        std::optional<QString> renamed;
    } renames[] = {
        {"summary", "/n/plan.md", QStringLiteral("summary.md")},
        {"summary.txt", "/n/plan.md", QStringLiteral("summary.txt")},
        {"Build", "/n/Makefile", QStringLiteral("Build")},
        {" x ", "/n/archive.tar.gz", QStringLiteral("x.gz")},
        {"a:b", "/n/plan.md", std::nullopt},
    };
    for (const auto& row : renames)
        EXPECT_EQ(NotesFolder::nameForRename(QString::fromUtf8(row.typed),
                                             QUrl::fromLocalFile(QString::fromUtf8(row.current))),
                  row.renamed)
            << row.typed;
}

TEST(NotesFolderActions, CreateFile) {
    Tree tree;
    tree.file(QStringLiteral("notes.md"));
    tree.file(QStringLiteral("notes 2.md"));
    tree.file(QStringLiteral("README"));
    // The link's target does not exist. A check that follows links would call Untitled.md free,
    // and creating it could then write elsewhere.md through the link. The name must count as
    // taken, which leads to "Untitled 2.md".
    QFile::link(tree.path(QStringLiteral("elsewhere.md")), tree.path(QStringLiteral("Untitled.md")));
    const struct {
        const char* name;
        const char* made;
    } rows[] = {
        {"notes.md", "notes 3.md"}, {"README", "README 2"}, {"Untitled.md", "Untitled 2.md"}, {"new.md", "new.md"}};
    // The mask can only be read by setting it, so it is set and put back at once. It belongs to
    // the whole process; leaving 022 behind would affect later tests.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& row : rows) {
        const auto result = NotesFolder::createFile(QString::fromUtf8(row.name), tree.url());
        ASSERT_TRUE(result.ok()) << row.name << qPrintable(result.errorText());
        EXPECT_EQ(result.url, tree.url(QString::fromUtf8(row.made)));
        struct stat st {};
        // lstat rather than stat, so that a link in place of the new file would fail the
        // regular-file check.
        ASSERT_EQ(::lstat(QFile::encodeName(tree.path(QString::fromUtf8(row.made))).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        // The permissions follow the user's mask: with a mask of 077, 0644 would become 0600.
        EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask) << row.name;
    }
    EXPECT_FALSE(QFileInfo::exists(tree.path(QStringLiteral("elsewhere.md")))) << "written through the link";
    EXPECT_EQ(tree.read(QStringLiteral("notes.md")), QByteArray("note\n"));

    // createFile does not tidy the name: " pad.md" is refused although newFileName would have
    // trimmed it. Callers pass the result of newFileName, not the raw text.
    for (const char* bad : {"../up.md", "sub/x.md", ".env", "a:b", " pad.md", ""}) {
        const auto refusedName = NotesFolder::createFile(QString::fromUtf8(bad), tree.url());
        ASSERT_TRUE(refusedName.refusal.has_value()) << bad;
        EXPECT_EQ(refusedName.refusal->which, Case::invalidName) << bad;
    }
    EXPECT_FALSE(QFileInfo::exists(tree.path() + QStringLiteral("/../up.md")));

    const auto missing = NotesFolder::createFile(QStringLiteral("a.md"), tree.url(QStringLiteral("nowhere")));
    EXPECT_FALSE(missing.ok());
    // A refusal is a decision made by the rules on names; here the name is fine and the system
    // reports the failure, so the code arrives in systemError. errorText has words for both.
    EXPECT_EQ(missing.systemError, ENOENT);
    EXPECT_FALSE(missing.errorText().isEmpty());
}

TEST(NotesFolderActions, RenameInPlace) {
    Tree tree;
    // The content of each file is its starting name, so a rename that moved the wrong file would
    // be caught. "same" for same.md resolves to the name it already has and succeeds without
    // change, and a change of case alone also goes through when no other file has that name.
    const struct {
        const char* from;
        const char* typed;
        const char* to;
    } rows[] = {{"plan.md", "summary", "summary.md"},
                {"plan2.md", "summary.txt", "summary.txt"},
                {"Makefile", "Build", "Build"},
                {"same.md", "same", "same.md"},
                {"case.md", "Case", "Case.md"}};
    for (const auto& row : rows) tree.file(QString::fromUtf8(row.from), QByteArray(row.from));
    for (const auto& row : rows) {
        const auto result = NotesFolder::rename(tree.url(QString::fromUtf8(row.from)), QString::fromUtf8(row.typed));
        ASSERT_TRUE(result.ok()) << row.from << qPrintable(result.errorText());
        EXPECT_EQ(result.url, tree.url(QString::fromUtf8(row.to)));
        EXPECT_EQ(tree.read(QString::fromUtf8(row.to)), QByteArray(row.from));
        // For same.md the old and new names are one, so the file must of course still be there.
        if (qstrcmp(row.from, row.to) != 0) {
            EXPECT_FALSE(tree.exists(QString::fromUtf8(row.from))) << row.from;
        }
    }
}

TEST(NotesFolderActions, RenameNeverReplacesAFile) {
    Tree tree;
    tree.file(QStringLiteral("a.md"), "a");
    tree.file(QStringLiteral("b.md"), "b");
    // plan.md and Plan.md side by side need a file system that tells case apart.
    tree.file(QStringLiteral("plan.md"), "lower");
    tree.file(QStringLiteral("Plan.md"), "upper");
    QFile::link(tree.path(QStringLiteral("nowhere")), tree.path(QStringLiteral("dangling.md")));

    const auto taken = NotesFolder::rename(tree.url(QStringLiteral("a.md")), QStringLiteral("b"));
    ASSERT_TRUE(taken.refusal.has_value());
    // The refusal carries the completed name: "b" was typed, and b.md, with the suffix taken from
    // a.md, is what collided.
    EXPECT_EQ(*taken.refusal, (NotesFolder::FileActionError{Case::nameTaken, QStringLiteral("b.md")}));
    EXPECT_EQ(taken.errorText(),
              QStringLiteral("There is already a file called \u201Cb.md\u201D there. Nothing was changed."));

    // A case-only rename beside a distinct file of that name must not destroy it.
    const auto caseOnly = NotesFolder::rename(tree.url(QStringLiteral("plan.md")), QStringLiteral("Plan.md"));
    ASSERT_TRUE(caseOnly.refusal.has_value());
    EXPECT_EQ(caseOnly.refusal->which, Case::nameTaken);

    // Even a link that leads nowhere occupies its name. The last check of the test confirms that
    // nothing was created at its target.
    const auto overLink = NotesFolder::rename(tree.url(QStringLiteral("a.md")), QStringLiteral("dangling"));
    ASSERT_TRUE(overLink.refusal.has_value());
    EXPECT_EQ(overLink.refusal->which, Case::nameTaken);

    const struct {
        const char* name;
        const char* bytes;
    } unchanged[] = {{"a.md", "a"}, {"b.md", "b"}, {"plan.md", "lower"}, {"Plan.md", "upper"}};
    for (const auto& row : unchanged)
        EXPECT_EQ(tree.read(QString::fromUtf8(row.name)), QByteArray(row.bytes)) << row.name;
    EXPECT_FALSE(QFileInfo::exists(tree.path(QStringLiteral("nowhere"))));
}

TEST(NotesFolderActions, RenameRefusesNames) {
    Tree tree;
    tree.file(QStringLiteral("a.md"));
    // The payload is the trimmed text the message quotes: " x/y\n" is reported as x/y, and blanks
    // alone as an empty name. Trimming therefore comes before the check.
    const struct {
        const char* typed;
        const char* payload;
    } rows[] = {{"   ", ""}, {" x/y\n", "x/y"}, {"a:b", "a:b"}, {".env", ".env"}};
    for (const auto& row : rows) {
        const auto result = NotesFolder::rename(tree.url(QStringLiteral("a.md")), QString::fromUtf8(row.typed));
        ASSERT_TRUE(result.refusal.has_value()) << row.typed;
        EXPECT_EQ(*result.refusal, (NotesFolder::FileActionError{Case::invalidName, QString::fromUtf8(row.payload)}));
        EXPECT_EQ(result.errorText(),
                  QStringLiteral("\u201C%1\u201D isn\u2019t a file name Orvel can use here. Leave out "
                                 "slashes, colons and a leading dot.")
                      .arg(QString::fromUtf8(row.payload)));
    }
    EXPECT_EQ(tree.read(QStringLiteral("a.md")), QByteArray("note\n"));
    // Built by hand, because no call in these tests produces this case; only its wording is
    // checked.
    const NotesFolder::FileActionError unsaved{Case::unsavedChanges, QStringLiteral("x.md")};
    EXPECT_EQ(unsaved.description(),
              QStringLiteral("\u201Cx.md\u201D has unsaved changes. Save or revert them first."));
}

TEST(NotesFolderActions, MoveWithinTheFolder) {
    Tree outer;
    outer.folder(QStringLiteral("notes/sub"));
    outer.folder(QStringLiteral("outside"));
    outer.file(QStringLiteral("notes/a.md"), "a");
    outer.file(QStringLiteral("notes/sub/b.md"), "inner b");
    outer.file(QStringLiteral("notes/b.md"), "outer b");
    outer.file(QStringLiteral("stray.md"), "stray");
    // The link lies inside notes but leads out of it, so judging the destination by its spelling
    // alone would let a file escape.
    QFile::link(outer.path(QStringLiteral("outside")), outer.path(QStringLiteral("notes/escape")));
    const QUrl root = outer.url(QStringLiteral("notes"));

    // Moving a file to the folder it is already in succeeds and returns the same url. It must not
    // be refused as a name taken by the file itself.
    const auto same = NotesFolder::move(outer.url(QStringLiteral("notes/a.md")), root, root);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.url, outer.url(QStringLiteral("notes/a.md")));

    // Three ways to leave the root: a destination beside it, a destination inside it that links
    // out, and a source that was never in it. Both ends of a move are checked, not just the
    // destination.
    const QUrl outsides[][2] = {
        {outer.url(QStringLiteral("notes/a.md")), outer.url(QStringLiteral("outside"))},
        {outer.url(QStringLiteral("notes/a.md")), outer.url(QStringLiteral("notes/escape"))},
        {outer.url(QStringLiteral("stray.md")), outer.url(QStringLiteral("notes/sub"))},
    };
    for (const auto& pair : outsides) {
        const auto result = NotesFolder::move(pair[0], pair[1], root);
        ASSERT_TRUE(result.refusal.has_value()) << qPrintable(pair[1].toLocalFile());
        EXPECT_EQ(*result.refusal, (NotesFolder::FileActionError{Case::outsideFolder, {}}));
        EXPECT_EQ(result.errorText(), QStringLiteral("Files can only be moved within the notes folder."));
    }

    const auto taken =
        NotesFolder::move(outer.url(QStringLiteral("notes/b.md")), outer.url(QStringLiteral("notes/sub")), root);
    ASSERT_TRUE(taken.refusal.has_value());
    EXPECT_EQ(*taken.refusal, (NotesFolder::FileActionError{Case::nameTaken, QStringLiteral("b.md")}));
    EXPECT_EQ(outer.read(QStringLiteral("notes/sub/b.md")), QByteArray("inner b"));
    EXPECT_EQ(outer.read(QStringLiteral("notes/b.md")), QByteArray("outer b"));

    // The trailing slash on the destination must not produce a double slash in the new url. This
    // move also shows that the refused ones before it left a.md in place.
    const auto moved =
        NotesFolder::move(outer.url(QStringLiteral("notes/a.md")), outer.url(QStringLiteral("notes/sub/")), root);
    ASSERT_TRUE(moved.ok()) << qPrintable(moved.errorText());
    EXPECT_EQ(moved.url, outer.url(QStringLiteral("notes/sub/a.md")));
    EXPECT_EQ(outer.read(QStringLiteral("notes/sub/a.md")), QByteArray("a"));
    EXPECT_FALSE(outer.exists(QStringLiteral("notes/a.md")));
    EXPECT_EQ(outer.read(QStringLiteral("stray.md")), QByteArray("stray"));
}

TEST(NotesFolderActions, IsInside) {
    Tree outer;
    outer.folder(QStringLiteral("notes/sub"));
    outer.folder(QStringLiteral("notes-old"));
    outer.folder(QStringLiteral("outside"));
    QFile::link(outer.path(QStringLiteral("outside")), outer.path(QStringLiteral("notes/escape")));
    QFile::link(outer.path(QStringLiteral("notes")), outer.path(QStringLiteral("alias")));
    // A plain prefix comparison would accept notes-old for notes. Links are resolved on both sides
    // of the question: escape leads out, also for a file in it that does not exist yet, while
    // alias leads in. A missing path below the root still counts as inside, and so does the root
    // itself.
    const struct {
        const char* url;
        const char* root;
        bool inside;
    } rows[] = {
        {"notes-old", "notes", false},
        {"notes/sub", "notes", true},
        {"notes/sub", "notes/", true},
        {"notes", "notes", true},
        {"notes", "notes/", true},
        {"notes/escape", "notes", false},
        {"notes/escape/new.md", "notes", false},
        {"alias/sub", "notes", true},
        {"notes/missing/x.md", "notes", true},
        {"notes/../outside", "notes", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NotesFolder::isInside(outer.url(QString::fromUtf8(row.url)), outer.url(QString::fromUtf8(row.root))),
                  row.inside)
            << row.url << " in " << row.root;
}

}  // namespace notes_folder_test
