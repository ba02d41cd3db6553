// The results grid as a person meets it, offscreen: what each update reloads, rebuilds, keeps
// and scrolls; the sort hand-shake through header clicks; clicks, shift-clicks, presses below
// the rows, the value popover and editing in place.
#include "database/grid/GridCellFormat.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/grid/GridFindBar.h"
#include "database/ui/grid/GridHeaderView.h"
#include "database/ui/grid/GutterView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <cmath>

namespace data_grid_view_test {

// Column 0 holds the row number and the others the tag followed by row × 10 + column, so row 1,
// column 1 with tag "v" reads "v11". Two calls with the same arguments give lists that are equal
// by value, while another tag changes the columns after the first.
GridRows numberedRows(int count, const QString& tag, int columns = 3) {
    GridRows rows;
    for (int r = 0; r < count; ++r) {
        GridRow row;
        for (int c = 0; c < columns; ++c)
            row.push_back(c == 0 ? std::optional<QString>(QString::number(r))
                                 : std::optional<QString>(tag + QString::number(r * 10 + c)));
        rows.append(row);
    }
    return rows;
}

QStringList names(int count, const QString& prefix = QStringLiteral("c")) {
    QStringList out;
    for (int c = 0; c < count; ++c) out << prefix + QString::number(c);
    return out;
}

// The column count comes from the model at each call, so the result also fits after a rebuild with
// another number of columns.
std::vector<int> widths(const GridTableView& t) {
    std::vector<int> out;
    for (int c = 0; c < t.gridModel()->columnCount(); ++c) out.push_back(t.columnWidth(c));
    return out;
}

int totalWidth(const GridTableView& t) {
    int sum = 0;
    for (int w : widths(t)) sum += w;
    return sum;
}

// The point is in viewport coordinates and follows the current scroll position, so it has to be
// taken after scrolling, and the row should be in view when a click is to land there.
QPoint cellCentre(const GridTableView& t, int row, int column) {
    return t.visualRect(t.gridModel()->index(row, column)).center();
}

// What a window receives for a double-click: a click, then the double-click event.
void doubleClickCell(GridTableView& t, int row, int column) {
    QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, cellCentre(t, row, column));
    QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, cellCentre(t, row, column));
}

// A shown grid of 200 rows × 3 columns, with counters of reloads and column rebuilds.
class ShownGrid : public ::testing::Test {
protected:
    // The spies are attached after the first inputs are in and the window is exposed, so a test
    // counts just what its own updates cause. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        inputs.columns = names(3);
        inputs.rows = numberedRows(200, QStringLiteral("v"));
        view = std::make_unique<DataGridView>(inputs);
        view->resize(900, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        reloads = std::make_unique<QSignalSpy>(table()->gridModel(), &GridModel::reloaded);
        rebuilds = std::make_unique<QSignalSpy>(table(), &GridTableView::columnsRebuilt);
    }
    GridTableView* table() const { return view->table(); }
    void click(int row, int column, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, mods, cellCentre(*table(), row, column));
    }
    // The click goes first because row 3 must still be in view for it; scrolling by 120 afterwards
    // gives the tests a position that is neither the start nor the end.
    void selectAndScroll() {
        click(3, 1);
        table()->verticalScrollBar()->setValue(120);
        table()->horizontalScrollBar()->setValue(0);
    }

    // Tests change single fields of this and hand it over again, so that an update differs from
    // the one before in just those fields.
    GridInputs inputs;
    std::unique_ptr<DataGridView> view;
    // Both spies are declared after the view and so are destroyed before it, while the table and
    // the model they watch still exist.
    std::unique_ptr<QSignalSpy> reloads;
    std::unique_ptr<QSignalSpy> rebuilds;
};

TEST_F(ShownGrid, EqualInputsReloadNothing) {
    selectAndScroll();
    const auto before = widths(*table());
    GridInputs same = inputs;
    same.rows = numberedRows(200, QStringLiteral("v"));  // equal by value, not the same list
    view->setInputs(same);
    EXPECT_EQ(reloads->count(), 0);
    EXPECT_EQ(rebuilds->count(), 0);
    EXPECT_TRUE(table()->selection().contains(3, 1));
    EXPECT_EQ(widths(*table()), before);
    EXPECT_EQ(table()->verticalScrollBar()->value(), 120);
}

TEST_F(ShownGrid, NewRowsKeepColumnsAndScrollButClearSelection) {
    selectAndScroll();
    // A width no measuring would give: had the update rebuilt or autosized the columns, the
    // comparison of widths below would fail.
    table()->setColumnWidth(1, 300);
    const auto before = widths(*table());
    inputs.rows = numberedRows(200, QStringLiteral("w"));
    view->setInputs(inputs);
    EXPECT_EQ(reloads->count(), 1);
    EXPECT_EQ(rebuilds->count(), 0);
    EXPECT_TRUE(table()->selection().isEmpty());
    // The anchor goes together with the selection, so a later shift-click cannot span from a cell
    // of the old rows.
    EXPECT_FALSE(table()->anchor().has_value());
    EXPECT_EQ(widths(*table()), before);
    EXPECT_EQ(table()->verticalScrollBar()->value(), 120);
    EXPECT_EQ(table()->gridModel()->look(0, 1).text, QStringLiteral("w1"));
    // Fewer rows shrink the table and the gutter follows the count.
    inputs.rows = numberedRows(5, QStringLiteral("w"));
    view->setInputs(inputs);
    EXPECT_EQ(table()->model()->rowCount(), 5);
    // With the 8 per digit plus 14 that a 1000-row grid shows further down, one digit would give
    // 22; the gutter does not get that narrow.
    EXPECT_EQ(view->gutter()->width(), 30);
}

