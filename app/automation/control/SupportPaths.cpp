/*
 * Joins the support folder with the name SocketLocation gives, whose std::string bytes are decoded
 * in the local 8-bit encoding.
 */
#include "automation/control/SupportPaths.h"

#include "common/Paths.h"

#include "SocketLocation.h"

#include <QDir>

QString supportDirectoryURL() { return OrvelPaths::groupContainer(); }

QString controlSocketFileName() {
    return QString::fromLocal8Bit(QByteArray::fromStdString(SocketLocation::controlSocketFileName()));
}

QString controlSocketPath() { return QDir(supportDirectoryURL()).filePath(controlSocketFileName()); }
