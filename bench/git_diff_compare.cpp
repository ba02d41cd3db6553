// QXGitDiff on large files against `git diff --no-index` on the same two files, like against
// like: a child process running QXGitDiff against git's process (both fork to exit), and
// QXGitDiff in this process against git's time net of its start-up (git diff of two one-line
// files). Prints each case's times, their ratios and the goal (at most twice git's time for
// 100,000 lines; a 1,000,000-line file within 10 s). Run by hand
// (build-run/bench/git_diff_compare) or with every benchmark: bash scripts/bench.sh
#include "BenchHome.h"
#include "qx.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Replaces the whole file: f.txt is written twice per case, and truncating drops the old text
// first. The stream's destructor flushes and closes on return, so a git process started next reads
// complete content.
void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// Runs a program with its output thrown away, through the small peak_rss process; its wall time
// from fork to exit in seconds (negative when it could not start).
double runTimed(const std::vector<std::string>& args, const fs::path& cwd) {
    const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, args, cwd);
    // Other nonzero exits still count as timed runs, because git diff --no-index exits with 1
    // whenever the two files differ, which is the normal outcome here.
    return m.status < 0 || m.status == 127 ? -1 : m.seconds;
}

int run(const std::vector<std::string>& args, const fs::path& cwd) { return runTimed(args, cwd) < 0 ? -1 : 0; }

// One pair of texts to compare. oldText becomes both the committed f.txt and old.txt, newText both
// the working f.txt and new.txt, so the two sides diff the same content.
struct Case {
    std::string name;
    std::string oldText, newText;
};

std::string repeat(const std::string& lines, size_t n) {
    std::string out;
    out.reserve(lines.size() * n);
    for (size_t k = 0; k < n; ++k) out += lines;
    return out;
}

