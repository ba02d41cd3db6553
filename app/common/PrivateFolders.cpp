#include "common/PrivateFolders.h"

#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolders {
namespace {

bool isOneComponent(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool ownPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Makes the folder 0700 when it is missing; then it must pass the checks.
bool makeChecked(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    return isPrivateFolder(path);
}

// A folder of ours that only we can change: the place under which the private ones are made.
// One of ours left open by an older version is tightened; another user's, or a link, is refused.
bool makeOwnParent(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    ::close(fd);
    return ok;
}

std::optional<QString> runtimeBase() {
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime)) return std::nullopt;
    struct stat st {};
    if (::lstat(QFile::encodeName(runtime).constData(), &st) != 0) return std::nullopt;
    if (!ownPrivateFolder(st) || (st.st_mode & 07777) != 0700) return std::nullopt;
    return QDir::cleanPath(runtime) + QStringLiteral("/orvel");
}

}  // namespace

bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && ownPrivateFolder(st);
}

std::optional<QString> privateScratchFolder(const QString& name) {
    if (!isOneComponent(name)) return std::nullopt;
    QString base;
    if (const auto runtime = runtimeBase()) {
        base = *runtime;
    } else {
        const QString cacheHome = OrvelPaths::xdgCacheHome();
        if (!OrvelPaths::ensureDir(cacheHome)) return std::nullopt;
        base = OrvelPaths::caches();
    }
    if (!makeOwnParent(base)) return std::nullopt;
    const QString folder = base + QLatin1Char('/') + name;
    if (!makeChecked(folder)) return std::nullopt;
    return folder;
}

int createFile(const QString& path) { return SafeFile::createPrivate(path); }

}  // namespace PrivateFolders
