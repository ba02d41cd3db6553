#include "library/store/PrivateFiles.h"

#include "common/SafeFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace privatefiles {

void tighten(const QString& path) {
    // An O_PATH descriptor: closing it releases none of the record locks this process holds on
    // the file (the engine's, on a store that is open here), where closing an ordinary one
    // drops them all. It cannot stall on a planted FIFO either, and a link is seen as a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (SafeFile::kindOf(st) == SafeFile::Kind::regular || SafeFile::kindOf(st) == SafeFile::Kind::folder) &&
        (st.st_mode & 077) != 0) {
        const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
        (void)::chmod(self.constData(), st.st_mode & 07700);
    }
    ::close(fd);
}

bool makeFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) return false;
    for (qsizetype at = 1; at <= native.size(); ++at) {
        if (at < native.size() && native.at(at) != '/') continue;
        const QByteArray part = native.left(at);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    tighten(path);
    return true;
}

bool createFile(const QString& path) {
    const int fd = SafeFile::createPrivate(path);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && SafeFile::kindOf(st) == SafeFile::Kind::regular;
}

}  // namespace privatefiles
