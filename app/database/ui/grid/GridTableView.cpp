/*
 * Shows query results as a table with its own cell selection, painting, column sizing and
 * commands. The owner pushes state in through setInputs and hears back through signals: an edit, a
 * sort or a row command is announced here, not carried out. The selection is kept in selection_,
 * with anchor_ as the fixed corner of a range and active_ as the moving one; mouse, keys and menu
 * change them and finish with selectionDidChange, which repaints grid and gutter. New rows or
 * columns reset all three and close an open menu.
 */
#include "database/ui/grid/GridTableView.h"
#include "database/session/SqlEngineSpec.h"

#include "database/grid/GridCellFormat.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/grid/GridFindBar.h"
#include "database/ui/grid/GridHeaderView.h"
#include "database/ui/grid/GutterView.h"
#include "common/MonospaceFont.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A click is kept in view through a layout change only this soon after it.
constexpr qint64 gridRevealWindowMs = 1000;

// True when a number in the JSON text has more digits than a double or a 64-bit integer keeps,
// so that writing the parsed document back would show a different number.
bool gridJsonLosesDigits(const QString& text) {
    // Digits inside a string are plain text and are kept as written, so the scan tracks whether it
    // is within quotes.
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (inString) {
            if (ch == QLatin1Char('\\'))
                ++i;
            else if (ch == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (ch == QLatin1Char('"')) {
            inString = true;
            continue;
        }
        if (!ch.isDigit()) continue;
        int digits = 0;
        // A point, an exponent or a sign inside the number marks it as a double. Its exponent
        // digits and leading zeros count too, so the test errs on the side of keeping the text as
        // it is.
        bool integer = true;
        for (; i < text.size(); ++i) {
            const QChar d = text[i];
            if (d.isDigit()) {
                ++digits;
            } else if (d == QLatin1Char('.') || d == QLatin1Char('e') || d == QLatin1Char('E') ||
                       d == QLatin1Char('+') || d == QLatin1Char('-')) {
                integer = false;
            } else {
                break;
            }
        }
        // The outer loop steps on by one, so without this the character that ended the number
        // would be passed over.
        --i;
        // Eighteen digits fit any 64-bit integer and fifteen survive a double.
        // 1234567890123456789, with 19, counts as lossy, and so does 0.1234567890123456, with 17.
        if (digits > (integer ? 18 : 15)) return true;
    }
    return false;
}

}  // namespace

GridTableView::GridTableView(QWidget* parent) : QTableView(parent) {
    model_ = new GridModel(this);
    header_ = new GridHeaderView(this);
    setHorizontalHeader(header_);
    setModel(model_);
    header_->setMinimumSectionSize(GridMetrics::minColumnWidth);
    header_->setDefaultSectionSize(GridMetrics::newColumnWidth);
    header_->setStretchLastSection(false);
    header_->setSectionsClickable(false);
    connect(header_, &QHeaderView::sectionClicked, this, &GridTableView::headerClicked);

    // The delegate's constructor connects to the grid's model, which must exist by now.
    delegate_ = new GridDelegate(this);
    setItemDelegate(delegate_);

    // The gutter stands in for the row header; rows keep one fixed height.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(GridStyle::rowHeight());
    rows->setDefaultSectionSize(GridStyle::rowHeight());
    rows->setSectionResizeMode(QHeaderView::Fixed);

    // The grid draws its own selection and starts editing only where it decides to.
    setSelectionMode(QAbstractItemView::NoSelection);
    // Without triggers the view opens no editor on its own; edit() is called for a double-click,
    // for Return and from the menu.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setShowGrid(true);
    // No pen: paintEvent paints the cells itself and fills the lines as one-pixel rectangles
    // (Qt strokes each through its rasteriser).
    setGridStyle(Qt::NoPen);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setFont(GridStyle::cellFont());
    setFocusPolicy(Qt::StrongFocus);
    // Watched for its Resize and Show events, which drive the filling of the pane and the scroll
    // back to a clicked cell.
    viewport()->installEventFilter(this);

    model_->setEditSink([this](int row, int column, const QString& text) { commitEdit(row, column, text); });
}

GridTableView::~GridTableView() = default;

