// The folder comparison view offscreen on real temporary folders: the selected file's
// comparison below the table, the question before switching away from unsaved edits, the
// rescan after a save, quick selections, the chevron and the filter's texts.
#include "FolderComparisonHarness.h"
#include "common/text/ByteCount.h"
#include "compare/FolderComparisonModelTesting.h"
#include "compare/ui/FolderComparisonView.h"
#include "compare/ui/diff/SplitHandle.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <memory>
#include "support/QtestEntry.h"

namespace folder_comparison_view_test {

using namespace foldertest;

namespace {

// Drives the view with clicks, keys and drags and checks it together with its model and the files
// on disk. Each test makes its own Harness, puts files under the roots a and b, and only then
// calls open, which scans them and shows the view. A selection goes through the tree to the model
// and the pane below follows later, which is why tests poll for it. rescanRequested comes back to
// the harness, which scans again and feeds the same model. The view uses the base's suite, state
// and window, and as a derived member it is destroyed before them.
struct Harness : FolderHarness {
    std::unique_ptr<FolderComparisonView> view;
    int rescans = 0;

    Harness() : FolderHarness(QStringLiteral("A"), QStringLiteral("B")) {}
    // Reads the folders anew but replaces only the items and counts, so the selection, the
    // collapsed folders and the identical switch stay with the model. fresh must outlive the
    // reference taken into it. The count also rises when a test calls this directly.
    void rescan() {
        ++rescans;
        const CompareSession fresh = session();
        const auto& folder = std::get<FolderComparison>(fresh.mode);
        view->model()->setItems(folder.items, folder.counts);
    }
    // The rescan is connected before the view is shown, so that a request cannot go unanswered.
    FolderComparisonView& open() {
        view = std::make_unique<FolderComparisonView>(session(), suite, &state, &window);
        QObject::connect(view->model(), &FolderComparisonModel::rescanRequested, [this] { rescan(); });
        show(view.get(), QSize(900, 700));
        return *view;
    }
    // Moves the tree's current index, so that the view's own handling of a selection runs, with
    // its question about unsaved edits. A missing row ends the run at once, as an invalid index
    // would leave the test checking nothing.
    void select(const QString& id) {
        const int row = view->rowOf(id);
        if (row < 0) qFatal("no row %s", qPrintable(id));
        view->tree()->setCurrentIndex(view->tree()->model()->index(row, 1));
    }
    // True at once if no run is going and the texts are there; otherwise it waits up to five
    // seconds for runSettled. False means that there is no inline comparison or that the wait
    // timed out. Tests call it before copyChange, which names a change by its index.
    bool inlineSettled() {
        FileComparisonView* shown = view->inlineComparison();
        if (!shown) return false;
        QSignalSpy settled(shown->model(), &FileComparisonModel::runSettled);
        return (!shown->model()->running() && shown->model()->texts()) || settled.wait(5000);
    }
};

// Gives an empty string while there is no pane or no label, so that QTRY_COMPARE can poll it until
// the pane is made.
QString inlineName(FolderComparisonView& view) {
    FileComparisonView* shown = view.inlineComparison();
    return shown && shown->nameLabel() ? shown->nameLabel()->fullText() : QString();
}

}  // namespace

class TestFolderComparisonView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSelectedFileShowsBelowAndAFolderAsksForOne() {
        Harness h;
        put(h.a + "/src/main.c", "int a;\n");
        put(h.b + "/src/main.c", "int b;\n");
        put(h.a + "/src/lib/util.c", "only A\n");
        put(h.a + "/readme.txt", "one\n");
        put(h.b + "/readme.txt", "two\n");
        FolderComparisonView& view = h.open();
        // main.c and readme.txt differ, and util.c exists only in A.
        QCOMPARE(view.summaryLabel()->text(), QStringLiteral("2 changed, 1 only in A, 0 only in B, 0 identical"));
        QCOMPARE(view.filterField()->placeholderText(), QStringLiteral("Exclude, e.g. *.log, build"));
        QCOMPARE(view.filterField()->toolTip(),
                 QStringLiteral("Hide files and folders matching these patterns, separated by commas. Matched against "
                                "each name and the whole path."));
        QVERIFY(view.lowerMessage());
        QCOMPARE(view.lowerMessage()->titleLabel()->text(), QStringLiteral("Select a file"));

        h.select("src/main.c");
        QTRY_COMPARE(inlineName(view), QStringLiteral("src/main.c"));
        QCOMPARE(view.inlineComparison()->model()->setup().left, h.a + "/src/main.c");
        QCOMPARE(view.inlineComparison()->model()->setup().right, h.b + "/src/main.c");
        // A folder has no comparison to show, so the pane must give way to the message again.
        h.select("src/");
        QTRY_VERIFY(view.lowerMessage());
        QVERIFY(!view.inlineComparison());
        QCOMPARE(view.lowerMessage()->messageLabel()->text(),
                 QStringLiteral("Its differences show here. Double-click a file to open it in its own window."));

