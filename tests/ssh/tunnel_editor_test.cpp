// The jump-host editor against an in-memory keychain and a store file: the form, the port,
// saving and its failures.
#include "library/OrvelStore.h"
#include "security/SecretBackend.h"
#include "support/StoreLocks.h"
#include "tunnel_sheet_support.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QSignalSpy>

namespace tunnel_editor_test {

using namespace tunnelsheet;

// Hands every call to the in-memory keychain; the fakes below change what a lookup answers.
class ForwardingBackend : public SecretBackend {
public:
    // The wrapper and the test share one in-memory store, so items a test plants or counts through
    // keychain.backend are the same ones the sheet reads through the wrapper.
    explicit ForwardingBackend(std::shared_ptr<MemorySecretBackend> inner) : inner_(std::move(inner)) {}
    Lookup lookup(const QString& account) override { return inner_->lookup(account); }
    Status exists(const QString& account) override { return inner_->exists(account); }
    Status store(const QString& account, bool synchronizable, const QByteArray& data) override {
        return inner_->store(account, synchronizable, data);
    }
    Status remove(const QString& account, std::optional<bool> synchronizable) override {
        return inner_->remove(account, synchronizable);
    }

protected:
    std::shared_ptr<MemorySecretBackend> inner_;
};

// Keychain lookups wait until the test opens the gate: the time between the sheet appearing
// and its secrets arriving, made as long as the test needs.
class GatedBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    // Blocks the calling thread until the gate opens, so it suits a sheet that reads its secrets
    // off the test's own thread; a lookup from the test thread before open() would hang the test.
    Lookup lookup(const QString& account) override {
        gate_.acquire();
        // The permit is handed straight back, so a single open() lets the waiting lookup and the
        // later ones through. Without this line the first lookup would use it up and the next, for
        // the other slot, would wait forever.
        gate_.release();
        return inner_->lookup(account);
    }
    void open() { gate_.release(); }

private:
    // Starts with no permits, so the very first lookup already waits.
    QSemaphore gate_{0};
};

// Items are found but their reads answer locked; removes and stores still work, as they may
// for a single locked item in the Secret Service.
class LockedReadsBackend : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    Lookup lookup(const QString& account) override {
        // Only an item that is really there answers locked, with no data; an account without one
        // still gets the plain backend's answer, so absent and unreadable stay different cases.
        if (inner_->exists(account) == Status::ok) return {Status::locked, {}};
        return inner_->lookup(account);
    }
};

bool saveEnabled(const TunnelEditorSheet& sheet) { return sheet.confirmButton()->isEnabled(); }

// One shown sheet goes through the whole table, and each text is put both to the parser and to the
// form, so a mismatch tells which of the two is wrong.
TEST(TunnelEditor, PortIsReadStrictlyAndABadOneBlocksTestAndSave) {
    // Declared before the library and the sheet, so it is destroyed after them: the in-memory
    // backend stays installed for as long as either could use it. The other tests keep the same
    // order.
    MemoryKeychain keychain;
    widgettest::Library lib;
    TunnelEditorSheet sheet(lib.context, nullptr);
    sheet.show();
    fill(sheet, QStringLiteral("Acme"), QStringLiteral("bastion.test"), QStringLiteral("deploy"), QStringLiteral("pw"));

    // An empty optional means the text must be refused. An empty field is not refused but reads as
    // 22, spaces and tabs around the number are dropped, and one leading plus is allowed: " 2222 "
    // and "+2222" both give 2222, while "++22" and "2 2" give nothing.
    const struct {
        const char* text;
        std::optional<int> port;
    } cases[] = {
        {"", 22},
        {"22", 22},
        {"+2222", 2222},
        {" 2222 ", 2222},
        {"65535", 65535},
        {"1", 1},
        {"\t443\t", 443},
        {"abc", {}},
        {"0", {}},
        {"-1", {}},
        {"70000", {}},
        {"22x", {}},
        {"++22", {}},
        {"+", {}},
        {"2 2", {}},
        {"99999999999999999999999", {}},
        {"\u0662\u0662", {}},  // Arabic-Indic digits are no port
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TunnelEditorSheet::readPort(text), c.port);
        sheet.portField()->setText(text);
        const bool ok = c.port.has_value();
        // isVisibleTo asks whether the label would show whenever the sheet does, so the answer
        // does not hang on the window system having mapped the window.
        EXPECT_EQ(sheet.portError()->isVisibleTo(&sheet), !ok);
        // Checked for good ports too: the label keeps its wording and only its visibility changes.
        EXPECT_EQ(sheet.portError()->text(), QStringLiteral("Enter a port from 1 to 65535."));
        EXPECT_EQ(saveEnabled(sheet), ok);
        EXPECT_EQ(sheet.testButton()->isEnabled(), ok);
        // A good port must not go on to save() here, since a successful save closes the sheet that
        // the remaining rows still need.
        if (ok) continue;
        sheet.save();  // refused while the port is bad
        EXPECT_EQ(lib.context->count<SSHTunnel>(), 0);
    }

    // A good port is what gets saved.
    sheet.portField()->setText(QStringLiteral(" +2222 "));
    sheet.save();
    // The save may finish after save() has returned, so the test keeps events running until the
    // sheet closes, which is the sign of success.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    const QList<SSHTunnel*> saved = lib.context->fetch<SSHTunnel>();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0]->port(), 2222);
}

