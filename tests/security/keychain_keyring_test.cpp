// The keychain store against gnome-keyring in a private D-Bus session (the keyring peer).
#include "KeyringTools.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"
#include "support/JournalSink.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QUuid>

#include <latch>
#include <thread>

namespace keychain_keyring_test {

namespace {

using Slot = KeychainStore::Slot;
using Scope = KeychainStore::Scope;
using Kind = KeychainStore::ReadOutcomeKind;

class KeyringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        KeychainStore::setBackend(nullptr);  // the Secret Service
        appGroupDefaults().remove(QString::fromLatin1(KeychainStore::syncPreferenceKey));
    }
    void TearDown() override { KeychainStore::setBackend(nullptr); }
};

TEST_F(KeyringTest, RoundTripAndThreeIndependentSlots) {
    const QUuid id = QUuid::createUuid();
    const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
    for (Slot slot : {Slot::secret, Slot::passphrase, Slot::primary}) EXPECT_FALSE(KeychainStore::exists(id, slot));

    ASSERT_TRUE(KeychainStore::save(QStringLiteral("pässwörd €"), id, Slot::secret, Scope::synced));
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("phrase"), id, Slot::passphrase, Scope::thisDevice));
    ASSERT_TRUE(KeychainStore::save(QString(), id, Slot::primary, Scope::synced));  // empty is a value too

    EXPECT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("pässwörd €"));
    EXPECT_EQ(KeychainStore::read(id, Slot::passphrase), QStringLiteral("phrase"));
    EXPECT_EQ(KeychainStore::read(id, Slot::primary), QString());
    EXPECT_EQ(KeychainStore::readItem(id, Slot::secret, true).kind, Kind::value);

    // The items as any other client sees them.
    const auto items = keyringtools::search(upper);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].label, QStringLiteral("Orvel Credential"));
    EXPECT_EQ(items[0].account, upper);
    EXPECT_EQ(keyringtools::search(upper + QStringLiteral(".passphrase")).size(), 1);
    EXPECT_EQ(keyringtools::search(upper + QStringLiteral(".primary")).size(), 1);

    // Saving again replaces in place.
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("second"), id, Slot::secret, Scope::synced));
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("second"));
    EXPECT_EQ(keyringtools::search(upper).size(), 1);

    // Deleting one slot keeps the others.
    EXPECT_TRUE(KeychainStore::deleteItem(id, Slot::secret));
    EXPECT_FALSE(KeychainStore::exists(id, Slot::secret));
    EXPECT_EQ(KeychainStore::readItem(id, Slot::secret, true).kind, Kind::missing);
    EXPECT_EQ(KeychainStore::read(id, Slot::passphrase), QStringLiteral("phrase"));
    EXPECT_TRUE(KeychainStore::exists(id, Slot::primary));
    EXPECT_TRUE(KeychainStore::deleteItem(id, Slot::secret));  // a missing item is no error

    EXPECT_TRUE(KeychainStore::deleteItem(id, Slot::passphrase));
    EXPECT_TRUE(KeychainStore::deleteItem(id, Slot::primary));
    EXPECT_TRUE(keyringtools::search(upper + QStringLiteral(".primary")).isEmpty());
}

TEST_F(KeyringTest, ThisDeviceSaveOverSyncedItemLeavesOneNonSynchronizableItem) {
    const QUuid id = QUuid::createUuid();
    const QString account = KeychainStore::account(id, Slot::secret);
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old"), id, Slot::secret, Scope::synced));
    auto items = keyringtools::search(account);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].synchronizable, QStringLiteral("true"));

    ASSERT_TRUE(KeychainStore::save(QStringLiteral("new"), id, Slot::secret, Scope::thisDevice));
    items = keyringtools::search(account);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].synchronizable, QStringLiteral("false"));
    EXPECT_EQ(items[0].secret, QStringLiteral("new"));
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("new"));
    KeychainStore::deleteItem(id, Slot::secret);
}

TEST_F(KeyringTest, SyncPreferenceDecidesTheSynchronizableAttribute) {
    struct Row {
        const char* what;
        QVariant stored;  // invalid: absent
        Scope scope;
        const char* expected;
    };
    const Row rows[] = {
        {"absent", QVariant(), Scope::synced, "true"},
        {"false", QVariant(false), Scope::synced, "false"},
        {"a text", QVariant(QStringLiteral("no")), Scope::synced, "true"},
        {"true", QVariant(true), Scope::synced, "true"},
        {"a number", QVariant(qint64(0)), Scope::synced, "true"},
        {"absent, this device", QVariant(), Scope::thisDevice, "false"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(appGroupDefaults().setObject(QString::fromLatin1(KeychainStore::syncPreferenceKey), r.stored));
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE(KeychainStore::save(QStringLiteral("v"), id, Slot::secret, r.scope));
        const auto items = keyringtools::search(KeychainStore::account(id, Slot::secret));
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].synchronizable, QString::fromLatin1(r.expected));
        KeychainStore::deleteItem(id, Slot::secret);
    }
}

