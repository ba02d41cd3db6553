// The core's git results against git's command line on generated repositories: hunks staged one
// by one among repeated blocks, log order across merges, damaged objects, and commits that end
// a merge or a cherry-pick.
#include "GitTestRepo.h"

#include "guard.h"
#include "qx.h"
#include "reply.h"

#include <git2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <random>

namespace git_differential_test {

namespace {

using gittest::parsed;
using gittest::shell;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

const std::string kBlock = "int f() {\n    return 0;\n}\n\n";

std::string repeated(int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += kBlock;
    return out;
}

// The text split after each line feed (the rest, if any, last).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', from)) {
        out.push_back(text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l;
    return out;
}

int hunkCount(const TempRepo& repo, const std::string& file) {
    const json reply = parsed(take(QXGitDiff(repo.path().c_str(), file.c_str())));
    const std::string diff = reply.value("diff", "");
    int n = 0;
    for (size_t at = diff.find("\n@@ "); at != std::string::npos; at = diff.find("\n@@ ", at + 1)) ++n;
    return n;
}

// A generated edit of a file of repeated blocks: blocks changed, inserted (copies of the block
// among them), deleted, and plain lines added, far enough apart to give separate hunks.
std::string editRepeated(const std::string& base, std::mt19937& rng) {
    std::vector<std::string> lines = linesOf(base);
    std::vector<std::string> out;
    std::uniform_int_distribution<int> pick(0, 9);
    int sinceEdit = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        const bool atBlock = k % 4 == 0;
        if (atBlock && sinceEdit >= 12) {
            switch (pick(rng)) {
            case 0:  // a changed return value
                out.push_back(lines[k]);
                out.push_back("    return " + std::to_string(k) + ";\n");
                ++k;
                sinceEdit = 0;
                continue;
            case 1:  // a copy of the block inserted
                for (const auto& l : linesOf(kBlock)) out.push_back(l);
                sinceEdit = 0;
                break;
            case 2:  // the block deleted
                k += 3;
                sinceEdit = 0;
                continue;
            case 3:  // five new lines
                for (int n = 0; n < 5; ++n)
                    out.push_back("// note " + std::to_string(k) + "." + std::to_string(n) + "\n");
                sinceEdit = 0;
                break;
            default:
                break;
            }
        }
        out.push_back(lines[k]);
        ++sinceEdit;
    }
    return joined(out);
}

// Stages every hunk of `file` in the given order of hunk numbers: each call answers ok, and at
// the end the index holds exactly the working file (git diff is empty).
void stageAllHunks(const TempRepo& repo, const std::string& file, bool backwards, const std::string& shown) {
    const int n = hunkCount(repo, file);
    ASSERT_GT(n, 0) << shown;
    for (int step = 0; step < n; ++step) {
        const int k = backwards ? n - 1 - step : step;
        EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), file.c_str(), k)), R"({"ok":true})")
            << "hunk " << k << " of " << n << "\n"
            << shown;
    }
    EXPECT_EQ(repo.git("diff -- " + file), "") << shown;
    EXPECT_EQ(repo.git("show :" + file), repo.read(file)) << shown;
}

TEST(GitDifferential, StagingEveryHunkAmongRepeatedBlocksLeavesTheIndexEqualToTheFile) {
    {
        // Five lines after block 1, block 8 returns 8: the second hunk must land in block 8.
        TempRepo repo;
        repo.write("f.c", repeated(12));
        repo.commitAll();
        std::vector<std::string> lines = linesOf(repeated(12));
        lines[8 * 4 - 4 + 1] = "    return 8;\n";
        std::vector<std::string> inserted;
        for (int n = 0; n < 5; ++n) inserted.push_back("// added " + std::to_string(n) + "\n");
        lines.insert(lines.begin() + 4, inserted.begin(), inserted.end());
        repo.write("f.c", joined(lines));
        ASSERT_EQ(hunkCount(repo, "f.c"), 2);
        EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.c", 0)), R"({"ok":true})");
        EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.c", 1)), R"({"ok":true})");
        EXPECT_EQ(repo.git("diff -- f.c"), "");
        // Staged twice, a hunk is refused rather than applied at another block.
        EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.c", 1)),
                  R"({"ok":false,"error":"hunk does not apply cleanly"})");
        EXPECT_EQ(repo.git("diff -- f.c"), "");
    }
    std::mt19937 rng(197);
    for (int round = 0; round < 16; ++round) {
        const std::string base = repeated(10 + round * 3);
        std::string work;
        for (int tries = 0; tries < 8 && (work.empty() || work == base); ++tries) work = editRepeated(base, rng);
        for (const bool backwards : {false, true}) {
            TempRepo repo;
            repo.write("f.c", base);
            repo.commitAll();
            repo.write("f.c", work);
            stageAllHunks(repo, "f.c", backwards,
                          "round " + std::to_string(round) + (backwards ? " (last hunk first)" : "") +
                              "\n--- working file:\n" + work);
        }
    }
}

// Stages everything and commits with commit and author time `t` (seconds), so every commit's
// time differs.
std::string commitAt(const TempRepo& repo, const std::string& message, long t) {
    const std::string date = "@" + std::to_string(t) + " +0000";
    auto [ok, out] =
        shell("cd '" + repo.path() + "' && git add -A && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
              "' git commit -q --allow-empty -m '" + message + "' && git rev-parse HEAD");
    EXPECT_TRUE(ok) << out;
    return out.substr(0, 40);
}

std::vector<std::string> coreLog(const TempRepo& repo, int count) {
    const json reply = parsed(take(QXGitLog(repo.path().c_str(), count)));
    std::vector<std::string> out;
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    for (const auto& c : reply["commits"]) out.push_back(c["hash"].get<std::string>());
    return out;
}

std::vector<std::string> gitLogHashes(const TempRepo& repo, const std::string& extra = "") {
    std::vector<std::string> out;
    for (const auto& line : linesOf(repo.git("log --format=%H " + extra))) out.push_back(line.substr(0, 40));
    return out;
}

// The index entry (mode, blob id and stage) git shows for a file.
std::string indexEntry(const TempRepo& repo, const std::string& file) { return repo.git("ls-files -s -- " + file); }

// git diff's hunks of a file, each a patch of its own (the file's header, then the hunk).
std::vector<std::string> gitHunkPatches(const TempRepo& repo, const std::string& file) {
    const std::string diff = repo.git("diff --no-color -U3 -- " + file);
    std::string header;
    std::vector<std::string> out;
    for (const std::string& line : linesOf(diff)) {
        if (line.rfind("@@", 0) == 0)
            out.push_back(header + line);
        else if (out.empty())
            header += line;
        else
            out.back() += line;
    }
    return out;
}

