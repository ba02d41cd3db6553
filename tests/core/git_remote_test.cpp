// QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags and QXGitAheadBehind against bare repositories
// over file://, and the checks made before any connection.
#include "GitTestRepo.h"

#include "git/git_remote.h"
#include "qx.h"

#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace git_remote_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;
namespace fs = std::filesystem;

std::string msg(const char* text) { return std::string(R"({"message":")") + text + R"(","ok":true})"; }

// A seed repository that publishes to a bare one, and a clone of that bare one to work in.
class GitRemote : public ::testing::Test {
protected:
    void SetUp() override {
        bare = seed.dir().parent_path() / "remote.git";
        gittest::shell("git init -q --bare -b main '" + bare.string() + "'");
        seed.write("a.txt", "a\n");
        seed.commitAll("first");
        seed.git("remote add origin 'file://" + bare.string() + "'");
        seed.git("push -q origin main");
        local.git("clone -q 'file://" + bare.string() + "' .");
    }
    std::string rev(const TempRepo& repo, const std::string& what) const {
        return repo.git("rev-parse " + what).substr(0, 40);
    }
    std::string bareRev(const std::string& what) const {
        auto [ok, out] = gittest::shell("git --git-dir='" + bare.string() + "' rev-parse -q --verify " + what);
        return ok ? out.substr(0, 40) : "";
    }
    std::string call(char* (*fn)(const char*, const char*, const char*, const char*), const char* remote = "") const {
        return take(fn(local.path().c_str(), remote, "", ""));
    }

    TempRepo seed;
    TempRepo local{false};
    fs::path bare;
};

TEST_F(GitRemote, FetchNothingNewThenNewCommits) {
    EXPECT_EQ(call(QXGitFetch), msg("Already up to date"));
    seed.write("b.txt", "b\n");
    seed.commitAll("second");
    seed.git("push -q origin main");
    EXPECT_EQ(call(QXGitFetch, "origin"), msg("Fetched"));
    EXPECT_EQ(rev(local, "origin/main"), rev(seed, "main"));
    EXPECT_EQ(call(QXGitFetch), msg("Already up to date"));
    const json unknown = parsed(call(QXGitFetch, "nope"));
    EXPECT_EQ(unknown["ok"], false);
    EXPECT_EQ(unknown.size(), 2u);
}

TEST_F(GitRemote, PullFastForwardsTheCurrentBranchToItsOwnUpstreamOnly) {
    seed.git("checkout -q -b feature");
    seed.write("f.txt", "f1\n");
    seed.commitAll("feature 1");
    seed.git("push -q origin feature");
    local.git("fetch -q");
    local.git("checkout -q -b feature --track origin/feature");
    // Both move on the remote; the feature branch must follow feature, not main.
    seed.write("f.txt", "f2\n");
    seed.commitAll("feature 2");
    seed.git("push -q origin feature");
    seed.git("checkout -q main");
    seed.write("m.txt", "main moved\n");
    seed.commitAll("main moved");
    seed.git("push -q origin main");

    EXPECT_EQ(call(QXGitPull), msg("Pulled"));
    EXPECT_EQ(local.git("symbolic-ref --short HEAD"), "feature\n");
    EXPECT_EQ(rev(local, "feature"), rev(seed, "feature"));
    EXPECT_EQ(local.read("f.txt"), "f2\n");
    EXPECT_FALSE(fs::exists(local.dir() / "m.txt"));
    EXPECT_EQ(local.git("status --porcelain"), "");
    EXPECT_EQ(call(QXGitPull), msg("Already up to date"));

    // main has no configuration here but a same-named remote branch.
    local.git("checkout -q main");
    local.git("branch --unset-upstream");
    EXPECT_EQ(call(QXGitPull), msg("Pulled"));
    EXPECT_EQ(rev(local, "main"), rev(seed, "main"));

    local.git("checkout -q -b lonely");
    EXPECT_EQ(call(QXGitPull), R"({"error":"no upstream for branch \"lonely\"","ok":false})");
    local.git("checkout -q --detach");
    EXPECT_EQ(call(QXGitPull), R"({"error":"HEAD is detached","ok":false})");
}

TEST_F(GitRemote, PullThatCannotFastForwardChangesNothing) {
    local.write("a.txt", "local\n");
    local.commitAll("local");
    seed.write("a.txt", "remote\n");
    seed.commitAll("remote");
    seed.git("push -q origin main");
    const std::string before = rev(local, "main");
    const json failed = parsed(call(QXGitPull));
    EXPECT_EQ(failed["ok"], false) << failed;
    EXPECT_EQ(rev(local, "main"), before);
    EXPECT_EQ(local.read("a.txt"), "local\n");
}

