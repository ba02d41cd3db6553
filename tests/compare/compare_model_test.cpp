/*
 * Checks comparison sessions, text diffs, exclude patterns and sync plans as plain values, with no
 * window and no server. Small builders make items, sessions and file listings in memory; the tests
 * pass them to swapped(), the pattern functions or SyncPlan::make and compare what comes back. The
 * paths are just text here, and the tests create no files for them. No state is shared between
 * tests, so their order does not matter.
 */
#include "compare/CompareEngine.h"
#include "compare/CompareModel.h"
#include "compare/SyncPlan.h"

#include "RowPrinting.h"

#include <QFuture>

#include <gtest/gtest.h>

namespace compare_model_test {

// Offsets count from one fixed instant, so at(2500) is 2.5 s after at(0) in any run and no result
// depends on the clock.
QDateTime at(qint64 msecs) { return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + msecs); }

// A side without a size is a side where the item does not exist, so it gets no date either. Left
// dates are at(1) and right dates at(2), which lets a test see whether a date moved with its side.
CompareItem item(const QString& path, CompareStatus status, std::optional<qint64> left, std::optional<qint64> right) {
    CompareItem result;
    result.relativePath = path;
    result.status = status;
    result.leftSize = left;
    result.rightSize = right;
    // This asks whether a size was given, not whether it is above zero: an empty file of size 0
    // would still get its date.
    if (left) result.leftModified = at(1);
    if (right) result.rightModified = at(2);
    return result;
}

// The session is lopsided on purpose of the swap tests: a display name on the left alone,
// read-only on the right alone, and one item for each of four statuses.
CompareSession folderSession() {
    CompareSession session;
    session.left = QStringLiteral("/a");
    session.right = QStringLiteral("/b");
    session.label = QStringLiteral("A vs B");
    FolderComparison folder;
    folder.items = {item("both.txt", CompareStatus::Changed, 3, 4), item("left.txt", CompareStatus::OnlyLeft, 7, {}),
                    item("right.txt", CompareStatus::OnlyRight, {}, 9),
                    item("same.txt", CompareStatus::Identical, 5, 5)};
    folder.counts = CompareCounts(folder.items);
    session.mode = folder;
    session.leftDisplay = QStringLiteral("Clipboard");
    session.rightReadOnly = true;
    session.temporaryRoots = {QStringLiteral("/scratch/X")};
    return session;
}

// A swap leaves the items in their order and mirrors each in place: left.txt goes in as OnlyLeft
// with size 7 and comes out, still at index 1, as OnlyRight with rightSize 7 and no left size or
// date.
TEST(CompareModel, SwappingAFolderSessionMirrorsItemsAndCountsAndTwiceGivesItBack) {
    const CompareSession session = folderSession();
    const CompareSession swapped = session.swapped();
    EXPECT_EQ(swapped.left, "/b");
    EXPECT_EQ(swapped.right, "/a");
    // The label describes the pair and the temporary folders belong to the session, so neither
    // changes when the sides do.
    EXPECT_EQ(swapped.label, session.label);
    EXPECT_EQ(swapped.rightDisplay, "Clipboard");
    EXPECT_FALSE(swapped.leftDisplay);
    EXPECT_TRUE(swapped.leftReadOnly);
    EXPECT_FALSE(swapped.rightReadOnly);
    EXPECT_EQ(swapped.temporaryRoots, session.temporaryRoots);

    const auto& folder = std::get<FolderComparison>(swapped.mode);
    // An ASSERT, because the indexes below would reach past the end of a shorter list.
    ASSERT_EQ(folder.items.size(), 4);
    EXPECT_EQ(folder.items[1].relativePath, "left.txt");
    EXPECT_EQ(folder.items[1].status, CompareStatus::OnlyRight);
    EXPECT_EQ(folder.items[1].rightSize, 7);
    EXPECT_FALSE(folder.items[1].leftSize);
    EXPECT_FALSE(folder.items[1].leftModified);
    EXPECT_EQ(folder.items[1].rightModified, at(1));
    EXPECT_EQ(folder.items[0].status, CompareStatus::Changed);
    EXPECT_EQ(folder.items[0].leftSize, 4);
    // The stored counts must still describe the mirrored items. One OnlyLeft and one OnlyRight
    // trade places, so both numbers are 1 again.
    EXPECT_EQ(folder.counts, CompareCounts(folder.items));
    EXPECT_EQ(folder.counts.onlyLeft, 1);
    EXPECT_EQ(folder.counts.onlyRight, 1);

    const CompareSession back = swapped.swapped();
    EXPECT_EQ(back.left, session.left);
    EXPECT_EQ(back.right, session.right);
    EXPECT_EQ(back.leftDisplay, session.leftDisplay);
    EXPECT_EQ(back.rightDisplay, session.rightDisplay);
    EXPECT_EQ(back.leftReadOnly, session.leftReadOnly);
    EXPECT_EQ(back.rightReadOnly, session.rightReadOnly);
    // Comparing the whole mode covers the items with their sizes and dates as well as the counts.
    EXPECT_EQ(back.mode, session.mode);
}

