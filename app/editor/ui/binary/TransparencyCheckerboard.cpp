/*
 * Fills a frame with a two-tone board, either for the widget itself or, through the static
 * function, on a painter the caller owns. Squares are counted from the frame's corner and not from
 * the repainted part, so partial repaints join up without a seam.
 */
#include "editor/ui/binary/TransparencyCheckerboard.h"

#include "editor/EditorPalette.h"

#include <QPaintEvent>
#include <QPainter>

// A size of zero or less becomes 8, so the early return in paint() for such sizes is not met from
// the widget.
TransparencyCheckerboard::TransparencyCheckerboard(qreal square, QWidget* parent)
    : QWidget(parent), m_square(square > 0 ? square : 8) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TransparencyCheckerboard::paint(QPainter* painter, const QRectF& frame, qreal square, const QRectF& dirty) {
    if (square <= 0 || frame.isEmpty()) return;
    // A large picture at its actual size has a large frame: fill only what is being repainted.
    const QRectF area = dirty.isEmpty() ? frame : frame.intersected(dirty);
    if (area.isEmpty()) return;
    const EditorPalette::Appearance appearance = EditorPalette::currentAppearance();
    painter->save();
    painter->setClipRect(area);
    painter->fillRect(area, EditorPalette::color(EditorPalette::Colour::checkerboardLight, appearance));
    const QColor dark = EditorPalette::color(EditorPalette::Colour::checkerboardDark, appearance);
    // The area lies inside the frame, so truncation rounds towards the frame's corner: with
    // squares of 8 and an area starting 20 px down, 20 / 8 gives row 2, which starts at 16 and is
    // cut by the clip.
    const int firstRow = int((area.top() - frame.top()) / square);
    const int firstColumn = int((area.left() - frame.left()) / square);
    // With firstColumn 3 and row 2 the sum is odd, so j starts at 4 and steps by 2, staying on
    // dark squares.
    for (int i = firstRow; i * square < frame.height() && frame.top() + i * square < area.bottom(); ++i) {
        // Dark where the row and column add up to an even number.
        for (int j = firstColumn + ((firstColumn + i) % 2);
             j * square < frame.width() && frame.left() + j * square < area.right(); j += 2)
            painter->fillRect(QRectF(frame.left() + j * square, frame.top() + i * square, square, square), dark);
    }
    painter->restore();
}

void TransparencyCheckerboard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint(&painter, rect(), m_square, event->rect());
}

#include "moc_TransparencyCheckerboard.cpp"
