// The diff model against GNU diff on seeded file pairs of 10,000, 100,000 and 1,000,000 lines
// (1 % and 10 % of the lines changed in scattered blocks): `diff -U3 a b` against
// UnifiedPatch::make (files to the finished patch text) and the aligned rows of the two files' bytes alone, each in a child process, in alternating rounds
// (nine at 10k lines, where start-up noise is largest, five at 100k and 1M).
// Both as whole processes (fork to exit, each run through the small peak_rss process so the
// peak resident set is the program's own), and the engine in this process against diff's time
// net of its start-up (diff on two empty files), the rounds taking turns. Our whole process is
// diff_child, which links only the diff model and Qt Core (no Qt Gui, no other area): what a
// diff run needs, not what this benchmark links; its start is Qt Core's (it prints both sides'
// LD_DEBUG=statistics figures). Prints median wall
// times, per-round ratios and peak resident sets, checks the 1 % pair's removed and added
// counts against `diff --minimal` (up to 100k lines), and exits non-zero when a goal is missed.
// Goals: ratio <= 1.5 on the 1 % pair and <= 2.0 on the 10 % pair at every size; peak RSS <=
// 256 MiB up to 100k lines, and at 1M lines <= 1.5 times diff's own peak.
// Run by hand (build-run/bench/diff_vs_gnu) or with every benchmark: bash scripts/bench.sh
#include "BenchHome.h"
#include "common/SafeFile.h"
#include "compare/diff/DiffModel.h"
#include "compare/diff/UnifiedPatch.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMaxPeakMiB = 256;
constexpr double kMaxPeakRatio = 1.5;

std::string randomLine(std::mt19937& rng, int serial) {
    static const char* const words[] = {"alpha", "beta",  "gamma", "delta", "select", "from", "where", "int", "return",
                                        "value", "count", "index", "node",  "error",  "::",   "{",     "}"};
    std::string line = std::to_string(serial) + ":";
    const int n = 3 + int(rng() % 8);
    for (int k = 0; k < n; ++k) line += std::string(" ") + words[rng() % (sizeof(words) / sizeof(*words))];
    return line;
}

// The old file and a new one with about `percent` of its lines changed in blocks of 1 to 8
// lines: replaced, removed or new lines inserted.
void writePair(const fs::path& a, const fs::path& b, int lines, int percent, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> old;
    old.reserve(lines);
    for (int k = 0; k < lines; ++k) old.push_back(randomLine(rng, k));
    std::ofstream outA(a, std::ios::binary | std::ios::trunc), outB(b, std::ios::binary | std::ios::trunc);
    for (const auto& line : old) outA << line << '\n';
    int serial = lines;
    for (int k = 0; k < lines;) {
        // A block starts here with the chance that gives `percent` changed lines on average.
        if (int(rng() % 450) < percent) {
            const int length = 1 + int(rng() % 8);
            const int what = int(rng() % 3);
            for (int j = 0; j < length && k < lines; ++j, ++k) {
                if (what == 0)
                    outB << randomLine(rng, serial++) << '\n';  // replaced
                else if (what == 2)
                    outB << randomLine(rng, serial++) << '\n' << old[size_t(k)] << '\n';  // inserted
                // what == 1: removed
            }
            continue;
        }
        outB << old[size_t(k)] << '\n';
        ++k;
    }
}

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
    int status = -1;
};

// Runs a program with its output going to `out` (or thrown away) through the small peak_rss
// process, so the peak resident set is the program's own; its wall time from fork to exit.
ChildRun run(const std::vector<std::string>& args, const char* out = "/dev/null") {
    const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, args, {}, out, nullptr);
    ChildRun r;
    r.status = m.status;
    if (m.status >= 0) r.seconds = m.seconds;
    r.peakMiB = double(m.peakKb) / 1024.0;
    return r;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Through the reader the app and diff_child read with, so both sides time the same reading.
QByteArray readFile(const char* path) {
    return SafeFile::read(QString::fromLocal8Bit(path), -1, SafeFile::Links::follow).bytes;
}