// The sheet is never shown here; the buttons follow the fields without a visible window.
TEST(TunnelEditor, BlankNameHostOrUserKeepsCreateAndTestOff) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    TunnelEditorSheet sheet(lib.context, nullptr);
    EXPECT_EQ(sheet.chrome()->title(), QStringLiteral("New SSH Tunnel"));
    EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("Create"));
    EXPECT_EQ(sheet.portField()->text(), QStringLiteral("22"));
    EXPECT_EQ(sheet.auth(), TunnelEditorSheet::Auth::password);
    EXPECT_FALSE(saveEnabled(sheet));
    // Each round blanks one field, 0 the name, 1 the host and 2 the user, and gives the other two
    // good values, so that one field alone must keep the buttons off. Whitespace counts as blank.
    for (int blank = 0; blank < 3; ++blank) {
        fill(sheet, blank == 0 ? QStringLiteral(" \t ") : QStringLiteral("n"),
             blank == 1 ? QStringLiteral("  ") : QStringLiteral("h"),
             blank == 2 ? QStringLiteral("\t") : QStringLiteral("u"), QString(), QString());
        EXPECT_FALSE(saveEnabled(sheet)) << blank;
        EXPECT_FALSE(sheet.testButton()->isEnabled()) << blank;
    }
    // The password is empty as well as the port, so this also shows that a missing password does
    // not hold back Create or Test.
    fill(sheet, QStringLiteral("n"), QStringLiteral("h"), QStringLiteral("u"), QString(), QString());
    EXPECT_TRUE(saveEnabled(sheet));  // an empty port is 22
    EXPECT_TRUE(sheet.testButton()->isEnabled());
}

