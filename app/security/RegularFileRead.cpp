/*
 * Reads a whole file into memory with plain system calls and reports the outcome as a Result. The
 * type and size checks run on the open descriptor, so they concern the very file that is then
 * read, even if the path changes meanwhile. A failed Result carries no bytes.
 */
#include "security/RegularFileRead.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFileRead {

QString Result::reason(const QString& tooLargeText) const {
    switch (failure) {
    case Failure::none: return {};
    case Failure::system: return QString::fromLocal8Bit(std::strerror(systemError));
    case Failure::pathHasNul: return QStringLiteral("the path holds a NUL character");
    case Failure::notRegular: return QStringLiteral("not a regular file");
    case Failure::tooLarge: return tooLargeText;
    }
    return {};
}

Result read(const QString& path, qint64 maxBytes) {
    Result out;
    // The system would cut the path at the NUL and open another file.
    if (path.contains(QChar(0))) {
        out.failure = Failure::pathHasNul;
        return out;
    }
    int fd = -1;
    do {
        // A signal can interrupt the open, which is then tried again. O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        out.failure = Failure::system;
        out.systemError = errno;
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.failure = Failure::system;
        // Saved before the close, which may overwrite errno.
        out.systemError = errno;
        ::close(fd);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.failure = Failure::notRegular;
        ::close(fd);
        return out;
    }
    // With a bound of 100, a size of 100 passes and 101 fails.
    if (maxBytes >= 0 && qint64(st.st_size) > maxBytes) {
        out.failure = Failure::tooLarge;
        ::close(fd);
        return out;
    }
    // The size is only a hint for the buffer; the loop reads until the end of the file.
    if (st.st_size > 0) out.bytes.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.failure = Failure::system;
            out.systemError = errno;
            // Drops what was read so far, so no caller mistakes a part for the whole.
            out.bytes.clear();
            break;
        }
        if (n == 0) break;
        out.bytes.append(buf, qsizetype(n));
        // A file that grows while it is read is held to the same bound.
        if (maxBytes >= 0 && out.bytes.size() > maxBytes) {
            out.failure = Failure::tooLarge;
            out.bytes.clear();
            break;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace RegularFileRead
