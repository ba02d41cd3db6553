// The core's status, staging, discarding and committing against git's command line on
// generated repositories: sparse checkouts (a cone with recursive and parent folders, files
// put back outside it), entries flagged skip-worktree by hand, and every merge state (a merge,
// a cherry-pick, a revert and a rebase stopped on a conflict, the same resolved, a rebase
// stopped to edit). Each case runs in two copies of one repository, the core's calls in one
// and git's commands in the other, and the results are compared; both status passes are run
// (the one over the index, and libgit2's, which core.checkStat sends it to).
#include "GitTestRepo.h"

#include "qx.h"
#include "reply.h"

#include <functional>
#include <map>
#include <set>
#include <random>

namespace git_sparse_differential_test {

namespace {

using gittest::parsed;
using gittest::shell;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;
namespace fs = std::filesystem;

std::multiset<std::string> coreStatusRows(const std::string& path) {
    const json reply = parsed(take(QXGitStatus(path.c_str())));
    EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
    std::multiset<std::string> out;
    if (!reply.contains("files") || !reply["files"].is_array()) return out;
    for (const auto& f : reply["files"])
        out.insert(f["index"].get<std::string>() + f["work"].get<std::string>() + " " + f["path"].get<std::string>());
    return out;
}

using gittest::gitStatusRows;

std::string shown(const std::multiset<std::string>& rows) { return gittest::shownRows(rows); }

// What a comparison looks at after a step: the index (modes, ids, stages, skip flags), the
// status and every working file's bytes.
std::string stateOf(const std::string& path) {
    std::string out = shell("cd '" + path + "' && git ls-files -s -t").second;
    out += "--\n" + shell("cd '" + path + "' && git status --porcelain --no-renames").second;
    out += "--\n" + shell("cd '" + path +
                          "' && find . -path ./.git -prune -o -type f -print0 | sort -z | "
                          "xargs -0 -r sha1sum")
                        .second;
    return out;
}

// One repository in two copies: the core acts on one, git on the other.
struct Pair {
    TempRepo core;
    TempRepo git{false};
    void copy() const {
        auto [ok, out] = shell("rm -rf '" + git.path() + "' && cp -a '" + core.path() + "' '" + git.path() + "'");
        ASSERT_TRUE(ok) << out;
    }
};

// docs/, src/ (with src/deep/), a/b/ under a parent folder a/ that holds a file of its own, and
// files at the top; two commits, so HEAD has a parent.
void baseTree(const TempRepo& repo) {
    for (const char* f : {"top.txt", "docs/a.md", "docs/deep/b.md", "src/m1.c", "src/m2.c", "src/deep/m3.c",
                          "a/own.txt", "a/b/in.txt", "a/c/out.txt"})
        repo.write(f, std::string(f) + "\n");
    repo.commitAll("one");
    repo.write("top.txt", "top, second\n");
    repo.commitAll("two");
}

struct SparseCase {
    const char* name;
    std::function<void(const TempRepo&)> make;
};

const std::vector<SparseCase>& sparseCases() {
    static const std::vector<SparseCase> cases = {
        {"cone of one folder",
         [](const TempRepo& r) {
             r.git("sparse-checkout set docs");
             r.write("docs/a.md", "changed inside\n");
             r.write("src/new.c", "untracked outside\n");
         }},
        {"cone with a parent folder",
         [](const TempRepo& r) {
             r.git("sparse-checkout set a/b");
             r.write("a/own.txt", "changed in the parent\n");
             r.write("a/b/in.txt", "changed in the cone\n");
         }},
        {"files put back outside the cone",
         [](const TempRepo& r) {
             r.git("sparse-checkout set docs");
             r.write("src/m1.c", "put back, changed\n");
             r.write("src/m2.c", "src/m2.c\n");
         }},
        {"skip-worktree set by hand",
         [](const TempRepo& r) {
             r.git("update-index --skip-worktree src/m1.c src/m2.c src/deep/m3.c");
             fs::remove(r.dir() / "src/m1.c");
             r.write("src/m2.c", "changed behind the flag\n");
             fs::remove_all(r.dir() / "src/deep");
             r.write("docs/a.md", "changed\n");
         }},
        {"skip-worktree with a staged change",
         [](const TempRepo& r) {
             r.write("src/m1.c", "staged\n");
             r.git("add src/m1.c");
             r.git("update-index --skip-worktree src/m1.c");
             fs::remove(r.dir() / "src/m1.c");
         }},
    };
    return cases;
}

// The paths the staging and discarding steps are tried on.
const std::vector<std::string> kPaths = {"top.txt", "docs/a.md", "src/m1.c",  "src/m2.c",   "src/deep/m3.c",
                                         "src",     "src/new.c", "a/own.txt", "a/b/in.txt", "a/c/out.txt"};

bool okReply(const std::string& reply) { return parsed(reply).value("ok", false); }

// Whether a path names anything: a file or folder on disk, or an index entry at or under it.
bool namesSomething(const TempRepo& r, const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(r.dir() / path, ec)) || !r.git("ls-files -- '" + path + "'").empty();
}

TEST(GitSparseDifferential, StatusStagingDiscardAndCommitMatchGitInSparseCheckouts) {
    for (const SparseCase& c : sparseCases()) {
        // Both status passes.
        for (const bool libgit2Pass : {false, true}) {
            Pair p;
            baseTree(p.core);
            c.make(p.core);
            if (libgit2Pass) p.core.git("config core.checkStat default");
            p.copy();
            EXPECT_EQ(coreStatusRows(p.core.path()), gitStatusRows(p.git.path()))
                << c.name << (libgit2Pass ? " (libgit2's pass)" : "") << "\ncore:\n"
                << shown(coreStatusRows(p.core.path())) << "git:\n"
                << shown(gitStatusRows(p.git.path()));
        }
        // Discarding everything is git reset --hard and git clean: skipped entries stay skipped.
        {
            Pair p;
            baseTree(p.core);
            c.make(p.core);
            p.copy();
            const bool coreOk = okReply(take(QXGitDiscardAll(p.core.path().c_str())));
            const bool gitOk = shell("cd '" + p.git.path() + "' && git reset -q --hard && git clean -fdq").first;
            EXPECT_EQ(coreOk, gitOk) << c.name << ", discard all";
            EXPECT_EQ(stateOf(p.core.path()), stateOf(p.git.path())) << c.name << ", discard all";
        }
        // Each step on every path in turn, in one pair of copies.
        for (const std::string step : {"stage", "discard", "stage and commit"}) {
            Pair p;
            baseTree(p.core);
            c.make(p.core);
            p.copy();
            for (const std::string& path : kPaths) {
                const std::string label = std::string(c.name) + ", " + step + " " + path;
                if (!namesSomething(p.git, path)) continue;
                bool coreOk = false, gitOk = false;
                if (step == "discard") {
                    if (path == "src" || path == "src/new.c") continue;  // restore names tracked files only
                    coreOk = okReply(take(QXGitDiscardFile(p.core.path().c_str(), path.c_str())));
                    gitOk = shell("cd '" + p.git.path() + "' && git restore -- '" + path + "'").first;
                } else {
                    coreOk = okReply(take(QXGitStage(p.core.path().c_str(), path.c_str())));
                    gitOk = shell("cd '" + p.git.path() + "' && git add -A -- '" + path + "'").first;
                }
                EXPECT_EQ(coreOk, gitOk) << label;
                if (step == "stage and commit") {
                    const bool coreCommit = okReply(take(QXGitCommit(p.core.path().c_str(), "m", "T", "t@e")));
                    const bool gitCommit = shell("cd '" + p.git.path() + "' && git commit -q -m m").first;
                    EXPECT_EQ(coreCommit, gitCommit) << label;
                    EXPECT_EQ(p.core.git("rev-parse HEAD^{tree}"), p.git.git("rev-parse HEAD^{tree}")) << label;
                }
                EXPECT_EQ(stateOf(p.core.path()), stateOf(p.git.path())) << label;
                EXPECT_EQ(coreStatusRows(p.core.path()), gitStatusRows(p.git.path())) << label;
            }
        }
    }
}

// Two branches that both change f.txt, add g.txt and h.txt differently, and where one deletes
// what the other changes (d1 deleted on main, d2 on side), on `main`.
void conflictingBranches(const TempRepo& r) {
    r.write("f.txt", "base\n");
    r.write("d1.txt", "base\n");
    r.write("d2.txt", "base\n");
    r.write("keep.txt", "base\n");
    r.commitAll("base");
    r.git("checkout -q -b side");
    r.write("f.txt", "side\n");
    r.write("g.txt", "side g\n");
    r.write("d1.txt", "side changed\n");
    fs::remove(r.dir() / "d2.txt");
    r.write("only-side.txt", "side\n");
    r.commitAll("side");
    r.git("checkout -q main");
    r.write("f.txt", "main\n");
    r.write("g.txt", "main g\n");
    fs::remove(r.dir() / "d1.txt");
    r.write("d2.txt", "main changed\n");
    r.write("keep.txt", "main\n");
    r.commitAll("main");
}

struct StateCase {
    std::string name;
    std::function<void(const TempRepo&)> make;
};

// Every state a step can stop in on a conflict: each as it stops, and once every unmerged path
// is resolved as git add -A resolves it; and a rebase stopped to edit a commit.
const std::vector<StateCase>& stateCases() {
    static const std::vector<StateCase> cases = [] {
        const auto run = [](const std::string& command) {
            return [command](const TempRepo& r) { shell("cd '" + r.path() + "' && " + command); };
        };
        const std::vector<StateCase> stops = {
            {"merge", run("git merge side")},
            {"cherry-pick", run("git cherry-pick side")},
            {"revert",
             [run](const TempRepo& r) {
                 r.write("f.txt", "after main\n");
                 r.commitAll("after");
                 run("git revert --no-edit HEAD~1")(r);
             }},
            {"rebase", run("git rebase side")},
        };
        std::vector<StateCase> out;
        for (const StateCase& stop : stops) {
            out.push_back({stop.name + " stopped", stop.make});
            out.push_back({stop.name + " resolved", [make = stop.make](const TempRepo& r) {
                               make(r);
                               r.git("add -A");
                           }});
        }
        out.push_back({"rebase stopped to edit", [](const TempRepo& r) {
                           r.write("e.txt", "e\n");
                           r.commitAll("e");
                           shell("cd '" + r.path() +
                                 "' && GIT_SEQUENCE_EDITOR='sed -i 1s/^pick/edit/' git rebase -q -i HEAD~1");
                           r.write("e.txt", "edited\n");
                           r.git("add e.txt");
                       }});
        return out;
    }();
    return cases;
}

// The branches in the case's state; with `libgit2Pass`, core.checkStat sends the status to
// libgit2's pass.
void inState(const TempRepo& r, const StateCase& c, bool libgit2Pass) {
    conflictingBranches(r);
    c.make(r);
    if (libgit2Pass) r.git("config core.checkStat default");
}

// Where git's amend and the core's part on purpose: git 2.39 amends during a revert and during a
// rebase stopped on a conflict, folding the step into the commit before it; the core refuses both.
std::string amendRefusalFor(const std::string& state) {
    if (state.rfind("merge", 0) == 0) return "You are in the middle of a merge -- cannot amend.";
    if (state.rfind("cherry-pick", 0) == 0) return "You are in the middle of a cherry-pick -- cannot amend.";
    if (state.rfind("revert", 0) == 0) return "You are in the middle of a revert -- cannot amend.";
    if (state == "rebase stopped" || state == "rebase resolved")
        return "You are in the middle of a rebase -- cannot amend.";
    return "";
}

TEST(GitSparseDifferential, StatusStagingDiscardCommitAndAmendMatchGitInEveryMergeState) {
    const std::vector<std::string> paths = {"f.txt", "g.txt", "d1.txt", "d2.txt", "keep.txt", "only-side.txt"};
    for (const StateCase& c : stateCases()) {
        for (const bool libgit2Pass : {false, true}) {
            const std::string label0 = std::string(c.name) + (libgit2Pass ? " (libgit2's pass)" : "");
            {
                // Status, then a commit of what is staged.
                Pair p;
                inState(p.core, c, libgit2Pass);
                p.copy();
                ASSERT_EQ(coreStatusRows(p.core.path()), gitStatusRows(p.git.path()))
                    << label0 << "\ncore:\n"
                    << shown(coreStatusRows(p.core.path())) << "git:\n"
                    << shown(gitStatusRows(p.git.path()));
                const bool coreCommit = okReply(take(QXGitCommit(p.core.path().c_str(), "m", "T", "t@e")));
                const bool gitCommit = shell("cd '" + p.git.path() + "' && git commit -q -m m").first;
                EXPECT_EQ(coreCommit, gitCommit) << label0 << ": commit";
                if (coreCommit && gitCommit) {
                    EXPECT_EQ(p.core.git("rev-parse HEAD^{tree}"), p.git.git("rev-parse HEAD^{tree}")) << label0;
                    EXPECT_EQ(p.core.git("log -1 --format=%P").size(), p.git.git("log -1 --format=%P").size())
                        << label0 << ": the parents";
                }
                EXPECT_EQ(stateOf(p.core.path()), stateOf(p.git.path())) << label0 << ": commit";
            }
            {
                // Amend: refused where git refuses it (and where the core is stricter), and
                // nothing changes then.
                Pair p;
                inState(p.core, c, libgit2Pass);
                const std::string before = stateOf(p.core.path()) + p.core.git("rev-parse HEAD");
                const json reply = parsed(take(QXGitCommitAmend(p.core.path().c_str(), "amended", "T", "t@e")));
                const std::string refusal = amendRefusalFor(c.name);
                if (!refusal.empty()) {
                    EXPECT_EQ(reply.value("error", ""), refusal) << label0 << reply.dump();
                    EXPECT_EQ(stateOf(p.core.path()) + p.core.git("rev-parse HEAD"), before) << label0;
                } else {
                    EXPECT_TRUE(reply.value("ok", false)) << label0 << reply.dump();
                }
                // git's own answer where the core follows it: the same words.
                p.copy();
                if (refusal.find("merge") != std::string::npos || refusal.find("cherry-pick") != std::string::npos) {
                    const auto [gitOk, gitOut] =
                        shell("cd '" + p.git.path() + "' && git commit --amend --allow-empty -q -m amended");
                    EXPECT_FALSE(gitOk) << label0;
                    EXPECT_NE(gitOut.find(refusal), std::string::npos) << label0 << gitOut;
                }
            }
        }
        // Each step on every path in turn, in one pair of copies.
        for (const std::string step : {"stage", "discard"}) {
            Pair p;
            inState(p.core, c, false);
            p.copy();
            for (const std::string& path : paths) {
                const std::string label = std::string(c.name) + ", " + step + " " + path;
                if (!namesSomething(p.git, path)) continue;
                bool coreOk = false, gitOk = false;
                if (step == "stage") {
                    coreOk = okReply(take(QXGitStage(p.core.path().c_str(), path.c_str())));
                    gitOk = shell("cd '" + p.git.path() + "' && git add -A -- '" + path + "'").first;
                } else {
                    // git restore refuses an unmerged path; the core's discard takes HEAD's copy.
                    if (!p.git.git("ls-files -u -- '" + path + "'").empty()) continue;
                    coreOk = okReply(take(QXGitDiscardFile(p.core.path().c_str(), path.c_str())));
                    gitOk = shell("cd '" + p.git.path() + "' && git restore -- '" + path + "'").first;
                }
                EXPECT_EQ(coreOk, gitOk) << label;
                EXPECT_EQ(stateOf(p.core.path()), stateOf(p.git.path())) << label;
                EXPECT_EQ(coreStatusRows(p.core.path()), gitStatusRows(p.git.path())) << label;
            }
        }
    }
}

}  // namespace

}  // namespace git_sparse_differential_test
