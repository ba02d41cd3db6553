// Staging, unstaging and discarding whole files and single hunks, and the checks on file
// arguments.
#include "GitTestRepo.h"

#include "git/git.h"
#include "git/git_hunks.h"
#include "qx.h"
#include "reply.h"

#include <sys/stat.h>

namespace git_stage_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

const std::string kOK = R"({"ok":true})";

std::vector<std::string> statusRows(const TempRepo& repo) {
    const json reply = parsed(take(QXGitStatus(repo.path().c_str())));
    std::vector<std::string> out;
    for (const auto& f : reply["files"])
        out.push_back(f["index"].get<std::string>() + f["work"].get<std::string>() + " " +
                      f["path"].get<std::string>());
    return out;
}

// 40 numbered lines with lines 3, 20 and 37 in capitals: three hunks against the plain ones.
std::string threeHunkText(bool first = true, bool second = true, bool third = true) {
    std::string text;
    for (int k = 1; k <= 40; ++k) {
        const bool up = (k == 3 && first) || (k == 20 && second) || (k == 37 && third);
        text += (up ? "LINE " : "line ") + std::to_string(k) + "\n";
    }
    return text;
}

std::string indexText(const TempRepo& repo, const std::string& file) { return repo.git("show :" + file); }

// A repository of its own at `rel` inside the tree, with a committed s.txt, recorded in the
// outer index as a commit entry (as a submodule is).
void addNestedRepo(const TempRepo& repo, const std::string& rel) {
    repo.write(rel + "/s.txt", "sub\n");
    repo.git("-C '" + rel + "' init -q -b main");
    repo.git("-C '" + rel + "' add s.txt");
    repo.git("-C '" + rel + "' commit -q -m s");
    repo.git("add '" + rel + "'");
    repo.git("commit -q -m nested");
}

TEST(GitHunks, StageOneHunkOfThreeThenAgainAndOutOfRange) {
    TempRepo repo;
    repo.write("f.txt", threeHunkText(false, false, false));
    repo.commitAll();
    repo.write("f.txt", threeHunkText());
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "f.txt", 1)), kOK);
    EXPECT_EQ(indexText(repo, "f.txt"), threeHunkText(false, true, false));
    EXPECT_EQ(
        take(QXGitDiffSide(path.c_str(), "f.txt", "staged")),
        R"({"ok":true,"diff":"--- a/f.txt\n+++ b/f.txt\n@@ -17,7 +17,7 @@\n line 17\n line 18\n line 19\n-line 20\n+LINE 20\n line 21\n line 22\n line 23\n"})");
    EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "f.txt", 1)), R"({"ok":false,"error":"hunk does not apply cleanly"})");
    for (int bad : {-1, 3, 1000})
        EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "f.txt", bad)),
                  R"({"ok":false,"error":"That hunk no longer exists; refresh."})");
    EXPECT_EQ(indexText(repo, "f.txt"), threeHunkText(false, true, false));
}

TEST(GitHunks, StagingAHunkOfANewFileMakesARegularEntry) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.write("x.txt", "x\n");
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "x.txt", 0)), kOK);
    EXPECT_EQ(repo.git("ls-files -s x.txt").substr(0, 7), "100644 ");
    EXPECT_EQ(indexText(repo, "x.txt"), "x\n");
}

TEST(GitHunks, StatusStillShowsUnstagedHunksAfterStagingOne) {
    TempRepo repo;
    // The index's stat data must look current, so the status trusts it unless it is cleared.
    repo.git("config core.trustctime false");
    repo.write("f.txt", threeHunkText(false, false, false));
    repo.backdate("f.txt");
    repo.commitAll();
    repo.write("f.txt", threeHunkText());  // same size, same inode
    repo.backdate("f.txt");
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.txt", 0)), kOK);
    EXPECT_EQ(statusRows(repo), std::vector<std::string>{"MM f.txt"});
}

