/*
 * Drives the files pane over a real folder and store, checking its column width, its notices, its
 * detail side, searching, folder access and a failed save. Each test builds a Fixture, makes its
 * own ProjectFilesModel and lays a pane over it. The pane turns changes of the workspace's root
 * folder into calls on the model, while expansion, selection and the open document live in the
 * model and outlast the pane. Listings and loads may finish later, so tests wait for them, whereas
 * effects checked without a wait have to be in place when the call returns.
 */
#include "common/prefs/DefaultsSuite.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "support/StoreLocks.h"
#include "widgets/ui/RailResizeHandle.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/ProjectFileList.h"
#include "workspace/ui/WorkspaceFilesPane.h"
#include "workspace/ui/ProjectFolderAccessTesting.h"
#include "../library/store_support.h"

#include "SettledDocuments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace workspace_files_pane_test {

constexpr int waitMs = 5000;

// Member order matters: the suites take their file paths from dir, and context comes from
// container, so each has to be declared after what it uses. The folder on disk is p, holding an
// empty main.c and an empty folder sub.
struct Fixture {
    QTemporaryDir dir;
    QString root;
    SettledDocuments settled;
    QString file = storetest::tempStorePath(QStringLiteral("files-pane.store"));
    std::unique_ptr<ModelContainer> container = storetest::open(file, 200);
    ModelContext* context = container->mainContext();
    Workspace* workspace = nullptr;
    DefaultsSuite suite{dir.path() + "/app-group.json"};
    DefaultsSuite grantSuite{dir.path() + "/grants.json"};
    GrantedFoldersStore grants{grantSuite};
    Fixture() {
        root = QDir::cleanPath(dir.path() + "/p");
        QDir().mkpath(root + "/sub");
        QFile f(root + "/main.c");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        workspace->setRootFolderPath(root);
        context->insert(workspace);
        // save() hands back an error if there is one, so false means the workspace was stored.
        EXPECT_FALSE(context->save());
    }
    // Makes a new pane over the caller's model, so two panes can be laid over the same model in
    // turn. The pane keeps a pointer to the model; tests declare the model first, so it is
    // destroyed last.
    std::unique_ptr<WorkspaceFilesPane> pane(ProjectFilesModel& model, const QString& search = {}) {
        auto p = std::make_unique<WorkspaceFilesPane>(workspace, &model, context, suite, search);
        p->setFolderGrants(FolderGrants::of(grants));
        return p;
    }
};

TEST(WorkspaceFilesPane, ColumnWidthAndHandleRange) {
    Fixture f;
    ProjectFilesModel model;
    // A stored 320 is cut to 200 in a pane 500 wide, no stored width gives 320 in a pane 1600
    // wide, and a stored 150 is used as it is. The max is read just in the case that drags.
    const struct {
        int width;
        std::optional<double> stored;
        int column;
        double max;
    } cases[] = {{500, 320, 200, 200}, {1600, std::nullopt, 320, 900}, {1600, 150, 150, 900}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The cases share one suite, so the second has to remove the 320 that the first one
        // stored.
        if (c.stored)
            f.suite.setDouble(QString::fromLatin1(WorkspaceFilesPane::treeWidthKey), *c.stored);
        else
            f.suite.remove(QString::fromLatin1(WorkspaceFilesPane::treeWidthKey));
        auto pane = f.pane(model);
        pane->resize(c.width, 400);
        pane->show();
        QApplication::processEvents();
        EXPECT_EQ(pane->treeColumn()->width(), c.column);
        // Only a drag stores a width.
        EXPECT_EQ(f.suite.hasStoredValue(QString::fromLatin1(WorkspaceFilesPane::treeWidthKey)), c.stored.has_value());
        // Starting from 320, a drag of 800 to the right would give 1120. That is past the limit of
        // 900, so both the stored value and the column have to stop there.
        if (c.width == 1600 && !c.stored) {
            RailResizeHandle* handle = pane->handle();
            const QPoint grip(RailResizeHandle::stripWidth / 2, handle->height() / 2);
            QTest::mousePress(handle, Qt::LeftButton, {}, grip);
            // Built by hand so that the event says the left button is held during the move, which
            // is what makes it a drag. sendEvent delivers it before the release follows.
            QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(800, 0)),
                             handle->mapToGlobal(QPointF(grip + QPoint(800, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(800, 0));
            EXPECT_EQ(f.suite.doubleValue(QString::fromLatin1(WorkspaceFilesPane::treeWidthKey)), c.max);
            EXPECT_EQ(pane->treeColumn()->width(), int(c.max));
        }
    }
}

TEST(WorkspaceFilesPane, NoticesFollowTheFolder) {
    Fixture f;
    ProjectFilesModel model;
    f.workspace->setRootFolderPath(QString());
    auto pane = f.pane(model);
    pane->show();
    ASSERT_TRUE(pane->notice());
    EXPECT_EQ(pane->notice()->title(), "No Project Folder");
    // This path exists but is a file, which has to count as a folder not found. No events are
    // processed in between, so the pane must react within the setter call.
    f.workspace->setRootFolderPath(f.root + "/main.c");
    ASSERT_TRUE(pane->notice());
    EXPECT_EQ(pane->notice()->title(), "Project Folder Not Found");
    f.workspace->setRootFolderPath(f.root);
    EXPECT_EQ(pane->notice(), nullptr);
    EXPECT_EQ(model.rootPath(), f.root);
    // Another folder while shown: the model is re-rooted once.
    const QString other = QDir::cleanPath(f.dir.path() + "/q");
    QDir().mkpath(other);
    int reroots = 0;
    // Connected after the first root was set, so the count covers nothing but the move to q.
    QObject::connect(&model, &ProjectFilesModel::rootPathChanged, [&] { ++reroots; });
    f.workspace->setRootFolderPath(other);
    EXPECT_EQ(model.rootPath(), other);
    EXPECT_EQ(reroots, 1);
}

TEST(WorkspaceFilesPane, HidingKeepsStateAndShowingRestartsWatchers) {
    Fixture f;
    ProjectFilesModel model;
    auto pane = f.pane(model);
    pane->show();
    // The node for sub is dereferenced below, so the root has to be listed first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(f.root); }, waitMs));
    EXPECT_TRUE(model.isActive());
    model.setExpanded(*model.node(f.root + "/sub"), true);
    model.select(f.root + "/main.c");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.selectedDocument() != nullptr; }, waitMs));
    EXPECT_FALSE(model.watchers().isEmpty());
    pane->hide();
    EXPECT_FALSE(model.isActive());
    EXPECT_TRUE(model.watchers().isEmpty());
    // The first pane is destroyed and another is laid over the same model. Selection, expansion
    // and the open document are still there because the model holds them.
    pane.reset();
    auto again = f.pane(model);
    again->show();
    EXPECT_TRUE(model.isActive());
    EXPECT_FALSE(model.watchers().isEmpty());
    EXPECT_EQ(model.selection(), f.root + "/main.c");
    EXPECT_TRUE(model.expanded().contains(f.root + "/sub"));
    EXPECT_TRUE(model.selectedDocument());
}

