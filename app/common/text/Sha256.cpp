#include "common/text/Sha256.h"

#include "common/SafeFile.h"

#include <QCryptographicHash>

#include <cerrno>
#include <unistd.h>

QString sha256HexString(const QByteArray& digest) { return QString::fromLatin1(digest.toHex()); }

std::optional<QString> fileSHA256(const QString& path, SafeFile::Links links) {
    const SafeFile::Opened file = SafeFile::open(path, SafeFile::Options{links});
    if (!file.status().ok()) return std::nullopt;
    constexpr qsizetype chunk = 1'048'576;
    QByteArray buffer(chunk, Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer.data(), static_cast<size_t>(chunk));
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        hash.addData(QByteArrayView(buffer.constData(), got));
    }
    return sha256HexString(hash.result());
}
