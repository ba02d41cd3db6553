/*
 * Compares load states by the values that belong to their kind, and reads geometry by offering the
 * bytes to the installed readers in turn.
 */
#include "editor/document/DocumentLoadState.h"

#include <vector>

namespace {
// Created at first use, so reading before any install finds the default set.
GeometryReaders& installedReaders() {
    static GeometryReaders readers;
    return readers;
}
}  // namespace

bool DocumentLoadState::operator==(const DocumentLoadState& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::idle:
    case Kind::loading:
    case Kind::ready:
        return true;
    case Kind::needsConfirmation:
        return bytes == other.bytes;
    case Kind::unavailable:
        return error == other.error;
    case Kind::notEditable:
        return verdict == other.verdict && bytes == other.bytes;
    case Kind::image:
        return imageFormat == other.imageFormat && bytes == other.bytes;
    case Kind::geometry:
        return geometry == other.geometry && bytes == other.bytes;
    }
    return false;
}

void GeometryReading::install(GeometryReaders readers) { installedReaders() = std::move(readers); }

std::optional<DocumentGeometry> GeometryReading::read(const QByteArray& data) {
    const GeometryReaders& r = installedReaders();
    // The order decides when several readers would accept the same bytes: the first result wins. A
    // reader that is not set is skipped, and no result means the bytes are not shown as geometry.
    for (const GeometryReader* reader : {&r.spatiaLite, &r.mysql, &r.wkb})
        if (*reader)
            if (auto g = (*reader)(data)) return g;
    return std::nullopt;
}
