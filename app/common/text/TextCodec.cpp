#include "common/text/TextCodec.h"

#include <array>

namespace {

// Windows code page 1252 and Mac OS Roman from 0x80 up; 0 marks a byte the code page leaves
// undefined (five in Windows-1252), which the strict conversion refuses.
constexpr std::array<char16_t, 128> windows1252High = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x0000, 0x017D, 0x0000, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
constexpr std::array<char16_t, 128> macRomanHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

struct EncodingFacts {
    TextEncoding encoding;
    const char* raw;
    const char* display;
};
constexpr EncodingFacts encodingFacts[] = {
    {TextEncoding::utf8, "utf8", "UTF-8"},
    {TextEncoding::utf8BOM, "utf8BOM", "UTF-8 with BOM"},
    {TextEncoding::utf16LE, "utf16LE", "UTF-16 LE"},
    {TextEncoding::utf16BE, "utf16BE", "UTF-16 BE"},
    {TextEncoding::windows1252, "windows1252", "Windows-1252"},
    {TextEncoding::isoLatin1, "isoLatin1", "ISO-8859-1"},
    {TextEncoding::macRoman, "macRoman", "Mac OS Roman"},
    {TextEncoding::ascii, "ascii", "ASCII"},
};

struct StyleFacts {
    LineEndingStyle style;
    const char* raw;
    const char* shortName;
    const char* display;
};
constexpr StyleFacts styleFacts[] = {
    {LineEndingStyle::lf, "lf", "LF", "LF (Unix)"},
    {LineEndingStyle::crlf, "crlf", "CRLF", "CRLF (Windows)"},
    {LineEndingStyle::cr, "cr", "CR", "CR (Classic Mac)"},
};

const EncodingFacts& factsOf(TextEncoding encoding) { return encodingFacts[int(encoding)]; }
const StyleFacts& factsOf(LineEndingStyle style) { return styleFacts[int(style)]; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
bool isStrictUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;   // overlong
            if (b == 0xED) high = 0x9F;  // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;   // overlong
            if (b == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (i + length > n) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (int k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += length;
    }
    return true;
}

// Whether the text holds only paired surrogates: anything else has no scalar value to encode.
bool hasOnlyPairedSurrogates(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
            ++i;
        } else if (text[i].isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

std::optional<QString> decodeUtf16(const QByteArray& bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char a = p[2 * i], b = p[2 * i + 1];
        text[i] = QChar(char16_t(bigEndian ? (a << 8 | b) : (b << 8 | a)));
    }
    // Unpaired surrogates do not read.
    if (!hasOnlyPairedSurrogates(text)) return std::nullopt;
    return text;
}

std::optional<QString> decodeSingleByte(const QByteArray& bytes, const std::array<char16_t, 128>* high,
                                        unsigned limit) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char16_t unit = b;
        if (b >= 0x80 && high) {
            unit = (*high)[b - 0x80];
            if (unit == 0) return std::nullopt;
        } else if (b > limit) {
            return std::nullopt;
        }
        text[i] = QChar(unit);
    }
    return text;
}

std::optional<QString> convert(const QByteArray& bytes, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::utf8:
    case TextEncoding::utf8BOM:
        if (!isStrictUtf8(bytes)) return std::nullopt;
        return QString::fromUtf8(bytes);
    case TextEncoding::utf16LE:
        return decodeUtf16(bytes, false);
    case TextEncoding::utf16BE:
        return decodeUtf16(bytes, true);
    case TextEncoding::windows1252:
        return decodeSingleByte(bytes, &windows1252High, 0xFF);
    case TextEncoding::macRoman:
        return decodeSingleByte(bytes, &macRomanHigh, 0xFF);
    case TextEncoding::isoLatin1:
        return decodeSingleByte(bytes, nullptr, 0xFF);
    case TextEncoding::ascii:
        return decodeSingleByte(bytes, nullptr, 0x7F);
    }
    return std::nullopt;
}

std::optional<QByteArray> encodeSingleByte(const QString& text, const std::array<char16_t, 128>* high, unsigned limit) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (high && unit >= 0x80) {
            // The 128 high entries are searched: the tables are small and saving is rare.
            qsizetype found = -1;
            for (qsizetype k = 0; k < 128; ++k)
                if ((*high)[k] == unit) {
                    found = k;
                    break;
                }
            if (found < 0) return std::nullopt;
            bytes[i] = char(0x80 + found);
        } else if (unit > limit) {
            return std::nullopt;
        } else {
            bytes[i] = char(unit);
        }
    }
    return bytes;
}

std::optional<QByteArray> encodeWith(const QString& text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::utf8:
    case TextEncoding::utf8BOM:
        if (!hasOnlyPairedSurrogates(text)) return std::nullopt;
        return text.toUtf8();
    case TextEncoding::utf16LE:
    case TextEncoding::utf16BE: {
        if (!hasOnlyPairedSurrogates(text)) return std::nullopt;
        const bool big = encoding == TextEncoding::utf16BE;
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            bytes[2 * i] = char(big ? unit >> 8 : unit & 0xFF);
            bytes[2 * i + 1] = char(big ? unit & 0xFF : unit >> 8);
        }
        return bytes;
    }
    case TextEncoding::windows1252:
        return encodeSingleByte(text, &windows1252High, 0xFF);
    case TextEncoding::macRoman:
        return encodeSingleByte(text, &macRomanHigh, 0xFF);
    case TextEncoding::isoLatin1:
        return encodeSingleByte(text, nullptr, 0xFF);
    case TextEncoding::ascii:
        return encodeSingleByte(text, nullptr, 0x7F);
    }
    return std::nullopt;
}

}  // namespace

