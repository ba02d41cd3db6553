// Deleting records with secrets through the real keychain store: gnome-keyring in a private
// D-Bus session. The record is saved away before its items go; a failed save keeps both.

#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "library/archive/LibraryMerge.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace store_keyring_test {

using namespace storetest;
using namespace orveltest;

namespace {

// Shares one keyring between the tests of this suite and gives them helpers to fill and count an
// owner's items. Nothing here empties the keyring between tests, so the checks go by the ids of
// records a test has just made and not by a total number of items.
class StoreKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        // With no backend of the test's own set, the calls below go to the keyring session and not
        // to memory.
        KeychainStore::setBackend(nullptr);
        KeychainStore::registerWithLibrary();
    }
    // ASSERT_TRUE inside a helper returns from the helper alone, so a failed save is recorded but
    // the calling test runs on. A caller that depends on the items has to check for them itself,
    // for instance with present().
    static void saveAll(const QUuid& owner, const QString& text) {
        for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
            ASSERT_TRUE(KeychainStore::save(text, owner, slot, SecretScope::thisDevice));
    }
    // Gives a count from 0 to 3 and not a yes or no, so a deletion that stops part way shows up as
    // 1 or 2.
    static int present(const QUuid& owner) {
        int n = 0;
        for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
            if (KeychainStore::exists(owner, slot)) ++n;
        return n;
    }
};

}  // namespace

// Runs the same deletion twice, first while another process holds the write lock and then with the
// lock gone. The first run has to leave record and items alone, the second has to remove both.
TEST_F(StoreKeyring, DeleteCredentialRemovesItsThreeItemsOnlyOnceTheDeletionIsSaved) {
    const QString path = tempStorePath(QStringLiteral("keyring.store"));
    auto container = open(path, 200);
    ModelContext* context = container->mainContext();
    auto* credential =
        new Credential(QStringLiteral("deploy key"), CredentialType::sshKey, QStringLiteral("git"), QString(), 0);
    auto* other =
        new Credential(QStringLiteral("other"), CredentialType::usernamePassword, QStringLiteral("u"), QString(), 1);
    auto* tunnel = new SSHTunnel(QStringLiteral("J"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::privateKey, 0);
    context->insert(credential);
    context->insert(other);
    context->insert(tunnel);
    // save() yields an error when it fails, so a false result means that it went through.
    ASSERT_FALSE(context->save());
    saveAll(credential->id(), QStringLiteral("key text"));
    saveAll(other->id(), QStringLiteral("pw"));
    saveAll(tunnel->id(), QStringLiteral("jump key"));
    // Stops the test if saveAll could not store everything. Without it, the later check for 0
    // items could pass because there were none to begin with.
    ASSERT_EQ(present(credential->id()), 3);

    {
        // The lock lasts as long as this object, so the block's closing brace is what lets the
        // later deletions save.
        LockingCli cli(path, writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        ASSERT_TRUE(OrvelStore::deleteCredential(credential, context));
        // The failed save has been undone in the context as well: the same object is live again
        // and both credentials are counted.
        EXPECT_FALSE(credential->isDeleted());
        EXPECT_EQ(context->count<Credential>(), 2);
        EXPECT_EQ(present(credential->id()), 3);
        // Reads the text back too, since an item that exists could still have lost its content.
        EXPECT_EQ(KeychainStore::read(credential->id(), SecretSlot::secret), QStringLiteral("key text"));
    }

    // The id is copied first because the record must not be touched once it has been deleted.
    const QUuid id = credential->id();
    // The items go after the save, and the outcome comes through done. The count of 0 below means
    // something only after that report, so the call is wrapped in settled.
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteCredential(credential, context, done); }));
    EXPECT_EQ(present(id), 0);
    // Items are removed by owner: the other credential uses the same three slots and keeps all of
    // them.
    EXPECT_EQ(present(other->id()), 3);
    const QUuid tunnelID = tunnel->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteTunnel(tunnel, context, done); }));
    EXPECT_EQ(present(tunnelID), 0);
    EXPECT_EQ(KeychainStore::read(other->id(), SecretSlot::primary), QStringLiteral("pw"));

    // Taken before the container is reset, because the record goes with it and the clean-up at the
    // end still needs the id.
    const QUuid otherID = other->id();
    // Closing the store first makes the counts below come from the file and not from objects still
    // in memory.
    container.reset();
    auto reopened = open(path);
    EXPECT_EQ(reopened->mainContext()->count<Credential>(), 1);
    EXPECT_EQ(reopened->mainContext()->count<SSHTunnel>(), 0);
    // This owner's record was not deleted, so its items are still in the keyring that the suite
    // shares and are removed by hand.
    for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
        KeychainStore::deleteItem(otherID, slot);
}

