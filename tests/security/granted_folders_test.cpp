/*
 * Runs GrantedFoldersStore against a real JSON defaults file and checks three things together:
 * what the store answers in memory, which signals it emits, and what ends up on disk. The fixture
 * gives each of its tests a fresh folder and DefaultsSuite, and the test body builds its stores on
 * that suite. Tests that need prior data edit the suite before constructing the store, since
 * grants are loaded from it. The folder chooser is registered statically and so outlives a single
 * store, which is why the fixture clears it before and after each test. The last test leaves the
 * fixture aside and goes through the shared store and the standard defaults file.
 */
#include "common/HomePaths.h"
#include "PrintQString.h"
#include "common/prefs/DefaultsSuite.h"
#include "security/GrantedFoldersStore.h"
#include "security/KnownHosts.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QUuid>

#include <sys/stat.h>

namespace granted_folders_test {

namespace {

using Json = DefaultsSuite::Json;

// A folder of its own per test, with the defaults file inside it.
class GrantedFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps tests apart, since they all live under the same test home.
        root = QString::fromStdString(orveltest::testHome()) + "/grants-" +
               QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(QDir().mkpath(root));
        defaultsPath = root + "/com.varnholt.orvel.json";
        suite = std::make_unique<DefaultsSuite>(defaultsPath);
        GrantedFoldersStore::registerFolderChooser(nullptr);
    }
    void TearDown() override { GrantedFoldersStore::registerFolderChooser(nullptr); }

    // Creates the folder as well as naming it, because the store grants only what exists. The path
    // has no trailing slash, so it compares equal to a stored grant.
    QString folder(const QString& name) {
        const QString path = root + "/" + name;
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    QString file(const QString& name) {
        const QString path = root + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    // The stored values as another process reads them.
    Json stored() {
        // Reads the disk rather than the suite, so a change that was made in memory but never
        // saved shows up as a failure. With no file yet, the empty object makes contains() false
        // for every key.
        QFile f(defaultsPath);
        if (!f.open(QIODevice::ReadOnly)) return Json::object();
        return Json::parse(f.readAll().toStdString());
    }
    Json pathsJson(const QStringList& paths) {
        // Starting from an explicit array makes an empty list compare as [] and not as null.
        Json a = Json::array();
        for (const QString& p : paths) a.push_back(p.toStdString());
        return a;
    }
    static QStringList pathsOf(const QList<GrantedFolder>& grants) {
        QStringList out;
        for (const GrantedFolder& g : grants) out.append(g.path());
        return out;
    }

    QString root;
    QString defaultsPath;
    // Stores are locals of the test bodies, so they are destroyed before the suite they refer to.
    std::unique_ptr<DefaultsSuite> suite;
};

// Stands in for the folder panel. An empty answer means the user cancelled; requests are kept in
// call order, so asked[n] is the nth panel opened.
struct RecordingChooser : FolderChooser {
    std::optional<QString> answer;
    QList<FolderPanelRequest> asked;
    std::optional<QString> chooseFolder(const FolderPanelRequest& request) override {
        asked.append(request);
        return answer;
    }
};

// Detects a rewrite of the file even when its content stays the same: replacing it by rename
// changes the inode, writing in place changes the modification time.
struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
};
FileStamp stampOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {st.st_ino, st.st_mtim};
}

}  // namespace

