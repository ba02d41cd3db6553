#pragma once

#include <QByteArrayView>
#include <QLocale>
#include <QString>

// The texts of the hex view's rows: sixteen bytes to a row, an offset, the bytes in hexadecimal
// and the bytes as printable characters. Pure; rows are formatted only when asked for.
namespace HexRows {

constexpr qint64 bytesPerRow = 16;

// (n + 15) / 16: a partial last row counts.
qint64 rowCount(qint64 byteCount);
// The 1 to 16 bytes of row `row` (none past the end).
QByteArrayView rowBytes(QByteArrayView data, qint64 row);
// "%08X".
QString offsetText(qint64 offset);
// "%02X " per byte, three spaces per missing byte, one more space after the eighth: always 49.
QString hexText(QByteArrayView rowBytes);
// 0x20-0x7E as themselves, anything else ".". Not padded.
QString characterText(QByteArrayView rowBytes);
// Odd rows (offsets 0x10, 0x30, ...) are shaded.
constexpr bool isShaded(qint64 row) { return row % 2 == 1; }
// "1,234 bytes" in the locale's grouping.
QString byteCountText(qint64 byteCount, const QLocale& locale = QLocale());

}  // namespace HexRows
