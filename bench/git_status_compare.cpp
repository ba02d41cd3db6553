// QXGitStatus against `git status --porcelain` on the same generated repositories, side by side,
// timed as a user meets them: the core's status in a fresh process of its own (bench/
// git_status_once.cpp, as the first status after the tab opens or the folder changes is) against
// git status started the same way, in rounds that take turns, on two shapes of tree (100 folders
// of 1,000 files and 1,000 folders of 100), each clean and then changed; the first status right
// after `cp -a` (every inode and change time new) likewise; and the warm statuses of a tab that
// stays open (repeated calls in this process) beside git's. Before anything is timed, the rows of
// a changed copy are checked against git status --porcelain on the same tree. Goals: a fresh
// status at most 1.3 times git's, a warm one at most 1.5 times. Run by hand:
// build-run/bench/git_status_compare [files] (100,000 unless given).
#include "BenchHome.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "qx.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int run(const std::vector<std::string>& args, const fs::path& cwd) { return bench::spawnAndWait(args, cwd); }

// A failed reply, or a changed list on a clean tree, is reported: the figures would mean nothing.
void coreStatus(const fs::path& repo, bool clean) {
    char* reply = QXGitStatus(repo.c_str());
    const std::string text = reply ? reply : "";
    std::free(reply);
    if (text.find("\"ok\":true") == std::string::npos || (clean && text.find("\"files\":[]") == std::string::npos))
        std::printf("  unexpected status reply: %.200s\n", text.c_str());
}

// The rows "XY path" of each side, as sets: the core's and git's (NUL-terminated, never quoted).
std::set<std::string> coreRows(const fs::path& repo) {
    char* reply = QXGitStatus(repo.c_str());
    const auto parsed = nlohmann::json::parse(reply ? reply : "{}", nullptr, false);
    std::free(reply);
    std::set<std::string> rows;
    if (!parsed.is_object() || !parsed.value("ok", false)) return {"(failed)"};
    for (const auto& f : parsed["files"])
        rows.insert(f.value("index", "") + f.value("work", "") + " " + f.value("path", ""));
    return rows;
}

std::set<std::string> gitRows(const fs::path& repo, const fs::path& scratch) {
    const fs::path out = scratch / "porcelain.txt";
    bench::spawnAndWait({"git", "status", "--porcelain", "-z", "--no-renames"}, repo, out.c_str());
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::set<std::string> rows;
    std::string row;
    while (std::getline(text, row, '\0')) rows.insert(row);
    return rows;
}

int perFolder(int files, int folders) { return std::max(1, files / folders); }

// The k-th file of a tree of `perFolder` files a folder.
fs::path fileOf(const fs::path& tree, int k, int perFolder) {
    return tree / ("d" + std::to_string(k / perFolder)) / ("f" + std::to_string(k) + ".txt");
}

// Makes a committed, packed repository of `files` files in `folders` folders.
void makeTree(const fs::path& tree, int files, int folders) {
    fs::create_directories(tree);
    run({"git", "init", "-q", "-b", "main"}, tree);
    for (int k = 0; k < files; ++k) {
        const fs::path file = fileOf(tree, k, perFolder(files, folders));
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "file " << k << "\nline two\n";
    }
    // No automatic gc in the background while the tree is copied; packed, as a real one is.
    run({"git", "-c", "gc.auto=0", "add", "-A"}, tree);
    run({"git", "-c", "gc.auto=0", "commit", "-q", "-m", "files"}, tree);
    run({"git", "repack", "-adq"}, tree);
}

// Changes a tree in every way a status lists: modified, deleted, untracked (also in a new
// folder), staged, and a mode change, on its files 1 to 4 wherever they lie (a folder may hold
// fewer than five).
void changeTree(const fs::path& tree, int perFolder) {
    std::ofstream(fileOf(tree, 1, perFolder)) << "changed\n";
    fs::remove(fileOf(tree, 2, perFolder));
    std::ofstream(tree / "d0" / "new.txt") << "new\n";
    fs::create_directories(tree / "fresh" / "inner");
    std::ofstream(tree / "fresh" / "inner" / "x.txt") << "x\n";
    const fs::path staged = fileOf(tree, 3, perFolder);
    std::ofstream(staged) << "staged\n";
    run({"git", "add", fs::relative(staged, tree).string()}, tree);
    fs::permissions(fileOf(tree, 4, perFolder), fs::perms::owner_exec, fs::perm_options::add);
}

double freshCore(const fs::path& repo) {
    return bench::seconds([&] {
        if (run({ORVEL_STATUS_ONCE, repo.string()}, repo) != 0) std::printf("  the core's status failed\n");
    });
}

