#include "files/transfers/TransferShared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace transfer_threads_test {

// Workers install, fire and record while another thread reads: every handler in place runs
// exactly once and no count is lost. Run under ThreadSanitizer by the test command.
TEST(TransferSharedThreads, InterruptsAndFailuresFromEightThreads) {
    constexpr int threads = 8;
    constexpr int rounds = 200;
    for (int round = 0; round < rounds; ++round) {
        TransferInterrupt interrupt;
        std::atomic<int> runs{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                if (t % 2 == 0)
                    interrupt.install([&] { runs.fetch_add(1); });
                else
                    interrupt.fire();
            });
        }
        for (auto& w : workers) w.join();
        // Each install either ran at once (after a fire) or was replaced or fired once.
        EXPECT_GE(runs.load(), 1);
        EXPECT_LE(runs.load(), threads / 2);
        interrupt.fire();
        const int settled = runs.load();
        interrupt.fire();
        EXPECT_EQ(runs.load(), settled);
    }

    TransferFailures failures;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                failures.record(QStringLiteral("item-%1-%2").arg(t).arg(i), QStringLiteral("denied %1\nhint").arg(t));
                failures.addSucceeded();
            }
        });
    }
    int reads = 0;
    while (!done.load()) {
        (void)failures.summary();
        ++reads;
        if (failures.snapshot().count == threads * 50) done = true;
    }
    for (auto& w : workers) w.join();
    const auto s = failures.snapshot();
    EXPECT_EQ(s.count, threads * 50);
    EXPECT_EQ(s.succeeded, threads * 50);
    EXPECT_EQ(s.stored.size(), TransferFailures::keptLimit);
    EXPECT_GT(reads, 0);
}

}  // namespace transfer_threads_test
