/*
 * Checks the patch writer and the patch parser of UnifiedPatch against fixed expectations and
 * against real tools. On the writer side, bytes go to files in temporary folders, a patch is made
 * from the two paths, and the result is compared with a literal, applied with git or GNU patch to
 * rebuild the new side, or held against the hunks of GNU diff. On the reader side, patch text,
 * some of it from a real git repository, is parsed into rows and compared with the expected ones.
 * The tests share no state, but they need git, patch and diff on the search path. Patches go
 * through encodeBytes before they reach a tool, because their text can hold bytes that are not
 * UTF-8.
 */
#include "compare/diff/UnifiedPatch.h"

#include "RowPrinting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace unified_patch_test {

using K = RowKind;

// The exit code stays -1 unless the program ran to a normal end, so a caller that expects 0 or 1
// also catches a program that is missing, crashed or hung.
struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program in the given folder and waits at most 60 seconds. On a timeout or a failed
// start the default result comes back, with -1 and no output, so the error text is empty too.
ProcessResult run(const QString& program, const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash may leave a number in exitCode() that means nothing, so it is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The ASSERTs leave only this function: a caller goes on after a failed write, though the test is
// already marked as failed. The file is replaced if it exists.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    // The mode is set outright, not left to the umask, because it shows up in patches as 100644 or
    // 100755. Rewriting an existing file also resets its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), executable ? 0755 : 0644), 0);
}

// A missing file reads as empty bytes, just like an empty one, so tests that expect a deletion
// check for existence instead.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Both ends are included, and changed replaces whole lines by their number: numberedLines(1, 3,
// {{2, "two"}}) gives "1\ntwo\n3\n".
QByteArray numberedLines(int from, int to, const QMap<int, QByteArray>& changed = {}) {
    QByteArray out;
    for (int k = from; k <= to; ++k) out += changed.value(k, QByteArray::number(k)) + '\n';
    return out;
}

struct WriterCase {
    const char* what;
    QString label;
    // No value means that the side's file does not exist, while empty bytes mean an empty file.
    // The writer must tell the two apart: only a missing side gives /dev/null.
    std::optional<QByteArray> oldBytes, newBytes;
    bool oldExec, newExec, git;
    QString patch;
    bool applies;  // git apply can take it back to the new bytes
};

