// The cancellable context, the core's timer thread and the connection pool of SQL handles.
#include "guard.h"
#include "sql/sql_driver.h"

#include <map>
#include <thread>
#include <vector>

namespace qx::sql {

// ---------------------------------------------------------------------------------------------
// Timer: one thread, started on first use, that runs short actions when they are due.
namespace {

// Two indexes over the same pending actions: `due` orders them by time and id so the next one is
// at the front, and `when` finds an entry's time from its id alone so it can be erased from `due`.
// Both change together under `mu`. An action that has started is in neither; only `running` tells
// of it, with 0 for none.
struct TimerState {
    std::mutex mu;
    std::condition_variable changed;
    std::condition_variable finished;
    std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> due;
    std::map<uint64_t, Clock::time_point> when;
    uint64_t next = 0;
    uint64_t running = 0;
    bool started = false;
    std::thread::id thread;
};

// Never destroyed: the thread may outlive static destruction at exit.
TimerState& timerState() {
    static TimerState* state = new TimerState;
    return *state;
}

// Holds the mutex except while it waits or runs an action. After each wait it starts again from
// the front of `due`, since an earlier action may have been added or the awaited one removed.
void timerLoop() {
    TimerState& t = timerState();
    std::unique_lock lock(t.mu);
    t.thread = std::this_thread::get_id();
    for (;;) {
        if (t.due.empty()) {
            t.changed.wait(lock);
            continue;
        }
        const auto first = t.due.begin();
        // A copy: the entry may be removed while this waits.
        const Clock::time_point at = first->first.first;
        if (at > Clock::now()) {
            t.changed.wait_until(lock, at);
            continue;
        }
        // Leaves both maps and becomes `running` under one hold of the lock, so unschedule finds
        // the action either still pending or running, never in between.
        const uint64_t id = first->first.second;
        std::function<void()> action = std::move(first->second);
        t.due.erase(first);
        t.when.erase(id);
        t.running = id;
        lock.unlock();
        try {
            action();
        } catch (...) {
            qx::detail::recoverReport(std::current_exception());
        }
        action = nullptr;  // whatever it held goes before the next one runs
        // The lock is retaken only once the action's captures are gone, since a destructor among
        // them may itself call unschedule. Clearing `running` after that means a waiter in
        // unschedule returns with the captures destroyed too.
        lock.lock();
        t.running = 0;
        t.finished.notify_all();
    }
}

}  // namespace

uint64_t scheduleAt(Clock::time_point at, std::function<void()> action) {
    TimerState& t = timerState();
    std::lock_guard lock(t.mu);
    if (!t.started) {
        t.started = true;
        qx::startThread("sql-timer", timerLoop).detach();
    }
    // Ids start at 1, which leaves 0 to mean "no timer". As the second half of the key, the id
    // also lets actions due at the same instant coexist and run in the order they were scheduled.
    const uint64_t id = ++t.next;
    t.due.emplace(std::make_pair(at, id), std::move(action));
    t.when.emplace(id, at);
    t.changed.notify_one();
    return id;
}

// On return the action neither runs nor will run, except when the timer thread itself calls. A
// caller must not hold a lock the action takes, because this may wait for the action to finish. An
// id that has already run returns at once.
void unschedule(uint64_t id) {
    if (id == 0) return;
    TimerState& t = timerState();
    std::unique_lock lock(t.mu);
    const auto it = t.when.find(id);
    if (it != t.when.end()) {
        t.due.erase(std::make_pair(it->second, id));
        t.when.erase(it);
        return;
    }
    // Running now: wait for it, unless this is the timer thread itself.
    if (std::this_thread::get_id() == t.thread) return;
    t.finished.wait(lock, [&] { return t.running != id; });
}

// ---------------------------------------------------------------------------------------------
// Context

std::shared_ptr<Context> Context::make() { return std::shared_ptr<Context>(new Context()); }

std::shared_ptr<Context> Context::withTimeout(std::chrono::milliseconds limit) {
    std::shared_ptr<Context> ctx(new Context());
    ctx->deadline_ = Clock::now() + limit;
    // A weak reference, so a pending timer does not keep the context alive until its deadline.
    std::weak_ptr<Context> weak = ctx;
    ctx->timer_ = scheduleAt(*ctx->deadline_, [weak] {
        if (auto c = weak.lock()) c->expire();
    });
    return ctx;
}

// The timer's own action may hold the last reference; this then runs on the timer thread, where
// unschedule returns instead of waiting for itself.
Context::~Context() { unschedule(timer_); }

void Context::expire() {
    expired_ = true;
    cancel();
}

void Context::cancel() {
    // Set before the lock is taken: an onCancel that gets the lock first either sees the flag and
    // runs its action itself, or stores the action where this call then finds it.
    cancelled_ = true;
    std::lock_guard lock(mu_);
    if (abandon_) {
        // Moved out first so it runs at most once. It runs with `mu_` held, which makes ~Abandon
        // wait for it to end.
        auto action = std::move(abandon_);
        abandon_ = nullptr;
        action();
    }
}

std::optional<std::chrono::milliseconds> Context::remaining() const {
    if (!deadline_) return std::nullopt;
    // Rounded up: a client's own timer set from it never fires before the deadline, so what ends
    // at that timer reads as the deadline passing (and zero means it has passed).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

Error Context::error() const {
    // The clock is asked as well as the flag, so a deadline that has passed reads as a timeout
    // even before the timer thread gets to expire().
    if (expired_ || (deadline_ && Clock::now() >= *deadline_))
        return Error("the operation timed out (context deadline exceeded)", 0, Cause::Timeout);
    return Error("context canceled");
}

// There is one slot: a later registration replaces an earlier one. The returned Abandon must live
// as long as the action may be called, since its destructor empties the slot.
Context::Abandon Context::onCancel(std::function<void()> abandon) {
    std::lock_guard lock(mu_);
    if (cancelled_) {
        abandon();
        return Abandon(shared_from_this());
    }
    abandon_ = std::move(abandon);
    return Abandon(shared_from_this());
}

Context::Abandon::~Abandon() {
    if (!ctx_) return;
    std::lock_guard lock(ctx_->mu_);
    ctx_->abandon_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Lease

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The connection held so far goes back to its own pool before the other's is taken over.
        release();
        pool_ = std::move(other.pool_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
        broken_ = other.broken_;
    }
    return *this;
}

void Lease::release() {
    if (!conn_) {
        pool_.reset();
        return;
    }
    // A local reference keeps the pool alive through giveBack, even when this lease was its last
    // owner.
    std::shared_ptr<Pool> pool = std::move(pool_);
    const bool broken = broken_ || !conn_->usable();
    if (pool) pool->giveBack(std::move(conn_), created_, broken);
    conn_.reset();
    broken_ = false;
}

// ---------------------------------------------------------------------------------------------
// Pool

Pool::Pool(std::shared_ptr<Connector> connector, PoolLimits limits)
    : connector_(std::move(connector)), limits_(limits) {}

std::shared_ptr<Pool> Pool::make(std::shared_ptr<Connector> connector, PoolLimits limits) {
    QX_CHECK(connector != nullptr, "a pool needs a connector");
    QX_CHECK(limits.maxOpen > 0, "a pool needs room for one connection");
    std::shared_ptr<Pool> pool(new Pool(std::move(connector), limits));
    // Done here and not in the constructor, since weak_from_this gives nothing until a shared_ptr
    // owns the pool.
    pool->armSweep();
    return pool;
}

Pool::~Pool() {
    uint64_t timer = 0;
    bool wasClosed = false;
    std::deque<Idle> idle;
    {
        std::lock_guard lock(mu_);
        timer = sweepTimer_;
        wasClosed = closed_;
        idle.swap(idle_);
    }
    // Outside the lock, as the connections are closed below: unschedule may wait for a running
    // sweep, and a sweep needs `mu_`.
    unschedule(timer);
    idle.clear();
    if (!wasClosed) connector_->close();
}

// Each sweep arms the next one. Once the pool is closed the chain ends here, even if close() came
// between the sweep and this call.
void Pool::armSweep() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    std::weak_ptr<Pool> weak = weak_from_this();
    sweepTimer_ = scheduleAt(Clock::now() + limits_.sweepEvery, [weak] {
        if (auto pool = weak.lock()) {
            pool->sweep();
            pool->armSweep();
        }
    });
}

// `open_` counts idle and lent connections and those still being opened. The most recently
// returned idle one is tried first; `checked` forces the liveness test, and `overLimit` opens a
// new connection instead of waiting when all are lent.
Result<Lease> Pool::acquire(Context& ctx, bool checked, bool overLimit) {
    std::vector<std::unique_ptr<DriverConn>> stale;  // closed outside the lock
    // Declared after `stale`, so an early return releases the lock before the stale connections
    // are destroyed.
    std::unique_lock lock(mu_);
    for (;;) {
        if (closed_) return Error("sql: database is closed");
        if (ctx.cancelled()) return ctx.error();
        const auto now = Clock::now();
        while (!idle_.empty()) {
            Idle it = std::move(idle_.back());
            idle_.pop_back();
            if (now - it.created >= limits_.maxLifetime) {
                --open_;
                stale.push_back(std::move(it.conn));
                continue;
            }
            lock.unlock();
            stale.clear();
            // The server may have ended a connection that sat idle (a restart, an idle timeout,
            // an administrator): that one is closed and the next one tried, or a new one opened.
            if ((checked || now - it.since >= limits_.checkIdleAfter) && !it.conn->stillOpen()) {
                it.conn.reset();
                lock.lock();
                --open_;
                continue;
            }
            Lease lease;
            lease.pool_ = shared_from_this();
            lease.conn_ = std::move(it.conn);
            lease.created_ = it.created;
            return lease;
        }
        if (open_ < limits_.maxOpen || overLimit) {
            // The slot is taken before the lock is dropped, so other callers count this connection
            // while it is still being opened; a failed connect gives the slot back and wakes a
            // waiter.
            ++open_;
            lock.unlock();
            stale.clear();
            auto opened = connector_->connect(ctx);
            if (!opened) {
                {
                    std::lock_guard relock(mu_);
                    --open_;
                }
                freed_.notify_one();
                return opened.error();
            }
            Lease lease;
            lease.pool_ = shared_from_this();
            lease.conn_ = std::move(opened.value());
            lease.created_ = Clock::now();
            return lease;
        }
        // All lent out: wait for one to come back, looking at the context now and then, since a
        // cancel does not wake this wait.
        auto until = Clock::now() + std::chrono::milliseconds(50);
        if (const auto d = ctx.deadline(); d && *d < until) until = *d;
        freed_.wait_until(lock, until);
    }
}

void Pool::giveBack(std::unique_ptr<DriverConn> conn, Clock::time_point created, bool broken) {
    std::unique_ptr<DriverConn> toClose;
    {
        std::lock_guard lock(mu_);
        // One opened past the limit is not kept.
        if (broken || closed_ || open_ > limits_.maxOpen || Clock::now() - created >= limits_.maxLifetime) {
            --open_;
            toClose = std::move(conn);
        } else {
            // `created` is carried over, so the lifetime runs from the opening, while the idle
            // time starts anew.
            idle_.push_back(Idle{std::move(conn), created, Clock::now()});
        }
    }
    freed_.notify_one();
}

Failure Pool::ping(Context& ctx) {
    auto lease = acquire(ctx);
    if (!lease) return lease.error();
    Failure failed = lease.value()->ping(ctx);
    // The lease gives the connection back on return; marked broken, it is closed and not reused.
    if (failed) lease.value().markBroken();
    return failed;
}

void Pool::close() {
    std::deque<Idle> idle;
    uint64_t timer = 0;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        idle.swap(idle_);
        // Lent connections stay counted; giveBack closes each as it returns, because `closed_` is
        // set.
        open_ -= static_cast<int>(idle.size());
        timer = sweepTimer_;
        sweepTimer_ = 0;
    }
    // Every waiter must wake, to find the pool closed and return its error.
    freed_.notify_all();
    unschedule(timer);
    idle.clear();
    connector_->close();
}

void Pool::sweep() {
    std::vector<std::unique_ptr<DriverConn>> stale;
    {
        std::lock_guard lock(mu_);
        const auto now = Clock::now();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (now - it->created >= limits_.maxLifetime) {
                stale.push_back(std::move(it->conn));
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
    }
}

Pool::Stats Pool::stats() const {
    std::lock_guard lock(mu_);
    // The first number includes the idle ones.
    return Stats{open_, static_cast<int>(idle_.size())};
}

}  // namespace qx::sql
