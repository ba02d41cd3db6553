/*
 * Shares logged-in SSH sessions between automation calls, within a limit per connection and one
 * per host. acquire reuses a parked session, queues or dials, and hands out a LeaseGuard; the
 * guard's release brings the session back, to be parked or closed. Parked sessions are closed by a
 * delayed reap, before the computer sleeps, after an edit, or to make room on their host. One
 * mutex covers the entries, their counters and the admission state. It is dropped around dials,
 * probes, closes and sleeps, so whatever was read before such a step must be checked again after
 * it.
 */
#include "automation/pool/AutomationSessionPool.h"

#include "common/threads/MainThread.h"
#include "telemetry/sessions/PowerEvents.h"

#include <QCoreApplication>
#include <QFuture>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

namespace AutomationSessionPool {

namespace {

// A dialer's future, waited for; `fallback` when it ended without a value or with an exception.
template <typename T>
T settled(QFuture<T> future, T fallback) {
    // waitForFinished rethrows an exception stored in the future, and a cancelled future can
    // finish without a result. Both end in the fallback, so callers handle one kind of failure.
    try {
        future.waitForFinished();
        if (future.resultCount() > 0) return future.result();
    } catch (...) {
    }
    return fallback;
}

void settled(QFuture<void> future) {
    try {
        future.waitForFinished();
    } catch (...) {
    }
}

// The times come from the wall clock, which can be set back during a wait: 1234.9 becomes 1234,
// and -5 becomes 0.
qint64 wholeMS(double ms) { return std::max<qint64>(0, qint64(std::floor(ms))); }

}  // namespace

QString busyFailure(const ConnectorRequest& request, double waitLimit) {
    const QString name = request.connectionName.isEmpty() ? QStringLiteral("this connection") : request.connectionName;
    return QStringLiteral("the automation sessions of ") + name + QStringLiteral(" stayed busy for ") +
           QString::number(waitLimit) + QStringLiteral(" s; try again");
}

// One queued acquire. woken is set under the pool's mutex before the notify, so a wake-up that
// finds it false is spurious and the wait goes on.
struct Pool::Waiter {
    std::condition_variable cv;
    bool woken = false;
};

// What the pool knows of one connection. A session or login counts in exactly one of idle, busy
// and dialing while it holds a place, and the host's limit is checked against the sum of all
// three. The signature is the one last asked for; a session leased under another is not parked
// again.
struct Pool::Entry {
    QString signature;
    QString hostKey;
    std::vector<Idle> idle;  // oldest first
    int busy = 0;
    int dialing = 0;
    std::deque<std::shared_ptr<Waiter>> waiters;
};

// One thread that runs delayed jobs in the order they fall due; stopped with the pool.
class Pool::Worker {
public:
    ~Worker() {
        {
            std::lock_guard hold(state_->mutex);
            state_->stop = true;
        }
        state_->cv.notify_all();
        if (!thread_.joinable()) return;
        // The last owner of the pool may be one of its own jobs.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }

    // The thread starts with the first job, so a pool that schedules nothing has none. Jobs with
    // the same due time keep their order, because a multimap inserts equal keys last. After the
    // stop a job is dropped. The notify is needed for a job due earlier than the one the thread is
    // sleeping towards.
    void schedule(double seconds, std::function<void()> job) {
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000));
        {
            std::lock_guard hold(state_->mutex);
            if (state_->stop) return;
            state_->jobs.emplace(due, std::move(job));
            if (!thread_.joinable()) thread_ = std::thread([state = state_] { run(*state); });
        }
        state_->cv.notify_all();
    }

private:
    // Shared with the thread instead of owned by the Worker alone: a detached thread still locks
    // the mutex and reads stop after the Worker is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> jobs;
        bool stop = false;
    };

    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        while (!state.stop) {
            if (state.jobs.empty()) {
                state.cv.wait(lock);
                continue;
            }
            const auto due = state.jobs.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                state.cv.wait_until(lock, due);
                continue;
            }
            std::function<void()> job = std::move(state.jobs.begin()->second);
            state.jobs.erase(state.jobs.begin());
            // Jobs run without the lock because they may schedule others, as a reap does, and that
            // takes the same mutex. They run one at a time, so a slow close delays the jobs behind
            // it.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

