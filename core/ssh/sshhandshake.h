// The TCP side of an SSH dial and the handshake clock.
//
// We open the TCP connection ourselves (so connect failures read like the classifiers expect,
// and the peer address and received-byte count come from the socket) and hand it to libssh.
// The handshake clock bounds how long the server may keep us waiting during key exchange and
// sign-in; it stops counting while the person answers a prompt or confirms a key in the agent.
#pragma once

#include "errors.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qx::ssh {

// "host:port"; an IPv6 literal is bracketed.
std::string joinHostPort(std::string_view host, int port);

// A connected TCP socket (TCP_NODELAY, non-blocking) and the two ends' addresses.
struct TcpConnection {
    int fd = -1;
    std::string remote;  // "127.0.0.1:22" from getpeername
    std::string local;
};

// Connects to every address the host resolves to, in order, within the time-out. Errors:
// "dial tcp <addr>: connect: connection refused", "dial tcp: lookup <host>: no such host",
// "dial tcp <addr>: i/o timeout" (errno kept).
Result<TcpConnection> dialTcp(const std::string& host, int port, std::chrono::milliseconds timeout);

// Bytes the kernel has received on the socket (tcpi_bytes_received); 0 when no segment carried
// data, or when it cannot say.
uint64_t tcpBytesReceived(int fd);

// One clock per dial. The deadline is armed at start, removed while a pause is in force, and a
// full limit runs again from each resume. Only the dialling thread waits on it; pause and
// resume may come from the sign-in callbacks on the same thread.
class HandshakeClock {
public:
    using Clock = std::chrono::steady_clock;
    explicit HandshakeClock(std::chrono::milliseconds limit) : limit_(limit) {}

    // max(2 x time-out, 20 s)
    static std::chrono::milliseconds limitFor(std::chrono::milliseconds timeout);

    void start();
    void stop();
    // Stops the deadline until the returned resume runs (once).
    std::function<void()> pause();
    void noteCredential();
    bool credentialSent() const;
    // Time left before the deadline; none while paused or stopped.
    std::optional<std::chrono::milliseconds> left() const;
    std::chrono::milliseconds limit() const { return limit_; }
    // A time-out after a credential went out becomes "authentication failed: the server stopped
    // answering after the login was sent (<error>)"; anything else stays as it is.
    Error explain(const Error& error) const;

private:
    void armLocked();

    mutable std::mutex mu_;
    const std::chrono::milliseconds limit_;
    bool running_ = false;
    int paused_ = 0;
    bool credentialSent_ = false;
    std::optional<Clock::time_point> deadline_;
};

// A time-out, by its cause or by the words "i/o timeout".
bool isTimeout(const Error& error);

// Waits (poll) until the socket is ready for what libssh wants, at most `slice` and never past
// the clock's deadline. Answers false when the deadline has passed.
bool waitForServer(int fd, bool wantWrite, const HandshakeClock& clock, std::chrono::milliseconds slice);

// libssh's error text in the words the application's classifiers read:
//   "kex error : no match for method server host key algo: server [a], client [b,c]"
//     -> "ssh: no common algorithm for host key; client offered: [b c], server offered: [a]"
//   "Received SSH_MSG_DISCONNECT: 2:text" -> "ssh: disconnect, reason 2: text"
//   "Socket error: <cause>" -> "read tcp <local>-><remote>: <cause>" ("EOF" when disconnected)
std::string rewriteLibraryError(std::string_view text, const TcpConnection& conn);

// "read tcp <local>-><remote>: i/o timeout".
Error readTimeout(const TcpConnection& conn);

}  // namespace qx::ssh
