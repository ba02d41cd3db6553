// The workspace secrets sheet, its rows and the secret editor against gnome-keyring in a private
// D-Bus session, driven offscreen as a person would: order, marks, copies, the editor's
// closing, deletion and a deletion whose save fails.
#include "KeyringTools.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace workspace_secrets_sheet_test {

// Limit in milliseconds for one wait; it is reached only when the condition never comes true.
constexpr int waitMs = 30000;

// Each call makes a new directory named by a UUID, so tests that lock their library cannot disturb
// one another. The library file itself is left for the store to create.
QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/secrets-sheet-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Finds a menu entry by its exact text, including the ellipsis character where there is one. It
// returns null when there is none, so an entry that may be missing is checked before it is
// triggered.
QAction* item(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Reads the names from the row labels in the order of the rows, so a comparison covers both the
// sorting and the text shown.
QStringList rowNames(const WorkspaceSecretsSheet& sheet) {
    QStringList out;
    for (WorkspaceSecretRow* row : sheet.rows()) out.append(row->nameLabel()->text());
    return out;
}

// The rows learn from the presence cache whether a value is stored. Until no question is pending,
// status texts and copy buttons may not show the final state.
void waitForAnswers(WorkspaceSecretsSheet& sheet) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.presence()->pending() == 0; }, waitMs));
}

// Searches the current rows by the name shown and returns null if there is none. Callers that wait
// for a change use it anew at each poll, so they do not hold on to a row the sheet may have
// replaced.
WorkspaceSecretRow* rowOf(WorkspaceSecretsSheet& sheet, const QString& name) {
    for (WorkspaceSecretRow* row : sheet.rows())
        if (row->nameLabel()->text() == name) return row;
    return nullptr;
}

// The keyring and the library's link to the keychain are set up once for the suite. Each test
// begins without a backend of its own, and the IDs in owners tell TearDown which items to remove.
class SecretsSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        // Deletions reach the keychain through the library's registered store, as at start-up.
        KeychainStore::registerWithLibrary();
    }
    void SetUp() override { KeychainStore::setBackend(nullptr); }
    void TearDown() override {
        // Both slots are cleared, because the deletion tests store a passphrase under the same ID
        // as the secret.
        for (const QUuid& id : owners)
            for (SecretSlot slot : {SecretSlot::secret, SecretSlot::passphrase}) KeychainStore::deleteItem(id, slot);
        KeychainStore::setBackend(nullptr);
    }
    // Stores a record and, for a value that is not empty, its keychain item; readable sets the
    // mark that the row shows as "Readable". It ends the program on failure, since it returns a
    // pointer and cannot use ASSERT.
    WorkspaceSecret* savedSecret(widgettest::Library& lib, Workspace* w, const QString& name, const QString& value,
                                 bool readable = false) {
        auto* s = new WorkspaceSecret(name, QString(), QString(), w);
        lib.context->insert(s);
        s->setEnvVar(s->suggestedEnvVarName());
        s->setIsAgentReadable(readable);
        if (lib.context->save()) qFatal("could not save a secret");
        // Taken down before the value is stored, so the cleanup knows each ID that can have an
        // item.
        owners.append(s->id());
        if (!value.isEmpty() && !KeychainStore::save(value, s->id(), SecretSlot::secret, SecretScope::synced))
            qFatal("could not store a value");
        return s;
    }
    // Holds IDs because the records are gone by the time TearDown runs: the library is local to
    // the test.
    QList<QUuid> owners;
};

