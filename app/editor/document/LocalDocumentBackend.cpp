#include "editor/document/LocalDocumentBackend.h"

#include "common/text/ByteCount.h"
#include "common/text/UuidText.h"
#include "common/SafeFile.h"
#include "editor/document/InterruptedSaves.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QString pathOf(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

QString nameOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

QString quoted(const QString& name) { return QStringLiteral("\u201C") + name + QStringLiteral("\u201D"); }

DocumentError failure(DocumentError::Kind kind, const QString& message) {
    DocumentError error;
    error.kind = kind;
    error.message = message;
    return error;
}

DocumentError notRegular() {
    return failure(DocumentError::Kind::localCache,
                   QStringLiteral("That isn't a regular file, so it can't be opened as a document."));
}

DocumentError tooLarge(const QString& path, qint64 size) {
    DocumentError error = failure(DocumentError::Kind::tooLarge,
                                  quoted(nameOf(path)) + QStringLiteral(" turned out to be ") + formatByteCount(size) +
                                      QStringLiteral(", which is too large to edit here."));
    error.hint =
        QStringLiteral("The limit is ") + formatByteCount(LocalDocumentBackend::maximumSize) + QLatin1Char('.');
    return error;
}

DocumentStamp stampOf(const struct stat& st) {
    DocumentStamp stamp;
    stamp.size = qint64(st.st_size);
    stamp.modified =
        QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
    stamp.mode = qint32(st.st_mode & 07777);
    stamp.fileIdentifier = quint64(st.st_ino);
    return stamp;
}

std::optional<qint32> permissionBits(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return qint32(st.st_mode & 07777);
}

// Waits a while for the advisory lock; a holder that never lets go (a stopped process) must not
// stop the editor, so after that the work goes on without it.
void lockFor(int fd, int operation) {
    const QDeadlineTimer deadline(5000);
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (deadline.hasExpired()) return;
        QThread::msleep(20);
    }
}

// The permission bits a new file gets from the umask, read without changing it (umask(2) would
// change it for every thread).
mode_t newFileMode() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(0666 & ~mask);
        }
    }
    return 0644;
}

// The file that a save replaces: links resolved, so the link stays and its target gets the text.
// A missing file (or the missing end of a dangling link) is its real folder and name.
std::optional<QString> resolveTarget(QString path, int& error) {
    for (int hop = 0; hop < 40; ++hop) {
        const QByteArray name = QFile::encodeName(path);
        if (char* real = ::realpath(name.constData(), nullptr)) {
            const QString resolved = QFile::decodeName(real);
            ::free(real);
            return resolved;
        }
        if (errno != ENOENT) {
            error = errno;
            return std::nullopt;
        }
        struct stat st {};
        const QFileInfo info(path);
        if (::lstat(name.constData(), &st) != 0) {
            // Nothing there: the folder must be.
            char* folder = ::realpath(QFile::encodeName(info.path()).constData(), nullptr);
            if (!folder) {
                error = errno;
                return std::nullopt;
            }
            const QString resolved = QFile::decodeName(folder) + QLatin1Char('/') + info.fileName();
            ::free(folder);
            return resolved;
        }
        if (!S_ISLNK(st.st_mode)) {
            error = ENOENT;
            return std::nullopt;
        }
        const QString target = info.symLinkTarget();
        if (target.isEmpty()) {
            error = ENOENT;
            return std::nullopt;
        }
        path = target;
    }
    error = ELOOP;
    return std::nullopt;
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// The replaced file's extended attributes (ACLs among them) carried over to the new one; each
// failure is skipped, as the permission bits are what the receipt reports on.
void copyAttributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    QByteArray names(size, '\0');
    const ssize_t got = ::flistxattr(from, names.data(), size_t(names.size()));
    if (got <= 0) return;
    names.truncate(got);
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty()) continue;
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0 || length > 65536) continue;
        QByteArray value(length, '\0');
        const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (read < 0) continue;
        (void)::fsetxattr(to, name.constData(), value.constData(), size_t(read), 0);
    }
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