// Hunks staged one by one, and in both orders to the end, against git apply --cached of git's
// same hunks: the index entry after each step is the same blob.
TEST(GitDifferential, StagingAHunkStagesWhatGitApplyCachedStages) {
    auto numbered = [](int n, const char* end) {
        std::string out;
        for (int k = 1; k <= n; ++k) out += "line " + std::to_string(k) + end;
        return out;
    };
    // "line k" becomes "Line k" (with either line end).
    auto changed = [](std::string text, const std::vector<int>& lines) {
        for (int k : lines)
            for (const char* end : {"\n", "\r\n"})
                if (const size_t at = text.find("line " + std::to_string(k) + end); at != std::string::npos) {
                    text[at] = 'L';
                    break;
                }
        return text;
    };
    const std::string twenty = numbered(20, "\n");
    // Just past 8 MiB, where hunks were once refused.
    const std::string large = numbered(720'000, "\n");
    struct Case {
        const char* name;
        std::string head, work;
    } cases[] = {
        {"the first and the last line", twenty, changed(twenty, {1, 20})},
        {"lines added at the start, removed at the end", "new 1\nnew 2\n" + twenty,
         twenty.substr(0, twenty.find("line 19\n"))},
        {"two changes six lines apart share a hunk", twenty, changed(twenty, {5, 12})},
        {"two changes seven lines apart are hunks side by side", twenty, changed(twenty, {5, 13})},
        {"no line feed at the end on either side", twenty + "tail", changed(twenty, {2}) + "TAIL"},
        {"the line feed at the end removed", twenty, changed(twenty.substr(0, twenty.size() - 1), {3})},
        {"the line feed at the end added", twenty.substr(0, twenty.size() - 1), changed(twenty, {3})},
        {"CRLF line ends", numbered(20, "\r\n"), changed(numbered(20, "\r\n"), {1, 10, 20})},
        {"every line removed", twenty, ""},
        {"a file that was empty", "", "first\nsecond\n"},
        {"a file just past 8 MiB", large, changed(large, {2, 360'000, 719'999})},
        // Written to the object database in pieces: one line longer than a piece, and many
        // short ones that fill several.
        {"a line of 600 KB changed", twenty + std::string(600'000, 'x') + "\n" + twenty,
         twenty + std::string(300'000, 'x') + "y" + std::string(299'999, 'x') + "\n" + twenty},
        {"60,000 short lines added in one hunk", twenty,
         twenty.substr(0, 40) + numbered(60'000, "\n") + twenty.substr(40)},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.write("f.txt", c.head);
        repo.commitAll();
        repo.write("f.txt", c.work);
        const std::vector<std::string> patches = gitHunkPatches(repo, "f.txt");
        ASSERT_EQ(hunkCount(repo, "f.txt"), int(patches.size())) << c.name;
        const std::string patch = repo.path() + "/.git/hunk.patch";
        auto gitStages = [&](size_t k) {
            gittest::writeText(patch, patches[k]);
            repo.git("apply --cached '" + patch + "'");
            return indexEntry(repo, "f.txt");
        };
        auto ourStage = [&](size_t k) {
            EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.txt", int(k))), R"({"ok":true})") << c.name << k;
            return indexEntry(repo, "f.txt");
        };
        for (size_t k = 0; k < patches.size(); ++k) {
            repo.git("reset -q");
            const std::string ours = ourStage(k);
            repo.git("reset -q");
            EXPECT_EQ(ours, gitStages(k)) << c.name << ": hunk " << k;
        }
        for (bool backwards : {false, true}) {
            std::vector<std::string> ours, theirs;
            const size_t n = patches.size();
            repo.git("reset -q");
            for (size_t step = 0; step < n; ++step) ours.push_back(ourStage(backwards ? n - 1 - step : step));
            repo.git("reset -q");
            for (size_t step = 0; step < n; ++step) theirs.push_back(gitStages(backwards ? n - 1 - step : step));
            EXPECT_EQ(ours, theirs) << c.name << (backwards ? ", last hunk first" : ", first hunk first");
            EXPECT_EQ(repo.git("diff -- f.txt"), "") << c.name;
        }
    }
}

TEST(GitDifferential, LogOrderWithMergesIsGitLogOrder) {
    {
        // 80 commits on main, a branch of 3 made last and merged at the top.
        TempRepo repo;
        long t = 1'600'000'000;
        for (int k = 0; k < 80; ++k) {
            repo.write("main.txt", std::to_string(k) + "\n");
            commitAt(repo, "main " + std::to_string(k), t += 60);
        }
        repo.git("checkout -q -b side HEAD~1");
        for (int k = 0; k < 3; ++k) {
            repo.write("side.txt", std::to_string(k) + "\n");
            commitAt(repo, "side " + std::to_string(k), t += 60);
        }
        repo.git("checkout -q main");
        const std::string date = "@" + std::to_string(t += 60) + " +0000";
        shell("cd '" + repo.path() + "' && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
              "' git merge -q --no-ff -m merged side");
        const auto git = gitLogHashes(repo);
        ASSERT_EQ(git.size(), 84u);
        EXPECT_EQ(coreLog(repo, 1000), git);
        EXPECT_EQ(coreLog(repo, 60), std::vector<std::string>(git.begin(), git.begin() + 60));
        EXPECT_EQ(coreLog(repo, 4), std::vector<std::string>(git.begin(), git.begin() + 4));
    }
    // Generated histories: branches started from random older commits, merged back at random.
    std::mt19937 rng(4197);
    for (int round = 0; round < 6; ++round) {
        TempRepo repo;
        long t = 1'600'000'000;
        commitAt(repo, "root", t += 60);
        std::vector<std::string> branches;
        for (int step = 0; step < 60; ++step) {
            const int what = std::uniform_int_distribution<int>(0, 9)(rng);
            if (what == 0 || (what == 1 && branches.size() < 4)) {
                const std::string name = "b" + std::to_string(step);
                const int back = std::uniform_int_distribution<int>(0, 3)(rng);
                shell("cd '" + repo.path() + "' && git branch " + name + " HEAD~" + std::to_string(back) +
                      " 2>/dev/null || git branch " + name);
                branches.push_back(name);
            } else if (what == 2 && !branches.empty()) {
                const std::string name = branches.back();
                branches.pop_back();
                const std::string date = "@" + std::to_string(t += 60) + " +0000";
                auto [ok, out] =
                    shell("cd '" + repo.path() + "' && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
                          "' git merge -q --no-ff -m 'merge " + name + "' " + name);
                if (!ok) repo.git("merge --abort");
            } else if (what == 3 && !branches.empty()) {
                // A commit on a branch, its own file, so merges never conflict.
                const std::string name = branches[std::uniform_int_distribution<size_t>(0, branches.size() - 1)(rng)];
                repo.git("checkout -q " + name);
                repo.write(name + ".txt", std::to_string(step) + "\n");
                commitAt(repo, name + " " + std::to_string(step), t += 60);
                repo.git("checkout -q main");
            } else {
                repo.write("main.txt", std::to_string(step) + "\n");
                commitAt(repo, "main " + std::to_string(step), t += 60);
            }
        }
        const auto git = gitLogHashes(repo);
        EXPECT_EQ(coreLog(repo, 10000), git) << "round " << round << "\n" << repo.git("log --graph --oneline");
        EXPECT_EQ(coreLog(repo, 25),
                  std::vector<std::string>(git.begin(), git.begin() + std::min<size_t>(25, git.size())))
            << "round " << round;
    }
}

// The commits from HEAD as libgit2's revwalk sorts them newest first and never a parent before
// a child: the order the log has always had, ties and clock skew included.
std::vector<std::string> revwalkOrder(const TempRepo& repo) {
    std::vector<std::string> out;
    git_libgit2_init();
    git_repository* rawRepo = nullptr;
    git_revwalk* rawWalk = nullptr;
    if (git_repository_open(&rawRepo, repo.path().c_str()) == 0 && git_revwalk_new(&rawWalk, rawRepo) == 0 &&
        git_revwalk_sorting(rawWalk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) == 0 && git_revwalk_push_head(rawWalk) == 0)
        for (git_oid id; git_revwalk_next(&id, rawWalk) == 0;) out.push_back(git_oid_tostr_s(&id));
    git_revwalk_free(rawWalk);
    git_repository_free(rawRepo);
    git_libgit2_shutdown();
    return out;
}

// Generated graphs written with git fast-import, each commit's parents and committer time
// chosen freely: merges of up to five parents, several root commits joined by merges, many
// commits of one second, and committer times older than a parent's, once with a commit-graph
// file beside the objects. The log is the revwalk's order at every length, and a file's history
// holds the commits git log -- path holds.
TEST(GitDifferential, LogOfGeneratedGraphsIsTheRevwalkOrder) {
    struct Case {
        const char* name;
        int lanes;       // lines of history growing side by side, all merged by the last commit
        int roots;       // how many lanes start from a root commit of their own
        int maxParents;  // up to this many parents a commit
        int dateSpread;  // committer times drawn from this many seconds (few: many equal times)
        int skewed;      // per cent of commits dated before their first parent
    };
    const Case cases[] = {
        {"linear, equal times", 1, 1, 1, 2, 0}, {"lanes, equal times", 6, 1, 2, 3, 0},
        {"octopus merges", 5, 1, 5, 0, 0},      {"many roots", 12, 12, 3, 0, 0},
        {"clock skew", 4, 2, 3, 0, 30},         {"skew and ties", 8, 3, 4, 4, 40},
    };
    std::mt19937 rng(23817);
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            TempRepo repo;
            const int commits = 150;
            std::string stream;
            std::vector<long> times;
            std::vector<int> tips(size_t(c.lanes), -1);
            for (int k = 0; k < commits; ++k) {
                const size_t lane = size_t(k % c.lanes);
                std::vector<int> parents;
                const auto add = [&](int p) {
                    if (p >= 0 && std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
                };
                if (k == commits - 1) {
                    for (int tip : tips) add(tip);  // every lane merged at the top
                } else {
                    add(tips[lane] >= 0 ? tips[lane] : (int(lane) < c.roots ? -1 : k - 1));
                    const int more = std::uniform_int_distribution<int>(0, c.maxParents - 1)(rng);
                    for (int m = 0; m < more && !parents.empty(); ++m)
                        add(tips[std::uniform_int_distribution<size_t>(0, tips.size() - 1)(rng)]);
                }
                tips[lane] = k;
                long t = 1'600'000'000 + 60L * k;
                if (c.dateSpread > 0) t = 1'600'000'000 + std::uniform_int_distribution<long>(0, c.dateSpread - 1)(rng);
                if (!parents.empty() && std::uniform_int_distribution<int>(0, 99)(rng) < c.skewed)
                    t = times[size_t(parents.front())] - std::uniform_int_distribution<long>(1, 5000)(rng);
                times.push_back(t);
                const std::string message = "c" + std::to_string(k) + "\n";
                stream += "commit refs/heads/c" + std::to_string(k) + "\nmark :" + std::to_string(k + 1) + "\n";
                stream += "committer T <t@example.invalid> " + std::to_string(t) + " +0000\n";
                stream += "data " + std::to_string(message.size()) + "\n" + message;
                for (size_t m = 0; m < parents.size(); ++m)
                    stream += (m == 0 ? "from :" : "merge :") + std::to_string(parents[m] + 1) + "\n";
                if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                    stream += "M 100644 inline p.txt\ndata " + std::to_string(message.size()) + "\n" + message;
                stream += "\n";
            }
            stream += "reset refs/heads/main\nfrom :" + std::to_string(commits) + "\n\n";
            gittest::writeText(repo.dir() / ".git" / "graph.fi", stream);
            repo.git("fast-import --quiet < .git/graph.fi");
            // The last round with a commit-graph file, which libgit2 may read in place of the objects.
            if (round == 2) repo.git("-c core.commitGraph=true commit-graph write --reachable");
            const std::string shown = std::string(c.name) + ", round " + std::to_string(round);
            const std::vector<std::string> expected = revwalkOrder(repo);
            ASSERT_EQ(expected.size(), size_t(commits)) << shown;
            EXPECT_EQ(coreLog(repo, 100000), expected) << shown;
            for (size_t n : {size_t(1), size_t(7), expected.size() / 2})
                EXPECT_EQ(coreLog(repo, int(n)), std::vector<std::string>(expected.begin(), expected.begin() + n))
                    << shown << ", " << n << " commits";
            const json reply = parsed(take(QXGitFileLog(repo.path().c_str(), "p.txt", 100000)));
            ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
            std::vector<std::string> core;
            for (const auto& commit : reply["commits"]) core.push_back(commit["hash"].get<std::string>());
            std::vector<std::string> git = gitLogHashes(repo, "-- p.txt");
            std::sort(core.begin(), core.end());
            std::sort(git.begin(), git.end());
            EXPECT_EQ(core, git) << shown;
        }
    }
}

// The loose object of `id`, overwritten with bytes that do not inflate.
void damageObject(const TempRepo& repo, const std::string& id) {
    const auto file = repo.dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2, 38);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    ::chmod(file.c_str(), 0644);
    gittest::writeText(file, "this is not a git object\n");
}

std::string objectId(const TempRepo& repo, const std::string& rev) {
    return repo.git("rev-parse " + rev).substr(0, 40);
}

// A file's history against git log -- path on generated linear histories of nested paths:
// files changed, moved between modes, deleted and added again, a folder turned into a file of
// the same name and back, and folders changed beside the path while the path stays the same.
TEST(GitDifferential, FileHistoryOfNestedPathsIsGitLogOfThePath) {
    std::mt19937 rng(238);
    const std::vector<std::string> paths = {"top.txt", "a/x.txt", "a/b/c.txt", "a/b/d.txt", "a/b", "e/f/g.txt"};
    for (int round = 0; round < 3; ++round) {
        TempRepo repo;
        long t = 1'650'000'000;
        repo.write("top.txt", "0\n");
        commitAt(repo, "start", t += 60);
        for (int c = 0; c < 40; ++c) {
            const std::string& path = paths[std::uniform_int_distribution<size_t>(0, paths.size() - 2)(rng)];
            const std::filesystem::path full = repo.dir() / path;
            std::error_code ec;  // a path under what is now a file is not there to change
            switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
            case 0:
            case 1:
                if (path.rfind("a/b/", 0) == 0 && std::filesystem::is_regular_file(repo.dir() / "a/b", ec))
                    std::filesystem::remove(repo.dir() / "a/b", ec);  // back from a file to a folder
                repo.write(path, std::to_string(c) + "\n");
                break;
            case 2:
                std::filesystem::remove_all(full, ec);
                break;
            case 3:
                if (std::filesystem::is_regular_file(full, ec))
                    std::filesystem::permissions(full, std::filesystem::perms::owner_exec,
                                                 std::filesystem::perm_options::add, ec);
                break;
            case 4:
                // The folder a/b becomes a file of that name.
                std::filesystem::remove_all(repo.dir() / "a/b", ec);
                repo.write("a/b", "now a file " + std::to_string(c) + "\n");
                break;
            default:
                repo.write("a/other" + std::to_string(c % 3) + ".txt", std::to_string(c) + "\n");
                break;
            }
            commitAt(repo, "c" + std::to_string(c), t += 60);
        }
        for (const std::string& path : paths) {
            const json reply = parsed(take(QXGitFileLog(repo.path().c_str(), path.c_str(), 200)));
            ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
            std::vector<std::string> core;
            for (const auto& c : reply["commits"]) core.push_back(c["hash"].get<std::string>());
            EXPECT_EQ(core, gitLogHashes(repo, "-- '" + path + "'")) << "round " << round << " " << path;
        }
    }
}

// A file's history against git log -- path on generated histories with merges: branches that
// change the path or only their own files, merged back plainly, keeping main's side of the path
// (-s ours) or the branch's (-X theirs), so some merges match one parent and the other side's
// commits drop out of git's history of the path.
TEST(GitDifferential, FileHistoryAcrossMergesIsGitLogOfThePath) {
    std::mt19937 rng(2380);
    const std::vector<std::string> paths = {"p.txt", "d/q.txt", "d"};
    for (int round = 0; round < 6; ++round) {
        TempRepo repo;
        long t = 1'660'000'000;
        repo.write("p.txt", "start\n");
        commitAt(repo, "root", t += 60);
        std::vector<std::string> branches;
        const auto change = [&](const std::string& where, int step) {
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0:
                repo.write("p.txt", where + " " + std::to_string(step) + "\n");
                break;
            case 1:
                repo.write("d/q.txt", where + " " + std::to_string(step) + "\n");
                break;
            default:
                repo.write(where + ".txt", std::to_string(step) + "\n");
                break;
            }
            commitAt(repo, where + " " + std::to_string(step), t += 60);
        };
        for (int step = 0; step < 50; ++step) {
            const int what = std::uniform_int_distribution<int>(0, 9)(rng);
            if (what == 0 || (what == 1 && branches.size() < 3)) {
                const std::string name = "b" + std::to_string(step);
                repo.git("branch " + name);
                branches.push_back(name);
            } else if (what <= 3 && !branches.empty()) {
                const size_t at = std::uniform_int_distribution<size_t>(0, branches.size() - 1)(rng);
                const std::string name = branches[at];
                static const char* const kHow[] = {"", "-s ours", "-X theirs"};
                const std::string how = kHow[std::uniform_int_distribution<int>(0, 2)(rng)];
                const std::string date = "@" + std::to_string(t += 60) + " +0000";
                auto [ok, out] =
                    shell("cd '" + repo.path() + "' && GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date +
                          "' git merge -q --no-ff " + how + " -m 'merge " + name + "' " + name);
                if (!ok) {
                    repo.git("merge --abort");
                    continue;
                }
                branches.erase(branches.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (what <= 6 && !branches.empty()) {
                const std::string name = branches[std::uniform_int_distribution<size_t>(0, branches.size() - 1)(rng)];
                repo.git("checkout -q " + name);
                change(name, step);
                repo.git("checkout -q main");
            } else {
                change("main", step);
            }
        }
        for (const std::string& path : paths) {
            const json reply = parsed(take(QXGitFileLog(repo.path().c_str(), path.c_str(), 200)));
            ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
            std::vector<std::string> core;
            for (const auto& c : reply["commits"]) core.push_back(c["hash"].get<std::string>());
            EXPECT_EQ(core, gitLogHashes(repo, "-- '" + path + "'")) << "round " << round << " " << path << "\n"
                                                                     << repo.git("log --graph --oneline --stat");
        }
    }
}

TEST(GitDifferential, DamagedObjectsAreErrorsThatChangeNothing) {
    TempRepo repo;
    repo.write("notes.txt", "first\nsecond\n");
    repo.write("other.txt", "other\n");
    repo.commitAll("one");
    repo.write("later.txt", "later\n");
    repo.commitAll("two");
    repo.write("notes.txt", "first\nsecond\nedited\n");
    damageObject(repo, objectId(repo, "HEAD:notes.txt"));
    const std::string path = repo.path();

    const json discarded = parsed(take(QXGitDiscardFile(path.c_str(), "notes.txt")));
    EXPECT_EQ(discarded.value("ok", true), false) << discarded.dump();
    EXPECT_EQ(discarded.value("error", ""),
              "the repository's copy of notes.txt could not be read; nothing was discarded");
    EXPECT_EQ(repo.read("notes.txt"), "first\nsecond\nedited\n");

    // Neither a diff that shows every line as added nor a staged hunk built on nothing.
    for (const std::string& reply :
         {take(QXGitDiff(path.c_str(), "notes.txt")), take(QXGitDiffSide(path.c_str(), "notes.txt", "staged")),
          take(QXGitDiffSide(path.c_str(), "notes.txt", "unstaged")),
          take(QXGitCommitDiff(path.c_str(), objectId(repo, "HEAD~1").c_str(), "notes.txt")),
          take(QXGitBlame(path.c_str(), "notes.txt"))}) {
        const json r = parsed(reply);
        EXPECT_EQ(r.value("ok", true), false) << reply;
        EXPECT_NE(r.value("error", "").find("notes.txt could not be read"), std::string::npos) << reply;
    }
    const json staged = parsed(take(QXGitStageHunk(path.c_str(), "notes.txt", 0)));
    EXPECT_EQ(staged.value("ok", true), false) << staged.dump();
    const json all = parsed(take(QXGitDiscardAll(path.c_str())));
    EXPECT_EQ(all.value("ok", true), false) << all.dump();
    EXPECT_EQ(repo.read("notes.txt"), "first\nsecond\nedited\n");
    EXPECT_EQ(repo.read("later.txt"), "later\n");

    // A damaged parent commit: git log fails, and so does the core's log.
    TempRepo history;
    for (int k = 0; k < 3; ++k) {
        history.write("f.txt", std::to_string(k) + "\n");
        history.commitAll("c" + std::to_string(k));
    }
    damageObject(history, objectId(history, "HEAD~1"));
    EXPECT_FALSE(shell("cd '" + history.path() + "' && git log --format=%H").first);
    for (const std::string& reply :
         {take(QXGitLog(history.path().c_str(), 60)), take(QXGitFileLog(history.path().c_str(), "f.txt", 60))}) {
        EXPECT_EQ(parsed(reply).value("ok", true), false) << reply;
    }

    // A damaged folder on the path: git's history of the path fails, and so does the core's,
    // while the whole log, which reads no trees, is git's.
    TempRepo folders;
    for (int k = 0; k < 3; ++k) {
        folders.write("d/f.txt", std::to_string(k) + "\n");
        commitAt(folders, "c" + std::to_string(k), 1'600'000'000 + 60 * k);
    }
    damageObject(folders, objectId(folders, "HEAD~1:d"));
    EXPECT_FALSE(shell("cd '" + folders.path() + "' && git log --format=%H -- d/f.txt").first);
    const std::string fileLog = take(QXGitFileLog(folders.path().c_str(), "d/f.txt", 60));
    EXPECT_EQ(parsed(fileLog).value("ok", true), false) << fileLog;
    EXPECT_EQ(coreLog(folders, 60), gitLogHashes(folders));
}

// The reply of `call`, run on its own thread; none when it has not answered in a minute (a
// hang), the thread then left behind.
std::optional<std::string> answerOf(std::function<std::string()> call) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> reply = done->get_future();
    std::thread([done, call = std::move(call)] { done->set_value(call()); }).detach();
    if (reply.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return std::nullopt;
    return reply.get();
}

// Every file under `dir` with its kind and bytes (a link's target), to see nothing changed.
std::map<std::string, std::string> treeSnapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(dir);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string rel = std::filesystem::relative(it->path(), dir).string();
        if (it->is_symlink())
            out[rel] = "link " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_fifo())
            out[rel] = "fifo";
        else if (it->is_regular_file())
            out[rel] = gittest::readText(it->path());
        else if (it->is_directory())
            out[rel] = "folder";
    }
    return out;
}

