// The credential sheet against gnome-keyring in a private D-Bus session, driven offscreen as a
// person would: what goes to the library, what goes to the keychain, and what a locked or stopped
// keyring and a locked store do to a save.
#include "KeyringTools.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/SSHKeyFieldView.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QToolButton>

namespace credential_editor_test {

// Upper bound in milliseconds for the waits on a sheet. QTest::qWaitFor returns as soon as its
// condition holds, so the full 30 seconds are spent only on a run that fails anyway.
constexpr int waitMs = 30000;

// Gives a new directory on each call, named by a random UUID, so that two runs cannot meet on the
// same store file. Only the directory is made here; the store file itself is left to whoever opens
// the path.
QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/credentials-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// The color index is the number of credentials before this one is inserted, so the first gets 0
// and the eighth gets 7. The caller gets a record that is already saved, which leaves the context
// without pending changes.
Credential* savedCredential(widgettest::Library& lib, const QString& label, CredentialType type) {
    auto* c = new Credential(label, type, QStringLiteral("u"), QString(), lib.context->count<Credential>());
    lib.context->insert(c);
    // save() converts to true when it failed, which is why success reads as ASSERT_FALSE in the
    // tests. GoogleTest's ASSERT macros need a function returning void, so this helper ends the
    // process instead.
    if (lib.context->save()) qFatal("could not save a credential");
    return c;
}

// Clicks the confirm button and waits until the sheet closed or an alert came up.
QMessageBox* confirm(CredentialEditorSheet& sheet) {
    // EXPECT rather than ASSERT, because the function returns a pointer.
    EXPECT_TRUE(sheet.confirmButton()->isEnabled());
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    // The click may return before the save is done, so both outcomes are waited for: a closed
    // sheet or a visible alert. alert() can be null while nothing has gone wrong, hence the check
    // before isVisible().
    const bool ended =
        QTest::qWaitFor([&] { return !sheet.isVisible() || (sheet.alert() && sheet.alert()->isVisible()); }, waitMs);
    // A null result stands for a sheet that closed, so callers assert nullptr for success. A
    // timeout is reported by this EXPECT and not by the returned value.
    EXPECT_TRUE(ended) << "the save neither closed the sheet nor said why";
    return sheet.isVisible() ? sheet.alert() : nullptr;
}

// A failed ASSERT leaves this helper only; the calling test goes on with its next line.
void waitForSecrets(CredentialEditorSheet& sheet) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.model()->secretsLoaded(); }, waitMs));
}

// The menu's items as the person sees them when opening it.
QList<QAction*> workspaceItems(CredentialEditorSheet& sheet) {
    // QMenu emits aboutToShow just before it opens. Emitting it by hand runs whatever is connected
    // to it without putting a popup on the screen, which would grab the mouse and keyboard.
    Q_EMIT sheet.workspacesButton()->menu()->aboutToShow();
    return sheet.workspacesButton()->menu()->actions();
}

// Tests add to owners the id of each credential whose items they may leave in the keyring, and
// TearDown clears both slots for those ids. The tests share one keyring, so a forgotten id would
// leave its item behind for the rest of the run.
class CredentialEditor : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override { KeychainStore::setBackend(nullptr); }
    // GoogleTest also calls this after a failed ASSERT, so cleanup does not depend on a test
    // reaching its end. The deletions come before the backend is reset, so they go through the
    // backend the test was using.
    void TearDown() override {
        for (const QUuid& id : owners)
            for (SecretSlot slot : {SecretSlot::secret, SecretSlot::passphrase}) KeychainStore::deleteItem(id, slot);
        KeychainStore::setBackend(nullptr);
    }
    QList<QUuid> owners;
};

