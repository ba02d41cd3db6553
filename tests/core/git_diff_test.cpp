// QXGitDiff, QXGitDiffSide and QXGitCommitDiff, with Python's difflib as the oracle of the
// line differ.
#include "GitTestRepo.h"

#include "git/git.h"
#include "git/linediff.h"
#include "reply.h"
#include "qx.h"

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace git_diff_test {

namespace {

using gittest::parsed;
using gittest::take;
using gittest::TempRepo;
using nlohmann::json;

// A failed reply is reported without stopping the test, and the placeholder keeps a missing diff
// from passing for an empty one, which means equal sides.
std::string diffOf(const TempRepo& repo, const std::string& file) {
    const json reply = parsed(take(QXGitDiff(repo.path().c_str(), file.c_str())));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply.value("diff", std::string("<none>"));
}

// A side is split at its line feeds, so "x\n" counts as two lines, "x" and an empty one, and a
// missing file as one empty line. That gives the ranges "-1" and "+1,2", with the shared empty
// line as closing context.
TEST(GitDiff, NewFileShowsItsLineAndTheClosingEmptyLine) {
    TempRepo repo;
    repo.write("x.txt", "x\n");
    EXPECT_EQ(take(QXGitDiff(repo.path().c_str(), "x.txt")),
              R"({"ok":true,"diff":"--- a/x.txt\n+++ b/x.txt\n@@ -1 +1,2 @@\n+x\n \n"})");
    // Equal sides: an empty diff, also for a clean tracked file.
    repo.commitAll();
    EXPECT_EQ(take(QXGitDiff(repo.path().c_str(), "x.txt")), R"({"ok":true,"diff":""})");
}

TEST(GitDiff, FinalLineFeedAndDeletedFileAndDashLines) {
    TempRepo repo;
    repo.write("a.txt", "a\nb\n");
    repo.write("gone.txt", "1\n2\n");
    repo.write("dash.txt", "-- sql comment\nkeep\n");
    repo.commitAll();
    // Without the final feed the three lines "a", "b" and "" become two, hence the ranges 1,3 and
    // 1,2 expected below.
    repo.write("a.txt", "a\nb");
    std::filesystem::remove(repo.dir() / "gone.txt");
    repo.write("dash.txt", "++x\nkeep\n");
    // Only the final line feed differs: an empty line removed, never a "No newline" marker.
    EXPECT_EQ(diffOf(repo, "a.txt"), "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,2 @@\n a\n b\n-\n");
    // A deleted file leaves one empty line on the new side. It pairs with the old side's closing
    // empty line, so the range is "+1" and not "+0,0".
    EXPECT_EQ(diffOf(repo, "gone.txt"), "--- a/gone.txt\n+++ b/gone.txt\n@@ -1,3 +1 @@\n-1\n-2\n \n");
    // The removed line "-- sql comment" turns into "--- sql comment" and the added "++x" into
    // "+++x". Both look like file headers, and only their place inside the hunk's counted lines
    // tells them apart.
    EXPECT_EQ(diffOf(repo, "dash.txt"),
              "--- a/dash.txt\n+++ b/dash.txt\n@@ -1,3 +1,3 @@\n--- sql comment\n+++x\n keep\n \n");
}

TEST(GitDiff, ChangesSixUnchangedLinesApartShareAHunkSevenDoNot) {
    TempRepo repo;
    repo.write("six.txt", gittest::numberedLines(30));
    repo.write("seven.txt", gittest::numberedLines(30));
    repo.commitAll();
    // The unedited lines have to equal those of numberedLines, or more than the two chosen lines
    // would differ.
    auto edited = [](int first, int second) {
        std::string text;
        for (int k = 1; k <= 30; ++k)
            text += (k == first || k == second ? "LINE " : "line ") + std::to_string(k) + "\n";
        return text;
    };
    repo.write("six.txt", edited(5, 12));
    repo.write("seven.txt", edited(5, 13));
    // The line feed in the search text ties the match to a line start. The first hunk is found
    // too, since the two file header lines come before it.
    auto headers = [](const std::string& diff) {
        size_t n = 0;
        for (size_t at = diff.find("\n@@ "); at != std::string::npos; at = diff.find("\n@@ ", at + 1)) ++n;
        return n;
    };
    const std::string six = diffOf(repo, "six.txt");
    EXPECT_EQ(headers(six), 1u) << six;
    EXPECT_NE(six.find("@@ -2,14 +2,14 @@"), std::string::npos) << six;
    const std::string seven = diffOf(repo, "seven.txt");
    EXPECT_EQ(headers(seven), 2u) << seven;
    EXPECT_NE(seven.find("@@ -2,7 +2,7 @@"), std::string::npos) << seven;
    EXPECT_NE(seven.find("@@ -10,7 +10,7 @@"), std::string::npos) << seven;
}

TEST(GitDiff, InvalidUtf8IsABinaryFileForDiffsAndHunks) {
    TempRepo repo;
    repo.write("bin.dat", "ok\n");
    repo.commitAll();
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so the new side alone makes the file binary;
    // the committed side is plain text.
    repo.write("bin.dat", std::string("ok\n\xff\xfe\n"));
    EXPECT_EQ(take(QXGitDiff(repo.path().c_str(), "bin.dat")), R"J({"ok":true,"diff":"(binary file)"})J");
    EXPECT_EQ(take(QXGitDiffSide(repo.path().c_str(), "bin.dat", "unstaged")),
              R"J({"ok":true,"diff":"(binary file)"})J");
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "bin.dat", 0)),
              R"({"ok":false,"error":"Cannot stage this hunk: binary file"})");
    EXPECT_EQ(take(QXGitDiscardHunk(repo.path().c_str(), "bin.dat", 0)),
              R"({"ok":false,"error":"Cannot discard this hunk: binary file"})");
    // An overlong encoding and a lone continuation byte are not UTF-8 either; NUL and accents are.
    EXPECT_FALSE(qx::validUtf8("\xc0\xaf"));
    EXPECT_FALSE(qx::validUtf8("\x80"));
    EXPECT_FALSE(qx::validUtf8("\xed\xa0\x80"));  // a surrogate
    // The explicit length of 11 keeps the text after the NUL, which would otherwise end the string
    // at "a".
    EXPECT_TRUE(qx::validUtf8(std::string("a\0b \xc3\xa9 \xf0\x9f\x98\x80", 11)));
}