TEST_F(SecretsSheet, RowsListByNameWithTheirMarksAndTheEmptyStateStillAdds) {
    widgettest::Library lib;
    Workspace* empty = lib.workspace(QStringLiteral("Empty"));
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    {
        WorkspaceSecretsSheet sheet(lib.context, empty);
        sheet.show();
        EXPECT_TRUE(sheet.emptyLabel()->isVisible());
        EXPECT_EQ(sheet.emptyLabel()->text(), QStringLiteral("No secrets yet."));
        // The sheet must not open smaller than 640 by 460, and the height it asks for may not
        // exceed 800.
        EXPECT_GE(sheet.width(), 640);
        EXPECT_GE(sheet.height(), 460);
        EXPECT_LE(sheet.sizeHint().height(), 800);
        QTest::mouseClick(sheet.addButton(), Qt::LeftButton);
        ASSERT_TRUE(sheet.editor());
        EXPECT_TRUE(sheet.editor()->model()->isCreating());
        EXPECT_EQ(sheet.editor()->chrome()->title(), QStringLiteral("New Secret"));
        // The sheet belongs to one workspace, so its editor offers no workspace to choose.
        EXPECT_EQ(sheet.editor()->workspacePicker(), nullptr);
        sheet.editor()->reject();
        // The sheet forgets the editor within reject(), so the next one can be opened at once.
        EXPECT_EQ(sheet.editor(), nullptr);
        QMenu* menu = sheet.listMenu();
        ASSERT_TRUE(item(menu, QStringLiteral("Add Secret\u2026")));
        // The list's menu is the second way to add a secret. trigger() runs the entry without
        // opening the menu on screen, and it has to lead to the same creating editor as the
        // button.
        item(menu, QStringLiteral("Add Secret\u2026"))->trigger();
        ASSERT_TRUE(sheet.editor());
        EXPECT_TRUE(sheet.editor()->model()->isCreating());
        sheet.editor()->reject();
    }

    // Inserted out of order and with one capital on purpose. A comparison by character codes would
    // put "Beta" before "alpha", so the expected order shows that case is ignored.
    savedSecret(lib, w, QStringLiteral("gamma"), QString());
    savedSecret(lib, w, QStringLiteral("alpha"), QStringLiteral("a-value"), true);
    savedSecret(lib, w, QStringLiteral("Beta"), QStringLiteral("b-value"));
    WorkspaceSecretsSheet sheet(lib.context, w);
    sheet.show();
    EXPECT_FALSE(sheet.emptyLabel()->isVisible());
    EXPECT_EQ(rowNames(sheet), (QStringList{QStringLiteral("alpha"), QStringLiteral("Beta"), QStringLiteral("gamma")}));
    // Status texts and copy buttons depend on the keychain's answers, so they are checked only
    // after these are in.
    waitForAnswers(sheet);

    WorkspaceSecretRow* alpha = rowOf(sheet, QStringLiteral("alpha"));
    WorkspaceSecretRow* gamma = rowOf(sheet, QStringLiteral("gamma"));
    ASSERT_TRUE(alpha && gamma);
    // Asks whether the label would be visible within its row, which does not depend on the state
    // of the window around it.
    EXPECT_TRUE(alpha->readableLabel()->isVisibleTo(alpha));
    EXPECT_EQ(alpha->readableLabel()->text(), QStringLiteral("Readable"));
    EXPECT_FALSE(rowOf(sheet, QStringLiteral("Beta"))->readableLabel()->isVisibleTo(alpha));
    EXPECT_EQ(alpha->statusLabel()->text(), QStringLiteral("Value stored"));
    EXPECT_TRUE(alpha->copyButton()->isVisibleTo(alpha));
    EXPECT_EQ(alpha->copyButton()->accessibleName(), QStringLiteral("Copy value of alpha"));
    EXPECT_EQ(gamma->statusLabel()->text(), QStringLiteral("No value"));
    EXPECT_FALSE(gamma->copyButton()->isVisibleTo(gamma));
    // Without a value the menu entry is still there but disabled, whereas the copy button in the
    // row is hidden.
    EXPECT_FALSE(item(sheet.rowMenu(gamma->secret()), QStringLiteral("Copy Value"))->isEnabled());
    EXPECT_TRUE(item(sheet.rowMenu(alpha->secret()), QStringLiteral("Copy Value"))->isEnabled());

    // The row's copy: the stored value, and the checkmark until its timer ends.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(alpha->copyButton(), Qt::LeftButton);
    // The row fetches the value from the keychain after the click. The mark is awaited first, and
    // the clipboard is read when it is set.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alpha->copied(); }, waitMs));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a-value"));
    EXPECT_EQ(alpha->copyButton()->property("symbol").toString(), QStringLiteral("checkmark"));
    // Checked before start(0), which replaces the 1500 ms and lets the mark end at the next turn
    // of the event loop.
    EXPECT_EQ(alpha->copiedTimer()->interval(), 1500);
    EXPECT_TRUE(alpha->copiedTimer()->isActive());
    alpha->copiedTimer()->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alpha->copied(); }, waitMs));
    EXPECT_EQ(alpha->copyButton()->property("symbol").toString(), QStringLiteral("doc.on.doc"));

    // A value gone behind the sheet's back copies nothing and marks nothing.
    KeychainStore::deleteItem(alpha->secret()->id(), SecretSlot::secret);
    // Since the item was deleted directly, the row still offers its copy button and the click can
    // happen. The new clipboard text would be lost if a failed read copied an empty string.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::mouseClick(alpha->copyButton(), Qt::LeftButton);
    // The failed copy corrects the row's status. Waiting for that text makes sure that the read is
    // over before the mark and the clipboard are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alpha->statusLabel()->text() == QStringLiteral("No value"); }, waitMs));
    EXPECT_FALSE(alpha->copied());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));

    // The editor's own copy button copies the field's text, saved or not.
    QTest::mouseClick(rowOf(sheet, QStringLiteral("Beta")), Qt::LeftButton);
    WorkspaceSecretEditor* editor = sheet.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->chrome()->title(), QStringLiteral("Edit Secret"));
    EXPECT_EQ(editor->confirmButton()->text(), QStringLiteral("Save"));
    // The stored value arrives after the editor has opened. Typing earlier would leave the field
    // with the typed text and this loading unchecked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->valueField()->text() == QStringLiteral("b-value"); }, waitMs));
    editor->valueField()->setText(QStringLiteral("unsaved"));
    EXPECT_EQ(editor->copyButton()->accessibleName(), QStringLiteral("Copy value"));
    QTest::mouseClick(editor->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("unsaved"));
    EXPECT_EQ(editor->copyButton()->property("symbol").toString(), QStringLiteral("checkmark"));
    editor->valueField()->setText(QString());
    // With an empty field there is nothing to copy, so the button is disabled and not merely
    // without effect.
    EXPECT_FALSE(editor->copyButton()->isEnabled());
    editor->reject();
}

