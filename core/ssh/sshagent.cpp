/*
 * Opens a connection to an SSH agent's Unix socket, waiting a limited time for it, and returns a
 * blocking descriptor that the caller then owns, or -1.
 */
#include "ssh/sshagent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::ssh {

int connectAgent(const std::string& path, std::chrono::milliseconds limit) {
    sockaddr_un addr{};
    // The path must leave room for its closing zero, which the zeroed addr supplies: with Linux's
    // 108-byte sun_path, 107 bytes is the longest accepted. A zero inside the path would silently
    // end it early and name another socket.
    if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // libssh talks to the agent with plain blocking reads and writes.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A stuck agent must not hold the dial for ever.
    timeval tv{};
    // Counts for each receive separately, not for the whole exchange.
    tv.tv_sec = 180;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

}  // namespace qx::ssh