// Return creates: names trimmed, secrets as typed, the password synced, no passphrase item.
TEST(TunnelEditor, ReturnCreatesWithTrimmedFieldsAndSecretsAsTyped) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    SSHTunnel* heard = nullptr;
    bool closedBeforeOnSave = false;
    TunnelEditorSheet sheet(lib.context, nullptr);
    QObject::connect(&sheet, &TunnelEditorSheet::saved, [&](SSHTunnel* t) {
        heard = t;
        // Visibility has to be noted inside the handler, because by the time the checks run the
        // sheet is closed either way. The check that heard is not null proves the handler ran at
        // all, as the flag starts out false.
        closedBeforeOnSave = !sheet.isVisible();
    });
    sheet.show();
    fill(sheet, QStringLiteral("\tAcme "), QStringLiteral(" bastion.test"), QStringLiteral("deploy  "),
         QStringLiteral(" p w "));
    // Typed while the sign-in is still by password, so the save has to ignore it; the count of
    // passphrase items below must stay 0.
    sheet.passphraseField()->setText(QStringLiteral("left over"));
    // The key goes to a text field and not to the button, so the sheet itself has to turn Return
    // into Create.
    QTest::keyClick(sheet.usernameField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    EXPECT_EQ(sheet.result(), int(QDialog::Accepted));
    ASSERT_NE(heard, nullptr);
    EXPECT_FALSE(closedBeforeOnSave);
    EXPECT_EQ(heard->name(), QStringLiteral("Acme"));
    EXPECT_EQ(heard->host(), QStringLiteral("bastion.test"));
    EXPECT_EQ(heard->username(), QStringLiteral("deploy"));
    EXPECT_EQ(heard->authRaw(), QStringLiteral("password"));
    // No pending changes means the new tunnel was really written to the store, not just inserted
    // into the context.
    EXPECT_FALSE(lib.context->hasChanges());
    // Unlike the name, host and user, the password keeps its outer spaces, which may be part of
    // it.
    EXPECT_EQ(KeychainStore::read(heard->id(), SecretSlot::secret), QStringLiteral(" p w "));
    EXPECT_EQ(keychain.backend->synchronizable(KeychainStore::account(heard->id(), SecretSlot::secret)), true);
    EXPECT_EQ(keychain.items(heard->id(), SecretSlot::passphrase), 0);
    // The form forgets the secrets once saved.
    EXPECT_TRUE(sheet.secret().isEmpty());
    EXPECT_TRUE(sheet.passwordField()->text().isEmpty());
}

TEST(TunnelEditor, EscapeCancelsWithoutWriting) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    bool saved = false;
    TunnelEditorSheet sheet(lib.context, nullptr);
    QObject::connect(&sheet, &TunnelEditorSheet::saved, [&](SSHTunnel*) { saved = true; });
    sheet.show();
    fill(sheet, QStringLiteral("Acme"), QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("pw"));
    // The key press is handled within the call, so the checks below need no wait.
    QTest::keyClick(sheet.nameField(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(saved);
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 0);
    EXPECT_EQ(keychain.backend->totalItems(), 0);
}

// A failed keychain write keeps the tunnel and the sheet; the next Create updates that tunnel.
TEST(TunnelEditor, FailedSecretWriteKeepsTheTunnelAndASecondCreateMakesNoDuplicate) {
    MemoryKeychain keychain;
    // Only keychain writes fail here; the store still saves. The tunnel is stored before its
    // secret, which is why a row exists when the alert appears.
    keychain.backend->setFailStores(true);
    widgettest::Library lib;
    int heard = 0;
    TunnelEditorSheet sheet(lib.context, nullptr);
    QObject::connect(&sheet, &TunnelEditorSheet::saved, [&](SSHTunnel*) { ++heard; });
    sheet.show();
    fill(sheet, QStringLiteral("Acme"), QStringLiteral("bastion.test"), QStringLiteral("deploy"), QStringLiteral("pw"));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    QMessageBox* alert = waitForAlert(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Secret"));
    EXPECT_EQ(alert->text(), QStringLiteral("The secret could not be saved to the keychain. The tunnel was kept; enter "
                                            "the secret and save again."));
    EXPECT_TRUE(sheet.isVisible());
    // The saved signal belongs to a complete save: a stored tunnel without its secret does not
    // count, and the retry below brings the count to exactly one.
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 1);
    EXPECT_EQ(sheet.passwordField()->text(), QStringLiteral("pw"));  // what was typed stays
    // The button still reads Create although the row exists by now; the sheet remembers the tunnel
    // it made and updates it on the next press.
    EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("Create"));
    alert->close();

    keychain.backend->setFailStores(false);
    // A changed name tells an update from a leftover: one row called "Acme 2" can only be the
    // first row edited, while a second insert would give two rows.
    sheet.nameField()->setText(QStringLiteral("Acme 2"));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
    const QList<SSHTunnel*> tunnels = lib.context->fetch<SSHTunnel>();
    ASSERT_EQ(tunnels.size(), 1);
    EXPECT_EQ(tunnels[0]->name(), QStringLiteral("Acme 2"));
    EXPECT_EQ(KeychainStore::read(tunnels[0]->id(), SecretSlot::secret), QStringLiteral("pw"));
    EXPECT_EQ(heard, 1);
}

