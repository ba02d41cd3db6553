// QXGitBlame against git blame on the same generated history (made with git fast-import): one
// file of 10,000 lines changed by 1,000 commits, ten lines each. The commit of every line is
// checked against git's before anything is timed; then five rounds take turns between the two.
// Prints the times, the per-round ratios and the goal (at most 1.5 times git's).
//
// Then a large file (300 MB of 3 million lines unless given, written by one commit and changed
// in 2,000 rows by each of four more): its blame, each side a whole process run through the small
// peak_rss process so its time and peak resident set are its own, checked line by line (commit
// and text) against git blame --porcelain first; goals at most 1.5 times git's time and 2 times
// its memory. And staging one hunk of a file of that size, against git apply --cached of the
// same hunk, the staged blob id checked first; goals at most 2 times git's time
// (ours in process) and memory (ours a process of its own).
//
// Run by hand: build-run/bench/git_blame_compare [lines] [commits] [megabytes] (10,000, 1,000
// and 300 unless given; 0 megabytes skips the large file), or with every benchmark.
#include "BenchHome.h"
#include "BenchProcess.h"
#include "BenchReport.h"
#include "qx.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

// ---- the large file ---------------------------------------------------------------------

constexpr size_t kRowWidth = 100;  // every row of the large file, its line feed included

// Row k of the large file as commit `c` left it, padded to the row width.
void writeRow(char* at, size_t k, int c) {
    const int n = c == 0 ? std::snprintf(at, kRowWidth, "row %08zu of the large file, as first written", k)
                         : std::snprintf(at, kRowWidth, "row %08zu of the large file, rewritten by commit %d", k, c);
    std::memset(at + n, '.', kRowWidth - 1 - size_t(n));
    at[kRowWidth - 1] = '\n';
}

// A history of `commits` commits of one file of `rows` rows: the first writes every row, each
// later one rewrites 2,000 rows picked at random. Fed to git fast-import without a file between.
bool makeLargeHistory(const fs::path& repo, size_t rows, int commits) {
    bench::spawnAndWait({"git", "init", "-q", "-b", "main"}, repo);
    const std::string command = "cd '" + repo.string() + "' && git fast-import --quiet";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return false;
    std::string text(rows * kRowWidth, '\0');
    for (size_t k = 0; k < rows; ++k) writeRow(text.data() + k * kRowWidth, k, 0);
    std::mt19937 rng(2380);
    std::uniform_int_distribution<size_t> pick(0, rows - 1);
    for (int c = 0; c < commits; ++c) {
        if (c > 0)
            for (int n = 0; n < 2000; ++n) {
                const size_t k = pick(rng);
                writeRow(text.data() + k * kRowWidth, k, c);
            }
        std::fprintf(pipe, "commit refs/heads/main\nmark :%d\ncommitter Bench <bench@example.invalid> %d +0000\n",
                     c + 1, 1600000000 + 3600 * c);
        std::fprintf(pipe, "data 10\nlarge %3d\n", c);
        if (c > 0) std::fprintf(pipe, "from :%d\n", c);
        std::fprintf(pipe, "M 100644 inline large.txt\ndata %zu\n", text.size());
        std::fwrite(text.data(), 1, text.size(), pipe);
        std::fputc('\n', pipe);
    }
    return ::pclose(pipe) == 0;
}

// The child of a whole-process blame: the reply printed, or with `check` one "hash<tab>text"
// line per blamed line, read from the reply without a tree of it.
int blameChild(const char* repo, const char* file, bool check) {
    char* reply = QXGitBlame(repo, file);
    if (!reply) ::_exit(1);
    if (!check) {
        const bool ok = std::fputs(reply, stdout) >= 0 && std::strncmp(reply, R"({"ok":true)", 10) == 0;
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);  // as git does, the freeing is left to the end of the process
    }
    struct Lines : nlohmann::json::json_sax_t {
        std::string lastKey, hash;
        bool ok = false;
        bool null() override { return true; }
        bool boolean(bool v) override {
            if (lastKey == "ok") ok = v;
            return true;
        }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t& v) override {
            if (lastKey == "hash") hash = v;
            if (lastKey == "text") std::printf("%s\t%s\n", hash.c_str(), v.c_str());
            return true;
        }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t& k) override {
            lastKey = k;
            return true;
        }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }
    } lines;
    const bool parsed = nlohmann::json::sax_parse(reply, &lines);
    std::fflush(stdout);
    ::_exit(parsed && lines.ok ? 0 : 1);
}

