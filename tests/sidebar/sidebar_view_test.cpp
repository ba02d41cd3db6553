// The sidebar as a person meets it, driven offscreen over a real library store file and the
// window's state: clicks on its rows and the selection rules they run, the repair of a
// selection whose object went away, sections collapsing across a relaunch, connections
// dropped on a workspace row (also while another process holds the store's write lock), the
// workspace row's "New Connection Here…" and a favourite's double-click.

#include "sidebar_support.h"

#include "automation/approvals/TrustRequestCenter.h"
#include "common/prefs/DefaultsSuite.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/SidebarView.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>

namespace sidebar_view_test {

using namespace sidebartest;

namespace {

// These tests act on a shown SidebarView through events sent to its tree's viewport, through menu
// actions, or by changing the UIState and ModelContext it was built on, and then compare the view,
// the state and the stored objects. Rows are named by SidebarItem: the model turns an item into an
// index, and the view turns the index into a rectangle to aim at. What must be true at first
// appearance has to be set before the first call that reaches view(), because that call builds and
// shows the sidebar. gtest makes a new fixture for each test, so the store file and window state
// start fresh, while the app group defaults and the shared TrustRequestCenter do not.
class SidebarViewTest : public ::testing::Test {
protected:
    // Expansion is kept in the app group defaults, outside the fixture, so it would carry over
    // between tests. Without this, the false that SectionsKeepTheirExpansion stores for favorites
    // could leave that section collapsed in a later test.
    void SetUp() override {
        for (SidebarModel::Section s : SidebarModel::allSections())
            appGroupDefaults().remove(SidebarModel::expansionKey(s));
    }

    // Builds the sidebar on first use and returns the same one afterwards. indexOf, click and drop
    // all go through here, so calling one of them early also fixes the moment the view first
    // appears.
    SidebarView& view() {
        if (!view_) view_ = open();
        return *view_;
    }
    // Makes an additional view over the same state and context without touching view_. A test can
    // therefore stand up a second sidebar that has to read its expansion from the defaults, as
    // after a relaunch, while the first one still exists.
    std::unique_ptr<SidebarView> open() {
        auto v = std::make_unique<SidebarView>(&ui, library.context);
        v->resize(300, 1000);
        v->show();
        // EXPECT is used because gtest's ASSERT macros return without a value, which does not
        // compile in a method that returns one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        return v;
    }

