#pragma once
// Files an open and a save without an edit must leave byte for byte: every encoding the editor
// offers, with byte-order marks, CR, CRLF and mixed endings, and in the Unicode encodings the
// separators, noncharacters and NUL a text document would otherwise turn into line breaks.

#include "common/text/TextCodec.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace roundtrip {

struct CorpusFile {
    QString name;
    QByteArray bytes;
};

// The raw text encoded as it stands (its CRs included), with the encoding's mark.
inline QByteArray encodedAsIs(const QString& raw, TextEncoding encoding) {
    return encodeText(raw, encoding, LineEndingStyle::lf).value_or(QByteArray("<unencodable>"));
}

inline QList<CorpusFile> corpus() {
    const QList<std::pair<QString, QString>> endings = {
        {QStringLiteral("lf"), QStringLiteral("one\ntwo\n")},
        {QStringLiteral("crlf"), QStringLiteral("one\r\ntwo\r\n")},
        {QStringLiteral("cr"), QStringLiteral("one\rtwo\r")},
        {QStringLiteral("mixed"), QStringLiteral("one\r\ntwo\nthree\rfour\r\n\n\r")},
        {QStringLiteral("no-final-break"), QStringLiteral("one\r\ntwo")},
    };
    const QList<std::pair<QString, QString>> unicodeOnly = {
        {QStringLiteral("separators"), QStringLiteral("{\"s\":\"a\u2028b\u2029c\"}\n\u2029\u2029\n")},
        {QStringLiteral("noncharacters"), QStringLiteral("x\uFDD0y\uFDD1z\uFDEF\uFFFF\n\uFDD1\uFDD0")},
        {QStringLiteral("private-use-beside"), QStringLiteral("\uE000\uE001\u2029\uE002\uFDD0\uF8FF\r\n")},
        {QStringLiteral("all-mixed"), QStringLiteral("\u2029lead\r\n\uFDD0\u2028mid\rend\uFDD1\n\u0085\u2029")},
    };
    // Text each 8-bit encoding holds, its own characters past ASCII included.
    const auto sample = [](TextEncoding encoding) {
        switch (encoding) {
        case TextEncoding::windows1252:
            return QStringLiteral("caf\u00E9 \u20AC \u201Cq\u201D");
        case TextEncoding::isoLatin1:
            return QStringLiteral("caf\u00E9 \u00B1\u00A0x");
        case TextEncoding::macRoman:
            return QStringLiteral("caf\u00E9 \u221E \u2020");
        default:
            return QStringLiteral("plain");
        }
    };
    QList<CorpusFile> files;
    for (const TextEncoding encoding : allTextEncodings()) {
        const bool unicode = encoding == TextEncoding::utf8 || encoding == TextEncoding::utf8BOM ||
                             encoding == TextEncoding::utf16LE || encoding == TextEncoding::utf16BE;
        const QString prefix = rawValue(encoding) + u'-';
        for (const auto& [name, body] : endings) {
            QString raw = body;
            raw.replace(QStringLiteral("two"), sample(encoding));
            files.append({prefix + name, encodedAsIs(raw, encoding)});
        }
        if (!unicode) continue;
        for (const auto& [name, body] : unicodeOnly) files.append({prefix + name, encodedAsIs(body, encoding)});
        // Without a mark a NUL makes the file binary, which the editor does not write.
        if (encoding != TextEncoding::utf8)
            files.append({prefix + QStringLiteral("nul"), encodedAsIs(QString::fromUtf16(u"a\0b\r\n\0", 6), encoding)});
    }
    return files;
}

}  // namespace roundtrip
