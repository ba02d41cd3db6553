/*
 * Draws a small fixed-size chart from a list of samples; a changed list schedules a repaint, which
 * asks sparklineGeometry for the shapes at the widget's current size.
 */
#include "files/ui/Sparkline.h"

#include "files/transfers/SparklineGeometry.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) { setFixedSize(90, 24); }

void Sparkline::setSamples(QList<double> samples) {
    // An unchanged list costs no repaint, so callers may pass the samples on every refresh.
    if (samples == m_samples) return;
    m_samples = std::move(samples);
    update();
}

QColor Sparkline::lineColour() { return QColor::fromRgbF(0.04f, 0.52f, 1.0f); }

void Sparkline::paintEvent(QPaintEvent*) {
    const std::optional<SparklineGeometry> geometry = sparklineGeometry(m_samples, width(), height());
    if (!geometry) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath area;
    // The area goes down first so that the line stays crisp on top of it.
    area.addPolygon(QPolygonF(geometry->area));
    area.closeSubpath();
    QColor fill = lineColour();
    fill.setAlphaF(0.16f);
    painter.fillPath(area, fill);
    QPen pen(lineColour(), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF(geometry->line));
}

#include "moc_Sparkline.cpp"