LeaseGuard::LeaseGuard(std::shared_ptr<Pool> pool, Lease lease) : pool_(std::move(pool)), lease_(std::move(lease)) {}

// Moving an optional leaves the source holding a moved-from value, so it is exchanged for nullopt.
// Otherwise the source would still look as if it had a lease.
LeaseGuard::LeaseGuard(LeaseGuard&& other) noexcept
    : pool_(std::move(other.pool_)), lease_(std::exchange(other.lease_, std::nullopt)) {}

LeaseGuard& LeaseGuard::operator=(LeaseGuard&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        lease_ = std::exchange(other.lease_, std::nullopt);
    }
    return *this;
}

LeaseGuard::~LeaseGuard() { release(); }

// Both members are emptied first, so a second call, or the destructor after an explicit release,
// does nothing. The local pointer keeps the pool alive until its release has returned.
void LeaseGuard::release() {
    std::optional<Lease> lease = std::exchange(lease_, std::nullopt);
    std::shared_ptr<Pool> pool = std::move(pool_);
    if (lease && pool) pool->release(*lease);
}

// Fills in the clock, sleep and log when the caller gave none; later and onSleep may stay empty
// and are tested where they are used. The pool must be owned by a shared_ptr, since leases and
// delayed jobs take shared and weak pointers from it.
std::shared_ptr<Pool> Pool::create(Config config, Seams seams) {
    if (!seams.now) seams.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!seams.sleep)
        seams.sleep = [](double seconds) {
            if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(qint64(seconds * 1000)));
        };
    if (!seams.log) seams.log = [](const ConnectionLog::Entry& line) { ConnectionLog::append(line); };
    return std::shared_ptr<Pool>(new Pool(config, std::move(seams)));
}

// admission_ is built from config_ and seams_. Members are initialised in the order of their
// declaration, not of this list, so those two have to be declared before it.
Pool::Pool(Config config, Seams seams)
    : config_(config),
      seams_(std::move(seams)),
      admission_(config_, seams_.now, seams_.log),
      worker_(std::make_unique<Worker>()) {}

// Defined here because the unique_ptr can delete the Worker only where its type is complete.
Pool::~Pool() = default;

// Called with mutex_ held, so the log seam must not call back into the pool.
void Pool::logLine(const ConnectorRequest& request, ConnectionLog::Event event, std::optional<QString> detail,
                   std::optional<qint64> waitedMS) {
    ConnectionLog::Entry line = commonLine(request, seams_.now(), event);
    if (event == ConnectionLog::Event::lease) line.ok = true;
    line.waitedMS = waitedMS;
    line.detail = std::move(detail);
    seams_.log(line);
}

void Pool::installSleepObserver() {
    {
        std::lock_guard hold(mutex_);
        if (sleepObserverInstalled_) return;
        sleepObserverInstalled_ = true;
    }
    if (!seams_.onSleep) return;
    // The observer and the job it queues hold weak pointers only, so waiting for a sleep that may
    // not come does not keep the pool alive.
    std::weak_ptr<Pool> weak = weak_from_this();
    seams_.onSleep([weak] {
        // Only starts the work: the announcement must not wait for closes.
        if (const std::shared_ptr<Pool> pool = weak.lock())
            pool->worker_->schedule(0, [weak] {
                if (const std::shared_ptr<Pool> alive = weak.lock()) alive->closeIdleForSleep();
            });
    });
}

// Finds or creates the entry of a connection and brings its signature up to date. It may drop the
// lock on the way, so the caller can rely on the returned pointer but not on anything read from
// the entries before the call.
std::shared_ptr<Pool::Entry> Pool::entry(Lock& lock, const QUuid& connectionID, const QString& signature,
                                         const QString& hostKey) {
    std::shared_ptr<Entry>& slot = entries_[connectionID];
    if (!slot) {
        slot = std::make_shared<Entry>();
        slot->signature = signature;
        slot->hostKey = hostKey;
        return slot;
    }
    // A copy of the pointer, because the reference into the hash may dangle once the lock has been
    // dropped below.
    std::shared_ptr<Entry> found = slot;
    // Assigned only when it changed: the old text may still be shared with other callers' copies.
    if (found->hostKey != hostKey) found->hostKey = hostKey;
    if (found->signature == signature) return found;
    // Edited: the parked sessions go at once, in closes nobody waits for; leased ones are closed
    // when they come back.
    std::vector<Idle> edited = std::exchange(found->idle, {});
    // Set before the lock is dropped, so a session released during the closes already fails the
    // comparison and is closed instead of parked.
    found->signature = signature;
    for (const Idle& idle : edited)
        logLine(idle.session->request(), ConnectionLog::Event::closed, QStringLiteral("edited"));
    lock.unlock();
    for (const Idle& idle : edited) idle.dialer->close(idle.session);
    lock.lock();
    return found;
}

