#include "netcause.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace qx {

namespace {

struct AddrFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

NetCause dialOne(const addrinfo& a, std::chrono::steady_clock::time_point deadline) {
    Fd s;
    s.fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (s.fd < 0) return NetCause::None;
    if (::connect(s.fd, a.ai_addr, a.ai_addrlen) == 0) return NetCause::None;
    if (errno == ECONNREFUSED) return NetCause::Refused;
    if (errno != EINPROGRESS) return errno == ETIMEDOUT ? NetCause::Timeout : NetCause::None;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return NetCause::Timeout;
        pollfd p{s.fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return NetCause::Timeout;
        if (n < 0) return NetCause::None;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return NetCause::None;
        if (err == ECONNREFUSED) return NetCause::Refused;
        if (err == ETIMEDOUT) return NetCause::Timeout;
        return NetCause::None;
    }
}

bool containsNoCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t j = 0;
        for (; j < word.size(); ++j) {
            char c = text[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[j]) break;
        }
        if (j == word.size()) return true;
    }
    return false;
}

}  // namespace

std::string_view netCauseSuffix(NetCause cause) {
    switch (cause) {
    case NetCause::Refused:
        return ": connection refused";
    case NetCause::NoSuchHost:
        return ": no such host";
    case NetCause::Timeout:
        return ": i/o timeout";
    case NetCause::None:
        break;
    }
    return "";
}

NetCause probeTcp(const std::string& host, int port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? "localhost" : host.c_str(), service.c_str(), &hints, &found);
    std::unique_ptr<addrinfo, AddrFree> list(found);
    if (rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
        || rc == EAI_NODATA
#endif
    )
        return NetCause::NoSuchHost;
    if (rc != 0) return NetCause::None;
    NetCause first = NetCause::None;
    bool firstSet = false;
    for (const addrinfo* a = list.get(); a; a = a->ai_next) {
        const NetCause c = dialOne(*a, deadline);
        if (c == NetCause::None) return NetCause::None;
        if (!firstSet) {
            first = c;
            firstSet = true;
        }
        if (c == NetCause::Timeout) break;  // the limit is spent
    }
    return first;
}

std::string withNetCause(std::string text, NetCause cause) {
    if (cause == NetCause::None) return text;
    for (std::string_view named : {"connection refused", "no such host", "i/o timeout"})
        if (containsNoCase(text, named)) return text;
    text += netCauseSuffix(cause);
    return text;
}

}  // namespace qx
