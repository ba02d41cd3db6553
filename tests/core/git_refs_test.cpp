// Tags, branches, checkout and fast-forward merge.
#include "GitTestRepo.h"

#include "git/git_refs.h"
#include "qx.h"
#include "reply.h"

namespace git_refs_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

const std::string kOK = R"({"ok":true})";
const std::string kDirtySwitch =
    R"({"error":"the working tree has uncommitted changes; commit, stage-and-commit, or discard them before switching branches","ok":false})";

std::string rev(const TempRepo& repo, const std::string& what) { return repo.git("rev-parse " + what).substr(0, 40); }

using gittest::commitDated;

TEST(GitNames, BranchAndTagRules) {
    for (const char* good : {"feature/login", "release-1.2", "a.lock/b", "a@b", "caf\xc3\xa9", "bad\xff"})
        EXPECT_TRUE(qx::git::branchNameValid(good)) << good;
    const std::vector<std::string> bad = {"",
                                          "@",
                                          "-x",
                                          ".x",
                                          "/x",
                                          "x/",
                                          "x.",
                                          "x.lock",
                                          "a..b",
                                          "a//b",
                                          "a@{b",
                                          "a/.b",
                                          "a b",
                                          "a\tb",
                                          "a\x7f"
                                          "b",
                                          "a~b",
                                          "a^b",
                                          "a:b",
                                          "a?b",
                                          "a*b",
                                          "a[b",
                                          "a\\b",
                                          std::string("a\0b", 3),
                                          "a\nb"};
    for (const auto& name : bad) EXPECT_FALSE(qx::git::branchNameValid(name)) << name;

    TempRepo repo;
    repo.commitAll();
    const std::string path = repo.path();
    // Through the interface (a NUL cannot cross it), with the name quoted and escaped.
    for (const auto& name : bad) {
        if (name.find('\0') != std::string::npos) continue;
        const json branch = parsed(take(QXGitBranchCreate(path.c_str(), name.c_str())));
        EXPECT_EQ(branch["error"].get<std::string>().rfind("invalid branch name \"", 0), 0u) << branch;
        const json tag = parsed(take(QXGitTagCreate(path.c_str(), name.c_str(), "m", "", "", "")));
        EXPECT_EQ(tag["error"].get<std::string>().rfind("invalid tag name \"", 0), 0u) << tag;
    }
    for (const char* good : {"feature/login", "release-1.2", "a@b"}) {
        EXPECT_EQ(take(QXGitTagCreate(path.c_str(), good, "", "", "", "")), kOK) << good;
        EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), good)), kOK) << good;
    }
    // Our rules let a.lock/b through; libgit2's own reference rules then refuse it.
    EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), "a.lock/b")),
              R"({"error":"the given reference name 'refs/heads/a.lock/b' is not valid","ok":false})");
    EXPECT_EQ(take(QXGitCheckout(path.c_str(), "main")), kOK);
    for (const char* good : {"feature/login", "release-1.2", "a@b"}) {
        EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), good, 1)), kOK) << good;
        EXPECT_EQ(take(QXGitTagDelete(path.c_str(), good)), kOK) << good;
    }
    EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), "a b")), R"({"error":"invalid branch name \"a b\"","ok":false})");
    EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), "a\\\"b")),
              R"({"error":"invalid branch name \"a\\\\\\\"b\"","ok":false})");
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v 1", "", "", "", "")),
              R"({"error":"invalid tag name \"v 1\"","ok":false})");
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "a\tb", "", "", "", "")),
              R"({"error":"invalid tag name \"a\\tb\"","ok":false})");
    EXPECT_EQ(repo.git("for-each-ref '--format=%(refname)'"), "refs/heads/main\n");
}

