#pragma once

#include "common/SafeFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The lower-case hex text of a SHA-256 digest: two characters per byte, 64 in all.
QString sha256HexString(const QByteArray& digest);

// The digest of a regular file, read in 1 MiB chunks without waiting on a FIFO (and, unless
// asked, without following a link). None when the file cannot be opened or a read fails midway:
// the digest of a prefix is never passed off as the file's.
std::optional<QString> fileSHA256(const QString& path, SafeFile::Links links = SafeFile::Links::refuse);
