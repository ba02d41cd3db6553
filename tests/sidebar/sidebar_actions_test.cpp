// The sidebar's own commands driven offscreen over a real store file: deletions with and
// without asking, cancelling or dismissing a confirmation, a tag deletion whose save fails, the
// new-tag, edit, notes, secrets and new-workspace commands and what they do to the selection.

#include "sidebar_support.h"

#include "common/prefs/OrvelPreferences.h"
#include "sidebar/ui/SidebarActions.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "sidebar/ui/menus/WorkspaceRowMenu.h"
#include "support/StoreLocks.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/pickers/TagEditorSheet.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace sidebar_actions_test {

using namespace sidebartest;

namespace {

// Matches the whole label, ellipsis included, so "Delete Workspace" and "Delete Workspace…" count
// as different entries. Gives null when nothing matches, which lets a test assert that an entry
// exists before triggering it.
QAction* sidebarMenuItem(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Compares the label as the box holds it, so wording changes in the confirmations have to be
// carried over to the callers. Null means there is no such button.
QAbstractButton* boxButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// Each test gets a saved store with the default workspace, Acme and the tags red and blue. The
// sidebar is not built in SetUp: a test calls open() itself, after changing whatever preference or
// sheet provider the sidebar should start with.
class SidebarActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SidebarSheets::registerSheets({});
        // Preferences are shared by the whole process, and one test below turns this one off.
        // Setting it here makes the outcome independent of test order.
        ASSERT_TRUE(OrvelPreferences::shared().setBool(true, QStringLiteral("confirmBeforeDeleting")));
        // Built by hand because the helper used for Acme takes just a name, while this one needs
        // the fixed default id. It is the workspace that remains once Acme is deleted.
        defaults = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
        library.context->insert(defaults);
        acme = library.workspace(QStringLiteral("Acme"));
        red = library.tag(QStringLiteral("red"));
        blue = library.tag(QStringLiteral("blue"));
        // Everything is in the file before a command runs, so a later hasChanges() speaks of what
        // the command left behind, and a reopened library can be compared with this state.
        library.save();
    }
    void TearDown() override { SidebarSheets::registerSheets({}); }

    // May be called again within a test. The new sidebar is made before reset() destroys the old
    // one, and both work on the same ui and context. Menus, sheets and actions taken from the old
    // sidebar must not be used afterwards.
    void open() {
        view.reset(SidebarCommands::makeSidebar(&ui, library.context));
        // Tall enough to give the rows that end the sections room on screen; the last test clicks
        // them by position.
        view->resize(300, 900);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // A child of the view, so it dies with it. The pointer is fetched anew on each open() and
        // is not owned here.
        commands = view->findChild<SidebarCommands*>();
        ASSERT_TRUE(commands);
    }
    // The caller owns the menu and has to drop it before the sidebar it came from is replaced.
    std::unique_ptr<QMenu> rowMenu(Workspace* w) {
        return std::unique_ptr<QMenu>(view->rowMenu(view->model()->indexOf(SidebarItem::workspace(w->id()))));
    }
    // Keeps the event loop running until neither a confirmation nor a sheet is left, since closing
    // may finish after the click that caused it. Ten seconds is a ceiling, not a delay: the wait
    // ends as soon as the condition holds.
    void waitClosed() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !commands->confirmation() && !commands->sheet(); }, 10000));
    }

    // Declaration order matters here. Members are destroyed from the last to the first, so the
    // view goes before the ui and the library whose pointers it was given.
    Library library{storeFile()};
    UIState ui;
    Workspace* defaults = nullptr;
    // Plain pointers to objects in the library's context. Tests still call isDeleted() on them
    // after a deletion, so they depend on a deleted object staying readable while the library
    // lives.
    Workspace* acme = nullptr;
    Tag* red = nullptr;
    Tag* blue = nullptr;
    std::unique_ptr<SidebarView> view;
    SidebarCommands* commands = nullptr;
};

}  // namespace

