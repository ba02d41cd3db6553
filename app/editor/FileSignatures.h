#pragma once

// Recognises what bytes are by how they start: image formats (ImageFormat, shared with the
// areas below the editor, so it stays in common) and well-known binary kinds. Pure, any thread.
#include "common/text/ImageFormat.h"

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>

// A well-known binary file kind: a short name for the hex view's footer and a description
// that completes "This file is …".
struct BinaryKind {
    QString name;
    QString description;

    bool operator==(const BinaryKind&) const = default;
};

struct BinarySignature {
    QByteArrayView leadingBytes;
    const char* name;
    const char* description;
};

// The kinds in the order they are tried.
const std::array<BinarySignature, 14>& knownBinarySignatures();

// The first kind whose leading bytes start the buffer; reads at most its first 8 bytes.
std::optional<BinaryKind> recognizedBinaryKind(QByteArrayView bytes);
