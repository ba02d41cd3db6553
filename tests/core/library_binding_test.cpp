// A loaded library's copies and socket calls bound to the core's: copies that equal a plain
// copy at every size, alignment and overlap; slots changed only in the library asked about and
// only while they hold the C library's own function; libssh bound as it loads; and a
// registered socket read ahead in large pieces, answered in order, polled as ready while its
// bytes wait, and never read by a later socket that gets its number.
#include "copies.h"
#include "library_binding.h"
#include "ssh/socket_read_ahead.h"
#include "ssh/ssh_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace library_binding_test {

namespace {

using Copy = void* (*)(void*, const void*, size_t);
using CheckedCopy = void* (*)(void*, const void*, size_t, size_t);
using Recv = ssize_t (*)(int, void*, size_t, int);
using Read = ssize_t (*)(int, void*, size_t);
using Poll = int (*)(pollfd*, nfds_t, int);
using Close = int (*)(int);

struct Probe {
    void* handle = nullptr;
    Copy memcpy_ = nullptr;
    Copy memmove_ = nullptr;
    CheckedCopy checked = nullptr;
    Recv recv_ = nullptr;
    Read read_ = nullptr;
    Poll poll_ = nullptr;
    Close close_ = nullptr;
};

// Opened once; the copies are bound by the first test that asks.
Probe& probe() {
    static Probe p = [] {
        Probe q;
        q.handle = ::dlopen(ORVEL_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!q.handle) return q;
        q.memcpy_ = reinterpret_cast<Copy>(::dlsym(q.handle, "probe_memcpy"));
        q.memmove_ = reinterpret_cast<Copy>(::dlsym(q.handle, "probe_memmove"));
        q.checked = reinterpret_cast<CheckedCopy>(::dlsym(q.handle, "probe_checked_copy"));
        q.recv_ = reinterpret_cast<Recv>(::dlsym(q.handle, "probe_recv"));
        q.read_ = reinterpret_cast<Read>(::dlsym(q.handle, "probe_read"));
        q.poll_ = reinterpret_cast<Poll>(::dlsym(q.handle, "probe_poll"));
        q.close_ = reinterpret_cast<Close>(::dlsym(q.handle, "probe_close"));
        return q;
    }();
    return p;
}

Probe& boundProbe() {
    Probe& p = probe();
    qx::bindLibraryCopies(p.handle);
    qx::ssh::bindSocketReads(p.handle);
    return p;
}

std::vector<char> pattern(size_t n, unsigned seed) {
    std::vector<char> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : v) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return v;
}

// Copies n bytes inside one buffer from `from` to `to` (either may be first, they may overlap)
// with `copy`, and answers whether the buffer then reads as a plain copy would leave it.
template <typename CopyFn>
bool copiesLikeAPlainCopy(CopyFn copy, size_t n, size_t from, size_t to) {
    std::vector<char> buffer = pattern(std::max(from, to) + n + 64, unsigned(n + from * 7 + to * 13));
    std::vector<char> expected = buffer;
    const std::vector<char> source(buffer.begin() + long(from), buffer.begin() + long(from + n));
    std::copy(source.begin(), source.end(), expected.begin() + long(to));
    copy(buffer.data() + to, buffer.data() + from, n);
    return buffer == expected;
}

