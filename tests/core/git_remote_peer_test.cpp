// Fetch and push over the git-http peer (smart HTTP with basic authentication) and over SSH on
// the sshd peer through its agent, with libgit2's own host-key check.
#include "GitTestRepo.h"

#include "qx.h"
#include "support/Peers.h"

#include <unistd.h>

namespace git_remote_peer_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;
namespace fs = std::filesystem;

std::string msg(const char* text) { return std::string(R"({"message":")") + text + R"(","ok":true})"; }

// A bare repository published from a seed, in a folder the serving user owns.
class Published {
public:
    Published(const fs::path& folder, const std::string& owner) : owner_(owner) {
        // The git tool refuses repositories another user owns unless told they are safe; only
        // the global configuration (the test home's) may say so.
        const fs::path global = fs::path(std::getenv("HOME")) / ".gitconfig";
        if (gittest::readText(global).find("directory = *") == std::string::npos)
            gittest::writeText(global, "[safe]\n\tdirectory = *\n");
        std::string tmpl = (folder / "r-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
        holder_ = tmpl;
        fs::permissions(holder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        bare_ = holder_ / "r.git";
        gittest::shell("git init -q --bare -b main '" + bare_.string() + "'");
        // Every reference update the remote receives, one line each.
        gittest::writeText(bare_ / "hooks" / "pre-receive", "#!/bin/sh\ncat >> \"$GIT_DIR/received.log\"\n");
        fs::permissions(bare_ / "hooks" / "pre-receive", fs::perms::owner_all | fs::perms::group_read |
                                                             fs::perms::group_exec | fs::perms::others_read |
                                                             fs::perms::others_exec);
        seed.write("a.txt", "a\n");
        seed.commitAll("first");
        publish();
    }
    ~Published() {
        std::error_code ec;
        fs::remove_all(holder_, ec);
    }
    // Pushes the seed's main straight into the folder, then hands the files to the owner.
    void publish() {
        seed.git("push -q '" + bare_.string() + "' main");
        if (::geteuid() == 0 && !owner_.empty()) gittest::shell("chown -R '" + owner_ + "' '" + holder_.string() + "'");
    }
    std::string relative(const fs::path& root) const { return fs::relative(bare_, root).string(); }
    const fs::path& bare() const { return bare_; }
    std::string received() const { return gittest::readText(bare_ / "received.log"); }
    std::string bareRev(const std::string& what) const {
        auto [ok, out] = gittest::shell("git --git-dir='" + bare_.string() + "' rev-parse -q --verify " + what);
        return ok ? out.substr(0, 40) : "";
    }

    TempRepo seed;

private:
    std::string owner_;
    fs::path holder_;
    fs::path bare_;
};

// A clone of the published repository whose origin is `url`.
void cloneInto(const TempRepo& local, const Published& from, const std::string& url) {
    local.git("clone -q '" + from.bare().string() + "' .");
    local.git("remote set-url origin '" + url + "'");
}

struct LogLine {
    std::string method, path;
    bool authorization = false;
    std::string user;  // "" when none came
};

std::vector<LogLine> requestsFor(const orveltest::Peer& peer, const std::string& pathPart) {
    std::vector<LogLine> out;
    std::istringstream in(gittest::readText(peer.get("log")));
    for (std::string line; std::getline(in, line);) {
        const json j = json::parse(line, nullptr, false);
        if (j.is_discarded() || j["path"].get<std::string>().find(pathPart) == std::string::npos) continue;
        out.push_back(
            {j["method"], j["path"], j["authorization"], j["user"].is_string() ? j["user"].get<std::string>() : ""});
    }
    return out;
}

class GitHttp : public ::testing::Test {
protected:
    void SetUp() override {
        peer = orveltest::requirePeer("git-http");
        published = std::make_unique<Published>(peer.get("repos"), peer.get("owner"));
        name = published->relative(peer.get("repos"));
    }
    std::string url(const std::string& area) const { return peer.get("url") + "/" + area + "/" + name; }

    orveltest::Peer peer;
    std::unique_ptr<Published> published;
    std::string name;
    TempRepo local{false};
};

TEST_F(GitHttp, PasswordWithAnEmptyUserSignsInAsGit) {
    cloneInto(local, *published, url("auth"));
    published->seed.write("b.txt", "b\n");
    published->seed.commitAll("second");
    published->publish();
    const std::string password = peer.get("password");
    EXPECT_EQ(take(QXGitFetch(local.path().c_str(), "", "", password.c_str())), msg("Fetched"));
    EXPECT_EQ(local.git("rev-parse origin/main"), published->seed.git("rev-parse main"));
    const auto seen = requestsFor(peer, name);
    ASSERT_FALSE(seen.empty());
    size_t signedIn = 0;
    for (const auto& r : seen) {
        if (!r.authorization) continue;
        ++signedIn;
        EXPECT_EQ(r.user, "git") << r.path;
    }
    EXPECT_GE(signedIn, 1u);
}

TEST_F(GitHttp, NoPasswordSendsNoAuthorizationHeader) {
    cloneInto(local, *published, url("open"));
    published->seed.write("b.txt", "b\n");
    published->seed.commitAll("second");
    published->publish();
    EXPECT_EQ(take(QXGitPull(local.path().c_str(), "origin", "ann", "")), msg("Pulled"));
    EXPECT_EQ(local.read("b.txt"), "b\n");
    const auto seen = requestsFor(peer, name);
    ASSERT_FALSE(seen.empty());
    for (const auto& r : seen) EXPECT_FALSE(r.authorization) << r.path;

    // The signed-in area asks for one; with no password there is nothing to give.
    local.git("remote set-url origin '" + url("auth") + "'");
    const json refused = parsed(take(QXGitFetch(local.path().c_str(), "", "ann", "")));
    EXPECT_EQ(refused,
              (json{{"error", "unable to authenticate: the remote asks for a user and password"}, {"ok", false}}));
}

TEST_F(GitHttp, AWrongPasswordIsOfferedOnceAndFails) {
    cloneInto(local, *published, url("auth"));
    const json failed = parsed(take(QXGitFetch(local.path().c_str(), "", "ann", "wrong-password")));
    EXPECT_EQ(failed,
              (json{{"error", "unable to authenticate: the remote refused the user and password"}, {"ok", false}}));
    size_t offered = 0;
    for (const auto& r : requestsFor(peer, name)) offered += r.authorization ? 1 : 0;
    EXPECT_EQ(offered, 1u);
}

TEST_F(GitHttp, PushAndPushTagsAsANamedUser) {
    cloneInto(local, *published, url("auth"));
    local.write("c.txt", "c\n");
    local.commitAll("from local");
    local.git("tag v1");
    const std::string password = peer.get("password");
    EXPECT_EQ(take(QXGitPush(local.path().c_str(), "", "ann", password.c_str())), msg("Pushed"));
    EXPECT_EQ(published->bareRev("refs/heads/main"), local.git("rev-parse main").substr(0, 40));
    EXPECT_EQ(take(QXGitPush(local.path().c_str(), "", "ann", password.c_str())), msg("Everything up to date"));
    EXPECT_EQ(take(QXGitPushTags(local.path().c_str(), "", "ann", password.c_str())), msg("Tags pushed"));
    EXPECT_EQ(published->bareRev("refs/tags/v1"), local.git("rev-parse v1").substr(0, 40));
    // Only the tag the remote lacks is sent.
    local.git("tag -a v2 -m two");
    const std::string before = published->received();
    EXPECT_EQ(take(QXGitPushTags(local.path().c_str(), "", "ann", password.c_str())), msg("Tags pushed"));
    const std::string sent = published->received().substr(before.size());
    EXPECT_NE(sent.find(" refs/tags/v2\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("refs/tags/v1"), std::string::npos) << sent;
    EXPECT_EQ(take(QXGitPushTags(local.path().c_str(), "", "ann", password.c_str())), msg("Already up to date"));
    bool receivedAsAnn = false;
    for (const auto& r : requestsFor(peer, name)) {
        if (r.authorization) {
            EXPECT_EQ(r.user, "ann");
        }
        if (r.path.find("git-receive-pack") != std::string::npos && r.method == "POST") receivedAsAnn = r.user == "ann";
    }
    EXPECT_TRUE(receivedAsAnn);
}

// ---- SSH ----------------------------------------------------------------------------------------

class GitSsh : public ::testing::Test {
protected:
    void SetUp() override {
        sshd = orveltest::requirePeer("sshd");
        user = sshd.get("agent_git_user");
        ::setenv("SSH_AUTH_SOCK", sshd.get("agent_socket").c_str(), 1);
        // Outside the private test home: the signed-in user must be able to reach it.
        published = std::make_unique<Published>("/tmp", user);
        sshUrl = "ssh://" + user + "@127.0.0.1:" + sshd.get("port") + published->bare().string();
        cloneInto(local, *published, sshUrl);
        published->seed.write("b.txt", "b\n");
        published->seed.commitAll("second");
        published->publish();
    }
    void TearDown() override { ::unsetenv("SSH_AUTH_SOCK"); }
    fs::path knownHosts() const { return fs::path(std::getenv("HOME")) / ".ssh" / "known_hosts"; }

    orveltest::Peer sshd;
    std::string user;
    std::unique_ptr<Published> published;
    std::string sshUrl;
    TempRepo local{false};
};

TEST_F(GitSsh, FetchThroughTheAgentOnlyWithAKnownHostKey) {
    std::error_code ec;
    fs::remove(knownHosts(), ec);
    const json unknown = parsed(take(QXGitFetch(local.path().c_str(), "", "", "")));
    ASSERT_EQ(unknown["ok"], false) << unknown;
    const std::string hostKeyText = unknown["error"];
    EXPECT_EQ(hostKeyText, "invalid or unknown remote ssh hostkey");
    EXPECT_NE(local.git("rev-parse origin/main"), published->seed.git("rev-parse main"));

    std::string lines;
    for (const char* key : {"host_ed25519", "host_ecdsa", "host_rsa"}) {
        std::string pub = gittest::readText(sshd.get(key));
        lines += "[127.0.0.1]:" + sshd.get("port") + " " + pub.substr(0, pub.find('\n')) + "\n";
    }
    gittest::writeText(knownHosts(), lines);
    EXPECT_EQ(take(QXGitFetch(local.path().c_str(), "", "", "")), msg("Fetched"));
    EXPECT_EQ(local.git("rev-parse origin/main"), published->seed.git("rev-parse main"));
}

}  // namespace

}  // namespace git_remote_peer_test