TEST(GitHunks, RepeatedBlockChangesOnlyWhereTheHunkSays) {
    // The edited block's old lines also stand earlier in the file, and so do its new lines.
    auto block = [](const std::string& mid) { return std::string("k1\nk2\nk3\n") + mid + "\nk4\nk5\nk6\n"; };
    auto filler = [](const std::string& tag) {
        std::string out;
        for (int k = 0; k < 10; ++k) out += tag + std::to_string(k) + "\n";
        return out;
    };
    const std::string head =
        filler("p") + block("MID") + filler("q") + block("MID2") + filler("r") + block("MID") + filler("s");
    const std::string work =
        filler("p") + block("MID") + filler("q") + block("MID2") + filler("r") + block("MID2") + filler("s");
    TempRepo repo;
    repo.write("f.txt", head);
    repo.commitAll();
    repo.write("f.txt", work);
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.txt", 0)), kOK);
    EXPECT_EQ(indexText(repo, "f.txt"), work);
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "f.txt", 0)), kOK);
    EXPECT_EQ(repo.read("f.txt"), head);
}

TEST(GitHunks, ApplierAppliesOnlyAtTheGivenPlace) {
    qx::git::Hunk hunk;
    hunk.oldLines = {"x"};
    hunk.newLines = {"Y"};
    const std::vector<std::string> lines = {"x", "a", "x", "b", "x", "c"};
    auto applied = [&](size_t pos) -> std::string {
        auto r = qx::git::applyHunkAt(lines, hunk, false, pos);
        if (!r) return r.error().message();
        std::string out;
        for (const auto& l : r.value()) out += l;
        return out;
    };
    EXPECT_EQ(applied(2), "xaYbxc");
    EXPECT_EQ(applied(0), "Yaxbxc");
    // Another equal line nearby is never taken for the place.
    for (size_t pos : {1u, 3u, 5u, 6u, 99u}) EXPECT_EQ(applied(pos), "hunk does not apply cleanly") << pos;
    hunk.oldPos = 4;
    ASSERT_TRUE(qx::git::applyHunk(lines, hunk, false));
    EXPECT_EQ(qx::git::applyHunk(lines, hunk, false).value()[4], "Y");
    hunk.oldLines = {"nowhere"};
    EXPECT_FALSE(qx::git::applyHunk(lines, hunk, false));
    hunk.oldLines = {};
    EXPECT_EQ(qx::git::applyHunk(lines, hunk, false).error().message(), "hunk does not apply cleanly");
    // Reverse looks for the new lines, at the new side's position.
    hunk.oldLines = {"Z"};
    hunk.newLines = {"x"};
    hunk.newPos = 4;
    auto back = qx::git::applyHunk(lines, hunk, true);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value(), (std::vector<std::string>{"x", "a", "x", "b", "Z", "c"}));
    hunk.newPos = 3;
    EXPECT_FALSE(qx::git::applyHunk(lines, hunk, true));
}

// Lines removed with nothing in their place go with one line feed beside them: the one after
// them, or at the end of the text the one before.
TEST(GitHunks, LinesRemovedWithNothingInTheirPlaceTakeOneLineFeed) {
    struct Case {
        const char* text;
        std::vector<std::string> removed;
        size_t at;
        const char* result;
    } cases[] = {
        {"a\nb\nc", {"b"}, 1, "a\nc"},   {"a\nb\nc", {"a"}, 0, "b\nc"}, {"a\nb\nc", {"c"}, 2, "a\nb"},
        {"a\nb\nc", {"b", "c"}, 1, "a"}, {"a", {"a"}, 0, ""},           {"a\n", {""}, 1, "a"},
    };
    for (const Case& c : cases) {
        qx::git::Hunk hunk;
        hunk.oldLines = c.removed;
        auto applied = qx::git::applyHunkToText(c.text, hunk, false, c.at);
        ASSERT_TRUE(applied) << c.text << " at " << c.at;
        EXPECT_EQ(applied.value(), c.result) << c.text << " at " << c.at;
        // Backwards the same lines are looked for among the new ones.
        std::swap(hunk.oldLines, hunk.newLines);
        EXPECT_EQ(qx::git::applyHunkToText(c.text, hunk, true, c.at).value(), c.result) << c.text;
    }
}

