#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace orveltest {

// A free loopback port for a server the test starts itself, later and perhaps more than once.
// It lies below the system's range for automatic ports, so no other test's connection or
// bind(0) can take it in between, as they could take a port bind(0) handed out and freed.
inline int quietLoopbackPort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const auto bindable = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ok ? int(ntohs(address.sin_port)) : 0;
    };
    if (low > 11000) {
        std::random_device seed;
        std::uniform_int_distribution<int> pick(10000, low - 1);
        for (int tries = 0; tries < 200; ++tries)
            if (const int port = bindable(pick(seed))) return port;
    }
    return bindable(0);
}

}  // namespace orveltest
