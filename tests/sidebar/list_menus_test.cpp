// The list column's menus as a person meets them, over a real library store file and the
// window's state: the row menu's target, the connection, credential and secret menus, the
// blank-area menu and the New menu, and saves refused by another process's write lock.

#include "sidebar_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/ConnectionKind.h"
#include "shell/SessionState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "sidebar/ui/ListBlankAreaMenu.h"
#include "sidebar/ui/menus/NewMenu.h"
#include "widgets/ui/LibraryHeader.h"
#include "support/StoreLocks.h"
#include "support/WithoutDuckDB.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QStringListModel>
#include <QToolButton>
#include <QDeadlineTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <cstdlib>
#include <cstring>

namespace list_menus_test {

using namespace sidebartest;

namespace {

// What a menu shows, top to bottom: "-" for a divider, "[Title]" for a section heading.
QStringList titlesOf(const QMenu* menu) {
    // Hidden actions are left out and the texts are taken raw, so the expected lists below hold
    // what the action stores: a doubled ampersand or a tab before a note appears as such. A
    // separator that has a text, like the one over the stored credentials, comes out as "[Add
    // Existing]".
    QStringList out;
    for (const QAction* a : menu->actions()) {
        if (!a->isVisible()) continue;
        if (a->isSeparator())
            out << (a->text().isEmpty() ? QStringLiteral("-") : QLatin1Char('[') + a->text() + QLatin1Char(']'));
        else
            out << a->text();
    }
    return out;
}

// The match is on the raw text, so a caller must pass the exact ellipsis, tab and note. Separators
// are passed over, which keeps a section heading from being taken for an item. The result is null
// when nothing matches, and it belongs to the menu, not to the caller.
QAction* itemOf(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text() == text) return a;
    return nullptr;
}

// Null stands both for a missing item and for an item without a submenu, so EXPECT_FALSE on the
// result covers either. The pointer is valid only while the parent menu lives.
QMenu* submenuOf(const QMenu* menu, const QString& text) {
    QAction* a = itemOf(menu, text);
    return a ? a->menu() : nullptr;
}

// Keeps the paths it is given instead of opening a file manager. Both folder calls write to the
// same list, so a test sees that a folder was asked for but not through which of the two, and the
// Failed callback is never called.
class RecordingRevealer : public FileRevealer {
public:
    void revealFolder(const QString& path) override { folders << path; }
    void revealFolderOrReport(const QString& path, Failed) override { folders << path; }
    void revealFile(const QString& path) override { files << path; }
    QStringList folders, files;
};

// Holds one store, one window state and at most one view for a test. Menus are built from the
// view, act on the store and the state, and the tests then read the result from both, often a
// second time through reopened().
class ListMenus_ : public ::testing::Test {
protected:
    // This build's core has the DuckDB driver; the menus are seen as a build without it.
    static void SetUpTestSuite() { withoutDuckDB = orveltest::driversWithoutDuckDB(); }
    // Set once for the suite and checked in SetUp before each test. A fatal failure there makes
    // GoogleTest skip the test's body, so no menu is compared with texts that hold only without
    // the DuckDB driver.
    static inline bool withoutDuckDB = false;

    void SetUp() override {
        ASSERT_TRUE(withoutDuckDB);
        // These defaults are shared and outlast a single test, so the session's key is removed to
        // keep what one test opened or selected out of the next.
        appGroupDefaults().remove(QString::fromLatin1(SessionState::storageKey));
        setConfirms(true);
        FileRevealer::install(revealer);
    }
    void TearDown() override {
        // Tests that switch the confirmation off do not switch it back themselves. The setting is
        // stored outside the fixture, so it is put back here, where it runs even after a failed
        // assertion.
        setConfirms(true);
        FileRevealer::install(nullptr);
        // A box with a parent still counts as a top-level widget, so this finds those opened over
        // the view. It is needed for a question that a test leaves unanswered, as the last step of
        // the delete test does.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w)) box->close();
    }

    static void setConfirms(bool on) {
        // An ASSERT inside a helper returns from the helper alone. If the preference can't be
        // written, the test is marked as failed but its body carries on.
        ASSERT_TRUE(OrvelPreferences::shared().defaults().setBool(QStringLiteral("confirmBeforeDeleting"), on));
    }