TEST_F(ShownGrid, NewColumnNamesRebuildAutosizeAndScrollToOrigin) {
    selectAndScroll();
    inputs.columns = {QStringLiteral("short"), QStringLiteral("wide")};
    GridRows rows;
    // The second column's text is forty times as many characters as the first one's, so the order
    // of the widths still shows after the spare width has been shared out.
    for (int r = 0; r < 200; ++r) rows.append(GridRow{QStringLiteral("1"), QString(40, QLatin1Char('m'))});
    inputs.rows = rows;
    view->setInputs(inputs);
    EXPECT_EQ(rebuilds->count(), 1);
    EXPECT_EQ(reloads->count(), 1);
    EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(table()->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(table()->selection().isEmpty());
    // Sized to content, then the pane's spare width is spread over both in proportion.
    EXPECT_GT(table()->columnWidth(1), 2 * table()->columnWidth(0));
    EXPECT_NEAR(totalWidth(*table()), table()->viewport()->width(), 2);
    EXPECT_FALSE(table()->pendingPaneFill());
}

TEST_F(ShownGrid, NewColumnNamesWithoutRowsStayAtDefaultWidth) {
    inputs.columns = names(2, QStringLiteral("x"));
    inputs.rows = {};
    view->setInputs(inputs);
    EXPECT_EQ(rebuilds->count(), 1);
    // With no rows there is nothing to measure, and the two columns stay at 160 each. Their 320 is
    // well short of the pane, which shows that no filling took place either.
    EXPECT_EQ(widths(*table()), (std::vector<int>{160, 160}));
    EXPECT_LT(totalWidth(*table()), table()->viewport()->width());
    EXPECT_EQ(view->gutter()->width(), 30);
}

TEST_F(ShownGrid, OnlyEditStateReloadsKeepingSelectionAndScroll) {
    selectAndScroll();
    inputs.isEditable = true;
    // An edit is keyed by row index and column name, not by column index. The row itself still
    // holds "v31"; the model lays the staged text over it when asked for the cell's look.
    inputs.pendingEdits.insert(GridCellKey{3, QStringLiteral("c1")}, QStringLiteral("staged"));
    view->setInputs(inputs);
    EXPECT_EQ(reloads->count(), 1);
    EXPECT_EQ(rebuilds->count(), 0);
    // The rows are the same, so row 3 still means the same record and the selection may stay,
    // unlike after new rows.
    EXPECT_TRUE(table()->selection().contains(3, 1));
    EXPECT_EQ(table()->verticalScrollBar()->value(), 120);
    EXPECT_EQ(table()->gridModel()->look(3, 1).text, QStringLiteral("staged"));
}

TEST_F(ShownGrid, OnlyChangedCellsRepaintWithoutReload) {
    table()->verticalScrollBar()->setValue(0);
    // Four pixels in from the right edge of a left-aligned text cell, where the short text does
    // not reach, so the colour read is the cell's background and not a glyph. The same point
    // serves before and after the update.
    const QPoint at = cellCentre(*table(), 1, 2) + QPoint(table()->columnWidth(2) / 2 - 4, 0);
    const QColor before = table()->viewport()->grab().toImage().pixelColor(at);
    inputs.changedCells = {GridCellKey{1, QStringLiteral("c2")}};
    view->setInputs(inputs);
    // The tint is painting only: the viewport must be redrawn, but the model has nothing to
    // announce.
    EXPECT_EQ(reloads->count(), 0);
    const QColor after = table()->viewport()->grab().toImage().pixelColor(at);
    EXPECT_NE(before, after);
    EXPECT_GT(after.red(), after.blue() + 20) << "the changed-cell tint is yellow";
}

TEST_F(ShownGrid, ManyColumnsAreNotMeasured) {
    GridRows wide;
    GridRow row;
    for (int c = 0; c < 51; ++c) row.push_back(QStringLiteral("1"));
    wide.append(row);
    inputs.columns = names(51);
    inputs.rows = wide;
    view->setInputs(inputs);
    // 51 columns are one too many for measuring, and each gets 200, which is neither the width of
    // its "1" nor the 160 of a grid without rows. The 50 columns below are measured again, so the
    // limit lies between the two.
    for (int w : widths(*table())) ASSERT_EQ(w, 200);

    inputs.columns = names(50, QStringLiteral("d"));
    // Keeps the row as long as the new list of 50 names.
    row.pop_back();
    inputs.rows = GridRows{row};
    view->setInputs(inputs);
    // "1" is narrower than the title: the header decides, within [44, cap].
    const int title = int(std::ceil(QFontMetricsF(GridStyle::headerFont()).horizontalAdvance(QStringLiteral("d0"))));
    // No spare width is added here: 50 columns of at least 44 need 2200 pixels, more than the 900
    // of the whole view, so the measured width stands as it is.
    EXPECT_EQ(table()->columnWidth(0), std::max(44, title + 24));
}

TEST_F(ShownGrid, SortHandshake) {
    std::vector<std::pair<QString, bool>> calls;
    // The view belongs to the fixture and outlives this body, while the lambda refers to a local.
    // As the connection's context object, declared after that local, scope is destroyed first and
    // cuts the connection before the reference dangles.
    QObject scope;
    QObject::connect(table(), &GridTableView::sortRequested, &scope,
                     [&](const QString& column, bool ascending) { calls.emplace_back(column, ascending); });
    inputs.actions = GridTableView::Action::sort;
    inputs.columns = names(3, QStringLiteral("s"));  // built while sorting is offered
    view->setInputs(inputs);
    QHeaderView* header = table()->horizontalHeader();
    auto clickHeader = [&](int section) {
        // Twenty pixels into the section keeps clear of its edge, where a press would start a
        // resize instead of a sort.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 20, header->height() / 2));
    };
    clickHeader(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(QStringLiteral("s1"), true));
    // The owner echoes the sort: no second call.
    inputs.sortColumn = QStringLiteral("s1");
    inputs.sortAscending = true;
    view->setInputs(inputs);
    // Showing a sort that came in through the inputs must not ask for one again, or owner and grid
    // would keep answering each other.
    EXPECT_EQ(calls.size(), 1u);
    clickHeader(1);
    ASSERT_EQ(calls.size(), 2u);
    // The direction turns on the sort last handed in: s1 ascending is shown, so the next click on
    // s1 asks for descending.
    EXPECT_EQ(calls[1], std::make_pair(QStringLiteral("s1"), false));
    inputs.sortAscending = false;
    view->setInputs(inputs);
    ASSERT_TRUE(table()->gridHeader()->sortMark().has_value());
    EXPECT_EQ(table()->gridHeader()->sortMark()->section, 1);
    // No sort, or an empty column name, clears the indicator without a call.
    inputs.sortColumn = QString();
    view->setInputs(inputs);
    EXPECT_FALSE(table()->gridHeader()->sortMark().has_value());
    EXPECT_FALSE(table()->shownSort().has_value());
    // Puts a sort back first, so that the reset below has something to clear; without it the last
    // check would pass on what the empty name had already done.
    inputs.sortColumn = QStringLiteral("s2");
    view->setInputs(inputs);
    inputs.sortColumn.reset();
    view->setInputs(inputs);
    EXPECT_FALSE(table()->shownSort().has_value());
    // Still the two calls from the two header clicks: none of the updates, whether they set or
    // cleared the sort, added one.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ShownGrid, ColumnsBuiltWithoutHandlerStayUnsortable) {
    // The fixture's columns were built without sorting; it is offered later.
    int calls = 0;
    QObject scope;
    QObject::connect(table(), &GridTableView::sortRequested, &scope, [&](const QString&, bool) { ++calls; });
    // Just the offered actions change. The column names stay the same, so nothing is rebuilt and
    // the columns keep the unsortable state they were made with.
    inputs.actions = GridTableView::Action::sort;
    view->setInputs(inputs);
    QHeaderView* header = table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 20, header->height() / 2));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(table()->shownSort().has_value());
}