TEST_F(GitRemote, PushSendsOnlyTheCurrentBranch) {
    EXPECT_EQ(call(QXGitPush), msg("Everything up to date"));
    local.git("checkout -q -b private");
    local.commitAll("private work");
    local.git("checkout -q main");
    local.write("c.txt", "c\n");
    local.commitAll("one new commit");
    EXPECT_EQ(call(QXGitPush), msg("Pushed"));
    EXPECT_EQ(bareRev("refs/heads/main"), rev(local, "main"));
    EXPECT_EQ(bareRev("refs/heads/private"), "");
    EXPECT_EQ(rev(local, "origin/main"), rev(local, "main"));
    EXPECT_EQ(call(QXGitPush), msg("Everything up to date"));

    // A branch whose upstream has another name goes there.
    local.git("checkout -q -b topic");
    local.git("config branch.topic.remote origin");
    local.git("config branch.topic.merge refs/heads/shared-topic");
    local.commitAll("topic work");
    EXPECT_EQ(call(QXGitPush), msg("Pushed"));
    EXPECT_EQ(bareRev("refs/heads/shared-topic"), rev(local, "topic"));
    EXPECT_EQ(bareRev("refs/heads/topic"), "");

    // Rejected: the remote moved on and this is not a fast-forward.
    local.git("checkout -q main");
    seed.git("pull -q origin main");
    seed.commitAll("remote only");
    seed.git("push -q origin main");
    local.commitAll("local only");
    const json rejected = parsed(call(QXGitPush));
    EXPECT_EQ(rejected["ok"], false) << rejected;
    EXPECT_EQ(bareRev("refs/heads/main"), rev(seed, "main"));
}

TEST_F(GitRemote, PushTagsSendsOnlyTheNewOnes) {
    EXPECT_EQ(call(QXGitPushTags), msg("Already up to date"));
    local.git("tag v1");
    local.git("push -q origin v1");
    EXPECT_EQ(call(QXGitPushTags), msg("Already up to date"));
    local.git("tag -a v2 -m two");
    EXPECT_EQ(call(QXGitPushTags), msg("Tags pushed"));
    EXPECT_EQ(bareRev("refs/tags/v2"), rev(local, "refs/tags/v2"));
    EXPECT_EQ(call(QXGitPushTags), msg("Already up to date"));
}

TEST_F(GitRemote, AheadBehindAgainstTheUpstream) {
    local.write("l1.txt", "1\n");
    local.commitAll("local 1");
    local.write("l2.txt", "2\n");
    local.commitAll("local 2");
    seed.write("r.txt", "r\n");
    seed.commitAll("remote 1");
    seed.git("push -q origin main");
    local.git("fetch -q");
    EXPECT_EQ(take(QXGitAheadBehind(local.path().c_str())),
              R"({"ok":true,"upstream":"origin/main","ahead":2,"behind":1})");

    // A configured upstream on another remote is the one counted against.
    local.git("remote add upstream 'file://" + bare.string() + "'");
    local.git("update-ref refs/remotes/upstream/main HEAD~1");
    local.git("config branch.main.remote upstream");
    local.git("config branch.main.merge refs/heads/main");
    EXPECT_EQ(take(QXGitAheadBehind(local.path().c_str())),
              R"({"ok":true,"upstream":"upstream/main","ahead":1,"behind":0})");

    local.git("checkout -q -b nowhere");
    EXPECT_EQ(take(QXGitAheadBehind(local.path().c_str())), R"({"ok":true,"ahead":0,"behind":0})");
    local.git("checkout -q --detach");
    EXPECT_EQ(take(QXGitAheadBehind(local.path().c_str())), R"({"ok":true,"ahead":0,"behind":0})");
    TempRepo fresh;
    EXPECT_EQ(take(QXGitAheadBehind(fresh.path().c_str())), R"({"ok":true,"ahead":0,"behind":0})");
}

TEST(GitRemoteChecks, APasswordForPlainHttpBeyondLoopbackIsRefusedFirst) {
    TempRepo repo;
    repo.commitAll();
    repo.git("remote add origin http://git.example.invalid/r.git");
    const std::string refused =
        R"({"error":"refusing to send a password over unencrypted HTTP; use an https:// remote","ok":false})";
    const std::string path = repo.path();
    for (auto fn : {QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags})
        EXPECT_EQ(take(fn(path.c_str(), "", "ann", "pw")), refused);
    // Without a password the check has nothing to guard: libgit2 tries (and fails to resolve).
    const json tried = parsed(take(QXGitFetch(path.c_str(), "", "ann", "")));
    EXPECT_EQ(tried["ok"], false);
    EXPECT_NE(tried["error"], json(json::parse(refused)["error"]));
    // A push URL is what a push checks.
    repo.git("remote set-url origin http://127.0.0.1:1/r.git");
    repo.git("remote set-url --push origin http://git.example.invalid/r.git");
    EXPECT_EQ(take(QXGitPush(path.c_str(), "", "", "pw")), refused);
    EXPECT_NE(take(QXGitFetch(path.c_str(), "", "", "pw")), refused);
}