    QModelIndex indexOf(const SidebarItem& item) { return view().model()->indexOf(item); }
    void click(const SidebarItem& item) {
        const QRect rect = view().rowRect(indexOf(item));
        // A failed ASSERT leaves only this helper. The calling test carries on, so later failures
        // in it may just follow from a click that never happened.
        ASSERT_FALSE(rect.isEmpty());
        // The tree is an item view, which takes its mouse events on the viewport, and rowRect is
        // used here as viewport coordinates.
        QTest::mouseClick(view().tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    bool isEchoed(const Workspace* w) {
        return indexOf(SidebarItem::workspace(w->id())).data(SidebarModel::IsEchoedRole).toBool();
    }

    // A drag from the connection list: text with one id per line, entering, then dropped.
    bool drop(const QString& text, const Workspace* target, bool* highlighted = nullptr) {
        // Both events below point at this object and do not own it, so it has to outlive them on
        // the stack.
        QMimeData data;
        data.setText(text);
        const QPoint at = view().rowRect(indexOf(SidebarItem::workspace(target->id()))).center();
        QWidget* viewport = view().tree()->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        // The highlight is read between the two events because it exists only while the drag is
        // over the row; DroppedIdsMoveConnections checks that it is gone once the drop is done.
        if (highlighted) *highlighted = view().dropTarget().has_value();
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
        // Both conditions must hold: an accepted event whose action was set to IgnoreAction still
        // counts as a refused drop.
        return dropped.isAccepted() && dropped.dropAction() != Qt::IgnoreAction;
    }

    // Declared before view_ together with ui, so both are destroyed after it; the view was given
    // pointers to the state and the context. The store is a real file because some tests lock it
    // from another process or open it a second time.
    Library library{storeFile()};
    UIState ui;
    std::unique_ptr<SidebarView> view_;
};

// QUuid writes lower-case digits, so this upper-cases them; the drop handler has to recognise an
// id in this form, without braces.
QString idText(const Connection* c) { return c->id().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

TEST_F(SidebarViewTest, ClickingRowsRunsTheSelectionRules) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Workspace* other = library.workspace(QStringLiteral("Other"));
    Connection* fav = library.connection(QStringLiteral("fav"), QStringLiteral("postgres"), w);
    Connection* elsewhere = library.connection(QStringLiteral("elsewhere"), QStringLiteral("postgres"), other);
    fav->setIsFavorite(true);
    library.save();
    // Neither rule runs when the view first appears.
    ui.setSelection(SidebarItem::favorite(fav->id()));
    // Both values contradict the selected favourite on purpose. Had the rules run at first show,
    // "abc" would have been cleared and the selected connection changed to fav, as the click
    // further down does.
    ui.setSearchText(QStringLiteral("abc"));
    ui.setSelectedConnectionID(elsewhere->id());
    view();
    EXPECT_EQ(ui.searchText(), QStringLiteral("abc"));
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(elsewhere->id()));
    EXPECT_EQ(view().minimumWidth(), 220);
    EXPECT_EQ(view().windowTitle(), QStringLiteral("Orvel"));

    // The favourite is already selected at this point, so the selection has to move away first for
    // the later click on it to be a change.
    click(SidebarItem::library(LibraryFilter::all));
    EXPECT_EQ(ui.selection(), SidebarItem::library(LibraryFilter::all));
    EXPECT_FALSE(isEchoed(w));
    // Choosing the favourite clears the search and selects its connection; its workspace is echoed.
    click(SidebarItem::favorite(fav->id()));
    EXPECT_EQ(ui.selection(), SidebarItem::favorite(fav->id()));
    EXPECT_EQ(ui.searchText(), QString());
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(fav->id()));
    EXPECT_TRUE(isEchoed(w));
    EXPECT_FALSE(isEchoed(other));
    EXPECT_TRUE(indexOf(SidebarItem::favorite(fav->id())).data(SidebarModel::IsCurrentConnectionRole).toBool());
    click(SidebarItem::library(LibraryFilter::all));
    EXPECT_FALSE(isEchoed(w));
    // Leaving for a library filter ends the echo but keeps the selected connection; the echo
    // depends on the sidebar selection as well, not on the connection alone.
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(fav->id()));
    // A workspace that holds the selected connection keeps it; one that does not clears it.
    click(SidebarItem::workspace(w->id()));
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(fav->id()));
    click(SidebarItem::workspace(other->id()));
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(other->id()));
    EXPECT_EQ(ui.selectedConnectionID(), std::nullopt);
    // The buttons select nothing.
    const QRect button = view().rowRect(view().model()->indexOf(SidebarModel::RowKind::newWorkspace));
    // click() takes a SidebarItem, and this row is looked up by its RowKind instead, so the mouse
    // event is sent by hand.
    QTest::mouseClick(view().tree()->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(other->id()));
    // A selection made elsewhere shows in the list.
    ui.setSelection(SidebarItem::accounts());
    // Compares the whole selection list, so a row left selected from before would fail the test as
    // well.
    EXPECT_EQ(view().tree()->selectionModel()->selectedIndexes(), QModelIndexList{indexOf(SidebarItem::accounts())});
}

TEST_F(SidebarViewTest, ChangedLibraryRepairsTheSelection) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* fav = library.connection(QStringLiteral("fav"), QStringLiteral("postgres"), w);
    fav->setIsFavorite(true);
    Tag* t = library.tag(QStringLiteral("t"));
    library.save();
    // A selection naming nothing in the library is left alone on the first show.
    const SidebarItem missing = SidebarItem::tag(QUuid::createUuid());
    ui.setSelection(missing);
    view();
    EXPECT_EQ(ui.selection(), missing);

    ui.setSelection(SidebarItem::tag(t->id()));
    // The checks come straight after save() with no event processing between, so the repair has to
    // be finished by the time save() returns.
    library.context->remove(t);
    library.save();
    // Only two things are fixed here: something is selected, and it is not the removed tag. Which
    // row takes over is left open.
    ASSERT_TRUE(ui.selection());
    EXPECT_NE(ui.selection(), SidebarItem::tag(t->id()));

    ui.setSelection(SidebarItem::favorite(fav->id()));
    // The connection itself stays in the library; only its favourite row goes. A repair that
    // merely looked for deleted objects would miss this case.
    fav->setIsFavorite(false);
    library.save();
    ASSERT_TRUE(ui.selection());
    EXPECT_NE(ui.selection(), SidebarItem::favorite(fav->id()));
    EXPECT_FALSE(indexOf(SidebarItem::favorite(fav->id())).isValid());
    // This was the only favourite, so the section disappears with its last row instead of staying
    // empty at the top.
    EXPECT_NE(view().model()->sections().first(), SidebarModel::Section::favorites);
}

