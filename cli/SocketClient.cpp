/*
 * Carries one request line to a Unix socket and brings one reply line back, on a new connection
 * for each call. Failures come back as values, with a missing listener kept apart because the
 * caller may then start the app and send again. The time limit covers the reply alone and starts
 * once the whole request is written.
 */
#include "SocketClient.h"

#include "BoundedAppend.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SocketClient {
namespace {

// Closes the socket on every way out of its scope; -1 means none was opened. It must not be
// copied, or one descriptor would be closed twice.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// 0, or the errno of the failed connect; -1 for a path the address cannot hold.
int connectTo(const std::string& path, Descriptor& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path must leave room for the final zero byte, which the zeroed address supplies. A zero
    // byte inside the path would cut it short.
    if (path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) return errno;
    while (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

Outcome failure(std::string message) { return {Outcome::Kind::failed, {}, std::move(message)}; }

}  // namespace

bool listening(const std::string& path) {
    Descriptor socket;
    return connectTo(path, socket) == 0;
}

Outcome send(const std::string& path, const std::string& request, bool waitForever, std::size_t limit,
             std::chrono::milliseconds wait) {
    Descriptor socket;
    const int error = connectTo(path, socket);
    // ENOENT means there is no socket file; ECONNREFUSED means the file exists but nobody listens
    // on it.
    if (error == ENOENT || error == ECONNREFUSED) return {Outcome::Kind::notListening, {}, {}};
    if (error == -1) return failure("the socket path is too long for a Unix socket (" + path + ")");
    if (error != 0) return failure("cannot connect to " + path + ": " + std::strerror(error));

    const std::string line = request + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // tool. The call may take only part of the line, hence the loop.
        const ssize_t n = ::send(socket.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return failure(std::string("the app closed the connection before taking the request: ") +
                           std::strerror(errno));
        sent += std::size_t(n);
    }

    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string reply;
    char buffer[65536];
    for (;;) {
        int timeout = -1;
        if (!waitForever) {
            // Worked out anew on each turn, so interruptions and replies that arrive in pieces do
            // not stretch the total wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return failure("the app gave no reply within " + std::to_string(wait.count() / 1000) + " s");
            timeout = int(left.count());
        }
        pollfd watched{socket.fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return failure(std::string("reading the reply failed: ") + std::strerror(errno));
        // Back to the top, where the deadline check reports the timeout.
        if (ready == 0) continue;
        const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(std::string("reading the reply failed: ") + std::strerror(errno));
        if (n == 0)
            return failure(reply.empty() ? "the app closed the connection without a reply"
                                         : "the app's reply ended without a line feed");
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', std::size_t(n)));
        // Bytes after the line feed are dropped, and the line feed itself is not stored.
        const std::size_t take = end != nullptr ? std::size_t(end - buffer) : std::size_t(n);
        if (!appendBounded(reply, buffer, take, limit))
            return failure("the app's reply exceeds " + std::to_string(limit >> 20) + " MiB; reading stopped");
        if (end != nullptr) return {Outcome::Kind::replied, std::move(reply), {}};
    }
}

}  // namespace SocketClient