std::set<std::string> openDescriptors() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) out.insert(e.path().filename().string());
    return out;
}

std::string deflated(const std::string& raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        raw.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    out.resize(size);
    return out;
}

// A loose object damaged in each way a disk or a copy can leave it (cut short, a header past
// git's 32 bytes or with a wrong size, bytes that are not zlib, a FIFO or a link in its place)
// is an error from every verb that reads it: the blob through diff, blame, a commit's diff and
// discard; the head commit through status and log; its parent through the log's walk. None
// hangs, and nothing changes.
TEST(GitDifferential, DamagedLooseObjectsAreErrorsWithoutAHang) {
    struct Damage {
        const char* name;
        std::function<std::string(const std::string& file, const std::string& type, const std::string& body)> bytes;
        bool fifo = false;
        bool link = false;
    };
    const auto header = [](const std::string& type, size_t size) { return type + " " + std::to_string(size) + '\0'; };
    const std::vector<Damage> damages = {
        {"cut to nothing", [](auto&, auto&, auto&) { return std::string(); }},
        {"cut to 1 byte", [](const std::string& f, auto&, auto&) { return f.substr(0, 1); }},
        {"cut to 10 bytes", [](const std::string& f, auto&, auto&) { return f.substr(0, 10); }},
        {"cut to half", [](const std::string& f, auto&, auto&) { return f.substr(0, f.size() / 2); }},
        {"header past 32 bytes",
         [](auto&, const std::string& t, const std::string& b) {
             return deflated(t + " " + std::string(40, '0') + std::to_string(b.size()) + '\0' + b);
         }},
        {"size larger than the content",
         [&](auto&, const std::string& t, const std::string& b) { return deflated(header(t, b.size() + 10) + b); }},
        {"size smaller than the content",
         [&](auto&, const std::string& t, const std::string& b) { return deflated(header(t, b.size() - 10) + b); }},
        {"not zlib", [](auto&, auto&, auto&) { return std::string("this is not a git object\n"); }},
        {"a FIFO", nullptr, true},
        {"a link to a sound copy", nullptr, false, true},
    };
    {
        TempRepo warm;  // libgit2's first use opens what it keeps for good
        warm.write("f.txt", "one\n");
        warm.commitAll();
        take(QXGitStatus(warm.path().c_str()));
        take(QXGitLog(warm.path().c_str(), 10));
        take(QXGitBlame(warm.path().c_str(), "f.txt"));
    }
    const auto before = openDescriptors();
    for (const Damage& damage : damages) {
        for (const char* rev : {"HEAD:big.txt", "HEAD", "HEAD~1"}) {
            SCOPED_TRACE(std::string(damage.name) + " (" + rev + ")");
            const bool commit = std::string(rev).find(':') == std::string::npos;
            TempRepo repo;
            repo.write("big.txt", gittest::numberedLines(2000));
            repo.write("other.txt", "other\n");
            repo.commitAll("one");
            repo.write("big.txt", gittest::numberedLines(2000) + "more\n");
            repo.commitAll("two");
            repo.write("big.txt", gittest::numberedLines(1999));
            const std::string id = objectId(repo, rev);
            const std::string type = commit ? "commit" : "blob";
            const std::string body = repo.git("cat-file " + type + " " + id);
            const auto file = repo.dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
            const std::string original = gittest::readText(file);
            ::chmod(file.c_str(), 0644);
            std::filesystem::remove(file);
            if (damage.fifo) {
                ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            } else if (damage.link) {
                const auto copy = repo.outside() / "copy";
                std::filesystem::create_directories(repo.outside());
                gittest::writeText(copy, original);
                std::filesystem::create_symlink(copy, file);
            } else {
                gittest::writeText(file, damage.bytes(original, type, body));
            }
            const auto snapshot = treeSnapshot(repo.dir());
            const std::string path = repo.path();
            std::vector<std::function<std::string()>> calls;
            if (commit) {
                // Status reads only the head commit; the log walks to its parent too.
                if (std::string(rev) == "HEAD") calls.push_back([path] { return take(QXGitStatus(path.c_str())); });
                calls.insert(calls.end(), {[path] { return take(QXGitLog(path.c_str(), 60)); },
                                           [path] { return take(QXGitFileLog(path.c_str(), "big.txt", 60)); }});
            } else {
                const std::string head = objectId(repo, "HEAD");
                calls = {[path] { return take(QXGitDiff(path.c_str(), "big.txt")); },
                         [path] { return take(QXGitDiffSide(path.c_str(), "big.txt", "staged")); },
                         [path] { return take(QXGitBlame(path.c_str(), "big.txt")); },
                         [path, head] { return take(QXGitCommitDiff(path.c_str(), head.c_str(), "big.txt")); },
                         [path] { return take(QXGitDiscardFile(path.c_str(), "big.txt")); }};
            }
            for (size_t k = 0; k < calls.size(); ++k) {
                const auto reply = answerOf(calls[k]);
                if (!reply) {
                    ADD_FAILURE() << "call " << k << " did not answer";
                    return;  // its thread still spins on the repository
                }
                EXPECT_EQ(parsed(*reply).value("ok", true), false) << "call " << k << ": " << *reply;
            }
            EXPECT_EQ(treeSnapshot(repo.dir()), snapshot);
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A loose blob that inflates cleanly, with a header that fits, but whose content is not its id's
// (a bit flipped on disk, a file copied over another) is an error from every verb that reads it,
// however it reads it: staging and discarding a hunk, which check HEAD's copy beside the diff,
// the diffs and a side's hunk. Nothing changes; the sound object stages as before.
TEST(GitDifferential, LooseBlobsWhoseContentIsNotTheirIdAreErrors) {
    TempRepo repo;
    const std::string text = gittest::numberedLines(300);
    repo.write("f.txt", text);
    repo.commitAll();
    std::string changed = text;
    changed[changed.find("line 150")] = 'L';
    repo.write("f.txt", changed);
    const std::string id = objectId(repo, "HEAD:f.txt");
    const auto file = repo.dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    const std::string original = gittest::readText(file);
    std::string other = text;
    other[other.find("line 20")] = 'X';  // the same size, so only the id tells
    ::chmod(file.c_str(), 0644);
    gittest::writeText(file, deflated("blob " + std::to_string(other.size()) + '\0' + other));
    const std::string path = repo.path();
    const std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
        {"stage a hunk", [&] { return take(QXGitStageHunk(path.c_str(), "f.txt", 0)); }},
        {"discard a hunk", [&] { return take(QXGitDiscardHunk(path.c_str(), "f.txt", 0)); }},
        {"stage a side's hunk", [&] { return take(QXGitSideHunk(path.c_str(), "f.txt", "unstaged", "stage", 0)); }},
        {"diff", [&] { return take(QXGitDiff(path.c_str(), "f.txt")); }},
        {"diff the staged side", [&] { return take(QXGitDiffSide(path.c_str(), "f.txt", "staged")); }},
    };
    const auto snapshot = treeSnapshot(repo.dir());
    for (const auto& [name, call] : calls) {
        const std::string reply = call();
        EXPECT_EQ(parsed(reply).value("ok", true), false) << name << ": " << reply;
        EXPECT_EQ(treeSnapshot(repo.dir()), snapshot) << name;
    }
    gittest::writeText(file, original);
    EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "f.txt", 0)), R"({"ok":true})");
    EXPECT_EQ(repo.git("diff -- f.txt"), "");
}