TEST_F(ShownGrid, ShiftClickSpansFromAnchorEvenAfterPressBelowRows) {
    inputs.rows = numberedRows(4, QStringLiteral("v"));
    view->setInputs(inputs);
    std::vector<int> rowClicks;
    QObject scope;
    QObject::connect(table(), &GridTableView::rowClicked, &scope, [&](int row) { rowClicks.push_back(row); });
    click(1, 0);
    click(3, 2, Qt::ShiftModifier);
    // Rows 1 to 3 and columns 0 to 2, the box between the anchor (1,0) and the clicked cell (3,2).
    // The anchor stays where the plain click put it and just the active cell moves, so another
    // shift-click would span from (1,0) again.
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{1, 3, 0, 2}}));
    EXPECT_EQ(table()->anchor(), (GridCell{1, 0}));
    EXPECT_EQ(table()->active(), (GridCell{3, 2}));
    EXPECT_EQ(rowClicks, (std::vector<int>{1, 3}));

    // Below the last row: nothing selected, no click reported, the anchor kept.
    const QRect last = table()->visualRect(table()->gridModel()->index(3, 0));
    // Four rows leave most of the pane empty, so 30 pixels below the last one is inside the
    // viewport but on no row.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 30));
    EXPECT_TRUE(table()->selection().isEmpty());
    EXPECT_EQ(table()->anchor(), (GridCell{1, 0}));
    EXPECT_EQ(rowClicks.size(), 2u);
    // Right of the last column counts as the last column.
    for (int c = 0; c < 3; ++c) table()->setColumnWidth(c, 60);
    // Three columns of 60 end at 180, so x = 200 lies past them in row 3. The span starts from the
    // anchor (1,0) that outlived the press below the rows and gives the same box as before.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(200, last.center().y()));
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{1, 3, 0, 2}}));
}

TEST_F(ShownGrid, DragPastTheRowsHoldsToTheLastRow) {
    inputs.rows = numberedRows(4, QStringLiteral("v"));
    view->setInputs(inputs);
    const QPoint start = cellCentre(*table(), 1, 1);
    QTest::mousePress(table()->viewport(), Qt::LeftButton, {}, start);
    // A move has no button of its own: NoButton goes in as the button and the held left one in the
    // buttons, which is how a drag is told from hovering. The position is near the bottom of the
    // pane, far below row 3.
    QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), table()->viewport()->height() - 2),
                     table()->viewport()->mapToGlobal(QPointF(start.x(), table()->viewport()->height() - 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table()->viewport(), &move);
    QTest::mouseRelease(table()->viewport(), Qt::LeftButton, {}, start);
    // The drag went down in column 1, so the block is one column wide and ends at row 3, the last
    // there is. The release came back at the starting cell and did not shrink it.
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{1, 3, 1, 1}}));
}

