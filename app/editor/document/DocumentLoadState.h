/*
 * Carries one case of a document's loading together with the values that case needs. The factories
 * set the kind and its matching fields and leave the others at their defaults, so code reading a
 * state checks the kind before it opens an optional.
 */
#pragma once

#include "common/text/BinaryVerdict.h"
#include "common/text/ImageFormat.h"
#include "connect/DocumentBackend.h"
#include "editor/document/GeometryReading.h"

#include <optional>

// What the editor's views show of a document.
struct DocumentLoadState {
    enum class Kind { idle, loading, needsConfirmation, unavailable, notEditable, image, geometry, ready };

    Kind kind = Kind::idle;
    qint64 bytes = 0;  // needsConfirmation, notEditable, image, geometry
    // Must be set whenever the kind is unavailable: the open report reads it there without
    // checking.
    std::optional<DocumentError> error;
    std::optional<BinaryVerdict> verdict;
    std::optional<ImageFormat> imageFormat;
    std::optional<DocumentGeometry> geometry;

    static DocumentLoadState of(Kind kind, qint64 bytes = 0) {
        DocumentLoadState s;
        s.kind = kind;
        s.bytes = bytes;
        return s;
    }
    static DocumentLoadState idle() { return {}; }
    static DocumentLoadState loading() { return of(Kind::loading); }
    static DocumentLoadState ready() { return of(Kind::ready); }
    // Here the size is the one announced before loading; the document's other sized states use the
    // length of the bytes that arrived.
    static DocumentLoadState needsConfirmation(qint64 bytes) { return of(Kind::needsConfirmation, bytes); }
    static DocumentLoadState unavailable(DocumentError error) {
        DocumentLoadState s = of(Kind::unavailable);
        s.error = std::move(error);
        return s;
    }
    // The last resort for binary data, once it was recognised neither as an image nor as geometry.
    static DocumentLoadState notEditable(BinaryVerdict verdict, qint64 bytes) {
        DocumentLoadState s = of(Kind::notEditable, bytes);
        s.verdict = verdict;
        return s;
    }
    static DocumentLoadState image(ImageFormat format, qint64 bytes) {
        DocumentLoadState s = of(Kind::image, bytes);
        s.imageFormat = format;
        return s;
    }
    static DocumentLoadState geometryValue(DocumentGeometry geometry, qint64 bytes) {
        DocumentLoadState s = of(Kind::geometry, bytes);
        s.geometry = std::move(geometry);
        return s;
    }

    // Same case and equal values of that case; an error compares by kind and message only.
    bool operator==(const DocumentLoadState& other) const;
};