// Objects in a pack, loose beside it, and in another repository's folder named by alternates
// (a shared clone) are read as git reads them, each from where it lies.
TEST(GitDifferential, PackedLooseAndBorrowedObjectsAreRead) {
    TempRepo source;
    for (int k = 0; k < 4; ++k) {
        source.write("f.txt", gittest::numberedLines(50 + k));
        commitAt(source, "packed" + std::to_string(k), 1'600'000'000 + 60 * k);
    }
    source.git("repack -a -d -q");
    source.write("f.txt", gittest::numberedLines(60));
    commitAt(source, "loose", 1'600'001'000);
    TempRepo clone(false);
    clone.git("clone -q --shared '" + source.path() + "' .");
    ASSERT_TRUE(std::filesystem::exists(clone.dir() / ".git" / "objects" / "info" / "alternates"));
    clone.write("f.txt", gittest::numberedLines(70));
    commitAt(clone, "own", 1'600'002'000);
    for (const TempRepo* repo : {&source, &clone}) {
        SCOPED_TRACE(repo->path());
        EXPECT_EQ(coreLog(*repo, 60), gitLogHashes(*repo));
        const std::string head = repo->git("show HEAD:f.txt");
        for (const std::string& reply :
             {take(QXGitBlame(repo->path().c_str(), "f.txt")), take(QXGitFileLog(repo->path().c_str(), "f.txt", 60)),
              take(QXGitStatus(repo->path().c_str()))})
            EXPECT_EQ(parsed(reply).value("ok", false), true) << reply;
        repo->write("f.txt", "changed\n");
        const std::string diff = take(QXGitDiff(repo->path().c_str(), "f.txt"));
        EXPECT_EQ(parsed(diff).value("ok", false), true) << diff;
        const std::string discarded = take(QXGitDiscardFile(repo->path().c_str(), "f.txt"));
        EXPECT_EQ(parsed(discarded).value("ok", false), true) << discarded;
        EXPECT_EQ(repo->read("f.txt"), head);
    }
}

// A damaged loose object in the folder a shared clone borrows from is an error there too.
TEST(GitDifferential, DamagedBorrowedLooseObjectIsAnError) {
    TempRepo source;
    source.write("f.txt", gittest::numberedLines(2000));
    source.commitAll("one");
    TempRepo clone(false);
    clone.git("clone -q --shared '" + source.path() + "' .");
    clone.write("g.txt", "own\n");
    clone.commitAll("own");
    const std::string id = objectId(clone, "HEAD:f.txt");
    const auto file = source.dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string original = gittest::readText(file);
    ::chmod(file.c_str(), 0644);
    gittest::writeText(file, original.substr(0, 10));
    clone.write("f.txt", "changed\n");
    const std::string path = clone.path();
    const auto reply = answerOf([path] { return take(QXGitDiscardFile(path.c_str(), "f.txt")); });
    ASSERT_TRUE(reply.has_value()) << "discarding did not answer";
    EXPECT_EQ(parsed(*reply).value("ok", true), false) << *reply;
    EXPECT_EQ(clone.read("f.txt"), "changed\n");
}

// Two branches that change the same line of f.txt; `main` checked out.
void conflictingBranches(const TempRepo& repo) {
    repo.write("f.txt", "base\n");
    repo.commitAll("base");
    repo.git("checkout -q -b topic");
    repo.write("f.txt", "topic\n");
    repo.commitAll("topic change");
    repo.git("checkout -q main");
    repo.write("f.txt", "main\n");
    repo.commitAll("main change");
}

TEST(GitDifferential, CommittingAResolvedMergeKeepsBothParentsAndEndsTheMerge) {
    TempRepo repo;
    conflictingBranches(repo);
    EXPECT_FALSE(shell("cd '" + repo.path() + "' && git merge topic").first);
    const std::string head = objectId(repo, "HEAD");
    const std::string theirs = objectId(repo, "topic");
    repo.write("f.txt", "resolved\n");
    repo.git("add f.txt");

    // No message given: the one git prepared for the merge.
    const json reply = parsed(take(QXGitCommit(repo.path().c_str(), "", "A", "a@example.invalid")));
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["hash"], objectId(repo, "HEAD"));
    EXPECT_EQ(repo.git("log -1 --format=%P"), head + " " + theirs + "\n");
    EXPECT_EQ(repo.git("log -1 --format=%s"), "Merge branch 'topic'\n");
    EXPECT_FALSE(std::filesystem::exists(repo.dir() / ".git" / "MERGE_HEAD"));
    EXPECT_EQ(repo.git("status --porcelain=v2 --branch").find("merging"), std::string::npos);
    EXPECT_TRUE(shell("cd '" + repo.path() + "' && git merge HEAD 2>&1 | grep -q 'Already up to date'").first);

    // A conflicted cherry-pick, resolved: one parent, its state gone.
    TempRepo pick;
    conflictingBranches(pick);
    EXPECT_FALSE(shell("cd '" + pick.path() + "' && git cherry-pick topic").first);
    const std::string pickHead = objectId(pick, "HEAD");
    pick.write("f.txt", "picked\n");
    pick.git("add f.txt");
    const json picked = parsed(take(QXGitCommit(pick.path().c_str(), "picked", "A", "a@example.invalid")));
    ASSERT_TRUE(picked.value("ok", false)) << picked.dump();
    EXPECT_EQ(pick.git("log -1 --format=%P"), pickHead + "\n");
    EXPECT_FALSE(std::filesystem::exists(pick.dir() / ".git" / "CHERRY_PICK_HEAD"));
    EXPECT_EQ(pick.git("status --porcelain"), "");
    EXPECT_EQ(shell("cd '" + pick.path() + "' && git cherry-pick --continue").first, false);  // nothing left to go on
}

// Stages the unstaged side's first hunk until none is left, then unstages the staged side's
// first hunk until none is left: the index ends equal to the working file, then to HEAD.
TEST(GitDifferential, SideHunksStageAndUnstageToTheEnd) {
    std::mt19937 rng(8197);
    for (int round = 0; round < 8; ++round) {
        const std::string base = repeated(12 + round * 2);
        std::string work;
        for (int tries = 0; tries < 8 && (work.empty() || work == base); ++tries) work = editRepeated(base, rng);
        TempRepo repo;
        repo.write("f.c", base);
        repo.commitAll();
        repo.write("f.c", work);
        const std::string shown = "round " + std::to_string(round) + "\n--- working file:\n" + work;
        const std::string path = repo.path();
        auto sideHunks = [&](const char* side) {
            const json r = parsed(take(QXGitDiffSide(path.c_str(), "f.c", side)));
            const std::string diff = r.value("diff", "");
            int n = 0;
            for (size_t at = diff.find("\n@@ "); at != std::string::npos; at = diff.find("\n@@ ", at + 1)) ++n;
            return n;
        };
        // Half of them first through the whole-file numbering, so both sides have hunks.
        const int all = hunkCount(repo, "f.c");
        for (int k = 0; k < all; k += 2)
            ASSERT_EQ(take(QXGitStageHunk(path.c_str(), "f.c", k)), R"({"ok":true})") << shown;
        for (int left = sideHunks("unstaged"); left > 0; left = sideHunks("unstaged")) {
            ASSERT_EQ(take(QXGitSideHunk(path.c_str(), "f.c", "unstaged", "stage", 0)), R"({"ok":true})") << shown;
            ASSERT_EQ(sideHunks("unstaged"), left - 1) << shown;
        }
        EXPECT_EQ(repo.git("diff -- f.c"), "") << shown;
        for (int left = sideHunks("staged"); left > 0; left = sideHunks("staged")) {
            ASSERT_EQ(take(QXGitSideHunk(path.c_str(), "f.c", "staged", "unstage", 0)), R"({"ok":true})") << shown;
            ASSERT_EQ(sideHunks("staged"), left - 1) << shown;
        }
        EXPECT_EQ(repo.git("diff --cached -- f.c"), "") << shown;
        // And the last: every unstaged hunk discarded leaves the file as HEAD has it.
        for (int left = sideHunks("unstaged"); left > 0; left = sideHunks("unstaged"))
            ASSERT_EQ(take(QXGitSideHunk(path.c_str(), "f.c", "unstaged", "discard", 0)), R"({"ok":true})") << shown;
        EXPECT_EQ(repo.read("f.c"), base) << shown;
    }
    TempRepo repo;
    repo.write("f.txt", "a\n");
    repo.commitAll();
    for (const auto& [side, action] : std::vector<std::pair<std::string, std::string>>{
             {"staged", "stage"}, {"staged", "discard"}, {"unstaged", "unstage"}, {"both", "stage"}}) {
        const json r = parsed(take(QXGitSideHunk(repo.path().c_str(), "f.txt", side.c_str(), action.c_str(), 0)));
        EXPECT_EQ(r.value("ok", true), false) << side << " " << action;
    }
    EXPECT_EQ(take(QXGitSideHunk(repo.path().c_str(), "f.txt", "unstaged", "stage", 0)),
              R"({"ok":false,"error":"That hunk no longer exists; refresh."})");
}

TEST(GitDifferential, AttributesGoThroughGitsFilters) {
    TempRepo repo;
    repo.write(".gitattributes", "* text eol=crlf\n");
    const std::string crlf = "line one\r\nline two\r\nline three\r\nline four\r\nline five\r\n";
    for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(f, crlf);
    repo.commitAll();
    EXPECT_EQ(repo.git("show HEAD:a.txt"), "line one\nline two\nline three\nline four\nline five\n");

    // A copy with every stat record new, one file's mode changed: git says clean, and so must the core.
    const std::filesystem::path copyDir = repo.outside() / "copy";
    std::filesystem::create_directories(repo.outside());
    ASSERT_TRUE(shell("cp -a '" + repo.path() + "' '" + copyDir.string() + "'").first);
    ::chmod((copyDir / "c.txt").c_str(), 0600);
    const std::string copy = copyDir.string();
    for (int pass = 0; pass < 2; ++pass) {
        const json status = parsed(take(QXGitStatus(copy.c_str())));
        EXPECT_EQ(status["files"], json::array()) << "pass " << pass << ": " << status.dump();
    }
    EXPECT_EQ(shell("cd '" + copy + "' && git status --porcelain").second, "");
    // The status wrote the files' new stat data back, so the next one reads none of them.
    {
        std::map<std::string, unsigned long> inodes;
        std::string current;
        for (const auto& line : linesOf(shell("cd '" + copy + "' && git ls-files --debug").second)) {
            if (!line.empty() && line[0] != ' ')
                current = line.substr(0, line.size() - 1);
            else if (const size_t at = line.find("ino: "); at != std::string::npos)
                inodes[current] = std::stoul(line.substr(at + 5));
        }
        ASSERT_EQ(inodes.size(), 5u);
        for (const auto& [file, ino] : inodes) {
            struct stat st {};
            ASSERT_EQ(::lstat((copyDir / file).c_str(), &st), 0) << file;
            EXPECT_EQ(ino, static_cast<unsigned long>(st.st_ino & 0xffffffffu)) << file;
        }
    }

    // One line edited: one line changed, in the stored form (no carriage returns).
    repo.write("a.txt", "line one\r\nline TWO\r\nline three\r\nline four\r\nline five\r\n");
    const json diff = parsed(take(QXGitDiff(repo.path().c_str(), "a.txt")));
    const std::string text = diff.value("diff", "");
    EXPECT_NE(text.find("-line two\n+line TWO\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_EQ(shell("cd '" + repo.path() + "' && git diff --numstat a.txt").second, "1\t1\ta.txt\n");
    // Staged: the index holds what git add would store.
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "a.txt", 0)), R"({"ok":true})");
    EXPECT_EQ(repo.git("show :a.txt"), "line one\nline TWO\nline three\nline four\nline five\n");
    EXPECT_EQ(repo.git("diff -- a.txt"), "");
    // Discarded: the file comes back as a checkout writes it.
    repo.write("b.txt", "line one\r\nchanged\r\nline three\r\nline four\r\nline five\r\n");
    EXPECT_EQ(take(QXGitDiscardFile(repo.path().c_str(), "b.txt")), R"({"ok":true})");
    EXPECT_EQ(repo.read("b.txt"), crlf);
    repo.write("d.txt", "line one\r\nline two\r\nline three\r\nline four\r\nline 5\r\n");
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "d.txt", 0)), R"({"ok":true})");
    EXPECT_EQ(repo.read("d.txt"), crlf);
    EXPECT_EQ(repo.git("status --porcelain"), "M  a.txt\n");
}

