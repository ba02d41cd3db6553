// The automation session pool over fake dialers, with an injected clock, pacing sleep and reaper:
// leases, reuse, limits, queues, probes, edits, reaping, sleep, admission and the lease guard.

#include "../security/PrintQString.h"
#include "automation/pool/AutomationSessionPool.h"
#include "support/Futures.h"
#include "telemetry/sessions/CallerContext.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace session_pool_test {

namespace {

using namespace AutomationSessionPool;
using Kind = Acquisition::Kind;

// Requests built with the defaults share one host and so compete for its session limit. The name
// is what log lines and messages show.
ConnectorRequest request(const QString& name, const QString& host = QStringLiteral("db.example"), int port = 22) {
    ConnectorRequest r;
    r.kind = ConnectionKind::sftp;
    r.fields.host = host;
    r.fields.port = port;
    r.identity = QStringLiteral("deploy");
    r.connectionName = name;
    return r;
}

// Scripted outcomes (connected once the script is empty), counting every call.
class FakeDialer final : public PooledSessionDialer {
public:
    // The outcome is ready on return, so an acquire that need not wait finishes on the caller's
    // thread. The interface's methods are const, hence the mutable fields.
    QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) const override {
        std::lock_guard hold(m);
        ++dials;
        // One pushed failure affects one dial: the next finds the script empty and connects.
        if (!script.empty()) {
            RemoteConnectOutcome o = script.front();
            script.pop_front();
            return QtFuture::makeReadyFuture(o);
        }
        // The running handle gives each session a number of its own, from 1 up.
        return QtFuture::makeReadyFuture(
            RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, ++handles)));
    }
    QFuture<void> close(std::shared_ptr<RemoteSession> session) const override {
        std::lock_guard hold(m);
        // Keeping the pointer lets tests count the sessions really closed, apart from what the
        // pool logs.
        closed.push_back(session);
        return QtFuture::makeReadyFuture();
    }
    // One answer for every session, taken from the flag at the time of the call.
    QFuture<bool> isAlive(std::shared_ptr<RemoteSession>) const override {
        std::lock_guard hold(m);
        ++probes;
        return QtFuture::makeReadyFuture(alive);
    }
    QFuture<QString> credentialDigest(const ConnectorRequest&) const override {
        std::lock_guard hold(m);
        // Counted so that a test can show a decision was made without asking for a digest.
        ++digests;
        return QtFuture::makeReadyFuture(digest);
    }
    // Takes a reference so that the value is read under the lock; passed by value, it would be
    // read before the lock is taken. Pass only counters of this same dialer, since its mutex
    // guards no others.
    int count(const int& field) const {
        std::lock_guard hold(m);
        return field;
    }

    mutable std::mutex m;
    mutable std::deque<RemoteConnectOutcome> script;
    mutable std::vector<std::shared_ptr<RemoteSession>> closed;
    mutable int dials = 0, probes = 0, digests = 0;
    mutable qint64 handles = 0;
    bool alive = true;
    QString digest = QStringLiteral("first");
};

struct World {
    explicit World(Config config = {}) {
        // The callbacks capture this, so the World has to outlive any use of the pool. Its mutex
        // makes it impossible to copy, which keeps that address valid.
        pool = Pool::create(config, Pool::Seams{[this] { return now(); }, [this](double s) { advance(s); },
                                                [this](const ConnectionLog::Entry& e) {
                                                    std::lock_guard hold(m);
                                                    lines.append(e);
                                                },
                                                [this](double s, std::function<void()> job) {
                                                    std::lock_guard hold(m);
                                                    // Only stored: a reap happens when a test calls
                                                    // runPendingReap(), never by itself.
                                                    pending.emplace_back(s, std::move(job));
                                                },
                                                [this](std::function<void()> handler) { onSleep = handler; }});
    }
    QDateTime now() const {
        std::lock_guard hold(m);
        return clock;
    }
    // Also the pool's sleep, so a pause it asks for takes no real time but does move the clock.
    void advance(double seconds) {
        std::lock_guard hold(m);
        clock = clock.addMSecs(qint64(seconds * 1000));
    }
    // The signature is worked out from the request on each call, so passing an edited request is
    // all a test needs to do to present a changed connection.
    Acquisition acquire(const QUuid& id, const ConnectorRequest& r, std::shared_ptr<FakeDialer> d = {}) {
        return pool->acquire(id, signature(r), r, d ? d : dialer);
    }
    // Runs the reaper's pending job, as its delay passed.
    void runPendingReap() {
        // The job is taken out and the list emptied before it runs. It may log and schedule
        // another reap, and both callbacks lock m, so running it under the lock would deadlock;
        // clearing afterwards would lose the newly scheduled job.
        std::function<void()> job;
        {
            std::lock_guard hold(m);
            ASSERT_EQ(pending.size(), 1u);
            job = std::move(pending.front().second);
            pending.clear();
        }
        job();
    }
    size_t pendingCount() const {
        std::lock_guard hold(m);
        return pending.size();
    }
    QList<ConnectionLog::Entry> linesOf(const QString& event) const {
        // Returns a copy made under the lock, since a waiting acquire may log from its own thread
        // meanwhile.
        std::lock_guard hold(m);
        QList<ConnectionLog::Entry> out;
        for (const auto& e : lines)
            if (e.event == event) out.append(e);
        return out;
    }
    // Takes no lock itself, because linesOf() does and the mutex is not recursive. A line without
    // a detail gives an empty string.
    QStringList details(const QString& event) const {
        QStringList out;
        for (const auto& e : linesOf(event)) out.append(e.detail.value_or(QString()));
        return out;
    }
    // A forgotten entry reads as a default state, so tests that care whether it exists ask
    // entryState() directly.
    EntryState state(const QUuid& id) const { return pool->entryState(id).value_or(EntryState{}); }