// An import doubled a credential and a workspace secret under the same name without their
// secrets: each copy without one goes into the copy that has it; copies that differ, copies
// that both hold a secret, and a copy whose connection would take the secret to a new server stay.
TEST_F(StoreKeyring, CopiesAnImportDoubledWithoutASecretMergeIntoTheOneThatHasIt) {
    const QString path = tempStorePath(QStringLiteral("copies.store"));
    auto container = open(path, 200);
    ModelContext* context = container->mainContext();
    auto* home = new Workspace(QUuid::createUuid(), QStringLiteral("Home"), false, 0);
    context->insert(home);
    // The creation time is a fixed date plus the given seconds, so ages do not depend on how fast
    // the test runs: 1 and 2 give 00:00:01 and 00:00:02.
    const auto login = [&](const QString& label, int created) {
        auto* c = new Credential(label, CredentialType::usernamePassword, QStringLiteral("app"), QString(), 0);
        c->setCreatedAt(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(created));
        context->insert(c);
        return c;
    };
    // The host is the part that matters, as it decides whether a merge would send a secret to a
    // server it was not used with before.
    const auto connection = [&](Credential* credential, const QString& host) {
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                                 QString(), home, credential);
        ConnectionFields fields;
        fields.host = host;
        c->setFields(fields);
        context->insert(c);
        return c;
    };
    // The imported copy is the older one here: age does not decide, the secret does.
    Credential* imported = login(QStringLiteral("prod"), 1);
    Credential* original = login(QStringLiteral("prod"), 2);
    // Both copies are used with the same host, so pointing the second connection at the original
    // takes the password nowhere new.
    Connection* usesOriginal = connection(original, QStringLiteral("db1.example"));
    Connection* usesImported = connection(imported, QStringLiteral("db1.example"));
    // Only the imported copy belongs to the workspace, so the membership has to be carried over to
    // the original when the copy goes.
    imported->addToWorkspaces(home);
    // Equal in label and user name, but each gets a secret of its own below, so neither can be
    // dropped without losing one.
    Credential* bothA = login(QStringLiteral("both"), 3);
    Credential* bothB = login(QStringLiteral("both"), 4);
    // A pair that would merge but for its hosts: the key is used with db1.example, while the copy
    // without one serves db2.example.
    Credential* withKey = login(QStringLiteral("elsewhere"), 5);
    Credential* noKey = login(QStringLiteral("elsewhere"), 6);
    connection(withKey, QStringLiteral("db1.example"));
    Connection* newServer = connection(noKey, QStringLiteral("db2.example"));
    // Same label and user name as the first pair and no secret either; the notes alone set it
    // apart.
    Credential* otherNotes = login(QStringLiteral("prod"), 7);
    otherNotes->setNotes(QStringLiteral("the old one"));
    auto* secret = new WorkspaceSecret(QStringLiteral("TOKEN"), QStringLiteral("api"), QStringLiteral("TOKEN"), home);
    auto* secretCopy =
        new WorkspaceSecret(QStringLiteral("TOKEN"), QStringLiteral("api"), QStringLiteral("TOKEN"), home);
    context->insert(secret);
    context->insert(secretCopy);
    ASSERT_FALSE(context->save());
    // Secrets go to original, bothA, bothB, withKey and the first workspace secret. The imported
    // login, noKey, otherNotes and secretCopy get none, which makes them the candidates for
    // merging.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pw"), original->id(), SecretSlot::secret, SecretScope::synced));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("a"), bothA->id(), SecretSlot::secret, SecretScope::synced));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("b"), bothB->id(), SecretSlot::secret, SecretScope::synced));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("k"), withKey->id(), SecretSlot::secret, SecretScope::synced));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("t"), secret->id(), SecretSlot::secret, SecretScope::synced));
    // Two of these three records are gone after the merge, so they are looked up by id from then
    // on.
    const QUuid importedId = imported->id(), copyId = secretCopy->id(), noKeyId = noKey->id();

    // Stays empty until the callback has run, so even a report of zero merges would end the wait
    // below.
    std::optional<LibraryMerge::Counts> heard;
    LibraryMerge::mergeSecretlessCopies(context, [&](const LibraryMerge::Counts& c) { heard = c; });
    while (!heard) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Of the three credentials without a secret only the imported one qualifies: noKey fails on
    // its host and otherNotes on its notes.
    EXPECT_EQ(heard->credentials, 1);
    EXPECT_EQ(heard->secrets, 1);
    EXPECT_FALSE(context->hasChanges());
    // Only the type of sample is used, to choose which records to fetch, so callers pass a null
    // pointer. Comparing ids avoids touching a record that may have been deleted.
    const auto has = [&](auto* sample, const QUuid& id) {
        using T = std::remove_pointer_t<decltype(sample)>;
        for (const T* row : context->fetch<T>())
            if (row->id() == id) return true;
        return false;
    };
    EXPECT_FALSE(has(static_cast<Credential*>(nullptr), importedId));
    EXPECT_FALSE(has(static_cast<WorkspaceSecret*>(nullptr), copyId));
    // The connection of the dropped copy now uses the survivor, and the one that used the survivor
    // already is unchanged.
    EXPECT_EQ(usesImported->credential(), original);
    EXPECT_EQ(usesOriginal->credential(), original);
    EXPECT_TRUE(home->credentials().contains(original));
    EXPECT_TRUE(has(static_cast<Credential*>(nullptr), bothA->id()));
    EXPECT_TRUE(has(static_cast<Credential*>(nullptr), bothB->id()));
    EXPECT_TRUE(has(static_cast<Credential*>(nullptr), noKeyId));
    EXPECT_EQ(newServer->credential(), noKey);
    EXPECT_TRUE(has(static_cast<Credential*>(nullptr), otherNotes->id()));
    // Dropping the copies must not take the survivors' items along, and their texts are unchanged.
    EXPECT_EQ(KeychainStore::read(original->id(), SecretSlot::secret), QStringLiteral("pw"));
    EXPECT_EQ(KeychainStore::read(secret->id(), SecretSlot::secret), QStringLiteral("t"));
}

}  // namespace store_keyring_test