// Binary is decided from the first 8,000 bytes: a large binary file is never read whole.
TEST(GitDiff, ABinaryStartIsDecidedWithoutReadingTheWholeFile) {
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string text;
        bool binaryStart;
    };
    // The cases sit on both sides of the 8,000-byte edge. The late NUL is at index 8000, the first
    // byte outside. The character cut by the probe starts at index 7999 with two bytes outside,
    // and an unfinished character at the very end of the probe does not count as binary. The same
    // character broken off by a "b" well inside does.
    const std::vector<Case> cases = {
        {"plain text", "hello\n", false},
        {"a NUL early", std::string("ab\0cd", 5), true},
        {"a NUL past the probe", std::string(8000, 'a') + std::string(1, '\0'), false},
        {"a bad byte early", "ok\xff", true},
        {"a character cut by the probe", std::string(7999, 'a') + euro, false},
        {"a character cut short inside the probe", std::string(10, 'a') + "\xE2\x82" + "b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(qx::git::binaryStart(c.text), c.binaryStart) << c.name;
    // The bad byte is at index 9000, beyond the probe, so binaryText has to look further than
    // binaryStart does.
    EXPECT_TRUE(qx::git::binaryText(std::string(9000, 'a') + "\xff"));

    TempRepo repo;
    repo.write("big.bin", "small\n");
    repo.commitAll();
    // 512 MiB of zeros, sparse: reading it whole would take that much memory.
    {
        // Truncating to nothing and then extending leaves one hole of 536,870,912 bytes. It reads
        // as zeros, so the very first byte is already a NUL, and it takes up hardly any disk
        // space.
        const int fd = ::open((repo.dir() / "big.bin").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{512} << 20), 0);
        ::close(fd);
    }
    // ru_maxrss is the highest memory use of the process so far and does not fall again, so the
    // difference of the two readings is how far the calls between them pushed the peak.
    struct rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    const std::string path = repo.path();
    const std::string binary = R"J({"ok":true,"diff":"(binary file)"})J";
    EXPECT_EQ(take(QXGitDiff(path.c_str(), "big.bin")), binary);
    EXPECT_EQ(take(QXGitDiffSide(path.c_str(), "big.bin", "unstaged")), binary);
    EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "big.bin", 0)),
              R"({"ok":false,"error":"Cannot stage this hunk: binary file"})");
    struct rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    // Linux counts in KiB, so the bound is 128 MiB, a quarter of the file: one whole read into
    // memory held before would break it unless the peak was already high.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128 * 1024) << "peak grew by KiB";
}

// HEAD has one/two, the index ONE/two and the working tree ONE/TWO. The staged side runs from HEAD
// to the index, the unstaged side from the index to the working tree, so each diff shows one
// change and the index's version of the other line as context.
TEST(GitDiff, SidesSplitStagedFromUnstaged) {
    TempRepo repo;
    repo.write("a.txt", "one\ntwo\n");
    repo.commitAll();
    repo.write("a.txt", "ONE\ntwo\n");
    repo.git("add a.txt");
    repo.write("a.txt", "ONE\nTWO\n");
    EXPECT_EQ(take(QXGitDiffSide(repo.path().c_str(), "a.txt", "staged")),
              R"({"ok":true,"diff":"--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n-one\n+ONE\n two\n \n"})");
    EXPECT_EQ(take(QXGitDiffSide(repo.path().c_str(), "a.txt", "unstaged")),
              R"({"ok":true,"diff":"--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n ONE\n-two\n+TWO\n \n"})");
    // The side is matched with its case, and an unknown one is named in the error and not replaced
    // by a default.
    EXPECT_EQ(take(QXGitDiffSide(repo.path().c_str(), "a.txt", "Staged")),
              R"({"error":"side must be staged or unstaged, not \"Staged\"","ok":false})");
    // The name is escaped twice: once to quote it inside the message, where a quote becomes \",
    // and again for the JSON reply, where that becomes \\\". The line feed likewise arrives as a
    // backslash and an n and does not break the message.
    EXPECT_EQ(take(QXGitDiffSide(repo.path().c_str(), "a.txt", "a\"b\\\n")),
              R"({"error":"side must be staged or unstaged, not \"a\\\"b\\\\\\n\"","ok":false})");
}