TEST_F(SidebarViewTest, SectionsKeepTheirExpansion) {
    Connection* c = library.connection(QStringLiteral("c"));
    library.save();
    view();
    // There is no favourite yet, so the favorites section is absent and workspaces comes first.
    EXPECT_EQ(view().model()->sections().first(), SidebarModel::Section::workspaces);
    const QModelIndex tags = view().model()->indexOf(SidebarModel::Section::tags);
    EXPECT_TRUE(view().tree()->isExpanded(tags));
    view().tree()->collapse(tags);
    // Asking for a stored value first shows that the false read next was written by the collapse
    // and is not the result of a missing key.
    EXPECT_TRUE(appGroupDefaults().hasStoredValue(QStringLiteral("sidebar.expanded.tags")));
    EXPECT_FALSE(appGroupDefaults().boolValue(QStringLiteral("sidebar.expanded.tags")));
    {
        const auto again = open();
        EXPECT_FALSE(again->tree()->isExpanded(again->model()->indexOf(SidebarModel::Section::tags)));
        // The library section is checked too, so that one collapsed section is seen not to
        // collapse the others.
        EXPECT_TRUE(again->tree()->isExpanded(again->model()->indexOf(SidebarModel::Section::library)));
    }
    // Marking a favourite brings the section, expanded, above Workspaces.
    c->setIsFavorite(true);
    library.save();
    ASSERT_EQ(view().model()->sections().first(), SidebarModel::Section::favorites);
    EXPECT_TRUE(view().tree()->isExpanded(view().model()->indexOf(SidebarModel::Section::favorites)));
    view().tree()->expand(view().model()->indexOf(SidebarModel::Section::tags));
    // Expanding overwrites the false stored by the earlier collapse, so the key follows the tree
    // in both directions.
    EXPECT_TRUE(appGroupDefaults().boolValue(QStringLiteral("sidebar.expanded.tags")));
    // Unless it was collapsed before.
    appGroupDefaults().setBool(QStringLiteral("sidebar.expanded.favorites"), false);
    // The existing view has favorites expanded already, so the stored false is checked on a newly
    // opened one.
    const auto again = open();
    EXPECT_FALSE(again->tree()->isExpanded(again->model()->indexOf(SidebarModel::Section::favorites)));
}

TEST_F(SidebarViewTest, DroppedIdsMoveConnections) {
    Workspace* target = library.workspace(QStringLiteral("Target"));
    Workspace* source = library.workspace(QStringLiteral("Source"));
    Connection* a = library.connection(QStringLiteral("a"), QStringLiteral("postgres"), source);
    Connection* b = library.connection(QStringLiteral("b"), QStringLiteral("postgres"), source);
    Connection* home = library.connection(QStringLiteral("home"), QStringLiteral("postgres"), target);
    library.save();
    view();

    bool highlighted = false;
    EXPECT_TRUE(drop(idText(a), target, &highlighted));
    EXPECT_TRUE(highlighted);
    EXPECT_FALSE(view().dropTarget());
    EXPECT_EQ(a->workspace(), target);
    // The drop handler saves by itself; the test does not call save() after the drop, so pending
    // changes here would mean the move was never written.
    EXPECT_FALSE(library.context->hasChanges());
    // home started in Target and a has just joined it, which makes 2.
    EXPECT_EQ(indexOf(SidebarItem::workspace(target->id())).data(SidebarModel::BadgeRole).toInt(), 2);

    // Already there: refused, nothing to save.
    EXPECT_FALSE(drop(idText(home), target));
    EXPECT_FALSE(library.context->hasChanges());
    // One new among several: accepted, that one moved.
    EXPECT_TRUE(drop(idText(home) + QStringLiteral("\n") + idText(a) + QStringLiteral("\r\n") + idText(b), target));
    // The dropped text mixes "\n" and "\r\n" and names home and a, which are already in Target.
    // Neither the line endings nor those two ids may keep b from moving.
    EXPECT_EQ(b->workspace(), target);
    EXPECT_FALSE(drop(QStringLiteral("hello"), target));
    // A refusal, whether for text without an id or for a connection already there, is silent; the
    // warning is kept for a failed save.
    EXPECT_FALSE(view().saveWarning());
    // A second container on the same file reads what was written to disk, independent of the
    // objects held in memory by the first.
    Library reopened(library.path);
    for (Connection* c : reopened.all<Connection>()) EXPECT_EQ(c->workspace()->name(), QStringLiteral("Target"));
}

