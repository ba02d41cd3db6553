/*
 * Tests how SSHTunnelLeases shares, replaces and closes tunnels, with fakes in place of real SSH.
 * The open callback hands out numbered handles and the close callback counts closes per handle, so
 * a test can tell which tunnel a lease got and how often it was closed. Tests acquire leases, hand
 * them back with release() or retire(), and look at the entry for a key or the state behind a
 * lease. Idle times are short where the idle close is tested and an hour where it must not
 * interfere.
 */
#include "connect/ssh/SSHTunnelLeases.h"
#include "support/Futures.h"

#include <gtest/gtest.h>

#include <QMap>

#include <atomic>
#include <mutex>
#include <thread>

namespace tunnel_leases_test {

using SSHTunnelPool::Config;
using Leases = SSHTunnelLeases;

// Opens numbered tunnels (or answers `next` once) and counts closes per handle.
struct FakeTunnels {
    // Guards closes and next, which callbacks may use on other threads. opened is atomic instead
    // and can be read without the lock.
    std::mutex mutex;
    std::atomic<qint64> opened{0};
    QMap<qint64, int> closes;
    // Answers one open in place of a tunnel and is then cleared, so the open after it succeeds
    // again.
    std::optional<SSHTunnelPool::Result> next;

    int closeCount(qint64 handle) {
        std::lock_guard<std::mutex> hold(mutex);
        // value() gives 0 for a handle that was not closed and adds no entry to the map.
        return closes.value(handle);
    }
    int totalCloses() {
        std::lock_guard<std::mutex> hold(mutex);
        int n = 0;
        for (int c : closes) n += c;
        return n;
    }
};

class TunnelLeases : public ::testing::Test {
protected:
    std::unique_ptr<Leases> make(std::chrono::milliseconds idle = std::chrono::milliseconds(200)) {
        // The callbacks hold their own shared pointer, so the counters outlive the fixture if a
        // close arrives late.
        auto fake = fake_;
        return std::make_unique<Leases>(
            idle,
            [fake](qint64 handle) {
                std::lock_guard<std::mutex> hold(fake->mutex);
                ++fake->closes[handle];
            },
            [fake](const Config&, const QString&, int, int, const std::optional<QString>&) -> SSHTunnelPool::Result {
                {
                    std::lock_guard<std::mutex> hold(fake->mutex);
                    if (fake->next) {
                        // Copied out before the reset, which destroys the stored result.
                        auto r = *fake->next;
                        fake->next.reset();
                        return r;
                    }
                }
                // Handles start at 1 and the port follows from them: handle 3 gets port 40003. The
                // atomic increment gives parallel opens different numbers.
                const qint64 h = ++fake->opened;
                return SSHTunnelPool::Opened{h, QStringLiteral("127.0.0.1"), int(40000 + h), std::nullopt};
            });
    }
    static Config config() {
        Config c;
        c.host = QStringLiteral("jump.test");
        c.port = 22;
        c.username = QStringLiteral("u");
        c.secret = QStringLiteral("pw");
        // A fixed id, so that two calls of config() give equal keys and their leases can share a
        // tunnel.
        c.secretRef = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
        return c;
    }
    // Reports a failed expectation and returns an empty lease when no lease came back, where a
    // bare std::get would throw.
    static Leases::Lease leaseOf(const Leases::Acquired& a) {
        EXPECT_TRUE(std::holds_alternative<Leases::Lease>(a));
        return std::holds_alternative<Leases::Lease>(a) ? std::get<Leases::Lease>(a) : Leases::Lease{};
    }

    std::shared_ptr<FakeTunnels> fake_ = std::make_shared<FakeTunnels>();
};

TEST_F(TunnelLeases, IdleCloseAndReuse) {
    auto leases = make();
    const auto a = leaseOf(leases->acquire(config(), QStringLiteral("db"), 5432, 5));
    const auto b = leaseOf(leases->acquire(config(), QStringLiteral("db"), 5432, 5));
    EXPECT_FALSE(a.reused);
    EXPECT_TRUE(b.reused);
    EXPECT_EQ(a.opened, b.opened);
    const auto state = leases->entryFor(a.key);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->users, 2);
    // The first acquisition opens the tunnel and the second joins it. The generation is 1 after
    // one join and 2 after two, as the retire test shows.
    EXPECT_EQ(state->generation, 1u);

    leases->release(a);
    leases->release(b);
    // Two releases lead to one close, and that comes after the idle time, so the test polls for
    // it.
    EXPECT_TRUE(orveltest::eventually([&] { return fake_->closeCount(a.opened.handle) == 1; }));
    EXPECT_FALSE(leases->entryFor(a.key));

