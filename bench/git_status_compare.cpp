// QXGitStatus against `git status --porcelain` on the same generated repository, side by side:
// a clean tree of many files, then the same tree copied with `cp -a` (every inode and change
// time new), first status and the ones after. Prints each time, the ratio and the goal (at most
// 1.5 times git's). Before anything is timed, the rows of a changed copy are checked against
// git status --porcelain on the same tree. Run by hand: build-run/bench/git_status_compare [files] (100,000 unless given).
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

// A reply other than a clean status is reported: the figures would mean nothing.
void coreStatus(const fs::path& repo) {
    char* reply = QXGitStatus(repo.c_str());
    const std::string text = reply ? reply : "";
    std::free(reply);
    if (text.find("\"ok\":true") == std::string::npos || text.find("\"files\":[]") == std::string::npos)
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

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    char tmpl[] = "/tmp/orvel-status-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    // Two trees made alike, one for each tool, so neither profits from the other's refresh.
    const fs::path original = base / "original";
    fs::create_directories(original);
    run({"git", "init", "-q", "-b", "main"}, original);
    for (int k = 0; k < files; ++k) {
        const fs::path file = original / ("d" + std::to_string(k / 1000)) / ("f" + std::to_string(k) + ".txt");
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "file " << k << "\nline two\n";
    }
    // No automatic gc in the background while the tree is copied; packed, as a real one is.
    run({"git", "-c", "gc.auto=0", "add", "-A"}, original);
    run({"git", "-c", "gc.auto=0", "commit", "-q", "-m", "files"}, original);
    run({"git", "repack", "-adq"}, original);
    const fs::path ours = base / "ours", theirs = base / "theirs";
    run({"cp", "-a", original.string(), ours.string()}, base);
    run({"cp", "-a", original.string(), theirs.string()}, base);

    // The results first, on the original tree changed in every way a status lists.
    {
        std::ofstream(original / "d0" / "f1.txt") << "changed\n";
        fs::remove(original / "d0" / "f2.txt");
        std::ofstream(original / "d0" / "new.txt") << "new\n";
        fs::create_directories(original / "fresh" / "inner");
        std::ofstream(original / "fresh" / "inner" / "x.txt") << "x\n";
        std::ofstream(original / "d0" / "f3.txt") << "staged\n";
        run({"git", "add", "d0/f3.txt"}, original);
        fs::permissions(original / "d0" / "f4.txt", fs::perms::owner_exec, fs::perm_options::add);
        const auto core = coreRows(original);
        const auto git = gitRows(original, base);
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
    const double oursFirst = bench::seconds([&] { coreStatus(ours); });
    const double gitFirst = bench::seconds([&] { run({"git", "status", "--porcelain"}, theirs); });
    std::printf("  after cp -a, first status: core %.2f s, git %.2f s (%.2fx)\n", oursFirst, gitFirst,
                oursFirst / gitFirst);
    // The later statuses take turns, so a change of load weighs on both sides alike.
    std::vector<double> oursTimes, gitTimes;
    for (int round = 0; round < 5; ++round) {
        oursTimes.push_back(bench::seconds([&] { coreStatus(ours); }));
        gitTimes.push_back(bench::seconds([&] { run({"git", "status", "--porcelain"}, theirs); }));
    }
    const std::vector<double> later = bench::ratios(oursTimes, gitTimes);
    const double ratio = bench::medianOf(later);
    std::printf(
        "  clean, later statuses (median of 5 rounds): core %.2f s, git %.2f s (%.2fx, goal at most 1.5x: %s)\n",
        bench::medianOf(oursTimes), bench::medianOf(gitTimes), ratio, ratio <= 1.5 ? "met" : "MISSED");
    const std::string size = bench::format("%d files", files);
    bench::tableRow("git_status_compare " + size + ", first status after cp -a (in process vs git)",
                    bench::format("%.3f s", oursFirst), bench::format("git %.3f s", gitFirst), {oursFirst / gitFirst},
                    "", std::nullopt);
    const bool met =
        bench::tableRow("git_status_compare " + size + ", later statuses (in process vs git)",
                        bench::format("%.3f s", bench::medianOf(oursTimes)),
                        bench::format("git %.3f s", bench::medianOf(gitTimes)), later, "ratio <= 1.5", ratio <= 1.5);
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