    mutable std::mutex m;
    QDateTime clock = QDateTime(QDate(2026, 12, 18), QTime(14, 5, 0), Qt::UTC);
    QList<ConnectionLog::Entry> lines;
    std::vector<std::pair<double, std::function<void()>>> pending;
    std::function<void()> onSleep;
    std::shared_ptr<FakeDialer> dialer = std::make_shared<FakeDialer>();
    // Last member, so the World lets go of the pool before the state its callbacks use is
    // destroyed.
    std::shared_ptr<Pool> pool;
};

// An acquire on a thread of its own, since a waiting acquire blocks its caller.
struct Background {
    // The id and request are copied into the thread, but the World is used by reference and must
    // outlive this object.
    Background(World& w, const QUuid& id, const ConnectorRequest& r)
        : thread([&w, id, r, this] {
              result = w.acquire(id, r);
              done = true;
          }) {}
    ~Background() {
        // Covers a test that leaves early on a failed assertion: destroying a std::thread that is
        // still joinable ends the process.
        if (thread.joinable()) thread.join();
    }
    Acquisition take() {
        // The join makes reading the result free of a race. Call take() once; a second join would
        // throw.
        thread.join();
        return std::move(result);
    }
    Acquisition result;
    std::atomic<bool> done{false};
    // Must stay the last member: members are initialised in order, and the thread writes to result
    // and done as soon as it starts.
    std::thread thread;
};

// Starting a thread does not mean it has queued yet. Tests wait here before the next step, so that
// the order of the queue is certain.
bool waitersReach(World& w, const QUuid& id, int n) {
    return orveltest::eventually([&] { return w.state(id).waiters == n; });
}

}  // namespace

TEST(SessionPoolLeases, TwoAtOnceDialTwoAThirdWaitsAndReuses) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    // Both leases are held at once, so the second acquire has nothing to reuse and must dial.
    Acquisition a1 = w.acquire(id, r), a2 = w.acquire(id, r);
    ASSERT_EQ(a1.kind, Kind::lease);
    ASSERT_EQ(a2.kind, Kind::lease);
    EXPECT_TRUE(a1.lease.fresh() && a2.lease.fresh());
    EXPECT_NE(a1.lease.session(), a2.lease.session());
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 2);
    EXPECT_EQ(w.details(QStringLiteral("lease")),
              (QStringList{QStringLiteral("new login"), QStringLiteral("new login")}));

    // Two is the limit for one connection, so this acquire has to queue although the host still
    // has room for a third session.
    Background third(w, id, r);
    ASSERT_TRUE(waitersReach(w, id, 1));
    EXPECT_FALSE(third.done);
    // Remembered before the release, to show that the waiter gets this very session and not just
    // one that is not fresh.
    const auto first = a1.lease.session();
    a1.lease.release();
    Acquisition a3 = third.take();
    ASSERT_EQ(a3.kind, Kind::lease);
    EXPECT_FALSE(a3.lease.fresh());
    EXPECT_EQ(a3.lease.session(), first);
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 2);
    const auto leases = w.linesOf(QStringLiteral("lease"));
    ASSERT_EQ(leases.size(), 3);
    EXPECT_EQ(leases.last().detail, QStringLiteral("reused"));
    EXPECT_EQ(leases.last().ok, true);
}