    // Re-acquired within the idle time: same tunnel, the pending close does nothing.
    const auto c = leaseOf(leases->acquire(config(), QStringLiteral("db"), 5432, 5));
    // Starts the 200 ms idle time; the acquisition on the next line comes before it runs out.
    leases->release(c);
    const auto d = leaseOf(leases->acquire(config(), QStringLiteral("db"), 5432, 5));
    EXPECT_EQ(d.opened.handle, c.opened.handle);
    EXPECT_TRUE(d.reused);
    QThread::msleep(300);  // longer than idle: a close would have run by now
    EXPECT_EQ(fake_->closeCount(c.opened.handle), 0);
    leases->release(d);
    EXPECT_TRUE(orveltest::eventually([&] { return fake_->closeCount(c.opened.handle) == 1; }));
}

// A shared tunnel whose SSH session died (the core's status says it is no longer open) takes no
// new holder: the next acquisition logs in afresh, and the dead one closes with its last holder.
TEST_F(TunnelLeases, ADeadTunnelIsReplacedNotShared) {
    auto fake = fake_;
    // Handles start at 1, so 0 means that no tunnel is dead yet.
    std::atomic<qint64> dead{0};
    // Built here and not with make(), because this test needs the fourth callback, which says
    // whether a handle is dead. With an idle time of an hour, the close expected below has to come
    // from the last release.
    Leases leases(
        std::chrono::hours(1),
        [fake](qint64 handle) {
            std::lock_guard<std::mutex> hold(fake->mutex);
            ++fake->closes[handle];
        },
        [fake](const Config&, const QString&, int, int, const std::optional<QString>&) -> SSHTunnelPool::Result {
            const qint64 h = ++fake->opened;
            return SSHTunnelPool::Opened{h, QStringLiteral("127.0.0.1"), int(40000 + h), std::nullopt};
        },
        [&dead](qint64 handle) { return handle == dead.load(); });
    const auto a = leaseOf(leases.acquire(config(), QStringLiteral("db"), 1, 5));
    const auto b = leaseOf(leases.acquire(config(), QStringLiteral("db"), 1, 5));
    EXPECT_EQ(b.opened.handle, a.opened.handle);
    // From here on tunnel 1 reports as dead although a and b still hold it.
    dead = a.opened.handle;
    const auto c = leaseOf(leases.acquire(config(), QStringLiteral("db"), 1, 5));
    EXPECT_NE(c.opened.handle, a.opened.handle);
    EXPECT_FALSE(c.reused);
    EXPECT_EQ(fake_->opened.load(), 2);
    EXPECT_EQ(fake_->closeCount(a.opened.handle), 0);  // still held
    leases.release(a);
    leases.release(b);
    EXPECT_TRUE(orveltest::eventually([&] { return fake_->closeCount(a.opened.handle) == 1; }));
    // Joins the replacement: releasing the dead tunnel's leases must not remove the newer entry
    // under the same key.
    const auto d = leaseOf(leases.acquire(config(), QStringLiteral("db"), 1, 5));
    EXPECT_EQ(d.opened.handle, c.opened.handle);
    leases.release(c);
    leases.release(d);
}

TEST_F(TunnelLeases, RetireTakesTheTunnelOutOfSharing) {
    auto leases = make(std::chrono::hours(1));
    const auto a = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    const auto b = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    const auto c = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    // One of three holders retires the tunnel. The key is free at once, but the tunnel stays open
    // for b and c.
    leases->retire(a);
    EXPECT_FALSE(leases->entryFor(a.key));
    const auto fresh = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    EXPECT_FALSE(fresh.reused);
    EXPECT_NE(fresh.opened.handle, a.opened.handle);
    // Three acquisitions mean two joins, hence 2. stateOf() goes by the lease, so it still works
    // after the key has lost its entry.
    EXPECT_EQ(leases->stateOf(a).generation, 2u);  // retire leaves it alone

    // An old lease retired while its key maps to the newer entry leaves that entry alone.
    leases->retire(b);
    ASSERT_TRUE(leases->entryFor(a.key));
    EXPECT_EQ(leases->entryFor(a.key)->users, 1);
    EXPECT_EQ(fake_->closeCount(a.opened.handle), 0);
    leases->release(c);  // the last holder of the retired tunnel: closed at once
    // Checked without polling: a retired tunnel doesn't wait for the idle time, so the close has
    // run when release() returns.
    EXPECT_EQ(fake_->closeCount(a.opened.handle), 1);

    // Retire by the only holder: closed at once.
    leases->retire(fresh);
    EXPECT_EQ(fake_->closeCount(fresh.opened.handle), 1);
    EXPECT_FALSE(leases->entryFor(a.key));
}