    // The view is made on first use and then kept, so a test can fill the store and choose a
    // selection before the list first appears. EXPECT is used because an ASSERT can't return from
    // a function that has a result.
    ConnectionListView& view() {
        if (!view_) {
            view_ = std::make_unique<ConnectionListView>(&ui, library.context, std::make_shared<ListMenus::Parts>());
            view_->resize(560, 420);
            view_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }

    // The caller owns the menu, and a null pointer means that these ids have none. Titles are
    // settled when the menu is built, so a test asks for a new one after a change, as when "Add to
    // Favorites" has become "Remove from Favorites".
    std::unique_ptr<QMenu> rowMenu(const QList<QUuid>& ids) {
        return std::unique_ptr<QMenu>(ListMenus::rowMenu(view(), ids));
    }

    // The store as another process reads it.
    Library reopened() const { return Library(library.path); }

    // Built on a file because reopened() and LockingCli open the same store again through
    // library.path.
    Library library{storeFile()};
    UIState ui;
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    // Declared last so that it is destroyed first: the view was given pointers to ui and to the
    // library's context, and both must outlive it.
    std::unique_ptr<ConnectionListView> view_;
};

}  // namespace

TEST_F(ListMenus_, TargetIsTheFirstConnectionOrExactlyOneCredentialOrSecret) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* db = library.connection(QStringLiteral("db"), QStringLiteral("sqlite"), w);
    Credential* first = library.credential(QStringLiteral("alpha"));
    Credential* second = library.credential(QStringLiteral("beta"));
    WorkspaceSecret* secret = library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), w);
    w->setCredentials({first, second});
    library.save();
    // Both credentials are held by the selected workspace and the first has a menu when asked for
    // alone. The missing menu for the pair therefore comes from there being two ids, not from a
    // credential that can't be found.
    ui.setSelection(SidebarItem::workspace(w->id()));

    EXPECT_FALSE(rowMenu({first->id(), second->id()}));
    EXPECT_FALSE(rowMenu({QUuid::createUuid()}));
    EXPECT_FALSE(rowMenu({}));
    const auto connectionFirst = rowMenu({db->id(), first->id()});
    ASSERT_TRUE(connectionFirst);
    // The title tells which menu was built: a connection's says "Edit…", a credential's "Edit
    // Credential…". The mixed list of a connection and a credential must give the connection's.
    EXPECT_TRUE(itemOf(connectionFirst.get(), QStringLiteral("Edit\u2026")));
    const auto credential = rowMenu({first->id()});
    ASSERT_TRUE(credential);
    EXPECT_TRUE(itemOf(credential.get(), QStringLiteral("Edit Credential\u2026")));
    const auto secretMenu = rowMenu({secret->id()});
    ASSERT_TRUE(secretMenu);
    EXPECT_EQ(titlesOf(secretMenu.get()),
              (QStringList{QStringLiteral("Edit Secret\u2026"), QStringLiteral("Show in Secrets")}));

    // The primary action: nothing for an unknown id; a connection opens; a credential and a
    // secret are edited. Double-click reaches it through the list.
    ListMenus::primaryAction(view(), {QUuid::createUuid()});
    EXPECT_TRUE(ui.openConnections().isEmpty());
    EXPECT_EQ(view().editingCredential(), nullptr);
    ListMenus::primaryAction(view(), {db->id()});
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{db});
    ListMenus::primaryAction(view(), {first->id()});
    EXPECT_EQ(view().editingCredential(), first);
    ListMenus::primaryAction(view(), {secret->id()});
    EXPECT_EQ(view().editingSecret(), secret);

    itemOf(secretMenu.get(), QStringLiteral("Show in Secrets"))->trigger();
    EXPECT_EQ(ui.selection(), SidebarItem::secrets());
}