// A deleted line seen from the other side is an inserted one, so Delete "gone" must become Insert
// with the text moved to the right cell. Replace stays Replace and trades its two texts.
TEST(CompareModel, SwappingATextComparisonTurnsDeletionsIntoInsertionsAndKeepsOtherKinds) {
    FileComparison::Text text;
    text.rows = {{RowKind::Equal, "a", "a", 0, 0},   {RowKind::Delete, "gone", "", 0, 0},
                 {RowKind::Insert, "", "new", 0, 0}, {RowKind::Replace, "old", "fresh", 0, 0},
                 {RowKind::Fold, "", "", 5, 7},      {RowKind::Hunk, "@@ -1 +1 @@", "", 0, 0}};
    text.changedLines = 3;
    const FileComparison comparison{text};
    const FileComparison swapped = comparison.swapped();
    const auto& rows = std::get<FileComparison::Text>(swapped.value).rows;
    // Fold and Hunk rows are not lines of one side: the fold keeps 5 and 7 in that order, and the
    // hunk header stays in the left cell with its text unaltered.
    const QList<AlignedRow> expected = {{RowKind::Equal, "a", "a", 0, 0},   {RowKind::Insert, "", "gone", 0, 0},
                                        {RowKind::Delete, "new", "", 0, 0}, {RowKind::Replace, "fresh", "old", 0, 0},
                                        {RowKind::Fold, "", "", 5, 7},      {RowKind::Hunk, "@@ -1 +1 @@", "", 0, 0}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(std::get<FileComparison::Text>(swapped.value).changedLines, 3);
    EXPECT_EQ(swapped.swapped(), comparison);

    // These results have no left or right part, so a swap has to hand back an equal value, with
    // its flag or message kept.
    for (const FileComparison& unchanged :
         {FileComparison{FileComparison::Binary{true}}, FileComparison{FileComparison::TooLarge{false}},
          FileComparison{FileComparison::Unreadable{"denied"}}})
        EXPECT_EQ(unchanged.swapped(), unchanged);
}

TEST(CompareModel, ASwappedRescanYieldsTheFreshSessionSwappedOrNothing) {
    CompareSession session = folderSession();
    std::optional<CompareSession> next = folderSession();
    // The lambda reads next at the time of the call, so the reset further down changes the answer
    // of a session that was swapped earlier. The future is ready at once and result() does not
    // wait.
    session.rescan = [&next] { return QtFuture::makeReadyFuture(next); };
    const CompareSession swapped = session.swapped();
    ASSERT_TRUE(swapped.rescan);
    const std::optional<CompareSession> fresh = swapped.rescan().result();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->left, "/b");
    next.reset();
    // An empty answer has no session to swap and must pass through as empty.
    EXPECT_FALSE(swapped.rescan().result());
    // Swapping must not wrap a rescan that is not there, because code that tests the field would
    // then take the session for one that can be compared again.
    EXPECT_FALSE(folderSession().swapped().rescan);
}

