/*
 * One thread accepts clients and gives each a pump thread, which makes its own connection to the
 * target and copies bytes both ways until a side closes, a send fails or the relay stops. The
 * threads share atomic flags and counters; the marker, the port list and the thread list each have
 * their own mutex. Both loops poll for at most 50 ms at a time, which is how they come to notice
 * the stop flag.
 */
#include "support/TcpRelay.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace orveltest {

namespace {

// Tries each address the name resolves to, IPv4 or IPv6, and returns the first socket that
// connects, or -1.
int connectTo(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        if (fd >= 0) ::close(fd);
        // Without this reset, a failed last address would return a descriptor that is already
        // closed.
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

bool writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would end the whole
        // test process. A send may take only part: of 10 bytes it takes 4, and the loop sends the
        // other 6.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(std::string targetHost, int targetPort, std::string prefix)
    : host_(std::move(targetHost)), targetPort_(targetPort), prefix_(std::move(prefix)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The port stays 0, so bind picks a free one and getsockname reads it back for port().
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("relay: cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpRelay::~TcpRelay() {
    stop_ = true;
    // The acceptor goes first: once it has ended, nothing adds to pumps_ while its threads are
    // joined.
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (auto& t : pumps_) t.join();
    ::close(listener_);
}

std::vector<int> TcpRelay::upstreamPorts() const {
    std::lock_guard lock(portsMu_);
    return upstreamPorts_;
}

void TcpRelay::delayClientBytes(std::string marker, std::chrono::milliseconds delay) {
    std::lock_guard lock(markerMu_);
    marker_ = std::move(marker);
    delay_ = delay;
}

void TcpRelay::holdIfMarked(std::string_view bytes) {
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(markerMu_);
        if (marker_.empty() || bytes.find(marker_) == std::string_view::npos) return;
        delay = delay_;
    }
    ++delayed_;
    // Sleeps with markerMu_ released, so other connections and delayClientBytes() need not wait.
    std::this_thread::sleep_for(delay);
}

void TcpRelay::acceptLoop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        std::lock_guard lock(mu_);
        pumps_.emplace_back([this, client] { pump(client); });
    }
}

void TcpRelay::pump(int client) {
    const int server = connectTo(host_, targetPort_);
    if (server < 0 || (!prefix_.empty() && !writeAll(client, prefix_.data(), prefix_.size()))) {
        ::close(client);
        if (server >= 0) ::close(server);
        return;
    }
    {
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (::getsockname(server, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            const int port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                         : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
            std::lock_guard lock(portsMu_);
            // Recorded before open_ rises, so a test that has seen the connection open can already
            // look up its port.
            upstreamPorts_.push_back(port);
        }
    }
    ++open_;
    char buf[16384];
    bool open = true;
    while (open && !stop_) {
        // While paused, bytes stay unread in the sockets and both connections stay open, so the
        // peers see silence and no close.
        if (paused_) {
            ::usleep(20000);
            continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            // A hang-up or error also goes to recv, whose result of 0 or -1 ends the loop.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (i == 0 && n > 0) holdIfMarked(std::string_view(buf, static_cast<size_t>(n)));
            if (n <= 0 || !writeAll(p[1 - i].fd, buf, static_cast<size_t>(n))) open = false;
        }
    }
    ::close(client);
    ::close(server);
    --open_;
}

}  // namespace orveltest
