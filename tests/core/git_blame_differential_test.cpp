// Blame against git blame --line-porcelain on generated histories: every line's commit, line
// number in that commit's copy and path there, for merges, renames, repeated and moved lines,
// CRLF, files without a final line feed, indents and whitespace-only lines the diff weighs when
// it places a change, commits of one second and long histories.
#include "GitTestRepo.h"

#include "git/git.h"
#include "git/git_log.h"
#include "qx.h"

#include <git2.h>

#include <cstdio>
#include <functional>
#include <map>
#include <random>

namespace git_blame_differential_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;

// One commit of a generated history: its parents (earlier commits), committer time and files.
struct Commit {
    std::vector<int> parents;
    long time = 0;
    std::map<std::string, std::string> files;  // a name after "link:" is a symbolic link to the text
};

// The history fed to git fast-import, the last commit on main and checked out.
void build(const TempRepo& repo, const std::vector<Commit>& commits) {
    std::string stream;
    for (size_t k = 0; k < commits.size(); ++k) {
        const Commit& c = commits[k];
        stream += "commit refs/heads/main\nmark :" + std::to_string(k + 1) + "\n";
        stream += "committer T <t@example.invalid> " + std::to_string(c.time) + " +0000\n";
        const std::string message = "c" + std::to_string(k) + "\n";
        stream += "data " + std::to_string(message.size()) + "\n" + message;
        // Each commit names its first parent itself, so one branch carries commits of every line.
        if (!c.parents.empty())
            stream += "from :" + std::to_string(c.parents[0] + 1) + "\n";
        else if (k > 0)
            stream += "reset\n";
        for (size_t p = 1; p < c.parents.size(); ++p) stream += "merge :" + std::to_string(c.parents[p] + 1) + "\n";
        stream += "deleteall\n";
        for (const auto& [name, text] : c.files) {
            const bool link = name.rfind("link:", 0) == 0;
            stream += std::string("M ") + (link ? "120000 " : "100644 ") + "inline " + name.substr(link ? 5 : 0);
            stream += "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
        }
    }
    // A root after the first starts from nothing: fast-import's reset of the branch.
    std::string fixed;
    for (size_t from = 0;;) {
        const size_t at = stream.find("reset\n", from);
        if (at == std::string::npos) {
            fixed += stream.substr(from);
            break;
        }
        fixed += stream.substr(from, at - from);
        from = at + 6;
    }
    const std::string input = (std::filesystem::path(repo.path()).parent_path() / "history.fi").string();
    gittest::writeText(input, fixed);
    repo.git("fast-import --quiet < '" + input + "'");
    repo.git("reset -q --hard main");
}

struct Line {
    std::string hash;
    size_t original = 0;
    std::string path;
    bool operator==(const Line& o) const { return hash == o.hash && original == o.original && path == o.path; }
};

std::vector<Line> gitLines(const TempRepo& repo, const std::string& file) {
    std::vector<Line> out;
    std::map<std::string, std::string> paths;  // per commit, the last filename told
    const std::string text = repo.git("blame --line-porcelain HEAD -- '" + file + "'");
    size_t from = 0;
    Line current;
    while (from < text.size()) {
        size_t lf = text.find('\n', from);
        if (lf == std::string::npos) lf = text.size();
        const std::string line = text.substr(from, lf - from);
        from = lf + 1;
        if (!line.empty() && line[0] == '\t') {
            out.push_back(current);
        } else if (line.rfind("filename ", 0) == 0) {
            current.path = line.substr(9);
        } else if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) {
            current.hash = line.substr(0, 40);
            current.original = std::stoul(line.substr(41));
        }
    }
    return out;
}

