#include "telemetry/PrivateFiles.h"

#include "common/DebugLog.h"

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

void noteSkipped(const QString& path, const char* why) {
    static std::mutex mutex;
    static QSet<QString> seen;
    {
        std::lock_guard hold(mutex);
        if (seen.contains(path)) return;
        seen.insert(path);
    }
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("skipped ") + path + QStringLiteral(": ") + QLatin1String(why);
    });
}

const char* kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISDIR(mode)) return "a folder, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
    return "not a regular file";
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

QString errnoText(const QString& what) { return what + QStringLiteral(": ") + QString::fromLocal8Bit(::strerror(errno)); }

}  // namespace

bool makeFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty()) return false;
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString path = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        path += part;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    // The folder itself, not a link to one; made private if an older version left it open.
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool replace(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkostemp makes the file anew (O_EXCL: never through a link) and at 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errnoText(QStringLiteral("cannot create a file beside ") + path);
        return false;
    }
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok && error) *error = errnoText(QStringLiteral("cannot write ") + path);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error) *error = errnoText(QStringLiteral("cannot write ") + path);
    }
    // rename replaces the name itself: a link there goes, its target stays as it was.
    if (ok && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ok = false;
        if (error) *error = errnoText(QStringLiteral("cannot replace ") + path);
    }
    if (!ok) ::unlink(temp.constData());
    return ok;
}

Read readRegular(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    bytes.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Read::missing;
        if (errno == ELOOP) {
            noteSkipped(path, "a link, not a regular file");
            return Read::skipped;
        }
        return Read::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Read::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        noteSkipped(path, kindOf(st.st_mode));
        return Read::skipped;
    }
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        ::close(fd);
        noteSkipped(path, "larger than the limit");
        return Read::skipped;
    }
    if (st.st_size > 0) bytes.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return Read::failed;
        }
        if (n == 0) break;
        bytes.append(buf, qsizetype(n));
        // Grown since fstat: still bounded.
        if (maxBytes >= 0 && bytes.size() > maxBytes) {
            ::close(fd);
            bytes.clear();
            return Read::skipped;
        }
    }
    ::close(fd);
    return Read::ok;
}

Read readRegularTail(const QString& path, QByteArray& bytes, qint64 maxBytes) {
    bytes.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Read::missing;
        if (errno == ELOOP) {
            noteSkipped(path, "a link, not a regular file");
            return Read::skipped;
        }
        return Read::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return Read::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        noteSkipped(path, kindOf(st.st_mode));
        return Read::skipped;
    }
    const qint64 size = qint64(st.st_size);
    const qint64 start = size > maxBytes ? size - maxBytes : 0;
    // Never more than maxBytes, even when the file grows while it is read.
    bytes.resize(qsizetype(std::min(size, maxBytes)));
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + have, size_t(bytes.size() - have), off_t(start + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            bytes.clear();
            return Read::failed;
        }
        if (n == 0) break;
        have += n;
    }
    ::close(fd);
    bytes.truncate(qsizetype(have));
    if (start > 0) {
        const qsizetype lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
    }
    return Read::ok;
}

int openForAppend(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Blocking again: a regular file's writes never wait on a reader.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace PrivateFiles
