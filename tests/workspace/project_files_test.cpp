/*
 * Exercises listing, searching and name folding directly against a real temporary folder, without
 * the model. Each test fills a Tree, calls ProjectFiles and compares the nodes as short paths
 * relative to the root. Permission checks need a user whom mode bits can stop, so asPeer moves
 * that call to a thread with other ids when the tests run as root. Locked folders are unlocked
 * again before the tree is deleted.
 */
#include "workspace/ProjectFiles.h"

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

namespace project_files_test {

// A temporary project folder the unprivileged peer user can reach.
class Tree {
public:
    // The X's are replaced with a unique suffix. QTemporaryDir makes the folder for its owner
    // only, so the mode is widened to let the peer user pass through to the folders inside.
    Tree() : dir_(QStringLiteral("/tmp/orvel-project-XXXXXX")) {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    }
    // This body runs before the members are destroyed, so the locked folders are accessible again
    // by the time dir_ deletes its contents.
    ~Tree() {
        for (const QString& path : locked_) ::chmod(QFile::encodeName(path).constData(), 0755);
    }
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
    }
    QUrl url(const QString& relative = {}) const { return QUrl::fromLocalFile(path(relative)); }
    // The default content is two bytes long; a test that checks a size passes its own bytes.
    void file(const QString& relative, const QByteArray& bytes = "x\n") {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(relative);
        f.write(bytes);
    }
    void folder(const QString& relative) { QDir().mkpath(path(relative)); }
    void link(const QString& target, const QString& relative) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0);
    }
    // Mode 0 also stops an ordinary owner from adding files, so fill the folder before locking it.
    // The path is kept for the destructor to unlock.
    void lock(const QString& relative) {
        ::chmod(QFile::encodeName(path(relative)).constData(), 0);
        locked_.append(path(relative));
    }

private:
    QTemporaryDir dir_;
    QStringList locked_;
};

// Runs work as orvel-peer on a thread of its own: root reads everything.
void asPeer(const std::function<void()>& work) {
    // An ordinary user is already refused by mode 0, so the work runs right here on the calling
    // thread.
    if (::geteuid() != 0) return work();
    const passwd* peer = ::getpwnam("orvel-peer");
    ASSERT_NE(peer, nullptr) << "the set-up script's user orvel-peer is missing";
    const uid_t uid = peer->pw_uid;
    const gid_t gid = peer->pw_gid;
    // Written by the worker and read only after join(), so it needs no lock. It stays false if any
    // id change failed, in which case the work was not run.
    bool switched = false;
    std::thread worker([&] {
        // The raw system calls change the ids of this thread alone, whereas the C library's
        // wrappers apply them to the whole process. Groups go first and the user id last, because
        // a thread that has given up root may no longer change its groups.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            return;
        switched = true;
        work();
    });
    worker.join();
    ASSERT_TRUE(switched) << "could not take orvel-peer's ids";
}

// An error is recorded as a test failure and returned as an empty list, so the caller goes on and
// compares against nothing.
std::vector<ProjectFileNode> listed(const QUrl& url) {
    auto result = ProjectFiles::list(url);
    if (auto* error = std::get_if<ProjectFiles::ListError>(&result)) {
        ADD_FAILURE() << "unexpected error: " << qPrintable(error->text);
        return {};
    }
    return std::get<std::vector<ProjectFileNode>>(result);
}

// name, or name + "/" for a folder, relative to root.
QStringList shown(const std::vector<ProjectFileNode>& nodes, const Tree& tree) {
    // A folder /tmp/x/build under the root /tmp/x becomes "build/", and a link to a folder gets no
    // slash because it is listed as a file.
    QStringList out;
    for (const auto& node : nodes)
        out.append(QDir(tree.path()).relativeFilePath(node.id()) + (node.isFolder ? QStringLiteral("/") : QString()));
    return out;
}