void GridTableView::paintEvent(QPaintEvent* event) {
    // Given a pen, the grid is painted by Qt's own table painting, the reference for this one.
    if (gridStyle() != Qt::NoPen) return QTableView::paintEvent(event);
    // What Qt's painting does, without its style option and style call for every cell: each
    // cell's row panel (the alternate base) and its delegate, then the lines under each row and
    // at the end of each column, filled rather than stroked.
    QHeaderView* rows = verticalHeader();
    QHeaderView* columns = horizontalHeader();
    if (rows->count() == 0 || columns->count() == 0) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor lineColor =
        QColor::fromRgba(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    // As the row panel picks its colour group, and as each enabled cell is handed to its delegate.
    QPalette::ColorGroup panelGroup = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    // In a window that is not active the panel takes its inactive colours, while the cells below
    // keep the normal group; the delegate tells focus apart by itself.
    if (panelGroup == QPalette::Normal && !(option.state & QStyle::State_Active)) panelGroup = QPalette::Inactive;
    const QBrush alternateBrush = option.palette.brush(panelGroup, QPalette::AlternateBase);
    if (option.state & QStyle::State_Enabled) option.palette.setCurrentColorGroup(QPalette::Normal);
    const bool alternate = alternatingRowColors();
    const bool rightToLeft = isRightToLeft();
    // The last pixel the columns cover, left to right: 300 of columns scrolled by 50 end at 249.
    // Beyond it neither cells nor lines are painted.
    const int lastX = columns->length() - columns->offset() - (rightToLeft ? 0 : 1);
    const int lastY = rows->length() - rows->offset() - 1;
    // A cell under two of the painted rectangles is painted once, as Qt marks it.
    const int firstVisualRow = std::max(rows->visualIndexAt(0), 0);
    int lastVisualRow = rows->visualIndexAt(rows->viewport()->height());
    // No row reaches the bottom edge, so the block ends one past the last row; the spare row of
    // flags stays unused.
    if (lastVisualRow == -1) lastVisualRow = model_->rowCount();
    int firstVisualColumn = columns->visualIndexAt(0);
    int lastVisualColumn = columns->visualIndexAt(columns->viewport()->width());
    if (rightToLeft) std::swap(firstVisualColumn, lastVisualColumn);
    if (firstVisualColumn == -1) firstVisualColumn = 0;
    if (lastVisualColumn == -1) lastVisualColumn = columns->count() - 1;
    const int drawnColumns = lastVisualColumn - firstVisualColumn + 1;
    std::vector<char> drawn(std::size_t(std::max(0, (lastVisualRow - firstVisualRow + 1) * drawnColumns)));
    QPainter painter(viewport());
    for (QRect area : event->region()) {
        area.setBottom(std::min(area.bottom(), lastY));
        if (rightToLeft)
            area.setLeft(std::max(area.left(), viewport()->width() - lastX));
        else
            area.setRight(std::min(area.right(), lastX));
        if (!area.isValid()) continue;
        int bottom = rows->visualIndexAt(area.bottom());
        if (bottom == -1) bottom = rows->count() - 1;
        const int top = rows->visualIndexAt(area.top());
        if (top == -1 || top > bottom) continue;
        int left = columns->visualIndexAt(area.left());
        int right = columns->visualIndexAt(area.right());
        if (rightToLeft) std::swap(left, right);
        if (left == -1) left = 0;
        if (right == -1) right = columns->count() - 1;
        // Stripes go by visual position, with odd rows shaded, so a repaint that starts in the
        // middle of the grid shades the same rows.
        bool alternateRow = alternate && (top & 1);
        for (int visualRow = top; visualRow <= bottom; ++visualRow) {
            const int row = rows->logicalIndex(visualRow);
            if (rows->isSectionHidden(row)) continue;
            const int rowY = rowViewportPosition(row);
            // The last pixel of a row and of a column belongs to the grid line, so the cell is one
            // smaller each way.
            const int rowH = rowHeight(row) - 1;
            option.features.setFlag(QStyleOptionViewItem::Alternate, alternateRow);
            for (int visualColumn = left; visualColumn <= right; ++visualColumn) {
                // With the block starting at row 10 and column 2 and 5 columns wide, the cell at
                // row 12, column 4 has flag 2 * 5 + 4 - 2 = 12.
                const long long bit =
                    (long long)(visualRow - firstVisualRow) * drawnColumns + visualColumn - firstVisualColumn;
                if (bit < 0 || bit >= (long long)drawn.size() || drawn[std::size_t(bit)]) continue;
                drawn[std::size_t(bit)] = 1;
                const int column = columns->logicalIndex(visualColumn);
                if (columns->isSectionHidden(column)) continue;
                option.rect =
                    QRect(columnViewportPosition(column) + (rightToLeft ? 1 : 0), rowY, columnWidth(column) - 1, rowH);
                // The stripe goes under the delegate's painting, whose change tint is translucent
                // and leaves the stripe visible.
                if (alternateRow) painter.fillRect(option.rect, alternateBrush);
                delegate_->paint(&painter, option, model_->index(row, column));
            }
            alternateRow = alternate && !alternateRow;
        }
        for (int visual = top; visual <= bottom; ++visual) {
            const int row = rows->logicalIndex(visual);
            if (rows->isSectionHidden(row)) continue;
            const int y = rowViewportPosition(row) + rowHeight(row) - 1;
            painter.fillRect(QRect(area.left(), y, area.width(), 1), lineColor);
        }
        for (int visual = left; visual <= right; ++visual) {
            const int column = columns->logicalIndex(visual);
            if (columns->isSectionHidden(column)) continue;
            int x = columnViewportPosition(column);
            // Left to right the line is the column's last pixel; right to left it is the first,
            // which is why the cell's rectangle is shifted by 1 there.
            if (!rightToLeft) x += columnWidth(column) - 1;
            painter.fillRect(QRect(x, area.top(), 1, area.height()), lineColor);
        }
    }
}

void GridTableView::setOfferedActions(Actions actions) {
    offered_ = actions;
    // The link look of foreign-key cells follows the offer, so a cell does not look like a link
    // that nothing would follow.
    model_->setLinksShown(offers(Action::followForeignKey));
}

std::optional<QString> GridTableView::cellValue(int row, int column) const {
    const auto* value = model_->cellValue(row, column);
    if (!value) return std::nullopt;
    return *value;
}

// Hands the content to the model and resets what depended on the old one just if it differs.
// Inputs that bring the same columns and rows again leave selection, widths and scroll position
// alone; the sort mark and the wished-for cell are looked at either way.
void GridTableView::setData(const QStringList& columns, const GridRows& rows) {
    const int rowsLengthBefore = verticalHeader()->length();
    const GridModel::Change change = model_->setContent(columns, rows);
    if (change.columns || change.rows) {
        if (change.columns) rebuildColumns();
        // The selection names cells by position, and the positions now hold other values. The
        // multi-row flag is cleared without a signal.
        selection_.clear();
        reportedMultiRow_ = false;
        anchor_.reset();
        active_.reset();
        // A menu still open would act on whatever row now sits at its cell.
        menuCell_.reset();
        if (openMenu_) openMenu_->close();
        if (findBar) {
            findBar->markMatchesStale();
            // An open find bar searches the new rows and selects its first match, if there is one;
            // the selection is then no longer empty, so applyDesiredSelectedCell leaves it alone.
            if (findBar->isOpen()) findBar->search();
        }
        // With the same columns, below both the old rows and the new the grid and its gutter paint
        // nothing, so only the band they cover is painted again (a one-row result repaints one row).
        std::optional<int> rowsBottom;
        if (!change.columns)
            rowsBottom = std::max(rowsLengthBefore, verticalHeader()->length()) - verticalHeader()->offset();
        // Going from 400 of rows to 20, unscrolled, repaints the top 400: the old rows below the
        // new ones must be wiped too.
        if (rowsBottom)
            viewport()->update(QRect(0, 0, viewport()->width(), std::clamp(*rowsBottom, 0, viewport()->height())));
        else
            viewport()->update();
        if (gutter) gutter->updateWidth(rows.size(), rowsBottom);
        // Widths and scroll position start over when the columns are new. Other rows under the
        // same columns leave the widths as they are.
        if (change.columns && !rows.isEmpty()) {
            horizontalScrollBar()->setValue(0);
            verticalScrollBar()->setValue(0);
            autosizeColumnsToContent();
        }
    }
    syncSortIndicator();
    applyDesiredSelectedCell();
}

void GridTableView::rebuildColumns() {
    suppressSortCallback_ = true;
    // Forgotten so that syncSortIndicator sees a difference and places the mark again: the same
    // sort column may sit at another section now.
    shownSort_.reset();
    header_->setSortMark(std::nullopt);
    suppressSortCallback_ = false;
    // Whether headers can be clicked is settled when columns are built, which is why setInputs
    // sets the offered actions before the data.
    columnsSortable_ = offers(Action::sort);
    header_->setSectionsClickable(columnsSortable_);
    for (int c = 0; c < model_->columnCount(); ++c) header_->resizeSection(c, GridMetrics::newColumnWidth);
    // A fill still waiting was meant for the old columns; autosizing asks for a new one if the
    // pane has no width yet.
    pendingPaneFill_ = false;
    Q_EMIT columnsRebuilt();
}

// Takes the whole state in a fixed order. Actions, wished-for sort, wished-for cell and edit state
// are stored first because setData builds the columns, places the sort mark and selects the cell
// with them in place. Tints and the second header refresh follow it, since they go by the new
// column names.
void GridTableView::setInputs(const GridInputs& in) {
    // What the columns are built with comes before the data.
    sqlTableName_ = in.sqlTableName;
    quoting_ = in.quoting;
    binaryColumns_ = in.binaryColumns;
    lockedCells_ = in.lockedCells;
    columnTypes_ = in.columnTypes;
    setOfferedActions(in.actions);
    if (in.sortColumn && !in.sortColumn->isEmpty())
        desiredSort_ = GridSort{*in.sortColumn, in.sortAscending};
    else
        desiredSort_.reset();
    if (model_->setKeyColumns(in.primaryKeyColumns, in.foreignKeyTargets)) {
        refreshHeaders();
        for (int c = 0; c < model_->columnCount(); ++c) {
            const int needed = headerWidth(c);
            // Columns grow to fit a new mark but do not shrink, so a width the person has dragged
            // wider stays.
            if (header_->sectionSize(c) < needed) header_->resizeSection(c, needed);
        }
        viewport()->update();
    }
    valueTabRows_ = in.valueTabRows;
    desiredSelectedCell_ = in.selectedCell;
    model_->setEditState(GridEditState{in.isEditable, in.pendingEdits, in.insertRowStart, in.discardedRows});
    if (model_->setChangedCells(in.changedCells)) viewport()->update();

    setData(in.columns, in.rows);
    columnTints_ = in.columnTints;
    refreshHeaders();
    model_->setAbsentText(in.absentText);
    model_->setTypedNullCells(in.typedNullCells);
}

void GridTableView::refreshHeaders() {
    std::vector<GridHeaderView::Title> titles;
    const QStringList& names = model_->columns();
    titles.reserve(std::size_t(names.size()));
    for (int c = 0; c < names.size(); ++c) {
        GridHeaderView::Title t;
        t.name = names[c];
        t.primaryKey = model_->isPrimaryKeyColumn(c);
        // The link mark appears where following is offered; headerWidth counts marks by the same
        // rule, and the two must agree or a title is cut.
        t.foreignKey = offers(Action::followForeignKey) && model_->isForeignKeyColumn(c);
        const auto tint = columnTints_.constFind(names[c]);
        if (tint != columnTints_.cend()) t.tint = *tint;
        titles.push_back(std::move(t));
    }
    header_->setTitles(std::move(titles));
}

// The width a column needs for its title and marks, and for sorting where it is offered; a column
// out of range gets the minimum.
int GridTableView::headerWidth(int column) const {
    if (column < 0 || column >= model_->columnCount()) return GridMetrics::minColumnWidth;
    const QFontMetricsF metrics(GridStyle::headerFont());
    const int title = int(std::ceil(metrics.horizontalAdvance(model_->columns()[column])));
    const int marks = int(model_->isPrimaryKeyColumn(column)) +
                      int(offers(Action::followForeignKey) && model_->isForeignKeyColumn(column));
    return GridMetrics::headerWidth(title, marks, offers(Action::sort));
}

// Sizes columns from the header and a sample of the first rows, then lets the pane fill share out
// any spare width. It runs for new columns and from the menu.
void GridTableView::autosizeColumnsToContent() {
    const int columns = model_->columnCount();
    if (columns > GridMetrics::measuredColumnLimit) {
        // Beyond the limit no text is measured: the columns share one width and the pane is not
        // filled.
        for (int c = 0; c < columns; ++c) header_->resizeSection(c, GridMetrics::manyColumnsWidth);
        return;
    }
    const int cap = GridMetrics::sizingCap(GridStyle::digitWidth());
    const int charLimit = GridMetrics::sizingCharLimit(cap);
    const QFontMetrics metrics(GridStyle::cellFont());
    const GridRows& rows = model_->rows();
    const int sample = std::min<int>(int(rows.size()), GridCellFormat::sampledRows);
    for (int c = 0; c < columns; ++c) {
        // Compared without the cell padding, as the bare texts below are.
        int widest = headerWidth(c) - GridMetrics::cellPadding;
        for (int r = 0; r < sample && widest <= cap; ++r) {
            const GridRow& row = rows[r];
            // A row shorter than the column list and a NULL add nothing to the width.
            if (std::size_t(c) >= row.size() || !row[std::size_t(c)]) continue;
            const QString& value = *row[std::size_t(c)];
            // Measuring at most charLimit characters keeps a value of many kilobytes from costing
            // more than a line of text.
            widest =
                std::max(widest, metrics.horizontalAdvance(value, int(std::min<qsizetype>(value.size(), charLimit))));
        }
        header_->resizeSection(c, GridMetrics::sizedWidth(widest, cap));
    }
    fillPaneWidth();
}

bool GridTableView::paneHasWidth() const { return isVisible() && viewport()->width() > 0; }

// Spreads the spare width over the columns in proportion to their sizes: 100 and 200 in a pane of
// 450 have 150 to share and become 150 and 300. Columns that already reach the pane's width stay
// as they are. The sizes before and after are remembered for refillNarrowedPane.
void GridTableView::fillPaneWidth() {
    if (!paneHasWidth()) {
        // A hidden pane has no width to fill yet; a later Show or Resize of the viewport makes up
        // for it.
        pendingPaneFill_ = true;
        return;
    }
    const int columns = model_->columnCount();
    std::vector<int> sizes;
    long long total = 0;
    for (int c = 0; c < columns; ++c) {
        sizes.push_back(header_->sectionSize(c));
        total += sizes.back();
    }
    const int width = viewport()->width();
    filledSizes_.clear();
    if (total <= 0 || total >= width) return;
    const long long spare = width - total;
    // Whole-number division rounds the shares down, so the columns may end a few pixels short but
    // do not pass the edge.
    for (int c = 0; c < columns; ++c)
        header_->resizeSection(c, sizes[std::size_t(c)] + int(spare * sizes[std::size_t(c)] / total));
    fillBaseSizes_ = std::move(sizes);
    filledSizes_ = sectionSizes();
    filledWidth_ = width;
}

std::vector<int> GridTableView::sectionSizes() const {
    std::vector<int> sizes;
    for (int c = 0; c < model_->columnCount(); ++c) sizes.push_back(header_->sectionSize(c));
    return sizes;
}

void GridTableView::refillNarrowedPane() {
    // The pane narrowed after the fill (the scroll bar the new rows need, or a wider gutter,
    // arrives a turn of the event loop later): columns the person has not resized since are
    // filled again to the width now shown, so the last one does not end under the bar.
    if (filledSizes_.empty() || viewport()->width() >= filledWidth_ || sectionSizes() != filledSizes_) return;
    // A copy, because fillPaneWidth replaces the member. The columns first go back to their sizes
    // before the fill: with 100 and 200 and the pane now 435, the shares are 45 and 90, giving 145
    // and 290.
    const std::vector<int> base = fillBaseSizes_;
    for (int c = 0; c < int(base.size()); ++c) header_->resizeSection(c, base[std::size_t(c)]);
    fillPaneWidth();
}

std::optional<GridSort> GridTableView::shownSort() const { return shownSort_; }

// Brings the mark in line with the sort the inputs name. If the owner answered a click with
// another sort, this puts the mark back to that one; a sort column missing among the shown ones
// leaves no mark.
void GridTableView::syncSortIndicator() {
    if (shownSort_ == desiredSort_) return;
    suppressSortCallback_ = true;
    shownSort_ = desiredSort_;
    const int section = shownSort_ ? int(model_->columns().indexOf(shownSort_->column)) : -1;
    header_->setSortMark(section >= 0 ? std::optional(GridHeaderView::SortMark{section, shownSort_->ascending})
                                      : std::nullopt);
    suppressSortCallback_ = false;
}

void GridTableView::headerClicked(int section) {
    if (!columnsSortable_ || section < 0 || section >= model_->columnCount()) return;
    const QString& name = model_->columns()[section];
    // The first click on a header sorts ascending; the next one on the same header reverses.
    const bool ascending = shownSort_ && shownSort_->column == name ? !shownSort_->ascending : true;
    // Shown at once, before the owner has sorted: the next inputs confirm the mark, or
    // syncSortIndicator replaces it.
    shownSort_ = GridSort{name, ascending};
    header_->setSortMark(GridHeaderView::SortMark{section, ascending});
    if (suppressSortCallback_) return;
    if (offers(Action::sort)) Q_EMIT sortRequested(name, ascending);
}

// Ends a change of the selection by mouse, key or menu. The signal tells just the crossing between
// one row and several: growing from two rows to three emits nothing.
void GridTableView::selectionDidChange() {
    viewport()->update();
    if (gutter) gutter->update();
    const bool multi = selection_.spansMultipleRows();
    if (multi == reportedMultiRow_) return;
    reportedMultiRow_ = multi;
    Q_EMIT multiRowSelectionChanged(multi);
}

// Selects one cell and scrolls to it, as the find bar does for a match. It does not check the
// range, so the caller passes a cell the model holds.
void GridTableView::selectCell(int row, int column) {
    anchor_ = active_ = GridCell{row, column};
    selection_.set({row, row, column, column});
    scrollTo(model_->index(row, column));
    selectionDidChange();
}

void GridTableView::selectRowRange(int from, int to, bool extend) {
    setFocus(Qt::OtherFocusReason);
    const int columns = model_->columnCount();
    selection_.selectRows(from, to, columns, extend);
    // Anchor and active cell sit at opposite ends of the range, so a shift-click or shift-arrow
    // afterwards starts from the first row given.
    anchor_ = GridCell{from, 0};
    active_ = GridCell{to, columns > 0 ? columns - 1 : 0};
    selectionDidChange();
}

void GridTableView::applyDesiredSelectedCell() {
    // The wish yields to a selection that is already there, so inputs arriving later do not pull
    // the person's selection away.
    if (!desiredSelectedCell_ || !selection_.isEmpty()) return;
    const GridCell cell = *desiredSelectedCell_;
    if (cell.row < 0 || cell.row >= model_->rowCount() || cell.column < 0 || cell.column >= model_->columnCount())
        return;
    // Set directly, without selectionDidChange: a single cell does not span rows, so there is no
    // change to announce.
    selection_.set({cell.row, cell.row, cell.column, cell.column});
    anchor_ = active_ = cell;
    viewport()->update();
    if (gutter) gutter->update();
}

// Focus alone is not enough: the delegate shows the strong selection colour while this is true,
// and a window in the background gets the faint one.
bool GridTableView::isFocused() const { return hasFocus() && window()->isActiveWindow(); }

// An edit is refused in a read-only grid, outside the model's cells, in a discarded row, in a
// binary column and in a locked cell. A double-click, Return, the menu and the final commit ask
// here.
bool GridTableView::canEditCell(int row, int column) const {
    const GridEditState& edit = model_->editState();
    if (!edit.editable) return false;
    if (row < 0 || row >= model_->rowCount() || column < 0 || column >= model_->columnCount()) return false;
    if (edit.discardedRows.contains(row)) return false;
    const QString& name = model_->columns()[column];
    return !binaryColumns_.contains(name) && !lockedCells_.contains(GridCellKey{row, name});
}

void GridTableView::commitEdit(int row, int column, const QString& text) {
    // Checked again, as new inputs may have locked the cell while its editor was open.
    if (!canEditCell(row, column)) return;
    // An emptied editor sends an empty text, which is not NULL; setMenuCellNull sends that as an
    // absent value.
    Q_EMIT cellEdited(row, model_->columns()[column], std::optional<QString>(text));
}

QString GridTableView::popoverText(const std::optional<QString>& value, const QString& absentText) {
    if (!value) {
        if (absentText == QLatin1String("NULL")) return absentText;
        // Any other text, such as "missing", is explained: "missing: this item does not have the
        // attribute."
        return absentText + QStringLiteral(": this item does not have the attribute.");
    }
    const QString& text = *value;
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace()) ++first;
    // Objects and arrays alone are laid out again; a bare number or word is shown as stored.
    if (first < text.size() && (text[first] == QLatin1Char('{') || text[first] == QLatin1Char('['))) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && (doc.isObject() || doc.isArray()) &&
            !gridJsonLosesDigits(text)) {
            QString pretty = QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
            while (pretty.endsWith(QLatin1Char('\n'))) pretty.chop(1);
            return pretty;
        }
    }
    return text;
}

