// Many dials at once from many threads, each with its own result, and many connections through
// one tunnel while it is closed; run under ThreadSanitizer too.
#include "SshCycleSupport.h"
#include "SshTestSupport.h"
#include "guard.h"
#include "main.h"
#include "qx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace ssh_threads_test {

namespace {

TEST(SshDialThreads, EightThreadsDialAtOnce) {
    const auto sshd = orveltest::requirePeer("sshd");
    QXSetSSHKeepalive(1);
    const std::string goodPin = sshtest::fingerprintHex(sshd.get("host_ed25519"));
    ASSERT_EQ(goodPin.size(), 64u);
    std::vector<qx::ssh::DialResult> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = sshtest::sshdRequest(sshd);
            r.timeout = std::chrono::seconds(30);
            if (i % 4 == 3) r.pinSpec = std::string(64, '0');  // every fourth must fail as changed
            if (i % 4 == 2) r.password = "wrong";
            results[i] = qx::ssh::sshDial(r);
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (i % 4 == 3) {
            EXPECT_FALSE(r.ok());
            EXPECT_EQ(r.outcome.kind, qx::ErrorKind::CertificateChanged);
        } else if (i % 4 == 2) {
            EXPECT_FALSE(r.ok());
            EXPECT_NE(sshtest::errorText(r).find("unable to authenticate"), std::string::npos) << sshtest::errorText(r);
        } else {
            ASSERT_TRUE(r.ok()) << i << ": " << sshtest::errorText(r);
            EXPECT_EQ(r.outcome.auth, "password");
            EXPECT_EQ(r.outcome.hex, goodPin);
        }
    }
    // The keepalives run against the clients while other threads close them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<std::thread> closers;
    for (auto& r : results)
        if (r.client) closers.emplace_back([c = r.client] { c->close(); });
    for (auto& t : closers) t.join();
    results.clear();
    // Every keepalive ends once its client is closed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto keepalives = [] {
        int n = 0;
        for (const auto& name : qx::liveThreadNames()) n += name.rfind("ssh-keepalive", 0) == 0;
        return n;
    };
    while (keepalives() > 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(keepalives(), 0);
    QXSetSSHKeepalive(30);
}

// The first line a connection through the tunnel reads (the target is sshd itself, which
// speaks first); "" when the connection was refused or closed.
std::string bannerThrough(int port) { return sshtest::firstLineVia(port, std::chrono::seconds(30)); }

TEST(SshTunnelThreads, ConnectionsRaceEachOtherAndClose) {
    const auto sshd = orveltest::requirePeer("sshd");
    const std::string pin = sshtest::fingerprintHex(sshd.get("host_ed25519"));
    for (int round = 0; round < 2; ++round) {
        char* text = QXSSHTunnelOpen(sshd.get("host").c_str(), sshd.get("user").c_str(), sshd.get("password").c_str(),
                                     "", "", pin.c_str(), "127.0.0.1", sshd.port(), sshd.port(), 30);
        const auto r = nlohmann::json::parse(text);
        std::free(text);
        ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
        const int port = r["localPort"].get<int>();
        const int64_t handle = r["handle"].get<int64_t>();
        std::atomic<int> served{0};
        std::vector<std::thread> threads;
        // Eight connections at once race for the pending forward; in the second round Close
        // races them too.
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                if (bannerThrough(port).rfind("SSH-2.0-OpenSSH", 0) == 0) ++served;
            });
        if (round == 1) threads.emplace_back([handle] { QXSSHTunnelClose(handle); });
        for (auto& t : threads) t.join();
        if (round == 0) {
            EXPECT_EQ(served.load(), 8);
        }
        QXSSHTunnelClose(handle);
        EXPECT_TRUE(bannerThrough(port).empty());
    }
}

// Eight threads run every family's open and close and every kind of failed dial at once; each
// socket is given back exactly once, so the count ends where it began.
TEST(SshDescriptorThreads, EightThreadsCycleEveryFamily) {
    const auto sshd = orveltest::requirePeer("sshd");
    sshtest::resetSshSettings();
    sshtest::HangUpServer hangUp;
    ASSERT_GT(hangUp.port(), 0);
    const sshtest::SshdArgs args(sshd);
    const auto cycles = sshtest::sshOpenCloseCycles();
    const auto failing = sshtest::sshFailedDials(sshd, hangUp.port());
    const int before = sshtest::socketCount();
    std::vector<std::string> faults(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < faults.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at another family, so different families overlap.
            for (size_t i = 0; i < cycles.size() && faults[t].empty(); ++i) {
                const auto& c = cycles[(i + t) % cycles.size()];
                if (const std::string f = c.run(args); !f.empty()) faults[t] = std::string(c.name) + ": " + f;
            }
            for (size_t i = 0; i < failing.size() && faults[t].empty(); ++i) {
                const auto& d = failing[(i + t) % failing.size()];
                if (const std::string f = sshtest::failOnce(d); !f.empty()) faults[t] = std::string(d.name) + ": " + f;
            }
        });
    for (auto& t : threads) t.join();
    for (const auto& f : faults) EXPECT_EQ(f, "");
    EXPECT_LE(sshtest::socketsSettleAt(before), before);
}

}  // namespace

}  // namespace ssh_threads_test
