#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <mutex>

// Slows the guessing of MCP access tokens: a client key (the remote address) that failed five
// times is refused outright until 30 s after its latest failure; a success wipes its record. One
// throttle per server, used from every connection thread.
class AuthThrottle {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr int maxKeys = 10000;

    // Empty clock: the system's wall clock.
    explicit AuthThrottle(int freeAttempts = 5, std::chrono::milliseconds lockout = std::chrono::seconds(30),
                          Clock clock = {});

    // Whether a request of the key may go on to the token check; a lock-out that has passed
    // removes the record.
    bool isAllowed(const QString& key);
    void recordFailure(const QString& key);
    void reset(const QString& key);

    // Keys with a record now.
    int size() const;

private:
    struct Record {
        int count = 0;
        TimePoint until;
        std::list<QString>::iterator order;
        // Its place in locked_, once the count reached the free attempts.
        std::list<QString>::iterator lockedAt;
        bool locked = false;
    };
    // Drops locked records whose lock-out has passed, oldest failure first.
    void pruneExpired(TimePoint now);
    void erase(QHash<QString, Record>::iterator found);

    const int freeAttempts_;
    const std::chrono::milliseconds lockout_;
    Clock clock_;
    mutable std::mutex lock_;
    QHash<QString, Record> failures_;
    // Keys by their latest failure, oldest first: what goes first when the map is full.
    std::list<QString> order_;
    // Locked keys alone, by their latest failure: the pruning walk never passes over the records
    // that are still counting, so each call costs only the lock-outs it ends.
    std::list<QString> locked_;
};
