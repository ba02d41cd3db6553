/*
 * Turns a left-button drag into pane heights, measured from the press and from the height at the
 * drag's start.
 */
#include "compare/ui/diff/SplitHandle.h"

#include <QMouseEvent>

SplitHandle::SplitHandle(QWidget* parent) : QWidget(parent) {
    setFixedHeight(thickness);
    setCursor(Qt::SizeVerCursor);
    setToolTip(QStringLiteral("Drag to resize"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SplitHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global coordinates, because the handle itself may move while the pane is resized.
    m_pressY = event->globalPosition().y();
    m_start.reset();
    event->accept();
}

void SplitHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressY) return QWidget::mouseMoveEvent(event);
    const qreal moved = event->globalPosition().y() - *m_pressY;
    // A drag begins after one pixel of movement, from the height current then.
    if (!m_start) {
        if (std::abs(moved) < 1) return;
        // Held fixed for the whole drag: m_height may change as the owner resizes, and movement
        // would then count twice. From 200, moving 10 down reports 210.
        m_start = m_height;
    }
    Q_EMIT dragged(*m_start + moved);
    event->accept();
}

void SplitHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressY.reset();
    m_start.reset();
    event->accept();
}

#include "moc_SplitHandle.cpp"