// The preference governs workspaces alone. With it off, Acme goes on the trigger itself, while the
// tag still opens its confirmation.
TEST_F(SidebarActionsTest, WithoutConfirmingAWorkspaceGoesAtOnceWhileATagStillAsks) {
    // Has to come before the row menu is built, because the menu's wording depends on it: the
    // entry looked up below has no ellipsis, as no question follows.
    ASSERT_TRUE(OrvelPreferences::shared().setBool(false, QStringLiteral("confirmBeforeDeleting")));
    open();
    auto menu = rowMenu(acme);
    QAction* remove = sidebarMenuItem(menu.get(), QStringLiteral("Delete Workspace"));
    ASSERT_TRUE(remove);
    remove->trigger();
    EXPECT_FALSE(commands->confirmation());
    EXPECT_TRUE(acme->isDeleted());
    // Two workspaces were stored; with Acme gone the default one is left.
    EXPECT_EQ(library.all<Workspace>().size(), 1);

    std::unique_ptr<QMenu> tags(commands->tagMenu(red, view.get()));
    QStringList titles;
    // Dividers are written as "-", so the comparison covers their position as well as the texts.
    for (QAction* a : tags->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Edit Tag\u2026"), QStringLiteral("-"), QStringLiteral("Delete Tag\u2026")}));
    sidebarMenuItem(tags.get(), QStringLiteral("Delete Tag\u2026"))->trigger();
    ASSERT_TRUE(commands->confirmation());
    EXPECT_EQ(commands->confirmation()->text(), QStringLiteral("Delete tag \u201Cred\u201D?"));
    // The tag is merely remembered while the question is open; nothing is deleted until Delete is
    // pressed.
    EXPECT_EQ(commands->tagPendingDeletion(), red);
    EXPECT_FALSE(red->isDeleted());
}

// Red is deleted while it is the selection, which would then point at nothing, so the selection
// falls back to All Connections. Blue is deleted while Acme is selected, and that selection has to
// stay.
TEST_F(SidebarActionsTest, DeletingTheSelectedTagSelectsAllConnectionsAndAnotherLeavesTheSelection) {
    open();
    const struct {
        Tag* tag;
        std::optional<SidebarItem> before;
        std::optional<SidebarItem> after;
    } cases[] = {
        {red, SidebarItem::tag(red->id()), SidebarItem::library(LibraryFilter::all)},
        {blue, SidebarItem::workspace(acme->id()), SidebarItem::workspace(acme->id())},
    };
    for (const auto& c : cases) {
        ui.setSelection(c.before);
        // Copied before the click, because the failure messages further down name the tag after it
        // has been deleted.
        const QString name = c.tag->name();
        commands->requestTagDeletion(c.tag);
        QMessageBox* box = commands->confirmation();
        ASSERT_TRUE(box) << qPrintable(name);
        QAbstractButton* yes = boxButton(box, QStringLiteral("Delete"));
        ASSERT_TRUE(yes);
        // The label alone would not show a Delete button that had lost its destructive role.
        EXPECT_EQ(box->buttonRole(yes), QMessageBox::DestructiveRole);
        QTest::mouseClick(yes, Qt::LeftButton);
        waitClosed();
        EXPECT_TRUE(c.tag->isDeleted()) << qPrintable(name);
        EXPECT_EQ(ui.selection(), c.after) << qPrintable(name);
        EXPECT_FALSE(commands->tagPendingDeletion());
    }
    // A second library on the same path reads the file, which shows that both deletions were saved
    // and not just made in memory.
    Library reopened(library.path);
    EXPECT_TRUE(reopened.all<Tag>().isEmpty());
}

// Three ways of backing out are tried on two confirmations, six rounds in all. Acme and red
// survive every round, so the same two objects serve throughout.
TEST_F(SidebarActionsTest, CancelOrDismissingEitherConfirmationDeletesNothing) {
    open();
    ui.setSelection(SidebarItem::tag(red->id()));
    // Just the first way presses a button. Escape and close() leave the box without a click, and
    // they have to clear the pending deletion just as Cancel does.
    const std::function<void(QMessageBox*)> ways[] = {
        [](QMessageBox* box) { QTest::mouseClick(boxButton(box, QStringLiteral("Cancel")), Qt::LeftButton); },
        [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); },
        [](QMessageBox* box) { box->close(); },
    };
    for (const auto& dismiss : ways) {
        commands->requestWorkspaceDeletion(acme);
        ASSERT_TRUE(commands->confirmation());
        EXPECT_EQ(commands->workspacePendingDeletion(), acme);
        dismiss(commands->confirmation());
        // The pending object is checked after the box has gone, and the next request starts with
        // no confirmation open.
        waitClosed();
        EXPECT_FALSE(commands->workspacePendingDeletion());

        commands->requestTagDeletion(red);
        ASSERT_TRUE(commands->confirmation());
        dismiss(commands->confirmation());
        waitClosed();
        EXPECT_FALSE(commands->tagPendingDeletion());
    }
    EXPECT_FALSE(acme->isDeleted());
    EXPECT_FALSE(red->isDeleted());
    EXPECT_EQ(ui.selection(), SidebarItem::tag(red->id()));
    // Confirming after the state was cleared only closes.
    commands->confirmWorkspaceDeletion();
    commands->confirmTagDeletion();
    EXPECT_FALSE(acme->isDeleted());
    EXPECT_FALSE(red->isDeleted());
}