TEST(CompareModel, StatusTextsAndCounts) {
    for (const auto& [text, status] :
         std::initializer_list<std::pair<const char*, CompareStatus>>{{"identical", CompareStatus::Identical},
                                                                      {"changed", CompareStatus::Changed},
                                                                      {"onlyLeft", CompareStatus::OnlyLeft},
                                                                      {"onlyRight", CompareStatus::OnlyRight}}) {
        EXPECT_EQ(compareStatusText(status), text);
        EXPECT_EQ(compareStatusFromText(text), status);
    }
    // Parsing is exact: letter case, inner and trailing spaces count, and empty text is not a
    // status.
    for (const char* other : {"Identical", "only left", "", "changed "})
        EXPECT_FALSE(compareStatusFromText(other)) << other;
    EXPECT_EQ(CompareCounts(QList<CompareItem>{}), CompareCounts());
}

TEST(CompareExcludes, PatternsAreTrimmedAndMatchTheWholePathOrAComponent) {
    // The text is split at commas and trimmed, and the blank piece between the two commas is
    // dropped.
    EXPECT_EQ(CompareEngine::excludePatterns(" *.log ,, build "), QStringList({"*.log", "build"}));
    // Tabs are trimmed but a newline is not, so a piece holding just a newline survives as a
    // pattern.
    EXPECT_EQ(CompareEngine::excludePatterns("\t*.o,\n"), QStringList({"*.o", "\n"}));
    const QStringList patterns = {"build", "*.log"};
    struct Case {
        const char* path;
        bool excluded;
    };
    // "logs/a.log" is excluded through its last component and "build/out.o" through its first.
    // "rebuild.txt" merely contains the word, so it stays, and so does "Build/x", because case
    // matters.
    for (const Case& c : {Case{"build/out.o", true}, Case{"src/build", true}, Case{"rebuild.txt", false},
                          Case{"logs/a.log", true}, Case{"Build/x", false}, Case{"src/main.cpp", false}})
        EXPECT_EQ(CompareEngine::isExcluded(c.path, patterns), c.excluded) << c.path;
    // The star crosses "/" when the whole path is tried.
    EXPECT_TRUE(CompareEngine::isExcluded("src/x/b.tmp", {"src/*.tmp"}));
    EXPECT_FALSE(CompareEngine::isExcluded("anything", {}));
}

TEST(SyncPlanExcludes, APatternWithASlashOnlyMatchesTheWholePath) {
    struct Case {
        const char* path;
        const char* pattern;
        bool excluded;
    };
    for (const Case& c : {Case{"build/out.o", "build", true}, Case{"src/build/x.o", "build", true},
                          Case{"src/a.tmp", "src/*.tmp", true}, Case{"src/x/b.tmp", "src/*.tmp", true},
                          Case{"a.tmp", "src/*.tmp", false}, Case{"rebuild", "build", false}})
        EXPECT_EQ(SyncPlan::isExcluded(c.path, {c.pattern}), c.excluded) << c.path << " " << c.pattern;
    EXPECT_FALSE(SyncPlan::isExcluded("a", {}));
}

// With the default date two entries are equally old, so the plan depends on presence and size
// alone. Passing std::nullopt makes an entry without a date.
SyncEntry file(const QString& path, qint64 size, std::optional<QDateTime> modified = at(0)) {
    return {path, false, size, modified};
}
// Folders carry -1 as their size; the cases below use the same value for a file whose size is
// unknown.
SyncEntry folder(const QString& path) { return {path, true, -1, at(0)}; }