TEST_F(SidebarViewTest, DropHighlightFollowsTheRowIdentity) {
    Workspace* target = library.workspace(QStringLiteral("Target"));
    library.save();
    view();
    QMimeData data;
    data.setText(QStringLiteral("anything"));
    const QPoint at = view().rowRect(indexOf(SidebarItem::workspace(target->id()))).center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view().tree()->viewport(), &enter);
    // The text names no connection and the row still takes the drag: the content is judged at the
    // drop, not on entering.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(view().dropTarget(), view().model()->identityAt(indexOf(SidebarItem::workspace(target->id()))));
    // Its selected state flips: a new row, whose highlight starts off.
    ui.setSelection(SidebarItem::workspace(target->id()));
    // A row's identity includes its selected state, so the remembered drop target no longer
    // matches the row now shown for the same workspace.
    EXPECT_NE(view().dropTarget(), view().model()->identityAt(indexOf(SidebarItem::workspace(target->id()))));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view().tree()->viewport(), &leave);
    EXPECT_FALSE(view().dropTarget());
    // Rows other than workspaces take no drop.
    QDragEnterEvent onFilter(view().rowRect(indexOf(SidebarItem::accounts())).center(), Qt::CopyAction, &data,
                             Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view().tree()->viewport(), &onFilter);
    EXPECT_FALSE(onFilter.isAccepted());
    EXPECT_FALSE(view().dropTarget());
}

TEST_F(SidebarViewTest, ListMenuOpensOnlyWhereARowHasNoMenu) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Tag* t = library.tag(QStringLiteral("t"));
    library.save();
    QStringList asked;
    // Built here instead of through view() so that the signals are connected before the window is
    // shown. It is stored in view_, so the helpers use this one.
    view_ = std::make_unique<SidebarView>(&ui, library.context);
    QObject::connect(view_.get(), &SidebarView::listMenuRequested, [&](const QPoint&) { asked << "list"; });
    QObject::connect(view_.get(), &SidebarView::tagMenuRequested, [&](Tag*, const QPoint&) { asked << "tag"; });
    view_->resize(300, 1000);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    const auto menuAt = [&](const SidebarItem& item) {
        // Emitting the tree's signal directly runs the view's handler without a real right click.
        // The handler must return with any menu still open, or the test would hang here.
        Q_EMIT view().tree()->customContextMenuRequested(view().rowRect(indexOf(item)).center());
    };
    menuAt(SidebarItem::tag(t->id()));
    EXPECT_EQ(asked, QStringList{"tag"});
    menuAt(SidebarItem::workspace(w->id()));
    // The workspace row opens a menu of its own, so neither signal fires and the list is
    // unchanged.
    EXPECT_EQ(asked, QStringList{"tag"});
    for (QMenu* m : view().findChildren<QMenu*>()) m->close();
    menuAt(SidebarItem::accounts());
    EXPECT_EQ(asked, (QStringList{"tag", "list"}));
}

TEST_F(SidebarViewTest, DropWhoseSaveFailsIsRefusedAndSaid) {
    Workspace* target = library.workspace(QStringLiteral("Target"));
    Workspace* source = library.workspace(QStringLiteral("Source"));
    Connection* a = library.connection(QStringLiteral("a"), QStringLiteral("postgres"), source);
    library.save();
    view();
    {
        // The other process holds SQLite's write lock for the length of this block. The library's
        // busy timeout is 200 ms, so the save in the drop handler gives up soon instead of waiting
        // for the lock.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        EXPECT_FALSE(drop(idText(a), target));
    }
    // The move is undone in memory too. If it were left pending, the next unrelated save would
    // carry it out after the user was told it failed.
    EXPECT_EQ(a->workspace(), source);
    EXPECT_FALSE(library.context->hasChanges());
    QMessageBox* warning = view().saveWarning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isVisible());
    // A modal box run with its own event loop would keep drop() from returning.
    EXPECT_FALSE(warning->isModal());
    EXPECT_EQ(warning->text(), QStringLiteral("Couldn't Move Connections"));
    EXPECT_FALSE(warning->informativeText().isEmpty());
    warning->close();
}