// Waits until wakeWaiters picks this caller; false when the deadline passed first. The deadline is
// a fixed point in time, so a caller that queues several times gets one wait limit in total.
bool Pool::enqueue(Lock& lock, Entry& entry, bool atFront, std::chrono::steady_clock::time_point deadline) {
    auto waiter = std::make_shared<Waiter>();
    if (atFront)
        entry.waiters.push_front(waiter);
    else
        entry.waiters.push_back(waiter);
    while (!waiter->woken) {
        // A wake that coincides with the timeout counts as a wake. A caller that really gives up
        // leaves the queue, or a later wake would be spent on nobody.
        if (waiter->cv.wait_until(lock, deadline) == std::cv_status::timeout && !waiter->woken) {
            entry.waiters.erase(std::remove(entry.waiters.begin(), entry.waiters.end(), waiter), entry.waiters.end());
            return false;
        }
    }
    return true;
}

// Wakes the first waiter of each connection on the host, not just one for the host. Being woken is
// no promise of a place: acquire runs its checks again, and a caller that finds no room queues at
// the front.
void Pool::wakeWaiters(const QString& hostKey) {
    for (const std::shared_ptr<Entry>& e : std::as_const(entries_)) {
        if (e->hostKey != hostKey || e->waiters.empty()) continue;
        const std::shared_ptr<Waiter> first = e->waiters.front();
        e->waiters.pop_front();
        first->woken = true;
        first->cv.notify_one();
    }
}

// Compares the parked sessions of all other connections on the host and removes the one parked
// longest. From then on it is counted nowhere, so the caller has to close it.
std::optional<Idle> Pool::takeOldestIdle(const QString& hostKey, const Entry* excluding) {
    Entry* owner = nullptr;
    std::size_t index = 0;
    for (const std::shared_ptr<Entry>& e : std::as_const(entries_)) {
        if (e.get() == excluding || e->hostKey != hostKey) continue;
        for (std::size_t i = 0; i < e->idle.size(); ++i) {
            if (!owner || e->idle[i].since < owner->idle[index].since) {
                owner = e.get();
                index = i;
            }
        }
    }
    if (!owner) return std::nullopt;
    Idle taken = owner->idle[index];
    owner->idle.erase(owner->idle.begin() + qsizetype(index));
    return taken;
}

// Drops the lock and waits for the close. Callers must not be iterating over entries_ and have to
// take the session out of its entry beforehand, so that nobody leases it meanwhile.
void Pool::closeIdle(Lock& lock, const Idle& idle, const QString& reason) {
    logLine(idle.session->request(), ConnectionLog::Event::closed, reason);
    lock.unlock();
    settled(idle.dialer->close(idle.session));
    lock.lock();
}

// Called with mutex_ held, and at most one reap is pending at a time. The later seam must not run
// the job inside the call, because reapIdle takes the same mutex.
void Pool::scheduleReap() {
    if (reapScheduled_) return;
    reapScheduled_ = true;
    std::weak_ptr<Pool> weak = weak_from_this();
    auto job = [weak] {
        if (const std::shared_ptr<Pool> pool = weak.lock()) pool->reapIdle();
    };
    // The extra second makes sure the session that caused the reap is old enough when it runs.
    // With an idleTTL of 60, one parked at 0 is closed at 61, but one parked at 2 is only 59
    // seconds old then and waits for the next reap at 122.
    const double delay = config_.idleTTL + 1;
    if (seams_.later)
        seams_.later(delay, std::move(job));
    else
        worker_->schedule(delay, std::move(job));
}

bool Pool::reapScheduled() const {
    std::lock_guard hold(mutex_);
    return reapScheduled_;
}