// Our own pass's lines; empty with a failure when it gave the history up.
std::vector<Line> ownLines(const TempRepo& repo, const std::string& file) {
    qx::git::initLibgit2();
    auto opened = qx::git::openRepo(repo.path());
    EXPECT_TRUE(bool(opened)) << repo.path();
    if (!opened) return {};
    const auto runs = qx::git::blameRuns(opened.value().repo.get(), file);
    EXPECT_TRUE(runs.has_value()) << "the history was given up";
    std::vector<Line> out;
    if (!runs) return out;
    for (const auto& run : *runs) {
        EXPECT_EQ(run.firstLine, out.size() + 1) << "runs leave a gap or overlap";
        for (size_t k = 0; k < run.lines; ++k)
            out.push_back({qx::git::idText(&run.commit), run.originalLine + k, run.path});
    }
    return out;
}

void expectSameBlame(const TempRepo& repo, const std::string& file, const std::string& label) {
    const auto theirs = gitLines(repo, file);
    const auto mine = ownLines(repo, file);
    ASSERT_EQ(mine.size(), theirs.size()) << label;
    for (size_t k = 0; k < mine.size(); ++k) {
        EXPECT_EQ(mine[k].hash, theirs[k].hash) << label << " line " << k + 1;
        EXPECT_EQ(mine[k].original, theirs[k].original) << label << " line " << k + 1;
        EXPECT_EQ(mine[k].path, theirs[k].path) << label << " line " << k + 1;
        if (!(mine[k] == theirs[k])) break;
    }
    // The reply names the same commits.
    const auto reply = parsed(take(QXGitBlame(repo.path().c_str(), file.c_str())));
    ASSERT_TRUE(reply.value("ok", false)) << label << reply.dump();
    ASSERT_EQ(reply["lines"].size(), theirs.size()) << label;
    for (size_t k = 0; k < theirs.size(); ++k)
        ASSERT_EQ(reply["lines"][k]["hash"].get<std::string>(), theirs[k].hash) << label << " line " << k + 1;
}

std::string lines(std::initializer_list<const char*> items, const char* end = "\n") {
    std::string out;
    for (const char* item : items) out += std::string(item) + end;
    return out;
}

