// SFTP handles against a scripted server that misbehaves after the sign-in (hostile_sftp.py,
// started here): a download that stalls while the connection stays up, and replies that put the
// stream out of step. Close never hangs, a silent server ends the session, and a desync ends it.
#include "SqlExecSupport.h"
#include "SshTestSupport.h"
#include "XferTestSupport.h"
#include "qx.h"
#include "transfer/xfer_sftp.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

// Defined only when the AddressSanitizer runtime is linked in.
extern "C" __attribute__((weak)) void __asan_init();

namespace xfer_sftp_hostile_test {

using xfertest::Json;
using xfertest::reply;
using xfertest::str;
using Clock = std::chrono::steady_clock;

long residentKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    if (f) std::fclose(f);
    return kb;
}

class HostileSftpServer {
public:
    HostileSftpServer() {
        const std::string script = std::string(std::getenv("ORVEL_SOURCE_DIR")) + "/tests/core/hostile_sftp.py";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), state_.path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string portFile = state_ / "port";
        sshtest::waitFor(std::chrono::seconds(30), [&] { return xfertest::exists(portFile); });
        port_ = std::atoi(xfertest::readFile(portFile).c_str());
        pin_ = sshtest::fingerprintHex(state_ / "host.pub");
    }
    ~HostileSftpServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    // What the gap scenario sent: {replies, bytes} of data.
    std::pair<long long, long long> served() const {
        const std::string text = xfertest::readFile(state_ / "served-gap");
        long long replies = 0, bytes = 0;
        std::sscanf(text.c_str(), "%lld %lld", &replies, &bytes);
        return {replies, bytes};
    }

    // An SFTP handle signed in as the scenario's user; 0 when the open failed.
    int64_t open(const std::string& scenario) const {
        const Json j = reply(QXXferSFTPOpen("127.0.0.1", scenario.c_str(), "any", "", "", pin_.c_str(), port_, 10));
        EXPECT_TRUE(j.value("ok", false)) << j.dump();
        return j.value("handle", int64_t(0));
    }

private:
    xfertest::TempDir state_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string pin_;
};

class SftpMisbehaving : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(server_.port(), 0); }
    void TearDown() override { qx::xfer::setSftpIdleLimitForTests(0); }

    // Runs a call on a thread of its own, detached, so a call that hangs fails the test instead
    // of holding it; the answer arrives through the future.
    template <class Call>
    static auto aside(Call call) {
        auto done = std::make_shared<std::promise<decltype(call())>>();
        auto future = done->get_future();
        std::thread([done, call] { done->set_value(call()); }).detach();
        return future;
    }
    static std::future<Json> downloadAside(int64_t h, const std::string& local) {
        return aside([h, local] { return reply(QXXferDownload(h, "big", local.c_str())); });
    }

    HostileSftpServer server_;
    xfertest::TempDir local_;
};