std::optional<EntryState> Pool::entryState(const QUuid& connectionID) const {
    std::lock_guard hold(mutex_);
    const std::shared_ptr<Entry> e = entries_.value(connectionID);
    if (!e) return std::nullopt;
    return EntryState{e->signature, e->hostKey, int(e->idle.size()), e->busy, e->dialing, int(e->waiters.size())};
}

// Blocks the caller through queueing, pacing and the login. Each pass of the loop starts from the
// first check, because every wait drops the lock and may leave the counts changed.
Acquisition Pool::acquire(const QUuid& connectionID, const QString& signature, const ConnectorRequest& request,
                          std::shared_ptr<const PooledSessionDialer> dialer) {
    installSleepObserver();
    const QString host = hostKey(request);
    // Limits the time spent in the queue, on the steady clock so that a clock change does not
    // matter. A login that has begun is not cut short by it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(std::max(0.0, config_.waitLimit) * 1000));
    Lock lock(mutex_);
    std::shared_ptr<Entry> entry = this->entry(lock, connectionID, signature, host);
    const QDateTime start = seams_.now();
    bool waited = false;

    auto failure = [](AdmissionFailure f) {
        Acquisition a;
        a.kind = Acquisition::Kind::failure;
        a.message = std::move(f.message);
        a.hint = std::move(f.hint);
        a.retryAfter = f.retryAfter;
        return a;
    };
    auto leased = [&](std::shared_ptr<RemoteSession> session, std::shared_ptr<const PooledSessionDialer> by, bool fresh,
                      qint64 waitedMS) {
        Acquisition a;
        a.kind = Acquisition::Kind::lease;
        // The lease holds the pool alive and carries the signature the caller asked with, from
        // which release can tell an edit made in between. busy must already include the session
        // here, since release takes it off again.
        a.lease = LeaseGuard(shared_from_this(),
                             Lease{std::move(session), connectionID, signature, std::move(by), fresh, waitedMS});
        return a;
    };
    // Waits its turn in the queue; the failure when the wait limit passed first.
    auto queue = [&](bool atFront) -> std::optional<Acquisition> {
        const bool woken = enqueue(lock, *entry, atFront, deadline);
        waited = true;
        if (woken) return std::nullopt;
        ConnectionLog::Entry line = commonLine(request, seams_.now(), ConnectionLog::Event::heldOff);
        line.seconds = 5;
        line.detail = QStringLiteral("busy");
        seams_.log(line);
        return failure({busyFailure(request, config_.waitLimit), std::nullopt, 5.0});
    };

    for (;;) {
        // The reaper may have dropped the entry while this acquire waited on a dialer; counted
        // elsewhere, its sessions would escape the host's limit.
        if (!entries_.contains(connectionID)) entries_.insert(connectionID, entry);

        // 1. Nobody overtakes callers already waiting.
        if (!waited && !entry->waiters.empty()) {
            if (auto gaveUp = queue(false)) return std::move(*gaveUp);
            continue;
        }

        // 2. Reuse the newest parked session; no limit, cooldown, hold or pacing applies.
        if (!entry->idle.empty()) {
            Idle idle = entry->idle.back();
            entry->idle.pop_back();
            // Counted as busy before the probe drops the lock, so others see the place as taken.
            // With a probeAfter of 30, a session parked 31 seconds ago is probed and one parked
            // exactly 30 seconds ago is not.
            ++entry->busy;
            if (double(idle.since.msecsTo(seams_.now())) / 1000.0 > config_.probeAfter) {
                lock.unlock();
                const bool alive = settled(idle.dialer->isAlive(idle.session), false);
                lock.lock();
                if (!alive) {
                    entry->busy = std::max(0, entry->busy - 1);
                    closeIdle(lock, idle, QStringLiteral("deadProbe"));
                    continue;
                }
            }
            const qint64 waitedMS = wholeMS(double(start.msecsTo(seams_.now())));
            logLine(idle.session->request(), ConnectionLog::Event::lease, QStringLiteral("reused"), waitedMS);
            return leased(idle.session, idle.dialer, false, waitedMS);
        }

        // 3. The connection's own limit.
        if (entry->busy + entry->dialing >= config_.maxSessions) {
            // A caller that has waited once goes back to the front, so being woken without finding
            // room does not cost its turn.
            if (auto gaveUp = queue(waited)) return std::move(*gaveUp);
            continue;
        }

        // 4. A host that just stopped answering is not dialled.
        if (std::optional<AdmissionFailure> cooling = admission_.checkCooldown(request)) {
            // This caller may have used up a wake without taking a session, so it passes the wake
            // on; the others then meet the cooldown at once instead of waiting for their deadline.
            wakeWaiters(host);
            return failure(std::move(*cooling));
        }

        // 5. The host's limit: a parked session of another connection makes room, or the caller waits.
        int onHost = 0;
        for (const std::shared_ptr<Entry>& e : std::as_const(entries_))
            if (e->hostKey == host) onHost += int(e->idle.size()) + e->busy + e->dialing;
        if (onHost >= config_.maxSessionsPerHost) {
            if (std::optional<Idle> victim = takeOldestIdle(host, entry.get())) {
                // The close drops the lock, and another caller may take the freed place, so the
                // checks start over.
                closeIdle(lock, *victim, QStringLiteral("evicted for ") + request.connectionName);
                continue;
            }
            if (auto gaveUp = queue(waited)) return std::move(*gaveUp);
            continue;
        }

        // 6. The login is counted before anything waits.
        ++entry->dialing;

        // 7. A credential the server just refused is not tried again unchanged.
        if (admission_.fuse(request)) {
            // Working out the digest may take a while, so it is done without the lock. The login
            // is already counted in dialing, and each way out below has to take it off again.
            lock.unlock();
            const QString digest = settled(dialer->credentialDigest(request), QString());
            lock.lock();
            if (std::optional<AdmissionFailure> held = admission_.checkHold(request, digest)) {
                entry->dialing = std::max(0, entry->dialing - 1);
                wakeWaiters(host);
                return failure(std::move(*held));
            }
        }

        // 8. Logins to one host start apart; the slot is taken before waiting for it.
        const QDateTime dialStart = seams_.now();
        const double wait = admission_.reserveDialSlot(host);
        if (wait > 0) {
            // The slot is reserved under the lock and slept out without it, so callers for other
            // hosts go on and the next one for this host reserves a slot of its own.
            lock.unlock();
            seams_.sleep(wait);
            lock.lock();
        }

        // 9. Dial.
        lock.unlock();
        const RemoteConnectOutcome outcome = settled(
            dialer->dial(request), RemoteConnectOutcome::failure(QStringLiteral("The login ended without an answer")));
        lock.lock();
        entry->dialing = std::max(0, entry->dialing - 1);
        switch (outcome.kind) {
        case RemoteConnectOutcome::Kind::connected: {
            admission_.noteSuccess(host);
            // Counted as busy under the same hold of the lock that took it off dialing, so the
            // session does not go uncounted in between. The total stays the same, so there is no
            // room to wake anyone for.
            ++entry->busy;
            // The time until dialStart plus the reserved pause, without the login itself: 300 ms
            // in the queue and a pause of 0.5 s give 800.
            const qint64 waitedMS = wholeMS(std::max(0.0, wait) * 1000 + double(start.msecsTo(dialStart)));
            logLine(request, ConnectionLog::Event::lease, QStringLiteral("new login"), waitedMS);
            return leased(outcome.session, dialer, true, waitedMS);
        }
        case RemoteConnectOutcome::Kind::needsTrust: {
            wakeWaiters(host);
            Acquisition a;
            a.kind = Acquisition::Kind::needsTrust;
            a.challenge = outcome.challenge;
            return a;
        }
        case RemoteConnectOutcome::Kind::failure:
            break;
        }
        QString digest;
        if (admission_.isRefusal(outcome.message, outcome.hint)) {
            // The digest is worked out before failedLogin is called, because that call is made
            // with the lock held and the digest may take a while.
            lock.unlock();
            digest = settled(dialer->credentialDigest(request), QString());
            lock.lock();
        }
        PoolAdmission::Outcome decided =
            admission_.failedLogin(request, outcome.message, outcome.hint, [&digest] { return digest; });
        wakeWaiters(host);
        return failure(std::move(decided.failure));
    }
}