TEST(GitHunks, ParserReadsHeadersAndLines) {
    const auto hunks = qx::git::parseDiffHunks(
        "--- a/f\n+++ b/f\n@@ -3,4 +3,5 @@\n a\n--- x\n+++ y\n+z\n b\n\n@@ -0,0 +1 @@\n+n\nnoise\n");
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[0].oldLines, (std::vector<std::string>{"a", "-- x", "b"}));
    EXPECT_EQ(hunks[0].newLines, (std::vector<std::string>{"a", "++ y", "z", "b"}));
    EXPECT_EQ(hunks[0].oldPos, 2u);
    EXPECT_EQ(hunks[0].newPos, 2u);
    EXPECT_TRUE(hunks[1].oldLines.empty());
    EXPECT_EQ(hunks[1].newLines, std::vector<std::string>{"n"});
    EXPECT_EQ(hunks[1].oldPos, 0u);
}

TEST(GitHunks, DiscardOneHunkOfThreeKeepsTheOthers) {
    TempRepo repo;
    repo.write("f.txt", threeHunkText(false, false, false));
    repo.commitAll();
    repo.write("f.txt", threeHunkText());
    ::chmod((repo.dir() / "f.txt").c_str(), 0640);
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "f.txt", 1)), kOK);
    EXPECT_EQ(repo.read("f.txt"), threeHunkText(true, false, true));
    struct stat st {};
    ASSERT_EQ(::stat((repo.dir() / "f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // an existing file keeps its permissions
    // Two hunks are left; the last is number 1 now.
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "f.txt", 2)),
              R"({"ok":false,"error":"That hunk no longer exists; refresh."})");
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "f.txt", 1)), kOK);
    EXPECT_EQ(repo.read("f.txt"), threeHunkText(true, false, false));
    const json missing = parsed(take(QXGitDiscardHunk(repo.path().c_str(), "nope.txt", 0)));
    EXPECT_EQ(missing["error"].get<std::string>().rfind("Cannot discard this hunk: ", 0), 0u) << missing.dump();
    EXPECT_NE(missing["error"].get<std::string>().find("no such file or directory"), std::string::npos);
}

TEST(GitStage, StageFilesDeletionsAndCollapsedFolders) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("gone.txt", "g\n");
    repo.write(".gitignore", "*.log\n");
    repo.commitAll();
    repo.write("a.txt", "A\n");
    std::filesystem::remove(repo.dir() / "gone.txt");
    repo.write("new/one.txt", "1\n");
    repo.write("new/deep/two.txt", "2\n");
    repo.write("new/skip.log", "s\n");
    EXPECT_EQ(statusRows(repo), (std::vector<std::string>{" M a.txt", " D gone.txt", "?? new/"}));
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitStage(path.c_str(), "a.txt")), kOK);
    EXPECT_EQ(take(QXGitStage(path.c_str(), "gone.txt")), kOK);
    EXPECT_EQ(take(QXGitStage(path.c_str(), "new/")), kOK);
    EXPECT_EQ(statusRows(repo),
              (std::vector<std::string>{"M  a.txt", "D  gone.txt", "A  new/deep/two.txt", "A  new/one.txt"}));
}

TEST(GitStage, HeldIndexLockFailsAndChangesNothing) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.commitAll();
    repo.write("a.txt", "A\n");
    repo.git("add a.txt");
    repo.write("a.txt", "AA\n");
    repo.write("b.txt", "B\n");
    const std::string before = repo.git("ls-files -s");
    gittest::writeText(repo.dir() / ".git" / "index.lock", "");
    const std::string path = repo.path();
    for (const std::string& reply : {take(QXGitStage(path.c_str(), "a.txt")), take(QXGitUnstage(path.c_str(), "a.txt")),
                                     take(QXGitStageHunk(path.c_str(), "b.txt", 0))}) {
        const json r = parsed(reply);
        EXPECT_EQ(r["ok"], false) << reply;
        EXPECT_NE(r.value("error", std::string()).find("locked"), std::string::npos) << reply;
    }
    std::filesystem::remove(repo.dir() / ".git" / "index.lock");
    EXPECT_EQ(repo.git("ls-files -s"), before);
    EXPECT_EQ(repo.read("a.txt"), "AA\n");
}

