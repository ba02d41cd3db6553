// The rules of remote commands and shells that need no server: the capped output buffer, exit
// codes from statuses and signals, the replies' key order and empties, and how a failed dial
// reads in each family.
#include "ssh/exec.h"
#include "ssh/shell.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

namespace ssh_exec_unit_test {

using namespace qx::ssh;

namespace {

std::vector<std::string> replyKeys(const qx::Record& r) {
    std::vector<std::string> out;
    for (auto it = r.json().begin(); it != r.json().end(); ++it) out.push_back(it.key());
    return out;
}

TEST(CappedBuffer, KeepsWhatFitsAndCountsEverything) {
    struct Case {
        int64_t limit;
        std::vector<std::string> writes;
        std::string kept;
        int64_t total;
    };
    const std::vector<Case> cases = {
        {10, {"hello", "world", "again"}, "helloworld", 15},
        {10, {"0123456789abc"}, "0123456789", 13},
        {10, {"01234567", "89", "x"}, "0123456789", 11},
        {0, {"abc"}, "", 3},
        {5, {"", "ab"}, "ab", 2},
    };
    for (const auto& c : cases) {
        CappedBuffer b(c.limit);
        for (const auto& w : c.writes) EXPECT_EQ(b.write(w), w.size());  // never short, never failing
        const auto s = b.snapshot();
        EXPECT_EQ(s.kept, c.kept);
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.truncated(), c.total > static_cast<int64_t>(c.kept.size()));
    }
}

TEST(CappedBuffer, TotalPassesFourGigabytes) {
    CappedBuffer b(4);
    const std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 4100; ++i) b.write(chunk);
    EXPECT_EQ(b.snapshot().total, int64_t(4100) << 20);
    EXPECT_EQ(b.snapshot().kept, "zzzz");
}

TEST(CappedBuffer, WritersAndSnapshotsFromManyThreads) {
    CappedBuffer b(1000);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 500; ++n) {
                b.write("0123456789");
                (void)b.snapshot();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(b.snapshot().total, 20000);
    EXPECT_EQ(b.snapshot().kept.size(), 1000u);
}