void GridTableView::showValuePopover(int row, int column) {
    if (valuePopover_) valuePopover_->close();
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setObjectName(QStringLiteral("gridValuePopover"));
    popover->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit(popover);
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    QFont mono = monospaceFont();
    mono.setPointSizeF(12 * 0.75);
    text->setFont(mono);
    text->document()->setDocumentMargin(8);
    text->setPlainText(popoverText(cellValue(row, column), model_->absentText()));
    layout->addWidget(text);
    popover->resize(440, 280);
    const QRect cell = visualRect(model_->index(row, column));
    // A popup is placed in screen coordinates. bottomLeft() is still inside the cell, so the extra
    // 1 puts the popover just under it.
    popover->move(viewport()->mapToGlobal(cell.bottomLeft() + QPoint(0, 1)));
    valuePopover_ = popover;
    popover->show();
}

QFrame* GridTableView::valuePopover() const {
    return valuePopover_ && valuePopover_->isVisible() ? valuePopover_.data() : nullptr;
}

std::optional<GridCell> GridTableView::cellAt(const QPoint& pos, bool clampRow) const {
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    if (columns == 0 || rows == 0) return std::nullopt;
    // rowAt gives -1 where there is no row: a drag takes the nearest one instead, while a press
    // there hits no cell.
    int row = rowAt(pos.y());
    if (row < 0) {
        if (!clampRow) return std::nullopt;
        row = pos.y() < 0 ? 0 : rows - 1;
    }
    // Past the last column counts as the last one, before the first as the first.
    int column = columnAt(pos.x());
    if (column < 0) column = pos.x() < 0 ? 0 : columns - 1;
    return GridCell{row, column};
}

