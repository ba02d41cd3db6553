// The local side of a file browser: its root, listing, navigation, rename, Trash and free names.

#include "../transfers/transfer_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "files/transfers/LocalDestinations.h"
#include "files/browser/LocalFolderAccess.h"
#include "security/GrantedFoldersStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace local_folder_test {

using transfertest::drain;
using transfertest::settle;

namespace {

// WriteOnly truncates, so touching an existing path replaces its contents. The bytes are on disk
// on return, because the QFile destructor closes the file. A failed ASSERT leaves this helper, not
// the calling test.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Keeps the order of the listing, so comparing the result also checks the sort.
QStringList names(const QList<LocalEntry>& entries) {
    QStringList out;
    for (const LocalEntry& e : entries) out.append(e.url.fileName());
    return out;
}

// Stands in for the system's folder panel: it answers at once with a preset path, or with nullopt,
// which the model takes as a cancel, and keeps each request so that its wording can be checked.
class RecordingChooser : public FolderChooser {
public:
    explicit RecordingChooser(std::optional<QString> answer) : answer(std::move(answer)) {}
    std::optional<QString> chooseFolder(const FolderPanelRequest& request) override {
        asked.append(request);
        return answer;
    }
    std::optional<QString> answer;
    QList<FolderPanelRequest> asked;
};

// Each test gets its own temporary folder with a private settings file and an existing root.
// Models borrow `defaults` through a raw pointer, so they must die before the fixture; they do,
// being locals of the test bodies.
class LocalFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        root = dir.filePath("root");
        QDir().mkpath(root);
    }
    // The chooser is registered through a static call and would outlive the test, so a later test
    // that expects no chooser would get this one.
    void TearDown() override { GrantedFoldersStore::registerFolderChooser(nullptr); }

    // A model rooted at `root`, its first listing applied.
    std::unique_ptr<LocalFolderAccess> rooted() {
        // The constructor reads the stored root, so it has to be written first. A test that wants
        // another root assigns `root` before calling this.
        defaults->setString(LocalFolderAccess::bookmarkKey, root);
        auto model = std::make_unique<LocalFolderAccess>(nullptr, defaults.get());
        // The spy attaches after construction yet still sees the first listing, because that
        // listing is applied later, while settle() waits. Counts in the tests therefore start from
        // 1.
        listings = std::make_unique<QSignalSpy>(model.get(), &LocalFolderAccess::listingApplied);
        EXPECT_TRUE(settle([&] { return listings->count() == 1; }));
        return model;
    }

    QTemporaryDir dir;
    std::unique_ptr<DefaultsSuite> defaults;
    QString root;
    std::unique_ptr<QSignalSpy> listings;
};

TEST_F(LocalFolder, RootIsRestoredChosenOrTheHomeFolder) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    {
        LocalFolderAccess first(nullptr, defaults.get());
        EXPECT_EQ(first.rootURL(), QUrl::fromLocalFile(realHomeFolder()));
        EXPECT_EQ(first.currentURL(), QUrl::fromLocalFile(QDir::cleanPath(documents)));
        EXPECT_FALSE(first.accessedURL().has_value());
        // Falling back to home is not a choice, so nothing may be stored; a stored value would
        // look like a granted folder at the next start.
        EXPECT_FALSE(defaults->hasStoredValue(LocalFolderAccess::bookmarkKey));

        // Without a chooser nothing changes.
        first.chooseFolder();
        EXPECT_EQ(first.rootURL(), QUrl::fromLocalFile(realHomeFolder()));

        const QString proj = dir.filePath("proj");
        QDir().mkpath(proj);
        auto chooser = std::make_shared<RecordingChooser>(proj);
        GrantedFoldersStore::registerFolderChooser(chooser);
        first.chooseFolder();
        ASSERT_EQ(chooser->asked.size(), 1);
        EXPECT_EQ(chooser->asked.at(0).message, "Choose a folder Orvel can read and write.");
        EXPECT_EQ(chooser->asked.at(0).acceptTitle, "Grant Access");
        // A choice moves root, current folder and accessed folder together and stores the path at
        // once. The `next` model below depends on that stored path.
        EXPECT_EQ(first.rootURL(), QUrl::fromLocalFile(proj));
        EXPECT_EQ(first.currentURL(), QUrl::fromLocalFile(proj));
        EXPECT_EQ(first.accessedURL(), QUrl::fromLocalFile(proj));
        EXPECT_EQ(defaults->string(LocalFolderAccess::bookmarkKey), proj);

        // A cancel changes nothing.
        chooser->answer.reset();
        first.chooseFolder();
        EXPECT_EQ(first.rootURL(), QUrl::fromLocalFile(proj));

        LocalFolderAccess next(nullptr, defaults.get());
        EXPECT_EQ(next.rootURL(), QUrl::fromLocalFile(proj));
        EXPECT_EQ(next.currentURL(), QUrl::fromLocalFile(proj));
        // Removed while the stored path still names it, which sets up the fallback after the
        // block.
        ASSERT_TRUE(QDir(proj).removeRecursively());
    }
    // A stored folder that is gone falls back to home silently, and the stored text stays.
    LocalFolderAccess gone(nullptr, defaults.get());
    EXPECT_EQ(gone.rootURL(), QUrl::fromLocalFile(realHomeFolder()));
    EXPECT_FALSE(gone.errorMessage().has_value());
    drain();
}