// A random edit of a text of lines: lines changed, inserted (some of them repeats of common
// lines), deleted or moved; the line ending of some lines CRLF, the last line feed sometimes gone.
std::string edited(const std::string& text, std::mt19937& rng, int tag) {
    std::vector<std::string> rows;
    for (size_t from = 0; from < text.size();) {
        size_t lf = text.find('\n', from);
        if (lf == std::string::npos) lf = text.size() - 1;
        rows.push_back(text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    if (!rows.empty() && rows.back().back() != '\n') rows.back() += '\n';
    const std::vector<std::string> common = {"}\n", "\n", "    return 0;\n", "{\n", "x\r\n"};
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    const int edits = 1 + int(pick(3));
    for (int e = 0; e < edits; ++e) {
        const size_t at = rows.empty() ? 0 : pick(rows.size());
        switch (pick(6)) {
        case 0:
            if (!rows.empty()) rows[at] = "changed " + std::to_string(tag) + " at " + std::to_string(at) + "\n";
            break;
        case 1:
            for (size_t n = 1 + pick(4); n > 0; --n) rows.insert(rows.begin() + long(at), common[pick(common.size())]);
            break;
        case 2:
            rows.erase(rows.begin() + long(at), rows.begin() + long(std::min(rows.size(), at + 1 + pick(3))));
            break;
        case 3:
            if (rows.size() > 1) {
                const std::string moved = rows[at];
                rows.erase(rows.begin() + long(at));
                rows.insert(rows.begin() + long(pick(rows.size() + 1)), moved);
            }
            break;
        case 4:
            rows.insert(rows.begin() + long(at), "added " + std::to_string(tag) + "\r\n");
            break;
        default:
            for (size_t n = 2 + pick(6); n > 0; --n)
                rows.insert(rows.begin() + long(at), "block " + std::to_string(tag) + " " + std::to_string(n) + "\n");
            break;
        }
    }
    std::string out;
    for (const auto& r : rows) out += r;
    if (!out.empty() && pick(5) == 0) out.pop_back();
    return out;
}

// A random history of `count` commits over a few branches: merges of two and of three, roots of
// their own, times shared or out of order, renames of the blamed file and another file beside it.
// With `repeats`, a longer first copy mostly of common lines, where a change near the end has
// many places to stand.
std::vector<Commit> randomHistory(unsigned seed, int count, std::string& blamed, bool repeats = false) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::vector<Commit> out;
    std::string first;
    const std::vector<std::string> common = {"}\n", "\n", "    return 0;\n", "{\n", "x\r\n"};
    for (int k = 0; k < (repeats ? 400 : 60); ++k)
        first +=
            repeats && k % 3 != 0 ? common[pick(common.size())] : "line " + std::to_string(k) + " of the first copy\n";
    std::vector<int> tips;
    long t = 1'700'000'000;
    for (int k = 0; k < count; ++k) {
        Commit c;
        // Times mostly rising, some shared, some older than a parent.
        const size_t clock = pick(8);
        t += clock == 0 ? 0 : (clock == 1 ? -120 : 60);
        c.time = t;
        if (k == 0) {
            c.files = {{"f.txt", first}, {"other.txt", "o\n"}};
            out.push_back(c);
            tips.push_back(0);
            continue;
        }
        const size_t kind = pick(10);
        if (kind < 2 && tips.size() > 1) {
            // A merge of two branches, or of three.
            const size_t ways = std::min(tips.size(), size_t(2 + pick(2)));
            std::vector<size_t> chosen;
            while (chosen.size() < ways) {
                const size_t b = pick(tips.size());
                if (std::find(chosen.begin(), chosen.end(), b) == chosen.end()) chosen.push_back(b);
            }
            for (size_t b : chosen) c.parents.push_back(tips[b]);
            const Commit& ours = out[size_t(c.parents[0])];
            const Commit& theirs = out[size_t(c.parents[1])];
            c.files = ours.files;
            std::string& mine =
                c.files.begin()->first == "other.txt" ? c.files.rbegin()->second : c.files.begin()->second;
            const std::string& other = theirs.files.begin()->first == "other.txt" ? theirs.files.rbegin()->second
                                                                                  : theirs.files.begin()->second;
            switch (pick(3)) {
            case 0:  // theirs taken whole
                mine = other;
                break;
            case 1:  // the first half ours, the second theirs
                mine = mine.substr(0, mine.size() / 2);
                mine = mine.substr(0, mine.rfind('\n') + 1) + other.substr(other.find('\n', other.size() / 2) + 1);
                break;
            default:  // ours, changed
                mine = edited(mine, rng, k);
                break;
            }
            for (size_t b : chosen) tips[b] = k;
            // The branches merged become one.
            std::vector<int> kept;
            for (size_t b = 0; b < tips.size(); ++b)
                if (b == chosen[0] || std::find(chosen.begin(), chosen.end(), b) == chosen.end())
                    kept.push_back(tips[b]);
            tips = kept;
        } else {
            const size_t branch = pick(tips.size());
            c.parents.push_back(tips[size_t(branch)]);
            c.files = out[size_t(tips[branch])].files;
            auto blamedFile = c.files.begin()->first == "other.txt" ? std::prev(c.files.end()) : c.files.begin();
            if (kind == 2) {
                // The file renamed whole, or with one line changed.
                std::string text = blamedFile->second;
                c.files.erase(blamedFile);
                if (pick(2) == 0) text = edited(text, rng, k);
                c.files["r" + std::to_string(k) + ".txt"] = text;
            } else {
                blamedFile->second = edited(blamedFile->second, rng, k);
                if (pick(4) == 0) c.files["other.txt"] += "o " + std::to_string(k) + "\n";
            }
            if (kind == 3 && tips.size() < 4)
                tips.push_back(k);  // a new branch from here
            else
                tips[branch] = k;
        }
        out.push_back(c);
    }
    // Every branch merged into the last, so the blamed history holds them all.
    if (tips.size() > 1) {
        Commit c;
        c.time = t + 60;
        for (int tip : tips) c.parents.push_back(tip);
        c.files = out[size_t(tips[0])].files;
        out.push_back(c);
    }
    for (const auto& [name, text] : out.back().files)
        if (name != "other.txt") blamed = name;
    return out;
}

// A root, `arms` commits on it each changing a line of its own, and their merge.
std::vector<Commit> octopus(long t, int arms) {
    std::string base;
    for (int k = 0; k < arms; ++k) base += "line " + std::to_string(k) + "\n";
    std::vector<Commit> out = {{{}, t, {{"f.txt", base}}}};
    Commit merge{{}, t + 120, {}};
    std::string merged = base;
    for (int k = 0; k < arms; ++k) {
        std::string text = base;
        const std::string from = "line " + std::to_string(k) + "\n", to = "arm " + std::to_string(k) + "\n";
        text.replace(text.find(from), from.size(), to);
        merged.replace(merged.find(from), from.size(), to);
        out.push_back({{0}, t + 60, {{"f.txt", text}}});
        merge.parents.push_back(k + 1);
    }
    merge.files = {{"f.txt", merged}};
    out.push_back(merge);
    return out;
}

TEST(GitBlameDifferential, HandMadeHistoriesAgreeWithGit) {
    const std::string base = lines({"a", "b", "c", "d", "e", "f", "g", "h"});
    struct Case {
        const char* name;
        std::vector<Commit> commits;
        std::string file;
    };
    const long t = 1'700'000'000;
    const std::vector<Case> cases = {
        {"merge, both sides changed",
         {{{}, t, {{"f.txt", base}}},
          {{0}, t + 60, {{"f.txt", lines({"A", "b", "c", "d", "e", "f", "g", "h"})}}},
          {{0}, t + 120, {{"f.txt", lines({"a", "b", "c", "d", "e", "f", "g", "H"})}}},
          {{1, 2}, t + 180, {{"f.txt", lines({"A", "b", "c", "merged", "e", "f", "g", "H"})}}}},
         "f.txt"},
        {"merge, one side only",
         {{{}, t, {{"f.txt", base}}},
          {{0}, t + 60, {{"f.txt", base}, {"g.txt", "g\n"}}},
          {{0}, t + 120, {{"f.txt", lines({"a", "b", "C", "d", "e", "f", "g", "h"})}}},
          {{1, 2}, t + 180, {{"f.txt", lines({"a", "b", "C", "d", "e", "f", "g", "h"})}, {"g.txt", "g\n"}}}},
         "f.txt"},
        {"octopus merge",
         {{{}, t, {{"f.txt", base}}},
          {{0}, t + 60, {{"f.txt", lines({"1", "b", "c", "d", "e", "f", "g", "h"})}}},
          {{0}, t + 60, {{"f.txt", lines({"a", "b", "2", "d", "e", "f", "g", "h"})}}},
          {{0}, t + 60, {{"f.txt", lines({"a", "b", "c", "d", "e", "3", "g", "h"})}}},
          {{1, 2, 3}, t + 120, {{"f.txt", lines({"1", "b", "2", "d", "e", "3", "g", "h"})}}}},
         "f.txt"},
        {"a line moved, repeated lines",
         {{{}, t, {{"f.txt", lines({"}", "", "}", "", "x", "}", "", "y"})}}},
          {{0}, t + 60, {{"f.txt", lines({"x", "}", "", "}", "", "}", "", "y", "}"})}}},
          {{1}, t + 60, {{"f.txt", lines({"x", "}", "", "}", "", "z", "}", "", "y", "}", ""})}}}},
         "f.txt"},
        {"final line feed taken away and given back, CRLF",
         {{{}, t, {{"f.txt", "a\r\nb\r\nc\r\nd"}}},
          {{0}, t + 60, {{"f.txt", "a\r\nb\nc\r\nd\n"}}},
          {{1}, t + 120, {{"f.txt", "a\r\nb\nc\r\nd\ne"}}}},
         "f.txt"},
        {"renamed whole, then renamed and changed",
         {{{}, t, {{"f.txt", base}}},
          {{0}, t + 60, {{"g.txt", base}}},
          {{1}, t + 120, {{"dir/h.txt", lines({"a", "b", "c", "d", "e", "f", "g", "changed"})}}}},
         "dir/h.txt"},
        {"added later beside a root of its own",
         {{{}, t, {{"o.txt", "o\n"}}},
          {{}, t, {{"f.txt", base}}},
          {{0, 1}, t, {{"o.txt", "o\n"}, {"f.txt", base + "more\n"}}}},
         "f.txt"},
        {"a file that was a link of the same text",
         {{{}, t, {{"f.txt", "a\nb\n"}}},
          {{0}, t + 60, {{"link:f.txt", "a\nb\n"}}},
          {{1}, t + 120, {{"f.txt", "a\nb\nc\n"}}}},
         "f.txt"},
        {"empty file", {{{}, t, {{"f.txt", ""}}}, {{0}, t + 60, {{"f.txt", ""}, {"o", "o\n"}}}}, "f.txt"},
        {"a NUL byte, line ends of CR only",
         {{{}, t, {{"f.txt", std::string("a\0b\nc\rd\re\nf\n", 13)}}},
          {{0}, t + 60, {{"f.txt", std::string("a\0b\nc\rD\re\nf\ng\n", 15)}}}},
         "f.txt"},
        {"a folder of the same name before the file",
         {{{}, t, {{"f.txt/x", base}}}, {{0}, t + 60, {{"f.txt", base}}}, {{1}, t + 120, {{"f.txt", base + "z\n"}}}},
         "f.txt"},
        {"twenty-parent octopus", octopus(t, 20), "f.txt"},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        build(repo, c.commits);
        expectSameBlame(repo, c.file, c.name);
    }
}

TEST(GitBlameDifferential, RandomHistoriesAgreeWithGit) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        TempRepo repo;
        std::string file;
        build(repo, randomHistory(seed, 40, file));
        expectSameBlame(repo, file, "seed " + std::to_string(seed));
    }
    // Seed 108 places a change within the last kilobyte of common lines.
    for (unsigned seed = 100; seed <= 110; ++seed) {
        TempRepo repo;
        std::string file;
        build(repo, randomHistory(seed, 40, file, true));
        expectSameBlame(repo, file, "repeated lines, seed " + std::to_string(seed));
    }
}