TEST(GitStage, UnstageNewModifiedAndDeletedFiles) {
    TempRepo repo;
    repo.write("m.txt", "m\n");
    repo.write("d.txt", "d\n");
    repo.write("k.txt", "k\n");
    repo.commitAll();
    repo.write("m.txt", "changed\n");
    repo.write("n.txt", "n\n");
    repo.git("add m.txt n.txt");
    repo.git("rm -q d.txt");
    repo.git("rm -q --cached k.txt");
    const std::string path = repo.path();
    for (const char* file : {"n.txt", "m.txt", "d.txt", "k.txt"})
        EXPECT_EQ(take(QXGitUnstage(path.c_str(), file)), kOK) << file;
    // The deletions are back to what HEAD has in the index: gone from disk only, or not at all.
    EXPECT_EQ(statusRows(repo), (std::vector<std::string>{" D d.txt", " M m.txt", "?? n.txt"}));

    auto opened = qx::git::openRepo(path);
    ASSERT_TRUE(opened);
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, opened.value().repo.get()), 0);
    qx::git::IndexPtr index(raw);
    const git_index_entry* e = git_index_get_bypath(raw, "m.txt", 0);
    ASSERT_NE(e, nullptr);
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &e->id);
    EXPECT_EQ(std::string(hex), repo.git("rev-parse HEAD:m.txt").substr(0, 40));
    EXPECT_EQ(e->mode, 0100644u);
    EXPECT_EQ(e->file_size, 0u);
    EXPECT_EQ(e->mtime.seconds, 0);
    EXPECT_EQ(e->ctime.seconds, 0);
    EXPECT_EQ(e->ino, 0u);
    EXPECT_EQ(e->dev, 0u);
}

TEST(GitStage, DiscardFileDeletesUntrackedAndRefusesAFullFolder) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.write("u.txt", "u\n");
    repo.write("tmp/x.txt", "x\n");
    repo.write("a.txt", "changed\n");
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "u.txt")), kOK);
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / "u.txt"));
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "u.txt")), kOK);  // already gone
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "tmp/")),
              R"({"error":"remove )" + path + R"(/tmp: directory not empty","ok":false})");
    EXPECT_TRUE(std::filesystem::exists(repo.dir() / "tmp/x.txt"));
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "a.txt")), kOK);
    EXPECT_EQ(repo.read("a.txt"), "a\n");
    std::filesystem::remove(repo.dir() / "tmp/x.txt");
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "tmp/")), kOK);  // empty now
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / "tmp"));
}

TEST(GitStage, DiscardFileRestoresLinksAsLinksAndNeverWritesThroughOne) {
    TempRepo repo;
    gittest::writeText(repo.outside() / "victim.txt", "VICTIM\n");
    repo.write("target-a.txt", "a\n");
    repo.write("target-b.txt", "b\n");
    repo.write("plain.txt", "plain\n");
    std::filesystem::create_symlink("target-a.txt", repo.dir() / "ln");
    repo.commitAll();
    // A tracked link pointed elsewhere, and a tracked file replaced by a link to outside.
    std::filesystem::remove(repo.dir() / "ln");
    std::filesystem::create_symlink("target-b.txt", repo.dir() / "ln");
    std::filesystem::remove(repo.dir() / "plain.txt");
    std::filesystem::create_symlink("../outside/victim.txt", repo.dir() / "plain.txt");
    const std::string path = repo.path();
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "ln")), kOK);
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "plain.txt")), kOK);
    ASSERT_TRUE(std::filesystem::is_symlink(repo.dir() / "ln"));
    EXPECT_EQ(std::filesystem::read_symlink(repo.dir() / "ln"), "target-a.txt");
    EXPECT_FALSE(std::filesystem::is_symlink(repo.dir() / "plain.txt"));
    EXPECT_EQ(repo.read("plain.txt"), "plain\n");
    EXPECT_EQ(gittest::readText(repo.outside() / "victim.txt"), "VICTIM\n");
    EXPECT_TRUE(statusRows(repo).empty());

    // Discarding a hunk of a file that has become a link rewrites the link, not its target.
    std::filesystem::remove(repo.dir() / "plain.txt");
    std::filesystem::create_symlink("../outside/victim.txt", repo.dir() / "plain.txt");
    EXPECT_EQ(take(QXGitDiscardHunk(path.c_str(), "plain.txt", 0)), kOK);
    EXPECT_EQ(gittest::readText(repo.outside() / "victim.txt"), "VICTIM\n");
}