TEST(GitDiff, CommitDiffRunsFromTheFirstParent) {
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commitAll();
    const std::string root = repo.git("rev-parse HEAD").substr(0, 40);
    repo.write("a.txt", "two\n");
    repo.commitAll();
    const std::string second = repo.git("rev-parse HEAD").substr(0, 40);
    EXPECT_EQ(take(QXGitCommitDiff(repo.path().c_str(), second.c_str(), "a.txt")),
              R"({"ok":true,"diff":"--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,2 @@\n-one\n+two\n \n"})");
    // The root commit has no parent, so its old side is the single empty line of a missing file
    // and the content shows as added.
    EXPECT_EQ(take(QXGitCommitDiff(repo.path().c_str(), root.c_str(), "a.txt")),
              R"({"ok":true,"diff":"--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n+one\n \n"})");
    const std::string bad = take(QXGitCommitDiff(repo.path().c_str(), "abc", "a.txt"));
    // Searching backwards from position 0 can match only at the start, so this compares the
    // beginning of the error reply and leaves its wording open.
    EXPECT_EQ(bad.rfind(R"({"error":")", 0), 0u) << bad;
}

TEST(GitDiff, TrackedLinkToOutsideIsDiffedAsItsTargetText) {
    TempRepo repo;
    gittest::writeText(repo.outside() / "secret.txt", "OUTSIDE SECRET\n");
    gittest::writeText(repo.outside() / "other.txt", "OTHER SECRET\n");
    std::filesystem::create_symlink("../outside/secret.txt", repo.dir() / "ln");
    repo.commitAll();
    // The old link has to go first, because create_symlink fails on an existing path.
    std::filesystem::remove(repo.dir() / "ln");
    std::filesystem::create_symlink("../outside/other.txt", repo.dir() / "ln");
    const std::string diff = diffOf(repo, "ln");
    // A target text has no final line feed, so each side is exactly one line and no closing empty
    // line follows.
    EXPECT_EQ(diff, "--- a/ln\n+++ b/ln\n@@ -1 +1 @@\n-../outside/secret.txt\n+../outside/other.txt\n");
    // Following the link on either side would bring the contents of secret.txt or other.txt into
    // the diff.
    EXPECT_EQ(diff.find("SECRET"), std::string::npos);
}

TEST(GitDiff, FifoInTheTreeIsNotReadAndDoesNotBlock) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.commitAll();
    // A plain open of a pipe for reading waits until someone opens it for writing. Nobody does
    // here, so a call that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((repo.dir() / "pipe").c_str(), 0644), 0);
    // Refused by kind: never an empty diff, never a read that waits for a writer.
    const std::string path = repo.path();
    const std::string refused = R"({"error":"not a regular file: pipe","ok":false})";
    EXPECT_EQ(take(QXGitDiff(path.c_str(), "pipe")), refused);
    EXPECT_EQ(take(QXGitDiffSide(path.c_str(), "pipe", "unstaged")), refused);
    EXPECT_EQ(take(QXGitStage(path.c_str(), "pipe")), refused);
    EXPECT_EQ(take(QXGitDiscardFile(path.c_str(), "pipe")), refused);
    EXPECT_EQ(take(QXGitStageHunk(path.c_str(), "pipe", 0)), refused);
    EXPECT_EQ(take(QXGitDiscardHunk(path.c_str(), "pipe", 0)), refused);
    // The refused stage call must not have left an index entry behind.
    EXPECT_EQ(repo.git("ls-files -s pipe"), "");
}

// ---- the differ against difflib -------------------------------------------------------------

constexpr const char* kOracle = R"PY(
import difflib, json, sys

def split(text):
    return [piece + "\n" for piece in text.split("\n")]

def rng(start, stop):
    beginning, length = start + 1, stop - start
    if length == 1:
        return str(beginning)
    if not length:
        beginning -= 1
    return "%d,%d" % (beginning, length)