// Status rows as "XY path" with the path's own bytes: the core's (pathBase64 where the shown
// path is not UTF-8) and git's (porcelain, NUL-terminated, so never quoted).
std::multiset<std::string> coreStatusRows(const std::string& path) {
    const json reply = parsed(take(QXGitStatus(path.c_str())));
    std::multiset<std::string> out;
    for (const auto& f : reply["files"]) {
        std::string name = f["path"].get<std::string>();
        if (f.contains("pathBase64")) name = qx::base64Decode(f["pathBase64"].get<std::string>()).value_or("?");
        out.insert(f["index"].get<std::string>() + f["work"].get<std::string>() + " " + name);
    }
    return out;
}

std::multiset<std::string> gitStatusRows(const TempRepo& repo) { return gittest::gitStatusRows(repo.path()); }
using gittest::shownRows;

TEST(GitDifferential, StatusAndBlameAgreeWithGitOnGeneratedRepositories) {
    std::mt19937 rng(1970);
    const std::vector<std::string> names = {"a.txt",        "b c.txt", "dir/d.txt",     "dir/sub/e.txt", "caf\xe9.txt",
                                            "name\xff.txt", "x/y.txt", "tab\tname.txt", "quote\"d.txt"};
    for (int round = 0; round < 6; ++round) {
        TempRepo repo;
        long t = 1'700'000'000;
        // A few commits with random contents, so blame has several commits to tell apart.
        for (int c = 0; c < 4; ++c) {
            for (const auto& n : names) {
                if (std::uniform_int_distribution<int>(0, 2)(rng) == 0 && c > 0) continue;
                std::string text;
                for (int l = 0; l < 12; ++l)
                    text +=
                        (std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "edit " + std::to_string(c) : "line") +
                        std::string(" ") + std::to_string(l) + "\n";
                repo.write(n, text);
            }
            commitAt(repo, "c" + std::to_string(c), t += 60);
        }
        // Working-tree and index changes of every kind but renames.
        for (const auto& n : names) {
            switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
            case 0:
                repo.write(n, "changed\n");
                break;
            case 1:
                std::filesystem::remove(repo.dir() / n);
                break;
            case 2:
                repo.write(n, "staged\n");
                repo.git("add -- '" + n + "'");
                break;
            case 3:
                repo.write(n, "staged\n");
                repo.git("add -- '" + n + "'");
                repo.write(n, "staged, then changed\n");
                break;
            case 4:
                repo.git("rm -q --cached -- '" + n + "'");
                break;
            default:
                break;
            }
        }
        repo.write("new/untracked.txt", "u\n");
        repo.write("loose.txt", "u\n");
        repo.write("new\xe9/in.txt", "u\n");
        EXPECT_EQ(coreStatusRows(repo.path()), gitStatusRows(repo))
            << "round " << round << "\ncore:\n"
            << shownRows(coreStatusRows(repo.path())) << "git:\n"
            << shownRows(gitStatusRows(repo));

        // Blame of each file HEAD has: the same commit for every line, and the same lines.
        for (const auto& n : names) {
            if (!shell("cd '" + repo.path() + "' && git cat-file -e 'HEAD:" + n + "'").first) continue;
            const json blame = parsed(take(QXGitBlame(repo.path().c_str(), n.c_str())));
            ASSERT_TRUE(blame.value("ok", false)) << n << blame.dump();
            std::vector<std::string> coreHashes, gitHashes;
            for (const auto& l : blame["lines"]) coreHashes.push_back(l["hash"].get<std::string>());
            for (const auto& line : linesOf(repo.git("blame -l -s --root HEAD -- '" + n + "'")))
                gitHashes.push_back(line.substr(0, 40));
            EXPECT_EQ(coreHashes, gitHashes) << "round " << round << " " << n;
        }
    }
}