// Three passes through one sheet: creating without a value, creating with a value and the readable
// mark, and clearing that value again. After each save the sheet drops its editor, so the pointer
// is fetched anew before the next pass.
TEST_F(SecretsSheet, TheEditorCreatesAndClearsThroughTheSheet) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecretsSheet sheet(lib.context, w);
    sheet.show();

    sheet.addSecret();
    WorkspaceSecretEditor* editor = sheet.editor();
    ASSERT_TRUE(editor);
    // Spaces and a tab are trimmed to nothing, so the button has to stay disabled; the next name
    // has real text between its blanks.
    editor->nameField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    editor->nameField()->setText(QStringLiteral(" Billing API "));
    ASSERT_TRUE(editor->confirmButton()->isEnabled());
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    // A null editor is the sign of a completed save. The wait covers both a save that finishes
    // within the click and one that ends later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.editor() == nullptr; }, waitMs));
    ASSERT_EQ(rowNames(sheet), QStringList{QStringLiteral("Billing API")});
    WorkspaceSecret* billing = sheet.rows().first()->secret();
    owners.append(billing->id());
    EXPECT_EQ(billing->envVar(), QStringLiteral("BILLING_API_TOKEN"));
    // No value was entered, so the record exists without a keychain item.
    EXPECT_FALSE(KeychainStore::exists(billing->id(), SecretSlot::secret));

    sheet.addSecret();
    editor = sheet.editor();
    ASSERT_TRUE(editor);
    editor->nameField()->setText(QStringLiteral("Deploy"));
    editor->valueField()->setText(QStringLiteral("tok"));
    editor->readableBox()->setChecked(true);
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.editor() == nullptr; }, waitMs));
    WorkspaceSecretRow* deploy = rowOf(sheet, QStringLiteral("Deploy"));
    ASSERT_TRUE(deploy);
    // Must follow the ID of "Billing API", as the check after clearing takes this one from the end
    // of the list.
    owners.append(deploy->secret()->id());
    EXPECT_TRUE(deploy->secret()->isAgentReadable());
    EXPECT_EQ(KeychainStore::read(deploy->secret()->id(), SecretSlot::secret), QStringLiteral("tok"));
    // The row is looked up by name at each poll, so it does not matter if the sheet has put a new
    // row widget in place of the old one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowOf(sheet, QStringLiteral("Deploy"))->statusLabel()->text() == QStringLiteral("Value stored"); },
        waitMs));

    // Cleared and saved: the item goes, the row says so.
    sheet.editSecret(rowOf(sheet, QStringLiteral("Deploy"))->secret());
    editor = sheet.editor();
    ASSERT_TRUE(editor);
    // The stored value has to be in the field before it is emptied. Clearing is a change only
    // against the loaded "tok"; emptying an empty field would change nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->valueField()->text() == QStringLiteral("tok"); }, waitMs));
    editor->valueField()->setText(QString());
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.editor() == nullptr; }, waitMs));
    // owners.last() is the ID of "Deploy", the one added most recently.
    EXPECT_FALSE(KeychainStore::exists(owners.last(), SecretSlot::secret));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowOf(sheet, QStringLiteral("Deploy"))->statusLabel()->text() == QStringLiteral("No value"); },
        waitMs));
}