// Close while a download waits on the stalled server: the download is stopped and Close
// returns at once; nothing is left in the local folder.
TEST_F(SftpMisbehaving, CloseDuringAStalledDownloadReturns) {
    const int64_t h = server_.open("stall");
    ASSERT_NE(h, 0);
    auto download = downloadAside(h, local_ / "big");
    ASSERT_TRUE(sshtest::waitFor(std::chrono::seconds(20), [&] { return QXXferProgress(h) >= (1 << 20); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server is silent now

    auto closed = aside([h] {
        const auto start = Clock::now();
        QXXferClose(h);
        return Clock::now() - start;
    });
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Close hangs";
    EXPECT_LT(closed.get(), std::chrono::seconds(5));
    ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(str(download.get(), "errorKind"), "cancelled");
    EXPECT_EQ(str(reply(QXXferList(h, ".")), "errorKind"), "sessionLost");
    EXPECT_TRUE(xfertest::tempSiblingsIn(local_.path()).empty());
    EXPECT_FALSE(xfertest::exists(local_ / "big"));
}

// A request whose reply never comes ends the session after the idle limit: the download
// fails, the local file is not made, and the next call reports the lost session. Bytes that
// keep coming on the connection without being a reply (debug messages) do not hold it open.
TEST_F(SftpMisbehaving, SilentServerEndsTheSessionAfterTheIdleLimit) {
    qx::xfer::setSftpIdleLimitForTests(2);
    for (const char* scenario : {"stall", "chatter"}) {
        SCOPED_TRACE(scenario);
        const int64_t h = server_.open(scenario);
        ASSERT_NE(h, 0);
        const auto start = Clock::now();
        auto download = downloadAside(h, local_ / "big");
        ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the download never ends";
        EXPECT_GE(Clock::now() - start, std::chrono::seconds(2));
        const Json j = download.get();
        EXPECT_FALSE(j.value("ok", true)) << j.dump();
        EXPECT_FALSE(xfertest::exists(local_ / "big"));
        EXPECT_TRUE(xfertest::tempSiblingsIn(local_.path()).empty());
        EXPECT_EQ(str(reply(QXXferStat(h, "big")), "errorKind"), "sessionLost");
        QXXferClose(h);
    }
}

// A server that never answers the first read but answers every other one: the client stops
// asking once a bounded amount waits for the missing block, and the reply deadline ends the
// download without the file (unbounded, the whole 64 MiB file came and was held).
TEST_F(SftpMisbehaving, DataAheadOfAMissingBlockIsHeldWithinABound) {
    // Long enough for the scripted server to answer the later reads on a loaded machine under
    // AddressSanitizer before the client gives up.
    qx::xfer::setSftpIdleLimitForTests(6);
    const int64_t h = server_.open("gap");
    ASSERT_NE(h, 0);
    const auto start = Clock::now();
    Json j;
    const long before = residentKb();
    const long peakKb = sqltest::peakResidentKbDuring([&] {
        auto download = downloadAside(h, local_ / "big");
        ASSERT_EQ(download.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the download never ends";
        j = download.get();
    });
    EXPECT_GE(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_FALSE(j.value("ok", true)) << j.dump();
    EXPECT_EQ(str(j, "error"), "Timed out") << j.dump();
    const auto [replies, bytes] = server_.served();
    EXPECT_GT(replies, 0);
    EXPECT_LE(bytes, 16ll << 20);
    ASSERT_GT(peakKb, 0) << "the peak resident size cannot be reset here";
    // AddressSanitizer keeps freed memory resident, so the peak says nothing under its runtime.
    if (&__asan_init == nullptr) {
        EXPECT_LT(peakKb - before, 32 * 1024) << "kB more at the peak";
    }
    EXPECT_FALSE(xfertest::exists(local_ / "big"));
    EXPECT_TRUE(xfertest::tempSiblingsIn(local_.path()).empty());
    QXXferClose(h);
}

// The subsystem's error stream carries no replies, and a server may write to it without end:
// its bytes are dropped as they come, so the download arrives whole and they are never held
// (kept, the 64 MiB of them stayed in memory).
TEST_F(SftpMisbehaving, TheErrorStreamIsDroppedAsItComes) {
    const int64_t h = server_.open("noise");
    ASSERT_NE(h, 0);
    Json j;
    const long before = residentKb();
    const long peakKb =
        sqltest::peakResidentKbDuring([&] { j = reply(QXXferDownload(h, "file", (local_ / "noisy").c_str())); });
    EXPECT_EQ(j.value("bytes", int64_t(0)), 4 << 20) << j.dump();
    EXPECT_EQ(xfertest::readFile(local_ / "noisy"), std::string(4 << 20, 'E'));
    ASSERT_GT(peakKb, 0) << "the peak resident size cannot be reset here";
    // AddressSanitizer keeps freed memory resident, so the peak says nothing under its runtime.
    if (&__asan_init == nullptr) {
        EXPECT_LT(peakKb - before, 32 * 1024) << "kB more at the peak";
    }
    QXXferClose(h);
}

// A reply the client cannot match to its request leaves the stream unreadable: the call and
// every later one report the lost session, so the app reconnects.
TEST_F(SftpMisbehaving, RepliesOutOfStepEndTheSession) {
    for (const std::string scenario : {"badid", "huge"}) {
        SCOPED_TRACE(scenario);
        const int64_t h = server_.open(scenario);
        ASSERT_NE(h, 0);
        const Json first = reply(QXXferStat(h, "file"));
        EXPECT_EQ(str(first, "errorKind"), "sessionLost") << first.dump();
        const Json second = reply(QXXferList(h, "."));
        EXPECT_EQ(str(second, "errorKind"), "sessionLost") << second.dump();
        QXXferClose(h);
    }
}

// A server may offer large reads; the client still asks at most 256 KiB at a time, and the
// file arrives whole.
TEST_F(SftpMisbehaving, ReadsStayBoundedWhateverTheServerOffers) {
    const int64_t h = server_.open("limits");
    ASSERT_NE(h, 0);
    const Json j = reply(QXXferDownload(h, "big", (local_ / "big").c_str()));
    EXPECT_EQ(j.value("bytes", int64_t(0)), 3 * 1024 * 1024) << j.dump();
    EXPECT_EQ(xfertest::readFile(local_ / "big"), std::string(3 * 1024 * 1024, 'L'));
    QXXferClose(h);
}

}  // namespace xfer_sftp_hostile_test
