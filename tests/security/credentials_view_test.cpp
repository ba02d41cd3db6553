// The credentials page over gnome-keyring in a private D-Bus session, driven offscreen: counts,
// search, row texts, the usage popover and deletion, with the secret items really stored.
#include "KeyringTools.h"
#include "PrintQString.h"
#include "connect/credentials/CredentialsListModel.h"
#include "connect/credentials/SecretPresenceCache.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/CredentialRow.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/UsagePopover.h"
#include "security/ui/WorkspaceCredentialRow.h"
#include "support/Peers.h"
#include "support/StoreLocks.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/SearchEmptyView.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/widget_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace credentials_view_test {

// Limit in milliseconds for answers that come from the keyring or after the event loop has turned.
// A wait ends as soon as its condition holds.
constexpr int waitMs = 30000;

// Each test opens its library on a file in a new directory, so counts such as "7 credentials"
// cannot include records from another test.
QString storePath() {
    const QString dir =
        QDir::tempPath() + QStringLiteral("/credentials-view-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/library.store");
}

// Keeps the order of the rows, so that one comparison with a list checks both which rows are shown
// and how they are sorted.
QStringList rowLabels(const CredentialsView& view) {
    QStringList out;
    for (CredentialRow* row : view.rows()) out.append(row->labelText()->text());
    return out;
}

// Events posted by the change of text are handled before this returns, so callers can check the
// rows straight away.
void search(CredentialsView& view, const QString& text) {
    view.searchField()->setText(text);
    QCoreApplication::processEvents();
}

// Gives the tests records whose creation times and secret items are known. owners has two uses: it
// names the items TearDown removes, and its size sets the creation time of the next credential.
class CredentialsPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        KeychainStore::registerWithLibrary();
    }
    void SetUp() override { KeychainStore::setBackend(nullptr); }
    // Works from ids and not from records, since a test may have deleted the credential by now.
    // Both slots are cleared, whichever of them the test filled.
    void TearDown() override {
        for (const QUuid& id : owners)
            for (SecretSlot slot : {SecretSlot::secret, SecretSlot::passphrase}) KeychainStore::deleteItem(id, slot);
    }
    // A credential created `order` seconds after the first, with its secret stored when given.
    Credential* credential(widgettest::Library& lib, const QString& label, CredentialType type, const QString& identity,
                           const QString& notes, const QString& secret = QStringLiteral("s3cret")) {
        auto* c = new Credential(label, type, identity, notes, 0);
        // owners grows after this line, so the first credential gets 1700000000, the second
        // 1700000001 and so on. Distinct times give the list one definite order.
        c->setCreatedAt(QDateTime::fromSecsSinceEpoch(1700000000 + owners.size()));
        lib.context->insert(c);
        owners.append(c->id());
        // An empty secret stores no item, which is how the tests make a credential that lacks one.
        // The record is only inserted here; callers save the context when their setup is complete.
        if (!secret.isEmpty() && !KeychainStore::save(secret, c->id(), SecretSlot::secret, SecretScope::synced))
            qFatal("could not store a secret");
        return c;
    }
    // Makes a connection that uses the credential. A host is set only when one is given, and like
    // the record above it stays unsaved until the caller saves.
    Connection* using_(widgettest::Library& lib, Credential* c, const QString& name, const QString& host = QString(),
                       Workspace* w = nullptr) {
        Connection* connection = lib.connection(name, ConnectionKind::postgres, w);
        if (!host.isEmpty()) {
            // fields is a local copy, so the new host takes effect only through setFields.
            ConnectionFields fields = connection->fields();
            fields.host = host;
            connection->setFields(fields);
        }
        connection->setCredential(c);
        return connection;
    }
    // Whether an item exists is answered later than the rows appear. Checks on the missing secret
    // label mean something only after no question is pending.
    void waitForAnswers(CredentialsView& view) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.model()->presence()->pending() == 0; }, waitMs));
    }
    QList<QUuid> owners;
};