TEST(SyncPlan, DecidesEachFileByPresenceSizeAndDate) {
    using T = SyncPlan::Transfer;
    struct Case {
        const char* name;
        QList<SyncEntry> source;
        QList<SyncEntry> destination;
        QList<T> transfers;
        QStringList directories;
        int unchanged;
    };
    // The rows show the order of the tests. A file missing on the destination is "new"; two known,
    // different sizes give "size" whatever the dates say; otherwise the source must be newer by
    // more than 2 s. So 2500 ms copies and 2000 ms does not, and a missing date counts as
    // unchanged.
    const QList<Case> cases = {
        {"identical trees",
         {folder("d"), file("d/a", 3), file("b", 4)},
         {folder("d"), file("d/a", 3), file("b", 4)},
         {},
         {},
         2},
        {"newer by 2.5 s", {file("f", 5, at(2500))}, {file("f", 5, at(0))}, {T{"f", 5, "newer"}}, {}, 0},
        {"newer by exactly 2.0 s", {file("f", 5, at(2000))}, {file("f", 5, at(0))}, {}, {}, 1},
        {"older", {file("f", 5, at(0))}, {file("f", 5, at(9000))}, {}, {}, 1},
        {"size although the destination is newer",
         {file("f", 10, at(0))},
         {file("f", 12, at(9000))},
         {T{"f", 10, "size"}},
         {},
         0},
        {"unknown size decided by dates",
         {file("f", -1, at(3000))},
         {file("f", 12, at(0))},
         {T{"f", -1, "newer"}},
         {},
         0},
        {"unknown size and older", {file("f", -1, at(0))}, {file("f", 12, at(0))}, {}, {}, 1},
        {"no date", {file("f", 5, std::nullopt)}, {file("f", 5, at(0))}, {}, {}, 1},
        {"missing on the destination", {file("f", 5)}, {}, {T{"f", 5, "new"}}, {}, 0},
        {"a folder in the way", {file("f", 5)}, {folder("f")}, {T{"f", 5, "new"}}, {}, 0},
        {"a file in the way of a folder", {folder("f")}, {file("f", 5)}, {}, {}, 0},
        {"folders shortest first",
         {folder("a/b/c"), folder("x"), folder("a/b"), folder("a")},
         {},
         {},
         {"x", "a", "a/b", "a/b/c"},
         0},
    };
    for (const Case& c : cases) {
        const SyncPlan plan = SyncPlan::make(c.source, c.destination, true, {});
        EXPECT_EQ(plan.transfers, c.transfers) << c.name;
        // Shorter paths come first, so "a" is made before "a/b" and "a/b" before "a/b/c". "x" and
        // "a" are equally long and keep their source order.
        EXPECT_EQ(plan.directories, c.directories) << c.name;
        // Files alone are counted: the identical trees hold a folder and two files and give 2. A
        // folder blocked by a file yields neither a directory nor an unchanged entry.
        EXPECT_EQ(plan.unchanged, c.unchanged) << c.name;
        // Every destination path is also a source path here, so deletion never touches it.
        EXPECT_TRUE(plan.deletions.isEmpty()) << c.name;
    }
}

TEST(SyncPlan, DeletesFilesFirstThenFoldersDeepestFirstOnlyWhenAsked) {
    const QList<SyncEntry> destination = {folder("old"),    folder("old/sub"), file("old/sub/f.txt", 1),
                                          file("z.txt", 1), file("b.txt", 1),  file("keep.log", 1),
                                          file("same", 1)};
    const QList<SyncEntry> source = {file("same", 1)};
    const SyncPlan plan = SyncPlan::make(source, destination, true, {"*.log"});
    // The files come sorted by path, then the folders from the inside out, so "old/sub" is already
    // empty when its turn comes and "old" after it. "keep.log" is spared by the pattern and "same"
    // by being in the source.
    EXPECT_EQ(plan.deletions, QStringList({"b.txt", "old/sub/f.txt", "z.txt", "old/sub", "old"}));
    EXPECT_EQ(plan.unchanged, 1);
    // The third argument switches deletion on; without it the same two listings delete nothing.
    EXPECT_TRUE(SyncPlan::make(source, destination, false, {}).deletions.isEmpty());
}

TEST(SyncPlan, ExcludedEntriesAreNeitherTransferredNorDeleted) {
    const QList<SyncEntry> source = {folder("build"), file("build/out.o", 1), file("src/a.tmp", 1),
                                     file("src/x/b.tmp", 1), file("a.tmp", 1)};
    const QList<SyncEntry> destination = {file("src/build/x.o", 1)};
    const SyncPlan plan = SyncPlan::make(source, destination, true, {"build", "src/*.tmp"});
    // "a.tmp" lies outside "src" and is the one file left to copy. The other four source entries
    // match a pattern, the "build" folder included, so no directory is planned either.
    EXPECT_EQ(plan.transfers, QList<SyncPlan::Transfer>({{"a.tmp", 1, "new"}}));
    EXPECT_TRUE(plan.directories.isEmpty());
    // "src/build/x.o" is absent from the source and deletion is on, yet its "build" component
    // protects it.
    EXPECT_TRUE(plan.deletions.isEmpty());
}

}  // namespace compare_model_test