TEST_F(ListMenus_, FirstItemFollowsTheKindAndWhatThisBuildCanOpen) {
    const struct {
        const char* kindRaw;
        const char* title;
        const char* symbol;
    } cases[] = {
        {"localFolder", "Reveal in File Manager", "folder"},
        {"sftp", "Browse", "folder"},
        {"s3", "Browse", "folder"},
        {"ssh", "Connect", "bolt.horizontal"},
        {"postgres", "Connect", "bolt.horizontal"},
        {"quantumLink", "Connect", "bolt.horizontal"},
    };
    for (const auto& c : cases) {
        Connection* connection = library.connection(QString::fromLatin1(c.kindRaw), QString::fromLatin1(c.kindRaw));
        library.save();
        const auto menu = rowMenu({connection->id()});
        ASSERT_TRUE(menu) << c.kindRaw;
        // value(0) gives null for an empty list where at(0) would stop the program, so a menu
        // without items fails at the next assertion.
        QAction* open = menu->actions().value(0);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->text(), QString::fromLatin1(c.title)) << c.kindRaw;
        EXPECT_EQ(open->property("symbol").toString(), QString::fromLatin1(c.symbol)) << c.kindRaw;
        EXPECT_TRUE(open->isEnabled()) << c.kindRaw;
        // mid(1) drops the title that was just checked, and what remains must be the same for all
        // the kinds in the table. "Delete…" has its ellipsis because SetUp turned the confirmation
        // on.
        EXPECT_EQ(titlesOf(menu.get()).mid(1),
                  (QStringList{QStringLiteral("Edit\u2026"), QStringLiteral("-"), QStringLiteral("Add to Favorites"),
                               QStringLiteral("Move to Workspace"), QStringLiteral("Duplicate"), QStringLiteral("-"),
                               QStringLiteral("Delete\u2026")}))
            << c.kindRaw;
    }

    // A local folder is revealed in the file manager.
    Connection* folder = library.connection(QStringLiteral("docs"), QStringLiteral("localFolder"));
    // This is a local copy, so the new path reaches the connection only through setFields().
    // Starting from the existing fields keeps the other values as they were.
    ConnectionFields fields = folder->fields();
    fields.path = QStringLiteral("/tmp");
    folder->setFields(fields);
    library.save();
    // The temporary menu lives until the end of the full expression, so the action still exists
    // while it is triggered. The table above only looked at its localFolder item, which is why a
    // single path is expected.
    rowMenu({folder->id()})->actions().value(0)->trigger();
    EXPECT_EQ(revealer->folders, QStringList{QStringLiteral("/tmp")});

    // DuckDB without its driver: disabled, with the note and the reason, no symbol.
    Connection* duck = library.connection(QStringLiteral("duck"), QStringLiteral("duckdb"));
    library.save();
    const auto menu = rowMenu({duck->id()});
    QAction* open = menu->actions().value(0);
    EXPECT_FALSE(open->isEnabled());
    // Qt draws the part of an action's text after a tab in the column for shortcuts. The note is
    // therefore part of the text, and a lookup by "Connect" alone would not find this item.
    EXPECT_EQ(open->text(), QStringLiteral("Connect\tNeeds DuckDB, not in this build"));
    EXPECT_EQ(open->toolTip(), *availability(ConnectionKind::duckdb).reason);
    EXPECT_TRUE(open->icon().isNull());
    // QMenu doesn't show its actions' tooltips unless this is switched on. Without it the reason
    // would be set on the disabled item but never appear.
    EXPECT_TRUE(menu->toolTipsVisible());
    EXPECT_TRUE(itemOf(menu.get(), QStringLiteral("Edit\u2026"))->isEnabled());
}