TEST_F(SecretsSheet, DeletingRemovesTheRecordThenItsItemsAndCancelKeepsBoth) {
    widgettest::Library lib;
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecret* doomed = savedSecret(lib, w, QStringLiteral("doomed"), QStringLiteral("v"));
    // Copied now, because the record is deleted further down and its pointer may not be used after
    // that.
    const QUuid id = doomed->id();
    // A second item under the same ID shows that deleting a secret clears the passphrase slot as
    // well as the secret slot.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("p"), id, SecretSlot::passphrase, SecretScope::synced));
    WorkspaceSecretsSheet sheet(lib.context, w);
    sheet.show();
    waitForAnswers(sheet);

    item(sheet.rowMenu(doomed), QStringLiteral("Delete\u2026"))->trigger();
    QMessageBox* ask = sheet.confirmation();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), QStringLiteral("Delete \u201cdoomed\u201d?"));
    EXPECT_EQ(ask->informativeText(),
              QStringLiteral("The token is removed from your keychain. This can\u2019t be undone."));
    // The sheet keeps the secret in question while the message is open. Cancelling must set it
    // back to null, as checked below.
    EXPECT_EQ(sheet.pendingDelete(), doomed);
    QPushButton* cancel = nullptr;
    // The button is found by its text, as a person would find it; the pointer stays null when no
    // button carries that text.
    for (QAbstractButton* b : ask->buttons())
        if (b->text() == QStringLiteral("Cancel")) cancel = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The message closes after the click, so the wait comes before the checks that nothing was
    // deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.confirmation(); }, waitMs));
    EXPECT_EQ(sheet.pendingDelete(), nullptr);
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    EXPECT_TRUE(KeychainStore::exists(id, SecretSlot::secret));
    EXPECT_TRUE(KeychainStore::exists(id, SecretSlot::passphrase));

    // Asks directly instead of through the row's menu. A second request after a cancelled one has
    // to bring up the message again.
    sheet.requestDelete(doomed);
    ask = sheet.confirmation();
    ASSERT_TRUE(ask);
    QPushButton* remove = nullptr;
    for (QAbstractButton* b : ask->buttons())
        if (b->text() == QStringLiteral("Delete Secret")) remove = qobject_cast<QPushButton*>(b);
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The record is gone and saved at once; the items follow on the worker.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 0);
    EXPECT_FALSE(lib.context->hasChanges());
    EXPECT_TRUE(sheet.rows().isEmpty());
    // The last row is gone, so the empty label has to come back without the sheet being opened
    // anew.
    EXPECT_TRUE(sheet.emptyLabel()->isVisibleTo(&sheet));
    // Both items have to disappear, and since that happens after the click has returned, the
    // keychain is polled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !KeychainStore::exists(id, SecretSlot::secret) && !KeychainStore::exists(id, SecretSlot::passphrase);
        },
        waitMs));
}

// Another process holds the store's write lock: the deletion is refused and said, and the record
// and its items stay.
TEST_F(SecretsSheet, ADeletionWhoseSaveFailsDeletesNothing) {
    const QString path = storePath();
    // A library on disk, because the lock comes from another process opening the same path.
    widgettest::Library lib(path, 200);
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    WorkspaceSecret* kept = savedSecret(lib, w, QStringLiteral("kept"), QStringLiteral("v"));
    const QUuid id = kept->id();
    // Gives the secret two items, so the check at the end can show that a refused deletion leaves
    // both slots alone.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("p"), id, SecretSlot::passphrase, SecretScope::synced));
    WorkspaceSecretsSheet sheet(lib.context, w);
    sheet.show();
    {
        // The lock lasts just for this block. It has to be held before deleteSecret() runs, and it
        // is released before the results are examined.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        // Called directly, so no confirmation comes in between and the failed save is met within
        // this call.
        sheet.deleteSecret(kept);
    }
    ASSERT_TRUE(sheet.alert());
    EXPECT_EQ(sheet.alert()->windowTitle(), QStringLiteral("Couldn't Save Changes"));
    EXPECT_FALSE(sheet.alert()->text().isEmpty());
    // The refused deletion has been rolled back: the record is counted again, is not marked as
    // deleted and still has its row.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    EXPECT_FALSE(kept->isDeleted());
    EXPECT_EQ(rowNames(sheet), QStringList{QStringLiteral("kept")});
    // Nothing is queued for the keychain either: give a worker time to prove it by a later read.
    QTest::qWait(0);
    EXPECT_EQ(KeychainStore::read(id, SecretSlot::secret), QStringLiteral("v"));
    EXPECT_TRUE(KeychainStore::exists(id, SecretSlot::passphrase));
}

