#include "automation/endpoints/mcp/AuthThrottle.h"

AuthThrottle::AuthThrottle(int freeAttempts, std::chrono::milliseconds lockout, Clock clock)
    : freeAttempts_(freeAttempts), lockout_(lockout), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void AuthThrottle::erase(QHash<QString, Record>::iterator found) {
    order_.erase(found->order);
    if (found->locked) locked_.erase(found->lockedAt);
    failures_.erase(found);
}

void AuthThrottle::pruneExpired(TimePoint now) {
    // Locked records are in the order of their latest failure, so their lock-outs end in this
    // order too: the walk stops at the first one still running.
    while (!locked_.empty()) {
        const auto found = failures_.find(locked_.front());
        if (found->until > now) break;
        erase(found);
    }
}

bool AuthThrottle::isAllowed(const QString& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const TimePoint now = clock_();
    pruneExpired(now);
    const auto found = failures_.find(key);
    if (found == failures_.end() || found->count < freeAttempts_) return true;
    if (now >= found->until) {
        erase(found);
        return true;
    }
    return false;
}

void AuthThrottle::recordFailure(const QString& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const TimePoint now = clock_();
    pruneExpired(now);
    auto found = failures_.find(key);
    if (found == failures_.end()) {
        order_.push_back(key);
        found = failures_.insert(key, Record{0, now, std::prev(order_.end()), {}, false});
    } else {
        order_.splice(order_.end(), order_, found->order);
    }
    found->count += 1;
    found->until = now + lockout_;
    if (found->locked) {
        locked_.splice(locked_.end(), locked_, found->lockedAt);
    } else if (found->count >= freeAttempts_) {
        locked_.push_back(key);
        found->lockedAt = std::prev(locked_.end());
        found->locked = true;
    }
    // Many addresses must not grow the map without end: the oldest failure goes first.
    while (failures_.size() > maxKeys) erase(failures_.find(order_.front()));
}

void AuthThrottle::reset(const QString& key) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = failures_.find(key);
    if (found != failures_.end()) erase(found);
}

int AuthThrottle::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return int(failures_.size());
}