// The status over the index against git's on trees built to trip it: links and folders in a
// file's place, a tracked folder replaced by a link, mode bits with and without core.filemode,
// ignore rules at several depths, untracked folders holding only ignored files or empty
// folders, another repository, a FIFO, names that are not UTF-8 or differ in one byte, staged
// changes of every kind and a file changed within the index's own instant.
TEST(GitDifferential, StatusOverTheIndexAgreesWithGitOnHostileTrees) {
    const auto link = [](const TempRepo& repo, const std::string& target, const std::string& at) {
        std::filesystem::remove(repo.dir() / at);
        std::filesystem::create_symlink(target, repo.dir() / at);
    };
    const auto chmodX = [](const TempRepo& repo, const std::string& rel, bool on) {
        std::filesystem::permissions(repo.dir() / rel, std::filesystem::perms::owner_exec,
                                     on ? std::filesystem::perm_options::add : std::filesystem::perm_options::remove);
    };
    struct Case {
        const char* name;
        std::function<void(const TempRepo&)> change;
        // Tracked folders besides the usual ones: past a quarter of the open-file limit the
        // folders are looked at by path instead of being held open.
        int moreFolders = 0;
    };
    const std::vector<Case> cases = {
        {"clean", [](const TempRepo&) {}},
        {"a file and a link change places",
         [&](const TempRepo& repo) {
             link(repo, "b.txt", "a.txt");
             std::filesystem::remove(repo.dir() / "link");
             repo.write("link", "a.txt");
         }},
        {"a link points elsewhere", [&](const TempRepo& repo) { link(repo, "b.txt", "link"); }},
        {"a tracked folder replaced by a link to its copy",
         [&](const TempRepo& repo) {
             std::filesystem::rename(repo.dir() / "dir", repo.dir() / "dir.real");
             std::filesystem::create_symlink("dir.real", repo.dir() / "dir");
         }},
        {"a file replaced by a folder",
         [](const TempRepo& repo) {
             std::filesystem::remove(repo.dir() / "b.txt");
             repo.write("b.txt/in.txt", "in\n");
         }},
        {"mode bits",
         [&](const TempRepo& repo) {
             chmodX(repo, "a.txt", true);
             chmodX(repo, "run.sh", false);
         }},
        {"mode bits with core.filemode off",
         [&](const TempRepo& repo) {
             repo.git("config core.filemode false");
             chmodX(repo, "a.txt", true);
             chmodX(repo, "run.sh", false);
             repo.write("dir/c.txt", "changed\n");
         }},
        {"ignored, untracked and neither",
         [](const TempRepo& repo) {
             repo.write("x.log", "x\n");
             repo.write("keep.log", "k\n");
             repo.write("build/new.o", "o\n");
             repo.write("build/keep.txt", "changed\n");
             repo.write("dir/t.tmp", "t\n");
             repo.write("dir/u.txt", "u\n");
             repo.write("dir/sub/deeper/v.tmp", "v\n");
             repo.write("newdir/only.log", "l\n");
             repo.write("newdir2/inner/w.txt", "w\n");
             std::filesystem::create_directories(repo.dir() / "empty/sub");
             std::filesystem::create_directories(repo.dir() / "nested");
             shell("git init -q '" + (repo.dir() / "nested").string() + "'");
             ::mkfifo((repo.dir() / "fifo").c_str(), 0600);
             repo.write("other\xe9.txt", "o\n");
             std::filesystem::create_symlink("/nowhere", repo.dir() / "dangling");
         }},
        {"many folders",
         [&](const TempRepo& repo) {
             repo.write("m/7/f.txt", "changed\n");
             std::filesystem::remove_all(repo.dir() / "m/8");
             std::filesystem::remove_all(repo.dir() / "m/9");
             std::filesystem::create_symlink("10", repo.dir() / "m/9");
             repo.write("m/11/new.txt", "new\n");
             repo.write("m/12/sub/new.txt", "new\n");
             link(repo, "b.txt", "a.txt");
         },
         300},
        {"names that are not UTF-8",
         [](const TempRepo& repo) {
             repo.write("name\xff.txt", "changed\n");
             std::filesystem::remove(repo.dir() / "name\xfe.txt");
             repo.write("caf\xe9/y.txt", "y\n");
         }},
        {"staged changes",
         [&](const TempRepo& repo) {
             repo.write("a.txt", "staged\n");
             repo.git("add a.txt");
             repo.git("rm -q --cached dir/sub/d.txt");
             repo.write("new.txt", "new\n");
             repo.git("add new.txt");
             repo.write("new.txt", "new, then changed\n");
             repo.git("rm -q b.txt");
             link(repo, "a.txt", "run.sh");
             repo.git("add run.sh");
             repo.git("rm -q --cached 'name\xfe.txt'");
         }},
        {"a change within the index's own instant",
         [](const TempRepo& repo) {
             repo.git("config core.trustctime false");
             const struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
             ::utimensat(AT_FDCWD, (repo.dir() / "a.txt").c_str(), t, 0);
             repo.git("update-index --refresh");
             ::utimensat(AT_FDCWD, (repo.dir() / ".git/index").c_str(), t, 0);
             // Same size, same time, the same inode: only the bytes tell.
             repo.write("a.txt", "A\n");
             ::utimensat(AT_FDCWD, (repo.dir() / "a.txt").c_str(), t, 0);
         }},
    };
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (const Case& c : cases) {
        TempRepo repo;
        for (int k = 0; k < c.moreFolders; ++k) repo.write("m/" + std::to_string(k) + "/f.txt", "f\n");
        repo.write("a.txt", "a\n");
        repo.write("b.txt", "b\n");
        repo.write("run.sh", "#!/bin/sh\n");
        chmodX(repo, "run.sh", true);
        repo.write("dir/c.txt", "c\n");
        repo.write("dir/sub/d.txt", "d\n");
        repo.write("name\xff.txt", "ff\n");
        repo.write("name\xfe.txt", "fe\n");
        repo.write("caf\xe9/x.txt", "x\n");
        repo.write(".gitignore", "build/\n*.log\n!keep.log\n");
        repo.write("dir/.gitignore", "*.tmp\n");
        repo.write("build/keep.txt", "keep\n");
        repo.git("add -A");
        repo.git("add -f build/keep.txt");
        std::filesystem::create_symlink("a.txt", repo.dir() / "link");
        repo.git("add link");
        repo.commitAll("base");
        c.change(repo);
        const auto core = coreStatusRows(repo.path());
        const auto git = gitStatusRows(repo);
        EXPECT_EQ(core, git) << c.name << "\ncore:\n" << shownRows(core) << "git:\n" << shownRows(git);
        // A second status, after the first one's refresh of the index, says the same.
        EXPECT_EQ(coreStatusRows(repo.path()), git) << c.name << " (again)";
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// The index pass holds folders open and reads them over threads: every descriptor and thread
// it takes is given back, on a tree whose folders are held open and on one (past a lowered
// open-file limit) whose folders are read by path, with changes for it to find.
TEST(GitDifferential, StatusOverTheIndexGivesBackItsFoldersAndThreads) {
    const auto entriesIn = [](const char* folder) {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
    };
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const bool byPath : {false, true}) {
        TempRepo repo;
        for (int d = 0; d < 120; ++d) repo.write("d" + std::to_string(d) + "/f.txt", "one\n");
        repo.commitAll();
        for (int d = 0; d < 120; d += 7) repo.write("d" + std::to_string(d) + "/f.txt", "two\n");
        if (byPath) {
            rlimit lowered = saved;
            lowered.rlim_cur = 256;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        const auto expected = gitStatusRows(repo);
        ASSERT_EQ(coreStatusRows(repo.path()), expected) << byPath;  // warms libgit2's own caches
        const auto fds = entriesIn("/proc/self/fd"), threads = entriesIn("/proc/self/task");
        for (int round = 0; round < 5; ++round) EXPECT_EQ(coreStatusRows(repo.path()), expected) << byPath;
        EXPECT_EQ(entriesIn("/proc/self/fd"), fds) << byPath;
        EXPECT_EQ(entriesIn("/proc/self/task"), threads) << byPath;
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
}

// A damaged index (cut short: its checksum no longer matches) is an error, never an empty or
// partial list; git itself reads past such damage without a word.
TEST(GitDifferential, DamagedIndexIsAnError) {
    TempRepo repo;
    for (int k = 0; k < 20; ++k) repo.write("f" + std::to_string(k) + ".txt", "text\n");
    repo.commitAll();
    const std::filesystem::path index = repo.dir() / ".git/index";
    const std::string whole = gittest::readText(index);
    for (const size_t keep : {size_t(0), size_t(12), whole.size() / 2, whole.size() - 1}) {
        gittest::writeText(index, whole.substr(0, keep));
        if (keep == 0) {
            // An empty index file is no index at all to git: every file is staged as deleted.
            EXPECT_EQ(coreStatusRows(repo.path()), gitStatusRows(repo)) << keep;
            continue;
        }
        const json reply = parsed(take(QXGitStatus(repo.path().c_str())));
        EXPECT_EQ(reply.value("ok", true), false) << keep << " " << reply.dump();
    }
}

// Another user's repository: refused in git's words, trusted by safe.directory = * as git
// trusts it.
TEST(GitDifferential, AnotherUsersRepositoryIsDubiousUntilTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a repository another user owns needs root";
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    const std::filesystem::path home = repo.outside() / "home";
    std::filesystem::create_directories(home);
    qx::git::initLibgit2();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
    ASSERT_TRUE(shell("chown -R nobody '" + repo.path() + "'").first);
    const std::string env = "cd '" + repo.path() + "' && HOME='" + home.string() + "' GIT_CONFIG_NOSYSTEM=1 ";

    EXPECT_FALSE(shell(env + "git status").first);
    const json refused = parsed(take(QXGitStatus(repo.path().c_str())));
    EXPECT_EQ(refused.value("ok", true), false);
    EXPECT_EQ(refused.value("error", "")
                  .rfind("Not a Git repository: detected dubious ownership in repository at '" + repo.path() + "'", 0),
              0u)
        << refused.dump();

    gittest::writeText(home / ".gitconfig", "[safe]\n\tdirectory = *\n");
    EXPECT_TRUE(shell(env + "git status").first);
    EXPECT_EQ(take(QXGitStatus(repo.path().c_str())), R"({"ok":true,"branch":"main","files":[]})");
    // An empty value later in the list takes the trust back, as git reads it.
    gittest::writeText(home / ".gitconfig", "[safe]\n\tdirectory = *\n\tdirectory =\n");
    EXPECT_FALSE(shell(env + "git status").first);
    EXPECT_EQ(parsed(take(QXGitStatus(repo.path().c_str()))).value("ok", true), false);
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
    shell("chown -R 0 '" + repo.path() + "'");
}

}  // namespace

}  // namespace git_differential_test
