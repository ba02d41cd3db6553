#pragma once

#include <QWidget>

class QPainter;

// The checkerboard behind a picture with transparency: light everywhere, dark squares where the
// row and column indexes add up to an even number (the top-left square is dark). The last row and
// column may run past the frame.
class TransparencyCheckerboard : public QWidget {
    Q_OBJECT
public:
    explicit TransparencyCheckerboard(qreal square = 8, QWidget* parent = nullptr);

    qreal square() const { return m_square; }
    // Only the squares that meet `dirty` (the whole frame when empty) are filled.
    static void paint(QPainter* painter, const QRectF& frame, qreal square, const QRectF& dirty = QRectF());

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_square;
};