TEST(ProjectFilesList, OneLevelInFileManagerOrderWithLinksAsFiles) {
    Tree tree;
    tree.folder(QStringLiteral("node_modules/pkg"));
    tree.folder(QStringLiteral("build"));
    tree.folder(QStringLiteral("App.app/Contents"));
    tree.file(QStringLiteral(".env"));
    // Ten bytes, checked as the size below. Together with file9.txt the name also shows that
    // digits sort by value.
    tree.file(QStringLiteral("file10.txt"), "0123456789");
    tree.file(QStringLiteral("file9.txt"));
    tree.file(QStringLiteral("Beta.md"));
    tree.file(QStringLiteral("alpha.md"));
    tree.link(tree.path(QStringLiteral("build")), QStringLiteral("linked"));
    tree.file(QStringLiteral("App.app/Contents/inner.txt"));
    // A name that is not UTF-8 could not be named back to the file system.
    const QByteArray badName = QFile::encodeName(tree.path()) + QByteArray("/bad\xff.txt");
    ::close(::open(badName.constData(), O_CREAT | O_WRONLY, 0644));

    const auto nodes = listed(tree.url());
    // Case is ignored and folders are mixed with files: alpha, App, Beta, build. Number 9 comes
    // before 10, while .env and the undecodable name are missing.
    EXPECT_EQ(shown(nodes, tree), (QStringList{"alpha.md", "App.app/", "Beta.md", "build/", "file9.txt", "file10.txt",
                                               "linked", "node_modules/"}));
    for (const auto& node : nodes) {
        if (node.isFolder) {
            // Folders have no size of their own, and -1 keeps them apart from an empty file, whose
            // size is 0.
            EXPECT_EQ(node.size, -1);
        }
        EXPECT_TRUE(node.modified.has_value());
    }
    // Index 5 is file10.txt in the order checked above, and index 6 is the link.
    EXPECT_EQ(nodes[5].size, 10);
    // A link is listed by itself, not by what it points at.
    EXPECT_FALSE(nodes[6].isFolder);
    EXPECT_EQ(nodes[6].url, tree.url(QStringLiteral("linked")));

    // The same folder named with a trailing slash or a dot lists the same clean URLs.
    EXPECT_EQ(listed(QUrl::fromLocalFile(tree.path() + QStringLiteral("/./"))), nodes);
    ::unlink(badName.constData());  // the temporary folder's own clean-up cannot name it
}

TEST(ProjectFilesList, FoldersThatCannotBeListed) {
    Tree tree;
    tree.folder(QStringLiteral("locked"));
    tree.file(QStringLiteral("locked/x.txt"));
    tree.file(QStringLiteral("plain.txt"));
    tree.folder(QStringLiteral("real"));
    tree.link(tree.path(QStringLiteral("real")), QStringLiteral("swapped"));
    tree.lock(QStringLiteral("locked"));

    // Starts out holding an empty vector, so if the work never ran the check for a ListError below
    // would fail.
    std::variant<std::vector<ProjectFileNode>, ProjectFiles::ListError> unreadable;
    asPeer([&] { unreadable = ProjectFiles::list(tree.url(QStringLiteral("locked"))); });
    ASSERT_TRUE(std::holds_alternative<ProjectFiles::ListError>(unreadable));
    EXPECT_EQ(std::get<ProjectFiles::ListError>(unreadable).text, QString::fromLocal8Bit(std::strerror(EACCES)));

    // A missing path and a path that is not a folder give different system errors, and the text
    // must match the error exactly.
    const struct {
        const char* relative;
        bool followLink;
        int error;
    } cases[] = {
        {"missing", true, ENOENT},
        {"plain.txt", true, ENOTDIR},
        // A folder below the root that became a link is not read through it.
        {"swapped", false, ENOTDIR},
    };
    for (const auto& c : cases) {
        const auto result = ProjectFiles::list(tree.url(QString::fromLatin1(c.relative)), c.followLink);
        ASSERT_TRUE(std::holds_alternative<ProjectFiles::ListError>(result)) << c.relative;
        EXPECT_EQ(std::get<ProjectFiles::ListError>(result).text, QString::fromLocal8Bit(std::strerror(c.error)))
            << c.relative;
    }
    // Without the flag, a link given as the folder is followed, so the same path that was refused
    // above lists here.
    EXPECT_TRUE(std::holds_alternative<std::vector<ProjectFileNode>>(ProjectFiles::list(tree.url("swapped"))));
}

// The truncated flag is copied out only for callers that ask for it.
QStringList found(const Tree& tree, const QString& needle, bool* truncated = nullptr) {
    const auto result = ProjectFiles::search(tree.url(), needle);
    if (truncated) *truncated = result.truncated;
    return shown(result.matches, tree);
}

