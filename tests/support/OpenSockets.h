// The descriptors and sockets this process holds: descriptor tests count them before and after
// cycles of open and close.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace orveltest {

// The entries of /proc/self/fd; -1 when it cannot be read.
inline int openDescriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

// The entries of /proc/self/fd that are sockets.
inline int openSockets() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[64] = {0};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        if (len > 7 && std::string(target, 7) == "socket:") ++n;
    }
    ::closedir(d);
    return n;
}

// Waits up to 10 s until the process holds at most `baseline` sockets (closes may finish on
// other threads); answers the count it saw last.
inline int socketsSettleAt(int baseline) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int now = openSockets();
    while (now > baseline && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = openSockets();
    }
    return now;
}

}  // namespace orveltest