// A text shown with its whitespace and control bytes spelt out, for a failure's message.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\f')
            out += "\\f";
        else if (c == '\v')
            out += "\\v";
        else if (c == ' ')
            out += "\xc2\xb7";  // a middle dot
        else
            out += c;
    }
    return out;
}

// One file's versions committed one after another, blamed with the indent heuristic on and off;
// every version is printed when the blames differ.
void expectSameBlameOfVersions(const std::vector<std::string>& versions, const std::string& label) {
    for (const bool heuristic : {true, false}) {
        TempRepo repo;
        if (!heuristic) repo.git("config diff.indentHeuristic false");
        std::vector<Commit> commits;
        for (size_t k = 0; k < versions.size(); ++k)
            commits.push_back({k == 0 ? std::vector<int>{} : std::vector<int>{int(k) - 1},
                               1'700'000'000 + 60 * long(k),
                               {{"f.txt", versions[k]}}});
        build(repo, commits);
        const bool failedBefore = ::testing::Test::HasFailure();
        const std::string name = label + (heuristic ? "" : ", indent heuristic off");
        expectSameBlame(repo, "f.txt", name);
        if (!failedBefore && ::testing::Test::HasFailure()) {
            std::string input;
            for (size_t k = 0; k < versions.size(); ++k)
                input += "--- version " + std::to_string(k + 1) + "\n" + shown(versions[k]) + "\n";
            ADD_FAILURE() << name << ", the versions:\n" << input;
            return;
        }
    }
}

