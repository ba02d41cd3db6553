#include "ssh/sshhandshake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>  // glibc's struct tcp_info has no tcpi_bytes_received
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace qx::ssh {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

std::string sockaddrText(const sockaddr_storage& ss) {
    char host[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return joinHostPort(host, ntohs(in->sin_port));
    }
    if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return joinHostPort(host, ntohs(in6->sin6_port));
    }
    return {};
}

std::string peerText(int fd, bool remote) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return rc == 0 ? sockaddrText(ss) : std::string();
}

// One address within the deadline: the connected socket, or the errno that stopped it.
int connectOne(const addrinfo& a, HandshakeClock::Clock::time_point deadline, int& fdOut) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) return errno;
    auto fail = [fd](int err) {
        ::close(fd);
        return err;
    };
    if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - HandshakeClock::Clock::now());
            if (left.count() <= 0) return fail(ETIMEDOUT);
            pollfd p{fd, POLLOUT, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            if (n == 0) continue;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) return fail(err);
            break;
        }
    }
    fdOut = fd;
    return 0;
}

std::string spacedList(std::string_view commaList) {
    std::string out(commaList);
    std::replace(out.begin(), out.end(), ',', ' ');
    return out;
}

// libssh's names of the negotiated method slots, and the words for them.
std::string_view methodWords(std::string_view libsshName) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"kex algos", "key exchange"},
        {"server host key algo", "host key"},
        {"encryption client->server", "client to server cipher"},
        {"encryption server->client", "server to client cipher"},
        {"mac algo client->server", "client to server MAC"},
        {"mac algo server->client", "server to client MAC"},
        {"compression algo client->server", "client to server compression"},
        {"compression algo server->client", "server to client compression"},
    };
    for (const auto& [from, to] : table)
        if (from == libsshName) return to;
    return libsshName;
}

}  // namespace

std::string joinHostPort(std::string_view host, int port) {
    std::string out;
    if (host.find(':') != std::string_view::npos && (host.empty() || host.front() != '['))
        out = "[" + std::string(host) + "]";
    else
        out = std::string(host);
    return out + ":" + std::to_string(port);
}

Result<TcpConnection> dialTcp(const std::string& host, int port, std::chrono::milliseconds timeout) {
    const auto deadline = HandshakeClock::Clock::now() + timeout;
    const std::string address = joinHostPort(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    if (rc == EAI_NONAME || rc == EAI_FAIL || rc == EAI_NODATA) return Error::noSuchHost(host);
    if (rc != 0) return Error("dial tcp: lookup " + host + ": " + ::gai_strerror(rc), 0, Cause::None, "dial");
    int firstErr = 0;
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        int fd = -1;
        const int err = connectOne(*a, deadline, fd);
        if (err == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            TcpConnection conn;
            conn.fd = fd;
            conn.remote = peerText(fd, true);
            conn.local = peerText(fd, false);
            return conn;
        }
        if (firstErr == 0) firstErr = err;
        if (err == ETIMEDOUT) break;
    }
    return Error::dial(address, firstErr == 0 ? ECONNREFUSED : firstErr);
}

uint64_t tcpBytesReceived(int fd) {
    struct tcp_info info {};
    socklen_t len = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
    if (len < offsetof(struct tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) return 0;
    // The count includes the peer's FIN, which carries no data: a server that hung up at once
    // (or whose reset followed its FIN) has sent nothing.
    if (info.tcpi_data_segs_in == 0) return 0;
    return info.tcpi_bytes_received;
}

std::chrono::milliseconds HandshakeClock::limitFor(std::chrono::milliseconds timeout) {
    return std::max<std::chrono::milliseconds>(2 * timeout, std::chrono::seconds(20));
}

void HandshakeClock::armLocked() {
    if (running_ && paused_ == 0)
        deadline_ = Clock::now() + limit_;
    else
        deadline_.reset();
}

void HandshakeClock::start() {
    std::lock_guard lock(mu_);
    running_ = true;
    credentialSent_ = false;
    armLocked();
}

void HandshakeClock::stop() {
    std::lock_guard lock(mu_);
    running_ = false;
    deadline_.reset();
}

std::function<void()> HandshakeClock::pause() {
    {
        std::lock_guard lock(mu_);
        ++paused_;
        deadline_.reset();
    }
    auto done = std::make_shared<bool>(false);
    return [this, done] {
        std::lock_guard lock(mu_);
        if (*done) return;
        *done = true;
        --paused_;
        armLocked();
    };
}

void HandshakeClock::noteCredential() {
    std::lock_guard lock(mu_);
    credentialSent_ = true;
}

bool HandshakeClock::credentialSent() const {
    std::lock_guard lock(mu_);
    return credentialSent_;
}

std::optional<std::chrono::milliseconds> HandshakeClock::left() const {
    std::lock_guard lock(mu_);
    if (!deadline_) return std::nullopt;
    return std::max<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()), std::chrono::milliseconds(0));
}

Error HandshakeClock::explain(const Error& error) const {
    if (!isTimeout(error) || !credentialSent()) return error;
    return Error("authentication failed: the server stopped answering after the login was sent (" + error.message() +
                     ")",
                 error.sysErrno(), Cause::Timeout, error.op());
}

bool isTimeout(const Error& error) {
    return error.isTimeout() || error.message().find("i/o timeout") != std::string::npos;
}

bool waitForServer(int fd, bool wantWrite, const HandshakeClock& clock, std::chrono::milliseconds slice) {
    std::chrono::milliseconds wait = slice;
    if (const auto left = clock.left()) {
        if (left->count() <= 0) return false;
        wait = std::min(wait, *left);
    }
    pollfd p{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    (void)n;
    const auto left = clock.left();
    return !left || left->count() > 0 || n > 0;
}

std::string rewriteLibraryError(std::string_view text, const TcpConnection& conn) {
    constexpr std::string_view kex = "kex error : no match for method ";
    constexpr std::string_view disconnect = "Received SSH_MSG_DISCONNECT: ";
    constexpr std::string_view socketError = "Socket error: ";
    if (text.substr(0, kex.size()) == kex) {
        const std::string_view rest = text.substr(kex.size());
        const size_t colon = rest.find(": server [");
        const size_t mid = rest.find("], client [");
        if (colon != std::string_view::npos && mid != std::string_view::npos && mid > colon && rest.back() == ']') {
            const std::string_view what = rest.substr(0, colon);
            const std::string_view server = rest.substr(colon + 10, mid - colon - 10);
            const std::string_view client = rest.substr(mid + 11, rest.size() - mid - 12);
            return "ssh: no common algorithm for " + std::string(methodWords(what)) + "; client offered: [" +
                   spacedList(client) + "], server offered: [" + spacedList(server) + "]";
        }
    }
    if (text.substr(0, disconnect.size()) == disconnect) {
        const std::string_view rest = text.substr(disconnect.size());
        const size_t colon = rest.find(':');
        if (colon != std::string_view::npos && colon > 0)
            return "ssh: disconnect, reason " + std::string(rest.substr(0, colon)) + ": " +
                   std::string(rest.substr(colon + 1));
    }
    if (text.substr(0, socketError.size()) == socketError) {
        std::string cause(text.substr(socketError.size()));
        if (cause == "disconnected") return "EOF";
        if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
        return "read tcp " + conn.local + "->" + conn.remote + ": " + cause;
    }
    return std::string(text);
}

Error readTimeout(const TcpConnection& conn) {
    return Error("read tcp " + conn.local + "->" + conn.remote + ": i/o timeout", ETIMEDOUT, Cause::Timeout, "read");
}

}  // namespace qx::ssh