TEST(GitTags, ListNewestFirstWithTheTaggedCommitsId) {
    TempRepo repo;
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v0", "", "", "", "")), R"({"error":"no commits yet","ok":false})");
    EXPECT_EQ(take(QXGitTags(path.c_str())), R"({"ok":true,"tags":[]})");
    const std::string old = commitDated(repo, "old", "2001-02-03T04:05:00+02:00");
    const std::string head = commitDated(repo, "head", "2002-02-03T04:05:00-03:00");

    // Annotated on the old commit (tagged now), lightweight on HEAD (its author date).
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v1", "Release one", old.c_str(), "Tagger", "t@example.invalid")), kOK);
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "light", "", "", "", "")), kOK);
    const json tags = parsed(take(QXGitTags(path.c_str())));
    ASSERT_EQ(tags["ok"], true) << tags;
    ASSERT_EQ(tags["tags"].size(), 2u) << tags;
    EXPECT_EQ(tags["tags"][0]["name"], "v1");
    EXPECT_EQ(tags["tags"][0]["hash"], old);
    EXPECT_NE(rev(repo, "refs/tags/v1"), old);  // the tag object's own id is not listed
    EXPECT_EQ(tags["tags"][1], (json{{"name", "light"}, {"hash", head}, {"date", "2002-02-03 04:05"}}));
    EXPECT_EQ(repo.git("cat-file -p v1").find("tagger Tagger <t@example.invalid> "),
              repo.git("cat-file -p v1").find("tagger"));

    // Again; an id that names no commit; a tagger left empty is written as given.
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v1", "", "", "", "")),
              R"({"error":"tag \"v1\" already exists","ok":false})");
    EXPECT_EQ(rev(repo, "refs/tags/v1^{commit}"), old);
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v2", "", "deadbeef", "", "")),
              R"({"error":"no commit deadbeef","ok":false})");
    const std::string missing(40, 'a');
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "v2", "m", missing.c_str(), "", "")),
              R"({"error":"no commit )" + missing + R"(","ok":false})");
    EXPECT_EQ(take(QXGitTagCreate(path.c_str(), "anon", "note", "", "", "")), kOK);
    EXPECT_NE(repo.git("cat-file -p anon").find("\ntagger  <> "), std::string::npos) << repo.git("cat-file -p anon");

    EXPECT_EQ(take(QXGitTagDelete(path.c_str(), "light")), kOK);
    EXPECT_EQ(repo.git("tag -l"), "anon\nv1\n");
    const json gone = parsed(take(QXGitTagDelete(path.c_str(), "light")));
    EXPECT_EQ(gone["ok"], false);
    EXPECT_EQ(parsed(take(QXGitTagDelete(path.c_str(), "../heads/main")))["ok"], false);
    EXPECT_EQ(repo.git("branch --list main"), "* main\n");
}

TEST(GitBranches, FreshRepositoryAndByteOrder) {
    TempRepo repo;
    EXPECT_EQ(take(QXGitBranches(repo.path().c_str())), R"({"ok":true,"current":"","branches":[]})");
    repo.commitAll();
    for (const char* b : {"b", "A", "a", "Z/x"}) repo.git(std::string("branch ") + b);
    EXPECT_EQ(take(QXGitBranches(repo.path().c_str())),
              R"({"ok":true,"current":"main","branches":["A","Z/x","a","b","main"]})");
    repo.git("checkout -q --detach");
    EXPECT_EQ(parsed(take(QXGitBranches(repo.path().c_str())))["current"], "");
}

// A branch whose name is not UTF-8 is listed as shown text with its bytes beside it.
TEST(GitBranches, NamesThatAreNotUtf8CarryTheirBytes) {
    TempRepo repo;
    repo.commitAll();
    repo.git("branch x");
    EXPECT_EQ(parsed(take(QXGitBranches(repo.path().c_str()))).contains("branchesBase64"), false);
    repo.git("checkout -q -b \"$(printf 'bad\\377')\"");
    const json listed = parsed(take(QXGitBranches(repo.path().c_str())));
    EXPECT_EQ(listed["branches"], json::array({"bad\xEF\xBF\xBD", "main", "x"})) << listed.dump();
    EXPECT_EQ(listed.value("branchesBase64", json()),
              json::array({qx::base64Encode("bad\xff"), qx::base64Encode("main"), qx::base64Encode("x")}));
    EXPECT_EQ(listed.value("currentBase64", json()), qx::base64Encode("bad\xff"));
    EXPECT_EQ(parsed(take(QXGitStatus(repo.path().c_str()))).value("branchBase64", json()),
              qx::base64Encode("bad\xff"));
    // The bytes name the branch.
    EXPECT_EQ(take(QXGitCheckout(repo.path().c_str(), "x")), R"({"ok":true})");
    EXPECT_EQ(take(QXGitBranchDelete(repo.path().c_str(), "bad\xff", 1)), R"({"ok":true})");
}