TEST(ProjectFilesSearch, NamesMatchWithoutCaseOrDiacriticsOutsideGeneratedFolders) {
    Tree tree;
    // The first five lie in generated or hidden folders and must not be found, although each file
    // name matches "foo".
    for (const char* path : {"node_modules/foo.md", "Pods/foo.md", "DerivedData/x/foo.md", "build/foo.md",
                             "src/.hidden/foo.md", "src/deep/er/foo.txt", "foo.md", "Café.md", "naïve-FOO.txt"})
        tree.file(QString::fromUtf8(path));
    tree.file(QStringLiteral(".foo"));
    // The target is relative to the link's own folder, so this one points back at the root and
    // would never end if it were followed.
    tree.link(QStringLiteral("."), QStringLiteral("loop"));
    tree.link(tree.path(QStringLiteral("src")), QStringLiteral("foo-link"));

    // Sorted before comparing, so the test does not depend on the order of the walk.
    const auto sortedFound = [&](const QString& needle) {
        QStringList names = found(tree, needle);
        names.sort();
        return names;
    };
    // The file below src appears once: foo-link matches by its own name, but its target is not
    // searched a second time. The hidden .foo is left out.
    EXPECT_EQ(sortedFound(QStringLiteral("foo")),
              (QStringList{"foo-link", "foo.md", QString::fromUtf8("naïve-FOO.txt"), "src/deep/er/foo.txt"}));
    // Skipped folders are not matched by their own names either.
    EXPECT_TRUE(found(tree, QStringLiteral("node")).isEmpty());
    EXPECT_TRUE(found(tree, QStringLiteral("pods")).isEmpty());
    // The link to the root matches by name and is not entered, so the walk ends.
    EXPECT_EQ(found(tree, QStringLiteral("loop")), QStringList{"loop"});
    // Folders match like files.
    EXPECT_EQ(sortedFound(QStringLiteral("DEEP")), QStringList{"src/deep/"});
    // The last needle spells the accented letter as a plain E followed by a combining mark, and
    // must find the same file as the single-character form.
    for (const char* needle : {"cafe", "CAFÉ", "café", "CAFE\xcc\x81"})
        EXPECT_EQ(found(tree, QString::fromUtf8(needle)), QStringList{QString::fromUtf8("Café.md")}) << needle;
    EXPECT_EQ(found(tree, QStringLiteral("naive")), QStringList{QString::fromUtf8("naïve-FOO.txt")});
}

TEST(ProjectFilesSearch, StopsAfterFiveHundredMatches) {
    // With 600 files the walk stops at the limit and says so. Exactly 500 fills the limit with
    // nothing left over, so it is not truncated.
    const struct {
        int files;
        bool truncated;
    } cases[] = {{600, true}, {500, false}};
    for (const auto& c : cases) {
        Tree tree;
        for (int i = 0; i < c.files; ++i) tree.file(QStringLiteral("match-%1").arg(i), {});
        // Starts as the opposite of the expected value, so the check passes only if the search
        // result was really copied here.
        bool truncated = !c.truncated;
        const QStringList names = found(tree, QStringLiteral("match"), &truncated);
        EXPECT_EQ(names.size(), ProjectFiles::maximumSearchMatches) << c.files;
        EXPECT_EQ(truncated, c.truncated) << c.files;
        // A set drops duplicates, so equal sizes mean that no file was reported twice.
        EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    }
}

TEST(ProjectFilesSearch, CancelledWalkEndsWithWhatItFound) {
    Tree tree;
    tree.file(QStringLiteral("a.txt"));
    // Set before the walk starts, so it has to be checked before the first match is taken: a.txt
    // would otherwise be found.
    std::atomic<bool> cancelled{true};
    const auto result = ProjectFiles::search(tree.url(), QStringLiteral("a"), &cancelled);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_FALSE(result.truncated);
    // A search has no error result; a missing root simply gives no matches.
    EXPECT_TRUE(ProjectFiles::search(tree.url(QStringLiteral("missing")), QStringLiteral("a")).matches.empty());
}

TEST(ProjectFilesMatchKey, FoldsCaseAndDropsMarks) {
    // Case folding can lengthen a text, as when ß becomes ss. Accented letters are split into
    // letter and mark and the mark is dropped, so both spellings of é end as e.
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"Café", "cafe"}, {"CAFE\xcc\x81", "cafe"}, {"Straße", "strasse"}, {"ÅNGSTRÖM", "angstrom"}, {"", ""},
        {"ǰ", "j"},  // folding yields a mark that decomposition then drops
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectFiles::matchKey(QString::fromUtf8(c.text)), QString::fromUtf8(c.key)) << c.text;
}

}  // namespace project_files_test
