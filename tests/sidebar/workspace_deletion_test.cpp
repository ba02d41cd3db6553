// Deleting a workspace from its row menu as a person does, over a real store file and the test
// keyring: connections move to the default workspace (made when missing), notes and secrets go,
// and the secrets' keychain items are removed only once the deletion is saved. A deletion whose
// save fails (another process holds the write lock) keeps everything and says so.

#include "sidebar_support.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/OrvelStore.h"
#include "security/KeychainStore.h"
#include "sidebar/ui/SidebarActions.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace workspace_deletion_test {

using namespace sidebartest;

namespace {

// Each test starts with the workspace "Acme" saved, selected and shown in a sidebar made by
// SidebarCommands, holding two connections, a note and a secret with two keychain items.
// deleteThroughMenu drives the row menu and the confirmation box, and the tests differ in whether
// the store can be written meanwhile. The outcome is checked in the keyring, in the window state
// and in a second Library opened on the same file. Database and keyring are separate stores, so
// the order matters: items may go only after the save has succeeded.
class WorkspaceDeletion : public ::testing::Test {
protected:
    // Runs once before the first SetUp, so the test keyring is already in use when SetUp stores
    // its items.
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        KeychainStore::setBackend(nullptr);
        KeychainStore::registerWithLibrary();
    }
    void SetUp() override {
        // Turned on explicitly because deleteThroughMenu depends on the confirmation box
        // appearing.
        ASSERT_TRUE(OrvelPreferences::shared().setBool(true, QStringLiteral("confirmBeforeDeleting")));
        acme = library.workspace(QStringLiteral("Acme"));
        first = library.connection(QStringLiteral("db one"), QStringLiteral("postgres"), acme);
        second = library.connection(QStringLiteral("db two"), QStringLiteral("mysql"), acme);
        library.note(QStringLiteral("runbook"), acme);
        secret = library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QStringLiteral("api"), acme);
        library.save();
        // Kept as a value because the secret object goes away with the workspace, while items()
        // and TearDown still need its id.
        secretID = secret->id();
        // Fills both slots, so the removal has to cover two items and not just the one in the
        // secret slot.
        for (auto slot : {SecretSlot::secret, SecretSlot::primary})
            ASSERT_TRUE(KeychainStore::save(QStringLiteral("s3cret"), secretID, slot, SecretScope::thisDevice));
        ui.setSelection(SidebarItem::workspace(acme->id()));
        view.reset(SidebarCommands::makeSidebar(&ui, library.context));
        view->resize(300, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The commands object is found as a child of the view, so this pointer is good only as
        // long as the view lives.
        commands = view->findChild<SidebarCommands*>();
        ASSERT_TRUE(commands);
    }
    void TearDown() override {
        // Clears what a kept or failed deletion leaves in the keyring. After a successful one the
        // items are already gone, so the results are ignored.
        for (auto slot : {SecretSlot::secret, SecretSlot::primary}) KeychainStore::deleteItem(secretID, slot);
    }
    // Counts how many of the two slots still hold an item: 2 before a deletion, 0 once the removal
    // is complete.
    int items() const {
        int n = 0;
        for (auto slot : {SecretSlot::secret, SecretSlot::primary})
            if (KeychainStore::exists(secretID, slot)) ++n;
        return n;
    }
    // "Delete Workspace…" from the row menu, then the confirmation's "Delete".
    void deleteThroughMenu() {
        std::unique_ptr<QMenu> menu(view->rowMenu(view->model()->indexOf(SidebarItem::workspace(acme->id()))));
        ASSERT_TRUE(menu);
        QAction* remove = nullptr;
        // Searched by text, so adding or reordering menu entries does not break the test.
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Delete Workspace\u2026")) remove = a;
        ASSERT_TRUE(remove);
        remove->trigger();
        // trigger() has returned while the box is still open, which is what lets the test reach
        // its buttons.
        QMessageBox* box = commands->confirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Delete workspace \u201CAcme\u201D?"));
        EXPECT_EQ(commands->workspacePendingDeletion(), acme);
        QAbstractButton* yes = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Delete")) yes = b;
        ASSERT_TRUE(yes);
        EXPECT_EQ(box->buttonRole(yes), QMessageBox::DestructiveRole);
        QTest::mouseClick(yes, Qt::LeftButton);
        // Waits until the confirmation is gone, on failure as well as on success; 10 seconds is
        // only the upper limit.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !commands->confirmation(); }, 10000));
        EXPECT_FALSE(commands->workspacePendingDeletion());
    }