TEST_F(GrantedFolders, AGrantedFolderCoversItselfAndWhatIsUnderIt) {
    const QString projects = folder("Projects");
    // Shares the text prefix "Projects" with the granted folder, so coverage has to be decided at
    // a slash and not by comparing leading characters.
    folder("Projects2");
    GrantedFoldersStore store(*suite);
    QSignalSpy changed(&store, &GrantedFoldersStore::foldersChanged);
    const auto grant = store.addFolder(projects + "/");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->path(), projects);
    EXPECT_EQ(grant->bookmark, projects);
    EXPECT_EQ(changed.count(), 1);

    // Paths are normalised before the comparison: projects/./app/../app becomes projects/app, and
    // root/x/../Projects becomes the grant itself although x does not exist. Nor does main.c have
    // to exist to be covered.
    for (const QString& p : QStringList{projects, projects + "/", projects + "/app/main.c", projects + "/./app/../app",
                                        root + "/x/../Projects"})
        EXPECT_TRUE(store.isGranted(p)) << p.toStdString();
    // The third path begins with the granted folder as text but normalises to root/Projects2/a,
    // outside it. A grant does not reach up to its parent either, and a null path is never
    // covered.
    for (const QString& p : QStringList{root + "/Projects2", root, root + "/Projects/../Projects2/a", QString()})
        EXPECT_FALSE(store.isGranted(p)) << p.toStdString();

    // A single file covers only itself.
    const QString key = file("id_ed25519");
    const QString sibling = file("id_rsa");
    ASSERT_TRUE(store.addFile(key));
    EXPECT_TRUE(store.isGranted(key));
    EXPECT_FALSE(store.isGranted(sibling));
    EXPECT_FALSE(store.isGranted(key + "/x"));
    EXPECT_EQ(stored()["grantedFileBookmarks"], pathsJson({key}));
    EXPECT_EQ(stored()["grantedFolderBookmarks"], pathsJson({projects}));

    // Granting again hands back the grant and writes nothing.
    const FileStamp before = stampOf(defaultsPath);
    const auto again = store.addFolder(projects);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *grant);
    EXPECT_EQ(*store.addFile(key), store.files().first());
    const FileStamp after = stampOf(defaultsPath);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    // Still the one signal from the first grant: neither the file grant nor the repeated folder
    // grant adds to it.
    EXPECT_EQ(changed.count(), 1);

    // What is not there cannot be granted; a folder grant needs a folder.
    EXPECT_FALSE(store.addFolder(root + "/absent"));
    EXPECT_FALSE(store.addFolder(key));
    EXPECT_FALSE(store.addFile(root + "/absent"));
    EXPECT_EQ(store.folders().size(), 1);
}

TEST_F(GrantedFolders, TheRootFolderCoversEverything) {
    GrantedFoldersStore store(*suite);
    // The root already ends in a slash, so appending one to form a prefix would give "//", which
    // "/etc/hosts" does not start with.
    ASSERT_TRUE(store.addFolder("/"));
    EXPECT_TRUE(store.isGranted("/"));
    EXPECT_TRUE(store.isGranted("/etc/hosts"));
    EXPECT_TRUE(store.isGranted("//x/../y"));
}

TEST_F(GrantedFolders, GrantsAreSortedCaseInsensitivelyAndRevoked) {
    const QString b = folder("b"), a = folder("A"), c = folder("c");
    const QString f = file("key");
    GrantedFoldersStore store(*suite);
    for (const QString& p : QStringList{b, a, c}) ASSERT_TRUE(store.addFolder(p));
    // Added as b, A, c and listed as A, b, c, so the order does not depend on when a grant was
    // made. The saved array has the same order.
    EXPECT_EQ(pathsOf(store.folders()), (QStringList{a, b, c}));
    EXPECT_EQ(stored()["grantedFolderBookmarks"], pathsJson({a, b, c}));
    EXPECT_FALSE(stored().contains("grantedFileBookmarks"));

    // A second store over the same file (the next launch) lists the same.
    {
        // A separate suite has to load from disk, so nothing held by the first one can stand in
        // for a missing write.
        DefaultsSuite other(defaultsPath);
        GrantedFoldersStore reloaded(other);
        EXPECT_EQ(pathsOf(reloaded.folders()), (QStringList{a, b, c}));
        EXPECT_EQ(reloaded.unavailableCount(), 0);
    }

    const auto fileGrant = store.addFile(f);
    ASSERT_TRUE(fileGrant);
    EXPECT_EQ(stored()["grantedFileBookmarks"], pathsJson({f}));
    QSignalSpy filesChanged(&store, &GrantedFoldersStore::filesChanged);
    ASSERT_TRUE(store.revoke(*fileGrant));
    EXPECT_EQ(filesChanged.count(), 1);
    // Revoking the last file grant removes the key altogether, whereas the folder key stays behind
    // as an empty array, as checked at the end of this test.
    EXPECT_FALSE(stored().contains("grantedFileBookmarks"));
    EXPECT_FALSE(store.isGranted(f));

    // Iterates over a copy because revoke removes entries from the store's own list during the
    // loop.
    for (const GrantedFolder& g : QList<GrantedFolder>(store.folders())) ASSERT_TRUE(store.revoke(g));
    EXPECT_TRUE(store.folders().isEmpty());
    ASSERT_TRUE(stored().contains("grantedFolderBookmarks"));
    EXPECT_EQ(stored()["grantedFolderBookmarks"], Json::array());
}

