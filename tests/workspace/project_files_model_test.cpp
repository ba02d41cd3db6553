/*
 * Checks how the project tree model loads folders, shows rows, watches the disk and searches.
 * Ordering tests give the model a lister and searcher from HeldWork, which records requests and
 * leaves their futures open until the test answers them by index, so late or crossed results can
 * be staged exactly. Disk tests build a Tree in a temporary folder and let the model read it.
 * Tests spin the event loop to let results arrive, either until an expected state holds or for a
 * short fixed time when nothing should change.
 */
#include "workspace/ProjectFilesModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace project_files_model_test {

// An upper bound, not a delay: the waits return as soon as their condition holds, so the full five
// seconds pass only when a test is about to fail.
constexpr int waitMs = 5000;
using ListResult = ProjectFilesModel::ListResult;

// A scratch folder on the real disk. It is deleted with the object, which the removed-root test
// uses to make the root vanish while the model is still alive.
class Tree {
public:
    // With no argument this gives the root without a trailing slash, the same spelling the tests
    // use as a key into listings, failures and watchers.
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir_.path() : dir_.path() + QLatin1Char('/') + relative;
    }
    // Parents are made first because opening a QFile does not create folders. A failed ASSERT here
    // returns from this helper only; the calling test records the failure and goes on.
    void file(const QString& relative) {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(relative);
    }
    void folder(const QString& relative) { QDir().mkpath(path(relative)); }
    // The target is stored as given and need not exist; only the link's own place is taken
    // relative to the tree.
    void link(const QString& target, const QString& relative) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()), 0);
    }

private:
    QTemporaryDir dir_;
};

// Every listing and walk the model asks for, answered only when the test says so (or at once
// from the disk when passThrough is set).
struct HeldWork {
    // The position in the vector is the order of requests across all folders, and it is the index
    // that release() takes.
    struct Listing {
        QString path;
        std::shared_ptr<QPromise<ListResult>> promise;
    };
    struct Walk {
        QString root, needle;
        std::shared_ptr<QPromise<ProjectFiles::SearchResult>> promise;
    };
    std::vector<Listing> listings;
    std::vector<Walk> walks;
    bool passThrough = false;

    // The lambda keeps a pointer to this object, so HeldWork has to outlive the model. The tests
    // declare it first, which makes it the last to be destroyed.
    ProjectFilesModel::Lister lister() {
        return [this](const QString& path, bool followLink) {
            // Shared between this call and the vector, so the promise survives the return. A
            // QPromise destroyed before it is finished would cancel its future instead of leaving
            // it pending.
            auto promise = std::make_shared<QPromise<ListResult>>();
            promise->start();
            listings.push_back({path, promise});
            // The entry must already be in the vector, because release() finds it by index. In
            // this mode the disk is read on the calling thread and the future is finished before
            // the model receives it.
            if (passThrough) release(listings.size() - 1, ProjectFiles::list(QUrl::fromLocalFile(path), followLink));
            return promise->future();
        };
    }
    ProjectFilesModel::Searcher searcher() {
        return [this](const QString& root, const QString& needle) {
            auto promise = std::make_shared<QPromise<ProjectFiles::SearchResult>>();
            promise->start();
            walks.push_back({root, needle, promise});
            return promise->future();
        };
    }
    // The result goes in before finish(), since a finished promise takes no more results. For the
    // same reason each index can be answered usefully only once.
    void release(size_t index, const ListResult& result) {
        listings[index].promise->addResult(result);
        listings[index].promise->finish();
    }
    int listingsOf(const QString& path) const {
        return int(std::count_if(listings.begin(), listings.end(), [&](const Listing& l) { return l.path == path; }));
    }
};

ProjectFileNode folderNode(const QString& path) {
    ProjectFileNode node;
    node.url = QUrl::fromLocalFile(path);
    node.isFolder = true;
    return node;
}

// Makes plain file nodes of size 1 without a modification time, in the order given. The folder is
// joined with a slash, so "/r" and "foo.md" become /r/foo.md.
std::vector<ProjectFileNode> nodesNamed(const QString& folder, const QStringList& names) {
    std::vector<ProjectFileNode> out;
    for (const QString& name : names)
        out.push_back(ProjectFileNode{QUrl::fromLocalFile(folder + "/" + name), false, 1, {}});
    return out;
}

// "name@depth" per row, with "/" after an expanded folder's name.
QStringList shownRows(const ProjectFilesModel& model) {
    // Depth counts from the root's children at 0, so an open src holding an open lib with a.cpp
    // reads "src/@0", "lib/@1", "a.cpp@2". A collapsed folder carries no slash and looks the same
    // as a file.
    QStringList out;
    for (const auto& row : model.rows())
        out.append(row.node.url.fileName() + (model.expanded().contains(row.id()) ? "/" : "") + "@" +
                   QString::number(row.depth));
    return out;
}