std::string withCommas(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t k = 0; k < digits.size(); ++k) {
        // Puts a comma wherever a multiple of three digits remains. 1000000 gets one before index
        // 1 (six left) and index 4 (three left), giving 1,000,000. Testing k first stops 100000
        // from starting with a comma.
        if (k && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

// Lines of two kinds in random order (nothing to anchor on), with `edits` lines rewritten.
Case twoKinds(size_t lines, int edits, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> a;
    for (size_t k = 0; k < lines; ++k) a.push_back(rng() % 2 ? "{" : "}");
    std::vector<std::string> b = a;
    // Picks may repeat, so `edits` is an upper bound on the lines changed. The remainder needs a
    // nonempty b, hence lines must be above zero.
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] = "changed";
    Case c;
    c.name = withCommas(lines) + " lines of two kinds, " + std::to_string(edits) + " rewritten";
    for (const auto& l : a) c.oldText += l + "\n";
    for (const auto& l : b) c.newText += l + "\n";
    return c;
}

// Numbered source-like lines with `edits` scattered changes (a third removed, a third added,
// a third rewritten).
Case scattered(size_t lines, int edits, unsigned seed) {
    // A fixed seed makes the same texts on each run, since the standard defines the output of
    // mt19937, so times from different runs stay comparable.
    std::mt19937 rng(seed);
    std::vector<std::string> a;
    for (size_t k = 0; k < lines; ++k) {
        switch (k % 5) {
        case 0:
            a.push_back("    value_" + std::to_string(k) + " = compute(" + std::to_string(k % 97) + ");");
            break;
        case 1:
            // k - 1 names the value assigned on the line before, so numbered lines are unique
            // while the return, brace and empty lines repeat every five.
            a.push_back("    if (value_" + std::to_string(k - 1) + " > limit) {");
            break;
        case 2:
            a.push_back("        return;");
            break;
        case 3:
            a.push_back("    }");
            break;
        default:
            a.push_back("");
        }
    }
    std::vector<std::string> b = a;
    for (int e = 0; e < edits; ++e) {
        // Drawn from the current size, as erasing and inserting change it; the index therefore
        // stays valid, and an insertion lands before an existing line, never after the last.
        const size_t at = rng() % b.size();
        // With 30 edits each kind comes ten times and the line count is unchanged; with 1000 it is
        // 334 removed against 333 added, leaving 99,999 lines.
        if (e % 3 == 0)
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        else if (e % 3 == 1)
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), "    added(" + std::to_string(e) + ");");
        else
            b[at] = "    changed(" + std::to_string(e) + ");";
    }
    Case c;
    c.name = withCommas(lines) + " code lines, " + std::to_string(edits) + " scattered edits";
    for (const auto& l : a) c.oldText += l + "\n";
    for (const auto& l : b) c.newText += l + "\n";
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    // The child of a whole-process run: the diff of one file against its last commit, printed.
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        char* reply = QXGitDiff(argv[2], "f.txt");
        const bool ok = reply && std::fputs(reply, stdout) >= 0;
        // _exit does not flush stdio buffers, so without this the tail of the reply could be lost.
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);  // as git does, the freeing is left to the end of the process
    }
    // An absolute path is needed because the child starts in the case's directory, where a
    // relative argv[0] would not resolve.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orvel-diff-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

    std::vector<Case> cases;
    cases.push_back({"100,000 equal lines, one inserted", repeat("x\n", 100000),
                     repeat("x\n", 50000) + "y\n" + repeat("x\n", 50000)});
    // The z goes in after 20,000 lines and the extra closing brace after 80,000 old ones, where it
    // follows another closing brace and breaks the alternation.
    cases.push_back({"100,000 alternating lines, two inserted", repeat("{\n}\n", 50000),
                     repeat("{\n}\n", 10000) + "z\n" + repeat("{\n}\n", 30000) + "}\n" + repeat("{\n}\n", 10000)});
    cases.push_back(scattered(100000, 30, 7));
    cases.push_back(scattered(100000, 1000, 8));
    cases.push_back(twoKinds(100000, 100, 10));
    // Kept outside `cases` so that its address can select the absolute time goal below.
    const Case million = scattered(1000000, 300, 9);

    bool allMet = true;
    std::printf("QXGitDiff against git diff --no-index (medians of 5 rounds, the sides taking turns):\n"
                "  whole process against whole process, and in process against git net of its start-up\n");
    int n = 0;
    // Pointers are taken only after the last push_back, which could have moved the elements. A
    // case added to the vector must be listed here too.
    for (const Case* c : std::vector<const Case*>{&cases[0], &cases[1], &cases[2], &cases[3], &cases[4], &million}) {
        const fs::path dir = base / ("case" + std::to_string(n++));
        const fs::path repo = dir / "repo";
        fs::create_directories(repo);
        run({"git", "init", "-q", "-b", "main"}, repo);
        writeFile(repo / "f.txt", c->oldText);
        run({"git", "add", "f.txt"}, repo);
        run({"git", "commit", "-q", "-m", "old"}, repo);
        // Written after the commit and left uncommitted, so that QXGitDiff has a change to find
        // between the last commit and the working file.
        writeFile(repo / "f.txt", c->newText);
        writeFile(dir / "old.txt", c->oldText);
        writeFile(dir / "new.txt", c->newText);
        writeFile(dir / "tiny-old.txt", "a\n");
        writeFile(dir / "tiny-new.txt", "b\n");

        const std::string repoPath = repo.string();
        size_t diffBytes = 0;
        std::vector<double> oursIn, oursWhole, git, gitNet;
        bool failed = false;
        for (int k = 0; k < 5; ++k) {
            // The timed span includes copying the reply into a string and freeing it, unlike the
            // child, which skips the freeing.
            oursIn.push_back(bench::seconds([&] {
                char* reply = QXGitDiff(repoPath.c_str(), "f.txt");
                diffBytes = reply ? std::string(reply).size() : 0;
                std::free(reply);
            }));
            const double whole = runTimed({self, "--child", repoPath}, dir);
            const double g = runTimed({"git", "diff", "--no-index", "--no-color", "old.txt", "new.txt"}, dir);
            const double start =
                runTimed({"git", "diff", "--no-index", "--no-color", "tiny-old.txt", "tiny-new.txt"}, dir);
            failed = failed || whole < 0 || g < 0 || start < 0;
            oursWhole.push_back(whole);
            git.push_back(g);
            // Noise can make the start-up run the slower one: 4.0 ms less 4.2 ms would be
            // negative. The floor of one microsecond keeps the divisor of the ratio positive.
            gitNet.push_back(std::max(1e-6, g - start));
        }
        if (failed) {
            std::printf("  %s: a run failed\n", c->name.c_str());
            allMet = false;
        }
        const double in = bench::medianOf(oursIn), whole = bench::medianOf(oursWhole), g = bench::medianOf(git),
                     gn = bench::medianOf(gitNet);
        const std::string name = "git_diff_compare " + c->name;
        if (c == &million) {
            const bool metIn = in <= 10.0, metWhole = whole <= 10.0;
            std::printf("  %-48s whole: orvel %8.1f ms git %8.1f ms; in process: orvel %8.1f ms git net %8.1f ms; "
                        "goal: within 10 s  %s\n",
                        c->name.c_str(), whole * 1e3, g * 1e3, in * 1e3, gn * 1e3,
                        metIn && metWhole ? "met" : "MISSED");
            // The row call stands left of && so that it still runs once allMet is false; the other
            // order would short-circuit and drop the row.
            allMet = bench::tableRow(name + ", whole process", bench::format("%.1f ms", whole * 1e3),
                                     bench::format("git %.1f ms", g * 1e3), bench::ratios(oursWhole, git),
                                     "within 10 s", metWhole) &&
                     allMet;
            allMet = bench::tableRow(name + ", in process vs git net", bench::format("%.1f ms", in * 1e3),
                                     bench::format("git net %.1f ms", gn * 1e3), bench::ratios(oursIn, gitNet),
                                     "within 10 s", metIn) &&
                     allMet;
        } else {
            const std::vector<double> wholeRatios = bench::ratios(oursWhole, git),
                                      inRatios = bench::ratios(oursIn, gitNet);
            // The median of the per-round ratios, which can differ from the ratio of the printed
            // medians: rounds of 10/5, 30/20 and 20/40 give 1.5, while both medians are 20.
            const double wr = bench::medianOf(wholeRatios), ir = bench::medianOf(inRatios);
            std::printf("  %-48s whole: orvel %8.1f ms git %8.1f ms ratio %5.2f; in process: orvel %8.1f ms git net "
                        "%8.1f ms ratio %5.2f; goal: at most 2.00  %s\n",
                        c->name.c_str(), whole * 1e3, g * 1e3, wr, in * 1e3, gn * 1e3, ir,
                        wr <= 2.0 && ir <= 2.0 ? "met" : "MISSED");
            allMet = bench::tableRow(name + ", whole process", bench::format("%.1f ms", whole * 1e3),
                                     bench::format("git %.1f ms", g * 1e3), wholeRatios, "ratio <= 2.00", wr <= 2.0) &&
                     allMet;
            allMet =
                bench::tableRow(name + ", in process vs git net", bench::format("%.1f ms", in * 1e3),
                                bench::format("git net %.1f ms", gn * 1e3), inRatios, "ratio <= 2.00", ir <= 2.0) &&
                allMet;
        }
        std::printf("    (reply %zu bytes)\n", diffBytes);
    }
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, so leftover files do not
    // change the exit status.
    fs::remove_all(base, ec);
    std::printf(allMet ? "all goals met\n" : "some goals missed\n");
    return allMet ? 0 : 1;
}
