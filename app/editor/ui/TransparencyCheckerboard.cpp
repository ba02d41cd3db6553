/*
 * Fills a frame with light colour and lays dark squares over it, in the colours of the current
 * appearance; the widget's own painting goes through the same routine.
 */
#include "editor/ui/TransparencyCheckerboard.h"

#include "editor/EditorPalette.h"

#include <QPainter>

TransparencyCheckerboard::TransparencyCheckerboard(qreal square, QWidget* parent)
    : QWidget(parent), m_square(square > 0 ? square : 8) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TransparencyCheckerboard::paint(QPainter* painter, const QRectF& frame, qreal square) {
    if (square <= 0 || frame.isEmpty()) return;
    const EditorPalette::Appearance appearance = EditorPalette::currentAppearance();
    painter->save();
    painter->setClipRect(frame);
    painter->fillRect(frame, EditorPalette::color(EditorPalette::Colour::checkerboardLight, appearance));
    const QColor dark = EditorPalette::color(EditorPalette::Colour::checkerboardDark, appearance);
    // Row i starts at column i % 2 and steps by two: row 0 darkens columns 0, 2, 4 and row 1
    // columns 1, 3, 5. Squares overhanging the frame are cut by the clip.
    for (int i = 0; i * square < frame.height(); ++i)
        for (int j = i % 2; j * square < frame.width(); j += 2)
            painter->fillRect(QRectF(frame.left() + j * square, frame.top() + i * square, square, square), dark);
    painter->restore();
}

void TransparencyCheckerboard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(&painter, rect(), m_square);
}