// Lines whose equality, indent or blankness the line diff weighs when it places a change: indents
// of tabs and spaces mixed, whitespace-only lines that differ, CR before LF, form feeds and
// vertical tabs (no whitespace to git), indents at and past git's cap of 200 columns, and lines
// of whitespace only past that cap (which git counts as indented, not blank).
const std::vector<std::string>& stressLines() {
    static const std::vector<std::string> lines = {
        "\n",
        "  \n",
        "\t\n",
        " \t \n",
        "\r\n",
        "  \r\n",
        "\f\n",
        "\v\n",
        "\f  x\n",
        "  \vx\n",
        "{\n",
        "}\n",
        "\t}\n",
        "    }\n",
        "\tx = 1;\n",
        "        x = 1;\n",
        " \tx = 1;\n",
        "\t\ty();\n",
        "\t y;\n",
        "\t   y;\n",
        "\t\t  z;\n",
        "  \t\tz;\n",
        "       \ty();\n",
        "\r\ty();\n",
        "if (a) {\n",
        "\tif (b) {\n",
        "\t\treturn;\n",
        "x\r\n",
        "x\n",
        std::string(199, ' ') + "deep\n",
        std::string(200, ' ') + "deep\n",
        std::string(201, ' ') + "deep\n",
        std::string(25, '\t') + "deep\n",
        std::string(24, '\t') + "       deep\n",
        std::string(199, ' ') + "\n",
        std::string(200, ' ') + "\n",
        std::string(250, ' ') + "\n",
        std::string(30, '\t') + "\n",
        std::string(24, '\t') + "       \n",
    };
    return lines;
}

