#include "common/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace SafeFile {
namespace {

Status systemFailure(int error) {
    Status s;
    s.failure = error == ENOENT ? Failure::missing : Failure::system;
    s.systemError = error;
    return s;
}

QString errnoText(const QString& what) { return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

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
    case Kind::regular: return QStringLiteral("a regular file");
    case Kind::folder: return QStringLiteral("a folder");
    case Kind::link: return QStringLiteral("a link");
    case Kind::fifo: return QStringLiteral("a FIFO");
    case Kind::socket: return QStringLiteral("a socket");
    case Kind::device: return QStringLiteral("a device");
    case Kind::other: break;
    }
    return QStringLiteral("not a regular file");
}

QString Status::reason(const QString& tooLargeText) const {
    switch (failure) {
    case Failure::none: return {};
    case Failure::missing:
    case Failure::system: return QString::fromLocal8Bit(std::strerror(systemError));
    case Failure::pathHasNul: return QStringLiteral("the path holds a NUL character");
    case Failure::link: return QStringLiteral("a link, not a regular file");
    case Failure::notRegular: return QStringLiteral("not a regular file");
    case Failure::tooLarge: return tooLargeText;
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
    if (out.info.st_size > 0 && (maxBytes < 0 || qint64(out.info.st_size) <= maxBytes))
        out.bytes.reserve(qsizetype(out.info.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.failure = Failure::system;
            out.systemError = errno;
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

}  // namespace SafeFile
