#include "common/SafeFile.h"

#include "common/DebugLog.h"
#include "common/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace SafeFile {
namespace {

Status systemFailure(int error) {
    Status s;
    s.failure = error == ENOENT ? Failure::missing : Failure::system;
    s.systemError = error;
    return s;
}

QString errnoText(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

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

Kind kindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return Kind::regular;
    if (S_ISDIR(info.st_mode)) return Kind::folder;
    if (S_ISLNK(info.st_mode)) return Kind::link;
    if (S_ISFIFO(info.st_mode)) return Kind::fifo;
    if (S_ISSOCK(info.st_mode)) return Kind::socket;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return Kind::device;
    return Kind::other;
}

QString kindText(Kind kind) {
    switch (kind) {
    case Kind::regular:
        return QStringLiteral("a regular file");
    case Kind::folder:
        return QStringLiteral("a folder");
    case Kind::link:
        return QStringLiteral("a link");
    case Kind::fifo:
        return QStringLiteral("a FIFO");
    case Kind::socket:
        return QStringLiteral("a socket");
    case Kind::device:
        return QStringLiteral("a device");
    case Kind::other:
        break;
    }
    return QStringLiteral("not a regular file");
}

QString Status::reason(const QString& tooLargeText) const {
    switch (failure) {
    case Failure::none:
        return {};
    case Failure::missing:
    case Failure::system:
        return QString::fromLocal8Bit(std::strerror(systemError));
    case Failure::pathHasNul:
        return QStringLiteral("the path holds a NUL character");
    case Failure::link:
        return QStringLiteral("a link, not a regular file");
    case Failure::notRegular:
        return QStringLiteral("not a regular file");
    case Failure::tooLarge:
        return tooLargeText;
    }
    return {};
}

Opened::Opened(Opened&& other) noexcept : fd_(other.fd_), info_(other.info_), status_(other.status_) { other.fd_ = -1; }

Opened& Opened::operator=(Opened&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        info_ = other.info_;
        status_ = other.status_;
        other.fd_ = -1;
    }
    return *this;
}

Opened::~Opened() {
    if (fd_ >= 0) ::close(fd_);
}