// Another process holds the store's write lock: the save fails, is said, and is rolled back;
// the keychain is not touched and the sheet stays.
TEST(TunnelEditor, FailedStoreSaveIsReportedRolledBackAndSkipsTheKeychain) {
    MemoryKeychain keychain;
    const QString path = storePath();
    // The library needs a real file here, since the process that takes the lock must open the same
    // database.
    widgettest::Library lib(path, 200);
    SSHTunnel* existing = savedTunnel(lib, QStringLiteral("old"), QStringLiteral("old.host"), 22, QStringLiteral("u"));
    // This value must outlive both failed saves; it gives way to "changed" only when the last save
    // succeeds.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("kept"), existing->id(), SecretSlot::secret, SecretScope::synced));

    TunnelEditorSheet create(lib.context, nullptr);
    TunnelEditorSheet edit(lib.context, existing);
    // Save stays off until the stored secrets have arrived, so the edit sheet has to be ready
    // before it is filled and pressed. It loads them without having been shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.secretsLoaded(); }, waitMs));
    fill(create, QStringLiteral("new"), QStringLiteral("h"), QStringLiteral("u"), QStringLiteral("pw"));
    fill(edit, QStringLiteral("renamed"), QStringLiteral("other.host"), QStringLiteral("u"), QStringLiteral("changed"));

    // In SQLite, BEGIN IMMEDIATE takes the write lock at once without changing anything. Other
    // connections can still read but not write, so both sheets are built and filled beforehand and
    // meet the lock only on saving.
    orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    // Without the lock in place both saves would go through and the failures below would never
    // come up.
    ASSERT_TRUE(cli.held);
    for (TunnelEditorSheet* sheet : {&create, &edit}) {
        sheet->show();
        // A new spy for each sheet, made before the click, so that a size of 1 means this press
        // finished exactly once.
        QSignalSpy finished(sheet, &TunnelEditorSheet::saveFinished);
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QMessageBox* alert = waitForAlert(*sheet);
        ASSERT_NE(alert, nullptr);
        ASSERT_EQ(finished.size(), 1);
        EXPECT_FALSE(finished.at(0).at(0).toBool());
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Tunnel"));
        EXPECT_FALSE(alert->text().isEmpty());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->confirmButton()->isEnabled());
        alert->close();
    }
    // The new row left the context; the edited one is back to what is stored.
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 1);
    // A failed store save leaves no tunnel to update, unlike a failed keychain write, so the next
    // Create has to insert a new row.
    EXPECT_EQ(create.createdTunnel(), nullptr);
    EXPECT_EQ(existing->name(), QStringLiteral("old"));
    EXPECT_EQ(existing->host(), QStringLiteral("old.host"));
    EXPECT_FALSE(lib.context->hasChanges());
    // The rollback reaches the record but not the form: the record says "old" again while the
    // field keeps "renamed", ready for the next try.
    EXPECT_EQ(edit.nameField()->text(), QStringLiteral("renamed"));
    EXPECT_EQ(KeychainStore::read(existing->id(), SecretSlot::secret), QStringLiteral("kept"));
    // The one item is "kept"; neither the new sheet's "pw" nor the edited "changed" was written.
    EXPECT_EQ(keychain.backend->totalItems(), 1);

    // Once the lock is gone the same sheets save.
    cli.release();
    QTest::mouseClick(create.confirmButton(), Qt::LeftButton);
    QTest::mouseClick(edit.confirmButton(), Qt::LeftButton);
    // Both saves were started without waiting in between, so the wait ends only when both sheets
    // have closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !create.isVisible() && !edit.isVisible(); }, waitMs));
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 2);
    EXPECT_EQ(existing->name(), QStringLiteral("renamed"));
    EXPECT_EQ(KeychainStore::read(existing->id(), SecretSlot::secret), QStringLiteral("changed"));
}