// Runs the event loop until no folder is loading, and returns false if that takes longer than
// waitMs. With nothing loading it returns at once, so call it after the request it should wait
// for.
bool settled(const ProjectFilesModel& model) {
    return QTest::qWaitFor([&] { return model.loading().isEmpty(); }, waitMs);
}

TEST(ProjectFilesModelRoot, NormalisedRootsChangeNothingAndEmptyClears) {
    HeldWork work;
    ProjectFilesModel model(work.lister(), work.searcher());
    model.setRoot(QStringLiteral("/t/p"));
    ASSERT_EQ(model.rootPath(), QStringLiteral("/t/p"));
    // The spies are attached after the first setRoot, so its own signals are not counted.
    QSignalSpy rootChanged(&model, &ProjectFilesModel::rootPathChanged);
    QSignalSpy loadingChanged(&model, &ProjectFilesModel::loadingChanged);
    // All three spellings clean to /t/p; in the last, the ".." cancels the q before it. No signal
    // and still a single listing show that the model compares cleaned paths and does not reload.
    for (const char* same : {"/t/p/", "/t/./p", "/t/q/../p"}) model.setRoot(QString::fromLatin1(same));
    EXPECT_EQ(rootChanged.count(), 0);
    EXPECT_EQ(loadingChanged.count(), 0);
    EXPECT_EQ(work.listings.size(), 1u);

    // An empty string and no value both mean no root. The listing is never answered, so the folder
    // is still loading when the root is cleared, and loading() must be emptied by the clearing
    // itself.
    for (const std::optional<QString>& none : {std::optional<QString>(QString()), std::optional<QString>()}) {
        model.setRoot(QStringLiteral("/t/p"));
        model.setRoot(none);
        EXPECT_FALSE(model.rootPath().has_value());
        EXPECT_TRUE(model.loading().isEmpty());
        EXPECT_TRUE(model.rows().isEmpty());
    }
}

TEST(ProjectFilesModelListing, FoldersListedLazilyAndKeptAcrossCollapse) {
    Tree tree;
    tree.file(QStringLiteral("node_modules/pkg/index.js"));
    tree.file(QStringLiteral("build/out.o"));
    tree.file(QStringLiteral(".env"));
    tree.file(QStringLiteral("App.app/Contents/Info.plist"));
    tree.file(QStringLiteral("src/lib/a.cpp"));
    tree.link(tree.path(QStringLiteral("src")), QStringLiteral("srclink"));
    HeldWork work;
    work.passThrough = true;
    ProjectFilesModel model(work.lister(), work.searcher());
    model.setRoot(tree.path());
    ASSERT_TRUE(settled(model));
    // Only the root's level is listed, and .env is left out as a hidden name. Generated folders
    // such as node_modules do appear here, although search skips them.
    EXPECT_EQ(shownRows(model), (QStringList{"App.app@0", "build@0", "node_modules@0", "src@0", "srclink@0"}));
    const auto link = model.node(tree.path(QStringLiteral("srclink")));
    ASSERT_TRUE(link.has_value());
    EXPECT_FALSE(link->isFolder);
    // A link to a folder counts as a file, so the request to expand it has to be ignored.
    model.setExpanded(*link, true);
    EXPECT_TRUE(model.expanded().isEmpty());

    model.setExpanded(*model.node(tree.path("src")), true);
    ASSERT_TRUE(settled(model));
    model.setExpanded(*model.node(tree.path("src/lib")), true);
    ASSERT_TRUE(settled(model));
    EXPECT_EQ(shownRows(model),
              (QStringList{"App.app@0", "build@0", "node_modules@0", "src/@0", "lib/@1", "a.cpp@2", "srclink@0"}));
    // Taken before collapsing: opening src again must bring back lib, still expanded, and its
    // child from what the model kept, without one more listing.
    const size_t loadsBefore = work.listings.size();
    model.setExpanded(*model.node(tree.path("src")), false);
    EXPECT_EQ(shownRows(model), (QStringList{"App.app@0", "build@0", "node_modules@0", "src@0", "srclink@0"}));
    model.setExpanded(*model.node(tree.path("src")), true);
    EXPECT_EQ(shownRows(model),
              (QStringList{"App.app@0", "build@0", "node_modules@0", "src/@0", "lib/@1", "a.cpp@2", "srclink@0"}));
    EXPECT_EQ(work.listings.size(), loadsBefore);
}

