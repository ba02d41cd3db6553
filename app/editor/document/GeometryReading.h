#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

// A spatial value as the editor holds it. The database area parses the bytes; the documents area
// cannot include it, so the shell installs its readers at start-up.
struct DocumentGeometry {
    struct Ring {
        QList<QPointF> points;
        bool isClosed = false;
        bool operator==(const Ring&) const = default;
    };

    QString typeName;
    quint32 srid = 0;  // 0: no spatial reference system
    QList<Ring> rings;
    QList<QPointF> points;

    bool operator==(const DocumentGeometry&) const = default;
};

using GeometryReader = std::function<std::optional<DocumentGeometry>(const QByteArray&)>;

struct GeometryReaders {
    GeometryReader spatiaLite;
    GeometryReader mysql;  // a 4-byte SRID, then WKB
    GeometryReader wkb;
};

namespace GeometryReading {

// Main thread only: installed once before documents open.
void install(GeometryReaders readers);
// SpatiaLite, then MySQL, then plain WKB; none without readers or when none yields a value.
std::optional<DocumentGeometry> read(const QByteArray& data);

}  // namespace GeometryReading