// Writes the sides into `sides`, makes the patch, then applies it in a fresh repository holding
// the old side and checks that the result is the new side.
void checkWriterCase(const WriterCase& c) {
    SCOPED_TRACE(c.what);
    QTemporaryDir sides, repo;
    ASSERT_TRUE(sides.isValid() && repo.isValid());
    const QString oldPath = sides.filePath("old"), newPath = sides.filePath("new");
    // A missing side writes nothing, but its path is still passed to make, so additions and
    // deletions are recognised from a path with no file behind it.
    if (c.oldBytes) writeFile(oldPath, *c.oldBytes, c.oldExec);
    if (c.newBytes) writeFile(newPath, *c.newBytes, c.newExec);
    const QString patch = UnifiedPatch::make(c.label, std::nullopt, oldPath, newPath, c.git);
    EXPECT_EQ(patch.toStdString(), c.patch.toStdString());
    // Cases with an empty patch or a bare "Binary files" line stop here, since git has no content
    // to apply from them.
    if (!c.applies) return;

    ASSERT_EQ(run("git", {"init", "-q", "."}, repo.path()).exitCode, 0);
    const QString target = repo.path() + QLatin1Char('/') + c.label;
    // The old side goes under the label, because that is the path the patch names; the files
    // called old and new only feed the writer.
    if (c.oldBytes) writeFile(target, *c.oldBytes, c.oldExec);
    const QString patchFile = sides.filePath("change.patch");
    // A byte that is not UTF-8 sits in the patch text as a lone surrogate, 0xE9 as U+DCE9.
    // encodeBytes turns it back into the byte, which a plain UTF-8 conversion could not do.
    writeFile(patchFile, UnifiedPatch::encodeBytes(patch));
    // The dry run changes no file, so a malformed patch is reported before the target is touched.
    const ProcessResult check = run("git", {"apply", "--check", patchFile}, repo.path());
    ASSERT_EQ(check.exitCode, 0) << check.err.toStdString();
    const ProcessResult apply = run("git", {"apply", patchFile}, repo.path());
    ASSERT_EQ(apply.exitCode, 0) << apply.err.toStdString();
    if (c.newBytes) {
        EXPECT_EQ(readFile(target), *c.newBytes);
    } else {
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(UnifiedPatchWriter, SectionsByteForByteAndGitApplies) {
    // These two pin the edge of the binary probe. With 8191 bytes ahead of it, the zero is the
    // last of the first 8192 bytes and makes the side binary; one byte further on, it is ordinary
    // text.
    const QByteArray zeroAt8191 = QByteArray(8191, 'x') + QByteArray(1, '\0') + "y\n";
    const QByteArray zeroAt8192 = QByteArray(8192, 'x') + QByteArray(1, '\0') + "y\n";
    const QString eAcute = QString::fromUtf8("caf\xc3\xa9\n");
    const WriterCase cases[] = {
        {"one line changed", "f", "a\nb\nc\n", "a\nB\nc\n", false, false, true,
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n", true},
        {"new file", "f", std::nullopt, "x\n", false, false, true,
         "diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n", true},
        {"new executable file", "run.sh", std::nullopt, "x\n", false, true, true,
         "diff --git a/run.sh b/run.sh\nnew file mode 100755\n--- /dev/null\n+++ b/run.sh\n@@ -0,0 +1 @@\n+x\n", true},
        {"deleted executable file", "f", "a\nb\n", std::nullopt, true, false, true,
         "diff --git a/f b/f\ndeleted file mode 100755\n--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n", true},
        {"unterminated last line", "f", "a\nb", "a\nb\n", false, false, true,
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n", true},
        {"git off", "f", std::nullopt, "x\n", false, false, false, "--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n", true},
        {"first line of twenty", "f", numberedLines(1, 20), numberedLines(1, 20, {{1, "one"}}), false, false, false,
         "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n", true},
        {"six unchanged lines share a hunk", "f", numberedLines(1, 20),
         numberedLines(1, 20, {{5, "five"}, {12, "twelve"}}), false, false, false,
         "--- a/f\n+++ b/f\n@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n 9\n 10\n 11\n-12\n+twelve\n 13\n 14\n 15\n",
         true},
        {"seven unchanged lines split hunks", "f", numberedLines(1, 20),
         numberedLines(1, 20, {{5, "five"}, {13, "thirteen"}}), false, false, false,
         "--- a/f\n+++ b/f\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
         "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+thirteen\n 14\n 15\n 16\n",
         true},
        {"removals print before additions", "f", "a\nb\nc\nd\n", "a\nB\nC\nd\n", false, false, false,
         "--- a/f\n+++ b/f\n@@ -1,4 +1,4 @@\n a\n-b\n-c\n+B\n+C\n d\n", true},
        {"a zero byte in the first 8192 bytes is binary, git off too", "f", "a\n", zeroAt8191, false, false, false,
         "diff --git a/f b/f\nBinary files a/f and b/f differ\n", false},
        {"a zero byte after them is text", "f", "a\n", zeroAt8192, false, false, false,
         "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+" + QString(8192, 'x') + QChar(0) + "y\n", false},
        {"binary new file", "f", std::nullopt, zeroAt8191, false, false, true,
         "diff --git a/f b/f\nBinary files /dev/null and b/f differ\n", false},
        {"identical bytes", "f", "a\n", "a\n", false, false, true, "", false},
        {"only the mode changed", "f", "a\n", "a\n", false, true, true, "", false},
        {"canonically equivalent bytes differ all the same", "f", eAcute.toUtf8(),
         eAcute.normalized(QString::NormalizationForm_D).toUtf8(), false, false, true,
         "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-" + eAcute + "+" +
             eAcute.normalized(QString::NormalizationForm_D),
         true},
        {"empty file added", "f", std::nullopt, "", false, false, false, "--- /dev/null\n+++ b/f\n", false},
        {"not UTF-8 keeps its bytes", "f", QByteArray("caf\xe9\n"), QByteArray("cafe\n"), false, false, false,
         QStringLiteral("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-caf") + QChar(char16_t(0xDCE9)) + QStringLiteral("\n+cafe\n"),
         true},
        {"a sequence cut off by the end of the file keeps its byte", "f", QByteArray("caf\xe9"), QByteArray("cafe\n"),
         false, false, false,
         QStringLiteral("--- a/f\n+++ b/f\n@@ -1 +1 @@\n-caf") + QChar(char16_t(0xDCE9)) +
             QStringLiteral("\n\\ No newline at end of file\n+cafe\n"),
         true},
        {"a label with a line feed is quoted", "x\ny", "1\n", "2\n", false, false, true,
         "diff --git \"a/x\\ny\" \"b/x\\ny\"\n--- \"a/x\\ny\"\n+++ \"b/x\\ny\"\n@@ -1 +1 @@\n-1\n+2\n", true},
        {"a new file with a line feed, git off", "x\ny", std::nullopt, "2\n", false, false, false,
         "--- /dev/null\n+++ \"b/x\\ny\"\n@@ -0,0 +1 @@\n+2\n", true},
        {"tab, quote and backslash are quoted", "t\tq\"b\\", "1\n", "2\n", false, false, true,
         "diff --git \"a/t\\tq\\\"b\\\\\" \"b/t\\tq\\\"b\\\\\"\n--- \"a/t\\tq\\\"b\\\\\"\n+++ \"b/t\\tq\\\"b\\\\\"\n"
         "@@ -1 +1 @@\n-1\n+2\n",
         true},
        {"a carriage return in a label is quoted", "c\rr", "1\n", "2\n", false, false, false,
         "--- \"a/c\\rr\"\n+++ \"b/c\\rr\"\n@@ -1 +1 @@\n-1\n+2\n", true},
        {"a name with a space ends with a tab", "my file", "1\n", "2\n", false, false, true,
         "diff --git a/my file b/my file\n--- a/my file\t\n+++ b/my file\t\n@@ -1 +1 @@\n-1\n+2\n", true},
    };
    // An ASSERT inside checkWriterCase ends only that case, and the remaining ones still run.
    for (const WriterCase& c : cases) checkWriterCase(c);
}

// A generated corpus of pairs (byte-order marks, Latin-1, CR-only and CRLF line ends, no final
// line feed, names with spaces, added and deleted files): every patch applies with GNU patch -p1
// and with git apply, each giving the new side byte for byte.
TEST(UnifiedPatchWriter, GeneratedCorpusAppliesWithPatchAndGitApply) {
    // As in WriterCase, a side without a value is a file that does not exist. The name may hold
    // folders, which are created before the patch is applied.
    struct Pair {
        QString name;
        std::optional<QByteArray> oldBytes, newBytes;
    };
    QList<Pair> pairs;
    const QList<QByteArray> ends = {"\n", "\r\n", "\r"};
    // The same word in UTF-8 and Latin-1, a byte-order mark in the middle of a file and an empty
    // word all land in one text, so no single encoding fits a whole file.
    const QList<QByteArray> words = {"alpha", "caf\xc3\xa9", "caf\xe9", "na\xefve", "\xef\xbb\xbfmark", "plain text",
                                     ""};
    uint seed = 197;
    // A linear congruential generator with a fixed start, so a failing pair comes back on the next
    // run. The shift drops the low bits, which repeat after short periods, and leaves values from
    // 0 to 65535.
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int k = 0; k < 60; ++k) {
        const QByteArray end = ends[int(next() % ends.size())];
        const bool bom = next() % 4 == 0;
        QByteArray oldText = bom ? QByteArray("\xef\xbb\xbf") : QByteArray();
        // The new side can carry the mark only if the old side does, and then about half the time,
        // so some pairs differ in their first line by the mark alone.
        QByteArray newText = (bom && next() % 2) ? QByteArray("\xef\xbb\xbf") : QByteArray();
        const int lines = 1 + int(next() % 30);
        for (int l = 0; l < lines; ++l) {
            const QByteArray line = words[int(next() % words.size())] + ' ' + QByteArray::number(l);
            oldText += line + end;
            // About one line in five is replaced, and about one in seven ends in a bare line feed
            // whatever the pair's own ending, which gives new sides with mixed line ends.
            newText += (next() % 5 == 0 ? words[int(next() % words.size())] + "!" : line) +
                       (next() % 7 == 0 ? QByteArray("\n") : end);
        }
        if (next() % 3 == 0) oldText.chop(end.size());
        // Only one byte goes, unlike on the old side, so a new side that ended in CRLF now ends in
        // a lone CR with no line feed after it.
        if (next() % 3 == 0) newText.chop(1);
        const QString name = QStringLiteral("dir %1/file %2.txt").arg(k % 3).arg(k);
        // Odd pairs get a folder and spaces, such as "dir 2/file 5.txt" for k = 5; even ones stay
        // flat, such as "f4.txt".
        pairs.append({k % 2 ? name : QStringLiteral("f%1.txt").arg(k), oldText, newText});
    }
    pairs.append({"added file.txt", std::nullopt, "new\r\nlines"});
    pairs.append({"deleted.txt", "caf\xe9\n", std::nullopt});
    pairs.append({"bom only.txt", "\xef\xbb\xbfsame\n", "same\n"});
    // Both sides show the same accented word, once composed and once decomposed. A comparison by
    // canonical equivalence would find no change, while the patch must carry the different bytes.
    pairs.append({"nfd.txt", "caf\xc3\xa9\n", "cafe\xcc\x81\n"});

    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name.toStdString());
        // A generated pair can come out unchanged; its patch would rightly be empty and trip the
        // check below that one was made.
        if (pair.oldBytes == pair.newBytes) continue;
        QTemporaryDir sides, work;
        ASSERT_TRUE(sides.isValid() && work.isValid());
        const QString oldPath = sides.filePath("old"), newPath = sides.filePath("new");
        if (pair.oldBytes) writeFile(oldPath, *pair.oldBytes);
        if (pair.newBytes) writeFile(newPath, *pair.newBytes);
        QString error;
        const QString patch = UnifiedPatch::make(pair.name, std::nullopt, oldPath, newPath, true, &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_FALSE(patch.isEmpty());
        const QString patchFile = sides.filePath("change.patch");
        writeFile(patchFile, UnifiedPatch::encodeBytes(patch));
        // Each tool gets a folder of its own with a fresh old side, so the second does not meet
        // files that the first has already patched.
        for (const QString& tool : {QStringLiteral("patch"), QStringLiteral("git")}) {
            SCOPED_TRACE(tool.toStdString());
            const QString folder = work.filePath(tool);
            // For a flat name path() is ".", so this creates just the tool's folder; otherwise it
            // also creates the parent that the old side is written into.
            ASSERT_TRUE(QDir().mkpath(folder + "/" + QFileInfo(pair.name).path()));
            const QString target = folder + "/" + pair.name;
            if (pair.oldBytes) writeFile(target, *pair.oldBytes);
            // For patch, -p1 strips the a/ and b/ prefixes and --force keeps it from stopping to
            // ask a question. No git init is run for this folder, unlike in checkWriterCase, so
            // git apply serves as a plain patch tool.
            const ProcessResult applied =
                tool == QLatin1String("patch")
                    ? run("patch", {"-p1", "--quiet", "--force", "--no-backup-if-mismatch", "-i", patchFile}, folder)
                    : run("git", {"apply", "--unsafe-paths", patchFile}, folder);
            // This ASSERT sits in the test body itself, so the first pair that does not apply ends
            // the whole corpus; the message carries the full patch for that reason.
            ASSERT_EQ(applied.exitCode, 0) << applied.out.toStdString() << applied.err.toStdString() << "\n"
                                           << UnifiedPatch::encodeBytes(patch).toStdString();
            if (pair.newBytes)
                EXPECT_EQ(readFile(target), *pair.newBytes) << UnifiedPatch::encodeBytes(patch).toStdString();
            else
                EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
}

TEST(UnifiedPatchWriter, TextsAndLabels) {
    using UnifiedPatch::makeForTexts;
    using UnifiedPatch::Side;
    // Two absent sides, like two equal ones, give an empty patch and not a header without hunks.
    EXPECT_EQ(makeForTexts({"f", std::nullopt, false}, {"f", std::nullopt, false}, true), QString());
    EXPECT_EQ(makeForTexts({"f", "a\n", false}, {"f", "a\n", false}, true), QString());
    // Deleting an empty file has no lines to show, so the headers stand without a hunk, and the
    // old side's executable flag appears as 100755.
    EXPECT_EQ(makeForTexts({"f", "", true}, {"f", std::nullopt, false}, true),
              "diff --git a/f b/f\ndeleted file mode 100755\n--- a/f\n+++ /dev/null\n");
    // Both last lines lack a line feed, so each gets its own marker right after it; a single one
    // at the end would speak for the added line only.
    EXPECT_EQ(
        makeForTexts({"old", "a", false}, {"new", "b", false}, false),
        "--- a/old\n+++ b/new\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n");
    // A lone line feed is one empty line, written as a bare minus sign, while empty text has no
    // lines at all, hence +0,0.
    EXPECT_EQ(makeForTexts({"f", "\n", false}, {"f", "", false}, false), "--- a/f\n+++ b/f\n@@ -1 +0,0 @@\n-\n");
    // Two labels and a line feed in only one of them: each is quoted on its own.
    EXPECT_EQ(UnifiedPatch::make("a\nb", QString("c"), std::nullopt, std::nullopt, true), QString());
}

// The writer's hunks equal GNU diff's when every change is a line of its own.
TEST(UnifiedPatchWriter, HunksMatchDiffOnUniqueLines) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray oldBytes, newBytes;
    for (int k = 0; k < 400; ++k) {
        const QByteArray line = "line " + QByteArray::number(k) + '\n';
        // The distances exercise both joining and splitting. Within each 37 lines, seven unchanged
        // lines lie between the change at 3 and the removal at 11, and seven more before the
        // addition at 19, so those split. Only 19 to 23 stand between that addition and the
        // replacement after 23, five lines, so those two share a hunk.
        switch (k % 37) {
        case 3:
            newBytes += "changed " + QByteArray::number(k) + '\n';
            oldBytes += line;
            break;
        case 11:
            oldBytes += line;
            break;
        case 19:
            newBytes += "added " + QByteArray::number(k) + '\n';
            oldBytes += line;
            newBytes += line;
            break;
        case 23:
            // One old line gives way to two new ones, which makes the line counts of the hunk's
            // two sides differ.
            oldBytes += line + "gone " + QByteArray::number(k) + '\n';
            newBytes += line + "new a " + QByteArray::number(k) + "\nnew b " + QByteArray::number(k) + '\n';
            break;
        default:
            oldBytes += line;
            newBytes += line;
        }
    }
    // An extra last line without a line feed, so the final hunk must carry the no-newline marker
    // as diff does.
    newBytes += "last";
    writeFile(dir.filePath("a"), oldBytes);
    writeFile(dir.filePath("b"), newBytes);
    const ProcessResult diff = run("diff", {"-U3", "a", "b"}, dir.path());
    // diff exits with 1 when the files differ; 0 would mean that they are equal, and 2 that diff
    // itself failed.
    ASSERT_EQ(diff.exitCode, 1) << diff.err.toStdString();
    const QString ours = UnifiedPatch::make("a", QString("b"), dir.filePath("a"), dir.filePath("b"), false);
    // The first two lines are dropped because diff prints bare names with times there, while the
    // writer prints a/a and b/b.
    auto afterHeaders = [](const QString& text) { return text.section('\n', 2); };
    EXPECT_EQ(afterHeaders(ours).toStdString(), afterHeaders(QString::fromUtf8(diff.out)).toStdString());
}

// The writer's hunks equal GNU diff's, byte for byte, on generated pairs whose lines are unique
// (so the shortest script is one) and carry the bytes a line reader can trip on: CRLF and lone
// CR ends, no final line feed, NUL bytes past the binary probe, bytes that are not UTF-8, lines
// equal only once normalised or once read as another encoding, lines of every length around a
// block of sixteen bytes, empty sides and one huge line.
TEST(UnifiedPatchWriter, HunksMatchDiffOnGeneratedBytes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::uint32_t state = 258;
    // Gives a value from 0 to bound - 1, so bound must not be 0. The shift drops the low bits, the
    // least random ones of such a generator.
    const auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    const QByteArray nfc = "caf\xC3\xA9", nfd = "cafe\xCC\x81", latin1 = "caf\xE9";
    // A unique line: its serial, then a tail drawn for the case; `end` ends it.
    struct Case {
        const char* what;
        // Must return different bytes for each serial and leave out the line end. If two serials
        // gave the same line, several shortest scripts could exist, and the writer and diff might
        // each rightly choose another.
        std::function<QByteArray(int serial)> line;
        QByteArray end;
        // Serials below this number make up the base text; those from it upwards are used for
        // lines found only on the new side.
        int lines;
        bool oldUnterminated, newUnterminated;
        QByteArray head = {};  // the same first line on both sides
    };
    const QByteArray filler(40, 'f');
    const Case cases[] = {
        {"CRLF ends", [](int k) -> QByteArray { return "line " + QByteArray::number(k) + '\r'; }, "\n", 300, false,
         false},
        {"lone CRs inside lines", [](int k) -> QByteArray { return "a\rb " + QByteArray::number(k); }, "\n", 300, false,
         true},
        {"no final line feed on either side", [](int k) -> QByteArray { return "n " + QByteArray::number(k); }, "\n",
         200, true, true},
        {"NUL bytes past the probe",
         [&](int k) -> QByteArray {
             // The length is passed because a zero byte given as a plain string would end it at
             // once and add nothing. The 9000-byte head keeps these zeros out of the first 8192
             // bytes, so the sides stay text.
             return filler + QByteArray("\0", 1) + QByteArray::number(k) + QByteArray("\0", 1);
         },
         "\n", 400, false, false, QByteArray(9000, 'h') + '\n'},
        {"bytes that are not UTF-8",
         [&](int k) -> QByteArray { return latin1 + ' ' + QByteArray::number(k) + "\xFF\xC3"; }, "\n", 300, false,
         false},
        {"normalised forms and encodings of one word",
         [&](int k) -> QByteArray {
             // Three serials in a row share a number: 0, 1 and 2 give the word composed,
             // decomposed and in Latin-1, each followed by 0. They differ in bytes alone, so a
             // comparison of decoded or normalised text could take them for one line.
             return (k % 3 == 0 ? nfc : k % 3 == 1 ? nfd : latin1) + ' ' + QByteArray::number(k / 3);
         },
         "\n", 300, false, false},
        {"every length around sixteen bytes",
         [&](int k) -> QByteArray {
             // The tail is 0 to 39 copies of one letter, and the serial with its colon keeps lines
             // distinct even when their tails agree.
             return QByteArray::number(k) + ':' + QByteArray(int(next(40)), char('a' + next(26)));
         },
         "\n", 500, false, true},
        {"one huge line", [](int k) -> QByteArray { return QByteArray(1 << 20, 'h') + QByteArray::number(k); }, "\n", 3,
         false, false},
    };
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        writeFile(dir.filePath(name), bytes);
        return dir.filePath(name);
    };
    const auto check = [&](const char* what, const QByteArray& oldBytes, const QByteArray& newBytes) {
        SCOPED_TRACE(what);
        const QString a = write("a", oldBytes), b = write("b", newBytes);
        // Without --text, diff would report a side with zero bytes as binary and print no hunks to
        // compare.
        const ProcessResult diff = run("diff", {"--text", "-U3", "a", "b"}, dir.path());
        // The random edits may leave both sides equal; then diff exits with 0 and both outputs
        // must be empty.
        ASSERT_EQ(diff.exitCode, oldBytes == newBytes ? 0 : 1) << diff.err.toStdString();
        const QByteArray ours = UnifiedPatch::encodeBytes(UnifiedPatch::make("a", QString("b"), a, b, false));
        const auto afterHeaders = [](const QByteArray& text) {
            qsizetype at = 0;
            // With fewer than two line feeds the search ends at 0, which yields empty bytes; an
            // empty patch therefore compares equal to diff's empty output.
            for (int k = 0; k < 2 && at >= 0; ++k) at = text.indexOf('\n', at) + 1;
            return at > 0 ? text.mid(at) : QByteArray();
        };
        // The encoding makes control bytes and invalid UTF-8 readable in a failure message. It
        // loses nothing, since the percent sign is encoded as well, so equal strings still mean
        // equal bytes.
        EXPECT_EQ(afterHeaders(ours).toPercentEncoding(" +-@,\n").toStdString(),
                  afterHeaders(diff.out).toPercentEncoding(" +-@,\n").toStdString());
    };
    for (const Case& c : cases) {
        // (A NUL byte in the first 8192 bytes makes a side binary.)
        QByteArray oldBytes = c.head, newBytes = c.head;
        // New lines take their serials from here up, so they cannot match a line of the base text.
        int serial = c.lines;
        for (int k = 0; k < c.lines; ++k) {
            const QByteArray line = c.line(k) + c.end;
            // With 12 outcomes, about a quarter of the lines are edited. The case of only three
            // lines draws from 2, so each of its huge lines is changed or removed and an edit is
            // certain.
            switch (next(c.lines < 10 ? 2 : 12)) {
            case 0:  // changed
                oldBytes += line;
                // The replacement takes a fresh serial, so the old and new lines cannot be equal
                // by chance.
                newBytes += c.line(serial++) + c.end;
                break;
            case 1:  // removed
                oldBytes += line;
                break;
            case 2:  // added before it
                newBytes += c.line(serial++) + c.end;
                oldBytes += line;
                newBytes += line;
                break;
            default:
                oldBytes += line;
                newBytes += line;
            }
        }
        // The end is cut after all edits, so it is missing from whatever line came last on that
        // side, which need not be the same line on both.
        if (c.oldUnterminated) oldBytes.chop(c.end.size());
        if (c.newUnterminated) newBytes.chop(c.end.size());
        check(c.what, oldBytes, newBytes);
    }
    check("an empty old side", "", "x\ny\n");
    check("an empty new side", "x\ny", "");
    // These lines are not unique: any one of the three could be the one that stays, so this also
    // holds the writer to diff's choice among equal lines.
    check("only line feeds", "\n\n\n", "\n");
}

// Sides that are not regular files count as absent and never block; a side past the size
// limit is written as binary without reading it whole.
TEST(UnifiedPatchWriter, SidesThatAreNotPlainText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString small = dir.filePath("small");
    writeFile(small, "x\n");
    const QString fifo = dir.filePath("fifo");
    // The pipe has no writer, so an ordinary blocking open for reading would wait forever; the
    // test finishes only if the writer avoids that.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkpath(folder));

    // One expected patch serves four kinds of absent old side: a pipe, a folder, a path with
    // nothing there and no path at all.
    const QString added = "diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n";
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, fifo, small, true), added);
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, folder, small, true), added);
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, dir.filePath("missing"), small, true), added);
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, std::nullopt, small, true), added);
    // With a pipe on one side and a folder on the other, both count as absent and nothing is left
    // to describe.
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, fifo, folder, true), QString());

    // Text at the head, then a hole past the limit: sparse, so it costs no disk.
    auto bigFile = [&](const QString& path, char fill) {
        // The first 8192 bytes hold no zero, so the probe for zero bytes finds plain text here and
        // it is the size, one byte past the limit, that makes the side binary.
        writeFile(path, QByteArray(8192, fill) + '\n');
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), UnifiedPatch::kMaxTextSideBytes + 1), 0);
    };
    const QString big = dir.filePath("big"), twin = dir.filePath("twin"), other = dir.filePath("other");
    bigFile(big, 'a');
    bigFile(twin, 'a');
    bigFile(other, 'b');
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, small, big, true),
              "diff --git a/f b/f\nBinary files a/f and b/f differ\n");
    // Even with git off, a binary result starts with the "diff --git" line, as the smaller binary
    // cases do.
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, big, std::nullopt, false),
              "diff --git a/f b/f\nBinary files a/f and /dev/null differ\n");
    // Equal size and an equal head do not settle it: the contents have to be compared for an empty
    // patch, and the next check, where only the fill letter differs, must report a difference.
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, big, twin, true), QString()) << "identical bytes, streamed";
    EXPECT_EQ(UnifiedPatch::make("f", std::nullopt, big, other, true),
              "diff --git a/f b/f\nBinary files a/f and b/f differ\n");
    // Each label is quoted on its own, in the Binary line too: the quote in the first does not put
    // quotes around the second.
    EXPECT_EQ(UnifiedPatch::make("a\"b", QString("c"), big, other, true),
              "diff --git \"a/a\\\"b\" b/c\nBinary files \"a/a\\\"b\" and b/c differ\n");
}

