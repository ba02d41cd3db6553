#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The lower-case hex text of a SHA-256 digest: two characters per byte, 64 in all.
QString sha256HexString(const QByteArray& digest);

// The digest of a regular file, read in 1 MiB chunks without following a link or waiting on a
// FIFO. None when the file cannot be opened or a read fails midway: the digest of a prefix is
// never passed off as the file's.
std::optional<QString> fileSHA256(const QString& path);
