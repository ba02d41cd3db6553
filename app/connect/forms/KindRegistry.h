#pragma once

#include "library/records/ConnectionKind.h"

#include <QHash>

#include <mutex>

// One factory per connection kind, registered by the area that owns the kind's code at
// start-up and read from any thread.
template <typename Factory>
class KindRegistry {
public:
    // Replaces an earlier factory of the kind; an empty factory removes it.
    void set(ConnectionKind kind, Factory factory) {
        std::lock_guard lock(mutex_);
        if (factory)
            factories_.insert(int(kind), std::move(factory));
        else
            factories_.remove(int(kind));
    }
    // A copy, so the caller runs it outside the lock; empty when none is registered.
    Factory get(ConnectionKind kind) const {
        std::lock_guard lock(mutex_);
        return factories_.value(int(kind));
    }
    bool contains(ConnectionKind kind) const {
        std::lock_guard lock(mutex_);
        return factories_.contains(int(kind));
    }

private:
    mutable std::mutex mutex_;
    QHash<int, Factory> factories_;
};