// Shared start of a press and a double-click: takes the focus, finds the cell and remembers it, so
// that a resize soon after the click does not leave it out of view.
std::optional<GridCell> GridTableView::pressedCell(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const auto cell = cellAt(event->position().toPoint(), false);
    if (!cell) {
        // Below the last row: nothing selected; the anchor stays for a later shift-click.
        selection_.clear();
        selectionDidChange();
        return std::nullopt;
    }
    pendingReveal_ = cell;
    pendingRevealClock_.start();
    return cell;
}

void GridTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto cell = pressedCell(event);
    if (!cell) return;
    lastClickRow_ = cell->row;
    lastClickColumn_ = cell->column;
    press(*cell, event->modifiers());
}

// Qt sends this in place of the second press, so a quick click on another cell also arrives here
// and must still work as a press.
void GridTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto cell = pressedCell(event);
    if (!cell) return;
    // Only a second press on the cell of the first one is a double-click.
    const bool sameCell = cell->row == lastClickRow_ && cell->column == lastClickColumn_;
    lastClickRow_ = cell->row;
    lastClickColumn_ = cell->column;
    if (sameCell)
        doubleClick(*cell);
    else
        press(*cell, event->modifiers());
}

void GridTableView::press(const GridCell& cell, Qt::KeyboardModifiers modifiers) {
    // Turned on again at the end for a plain or shift press. After a Ctrl press it stays off, so
    // moving the mouse does not replace the cells just toggled.
    dragging_ = false;
    if (modifiers & Qt::ControlModifier) {
        if (selection_.contains(cell.row, cell.column))
            selection_.remove(cell.row, cell.column);
        else
            selection_.add(cell.row, cell.column);
        anchor_ = active_ = cell;
        selectionDidChange();
        return;
    }
    if ((modifiers & Qt::ShiftModifier) && anchor_) {
        // The anchor is the fixed corner: with it at row 5, column 3, a click at row 2, column 4
        // selects rows 2 to 5 and columns 3 to 4.
        selection_.set({std::min(anchor_->row, cell.row), std::max(anchor_->row, cell.row),
                        std::min(anchor_->column, cell.column), std::max(anchor_->column, cell.column)});
        active_ = cell;
    } else {
        anchor_ = active_ = cell;
        selection_.set({cell.row, cell.row, cell.column, cell.column});
    }
    Q_EMIT rowClicked(cell.row);
    Q_EMIT cellClicked(cell.row, cell.column);
    selectionDidChange();
    dragging_ = true;
}