TEST(Copies, MatchAPlainCopyAtEverySizeAlignmentAndOverlap) {
    Probe& p = boundProbe();
    ASSERT_NE(p.memcpy_, nullptr) << ::dlerror();
    const size_t sizes[] = {0, 1, 63, 2047, 2048, 2049, 4096, 4097, 65536 + 13};
    const size_t offsets[] = {0, 1, 17, 33, 63};
    for (size_t n : sizes) {
        for (size_t a : offsets) {
            for (size_t b : offsets) {
                // Apart: the destination past the source's end, then before its start.
                const size_t apart = n + 128;
                EXPECT_TRUE(copiesLikeAPlainCopy(qx::copyBytes, n, a, apart + b)) << n << " " << a << " " << b;
                EXPECT_TRUE(copiesLikeAPlainCopy(qx::copyBytes, n, apart + a, b)) << n << " " << a << " " << b;
                EXPECT_TRUE(copiesLikeAPlainCopy(p.memcpy_, n, a, apart + b)) << n << " " << a << " " << b;
            }
            // Overlapping, by a little and by a lot, either way: what memmove promises.
            for (size_t shift : {size_t(1), size_t(31), size_t(2048), size_t(4095), n > 1 ? n - 1 : 1}) {
                const size_t base = 4096 + a;
                EXPECT_TRUE(copiesLikeAPlainCopy(qx::copyBytes, n, base, base + shift)) << n << " +" << shift;
                EXPECT_TRUE(copiesLikeAPlainCopy(qx::copyBytes, n, base + shift, base)) << n << " -" << shift;
                EXPECT_TRUE(copiesLikeAPlainCopy(p.memmove_, n, base, base + shift)) << n << " +" << shift;
                EXPECT_TRUE(copiesLikeAPlainCopy(p.memmove_, n, base + shift, base)) << n << " -" << shift;
            }
        }
    }
}

void* notOurs(void* d, const void*, size_t) { return d; }

TEST(LibraryBinding, ChangesOnlyTheLibrarysOwnSlotsThatHoldTheCLibrarysFunction) {
    // A second build of the probe, under another name: a library of its own, with its own slots.
    void* second = ::dlopen(ORVEL_SECOND_PROBE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << ::dlerror();
    auto secondCopy = reinterpret_cast<Copy>(::dlsym(second, "probe_memcpy"));
    EXPECT_EQ(qx::bindLibraryCopies(nullptr), 0);
    EXPECT_EQ(qx::libraryCopiesBound(second), 0);
    EXPECT_EQ(qx::ssh::socketReadsBound(second), 0);
    // A slot that holds someone else's function is theirs: left alone.
    const qx::LibraryCall other[] = {{"memcpy", reinterpret_cast<void*>(&notOurs)}};
    EXPECT_EQ(qx::bindLibraryCalls(second, other), 1);
    EXPECT_EQ(qx::bindLibraryCopies(second), 2);  // memmove and the fortified copy
    EXPECT_EQ(qx::libraryCopiesBound(second), 2);
    char dst[8] = {};
    secondCopy(dst, "bound", 6);
    EXPECT_STREQ(dst, "") << "the other binding holds";
    // The first probe: its own three, bound once or twice alike, and the second one's binding
    // changed nothing there.
    Probe& p = probe();
    ASSERT_NE(p.handle, nullptr) << ::dlerror();
    EXPECT_EQ(qx::bindLibraryCopies(p.handle), 3);
    EXPECT_EQ(qx::bindLibraryCopies(p.handle), 3);
    EXPECT_EQ(qx::libraryCopiesBound(p.handle), 3);
    EXPECT_EQ(qx::ssh::bindSocketReads(p.handle), 4);
    EXPECT_EQ(qx::ssh::socketReadsBound(p.handle), 4);
    p.memcpy_(dst, "bound", 6);
    EXPECT_STREQ(dst, "bound");
}

TEST(LibraryBindingDeathTest, AFortifiedCopyPastItsRoomStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Probe& p = boundProbe();
    ASSERT_NE(p.checked, nullptr);
    char small[16] = {};
    const std::vector<char> big(64, 'x');
    EXPECT_EQ(p.checked(small, big.data(), sizeof small, sizeof small), small);
    EXPECT_DEATH(p.checked(small, big.data(), big.size(), sizeof small), "");
}

TEST(LibraryBinding, LibsshIsBoundAsItLoads) {
    ASSERT_TRUE(qx::sshLibrary().ok());
    void* libssh = ::dlopen("libssh.so.4", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libssh, nullptr);
    EXPECT_EQ(qx::libraryCopiesBound(libssh), 3);
    EXPECT_EQ(qx::ssh::socketReadsBound(libssh), 4);
    ::dlclose(libssh);
}

// A connected pair of sockets with `bytes` written into one end, to be read at the other.
struct Pair {
    int reader = -1, writer = -1;
    explicit Pair(size_t bytes, unsigned seed = 1) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        reader = fds[0];
        writer = fds[1];
        const int room = 1 << 20;
        ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        sent = pattern(bytes, seed);
        size_t done = 0;
        while (done < sent.size()) {
            const ssize_t w = ::send(writer, sent.data() + done, sent.size() - done, MSG_DONTWAIT);
            if (w <= 0) break;
            done += size_t(w);
        }
        sent.resize(done);
    }
    ~Pair() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
    }
    int queued() const {
        int n = -1;
        ::ioctl(reader, FIONREAD, &n);
        return n;
    }
    std::vector<char> sent;
};