// Follows one Create from typing to storage: what blocks the button, the order of saved and
// finished, then the record and the keyring item, which trim differently.
TEST_F(CredentialEditor, CreateTrimsTheRecordAndKeepsTheSecretAsTyped) {
    widgettest::Library lib;
    // Seven records, c0 to c6, exist beforehand, so the new one is expected to get color index 7
    // below.
    for (int i = 0; i < 7; ++i) savedCredential(lib, QStringLiteral("c%1").arg(i), CredentialType::apiToken);
    QStringList order;
    Credential* heard = nullptr;
    CredentialEditorSheet sheet(lib.context, nullptr, nullptr);
    // The slot writes to order and heard. Both are declared before the sheet and so outlive it, as
    // locals are destroyed in reverse order.
    QObject::connect(&sheet, &CredentialEditorSheet::saved, [&](Credential* c) {
        heard = c;
        order.append(sheet.isVisible() ? QStringLiteral("onSave while open") : QStringLiteral("onSave after close"));
        order.append(sheet.secretField()->text().isEmpty() ? QStringLiteral("fields empty")
                                                           : QStringLiteral("fields kept"));
    });
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&] { order.append(QStringLiteral("closed")); });
    sheet.show();
    EXPECT_EQ(sheet.chrome()->title(), QStringLiteral("New Credential"));
    EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("Create"));
    EXPECT_TRUE(sheet.typePicker()->isEnabled());

    // A label of spaces and tabs is no label.
    sheet.nameField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.confirmButton()->isEnabled());
    sheet.nameField()->setText(QStringLiteral("  Prod DB\t"));
    // Nor is a user name that holds an address or a password.
    for (const char* identity : {"postgresql://u:PW@h/db", "u password=PW", "u:PW@h"}) {
        // The name is valid by now, so a disabled button can only come from the user name: a URL,
        // a key=value string and a user:password@host form in turn.
        sheet.identityField()->setText(QString::fromLatin1(identity));
        EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << identity;
    }
    // The three fields are treated differently: " app " is stored as "app", while the secret keeps
    // its trailing space and the notes keep both line breaks.
    sheet.identityField()->setText(QStringLiteral(" app "));
    sheet.secretField()->setText(QStringLiteral("pw "));
    sheet.notesField()->setPlainText(QStringLiteral("\nline\n"));
    ASSERT_EQ(confirm(sheet), nullptr);
    // Listeners of saved get the record while the sheet is still open and its fields are filled;
    // finished follows. A change that closed the sheet first would alter this list.
    EXPECT_EQ(order, (QStringList{QStringLiteral("onSave while open"), QStringLiteral("fields kept"),
                                  QStringLiteral("closed")}));
    // By the time the sheet has closed, the model no longer holds the secret.
    EXPECT_TRUE(sheet.model()->secret().isEmpty());

    ASSERT_TRUE(heard);
    owners.append(heard->id());
    EXPECT_EQ(heard->label(), QStringLiteral("Prod DB"));
    EXPECT_EQ(heard->identity(), QStringLiteral("app"));
    EXPECT_EQ(heard->notes(), QStringLiteral("\nline\n"));
    EXPECT_EQ(heard->typeRaw(), QStringLiteral("usernamePassword"));
    EXPECT_EQ(heard->colorIndex(), 7);
    EXPECT_FALSE(lib.context->hasChanges());
    EXPECT_EQ(KeychainStore::read(heard->id(), SecretSlot::secret), QStringLiteral("pw "));
    EXPECT_FALSE(KeychainStore::exists(heard->id(), SecretSlot::passphrase));
    // Asks through secret-tool, a separate client, so the result does not rest on KeychainStore
    // reading back its own writes.
    const auto items = keyringtools::search(KeychainStore::account(heard->id(), SecretSlot::secret));
    ASSERT_EQ(items.size(), 1);
    // QUuid::toString gives lowercase digits, while the account of the secret slot is in uppercase
    // without braces.
    EXPECT_EQ(items[0].account, heard->id().toString(QUuid::WithoutBraces).toUpper());
}