// Delete, meta and hunk rows keep their text on the old side, so they can leave out newLine; an
// insert passes an empty old line.
AlignedRow row(RowKind kind, const QString& oldLine, const QString& newLine = QString()) {
    return {kind, oldLine, newLine, 0, 0};
}

TEST(UnifiedPatchReader, RowsOfPatchText) {
    struct Case {
        const char* what;
        QString text;
        QList<AlignedRow> rows;
    };
    // Removals and the additions right after them are paired in order, and the surplus stays
    // alone: -a, -b, +c gives a replaced by c, then b deleted. A marker line in between ends the
    // pairing, so -x and +x stay a delete and an insert. A header needs its space: "---x" is the
    // removal of "--x". Text that ends in a line feed yields one more empty equal row.
    const Case cases[] = {
        {"empty text", "", {row(K::Equal, "", "")}},
        {"no newline marker flushes",
         "-x\n\\ No newline at end of file\n+x",
         {row(K::Delete, "x"), row(K::Meta, "\\ No newline at end of file"), row(K::Insert, "", "x")}},
        {"content that reads as a header",
         "--- a\n+++ b\n---x",
         {row(K::Meta, "--- a"), row(K::Meta, "+++ b"), row(K::Delete, "--x")}},
        {"pairing", "-a\n-b\n+c", {row(K::Replace, "a", "c"), row(K::Delete, "b")}},
        {"more additions",
         "-a\n+c\n+d\n x",
         {row(K::Replace, "a", "c"), row(K::Insert, "", "d"), row(K::Equal, "x", "x")}},
        {"carriage returns stay",
         " a\r\n-b\r\n+c\r\n",
         {row(K::Equal, "a\r", "a\r"), row(K::Replace, "b\r", "c\r"), row(K::Equal, "", "")}},
        {"hunk and meta",
         "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1 +1 @@ ctx\n-a\n+b",
         {row(K::Meta, "diff --git a/f b/f"), row(K::Meta, "index 1..2 100644"), row(K::Meta, "--- a/f"),
          row(K::Meta, "+++ b/f"), row(K::Hunk, "@@ -1 +1 @@ ctx"), row(K::Replace, "a", "b")}},
        {"other lines", "x\n \n", {row(K::Equal, "x", "x"), row(K::Equal, "", ""), row(K::Equal, "", "")}},
    };
    for (const Case& c : cases) EXPECT_EQ(UnifiedPatch::parse(c.text), c.rows) << c.what;
}