TEST_F(ListMenus_, FavouriteMoveAndDuplicateSave) {
    Workspace* home = library.workspace(QStringLiteral("Home"));
    Workspace* other = library.workspace(QStringLiteral("Other"));
    // A name is shown as it is: no mnemonic, no second column.
    library.workspace(QStringLiteral("R&D\tlab"));
    Credential* login = library.credential(QStringLiteral("login"));
    Connection* prod =
        library.connection(QStringLiteral("Prod"), QStringLiteral("postgres"), home, QStringLiteral("db.example"));
    prod->setCredential(login);
    library.save();

    auto menu = rowMenu({prod->id()});
    QAction* star = itemOf(menu.get(), QStringLiteral("Add to Favorites"));
    ASSERT_TRUE(star);
    EXPECT_EQ(star->property("symbol").toString(), QStringLiteral("star"));
    star->trigger();
    EXPECT_TRUE(prod->isFavorite());
    // Reading through a second Library shows that the change reached the file and not just the
    // object in memory. The store has one connection at this point, so value(0) is that one.
    EXPECT_TRUE(reopened().all<Connection>().value(0)->isFavorite());
    menu = rowMenu({prod->id()});
    QAction* unstar = itemOf(menu.get(), QStringLiteral("Remove from Favorites"));
    ASSERT_TRUE(unstar);
    EXPECT_EQ(unstar->property("symbol").toString(), QStringLiteral("star.slash"));
    unstar->trigger();
    EXPECT_FALSE(reopened().all<Connection>().value(0)->isFavorite());

    // Move: the current workspace is checked and cannot be chosen; another one moves and saves.
    menu = rowMenu({prod->id()});
    QMenu* move = submenuOf(menu.get(), QStringLiteral("Move to Workspace"));
    ASSERT_TRUE(move);
    // The ampersand is doubled so that Qt draws it instead of underlining the next letter, and the
    // tab becomes a space so that it doesn't start a second column: "R&D\tlab" is stored in the
    // action as "R&&D lab".
    EXPECT_EQ(titlesOf(move),
              (QStringList{QStringLiteral("Home"), QStringLiteral("Other"), QStringLiteral("R&&D lab")}));
    QAction* current = itemOf(move, QStringLiteral("Home"));
    EXPECT_TRUE(current->isChecked());
    EXPECT_FALSE(current->isEnabled());
    EXPECT_EQ(current->property("symbol").toString(), QStringLiteral("checkmark"));
    EXPECT_TRUE(itemOf(move, QStringLiteral("Other"))->isEnabled());
    itemOf(move, QStringLiteral("Other"))->trigger();
    EXPECT_EQ(prod->workspace(), other);
    // The reopened store has objects of its own, so the workspace is compared by name. Comparing
    // with the pointer in other would fail even after a correct save.
    EXPECT_EQ(reopened().all<Connection>().value(0)->workspace()->name(), QStringLiteral("Other"));

    // Duplicate: "Prod copy" beside it, with its workspace and credential, saved.
    itemOf(rowMenu({prod->id()}).get(), QStringLiteral("Duplicate"))->trigger();
    // Kept in a variable because the connections in stored belong to it. With a temporary, the
    // pointers would dangle in the lines that follow.
    const Library after = reopened();
    const QList<Connection*> stored = after.all<Connection>();
    ASSERT_EQ(stored.size(), 2);
    // The order of the two is not assumed. If neither has the expected name, stored[1] is taken
    // and the next check reports it.
    Connection* copy = stored[0]->name() == QStringLiteral("Prod copy") ? stored[0] : stored[1];
    EXPECT_EQ(copy->name(), QStringLiteral("Prod copy"));
    EXPECT_EQ(copy->detail(), QStringLiteral("db.example"));
    ASSERT_TRUE(copy->workspace());
    EXPECT_EQ(copy->workspace()->name(), QStringLiteral("Other"));
    ASSERT_TRUE(copy->credential());
    EXPECT_EQ(copy->credential()->label(), QStringLiteral("login"));
}