TEST(ProjectFilesModelListing, ResultsThatArriveLateOrOutOfOrder) {
    HeldWork work;
    ProjectFilesModel model(work.lister(), work.searcher());

    // The root changed to an unrelated folder while the old one's listing was held back.
    model.setRoot(QStringLiteral("/old/p"));
    // Requests are numbered as they come: 0 is /old/p, 1 is /new/q from this call, and 2 and 3 are
    // the explicit loads of /new/q below.
    model.setRoot(QStringLiteral("/new/q"));
    work.release(0, nodesNamed("/old/p", {"a"}));
    // No change is expected, so there is no condition to wait for. Spinning the loop briefly gives
    // a wrongly accepted result the chance to show.
    QTest::qWait(20);
    EXPECT_FALSE(model.listings().contains("/old/p"));
    EXPECT_FALSE(model.failures().contains("/old/p"));
    EXPECT_TRUE(model.loading().contains("/new/q"));

    // Two loads of one folder, the newer one released first: the newer listing stays.
    model.load(QStringLiteral("/new/q"));
    ASSERT_EQ(work.listings.size(), 3u);
    work.release(2, nodesNamed("/new/q", {"newer"}));
    ASSERT_TRUE(settled(model));
    // The older load ends last and with an error. It must neither replace the newer rows nor leave
    // a failure behind.
    work.release(1, ProjectFiles::ListError{QStringLiteral("older failure")});
    QTest::qWait(20);
    EXPECT_EQ(shownRows(model), QStringList{"newer@0"});
    EXPECT_TRUE(model.failures().isEmpty());
    EXPECT_TRUE(model.loading().isEmpty());

    // A failed read shows the folder empty with the system's text.
    model.load(QStringLiteral("/new/q"));
    work.release(3, ProjectFiles::ListError{QStringLiteral("Permission denied")});
    ASSERT_TRUE(settled(model));
    // The earlier "newer" row is gone: a failure replaces the folder's listing rather than keeping
    // the last good one.
    EXPECT_EQ(model.listings().value("/new/q"), QList<ProjectFileNode>{});
    EXPECT_EQ(model.failures().value("/new/q"), QStringLiteral("Permission denied"));
}

TEST(ProjectFilesModelListing, UnreadableFolderRecordsTheSystemsText) {
    // Mode bits do not stop root from reading, so a locked folder on disk would list normally. The
    // held lister supplies the refusal instead.
    if (::geteuid() == 0) {
        // Root reads everything: the refusal is what the lister reports for someone who may not.
        HeldWork work;
        ProjectFilesModel model(work.lister(), work.searcher());
        model.setRoot(QStringLiteral("/locked"));
        work.release(0, ProjectFiles::ListError{QString::fromLocal8Bit(std::strerror(EACCES))});
        ASSERT_TRUE(settled(model));
        EXPECT_TRUE(model.rows().isEmpty());
        EXPECT_EQ(model.failures().value("/locked"), QString::fromLocal8Bit(std::strerror(EACCES)));
        return;
    }
    Tree tree;
    tree.file(QStringLiteral("locked/x"));
    ::chmod(QFile::encodeName(tree.path("locked")).constData(), 0);
    // Built without arguments, the model reads the disk itself. The folder stays at mode 0 until
    // the load has settled, and gets its mode back so that the temporary folder can be removed.
    ProjectFilesModel model;
    model.setRoot(tree.path("locked"));
    ASSERT_TRUE(settled(model));
    ::chmod(QFile::encodeName(tree.path("locked")).constData(), 0755);
    EXPECT_EQ(model.failures().value(tree.path("locked")), QString::fromLocal8Bit(std::strerror(EACCES)));
}

TEST(ProjectFilesModelWatching, ChangesShowOnlyWhileActive) {
    for (const bool active : {true, false}) {
        Tree tree;
        tree.file(QStringLiteral("sub/old.txt"));
        ProjectFilesModel model;
        model.setRoot(tree.path());
        if (active) model.activate();
        ASSERT_TRUE(settled(model));
        model.setExpanded(*model.node(tree.path("sub")), true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(tree.path("sub")); }, waitMs));
        // An active model watches the root and each expanded folder, here two paths; one that was
        // never activated watches nothing, though it still loads what is expanded.
        const QSet<QString> watched = active ? QSet<QString>{tree.path(), tree.path("sub")} : QSet<QString>();
        EXPECT_EQ(model.watchers(), watched);

        tree.file(QStringLiteral("new-root.txt"));
        tree.file(QStringLiteral("sub/new-sub.txt"));
        // Looks at both levels, so a change noticed in the root but missed in the expanded
        // subfolder does not pass.
        const auto bothShown = [&] {
            return model.node(tree.path("new-root.txt")).has_value() &&
                   model.node(tree.path("sub/new-sub.txt")).has_value();
        };
        if (active) {
            EXPECT_TRUE(QTest::qWaitFor(bothShown, waitMs));
        } else {
            // Gives a change time to surface, so that the checks below mean it was ignored and not
            // merely late.
            QTest::qWait(300);
            EXPECT_FALSE(model.node(tree.path("new-root.txt")).has_value());
            EXPECT_FALSE(model.node(tree.path("sub/new-sub.txt")).has_value());
            bool refreshed = false;
            // The callback marks the end of the refresh. Both folders must be read again by then,
            // since bothShown is checked at once without another wait.
            model.refresh(false, [&] { refreshed = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed; }, waitMs));
            EXPECT_TRUE(bothShown());
        }
        model.shutdown();
        EXPECT_TRUE(model.watchers().isEmpty());
    }
}