TEST(ExecExitCode, StatusWinsThenSignalThenNothing) {
    struct Case {
        std::optional<int> status;
        std::string signal;
        int64_t want;
    };
    const std::vector<Case> cases = {
        {0, "", 0},        {3, "", 3},        {255, "", 255},       {1, "TERM", 1},  // the status wins
        {{}, "ABRT", 134}, {{}, "ALRM", 142}, {{}, "FPE", 136},     {{}, "HUP", 129},  {{}, "ILL", 132},
        {{}, "INT", 130},  {{}, "KILL", 137}, {{}, "PIPE", 141},    {{}, "QUIT", 131}, {{}, "SEGV", 139},
        {{}, "TERM", 143}, {{}, "USR1", 128}, {{}, "SIGTERM", 128}, {{}, "term", 128}, {{}, "", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(exitCodeFor(c.status, c.signal), c.want) << c.signal;
}

TEST(ExecReply, KeyOrderAndFailuresNeverReadAsSuccess) {
    ExecResult full;
    full.ok = true;
    full.exitCode = 3;
    full.signal = "TERM";
    full.stdoutData = "out";
    full.stderrData = std::string("\0\xff", 2);
    full.stdoutBytes = 5000000000;
    full.stderrBytes = 2;
    full.stdoutTruncated = full.stderrTruncated = full.timedOut = full.sessionLost = true;
    full.error = "e";
    full.kind = qx::ErrorKind::BadKey;
    full.hint = "h";
    full.hostKey = "k";
    full.keyType = "t";
    full.handle = 7;
    full.remoteAddress = "127.0.0.1:22";
    const auto rec = encodeExec(full);
    EXPECT_EQ(replyKeys(rec),
              (std::vector<std::string>{"ok", "exitCode", "signal", "stdout", "stderr", "stdoutBytes", "stderrBytes",
                                        "stdoutTruncated", "stderrTruncated", "timedOut", "error", "errorKind", "hint",
                                        "hostKey", "keyType", "handle", "sessionLost", "remoteAddress"}));
    EXPECT_EQ(rec.json()["stdout"], "b3V0");
    EXPECT_EQ(rec.json()["stderr"], "AP8=");
    EXPECT_EQ(rec.json()["stdoutBytes"], 5000000000);

    // A failure with the exit code left at 0 still answers -1.
    ExecResult failed;
    failed.error = "The SSH connection was closed";
    EXPECT_EQ(encodeExec(failed).encode(),
              R"({"ok":false,"exitCode":-1,"stdoutBytes":0,"stderrBytes":0,"error":"The SSH connection was closed"})");
    // A time-out is ok with -1, as it stands.
    ExecResult timedOut;
    timedOut.ok = true;
    timedOut.exitCode = -1;
    timedOut.timedOut = timedOut.sessionLost = true;
    EXPECT_EQ(encodeExec(timedOut).encode(),
              R"({"ok":true,"exitCode":-1,"stdoutBytes":0,"stderrBytes":0,"timedOut":true,"sessionLost":true})");
}

TEST(ShellReply, EverythingButOkIsLeftOutWhenEmpty) {
    ShellResult r;
    r.ok = true;
    EXPECT_EQ(encodeShell(r).encode(), R"({"ok":true})");
    r.ok = false;
    r.handle = 3;
    r.data = "hi";
    r.closed = true;
    r.error = "e";
    r.kind = qx::ErrorKind::CertificateChanged;
    r.hint = "h";
    r.hostKey = "k";
    r.keyType = "t";
    r.remoteAddress = "a";
    EXPECT_EQ(encodeShell(r).encode(),
              R"({"ok":false,"handle":3,"data":"aGk=","closed":true,"error":"e","errorKind":"certificateChanged",)"
              R"("hint":"h","hostKey":"k","keyType":"t","remoteAddress":"a"})");
    EXPECT_EQ(kShellBufferCap, size_t(64) * 1024 * 1024);
}

TEST(DialFailureWords, PerFamily) {
    DialResult keyError;
    keyError.error = qx::Error("badKey: the private key could not be read").setKind(qx::ErrorKind::BadKey);
    for (bool shell : {false, true}) {
        auto f = describeDialFailure(keyError, "-----BEGIN OPENSSH PRIVATE KEY-----", shell);
        EXPECT_EQ(f.error, "The SSH key could not be read");
        EXPECT_EQ(f.hint, "Check the private key text on the credential, and its passphrase if it has one.");
        EXPECT_EQ(f.kind, qx::ErrorKind::BadKey);
        f = describeDialFailure(keyError, "unreadable key file /k: permission denied", shell);
        EXPECT_EQ(f.error, "unreadable key file /k: permission denied");
        EXPECT_EQ(f.hint, "");
        EXPECT_EQ(f.kind, qx::ErrorKind::BadKey);
    }

    DialResult hostKey;
    hostKey.error = qx::Error("ssh: handshake failed: orvel: certificate untrusted");
    hostKey.outcome.hex = std::string(64, 'a');
    hostKey.outcome.type = "ssh-ed25519";
    hostKey.outcome.remote = "127.0.0.1:2222";
    hostKey.outcome.kind = qx::ErrorKind::UntrustedCertificate;
    auto f = describeDialFailure(hostKey, "", false);
    EXPECT_EQ(f.error, "Host key not trusted");
    EXPECT_EQ(f.hint, "");
    EXPECT_EQ(f.hostKey, std::string(64, 'a'));
    EXPECT_EQ(f.keyType, "ssh-ed25519");
    EXPECT_EQ(f.remoteAddress, "127.0.0.1:2222");
    EXPECT_EQ(describeDialFailure(hostKey, "", true).hint, "The server's SSH host key has not been trusted yet.");
    hostKey.outcome.kind = qx::ErrorKind::CertificateChanged;
    EXPECT_EQ(describeDialFailure(hostKey, "", false).error, "Host key has changed");
    EXPECT_EQ(describeDialFailure(hostKey, "", false).hint, "");
    EXPECT_EQ(describeDialFailure(hostKey, "", true).hint,
              "The server presented a different host key than the one you trusted.");

    DialResult refused;
    refused.error = qx::Error("dial tcp 127.0.0.1:1: connect: connection refused");
    f = describeDialFailure(refused, "", true);
    EXPECT_EQ(f.error, "dial tcp 127.0.0.1:1: connect: connection refused");
    EXPECT_FALSE(f.kind.has_value());
    EXPECT_EQ(f.hint, "");
}

}  // namespace

}  // namespace ssh_exec_unit_test