// The detail side: the notice with nothing selected, a folder's card counting its entries only
// once it was listed, and the editor's stand-in for an open text file.
TEST(WorkspaceFilesPane, DetailShowsTheNoticeTheCardOrTheEditor) {
    Fixture f;
    // Written before sub is listed, so that the card's count later reads "1 item".
    QFile inner(f.root + "/sub/a.txt");
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();
    ProjectFilesModel model;
    auto pane = f.pane(model);
    pane->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(f.root); }, waitMs));
    ASSERT_TRUE(pane->detail());
    EXPECT_TRUE(pane->detail()->findChild<QLabel*>("selectAFile"));
    model.select(f.root + "/sub");
    auto* card = qobject_cast<FileInfoCard*>(pane->detail());
    ASSERT_TRUE(card);
    // Until the folder is listed the card has its kind and, if known, the modification date: two
    // facts or one, with no count among them.
    EXPECT_EQ(card->facts().size(), model.node(f.root + "/sub")->modified ? 2 : 1);
    EXPECT_EQ(card->facts().value(0).second, "Folder");
    model.setExpanded(*model.node(f.root + "/sub"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.listings().contains(f.root + "/sub"); }, waitMs));
    // Fetched again instead of reusing the pointer, since the pane may have put a new card in
    // place when the listing arrived.
    card = qobject_cast<FileInfoCard*>(pane->detail());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->facts().value(1), (QPair<QString, QString>{"Contains", "1 item"}));
    model.select(f.root + "/main.c");
    ASSERT_TRUE(model.selectedDocument());
    EXPECT_FALSE(qobject_cast<FileInfoCard*>(pane->detail()));
    EXPECT_FALSE(pane->detail()->findChild<QLabel*>("selectAFile"));
}

// The search is keyed by the text and the root: a new folder with the same text is searched.
TEST(WorkspaceFilesPane, ANewRootWithTheSameTextIsSearchedAgain) {
    Fixture f;
    const QString other = QDir::cleanPath(f.dir.path() + "/q");
    QDir().mkpath(other);
    QFile main(other + "/main.h");
    ASSERT_TRUE(main.open(QIODevice::WriteOnly));
    main.close();
    ProjectFilesModel model;
    auto pane = f.pane(model, "main");
    pane->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.searchNeedle() == "main" && !model.isSearching(); }, waitMs));
    EXPECT_EQ(model.searchResults().value(0).id(), f.root + "/main.c");
    f.workspace->setRootFolderPath(other);
    EXPECT_EQ(model.rootPath(), other);
    // The same condition already held for the old root. The wait therefore relies on the root
    // change having reset the needle or started a search before the setter returned; otherwise the
    // old main.c would still be the first result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.searchNeedle() == "main" && !model.isSearching(); }, waitMs));
    EXPECT_EQ(model.searchResults().value(0).id(), other + "/main.h");
    // Rebuilt explicitly so that the rows read next reflect the new results.
    pane->fileList()->rebuild();
    EXPECT_EQ(pane->fileList()->rowPaths(), QStringList{other + "/main.h"});
}