// Editing fills the form; Test and Save wait for the stored secrets, so an early save cannot
// write empty fields over them.
TEST(TunnelEditor, EditFillsTheFormAndWaitsForTheStoredSecrets) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("Acme"), QStringLiteral("bastion.test"), 2222,
                                    QStringLiteral("deploy"), SSHTunnelAuth::privateKey);
    tunnel->setPinnedHostKeySHA256(QString(64, u'a'));
    // save() answers with something that tests true on failure, so a false result is the
    // successful one.
    ASSERT_FALSE(lib.context->save());
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("KEY TEXT"), tunnel->id(), SecretSlot::secret, SecretScope::thisDevice));
    ASSERT_TRUE(
        KeychainStore::save(QStringLiteral("phrase"), tunnel->id(), SecretSlot::passphrase, SecretScope::thisDevice));

    auto gated = std::make_shared<GatedBackend>(keychain.backend);
    // The gate goes in after the secrets were stored and before the sheet is built, because a
    // sheet starts reading its secrets as soon as it is constructed.
    KeychainStore::setBackend(gated);
    TunnelEditorSheet sheet(lib.context, tunnel);
    sheet.show();
    EXPECT_EQ(sheet.chrome()->title(), QStringLiteral("Edit SSH Tunnel"));
    EXPECT_EQ(sheet.confirmButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(sheet.nameField()->text(), QStringLiteral("Acme"));
    EXPECT_EQ(sheet.hostField()->text(), QStringLiteral("bastion.test"));
    EXPECT_EQ(sheet.portField()->text(), QStringLiteral("2222"));
    EXPECT_EQ(sheet.usernameField()->text(), QStringLiteral("deploy"));
    EXPECT_EQ(sheet.authPicker()->currentText(), QStringLiteral("SSH Private Key"));
    EXPECT_EQ(sheet.pinnedHostKey(), QString(64, u'a'));
    EXPECT_TRUE(sheet.keyField()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.passwordField()->isVisibleTo(&sheet));

    // Still reading: neither button works, and a save asked for anyway writes nothing.
    EXPECT_FALSE(sheet.secretsLoaded());
    EXPECT_FALSE(saveEnabled(sheet));
    EXPECT_FALSE(sheet.testButton()->isEnabled());
    // Calling save() directly, and pressing Return next, both go round the disabled button, so the
    // sheet must refuse by itself while the secrets are missing.
    sheet.save();
    QTest::keyClick(sheet.nameField(), Qt::Key_Return);
    // There is no event to wait for when nothing should happen, so a short wait gives a mistaken
    // save the time to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(sheet.isVisible());

    gated->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
    EXPECT_EQ(sheet.keyField()->secret(), QStringLiteral("KEY TEXT"));
    EXPECT_EQ(sheet.passphraseField()->text(), QStringLiteral("phrase"));
    EXPECT_TRUE(saveEnabled(sheet));
    EXPECT_TRUE(sheet.testButton()->isEnabled());
    // These reads go through the gated backend on the test's own thread and return only because
    // the gate stays open after its first use.
    EXPECT_EQ(KeychainStore::read(tunnel->id(), SecretSlot::secret), QStringLiteral("KEY TEXT"));
    EXPECT_EQ(KeychainStore::read(tunnel->id(), SecretSlot::passphrase), QStringLiteral("phrase"));
}

