/*
 * Creates private folders and reads and writes private files, leaving most opening, reading and
 * replacing to SafeFile. Both read functions pass SafeFile's status through refused, which turns
 * it into their answer and reports a skip to noteSkipped. The paths already logged are the only
 * state kept between calls, and a mutex guards them.
 */
#include "telemetry/PrivateFiles.h"

#include "common/DebugLog.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {
namespace {

void noteSkipped(const QString& path, const QString& why) {
    static std::mutex mutex;
    static QSet<QString> seen;
    {
        // The lock covers just the lookup and the insert and is released before logging. The path
        // alone is remembered, so a later skip of it for another reason is not logged.
        std::lock_guard hold(mutex);
        if (seen.contains(path)) return;
        seen.insert(path);
    }
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("skipped ") + path + QStringLiteral(": ") + why;
    });
}

}  // namespace

bool makeFolder(const QString& folder) {
    // Cleaning also drops a trailing slash, with which the open below would follow a link despite
    // O_NOFOLLOW.
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty()) return false;
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString path = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        path += part;
        // EEXIST can also mean a plain file of that name: inside the path the next mkdir then
        // fails with ENOTDIR, and at its end O_DIRECTORY refuses it.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    // The folder itself, not a link to one; made private if an older version left it open.
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    // Covers an existing folder with other bits as well as a new one whose 0700 was cut down by
    // the umask. Working on the descriptor changes the very folder that was checked.
    if (ok && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool replace(const QString& path, const QByteArray& bytes, QString* error) {
    return SafeFile::replacePrivate(path, bytes, error);
}

namespace {

// What a refused read answers, and the first skip of each path logged.
Read refused(const QString& path, const SafeFile::Status& status) {
    switch (status.failure) {
    case SafeFile::Failure::none: return Read::ok;
    case SafeFile::Failure::missing: return Read::missing;
    case SafeFile::Failure::link:
        noteSkipped(path, QStringLiteral("a link, not a regular file"));
        return Read::skipped;
    case SafeFile::Failure::notRegular:
        noteSkipped(path, status.kind == SafeFile::Kind::other
                              ? QStringLiteral("not a regular file")
                              : SafeFile::kindText(status.kind) + QStringLiteral(", not a regular file"));
        return Read::skipped;
    case SafeFile::Failure::tooLarge:
        noteSkipped(path, QStringLiteral("larger than the limit"));
        return Read::skipped;
    case SafeFile::Failure::pathHasNul:
    case SafeFile::Failure::system: break;
    }
    return Read::failed;
}

}  // namespace

Read readRegular(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    SafeFile::Read read = SafeFile::read(path, maxBytes);
    bytes = std::move(read.bytes);
    return refused(path, read);
}

Read readRegularTail(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    bytes.clear();
    const SafeFile::Opened file = SafeFile::open(path);
    if (!file.isOpen()) return refused(path, file.status());
    const qint64 size = qint64(file.info().st_size);
    // With 1000 bytes and a limit of 300, reading starts at offset 700. maxBytes must not be
    // negative: -1 does not lift the limit as it does in readRegular.
    const qint64 start = size > maxBytes ? size - maxBytes : 0;
    // Never more than maxBytes, even when the file grows while it is read.
    bytes.resize(qsizetype(std::min(size, maxBytes)));
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(file.fd(), bytes.data() + have, size_t(bytes.size() - have), off_t(start + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return Read::failed;
        }
        // The file became shorter after its size was taken; what was read so far is kept.
        if (n == 0) break;
        have += n;
    }
    bytes.truncate(qsizetype(have));
    if (start > 0) {
        // A line that happens to begin exactly at start is dropped too, since the byte before it
        // was not read. Without a line break nothing remains, and the answer is still ok.
        const qsizetype lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
    }
    return Read::ok;
}

int openForAppend(const QString& path) { return SafeFile::openPrivateForAppend(path); }

}  // namespace PrivateFiles