TEST_F(ShownGrid, CtrlClickTogglesAndMultiRowReportsOnlyChanges) {
    std::vector<bool> reports;
    QObject scope;
    QObject::connect(table(), &GridTableView::multiRowSelectionChanged, &scope,
                     [&](bool multi) { reports.push_back(multi); });
    view->setInputs(inputs);
    // One cell on one row is no change from the initial state, so this click reports nothing.
    click(0, 0);
    click(0, 2, Qt::ControlModifier);  // same row: still one row
    click(2, 1, Qt::ControlModifier);  // second row: spans
    click(2, 2, Qt::ControlModifier);  // still spans: no report
    click(2, 1, Qt::ControlModifier);  // toggled off, (2,2) still there
    click(2, 2, Qt::ControlModifier);  // back to one row
    // Six clicks, two reports: true when (2,1) brings in a second row and false when (2,2), the
    // last cell on that row, goes. Taking (2,1) away in between changes nothing, as (2,2) still
    // holds row 2.
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{0, 0, 0, 0}, {0, 0, 2, 2}}));

    // Ctrl-click on the middle of a 3 × 3 block cuts it into four, in order.
    click(0, 0);
    click(2, 2, Qt::ShiftModifier);
    click(1, 1, Qt::ControlModifier);
    EXPECT_EQ(table()->selection().rects(),
              (std::vector<GridRect>{{0, 0, 0, 2}, {2, 2, 0, 2}, {1, 1, 0, 0}, {1, 1, 2, 2}}));
    // The anchor moves to the toggled cell even though the toggle has just taken that cell out of
    // the selection.
    EXPECT_EQ(table()->anchor(), (GridCell{1, 1}));
}

TEST_F(ShownGrid, DesiredCellComesBackAfterNewData) {
    int reports = 0;
    QObject scope;
    QObject::connect(table(), &GridTableView::multiRowSelectionChanged, &scope, [&](bool) { ++reports; });
    inputs.selectedCell = GridCell{2, 1};
    view->setInputs(inputs);
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));
    // Moves the selection away from the wanted cell by hand, so the next check can tell a restored
    // (2,1) from a selection that was merely kept.
    click(5, 0);
    inputs.rows = numberedRows(200, QStringLiteral("n"));
    view->setInputs(inputs);
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{2, 2, 1, 1}}));
    EXPECT_EQ(table()->anchor(), (GridCell{2, 1}));
    // Outside the grid it is ignored.
    inputs.selectedCell = GridCell{500, 0};
    inputs.rows = numberedRows(200, QStringLiteral("m"));
    view->setInputs(inputs);
    // Row 500 does not exist among 200 rows. The new rows clear the old selection as usual and
    // nothing takes its place, rather than the nearest row being picked.
    EXPECT_TRUE(table()->selection().isEmpty());
    // Each selection here was a single cell or none, so the multi-row answer stayed false and no
    // report was due.
    EXPECT_EQ(reports, 0);
}

TEST_F(ShownGrid, DoubleClickOnReadOnlyGridShowsValue) {
    inputs.columns = {QStringLiteral("doc")};
    inputs.rows = {GridRow{QStringLiteral("{\"b\":1,\"a\":2}")}, GridRow{QStringLiteral("[not json")},
                   GridRow{std::nullopt}};
    view->setInputs(inputs);
    // Opens the value of a row, checks the frame and returns the text. A missing popover ends in
    // an early return, because the ASSERT macros return void and cannot stand in a lambda that
    // returns a string. The popover is closed before returning so that the next call cannot find
    // the old one.
    auto popoverAt = [&](int row) {
        doubleClickCell(*table(), row, 0);
        QFrame* popover = table()->valuePopover();
        EXPECT_NE(popover, nullptr);
        if (!popover) return QString();
        EXPECT_TRUE(popover->isVisible());
        EXPECT_EQ(popover->size(), QSize(440, 280));
        const auto* text = popover->findChild<QPlainTextEdit*>();
        EXPECT_TRUE(text && text->isReadOnly());
        const QString shown = text ? text->toPlainText() : QString();
        popover->close();
        return shown;
    };
    const QString json = popoverAt(0);
    // Stored as b before a, shown as a before b and over several lines: valid JSON is parsed and
    // written anew. The unfinished array in row 1 does not parse and comes out unchanged.
    EXPECT_LT(json.indexOf(QStringLiteral("\"a\"")), json.indexOf(QStringLiteral("\"b\"")));
    EXPECT_TRUE(json.contains(QLatin1Char('\n')));
    EXPECT_EQ(popoverAt(1), QStringLiteral("[not json"));
    EXPECT_EQ(popoverAt(2), QStringLiteral("NULL"));
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{2, 2, 0, 0}}));
    // A quick second click on another cell selects it and shows nothing.
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cellCentre(*table(), 0, 0));
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cellCentre(*table(), 1, 0));
    EXPECT_EQ(table()->valuePopover(), nullptr);
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{1, 1, 0, 0}}));
}