// The question is asked while the store is writable, and the lock is taken just for the answer, so
// it is the save behind Delete that fails.
TEST_F(SidebarActionsTest, ATagDeletionWhoseSaveFailsKeepsTheTagAndTheSelectionAndSaysSo) {
    open();
    ui.setSelection(SidebarItem::tag(red->id()));
    commands->requestTagDeletion(red);
    ASSERT_TRUE(commands->confirmation());
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write.
        // The inner block bounds its life, so the file is read again after the lock holder is
        // gone.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        QTest::mouseClick(boxButton(commands->confirmation(), QStringLiteral("Delete")), Qt::LeftButton);
        waitClosed();
    }
    EXPECT_FALSE(red->isDeleted());
    // The failed deletion must not linger in the context as a pending change, or the next
    // unrelated save would carry it out.
    EXPECT_FALSE(library.context->hasChanges());
    EXPECT_EQ(ui.selection(), SidebarItem::tag(red->id()));
    ASSERT_TRUE(commands->warning());
    // Only the opening is compared; what follows the colon is the text of the failure.
    EXPECT_TRUE(commands->warning()->text().startsWith(QStringLiteral("Could not delete red: ")));
    Library reopened(library.path);
    EXPECT_EQ(reopened.all<Tag>().size(), 2);
}