out = []
for path, old, new in json.load(open(sys.argv[1])):
    text = ""
    if old != new:
        a, b = split(old), split(new)
        for group in difflib.SequenceMatcher(None, a, b, autojunk=False).get_grouped_opcodes(3):
            if not text:
                text = "--- a/%s\n+++ b/%s\n" % (path, path)
            first, last = group[0], group[-1]
            text += "@@ -%s +%s @@\n" % (rng(first[1], last[2]), rng(first[3], last[4]))
            for tag, i1, i2, j1, j2 in group:
                if tag == "equal":
                    text += "".join(" " + l for l in a[i1:i2])
                    continue
                if tag in ("replace", "delete"):
                    text += "".join("-" + l for l in a[i1:i2])
                if tag in ("replace", "insert"):
                    text += "".join("+" + l for l in b[j1:j2])
    out.append(text)
json.dump(out, open(sys.argv[2], "w"))
)PY";

// The script receives each pair as path, old text and new text and builds the diff from difflib's
// opcodes, splitting lines and writing ranges the way the replies do. It turns autojunk off, since
// difflib would otherwise ignore very frequent lines in inputs of 200 lines and more and choose
// other matches.
TEST(GitDiff, GeneratedEditsMatchDifflib) {
    // The standard fixes the sequence of mt19937 for a given seed. Taking remainders, and not
    // using a library distribution, keeps the generated pairs the same with every standard
    // library.
    std::mt19937 rng(27);
    // Gives 0 to n - 1. The argument must be positive, as a remainder by zero is undefined.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // A small alphabet, so lines repeat and the matcher has choices to make.
    const std::vector<std::string> words = {"a", "b", "c", "", "}", "{", "return x;", "  if (y) {", "d", "e"};
    auto randomLines = [&](int n) {
        std::vector<std::string> lines;
        for (int k = 0; k < n; ++k) lines.push_back(words[static_cast<size_t>(pick(static_cast<int>(words.size())))]);
        return lines;
    };
    // Line feeds go between the lines, and finalFeed decides about the one after the last. An
    // empty list gives an empty text either way.
    auto join = [](const std::vector<std::string>& lines, bool finalFeed) {
        std::string out;
        for (size_t k = 0; k < lines.size(); ++k) {
            out += lines[k];
            if (k + 1 < lines.size() || finalFeed) out += '\n';
        }
        return out;
    };

    struct Pair {
        std::string path, oldText, newText;
    };
    std::vector<Pair> pairs;
    for (int n = 0; n < 200; ++n) {
        // Every tenth pair has 150 to 299 lines, the others 0 to 39, so empty texts occur as well
        // as ones long enough to reach difflib's autojunk threshold.
        const int size = n % 10 == 9 ? 150 + pick(150) : pick(40);
        auto lines = randomLines(size);
        const bool oldFeed = pick(4) != 0;
        const std::string oldText = join(lines, oldFeed);
        const int edits = pick(8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the number of lines: an insertion then appends, while the
            // other two edits skip their turn.
            const size_t at = lines.empty() ? 0 : static_cast<size_t>(pick(static_cast<int>(lines.size()) + 1));
            switch (pick(3)) {
            case 0:
                if (at < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 1: {
                auto more = randomLines(1 + pick(4));
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), more.begin(),
                             more.end());
                break;
            }
            default:
                if (at < lines.size()) lines[at] = "changed " + std::to_string(pick(3));
            }
        }
        // One pair in six gains or loses its final line feed, which shows as an added or removed
        // empty line.
        const bool newFeed = pick(6) == 0 ? !oldFeed : oldFeed;
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", n);
        pairs.push_back({name, oldText, join(lines, newFeed)});
    }

    TempRepo repo;
    for (const auto& p : pairs) repo.write(p.path, p.oldText);
    repo.commitAll();
    json input = json::array();
    // The pairs are written in their own order, and the expected diffs come back in it, so the two
    // lists can be matched by index.
    for (const auto& p : pairs) {
        repo.write(p.path, p.newText);
        input.push_back({p.path, p.oldText, p.newText});
    }
    // These files lie outside the working tree, so they cannot show up as untracked files of the
    // repository.
    const auto in = repo.outside() / "pairs.json", out = repo.outside() / "expected.json",
               script = repo.outside() / "oracle.py";
    gittest::writeText(in, input.dump());
    gittest::writeText(script, kOracle);
    const auto [ran, output] =
        gittest::shell("python3 '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'");
    // Without a working python3 the test stops here and shows the shell's output.
    ASSERT_TRUE(ran) << output;
    const json expected = json::parse(gittest::readText(out));
    ASSERT_EQ(expected.size(), pairs.size());
    size_t changed = 0;
    for (size_t k = 0; k < pairs.size(); ++k) {
        const std::string want = expected[k].get<std::string>();
        if (!want.empty()) ++changed;
        EXPECT_EQ(diffOf(repo, pairs[k].path), want) << pairs[k].path;
        // The differ on its own agrees as well.
        EXPECT_EQ(qx::git::unifiedDiffText(pairs[k].oldText, pairs[k].newText, pairs[k].path), want);
    }
    // A pair without edits and without a changed final feed is equal and expects an empty diff.
    // More than 150 of the 200 must differ, or the comparison would mostly be of empty texts.
    EXPECT_GT(changed, 150u);  // the cases really differ
}

