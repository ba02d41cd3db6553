/*
 * Exercises the per-connection permission list kept under one key of a defaults file, and the
 * temporary grants that can allow a connection without that list. Each fixture test gets its own
 * file in a temporary directory, changes it through setAutomationExecAllowed and reads it back
 * both through the exec functions and as raw stored values. The grant test adds an in-memory
 * table, which is registered outside the fixture and so has to be unregistered afterwards. The
 * last test needs no fixture and covers the default secret store.
 */
#include "common/prefs/DefaultsSuite.h"
#include "library/records/AutomationExec.h"
#include "library/records/ExecGrants.h"
#include "library/SecretStoreSeam.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <latch>
#include <thread>
#include <vector>

namespace exec_list_test {

namespace {

const QString key = QString::fromLatin1(AutomationExec::listKey);

// QUuid prints lower-case hex digits while the list holds upper-case texts, so the expected values
// need toUpper to compare equal.
QString text(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

class ExecList : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // suite.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("defaults.json"));
        suite = std::make_unique<DefaultsSuite>(path);
    }
    // Members are destroyed in reverse order: the suite goes first, then the directory that holds
    // its file. Keep dir declared before suite.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DefaultsSuite> suite;
};

TEST_F(ExecList, OneEntryPerConnectionSortedAndKeyRemovedWhenEmpty) {
    const QUuid b(QStringLiteral("{bbbbbbbb-0000-4000-8000-000000000002}"));
    const QUuid a(QStringLiteral("{aaaaaaaa-0000-4000-8000-000000000001}"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(isAutomationExecAllowed(*suite, a, now));

    // b goes in before a, so a list kept in insertion order would read b, a and fail below.
    // Allowing a twice has to succeed both times and still leave one entry.
    ASSERT_TRUE(setAutomationExecAllowed(*suite, true, b));
    ASSERT_TRUE(setAutomationExecAllowed(*suite, true, a));
    ASSERT_TRUE(setAutomationExecAllowed(*suite, true, a));
    EXPECT_EQ(AutomationExec::execConnections(*suite), (QStringList{text(a), text(b)}));
    // The stored value itself is a sorted array of upper-case texts.
    EXPECT_EQ(suite->storedValues()[key.toStdString()],
              nlohmann::ordered_json::array({text(a).toStdString(), text(b).toStdString()}));
    EXPECT_TRUE(isAutomationExecAllowed(*suite, a, now));

    ASSERT_TRUE(setAutomationExecAllowed(*suite, false, a));
    EXPECT_FALSE(isAutomationExecAllowed(*suite, a, now));
    ASSERT_TRUE(setAutomationExecAllowed(*suite, false, a));  // not on the list: nothing changes
    ASSERT_TRUE(setAutomationExecAllowed(*suite, false, b));
    EXPECT_FALSE(suite->hasStoredValue(key));
}

TEST_F(ExecList, MalformedValuesReadAsEmptyAndAreOverwritten) {
    const QUuid a = QUuid::createUuid();
    ASSERT_TRUE(suite->setString(key, QStringLiteral("not a list")));
    EXPECT_TRUE(AutomationExec::execConnections(*suite).isEmpty());
    EXPECT_FALSE(isAutomationExecAllowed(*suite, a, QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(setAutomationExecAllowed(*suite, true, a));
    EXPECT_EQ(AutomationExec::execConnections(*suite), QStringList{text(a)});

    // Elements that are not texts are dropped by the next change.
    ASSERT_TRUE(suite->setObject(key, QVariantList{qint64(7), text(a), true}));
    EXPECT_EQ(AutomationExec::execConnections(*suite), QStringList{text(a)});
    const QUuid b = QUuid::createUuid();
    ASSERT_TRUE(setAutomationExecAllowed(*suite, true, b));
    // Both ids are random, so their order is unknown until sorted.
    QStringList both{text(a), text(b)};
    both.sort();
    // Read raw on purpose: toStringList would turn a leftover 7 and true into the texts "7" and
    // "true", giving four entries instead of two.
    EXPECT_EQ(suite->object(key).toStringList(), both);
}

// Eight writers, each with its own view of the same file as a second process would have, allow
// and revoke eight different connections at the same moment. A read-modify-write outside the
// file lock loses one of them within a few rounds.
TEST_F(ExecList, ConcurrentWritersNeverLoseAnUpdate) {
    constexpr int writers = 8;
    constexpr int rounds = 100;
    std::vector<QUuid> ids;
    std::vector<std::unique_ptr<DefaultsSuite>> views;
    QStringList expected;
    for (int i = 0; i < writers; ++i) {
        ids.push_back(QUuid::createUuid());
        views.push_back(std::make_unique<DefaultsSuite>(path));
        expected << text(ids.back());
    }
    expected.sort();

    auto everyoneAtOnce = [&](bool allowed) {
        // A latch works once, so each call makes its own. Its count has to equal the number of
        // threads, or arrive_and_wait would block for good.
        std::latch start(writers);
        std::vector<std::thread> threads;
        // Each thread touches only its own element, so the counters need no lock.
        std::vector<int> failures(writers, 0);
        for (int i = 0; i < writers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                if (!setAutomationExecAllowed(*views[size_t(i)], allowed, ids[size_t(i)])) failures[size_t(i)]++;
            });
        // Joining comes before the counters are read and before start, which the threads hold by
        // reference, goes out of scope.
        for (auto& t : threads) t.join();
        // ASSERT returns from the lambda only, so the round still goes on to its own checks.
        for (int f : failures) ASSERT_EQ(f, 0);
    };

    for (int round = 0; round < rounds; ++round) {
        everyoneAtOnce(true);
        // A new view per check, so the result does not come from an object one of the writers
        // used.
        DefaultsSuite reader(path);
        ASSERT_EQ(AutomationExec::execConnections(reader), expected) << "round " << round;
        everyoneAtOnce(false);
        DefaultsSuite after(path);
        ASSERT_FALSE(after.hasStoredValue(key)) << "round " << round;
    }
}

class ExecGrant : public ExecList {
protected:
    // Without this, the registered table would still answer for tests that run later in the same
    // process.
    void TearDown() override { TemporaryGrants::registerTable(nullptr); }
};

TEST_F(ExecGrant, LiveGrantAllowsWithoutBeingUsedUp) {
    const QUuid id = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // No table registered: no grant exists.
    EXPECT_FALSE(isAutomationExecAllowed(*suite, id, now));
    EXPECT_EQ(temporaryGrantExpiry(id, now), std::nullopt);

    auto table = std::make_shared<TemporaryGrants::MemoryTable>();
    // Times are passed in as arguments, so expiry is tested without waiting: one grant ends 600
    // seconds after now, the other ended one second before it.
    const QDateTime until = now.addSecs(600);
    table->put(TemporaryGrants::Scope::exec(id), {until});
    table->put(TemporaryGrants::Scope::exec(other), {now.addSecs(-1)});
    TemporaryGrants::registerTable(table);

    // A grant consumed by use would pass the first round and fail the second.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(isAutomationExecAllowed(*suite, id, now));
        EXPECT_EQ(temporaryGrantExpiry(id, now), until);
    }
    EXPECT_TRUE(table->contains(TemporaryGrants::Scope::exec(id)));
    // The lock is free again once the answer is known.
    ASSERT_TRUE(TemporaryGrants::lock().tryLock());
    // Reached only when tryLock succeeded, since unlocking a mutex that is not held is undefined.
    TemporaryGrants::lock().unlock();

    // Not on the list, so the grant alone decided.
    EXPECT_FALSE(suite->hasStoredValue(key));
    // At the grant's end it is over, and an expired grant is dropped.
    EXPECT_FALSE(isAutomationExecAllowed(*suite, id, until));
    EXPECT_FALSE(table->contains(TemporaryGrants::Scope::exec(id)));
    EXPECT_FALSE(isAutomationExecAllowed(*suite, other, now));
    EXPECT_EQ(temporaryGrantExpiry(other, now), std::nullopt);
    EXPECT_FALSE(table->contains(TemporaryGrants::Scope::exec(other)));

    // A grant until the program quits.
    table->put(TemporaryGrants::Scope::exec(other), {TemporaryGrants::distantFuture()});
    EXPECT_EQ(temporaryGrantExpiry(other, now), TemporaryGrants::distantFuture());
}

TEST(SecretSeam, DefaultStoresNothingAndSaysSo) {
    const auto store = LibrarySecrets::store();
    ASSERT_NE(store, nullptr);
    const QUuid id = QUuid::createUuid();
    // The store is a real object that refuses, so a caller learns from the result, not from a null
    // pointer, that nothing was saved.
    EXPECT_FALSE(store->save(QStringLiteral("s"), id, SecretSlot::secret, SecretScope::synced));
    EXPECT_EQ(store->read(id, SecretSlot::secret), std::nullopt);
    EXPECT_FALSE(store->deleteItem(id, SecretSlot::passphrase));
}

}  // namespace

}  // namespace exec_list_test
