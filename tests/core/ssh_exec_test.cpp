// Remote commands through the C interface against OpenSSH sshd and the scripted asyncssh
// server: persistent clients and one-shot commands, capped output, standard input, exit
// statuses and signals, the time-out that ends the connection, dial failures and Alive.
#include "SshReplySupport.h"
#include "support/TcpRelay.h"

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace ssh_exec_test {

using namespace sshtest;

namespace {

class SshExec : public ::testing::Test {
protected:
    void SetUp() override {
        sshd_ = orveltest::requirePeer("sshd");
        resetSshSettings();
    }
    SshdArgs args() const { return SshdArgs(sshd_); }

    Json open(const SshdArgs& a) const {
        return reply(QXSSHClientOpen(a.host.c_str(), a.user.c_str(), a.password.c_str(), a.key.c_str(),
                                     a.passphrase.c_str(), a.pins.c_str(), a.port, 10));
    }
    int64_t openHandle() const {
        const Json j = open(args());
        EXPECT_TRUE(j["ok"].get<bool>()) << j.dump();
        return j.value("handle", int64_t(0));
    }
    static Json exec(int64_t h, const std::string& command, const std::string& stdinB64 = "", int timeout = 30,
                     int limit = 0) {
        return reply(QXSSHClientExec(h, command.c_str(), stdinB64.c_str(), timeout, limit));
    }
    Json oneShot(const SshdArgs& a, const std::string& command, const std::string& stdinB64 = "") const {
        return reply(QXSSHExec(a.host.c_str(), a.user.c_str(), a.password.c_str(), a.key.c_str(), a.passphrase.c_str(),
                               a.pins.c_str(), command.c_str(), stdinB64.c_str(), a.port, 10, 30, 0));
    }

    orveltest::Peer sshd_;
};

// A failure reply: ok false, exit code -1 (never a success to a caller reading only the code),
// both byte counts present.
void expectFailure(const Json& j, const std::string& error) {
    EXPECT_FALSE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(str(j, "error"), error) << j.dump();
    ASSERT_TRUE(j.contains("exitCode") && j.contains("stdoutBytes") && j.contains("stderrBytes")) << j.dump();
    EXPECT_EQ(j["exitCode"].get<int64_t>(), -1) << j.dump();
    EXPECT_EQ(j["stdoutBytes"].get<int64_t>(), 0) << j.dump();
    EXPECT_EQ(j["stderrBytes"].get<int64_t>(), 0) << j.dump();
}

TEST_F(SshExec, OpenAnswersTheDialInKeyOrder) {
    const Json j = open(args());
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(keys(j), (std::vector<std::string>{"ok", "exitCode", "stdoutBytes", "stderrBytes", "hostKey", "keyType",
                                                 "handle", "remoteAddress"}));
    EXPECT_EQ(str(j, "hostKey"), args().pins);
    EXPECT_EQ(str(j, "keyType"), "ssh-ed25519");
    EXPECT_EQ(str(j, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port()));
    QXSSHClientClose(j["handle"].get<int64_t>());
}

TEST_F(SshExec, OutputIsCappedAndCounted) {
    const int64_t h = openHandle();
    struct Case {
        int limit;
        size_t kept;
    };
    for (const Case c : {Case{0, 262144}, Case{10, 10}, Case{-5, 262144}}) {
        const Json j = exec(h, "head -c 300000 /dev/zero; printf oops >&2", "", 30, c.limit);
        ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
        EXPECT_EQ(j["exitCode"].get<int64_t>(), 0);
        EXPECT_EQ(bytesOf(j, "stdout"), std::string(c.kept, '\0')) << c.limit;
        EXPECT_EQ(j["stdoutBytes"].get<int64_t>(), 300000);
        EXPECT_TRUE(j.value("stdoutTruncated", false));
        EXPECT_EQ(j["stderrBytes"].get<int64_t>(), 4);
        EXPECT_EQ(bytesOf(j, "stderr"), c.limit == 10 ? "oops" : "oops");
        EXPECT_FALSE(j.contains("stderrTruncated"));
        EXPECT_FALSE(j.contains("signal") || j.contains("hint") || j.contains("error") || j.contains("timedOut"))
            << j.dump();
    }
    // A command that writes nothing: no stdout key, the counts still there.
    const Json quiet = exec(h, "true");
    EXPECT_EQ(keys(quiet), (std::vector<std::string>{"ok", "exitCode", "stdoutBytes", "stderrBytes"}));
    QXSSHClientClose(h);
}

TEST_F(SshExec, ExitStatusesAndSignals) {
    const int64_t h = openHandle();
    struct Case {
        std::string command;
        int64_t exitCode;
        std::string signal;
    };
    for (const auto& c : std::vector<Case>{{"exit 3", 3, ""},
                                           {"kill -TERM $$", 143, "TERM"},
                                           {"kill -HUP $$", 129, "HUP"},
                                           {"kill -KILL $$", 137, "KILL"},
                                           {"echo fine", 0, ""}}) {
        const Json j = exec(h, c.command);
        ASSERT_TRUE(j["ok"].get<bool>()) << c.command << ": " << j.dump();
        EXPECT_EQ(j["exitCode"].get<int64_t>(), c.exitCode) << c.command;
        EXPECT_EQ(str(j, "signal"), c.signal) << c.command;
        EXPECT_FALSE(j.contains("hint")) << j.dump();
    }
    QXSSHClientClose(h);
}

TEST_F(SshExec, StandardInput) {
    const int64_t h = openHandle();
    Json j = exec(h, "cat", "aGVsbG8=");
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(str(j, "stdout"), "aGVsbG8=");

    // More input than the SSH window holds, echoed back while it is still being sent.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    j = exec(h, "cat", b64(big), 60, 4 << 20);
    ASSERT_TRUE(j["ok"].get<bool>()) << str(j, "error") << ": " << str(j, "hint");
    EXPECT_EQ(j["stdoutBytes"].get<int64_t>(), static_cast<int64_t>(big.size()));
    EXPECT_TRUE(bytesOf(j, "stdout") == big);

    // Input that is not Base64: nothing runs.
    const std::string marker = "/tmp/orvel-exec-marker-" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    j = exec(h, "touch " + marker, "!!");
    expectFailure(j, "Bad stdin encoding");
    struct stat st {};
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << "the command ran";
    // The same command with good input does run, so the check above means something.
    j = exec(h, "touch " + marker + " && rm " + marker + " && echo ran");
    EXPECT_EQ(bytesOf(j, "stdout"), "ran\n");
    QXSSHClientClose(h);
}

TEST_F(SshExec, TimeOutEndsTheConnection) {
    const int64_t h = openHandle();
    const auto started = std::chrono::steady_clock::now();
    // Three seconds: the limit also covers opening the channel, slow on a loaded machine.
    Json j = exec(h, "echo started; sleep 10", "", 3);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_TRUE(j.value("timedOut", false));
    EXPECT_EQ(j["exitCode"].get<int64_t>(), -1);
    EXPECT_TRUE(j.value("sessionLost", false));
    EXPECT_EQ(bytesOf(j, "stdout"), "started\n");
    EXPECT_LT(took, std::chrono::seconds(8));

    j = exec(h, "true");
    expectFailure(j, "Could not open a session");
    EXPECT_TRUE(j.value("sessionLost", false));
    EXPECT_FALSE(str(j, "hint").empty());
    EXPECT_EQ(QXSSHClientAlive(h), 0);
    QXSSHClientClose(h);
    // After Close the handle is unknown.
    expectFailure(exec(h, "true"), "The SSH connection was closed");
}

TEST_F(SshExec, CloseWhileACommandRuns) {
    const int64_t h = openHandle();
    // Closed once the command is past its first line, however slowly a loaded machine got there.
    const std::string marker = "/tmp/orvel-exec-begun-" + std::to_string(::getpid());
    ::unlink(marker.c_str());
    auto running = std::async(std::launch::async,
                              [h, marker] { return exec(h, "echo begun; touch " + marker + "; sleep 20", "", 60); });
    struct stat st {};
    ASSERT_TRUE(waitUntil(std::chrono::seconds(30), [&] { return ::stat(marker.c_str(), &st) == 0; }));
    ::unlink(marker.c_str());
    // The line left before the marker was made; a moment for it to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto closed = std::chrono::steady_clock::now();
    QXSSHClientClose(h);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
    const Json j = running.get();
    EXPECT_FALSE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(j["exitCode"].get<int64_t>(), -1);
    EXPECT_TRUE(j.value("sessionLost", false));
    EXPECT_FALSE(str(j, "error").empty());
    EXPECT_EQ(bytesOf(j, "stdout"), "begun\n");
}

TEST_F(SshExec, ChannelClosedWithoutAnExitStatus) {
    const auto peer = orveltest::requirePeer("asyncssh");
    SshdArgs a = args();
    a.host = peer.get("host");
    a.port = peer.port();
    a.user = "nostatus";
    a.password = peer.get("password");
    a.pins = fingerprintHex(peer.get("host_ed25519"));
    const Json opened = open(a);
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    const int64_t h = opened["handle"].get<int64_t>();
    const Json j = exec(h, "anything");
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(j["exitCode"].get<int64_t>(), -1);
    EXPECT_EQ(str(j, "hint"), "the server closed the channel without reporting an exit status");
    EXPECT_EQ(bytesOf(j, "stdout"), "partial output\n");
    EXPECT_FALSE(j.contains("sessionLost"));
    QXSSHClientClose(h);
}

TEST_F(SshExec, UnknownClosedAndBlank) {
    expectFailure(exec(987654, "true"), "The SSH connection was closed");
    EXPECT_TRUE(exec(987654, "true").value("sessionLost", false));
    const int64_t h = openHandle();
    expectFailure(exec(h, "   \t "), "No command given");
    QXSSHClientClose(h);
    QXSSHClientClose(h);  // twice is harmless
    const Json j = exec(h, "true");
    expectFailure(j, "The SSH connection was closed");
    EXPECT_TRUE(j.value("sessionLost", false));
    // The stdin is decoded before the handle is looked up.
    expectFailure(exec(987654, "true", "%%%"), "Bad stdin encoding");
}

TEST_F(SshExec, OneShot) {
    Json j = oneShot(args(), "echo hi; echo there >&2; exit 4");
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    EXPECT_EQ(bytesOf(j, "stdout"), "hi\n");
    EXPECT_EQ(bytesOf(j, "stderr"), "there\n");
    EXPECT_EQ(j["exitCode"].get<int64_t>(), 4);
    EXPECT_EQ(str(j, "hostKey"), args().pins);

    // Blank commands and bad input never dial: the relay in front of sshd sees no connection.
    orveltest::TcpRelay relay("127.0.0.1", sshd_.port());
    SshdArgs viaRelay = args();
    viaRelay.port = relay.port();
    expectFailure(oneShot(viaRelay, "   "), "No command given");
    expectFailure(oneShot(viaRelay, "   ", "!!"), "Bad stdin encoding");  // decoded first
    EXPECT_EQ(relay.connections(), 0);
    j = oneShot(viaRelay, "cat", "aGVsbG8=");
    EXPECT_EQ(str(j, "stdout"), "aGVsbG8=") << j.dump();
    EXPECT_EQ(relay.connections(), 1);
}

TEST_F(SshExec, DialFailures) {
    const std::string hint = "Check the private key text on the credential, and its passphrase if it has one.";
    struct Case {
        std::string name;
        std::function<void(SshdArgs&)> set;
        std::string error;
        std::string kind;
        std::string hint;
        bool hostKey;
    };
    const std::vector<Case> cases = {
        {"no pins", [](SshdArgs& a) { a.pins = ""; }, "Host key not trusted", "untrustedCertificate", "", true},
        {"wrong pin", [](SshdArgs& a) { a.pins = std::string(64, '0'); }, "Host key has changed", "certificateChanged",
         "", true},
        {"garbage key", [](SshdArgs& a) { a.key = "garbage"; }, "The SSH key could not be read", "badKey", hint, false},
        {"unreadable key file", [](SshdArgs& a) { a.key = "unreadable key file /nope: no such file"; },
         "unreadable key file /nope: no such file", "badKey", "", false},
    };
    for (const auto& c : cases) {
        SshdArgs a = args();
        c.set(a);
        for (const Json& j : {open(a), oneShot(a, "true")}) {
            expectFailure(j, c.error);
            EXPECT_EQ(str(j, "errorKind"), c.kind) << c.name;
            EXPECT_EQ(str(j, "hint"), c.hint) << c.name;
            EXPECT_FALSE(j.contains("handle"));
            if (c.hostKey) {
                EXPECT_EQ(str(j, "hostKey"), args().pins) << c.name;
                EXPECT_EQ(str(j, "keyType"), "ssh-ed25519") << c.name;
                EXPECT_EQ(str(j, "remoteAddress"), "127.0.0.1:" + std::to_string(sshd_.port())) << c.name;
            }
        }
    }
}

TEST_F(SshExec, AliveFollowsTheServer) {
    EXPECT_EQ(QXSSHClientAlive(987654), 0);
    const int64_t direct = openHandle();
    EXPECT_EQ(QXSSHClientAlive(direct), 1);
    QXSSHClientClose(direct);
    EXPECT_EQ(QXSSHClientAlive(direct), 0);

    orveltest::TcpRelay relay("127.0.0.1", sshd_.port());
    SshdArgs a = args();
    a.port = relay.port();
    const Json j = open(a);
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    const int64_t h = j["handle"].get<int64_t>();
    EXPECT_EQ(QXSSHClientAlive(h), 1);
    relay.pause();
    const auto paused = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSSHClientAlive(h), 0);
    const auto took = std::chrono::steady_clock::now() - paused;
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::seconds(9));
    relay.resume();
    QXSSHClientClose(h);
}

}  // namespace

}  // namespace ssh_exec_test