// Opens the value popover in a read-only grid and the cell editor where the cell can be edited. In
// an editable grid a cell that cannot be edited is just selected and reported as clicked.
void GridTableView::doubleClick(const GridCell& cell) {
    dragging_ = false;
    anchor_ = active_ = cell;
    selection_.set({cell.row, cell.row, cell.column, cell.column});
    selectionDidChange();
    if (!model_->editState().editable) {
        showValuePopover(cell.row, cell.column);
    } else if (canEditCell(cell.row, cell.column)) {
        setFocus(Qt::MouseFocusReason);
        edit(model_->index(cell.row, cell.column));
    }
    Q_EMIT rowClicked(cell.row);
    Q_EMIT cellClicked(cell.row, cell.column);
}

void GridTableView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton) || !anchor_) return;
    // Rows are clamped, so dragging past the last row keeps extending to it.
    const auto cell = cellAt(event->position().toPoint(), true);
    if (!cell) return;
    selection_.set({std::min(anchor_->row, cell->row), std::max(anchor_->row, cell->row),
                    std::min(anchor_->column, cell->column), std::max(anchor_->column, cell->column)});
    active_ = cell;
    scrollTo(model_->index(cell->row, cell->column));
    selectionDidChange();
}

void GridTableView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void GridTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void GridTableView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void GridTableView::revealPendingCell() {
    if (!pendingReveal_) return;
    const GridCell cell = *pendingReveal_;
    // Dropped first: one click earns one reveal, whether or not it comes in time.
    pendingReveal_.reset();
    if (pendingRevealClock_.elapsed() >= gridRevealWindowMs) return;
    if (cell.row < model_->rowCount() && cell.column < model_->columnCount())
        scrollTo(model_->index(cell.row, cell.column));
}