// Removed and added lines of a unified patch, headers left out.
std::pair<long, long> patchCounts(const std::string& text) {
    long removed = 0, added = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        if (line.starts_with("-") && !line.starts_with("--- ")) ++removed;
        if (line.starts_with("+") && !line.starts_with("+++ ")) ++added;
        from = end + 1;
    }
    return {removed, added};
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The dynamic loader's own account of a program's start (LD_DEBUG=statistics): its cycles and
// its symbol relocations, or "?" where it gave none.
std::string startOf(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> full{"/usr/bin/env", "LD_DEBUG=statistics"};
    full.insert(full.end(), args.begin(), args.end());
    std::ofstream(log, std::ios::trunc).close();  // the standard error is opened, not made
    bench::spawnAndWait(full, {}, "/dev/null", log.c_str());
    const std::string text = readBytes(log);
    const auto figure = [&text](const char* label) {
        const size_t at = text.find(label);
        if (at == std::string::npos) return std::string("?");
        size_t from = at + std::strlen(label);
        while (from < text.size() && text[from] == ' ') ++from;
        size_t to = from;
        while (to < text.size() && std::isdigit(static_cast<unsigned char>(text[to]))) ++to;
        return to > from ? text.substr(from, to - from) : std::string("?");
    };
    return figure("total startup time in dynamic loader:") + " cycles, " + figure("number of relocations:") +
           " relocations";
}

}  // namespace