// Many equal lines made the matcher quadratic; such files now get the one small hunk a person
// expects, in the diff and in hunk staging alike.
TEST(GitDiff, LargeRepetitiveFilesGetTheirSmallHunk) {
    auto repeat = [](const std::string& lines, size_t n) {
        std::string out;
        out.reserve(lines.size() * n);
        for (size_t k = 0; k < n; ++k) out += lines;
        return out;
    };
    struct Case {
        const char* name;
        std::string oldText, newText, want;
    };
    const std::vector<Case> cases = {
        {"a line inserted among 100,000 equal ones", repeat("x\n", 100000),
         repeat("x\n", 50000) + "y\n" + repeat("x\n", 50000), "@@ -49998,6 +49998,7 @@\n x\n x\n x\n+y\n x\n x\n x\n"},
        {"a line removed from 1,000,000 equal ones", repeat("x\n", 1000000), repeat("x\n", 10) + repeat("x\n", 999989),
         "@@ -999997,5 +999997,4 @@\n x\n x\n x\n-x\n \n"},
        {"two lines inserted far apart in 200,000 alternating lines", repeat("{\n}\n", 100000),
         repeat("{\n}\n", 20000) + "{\nz\n}\n" + repeat("{\n}\n", 60000) + "}\n" + repeat("{\n}\n", 19999),
         "@@ -39999,6 +39999,7 @@\n {\n }\n {\n+z\n }\n {\n }\n@@ -159999,6 +160000,7 @@\n {\n }\n {\n+}\n }\n {\n }\n"},
    };
    for (const auto& c : cases) {
        const std::string diff = qx::git::unifiedDiffText(c.oldText, c.newText, "f");
        EXPECT_EQ(diff, "--- a/f\n+++ b/f\n" + c.want) << c.name;
    }

    // Through the repository: the diff, then staging its one hunk.
    TempRepo repo;
    repo.write("big.txt", cases[0].oldText);
    repo.commitAll();
    repo.write("big.txt", cases[0].newText);
    EXPECT_EQ(diffOf(repo, "big.txt"), "--- a/big.txt\n+++ b/big.txt\n" + cases[0].want);
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "big.txt", 0)), R"({"ok":true})");
    // git counts one added and no removed line, so the index received the insertion and nothing
    // else.
    EXPECT_EQ(repo.git("diff --cached --numstat"), "1\t0\tbig.txt\n");
}

// A file past the diff limits on either side (a commit's diff by bytes, the working tree's and
// the index's by lines) is never diffed: its diff is a note with its size (none when the content
// is the same), its hunks are refused, and it stages whole.
TEST(GitDiff, FilesPastTheLimitAreTooLargeToDiffAndStageWhole) {
    TempRepo repo;
    // The text below consists of line feeds alone, so its bytes and its lines are equally many.
    // This relation makes one text exceed the byte limit and the line limit together.
    static_assert(qx::git::kDiffFileLimit >= qx::git::kHunkLineLimit);
    const std::string bigText(qx::git::kDiffFileLimit + 1, '\n');
    repo.write("committed.txt", bigText);
    repo.write("small.txt", "small\n");
    repo.commitAll();
    const std::string path = repo.path();
    // The four extra bytes are "new\n", so the note must give the size of the new side and not of
    // the committed one.
    const std::string size = std::to_string(bigText.size() + 4);
    // Unchanged: no diff at all.
    EXPECT_EQ(diffOf(repo, "committed.txt"), "");
    repo.write("committed.txt", bigText + "new\n");
    EXPECT_EQ(diffOf(repo, "committed.txt"), "(too large to diff: " + size + " bytes)");
    EXPECT_EQ(
        take(QXGitStageHunk(path.c_str(), "committed.txt", 0)),
        R"({"ok":false,"error":"Cannot stage this hunk: the file is too large to diff; stage or discard it whole"})");
    EXPECT_EQ(take(QXGitStage(path.c_str(), "committed.txt")), R"({"ok":true})");
    EXPECT_EQ(repo.git("diff --cached --numstat"), "1\t0\tcommitted.txt\n");
    EXPECT_EQ(parsed(take(QXGitDiffSide(path.c_str(), "committed.txt", "staged")))["diff"],
              "(too large to diff: " + size + " bytes)");
    // Once staged, index and working tree agree, and equal content gives an empty diff whatever
    // its size.
    EXPECT_EQ(parsed(take(QXGitDiffSide(path.c_str(), "committed.txt", "unstaged")))["diff"], "");
    // A large untracked text file and a small file grown past the limit.
    repo.write("untracked.txt", bigText);
    EXPECT_EQ(diffOf(repo, "untracked.txt"), "(too large to diff: " + std::to_string(bigText.size()) + " bytes)");
    // The committed side is still six bytes here; one side past the limit is enough.
    repo.write("small.txt", bigText);
    EXPECT_EQ(diffOf(repo, "small.txt"), "(too large to diff: " + std::to_string(bigText.size()) + " bytes)");
    repo.git("add -A");
    repo.git("commit -q -m big");
    const std::string head = repo.git("rev-parse HEAD").substr(0, 40);
    EXPECT_EQ(parsed(take(QXGitCommitDiff(path.c_str(), head.c_str(), "small.txt")))["diff"],
              "(too large to diff: " + std::to_string(bigText.size()) + " bytes)");
}

