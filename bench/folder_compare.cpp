// The folder comparison (CompareEngine::session over two folders: both listings, the pairing
// and the byte comparison of every pair of equal size) against `diff -rq` on the same two
// generated trees of 50,000 files in 50 folders: 485 changed (half of them at the same size),
// 263 only on the left and 200 only on the right, all in folders both sides have, so diff names
// each file. The counts are checked against diff's lines before anything is timed; then five
// rounds take turns between the two. Prints the times, the per-round ratios and the goal (at
// most 1.5 times diff's). Run by hand: build-run/bench/folder_compare [files] (50,000 unless
// given), or with every benchmark: bash scripts/bench.sh
#include "BenchHome.h"
#include "compare/CompareEngine.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string contentOf(int k) {
    std::string text;
    for (int line = 0; line < 1 + k % 7; ++line)
        text += "file " + std::to_string(k) + " line " + std::to_string(line) + " of some text\n";
    return text;
}

struct Counts {
    long changed = 0, onlyLeft = 0, onlyRight = 0;
    bool operator==(const Counts&) const = default;
};

Counts oursOnce(const fs::path& left, const fs::path& right) {
    const CompareEngine::SessionResult result =
        CompareEngine::session(QString::fromStdString(left.string()), QString::fromStdString(right.string()));
    Counts counts;
    if (const auto* session = std::get_if<CompareSession>(&result))
        if (const auto* folder = std::get_if<FolderComparison>(&session->mode)) {
            counts.changed = folder->counts.changed;
            counts.onlyLeft = folder->counts.onlyLeft;
            counts.onlyRight = folder->counts.onlyRight;
        }
    return counts;
}

Counts diffOnce(const fs::path& base, const fs::path& out) {
    bench::spawnAndWait({"diff", "-rq", "left", "right"}, base, out.c_str());
    Counts counts;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Files ", 0) == 0)
            ++counts.changed;
        else if (line.rfind("Only in left", 0) == 0)
            ++counts.onlyLeft;
        else if (line.rfind("Only in right", 0) == 0)
            ++counts.onlyRight;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
    char tmpl[] = "/tmp/orvel-folder-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    const fs::path left = base / "left", right = base / "right";
    const auto name = [](int k) { return "d" + std::to_string(k % 50) + "/f" + std::to_string(k) + ".txt"; };
    std::mt19937 rng(197);
    std::vector<int> order(files);
    for (int k = 0; k < files; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    constexpr int kChanged = 485, kOnlyLeft = 263, kOnlyRight = 200;
    for (int k = 0; k < files; ++k) writeFile(left / name(k), contentOf(k));
    for (int n = 0; n < files; ++n) {
        const int k = order[n];
        if (n < kChanged) {
            std::string text = contentOf(k);
            // Half keep their size, so only their bytes tell them apart.
            if (n % 2 == 0)
                text[text.size() / 2] = text[text.size() / 2] == 'x' ? 'y' : 'x';
            else
                text += "one more line\n";
            writeFile(right / name(k), text);
        } else if (n >= kChanged + kOnlyLeft) {
            writeFile(right / name(k), contentOf(k));
        }
    }
    for (int k = 0; k < kOnlyRight; ++k)
        writeFile(right / ("d" + std::to_string(k % 50) + "/new" + std::to_string(k) + ".txt"), "new\n");
    const fs::path out = base / "diff.out";

    std::printf("folder comparison against diff -rq, %d files a side\n", files);
    const Counts expected{kChanged, kOnlyLeft, kOnlyRight};
    const Counts ours = oursOnce(left, right);
    const Counts theirs = diffOnce(base, out);
    if (!(ours == expected) || !(theirs == expected)) {
        std::printf("  counts differ: ours %ld/%ld/%ld, diff %ld/%ld/%ld, made %ld/%ld/%ld\n", ours.changed,
                    ours.onlyLeft, ours.onlyRight, theirs.changed, theirs.onlyLeft, theirs.onlyRight, expected.changed,
                    expected.onlyLeft, expected.onlyRight);
        std::error_code ec;
        fs::remove_all(base, ec);
        return 1;
    }
    // Both have read the trees once, so the rounds compare warm caches alike.
    std::vector<double> oursTimes, diffTimes;
    for (int round = 0; round < 5; ++round) {
        oursTimes.push_back(bench::seconds([&] { oursOnce(left, right); }));
        diffTimes.push_back(bench::seconds([&] { diffOnce(base, out); }));
    }
    const std::vector<double> perRound = bench::ratios(oursTimes, diffTimes);
    const double ratio = bench::medianOf(perRound);
    std::printf("  median of 5 rounds: ours %.2f s, diff -rq %.2f s (%.2fx, goal at most 1.5x: %s)\n",
                bench::medianOf(oursTimes), bench::medianOf(diffTimes), ratio, ratio <= 1.5 ? "met" : "MISSED");
    const bool met = bench::tableRow(bench::format("folder_compare %d files a side (in process vs diff -rq)", files),
                                     bench::format("%.3f s", bench::medianOf(oursTimes)),
                                     bench::format("diff -rq %.3f s", bench::medianOf(diffTimes)), perRound,
                                     "ratio <= 1.5", ratio <= 1.5);
    std::error_code ec;
    fs::remove_all(base, ec);
    return met ? 0 : 1;
}