int Opened::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Opened openAt(int folderFd, const QByteArray& name, const Options& options) {
    Opened out;
    // The system would cut the path at the NUL and open another file.
    if (name.contains('\0')) {
        out.status_.failure = Failure::pathHasNul;
        return out;
    }
    // Non-blocking, so opening a FIFO or device returns at once; O_NOCTTY, so a terminal never
    // becomes this process's.
    int flags = (options.forWriting ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (options.links == Links::refuse) flags |= O_NOFOLLOW;
    int fd = -1;
    do {
        fd = ::openat(folderFd, name.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        out.status_ = systemFailure(error);
        if (error == ELOOP && options.links == Links::refuse) {
            out.status_.failure = Failure::link;
            out.status_.kind = Kind::link;
        }
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        out.status_ = systemFailure(errno);
        ::close(fd);
        return out;
    }
    out.info_ = info;
    if (kindOf(info) != Kind::regular) {
        out.status_.failure = Failure::notRegular;
        out.status_.kind = kindOf(info);
        ::close(fd);
        return out;
    }
    if (options.maxBytes >= 0 && qint64(info.st_size) > options.maxBytes) {
        out.status_.failure = Failure::tooLarge;
        out.status_.kind = Kind::regular;
        ::close(fd);
        return out;
    }
    // A regular file's reads and writes never wait on a peer: blocking mode again.
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    out.fd_ = fd;
    out.status_.kind = Kind::regular;
    return out;
}

Opened open(const QString& path, const Options& options) {
    if (path.contains(QChar(0))) {
        Opened refused;
        refused.status_.failure = Failure::pathHasNul;
        return refused;
    }
    return openAt(AT_FDCWD, QFile::encodeName(path), options);
}

bool openFile(QFile& file, const QString& path, const Options& options) {
    Opened opened = open(path, options);
    if (!opened.isOpen()) return false;
    const QIODevice::OpenMode mode = options.forWriting ? QIODevice::WriteOnly : QIODevice::ReadOnly;
    if (!file.open(opened.fd(), mode, QFileDevice::AutoCloseHandle)) return false;  // closed with `opened`
    opened.release();
    return true;
}

Read readRest(const Opened& file, qint64 maxBytes) {
    Read out;
    static_cast<Status&>(out) = file.status();
    out.info = file.info();
    if (!file.isOpen()) {
        if (out.ok()) {
            out.failure = Failure::system;
            out.systemError = EBADF;
        }
        return out;
    }
    // Read straight into the array, sized for the file as it stands and one byte more, so the
    // read that finds its end needs no room of its own; a file that grows makes it grow.
    if (out.info.st_size > 0 && (maxBytes < 0 || qint64(out.info.st_size) <= maxBytes))
        out.bytes.reserve(qsizetype(out.info.st_size) + 1);
    // Never room past one byte over the bound: a file larger than it is read only that far.
    const qsizetype most = maxBytes >= 0 ? qsizetype(maxBytes) + 1 : std::numeric_limits<qsizetype>::max();
    for (;;) {
        const qsizetype had = out.bytes.size();
        if (out.bytes.capacity() <= had) out.bytes.reserve(std::min(most, had + std::max<qsizetype>(65536, had / 2)));
        const qsizetype room = std::min(out.bytes.capacity(), most) - had;
        out.bytes.resize(had + room);
        const ssize_t n = ::read(file.fd(), out.bytes.data() + had, size_t(room));
        const int readError = errno;
        out.bytes.resize(had + std::max<qsizetype>(n, 0));
        if (n < 0 && readError == EINTR) continue;
        if (n < 0) {
            out.failure = Failure::system;
            out.systemError = readError;
            out.bytes.clear();
            break;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (maxBytes >= 0 && out.bytes.size() > maxBytes) {
            out.failure = Failure::tooLarge;
            out.bytes.clear();
            break;
        }
    }
    return out;
}

Read read(const QString& path, qint64 maxBytes, Links links) {
    const Opened file = open(path, Options{links, maxBytes, false});
    return readRest(file, maxBytes);
}

int createPrivate(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool replacePrivate(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    QByteArray temp =
        QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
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

int openPrivateForAppend(const QString& path) {
    if (path.contains(QChar(0))) return -1;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || kindOf(info) != Kind::regular) {
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<QString> readUtf8(const QString& path, qint64 maxBytes, Links links) {
    const Read whole = read(path, maxBytes, links);
    if (!whole.ok()) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(whole.bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool ensurePrivateFile(const QString& path) {
    const int fd = createPrivate(path);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && kindOf(st) == Kind::regular;
}

namespace {

// Every missing folder on the way, 0700; an existing one is left as it is.
bool makeParents(const QByteArray& native) {
    for (qsizetype at = 1; at <= native.size(); ++at) {
        if (at < native.size() && native.at(at) != '/') continue;
        if (::mkdir(native.left(at).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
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

bool makePrivateFolder(const QString& path, Links links) {
    if (links == Links::follow) {
        const QByteArray native = QFile::encodeName(path);
        if (native.isEmpty() || !makeParents(native)) return false;
        struct stat st {};
        if (::stat(native.constData(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        tightenPrivate(path);
        return true;
    }
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty() || !makeParents(QFile::encodeName(clean))) return false;
    // The folder itself, not a link to one; made private if an older version left it open.
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

void tightenPrivate(const QString& path) {
    // An O_PATH descriptor: closing it releases none of the record locks this process holds on
    // the file (the engine's, on a store that is open here), where closing an ordinary one
    // drops them all. It cannot stall on a planted FIFO either, and a link is seen as a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
        (kindOf(st) == Kind::regular || kindOf(st) == Kind::folder) && (st.st_mode & 077) != 0) {
        const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
        (void)::chmod(self.constData(), st.st_mode & 07700);
    }
    ::close(fd);
}

bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && ownPrivateFolder(st);
}

std::optional<QString> privateScratchFolder(const QString& name) {
    const bool oneComponent = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
                              !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
    if (!oneComponent) return std::nullopt;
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

namespace {

// The first refusal of each path in the process, logged.
void notePassedBy(const QString& path, const Status& status) {
    if (!status.passedBy()) return;
    static std::mutex mutex;
    static QSet<QString> seen;
    {
        std::lock_guard hold(mutex);
        if (seen.contains(path)) return;
        seen.insert(path);
    }
    const QString why = status.failure == Failure::link       ? QStringLiteral("a link, not a regular file")
                        : status.failure == Failure::tooLarge ? QStringLiteral("larger than the limit")
                        : status.kind == Kind::other          ? QStringLiteral("not a regular file")
                                                     : kindText(status.kind) + QStringLiteral(", not a regular file");
    debugLog(LogCategory::app,
             [&]() -> QString { return QStringLiteral("skipped ") + path + QStringLiteral(": ") + why; });
}

}  // namespace

Read readOwn(const QString& path, qint64 maxBytes) {
    Read read = SafeFile::read(path, maxBytes);
    notePassedBy(path, read);
    return read;
}

Read readOwnTail(const QString& path, qint64 maxBytes) {
    Read out;
    const Opened file = open(path);
    if (!file.isOpen()) {
        static_cast<Status&>(out) = file.status();
        notePassedBy(path, out);
        return out;
    }
    out.info = file.info();
    const qint64 size = qint64(file.info().st_size);
    const qint64 start = size > maxBytes ? size - maxBytes : 0;
    // Never more than maxBytes, even when the file grows while it is read.
    QByteArray& bytes = out.bytes;
    bytes.resize(qsizetype(std::min(size, maxBytes)));
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::pread(file.fd(), bytes.data() + have, size_t(bytes.size() - have), off_t(start + have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            static_cast<Status&>(out) = systemFailure(errno);
            return out;
        }
        if (n == 0) break;
        have += n;
    }
    bytes.truncate(qsizetype(have));
    if (start > 0) {
        const qsizetype lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
    }
    return out;
}

}  // namespace SafeFile