// A random edit of a text made of stress lines: blocks of them inserted (often a copy of the
// lines beside, which the diff may place in several spots), lines deleted, replaced or moved,
// runs of repeats, and the last line feed taken away or given back.
std::string stressEdited(const std::string& text, std::mt19937& rng) {
    std::vector<std::string> rows;
    for (size_t from = 0; from < text.size();) {
        size_t lf = text.find('\n', from);
        if (lf == std::string::npos) lf = text.size() - 1;
        rows.push_back(text.substr(from, lf + 1 - from));
        from = lf + 1;
    }
    if (!rows.empty() && rows.back().back() != '\n') rows.back() += '\n';
    const auto& pool = stressLines();
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int e = 1 + int(pick(3)); e > 0; --e) {
        const size_t at = rows.empty() ? 0 : pick(rows.size() + 1);
        switch (pick(6)) {
        case 0:
        case 1: {
            // A copy of the lines just before or after, so the change could stand in several places.
            const size_t n = 1 + pick(4);
            const size_t from = pick(2) == 0 ? (at >= n ? at - n : 0) : at;
            const size_t to = std::min(rows.size(), from + n);
            const std::vector<std::string> copy(rows.begin() + long(from), rows.begin() + long(to));
            rows.insert(rows.begin() + long(at), copy.begin(), copy.end());
            break;
        }
        case 2:
            for (size_t n = 1 + pick(5); n > 0; --n) rows.insert(rows.begin() + long(at), pool[pick(pool.size())]);
            break;
        case 3:
            if (!rows.empty()) {
                const size_t from = std::min(at, rows.size() - 1);
                rows.erase(rows.begin() + long(from), rows.begin() + long(std::min(rows.size(), from + 1 + pick(3))));
            }
            break;
        case 4:
            if (!rows.empty()) rows[std::min(at, rows.size() - 1)] = pool[pick(pool.size())];
            break;
        default:
            if (rows.size() > 3) {
                const size_t from = pick(rows.size() - 2);
                const std::vector<std::string> moved(rows.begin() + long(from), rows.begin() + long(from + 2));
                rows.erase(rows.begin() + long(from), rows.begin() + long(from + 2));
                const size_t to = pick(rows.size() + 1);
                rows.insert(rows.begin() + long(to), moved.begin(), moved.end());
            }
            break;
        }
    }
    std::string out;
    for (const auto& r : rows) out += r;
    if (!out.empty() && pick(4) == 0) out.pop_back();
    return out;
}

