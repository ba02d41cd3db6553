// The keychain store's own rules over the in-memory backend: the failures a real Secret Service
// cannot be made to show on demand.
#include "common/prefs/DefaultsSuite.h"
#include "library/SecretStoreSeam.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"

#include <gtest/gtest.h>

namespace keychain_memory_test {

namespace {

using Slot = KeychainStore::Slot;
using Scope = KeychainStore::Scope;
using Kind = KeychainStore::ReadOutcomeKind;

const QUuid owner(QStringLiteral("{0f9e8d7c-6b5a-4c3d-9e2f-1a0b9c8d7e6f}"));

class MemoryKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        backend = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(backend);
        appGroupDefaults().remove(QString::fromLatin1(KeychainStore::syncPreferenceKey));
    }
    void TearDown() override {
        KeychainStore::setBackend(nullptr);
        LibrarySecrets::registerStore(nullptr);
    }
    std::shared_ptr<MemorySecretBackend> backend;
};

TEST(KeychainAccount, UpperCaseUuidWithSlotSuffix) {
    EXPECT_EQ(KeychainStore::account(owner, Slot::secret), QStringLiteral("0F9E8D7C-6B5A-4C3D-9E2F-1A0B9C8D7E6F"));
    EXPECT_EQ(KeychainStore::account(owner, Slot::passphrase),
              QStringLiteral("0F9E8D7C-6B5A-4C3D-9E2F-1A0B9C8D7E6F.passphrase"));
    EXPECT_EQ(KeychainStore::account(owner, Slot::primary),
              QStringLiteral("0F9E8D7C-6B5A-4C3D-9E2F-1A0B9C8D7E6F.primary"));
    const QVariantMap query = KeychainStore::baseQuery(owner, Slot::passphrase);
    EXPECT_EQ(query.value(QStringLiteral("service")).toString(), QStringLiteral("com.varnholt.orvel.credential"));
    EXPECT_EQ(query.value(QStringLiteral("account")).toString(), KeychainStore::account(owner, Slot::passphrase));
}

TEST_F(MemoryKeychain, FailedStoreKeepsTheOldItemAndAnswersFalse) {
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old"), owner, Slot::secret, Scope::synced));
    backend->setFailStores(true);
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("new"), owner, Slot::secret, Scope::synced));
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("new"), owner, Slot::secret, Scope::thisDevice));
    EXPECT_EQ(KeychainStore::read(owner, Slot::secret), QStringLiteral("old"));
    EXPECT_EQ(backend->count(KeychainStore::account(owner, Slot::secret)), 1);
}

TEST_F(MemoryKeychain, UnreachableOrLockedStoreNeverFallsBack) {
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old"), owner, Slot::secret, Scope::synced));
    backend->setLocked(true);
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("new"), owner, Slot::secret, Scope::synced));
    EXPECT_EQ(KeychainStore::readItem(owner, Slot::secret, true).kind, Kind::locked);
    EXPECT_EQ(KeychainStore::read(owner, Slot::secret), std::nullopt);
    EXPECT_TRUE(KeychainStore::exists(owner, Slot::secret));
    EXPECT_FALSE(KeychainStore::isMissing(owner, Slot::secret));
    EXPECT_FALSE(KeychainStore::deleteItem(owner, Slot::secret));
    backend->setLocked(false);
    EXPECT_EQ(KeychainStore::read(owner, Slot::secret), QStringLiteral("old"));

    backend->setAvailable(false);
    const QUuid other = QUuid::createUuid();
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("s"), other, Slot::secret, Scope::thisDevice));
    EXPECT_EQ(KeychainStore::readItem(other, Slot::secret, true).kind, Kind::missing);
    EXPECT_FALSE(KeychainStore::exists(other, Slot::secret));
    // An unreachable store cannot tell that an item is missing.
    EXPECT_FALSE(KeychainStore::isMissing(other, Slot::secret));
    EXPECT_FALSE(KeychainStore::deleteItem(other, Slot::secret));
    backend->setAvailable(true);
    EXPECT_EQ(backend->count(KeychainStore::account(other, Slot::secret)), 0);
    EXPECT_TRUE(KeychainStore::isMissing(other, Slot::secret));
    EXPECT_FALSE(KeychainStore::isMissing(owner, Slot::secret));
}

TEST_F(MemoryKeychain, FailedSynchronizableAddFallsBackToThisDevice) {
    backend->setFailSynchronizableStores(true);
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("v"), owner, Slot::secret, Scope::synced));
    EXPECT_EQ(backend->synchronizable(KeychainStore::account(owner, Slot::secret)), false);
    EXPECT_EQ(KeychainStore::read(owner, Slot::secret), QStringLiteral("v"));
}

TEST_F(MemoryKeychain, FailedCleanupOfTheOtherCopyStillReadsTheNewValue) {
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("synced value"), owner, Slot::secret, Scope::synced));
    backend->setFailRemoves(true);
    EXPECT_TRUE(KeychainStore::save(QStringLiteral("device value"), owner, Slot::secret, Scope::thisDevice));
    EXPECT_EQ(KeychainStore::read(owner, Slot::secret), QStringLiteral("device value"));
    EXPECT_FALSE(KeychainStore::deleteItem(owner, Slot::secret));
    backend->setFailRemoves(false);
    EXPECT_TRUE(KeychainStore::deleteItem(owner, Slot::secret));
    EXPECT_EQ(backend->totalItems(), 0);
}

TEST_F(MemoryKeychain, LibraryReachesTheStoreOnlyOnceRegistered) {
    auto seam = LibrarySecrets::store();
    EXPECT_FALSE(seam->save(QStringLiteral("s"), owner, SecretSlot::primary, SecretScope::synced));
    EXPECT_EQ(seam->read(owner, SecretSlot::primary), std::nullopt);
    EXPECT_FALSE(seam->deleteItem(owner, SecretSlot::primary));
    EXPECT_EQ(backend->totalItems(), 0);

    KeychainStore::registerWithLibrary();
    seam = LibrarySecrets::store();
    ASSERT_TRUE(seam->save(QStringLiteral("s"), owner, SecretSlot::primary, SecretScope::thisDevice));
    EXPECT_EQ(KeychainStore::read(owner, Slot::primary), QStringLiteral("s"));
    EXPECT_EQ(backend->synchronizable(KeychainStore::account(owner, Slot::primary)), false);
    EXPECT_EQ(seam->read(owner, SecretSlot::primary), QStringLiteral("s"));
    EXPECT_TRUE(seam->deleteItem(owner, SecretSlot::primary));
    EXPECT_FALSE(KeychainStore::exists(owner, Slot::primary));
}

}  // namespace

}  // namespace keychain_memory_test