// Goes through a key whose passphrase is cleared, a password with an item in the slot its type
// does not use, a new token, and a secret with unusual characters.
TEST_F(CredentialEditor, EditingReadsBothItemsAndWritesOnlyWhatChanged) {
    widgettest::Library lib;
    Credential* key = savedCredential(lib, QStringLiteral("deploy"), CredentialType::sshKey);
    Credential* password = savedCredential(lib, QStringLiteral("db"), CredentialType::usernamePassword);
    // Set before the first item is stored, so that TearDown finds the ids even if one of the
    // following ASSERTs ends the test.
    owners = {key->id(), password->id()};
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("KEY TEXT"), key->id(), SecretSlot::secret, SecretScope::thisDevice));
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("phrase"), key->id(), SecretSlot::passphrase, SecretScope::thisDevice));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pw"), password->id(), SecretSlot::secret, SecretScope::synced));
    // A passphrase item that a password credential happens to have.
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("stray"), password->id(), SecretSlot::passphrase, SecretScope::synced));

    {
        CredentialEditorSheet sheet(lib.context, key, nullptr);
        sheet.show();
        EXPECT_EQ(sheet.chrome()->title(), QStringLiteral("Edit Credential"));
        EXPECT_FALSE(sheet.typePicker()->isEnabled());
        EXPECT_EQ(sheet.typePicker()->currentText(), QStringLiteral("SSH Private Key"));
        // Saving before the read is back would delete both items.
        if (!sheet.model()->secretsLoaded()) {
            // Checked only while the read is still out, since it may already have finished by this
            // point.
            EXPECT_FALSE(sheet.confirmButton()->isEnabled());
        }
        waitForSecrets(sheet);
        EXPECT_EQ(sheet.keyField()->secret(), QStringLiteral("KEY TEXT"));
        EXPECT_EQ(sheet.passphraseField()->text(), QStringLiteral("phrase"));
        // The passphrase was read as "phrase", so emptying its field is a real change and deletes
        // the item. The key field is untouched and its item stays.
        sheet.passphraseField()->setText(QString());
        ASSERT_EQ(confirm(sheet), nullptr);
    }
    EXPECT_FALSE(KeychainStore::exists(key->id(), SecretSlot::passphrase));
    EXPECT_EQ(KeychainStore::read(key->id(), SecretSlot::secret), QStringLiteral("KEY TEXT"));

    {
        CredentialEditorSheet sheet(lib.context, password, nullptr);
        sheet.show();
        waitForSecrets(sheet);
        EXPECT_EQ(sheet.secretField()->text(), QStringLiteral("pw"));
        EXPECT_FALSE(sheet.passphraseField()->isVisible());
        sheet.secretField()->setText(QStringLiteral("pw2"));
        ASSERT_EQ(confirm(sheet), nullptr);
    }
    EXPECT_EQ(KeychainStore::read(password->id(), SecretSlot::secret), QStringLiteral("pw2"));
    // The sheet for a password hides the passphrase field, and a save must leave that slot alone
    // instead of treating the hidden field as an emptied one.
    EXPECT_EQ(KeychainStore::read(password->id(), SecretSlot::passphrase), QStringLiteral("stray"));

    // A token made after typing a user name under another type keeps that name.
    Credential* made = nullptr;
    CredentialEditorSheet sheet(lib.context, nullptr, nullptr);
    QObject::connect(&sheet, &CredentialEditorSheet::saved, [&](Credential* c) { made = c; });
    sheet.show();
    sheet.nameField()->setText(QStringLiteral("GitHub"));
    sheet.identityField()->setText(QStringLiteral("octo"));
    // Index 3 is the API token type, as the stored type below confirms. That form has no user name
    // field, so identityField() becomes null, but the model still holds "octo" and the save writes
    // it.
    sheet.typePicker()->setCurrentIndex(3);
    EXPECT_EQ(sheet.identityField(), nullptr);
    sheet.secretField()->setText(QStringLiteral("ghp_x"));
    ASSERT_EQ(confirm(sheet), nullptr);
    ASSERT_TRUE(made);
    owners.append(made->id());
    EXPECT_EQ(made->typeRaw(), QStringLiteral("apiToken"));
    EXPECT_EQ(made->identity(), QStringLiteral("octo"));
    EXPECT_EQ(KeychainStore::read(made->id(), SecretSlot::secret), QStringLiteral("ghp_x"));

    // A secret is stored exactly as typed, whatever it holds: a NUL, a character beyond the
    // basic plane, a line break and 20,000 characters come back unchanged when the sheet opens again.
    QString odd = QStringLiteral("a") + QChar(0) + QStringLiteral("b\U0001F600\n") + QString(20000, QLatin1Char('x'));
    CredentialEditorSheet edit(lib.context, made, nullptr);
    edit.show();
    waitForSecrets(edit);
    // The text is 20,006 UTF-16 units long: a, NUL and b, two units for the character beyond the
    // basic plane, the line break and 20,000 times x. A C string conversion on the way would cut
    // it to "a".
    edit.secretField()->setText(odd);
    ASSERT_EQ(confirm(edit), nullptr);
    EXPECT_EQ(KeychainStore::read(made->id(), SecretSlot::secret), odd);
    // A second sheet over the same record has to read the item again, so this shows the whole way
    // back from the keyring into the field.
    CredentialEditorSheet reopened(lib.context, made, nullptr);
    reopened.show();
    waitForSecrets(reopened);
    EXPECT_EQ(reopened.secretField()->text(), odd);
}