// The editor's alerts: a locked collection says the name was kept and a second Save of the same
// sheet leaves one record; a store that cannot save says so and keeps nothing.
TEST_F(SecretsSheet, TheEditorSaysWhatASaveCouldNotDo) {
    const QString password = QStringLiteral("secret-sheet-lock");
    const QString collection = keyringtools::createCollection(QStringLiteral("Orvel secret sheet lock"), password);
    ASSERT_FALSE(collection.isEmpty());
    // Binds the store to the new collection, so locking it leaves the items of other tests alone.
    // TearDown takes this backend out again.
    KeychainStore::setBackend(std::make_shared<LibsecretBackend>(collection));
    const QString path = storePath();
    widgettest::Library lib(path, 200);
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    ASSERT_FALSE(lib.context->save());
    // The workspace is already saved, so the value typed below is what fails on the lock.
    ASSERT_TRUE(keyringtools::lockWithDbusSend(collection));
    WorkspaceSecretsSheet sheet(lib.context, w);
    sheet.show();
    sheet.addSecret();
    WorkspaceSecretEditor* editor = sheet.editor();
    ASSERT_TRUE(editor);
    editor->nameField()->setText(QStringLiteral("Billing API"));
    editor->valueField()->setText(QStringLiteral("tok"));
    // Two attempts in the same editor. The first makes the record and fails on the value; the
    // second fails in the same way and must not make another record.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->alert() && editor->alert()->isVisible(); }, waitMs));
        EXPECT_EQ(editor->alert()->windowTitle(), QStringLiteral("Couldn't Save Value"));
        EXPECT_EQ(editor->alert()->text(), QStringLiteral("The value could not be saved to the keychain. The secret's "
                                                          "name was kept; enter the value and save again."));
        editor->alert()->close();
        // Closing the alert clears the model's error. Waiting for that keeps the second attempt
        // from being judged by the alert of the first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->model()->keychainError(); }, waitMs));
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    }
    // The sheet lists the secret although its value was refused, as the record itself was saved.
    EXPECT_EQ(rowNames(sheet), QStringList{QStringLiteral("Billing API")});
    owners.append(editor->model()->secret()->id());
    editor->reject();
    // Opened again so that the keychain is no longer an obstacle; the next failure comes from the
    // locked library.
    ASSERT_TRUE(keyringtools::unlockCollection(collection, password));

    sheet.addSecret();
    editor = sheet.editor();
    ASSERT_TRUE(editor);
    editor->nameField()->setText(QStringLiteral("blocked"));
    editor->valueField()->setText(QStringLiteral("never stored"));
    {
        // Held around the click alone. The save of the record is tried within the click, so the
        // lock can be released right after it.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    }
    // No wait is needed: the store's refusal is reported before the click returns, unlike the
    // keychain's, which was awaited above.
    ASSERT_TRUE(editor->alert());
    EXPECT_EQ(editor->alert()->windowTitle(), QStringLiteral("Couldn't Save Changes"));
    // Still the one record, "Billing API". "blocked" was rolled back, so the model has no secret
    // either.
    EXPECT_EQ(lib.context->count<WorkspaceSecret>(), 1);
    EXPECT_EQ(editor->model()->secret(), nullptr);
    // The editor stays open after a refused save, so the name and value typed into it are not lost
    // with it.
    EXPECT_TRUE(editor->isVisible());
    editor->reject();
    // Removes the collection together with whatever is left in it, once the last editor has been
    // closed.
    keyringtools::deleteCollection(collection);
}

}  // namespace workspace_secrets_sheet_test
