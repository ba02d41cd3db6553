#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orveltest {

// Holds the next value read on the pool thread once the server has answered it, until released,
// so that a read asked for later overtakes it. A session's core table calls holdIfAsked() after
// its value read.
struct ValueReadHold {
    std::mutex mutex;
    std::condition_variable changed;
    enum class Hold { none, next, holding, released, ended } state = Hold::none;

    void holdNextValue() { set(Hold::next); }
    void release() { set(Hold::released); }
    void set(Hold to) {
        {
            std::lock_guard lock(mutex);
            state = to;
        }
        changed.notify_all();
    }
    bool waitFor(Hold wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(2), [&] { return state == wanted; });
    }
    // Lets a held read go and ends holding, whatever a failed test left behind.
    void reset() {
        bool holding = false;
        {
            std::lock_guard lock(mutex);
            holding = state == Hold::holding;
        }
        release();
        if (holding) waitFor(Hold::ended);
        set(Hold::none);
    }
    // On the pool thread, with the server's answer in hand.
    void holdIfAsked() {
        std::unique_lock lock(mutex);
        if (state != Hold::next) return;
        state = Hold::holding;
        changed.notify_all();
        changed.wait(lock, [&] { return state == Hold::released; });
        state = Hold::ended;
        changed.notify_all();
    }
};

}  // namespace orveltest
