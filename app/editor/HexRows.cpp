/*
 * Formats a byte buffer one hex view row at a time: rowBytes cuts out the row's slice, and hexText
 * and characterText turn such a slice into text.
 */
#include "editor/HexRows.h"

#include <algorithm>

qint64 HexRows::rowCount(qint64 byteCount) { return byteCount <= 0 ? 0 : (byteCount + bytesPerRow - 1) / bytesPerRow; }

QByteArrayView HexRows::rowBytes(QByteArrayView data, qint64 row) {
    const qint64 start = row * bytesPerRow;
    if (row < 0 || start >= data.size()) return {};
    // With 20 bytes, row 1 starts at 16 and gets the remaining 4.
    return data.sliced(start, std::min<qint64>(bytesPerRow, data.size() - start));
}

QString HexRows::offsetText(qint64 offset) {
    // Eight is a minimum width, so larger offsets grow longer instead of being cut.
    return QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper();
}

QString HexRows::hexText(QByteArrayView bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(49);
    for (qsizetype i = 0; i < bytesPerRow; ++i) {
        if (i < bytes.size()) {
            // A plain char may be signed; unsigned keeps 0xFF at 255, so both digit indexes stay
            // within 0 to 15.
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += QLatin1Char(digits[b >> 4]);
            out += QLatin1Char(digits[b & 0x0F]);
            out += u' ';
        } else {
            out += QLatin1String("   ");
        }
        if (i == 7) out += u' ';
    }
    return out;
}

QString HexRows::characterText(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += b >= 0x20 && b <= 0x7E ? QChar(b) : QChar(u'.');
    }
    return out;
}

QString HexRows::byteCountText(qint64 byteCount, const QLocale& locale) {
    return locale.toString(std::max<qint64>(byteCount, 0)) + QStringLiteral(" bytes");
}