QString rawValue(TextEncoding encoding) { return QString::fromLatin1(factsOf(encoding).raw); }

std::optional<TextEncoding> textEncodingFromRaw(const QString& raw) {
    for (const auto& facts : encodingFacts)
        if (raw == QLatin1String(facts.raw)) return facts.encoding;
    return std::nullopt;
}

QString displayName(TextEncoding encoding) { return QString::fromLatin1(factsOf(encoding).display); }

QByteArray byteOrderMark(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::utf8BOM:
        return QByteArray("\xEF\xBB\xBF", 3);
    case TextEncoding::utf16LE:
        return QByteArray("\xFF\xFE", 2);
    case TextEncoding::utf16BE:
        return QByteArray("\xFE\xFF", 2);
    default:
        return {};
    }
}

const QList<TextEncoding>& allTextEncodings() {
    static const QList<TextEncoding> all = [] {
        QList<TextEncoding> list;
        for (const auto& facts : encodingFacts) list.append(facts.encoding);
        return list;
    }();
    return all;
}

QString rawValue(LineEndingStyle style) { return QString::fromLatin1(factsOf(style).raw); }

std::optional<LineEndingStyle> lineEndingStyleFromRaw(const QString& raw) {
    for (const auto& facts : styleFacts)
        if (raw == QLatin1String(facts.raw)) return facts.style;
    return std::nullopt;
}

QString shortName(LineEndingStyle style) { return QString::fromLatin1(factsOf(style).shortName); }
QString displayName(LineEndingStyle style) { return QString::fromLatin1(factsOf(style).display); }

std::optional<TextEncoding> detectByteOrderMark(const QByteArray& data) {
    if (data.startsWith(QByteArray("\xEF\xBB\xBF", 3))) return TextEncoding::utf8BOM;
    if (data.startsWith(QByteArray("\xFE\xFF", 2))) return TextEncoding::utf16BE;
    if (data.startsWith(QByteArray("\xFF\xFE", 2))) {
        if (data.size() >= 4 && data[2] == '\0' && data[3] == '\0') return std::nullopt;  // UTF-32 LE
        return TextEncoding::utf16LE;
    }
    return std::nullopt;
}

NormalizedLineEndings normalizeLineEndings(const QString& text) {
    qsizetype crlf = 0, lf = 0, cr = 0;
    bool afterCR = false;
    for (const QChar c : text) {
        if (c == u'\n') {
            afterCR ? ++crlf : ++lf;
            afterCR = false;
        } else {
            if (afterCR) ++cr;
            afterCR = c == u'\r';
        }
    }
    if (afterCR) ++cr;
    const int kept = int(crlf > 0) + int(lf > 0) + int(cr > 0);
    if (kept == 0) return {text, LineEndingStyle::lf, false};
    // Ties go to the earlier of crlf, lf, cr.
    LineEndingStyle dominant = LineEndingStyle::crlf;
    qsizetype best = crlf;
    if (lf > best) {
        dominant = LineEndingStyle::lf;
        best = lf;
    }
    if (cr > best) dominant = LineEndingStyle::cr;
    QString normalized = text;
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return {normalized, dominant, kept > 1};
}

std::variant<DecodedText, BinaryVerdict> decodeText(const QByteArray& data, TextEncoding preferred) {
    if (const auto verdict = binaryVerdict(data)) return *verdict;
    if (data.isEmpty()) return DecodedText{QString(), preferred, LineEndingStyle::lf, false};
    QList<TextEncoding> candidates;
    if (const auto marked = detectByteOrderMark(data)) {
        candidates = {*marked};
    } else {
        candidates = {TextEncoding::utf8};
        if (preferred != TextEncoding::utf8 && preferred != TextEncoding::utf8BOM) candidates.append(preferred);
        candidates.append({TextEncoding::windows1252, TextEncoding::isoLatin1, TextEncoding::macRoman});
    }
    for (const TextEncoding candidate : candidates) {
        const QByteArray mark = byteOrderMark(candidate);
        const QByteArray body = !mark.isEmpty() && data.startsWith(mark) ? data.mid(mark.size()) : data;
        if (const auto text = convert(body, candidate)) {
            const auto lines = normalizeLineEndings(*text);
            return DecodedText{lines.text, candidate, lines.style, lines.mixed};
        }
    }
    return BinaryVerdict::undecodable;
}

std::optional<QByteArray> encodeText(const QString& text, TextEncoding encoding, LineEndingStyle style) {
    QString written = text;
    if (style == LineEndingStyle::crlf) written.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    if (style == LineEndingStyle::cr) written.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    auto bytes = encodeWith(written, encoding);
    if (!bytes) return std::nullopt;
    return byteOrderMark(encoding) + *bytes;
}