        // The chevron folds the folder; typing in the filter is stored and the rows follow.
        const int row = view.rowOf("src/");
        QCOMPARE(view.tree()->model()->index(row, 1).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Collapse src"));
        // The chevron is at the left of the name cell, and for this top-level row a click 8 pixels
        // in lands on it.
        const QRect cell = view.tree()->visualRect(view.tree()->model()->index(row, 1));
        QTest::mouseClick(view.tree()->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 8, cell.center().y()));
        QTRY_VERIFY(view.model()->collapsedFolders().contains("src/"));
        QCOMPARE(view.rowOf("src/main.c"), -1);
        QCOMPARE(view.tree()->model()->index(view.rowOf("src/"), 1).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Expand src"));

        // The list follows its rows until the split is dragged: 2 rows want 120, raised to no less than 100.
        QCOMPARE(view.listPane()->height(), 120);
        SplitHandle& handle = *view.splitHandle();
        // From y 4 to y -96 is 100 pixels up: 120 - 100 = 20, which is raised to the least height
        // of 100.
        QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(20, 4));
        QTest::mouseMove(&handle, QPoint(20, -96));
        QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(20, -96));
        QCOMPARE(view.model()->draggedListHeight(), 100.0);
        QCOMPARE(view.listPane()->height(), 100);
        // 1996 pixels down is far past the end. The list stops where 200 pixels are left below it,
        // which is 500 in a view 700 high.
        QTest::mousePress(&handle, Qt::LeftButton, {}, QPoint(20, 4));
        QTest::mouseMove(&handle, QPoint(20, 2000));
        QTest::mouseRelease(&handle, Qt::LeftButton, {}, QPoint(20, 2000));
        QCOMPARE(view.model()->draggedListHeight(), double(view.height() - 200));
        QCOMPARE(view.listPane()->height(), view.height() - 200);
        view.filterField()->setFocus();
        QTest::keyClicks(view.filterField(), QStringLiteral("*.txt"));
        QCOMPARE(h.suite.string("compare.exclude"), QStringLiteral("*.txt"));
        QCOMPARE(view.rowOf("readme.txt"), -1);
        // Neither file under src/ ends in .txt, so readme.txt alone counts as excluded.
        QVERIFY(view.summaryLabel()->text().endsWith(QString::fromUtf8(" \u00B7 1 excluded")));
    }

    void switchingAwayFromUnsavedEditsAsksFirst() {
        Harness h;
        put(h.a + "/a.txt", "a1\n");
        put(h.b + "/a.txt", "a2\n");
        put(h.a + "/b.txt", "b1\n");
        put(h.b + "/b.txt", "b2\n");
        FolderComparisonView& view = h.open();
        h.select("a.txt");
        QTRY_COMPARE(inlineName(view), QStringLiteral("a.txt"));
        QVERIFY(h.inlineSettled());
        // Copies the first change from A to B without writing the file, which leaves B as the
        // unsaved side.
        QVERIFY(view.inlineComparison()->model()->copyChange(0, true));
        QCOMPARE(h.state.unsaved(), QStringLiteral("B"));
        h.select("b.txt");
        QMessageBox* box = nullptr;
        // Polls because the box may appear after select has returned. The box must not block
        // inside select, or this line would not be reached to press its button.
        QTRY_VERIFY((box = h.window.findChild<QMessageBox*>()) != nullptr && box->isVisible());
        QCOMPARE(box->text(), QStringLiteral("Save the changes in B before switching files?"));
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == QStringLiteral("Cancel")) QTest::mouseClick(button, Qt::LeftButton);
        }
        QTRY_VERIFY(!box->isVisible());
        // Cancel takes back the whole switch: the model's selection, the tree's current row, which
        // select had moved to b.txt, and the pane. The edit in B must also still be there,
        // unsaved.
        QCOMPARE(view.model()->selection(), QStringLiteral("a.txt"));
        QCOMPARE(view.tree()->currentIndex().row(), view.rowOf("a.txt"));
        QCOMPARE(inlineName(view), QStringLiteral("a.txt"));
        QCOMPARE(h.state.unsaved(), QStringLiteral("B"));
    }

    // Copying A's text to B and saving makes the two files equal, so the rescan turns the selected
    // row from Changed to Identical. Identical files are switched on first, since that row would
    // otherwise leave the list.
    void aSaveRescansAndKeepsTheViewsState() {
        Harness h;
        put(h.a + "/sub/a.txt", "left\n");
        put(h.b + "/sub/a.txt", "right\n");
        put(h.a + "/other/x.txt", "x1\n");
        put(h.b + "/other/x.txt", "x2\n");
        put(h.a + "/same.txt", "s\n");
        put(h.b + "/same.txt", "s\n");
        FolderComparisonView& view = h.open();
        QTest::mouseClick(view.showIdenticalBox(), Qt::LeftButton);
        QVERIFY(view.model()->showIdentical());
        // The identical file is listed with its symbol's tooltip and a name in the secondary colour.
        QAbstractItemModel& rows = *view.tree()->model();
        const int same = view.rowOf("same.txt");
        QVERIFY(same >= 0);
        QCOMPARE(rows.index(same, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Identical"));
        QCOMPARE(rows.index(same, 1).data(Qt::ForegroundRole).value<QBrush>().color(), UiStyle::secondary(QPalette()));
        QCOMPARE(rows.index(same, 2).data().toString(), QStringLiteral("Identical"));
        // The letter and its newline make 2 bytes.
        QCOMPARE(rows.index(same, 3).data().toString(), formatByteCount(2));
        // With no foreground of its own, a changed file's name keeps the normal text colour.
        QVERIFY(!rows.index(view.rowOf("sub/a.txt"), 1).data(Qt::ForegroundRole).isValid());
        QCOMPARE(rows.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Name"));
        view.model()->toggleCollapsed("other/");
        h.select("sub/a.txt");
        QTRY_COMPARE(inlineName(view), QStringLiteral("sub/a.txt"));
        QVERIFY(h.inlineSettled());
        QVERIFY(view.inlineComparison()->model()->copyChange(0, true));
        // The copy changed B's text, so the comparison is given time to settle again before the
        // save.
        QVERIFY(h.inlineSettled());
        QVERIFY(view.inlineComparison()->model()->saveTexts());
        // The save reaches the harness as rescanRequested; the checks after this line depend on
        // the new items being in the model.
        QTRY_COMPARE(h.rescans, 1);
        QCOMPARE(view.model()->selection(), QStringLiteral("sub/a.txt"));
        QVERIFY(view.model()->collapsedFolders().contains("other/"));
        QVERIFY(view.model()->showIdentical());
        QVERIFY(view.showIdenticalBox()->isChecked());
        QCOMPARE(view.model()->selectedItem()->status, CompareStatus::Identical);
        // The pane has to take up the saved text, with both sides now reading left, and drop the
        // comparison it was opened with. It polls because the new load may still be running.
        QTRY_VERIFY(view.inlineComparison()->model()->setup().comparison ==
                    CompareEngine::compareFiles("left\n", "left\n"));

        // A rescan that removes the selected file clears the pane below.
        QFile::remove(h.a + "/sub/a.txt");
        QFile::remove(h.b + "/sub/a.txt");
        // Called directly, as there is no save here to bring about a request.
        h.rescan();
        QTRY_VERIFY(view.lowerMessage());
        QCOMPARE(view.lowerMessage()->titleLabel()->text(), QStringLiteral("Select a file"));
        QVERIFY(!view.inlineComparison());
    }

    void theLastOfTwoQuickSelectionsShows() {
        Harness h;
        put(h.a + "/first.txt", "1\n");
        put(h.b + "/first.txt", "2\n");
        put(h.a + "/second.txt", "3\n");
        put(h.b + "/second.txt", "4\n");
        FolderComparisonView& view = h.open();
        QSemaphore entered;
        QSemaphore release;
        // Only the load of first.txt stops at the gate; other paths pass through. The gate refers
        // to local semaphores, so it is cleared before the test ends.
        setFolderComparisonLoadGateForTesting([&](const QString& path) {
            if (path == "first.txt") {
                entered.release();
                release.acquire();
            }
        });
        QSignalSpy dropped(view.model(), &FolderComparisonModel::loadDropped);
        h.select("first.txt");
        QVERIFY(entered.tryAcquire(1, 5000));
        h.select("second.txt");
        // second.txt must show while first.txt is still held, so a slow load may not keep back the
        // next one.
        QTRY_COMPARE(inlineName(view), QStringLiteral("second.txt"));
        release.release();
        // Makes sure that the late result has come and been discarded before the name is checked
        // again; without the wait that check could pass too early.
        QVERIFY(dropped.wait(5000));
        QCOMPARE(inlineName(view), QStringLiteral("second.txt"));
        setFolderComparisonLoadGateForTesting({});
    }
};

ORVEL_QTEST_OBJECT(compare_folder_comparison_view, TestFolderComparisonView)

}  // namespace folder_comparison_view_test

#include "folder_comparison_view_test.moc"