TEST(GridPopover, Texts) {
    struct Case {
        std::optional<QString> value;
        QString absent;
        QString expected;
    };
    // A null QString as the expected text marks a value that must come out reformatted; the loop
    // then checks its shape instead of comparing it. The other cases must match exactly. A bare
    // JSON string stays as it is, since just objects and arrays are laid out.
    const std::vector<Case> cases = {
        {QStringLiteral("  \n {\"b\":1,\"a\":[1,2]}"), QStringLiteral("NULL"), QString()},  // pretty, checked below
        {QStringLiteral("[1, 2"), QStringLiteral("NULL"), QStringLiteral("[1, 2")},
        {QStringLiteral("plain"), QStringLiteral("NULL"), QStringLiteral("plain")},
        {QStringLiteral("\"str\""), QStringLiteral("NULL"), QStringLiteral("\"str\"")},
        {std::nullopt, QStringLiteral("NULL"), QStringLiteral("NULL")},
        {std::nullopt, QStringLiteral("missing"), QStringLiteral("missing: this item does not have the attribute.")},
        // Digits a double cannot keep: shown as stored rather than rewritten.
        {QStringLiteral("{\"n\":123456789012345678901234,\"a\":1}"), QStringLiteral("NULL"),
         QStringLiteral("{\"n\":123456789012345678901234,\"a\":1}")},
        {QStringLiteral("[3.14159265358979323846]"), QStringLiteral("NULL"),
         QStringLiteral("[3.14159265358979323846]")},
        {QStringLiteral("{\"s\":\"12345678901234567890123\",\"a\":1}"), QStringLiteral("NULL"),
         QString()},  // digits in a string
    };
    for (const Case& c : cases) {
        const QString text = GridTableView::popoverText(c.value, c.absent);
        // Tests for null and not for empty, so a case expecting an empty text would still be
        // compared literally.
        if (c.expected.isNull()) {
            EXPECT_TRUE(text.startsWith(QLatin1Char('{'))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1Char('\n')));
            // Both reformatted values store "a" last. The key it must now precede is b in the
            // first case and s in the one with the long run of digits, told apart by whether the
            // stored value contains a b.
            EXPECT_LT(text.indexOf(QStringLiteral("\"a\"")),
                      text.indexOf(QLatin1Char(c.value->contains(QLatin1Char('b')) ? 'b' : 's')));
        } else {
            EXPECT_EQ(text, c.expected);
        }
    }
}

TEST_F(ShownGrid, EditingInPlacePassesTextNeverNull) {
    // The optional is kept as it arrives, so an empty text and a NULL can be told apart in the
    // checks.
    std::vector<std::pair<int, std::optional<QString>>> edits;
    inputs.isEditable = true;
    QObject scope;
    QObject::connect(table(), &GridTableView::cellEdited, &scope,
                     [&](int row, const QString& column, const std::optional<QString>& value) {
                         EXPECT_EQ(column, QStringLiteral("c1"));
                         edits.emplace_back(row, value);
                     });
    inputs.discardedRows = {4};
    // A key with nullopt is a staged NULL, which is not the same as no entry: without the entry
    // row 2 would show its stored "v21".
    inputs.pendingEdits.insert(GridCellKey{2, QStringLiteral("c1")}, std::nullopt);
    view->setInputs(inputs);

    // Checks visibility as well as presence, because a closed editor can remain a hidden child of
    // the viewport until its deletion has been processed.
    auto editorOpen = [&] {
        const auto* e = table()->viewport()->findChild<QLineEdit*>();
        return e && e->isVisible();
    };
    auto openEditor = [&](int row) -> QLineEdit* {
        doubleClickCell(*table(), row, 1);
        return table()->viewport()->findChild<QLineEdit*>();
    };
    QLineEdit* editor = openEditor(1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("v11"));
    // The whole text is selected on opening, so typing replaces it.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("v11"));
    EXPECT_EQ(table()->valuePopover(), nullptr);
    editor->clear();
    QTest::keyClick(editor, Qt::Key_Return);
    // Waiting runs the event loop, so the edit may arrive after the key event has returned.
    // Reading edits straight away would depend on how the commit is delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return edits.size() == 1u; }, 5000));
    EXPECT_EQ(edits[0].first, 1);
    ASSERT_TRUE(edits[0].second.has_value()) << "an emptied cell is the empty text, not NULL";
    EXPECT_TRUE(edits[0].second->isEmpty());

    // A staged NULL opens empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editorOpen(); }, 5000));
    editor = openEditor(2);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->text().isEmpty());
    // Escape must give up the editor without reporting: the count of edits at the end of the test
    // is still the one from row 1.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editorOpen(); }, 5000));

    // A discarded row, or a binary column, only selects.
    doubleClickCell(*table(), 4, 1);
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(table()->selection().rects(), (std::vector<GridRect>{{4, 4, 1, 1}}));
    inputs.binaryColumns = {QStringLiteral("c1")};
    view->setInputs(inputs);
    doubleClickCell(*table(), 5, 1);
    EXPECT_FALSE(editorOpen());
    // The grid as a whole is editable, so a cell that refuses an editor does not fall back to the
    // read-only popover either.
    EXPECT_EQ(table()->valuePopover(), nullptr);
    EXPECT_EQ(edits.size(), 1u);
}

TEST_F(ShownGrid, FindBarMarkedStaleAndGutterSized) {
    GridFindBar* bar = view->findBar();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(bar->height(), 0);
    // A search over the current rows makes the matches current, so the stale mark seen after the
    // new rows can come from that update alone.
    bar->search();
    EXPECT_FALSE(bar->matchesStale());
    inputs.rows = numberedRows(1000, QStringLiteral("v"));
    view->setInputs(inputs);
    EXPECT_TRUE(bar->matchesStale());
    // The number 1000 has four digits, which gives 4 × 8 + 14 = 46.
    EXPECT_EQ(view->gutter()->width(), 8 * 4 + 14);
    // QRect::right() is the last pixel inside, hence the + 1: the table starts directly after the
    // gutter, with neither a gap nor an overlap. The wait gives the layout time to take up the new
    // width.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return view->gutter()->geometry().right() + 1 == table()->geometry().left(); }, 5000));
    const QColor background = view->gutter()->grab().toImage().pixelColor(5, 100);
    EXPECT_EQ(background.rgb(), GridStyle::gutterBackground(view->gutter()->palette()).rgb());
    // Rows keep one height: "8" in the cell font plus 4.
    EXPECT_EQ(table()->rowHeight(0), int(std::ceil(QFontMetricsF(GridStyle::cellFont()).height())) + 4);
}