// Past 8 MiB a file's hunks are offered while they take at most 8 MiB themselves: a changed
// line among long ones is a hunk to stage, a whole new file of that size is too large to diff.
TEST(GitDiff, HunksPastEightMiBAreOfferedWithinTheirBound) {
    std::string lines;  // 20 lines of 512 KiB, each its own
    for (char k = 0; k < 20; ++k) lines += std::string(512 * 1024 - 1, char('a' + k)) + "\n";
    std::string changed = lines;
    changed[10 * 512 * 1024] = 'X';
    struct Case {
        const char* name;
        // Without a value the file is not committed, so the working tree's version is new.
        std::optional<std::string> head;
        std::string work;
        bool hunks;
    } cases[] = {
        {"one long line changed", lines, changed, true},
        {"a new file", std::nullopt, lines, false},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        // This gives the commit some content in the case where f.txt is left out.
        repo.write("keep.txt", "keep\n");
        if (c.head) repo.write("f.txt", *c.head);
        repo.commitAll();
        repo.write("f.txt", c.work);
        const std::string diff = diffOf(repo, "f.txt");
        const std::string staged = take(QXGitStageHunk(repo.path().c_str(), "f.txt", 0));
        if (c.hunks) {
            // Only the start is compared, as the hunk itself holds megabytes of text.
            EXPECT_EQ(diff.rfind("--- a/f.txt\n+++ b/f.txt\n@@ -8,7 +8,7 @@\n", 0), 0u) << c.name;
            EXPECT_EQ(staged, R"({"ok":true})") << c.name;
            EXPECT_EQ(repo.git("diff --cached --numstat"), "1\t1\tf.txt\n") << c.name;
            // The single hunk was the whole change, so after staging it the index must equal the
            // working tree.
            EXPECT_EQ(repo.git("diff --numstat"), "") << c.name;
        } else {
            EXPECT_EQ(diff, "(too large to diff: " + std::to_string(c.work.size()) + " bytes)") << c.name;
            EXPECT_EQ(
                staged,
                R"({"ok":false,"error":"Cannot stage this hunk: the file is too large to diff; stage or discard it whole"})")
                << c.name;
            EXPECT_EQ(repo.git("diff --cached --numstat"), "") << c.name;
        }
    }
}

// 100,000 lines of four kinds with 500 one-line edits: small hunks (git makes 356), not one
// hunk of the whole file; the diff applies with git apply and every hunk can be staged alone.
TEST(GitDiff, FewDistinctLinesWithManyEditsGiveSmallHunks) {
    std::mt19937 rng(10);
    const std::vector<std::string> kinds = {"alpha", "beta", "gamma", "delta"};
    std::vector<std::string> lines;
    for (int k = 0; k < 100000; ++k) lines.push_back(kinds[rng() % kinds.size()]);
    std::string oldText;
    for (const auto& l : lines) oldText += l + "\n";
    // Positions may repeat, in which case the later edit replaces the earlier one. Each edit has
    // its own text, so it has no equal on the old side.
    for (int e = 0; e < 500; ++e) lines[rng() % lines.size()] = "edit " + std::to_string(e);
    std::string newText;
    for (const auto& l : lines) newText += l + "\n";

    TempRepo repo;
    repo.write("f.txt", oldText);
    repo.commitAll();
    repo.write("f.txt", newText);
    const std::string diff = diffOf(repo, "f.txt");
    size_t hunks = 0, changed = 0;
    // The loop walks the diff line by line and counts hunk headers and changed lines. Leaving out
    // "--- " and "+++ " drops just the two file headers, because none of the generated lines
    // begins with dashes or plus signs.
    for (size_t at = 0; at < diff.size();) {
        size_t lf = diff.find('\n', at);
        if (lf == std::string::npos) lf = diff.size();
        const std::string_view line(diff.data() + at, lf - at);
        if (line.rfind("@@ ", 0) == 0)
            ++hunks;
        else if (!line.empty() && (line[0] == '+' || line[0] == '-') && line.rfind("--- ", 0) != 0 &&
                 line.rfind("+++ ", 0) != 0)
            ++changed;
        at = lf + 1;
    }
    // 500 separate edits cost one removed and one added line each, 1,000 at most, so the upper
    // bound leaves room for 200 lines matched less well. Edits close to each other share a hunk,
    // which is why fewer than 500 hunks are expected.
    EXPECT_GE(hunks, 300u);
    EXPECT_LE(changed, 1200u);
    gittest::writeText(repo.outside() / "f.patch", diff);
    EXPECT_TRUE(
        gittest::shell("cd '" + repo.path() + "' && git apply --cached '" + (repo.outside() / "f.patch").string() + "'")
            .first);
    // The patch went into the index only. An empty difference to the working tree shows that it
    // carried the complete change.
    EXPECT_EQ(repo.git("diff --numstat"), "");
    // The index goes back to HEAD, so that the hunk below is staged alone.
    repo.git("reset -q");
    EXPECT_EQ(take(QXGitStageHunk(repo.path().c_str(), "f.txt", static_cast<int>(hunks / 2))), R"({"ok":true})");
    // A hunk from the middle holds one edit, or two that lie close together, and each counts as
    // one line added and one removed.
    const std::string numstat = repo.git("diff --cached --numstat");
    EXPECT_TRUE(numstat == "1\t1\tf.txt\n" || numstat == "2\t2\tf.txt\n") << numstat;
}

