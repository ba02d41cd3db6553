#include "common/ByteCount.h"

#include <QLocale>

QString formatByteCount(qint64 bytes) {
    QString text = QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
    // Qt has one unit word for every count; one byte is singular.
    if (bytes == 1 && text.endsWith(QLatin1String(" bytes"))) text.chop(1);
    return text;
}
