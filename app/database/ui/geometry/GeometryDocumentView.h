#pragma once

#include "database/spatial/Geometry.h"

#include <QWidget>

class QLabel;

// A cell value that is a spatial value: a one-line header (kind, coordinate count, SRID, how it
// is drawn, size) over a map when the coordinates are longitude and latitude, else a plot drawn
// to scale. Read-only; rebuilt from its geometry and size.
class GeometryDocumentView : public QWidget {
    Q_OBJECT
public:
    GeometryDocumentView(const Geometry& geometry, qint64 bytes, QWidget* parent = nullptr);

    void setValue(const Geometry& geometry, qint64 bytes);

    const Geometry& geometry() const { return geometry_; }
    qint64 bytes() const { return bytes_; }
    // The map or the plot.
    QWidget* drawing() const { return drawing_; }

    // The note of the header when the value is drawn as a plot, else empty.
    static QString plotNote(const Geometry& geometry);

private:
    Geometry geometry_;
    qint64 bytes_ = 0;
    QLabel* typeName_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* srid_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* size_ = nullptr;
    QWidget* drawing_ = nullptr;
};
