#include "common/ByteCount.h"

#include <QLocale>

QString formatByteCount(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
