#include "ssh/socket_read_ahead.h"

#include "copies.h"
#include "library_binding.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace qx::ssh {

class ReadAhead {
public:
    explicit ReadAhead(int fd) : fd_(fd) {}

    const int fd_;
    std::mutex mu_;
    std::unique_ptr<char[]> data_;  // made with the first read
    size_t at_ = 0, end_ = 0;       // under mu_: what waits is data_[at_, end_)
    std::atomic<bool> pending_{false};
};

namespace {

struct ReadAheadTable {
    std::mutex mu;
    std::unordered_map<int, std::shared_ptr<ReadAhead>> byFd;
    std::atomic<size_t> size{0};  // read without the lock: most processes register nothing
};

// Never destroyed: a session may still read while the process ends.
ReadAheadTable& readAheadTable() {
    static auto* t = new ReadAheadTable;
    return *t;
}

std::shared_ptr<ReadAhead> registeredReadAhead(int fd) {
    ReadAheadTable& t = readAheadTable();
    if (fd < 0 || t.size.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard lock(t.mu);
    const auto it = t.byFd.find(fd);
    return it == t.byFd.end() ? nullptr : it->second;
}

bool readAheadWaits(int fd) {
    const auto r = registeredReadAhead(fd);
    return r && r->pending_.load(std::memory_order_acquire);
}

template <typename Read>
ssize_t readThrough(int fd, void* buf, size_t len, Read read) {
    const auto r = registeredReadAhead(fd);
    if (!r || len == 0) return read(fd, buf, len);
    std::lock_guard lock(r->mu_);
    if (r->at_ == r->end_) {
        if (len >= kReadAhead) return read(fd, buf, len);
        if (!r->data_) r->data_ = std::make_unique_for_overwrite<char[]>(kReadAhead);
        const ssize_t got = read(fd, r->data_.get(), kReadAhead);
        if (got <= 0) return got;  // errno as the read left it
        r->at_ = 0;
        r->end_ = size_t(got);
    }
    const size_t n = std::min(len, r->end_ - r->at_);
    copyBytes(buf, r->data_.get() + r->at_, n);
    r->at_ += n;
    r->pending_.store(r->at_ < r->end_, std::memory_order_release);
    return ssize_t(n);
}

ssize_t boundRecv(int fd, void* buf, size_t len, int flags) {
    // A peek or any other flag reads the socket itself, which only sees past what waits here.
    if (flags != 0) return ::recv(fd, buf, len, flags);
    return readThrough(fd, buf, len, [](int f, void* b, size_t n) { return ::recv(f, b, n, 0); });
}

ssize_t boundRead(int fd, void* buf, size_t len) {
    return readThrough(fd, buf, len, [](int f, void* b, size_t n) { return ::read(f, b, n); });
}

// A socket whose bytes wait here is ready to read whatever the socket says. When every
// descriptor asked about is such a socket asked only about reading, no poll is needed at all.
int boundPoll(pollfd* fds, nfds_t n, int timeout) {
    if (readAheadTable().size.load(std::memory_order_acquire) == 0) return ::poll(fds, n, timeout);
    bool any = false, others = false;
    for (nfds_t i = 0; i < n; ++i) {
        const bool ready = (fds[i].events & POLLIN) && readAheadWaits(fds[i].fd);
        any = any || ready;
        others = others || !ready || (fds[i].events & ~(POLLIN | POLLRDNORM));
    }
    if (!any) return ::poll(fds, n, timeout);
    // The kernel's answer for the rest; when it has none (a failed poll leaves the caller's
    // values), the waiting bytes alone are the answer.
    int count = others ? ::poll(fds, n, 0) : -1;
    const bool answered = count >= 0;
    if (!answered) count = 0;
    for (nfds_t i = 0; i < n; ++i) {
        if (!answered) fds[i].revents = 0;
        if (!(fds[i].events & POLLIN) || !readAheadWaits(fds[i].fd)) continue;
        if (fds[i].revents == 0) ++count;
        fds[i].revents |= POLLIN;
    }
    return count;
}

// libssh closes its descriptor itself after a socket error: what waited for it goes too, so a
// socket that later gets the number never reads it.
int boundClose(int fd) {
    ReadAheadTable& t = readAheadTable();
    if (fd >= 0 && t.size.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(t.mu);
        if (const auto it = t.byFd.find(fd); it != t.byFd.end()) {
            it->second->pending_.store(false, std::memory_order_release);
            t.byFd.erase(it);
            t.size.store(t.byFd.size(), std::memory_order_release);
        }
    }
    return ::close(fd);
}

const LibraryCall kSocketCalls[] = {{"recv", reinterpret_cast<void*>(&boundRecv)},
                                    {"read", reinterpret_cast<void*>(&boundRead)},
                                    {"poll", reinterpret_cast<void*>(&boundPoll)},
                                    {"close", reinterpret_cast<void*>(&boundClose)}};

}  // namespace

std::shared_ptr<ReadAhead> startReadAhead(int fd) {
    if (fd < 0) return nullptr;
    auto r = std::make_shared<ReadAhead>(fd);
    ReadAheadTable& t = readAheadTable();
    std::lock_guard lock(t.mu);
    t.byFd[fd] = r;
    t.size.store(t.byFd.size(), std::memory_order_release);
    return r;
}

void stopReadAhead(const std::shared_ptr<ReadAhead>& readAhead) {
    if (!readAhead) return;
    ReadAheadTable& t = readAheadTable();
    std::lock_guard lock(t.mu);
    const auto it = t.byFd.find(readAhead->fd_);
    if (it == t.byFd.end() || it->second != readAhead) return;
    t.byFd.erase(it);
    t.size.store(t.byFd.size(), std::memory_order_release);
}

bool readAheadPending(const std::shared_ptr<ReadAhead>& readAhead) {
    return readAhead && readAhead->pending_.load(std::memory_order_acquire);
}

int bindSocketReads(void* library) { return bindLibraryCalls(library, kSocketCalls); }

int socketReadsBound(void* library) { return libraryCallsBound(library, kSocketCalls); }

}  // namespace qx::ssh