TEST_F(LocalFolder, HiddenItemsSortAndReloads) {
    touch(root + "/.hidden");
    touch(root + "/a.txt");
    auto model = rooted();
    EXPECT_EQ(names(model->entries()), QStringList{"a.txt"});
    // Counts the hidden items in the folder, not the items left out: it stays 1 once they are
    // shown.
    EXPECT_EQ(model->hiddenCount(), 1);
    model->setShowsHidden(true);
    EXPECT_EQ(names(model->entries()), (QStringList{".hidden", "a.txt"}));
    EXPECT_EQ(model->hiddenCount(), 1);

    // Order changes re-derive in memory: no new listing.
    QSignalSpy entries(model.get(), &LocalFolderAccess::entriesChanged);
    // This is the order already in force, so nothing is announced. The reversed order below gives
    // one entriesChanged.
    model->setSort({FileSortKey::name, true});
    EXPECT_EQ(entries.count(), 0);
    model->setSort({FileSortKey::name, false});
    EXPECT_EQ(names(model->entries()), (QStringList{"a.txt", ".hidden"}));
    EXPECT_EQ(entries.count(), 1);
    drain();
    EXPECT_EQ(listings->count(), 1);

    // Two overlapping reloads: only the newer is applied.
    const QString other = dir.filePath("other");
    QDir().mkpath(other);
    touch(other + "/o.txt");
    model->reload();
    // The folder changes between the two reloads so that their results can be told apart: the
    // older one would give .hidden and a.txt, the newer one o.txt.
    model->setCurrentURL(QUrl::fromLocalFile(other));
    model->reload();
    ASSERT_TRUE(settle([&] { return listings->count() >= 2; }));
    drain();
    // One listing from rooted() plus one for both reloads. The outdated result is dropped without
    // a signal, and drain() comes first so that a late one would be counted.
    EXPECT_EQ(listings->count(), 2);
    EXPECT_EQ(names(model->entries()), QStringList{"o.txt"});

    // A folder that cannot be listed empties the listing and says why.
    model->setCurrentURL(QUrl::fromLocalFile(dir.filePath("missing")));
    model->reload();
    ASSERT_TRUE(settle([&] { return listings->count() == 3; }));
    EXPECT_TRUE(model->entries().isEmpty());
    EXPECT_EQ(model->errorMessage(), "No such file or directory");
}

TEST_F(LocalFolder, ReloadWithoutAFolderChangesNothing) {
    touch(root + "/a.txt");
    auto model = rooted();
    // With no current folder reload() neither starts a listing nor clears the old one.
    model->setCurrentURL(std::nullopt);
    model->reload();
    drain();
    EXPECT_EQ(listings->count(), 1);
    EXPECT_EQ(names(model->entries()), QStringList{"a.txt"});
}

TEST_F(LocalFolder, GoUpStaysUnderTheRootByComponents) {
    // root ".../Do", current ".../Doc/sub": the parent ".../Doc" only shares text with the root.
    root = dir.filePath("Do");
    QDir().mkpath(root + "/inner");
    QDir().mkpath(dir.filePath("Doc/sub"));
    auto model = rooted();
    model->goUp();
    EXPECT_EQ(model->currentURL(), QUrl::fromLocalFile(root));
    model->setCurrentURL(QUrl::fromLocalFile(dir.filePath("Doc/sub")));
    model->goUp();
    EXPECT_EQ(model->currentURL(), QUrl::fromLocalFile(dir.filePath("Doc/sub")));
    model->setCurrentURL(QUrl::fromLocalFile(root + "/inner"));
    EXPECT_TRUE(model->canGoUp());
    model->goUp();
    EXPECT_EQ(model->currentURL(), QUrl::fromLocalFile(root));
    // Of the three goUp() calls only the last one moves, and it alone adds a listing to the one
    // from rooted().
    ASSERT_TRUE(settle([&] { return listings->count() == 2; }));
}

