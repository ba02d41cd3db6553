// Eight threads run different commands on one exec client at once, each in its own channel;
// every one must get exactly its own input back, its own error text and its own exit status.
// Run under ThreadSanitizer too.
#include "SshReplySupport.h"
#include "guard.h"

#include <gtest/gtest.h>

#include <thread>

namespace ssh_exec_threads_test {

using namespace sshtest;

namespace {

TEST(SshExecThreads, EightThreadsShareOneClient) {
    const auto sshd = orveltest::requirePeer("sshd");
    QXSetSSHKeepalive(1);  // the keepalive's round trips share the client lock with the commands
    const SshdArgs a(sshd);
    const Json opened =
        reply(QXSSHClientOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), "", "", a.pins.c_str(), a.port, 30));
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();

    constexpr int kThreads = 8;
    constexpr int kRounds = 3;
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                // Sizes differ per thread, from a few bytes to several of our 64000-byte windows.
                std::string input = "thread " + std::to_string(i) + " round " + std::to_string(round) + "\n";
                while (input.size() < static_cast<size_t>(i) * 40000 + 10) input += input;
                const std::string command =
                    "cat; printf 'err-" + std::to_string(i) + "' >&2; exit " + std::to_string(10 + i);
                const Json j = reply(QXSSHClientExec(h, command.c_str(), b64(input).c_str(), 60, 8 << 20));
                std::string& f = failures[static_cast<size_t>(i)];
                if (!j.value("ok", false))
                    f += "not ok: " + j.dump() + "; ";
                else if (bytesOf(j, "stdout") != input)
                    f += "wrong stdout; ";
                else if (bytesOf(j, "stderr") != "err-" + std::to_string(i))
                    f += "wrong stderr; ";
                else if (j["exitCode"].get<int64_t>() != 10 + i)
                    f += "wrong exit code " + j["exitCode"].dump() + "; ";
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "thread " << i;
    EXPECT_EQ(QXSSHClientAlive(h), 1);
    QXSSHClientClose(h);
    // No command's waiting thread outlives its command.
    EXPECT_TRUE(waitUntil(std::chrono::seconds(10), [] {
        for (const auto& name : qx::liveThreadNames())
            if (name.rfind("ssh-exec", 0) == 0) return false;
        return true;
    }));
    QXSetSSHKeepalive(30);
}

}  // namespace

}  // namespace ssh_exec_threads_test
