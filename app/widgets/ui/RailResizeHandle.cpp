/*
 * Turns a left-button drag on a narrow strip into a stored width. A press notes the pointer's
 * position, the first move of at least a pixel notes the width, later moves compute from these
 * two, and the release clears both. The settings store is the only place the current width is
 * kept, so railWidth() reads it anew on each call.
 */
#include "widgets/ui/RailResizeHandle.h"

#include "common/prefs/DefaultsSuite.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

RailResizeHandle::RailResizeHandle(DefaultsSuite& suite, const QString& widthKey, QWidget* parent, double defaultWidth)
    : QWidget(parent),
      suite_(suite),
      key_(widthKey),
      defaultWidth_(defaultWidth),
      minimum_(railMinimumWidth),
      maximum_(railMaximumWidth) {
    setFixedWidth(stripWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SizeHorCursor);
    setToolTip(QStringLiteral("Drag to resize"));
}

double RailResizeHandle::storedWidth(DefaultsSuite& suite, const QString& key, double defaultWidth) {
    if (!suite.hasStoredValue(key)) return defaultWidth;
    // A value that is no width (a text, NaN, zero) is no width to lay out with.
    const double width = suite.doubleValue(key);
    return std::isfinite(width) && width > 0 ? width : defaultWidth;
}

double RailResizeHandle::railWidth() const { return storedWidth(suite_, key_, defaultWidth_); }

void RailResizeHandle::setRange(double minimum, double maximum) {
    minimum_ = minimum;
    // std::clamp needs a maximum no lower than the minimum; a range of 300 to 200 becomes 300 to
    // 300.
    maximum_ = std::max(minimum, maximum);
}

void RailResizeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(width() / 2, 0, 1, height()), palette().color(QPalette::Mid));
}

void RailResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Global coordinates: the strip itself moves with the rail while dragging.
    pressAt_ = event->globalPosition();
    dragging_ = false;
    startWidth_.reset();
    event->accept();
}

void RailResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF travel = event->globalPosition() - *pressAt_;
    if (!dragging_) {
        // A drag starts after one pixel of movement.
        if (std::hypot(travel.x(), travel.y()) < 1) return;
        dragging_ = true;
    }
    // Read once per drag: travel is counted from the press, so adding it to a width already
    // changed would count it twice.
    if (!startWidth_) startWidth_ = railWidth();
    // From 280 with the default range, 300 to the right gives 580, held at 520, and 100 to the
    // left gives 180, held at 200.
    const double width = std::clamp(*startWidth_ + travel.x(), minimum_, maximum_);
    // A pointer moving beyond a limit yields the same width again, which is neither stored nor
    // signalled.
    if (width != railWidth()) {
        suite_.setDouble(key_, width);
        Q_EMIT railWidthChanged(width);
    }
    event->accept();
}

void RailResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressAt_.reset();
        dragging_ = false;
        startWidth_.reset();
    }
    QWidget::mouseReleaseEvent(event);
}

#include "moc_RailResizeHandle.cpp"
