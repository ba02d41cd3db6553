/*
 * Places children in wrapping rows. arrange() does the arithmetic on plain sizes; the size queries
 * and setGeometry() feed it the hints of the children that are not empty, so measuring and placing
 * agree as long as both skip the same ones.
 */
#include "widgets/ui/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items, not the widgets in them, so the items are deleted here.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// With three children of 40 by 20, a width of 100 and a spacing of 10, the second starts at 50 and
// ends at 90; the third would end at 140, so it goes to (0, 30). The size is 90 by 50. No children
// give 0 by 0.
FlowLayout::Arrangement FlowLayout::arrange(const QList<QSize>& sizes, int maxWidth, int spacing) {
    Arrangement out;
    // 64-bit sums: many wide children in one open row must not overflow.
    qint64 x = 0, y = 0, rowHeight = 0, widest = 0;
    const bool open = maxWidth < 0;
    for (const QSize& size : sizes) {
        const qint64 w = qMax(0, size.width()), h = qMax(0, size.height());
        if (!open && x > 0 && x + w > maxWidth) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        out.offsets.append(QPoint(int(qMin<qint64>(x, INT_MAX)), int(qMin<qint64>(y, INT_MAX))));
        x += w + spacing;
        rowHeight = qMax(rowHeight, h);
        // x already includes the gap after this child, which is no part of the row's width.
        widest = qMax(widest, x - spacing);
    }
    const qint64 width = open ? widest : qMin<qint64>(maxWidth, widest);
    out.size = QSize(int(qMin<qint64>(width, INT_MAX)), int(qMin<qint64>(y + rowHeight, INT_MAX)));
    return out;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// The caller takes over the item; a null return ends the usual loops over a layout.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

QList<QSize> FlowLayout::childSizes() const {
    QList<QSize> sizes;
    for (QLayoutItem* item : items_) {
        // Hidden children take no place.
        if (item->isEmpty()) continue;
        sizes.append(item->sizeHint());
    }
    return sizes;
}

static int horizontalMargins(const QLayout* layout) {
    const QMargins m = layout->contentsMargins();
    return m.left() + m.right();
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return arrange(childSizes(), qMax(0, width - horizontalMargins(this)), spacing_).size.height() + m.top() +
           m.bottom();
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    return arrange(childSizes(), openWidth, spacing_).size.grownBy(m);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest child, which never wraps further.
    int widest = 0;
    for (const QSize& size : childSizes()) widest = qMax(widest, size.width());
    const QMargins m = contentsMargins();
    return QSize(widest, 0).grownBy(m);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.append(item);
    // The hints are read once, so the sizes arranged and the sizes set are the same, index by
    // index.
    QList<QSize> sizes;
    for (QLayoutItem* item : shown) sizes.append(item->sizeHint());
    const Arrangement a = arrange(sizes, qMax(0, inner.width()), spacing_);
    for (qsizetype i = 0; i < shown.size(); ++i)
        shown.at(i)->setGeometry(QRect(inner.topLeft() + a.offsets.at(i), sizes.at(i)));
}

#include "moc_FlowLayout.cpp"