double freshGit(const fs::path& repo) {
    return bench::seconds([&] { run({"git", "status", "--porcelain"}, repo); });
}

constexpr int kRounds = 5;
constexpr double kFreshGoal = 1.3;
constexpr double kWarmGoal = 1.5;

// Rounds that take turns between the two sides; a side's first call of a round is a fresh
// process, so each round times what the tab's first status costs.
bool timeShape(const fs::path& base, int files, int folders) {
    const std::string shape = bench::format("%d files in %d folders", files, folders);
    const fs::path original = base / ("original-" + std::to_string(folders));
    makeTree(original, files, folders);
    const fs::path ours = base / ("ours-" + std::to_string(folders)),
                   theirs = base / ("theirs-" + std::to_string(folders));
    run({"cp", "-a", original.string(), ours.string()}, base);
    run({"cp", "-a", original.string(), theirs.string()}, base);
    std::error_code ec;
    fs::remove_all(original, ec);

    bool met = true;
    const double oursCopied = freshCore(ours);
    const double gitCopied = freshGit(theirs);
    std::printf("  %s, first status after cp -a: core %.2f s, git %.2f s (%.2fx)\n", shape.c_str(), oursCopied,
                gitCopied, oursCopied / gitCopied);
    bench::tableRow("git_status_compare " + shape + ", first status after cp -a (fresh processes)",
                    bench::format("%.3f s", oursCopied), bench::format("git %.3f s", gitCopied),
                    {oursCopied / gitCopied}, "", std::nullopt);
    for (const bool clean : {true, false}) {
        const char* state = clean ? "clean" : "changed";
        if (!clean) {
            changeTree(ours, perFolder(files, folders));
            changeTree(theirs, perFolder(files, folders));
        }
        std::vector<double> oursFresh, gitFresh, oursWarm, gitWarm;
        for (int round = 0; round < kRounds; ++round) {
            oursFresh.push_back(freshCore(ours));
            gitFresh.push_back(freshGit(theirs));
        }
        for (int round = 0; round < kRounds; ++round) {
            oursWarm.push_back(bench::seconds([&] { coreStatus(ours, clean); }));
            gitWarm.push_back(freshGit(theirs));
        }
        const std::vector<double> fresh = bench::ratios(oursFresh, gitFresh), warm = bench::ratios(oursWarm, gitWarm);
        const double freshRatio = bench::medianOf(fresh), warmRatio = bench::medianOf(warm);
        std::printf("  %s, %s: fresh core %.3f s vs git %.3f s (%.2fx), warm core %.3f s (%.2fx)\n", shape.c_str(),
                    state, bench::medianOf(oursFresh), bench::medianOf(gitFresh), freshRatio, bench::medianOf(oursWarm),
                    warmRatio);
        met &= bench::tableRow("git_status_compare " + shape + ", " + state + ", first status (fresh processes)",
                               bench::format("%.3f s", bench::medianOf(oursFresh)),
                               bench::format("git %.3f s", bench::medianOf(gitFresh)), fresh,
                               bench::format("ratio <= %.1f", kFreshGoal), freshRatio <= kFreshGoal);
        met &= bench::tableRow("git_status_compare " + shape + ", " + state + ", warm status (tab open vs git)",
                               bench::format("%.3f s", bench::medianOf(oursWarm)),
                               bench::format("git %.3f s", bench::medianOf(gitWarm)), warm,
                               bench::format("ratio <= %.1f", kWarmGoal), warmRatio <= kWarmGoal);
    }
    fs::remove_all(ours, ec);
    fs::remove_all(theirs, ec);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    // Five files at least: the changed tree changes files 1 to 4.
    const int files = std::max(5, argc > 1 ? std::atoi(argv[1]) : 100000);
    char tmpl[] = "/tmp/orvel-status-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    // The results first, on a small tree changed in every way a status lists.
    {
        const fs::path checked = base / "checked";
        makeTree(checked, 2000, 20);
        changeTree(checked, perFolder(2000, 20));
        const auto core = coreRows(checked);
        const auto git = gitRows(checked, base);
        if (core != git) {
            std::printf("QXGitStatus and git status differ on a changed tree:\n");
            for (const auto& r : core) std::printf("  core [%s]\n", r.c_str());
            for (const auto& r : git) std::printf("  git  [%s]\n", r.c_str());
            std::error_code ec;
            fs::remove_all(base, ec);
            return 1;
        }
    }

    std::printf("QXGitStatus against git status --porcelain, %d files\n", files);
    bool met = true;
    met &= timeShape(base, files, 100);
    met &= timeShape(base, files, 1000);
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