// The child of a whole-process hunk staging.
int stageChild(const char* repo, const char* file, int hunk) {
    char* reply = QXGitStageHunk(repo, file, hunk);
    const bool ok = reply && std::strcmp(reply, R"({"ok":true})") == 0;
    ::_exit(ok ? 0 : 1);
}

// Whether our "hash<tab>text" lines are git blame --porcelain's, line for line.
bool sameAsPorcelain(const fs::path& ours, const fs::path& porcelain, size_t& compared) {
    std::ifstream a(ours, std::ios::binary), b(porcelain, std::ios::binary);
    std::string mine, line, hash;
    compared = 0;
    while (std::getline(b, line)) {
        if (!line.empty() && line[0] == '\t') {
            if (!std::getline(a, mine) || mine != hash + "\t" + line.substr(1)) return false;
            ++compared;
        } else if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) {
            hash = line.substr(0, 40);
        }
    }
    return !std::getline(a, mine);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The index entry's blob id of a file, as git ls-files -s shows it.
std::string indexBlob(const fs::path& repo, const std::string& file, const fs::path& scratch) {
    bench::spawnAndWait({"git", "ls-files", "-s", "--", file}, repo, scratch.c_str());
    const std::string out = readAll(scratch);
    const size_t at = out.find(' ');
    return at == std::string::npos ? std::string() : out.substr(at + 1, 40);
}

struct Side {
    std::vector<double> seconds, peaks;  // per round; peaks in MiB
};

bool largeRows(const fs::path& base, const std::string& self, size_t megabytes) {
    const size_t rows = megabytes * 1000000 / kRowWidth;
    const fs::path repo = base / "large";
    fs::create_directories(repo);
    if (!makeLargeHistory(repo, rows, 5)) {
        std::printf("  the large history could not be made\n");
        return false;
    }
    const fs::path porcelain = base / "porcelain.out", ours = base / "ours.out";
    std::printf("QXGitBlame against git blame, one file of %zu MB (%zu lines), 5 commits\n", megabytes, rows);
    // Line for line the same commit and text before anything is timed.
    bench::spawnAndWait({"git", "blame", "--porcelain", "HEAD", "--", "large.txt"}, repo, porcelain.c_str());
    bench::spawnAndWait({self, "--child-blame-check", repo.string(), "large.txt"}, {}, ours.c_str());
    size_t compared = 0;
    const bool same = sameAsPorcelain(ours, porcelain, compared);
    fs::remove(ours);
    fs::remove(porcelain);
    if (!same || compared != rows) {
        std::printf("  the blames differ (%zu lines agreed of %zu)\n", compared, rows);
        return false;
    }
    Side mine, git;
    for (int round = 0; round < 5; ++round) {
        const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, {self, "--child-blame", repo.string(), "large.txt"});
        const bench::Measured g =
            bench::measured(ORVEL_PEAK_RSS, {"git", "blame", "--porcelain", "HEAD", "--", "large.txt"}, repo);
        if (m.status != 0 || g.status != 0) {
            std::printf("  a blame failed (ours %d, git %d)\n", m.status, g.status);
            return false;
        }
        mine.seconds.push_back(m.seconds), mine.peaks.push_back(double(m.peakKb) / 1024);
        git.seconds.push_back(g.seconds), git.peaks.push_back(double(g.peakKb) / 1024);
        std::printf("  round %d: core %.2f s %.0f MiB, git %.2f s %.0f MiB\n", round + 1, mine.seconds.back(),
                    mine.peaks.back(), git.seconds.back(), git.peaks.back());
    }
    const auto time = bench::ratios(mine.seconds, git.seconds), memory = bench::ratios(mine.peaks, git.peaks);
    const std::string name = bench::format("git_blame_compare %zu MB file", megabytes);
    bool met = bench::tableRow(
        name + " blame time (process vs git)", bench::format("%.2f s", bench::medianOf(mine.seconds)),
        bench::format("git %.2f s", bench::medianOf(git.seconds)), time, "ratio <= 1.5", bench::medianOf(time) <= 1.5);
    met = bench::tableRow(name + " blame peak RSS", bench::format("%.0f MiB", bench::medianOf(mine.peaks)),
                          bench::format("git %.0f MiB", bench::medianOf(git.peaks)), memory, "ratio <= 2",
                          bench::medianOf(memory) <= 2.0) &&
          met;
    return met;
}