TEST(GitRemoteChecks, CredentialsInTheRemoteUrlNeverReachTheReply) {
    TempRepo repo;
    repo.commitAll();
    repo.git("remote add origin 'https://bob:s3cret@127.0.0.1:1/r.git'");
    const std::string path = repo.path();
    // A refused connection, and a URL libgit2 quotes whole in its error.
    for (const char* url : {"https://bob:s3cret@127.0.0.1:1/r.git", "https://bob:s3cret@127.0.0.1:99999/r.git"}) {
        repo.git(std::string("remote set-url origin '") + url + "'");
        for (auto fn : {QXGitFetch, QXGitPush, QXGitPull}) {
            const json failed = parsed(take(fn(path.c_str(), "", "ann", "token-value")));
            ASSERT_EQ(failed["ok"], false) << failed;
            const std::string error = failed["error"];
            EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
            EXPECT_EQ(error.find("bob:"), std::string::npos) << error;
            EXPECT_EQ(error.find("token-value"), std::string::npos) << error;
        }
    }
}

// The scripted pair of servers of redirecting_git_http.py, killed at the end.
class RedirectingServers {
public:
    RedirectingServers() {
        const std::string script = std::string(std::getenv("ORVEL_SOURCE_DIR")) + "/tests/core/redirecting_git_http.py";
        const std::string stateDir = state_.dir().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/usr/bin/python3", "python3", script.c_str(), stateDir.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(state_.dir() / "ports") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::istringstream(gittest::readText(state_.dir() / "ports")) >> redirectPort_ >> signInPort_ >>
            signedRedirectPort_;
    }
    ~RedirectingServers() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int redirectPort() const { return redirectPort_; }
    int signInPort() const { return signInPort_; }
    int signedRedirectPort() const { return signedRedirectPort_; }
    // Every Authorization header the sign-in server received, one a line.
    std::string received() const { return gittest::readText(state_.dir() / "received"); }

private:
    TempRepo state_{false};
    pid_t pid_ = -1;
    int redirectPort_ = 0, signInPort_ = 0, signedRedirectPort_ = 0;
};

TEST(GitRemoteChecks, APasswordGoesOnlyToTheRemotesOwnAddress) {
    RedirectingServers servers;
    ASSERT_GT(servers.redirectPort(), 0);
    TempRepo repo;
    repo.commitAll();
    repo.git("tag v1");
    const std::string path = repo.path();
    const std::string elsewhere = "127.0.0.2:" + std::to_string(servers.signInPort());
    repo.git("remote add origin http://127.0.0.1:" + std::to_string(servers.redirectPort()) + "/r.git");
    // The origin answers 302 to another address, which asks for Basic: nothing is sent there.
    for (auto fn : {QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags}) {
        const json refused = parsed(take(fn(path.c_str(), "", "alice", "s3cret")));
        EXPECT_EQ(refused.value("error", std::string()), "the server sent the sign-in to another address (" +
                                                             elsewhere + "); Orvel did not send the password there")
            << refused.dump();
    }
    EXPECT_EQ(servers.received(), "");
    // Signed in at the origin first, then sent on: the password stays behind as well.
    repo.git("remote set-url origin http://127.0.0.1:" + std::to_string(servers.signedRedirectPort()) + "/r.git");
    for (auto fn : {QXGitFetch, QXGitPull, QXGitPush, QXGitPushTags}) {
        const json refused = parsed(take(fn(path.c_str(), "", "alice", "s3cret")));
        EXPECT_EQ(refused["ok"], false) << refused.dump();
    }
    EXPECT_EQ(servers.received(), "");
    // Asked by the remote's own address, the same password is sent (once).
    repo.git("remote set-url origin http://" + elsewhere + "/r.git");
    const json sent = parsed(take(QXGitFetch(path.c_str(), "", "alice", "s3cret")));
    EXPECT_EQ(sent["ok"], false);
    EXPECT_EQ(servers.received(), "Basic YWxpY2U6czNjcmV0\n");
}

TEST(GitRemoteChecks, PlainHttpBeyondLoopback) {
    for (const char* local : {"http://127.0.0.1/r.git", "http://127.5.6.7:8080/r", "HTTP://LocalHost:80/x",
                              "http://[::1]:9/r", "http://ann:pw@127.0.0.1/r", "https://example.com/r",
                              "ssh://git@example.com/r", "git@example.com:r.git", "file:///tmp/r"})
        EXPECT_FALSE(qx::git::plainHttpBeyondLoopback(local)) << local;
    for (const char* remote : {"http://example.com/r", "http://10.0.0.1/r", "http://127.0.0.1.example.com/r",
                               "http://localhost.example.com/r", "http://127.0.0.1@example.com/r", "http://[::2]/r",
                               "http://127.1/r", "http://[::1/r", "http:///r"})
        EXPECT_TRUE(qx::git::plainHttpBeyondLoopback(remote)) << remote;
}

}  // namespace

}  // namespace git_remote_test