TEST(GitBlameDifferential, WhitespaceIndentAndRepeatsAgreeWithGit) {
    const std::string deep = std::string(200, ' ');
    const std::string blank250 = std::string(250, ' ') + "\n";
    std::string repeats, repeatsEdited;
    // More copies of one line than the diff matches one by one.
    for (int k = 0; k < 1500; ++k) {
        repeats += k % 100 == 0 ? "mark " + std::to_string(k) + "\n" : "}\n";
        repeatsEdited += k % 100 == 0 ? "mark " + std::to_string(k) + "\n" : "}\n";
        if (k == 700) repeatsEdited += "}\n}\nnew\n}\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> versions;
    };
    const std::vector<Case> cases = {
        {"a block added between two of the same shape",
         {"a() {\n\tx();\n}\n\nb() {\n\ty();\n}\n", "a() {\n\tx();\n}\n\nc() {\n\tz();\n}\n\nb() {\n\ty();\n}\n"}},
        {"tabs and spaces to the same column",
         {"f {\n\tone;\n\n\ttwo;\n}\n", "f {\n\tone;\n\n        two;\n\n\ttwo;\n}\n", "f {\n\tone;\n\n\ttwo;\n}\n"}},
        {"whitespace-only lines that differ",
         {"a\n  \nb\n\t\nc\n", "a\n  \n\t\nb\n\t\n  \nc\n", "a\n\t\nb\n  \nc\n \r\n"}},
        {"CR before LF", {"a\r\nb\r\nc\n", "a\r\nb\nb\r\nc\n", "a\nb\r\nc\r\n"}},
        {"form feeds and vertical tabs", {"a\n\f\nb\n\n\vc\n", "a\n\f\nb\n\f\nb\n\n\vc\n", "a\n\f\n\vc\n\f\nb\n"}},
        {"indents at and past the cap",
         {"x\n" + deep + "a\n" + deep + " a\n\n" + blank250 + "y\n",
          "x\n" + deep + "a\n" + deep + " a\n" + deep + "a\n\n" + blank250 + blank250 + "y\n",
          blank250 + "x\n" + deep + " a\n\n" + std::string(199, ' ') + "\n" + "y\n"}},
        {"no final line feed", {"a\nb", "a\nb\nc", "a\nb\n", "a\nb"}},
        {"empty files", {"", "a\n", "", "\n", ""}},
        {"a block moved", {"1\n2\n3\n4\n5\n6\n7\n8\n", "5\n6\n1\n2\n3\n4\n7\n8\n", "5\n6\n7\n1\n2\n3\n4\n8\n"}},
        {"many copies of one line", {repeats, repeatsEdited}},
    };
    for (const auto& c : cases) expectSameBlameOfVersions(c.versions, c.name);
    // Random histories of those lines.
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        const auto& pool = stressLines();
        std::string text;
        for (size_t n = 20 + rng() % 40; n > 0; --n) text += pool[rng() % pool.size()];
        std::vector<std::string> versions = {text};
        for (int v = 0; v < 8; ++v) versions.push_back(stressEdited(versions.back(), rng));
        expectSameBlameOfVersions(versions, "stress seed " + std::to_string(seed));
    }
}