// Creating a tag moves the selection to it. Renaming a tag or a workspace that is not selected
// leaves the selection where it was.
TEST_F(SidebarActionsTest, NewTagSelectsTheSavedTagWhileEditsLeaveTheSelection) {
    open();
    ui.setSelection(SidebarItem::workspace(acme->id()));
    std::unique_ptr<QMenu> list(commands->listMenu(view.get()));
    QStringList titles;
    for (QAction* a : list->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("New Workspace\u2026"), QStringLiteral("New Tag\u2026")}));
    sidebarMenuItem(list.get(), QStringLiteral("New Tag\u2026"))->trigger();
    EXPECT_TRUE(commands->isCreatingTag());
    // The cast gives null both when no sheet is open and when a sheet of another type is, so the
    // assertion below covers both.
    auto* sheet = qobject_cast<TagEditorSheet*>(commands->sheet());
    ASSERT_TRUE(sheet);
    sheet->nameField()->setText(QStringLiteral("green"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    waitClosed();
    EXPECT_FALSE(commands->isCreatingTag());
    // Red and blue were there already, so the new tag makes three. It is expected at the end of
    // the list, and the name check confirms that the right one was picked.
    ASSERT_EQ(library.all<Tag>().size(), 3);
    Tag* green = library.all<Tag>().last();
    EXPECT_EQ(green->name(), QStringLiteral("green"));
    EXPECT_EQ(ui.selection(), SidebarItem::tag(green->id()));

    std::unique_ptr<QMenu> tags(commands->tagMenu(red, view.get()));
    sidebarMenuItem(tags.get(), QStringLiteral("Edit Tag\u2026"))->trigger();
    EXPECT_EQ(commands->editingTag(), red);
    sheet = qobject_cast<TagEditorSheet*>(commands->sheet());
    ASSERT_TRUE(sheet);
    sheet->nameField()->setText(QStringLiteral("crimson"));
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    waitClosed();
    EXPECT_FALSE(commands->editingTag());
    EXPECT_EQ(red->name(), QStringLiteral("crimson"));
    // Green was selected by its creation, and red has just been edited; a command that selected
    // what it edits would show up here.
    EXPECT_EQ(ui.selection(), SidebarItem::tag(green->id()));

    auto menu = rowMenu(acme);
    sidebarMenuItem(menu.get(), QStringLiteral("Edit Workspace\u2026"))->trigger();
    // Set while the sheet is open and cleared when it closes, as with the tag above.
    EXPECT_EQ(commands->editingWorkspace(), acme);
    auto* editor = qobject_cast<WorkspaceEditorSheet*>(commands->sheet());
    ASSERT_TRUE(editor);
    editor->nameField()->setText(QStringLiteral("Acme Corp"));
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    waitClosed();
    EXPECT_FALSE(commands->editingWorkspace());
    EXPECT_EQ(acme->name(), QStringLiteral("Acme Corp"));
    EXPECT_EQ(ui.selection(), SidebarItem::tag(green->id()));
}

// Goes from the row menu to the section list menu and then to the button rows, with the sidebar
// built twice: first without a secrets sheet, then with one.
TEST_F(SidebarActionsTest, NotesSecretsAndNewWorkspaceCommands) {
    open();
    ui.setSelection(SidebarItem::library(LibraryFilter::all));
    auto menu = rowMenu(acme);
    QAction* secrets = sidebarMenuItem(menu.get(), QStringLiteral("Manage Secrets\u2026"));
    ASSERT_TRUE(secrets);
    EXPECT_FALSE(secrets->isEnabled()) << "no secrets sheet is registered";
    sidebarMenuItem(menu.get(), QStringLiteral("Notes\u2026"))->trigger();
    // Notes leaves the workspace's id in the ui state and also moves the selection from All
    // Connections to Acme.
    EXPECT_EQ(ui.pendingNotesWorkspaceID(), acme->id());
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(acme->id()));

    QList<Workspace*> asked;
    auto sheets = std::make_shared<SheetsDouble>();
    // Records which workspace was asked for and hands back a bare dialog. The object name lets the
    // test recognise this very dialog as the sheet the commands show.
    sheets->onSecrets = [&](Workspace* w, QWidget* parent) {
        asked << w;
        auto* d = new QDialog(parent);
        d->setObjectName(QStringLiteral("secretsStandIn"));
        return d;
    };
    SidebarSheets::registerSheets(sheets);
    // The menu belongs to the sidebar that goes now.
    menu.reset();
    // Rebuilds the sidebar with the provider in place. This also replaces commands, and the
    // secrets action from the first menu must be looked up again.
    open();
    menu = rowMenu(acme);
    secrets = sidebarMenuItem(menu.get(), QStringLiteral("Manage Secrets\u2026"));
    ASSERT_TRUE(secrets->isEnabled());
    secrets->trigger();
    EXPECT_EQ(asked, QList<Workspace*>{acme});
    EXPECT_EQ(commands->secretsWorkspace(), acme);
    ASSERT_TRUE(commands->sheet());
    EXPECT_EQ(commands->sheet()->objectName(), QStringLiteral("secretsStandIn"));
    commands->sheet()->reject();
    waitClosed();
    EXPECT_FALSE(commands->secretsWorkspace());

    EXPECT_FALSE(ui.isCreatingWorkspace());
    std::unique_ptr<QMenu> list(commands->listMenu(view.get()));
    sidebarMenuItem(list.get(), QStringLiteral("New Workspace\u2026"))->trigger();
    // A new workspace is signalled by a flag in the ui state, whereas a new tag is tracked by the
    // commands object. The flag is therefore cleared before the button row is tried.
    EXPECT_TRUE(ui.isCreatingWorkspace());

    // The buttons at the end of their sections run the same commands.
    ui.setIsCreatingWorkspace(false);
    // An empty rectangle would mean that the row was not laid out, and a click at its centre would
    // hit something else or nothing.
    const QRect workspaceButton = view->rowRect(view->model()->indexOf(SidebarModel::RowKind::newWorkspace));
    ASSERT_FALSE(workspaceButton.isEmpty());
    QTest::mouseClick(view->tree()->viewport(), Qt::LeftButton, {}, workspaceButton.center());
    EXPECT_TRUE(ui.isCreatingWorkspace());
    const QRect tagButton = view->rowRect(view->model()->indexOf(SidebarModel::RowKind::newTag));
    ASSERT_FALSE(tagButton.isEmpty());
    QTest::mouseClick(view->tree()->viewport(), Qt::LeftButton, {}, tagButton.center());
    EXPECT_TRUE(commands->isCreatingTag());
    ASSERT_TRUE(qobject_cast<TagEditorSheet*>(commands->sheet()));
    QTest::keyClick(commands->sheet(), Qt::Key_Escape);
    waitClosed();
    EXPECT_FALSE(commands->isCreatingTag());
    // Escape abandoned the new tag, so just red and blue are stored.
    EXPECT_EQ(library.all<Tag>().size(), 2);
}

}  // namespace sidebar_actions_test