TEST(GitStage, DiscardAllRestoresLinksModesAndCleansButKeepsIgnored) {
    TempRepo repo;
    repo.write("target-a.txt", "a\n");
    repo.write("target-b.txt", "b\n");
    repo.write("run.sh", "echo hi\n");
    repo.write("tool.sh", "echo tool\n");
    ::chmod((repo.dir() / "tool.sh").c_str(), 0755);
    repo.write("edit.txt", "one\n");
    repo.write("dir/gone.txt", "g\n");
    repo.write(".gitignore", "*.log\n");
    std::filesystem::create_symlink("target-a.txt", repo.dir() / "ln");
    repo.commitAll();

    std::filesystem::remove(repo.dir() / "ln");
    std::filesystem::create_symlink("target-b.txt", repo.dir() / "ln");
    ::chmod((repo.dir() / "run.sh").c_str(), 0755);
    ::chmod((repo.dir() / "tool.sh").c_str(), 0644);
    repo.write("edit.txt", "two\n");
    std::filesystem::remove_all(repo.dir() / "dir");
    repo.write("staged/new.txt", "s\n");
    repo.git("add staged/new.txt");
    repo.write("newdir/sub/u.txt", "u\n");
    repo.write("u2.txt", "u\n");
    repo.write("keep.log", "ignored\n");
    repo.write("logs/deep.log", "ignored\n");

    EXPECT_EQ(take(QXGitDiscardAll(repo.path().c_str())), kOK);
    ASSERT_TRUE(std::filesystem::is_symlink(repo.dir() / "ln"));
    EXPECT_EQ(std::filesystem::read_symlink(repo.dir() / "ln"), "target-a.txt");
    struct stat st {};
    ASSERT_EQ(::stat((repo.dir() / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    ASSERT_EQ(::stat((repo.dir() / "tool.sh").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0100, 0u);
    EXPECT_EQ(repo.read("edit.txt"), "one\n");
    EXPECT_EQ(repo.read("dir/gone.txt"), "g\n");
    for (const char* gone : {"staged", "newdir", "u2.txt"})
        EXPECT_FALSE(std::filesystem::exists(repo.dir() / gone)) << gone;
    EXPECT_EQ(repo.read("keep.log"), "ignored\n");
    EXPECT_EQ(repo.read("logs/deep.log"), "ignored\n");
    EXPECT_TRUE(statusRows(repo).empty());

    TempRepo empty;
    empty.write("a.txt", "a\n");
    const std::string reply = take(QXGitDiscardAll(empty.path().c_str()));
    EXPECT_EQ(reply.rfind(R"({"error":")", 0), 0u) << reply;
    EXPECT_TRUE(std::filesystem::exists(empty.dir() / "a.txt"));
}

TEST(GitPaths, FileArgumentsOutsideTheWorkingTreeAreRefused) {
    TempRepo repo;
    repo.write("a/x.txt", "x\n");
    repo.commitAll();
    const std::string head = repo.git("rev-parse HEAD").substr(0, 40);
    gittest::writeText(repo.outside() / "outside.txt", "OUTSIDE\n");
    gittest::writeText(repo.outside() / "x", "X\n");
    gittest::writeText(repo.dir().parent_path() / "outside.txt", "BESIDE\n");
    std::filesystem::create_symlink(repo.outside(), repo.dir() / "linkdir");
    std::filesystem::create_symlink(repo.outside(), repo.dir() / "a" / "up");
    // Links inside the tree that lead into the git folder or into a nested repository.
    addNestedRepo(repo, "sub");
    std::filesystem::create_symlink(".git", repo.dir() / "gitlink");
    std::filesystem::create_symlink(".git/hooks", repo.dir() / "hooklink");
    std::filesystem::create_symlink("../.git", repo.dir() / "a" / "gitup");
    std::filesystem::create_symlink("sub", repo.dir() / "sublink");
    const std::string configBefore = repo.read(".git/config");
    const std::string path = repo.path();
    const std::string indexBefore = repo.git("ls-files -s");

    using Call = std::function<char*(const char*)>;
    const std::vector<std::pair<const char*, Call>> calls = {
        {"Diff", [&](const char* f) { return QXGitDiff(path.c_str(), f); }},
        {"DiffSide unstaged", [&](const char* f) { return QXGitDiffSide(path.c_str(), f, "unstaged"); }},
        {"DiffSide staged", [&](const char* f) { return QXGitDiffSide(path.c_str(), f, "staged"); }},
        {"Stage", [&](const char* f) { return QXGitStage(path.c_str(), f); }},
        {"Unstage", [&](const char* f) { return QXGitUnstage(path.c_str(), f); }},
        {"DiscardFile", [&](const char* f) { return QXGitDiscardFile(path.c_str(), f); }},
        {"StageHunk", [&](const char* f) { return QXGitStageHunk(path.c_str(), f, 0); }},
        {"DiscardHunk", [&](const char* f) { return QXGitDiscardHunk(path.c_str(), f, 0); }},
    };
    const std::string bad[] = {"../outside.txt",      "/etc/passwd",      "a/../../x",      "a/../../outside.txt",
                               "linkdir/outside.txt", "a/up/outside.txt", "linkdir/x",      "",
                               ".git/config",         "a/../.git/index",  "gitlink/config", "gitlink/hooks/pre-commit",
                               "hooklink/pre-commit", "a/gitup/config",   "gitlink/index",  "sublink/s.txt",
                               "sublink/new.txt"};
    for (const auto& [name, call] : calls) {
        for (const std::string& file : bad) {
            const std::string reply = take(call(file.c_str()));
            EXPECT_EQ(reply, R"({"error":"path is outside the working tree: )" + file + R"(","ok":false})")
                << name << " " << file;
            EXPECT_EQ(reply.find("OUTSIDE"), std::string::npos) << name << " " << file;
            EXPECT_EQ(reply.find("BESIDE"), std::string::npos) << name << " " << file;
        }
    }
    // History names are checked by their spelling alone.
    for (const char* file : {"../outside.txt", "/etc/passwd", "a/../../x", ""})
        EXPECT_EQ(take(QXGitCommitDiff(path.c_str(), head.c_str(), file)),
                  R"({"error":"path is outside the working tree: )" + std::string(file) + R"(","ok":false})");

    EXPECT_EQ(gittest::readText(repo.outside() / "outside.txt"), "OUTSIDE\n");
    EXPECT_EQ(gittest::readText(repo.outside() / "x"), "X\n");
    EXPECT_EQ(gittest::readText(repo.dir().parent_path() / "outside.txt"), "BESIDE\n");
    EXPECT_EQ(repo.git("ls-files -s"), indexBefore);
    EXPECT_EQ(repo.read(".git/config"), configBefore);
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / ".git" / "hooks" / "pre-commit"));
    EXPECT_EQ(repo.read("sub/s.txt"), "sub\n");
    // A link inside the tree that stays inside is an ordinary folder path.
    std::filesystem::create_symlink("a", repo.dir() / "alias");
    const json alias = parsed(take(QXGitDiff(path.c_str(), "alias/x.txt")));
    EXPECT_EQ(alias["ok"], true);
    EXPECT_NE(alias["diff"].get<std::string>().find("\n+x\n"), std::string::npos) << alias.dump();
}

// A committed folder swapped for a link into the git folder: nothing below it is read, written
// or staged, one file at a time or all at once.
TEST(GitPaths, AFolderReplacedByALinkIntoTheGitFolderIsNeverWrittenThrough) {
    TempRepo repo;
    repo.write("cfg/config", "[core]\n\thooksPath = hk\n");
    repo.write("hk/pre-commit", "#!/bin/sh\necho ran > ran.txt\n");
    std::filesystem::permissions(repo.dir() / "hk" / "pre-commit", std::filesystem::perms::owner_all);
    repo.commitAll();
    const std::string path = repo.path();
    const std::string configBefore = repo.read(".git/config");
    std::filesystem::remove_all(repo.dir() / "cfg");
    std::filesystem::remove_all(repo.dir() / "hk");
    std::filesystem::create_symlink(".git", repo.dir() / "cfg");
    std::filesystem::create_symlink(".git/hooks", repo.dir() / "hk");
    const std::string indexBefore = repo.git("ls-files -s");

    const std::string cfgOut = R"({"error":"path is outside the working tree: cfg/config","ok":false})";
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "cfg/config")), cfgOut);
    EXPECT_EQ(take(QXGitStage(path.c_str(), "cfg/config")), cfgOut);
    EXPECT_EQ(take(QXGitDiff(path.c_str(), "cfg/config")), cfgOut);
    EXPECT_EQ(take(QXGitDiscardHunk(path.c_str(), "cfg/config", 0)), cfgOut);
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "hk/pre-commit")),
              R"({"error":"path is outside the working tree: hk/pre-commit","ok":false})");
    // Discarding everything refuses before it changes anything.
    const json all = parsed(take(QXGitDiscardAll(path.c_str())));
    EXPECT_EQ(all["ok"], false) << all.dump();
    EXPECT_NE(all.value("error", std::string()).find("path is outside the working tree: "), std::string::npos);

    EXPECT_EQ(repo.read(".git/config"), configBefore);
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / ".git" / "hooks" / "pre-commit"));
    EXPECT_EQ(repo.git("ls-files -s"), indexBefore);
    EXPECT_TRUE(std::filesystem::is_symlink(repo.dir() / "cfg"));
}

