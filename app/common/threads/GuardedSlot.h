#pragma once

#include <mutex>
#include <utility>

// One process-wide value any thread may read or replace: a registered service, the core calls a
// test swaps in. A read hands out a copy, so the lock is never held while the value is used.
template <typename T>
class GuardedSlot {
public:
    GuardedSlot() = default;
    explicit GuardedSlot(T initial) : value_(std::move(initial)) {}

    T get() const {
        std::lock_guard hold(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard hold(mutex_);
        value_ = std::move(value);
    }
    // The value, first made by `make` while it is empty (tests false).
    template <typename Make>
    T getOrMake(Make&& make) {
        std::lock_guard hold(mutex_);
        if (!value_) value_ = make();
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