// Takes the page through an empty library, one credential and seven, with a new view at each
// stage, then searches the last one.
TEST_F(CredentialsPage, CountsAndSearchFollowTheWordsOverEveryTextOfACredential) {
    widgettest::Library lib(storePath());
    {
        CredentialsView view(lib.context);
        view.resize(1000, 700);
        view.show();
        // With no credentials there is nothing to count or search, so the subtitle and the search
        // field are hidden, while the footer note stays.
        EXPECT_TRUE(view.header()->subtitleLabel()->isHidden());
        EXPECT_FALSE(view.searchField()->isVisible());
        EXPECT_EQ(view.currentContent(), view.emptyState());
        EXPECT_EQ(view.emptyTitle()->text(), QStringLiteral("No Credentials Yet"));
        EXPECT_TRUE(view.footerNote()->isVisible());
        EXPECT_EQ(view.footerNote()->text(),
                  QStringLiteral("Secrets are stored in the Keychain, never in the Orvel database or exports."));
        EXPECT_EQ(view.newButton()->text(), QStringLiteral("New Credential"));
        EXPECT_EQ(view.emptyStateButton()->text(), QStringLiteral("New Credential\u2026"));
    }

    Credential* prod = credential(lib, QStringLiteral("Prod DB"), CredentialType::usernamePassword,
                                  QStringLiteral("app"), QStringLiteral("orange billing"));
    ASSERT_FALSE(lib.context->save());
    {
        CredentialsView view(lib.context);
        view.show();
        // One credential brings in the list and the search field, and the count uses the singular.
        EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("1 credential"));
        EXPECT_TRUE(view.searchField()->isVisible());
        EXPECT_EQ(view.currentContent(), view.list());
    }

    credential(lib, QStringLiteral("Deploy key"), CredentialType::sshKey, QStringLiteral("deploy"),
               QStringLiteral("yearly"));
    credential(lib, QStringLiteral("Backup"), CredentialType::sshKey, QStringLiteral("backup"), QString());
    credential(lib, QStringLiteral("AWS"), CredentialType::accessKeySecret, QStringLiteral("AKIA1"), QString());
    credential(lib, QStringLiteral("Token"), CredentialType::apiToken, QString(), QString());
    Credential* server = credential(lib, QStringLiteral("App server"), CredentialType::usernamePassword,
                                    QStringLiteral("stage"), QStringLiteral("orange team"));
    credential(lib, QStringLiteral("Archive"), CredentialType::usernamePassword, QStringLiteral("archiver"), QString());
    // The two connections supply texts that the credentials themselves lack: the host finds "Prod
    // DB" for "DB.BILLING", and the name finds "App server" for "staging".
    using_(lib, prod, QStringLiteral("Billing DB"), QStringLiteral("db.billing.test"));
    using_(lib, server, QStringLiteral("Staging"), QStringLiteral("stage.test"));
    ASSERT_FALSE(lib.context->save());

    CredentialsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    waitForAnswers(view);
    const QStringList all{QStringLiteral("Prod DB"), QStringLiteral("Deploy key"), QStringLiteral("Backup"),
                          QStringLiteral("AWS"),     QStringLiteral("Token"),      QStringLiteral("App server"),
                          QStringLiteral("Archive")};
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("7 credentials"));
    // The rows are in order of creation, not of name: "Archive" was made last and stays last.
    EXPECT_EQ(rowLabels(view), all);

    struct Case {
        QString text;
        QStringList shown;
        QString subtitle;
    };
    // Each word must match, but not in the same text, and case is ignored. "ssh key" finds
    // "Backup" through its kind, "SSH Private Key", while "AWS" is an access key and has no "ssh".
    // A text of spaces counts as no search, so the subtitle drops the "of 7".
    const QList<Case> cases = {
        // "orange" is in both notes, "app" in one's login and the other's label.
        {QStringLiteral("orange app"),
         {QStringLiteral("Prod DB"), QStringLiteral("App server")},
         QStringLiteral("2 of 7 credentials")},
        {QStringLiteral("ssh key"),
         {QStringLiteral("Deploy key"), QStringLiteral("Backup")},
         QStringLiteral("2 of 7 credentials")},
        {QStringLiteral("DB.BILLING"), {QStringLiteral("Prod DB")}, QStringLiteral("1 of 7 credentials")},
        {QStringLiteral("staging"), {QStringLiteral("App server")}, QStringLiteral("1 of 7 credentials")},
        {QStringLiteral("   "), all, QStringLiteral("7 credentials")},
    };
    // The cases run one after another on the same view, so each also shows that nothing of the
    // search before it remains.
    for (const Case& c : cases) {
        search(view, c.text);
        EXPECT_EQ(view.currentContent(), view.list()) << c.text.toStdString();
        EXPECT_EQ(rowLabels(view), c.shown) << c.text.toStdString();
        EXPECT_EQ(view.header()->subtitleLabel()->text(), c.subtitle) << c.text.toStdString();
    }

    // The spaces and the line break around the words are dropped before they appear in the title.
    search(view, QStringLiteral("  nothing here \n"));
    EXPECT_EQ(view.currentContent(), view.noResults());
    EXPECT_EQ(view.noResults()->titleLabel()->text(), SearchEmptyView::titleFor(QStringLiteral("nothing here")));
    EXPECT_EQ(view.header()->subtitleLabel()->text(), QStringLiteral("0 of 7 credentials"));
    EXPECT_TRUE(view.footerNote()->isVisible());
}