// Staging the middle one of five one-row hunks of the large file, against git apply --cached of
// the same hunk: the time in this process, the peak resident set of a process of its own.
bool stageRows(const fs::path& base, const std::string& self, size_t megabytes) {
    const size_t rows = megabytes * 1000000 / kRowWidth;
    const fs::path repo = base / "stage";
    fs::create_directories(repo);
    bench::spawnAndWait({"git", "init", "-q", "-b", "main"}, repo);
    std::string text(rows * kRowWidth, '\0');
    for (size_t k = 0; k < rows; ++k) writeRow(text.data() + k * kRowWidth, k, 0);
    std::ofstream(repo / "large.txt", std::ios::binary) << text;
    bench::spawnAndWait({"git", "add", "large.txt"}, repo);
    bench::spawnAndWait(
        {"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q", "-m", "large"},
        repo);
    for (size_t h = 1; h <= 5; ++h) writeRow(text.data() + rows * h / 6 * kRowWidth, rows * h / 6, 1);
    std::ofstream(repo / "large.txt", std::ios::binary | std::ios::trunc) << text;
    // The patch of the third hunk: git diff's file header and that hunk alone.
    const fs::path full = base / "full.patch", hunk = base / "hunk.patch", scratch = base / "scratch.out";
    bench::spawnAndWait({"git", "diff", "--no-color", "-U3", "--", "large.txt"}, repo, full.c_str());
    {
        std::ifstream in(full);
        std::ofstream out(hunk);
        int seen = -1;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("@@", 0) == 0) ++seen;
            if (seen == -1 || seen == 2) out << line << "\n";
        }
    }
    std::printf("QXGitStageHunk against git apply --cached, one file of %zu bytes (%zu lines)\n", text.size(), rows);
    const auto reset = [&] { bench::spawnAndWait({"git", "reset", "-q"}, repo); };
    const std::vector<std::string> ours = {self, "--child-stage", repo.string(), "large.txt", "2"};
    const std::vector<std::string> theirs = {"git", "apply", "--cached", hunk.string()};
    // The same blob staged by both before anything is timed.
    reset();
    const int mineStatus = bench::spawnAndWait(ours, {}, "/dev/null", nullptr);
    const std::string mineBlob = indexBlob(repo, "large.txt", scratch);
    reset();
    const int gitStatus = bench::spawnAndWait(theirs, repo, "/dev/null", nullptr);
    const std::string gitBlob = indexBlob(repo, "large.txt", scratch);
    if (mineStatus != 0 || gitStatus != 0 || mineBlob.empty() || mineBlob != gitBlob) {
        std::printf("  the staged blobs differ: %s against git's %s\n", mineBlob.c_str(), gitBlob.c_str());
        return false;
    }
    // The time in this process, as Orvel stages; the peak resident set from a process of its own,
    // whole and net of the same process doing nothing (at this size the libraries the core
    // process loads weigh more than the file).
    const std::vector<std::string> idleOurs = {self, "--child-stage", repo.string(), "missing.txt", "0"};
    const std::vector<std::string> idleTheirs = {"git", "apply", "--cached", "/dev/null"};
    Side mine, git;
    std::vector<double> mineNet, gitNet;
    for (int round = 0; round < 5; ++round) {
        reset();
        bool staged = false;
        mine.seconds.push_back(bench::seconds([&] {
            char* reply = QXGitStageHunk(repo.c_str(), "large.txt", 2);
            staged = reply && std::strcmp(reply, R"({"ok":true})") == 0;
            std::free(reply);
        }));
        reset();
        const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, ours);
        reset();
        const bench::Measured g = bench::measured(ORVEL_PEAK_RSS, theirs, repo);
        if (!staged || m.status != 0 || g.status != 0) {
            std::printf("  a staging failed (ours %d, git %d)\n", staged ? m.status : -1, g.status);
            return false;
        }
        // Each side's process doing nothing (a path that is not there): what loading it costs.
        const bench::Measured mineIdle = bench::measured(ORVEL_PEAK_RSS, idleOurs);
        const bench::Measured gitIdle = bench::measured(ORVEL_PEAK_RSS, idleTheirs, repo);
        mine.peaks.push_back(double(m.peakKb) / 1024);
        git.seconds.push_back(g.seconds), git.peaks.push_back(double(g.peakKb) / 1024);
        mineNet.push_back(double(m.peakKb - mineIdle.peakKb) / 1024);
        gitNet.push_back(double(g.peakKb - gitIdle.peakKb) / 1024);
    }
    const auto time = bench::ratios(mine.seconds, git.seconds), memory = bench::ratios(mine.peaks, git.peaks);
    const std::string name = bench::format("git_blame_compare stage a hunk of %zu bytes", text.size());
    bool met = bench::tableRow(
        name + " time (in process vs git apply)", bench::format("%.3f s", bench::medianOf(mine.seconds)),
        bench::format("git %.3f s", bench::medianOf(git.seconds)), time, "ratio <= 2", bench::medianOf(time) <= 2.0);
    bench::tableRow(name + " peak RSS (whole process)", bench::format("%.1f MiB", bench::medianOf(mine.peaks)),
                    bench::format("git %.1f MiB", bench::medianOf(git.peaks)), memory, "", std::nullopt);
    const auto net = bench::ratios(mineNet, gitNet);
    met = bench::tableRow(name + " peak RSS over the idle process", bench::format("%.1f MiB", bench::medianOf(mineNet)),
                          bench::format("git %.1f MiB", bench::medianOf(gitNet)), net, "ratio <= 2",
                          bench::medianOf(net) <= 2.0) &&
          met;
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 4 && std::strcmp(argv[1], "--child-blame") == 0) return blameChild(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--child-blame-check") == 0) return blameChild(argv[2], argv[3], true);
    if (argc == 5 && std::strcmp(argv[1], "--child-stage") == 0)
        return stageChild(argv[2], argv[3], std::atoi(argv[4]));
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int commits = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int megabytes = argc > 3 ? std::atoi(argv[3]) : 300;
    const std::string self = fs::read_symlink("/proc/self/exe");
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
        mineTimes.push_back(bench::seconds([&] { coreHashes(path); }));
        gitTimes.push_back(bench::seconds(gitBlame));
    }
    const std::vector<double> perRound = bench::ratios(mineTimes, gitTimes);
    const double ratio = bench::medianOf(perRound);
    std::printf("  blame (median of 5 rounds): core %.2f s, git %.2f s (%.2fx, goal at most 1.5x: %s)\n",
                bench::medianOf(mineTimes), bench::medianOf(gitTimes), ratio, ratio <= 1.5 ? "met" : "MISSED");
    bool met =
        bench::tableRow(bench::format("git_blame_compare %d lines, %d commits (in process vs git)", lines, commits),
                        bench::format("%.3f s", bench::medianOf(mineTimes)),
                        bench::format("git %.3f s", bench::medianOf(gitTimes)), perRound, "ratio <= 1.5", ratio <= 1.5);
    if (megabytes > 0) {
        fs::remove_all(repo);
        met = largeRows(base, self, size_t(megabytes)) && met;
        met = stageRows(base, self, size_t(megabytes)) && met;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