TEST_F(ListMenus_, DeleteAsksOrClosesTheTabAndDeletesAtOnce) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* asked = library.connection(QStringLiteral("asked"), QStringLiteral("sqlite"), w);
    Connection* gone = library.connection(QStringLiteral("gone"), QStringLiteral("sqlite"), w);
    library.save();
    view();

    // On: "Delete…" asks first.
    const auto askMenu = rowMenu({asked->id()});
    QAction* ask = itemOf(askMenu.get(), QStringLiteral("Delete\u2026"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->property("symbol").toString(), QStringLiteral("trash"));
    EXPECT_TRUE(ask->property("destructive").toBool());
    ask->trigger();
    EXPECT_EQ(view().pendingDelete(), asked);
    QMessageBox* question = waitForMessageBox(view(), QStringLiteral("deleteConfirmation"));
    ASSERT_TRUE(question);
    question->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(reopened().all<Connection>().size(), 2);

    // Off: "Delete" closes the open tab first and deletes at once.
    setConfirms(false);
    // Asserted because the check for closed tabs further down would also pass if no tab had ever
    // been opened.
    ASSERT_TRUE(ui.openTab(*gone));
    auto menu = rowMenu({gone->id()});
    QAction* now = itemOf(menu.get(), QStringLiteral("Delete"));
    ASSERT_TRUE(now);
    QPointer<Connection> watched = gone;
    now->trigger();
    EXPECT_TRUE(ui.openConnections().isEmpty());
    EXPECT_FALSE(ui.activeConnectionID().has_value());
    // Sends the deferred deletions now, so that an object released with deleteLater() is really
    // destroyed before the QPointer is checked. QPointer turns null at destruction, not when the
    // connection leaves the list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(reopened().all<Connection>().size(), 1);
    // With no box left under the view the first half settles it without waiting. The box from the
    // first question may still be a child there, and then the wait has to come back empty.
    EXPECT_TRUE(view().findChildren<QMessageBox*>(QStringLiteral("deleteConfirmation")).isEmpty() ||
                !waitForMessageBox(view(), QStringLiteral("deleteConfirmation")));

    // The preference is read again when Delete is chosen: turned on after the menu was built, it asks.
    menu = rowMenu({asked->id()});
    QAction* built = itemOf(menu.get(), QStringLiteral("Delete"));
    ASSERT_TRUE(built);
    setConfirms(true);
    built->trigger();
    // The question stays open here and one connection remains in the file: choosing Delete has
    // only marked it as pending. TearDown closes the box.
    EXPECT_EQ(view().pendingDelete(), asked);
    EXPECT_EQ(reopened().all<Connection>().size(), 1);
}

TEST_F(ListMenus_, SavesRefusedByAnotherProcessRollBackAndSaySo) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Workspace* other = library.workspace(QStringLiteral("Other"));
    Credential* held = library.credential(QStringLiteral("held"));
    Connection* c = library.connection(QStringLiteral("Prod"), QStringLiteral("sqlite"), w);
    w->setCredentials({held});
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    // With the confirmation on, "Delete" would stop at its question and never reach the refused
    // save that this test is about.
    setConfirms(false);
    view();

    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"favourite", [&] { itemOf(rowMenu({c->id()}).get(), QStringLiteral("Add to Favorites"))->trigger(); }},
        {"move",
         [&] {
             // The menu from rowMenu() is a temporary that owns the path to the submenu. It lasts
             // until trigger() has returned, so the whole chain has to stay in one expression.
             itemOf(submenuOf(rowMenu({c->id()}).get(), QStringLiteral("Move to Workspace")), QStringLiteral("Other"))
                 ->trigger();
         }},
        {"duplicate", [&] { itemOf(rowMenu({c->id()}).get(), QStringLiteral("Duplicate"))->trigger(); }},
        {"delete", [&] { itemOf(rowMenu({c->id()}).get(), QStringLiteral("Delete"))->trigger(); }},
        {"remove credential",
         [&] { itemOf(rowMenu({held->id()}).get(), QStringLiteral("Remove from Workspace"))->trigger(); }},
    };
    // The cases run one after another on the same objects, so each depends on the rollback before
    // it. After "delete", for instance, c must be alive and in its workspace again for the checks
    // below and for the next case.
    for (const auto& k : cases) {
        {
            // BEGIN IMMEDIATE makes SQLite take the write lock at once, without waiting for a
            // first write. The inner block ends the lock before the store is read again further
            // down.
            orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
            ASSERT_TRUE(cli.held);
            k.act();
            QMessageBox* alert = waitForMessageBox(view(), QStringLiteral("saveFailed"));
            ASSERT_TRUE(alert) << k.what;
            EXPECT_EQ(alert->text(), QStringLiteral("Couldn't Save Changes")) << k.what;
            EXPECT_FALSE(alert->informativeText().isEmpty()) << k.what;
            // The alert is closed and its deferred deletion sent, so the next case waits for an
            // alert of its own and can't find this one.
            alert->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_FALSE(library.context->hasChanges()) << k.what;
        // The pointers are compared, so the same object must be back, not an equal one. For
        // "duplicate" the same line shows that the copy is gone.
        EXPECT_EQ(library.all<Connection>(), QList<Connection*>{c}) << k.what;
        EXPECT_FALSE(c->isFavorite()) << k.what;
        EXPECT_EQ(c->workspace(), w) << k.what;
        EXPECT_EQ(w->credentials(), QList<Credential*>{held}) << k.what;
        const Library stored = reopened();
        EXPECT_EQ(stored.all<Connection>().size(), 1) << k.what;
    }
    // The workspace serves as the target of the move and is found by its title, so the variable is
    // otherwise unused and would draw a warning.
    Q_UNUSED(other);
}

