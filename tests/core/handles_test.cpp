// Handle tables: per-family counting, close semantics, and many threads at once.
#include "handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace handles_test {

namespace {

// Exercises the handle table with small types that record what close did to them: how often it
// ran, or whether the object was destroyed. Some tests look an object up before closing it, since
// the shared pointer from find keeps it readable after its handle is gone. The threaded tests
// share one table between workers and join them before checking totals.
struct Shell {
    int closes = 0;
};
struct Tunnel {
    int closes = 0;
};

TEST(CoreHandles, FamiliesCountIndependentlyAndCloseOnlyTheirOwn) {
    qx::HandleTable<Shell> shells;
    qx::HandleTable<Tunnel> tunnels;
    const int64_t shell = shells.add(std::make_shared<Shell>());
    const int64_t tunnel = tunnels.add(std::make_shared<Tunnel>());
    EXPECT_EQ(shell, 1);
    EXPECT_EQ(tunnel, 1);

    const auto shellObject = shells.find(1);
    EXPECT_TRUE(shells.close(1, [](Shell& s) { ++s.closes; }));
    EXPECT_EQ(shellObject->closes, 1);
    EXPECT_EQ(shells.find(1), nullptr);
    EXPECT_NE(tunnels.find(1), nullptr);

    // A second Close, or one of a handle never issued, does nothing.
    EXPECT_FALSE(shells.close(1, [](Shell& s) { ++s.closes; }));
    EXPECT_FALSE(shells.close(0, [](Shell& s) { ++s.closes; }));
    EXPECT_FALSE(shells.close(-4, [](Shell& s) { ++s.closes; }));
    EXPECT_EQ(shellObject->closes, 1);

    // Numbers are not reused after a close.
    EXPECT_EQ(shells.add(std::make_shared<Shell>()), 2);
    EXPECT_EQ(shells.size(), 1u);
}

TEST(CoreHandles, ManyThreadsGetDistinctHandles) {
    qx::HandleTable<Shell> table;
    constexpr int threads = 8, each = 1000;
    // Sized up front, with one slot per thread, so the workers can append their results without a
    // lock.
    std::vector<std::vector<int64_t>> got(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // Holds early workers until all 8 have started, so the adds overlap instead of running
            // one thread after another.
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            for (int i = 0; i < each; ++i) got[t].push_back(table.add(std::make_shared<Shell>()));
        });
    }
    for (auto& w : workers) w.join();

    std::set<int64_t> all;
    for (const auto& list : got) all.insert(list.begin(), list.end());
    // A number issued twice would collapse in the set and leave fewer than 8000. With 8000
    // distinct values between 1 and 8000, there are no gaps either.
    EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), threads * each);
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(table.size(), static_cast<size_t>(threads * each));
}

struct Watched {
    explicit Watched(std::atomic<int>* destroyed) : destroyed(destroyed) {}
    // Counts outside the object, so the result can be read once the object is gone; the counter
    // must outlive it.
    ~Watched() { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
    bool closed = false;
};

TEST(CoreHandles, CloseDuringACallNeverFreesTheObjectUnderIt) {
    std::atomic<int> destroyed{0};
    qx::HandleTable<Watched> table;
    const int64_t h = table.add(std::make_shared<Watched>(&destroyed));

    auto inUse = table.find(h);  // a running call holds the object
    std::thread closer([&] { table.close(h, [](Watched& w) { w.closed = true; }); });
    closer.join();
    EXPECT_TRUE(inUse->closed);
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(table.find(h), nullptr);
    // The table gave up its reference at close, so this is the last one and dropping it runs the
    // destructor.
    inUse.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(CoreHandles, CloseRunsOutsideTheTableLock) {
    qx::HandleTable<Shell> table;
    const int64_t h = table.add(std::make_shared<Shell>());
    int64_t added = 0;
    // A close that uses the table again would deadlock if the lock were still held.
    EXPECT_TRUE(table.close(h, [&](Shell&) {
        // The entry is removed before the callback runs, so even a lookup from inside it finds
        // nothing.
        EXPECT_EQ(table.find(h), nullptr);
        added = table.add(std::make_shared<Shell>());
    }));
    EXPECT_EQ(added, 2);
}

TEST(CoreHandles, LookupsAndClosesRaceSafely) {
    qx::HandleTable<Shell> table;
    std::vector<int64_t> handles;
    for (int i = 0; i < 2000; ++i) handles.push_back(table.add(std::make_shared<Shell>()));
    std::atomic<int> closed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int64_t h : handles) {
                if (auto s = table.find(h)) s->closes += 0;  // use it
                // Four workers try the same 2000 handles, 8000 closes in all. Just the call that
                // removes an entry gets true, so the counter ends at 2000.
                if (table.close(h, [](Shell&) {})) closed.fetch_add(1);
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(closed.load(), 2000);  // each handle closed exactly once
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace

}  // namespace handles_test