TEST_F(ShownGrid, ClickedCellStaysInViewThroughALayoutChangeSoonAfter) {
    // Asks for the whole row to be inside the viewport; a row cut by the lower edge counts as not
    // shown.
    auto rowShown = [&](int row) {
        return table()->viewport()->rect().contains(table()->visualRect(table()->gridModel()->index(row, 0)));
    };
    const int row = 14;
    ASSERT_TRUE(rowShown(row));
    click(row, 0);
    view->resize(900, 150);      // the pane shrinks, as when the row inspector opens below
    // Activating the layout applies the new size in this call, without going through the event
    // loop.
    view->layout()->activate();  // at once: the second after the click must not run out first
    ASSERT_LT(table()->viewport()->height(), 150);
    EXPECT_TRUE(rowShown(row));

    // Past a second the click no longer counts.
    table()->verticalScrollBar()->setValue(0);
    view->resize(900, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->viewport()->height() > 300; }, 5000));
    click(row, 0);
    // Just over the one second for which a click holds its cell in view; the wait must stay longer
    // than that span or the last two checks turn around.
    QTest::qWait(1100);
    view->resize(900, 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->viewport()->height() < 150; }, 5000));
    EXPECT_FALSE(rowShown(row));
    // Not only is the row out of view, the grid has not scrolled at all.
    EXPECT_EQ(table()->verticalScrollBar()->value(), 0);
}

TEST_F(ShownGrid, PaneFillWaitsForAWidth) {
    // A second view, not yet shown when its inputs change. The new names force a rebuild, so the
    // columns want filling while the pane has no settled width to fill.
    DataGridView hidden(inputs);
    GridInputs other = inputs;
    other.columns = {QStringLiteral("a"), QStringLiteral("b")};
    other.rows = {GridRow{QStringLiteral("1"), QStringLiteral("2")}};
    hidden.setInputs(other);
    EXPECT_TRUE(hidden.table()->pendingPaneFill());
    hidden.resize(800, 300);
    hidden.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hidden));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hidden.table()->pendingPaneFill(); }, 5000));
    // Filled at the first width the pane had; a scroll bar that went away since may add its own.
    const int scrollBar = hidden.table()->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    EXPECT_LE(totalWidth(*hidden.table()), hidden.table()->viewport()->width());
    // The lower bound allows for one scroll bar and two pixels: the fill is not repeated if the
    // bar disappears after it.
    EXPECT_GE(totalWidth(*hidden.table()), hidden.table()->viewport()->width() - scrollBar - 2);
}

// Rows that bring the vertical scroll bar with them: the columns fill the width the bar leaves,
// so the last one, right-aligned numbers included, is not cut under the bar.
TEST_F(ShownGrid, PaneFillLeavesRoomForTheScrollBarTheNewRowsBring) {
    GridInputs few;
    few.columns = names(2, QStringLiteral("f"));
    few.rows = numberedRows(2, QStringLiteral("f"), 2);
    view->setInputs(few);
    // The bar must be gone before the long list arrives. If it were still there, its width would
    // already be missing from the pane and the case under test would not arise.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !table()->verticalScrollBar()->isVisible(); }, 5000));
    GridInputs many;
    many.columns = {QStringLiteral("name"), QStringLiteral("price")};
    for (int r = 0; r < 200; ++r)
        many.rows.append(GridRow{QStringLiteral("item ") + QString::number(r), QStringLiteral("13.37")});
    // The names change along with the rows, so the columns are rebuilt and filled at a moment when
    // the bar is only just coming.
    view->setInputs(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->verticalScrollBar()->isVisible(); }, 5000));
    (void)QTest::qWaitFor([&] { return totalWidth(*table()) <= table()->viewport()->width(); }, 2000);
    EXPECT_LE(totalWidth(*table()), table()->viewport()->width());
    EXPECT_GE(totalWidth(*table()), table()->viewport()->width() - 2);
    // A range of zero means there is nothing to scroll sideways: had the columns been filled to
    // the width without the bar, the excess would show here.
    EXPECT_EQ(table()->horizontalScrollBar()->maximum(), 0);
    const QRect last = table()->visualRect(table()->gridModel()->index(0, 1));
    EXPECT_LE(last.right(), table()->viewport()->rect().right());
}

TEST_F(ShownGrid, KeyColumnsMarkHeadersAndWidenNarrowColumns) {
    inputs.columns = {QStringLiteral("i"), QStringLiteral("r")};
    inputs.rows = {GridRow{QStringLiteral("1"), QStringLiteral("2")}};
    view->setInputs(inputs);
    // Makes the column as narrow as the smallest measured width, so that the header with its key
    // mark needs more. The update that brings the key has to widen it although the column names
    // are the same.
    table()->setColumnWidth(0, 44);
    inputs.primaryKeyColumns = {QStringLiteral("i")};
    inputs.foreignKeyTargets = {{QStringLiteral("r"), QStringLiteral("t.id")}};
    view->setInputs(inputs);
    const auto& titles = table()->gridHeader()->titles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_TRUE(titles[0].primaryKey);
    EXPECT_FALSE(titles[1].foreignKey) << "no link mark while nobody can follow it";
    EXPECT_GE(table()->columnWidth(0), table()->headerWidth(0));
    // The foreign key target has been in the inputs since the previous update; offering the action
    // is what turns on the mark in the header and the link in the cell.
    inputs.actions = GridTableView::Action::followForeignKey;
    inputs.columnTints = {{QStringLiteral("r"), QColor(Qt::magenta)}};
    view->setInputs(inputs);
    EXPECT_TRUE(table()->gridHeader()->titles()[1].foreignKey);
    EXPECT_EQ(table()->gridHeader()->titles()[1].tint, QColor(Qt::magenta));
    EXPECT_TRUE(table()->gridModel()->look(0, 1).foreignKeyLink);
}