TEST_F(KeyringTest, InvalidUtf8ReadsAsMissing) {
    const QUuid id = QUuid::createUuid();
    LibsecretBackend raw;
    ASSERT_EQ(raw.store(KeychainStore::account(id, Slot::secret), false, QByteArray("ok\xff\xfe", 4)),
              SecretBackend::Status::ok);
    EXPECT_EQ(KeychainStore::readItem(id, Slot::secret, true).kind, Kind::missing);
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), std::nullopt);
    EXPECT_TRUE(KeychainStore::exists(id, Slot::secret));  // stored, just not readable as text
    EXPECT_TRUE(KeychainStore::deleteItem(id, Slot::secret));
}

TEST_F(KeyringTest, NoLegacyKeychain) {
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("v"), id, Slot::secret, Scope::synced));
    EXPECT_FALSE(KeychainStore::existsInLegacyKeychain(id, Slot::secret));
    EXPECT_EQ(KeychainStore::readItem(id, Slot::secret, false).kind, Kind::missing);
    // There is nothing to repair, so nothing is logged even with every switch on.
    DefaultsSuite& suite = appGroupDefaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::keychain), true));
    orveltest::JournalSink sink(QStringLiteral("keyring-upgrade"));
    KeychainStore::upgradeAccessibility();
    EXPECT_TRUE(sink.drain().isEmpty());
    suite.remove(QStringLiteral("debugLogging"));
    suite.remove(LogCategories::switchKey(LogCategory::keychain));
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("v"));
    KeychainStore::deleteItem(id, Slot::secret);
}

// Each save writes its item and then removes the other scope's; two saves of one account
// interleaved that way would remove each other's new item.
TEST_F(KeyringTest, ConcurrentSavesWithDifferentScopesLeaveOneItem) {
    const QUuid id = QUuid::createUuid();
    const QString account = KeychainStore::account(id, Slot::secret);
    for (int round = 0; round < 30; ++round) {
        std::latch start(2);
        auto saver = [&](Scope scope, const QString& value) {
            start.arrive_and_wait();
            EXPECT_TRUE(KeychainStore::save(value, id, Slot::secret, scope));
        };
        std::thread a(saver, Scope::synced, QStringLiteral("a")), b(saver, Scope::thisDevice, QStringLiteral("b"));
        a.join();
        b.join();
        const auto items = keyringtools::search(account);
        ASSERT_EQ(items.size(), 1) << "round " << round;
        EXPECT_EQ(KeychainStore::read(id, Slot::secret), items[0].secret);
    }
    KeychainStore::deleteItem(id, Slot::secret);
}

// A collection of its own, so locking it never disturbs other tests sharing the keyring.
TEST_F(KeyringTest, LockedCollectionReadsLockedAndRefusesSavesWithoutPrompt) {
    const QString password = QStringLiteral("lock-test");
    const QString collection = keyringtools::createCollection(QStringLiteral("Orvel lock test"), password);
    ASSERT_FALSE(collection.isEmpty());
    KeychainStore::setBackend(std::make_shared<LibsecretBackend>(collection));

    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(KeychainStore::save(QStringLiteral("old secret"), id, Slot::secret, Scope::synced));
    ASSERT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("old secret"));

    ASSERT_TRUE(keyringtools::lockWithDbusSend(collection));
    ASSERT_TRUE(keyringtools::isLocked(collection));
    keyringtools::PromptWatch watch;
    ASSERT_TRUE(watch.started());

    EXPECT_EQ(KeychainStore::readItem(id, Slot::secret, true).kind, Kind::locked);
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), std::nullopt);
    EXPECT_TRUE(KeychainStore::exists(id, Slot::secret));
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("new secret"), id, Slot::secret, Scope::synced));
    EXPECT_FALSE(KeychainStore::save(QStringLiteral("new secret"), id, Slot::secret, Scope::thisDevice));
    EXPECT_FALSE(KeychainStore::deleteItem(id, Slot::secret));
    // Nothing was unlocked on our behalf, and nobody was asked to.
    EXPECT_TRUE(keyringtools::isLocked(collection));
    EXPECT_EQ(watch.stop().join(u'\n').toStdString(), "");

    ASSERT_TRUE(keyringtools::unlockCollection(collection, password));
    EXPECT_EQ(KeychainStore::read(id, Slot::secret), QStringLiteral("old secret"));
    EXPECT_EQ(keyringtools::search(KeychainStore::account(id, Slot::secret)).size(), 1);

    KeychainStore::deleteItem(id, Slot::secret);
    keyringtools::deleteCollection(collection);
}

}  // namespace

}  // namespace keychain_keyring_test