TEST_F(ListMenus_, CredentialMenuRemovesOnlyWhatTheWorkspaceHolds) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* held = library.credential(QStringLiteral("held"));
    Credential* used = library.credential(QStringLiteral("used"));
    Connection* c = library.connection(QStringLiteral("db"), QStringLiteral("postgres"), w);
    c->setCredential(used);
    w->setCredentials({held});
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));

    // This credential is listed because a connection in the workspace uses it, while
    // w->credentials() doesn't contain it. There is nothing to detach, so neither the item nor its
    // divider appears.
    const auto usedMenu = rowMenu({used->id()});
    ASSERT_TRUE(usedMenu);
    EXPECT_EQ(titlesOf(usedMenu.get()),
              (QStringList{QStringLiteral("Edit Credential\u2026"), QStringLiteral("Show in Credentials")}));
    const auto heldMenu = rowMenu({held->id()});
    ASSERT_TRUE(heldMenu);
    EXPECT_EQ(titlesOf(heldMenu.get()),
              (QStringList{QStringLiteral("Edit Credential\u2026"), QStringLiteral("Show in Credentials"),
                           QStringLiteral("-"), QStringLiteral("Remove from Workspace")}));
    itemOf(heldMenu.get(), QStringLiteral("Edit Credential\u2026"))->trigger();
    EXPECT_EQ(view().editingCredential(), held);
    itemOf(heldMenu.get(), QStringLiteral("Remove from Workspace"))->trigger();
    EXPECT_TRUE(w->credentials().isEmpty());
    // Removing detaches the credential from the workspace and does not delete it: both are still
    // in the library, and the connection keeps the one it uses.
    EXPECT_EQ(library.all<Credential>().size(), 2);
    EXPECT_EQ(c->credential(), used);
    const Library stored = reopened();
    EXPECT_TRUE(stored.all<Workspace>().value(0)->credentials().isEmpty());
    itemOf(usedMenu.get(), QStringLiteral("Show in Credentials"))->trigger();
    EXPECT_EQ(ui.selection(), SidebarItem::accounts());
}

TEST_F(ListMenus_, BlankAreaPresetsTheSelectedWorkspaceOrNone) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.save();
    const QUuid stale = QUuid::createUuid();

    ui.setSelection(SidebarItem::workspace(w->id()));
    std::unique_ptr<QMenu> menu(ListMenus::blankAreaMenu(view()));
    EXPECT_EQ(titlesOf(menu.get()),
              (QStringList{QStringLiteral("New Connection"), QStringLiteral("New Credential\u2026")}));
    // The leftover id shows that choosing a kind writes the workspace anew. If the action left the
    // field alone, the stale id would still be there instead of w's.
    ui.setPendingWorkspaceID(stale);
    itemOf(submenuOf(menu.get(), QStringLiteral("New Connection")), QStringLiteral("SSH Server"))->trigger();
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(w->id()));
    EXPECT_EQ(ui.pendingKind(), std::optional<ConnectionKind>(ConnectionKind::ssh));
    EXPECT_TRUE(ui.isShowingAddSheet());
    itemOf(menu.get(), QStringLiteral("New Credential\u2026"))->trigger();
    EXPECT_EQ(view().newCredentialWorkspace(), w);

    // Under a library filter: only New Connection, and no workspace left over from before.
    ui.setIsShowingAddSheet(false);
    ui.setSelection(SidebarItem::library(LibraryFilter::databases));
    menu.reset(ListMenus::blankAreaMenu(view()));
    EXPECT_EQ(titlesOf(menu.get()), QStringList{QStringLiteral("New Connection")});
    ui.setPendingWorkspaceID(stale);
    QMenu* kinds = submenuOf(menu.get(), QStringLiteral("New Connection"));
    itemOf(submenuOf(kinds, QStringLiteral("Database")), displayName(ConnectionKind::mysql))->trigger();
    EXPECT_EQ(ui.pendingWorkspaceID(), std::nullopt);
    EXPECT_EQ(ui.pendingKind(), std::optional<ConnectionKind>(ConnectionKind::mysql));
}

