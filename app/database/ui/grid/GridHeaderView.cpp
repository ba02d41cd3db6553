/*
 * Paints the grid's column headers and holds the titles and the sort mark the grid gives it. It
 * decides nothing about sorting: a new title list or mark is stored and the header repainted if it
 * differs. A section is painted in order from background and edge lines through key marks and name
 * to the sort triangle.
 */
#include "database/ui/grid/GridHeaderView.h"

#include "database/grid/GridCellFormat.h"
#include "database/ui/grid/GridDelegate.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

// A mark is drawn at the title's size less 2.
constexpr int gridHeaderMarkSize = 9;
// From one mark to the next: the 9 of the mark and a gap of 7.
constexpr int gridHeaderMarkStep = 16;

}  // namespace

GridHeaderView::GridHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setDefaultAlignment(Qt::AlignCenter);
    setFont(GridStyle::headerFont());
    setMinimumHeight(QFontMetrics(GridStyle::headerFont()).height() + 10);
}

void GridHeaderView::setTitles(std::vector<Title> titles) {
    // The grid hands its titles over on every change of its inputs: a repaint of the header
    // only when they differ.
    if (titles == titles_) return;
    titles_ = std::move(titles);
    viewport()->update();
}

void GridHeaderView::setSortMark(std::optional<SortMark> mark) {
    if (mark == sortMark_) return;
    sortMark_ = mark;
    viewport()->update();
}

// Makes a mark on its first use and keeps it, so repainting a header does not render the symbol
// again.
const QPixmap& GridHeaderView::markPixmap(bool primaryKey) const {
    QPixmap& pixmap = primaryKey ? keyMark_ : linkMark_;
    if (pixmap.isNull()) {
        pixmap = primaryKey ? SymbolCatalog::pixmap(QStringLiteral("key.fill"), gridHeaderMarkSize, UiStyle::orange(),
                                                    devicePixelRatioF())
                            : SymbolCatalog::pixmap(QStringLiteral("link"), gridHeaderMarkSize, UiStyle::green(),
                                                    devicePixelRatioF());
    }
    return pixmap;
}

void GridHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    const QPalette& pal = palette();
    painter->fillRect(rect, pal.color(QPalette::Button));
    painter->setPen(UiStyle::separator(pal));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    // A section may be painted before its title has arrived; it then shows background and lines
    // alone.
    if (logicalIndex < 0 || std::size_t(logicalIndex) >= titles_.size()) return;
    const Title& title = titles_[std::size_t(logicalIndex)];

    const bool sorted = sortMark_ && sortMark_->section == logicalIndex;
    // A sorted header gives up 16 at the right. The triangle reaches from 13 to 6 left of the
    // edge, so the name cannot run into it.
    QRect content = rect.adjusted(4, 0, sorted ? -16 : -4, 0);
    const QFontMetrics metrics(GridStyle::headerFont());
    const int marks = int(title.primaryKey) + int(title.foreignKey);
    const int markWidth = marks * gridHeaderMarkStep;
    // An unsorted section 100 wide leaves 92 inside its margins; two marks take 32, so the name is
    // cut to 60.
    const QString name = metrics.elidedText(title.name, Qt::ElideRight, std::max(0, content.width() - markWidth));
    const int total = markWidth + metrics.horizontalAdvance(name);
    // Marks and name are centred as one block; without the clamp a block wider than the section
    // would start left of it.
    int x = content.left() + std::max(0, (content.width() - total) / 2);
    const int markTop = rect.top() + (rect.height() - gridHeaderMarkSize) / 2;
    for (bool primaryKey : {true, false}) {
        if (primaryKey ? !title.primaryKey : !title.foreignKey) continue;
        painter->drawPixmap(QPoint(x, markTop), markPixmap(primaryKey));
        x += gridHeaderMarkStep;
    }
    painter->setFont(GridStyle::headerFont());
    painter->setPen(title.tint.value_or(pal.color(QPalette::ButtonText)));
    painter->drawText(QRect(x, rect.top(), content.right() + 1 - x, rect.height()),
                      int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), name);

    if (sorted) {
        // A small filled triangle pointing up for ascending, down for descending.
        const QPointF c(rect.right() - 9.5, rect.center().y() + 0.5);
        QPainterPath arrow;
        // Painter y grows downwards, so the ascending triangle has its tip at the smaller y.
        if (sortMark_->ascending) {
            arrow.moveTo(c.x() - 3.5, c.y() + 2);
            arrow.lineTo(c.x() + 3.5, c.y() + 2);
            arrow.lineTo(c.x(), c.y() - 2.5);
        } else {
            arrow.moveTo(c.x() - 3.5, c.y() - 2);
            arrow.lineTo(c.x() + 3.5, c.y() - 2);
            arrow.lineTo(c.x(), c.y() + 2.5);
        }
        arrow.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(arrow, UiStyle::secondary(pal));
        painter->restore();
    }
}

// The height matches the minimum set in the constructor.
QSize GridHeaderView::sectionSizeFromContents(int logicalIndex) const {
    const QFontMetrics metrics(GridStyle::headerFont());
    return {GridMetrics::minColumnWidth, metrics.height() + 10};
}

#include "moc_GridHeaderView.cpp"
