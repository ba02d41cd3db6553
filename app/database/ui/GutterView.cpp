#include "database/ui/GutterView.h"

#include "database/grid/GridCellFormat.h"
#include "database/ui/GridDelegate.h"

#include <QPaintEvent>
#include <QPainter>

GutterView::GutterView(QWidget* parent) : QWidget(parent) {
    setFixedWidth(GridMetrics::gutterWidth(0));
}

void GutterView::updateWidth(long long rowCount) {
    setFixedWidth(GridMetrics::gutterWidth(rowCount));
    update();
}

void GutterView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), GridStyle::gutterBackground(palette()));
}