// Real git output: every header line (rename, mode change, binary, new file) becomes a meta row.
TEST(UnifiedPatchReader, GitDiffHeaders) {
    QTemporaryDir repo;
    ASSERT_TRUE(repo.isValid());
    const QString r = repo.path();
    auto git = [&](const QStringList& args) {
        // The identity is given on the command line so that the commit works on a machine with no
        // git user configured.
        QStringList all{"-c", "user.name=t", "-c", "user.email=t@example.invalid"};
        all += args;
        const ProcessResult out = run("git", all, r);
        // EXPECT, because an ASSERT cannot be used in a lambda that returns a value; a failed
        // command is reported and the test goes on.
        EXPECT_EQ(out.exitCode, 0) << args.join(' ').toStdString() << ": " << out.err.toStdString();
        return out.out;
    };
    git({"init", "-q", "."});
    writeFile(r + "/moved.txt", numberedLines(1, 30));
    writeFile(r + "/tool.sh", "echo\n");
    // The length of 3 keeps the zero byte and the letter after it; that zero is what makes git
    // treat the file as binary.
    writeFile(r + "/blob.bin", QByteArray("a\0b", 3));
    git({"add", "-A"});
    git({"commit", "-q", "-m", "base"});
    ASSERT_TRUE(QFile::rename(r + "/moved.txt", r + "/renamed.txt"));
    writeFile(r + "/renamed.txt", numberedLines(1, 30, {{2, "two"}}));
    // Same text, new mode: git prints the old and new mode for this file and no hunk.
    writeFile(r + "/tool.sh", "echo\n", true);
    writeFile(r + "/blob.bin", QByteArray("a\0c", 3));
    writeFile(r + "/fresh.txt", "new\n");
    git({"add", "-A"});
    // The index is compared with the commit because everything was staged just before, which is
    // also how the new file gets into the diff; -M turns on rename detection.
    const QString text = QString::fromUtf8(git({"diff", "--cached", "-M", "--no-color"}));
    // Makes sure that git really printed each kind of header; without this, the comparison below
    // could pass on a diff that lacks some of them.
    for (const char* expected : {"rename from", "new mode", "Binary files", "new file mode", "similarity index"})
        ASSERT_TRUE(text.contains(QLatin1String(expected))) << expected << " in " << text.toStdString();

    const QList<AlignedRow> rows = UnifiedPatch::parse(text);
    QStringList headers;
    // The expected list comes from the text itself, by prefix. That works because the content
    // lines of this diff start with a space, or with a single plus or minus before a number or
    // word, and so match none of the prefixes.
    for (const QString& line : text.split('\n')) {
        for (const char* prefix : {"diff ", "index ", "--- ", "+++ ", "new file", "deleted file", "old mode",
                                   "new mode", "rename ", "similarity ", "copy ", "Binary "}) {
            if (line.startsWith(QLatin1String(prefix))) {
                headers << line;
                break;
            }
        }
    }
    QStringList metas;
    for (const AlignedRow& rw : rows)
        if (rw.kind == K::Meta) metas << rw.oldLine();
    // Compares text and order, so a header that was dropped, doubled or taken for content shows up
    // here.
    EXPECT_EQ(metas, headers);
    // One hunk belongs to the renamed file and one to the new file; the mode change and the binary
    // file have none.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const AlignedRow& rw) { return rw.kind == K::Hunk; }), 2);
    EXPECT_TRUE(rows.contains(row(K::Replace, "2", "two")));
    EXPECT_TRUE(rows.contains(row(K::Insert, "", "new")));
}

}  // namespace unified_patch_test
