// The folder comparison's rows without a widget: what the filter and "Show identical" list, the
// tree and its folder statuses, the order of names, the counting line, the empty list's words,
// the list height, and the selected file's comparison loaded in the order the person selects.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEngine.h"
#include "compare/FolderComparisonModel.h"
#include "compare/FolderComparisonModelTesting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace folder_comparison_model_test {

// Checks the folder list in two layers: the free functions of FolderComparisonRows get hand-made
// items and are held to exact results, then FolderComparisonModel runs on sessions built from real
// temporary folders. The helpers make those items and reduce results to string lists, so that
// order is checked as well as content. An item gets a size of one byte on each side that has the
// file, and the other side keeps its default. The model tests wait on signals, since a selected
// file is loaded while the test goes on.
CompareItem item(const QString& path, CompareStatus status = CompareStatus::Changed) {
    CompareItem made;
    made.relativePath = path;
    made.status = status;
    if (status != CompareStatus::OnlyRight) made.leftSize = 1;
    if (status != CompareStatus::OnlyLeft) made.rightSize = 1;
    return made;
}

QStringList ids(const QList<CompareNode>& nodes) {
    QStringList out;
    for (const CompareNode& node : nodes) out << node.id;
    return out;
}

QStringList paths(const QList<CompareItem>& items) {
    QStringList out;
    for (const CompareItem& i : items) out << i.relativePath;
    return out;
}

// Goes from no items, through a single identical one, to differences that are all excluded,
// because each of these empties the list for another reason and needs other words.
TEST(FolderComparisonRows, EmptyListsAndTheSummary) {
    using namespace FolderComparisonRows;
    EXPECT_EQ(emptyMessage({}, 0),
              std::make_pair(QString("The folders are identical"), QString("0 files compared, byte for byte.")));
    EXPECT_EQ(summary({}, 0), "0 changed, 0 only in A, 0 only in B, 0 identical");

    const QList<CompareItem> one{item("same.txt", CompareStatus::Identical)};
    EXPECT_TRUE(visibleItems(one, "", false).isEmpty());
    // One file takes the singular, where no files took the plural.
    EXPECT_EQ(emptyMessage(CompareCounts(one), 0).second, "1 file compared, byte for byte.");
    const auto shown = nodes(visibleItems(one, "", true), {});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(statusSymbol(shown[0].status), "equal");
    EXPECT_EQ(statusTitle(shown[0].status), "Identical");

    const QList<CompareItem> logs{item("a.log"), item("b/c.log"), item("d.log"),
                                  item("e.log", CompareStatus::Identical)};
    EXPECT_TRUE(visibleItems(logs, "*.log", false).isEmpty());
    // Only items that pass the identical test count as excluded.
    EXPECT_EQ(hiddenCount(logs, "*.log", false), 3);
    // e.log matches the pattern too, but counts as hidden by the filter only once identical files
    // are shown, so 3 becomes 4.
    EXPECT_EQ(hiddenCount(logs, "*.log", true), 4);
    const CompareCounts counts(logs);
    EXPECT_EQ(
        emptyMessage(counts, 3),
        std::make_pair(QString("Nothing to show"), QString("Every difference is excluded by the filter (3 hidden).")));
    EXPECT_EQ(summary(counts, 3),
              QString::fromUtf8("3 changed, 0 only in A, 0 only in B, 1 identical \u00B7 3 excluded"));
}