// Private keys keep their passphrase on this device; password sign-in drops the passphrase;
// an emptied secret field removes the item.
TEST(TunnelEditor, SavedSecretsFollowTheAuthentication) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("Acme"), QStringLiteral("h"), 22, QStringLiteral("u"));
    const QString secretAccount = KeychainStore::account(tunnel->id(), SecretSlot::secret);
    const QString passphraseAccount = KeychainStore::account(tunnel->id(), SecretSlot::passphrase);

    // Each call opens a fresh sheet, so every step starts from what the previous one stored. The
    // change is applied only once the secrets are loaded, and a timeout in loading or closing
    // comes back as false.
    const auto editAndSave = [&](const std::function<void(TunnelEditorSheet&)>& change) {
        TunnelEditorSheet sheet(lib.context, tunnel);
        sheet.show();
        if (!QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs)) return false;
        change(sheet);
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs);
    };

    ASSERT_TRUE(editAndSave([](TunnelEditorSheet& s) {
        // Index 1 is the private key and 0 the password, as the stored authRaw values below
        // confirm.
        s.authPicker()->setCurrentIndex(1);
        s.keyField()->setSecret(QStringLiteral("-----BEGIN KEY-----\n"));
        s.passphraseField()->setText(QStringLiteral(" phrase "));
    }));
    EXPECT_EQ(tunnel->authRaw(), QStringLiteral("privateKey"));
    // The key keeps its final line break: secrets are stored as given, not trimmed.
    EXPECT_EQ(KeychainStore::read(tunnel->id(), SecretSlot::secret), QStringLiteral("-----BEGIN KEY-----\n"));
    EXPECT_EQ(KeychainStore::read(tunnel->id(), SecretSlot::passphrase), QStringLiteral(" phrase "));
    EXPECT_EQ(keychain.backend->synchronizable(secretAccount), false);
    EXPECT_EQ(keychain.backend->synchronizable(passphraseAccount), false);

    // Back to a password: the passphrase item goes, the password is synced.
    ASSERT_TRUE(editAndSave([](TunnelEditorSheet& s) {
        EXPECT_EQ(s.passphraseField()->text(), QStringLiteral(" phrase "));
        // The passphrase field is left filled on purpose, so it is the switch to password sign-in,
        // not an emptied field, that has to remove the item.
        s.authPicker()->setCurrentIndex(0);
        s.passwordField()->setText(QStringLiteral("pw"));
    }));
    EXPECT_EQ(tunnel->authRaw(), QStringLiteral("password"));
    EXPECT_EQ(keychain.backend->count(passphraseAccount), 0);
    // Both kinds of secret share one account, so the password must replace the key. A count of 1
    // shows that going from this device to synced left no second copy behind.
    EXPECT_EQ(keychain.backend->count(secretAccount), 1);
    EXPECT_EQ(keychain.backend->synchronizable(secretAccount), true);

    // An emptied password field removes the item.
    ASSERT_TRUE(editAndSave([](TunnelEditorSheet& s) {
        EXPECT_EQ(s.passwordField()->text(), QStringLiteral("pw"));
        s.passwordField()->setText(QString());
    }));
    EXPECT_EQ(keychain.backend->totalItems(), 0);
}

// Stored secrets the sheet could not read (locked, store unreachable, not UTF-8) show as empty
// fields; saving other changes keeps them, while a typed value still replaces them.
TEST(TunnelEditor, SecretsThatCouldNotBeReadSurviveASave) {
    // The length is given because the data holds a zero byte: two bytes, the zero and "key" make
    // 6, while a length found by scanning would stop at 2. The byte 0xff never occurs in valid
    // UTF-8.
    const QByteArray notUtf8("\xff\xfe\x00key", 6);
    enum class Fault { lockedReads, unreachableWhileReading, none };
    struct Case {
        const char* name;
        Fault fault;
        QByteArray stored;
    };
    for (const Case& c : {Case{"locked", Fault::lockedReads, QByteArray("KEY TEXT")},
                          Case{"unreachable", Fault::unreachableWhileReading, QByteArray("KEY TEXT")},
                          Case{"not UTF-8", Fault::none, notUtf8}}) {
        SCOPED_TRACE(c.name);
        MemoryKeychain keychain;
        widgettest::Library lib;
        SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("Acme"), QStringLiteral("h"), 22, QStringLiteral("u"),
                                        SSHTunnelAuth::privateKey);
        const QString secretAccount = KeychainStore::account(tunnel->id(), SecretSlot::secret);
        const QString passphraseAccount = KeychainStore::account(tunnel->id(), SecretSlot::passphrase);
        // Stored through the backend and not through KeychainStore, which takes text and so could
        // not plant bytes that are not UTF-8. Both slots get the same bytes, unsynced as private
        // keys are.
        ASSERT_EQ(keychain.backend->store(secretAccount, false, c.stored), SecretBackend::Status::ok);
        ASSERT_EQ(keychain.backend->store(passphraseAccount, false, c.stored), SecretBackend::Status::ok);
        if (c.fault == Fault::lockedReads)
            KeychainStore::setBackend(std::make_shared<LockedReadsBackend>(keychain.backend));
        // Switched off only after the items were planted, and only in the unreachable round.
        keychain.backend->setAvailable(c.fault != Fault::unreachableWhileReading);

        {
            TunnelEditorSheet sheet(lib.context, tunnel);
            sheet.show();
            // Loading counts as done even when the reads failed; otherwise Save would stay off for
            // good.
            ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
            // This empty field means "not read", whereas one the user emptied after a successful
            // load means "remove". The sheet has to tell the two apart when it saves.
            EXPECT_EQ(sheet.keyField()->secret(), QString());
            EXPECT_EQ(sheet.passphraseField()->text(), QString());
            // The store must work again before the save. Otherwise a wrongly attempted removal
            // would fail too, and the surviving item would prove nothing.
            keychain.backend->setAvailable(true);
            sheet.nameField()->setText(QStringLiteral("renamed"));
            QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
        }
        EXPECT_EQ(tunnel->name(), QStringLiteral("renamed"));
        // Asked of the inner backend, past the locked wrapper, so the raw bytes can be compared.
        EXPECT_EQ(keychain.backend->lookup(secretAccount).data, c.stored);
        EXPECT_EQ(keychain.backend->lookup(passphraseAccount).data, c.stored);

        // Typing a secret replaces the unreadable item.
        TunnelEditorSheet sheet(lib.context, tunnel);
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
        sheet.keyField()->setSecret(QStringLiteral("NEW KEY"));
        QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, waitMs));
        EXPECT_EQ(keychain.backend->lookup(secretAccount).data, QByteArray("NEW KEY"));
        // Each slot is decided on its own: the typed key replaces its item while the untouched
        // passphrase keeps its bytes.
        EXPECT_EQ(keychain.backend->lookup(passphraseAccount).data, c.stored);
    }
}