TEST_F(LocalFolder, RenameRefusesBadNamesAndNeverReplaces) {
    touch(root + "/a.txt", "a");
    touch(root + "/c.txt", "c");
    auto model = rooted();
    const QUrl a = QUrl::fromLocalFile(root + "/a.txt");
    // nullopt means renamed; a text is the reason why not.
    const auto renamed = [&](const QUrl& url, const QString& name) {
        auto future = model->rename(url, name);
        EXPECT_TRUE(settle([&] { return future.isFinished(); }));
        return future.result();
    };

    struct Refused {
        QString name;
        QString message;
    };
    const QList<Refused> refused = {
        {"x/y", "A name cannot contain “/”. To move an item, drag it instead."},
        {"..", "“.” and “..” cannot be used as names."},
        {".", "“.” and “..” cannot be used as names."},
        {QString("b") + QChar(0) + "c", "A name cannot contain a NUL character."},
        {"c.txt", "“c.txt” already exists here."},
    };
    for (const Refused& r : refused) EXPECT_EQ(renamed(a, r.name), r.message) << r.name.toStdString();
    EXPECT_TRUE(QFile::exists(root + "/a.txt"));
    // A refused clash must leave the other file alone; a plain rename(2) would have replaced c.txt
    // without a word.
    QFile c(root + "/c.txt");
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    EXPECT_EQ(c.readAll(), "c");

    const int before = int(listings->count());
    EXPECT_EQ(renamed(a, "b.txt"), std::nullopt);
    ASSERT_TRUE(settle([&] { return names(model->entries()).contains("b.txt"); }));
    drain();
    EXPECT_FALSE(QFile::exists(root + "/a.txt"));

    // Deleted meanwhile: the system's text, and the listing is read again.
    const int afterRename = int(listings->count());
    EXPECT_GT(afterRename, before);
    QFile::remove(root + "/c.txt");
    EXPECT_EQ(renamed(QUrl::fromLocalFile(root + "/c.txt"), "d.txt"), "No such file or directory");
    ASSERT_TRUE(settle([&] { return listings->count() == afterRename + 1; }));
    EXPECT_EQ(names(model->entries()), QStringList{"b.txt"});
}

TEST_F(LocalFolder, TrashMovesWhatItCanAndListsOnce) {
    for (const char* n : {"one", "two", "three"}) touch(root + "/" + n);
    auto model = rooted();
    // Gone from disk but still listed, so the middle item fails. "three" reaching the Trash shows
    // that a failure does not stop the rest.
    QFile::remove(root + "/two");
    model->moveToTrash(
        {QUrl::fromLocalFile(root + "/one"), QUrl::fromLocalFile(root + "/two"), QUrl::fromLocalFile(root + "/three")});
    ASSERT_TRUE(settle([&] { return listings->count() == 2; }));
    drain();
    EXPECT_EQ(listings->count(), 2);
    EXPECT_TRUE(model->entries().isEmpty());
    // The freedesktop.org home trash lies below XDG_DATA_HOME, so that variable must be set when
    // the tests run.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    EXPECT_TRUE(QFile::exists(trash + "/one"));
    EXPECT_TRUE(QFile::exists(trash + "/three"));
}

TEST_F(LocalFolder, FreeNames) {
    const QString f = dir.filePath("free");
    QDir().mkpath(f);
    const QUrl folder = QUrl::fromLocalFile(f);
    const auto free = [&](const QString& name) {
        return LocalFolderAccess::uniqueDestination(folder, name).fileName();
    };
    EXPECT_EQ(free("report.pdf"), "report.pdf");
    touch(f + "/report.pdf");
    // Numbers start at 2 and go before the extension.
    EXPECT_EQ(free("report.pdf"), "report 2.pdf");
    touch(f + "/report 2.pdf");
    EXPECT_EQ(free("report.pdf"), "report 3.pdf");
    QDir().mkpath(f + "/notes");
    EXPECT_EQ(free("notes"), "notes 2");
    touch(f + "/.profile");
    // A leading dot begins no extension, or the result would be " 2.profile".
    EXPECT_EQ(free(".profile"), ".profile 2");
    touch(f + "/archive.tar.gz");
    // Only the part after the last dot counts as the extension: "archive.tar" + " 2" + ".gz".
    EXPECT_EQ(free("archive.tar.gz"), "archive.tar 2.gz");
    // A dangling link: QFile::exists() follows links and would report it absent, but the name is
    // taken all the same.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(f + "/a.txt").constData()), 0);
    EXPECT_EQ(free("a.txt"), "a 2.txt");
    // No file is made here: the reservation alone takes the name, until release() gives it back.
    ASSERT_TRUE(LocalDestinations::reserve(f + "/r.txt"));
    EXPECT_EQ(free("r.txt"), "r 2.txt");
    LocalDestinations::release(f + "/r.txt");
    EXPECT_EQ(free("r.txt"), "r.txt");
}

}  // namespace

}  // namespace local_folder_test