// The bounding box of the pixels in a cell that differ from its background, as drawn.
QRect inkIn(const QImage& image, const QRect& cell) {
    // One pixel near the corner stands for the background, so no text may reach it. A pixel counts
    // as ink when its three channel differences add up to more than 90, which leaves out faint
    // edge smoothing. The outermost pixels are skipped to keep grid lines out, and a cell without
    // ink gives an empty rectangle. Cell coordinates are used as image pixels, which holds at a
    // device pixel ratio of 1.
    const QColor bg = image.pixelColor(cell.left() + 1, cell.top() + 2);
    QRect box;
    for (int y = cell.top() + 1; y < cell.bottom(); ++y)
        for (int x = cell.left() + 1; x < cell.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - bg.red()) + std::abs(p.green() - bg.green()) + std::abs(p.blue() - bg.blue()) > 90)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}

// One clearly red pixel is enough. Unlike the ink search this one includes the border pixels of
// the area.
bool hasRedIn(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() > 180 && p.green() < 120 && p.blue() < 120) return true;
        }
    return false;
}

TEST_F(ShownGrid, PaintsNumbersRightNullsFaintAndDiscardedRowsRed) {
    inputs.columns = {QStringLiteral("n"), QStringLiteral("t")};
    inputs.rows = {GridRow{QStringLiteral("12.5000000"), QStringLiteral("abc")},
                   GridRow{std::nullopt, QStringLiteral("abc")}, GridRow{QStringLiteral("7"), QStringLiteral("abc")}};
    inputs.discardedRows = {2};
    view->setInputs(inputs);
    // Set after the update, since new names rebuild the columns and would discard widths set
    // earlier. 150 leaves room beside both texts, so left and right alignment can be told apart.
    for (int c = 0; c < 2; ++c) table()->setColumnWidth(c, 150);
    const QImage image = table()->viewport()->grab().toImage();
    auto cell = [&](int row, int column) { return table()->visualRect(table()->gridModel()->index(row, column)); };

    const QRect number = inkIn(image, cell(0, 0));
    const QRect text = inkIn(image, cell(0, 1));
    ASSERT_FALSE(number.isEmpty());
    ASSERT_FALSE(text.isEmpty());
    // The text ends 6 pixels before the cell's edge; the 3 pixels of play take up the side
    // bearings of the glyphs.
    EXPECT_NEAR(number.right(), cell(0, 0).right() - 6, 3) << "numbers end at the right padding";
    EXPECT_NEAR(text.left(), cell(0, 1).left() + 6, 3) << "texts start at the left padding";
    // "12.5" is narrower than the raw "12.5000000" would be.
    EXPECT_LT(number.width(), QFontMetrics(GridStyle::cellFont()).horizontalAdvance(QStringLiteral("12.5000000")) - 10);
    // The NULL is drawn, but fainter than a value.
    auto darkest = [&](const QRect& area) {
        int least = 255;
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            for (int x = area.left() + 1; x < area.right(); ++x)
                least = std::min(least, image.pixelColor(x, y).lightness());
        return least;
    };
    EXPECT_FALSE(inkIn(image, cell(1, 0)).isEmpty());
    EXPECT_GT(darkest(cell(1, 0)), darkest(cell(0, 0)) + 60);
    EXPECT_FALSE(hasRedIn(image, cell(0, 1)));
    // Red appears in both columns of row 2, as a discarded row is marked across its cells and not
    // just in one.
    EXPECT_TRUE(hasRedIn(image, cell(2, 0)));
    EXPECT_TRUE(hasRedIn(image, cell(2, 1)));
}

TEST_F(ShownGrid, BreaksTabsAndNulDrawAsBlanksOnOneLine) {
    QString nul = QStringLiteral("x y");
    // The NUL replaces the blank in the middle of a string that already has its length, so it is a
    // real character of the text and not its end.
    nul[1] = QChar(0);
    inputs.columns = {QStringLiteral("t")};
    // Rows of the same parity share a background: compare rows 0, 2, 4 and 6.
    inputs.rows = {GridRow{QStringLiteral("x y")},
                   GridRow{},
                   GridRow{QStringLiteral("x\ny")},
                   GridRow{},
                   GridRow{QStringLiteral("x\ty")},
                   GridRow{},
                   GridRow{nul}};
    view->setInputs(inputs);
    const QImage image = table()->viewport()->grab().toImage();
    auto cellImage = [&](int row) { return image.copy(table()->visualRect(table()->gridModel()->index(row, 0))); };
    const QImage plain = cellImage(0);
    // Compared pixel by pixel with the plain blank, so a replacement of another width, a second
    // line or a box for the missing glyph would all show.
    EXPECT_EQ(cellImage(2), plain);
    EXPECT_EQ(cellImage(4), plain);
    EXPECT_EQ(cellImage(6), plain);
    // The stored value keeps its break.
    EXPECT_EQ(*table()->cellValue(2, 0), QStringLiteral("x\ny"));
}

}  // namespace data_grid_view_test

