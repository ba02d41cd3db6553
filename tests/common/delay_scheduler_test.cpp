// Cancellable single-shot delays: real timers on the GUI thread, and the stepped clock tests use.

#include "common/threads/DelayScheduler.h"
#include "support/SteppedDelayScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

namespace delay_scheduler_test {

using namespace std::chrono_literals;

TEST(DelaySchedulerTest, RealTimersRunUnlessCancelledOrTheContextIsGone) {
    std::vector<int> ran;
    QObject context;
    auto* doomed = new QObject;
    // The callbacks capture locals by reference, so both tests keep `ran` alive until no call is
    // left pending.
    const DelayHandle first = DelayScheduler::shared().after(5ms, &context, [&] { ran.push_back(1); });
    const DelayHandle cancelled = DelayScheduler::shared().after(1ms, &context, [&] { ran.push_back(2); });
    const DelayHandle orphaned = DelayScheduler::shared().after(1ms, doomed, [&] { ran.push_back(3); });
    // Due after the 1 ms calls, so once this one has run, they have had their chance and their
    // absence from `ran` means something.
    const DelayHandle last = DelayScheduler::shared().after(20ms, &context, [&] { ran.push_back(4); });
    cancelled->cancel();
    delete doomed;
    // No events have been processed since arming, so even a late 5 ms timer cannot have fired yet.
    EXPECT_TRUE(first->isPending());
    QElapsedTimer timer;
    timer.start();
    while (!last->hasRun() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(ran, (std::vector<int>{1, 4}));
    EXPECT_TRUE(first->hasRun());
    EXPECT_FALSE(first->isPending());
    EXPECT_FALSE(cancelled->hasRun());
    EXPECT_FALSE(orphaned->hasRun());
    // Cancelling after the run changes nothing.
    first->cancel();
    EXPECT_TRUE(first->hasRun());
}

TEST(DelaySchedulerTest, SteppedClockRunsWhatFallsDueInOrder) {
    const auto clock = orveltest::SteppedDelayScheduler::install();
    std::vector<QString> ran;
    QObject context;
    // The returned handle is dropped, yet "b" still runs: letting go of a handle does not cancel
    // its call.
    DelayScheduler::shared().after(300ms, &context, [&] { ran.push_back(QStringLiteral("b")); });
    DelayScheduler::shared().after(100ms, &context, [&] {
        ran.push_back(QStringLiteral("a"));
        // Armed inside the step and due within it: runs in the same step.
        DelayScheduler::shared().after(150ms, &context, [&] { ran.push_back(QStringLiteral("a+150")); });
    });
    const DelayHandle later =
        DelayScheduler::shared().after(301ms, &context, [&] { ran.push_back(QStringLiteral("c")); });
    // "a" runs at 100 ms and arms its follow-up for 100 + 150 = 250 ms, inside this step; "b" at
    // 300 ms stays 1 ms away.
    clock->advance(299ms);
    EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("a+150")}));
    // Reaches 300 ms exactly: a call due at the new time runs, while "c" at 301 ms still waits and
    // can be cancelled.
    clock->advance(1ms);
    EXPECT_EQ(ran.back(), QStringLiteral("b"));
    later->cancel();
    clock->advance(10s);
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(clock->pendingCount(), 0u);
    DelayScheduler::install(nullptr);
}

}  // namespace delay_scheduler_test