DocumentBackend::LoadResult loadFile(const QString& path) {
    // Opened without blocking and checked before anything is read: a FIFO, device or huge file
    // is refused at once. This descriptor carries the shared lock while the bytes are read.
    const SafeFile::Opened file =
        SafeFile::open(path, SafeFile::Options{SafeFile::Links::follow, LocalDocumentBackend::maximumSize, false});
    if (file.isOpen()) lockFor(file.fd(), LOCK_SH);
    const SafeFile::Read read = SafeFile::readRest(file, LocalDocumentBackend::maximumSize);
    switch (read.failure) {
    case SafeFile::Failure::none:
        break;
    case SafeFile::Failure::missing:
    case SafeFile::Failure::system:
        return LocalDocumentBackend::documentError(read.systemError, QStringLiteral("read"));
    case SafeFile::Failure::link:
    case SafeFile::Failure::notRegular:
        return notRegular();
    case SafeFile::Failure::tooLarge: {
        struct stat now {};
        const bool stamped = file.isOpen() ? ::fstat(file.fd(), &now) == 0 : false;
        return tooLarge(path, stamped ? qint64(now.st_size) : qint64(read.info.st_size));
    }
    // The system would cut the path at a NUL and open another file.
    case SafeFile::Failure::pathHasNul:
        return LocalDocumentBackend::documentError(ENOENT, QStringLiteral("read"));
    }
    LoadedDocument loaded;
    loaded.data = read.bytes;
    if (const auto stamp = LocalDocumentBackend::currentStamp(path)) {
        loaded.stamp = *stamp;
    } else {
        loaded.stamp.size = read.bytes.size();
    }
    loaded.payload = DocumentPayload::posix(permissionBits(path));
    return loaded;
}

// Truncates and writes the file itself (never through a link); its mode, owner and attributes
// stay as they are, and the receipt says the save was not atomic.
DocumentBackend::SaveResult saveInPlace(const QString& target, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LocalDocumentBackend::documentError(errno, QStringLiteral("write"));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    bool ok = ::ftruncate(fd, 0) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) return LocalDocumentBackend::documentError(error, QStringLiteral("write"));
    SaveReceipt receipt;
    if (const auto stamp = LocalDocumentBackend::currentStamp(target)) {
        receipt.stamp = *stamp;
    } else {
        receipt.stamp.size = data.size();
    }
    receipt.payload = DocumentPayload::posix(permissionBits(target));
    receipt.wasAtomic = false;
    receipt.warnings << QStringLiteral(
        "Its folder can't be written, so the file was saved in place rather than replaced.");
    return receipt;
}

DocumentBackend::SaveResult saveFile(const QString& path, const QByteArray& data,
                                     const std::optional<DocumentStamp>& expected, const DocumentPayload& payload,
                                     bool overwrite) {
    const QString verb = QStringLiteral("write");
    if (path.contains(QChar(0))) return LocalDocumentBackend::documentError(ENOENT, verb);
    int error = 0;
    const auto target = resolveTarget(path, error);
    if (!target) return LocalDocumentBackend::documentError(error, verb);
    const QByteArray targetName = QFile::encodeName(*target);

    struct stat old {};
    const bool exists = ::stat(targetName.constData(), &old) == 0;
    if (exists && SafeFile::kindOf(old) != SafeFile::Kind::regular) return notRegular();
    // The replaced file, held under the exclusive lock from the check to the rename (when it can
    // be opened at all: a file this user may write but not read is still saved).
    const int held = exists ? ::open(targetName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (held >= 0) lockFor(held, LOCK_EX);
    const auto release = [held] {
        if (held >= 0) ::close(held);
    };

    if (!overwrite && expected) {
        if (const auto current = LocalDocumentBackend::currentStamp(path);
            current && !expected->matches(*current, DocumentConflictDetection::modificationDate)) {
            release();
            DocumentError conflict =
                failure(DocumentError::Kind::conflict,
                        quoted(nameOf(path)) + QStringLiteral(" changed on disk since it was opened."));
            conflict.hint = QStringLiteral("Another app or process wrote to it.");
            conflict.remoteStamp = current;
            return conflict;
        }
    }

    // A file made read-only since it was opened is refused as a read-only file is, whoever runs
    // the app (root may write anything, but a write-protected file stays protected).
    const auto deniedWrite = [&] {
        return ::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0 &&
               (errno == EACCES || errno == EPERM);
    };
    if (exists && ((old.st_mode & 0222) == 0 || deniedWrite())) {
        release();
        DocumentError refused =
            failure(DocumentError::Kind::readOnly, quoted(nameOf(path)) + QStringLiteral(" can't be written here."));
        refused.hint = QStringLiteral(
            "It was made read-only after it was opened. Save it under a new name, or change its permissions.");
        return refused;
    }

    // The bits to keep: the file's own as they are now (a chmod made while it was open stands),
    // else the payload's for a file that is gone, else what a new file would get from the umask.
    std::optional<mode_t> restore;
    if (exists)
        restore = mode_t(old.st_mode & 07777);
    else if (payload.kind == DocumentPayload::Kind::posix && payload.mode)
        restore = mode_t(*payload.mode & 07777);
    const mode_t bits = restore ? *restore : newFileMode();

    const QString folder = QFileInfo(*target).path();
    const QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.orvel-save-") + uuidText(QUuid::createUuid()));
    // Recorded first, so a kill before the rename leaves nothing the next start keeps.
    const QString record = InterruptedSaves::begin(temp);
    const int fd = SafeFile::createPrivate(QFile::decodeName(temp));
    if (fd < 0) {
        error = errno;
        InterruptedSaves::end(record);
        // A file this user may write in a folder they may not: written in place, after the same
        // checks, without the temporary.
        if (exists && (error == EACCES || error == EPERM)) {
            DocumentBackend::SaveResult inPlace = saveInPlace(*target, data);
            release();
            return inPlace;
        }
        release();
        return LocalDocumentBackend::documentError(error, verb);
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Best effort: only root may give a file away; the group where this user belongs to it.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
    if (ok && held >= 0) copyAttributes(held, fd);
    if (ok) (void)::fchmod(fd, bits);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.constData(), targetName.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        InterruptedSaves::end(record);
        release();
        return LocalDocumentBackend::documentError(error, verb);
    }
    InterruptedSaves::end(record);
    syncFolder(folder);
    release();

    SaveReceipt receipt;
    const auto now = permissionBits(*target);
    if (restore && now != qint32(*restore))
        receipt.warnings << QStringLiteral("The file's permissions could not be restored.");
    if (const auto stamp = LocalDocumentBackend::currentStamp(*target)) {
        receipt.stamp = *stamp;
    } else {
        receipt.stamp.size = data.size();
    }
    receipt.payload = DocumentPayload::posix(now);
    receipt.wasAtomic = true;
    return receipt;
}

}  // namespace