TEST(ReadAhead, ARegisteredSocketIsReadInLargePiecesAndAnsweredInOrder) {
    Probe& p = boundProbe();
    Pair pair(3 * qx::ssh::kReadAhead + 1000);
    ASSERT_EQ(pair.sent.size(), 3 * qx::ssh::kReadAhead + 1000);
    auto r = qx::ssh::startReadAhead(pair.reader);
    std::vector<char> got(pair.sent.size());
    size_t at = 0;
    // libssh's reads: 4 KiB at a time, the first taking a whole piece off the socket.
    ssize_t n = p.recv_(pair.reader, got.data(), 4096, 0);
    ASSERT_EQ(n, 4096);
    at += 4096;
    EXPECT_EQ(pair.queued(), int(pair.sent.size() - qx::ssh::kReadAhead));
    EXPECT_TRUE(qx::ssh::readAheadPending(r));
    // A peek reads the socket itself and takes nothing that waits.
    char peeked = 0;
    EXPECT_EQ(p.recv_(pair.reader, &peeked, 1, MSG_PEEK), 1);
    EXPECT_EQ(peeked, pair.sent[qx::ssh::kReadAhead]);
    // The same piece answers read as well as recv, and a read of more than waits gets what waits.
    n = p.read_(pair.reader, got.data() + at, 1000);
    ASSERT_EQ(n, 1000);
    at += 1000;
    n = p.recv_(pair.reader, got.data() + at, qx::ssh::kReadAhead, 0);
    ASSERT_EQ(n, ssize_t(qx::ssh::kReadAhead - 5096));
    at += size_t(n);
    EXPECT_FALSE(qx::ssh::readAheadPending(r));
    while (at < got.size()) {
        n = p.recv_(pair.reader, got.data() + at, std::min<size_t>(4096, got.size() - at), 0);
        ASSERT_GT(n, 0);
        at += size_t(n);
    }
    EXPECT_EQ(got, pair.sent);
    EXPECT_EQ(pair.queued(), 0);
    EXPECT_EQ(p.recv_(pair.reader, got.data(), 4096, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    qx::ssh::stopReadAhead(r);
}

TEST(ReadAhead, ASocketNotRegisteredIsReadAsAsked) {
    Probe& p = boundProbe();
    Pair pair(20000);
    auto elsewhere = qx::ssh::startReadAhead(pair.writer);  // another socket's registration
    std::vector<char> got(4096);
    ASSERT_EQ(p.recv_(pair.reader, got.data(), got.size(), 0), 4096);
    EXPECT_EQ(pair.queued(), 20000 - 4096);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), pair.sent.begin()));
    qx::ssh::stopReadAhead(elsewhere);
}