TEST_F(TunnelLeases, SecondHandBackDoesNothing) {
    auto leases = make(std::chrono::hours(1));
    const auto a = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    const auto b = leaseOf(leases->acquire(config(), QStringLiteral("db"), 1, 5));
    leases->retire(a);
    // a was handed back by retire(), so this release and the retire after it must not count again:
    // users goes from 2 to 1 and stays there, which keeps the tunnel open for b.
    leases->release(a);
    leases->retire(a);
    EXPECT_EQ(leases->stateOf(b).users, 1);
    EXPECT_EQ(fake_->totalCloses(), 0);
    leases->release(b);
    // The second release must neither take users below 0 nor close the tunnel twice.
    leases->release(b);
    EXPECT_EQ(leases->stateOf(b).users, 0);
    EXPECT_EQ(fake_->totalCloses(), 1);
}

TEST_F(TunnelLeases, KeysThatDifferShareNothing) {
    auto leases = make(std::chrono::hours(1));
    const Config base = config();
    Config user = base, pin = base, id = base;
    user.username = QStringLiteral("v");
    pin.pinnedHostKey = QString(64, u'a');
    id.secretRef = QUuid::createUuid();
    // With a secretRef the id stands for the secret, so a changed password still joins. Without
    // one the password itself tells tunnels apart.
    Config noRef = base, noRefOther = base, sameRefOther = base;
    noRef.secretRef.reset();
    noRefOther.secretRef.reset();
    noRefOther.secret = QStringLiteral("wrong");
    sameRefOther.secret = QStringLiteral("changed");
    struct Case {
        const char* name;
        Config config;
        int remotePort;
        bool joins;
    };
    // These two tunnels, one with an id and one without, are what the rows below may join.
    const auto first = leaseOf(leases->acquire(base, QStringLiteral("db"), 1, 5));
    const auto firstNoRef = leaseOf(leases->acquire(noRef, QStringLiteral("db"), 1, 5));
    EXPECT_FALSE(firstNoRef.reused);
    // Order matters little here: a row that doesn't join adds an entry of its own, and no later
    // row has the same key. The last row joins firstNoRef, not the "wrong" password entry made
    // just before it.
    for (const Case& c : std::vector<Case>{{"remote port", base, 2, false},
                                           {"user", user, 1, false},
                                           {"pin", pin, 1, false},
                                           {"tunnel id", id, 1, false},
                                           {"same id, changed password", sameRefOther, 1, true},
                                           {"no id, other password", noRefOther, 1, false},
                                           {"no id, same password", noRef, 1, true}}) {
        // Adds the row's name to a failure message, as the rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leaseOf(leases->acquire(c.config, QStringLiteral("db"), c.remotePort, 5)).reused, c.joins);
    }
}

TEST_F(TunnelLeases, FailuresMakeNoEntry) {
    auto leases = make();
    const SSHTunnelPool::Failure failure{QStringLiteral("E"), QStringLiteral("H")};
    TrustChallenge challenge;
    challenge.fingerprintSHA256 = QString(64, u'f');
    for (const SSHTunnelPool::Result& r : {SSHTunnelPool::Result(failure), SSHTunnelPool::Result(challenge)}) {
        // The second pass also shows that a failure isn't remembered: the same key calls the open
        // again and gets the trust challenge.
        fake_->next = r;
        const auto got = leases->acquire(config(), QStringLiteral("db"), 1, 5);
        if (std::holds_alternative<TrustChallenge>(r))
            EXPECT_EQ(std::get<TrustChallenge>(got), challenge);
        else
            EXPECT_EQ(std::get<SSHTunnelPool::Failure>(got), failure);
        // No lease came back to take a key from, so it is built from the same config, host and
        // port.
        EXPECT_FALSE(leases->entryFor(Leases::Key::of(config(), QStringLiteral("db"), 1)));
    }
}

TEST_F(TunnelLeases, ConcurrentAcquisitionsKeepOneTunnel) {
    auto leases = make(std::chrono::hours(1));
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own element without a lock and the
    // vector doesn't reallocate.
    std::vector<Leases::Lease> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[i] = std::get<Leases::Lease>(leases->acquire(config(), "db", 1, 5)); });
    // The results are read after the joins, when no thread can still be writing.
    for (auto& t : threads) t.join();
    const auto entry = leases->entryFor(got[0].key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->users, 8);
    for (const auto& l : got) EXPECT_EQ(l.opened.handle, entry->opened.handle);
    // Threads that race may open more than one tunnel, but a single one is kept and the spares are
    // closed once each. With three opened and handle 2 kept, handles 1 and 3 count one close and
    // handle 2 none.
    for (qint64 h = 1; h <= fake_->opened; ++h) EXPECT_EQ(fake_->closeCount(h), h == entry->opened.handle ? 0 : 1);
}

}  // namespace tunnel_leases_test
