#include "database/ui/grid/GutterView.h"

#include "database/grid/GridCellFormat.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/grid/GridTableView.h"
#include "widgets/ui/UiStyle.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

const QFont& gutterFont() {
    static const QFont font = UiStyle::font(10);
    return font;
}

QColor gutterNumberColor(const QPalette& palette) {
    const float grey = GridStyle::isDark(palette) ? 0.573f : 0.42f;
    return QColor::fromRgbF(grey, grey, grey, 1.0f);
}

// Fills in bands of at most 64 lines: the raster engine hands a taller fill to its thread
// pool, and that hand-off costs far more than filling a narrow column.
void fillGutterBands(QPainter& painter, const QRect& rect, const QColor& color) {
    constexpr int band = 64;
    for (int y = rect.top(); y <= rect.bottom(); y += band)
        painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(band, rect.bottom() + 1 - y)), color);
}

}  // namespace

GutterView::GutterView(QWidget* parent) : QWidget(parent) {
    // Every paint fills the whole gutter first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(GridMetrics::gutterWidth(0));
}

void GutterView::updateWidth(long long rowCount, std::optional<int> rowsBottom) {
    setFixedWidth(GridMetrics::gutterWidth(rowCount));
    if (rowsBottom)
        update(QRect(0, 0, width(), std::min(headerHeight() + *rowsBottom, height())));
    else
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
    fillGutterBands(painter, event->rect(), GridStyle::gutterBackground(pal));
    const int w = width();
    const int h = headerHeight();
    // The separators are the 1-pixel lines centred on x = w - 0.5 and y = h - 0.5, filled as
    // rectangles: a stroked line goes through the rasteriser and its thread pool.
    const QColor separator = UiStyle::separator(pal);
    fillGutterBands(painter, QRect(w - 1, 0, 1, height()), separator);
    painter.fillRect(QRect(0, h - 1, w, 1), separator);
    if (!table) return;
    const int rows = table->gridModel()->rowCount();
    if (rows == 0) return;

    // Only the rows in view: from the one at the top of the grid's viewport down.
    const int viewportHeight = table->viewport()->height();
    int first = table->rowAt(0);
    if (first < 0) return;
    int last = table->rowAt(viewportHeight - 1);
    if (last < 0) last = rows - 1;

    const bool focused = table->isFocused();
    const QColor normalInk = gutterNumberColor(pal);
    const QColor selectedInk = focused ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    const QColor selectedFill =
        focused ? pal.color(QPalette::Highlight) : UiStyle::withOpacity(pal.color(QPalette::Highlight), 0.34);
    // Digits are drawn at one advance each (as monospaced digits are), so a number is measured
    // by its length and no text is laid out twice.
    static const QFontMetrics metrics(gutterFont());
    static const int digitAdvance = metrics.horizontalAdvance(QLatin1Char('0'));
    const int columns = table->gridModel()->columnCount();
    const CellSelection& selection = table->selection();

    painter.save();
    painter.setClipRect(QRect(0, h, w, std::max(0, height() - h)));
    painter.setFont(gutterFont());
    for (int i = first; i <= last; ++i) {
        const int y = h + table->rowViewportPosition(i);
        const int rowHeight = table->rowHeight(i);
        const bool selected = !selection.isEmpty() && selection.holdsWholeRow(i, columns);
        if (selected) painter.fillRect(QRect(0, y, w - 1, rowHeight), selectedFill);
        painter.setPen(selected ? selectedInk : normalInk);
        const QString number = QString::number(i + 1);
        const int x = w - int(number.size()) * digitAdvance - 6;
        const int baseline = y + (rowHeight - metrics.height()) / 2 + metrics.ascent();
        painter.drawText(QPoint(x, baseline), number);
    }
    painter.restore();
}

void GutterView::mousePressEvent(QMouseEvent* event) {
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
    if (rows == 0) return;
    const int y = int(event->position().y());
    int row = rowAt(y);
    // Above the rows counts as the first row, below them as the last (as the grid's own drag).
    if (row < 0) row = y - headerHeight() < 0 ? 0 : rows - 1;
    table->selectRowRange(std::min(row, dragStart_), std::max(row, dragStart_), false);
}

void GutterView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

#include "moc_GutterView.cpp"