TEST_F(GrantedFolders, WrongStoredTypesReadAsNoGrants) {
    const QString a = folder("A");
    // The second case names a real folder next to a number: one element of the wrong type voids
    // the whole list, not just that element. The last two are not lists at all.
    const Json cases[] = {Json::array({5}), Json::array({a.toStdString(), 5}), Json(a.toStdString()),
                          Json::object({{"a", 1}})};
    for (const Json& value : cases) {
        SCOPED_TRACE(value.dump());
        ASSERT_TRUE(suite->edit([&](Json& v) {
            v["grantedFolderBookmarks"] = value;
            v["grantedFileBookmarks"] = value;
        }));
        // Built after the edit so that it loads the malformed values, which replace whatever the
        // previous round saved.
        GrantedFoldersStore store(*suite);
        EXPECT_TRUE(store.folders().isEmpty());
        EXPECT_TRUE(store.files().isEmpty());
        EXPECT_TRUE(store.unresolved().isEmpty());
        EXPECT_EQ(store.unavailableCount(), 0);
        EXPECT_FALSE(store.isGranted(a));
        // The next save replaces the value.
        ASSERT_TRUE(store.addFolder(a));
        EXPECT_EQ(stored()["grantedFolderBookmarks"], pathsJson({a}));
        // Adding a folder also clears the malformed file value, since an empty file list is stored
        // as no key.
        EXPECT_FALSE(stored().contains("grantedFileBookmarks"));
    }
}

TEST_F(GrantedFolders, AGrantWhoseFolderIsGoneIsKeptUnresolved) {
    const QString here = folder("here"), later = folder("later");
    const QString gone = root + "/gone", goneFile = root + "/gone.key";
    const QString aFile = file("a.key");
    ASSERT_TRUE(suite->edit([&](Json& v) {
        // Only "here" can resolve: the first path is missing, the third is not absolute, and the
        // last exists but is a file.
        v["grantedFolderBookmarks"] = pathsJson({gone, here, "relative/path", aFile});
        v["grantedFileBookmarks"] = pathsJson({goneFile, here});
    }));
    GrantedFoldersStore store(*suite);
    EXPECT_EQ(pathsOf(store.folders()), QStringList{here});
    // A file in the folder list is no folder.
    EXPECT_EQ(store.unresolved(), (QStringList{gone, "relative/path", aFile}));
    // Anything that is there counts in the file list.
    EXPECT_EQ(pathsOf(store.files()), QStringList{here});
    EXPECT_EQ(store.unresolvedFiles(), QStringList{goneFile});
    // Three from the folder list and one from the file list.
    EXPECT_EQ(store.unavailableCount(), 4);
    EXPECT_FALSE(store.isGranted(gone));
    EXPECT_FALSE(store.isGranted(gone + "/x"));

    // Written back after the resolved ones at the next save, never deleted.
    ASSERT_TRUE(store.addFolder(later));
    // The resolved paths come first in sorted order, then the unresolved ones in the order they
    // were stored.
    EXPECT_EQ(stored()["grantedFolderBookmarks"], pathsJson({here, later, gone, "relative/path", aFile}));
    ASSERT_TRUE(store.revoke(store.files().first()));
    // The key survives here although no resolved file grant is left, because the unresolved path
    // still has to be kept.
    EXPECT_EQ(stored()["grantedFileBookmarks"], pathsJson({goneFile}));
}