TEST_F(CredentialEditor, WorkspacesChosenUsedAndNone) {
    widgettest::Library lib;
    Workspace* alpha = lib.workspace(QStringLiteral("Alpha"));
    // The pauses keep the three workspaces from being created within the same millisecond. The
    // checks below index the menu as Alpha, Beta, Gamma.
    QThread::msleep(2);
    Workspace* beta = lib.workspace(QStringLiteral("Beta & Co"));
    QThread::msleep(2);
    Workspace* gamma = lib.workspace(QStringLiteral("Gamma"));
    ASSERT_FALSE(lib.context->save());

    {
        // Opened to create in a workspace: it is chosen.
        CredentialEditorSheet sheet(lib.context, nullptr, beta);
        sheet.show();
        const auto items = workspaceItems(sheet);
        ASSERT_EQ(items.size(), 3);
        EXPECT_FALSE(items[0]->isChecked());
        EXPECT_TRUE(items[1]->isChecked());
        // In an action's text a single ampersand marks the shortcut letter, so the name is doubled
        // there. The button's text carries the name as it is.
        EXPECT_EQ(items[1]->text(), QStringLiteral("Beta && Co"));
        EXPECT_EQ(sheet.workspacesButton()->text(), QStringLiteral("Beta & Co"));
        items[1]->trigger();
        EXPECT_EQ(sheet.workspacesButton()->text(), QStringLiteral("None"));
    }

    Credential* shared = savedCredential(lib, QStringLiteral("shared"), CredentialType::usernamePassword);
    owners.append(shared->id());
    // This connection lies in Gamma and uses the credential, which is what pins Gamma in the menu
    // below. Alpha is merely chosen and can be taken away.
    Connection* connection = lib.connection(QStringLiteral("db"), ConnectionKind::postgres, gamma);
    connection->setCredential(shared);
    shared->setWorkspaces({alpha, gamma});
    ASSERT_FALSE(lib.context->save());

    CredentialEditorSheet sheet(lib.context, shared, nullptr);
    sheet.show();
    waitForSecrets(sheet);
    auto items = workspaceItems(sheet);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[2]->text(), QStringLiteral("Gamma (used by a connection)"));
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[2]->isEnabled());
    EXPECT_EQ(sheet.workspacesButton()->text(), QStringLiteral("Alpha, Gamma"));
    // The used one cannot be taken away; unchecking the other leaves only it named.
    sheet.model()->toggleWorkspace(gamma->id());
    items[0]->trigger();
    EXPECT_EQ(sheet.workspacesButton()->text(), QStringLiteral("Gamma"));
    ASSERT_EQ(confirm(sheet), nullptr);
    EXPECT_EQ(shared->workspaces(), (QList<Workspace*>{gamma}));

    // Nothing chosen and nothing used: "None", and a save leaves no workspaces.
    Credential* lone = savedCredential(lib, QStringLiteral("lone"), CredentialType::apiToken);
    owners.append(lone->id());
    lone->setWorkspaces({beta});
    ASSERT_FALSE(lib.context->save());
    CredentialEditorSheet second(lib.context, lone, nullptr);
    second.show();
    waitForSecrets(second);
    // Item 1 is Beta, which was chosen without any connection using it, so it can be unchecked.
    workspaceItems(second)[1]->trigger();
    EXPECT_EQ(second.workspacesButton()->text(), QStringLiteral("None"));
    ASSERT_EQ(confirm(second), nullptr);
    EXPECT_TRUE(lone->workspaces().isEmpty());
}