TEST(SessionPoolLeases, NewcomersQueueBehindWaiters) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    Acquisition a1 = w.acquire(id, r), a2 = w.acquire(id, r);
    Background w1(w, id, r);
    ASSERT_TRUE(waitersReach(w, id, 1));
    // Started only after w1 is seen in the queue, which fixes w1 as first and w2 as second.
    Background w2(w, id, r);
    ASSERT_TRUE(waitersReach(w, id, 2));
    const auto s1 = a1.lease.session();
    a1.lease.release();
    // The released session goes to the first waiter, never to whoever comes next.
    Acquisition got1 = w1.take();
    EXPECT_EQ(got1.lease.session(), s1);
    Background late(w, id, r);
    // With w1 served, the two waiters are w2 and the late one behind it.
    ASSERT_TRUE(waitersReach(w, id, 2));
    const auto s2 = a2.lease.session();
    // One release serves one waiter: w2 gets the session and the late caller stays queued.
    a2.lease.release();
    Acquisition got2 = w2.take();
    EXPECT_EQ(got2.lease.session(), s2);
    EXPECT_FALSE(late.done);
    // The third handover in a row, still with the two sessions dialled at the start.
    got1.lease.release();
    EXPECT_EQ(late.take().lease.session(), s1);
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 2);
}

TEST(SessionPoolLeases, ParkedSessionsAreProbedOnlyAfterTwentySeconds) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    { Acquisition a = w.acquire(id, r); }
    // One second short of the limit, so the session is handed out unprobed.
    w.advance(19);
    {
        Acquisition a = w.acquire(id, r);
        EXPECT_FALSE(a.lease.fresh());
        EXPECT_EQ(w.dialer->count(w.dialer->probes), 0) << "reused without asking the dialer";
    }
    // The session was parked again at 19 s, so it has now been idle for 25 s: past the 20 s for a
    // probe, but short of the 90 s at which the reaper would take it.
    w.advance(25);
    w.dialer->alive = false;
    Acquisition a = w.acquire(id, r);
    ASSERT_EQ(a.kind, Kind::lease);
    EXPECT_TRUE(a.lease.fresh());
    EXPECT_EQ(w.dialer->count(w.dialer->probes), 1);
    EXPECT_EQ(w.details(QStringLiteral("closed")), QStringList{QStringLiteral("deadProbe")});
    EXPECT_EQ(w.details(QStringLiteral("lease")).last(), QStringLiteral("new login"));
    // The first login and the one that replaced the dead session.
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 2);
}

TEST(SessionPoolLimits, HostLimitEvictsAnotherConnectionsParkedSessionOrWaits) {
    World w;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    const ConnectorRequest ra = request(QStringLiteral("A")), rb = request(QStringLiteral("B")),
                           rc = request(QStringLiteral("C"));
    // A takes two of the three places on the host; C's session takes the third.
    Acquisition a1 = w.acquire(a, ra), a2 = w.acquire(a, ra);
    {
        Acquisition a3 = w.acquire(c, rc);  // parked under C by the release below
    }
    // A two leased, C one parked: B closes C's parked session and dials.
    Acquisition b1 = w.acquire(b, rb);
    ASSERT_EQ(b1.kind, Kind::lease);
    EXPECT_TRUE(b1.lease.fresh());
    EXPECT_EQ(w.details(QStringLiteral("closed")), QStringList{QStringLiteral("evicted for B")});
    // Two for A, one for C and one for B.
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 4);

    // All three leased: another acquire of C waits until one comes back.
    Background waiting(w, c, rc);
    ASSERT_TRUE(waitersReach(w, c, 1));
    // B's session cannot serve C, since it belongs to another connection. Parking it only makes it
    // evictable, so the waiter wakes, closes it and dials the fifth login.
    b1.lease.release();
    Acquisition got = waiting.take();
    ASSERT_EQ(got.kind, Kind::lease);
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 5) << "B's parked session made room";
    EXPECT_EQ(w.details(QStringLiteral("closed")).last(), QStringLiteral("evicted for C"));
}