// A nested repository's files belong to it: named directly they are refused with their own text.
TEST(GitPaths, PathsInsideANestedRepositoryAreRefused) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    addNestedRepo(repo, "sub");
    repo.write("sub/s.txt", "changed in the nested repository\n");
    const std::string path = repo.path();
    const std::string refused = R"({"error":"path is inside a submodule: sub/s.txt","ok":false})";
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "sub/s.txt")), refused);
    EXPECT_EQ(take(QXGitStage(path.c_str(), "sub/s.txt")), refused);
    EXPECT_EQ(take(QXGitDiff(path.c_str(), "sub/s.txt")), refused);
    EXPECT_EQ(take(QXGitDiscardHunk(path.c_str(), "sub/s.txt", 0)), refused);
    EXPECT_EQ(repo.read("sub/s.txt"), "changed in the nested repository\n");
    EXPECT_EQ(repo.git("ls-files -s sub/s.txt"), "");
    // The nested repository itself stays a path of the outer tree.
    EXPECT_EQ(parsed(take(QXGitDiff(path.c_str(), "sub")))["ok"], true);
}

// A name that is not UTF-8 is listed with its bytes beside the shown text; the bytes reach the
// file, the shown text is refused instead of answering ok and doing nothing.
TEST(GitPaths, NamesThatAreNotUtf8AreReachableByTheirBytes) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    const std::string raw = "bad\xff.txt", shown = "bad\xEF\xBF\xBD.txt";
    repo.write(raw, "bytes\n");
    const std::string path = repo.path();
    const json status = parsed(take(QXGitStatus(path.c_str())));
    ASSERT_EQ(status["files"].size(), 1u) << status.dump();
    EXPECT_EQ(status["files"][0]["path"], shown);
    ASSERT_TRUE(status["files"][0].contains("pathBase64")) << status.dump();
    const auto decoded = qx::base64Decode(status["files"][0]["pathBase64"].get<std::string>());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, raw);

    const std::string noFile = R"x({"error":"no file is named \")x" + shown +
                               R"x(\"; a name that is not UTF-8 must be given as its bytes (pathBase64 in the )x"
                               R"x(status)","ok":false})x";
    EXPECT_EQ(take(QXGitStage(path.c_str(), shown.c_str())), noFile);
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), shown.c_str())), noFile);
    EXPECT_EQ(take(QXGitDiff(path.c_str(), shown.c_str())), noFile);
    EXPECT_EQ(take(QXGitDiffSide(path.c_str(), shown.c_str(), "unstaged")), noFile);
    EXPECT_EQ(repo.git("ls-files"), "a.txt\n");

    EXPECT_EQ(take(QXGitStage(path.c_str(), decoded->c_str())), kOK);
    EXPECT_EQ(repo.git("ls-files -z | tr '\\0' '\\n'"), "a.txt\n" + raw + "\n");
    EXPECT_EQ(take(QXGitUnstage(path.c_str(), decoded->c_str())), kOK);
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), decoded->c_str())), kOK);
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / raw));
    // A name that is UTF-8 and names nothing keeps its plain meaning: already discarded.
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "gone.txt")), kOK);
    // Only names that are not UTF-8 carry the extra field.
    EXPECT_FALSE(parsed(take(QXGitStatus(path.c_str())))["files"].dump().find("pathBase64") != std::string::npos);
}

}  // namespace

}  // namespace git_stage_test
