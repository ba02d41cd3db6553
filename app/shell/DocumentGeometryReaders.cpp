/*
 * Bridges the database area's geometry parsers to the document readers, so that the document side
 * needs no database types. Each parser is wrapped in a reader that passes the bytes on and copies
 * the result into Qt types.
 */
#include "shell/DocumentGeometryReaders.h"

#include "database/spatial/Geometry.h"

#include <span>

namespace {

using Parse = std::optional<Geometry> (*)(std::span<const std::uint8_t>);

DocumentGeometry toDocumentGeometry(const Geometry& g) {
    DocumentGeometry out;
    out.typeName = QString::fromStdString(g.typeName);
    out.srid = g.srid;
    for (const Geometry::Ring& ring : g.rings) {
        DocumentGeometry::Ring r;
        r.points.reserve(qsizetype(ring.points.size()));
        for (const Geometry::Coordinate& c : ring.points) r.points.append(QPointF(c.x, c.y));
        r.isClosed = ring.isClosed;
        out.rings.append(std::move(r));
    }
    out.points.reserve(qsizetype(g.points.size()));
    for (const Geometry::Coordinate& c : g.points) out.points.append(QPointF(c.x, c.y));
    return out;
}

GeometryReader adapt(Parse parse) {
    return [parse](const QByteArray& data) -> std::optional<DocumentGeometry> {
        // Only a view of data's bytes, valid during this call; the result is copied into a
        // DocumentGeometry before returning.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                  size_t(data.size()));
        const std::optional<Geometry> g = parse(bytes);
        if (!g) return std::nullopt;
        return toDocumentGeometry(*g);
    };
}

}  // namespace

GeometryReaders databaseGeometryReaders() {
    // Filled by position: the wrapped readers share one type, so a swapped order would still
    // compile but read the wrong format.
    return {adapt(&Geometry::fromSpatialiteBlob), adapt(&Geometry::fromMysqlGeometry), adapt(&Geometry::fromWkb)};
}

void installDocumentGeometryReaders() { GeometryReading::install(databaseGeometryReaders()); }