TEST(GitCheckout, UntrackedFilesDoNotBlockChangesDoAndNothingIsOverwritten) {
    TempRepo repo;
    const std::string path = repo.path();
    repo.write("a.txt", "a\n");
    repo.commitAll("base");
    repo.git("checkout -q -b other");
    repo.write("a.txt", "other\n");
    repo.write("new.txt", "from other\n");
    repo.commitAll("other");
    repo.git("checkout -q main");

    repo.write("scratch.txt", "mine\n");
    EXPECT_EQ(take(QXGitCheckout(path.c_str(), "other")), kOK);
    EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "other\n");
    EXPECT_EQ(repo.read("a.txt"), "other\n");
    EXPECT_EQ(repo.read("scratch.txt"), "mine\n");
    EXPECT_EQ(repo.git("status --porcelain"), "?? scratch.txt\n");

    EXPECT_EQ(take(QXGitCheckout(path.c_str(), "main")), kOK);
    repo.write("a.txt", "edited\n");
    EXPECT_EQ(take(QXGitCheckout(path.c_str(), "other")), kDirtySwitch);
    EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "main\n");
    repo.git("checkout -q -- a.txt");

    // An untracked file the target tracks: refused, HEAD and the file unchanged.
    repo.write("new.txt", "precious\n");
    const json refused = parsed(take(QXGitCheckout(path.c_str(), "other")));
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(repo.read("new.txt"), "precious\n");
    EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "main\n");
    EXPECT_EQ(repo.read("a.txt"), "a\n");

    EXPECT_EQ(parsed(take(QXGitCheckout(path.c_str(), "nope")))["ok"], false);
}

TEST(GitBranchCreate, SwitchesAndKeepsLocalChanges) {
    TempRepo repo;
    const std::string path = repo.path();
    EXPECT_EQ(parsed(take(QXGitBranchCreate(path.c_str(), "topic")))["ok"], false);  // no commits yet
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.write("a.txt", "changed\n");
    repo.write("s.txt", "staged\n");
    repo.git("add s.txt");
    EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), "feature/login")), kOK);
    EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "feature/login\n");
    EXPECT_EQ(rev(repo, "feature/login"), rev(repo, "main"));
    EXPECT_EQ(repo.git("status --porcelain"), " M a.txt\nA  s.txt\n");
    EXPECT_EQ(take(QXGitBranchCreate(path.c_str(), "main")),
              R"({"error":"branch \"main\" already exists","ok":false})");
}

TEST(GitBranchDelete, MergedUnmergedForcedCurrentAndConfig) {
    TempRepo repo;
    const std::string path = repo.path();
    repo.commitAll("base");
    repo.git("branch old");
    repo.commitAll("ahead");
    repo.git("checkout -q -b side");
    repo.commitAll("side only");
    repo.git("checkout -q main");
    repo.git("config branch.old.remote origin");
    repo.git("config branch.old.merge refs/heads/old");

    EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), "old", 0)), kOK);
    EXPECT_FALSE(gittest::shell("cd '" + path + "' && git config --get branch.old.remote").first);
    EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), "side", 0)),
              R"({"error":"branch \"side\" is not fully merged","ok":false})");
    EXPECT_EQ(repo.git("branch --list side"), "  side\n");
    EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), "side", 1)), kOK);  // no config section: fine
    EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), "main", 1)),
              R"({"error":"cannot delete the current branch \"main\"","ok":false})");
    EXPECT_EQ(take(QXGitBranchDelete(path.c_str(), "nope", 0)), R"({"error":"no branch named \"nope\"","ok":false})");
    EXPECT_EQ(repo.git("branch '--format=%(refname:short)'"), "main\n");
}

class GitMerge : public ::testing::Test {
protected:
    void SetUp() override {
        repo.write("a.txt", "base\n");
        repo.commitAll("base");
        repo.git("branch equal");
        repo.git("branch behind");
        repo.git("checkout -q -b ahead");
        repo.write("a.txt", "ahead\n");
        repo.write("dir/new.txt", "new\n");
        repo.commitAll("ahead");
        repo.git("checkout -q -b diverged main");
        repo.write("d.txt", "d\n");
        repo.commitAll("diverged");
        repo.git("checkout -q main");
        repo.write("m.txt", "m\n");
        repo.commitAll("main moves");
        repo.git("branch -f behind HEAD~1");
        repo.git("branch -f equal HEAD");
    }
    std::string merge(const char* branch) { return take(QXGitMergeFF(repo.path().c_str(), branch)); }
    TempRepo repo;
};

