#pragma once

#include "common/text/BinaryVerdict.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The one way from file bytes to editor text and back: eight strict encodings (a conversion
// fails on anything its set does not define and never substitutes), byte-order marks and line
// endings. Every function is pure and may run on any thread.

enum class TextEncoding { utf8, utf8BOM, utf16LE, utf16BE, windows1252, isoLatin1, macRoman, ascii };

// Stored spellings ("utf8BOM", "isoLatin1", ...): exact and case-sensitive; any other text reads
// as none.
QString rawValue(TextEncoding encoding);
std::optional<TextEncoding> textEncodingFromRaw(const QString& raw);
QString displayName(TextEncoding encoding);
QByteArray byteOrderMark(TextEncoding encoding);
// In declaration order, as the settings list them.
const QList<TextEncoding>& allTextEncodings();

enum class LineEndingStyle { lf, crlf, cr };

QString rawValue(LineEndingStyle style);
std::optional<LineEndingStyle> lineEndingStyleFromRaw(const QString& raw);
QString shortName(LineEndingStyle style);    // "CRLF"
QString displayName(LineEndingStyle style);  // "CRLF (Windows)"

struct DecodedText {
    QString text;  // LF breaks only
    TextEncoding encoding = TextEncoding::utf8;
    LineEndingStyle lineEnding = LineEndingStyle::lf;
    bool mixedLineEndings = false;

    bool operator==(const DecodedText&) const = default;
};

struct NormalizedLineEndings {
    QString text;
    LineEndingStyle style = LineEndingStyle::lf;
    bool mixed = false;
};

// utf8BOM, utf16LE or utf16BE by the data's first bytes; none otherwise (FF FE 00 00 is the
// UTF-32 mark and gives none).
std::optional<TextEncoding> detectByteOrderMark(const QByteArray& data);

// CR LF, then a lone CR, become LF; the dominant style (ties: crlf, lf, cr) and whether several
// occurred.
NormalizedLineEndings normalizeLineEndings(const QString& text);

// The binary check, then the marked encoding alone, or utf8, the preferred one, windows1252,
// isoLatin1, macRoman in turn; the first strict conversion that succeeds wins.
std::variant<DecodedText, BinaryVerdict> decodeText(const QByteArray& data, TextEncoding preferred);

// LF breaks written in the style, converted without loss and with the encoding's mark; none
// when any character cannot be represented.
std::optional<QByteArray> encodeText(const QString& text, TextEncoding encoding, LineEndingStyle style);
