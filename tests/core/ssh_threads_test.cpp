// Many dials at once from many threads, each with its own result; run under ThreadSanitizer too.
#include "SshTestSupport.h"
#include "guard.h"
#include "main.h"

#include <gtest/gtest.h>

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

}  // namespace

}  // namespace ssh_threads_test
