#pragma once

#include "database/spatial/Geometry.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

// A spatial value drawn to scale on a plain canvas: 24 px of margin, y growing upwards, the
// smallest and largest coordinates written in the lower left and upper right corners.
class GeometryPlot : public QWidget {
    Q_OBJECT
public:
    explicit GeometryPlot(const Geometry& geometry, QWidget* parent = nullptr);

    const Geometry& geometry() const { return geometry_; }
    void setContent(const Geometry& geometry);

    // Where a coordinate lands on a canvas of the given size, or nothing when the geometry has
    // no coordinate. When every coordinate coincides, the geometry is centred at a scale of 1.
    std::optional<QPointF> place(const Geometry::Coordinate& c, QSizeF canvas) const;
    // The lower-left and upper-right labels, empty when there is no coordinate.
    std::pair<QString, QString> cornerLabels() const;
    // "%.0f" from a magnitude of 1000, else four decimals.
    static QString formatNumber(double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Geometry geometry_;
    std::optional<Geometry::Bounds> bounds_;
};