TEST_F(GitMerge, EqualBehindDivergedItselfAndMissing) {
    const std::string head = rev(repo, "HEAD");
    EXPECT_EQ(merge("equal"), R"({"message":"Already up to date","ok":true})");
    EXPECT_EQ(merge("behind"), R"({"message":"Already up to date","ok":true})");
    EXPECT_EQ(
        merge("diverged"),
        R"({"error":"\"diverged\" has diverged from \"main\", and only fast-forward merges are supported","ok":false})");
    EXPECT_EQ(merge("main"), R"({"error":"cannot merge \"main\" into itself","ok":false})");
    EXPECT_EQ(merge("nope"), R"({"error":"no branch named \"nope\"","ok":false})");
    EXPECT_EQ(rev(repo, "HEAD"), head);
}

TEST_F(GitMerge, FastForwardMovesTheBranchAndTheFiles) {
    repo.git("checkout -q behind");
    repo.write("scratch.txt", "untracked, unrelated\n");
    const std::string target = rev(repo, "main");
    EXPECT_EQ(merge("main"), R"({"message":"Fast-forwarded to )" + target.substr(0, 7) + R"(","ok":true})");
    EXPECT_EQ(rev(repo, "behind"), target);
    EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "behind\n");
    EXPECT_EQ(repo.read("m.txt"), "m\n");
    EXPECT_EQ(repo.git("status --porcelain"), "?? scratch.txt\n");
}

TEST_F(GitMerge, DirtyDetachedAndUntrackedInTheWay) {
    repo.git("checkout -q equal~1");  // detached
    EXPECT_EQ(merge("ahead"), R"({"error":"HEAD is detached","ok":false})");
    repo.git("checkout -q -B low main~1");
    repo.write("a.txt", "edited\n");
    EXPECT_EQ(merge("ahead"),
              R"({"error":"the working tree has uncommitted changes; commit or discard them first","ok":false})");
    repo.git("checkout -q -- a.txt");

    // The target tracks dir/new.txt; an untracked file there is not overwritten.
    const std::string before = rev(repo, "low");
    repo.write("dir/new.txt", "precious\n");
    const json refused = parsed(take(QXGitMergeFF(repo.path().c_str(), "ahead")));
    EXPECT_EQ(refused["ok"], false) << refused;
    EXPECT_EQ(refused.size(), 2u);
    EXPECT_EQ(rev(repo, "low"), before);
    EXPECT_EQ(repo.read("dir/new.txt"), "precious\n");
    EXPECT_EQ(repo.read("a.txt"), "base\n");
}

TEST_F(GitMerge, AHeldLockChangesNothing) {
    repo.git("checkout -q -B low main~1");
    const std::string before = rev(repo, "low");
    for (const char* lock : {".git/refs/heads/low.lock", ".git/index.lock"}) {
        repo.write(lock, "");
        const json refused = parsed(take(QXGitMergeFF(repo.path().c_str(), "ahead")));
        EXPECT_EQ(refused["ok"], false) << lock << refused;
        EXPECT_EQ(rev(repo, "low"), before) << lock;
        EXPECT_EQ(repo.read("a.txt"), "base\n") << lock;
        EXPECT_FALSE(std::filesystem::exists(repo.dir() / "dir/new.txt")) << lock;
        std::filesystem::remove(repo.dir() / lock);
        EXPECT_EQ(repo.git("status --porcelain"), "") << lock;
    }
    // Checkout: HEAD is locked before the files change.
    for (const char* lock : {".git/HEAD.lock", ".git/index.lock"}) {
        repo.write(lock, "");
        EXPECT_EQ(parsed(take(QXGitCheckout(repo.path().c_str(), "ahead")))["ok"], false) << lock;
        std::filesystem::remove(repo.dir() / lock);
        EXPECT_EQ(repo.git("symbolic-ref --short HEAD"), "low\n") << lock;
        EXPECT_EQ(repo.read("a.txt"), "base\n") << lock;
        EXPECT_EQ(repo.git("status --porcelain"), "") << lock;
    }
    EXPECT_EQ(take(QXGitCheckout(repo.path().c_str(), "ahead")), kOK);
    EXPECT_EQ(repo.read("a.txt"), "ahead\n");
}

}  // namespace

}  // namespace git_refs_test
