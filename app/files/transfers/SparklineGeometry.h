#pragma once

#include <QList>
#include <QPointF>

#include <optional>

// Where the rate chart's points lie, so the drawer only paints them. y grows downwards: the
// largest sample touches the top, 0 lies on the bottom, the first sample on the left edge and
// the last on the right.
struct SparklineGeometry {
    QList<QPointF> line;  // one point per sample, oldest first
    QList<QPointF> area;  // bottom under the first point, the line, bottom under the last; closed
};

// Nothing with fewer than two samples. The scale is the largest sample when above 1, else 1.
std::optional<SparklineGeometry> sparklineGeometry(const QList<double>& samples, double width, double height);
