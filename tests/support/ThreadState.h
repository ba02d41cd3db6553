#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace orveltest {

// The calling thread's id as the kernel knows it.
inline pid_t kernelThreadId() { return ::gettid(); }

// Whether the thread of this process sleeps in the kernel (state S): blocked on a lock, a
// condition or a wait. A thread that runs, or is ready to, is not asleep.
inline bool threadAsleep(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "<tid> (<name>) <state> …": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Waits until the thread has gone to sleep: the latch for "it is now waiting". Use it for a
// thread whose next step is the wait in question. False when it never did within `limit`.
inline bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!threadAsleep(tid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orveltest