TEST(FolderComparisonRows, PatternsMatchNamesAndWholePaths) {
    using namespace FolderComparisonRows;
    const QList<CompareItem> items{item("build/x.c"), item("src/build/y.c"), item("builds/z.c"),
                                   item("src/a.c"),   item("src/sub/b.c"),   item("a.log")};
    struct Case {
        QString exclude;
        QStringList visible;
    };
    const Case cases[] = {
        {"build", {"builds/z.c", "src/a.c", "src/sub/b.c", "a.log"}},
        {"src/*.c", {"build/x.c", "builds/z.c", "a.log"}},
        {"*.LOG", {"build/x.c", "src/build/y.c", "builds/z.c", "src/a.c", "src/sub/b.c", "a.log"}},
        {" build , *.log,, ", {"builds/z.c", "src/a.c", "src/sub/b.c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths(visibleItems(items, c.exclude, false)), c.visible) << c.exclude.toStdString();
}

// Folder ids end in a slash, while a file's id is its relative path. A folder's status comes from
// the files below it: a/ holds one changed file and one only in A, so it is Changed.
TEST(FolderComparisonRows, TheTreeHasFoldersFirstAndDerivedStatuses) {
    using namespace FolderComparisonRows;
    const QList<CompareItem> items{item("a/b/c.txt"), item("a/d.txt", CompareStatus::OnlyLeft)};
    const auto rows = nodes(items, {});
    ASSERT_EQ(ids(rows), (QStringList{"a/", "a/b/", "a/b/c.txt", "a/d.txt"}));
    EXPECT_EQ(rows[0].depth, 0);
    EXPECT_EQ(rows[0].status, CompareStatus::Changed);
    EXPECT_TRUE(rows[0].hasChildren);
    EXPECT_FALSE(rows[0].item);
    EXPECT_EQ(rows[1].name, "b");
    EXPECT_EQ(rows[1].depth, 1);
    EXPECT_EQ(rows[1].status, CompareStatus::Changed);
    EXPECT_EQ(rows[2].depth, 2);
    EXPECT_EQ(rows[2].name, "c.txt");
    EXPECT_EQ(rows[3].depth, 1);
    EXPECT_EQ(rows[3].item, items[1]);
    // The second argument holds the collapsed ids: the row a/ stays and everything below it goes,
    // the nested a/b/ included.
    EXPECT_EQ(ids(nodes(items, {"a/"})), (QStringList{"a/"}));

    // Both files are only in B, one of them a level deeper, so the folder above them can keep that
    // one-sided status.
    const auto onlyB = nodes({item("n/x", CompareStatus::OnlyRight), item("n/m/y", CompareStatus::OnlyRight)}, {});
    EXPECT_EQ(onlyB[0].status, CompareStatus::OnlyRight);
    EXPECT_EQ(statusSymbol(onlyB[0].status), "arrow.right");
    EXPECT_EQ(statusTitle(onlyB[0].status), "Only in B");
    // Neither file is Changed, but their statuses differ, and that makes the folder Changed.
    const auto mixed = nodes({item("m/x", CompareStatus::OnlyLeft), item("m/y", CompareStatus::Identical)}, {});
    EXPECT_EQ(mixed[0].status, CompareStatus::Changed);
    EXPECT_EQ(nodes({item("i/x", CompareStatus::Identical)}, {})[0].status, CompareStatus::Identical);
    // Empty path pieces are dropped.
    EXPECT_EQ(ids(nodes({item("p//q.txt")}, {})), (QStringList{"p/", "p//q.txt"}));

    // Folders come before files, so z/ leads. Digits compare as numbers and case is ignored, which
    // puts File2 between file1 and file10; plain character order would put File2 before a.txt.
    const auto sorted = nodes({item("file10"), item("File2"), item("file1"), item("a.txt"), item("z/k")}, {});
    EXPECT_EQ(ids(sorted), (QStringList{"z/", "z/k", "a.txt", "file1", "File2", "file10"}));
    // Names equal but for case still have one order.
    EXPECT_TRUE(nameLess("Readme", "readme") != nameLess("readme", "Readme"));
}

// Without a drag the heights fit 24 per row plus 72, held between 100 and the available height
// less 200. 30 rows would want 792 and get 500 - 200 = 300, and 5 rows get 192. With 250 available
// the upper bound would be 50, and there the least height of 100 wins.
TEST(FolderComparisonRows, ListHeight) {
    using namespace FolderComparisonRows;
    EXPECT_EQ(listHeight(std::nullopt, 30, 500), 300);
    EXPECT_EQ(listHeight(std::nullopt, 1, 250), 100);
    EXPECT_EQ(listHeight(std::nullopt, 0, 1000), 100);
    EXPECT_EQ(listHeight(std::nullopt, 5, 1000), 192);
    // The second argument is the greatest height allowed, here 300; the least height is again 100.
    EXPECT_EQ(draggedHeight(50, 300), 100);
    EXPECT_EQ(draggedHeight(900, 300), 300);
    // Once dragged, the number of rows no longer counts.
    EXPECT_EQ(listHeight(180, 1, 1000), 180);
    EXPECT_EQ(listHeight(180, 40, 1000), 180);
}

// Holds what a model test needs on disk. dir must stay the first member: the initialisers after it
// use its path, and it is destroyed last, after suite, whose file path lies in it.
struct Folders {
    QTemporaryDir dir;
    DefaultsSuite suite{dir.filePath("defaults.json")};
    QString a = dir.filePath("A");
    QString b = dir.filePath("B");

    // ASSERT_TRUE returns without a value when it fails, so this has to be a void function.
    void put(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(writeTestFile(path, bytes)); }
    // Call it after the files are put, since the folders are compared here. Creating both roots
    // lets a test put files on one side only. std::get throws if the engine returned no session.
    CompareSession session() {
        QDir().mkpath(a);
        QDir().mkpath(b);
        return std::get<CompareSession>(CompareEngine::session(a, b));
    }
};

TEST(FolderComparisonModel, TheModelKeepsItsStateAcrossARescan) {
    Folders f;
    f.put(f.a + "/a/x.txt", "1\n");
    f.put(f.b + "/a/x.txt", "2\n");
    f.put(f.a + "/same.txt", "s\n");
    f.put(f.b + "/same.txt", "s\n");
    FolderComparisonModel model(f.session(), f.suite, nullptr);
    // same.txt is missing because identical files start out hidden.
    EXPECT_EQ(ids(model.nodes()), (QStringList{"a/", "a/x.txt"}));
    model.toggleCollapsed("a/");
    model.setShowIdentical(true);
    EXPECT_EQ(ids(model.nodes()), (QStringList{"a/", "same.txt"}));
    model.setExclude("same*");
    EXPECT_EQ(f.suite.string("compare.exclude"), "same*");
    // Identical files are shown by now, so the filter's match on same.txt counts.
    EXPECT_EQ(model.hiddenCount(), 1);
    model.setExclude("");
    // A folder that vanishes keeps its collapsed id, which applies again when it returns.
    model.setItems({item("same.txt", CompareStatus::Identical)}, {});
    EXPECT_TRUE(model.collapsedFolders().contains("a/"));
    model.setItems({item("a/x.txt"), item("a/y.txt")}, {});
    EXPECT_EQ(ids(model.nodes()), (QStringList{"a/"}));
    EXPECT_TRUE(model.showIdentical());
    model.toggleCollapsed("a/");
    EXPECT_EQ(ids(model.nodes()), (QStringList{"a/", "a/x.txt", "a/y.txt"}));
    // Three rows give 3 * 24 + 72 = 144.
    EXPECT_EQ(model.listHeight(1000), 144);
    model.setListHeight(50, 300);
    EXPECT_EQ(model.draggedListHeight(), 100);
}

TEST(FolderComparisonModel, TheLastSelectionWinsAndFoldersSelectNothing) {
    Folders f;
    f.put(f.a + "/one.txt", "a\n");
    f.put(f.b + "/one.txt", "b\n");
    f.put(f.a + "/two.txt", "c\n");
    f.put(f.b + "/two.txt", "d\n");
    f.put(f.a + "/dir/three.txt", "e\n");
    // Opening a FIFO for reading normally blocks until a writer comes, so a load that simply
    // opened it would run out the wait below.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.a + "/fifo.txt").constData(), 0600), 0);
    FolderComparisonModel model(f.session(), f.suite, nullptr);
    // entered tells the test that the load of one.txt has reached the gate, and release holds it
    // there. The load has to run off the test's thread, or the test could not go on to release it.
    QSemaphore entered;
    QSemaphore release;
    setFolderComparisonLoadGateForTesting([&](const QString& path) {
        if (path == "one.txt") {
            entered.release();
            release.acquire();
        }
    });
    QSignalSpy shown(&model, &FolderComparisonModel::comparisonChanged);
    QSignalSpy dropped(&model, &FolderComparisonModel::loadDropped);
    model.select(QString("one.txt"));
    // Without this wait two.txt could be selected before the first load was under way, and no late
    // result would be tested.
    ASSERT_TRUE(entered.tryAcquire(1, 5000));
    model.select(QString("two.txt"));
    ASSERT_TRUE(shown.wait(5000));
    const auto* text = std::get_if<FileComparison::Text>(&model.selectedComparison()->value);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rows[0].oldLine(), "c");
    // Only now can one.txt finish loading. loadDropped reports that its result was discarded, and
    // the text is then read again to show that it did not replace that of two.txt.
    release.release();
    ASSERT_TRUE(dropped.wait(5000));
    EXPECT_EQ(std::get<FileComparison::Text>(model.selectedComparison()->value).rows[0].oldLine(), "c");
    // The gate captures the semaphores by reference and is set outside the model, so it is cleared
    // while they still exist.
    setFolderComparisonLoadGateForTesting({});

    // A file only in A compares against nothing; a FIFO is unreadable at once.
    model.select(QString("dir/three.txt"));
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(std::get<FileComparison::Text>(model.selectedComparison()->value).changedLines, 1);
    // The FIFO's row is added by hand, with the counts left as they were, so that there is an item
    // to select.
    model.setItems(model.items() + QList<CompareItem>{item("fifo.txt", CompareStatus::OnlyLeft)}, model.counts());
    model.select(QString("fifo.txt"));
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_TRUE(std::holds_alternative<FileComparison::Unreadable>(model.selectedComparison()->value));
    // A folder's id leaves neither an item nor a comparison, and this holds as soon as select
    // returns, so no signal is awaited.
    model.select(QString("dir/"));
    EXPECT_FALSE(model.selectedItem());
    EXPECT_FALSE(model.selectedComparison());
}

}  // namespace folder_comparison_model_test