// Sandboxed without a grant: the notice asks even for a deleted folder; granting the same folder
// shows the browser with exactly one re-read that restarts the watchers, another one re-roots.
TEST(WorkspaceFilesPane, GrantingAccessShowsTheBrowserWithOneRefresh) {
    Fixture f;
    // The sandbox check reads the variable at each call; the guard unsets it however the test ends.
    struct Sandboxed {
        Sandboxed() { qputenv("APP_SANDBOX_CONTAINER_ID", "orvel-test"); }
        ~Sandboxed() { qunsetenv("APP_SANDBOX_CONTAINER_ID"); }
    } sandbox;
    // With the folder gone, the pane could also report it as not found; the request for access has
    // to win.
    QDir(f.root).removeRecursively();
    int rootReads = 0;
    // Both functions do their work on the spot and return finished futures, so no background read
    // can blur the count. Reads of sub or of another folder are not counted.
    ProjectFilesModel model(
        [&](const QString& path, bool followLink) {
            if (path == f.root) ++rootReads;
            return QtFuture::makeReadyFuture(
                ProjectFilesModel::ListResult(ProjectFiles::list(QUrl::fromLocalFile(path), followLink)));
        },
        [](const QString& root, const QString& needle) {
            return QtFuture::makeReadyFuture(ProjectFiles::search(QUrl::fromLocalFile(root), needle));
        });
    auto pane = f.pane(model);
    // The panel reads this variable at each call, so assigning to it later changes what the person
    // picks next.
    std::optional<QString> answer = f.root;
    const ProjectFolderAccessTesting::ScopedPanel panel([&](const FolderPanelRequest&) { return answer; });
    pane->show();
    ASSERT_TRUE(pane->notice());
    EXPECT_EQ(pane->notice()->title(), QStringLiteral("Allow Access to \u201Cp\u201D"));
    ASSERT_EQ(pane->notice()->buttons().size(), 2);
    QDir().mkpath(f.root);
    // Pending events are run before the count is taken, so that the difference below comes from
    // the grant alone.
    QApplication::processEvents();
    const int before = rootReads;
    pane->notice()->buttons()[0]->click();
    EXPECT_EQ(pane->notice(), nullptr);
    EXPECT_EQ(rootReads, before + 1);
    EXPECT_FALSE(model.watchers().isEmpty());
    EXPECT_EQ(f.workspace->rootFolderPath(), f.root);

    const QString other = QDir::cleanPath(f.dir.path() + "/q");
    QDir().mkpath(other);
    answer = other;
    // The notice with its button is gone by now, so the action is called directly. Picking a
    // folder other than the workspace's changes the root instead of re-reading it.
    pane->grantProjectAccess();
    EXPECT_EQ(f.workspace->rootFolderPath(), other);
    EXPECT_EQ(model.rootPath(), other);
}

// Another process holds the store's lock while a folder is chosen: the root stays and the
// alert shows the save's error; dismissing it lets the same failure be told again.
TEST(WorkspaceFilesPane, AFailedSaveShowsTheAlert) {
    Fixture f;
    // A real folder, so that the choice is valid and the save is the one step that can fail.
    const QString other = QDir::cleanPath(f.dir.path() + "/q");
    QDir().mkpath(other);
    ProjectFilesModel model;
    auto pane = f.pane(model);
    const ProjectFolderAccessTesting::ScopedPanel panel(
        [&](const FolderPanelRequest&) { return std::optional<QString>(other); });
    pane->show();
    // Taken after the fixture has saved and the pane is up. BEGIN IMMEDIATE reserves SQLite's
    // write lock at once, so the pane's save is refused. If the lock were not held, the save would
    // succeed and the test would prove nothing.
    orveltest::LockingCli cli(f.file, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    pane->chooseProjectFolder();
    ASSERT_TRUE(pane->actionError());
    ASSERT_TRUE(pane->alert());
    EXPECT_EQ(pane->alert()->windowTitle(), QStringLiteral("Couldn\u2019t Do That"));
    EXPECT_EQ(pane->alert()->text(), *pane->actionError());
    // The new path must not linger in the record after the failed save, nor may the model move to
    // it.
    EXPECT_EQ(f.workspace->rootFolderPath(), f.root);
    EXPECT_EQ(model.rootPath(), f.root);
    QTest::keyClick(pane->alert(), Qt::Key_Escape);
    EXPECT_FALSE(pane->actionError());
}

}  // namespace workspace_files_pane_test
