#pragma once

#include "database/spatial/Geometry.h"

#include <QList>
#include <QPointF>
#include <QWidget>

// A spatial value in longitude and latitude, drawn on an equirectangular canvas with a light
// graticule: there are no map tiles here, so a "No base map" caption says so. Every update
// rebuilds the shapes and resets the region; a wheel zoom or drag pan lasts until then.
class GeometryMap : public QWidget {
    Q_OBJECT
public:
    // Degrees: centre and span per axis.
    struct Region {
        double centerLatitude = 0;
        double centerLongitude = 0;
        double latitudeSpan = 180;
        double longitudeSpan = 360;
        bool operator==(const Region&) const = default;
    };
    // A ring of at least two coordinates (x longitude, y latitude).
    struct Overlay {
        QList<QPointF> coordinates;
        bool polygon = false;
    };

    explicit GeometryMap(const Geometry& geometry, QWidget* parent = nullptr);

    void setContent(const Geometry& geometry);

    const QList<Overlay>& overlays() const { return overlays_; }
    // Pins, x longitude and y latitude.
    const QList<QPointF>& annotations() const { return annotations_; }
    const Region& region() const { return region_; }
    // Where a longitude and latitude land in the widget: the region fitted in, keeping the aspect.
    QPointF project(double longitude, double latitude) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double pixelsPerDegree() const;
    void drawGraticule(QPainter& painter) const;

    QList<Overlay> overlays_;
    QList<QPointF> annotations_;
    Region region_;
    QPointF dragFrom_;
};