TEST(SessionPoolClosing, EditsLossAndForgottenConnections) {
    World w;
    const QUuid id = QUuid::createUuid();
    ConnectorRequest r = request(QStringLiteral("A"));
    Acquisition leased = w.acquire(id, r);
    { Acquisition parked = w.acquire(id, r); }
    ASSERT_EQ(w.state(id).idle, 1);
    // A new signature: the parked session goes at once; the leased one when it comes back.
    ConnectorRequest edited = r;
    // Any field that enters the signature would do; the id stays the same, so the pool sees one
    // connection that has changed.
    edited.fields.database = QStringLiteral("other");
    Acquisition after = w.acquire(id, edited);
    EXPECT_EQ(w.details(QStringLiteral("closed")), QStringList{QStringLiteral("edited")});
    EXPECT_EQ(w.dialer->closed.size(), 1u);
    // This lease still carries the old signature, so it is closed on return where an unchanged one
    // would be parked.
    leased.lease.release();
    EXPECT_EQ(w.details(QStringLiteral("closed")), (QStringList{QStringLiteral("edited"), QStringLiteral("edited")}));

    // Lost: closed, never parked.
    after.lease.session()->markLost();
    after.lease.release();
    EXPECT_EQ(w.details(QStringLiteral("closed")).last(), QStringLiteral("lost"));
    EXPECT_EQ(w.state(id).idle, 0);
    // The parked one, the old lease and the lost one: all three logins have been closed.
    EXPECT_EQ(w.dialer->closed.size(), 3u);
}

TEST(SessionPoolClosing, ReleaseAfterTheEntryWasReaped) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    { Acquisition a = w.acquire(id, r); }
    // One second past the idle limit, so the reap closes the only session and then drops the empty
    // entry.
    w.advance(91);
    w.runPendingReap();
    ASSERT_FALSE(w.pool->entryState(id)) << "empty entries are removed";
    // Built by hand, since the pool no longer knows this id. It stands for a lease that comes back
    // after its entry has gone.
    const Lease lease{std::make_shared<RemoteSession>(r, 99), id, signature(r), w.dialer, true, 0};
    LeaseGuard stale(w.pool, lease);
    stale.release();
    // The session is still closed and logged, not parked under an id that nobody tracks.
    EXPECT_EQ(w.details(QStringLiteral("closed")).last(),
              QStringLiteral("released after its connection was forgotten"));
}

TEST(SessionPoolReaping, IdleSessionsGoAfterNinetySeconds) {
    World w;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    EXPECT_EQ(w.pendingCount(), 0u) << "nothing parked, nothing pending";
    { Acquisition x = w.acquire(a, request(QStringLiteral("A"))); }
    ASSERT_EQ(w.pendingCount(), 1u);
    // The 90 s idle limit plus one second, so the session is over the limit when the job runs.
    EXPECT_EQ(w.pending.front().first, 91);
    // A has now been idle for 31 s. B is parked at this point, and the reap already pending covers
    // both.
    w.advance(31);
    { Acquisition y = w.acquire(b, request(QStringLiteral("B"), QStringLiteral("other.example"))); }
    EXPECT_EQ(w.pendingCount(), 1u) << "one reap at a time";
    // At 91 s A has been idle for 91 s and goes, while B has been idle for 60 s and stays.
    w.advance(60);
    w.runPendingReap();
    EXPECT_EQ(w.details(QStringLiteral("closed")), QStringList{QStringLiteral("idle")});
    EXPECT_FALSE(w.pool->entryState(a));
    // B was parked only 60 s: the reaper comes again.
    EXPECT_EQ(w.state(b).idle, 1);
    ASSERT_EQ(w.pendingCount(), 1u);
    // B reaches 151 s idle. With nothing left parked, the reaper does not schedule itself again.
    w.advance(91);
    w.runPendingReap();
    EXPECT_EQ(w.details(QStringLiteral("closed")), (QStringList{QStringLiteral("idle"), QStringLiteral("idle")}));
    EXPECT_EQ(w.pendingCount(), 0u);
    EXPECT_FALSE(w.pool->reapScheduled());
}

TEST(SessionPoolReaping, SleepClosesParkedSessionsOnly) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    Acquisition leased = w.acquire(id, r);
    ASSERT_TRUE(w.onSleep) << "the observer is installed on the first acquire";
    { Acquisition parked = w.acquire(id, r); }
    // Called directly; the stored handler is only checked to exist. The leased session must
    // survive, as a command may be using it.
    w.pool->closeIdleForSleep();
    EXPECT_EQ(w.details(QStringLiteral("closed")), QStringList{QStringLiteral("sleep")});
    EXPECT_EQ(w.state(id).idle, 0);
    EXPECT_EQ(w.state(id).busy, 1);
    EXPECT_FALSE(leased.lease.session()->isLost());
}