TEST_F(ListMenus_, NewMenuOffersEveryKindCredentialsAndWorkspace) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* alpha = library.credential(QStringLiteral("alpha"));
    Credential* held = library.credential(QStringLiteral("held"));
    Credential* used = library.credential(QStringLiteral("used"));
    Credential* zed = library.credential(QStringLiteral("zed"));
    Connection* c = library.connection(QStringLiteral("db"), QStringLiteral("postgres"), w);
    c->setCredential(used);
    w->setCredentials({held});
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));

    QMenu menu;
    NewMenu::fill(&menu, view());
    EXPECT_EQ(titlesOf(&menu),
              (QStringList{QStringLiteral("Database"), QStringLiteral("SSH Server"), QStringLiteral("File Server"),
                           QStringLiteral("Cloud Storage"), QStringLiteral("Source Control"),
                           QStringLiteral("Credential"), QStringLiteral("-"), QStringLiteral("Workspace")}));
    // Takes most expected titles from the function that names the kinds, so a renamed kind doesn't
    // have to be changed here as well. The order and the dividers are still spelled out.
    const auto name = [](ConnectionKind k) { return displayName(k); };
    using K = ConnectionKind;
    EXPECT_EQ(
        titlesOf(submenuOf(&menu, QStringLiteral("Database"))),
        (QStringList{name(K::postgres), name(K::mysql), name(K::sqlServer),
                     name(K::oracle) + QStringLiteral("\tNeeds Oracle\u2019s client libraries, not in this build"),
                     QStringLiteral("-"), name(K::sqlite),
                     name(K::duckdb) + QStringLiteral("\tNeeds DuckDB, not in this build"), QStringLiteral("-"),
                     name(K::clickhouse), name(K::athena), QStringLiteral("-"), name(K::dynamodb)}));
    EXPECT_EQ(titlesOf(submenuOf(&menu, QStringLiteral("File Server"))),
              (QStringList{name(K::sftp), name(K::ftp), name(K::webdav), name(K::smb), QStringLiteral("-"),
                           name(K::localFolder)}));
    EXPECT_EQ(titlesOf(submenuOf(&menu, QStringLiteral("Cloud Storage"))),
              (QStringList{QStringLiteral("Amazon S3 Bucket"), QStringLiteral("Azure Blob Container")}));
    EXPECT_EQ(titlesOf(submenuOf(&menu, QStringLiteral("Source Control"))),
              (QStringList{QStringLiteral("Git Repository"), name(K::svnWorkingCopy)}));
    // Only SSH Server carries a symbol; an unavailable kind still starts the flow.
    EXPECT_FALSE(itemOf(&menu, QStringLiteral("SSH Server"))->icon().isNull());
    EXPECT_TRUE(
        itemOf(submenuOf(&menu, QStringLiteral("Cloud Storage")), QStringLiteral("Amazon S3 Bucket"))->icon().isNull());
    // The lookup needs the whole text with its tab and note. Unlike the row menu's "Connect", the
    // item is enabled, since adding a connection of this kind doesn't require opening it.
    QAction* duck = itemOf(submenuOf(&menu, QStringLiteral("Database")),
                           name(K::duckdb) + QStringLiteral("\tNeeds DuckDB, not in this build"));
    ASSERT_TRUE(duck);
    EXPECT_TRUE(duck->isEnabled());
    ui.setPendingWorkspaceID(QUuid::createUuid());
    duck->trigger();
    EXPECT_EQ(ui.pendingKind(), std::optional<ConnectionKind>(K::duckdb));
    EXPECT_TRUE(ui.isShowingAddSheet());
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(w->id()));

    // Credential: new, and the stored ones the workspace neither holds nor uses.
    QMenu* credentials = submenuOf(&menu, QStringLiteral("Credential"));
    ASSERT_TRUE(credentials);
    EXPECT_EQ(titlesOf(credentials),
              (QStringList{QStringLiteral("New Credential\u2026"), QStringLiteral("[Add Existing]"),
                           alpha->displayTitle(), zed->displayTitle()}));
    itemOf(credentials, alpha->displayTitle())->trigger();
    // The added credential goes after the one already held. The open submenu isn't rebuilt by
    // this, so "New Credential…" can still be triggered from it below.
    EXPECT_EQ(w->credentials(), (QList<Credential*>{held, alpha}));
    EXPECT_EQ(reopened().all<Workspace>().value(0)->credentials().size(), 2);
    itemOf(credentials, QStringLiteral("New Credential\u2026"))->trigger();
    EXPECT_EQ(view().newCredentialWorkspace(), w);

    itemOf(&menu, QStringLiteral("Workspace"))->trigger();
    EXPECT_TRUE(ui.isCreatingWorkspace());

    // The header's button opens this menu.
    auto* button = view().header()->findChild<NewMenuButton*>();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("New"));
    EXPECT_EQ(button->toolTip(),
              QStringLiteral("Add a database, SSH server, file server, S3 bucket, credential or workspace"));
    EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
    ASSERT_TRUE(button->menu());
    // Emitted by hand so that the button's menu gets its items without being put on the screen,
    // where a popup would take over the input.
    Q_EMIT button->menu()->aboutToShow();
    EXPECT_EQ(titlesOf(button->menu()), titlesOf(&menu));

    // A favourite implies a workspace but does not select one: no Credential submenu.
    ui.setSelection(SidebarItem::favorite(c->id()));
    // The same menu is filled a second time, and its earlier Credential submenu must not survive:
    // fill() replaces the contents rather than adding to them.
    NewMenu::fill(&menu, view());
    EXPECT_FALSE(submenuOf(&menu, QStringLiteral("Credential")));
}

