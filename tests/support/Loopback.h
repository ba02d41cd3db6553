#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orveltest {

// A TCP socket bound to a free loopback port (its number goes to `port`), not yet listening.
// It stays inheritable: some tests hand it to a scripted server they start.
inline int bindLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A loopback port where connects are refused: bound but never listening, and held while the
// object lives, so no other process (a server another test starts) can take it meanwhile.
class RefusingPort {
public:
    RefusingPort() : fd_(bindLoopback(port_)) { ::fcntl(fd_, F_SETFD, FD_CLOEXEC); }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_ = -1;
};

// A loopback port that takes connections (the kernel completes them into its backlog) and never
// says a word: a server that does not answer.
class SilentListener {
public:
    SilentListener() : fd_(bindLoopback(port_)) {
        ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
        EXPECT_EQ(::listen(fd_, 16), 0);
    }
    ~SilentListener() { ::close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int port_ = 0;
    int fd_ = -1;
};

}  // namespace orveltest
