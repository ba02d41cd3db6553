// QXGitBlame against git blame on the same generated history (made with git fast-import): one
// file of 10,000 lines changed by 1,000 commits, ten lines each. The commit of every line is
// checked against git's before anything is timed; then five rounds take turns between the two.
// Prints the times, the per-round ratios and the goal (at most 1.5 times git's). Run by hand:
// build-run/bench/git_blame_compare [lines] [commits] (10,000 and 1,000 unless given), or with
// every benchmark.
#include "BenchProcess.h"
#include "BenchReport.h"
#include "qx.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<std::string> coreHashes(const std::string& repo) {
    char* reply = QXGitBlame(repo.c_str(), "big.txt");
    const auto parsed = nlohmann::json::parse(reply ? reply : "{}", nullptr, false);
    std::free(reply);
    std::vector<std::string> out;
    if (!parsed.is_object() || !parsed.value("ok", false)) return out;
    for (const auto& line : parsed["lines"]) out.push_back(line.value("hash", ""));
    return out;
}

std::vector<std::string> gitHashes(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, 40));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int commits = argc > 2 ? std::atoi(argv[2]) : 1000;
    char tmpl[] = "/tmp/orvel-blame-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    const fs::path repo = base / "repo";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    fs::create_directories(repo);
    bench::spawnAndWait({"git", "init", "-q", "-b", "main"}, repo);
    {
        // Each commit rewrites ten lines picked at random, a minute apart.
        std::vector<std::string> text(static_cast<size_t>(lines));
        for (int k = 0; k < lines; ++k) text[static_cast<size_t>(k)] = "line " + std::to_string(k) + " first\n";
        std::mt19937 rng(238);
        std::uniform_int_distribution<int> pick(0, lines - 1);
        std::ofstream stream(base / "history.fi", std::ios::binary);
        for (int c = 0; c < commits; ++c) {
            if (c > 0)
                for (int n = 0; n < 10; ++n) {
                    const int k = pick(rng);
                    text[static_cast<size_t>(k)] = "line " + std::to_string(k) + " commit " + std::to_string(c) + "\n";
                }
            std::string content;
            for (const auto& line : text) content += line;
            const std::string message = "change " + std::to_string(c) + "\n";
            stream << "commit refs/heads/main\nmark :" << c + 1 << "\n";
            stream << "committer Bench <bench@example.invalid> " << (1600000000 + 60 * c) << " +0000\n";
            stream << "data " << message.size() << "\n" << message;
            if (c > 0) stream << "from :" << c << "\n";
            stream << "M 100644 inline big.txt\ndata " << content.size() << "\n" << content << "\n";
        }
    }
    const std::string script = "git fast-import --quiet < '" + (base / "history.fi").string() + "'";
    bench::spawnAndWait({"sh", "-c", script}, repo);
    bench::spawnAndWait({"git", "reset", "-q", "--hard"}, repo);
    const std::string path = repo.string();
    const fs::path out = base / "git.out";
    const auto gitBlame = [&] {
        bench::spawnAndWait({"git", "blame", "-l", "-s", "--root", "HEAD", "--", "big.txt"}, repo, out.c_str());
    };

    std::printf("QXGitBlame against git blame, %d lines, %d commits\n", lines, commits);
    // The same commit for every line before anything is timed.
    gitBlame();
    const std::vector<std::string> ours = coreHashes(path), theirs = gitHashes(out);
    if (ours.size() != size_t(lines) || ours != theirs) {
        std::printf("  the blames differ: %zu lines against git's %zu\n", ours.size(), theirs.size());
        std::error_code ec;
        fs::remove_all(base, ec);
        return 1;
    }
    std::vector<double> mineTimes, gitTimes;
    for (int round = 0; round < 5; ++round) {
        mineTimes.push_back(seconds([&] { coreHashes(path); }));
        gitTimes.push_back(seconds(gitBlame));
    }
    const std::vector<double> perRound = bench::ratios(mineTimes, gitTimes);
    const double ratio = bench::medianOf(perRound);
    std::printf("  blame (median of 5 rounds): core %.2f s, git %.2f s (%.2fx, goal at most 1.5x: %s)\n",
                bench::medianOf(mineTimes), bench::medianOf(gitTimes), ratio, ratio <= 1.5 ? "met" : "MISSED");
    const bool met =
        bench::tableRow(bench::format("git_blame_compare %d lines, %d commits (in process vs git)", lines, commits),
                        bench::format("%.3f s", bench::medianOf(mineTimes)),
                        bench::format("git %.3f s", bench::medianOf(gitTimes)), perRound, "ratio <= 1.5", ratio <= 1.5);
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