    Library library{storeFile()};
    UIState ui;
    Workspace* acme = nullptr;
    Connection* first = nullptr;
    Connection* second = nullptr;
    WorkspaceSecret* secret = nullptr;
    QUuid secretID;
    std::unique_ptr<SidebarView> view;
    SidebarCommands* commands = nullptr;
};

}  // namespace

TEST_F(WorkspaceDeletion, MovesConnectionsToANewDefaultWorkspaceAndRemovesNotesSecretsAndItems) {
    ASSERT_EQ(items(), 2);
    deleteThroughMenu();
    EXPECT_FALSE(commands->warning());
    // The items may go some time after the confirmation closes, so the count is polled instead of
    // read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return items() == 0; }, 20000)) << "the keychain items stayed";

    Library reopened(library.path);
    const QList<Workspace*> workspaces = reopened.all<Workspace>();
    // Acme is gone and the default workspace was made during the deletion, which leaves exactly
    // one.
    ASSERT_EQ(workspaces.size(), 1);
    Workspace* fallback = workspaces.first();
    EXPECT_EQ(fallback->id(), QUuid(QStringLiteral("D0000000-0000-4000-A000-000000000001")));
    EXPECT_EQ(fallback->name(), QStringLiteral("Default Workspace"));
    EXPECT_EQ(fallback->colorIndex(), 3);
    EXPECT_TRUE(fallback->isDefault());
    // Both connections survive and now belong to the new workspace; the next line shows that none
    // was lost or duplicated.
    EXPECT_EQ(fallback->connections().size(), 2);
    EXPECT_EQ(reopened.all<Connection>().size(), 2);
    EXPECT_TRUE(reopened.all<WorkspaceNote>().isEmpty());
    EXPECT_TRUE(reopened.all<WorkspaceSecret>().isEmpty());
    // Acme was selected, so the selection moves to the workspace that received its connections.
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(defaultWorkspaceID()));
}

TEST_F(WorkspaceDeletion, AFailedSaveKeepsEverythingAndTheSelectionAndSaysSo) {
    {
        // The lock is held through the whole menu and confirmation walk, so the save fails
        // whenever it happens within it.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        deleteThroughMenu();
    }
    EXPECT_FALSE(acme->isDeleted());
    // Nothing may stay pending, or a later save for another reason would complete the refused
    // deletion.
    EXPECT_FALSE(library.context->hasChanges());
    EXPECT_EQ(first->workspace(), acme);
    EXPECT_EQ(second->workspace(), acme);
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(acme->id()));
    QMessageBox* warning = commands->warning();
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isVisible());
    // Only the start is compared, since the text after the colon gives the cause of the failure.
    EXPECT_TRUE(warning->text().startsWith(QStringLiteral("Could not delete Acme: "))) << qPrintable(warning->text());
    // Give a wrongly started removal time to reach the keyring.
    QTest::qWait(300);
    EXPECT_EQ(items(), 2);
    // Reads the value back as well, because an item that exists could still have lost its content.
    EXPECT_EQ(KeychainStore::read(secretID, SecretSlot::secret), QStringLiteral("s3cret"));

    // Opened after the lock is released, to confirm that the file still has the workspace with its
    // note, secret and both connections.
    Library reopened(library.path);
    ASSERT_EQ(reopened.all<Workspace>().size(), 1);
    EXPECT_EQ(reopened.all<Workspace>().first()->name(), QStringLiteral("Acme"));
    EXPECT_EQ(reopened.all<WorkspaceNote>().size(), 1);
    EXPECT_EQ(reopened.all<WorkspaceSecret>().size(), 1);
    EXPECT_EQ(reopened.all<Workspace>().first()->connections().size(), 2);
}

}  // namespace workspace_deletion_test