bool GridTableView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        if (event->type() == QEvent::Resize) {
            revealPendingCell();
            refillNarrowedPane();
        }
        // Makes up for a fill asked for while the pane was hidden or had no width. The flag goes
        // down first, as fillPaneWidth raises it again if it must wait.
        if (pendingPaneFill_ && paneHasWidth()) {
            pendingPaneFill_ = false;
            fillPaneWidth();
        }
    }
    return QTableView::eventFilter(watched, event);
}

// Commands: the context menu, its actions, keys and select-all.

std::optional<GridCell> GridTableView::menuDataCell() const {
    if (!menuCell_ || menuCell_->column < 0 || menuCell_->column >= model_->columnCount()) return std::nullopt;
    return menuCell_;
}

// Remembers the cell under the pointer in menuCell_, which the cell and row commands read when
// they are chosen. A cell outside the selection becomes the selection; one inside leaves it whole,
// so Copy takes the entire range. The menu is returned without being shown.
QMenu* GridTableView::menuForEvent(const QPoint& viewportPos) {
    const int row = rowAt(viewportPos.y());
    const int column = columnAt(viewportPos.x());
    if (row < 0 || column < 0) {
        menuCell_.reset();
    } else {
        menuCell_ = GridCell{row, column};
        if (!selection_.contains(row, column)) {
            selection_.set({row, row, column, column});
            anchor_ = active_ = menuCell_;
            selectionDidChange();
        }
    }

    auto* menu = new QMenu(this);
    openMenu_ = menu;
    // The action name serves both as the object name and as the key validateUserInterfaceItem
    // judges; a name that method does not list follows the view's own enabled state.
    const auto item = [this, menu](const QString& title, const char* action, void (GridTableView::*slot)()) {
        QString shown = title;
        shown.replace(u'&', QStringLiteral("&&"));  // a title is never a mnemonic
        QAction* a = menu->addAction(shown);
        a->setObjectName(QString::fromLatin1(action));
        a->setEnabled(validateUserInterfaceItem(a->objectName()));
        connect(a, &QAction::triggered, this, slot);
    };
    const bool cell = menuCell_.has_value();
    const std::optional<GridCell> dataCell = menuDataCell();
    const GridEditState& edit = model_->editState();
    const bool editable = edit.editable;

    if (dataCell && offers(Action::followForeignKey)) {
        const QString& name = model_->columns()[dataCell->column];
        const auto target = model_->foreignKeyTargets().constFind(name);
        // A NULL key points at no row, so there is nothing to follow.
        if (target != model_->foreignKeyTargets().cend() && cellValue(dataCell->row, dataCell->column)) {
            item(QStringLiteral("Follow Foreign Key (") + *target + u')', "followForeignKey",
                 &GridTableView::followForeignKey);
            menu->addSeparator();
        }
    }
    if (editable && cell && canEditCell(menuCell_->row, menuCell_->column)) {
        item(QStringLiteral("Edit Cell"), "editMenuCell", &GridTableView::editMenuCell);
        item(QStringLiteral("Set Cell to NULL"), "setMenuCellNull", &GridTableView::setMenuCellNull);
    }
    if (editable && cell) menu->addSeparator();
    if (editable && offers(Action::insertRow))
        item(QStringLiteral("Insert Row"), "insertRow", &GridTableView::insertRow);
    if (editable && cell && offers(Action::toggleDiscardRow)) {
        const int r = menuCell_->row;
        // With insertRowStart at 10, a discarded row 4 offers the undo, while row 12 reads Discard
        // Row whatever its state.
        const bool undo = r < edit.insertRowStart && edit.discardedRows.contains(r);
        item(undo ? QStringLiteral("Undo Discard Row") : QStringLiteral("Discard Row"), "toggleDiscardRow",
             &GridTableView::toggleDiscardRow);
    }
    if (editable && (cell || offers(Action::insertRow))) menu->addSeparator();
    if (offers(Action::newRow)) item(QStringLiteral("New Item\u2026"), "newRow", &GridTableView::newRow);
    if (offers(Action::deleteRow) && cell)
        item(QStringLiteral("Delete Item\u2026"), "deleteRow", &GridTableView::deleteRow);
    if (offers(Action::newRow) || offers(Action::deleteRow)) menu->addSeparator();
    item(QStringLiteral("Copy"), "copy", &GridTableView::copy);
    item(QStringLiteral("Copy with Headers"), "copyWithHeaders", &GridTableView::copyWithHeaders);
    menu->addSeparator();
    item(QStringLiteral("Copy as CSV"), "copyAsCSV", &GridTableView::copyAsCSV);
    item(QStringLiteral("Copy with Headers as CSV"), "copyWithHeadersAsCSV", &GridTableView::copyWithHeadersAsCSV);
    item(QStringLiteral("Copy as Markdown"), "copyAsMarkdown", &GridTableView::copyAsMarkdown);
    // Present when the owner named a table, but greyed while GridCopy::canInsert says no.
    if (sqlTableName_) item(QStringLiteral("Copy as INSERT"), "copyAsInsert", &GridTableView::copyAsInsert);
    menu->addSeparator();
    if (offers(Action::inspectRow) && cell)
        item(QStringLiteral("Inspect Row"), "inspectRow", &GridTableView::inspectRow);
    item(QStringLiteral("View Value"), "viewSelectedValue", &GridTableView::viewSelectedValue);
    if (offers(Action::openValueInTab) && dataCell && (!valueTabRows_ || valueTabRows_->contains(dataCell->row)))
        item(QStringLiteral("Open Value in New Tab"), "openValueInTab", &GridTableView::openValueInTab);
    item(QStringLiteral("Find in Results"), "showFind", &GridTableView::showFind);
    menu->addSeparator();
    item(QStringLiteral("Autosize Columns"), "autosizeColumnsToContent", &GridTableView::autosizeColumnsToContent);
    return menu;
}

