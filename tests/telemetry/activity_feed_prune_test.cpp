// Runs with TZ=Europe/Berlin (set by CTest), so 30 days back from 10 April crosses the change to
// summer time on 29 March.
#include "feed_support.h"
#include "support/StoreLocks.h"

#include <QDateTime>

namespace activity_feed_prune_test {

using namespace feedtest;

namespace {

QDateTime local(int y, int m, int d, int h, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

}  // namespace

TEST(ActivityFeedPrune, ThirtyCalendarDaysAcrossTheClockChange) {
    const QDateTime now = local(2026, 4, 10, 12);
    const QDateTime edge = local(2026, 3, 11, 12);
    ASSERT_EQ(now.offsetFromUtc(), 7200) << "TZ=Europe/Berlin is not in effect";
    ASSERT_EQ(edge.offsetFromUtc(), 3600);

    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    const QUuid atEdge = addRow(context, edge);
    const QUuid justOlder = addRow(context, edge.addMSecs(-1));
    // 30 days of 24 hours back would put the cut-off an hour earlier, at 11:00.
    const QUuid withinTheHour = addRow(context, local(2026, 3, 11, 11, 30));
    const QUuid young = addRow(context, now.addSecs(-60));
    const QUuid future = addRow(context, now.addDays(2));
    ASSERT_FALSE(context->save());

    ActivityEvent::prune(context, now);
    EXPECT_FALSE(context->hasChanges()) << "prune saves what it deleted";
    EXPECT_EQ(storedIds(path), (QSet<QUuid>{atEdge, young, future}));
    (void)justOlder;
    (void)withinTheHour;

    // The same moment given in UTC gives the same local cut-off.
    const QUuid again = addRow(context, edge.addMSecs(-1));
    ASSERT_FALSE(context->save());
    ActivityEvent::prune(context, now.toUTC());
    EXPECT_FALSE(storedIds(path).contains(again));
    EXPECT_TRUE(storedIds(path).contains(atEdge));
}

TEST(ActivityFeedPrune, TheNewestFiveThousandRowsStay) {
    const QDateTime now = local(2026, 4, 10, 12);
    for (const int total : {5000, 5001, 5003}) {
        SCOPED_TRACE(total);
        const QString path = storePath();
        auto container = open(path);
        ASSERT_TRUE(container);
        ModelContext* context = container->mainContext();
        // Inserted out of time order so the store's row order says nothing about age.
        QList<QPair<QDateTime, QUuid>> made;
        for (int i = 0; i < total; ++i) {
            const int minutesBack = (i * 7919) % total;  // a permutation of 0..total-1 (7919 is prime)
            const QDateTime at = now.addSecs(-60 * qint64(minutesBack));
            made.append({at, addRow(context, at)});
        }
        ASSERT_FALSE(context->save());

        ActivityEvent::prune(context, now);
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QSet<QUuid> expected;
        for (int i = 0; i < int(ActivityFeed::maximumRows); ++i) expected.insert(made[i].second);
        EXPECT_EQ(context->count<ActivityEvent>(), ActivityFeed::maximumRows);
        EXPECT_EQ(storedIds(path), expected);
    }
}

TEST(ActivityFeedPrune, AgeFirstThenTheCap) {
    const QDateTime now = local(2026, 4, 10, 12);
    const QString path = storePath();
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    QSet<QUuid> young;
    for (int i = 0; i < 5002; ++i) {
        const QUuid id = addRow(context, now.addSecs(-i));
        if (i < 5000) young.insert(id);
    }
    for (int i = 0; i < 3; ++i) addRow(context, now.addDays(-31 - i));
    ASSERT_FALSE(context->save());
    ActivityEvent::prune(context, now);
    EXPECT_EQ(storedIds(path), young);
}

TEST(ActivityFeedStartUp, SettingTheContainerPrunesOnce) {
    ASSERT_EQ(ActivityEvent::sharedContainer(), nullptr);
    const QString path = storePath();
    QUuid old, recent;
    {
        auto container = open(path);
        ASSERT_TRUE(container);
        old = addRow(container->mainContext(), QDateTime::currentDateTime().addDays(-31));
        recent = addRow(container->mainContext(), QDateTime::currentDateTime().addDays(-29));
        ASSERT_FALSE(container->mainContext()->save());
    }
    auto container = open(path);
    ASSERT_TRUE(container);
    ActivityEvent::startRecording(container.get());
    EXPECT_EQ(ActivityEvent::sharedContainer(), container.get());
    EXPECT_EQ(ActivityEvent::insertsSincePrune(), 0);
    EXPECT_EQ(storedIds(path), QSet<QUuid>{recent});
    (void)old;
    ActivityEvent::setSharedContainer(nullptr);
}

// A prune whose save fails takes its deletions back at once: left pending in the shared
// context, they would go out with whatever the library saves next.
TEST(ActivityFeedPrune, AFailedSaveIsRolledBack) {
    const QDateTime now = local(2026, 4, 10, 12);
    const QString path = storePath();
    auto container = open(path, 150);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    const QUuid old = addRow(context, now.addDays(-40));
    const QUuid young = addRow(context, now.addSecs(-60));
    ASSERT_FALSE(context->save());

    {
        orveltest::LockingCli lock(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held) << "the sqlite3 tool did not take the write lock";
        ActivityEvent::prune(context, now);
        EXPECT_FALSE(context->hasChanges()) << "nothing of the failed prune stays pending";
        EXPECT_EQ(context->count<ActivityEvent>(), 2) << "the old row is back in the context";
        lock.release();
    }

    // The library's next save carries only its own change.
    const QUuid later = addRow(context, now.addSecs(-30), QStringLiteral("later"));
    const auto error = context->save();
    ASSERT_FALSE(error) << error->message.toStdString();
    EXPECT_EQ(storedIds(path), (QSet<QUuid>{old, young, later}));

    // Someone else's unsaved change is not the prune's to roll back: while it cannot be saved,
    // the prune waits and leaves it pending.
    const QUuid pending = addRow(context, now.addSecs(-10), QStringLiteral("someone else's"));
    {
        orveltest::LockingCli lock(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held);
        ActivityEvent::prune(context, now);
        EXPECT_TRUE(context->hasChanges());
        EXPECT_EQ(context->count<ActivityEvent>(), 4);
        lock.release();
    }
    ActivityEvent::prune(context, now);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(storedIds(path), (QSet<QUuid>{young, later, pending})) << "saved first, then pruned";
}

}  // namespace activity_feed_prune_test
