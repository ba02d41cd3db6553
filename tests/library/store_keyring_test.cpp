// Deleting records with secrets through the real keychain store: gnome-keyring in a private
// D-Bus session. The record is saved away before its items go; a failed save keeps both.

#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "security/KeychainStore.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

namespace store_keyring_test {

using namespace storetest;
using namespace orveltest;

namespace {

class StoreKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        orveltest::useTestKeyring();
        KeychainStore::setBackend(nullptr);
        KeychainStore::registerWithLibrary();
    }
    static void saveAll(const QUuid& owner, const QString& text) {
        for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
            ASSERT_TRUE(KeychainStore::save(text, owner, slot, SecretScope::thisDevice));
    }
    static int present(const QUuid& owner) {
        int n = 0;
        for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
            if (KeychainStore::exists(owner, slot)) ++n;
        return n;
    }
};

}  // namespace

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
    ASSERT_FALSE(context->save());
    saveAll(credential->id(), QStringLiteral("key text"));
    saveAll(other->id(), QStringLiteral("pw"));
    saveAll(tunnel->id(), QStringLiteral("jump key"));
    ASSERT_EQ(present(credential->id()), 3);

    {
        LockingCli cli(path, writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        ASSERT_TRUE(OrvelStore::deleteCredential(credential, context));
        EXPECT_FALSE(credential->isDeleted());
        EXPECT_EQ(context->count<Credential>(), 2);
        EXPECT_EQ(present(credential->id()), 3);
        EXPECT_EQ(KeychainStore::read(credential->id(), SecretSlot::secret), QStringLiteral("key text"));
    }

    const QUuid id = credential->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteCredential(credential, context, done); }));
    EXPECT_EQ(present(id), 0);
    EXPECT_EQ(present(other->id()), 3);
    const QUuid tunnelID = tunnel->id();
    ASSERT_FALSE(settled([&](auto done) { return OrvelStore::deleteTunnel(tunnel, context, done); }));
    EXPECT_EQ(present(tunnelID), 0);
    EXPECT_EQ(KeychainStore::read(other->id(), SecretSlot::primary), QStringLiteral("pw"));

    const QUuid otherID = other->id();
    container.reset();
    auto reopened = open(path);
    EXPECT_EQ(reopened->mainContext()->count<Credential>(), 1);
    EXPECT_EQ(reopened->mainContext()->count<SSHTunnel>(), 0);
    for (auto slot : {SecretSlot::secret, SecretSlot::passphrase, SecretSlot::primary})
        KeychainStore::deleteItem(otherID, slot);
}

}  // namespace store_keyring_test