// Takes a session back. It is parked only if it is still alive and its connection has not been
// edited since the lease; otherwise it is closed, and the caller waits for that close.
void Pool::release(const Lease& lease) {
    Lock lock(mutex_);
    const std::shared_ptr<Entry> e = entries_.value(lease.connectionID);
    if (!e) {
        logLine(lease.session->request(), ConnectionLog::Event::closed,
                QStringLiteral("released after its connection was forgotten"));
        lock.unlock();
        settled(lease.dialer->close(lease.session));
        return;
    }
    e->busy = std::max(0, e->busy - 1);
    if (!lease.session->isLost() && e->signature == lease.signature) {
        e->idle.push_back(Idle{lease.session, lease.dialer, seams_.now()});
        scheduleReap();
        wakeWaiters(e->hostKey);
        return;
    }
    logLine(lease.session->request(), ConnectionLog::Event::closed,
            lease.session->isLost() ? QStringLiteral("lost") : QStringLiteral("edited"));
    lock.unlock();
    // The place is already free in the count, but the waiters are woken only when the close has
    // ended. The entry stays valid across the gap because e shares its ownership.
    settled(lease.dialer->close(lease.session));
    lock.lock();
    wakeWaiters(e->hostKey);
}

void Pool::reapIdle() {
    Lock lock(mutex_);
    // Cleared first, so that a session parked while the closes below have dropped the lock can
    // schedule the next reap.
    reapScheduled_ = false;
    const QDateTime cutoff = seams_.now().addMSecs(-qint64(config_.idleTTL * 1000));
    std::vector<Idle> taken;
    bool remaining = false;
    for (const std::shared_ptr<Entry>& e : std::as_const(entries_)) {
        std::vector<Idle> kept;
        // Both lists keep the order of the old one, so idle stays oldest first, which reuse from
        // the back relies on.
        for (Idle& idle : e->idle) (idle.since <= cutoff ? taken : kept).push_back(std::move(idle));
        e->idle = std::move(kept);
        remaining = remaining || !e->idle.empty();
    }
    // An entry with a leased session, a running login or a waiter has to stay, because its
    // counters and queue are still needed. This happens before the closes, while the lock has not
    // yet been dropped.
    entries_.removeIf([](const auto& item) {
        const Entry& e = *item.value();
        return e.idle.empty() && e.busy <= 0 && e.dialing <= 0 && e.waiters.empty();
    });
    std::set<QString> hosts;
    for (const Idle& idle : taken) {
        closeIdle(lock, idle, QStringLiteral("idle"));
        hosts.insert(hostKey(idle.session->request()));
    }
    for (const QString& h : hosts) wakeWaiters(h);
    if (remaining) scheduleReap();
}