TEST(SessionPoolAdmission, TrustChallengeLeavesNoCooldownOrHold) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    TrustChallenge challenge;
    challenge.fingerprintSHA256 = QString(64, QLatin1Char('a'));
    // One scripted challenge, so the second acquire below meets an empty script and connects.
    w.dialer->script.push_back(RemoteConnectOutcome::needsTrust(challenge));
    Acquisition a = w.acquire(id, r);
    ASSERT_EQ(a.kind, Kind::needsTrust);
    EXPECT_EQ(a.challenge->fingerprintSHA256, challenge.fingerprintSHA256);
    // The dial has to be counted out again on this path too, or it would go on taking a place
    // under the limits.
    EXPECT_EQ(w.state(id).dialing, 0);
    EXPECT_TRUE(w.linesOf(QStringLiteral("cooldown")).isEmpty());
    EXPECT_TRUE(w.linesOf(QStringLiteral("credentialHold")).isEmpty());
    // The caller may accept the key and retry straight away, so a challenge must not count as a
    // failed login.
    EXPECT_EQ(w.acquire(id, r).kind, Kind::lease) << "dialled again at once";
}

TEST(SessionPoolAdmission, TimeoutsCoolTheHostDown) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    // Each timeout doubles the pause until the last, which stops at 900 where doubling would give
    // 960.
    const double expected[] = {60, 120, 240, 480, 900};
    for (double cooldown : expected) {
        // This outcome and the refused credential of the next test are both plain failures. Only
        // their text differs, and it decides between a cooldown and a hold.
        w.dialer->script.push_back(RemoteConnectOutcome::failure(QStringLiteral("dial tcp 10.0.0.5:22: i/o timeout")));
        Acquisition a = w.acquire(id, r);
        ASSERT_EQ(a.kind, Kind::failure);
        EXPECT_EQ(a.retryAfter, cooldown);
        EXPECT_TRUE(
            a.message.startsWith(QStringLiteral("dial tcp 10.0.0.5:22: i/o timeout\nOrvel will not open another")));
        EXPECT_EQ(w.linesOf(QStringLiteral("cooldown")).last().seconds, qint64(cooldown));
        // During the cooldown nothing is dialled.
        const int dials = w.dialer->count(w.dialer->dials);
        // Answered from the cooldown alone. Being held off does not lengthen the pause either:
        // five timeouts leave five cooldown lines.
        Acquisition held = w.acquire(id, r);
        EXPECT_EQ(held.kind, Kind::failure);
        EXPECT_EQ(w.dialer->count(w.dialer->dials), dials);
        EXPECT_EQ(w.linesOf(QStringLiteral("heldOff")).last().detail, QStringLiteral("cooldown"));
        // Advances by exactly the cooldown, so the next round also shows that dialling is allowed
        // again at the very moment it ends.
        w.advance(cooldown);
    }
    EXPECT_EQ(w.linesOf(QStringLiteral("cooldown")).size(), 5);
    EXPECT_EQ(w.state(id).dialing, 0);
}

TEST(SessionPoolAdmission, RefusedCredentialIsHeldUntilChangedOrExpired) {
    World w;
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("A"));
    w.dialer->script.push_back(RemoteConnectOutcome::failure(QStringLiteral("ssh: unable to authenticate")));
    EXPECT_EQ(w.acquire(id, r).kind, Kind::failure);
    EXPECT_EQ(w.linesOf(QStringLiteral("credentialHold")).size(), 1);
    // Retried unchanged: held.
    Acquisition held = w.acquire(id, r);
    ASSERT_EQ(held.kind, Kind::failure);
    EXPECT_TRUE(held.retryAfter.has_value());
    EXPECT_EQ(w.linesOf(QStringLiteral("heldOff")).last().detail, QStringLiteral("credential"));
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 1);
    // A changed password: lifted and dialled.
    w.dialer->digest = QStringLiteral("second");
    Acquisition changed = w.acquire(id, r);
    ASSERT_EQ(changed.kind, Kind::lease);
    EXPECT_EQ(w.details(QStringLiteral("credentialHoldLifted")), QStringList{QStringLiteral("credential changed")});
    changed.lease.release();

    // Refused again, then 601 s later: expired, without computing a digest.
    w.dialer->script.push_back(RemoteConnectOutcome::failure(QStringLiteral("ssh: unable to authenticate")));
    // A new id has nothing parked. The first id would reuse the session just released and never
    // reach the scripted refusal.
    const QUuid other = QUuid::createUuid();
    EXPECT_EQ(w.acquire(other, r).kind, Kind::failure);
    w.advance(601);
    const int digests = w.dialer->count(w.dialer->digests);
    Acquisition later = w.acquire(other, r);
    EXPECT_EQ(later.kind, Kind::lease);
    // Expiry is checked before the digest, so an expired hold costs no look at the credential.
    EXPECT_EQ(w.dialer->count(w.dialer->digests), digests);
    EXPECT_EQ(w.details(QStringLiteral("credentialHoldLifted")).last(), QStringLiteral("expired"));
}

