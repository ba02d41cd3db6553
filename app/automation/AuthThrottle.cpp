#include "automation/AuthThrottle.h"

AuthThrottle::AuthThrottle(int freeAttempts, std::chrono::milliseconds lockout, Clock clock)
    : freeAttempts_(freeAttempts), lockout_(lockout), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void AuthThrottle::erase(QHash<QString, Record>::iterator found) {
    order_.erase(found->order);
    failures_.erase(found);
}

void AuthThrottle::pruneExpired(TimePoint now) {
    // Records are in the order of their latest failure, so their lock-outs end in this order too:
    // the walk stops at the first one still running. Counting records are passed over.
    for (auto it = order_.begin(); it != order_.end();) {
        const auto found = failures_.find(*it);
        if (found->until > now) break;
        ++it;
        if (found->count >= freeAttempts_) erase(found);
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
        found = failures_.insert(key, Record{0, now, std::prev(order_.end())});
    } else {
        order_.splice(order_.end(), order_, found->order);
    }
    found->count += 1;
    found->until = now + lockout_;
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