TEST_F(SidebarViewTest, RemoveFromFavoritesWhoseSaveFailsIsSaid) {
    Connection* c = library.connection(QStringLiteral("fav"));
    c->setIsFavorite(true);
    library.save();
    view();
    // The caller owns the menu that rowMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(view().rowMenu(indexOf(SidebarItem::favorite(c->id()))));
    ASSERT_TRUE(menu);
    // Picks the action by position, so the text is checked before it is triggered.
    QAction* remove = menu->actions().last();
    ASSERT_EQ(remove->text(), QStringLiteral("Remove from Favorites"));
    {
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        remove->trigger();
    }
    EXPECT_TRUE(c->isFavorite());
    ASSERT_TRUE(view().saveWarning());
    // The flag is back to true and the row is still listed, so the user can try again.
    EXPECT_TRUE(indexOf(SidebarItem::favorite(c->id())).isValid());
    view().saveWarning()->close();
    // The same action is triggered once more with the lock gone; the earlier failure must not have
    // left it unusable.
    remove->trigger();
    EXPECT_FALSE(c->isFavorite());
    EXPECT_FALSE(indexOf(SidebarItem::favorite(c->id())).isValid());
}

TEST_F(SidebarViewTest, NewConnectionHereSelectsAndPresetsTheWorkspace) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.save();
    ui.setSelection(SidebarItem::accounts());
    // Set beforehand to show that presetting the workspace leaves an already pending kind alone.
    ui.setPendingKind(ConnectionKind::ssh);
    std::unique_ptr<QMenu> menu(view().rowMenu(indexOf(SidebarItem::workspace(w->id()))));
    ASSERT_TRUE(menu);
    QAction* here = menu->actions().first();
    ASSERT_EQ(here->text(), QStringLiteral("New Connection Here\u2026"));
    here->trigger();
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(w->id()));
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(w->id()));
    EXPECT_TRUE(ui.isShowingAddSheet());
    EXPECT_EQ(ui.pendingKind(), std::optional<ConnectionKind>(ConnectionKind::ssh));
}

TEST_F(SidebarViewTest, DoubleClickSelectsAndOpensAFavorite) {
    Connection* c = library.connection(QStringLiteral("fav"), QStringLiteral("ssh"));
    c->setCredential(library.credential(QStringLiteral("me")));
    c->setIsFavorite(true);
    library.save();
    view();
    const QRect rect = view().rowRect(indexOf(SidebarItem::favorite(c->id())));
    // As the window system delivers it: a click, then the second press as a double-click.
    QTest::mouseClick(view().tree()->viewport(), Qt::LeftButton, {}, rect.center());
    // One click must only select; opening waits for the second press.
    EXPECT_TRUE(ui.openConnections().isEmpty());
    QTest::mouseDClick(view().tree()->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(ui.selection(), SidebarItem::favorite(c->id()));
    EXPECT_TRUE(ui.openConnections().contains(c));
}

TEST_F(SidebarViewTest, PendingRequestsShowOnTheAutomationRow) {
    view();
    // Looks the index up on each call, since an index kept across a model change may no longer be
    // valid.
    const auto badge = [&] { return indexOf(SidebarItem::automationRequests()).data(SidebarModel::BadgeRole).toInt(); };
    EXPECT_EQ(badge(), 0);
    TrustRequestCenter::Request request;
    request.id = QUuid::createUuid();
    // The center is shared by the whole process, so the request is removed again below; left
    // behind, it would show in the badge of later tests.
    TrustRequestCenter::shared().append(request);
    EXPECT_EQ(badge(), 1);
    TrustRequestCenter::shared().removeRequest(request.id);
    EXPECT_EQ(badge(), 0);
}

}  // namespace sidebar_view_test