TEST(ProjectFilesModelWatching, RemovedRootKeepsItsWatcherAndRecordsAFailure) {
    auto tree = std::make_unique<Tree>();
    tree->file(QStringLiteral("a.txt"));
    // Copied now because the Tree that knows the path is destroyed before the path is last used.
    const QString root = tree->path();
    ProjectFilesModel model;
    model.setRoot(root);
    model.activate();
    ASSERT_TRUE(settled(model));
    ASSERT_TRUE(model.node(root + "/a.txt").has_value());
    tree.reset();
    // Nothing asks for a reload here; the failure has to come from the watcher noticing that the
    // root is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.failures().contains(root); }, waitMs));
    EXPECT_EQ(model.failures().value(root), QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_TRUE(model.rows().isEmpty());
    EXPECT_EQ(model.watchers(), QSet<QString>{root});
}

TEST(ProjectFilesModelSearch, QueriesTrimmedAndStaleWalksDropped) {
    HeldWork work;
    ProjectFilesModel model(work.lister(), work.searcher());
    model.search(QStringLiteral("foo"));  // no root: idle at once
    EXPECT_TRUE(work.walks.empty());
    model.setRoot(QStringLiteral("/r"));

    model.search(QStringLiteral(" \tfoo\t "));
    ASSERT_EQ(work.walks.size(), 1u);
    EXPECT_EQ(work.walks[0].needle, QStringLiteral("foo"));
    EXPECT_TRUE(model.isSearching());
    // The same result is used again for the stale walks below. As it holds a match and the
    // truncated flag, wrongly applying it would be visible.
    ProjectFiles::SearchResult found;
    found.matches = nodesNamed("/r", {"foo.md"});
    found.truncated = true;
    work.walks[0].promise->addResult(found);
    work.walks[0].promise->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isSearching(); }, waitMs));
    EXPECT_EQ(model.searchNeedle(), QStringLiteral("foo"));
    EXPECT_EQ(model.searchResults().size(), 1);
    EXPECT_TRUE(model.searchTruncated());
    // The listing of /r is never answered, so this node can come only from the search results:
    // node() looks there as well as in the tree.
    EXPECT_TRUE(model.node("/r/foo.md").has_value());

    // Spaces alone clear at once without walking.
    model.search(QStringLiteral("   "));
    EXPECT_EQ(work.walks.size(), 1u);
    EXPECT_FALSE(model.searchNeedle().has_value());
    EXPECT_TRUE(model.searchResults().isEmpty());
    EXPECT_FALSE(model.searchTruncated());

    // A root change while a walk is held back: nothing applied, and no search shown as running.
    model.search(QStringLiteral("bar"));
    // Changing the root must end the running search by itself, before walk 1 is answered.
    model.setRoot(QStringLiteral("/other"));
    EXPECT_FALSE(model.isSearching());
    work.walks[1].promise->addResult(found);
    work.walks[1].promise->finish();
    QTest::qWait(20);
    EXPECT_FALSE(model.isSearching());
    EXPECT_TRUE(model.searchResults().isEmpty());
    EXPECT_FALSE(model.searchNeedle().has_value());

    // An older walk that ends after a newer query is dropped.
    model.search(QStringLiteral("one"));
    model.search(QStringLiteral("two"));
    // Walk 2 belongs to "one" and walk 3 to "two". Only the stale one is answered, so the model
    // must still be searching and have no results.
    work.walks[2].promise->addResult(found);
    work.walks[2].promise->finish();
    QTest::qWait(20);
    EXPECT_TRUE(model.isSearching());
    EXPECT_TRUE(model.searchResults().isEmpty());
}

TEST(ProjectFilesModelSearch, RealWalkThroughTheModel) {
    Tree tree;
    tree.file(QString::fromUtf8("docs/Café.md"));
    tree.file(QStringLiteral("node_modules/cafe.md"));
    ProjectFilesModel model;
    model.setRoot(tree.path());
    model.search(QStringLiteral("CAFE"));
    // The needle is set once a walk has been applied, so it serves as the signal that the results
    // can be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.searchNeedle().has_value(); }, waitMs));
    ASSERT_EQ(model.searchResults().size(), 1);
    // The query differs from the name in case and in the accent. The plain cafe.md is absent
    // because node_modules is not walked.
    EXPECT_EQ(model.searchResults()[0].id(), tree.path(QString::fromUtf8("docs/Café.md")));
}

}  // namespace project_files_model_test