TEST(ReadAhead, ASocketIsPolledAsReadyWhileItsBytesWaitHere) {
    Probe& p = boundProbe();
    Pair pair(8192);
    Pair idle(0);
    auto r = qx::ssh::startReadAhead(pair.reader);
    char buf[4096];
    ASSERT_EQ(p.recv_(pair.reader, buf, sizeof buf, 0), 4096);
    ASSERT_EQ(pair.queued(), 0);  // the socket itself is empty now
    // Alone and asked only about reading: ready without asking the kernel.
    pollfd one{pair.reader, POLLIN, 0};
    EXPECT_EQ(p.poll_(&one, 1, 10000), 1);
    EXPECT_EQ(one.revents, POLLIN);
    // Beside a socket with nothing to read, and asked about writing too: the kernel's answer for
    // the rest, with reading added.
    pollfd two[2] = {{idle.reader, POLLIN, 0}, {pair.reader, POLLIN | POLLOUT, 0}};
    EXPECT_EQ(p.poll_(two, 2, 10000), 1);
    EXPECT_EQ(two[0].revents, 0);
    EXPECT_EQ(two[1].revents, POLLIN | POLLOUT);
    // A poll the kernel refuses (more entries than the process may open) still answers the
    // waiting bytes, and nothing the caller left in the other entries.
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    const rlimit few{64, was.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<pollfd> many(100, pollfd{-1, POLLIN, short(0x7f)});
    many[0] = {pair.reader, POLLIN | POLLOUT, short(0x7f)};
    const int refused = p.poll_(many.data(), many.size(), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(many[0].revents, POLLIN);
    EXPECT_TRUE(std::all_of(many.begin() + 1, many.end(), [](const pollfd& f) { return f.revents == 0; }));
    ASSERT_EQ(p.recv_(pair.reader, buf, sizeof buf, 0), 4096);
    EXPECT_FALSE(qx::ssh::readAheadPending(r));
    // Drained: the kernel's answer again (nothing to read within the wait).
    EXPECT_EQ(p.poll_(&one, 1, 0), 0);
    qx::ssh::stopReadAhead(r);
}

TEST(ReadAhead, ALaterSocketOnTheSameNumberNeverReadsTheOldOnesBytes) {
    Probe& p = boundProbe();
    char buf[4096];
    // libssh closes its descriptor itself after a socket error, with bytes still waiting.
    auto old = std::make_unique<Pair>(50000, 1);
    const int number = old->reader;
    auto r = qx::ssh::startReadAhead(number);
    ASSERT_EQ(p.recv_(number, buf, sizeof buf, 0), 4096);
    ASSERT_TRUE(qx::ssh::readAheadPending(r));
    ASSERT_EQ(p.close_(number), 0);
    old->reader = -1;
    EXPECT_FALSE(qx::ssh::readAheadPending(r));
    Pair next(30000, 2);
    ASSERT_EQ(next.reader, number) << "the lowest free number is reused";
    ASSERT_EQ(p.recv_(number, buf, sizeof buf, 0), 4096);
    EXPECT_TRUE(std::equal(buf, buf + sizeof buf, next.sent.begin()));
    EXPECT_EQ(next.queued(), 30000 - 4096);  // not registered: read as asked
    // The old client's late stop leaves the new registration alone.
    auto second = qx::ssh::startReadAhead(number);
    qx::ssh::stopReadAhead(r);
    ASSERT_EQ(p.recv_(number, buf, sizeof buf, 0), 4096);
    EXPECT_TRUE(std::equal(buf, buf + sizeof buf, next.sent.begin() + 4096));
    EXPECT_EQ(next.queued(), 0);
    EXPECT_TRUE(qx::ssh::readAheadPending(second));
    // A socket closed behind libssh's back and its number registered again: nothing carries over.
    ::close(next.reader);
    Pair third(10000, 3);
    ASSERT_EQ(third.reader, number);
    auto again = qx::ssh::startReadAhead(number);
    ASSERT_EQ(p.recv_(number, buf, sizeof buf, 0), 4096);
    EXPECT_TRUE(std::equal(buf, buf + sizeof buf, third.sent.begin()));
    next.reader = -1;
    qx::ssh::stopReadAhead(second);
    qx::ssh::stopReadAhead(again);
}

}  // namespace

}  // namespace library_binding_test