void GridTableView::contextMenuEvent(QContextMenuEvent* event) {
    // A pointer's menu comes through the viewport in its coordinates; the menu key's through
    // the view in its own.
    const QPoint pos =
        event->reason() == QContextMenuEvent::Mouse ? event->pos() : viewport()->mapFrom(this, event->pos());
    QMenu* menu = menuForEvent(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, so new inputs can arrive while the menu is open; setData closes it
    // then if rows or columns differ.
    menu->popup(event->globalPos());
    event->accept();
}

bool GridTableView::validateUserInterfaceItem(const QString& action) const {
    static const QSet<QString> always = {QStringLiteral("copy"),           QStringLiteral("copyWithHeaders"),
                                         QStringLiteral("copyAsCSV"),      QStringLiteral("copyWithHeadersAsCSV"),
                                         QStringLiteral("copyAsMarkdown"), QStringLiteral("autosizeColumnsToContent"),
                                         QStringLiteral("showFind")};
    if (always.contains(action)) return true;
    if (action == QLatin1String("copyAsInsert")) return GridCopy::canInsert(copySource());
    if (action == QLatin1String("viewSelectedValue")) return active_ || anchor_;
    if (action == QLatin1String("followForeignKey")) return menuCell_.has_value();
    if (action == QLatin1String("editMenuCell") || action == QLatin1String("setMenuCellNull") ||
        action == QLatin1String("toggleDiscardRow"))
        return model_->editState().editable && menuCell_;
    if (action == QLatin1String("insertRow")) return model_->editState().editable;
    // Everything else is left to the view, which disables nothing of its own.
    return isEnabled();
}

GridCopy::Source GridTableView::copySource() const {
    // Read while the copy is made, so it sees the columns of this moment.
    const auto isBinary = [this](int column) {
        const QStringList& names = model_->columns();
        return column >= 0 && column < names.size() && binaryColumns_.contains(names[column]);
    };
    // These stay empty when the inputs name no engine to quote by.
    std::function<QString(const QString&)> quoteIdentifier;
    std::function<QString(const QString&)> quoteLiteral;
    std::function<QString(const QString&, int)> columnLiteral;
    if (const SQLEngineSpec* spec = quoting_) {
        quoteIdentifier = [spec](const QString& name) { return spec->quoteIdentifier(name); };
        quoteLiteral = [spec](const QString& value) { return spec->quoteLiteral(value); };
        // The types are copied into the function, so they hold even if new inputs arrive. A column
        // without a known type passes an empty type name.
        columnLiteral = [spec, types = columnTypes_](const QString& value, int column) {
            return spec->typedLiteral(value, column >= 0 && column < types.size() ? types.at(column) : QString());
        };
    }
    return {selection_,      model_->columns(), model_->rows(), sqlTableName_,
            quoteIdentifier, quoteLiteral,      isBinary,       columnLiteral};
}

void GridTableView::copySelection(GridCopy::Format format, bool withHeaders) {
    const std::optional<QString> text = GridCopy::text(copySource(), format, withHeaders);
    if (!text) return;
    QGuiApplication::clipboard()->setText(*text);
}

void GridTableView::copy() { copySelection(GridCopy::Format::tabSeparated, false); }
void GridTableView::copyWithHeaders() { copySelection(GridCopy::Format::tabSeparated, true); }
void GridTableView::copyAsCSV() { copySelection(GridCopy::Format::csv, false); }
void GridTableView::copyWithHeadersAsCSV() { copySelection(GridCopy::Format::csv, true); }
void GridTableView::copyAsMarkdown() { copySelection(GridCopy::Format::markdown, true); }
void GridTableView::copyAsInsert() { copySelection(GridCopy::Format::insert, false); }

void GridTableView::followForeignKey() {
    const auto cell = menuDataCell();
    if (!cell) return;
    if (offers(Action::followForeignKey))
        Q_EMIT followForeignKeyRequested(model_->columns()[cell->column], cellValue(cell->row, cell->column));
}

// Expects a cell canEditCell has approved; both callers ask first.
void GridTableView::startEditing(const GridCell& cell) {
    setFocus(Qt::OtherFocusReason);
    edit(model_->index(cell.row, cell.column));
}

void GridTableView::editMenuCell() {
    if (!menuCell_ || !canEditCell(menuCell_->row, menuCell_->column)) return;
    startEditing(*menuCell_);
}

void GridTableView::setMenuCellNull() {
    const auto cell = menuDataCell();
    if (!cell) return;
    // The menu adds this command where canEditCell allows it, and the absent value stands for
    // NULL.
    Q_EMIT cellEdited(cell->row, model_->columns()[cell->column], std::nullopt);
}

// The offer is checked again here and in the row commands below, because new inputs may have
// withdrawn it while the menu stood open.
void GridTableView::insertRow() {
    if (offers(Action::insertRow)) Q_EMIT insertRowRequested();
}

void GridTableView::toggleDiscardRow() {
    if (menuCell_ && offers(Action::toggleDiscardRow)) Q_EMIT toggleDiscardRowRequested(menuCell_->row);
}

void GridTableView::inspectRow() {
    if (menuCell_ && offers(Action::inspectRow)) Q_EMIT inspectRowRequested(menuCell_->row);
}

void GridTableView::newRow() {
    if (offers(Action::newRow)) Q_EMIT newRowRequested();
}

void GridTableView::deleteRow() {
    if (menuCell_ && offers(Action::deleteRow)) Q_EMIT deleteRowRequested(menuCell_->row);
}

void GridTableView::openValueInTab() {
    const auto cell = menuDataCell();
    if (!cell) return;
    if (offers(Action::openValueInTab)) Q_EMIT openValueInTabRequested(cell->row, model_->columns()[cell->column]);
}

void GridTableView::viewSelectedValue() {
    // Both are cleared when rows or columns change, so without a cell the command does nothing.
    const std::optional<GridCell> cell = active_ ? active_ : anchor_;
    if (cell) showValuePopover(cell->row, cell->column);
}

void GridTableView::showFind() {
    if (findBar) findBar->open();
}

void GridTableView::selectAll() {
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    if (rows > 0 && columns > 0)
        selection_.set({0, rows - 1, 0, columns - 1});
    else
        selection_.clear();
    anchor_ = GridCell{0, 0};
    // In an empty grid the last index would be -1, so it is held at 0 while the selection itself
    // is empty.
    active_ = GridCell{std::max(rows - 1, 0), std::max(columns - 1, 0)};
    selectionDidChange();
}

// Moves one step and, with extend, stretches the selection from the anchor, which stays put.
// Without extend the anchor follows. With no cell set yet the step is taken from row 0, column 0,
// so Down lands on row 1 if there is one.
void GridTableView::moveActive(int rowStep, int columnStep, bool extend) {
    const int rows = model_->rowCount();
    const int columns = model_->columnCount();
    if (rows == 0 || columns == 0) return;
    const GridCell start = active_ ? *active_ : anchor_ ? *anchor_ : GridCell{0, 0};
    const GridCell next{std::clamp(start.row + rowStep, 0, rows - 1),
                        std::clamp(start.column + columnStep, 0, columns - 1)};
    active_ = next;
    if (extend && anchor_) {
        selection_.set({std::min(anchor_->row, next.row), std::max(anchor_->row, next.row),
                        std::min(anchor_->column, next.column), std::max(anchor_->column, next.column)});
    } else {
        anchor_ = next;
        selection_.set({next.row, next.row, next.column, next.column});
    }
    scrollTo(model_->index(next.row, next.column));
    selectionDidChange();
}

bool GridTableView::isFindKey(const QKeyEvent* event) const {
    // Ctrl+F, and Ctrl+Shift+F too; other modifiers with it are left alone.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    return event->key() == Qt::Key_F && mods == Qt::ControlModifier;
}

bool GridTableView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // While the grid has the focus its own keys win over the window's shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting a ShortcutOverride makes Qt deliver the key as a KeyPress; keyPressEvent
        // handles these same three.
        if (isFindKey(key) || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QTableView::event(event);
}

void GridTableView::keyPressEvent(QKeyEvent* event) {
    // Keys the cell editor passes on (its Return, its Up and Down) stay the base class's: the
    // editor's commit is already on its way.
    if (state() == QAbstractItemView::EditingState) {
        QTableView::keyPressEvent(event);
        return;
    }
    if (isFindKey(event)) {
        showFind();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        if (!model_->editState().editable) break;
        // An editable grid keeps the key even when the cell cannot be edited.
        const std::optional<GridCell> target = active_ ? active_ : anchor_;
        if (target && canEditCell(target->row, target->column)) startEditing(*target);
        return;
    }
    case Qt::Key_Left:
        moveActive(0, -1, extend);
        return;
    case Qt::Key_Right:
        moveActive(0, 1, extend);
        return;
    case Qt::Key_Down:
        moveActive(1, 0, extend);
        return;
    case Qt::Key_Up:
        moveActive(-1, 0, extend);
        return;
    default:
        break;
    }
    // Keys not handled above, such as Page Down, fall to QTableView, and so does Return in a
    // read-only grid.
    QTableView::keyPressEvent(event);
}

#include "moc_GridTableView.cpp"