TEST(SessionPoolGuard, DroppedGuardReleasesOnceAndWaitersGiveUp) {
    Config config;
    // Short, because the last part of this test lets its own thread wait out the whole limit.
    config.waitLimit = 0.3;
    World w(config);
    const QUuid id = QUuid::createUuid();
    const ConnectorRequest r = request(QStringLiteral("Prod box"));
    auto verb = [&] {
        Acquisition a = w.acquire(id, r);
        // Unwinding destroys the Acquisition, and its guard has to return the lease with no
        // explicit release.
        if (a.kind == Kind::lease) throw std::runtime_error("the command failed");
    };
    EXPECT_THROW(verb(), std::runtime_error);
    EXPECT_THROW(verb(), std::runtime_error);
    EXPECT_EQ(w.state(id).busy, 0) << "a dropped guard released its lease";
    Acquisition a1 = w.acquire(id, r);
    ASSERT_EQ(a1.kind, Kind::lease);
    EXPECT_FALSE(a1.lease.fresh());
    a1.lease.release();
    // Counted twice, this would leave busy wrong or park the same session twice, and two callers
    // could then share it.
    a1.lease.release();
    EXPECT_EQ(w.state(id).busy, 0);
    EXPECT_EQ(w.state(id).idle, 1) << "a second release does nothing";
    // Both failed commands and a1 used one login, since each release parked it for the next.
    EXPECT_EQ(w.dialer->count(w.dialer->dials), 1);

    // Both sessions out: the next caller waits, then gives up and leaves the queue.
    Acquisition x = w.acquire(id, r), y = w.acquire(id, r);
    Acquisition late = w.acquire(id, r);
    ASSERT_EQ(late.kind, Kind::failure);
    EXPECT_EQ(late.message, QStringLiteral("the automation sessions of Prod box stayed busy for 0.3 s; try again"));
    EXPECT_EQ(late.retryAfter, 5.0);
    // A waiter left behind would keep later callers queued behind someone who has gone. The
    // acquire below shows that the queue is clear.
    EXPECT_EQ(w.state(id).waiters, 0);
    x.lease.release();
    EXPECT_EQ(w.acquire(id, r).kind, Kind::lease);
}

TEST(SessionPoolLog, LinesCarryTheCommonFields) {
    World w;
    const QUuid id = QUuid::createUuid();
    // Spaces, a user part and capitals must all be gone from the logged server, which becomes
    // db.example:2222.
    ConnectorRequest r = request(QStringLiteral("A"), QStringLiteral(" ops@DB.example "), 2222);
    {
        // The scope covers the first acquire only. Its line carries the caller and the origin
        // "automation"; the second, made outside it, has no caller and the origin "app".
        ConnectionLog::TaskCallerScope scope(QStringLiteral("claude"));
        Acquisition a = w.acquire(id, r);
    }
    ConnectorRequest exec = r;
    exec.kind = ConnectionKind::ssh;
    Acquisition b = w.acquire(QUuid::createUuid(), exec);
    // The lines are read directly under this lock, so linesOf() must not be called from here on:
    // it would lock the same mutex again.
    std::lock_guard hold(w.m);
    ASSERT_EQ(w.lines.size(), 2);
    EXPECT_EQ(w.lines[0].server, QStringLiteral("db.example:2222"));
    EXPECT_EQ(w.lines[0].kind, QStringLiteral("sftp"));
    EXPECT_EQ(w.lines[0].origin, QStringLiteral("automation"));
    EXPECT_EQ(w.lines[0].caller, QStringLiteral("claude"));
    EXPECT_EQ(w.lines[0].connection, QStringLiteral("A"));
    EXPECT_EQ(w.lines[1].kind, QStringLiteral("exec"));
    EXPECT_EQ(w.lines[1].origin, QStringLiteral("app"));
    EXPECT_EQ(w.lines[1].caller, std::nullopt);
}

}  // namespace session_pool_test
