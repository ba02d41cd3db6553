#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Why bytes cannot be edited as text.
enum class BinaryVerdict { containsNullBytes, undecodable, controlCharacterDensity };

// The sentence shown when data is refused as text.
QString explanation(BinaryVerdict verdict);

// Whether up to 8192 bytes of UTF-16 without a mark look like it: at least 16 bytes, and more
// than nine in ten byte pairs have 0x00 on one side and none on the other.
bool looksLikeUTF16WithoutBOM(const QByteArray& sample);

// The binary check over the first 8192 bytes: NUL bytes (unless the sample looks like UTF-16),
// or more than a tenth control bytes; none means text. Never `undecodable`. A leading
// byte-order mark makes the data text.
std::optional<BinaryVerdict> binaryVerdict(const QByteArray& data);

// The notes folder's name for the same check.
inline std::optional<BinaryVerdict> classifyBinary(const QByteArray& data) { return binaryVerdict(data); }