// Finds a button by its exact text and returns null when there is none. The test clicks the result
// directly, so a changed caption shows up there.
QPushButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Sets up one credential per variant of a row, then reads the texts, the deletion message and the
// popover. Expected texts are written out in full, since their parts depend on each other.
TEST_F(CredentialsPage, RowsSayKindLoginNotesUsageAndAMissingSecret) {
    widgettest::Library lib(storePath());
    Credential* prod = credential(lib, QStringLiteral("Prod"), CredentialType::usernamePassword, QStringLiteral("app"),
                                  QStringLiteral("first line\nsecond line"));
    // The three names are added out of order on purpose of sorting: "Billing DB" comes first, and
    // the other two become "and 2 more".
    using_(lib, prod, QStringLiteral("Zeta"));
    using_(lib, prod, QStringLiteral("Billing DB"));
    using_(lib, prod, QStringLiteral("Cron"));
    Credential* reports = credential(lib, QStringLiteral("Reports"), CredentialType::apiToken, QString(), QString());
    // The only connection has the same name as the credential. The subtitle expected below does
    // not mention it, but the usage button still counts it.
    using_(lib, reports, QStringLiteral("Reports"));
    Credential* idle = credential(lib, QStringLiteral("Idle"), CredentialType::sshKey, QStringLiteral("me"), QString());
    Credential* bogus =
        credential(lib, QStringLiteral("Bogus"), CredentialType::usernamePassword, QString(), QString());
    // Writes a stored type that matches no known kind. The row then reads and looks like a
    // username and password.
    bogus->setTypeRaw(QStringLiteral("bogus"));
    // Only the passphrase item is stored: the row still warns, since only the secret is looked at.
    Credential* missing =
        credential(lib, QStringLiteral("Missing"), CredentialType::sshKey, QString(), QString(), QString());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pp"), missing->id(), SecretSlot::passphrase, SecretScope::synced));
    Credential* pair = credential(lib, QStringLiteral("Pair"), CredentialType::accessKeySecret, QString(), QString());
    using_(lib, pair, QStringLiteral("Beta"));
    using_(lib, pair, QStringLiteral("alpha"));
    ASSERT_FALSE(lib.context->save());

    CredentialsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    waitForAnswers(view);
    QCoreApplication::processEvents();

    CredentialRow* row = view.rowOf(QStringLiteral("Prod"));
    ASSERT_TRUE(row);
    // The parts are kind, login, first line of the notes and usage. A part with no text is left
    // out together with its separator, as the "Reports" row shows.
    EXPECT_EQ(row->subtitleText()->text(),
              QStringLiteral("Username & Password \u00B7 app \u00B7 first line \u00B7 Used by Billing DB and 2 more"));
    EXPECT_EQ(row->usageButton()->text(), QStringLiteral("3 connections"));
    // isVisibleTo(row) tells whether the label would show if the row did, so the check does not
    // depend on the row being on the screen.
    EXPECT_FALSE(row->missingSecret()->isVisibleTo(row));

    row = view.rowOf(QStringLiteral("Reports"));
    EXPECT_EQ(row->subtitleText()->text(), QStringLiteral("API Token"));
    EXPECT_TRUE(row->usageButton()->isVisibleTo(row));
    EXPECT_EQ(row->usageButton()->text(), QStringLiteral("1 connection"));

    row = view.rowOf(QStringLiteral("Idle"));
    EXPECT_EQ(row->subtitleText()->text(), QStringLiteral("SSH Private Key \u00B7 me"));
    EXPECT_EQ(row->symbol(), QStringLiteral("key.fill"));
    // A row has either the usage button or the "Unused" label, depending on whether a connection
    // uses the credential.
    EXPECT_FALSE(row->usageButton()->isVisibleTo(row));
    EXPECT_TRUE(row->unusedLabel()->isVisibleTo(row));
    EXPECT_EQ(row->unusedLabel()->text(), QStringLiteral("Unused"));

    row = view.rowOf(QStringLiteral("Bogus"));
    EXPECT_EQ(row->subtitleText()->text(), QStringLiteral("Username & Password"));
    EXPECT_EQ(row->symbol(), QStringLiteral("person.badge.key.fill"));

    row = view.rowOf(QStringLiteral("Missing"));
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->missingSecret()->isVisibleTo(row));
    EXPECT_EQ(row->missingSecret()->label()->text(), QStringLiteral("No secret stored"));
    for (const QString& label : {QStringLiteral("Prod"), QStringLiteral("Reports"), QStringLiteral("Pair")})
        EXPECT_FALSE(view.rowOf(label)->missingSecret()->isVisibleTo(view.rowOf(label))) << label.toStdString();

    // Localized order for the subtitle and the popover, plain character order for the message.
    row = view.rowOf(QStringLiteral("Pair"));
    EXPECT_EQ(row->subtitleText()->text(), QStringLiteral("Access Key & Secret \u00B7 Used by alpha and 1 more"));
    // Plain comparison goes by character code, where "B" is 66 and "a" is 97, so "Beta" comes
    // before "alpha". The localized order of the subtitle looks at the letters first and puts
    // "alpha" in front.
    EXPECT_EQ(CredentialsListModel::deletionMessage(pair),
              QStringLiteral("The keychain secret is removed. Used by: Beta, alpha. Those connections will need a new "
                             "credential."));
    EXPECT_EQ(CredentialsListModel::deletionMessage(idle),
              QStringLiteral("The keychain secret is removed. No connections use this credential."));
    EXPECT_EQ(CredentialsListModel::deletionTitle(pair), QStringLiteral("Delete \u201CPair\u201D?"));

    QList<Connection*> chosen;
    QObject::connect(&view, &CredentialsView::connectionChosen, &view, [&](Connection* c) { chosen.append(c); });
    // row is still the one for "Pair", so the popover is expected to list its two connections.
    QTest::mouseClick(row->usageButton(), Qt::LeftButton);
    UsagePopover* popover = view.usagePopover();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    auto* heading = popover->findChild<QLabel*>(QStringLiteral("usageHeading"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->text(), QStringLiteral("USED BY"));
    EXPECT_EQ(popover->findChild<QLabel*>(QStringLiteral("usageNote"))->text(),
              QStringLiteral("Changing this credential changes all of them."));
    ASSERT_EQ(popover->connectionButtons().size(), 2);
    EXPECT_EQ(popover->connectionButtons().at(0)->text(), QStringLiteral("alpha"));
    EXPECT_EQ(popover->connectionButtons().at(1)->text(), QStringLiteral("Beta"));
    // Choosing a connection emits connectionChosen once with that connection, and also dismisses
    // the popover.
    QTest::mouseClick(popover->connectionButtons().at(1), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.at(0)->name(), QStringLiteral("Beta"));
    // The popover need not be gone when the click returns, so its disappearance is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.usagePopover() == nullptr; }, waitMs));
}