TEST_F(GrantedFolders, AFailedSaveGrantsNothingAndRevokesNothing) {
    const QString a = folder("A"), b = folder("B");
    GrantedFoldersStore store(*suite);
    const auto grant = store.addFolder(a);
    ASSERT_TRUE(grant);
    // The defaults file replaced by a folder: it can be neither read nor written.
    ASSERT_TRUE(QFile::remove(defaultsPath));
    // The inner folder makes the directory non-empty, so a rename over it or a plain rmdir cannot
    // clear the way for a new file.
    ASSERT_TRUE(QDir().mkpath(defaultsPath + "/inside"));
    // Attached after the first grant, so any count above zero comes from the failed calls.
    QSignalSpy changed(&store, &GrantedFoldersStore::foldersChanged);
    EXPECT_FALSE(store.addFolder(b));
    EXPECT_FALSE(store.isGranted(b));
    // The grant must stay in memory when its removal cannot be saved; otherwise the list would
    // disagree with what was last stored.
    EXPECT_FALSE(store.revoke(*grant));
    EXPECT_TRUE(store.isGranted(a));
    EXPECT_EQ(pathsOf(store.folders()), QStringList{a});
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(GrantedFolders, PanelsAskTheRegisteredChooser) {
    const QString chosen = folder("chosen");
    GrantedFoldersStore store(*suite);
    // No chooser registered: nothing is granted.
    EXPECT_FALSE(store.grantFolder());
    EXPECT_FALSE(store.grantHomeFolder());
    EXPECT_FALSE(store.grantSSHFolder());

    // The test keeps its own pointer to the registered chooser so it can change the answer between
    // panels and read the requests.
    auto chooser = std::make_shared<RecordingChooser>();
    GrantedFoldersStore::registerFolderChooser(chooser);
    EXPECT_FALSE(store.grantFolder(root));  // cancelled
    ASSERT_EQ(chooser->asked.size(), 1);
    EXPECT_EQ(chooser->asked[0].message, "Choose a folder Orvel can read and write.");
    EXPECT_EQ(chooser->asked[0].startFolder, root);
    EXPECT_EQ(chooser->asked[0].acceptTitle, "Grant Access");
    EXPECT_FALSE(chooser->asked[0].showsHiddenFiles);

    chooser->answer = chosen;
    ASSERT_TRUE(store.grantHomeFolder());
    // The home folder is only where the panel opens; the grant goes to the folder chosen in it.
    EXPECT_EQ(chooser->asked[1].startFolder, realHomeFolder());
    // Whatever folder is chosen in the .ssh panel is the one granted.
    const QString other = folder("not-ssh");
    chooser->answer = other;
    const auto ssh = store.grantSSHFolder();
    ASSERT_TRUE(ssh);
    EXPECT_EQ(ssh->path(), other);
    // The reference stays valid only while no further panel is opened, as another append could
    // move the list's storage.
    const FolderPanelRequest& sshPanel = chooser->asked[2];
    EXPECT_EQ(sshPanel.message, "Choose your .ssh folder so Orvel can read SSH keys and known_hosts.");
    EXPECT_TRUE(sshPanel.showsHiddenFiles);
    const QString home = realHomeFolder();
    // Which start folder is right depends on whether the home has a .ssh folder, so the
    // expectation makes the same check.
    EXPECT_EQ(sshPanel.startFolder, QFileInfo::exists(home + "/.ssh") ? home + "/.ssh" : home);
    EXPECT_EQ(pathsOf(store.folders()), (QStringList{chosen, other}));
}

// The shared store lasts for the whole process and the list is compared exactly, so another test
// granting a folder through it would make this one fail.
TEST(GrantedFoldersShared, TheSharedStoreKeepsItsGrantsInTheStandardDomain) {
    const QString dir = QString::fromStdString(orveltest::testHome()) + "/shared-grant";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(GrantedFoldersStore::shared().addFolder(dir));
    DefaultsSuite standard(DefaultsFiles::standardDomain());
    // Confirms that the standard file lies inside the configured directory; the added slash stops
    // a sibling with a longer name from matching.
    EXPECT_TRUE(DefaultsFiles::standardDomain().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/"));
    EXPECT_EQ(standard.object("grantedFolderBookmarks").toStringList(), QStringList{dir});
    // Not the Orvel suite.
    EXPECT_FALSE(DefaultsSuite(DefaultsFiles::appGroupSuite()).hasStoredValue("grantedFolderBookmarks"));
}

}  // namespace granted_folders_test