namespace data_grid_view_test {

// The grid paints its cells and fills its lines itself; Qt's own table painting (the grid given
// a pen) is the reference: the same pixels over the whole viewport and over parts of it, scrolled
// by part of a row and a column, in both directions, with columns narrower and wider than the
// pane, over NULLs, key columns, staged and discarded rows, changed cells and a selection.
TEST_F(ShownGrid, OwnPaintingMatchesQtsTablePainting) {
    inputs.columns = names(12);
    inputs.rows = numberedRows(300, QStringLiteral("value "), 12);
    // Every seventh row gets one NULL, in column row mod 12: row 0 in column 0, row 7 in column 7,
    // row 14 in column 2. They are thus spread over the columns.
    for (int r = 0; r < 300; r += 7) inputs.rows[r][std::size_t(r % 12)] = std::nullopt;
    inputs.primaryKeyColumns = {QStringLiteral("c0")};
    inputs.isEditable = true;
    inputs.discardedRows = {40, 41};
    inputs.changedCells = {GridCellKey{42, QStringLiteral("c3")}};
    inputs.insertRowStart = 290;
    view->setInputs(inputs);
    click(40, 2);
    // The span asked for, rows 40 to 44 and columns 2 to 5, crosses the discarded rows 40 and 41
    // and the changed cell in row 42, so several cell states meet in one place.
    click(44, 5, Qt::ShiftModifier);
    // The image starts transparent, so a pixel that one of the two ways leaves unpainted shows up
    // as a difference. Passing the region's own top-left as the offset keeps each part at its
    // place in the viewport.
    const auto render = [&](const QRegion& region) {
        QImage image(table()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        table()->viewport()->render(&image, region.boundingRect().topLeft(), region);
        return image;
    };
    const QRect whole = table()->viewport()->rect();
    // The whole pane, an off-grid rectangle that cuts through cells, and two crossing bands whose
    // union is no rectangle, so painting must follow the region and not just its bounding box.
    const std::vector<QRegion> regions = {QRegion(whole), QRegion(QRect(13, 7, 301, 95)),
                                          QRegion(QRect(0, 40, whole.width(), 33)) + QRegion(QRect(250, 0, 77, 400))};
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        table()->setLayoutDirection(direction);
        for (const int narrow : {0, 1}) {
            // The narrow widths add up to 12 × 40 + 66 = 546, less than the pane, so there is
            // empty space beside the columns. The wide ones add up to 12 × 97 + 3 × 66 = 1362,
            // more than the view's 900, so there is something to scroll sideways.
            for (int c = 0; c < 12; ++c) table()->setColumnWidth(c, narrow ? 40 + c : 97 + 3 * c);
            table()->verticalScrollBar()->setValue(737);
            table()->horizontalScrollBar()->setValue(narrow ? 0 : 61);
            for (std::size_t r = 0; r < regions.size(); ++r) {
                SCOPED_TRACE("direction " + std::to_string(int(direction)) + " narrow " + std::to_string(narrow) +
                             " region " + std::to_string(r));
                // Without a pen Qt draws no lines and the grid's own filling has to supply them;
                // with a solid pen Qt strokes them itself. The style is put back afterwards so the
                // next region starts from the grid's own painting.
                table()->setGridStyle(Qt::NoPen);
                const QImage filled = render(regions[r]);
                table()->setGridStyle(Qt::SolidLine);
                const QImage stroked = render(regions[r]);
                table()->setGridStyle(Qt::NoPen);
                EXPECT_TRUE(filled == stroked);
            }
        }
    }
}

// New rows under the same columns repaint only the band the old rows and the new cover: what the
// window then holds is what a fresh painting of the whole grid and its gutter shows, whether the
// rows grow, shrink, stay as many or go, scrolled or not.
TEST_F(ShownGrid, NewRowsUnderTheSameColumnsLeaveNothingOfTheOld) {
    struct Case {
        int before, after, scroll;
    };
    // The numbers are the rows before, the rows after and the scroll position. The cases cover
    // growing, shrinking, an equal count and an empty grid at either end; 9 to 120 also goes from
    // rows that fit the pane to rows that do not.
    const Case cases[] = {{5, 2, 0},  {2, 5, 0},       {1, 1, 0},      {3, 0, 0},  {0, 4, 0},
                          {12, 9, 0}, {200, 200, 120}, {200, 150, 60}, {9, 120, 0}};
    // Several rounds, because handling one batch of events can post further ones, such as a layout
    // that asks for a repaint.
    const auto settle = [] {
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    };
    const auto held = [&] {
        settle();
        // Takes what the window already holds, without asking the widgets to paint; a band that
        // was never repainted therefore still shows the old rows. The common format keeps alpha
        // out of the comparison.
        return view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " to " + std::to_string(c.after) + " rows, scrolled " +
                     std::to_string(c.scroll));
        inputs.rows = numberedRows(c.before, QStringLiteral("old value "));
        view->setInputs(inputs);
        table()->verticalScrollBar()->setValue(c.scroll);
        // The old rows must really have reached the window before they are replaced. Without this
        // the two updates could end in a single painting, and there would be nothing old to leave
        // behind.
        settle();
        // The new texts are shorter than the old ones, so remains of an old value would stick out
        // to the right of the new.
        inputs.rows = numberedRows(c.after, QStringLiteral("new "));
        view->setInputs(inputs);
        const QImage window = held();
        ASSERT_FALSE(window.isNull());
        // Here the view paints itself anew into a pixmap, which gives the reference. The window's
        // content was taken before this, so the full painting cannot have a part in it.
        const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(window.size(), fresh.size());
        EXPECT_TRUE(window == fresh);
    }
}

}  // namespace data_grid_view_test