// Tries one deletion three times: cancelled, refused by a locked store and carried out. The first
// two must leave the records, the links and both keyring items as they were.
TEST_F(CredentialsPage, DeletingSavesFirstThenRemovesBothItemsAndAFailedSaveKeepsEverything) {
    // Kept in a variable because the locking process further down has to open the same file.
    const QString path = storePath();
    widgettest::Library lib(path, 200);
    Credential* shared =
        credential(lib, QStringLiteral("Shared"), CredentialType::sshKey, QStringLiteral("ops"), QString());
    // Copied now, because the record must not be touched after the deletion while its accounts
    // still have to be looked up.
    const QUuid id = shared->id();
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pp"), id, SecretSlot::passphrase, SecretScope::synced));
    Connection* one = using_(lib, shared, QStringLiteral("One"));
    Connection* two = using_(lib, shared, QStringLiteral("Two"));
    credential(lib, QStringLiteral("Other"), CredentialType::usernamePassword, QString(), QString());
    ASSERT_FALSE(lib.context->save());

    CredentialsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    waitForAnswers(view);
    // The other credential is selected and stays so through every deletion below.
    const QModelIndex other = view.model()->index(1);
    view.list()->selectionModel()->setCurrentIndex(other, QItemSelectionModel::ClearAndSelect);
    // The id is kept and not the index: once "Shared" is gone, "Other" moves from row 1 to row 0.
    const QUuid otherID = other.data(CredentialsListModel::IdRole).toUuid();

    // The full state that an undone deletion has to leave: one item in each slot, a live record,
    // both connections still linked to it and two credentials in the model.
    const auto itemsStay = [&] {
        EXPECT_EQ(keyringtools::search(KeychainStore::account(id, SecretSlot::secret)).size(), 1);
        EXPECT_EQ(keyringtools::search(KeychainStore::account(id, SecretSlot::passphrase)).size(), 1);
        EXPECT_FALSE(shared->isDeleted());
        EXPECT_EQ(one->credential(), shared);
        EXPECT_EQ(two->credential(), shared);
        EXPECT_EQ(view.model()->credentials().size(), 2);
    };

    // Opens the question without blocking, so the test can go on and click in it.
    view.confirmDelete(shared);
    ASSERT_TRUE(view.confirmation());
    EXPECT_EQ(view.confirmation()->text(), QStringLiteral("Delete \u201CShared\u201D?"));
    QTest::mouseClick(button(view.confirmation(), QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.confirmation() == nullptr; }, waitMs));
    itemsStay();

    view.confirmDelete(shared);
    ASSERT_TRUE(view.confirmation());
    {
        // The lock is taken after the question is open and released at the end of the block. The
        // save must run within the click, since the alert is expected right after it.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        QTest::mouseClick(button(view.confirmation(), QStringLiteral("Delete")), Qt::LeftButton);
    }
    ASSERT_TRUE(view.alert());
    EXPECT_EQ(view.alert()->windowTitle(), QStringLiteral("Couldn't Save Changes"));
    EXPECT_FALSE(view.alert()->text().isEmpty());
    // Removal of items can happen after the click has returned, so this gives a wrongly started
    // one time to show. Checking at once could pass too early.
    QTest::qWait(300);
    itemsStay();
    EXPECT_EQ(view.selectedCredentialID(), otherID);
    view.alert()->close();

    view.confirmDelete(shared);
    ASSERT_TRUE(view.confirmation());
    QTest::mouseClick(button(view.confirmation(), QStringLiteral("Delete")), Qt::LeftButton);
    // The model, the links and the rows are already up to date when the click returns, whereas the
    // keyring items are waited for below.
    EXPECT_EQ(view.model()->credentials().size(), 1);
    // The connections themselves remain; they merely have no credential any more.
    EXPECT_EQ(one->credential(), nullptr);
    EXPECT_EQ(two->credential(), nullptr);
    EXPECT_EQ(rowLabels(view), QStringList{QStringLiteral("Other")});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return keyringtools::search(KeychainStore::account(id, SecretSlot::secret)).isEmpty() &&
                   keyringtools::search(KeychainStore::account(id, SecretSlot::passphrase)).isEmpty();
        },
        waitMs));
    // The selection follows the credential and not its row number, which has changed.
    EXPECT_EQ(view.selectedCredentialID(), otherID);
}

