/*
 * Paints row numbers beside the grid and turns presses and drags on them into whole-row
 * selections. It holds no rows or selection of its own: positions, heights and selected rows are
 * read from the table at each paint, and mouse input goes back through selectRowRange. The
 * gutter's y axis starts at the top of the header while the table's row functions count from its
 * viewport, so the header height is added when painting and subtracted when hit-testing.
 */
#include "database/ui/GutterView.h"

#include "database/grid/GridCellFormat.h"
#include "database/ui/GridDelegate.h"
#include "database/ui/GridTableView.h"
#include "widgets/ui/UiStyle.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QFont& gutterFont() {
    // Built on the first call rather than at program start, because fonts need the application
    // object to exist.
    static const QFont font = UiStyle::font(10);
    return font;
}

QColor gutterNumberColor(const QPalette& palette) {
    const float grey = GridStyle::isDark(palette) ? 0.573f : 0.42f;
    return QColor::fromRgbF(grey, grey, grey, 1.0f);
}

}  // namespace

GutterView::GutterView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(GridMetrics::gutterWidth(0));
}

void GutterView::updateWidth(long long rowCount) {
    setFixedWidth(GridMetrics::gutterWidth(rowCount));
    // Asked for explicitly because an unchanged width causes no repaint, though the row count may
    // differ.
    update();
}

int GutterView::headerHeight() const {
    if (!table || !table->horizontalHeader() || table->horizontalHeader()->isHidden()) return defaultHeaderHeight;
    return table->horizontalHeader()->height();
}

int GutterView::rowAt(int y) const {
    if (!table) return -1;
    return table->rowAt(y - headerHeight());
}

void GutterView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(event->rect(), GridStyle::gutterBackground(pal));
    const int w = width();
    const int h = headerHeight();
    painter.setPen(UiStyle::separator(pal));
    painter.drawLine(QPointF(w - 0.5, 0), QPointF(w - 0.5, height()));
    painter.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
    if (!table) return;
    const int rows = table->gridModel()->rowCount();
    if (rows == 0) return;

    // Only the rows in view: from the one at the top of the grid's viewport down.
    const int viewportHeight = table->viewport()->height();
    int first = table->rowAt(0);
    if (first < 0) return;
    int last = table->rowAt(viewportHeight - 1);
    // No row at the bottom edge means the rows end above it, so painting runs to the last one.
    if (last < 0) last = rows - 1;

    const bool focused = table->isFocused();
    const QColor normalInk = gutterNumberColor(pal);
    const QColor selectedInk = focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QColor selectedFill = focused ? pal.color(QPalette::Highlight) : UiStyle::withOpacity(pal.color(QPalette::Highlight), 0.34);
    const QFontMetrics metrics(gutterFont());
    const int columns = table->gridModel()->columnCount();
    const CellSelection& selection = table->selection();

    painter.save();
    // A row scrolled partly out at the top has a negative viewport position and would otherwise
    // paint over the header area.
    painter.setClipRect(QRect(0, h, w, std::max(0, height() - h)));
    painter.setFont(gutterFont());
    for (int i = first; i <= last; ++i) {
        const int y = h + table->rowViewportPosition(i);
        const int rowHeight = table->rowHeight(i);
        const bool selected = !selection.isEmpty() && selection.holdsWholeRow(i, columns);
        // One pixel narrower than the gutter, so the separator line at the right stays visible.
        if (selected) painter.fillRect(QRect(0, y, w - 1, rowHeight), selectedFill);
        painter.setPen(selected ? selectedInk : normalInk);
        const QString number = QString::number(i + 1);
        const int x = w - metrics.horizontalAdvance(number) - 6;
        // Centres the text box in the row, then steps down to the baseline: with a row of 24, a
        // font height of 12 and an ascent of 10, it is y + 6 + 10.
        const int baseline = y + (rowHeight - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(QPoint(x, baseline), number);
    }
    painter.restore();
}

void GutterView::mousePressEvent(QMouseEvent* event) {
    // Cleared first, so a press with another button or below the rows cannot continue an earlier
    // drag.
    dragging_ = false;
    if (event->button() != Qt::LeftButton || !table) return;
    const int row = rowAt(int(event->position().y()));
    if (row < 0) return;
    dragStart_ = row;
    dragging_ = true;
    table->selectRowRange(row, row, event->modifiers() & Qt::ControlModifier);
}

void GutterView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton) || !table) return;
    const int rows = table->gridModel()->rowCount();
    // Without rows the clamp below would give row -1.
    if (rows == 0) return;
    const int y = int(event->position().y());
    int row = rowAt(y);
    // Above the rows counts as the first row, below them as the last (as the grid's own drag).
    if (row < 0) row = y - headerHeight() < 0 ? 0 : rows - 1;
    // Ordered so that dragging upwards works too: from row 5 up to row 2 the range is 2 to 5.
    table->selectRowRange(std::min(row, dragStart_), std::max(row, dragStart_), false);
}

void GutterView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}