TEST(GitBlameDifferential, ThousandCommitHistoryAgreesWithGit) {
    TempRepo repo;
    std::string file;
    build(repo, randomHistory(238, 1000, file));
    expectSameBlame(repo, file, "1,000 commits");
}

std::string revParse(const TempRepo& repo, const std::string& what) {
    return repo.git("rev-parse " + what).substr(0, 40);
}

size_t openDescriptors() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

// A repository whose objects were swapped or spoilt on disk: blame answers with an error that
// says what could not be read, never lines given to the wrong commit, a hang or a lost descriptor.
TEST(GitBlameDifferential, DamagedHistoriesAreErrors) {
    struct Case {
        const char* name;
        std::function<void(const TempRepo&, const std::string& root, const std::string& middle,
                           const std::string& head)>
            damage;
        const char* error;
    };
    const auto objectFile = [](const TempRepo& repo, const std::string& id) {
        return repo.dir() / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    };
    // The object stored under `id` made to hold what git stores under `from`.
    const auto swap = [&](const TempRepo& repo, const std::string& id, const std::string& from) {
        std::filesystem::remove(objectFile(repo, id));
        std::filesystem::copy_file(objectFile(repo, from), objectFile(repo, id));
    };
    // A commit of HEAD's tree whose parent is HEAD.
    const auto child = [](const TempRepo& repo, const std::string& head) {
        return repo.git("commit-tree HEAD^{tree} -p " + head + " -m x").substr(0, 40);
    };
    const std::vector<Case> cases = {
        {"HEAD its own parent",
         [&](const TempRepo& repo, const std::string&, const std::string&, const std::string& head) {
             swap(repo, head, child(repo, head));
         },
         "HEAD's commit could not be read: object hash mismatch"},
        {"two commits each the other's parent",
         [&](const TempRepo& repo, const std::string&, const std::string& middle, const std::string& head) {
             swap(repo, middle, child(repo, head));
         },
         "is damaged: its contents do not match its id"},
        {"a parent missing",
         [&](const TempRepo& repo, const std::string&, const std::string& middle, const std::string&) {
             std::filesystem::remove(objectFile(repo, middle));
         },
         "could not be read: object not found"},
        {"an old copy that does not inflate",
         [&](const TempRepo& repo, const std::string& root, const std::string&, const std::string&) {
             const auto file = objectFile(repo, revParse(repo, root + ":f.txt"));
             std::filesystem::remove(file);
             gittest::writeText(file, "this is not a git object\n");
         },
         "the repository's copy of f.txt in "},
        {"an old copy missing",
         [&](const TempRepo& repo, const std::string& root, const std::string&, const std::string&) {
             std::filesystem::remove(objectFile(repo, revParse(repo, root + ":f.txt")));
         },
         "the repository's copy of f.txt in "},
        {"a setting git refuses",
         [&](const TempRepo& repo, const std::string&, const std::string&, const std::string&) {
             repo.git("config diff.indentHeuristic maybe");
         },
         "bad boolean config value for 'diff.indentHeuristic'"},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.write("f.txt", "a\nb\nc\n");
        repo.commitAll("root");
        repo.write("f.txt", "a\nB\nc\n");
        repo.commitAll("middle");
        repo.write("o.txt", "o\n");
        repo.commitAll("head");
        c.damage(repo, revParse(repo, "HEAD~2"), revParse(repo, "HEAD~1"), revParse(repo, "HEAD"));
        const size_t before = openDescriptors();
        const std::string reply = take(QXGitBlame(repo.path().c_str(), "f.txt"));
        EXPECT_EQ(openDescriptors(), before) << c.name;
        const auto r = parsed(reply);
        EXPECT_FALSE(r.value("ok", true)) << c.name << ": " << reply;
        EXPECT_NE(r.value("error", "").find(c.error), std::string::npos) << c.name << ": " << reply;
    }
}

}  // namespace

}  // namespace git_blame_differential_test