// Past the exact matcher's budget the blocks still pair equal lines, in order, without overlap,
// and an edit here and there leaves nearly every line matched.
TEST(GitDiff, BoundedMatchingKeepsEqualLinesPaired) {
    std::mt19937 rng(91);
    const std::vector<std::string> words = {"a", "b", "c", "", "}", "{", "return x;", "  if (y) {"};
    // Even rounds give every fourth line a text of its own; odd rounds have just the eight
    // repeated words, which leaves the matcher no unique line to hold on to. The edits grow from
    // 20 to 70.
    for (int round = 0; round < 6; ++round) {
        std::vector<std::string> oldLines;
        for (int k = 0; k < 20000; ++k) {
            // Every fourth line unique, as in ordinary code; the rest from a small alphabet.
            oldLines.push_back(k % 4 == 0 && round % 2 == 0 ? "line " + std::to_string(k)
                                                            : words[rng() % words.size()]);
        }
        std::vector<std::string> newLines = oldLines;
        const int edits = 20 + round * 10;
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % newLines.size();
            if (e % 3 == 0)
                newLines.erase(newLines.begin() + static_cast<std::ptrdiff_t>(at));
            else if (e % 3 == 1)
                newLines.insert(newLines.begin() + static_cast<std::ptrdiff_t>(at), "new " + std::to_string(e));
            else
                newLines[at] = "changed " + std::to_string(e);
        }
        std::string oldText, newText;
        for (const auto& l : oldLines) oldText += l + "\n";
        for (const auto& l : newLines) newText += l + "\n";
        const auto a = qx::git::splitDiffLines(oldText), b = qx::git::splitDiffLines(newText);
        const auto blocks = qx::git::matchingBlocks(a, b);
        // i and j are where the previous block ended on each side. A block starting before either
        // would overlap it or run backwards.
        size_t matched = 0, i = 0, j = 0;
        for (const auto& m : blocks) {
            ASSERT_GE(m.i, i) << round;
            ASSERT_GE(m.j, j) << round;
            ASSERT_LE(m.i + m.size, a.size());
            ASSERT_LE(m.j + m.size, b.size());
            for (size_t k = 0; k < m.size; ++k) ASSERT_EQ(a[m.i + k], b[m.j + k]) << round << " " << m.i + k;
            i = m.i + m.size;
            j = m.j + m.size;
            matched += m.size;
        }
        // The list closes with a block at the end of both sides. Since no block may reach past the
        // end, its size has to be zero.
        EXPECT_EQ(blocks.back().i, a.size());
        EXPECT_EQ(blocks.back().j, b.size());
        // Three unmatched lines are allowed per edit. Round 0 has 20 edits, so of the 20,001
        // lines, the closing empty one included, at least 19,941 must be matched.
        EXPECT_GE(matched + 3 * static_cast<size_t>(edits), a.size()) << round;
    }
}

// The word-at-a-time count of line feeds against a plain count, for every start and length
// over bytes that differ from a line feed by one bit or by its high bit alone.
TEST(GitDiff, LineFeedCountAgreesWithAPlainCount) {
    // The lengths are given because the first piece contains a NUL that would otherwise end it.
    // Together the pieces have 42 bytes.
    const std::string bytes = std::string("\n\x0b\x8a\xff\n\n\x00\x09\x0a\x8a\x0e\x02x\n\n\n\n\n\n\n\n", 21) +
                              std::string("\x0b\x8a\n\x7f\x80\x0a\xfa\xf5\n\x1a\x2a\n", 12) + std::string(9, '\n');
    // Sixteen starts in a row pass through every alignment of an eight-byte word, and the lengths
    // run from zero to the end of the text, so remainders shorter than a word are counted too.
    for (size_t from = 0; from < 16; ++from)
        for (size_t n = 0; from + n <= bytes.size(); ++n) {
            const std::string_view text = std::string_view(bytes).substr(from, n);
            EXPECT_EQ(qx::git::countLineFeeds(text), size_t(std::count(text.begin(), text.end(), '\n')))
                << "from " << from << ", " << n << " bytes";
        }
}

