#include "common/text/ByteCount.h"

#include <QLocale>

QString formatByteCount(qint64 bytes) {
    // Two decimals from GB up, where one would round away a tenth of the unit.
    const int decimals = (bytes >= 1'000'000'000 || bytes <= -1'000'000'000) ? 2 : 1;
    QString text = QLocale().formattedDataSize(bytes, decimals, QLocale::DataSizeSIFormat);
    // Qt has one unit word for every count; one byte is singular.
    if (bytes == 1 && text.endsWith(QLatin1String(" bytes"))) text.chop(1);
    return text;
}