// A collection of its own, locked over D-Bus as any other client would: the record is kept, the
// old item too, a second Create updates the first record, and an unread item survives an empty field.
TEST_F(CredentialEditor, ALockedKeychainKeepsTheRecordAndTheOldItem) {
    const QString password = QStringLiteral("credential-lock");
    const QString collection = keyringtools::createCollection(QStringLiteral("Orvel credential lock"), password);
    ASSERT_FALSE(collection.isEmpty());
    // The backend is tied to the new collection, so locking it does not touch the one the other
    // tests use.
    KeychainStore::setBackend(std::make_shared<LibsecretBackend>(collection));
    widgettest::Library lib;
    Credential* existing = savedCredential(lib, QStringLiteral("db"), CredentialType::usernamePassword);
    owners.append(existing->id());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old"), existing->id(), SecretSlot::secret, SecretScope::synced));

    CredentialEditorSheet edit(lib.context, existing, nullptr);
    edit.show();
    waitForSecrets(edit);
    CredentialEditorSheet create(lib.context, nullptr, nullptr);
    create.show();
    // The lock comes after the edit sheet has read "old" and before anything is typed, so both
    // saves below meet a locked collection with their forms already open.
    ASSERT_TRUE(keyringtools::lockWithDbusSend(collection));

    edit.nameField()->setText(QStringLiteral("db renamed"));
    edit.secretField()->setText(QStringLiteral("new"));
    create.nameField()->setText(QStringLiteral("fresh"));
    create.secretField()->setText(QStringLiteral("s"));
    // Both sheets must end alike: the library save goes through, the keychain write fails, the
    // alert says so and the typed secret stays in its field for another try.
    for (CredentialEditorSheet* sheet : {&edit, &create}) {
        QMessageBox* alert = confirm(*sheet);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Secret"));
        EXPECT_EQ(alert->text(),
                  QStringLiteral("The secret could not be saved to the keychain. The credential was kept; "
                                 "enter the secret and save again."));
        EXPECT_EQ(sheet->secretField()->text(), sheet == &edit ? QStringLiteral("new") : QStringLiteral("s"));
        alert->close();
        EXPECT_FALSE(sheet->model()->keychainError());
    }
    EXPECT_EQ(existing->label(), QStringLiteral("db renamed"));
    EXPECT_FALSE(lib.context->hasChanges());
    // Two records: the existing one, and "fresh", which was kept although its secret was not
    // stored.
    ASSERT_EQ(lib.context->count<Credential>(), 2);
    // After the failed write the create sheet's model points at the record it made, so the next
    // confirm updates that one.
    Credential* first = create.model()->credential();
    ASSERT_TRUE(first);
    owners.append(first->id());

    // A read while locked shows an empty field; saving it empty leaves the item.
    CredentialEditorSheet unread(lib.context, existing, nullptr);
    unread.show();
    // The read counts as loaded even though the locked keyring gave no secret; otherwise the
    // button would stay disabled.
    waitForSecrets(unread);
    EXPECT_TRUE(unread.secretField()->text().isEmpty());
    // An emptied field deletes an item that was read, as the passphrase above shows. Here nothing
    // was read, so the save leaves the item alone and closes without an alert.
    ASSERT_EQ(confirm(unread), nullptr);

    ASSERT_TRUE(keyringtools::unlockCollection(collection, password));
    // Neither the failed write of "new" nor the empty save replaced the stored value.
    EXPECT_EQ(KeychainStore::read(existing->id(), SecretSlot::secret), QStringLiteral("old"));
    // Create again: the same record, now with its secret.
    ASSERT_EQ(confirm(create), nullptr);
    EXPECT_EQ(lib.context->count<Credential>(), 2);
    EXPECT_EQ(KeychainStore::read(first->id(), SecretSlot::secret), QStringLiteral("s"));
    // Done while the collection still exists; TearDown runs after it has been removed.
    for (const QUuid& id : owners) KeychainStore::deleteItem(id, SecretSlot::secret);
    keyringtools::deleteCollection(collection);
}

// Another process holds the store's write lock: the save is refused, rolled back and said, and
// nothing goes to the keychain.
TEST_F(CredentialEditor, AStoreThatCannotSaveWritesNoItem) {
    const QString path = storePath();
    // Opened on a known path, because the other process has to lock this very store file.
    widgettest::Library lib(path, 200);
    CredentialEditorSheet sheet(lib.context, nullptr, nullptr);
    sheet.show();
    sheet.nameField()->setText(QStringLiteral("blocked"));
    sheet.secretField()->setText(QStringLiteral("never stored"));
    // BEGIN IMMEDIATE takes SQLite's write lock at once without changing any data. The lock is
    // held until the end of the test, since cli lives as long as the test's scope.
    orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    QMessageBox* alert = confirm(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Changes"));
    EXPECT_FALSE(alert->text().isEmpty());
    // Unlike a keychain failure, a failed library save leaves no record behind: the count is 0,
    // the model has no credential and the context has nothing pending.
    EXPECT_EQ(lib.context->count<Credential>(), 0);
    EXPECT_EQ(sheet.model()->credential(), nullptr);
    EXPECT_FALSE(lib.context->hasChanges());
    // The form keeps what was typed.
    EXPECT_EQ(sheet.secretField()->text(), QStringLiteral("never stored"));
}

}  // namespace credential_editor_test