// Sides of distinct lines fill the line table past its first size: lines numbered after it grew
// still meet their equals numbered before.
TEST(GitDiff, LinesNumberedAfterTheTableGrowsStillMatch) {
    std::vector<std::string> oldText, newText;
    // 2,990 old and 3,000 new lines with no text in common, so the ten lines added below are the
    // only possible match.
    for (int k = 0; k < 2990; ++k) oldText.push_back("old " + std::to_string(k));
    for (int k = 0; k < 3000; ++k) newText.push_back("new " + std::to_string(k));
    // Ten lines of the new side's middle at the old side's end, where the table has grown.
    for (int k = 1500; k < 1510; ++k) oldText.push_back("new " + std::to_string(k));
    // The views point into the strings of the two vectors, so neither vector may change from here
    // on: growing would move short strings along with their characters.
    const std::vector<std::string_view> a(oldText.begin(), oldText.end()), b(newText.begin(), newText.end());
    const auto blocks = qx::git::matchingBlocks(a, b);
    // One block for the ten lines and the empty one that closes the list. The test stops on
    // another count, because both are indexed below.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].i, 2990u);
    EXPECT_EQ(blocks[0].j, 1500u);
    EXPECT_EQ(blocks[0].size, 10u);
    EXPECT_EQ(blocks[1].i, a.size());
    EXPECT_EQ(blocks[1].j, b.size());
}

}  // namespace

// An unmerged path's marker length follows its conflict-marker-size attribute as git's merge
// reads it, and each whole-file choice is what git merge-file writes from the stages, with the
// other side's clean changes kept.
TEST(GitDiff, ConflictSidesGiveTheMarkerLengthAndEachSideChosenAsGitDoes) {
    TempRepo repo;
    const std::string base = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";
    // The expected sizes follow the leading digits of the value: "12x" gives 12. Where that yields
    // no positive number, as with "abc", "-3" and "0", or where the attribute is not set, the
    // length is 7.
    const struct {
        const char* file;
        const char* attribute;  // its conflict-marker-size, if any
        int size;
    } files[] = {{"a.txt", "10", 10},   {"b.txt", "abc", 7},  {"c.txt", "-3", 7},
                 {"d.txt", nullptr, 7}, {"e.txt", "12x", 12}, {"f.txt", "0", 7}};
    std::string attributes;
    for (const auto& f : files) {
        if (f.attribute) attributes += std::string(f.file) + " conflict-marker-size=" + f.attribute + "\n";
        repo.write(f.file, base);
    }
    // The attributes are committed before the branches part, so both sides of the merge have the
    // same ones.
    repo.write(".gitattributes", attributes);
    repo.commitAll("base");
    repo.git("checkout -q -b side");
    for (const auto& f : files) repo.write(f.file, "1\nT\n3\n4\n5\n6\n7\n8\n=======\n");
    repo.commitAll("theirs");
    repo.git("checkout -q main");
    for (const auto& f : files) repo.write(f.file, "1\nO\n>>>>>>> x\n3\n4\n5\n6\n7\n8\n9\n");
    repo.commitAll("ours");
    (void)gittest::shell("cd '" + repo.path() + "' && git merge -q side");
    // The merge stops at the conflicts and exits with an error, so its result is not looked at. If
    // a file were not unmerged now, the check of ok below would stop the test.
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const json reply = parsed(take(QXGitConflictEnds(repo.path().c_str(), f.file)));
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        EXPECT_EQ(reply.value("markerSize", 0), f.size);
        // In an unmerged index stage 1 is the common base, stage 2 ours and stage 3 theirs. The
        // copies go above the repository and are overwritten for each file.
        for (int stage = 1; stage <= 3; ++stage)
            repo.git(std::string("show :") + char('0' + stage) + ":" + f.file + " > ../stage" + char('0' + stage));
        // libgit2's merge first, then the stages, which differ here: each side changed a line
        // the other kept.
        ASSERT_EQ(reply.value("choices", json::array()).size(), 2u) << reply.dump();
        for (const char* side : {"ours", "theirs"}) {
            // merge-file takes ours, base and theirs in this order, and -p prints the result
            // instead of overwriting the first file. For "ours" the conflict keeps "O" and the
            // marker-like line, but the last line is "=======" from the other side, where stage 2
            // still has "9".
            const std::string chosen =
                repo.git(std::string("merge-file -p --") + side + " ../stage2 ../stage1 ../stage3");
            EXPECT_EQ(qx::base64Decode(reply["choices"][0].value(side, std::string("?"))), chosen) << side;
            // The second choice is the stage exactly as stored, without the other side's clean
            // changes. Both choices arrive in base64 and are decoded before the comparison.
            EXPECT_EQ(qx::base64Decode(reply["choices"][1].value(side, std::string("?"))),
                      repo.git(std::string("show :") + (side == std::string("ours") ? "2:" : "3:") + f.file))
                << side;
        }
    }
    // A path that is not unmerged has none.
    EXPECT_EQ(parsed(take(QXGitConflictEnds(repo.path().c_str(), ".gitattributes")))["ok"], false);
}

}  // namespace git_diff_test