int main() {
    const bench::PrivateHome home;
    char folderTemplate[] = "/tmp/diff_vs_gnu.XXXXXX";
    if (!::mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path dir = folderTemplate;
    bool ok = true;
    struct Pair {
        int percent;
        double goal;
    };
    // GNU diff's start-up: the same run on two empty files.
    const fs::path empty = dir / "empty";
    std::ofstream(empty).close();
    // What each side's start costs before any diff: the loader's figures on the empty files.
    std::printf("process start (LD_DEBUG=statistics): diff_child %s; diff %s\n",
                startOf({ORVEL_DIFF_CHILD, "make", empty.string(), empty.string()}, dir / "start.log").c_str(),
                startOf({"diff", "-U3", empty.string(), empty.string()}, dir / "start.log").c_str());
    struct Size {
        int lines;
        int rounds;
        const char* label;
        bool strict;  // the peak goal and the shortest-script check
    };
    for (const Size& size : {Size{10000, 9, "10k", true}, Size{100000, 5, "100k", true}, Size{1000000, 5, "1M", false}})
        for (const Pair& pair : {Pair{1, 1.5}, Pair{10, 2.0}}) {
            const int kLines = size.lines;
            const fs::path a = dir / ("a" + std::to_string(pair.percent)),
                           b = dir / ("b" + std::to_string(pair.percent));
            writePair(a, b, kLines, pair.percent, 1000u + unsigned(pair.percent));
            std::vector<double> gnu, gnuNet, make, align, makeIn, alignIn, gnuPeaks, makePeaks, alignPeaks;
            for (int k = 0; k < size.rounds; ++k) {
                // Whole processes: each side from fork to exit, peak resident sets their own.
                const ChildRun g = run({"diff", "-U3", a.string(), b.string()});
                const ChildRun m = run({ORVEL_DIFF_CHILD, "make", a.string(), b.string()});
                const ChildRun r = run({ORVEL_DIFF_CHILD, "align", a.string(), b.string()});
                const ChildRun s = run({"diff", "-U3", empty.string(), empty.string()});
                if (g.status != 1 || m.status != 0 || r.status != 0 || s.status != 0) {
                    std::printf("a run failed: diff %d, make %d, align %d, diff of empty files %d\n", g.status,
                                m.status, r.status, s.status);
                    ok = false;
                }
                // The engine in this process: from the file names to the patch text, and to the rows.
                auto t0 = Clock::now();
                const QString patch = UnifiedPatch::make("a", QString("b"), QString::fromStdString(a.string()),
                                                         QString::fromStdString(b.string()), false);
                const QByteArray bytes = patch.toUtf8();
                makeIn.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                t0 = Clock::now();
                const QList<AlignedRow> rows = alignedRowsOfBytes(readFile(a.c_str()), readFile(b.c_str()));
                alignIn.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                if (bytes.isEmpty() || rows.isEmpty()) ok = false;
                gnu.push_back(g.seconds);
                gnuNet.push_back(std::max(1e-6, g.seconds - s.seconds));
                make.push_back(m.seconds);
                align.push_back(r.seconds);
                gnuPeaks.push_back(g.peakMiB);
                makePeaks.push_back(m.peakMiB);
                alignPeaks.push_back(r.peakMiB);
            }
            const double g = median(gnu), gn = median(gnuNet), m = median(make), r = median(align);
            const double mi = median(makeIn), ri = median(alignIn);
            const double gnuPeak = *std::max_element(gnuPeaks.begin(), gnuPeaks.end());
            const double makePeak = *std::max_element(makePeaks.begin(), makePeaks.end());
            const double alignPeak = *std::max_element(alignPeaks.begin(), alignPeaks.end());
            const std::string peakNote = size.strict ? bench::format("goal <= %.0f MiB", kMaxPeakMiB)
                                                     : bench::format("goal <= %.1fx diff's", kMaxPeakRatio);
            std::printf(
                "%d %% changed, %d lines: diff -U3 %.3f s whole process, %.3f s net of its start-up (peak %.1f MiB)\n",
                pair.percent, kLines, g, gn, gnuPeak);
            std::printf("  patch make   whole process %.3f s, ratio %.2f; in process %.3f s, ratio %.2f to diff's net "
                        "(goal <= %.1f), peak %.1f MiB (%s)\n",
                        m, m / g, mi, mi / gn, pair.goal, makePeak, peakNote.c_str());
            std::printf("  alignedRows  whole process %.3f s, ratio %.2f; in process %.3f s, ratio %.2f to diff's net "
                        "(goal <= %.1f), peak %.1f MiB (%s)\n",
                        r, r / g, ri, ri / gn, pair.goal, alignPeak, peakNote.c_str());
            const std::string name = "diff_vs_gnu " + std::to_string(pair.percent) + "% of " + size.label + " lines, ";
            const std::string goal = bench::format("ratio <= %.1f", pair.goal);
            const auto row = [&](const std::string& what, const std::vector<double>& ours,
                                 const std::vector<double>& ref, const char* refName) {
                const std::vector<double> q = bench::ratios(ours, ref);
                const double mid = bench::medianOf(q);
                ok = bench::tableRow(name + what, bench::format("%.3f s", median(ours)),
                                     bench::format("%s %.3f s", refName, median(ref)), q, goal, mid <= pair.goal) &&
                     ok;
            };
            row("patch, whole process", make, gnu, "diff -U3");
            row("patch in process vs diff net", makeIn, gnuNet, "diff -U3 net");
            row("alignedRows, whole process", align, gnu, "diff -U3");
            row("alignedRows in process vs diff net", alignIn, gnuNet, "diff -U3 net");
            // Up to 100k lines a fixed peak; at 1M lines a ratio to diff's own peak.
            const std::string peakGoal =
                size.strict ? bench::format("<= %.0f MiB", kMaxPeakMiB) : bench::format("<= %.1fx diff", kMaxPeakRatio);
            const auto peakMet = [&](double peak) {
                return size.strict ? peak <= kMaxPeakMiB : peak <= kMaxPeakRatio * gnuPeak;
            };
            ok = bench::tableRow(name + "patch peak RSS", bench::format("%.1f MiB", makePeak),
                                 bench::format("diff %.1f MiB", gnuPeak), bench::ratios(makePeaks, gnuPeaks), peakGoal,
                                 peakMet(makePeak)) &&
                 ok;
            ok = bench::tableRow(name + "alignedRows peak RSS", bench::format("%.1f MiB", alignPeak),
                                 bench::format("diff %.1f MiB", gnuPeak), bench::ratios(alignPeaks, gnuPeaks), peakGoal,
                                 peakMet(alignPeak)) &&
                 ok;

            // Our patch and rows against the shortest script GNU diff finds with --minimal.
            const fs::path minimalOut = dir / "minimal.patch", ourOut = dir / "ours.patch", rowsOut = dir / "rows.txt";
            // (--minimal gives up no search: on the 1M 10 % pair it would take minutes, so that one is left out.)
            if (pair.percent != 1 && size.lines > 100000) continue;
            run({"diff", "--minimal", "-U3", a.string(), b.string()}, minimalOut.c_str());
            run({ORVEL_DIFF_CHILD, "make", a.string(), b.string()}, ourOut.c_str());
            run({ORVEL_DIFF_CHILD, "align", a.string(), b.string()}, rowsOut.c_str());
            const auto [minRemoved, minAdded] = patchCounts(readBytes(minimalOut));
            const auto [ourRemoved, ourAdded] = patchCounts(readBytes(ourOut));
            long rowRemoved = -1, rowAdded = -1;
            std::sscanf(readBytes(rowsOut).c_str(), "%ld %ld", &rowRemoved, &rowAdded);
            std::printf("  removed/added: diff --minimal %ld/%ld, patch %ld/%ld, rows %ld/%ld\n", minRemoved, minAdded,
                        ourRemoved, ourAdded, rowRemoved, rowAdded);
            const bool differ =
                ourRemoved != minRemoved || ourAdded != minAdded || rowRemoved != minRemoved || rowAdded != minAdded;
            // The shortest script is required up to 100k lines; at 1M lines the difference is shown.
            if (pair.percent == 1 && differ && size.strict) {
                std::printf("  the 1 %% pair's counts differ from diff --minimal's\n");
                ok = false;
            } else if (pair.percent == 1 && differ) {
                std::printf("  %ld lines more than diff --minimal's script (no goal at this size)\n",
                            ourRemoved + ourAdded - minRemoved - minAdded);
            }
        }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    std::printf("%s\n", ok ? "all goals met" : "a goal was missed");
    return ok ? 0 : 1;
}