// An emptied field whose item cannot be removed fails the save as a failed write does.
TEST(TunnelEditor, FailedSecretRemovalIsReportedAndKeepsTheItem) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("Acme"), QStringLiteral("h"), 22, QStringLiteral("u"));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pw"), tunnel->id(), SecretSlot::secret, SecretScope::synced));
    TunnelEditorSheet sheet(lib.context, tunnel);
    QSignalSpy finished(&sheet, &TunnelEditorSheet::saveFinished);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
    EXPECT_EQ(sheet.passwordField()->text(), QStringLiteral("pw"));
    sheet.passwordField()->setText(QString());
    // Removals start to fail only after the load, so the field first shows "pw" and the item is
    // known to exist when the emptied field asks for its removal.
    keychain.backend->setFailRemoves(true);
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    QMessageBox* alert = waitForAlert(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Secret"));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toBool(), false);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(keychain.items(tunnel->id(), SecretSlot::secret), 1);
}

// A tunnel deleted while its sheet is open is not brought back by Save.
TEST(TunnelEditor, SavingATunnelDeletedMeanwhileMakesNoNewOne) {
    MemoryKeychain keychain;
    widgettest::Library lib;
    SSHTunnel* tunnel = savedTunnel(lib, QStringLiteral("Acme"), QStringLiteral("h"), 22, QStringLiteral("u"));
    TunnelEditorSheet sheet(lib.context, tunnel);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.secretsLoaded(); }, waitMs));
    // Without a typed password there would be nothing to write to the keychain, and the final
    // count of 0 would hold even if the save had gone on.
    sheet.passwordField()->setText(QStringLiteral("pw"));
    // As with save(), a false result means the deletion worked. The open sheet was built on this
    // record and must notice at saving time that it is gone.
    ASSERT_FALSE(OrvelStore::deleteTunnel(tunnel, lib.context));
    QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
    QMessageBox* alert = waitForAlert(sheet);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Couldn't Save Tunnel"));
    EXPECT_EQ(lib.context->count<SSHTunnel>(), 0);
    // Leaves time for a late keychain write, which would put a secret under the id of a deleted
    // tunnel.
    QTest::qWait(50);
    EXPECT_EQ(keychain.backend->totalItems(), 0);
    EXPECT_TRUE(sheet.isVisible());
}

}  // namespace tunnel_editor_test
