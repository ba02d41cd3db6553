/*
 * Keeps a small file on disk for each save under way, so that a later start can find what a killed
 * save left behind. A save calls begin() before it creates its temporary and end() once that is
 * renamed or unlinked; sweep() deals with records that never reached end(). A record is one line
 * with pid and start time, then the temporary's path up to the end of the file.
 */
#include "editor/document/InterruptedSaves.h"

#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char temporaryPrefix[] = ".orvel-save-";

// Field 22 of /proc/<pid>/stat: the start time, which tells a reused pid from the process that
// wrote a record. None when the process is gone.
std::optional<QByteArray> startTimeOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name is in parentheses and may hold spaces or parentheses itself.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // The 2 skips the parenthesis and the space after it: "7 (a b) S 1" leaves "S 1", so index 0
    // is the state.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name, the state is field 3: the start time is the 20th from there.
    if (fields.size() < 20) return std::nullopt;
    return fields.at(19);
}

QByteArray owner() {
    return QByteArray::number(qint64(::getpid())) + ' ' + startTimeOf(::getpid()).value_or(QByteArray("0")) + '\n';
}

bool isRunning(const QByteArray& ownerLine) {
    const QList<QByteArray> parts = ownerLine.split(' ');
    // owner() writes exactly two parts, so a line of another shape counts as not running and its
    // record is dropped.
    if (parts.size() != 2) return false;
    bool ok = false;
    const qint64 pid = parts.at(0).toLongLong(&ok);
    if (!ok || pid <= 0) return false;
    const auto started = startTimeOf(pid);
    return started && *started == parts.at(1);
}

bool looksLikeTemporary(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return false;
    const QByteArray name = path.mid(slash + 1);
    if (!name.startsWith(temporaryPrefix)) return false;
    // sizeof also counts the literal's closing zero byte: 13 - 1 = 12 characters are skipped, and
    // the rest must parse as a non-null UUID.
    return !QUuid::fromString(QLatin1String(name.mid(qsizetype(sizeof(temporaryPrefix)) - 1))).isNull();
}

void removeTemporary(const QByteArray& path) {
    // The system calls below would stop at a NUL and act on a shorter path than the one just
    // checked.
    if (!looksLikeTemporary(path) || path.contains('\0')) return;
    struct stat st {};
    // The name itself, never what a link there names.
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    (void)::unlink(path.constData());
}

}  // namespace

namespace InterruptedSaves {

QString recordDirectory() {
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative XDG_DATA_HOME counts as unset, which leaves the decision to HOME.
    const bool hasDataHome = (!data.isEmpty() && QDir::isAbsolutePath(data)) || !qgetenv("HOME").isEmpty();
    if (hasDataHome) return OrvelPaths::applicationSupport() + QStringLiteral("/SavesInProgress");
    return SafeFile::privateScratchFolder(QStringLiteral("SavesInProgress")).value_or(QString());
}

QString begin(const QByteArray& temporary) {
    const QString directory = recordDirectory();
    if (directory.isEmpty() || !SafeFile::makePrivateFolder(directory)) return QString();
    const QString record = directory + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // O_EXCL makes this fail rather than reuse an existing entry, and 0600 keeps the record to its
    // owner.
    const int fd =
        ::open(QFile::encodeName(record).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return QString();
    const QByteArray body = owner() + temporary;
    // A short write counts as a failure, since it would cut the path. The fsync comes before the
    // caller creates the temporary.
    const bool ok = ::write(fd, body.constData(), size_t(body.size())) == body.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        (void)::unlink(QFile::encodeName(record).constData());
        return QString();
    }
    return record;
}

void end(const QString& record) {
    // An empty record means begin() failed, so there is nothing to remove.
    if (!record.isEmpty()) (void)::unlink(QFile::encodeName(record).constData());
}

void sweep() {
    const QString directory = recordDirectory();
    if (directory.isEmpty()) return;
    const QByteArray folder = QFile::encodeName(directory);
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // On success the stream owns fd and closedir() closes it; on failure it must be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are gathered first, so the loop below doesn't unlink entries from a folder still being
    // read.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const QByteArray record = folder + '/' + name;
        QByteArray body;
        {
            // O_NONBLOCK keeps a FIFO from stalling the start. Anything but a regular file of at
            // most 65536 bytes leaves the body empty.
            const int recordFd = ::open(record.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            if (recordFd >= 0 && ::fstat(recordFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 65536) {
                QFile file;
                if (file.open(recordFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) body = file.readAll();
            } else if (recordFd >= 0) {
                ::close(recordFd);
            }
        }
        const qsizetype newline = body.indexOf('\n');
        if (newline > 0 && isRunning(body.left(newline))) continue;
        // Only the first line feed separates, so a path with line feeds of its own stays whole.
        if (newline > 0) removeTemporary(body.mid(newline + 1));
        (void)::unlink(record.constData());
    }
}

}  // namespace InterruptedSaves