TEST_F(ListMenus_, AddingTwiceSavesOnceAndRemovingAlwaysSaves) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* held = library.credential(QStringLiteral("held"));
    Credential* other = library.credential(QStringLiteral("other"));
    w->setCredentials({held});
    library.save();
    // Held already: nothing changes and nothing is saved (a pending edit stays pending).
    other->setLabel(QStringLiteral("renamed"));
    // False means that no error came back, not that nothing was done. The unsaved rename is the
    // probe: any save would have written it and left the context without changes.
    EXPECT_FALSE(NewMenu::addCredentialToWorkspace(held, w, library.context));
    EXPECT_TRUE(library.context->hasChanges());
    EXPECT_EQ(w->credentials(), QList<Credential*>{held});
    // Not held: removing it still saves.
    EXPECT_FALSE(NewMenu::removeCredentialFromWorkspace(other, w, library.context));
    // A save writes whatever is pending in the context, so the rename of the other credential goes
    // to the file along with a removal that had nothing to remove.
    EXPECT_FALSE(library.context->hasChanges());
    const Library stored = reopened();
    EXPECT_EQ(stored.all<Credential>().value(1)->label(), QStringLiteral("renamed"));
    // A refused save is rolled back and returned.
    orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    EXPECT_TRUE(NewMenu::addCredentialToWorkspace(other, w, library.context));
    EXPECT_EQ(w->credentials(), QList<Credential*>{held});
    EXPECT_FALSE(library.context->hasChanges());
}

TEST(ListBlankArea, RightClickBelowTheRowsAsksForANewMenu) {
    QStringListModel rows({QStringLiteral("one")});
    QListView list;
    list.setModel(&rows);
    list.resize(240, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    int made = 0;
    new ListBlankAreaMenu(&list, [&]() -> QMenu* {
        ++made;
        // Made a child of the list and given a name so that the loop below can find it again with
        // findChildren() and close it.
        auto* menu = new QMenu(&list);
        menu->setObjectName(QStringLiteral("blank"));
        return menu;
    });
    const QPoint onRow = list.visualRect(rows.index(0)).center();
    // Five pixels above the viewport's lower edge. With a single row in a list 200 pixels high,
    // that point is well below the row.
    const QPoint below(10, list.viewport()->height() - 5);
    for (const QPoint& at : {onRow, below, below}) {
        // The event carries the position twice, within the viewport and on the screen, so the
        // global one is worked out from the same point.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list.viewport(), &event);
        for (QMenu* m : list.findChildren<QMenu*>(QStringLiteral("blank"))) m->close();
    }
    // Three clicks give two menus: the one on the row doesn't call the factory, and the second
    // click below the rows calls it again instead of reusing the first menu.
    EXPECT_EQ(made, 2);
}

}  // namespace list_menus_test