LocalDocumentBackend::LocalDocumentBackend(QUrl url, std::optional<QUrl> scopeRoot)
    : url_(std::move(url)), scopeRoot_(std::move(scopeRoot)) {}

DocumentIdentity LocalDocumentBackend::identity() const {
    DocumentIdentity identity;
    identity.provider = DocumentProvider::local;
    identity.path = pathOf(url_);
    return identity;
}

DocumentCapabilities LocalDocumentBackend::capabilities() const {
    DocumentCapabilities capabilities;
    const QString name = pathOf(url_);
    const QByteArray path = QFile::encodeName(name);
    struct stat st {};
    const bool missing = ::stat(path.constData(), &st) != 0 && errno == ENOENT;
    capabilities.canWrite =
        !name.contains(QChar(0)) && (missing || ::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0);
    capabilities.conflictDetection = DocumentConflictDetection::modificationDate;
    capabilities.atomicReplacement = true;
    capabilities.serverSideConditionalWrite = false;
    capabilities.preservesPermissions = true;
    capabilities.preservesMetadata = true;
    capabilities.supportsSaveAs = true;
    return capabilities;
}

QFuture<DocumentBackend::LoadResult> LocalDocumentBackend::load() const {
    const QString path = pathOf(url_);
    return QtConcurrent::run([path]() -> LoadResult { return loadFile(path); });
}

QFuture<DocumentBackend::StatResult> LocalDocumentBackend::stat() const {
    const QString path = pathOf(url_);
    return QtConcurrent::run([path]() -> StatResult { return currentStamp(path); });
}

QFuture<DocumentBackend::SaveResult> LocalDocumentBackend::save(const QByteArray& data,
                                                                const std::optional<DocumentStamp>& expected,
                                                                const DocumentPayload& payload, bool overwrite) const {
    const QString path = pathOf(url_);
    return QtConcurrent::run([path, data, expected, payload, overwrite]() -> SaveResult {
        return saveFile(path, data, expected, payload, overwrite);
    });
}

DocumentBackend::SaveResult LocalDocumentBackend::saveNow(const QString& path, const QByteArray& data,
                                                          const std::optional<DocumentStamp>& expected,
                                                          const DocumentPayload& payload, bool overwrite) {
    return saveFile(path, data, expected, payload, overwrite);
}

std::optional<DocumentStamp> LocalDocumentBackend::currentStamp(const QString& path) {
    struct stat st {};
    if (path.contains(QChar(0)) || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

DocumentError LocalDocumentBackend::documentError(int error, const QString& verb) {
    using Kind = DocumentError::Kind;
    switch (error) {
    case EACCES:
    case EPERM: {
        DocumentError e = failure(Kind::authorization,
                                  QStringLiteral("Orvel isn't allowed to ") + verb + QStringLiteral(" that file."));
        e.hint = QStringLiteral("Grant access to its folder, or check the file's permissions.");
        return e;
    }
    case ENOENT:
        return failure(Kind::notFound, QStringLiteral("That file no longer exists."));
    case ENOSPC:
    case EDQUOT:
        return failure(Kind::quota, QStringLiteral("There isn't enough disk space to save."));
    case EROFS:
        return failure(Kind::readOnly, QStringLiteral("That volume is read-only."));
    default:
        return failure(Kind::localCache, QString::fromLocal8Bit(std::strerror(error)));
    }
}