// Covers both ways a credential comes to belong to a workspace: through a connection that uses it,
// and by being added directly.
TEST_F(CredentialsPage, WorkspaceCredentialRowsNameTheWorkspacesConnectionsAndAMissingSecret) {
    widgettest::Library lib(storePath());
    Workspace* w = lib.workspace(QStringLiteral("Team"));
    Workspace* elsewhere = lib.workspace(QStringLiteral("Elsewhere"));
    Credential* used =
        credential(lib, QStringLiteral("Prod"), CredentialType::usernamePassword, QStringLiteral("app"), QString());
    using_(lib, used, QStringLiteral("Staging API"), QString(), w);
    using_(lib, used, QStringLiteral("Billing DB"), QString(), w);
    // Lies in another workspace, so its name must not appear in the row built for "Team".
    using_(lib, used, QStringLiteral("Other team DB"), QString(), elsewhere);
    // Added here, used only by another workspace's connection; no login; no secret item, only
    // its passphrase.
    Credential* added =
        credential(lib, QStringLiteral("Deploy"), CredentialType::sshKey, QString(), QString(), QString());
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pp"), added->id(), SecretSlot::passphrase, SecretScope::synced));
    w->addToCredentials(added);
    using_(lib, added, QStringLiteral("Far away"), QString(), elsewhere);
    ASSERT_FALSE(lib.context->save());

    const QList<Workspace::CredentialUse> uses = w->credentialUses();
    // "Prod" has two connections in this workspace and still makes one entry; "Deploy" is the
    // other.
    ASSERT_EQ(uses.size(), 2);
    // Widgets can be neither copied nor moved, so the vector holds pointers. It also owns the
    // rows, which have no parent.
    std::vector<std::unique_ptr<WorkspaceCredentialRow>> rows;
    for (const Workspace::CredentialUse& use : uses) {
        rows.push_back(std::make_unique<WorkspaceCredentialRow>(use));
        rows.back()->show();
    }
    // Presence is asked of each row separately, so all of them have to be waited for.
    for (const auto& row : rows) ASSERT_TRUE(QTest::qWaitFor([&] { return row->presence()->pending() == 0; }, waitMs));
    // Looks rows up by label, so the test does not depend on the order of credentialUses().
    const auto rowOf = [&](const QString& label) -> WorkspaceCredentialRow* {
        for (const auto& row : rows)
            if (row->labelText()->text() == label) return row.get();
        return nullptr;
    };

    WorkspaceCredentialRow* prod = rowOf(QStringLiteral("Prod"));
    ASSERT_TRUE(prod);
    // The names are sorted: "Staging API" was created first but is listed second.
    EXPECT_EQ(prod->usageLabel()->text(), QStringLiteral("Used by Billing DB, Staging API"));
    EXPECT_TRUE(prod->identityText()->isVisible());
    EXPECT_EQ(prod->identityText()->text(), QStringLiteral("app"));
    EXPECT_FALSE(prod->missingSecret()->isVisible());
    EXPECT_EQ(prod->kindLabel()->text(), QStringLiteral("Username & Password"));
    EXPECT_EQ(prod->symbol(), QStringLiteral("person.badge.key.fill"));

    WorkspaceCredentialRow* deploy = rowOf(QStringLiteral("Deploy"));
    ASSERT_TRUE(deploy);
    // The connection called "Far away" uses this credential in another workspace, which does not
    // count as use here.
    EXPECT_EQ(deploy->usageLabel()->text(), QStringLiteral("Added to this workspace, not used by a connection yet"));
    EXPECT_FALSE(deploy->identityText()->isVisible());
    EXPECT_TRUE(deploy->missingSecret()->isVisible());
    EXPECT_EQ(deploy->missingSecret()->label()->text(), QStringLiteral("No secret stored"));
    // The warning stands to the left of the kind. The positions are meaningful because the rows
    // have been shown and laid out.
    EXPECT_LT(deploy->missingSecret()->geometry().x(), deploy->kindLabel()->geometry().x());
    EXPECT_EQ(deploy->kindLabel()->text(), QStringLiteral("SSH Private Key"));

    // A stored type naming no kind reads as a username and password.
    Credential* odd = credential(lib, QStringLiteral("Odd"), CredentialType::apiToken, QString(), QString());
    odd->setTypeRaw(QStringLiteral("bogus"));
    // Built by hand with an empty list of connections, so the row can be made without saving the
    // record or placing it in a workspace.
    WorkspaceCredentialRow oddRow(Workspace::CredentialUse{odd, {}, true});
    EXPECT_EQ(oddRow.kindLabel()->text(), QStringLiteral("Username & Password"));
    EXPECT_EQ(oddRow.symbol(), QStringLiteral("person.badge.key.fill"));
}