// Closes the parked sessions of every connection but leaves leased ones to their holders. Entries
// stay, even when empty, until the next reap.
void Pool::closeIdleForSleep() {
    Lock lock(mutex_);
    // All sessions are moved out before the first close, because closeIdle drops the lock and
    // entries_ may change while it waits.
    std::vector<Idle> taken;
    for (const std::shared_ptr<Entry>& e : std::as_const(entries_)) {
        for (Idle& idle : e->idle) taken.push_back(std::move(idle));
        e->idle.clear();
    }
    std::set<QString> hosts;
    for (const Idle& idle : taken) {
        closeIdle(lock, idle, QStringLiteral("sleep"));
        hosts.insert(hostKey(idle.session->request()));
    }
    for (const QString& h : hosts) wakeWaiters(h);
}

std::shared_ptr<Pool> shared() {
    // Never destroyed: leases may still come back while the process ends.
    static std::shared_ptr<Pool>* pool = new std::shared_ptr<Pool>(Pool::create(
        Config{},
        Pool::Seams{{}, {}, {}, {}, [](std::function<void()> handler) {
                        // logind's announcement arrives on the GUI thread's bus connection.
                        MainThread::post([handler = std::move(handler)] {
                            // Created on the GUI thread and owned by the application object. The
                            // direct connection runs the handler inside the announcement, which is
                            // why the handler only queues the closes on the worker.
                            auto* events = new PowerEvents(QDBusConnection::systemBus(), QCoreApplication::instance());
                            QObject::connect(events, &PowerEvents::willSleep, events, handler, Qt::DirectConnection);
                        });
                    }}));
    return *pool;
}

}  // namespace AutomationSessionPool
