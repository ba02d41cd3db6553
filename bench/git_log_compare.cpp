// QXGitLog and QXGitFileLog against git log on the same generated history (made with git
// fast-import): the whole log of every commit, and the history of a file that only the first
// commit touched (up to 200 entries, so the walk reads every commit). The commit lists are
// checked against git's before anything is timed; then five rounds take turns between the two.
// Prints the times, the per-round ratios and the goal (at most 1.5 times git's). The peak memory
// of each, like against like, comes from whole processes run through the small peak_rss process:
// a child of this program that writes the reply out, and git log writing its lines (goal for the
// whole log: at most twice git's peak). Run by hand: build-run/bench/git_log_compare [commits]
// (100,000 unless given), or with every benchmark.
#include "BenchHome.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "qx.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The ids of a reply's commits, in its order; empty for a failed reply.
std::vector<std::string> idsOf(char* reply) {
    std::vector<std::string> ids;
    const nlohmann::json parsed = nlohmann::json::parse(reply ? reply : "", nullptr, false);
    std::free(reply);
    if (!parsed.is_object() || !parsed.value("ok", false)) return ids;
    for (const auto& commit : parsed["commits"]) ids.push_back(commit["hash"].get<std::string>());
    return ids;
}

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    // The child of a whole-process run: one reply written out, the freeing left to the end of
    // the process as git leaves it.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        char* reply =
            argc == 5 ? QXGitFileLog(argv[2], argv[3], std::atoi(argv[4])) : QXGitLog(argv[2], std::atoi(argv[3]));
        const bool ok = reply && std::strncmp(reply, R"({"ok":true)", 10) == 0 && std::fputs(reply, stdout) >= 0;
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    const int commits = argc > 1 ? std::atoi(argv[1]) : 100000;
    char tmpl[] = "/tmp/orvel-log-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    const fs::path repo = base / "repo";
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    fs::create_directories(repo);
    bench::spawnAndWait({"git", "init", "-q", "-b", "main"}, repo);
    {
        // One file of 100 changed a commit, a minute apart; docs/never.txt only in the first.
        std::ofstream stream(base / "history.fi", std::ios::binary);
        for (int k = 0; k < commits; ++k) {
            const std::string message = "change " + std::to_string(k) + "\n";
            const std::string content = "version " + std::to_string(k) + "\n";
            stream << "commit refs/heads/main\n";
            stream << "mark :" << k + 1 << "\n";
            stream << "committer Bench <bench@example.invalid> " << (1600000000 + 60 * k) << " +0000\n";
            stream << "data " << message.size() << "\n" << message;
            if (k > 0) stream << "from :" << k << "\n";
            if (k == 0) stream << "M 100644 inline docs/never.txt\ndata 6\nnever\n";
            stream << "M 100644 inline src/f" << k % 100 << ".txt\ndata " << content.size() << "\n" << content << "\n";
        }
    }
    const std::string script = "git fast-import --quiet < '" + (base / "history.fi").string() + "'";
    bench::spawnAndWait({"sh", "-c", script}, repo);
    bench::spawnAndWait({"git", "reset", "-q", "--hard"}, repo);
    const std::string path = repo.string();
    const fs::path out = base / "git.out";

    std::printf("QXGitLog and QXGitFileLog against git log, %d commits\n", commits);
    const auto oursLog = [&] { return idsOf(QXGitLog(path.c_str(), commits)); };
    const auto gitLog = [&] {
        bench::spawnAndWait({"git", "log", "--format=%H %an %ad %s"}, repo, out.c_str());
        return linesOf(out);
    };
    const auto oursFile = [&] { return idsOf(QXGitFileLog(path.c_str(), "docs/never.txt", 200)); };
    const auto gitFile = [&] {
        bench::spawnAndWait({"git", "log", "-n", "200", "--format=%H", "--", "docs/never.txt"}, repo, out.c_str());
        return linesOf(out);
    };
    // The same commits in the same order before anything is timed.
    const std::vector<std::string> ours = oursLog();
    std::vector<std::string> theirs = gitLog();
    for (std::string& line : theirs) line = line.substr(0, 40);
    const std::vector<std::string> oursOfFile = oursFile();
    const std::vector<std::string> theirsOfFile = gitFile();
    if (ours.size() != size_t(commits) || ours != theirs || oursOfFile.size() != 1 || oursOfFile != theirsOfFile) {
        std::printf("  the lists differ: log %zu against git's %zu, file log %zu against %zu\n", ours.size(),
                    theirs.size(), oursOfFile.size(), theirsOfFile.size());
        std::error_code ec;
        fs::remove_all(base, ec);
        return 1;
    }
    bool met = true;
    const auto rounds = [&](const char* what, const std::function<void()>& mine, const std::function<void()>& git) {
        std::vector<double> mineTimes, gitTimes;
        for (int round = 0; round < 5; ++round) {
            mineTimes.push_back(bench::seconds(mine));
            gitTimes.push_back(bench::seconds(git));
        }
        const std::vector<double> perRound = bench::ratios(mineTimes, gitTimes);
        const double ratio = bench::medianOf(perRound);
        std::printf("  %s (median of 5 rounds): core %.2f s, git %.2f s (%.2fx, goal at most 1.5x: %s)\n", what,
                    bench::medianOf(mineTimes), bench::medianOf(gitTimes), ratio, ratio <= 1.5 ? "met" : "MISSED");
        met = bench::tableRow(bench::format("git_log_compare %d commits, %s (in process vs git)", commits, what),
                              bench::format("%.3f s", bench::medianOf(mineTimes)),
                              bench::format("git %.3f s", bench::medianOf(gitTimes)), perRound, "ratio <= 1.5",
                              ratio <= 1.5) &&
              met;
    };
    rounds(
        "whole log", [&] { oursLog(); }, [&] { gitLog(); });
    rounds(
        "history of an untouched file", [&] { oursFile(); }, [&] { gitFile(); });

    // Peak resident sets of whole processes, rounds taking turns as above.
    const std::string self = fs::read_symlink("/proc/self/exe");
    const auto peaks = [&](const char* what, const std::vector<std::string>& mine, const std::vector<std::string>& git,
                           std::optional<double> goal) {
        std::vector<double> minePeaks, gitPeaks;
        for (int round = 0; round < 5; ++round) {
            const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, mine, repo);
            const bench::Measured g = bench::measured(ORVEL_PEAK_RSS, git, repo);
            if (m.status != 0 || g.status != 0) {
                std::printf("  %s: a run failed (exit %d, git's %d)\n", what, m.status, g.status);
                met = false;
                return;
            }
            minePeaks.push_back(double(m.peakKb) / 1024.0);
            gitPeaks.push_back(double(g.peakKb) / 1024.0);
        }
        const std::vector<double> perRound = bench::ratios(minePeaks, gitPeaks);
        const double ratio = bench::medianOf(perRound);
        const std::optional<bool> goalMet = goal ? std::optional<bool>(ratio <= *goal) : std::nullopt;
        std::printf("  %s peak (median of 5 rounds): %.1f MiB, git %.1f MiB (%.2fx%s)\n", what,
                    bench::medianOf(minePeaks), bench::medianOf(gitPeaks), ratio,
                    goal ? (*goalMet ? ", goal met" : ", goal MISSED") : ", no goal");
        met = bench::tableRow(bench::format("git_log_compare %d commits, %s peak RSS (processes)", commits, what),
                              bench::format("%.1f MiB", bench::medianOf(minePeaks)),
                              bench::format("git %.1f MiB", bench::medianOf(gitPeaks)), perRound,
                              goal ? bench::format("ratio <= %.1f", *goal) : std::string(), goalMet) &&
              met;
    };
    const std::string count = std::to_string(commits);
    peaks("whole log", {self, "--child", path, count}, {"git", "log", "--format=%H %an %ad %s"}, 2.0);
    peaks("history of an untouched file", {self, "--child", path, "docs/never.txt", "200"},
          {"git", "log", "-n", "200", "--format=%H", "--", "docs/never.txt"}, std::nullopt);
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