// Matches the whole text, including the ellipsis character, and returns null when no action has
// it.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Opens the editor by button, double click, row menu and the menu on empty space, and checks each
// time which credential it was given. The editor is rejected after each step, so nothing is saved.
TEST_F(CredentialsPage, EveryWayInOpensTheEditorForTheRightCredentialInASheetThatFits) {
    widgettest::Library lib(storePath());
    credential(lib, QStringLiteral("First"), CredentialType::usernamePassword, QStringLiteral("one"), QString());
    Credential* second = credential(lib, QStringLiteral("Second"), CredentialType::apiToken, QString(), QString());
    ASSERT_FALSE(lib.context->save());
    CredentialsView view(lib.context);
    view.resize(1000, 700);
    view.show();
    // Lets the list lay out its rows before their positions are used for clicks.
    QCoreApplication::processEvents();

    QTest::mouseClick(view.newButton(), Qt::LeftButton);
    ASSERT_TRUE(view.editor());
    ASSERT_TRUE(view.editorContext());
    // An editor context without a credential means that a new one is being created.
    EXPECT_EQ(view.editorContext()->credential, nullptr);
    // Kept for comparison: the next opening must get a context with a different id.
    const QUuid firstContext = view.editorContext()->id;
    EXPECT_LE(view.editor()->sizeHint().height(), 800);
    EXPECT_LE(view.editor()->sizeHint().width(), 1280);
    view.editor()->reject();
    // Rejecting clears the editor and its context at once, so no wait is needed before the next
    // one is opened.
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_FALSE(view.editorContext());

    // Double click on a row edits that row's credential, whatever the search hides.
    CredentialRow* row = view.rowOf(QStringLiteral("Second"));
    ASSERT_TRUE(row);
    // visualRect is given in coordinates of the viewport, which is also the widget that receives
    // the mouse events of an item view. Row 1 is "Second".
    const QPoint inRow = view.list()->visualRect(view.model()->index(1)).center();
    QTest::mouseDClick(view.list()->viewport(), Qt::LeftButton, {}, inRow);
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editorContext()->credential, second);
    EXPECT_NE(view.editorContext()->id, firstContext);
    view.editor()->reject();

    // The row's menu, and the menu on empty space.
    std::unique_ptr<QMenu> onRow(view.menuAt(inRow));
    ASSERT_TRUE(action(onRow.get(), QStringLiteral("Edit\u2026")));
    ASSERT_TRUE(action(onRow.get(), QStringLiteral("Delete\u2026")));
    action(onRow.get(), QStringLiteral("Edit\u2026"))->trigger();
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editorContext()->credential, second);
    view.editor()->reject();
    // Five pixels above the bottom edge lies below the last of the two rows in this window, so the
    // position belongs to no credential.
    std::unique_ptr<QMenu> blank(view.menuAt(QPoint(5, view.list()->viewport()->height() - 5)));
    ASSERT_EQ(blank->actions().size(), 1);
    EXPECT_EQ(blank->actions().first()->text(), QStringLiteral("New Credential\u2026"));
    blank->actions().first()->trigger();
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editorContext()->credential, nullptr);
    view.editor()->reject();
}

}  // namespace credentials_view_test
