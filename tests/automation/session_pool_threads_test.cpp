// The session pool from eight threads at once on three connections of one host, with random
// dial delays: the limits hold at every login and every lease, and everything ends at zero.

#include "automation/pool/AutomationSessionPool.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace session_pool_threads_test {

namespace {

using namespace AutomationSessionPool;

// Counts sessions as the pool does: dialing from the call, open until the pool logs their close
// (under its lock, the moment it stops counting them), leased between acquire and release.
struct Ledger {
    // Guards the three maps. onHost() and check() take no lock themselves, so their caller must
    // hold it.
    std::mutex m;
    std::map<QString, int> dialing, open, leased;
    std::atomic<int> violations{0};
    std::atomic<int> dials{0};

    // Adds up every name, as all connections here are on one host. Leased sessions are already
    // among the open ones, so adding them would count them twice.
    int onHost() {
        int n = 0;
        for (const auto& [name, count] : dialing) n += count;
        for (const auto& [name, count] : open) n += count;
        return n;
    }
    // Parked sessions count against the host's three but not against the connection's two. One
    // dialing and two leased on a name make 3, a violation; one leased and two parked make 1 there
    // and 3 on the host, which is allowed.
    void check(const QString& name) {
        if (dialing[name] + leased[name] > 2 || onHost() > 3) ++violations;
    }
};

class CountingDialer final : public PooledSessionDialer {
public:
    explicit CountingDialer(Ledger& ledger) : ledger_(ledger) {}
    QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) const override {
        const QString name = request.connectionName;
        {
            std::lock_guard hold(ledger_.m);
            // Counted before the delay, so that dials running at the same time see each other in
            // check().
            ++ledger_.dialing[name];
            ledger_.check(name);
        }
        ++ledger_.dials;
        // One generator per thread, as std::mt19937 must not be shared without a lock.
        thread_local std::mt19937 random(std::random_device{}());
        // Sleeps up to 3 ms without the lock; holding it would make the dials run one after
        // another.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        std::lock_guard hold(ledger_.m);
        // Dialing falls and open rises under one lock, so no other thread sees the session missing
        // or counted twice.
        --ledger_.dialing[name];
        ++ledger_.open[name];
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 1)));
    }
    // Leaves the ledger alone: the test's log sink lowers open, and doing it here too would count
    // each close twice.
    QFuture<void> close(std::shared_ptr<RemoteSession>) const override { return QtFuture::makeReadyFuture(); }
    QFuture<bool> isAlive(std::shared_ptr<RemoteSession>) const override { return QtFuture::makeReadyFuture(true); }
    QFuture<QString> credentialDigest(const ConnectorRequest&) const override {
        return QtFuture::makeReadyFuture(QString());
    }

private:
    Ledger& ledger_;
};

}  // namespace

TEST(SessionPoolThreads, LimitsHoldUnderContention) {
    Ledger ledger;
    // A clock that stands still means no parked session grows old enough to be probed.
    const QDateTime fixed = QDateTime::currentDateTimeUtc();
    auto pool = Pool::create(Config{}, Pool::Seams{[fixed] { return fixed; },
                                                   [](double) {},
                                                   [&ledger](const ConnectionLog::Entry& e) {
                                                       if (e.event != QStringLiteral("closed")) return;
                                                       // Runs while the pool holds its own lock, so no
                                                       // thread may call the pool while holding ledger.m;
                                                       // the two locks would then be taken in opposite
                                                       // orders and could deadlock.
                                                       std::lock_guard hold(ledger.m);
                                                       --ledger.open[e.connection.value_or(QString())];
                                                   },
                                                   [](double, std::function<void()>) {},
                                                   {}});
    auto dialer = std::make_shared<CountingDialer>(ledger);
    std::vector<std::pair<QUuid, ConnectorRequest>> connections;
    // Three connections could want six sessions where the host allows three, so the threads must
    // wait and evict.
    for (int i = 0; i < 3; ++i) {
        ConnectorRequest r;
        r.kind = ConnectionKind::ssh;
        r.fields.host = QStringLiteral("shared.example");
        r.connectionName = QStringLiteral("C%1").arg(i);
        connections.emplace_back(QUuid::createUuid(), r);
    }
    std::atomic<int> leases{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeded by thread number, so each thread picks the same connections on every run;
            // only the timing varies.
            std::mt19937 random(t);
            for (int round = 0; round < 50; ++round) {
                const auto& [id, r] = connections[std::uniform_int_distribution<int>(0, 2)(random)];
                Acquisition a = pool->acquire(id, signature(r), r, dialer);
                if (a.kind != Acquisition::Kind::lease) {
                    ++failures;
                    continue;
                }
                ++leases;
                {
                    std::lock_guard hold(ledger.m);
                    ++ledger.leased[r.connectionName];
                    ledger.check(r.connectionName);
                }
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 500)(random)));
                {
                    std::lock_guard hold(ledger.m);
                    // Lowered before the release. Done after it, another thread could already hold
                    // the same session, and the ledger would show three leases where the pool has
                    // two.
                    --ledger.leased[r.connectionName];
                }
                a.lease.release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads times 50 rounds: every acquire got its lease, and none gave up waiting.
    EXPECT_EQ(leases.load(), 400);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ledger.violations.load(), 0);
    EXPECT_GT(ledger.dials.load(), 1);
    // Idle is not checked, since sessions may rightly stay parked. The entries still exist because
    // the pool's delayed jobs are dropped and nothing is reaped.
    for (const auto& [id, r] : connections) {
        const std::optional<EntryState> s = pool->entryState(id);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->busy, 0);
        EXPECT_EQ(s->dialing, 0);
        EXPECT_EQ(s->waiters, 0);
    }
}

}  // namespace session_pool_threads_test
