#pragma once

#include "automation/pool/PoolAdmission.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/PooledSessionDialer.h"
#include "connect/RemoteSession.h"
#include "security/TrustChallenge.h"
#include "telemetry/ConnectionLog.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Signed-in remote sessions that automation commands lease one command at a time instead of
// logging in for each. One mutex guards everything; an acquire blocks its calling thread while
// it waits its turn, and every dialer call and pacing wait runs with the mutex released. After
// each of those the acquire checks everything again from the start, since other acquires and
// releases ran in between.
namespace AutomationSessionPool {

struct Config : AdmissionConfig {
    // Busy plus dialing sessions of one connection; parked ones do not count.
    int maxSessions = 2;
    // Parked, busy and dialing sessions of every connection on one host.
    int maxSessionsPerHost = 3;
    // Parked this long or longer: closed by the reaper.
    double idleTTL = 90;
    // Parked longer than this: asked whether it still works before it is leased again.
    double probeAfter = 20;
    // A caller that waited this long in its connection's queue gives up (real seconds).
    double waitLimit = 120;
};

struct Idle {
    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<const PooledSessionDialer> dialer;
    QDateTime since;
};

struct Lease {
    std::shared_ptr<RemoteSession> session;
    QUuid connectionID;
    QString signature;
    std::shared_ptr<const PooledSessionDialer> dialer;
    // Signed in by this acquire, not a parked session reused.
    bool fresh = false;
    // What the caller waited before it had the session (the log line's waitedMS).
    qint64 waitedMS = 0;
};

class Pool;

// A lease that gives itself back: dropping the guard releases the lease, release() releases it
// once, and later releases do nothing. Callers hold this, never a bare Lease, so that no path
// out of a command leaves its session counted busy.
class LeaseGuard {
public:
    LeaseGuard() = default;
    LeaseGuard(std::shared_ptr<Pool> pool, Lease lease);
    LeaseGuard(LeaseGuard&& other) noexcept;
    LeaseGuard& operator=(LeaseGuard&& other) noexcept;
    LeaseGuard(const LeaseGuard&) = delete;
    LeaseGuard& operator=(const LeaseGuard&) = delete;
    ~LeaseGuard();

    explicit operator bool() const { return lease_.has_value(); }
    // Only while held.
    const Lease& lease() const { return *lease_; }
    const std::shared_ptr<RemoteSession>& session() const { return lease_->session; }
    bool fresh() const { return lease_ && lease_->fresh; }
    void release();

private:
    std::shared_ptr<Pool> pool_;
    std::optional<Lease> lease_;
};

// What an acquire answers.
struct Acquisition {
    enum class Kind { lease, needsTrust, failure };
    Kind kind = Kind::failure;
    LeaseGuard lease;
    std::optional<TrustChallenge> challenge;
    QString message;
    std::optional<QString> hint;
    std::optional<double> retryAfter;
};

// The counters of one connection's entry, for tests and diagnostics.
struct EntryState {
    QString signature;
    QString hostKey;
    int idle = 0;
    int busy = 0;
    int dialing = 0;
    int waiters = 0;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    using Clock = std::function<QDateTime()>;
    // Waits this many seconds (negative counts as 0), ignoring cancellation.
    using Sleep = std::function<void(double seconds)>;
    using LogSink = std::function<void(const ConnectionLog::Entry&)>;
    // Runs `job` once, about `seconds` from now, on a thread other than the caller's; never in
    // place. The reaper and the sleep handler use it.
    using Later = std::function<void(double seconds, std::function<void()> job)>;
    // Registers `handler` to run when the computer is about to sleep. Called once, on the
    // first acquire.
    using SleepObserver = std::function<void(std::function<void()> handler)>;

    struct Seams {
        Clock now;
        Sleep sleep;
        LogSink log;
        Later later;            // none: a thread of the pool's own
        SleepObserver onSleep;  // none: nothing is observed
    };

    static std::shared_ptr<Pool> create(Config config, Seams seams);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    const Config& config() const { return config_; }

    // Blocks until the caller has a session, a trust challenge or a failure. `request` is the
    // connection's snapshot (secrets not filled in) and `signature` signature(request).
    Acquisition acquire(const QUuid& connectionID, const QString& signature, const ConnectorRequest& request,
                        std::shared_ptr<const PooledSessionDialer> dialer);

    // Closes every parked session ("sleep"); leased ones are left to their callers.
    void closeIdleForSleep();
    // The reaper's pass: closes sessions parked idleTTL or longer ("idle").
    void reapIdle();

    std::optional<EntryState> entryState(const QUuid& connectionID) const;
    bool reapScheduled() const;
    // Seams the shared pool was made with, for the sleep handler.
    const Seams& seams() const { return seams_; }

private:
    friend class LeaseGuard;
    struct Entry;
    struct Waiter;
    class Worker;
    using Lock = std::unique_lock<std::mutex>;

    Pool(Config config, Seams seams);

    void release(const Lease& lease);
    void installSleepObserver();
    std::shared_ptr<Entry> entry(Lock& lock, const QUuid& connectionID, const QString& signature,
                                 const QString& hostKey);
    // Queues the caller and waits until woken; false when the wait limit passed first.
    bool enqueue(Lock& lock, Entry& entry, bool atFront, std::chrono::steady_clock::time_point deadline);
    void wakeWaiters(const QString& hostKey);
    std::optional<Idle> takeOldestIdle(const QString& hostKey, const Entry* excluding);
    // Logs the close and waits for it with the mutex released.
    void closeIdle(Lock& lock, const Idle& idle, const QString& reason);
    void scheduleReap();
    void logLine(const ConnectorRequest& request, ConnectionLog::Event event, std::optional<QString> detail,
                 std::optional<qint64> waitedMS = std::nullopt);

    const Config config_;
    const Seams seams_;
    mutable std::mutex mutex_;
    PoolAdmission admission_;
    QHash<QUuid, std::shared_ptr<Entry>> entries_;
    bool reapScheduled_ = false;
    bool sleepObserverInstalled_ = false;
    std::unique_ptr<Worker> worker_;
};

// The process's pool: default Config, the system clock, a real sleep and the connection log;
// closes its parked sessions when logind announces sleep.
std::shared_ptr<Pool> shared();

// "the automation sessions of {name} stayed busy for {seconds} s; try again".
QString busyFailure(const ConnectorRequest& request, double waitLimit);

}  // namespace AutomationSessionPool
