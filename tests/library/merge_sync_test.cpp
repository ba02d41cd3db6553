// The merge's sync observer, driven by synthetic cloud sync events and a stepped clock: only a
// finished, successful import schedules a run, a burst gives one run three seconds after the
// last event, a second install adds nothing, and an open connection keeps its pair.

#include "support/SteppedDelayScheduler.h"
#include "store_support.h"

#include "library/CloudSyncEvents.h"
#include "library/records/Connection.h"
#include "library/archive/LibraryMerge.h"
#include "library/records/Workspace.h"

#include <gtest/gtest.h>

namespace merge_sync_test {

using namespace std::chrono_literals;

namespace {

CloudSyncEvent event(CloudSyncEvent::Type type, bool finished, bool succeeded) {
    CloudSyncEvent e;
    e.type = type;
    if (finished) e.endDate = QDateTime::currentDateTimeUtc();
    e.succeeded = succeeded;
    return e;
}

}  // namespace

// One test: the observer is installed once per process.
TEST(MergeSync, FinishedSuccessfulImportsScheduleOneRunThreeSecondsAfterTheLast) {
    auto clock = orveltest::SteppedDelayScheduler::install();
    auto container = storetest::open();
    ModelContext* context = container->mainContext();
    const QDateTime t = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 2; ++i) {
        auto* w = new Workspace(QUuid::createUuid(), QStringLiteral("Default Workspace"), true, 0);
        w->setCreatedAt(t.addSecs(i));
        context->insert(w);
    }
    auto* home = new Workspace(QUuid::createUuid(), QStringLiteral("Home"), false, 0);
    context->insert(home);
    QList<QUuid> connections;
    for (int i = 0; i < 2; ++i) {
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres, false,
                                 QString(), home, nullptr);
        c->setCreatedAt(t.addSecs(i));
        context->insert(c);
        connections.append(c->id());
    }
    ASSERT_FALSE(context->save());

    QUuid open = connections.first();  // the kept one is open in a tab
    int asked = 0;
    auto isOpen = [&](const QUuid& id) {
        ++asked;
        return id == open;
    };
    LibraryMerge::installSyncObserver(container.get(), isOpen);
    LibraryMerge::installSyncObserver(container.get(), isOpen);
    CloudSyncEvents& events = CloudSyncEvents::shared();

    // Unfinished, failed, set-up and export events schedule nothing.
    for (const CloudSyncEvent& e :
         {event(CloudSyncEvent::Type::import, false, true), event(CloudSyncEvent::Type::import, true, false),
          event(CloudSyncEvent::Type::setup, true, true), event(CloudSyncEvent::Type::export_, true, true)})
        events.publish(e);
    EXPECT_EQ(clock->pendingCount(), 0u);
    clock->advance(10s);
    EXPECT_EQ(context->count<Workspace>(), 3);

    // Two finished imports 2 s apart: one run, 3 s after the second. One wait per event shows
    // that the second install added no second observer.
    events.publish(event(CloudSyncEvent::Type::import, true, true));
    EXPECT_EQ(clock->pendingCount(), 1u);
    clock->advance(2s);
    events.publish(event(CloudSyncEvent::Type::import, true, true));
    EXPECT_EQ(clock->pendingCount(), 2u);  // the first, cancelled, still waits out its time
    clock->advance(2999ms);
    EXPECT_EQ(context->count<Workspace>(), 3);
    EXPECT_EQ(asked, 0);
    clock->advance(1ms);
    EXPECT_EQ(context->count<Workspace>(), 2);
    EXPECT_FALSE(context->hasChanges());
    // The open connection kept its duplicate.
    EXPECT_EQ(context->count<Connection>(), 2);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(clock->pendingCount(), 0u);

    // Closed again, the next import's run merges the pair.
    open = QUuid();
    events.publish(event(CloudSyncEvent::Type::import, true, true));
    clock->advance(3s);
    ASSERT_EQ(context->count<Connection>(), 1);
    EXPECT_EQ(context->fetch<Connection>().first()->id(), connections.first());

    // A store that is gone by the time the wait ends is not touched.
    events.publish(event(CloudSyncEvent::Type::import, true, true));
    container.reset();
    clock->advance(3s);
    DelayScheduler::install(nullptr);
}

}  // namespace merge_sync_test
