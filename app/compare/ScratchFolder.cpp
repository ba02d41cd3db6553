/*
 * Keeps the comparisons' temporary files in one private scratch folder, and copies, writes and
 * deletes below it. Each creating function first asks scratchFolder() for the checked folder, then
 * makes a sub-folder with a fresh UUID in its name, so two calls never share one; if filling it
 * fails, the sub-folder is deleted again. Trees are walked through open directory descriptors and
 * raw byte names rather than full text paths. Deleting happens by explicit path in
 * removeTemporaryCopies() or by age in purgeTemporaryCopies().
 */
#include "compare/ScratchFolder.h"

#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CompareEngine {

namespace {

// Removes what lies at `name` in `dir` by the names' own bytes, never following a link: a copy
// as listed keeps a server's names that are not UTF-8, which no text path reaches.
bool removeAt(int dir, const QByteArray& name) {
    struct stat st {};
    // An entry that is already gone counts as removed; other errors count as failures.
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name.constData(), 0) == 0;
    // If the entry has become a link since the check above, O_NOFOLLOW makes the open fail instead
    // of leading out of the tree.
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // From here the listing owns the descriptor and closes it with itself, so it is closed by hand
    // only when this call fails.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return false;
    }
    // The names are collected before anything is deleted, because removing entries during a
    // readdir pass may or may not change what it returns.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    bool ok = true;
    // The recursive call stands left of the "&&" so that the remaining children are still removed
    // after one has failed.
    for (const QByteArray& child : names) ok = removeAt(::dirfd(listing), child) && ok;
    ::closedir(listing);
    return ::unlinkat(dir, name.constData(), AT_REMOVEDIR) == 0 && ok;
}

bool removeEntry(const QString& path) { return removeAt(AT_FDCWD, QFile::encodeName(path)); }

// Copies below `to` what lies at `from`; false at the first failure. Links, FIFOs and devices
// are passed over.
bool copyTree(int fromDir, const QByteArray& name, int toDir) {
    struct stat st {};
    if (::fstatat(fromDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        const int from = ::openat(fromDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (from < 0) return false;
        // Made with full owner rights so that the children can be written even when the source
        // folder is read-only. The source's owner bits are applied after the children are in: 0555
        // ends as 0500.
        if (::mkdirat(toDir, name.constData(), 0700) != 0) {
            ::close(from);
            return false;
        }
        const int to = ::openat(toDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Without a target the source is not turned into a listing, so both descriptors are still
        // plain ones in the branch below and are closed there.
        DIR* dir = to >= 0 ? ::fdopendir(from) : nullptr;
        if (!dir) {
            ::close(from);
            if (to >= 0) ::close(to);
            return false;
        }
        bool ok = true;
        QList<QByteArray> names;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(QByteArray(entry->d_name));
        }
        for (const QByteArray& child : names) {
            // Stops at the first failure and leaves the partial copy where it is; temporaryCopy()
            // deletes the whole folder.
            if (!copyTree(::dirfd(dir), child, to)) {
                ok = false;
                break;
            }
        }
        ::closedir(dir);
        ::fchmod(to, st.st_mode & 0700);
        ::close(to);
        return ok;
    }
    // Passing over counts as success, so one link does not spoil the copy of a folder. When the
    // item itself is passed over, temporaryCopy() notices that no copy exists.
    if (SafeFile::kindOf(st) != SafeFile::Kind::regular) return true;
    const int from = SafeFile::openAt(fromDir, name, {SafeFile::Links::refuse}).release();
    if (from < 0) return false;
    // O_EXCL refuses a name that is already there, so nothing is overwritten. Only the owner's
    // bits of the source mode are kept: 0644 becomes 0600 and 0755 becomes 0700.
    const int to = ::openat(toDir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = to >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a success; a negative count is a read error.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // A write may take less than it was offered: of 65536 bytes with 40000 written, the next
        // round offers the other 25536.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
    }
    if (to >= 0) {
        ::fchmod(to, st.st_mode & 0700);
        // Some file systems report a failed write only on close, so its result counts. It stands
        // first so that the descriptor is closed after an earlier failure as well.
        ok = ::close(to) == 0 && ok;
    }
    ::close(from);
    return ok;
}

}  // namespace

std::optional<QString> scratchFolder() {
    // The variable is set for a sandboxed macOS app, which uses the application support folder;
    // otherwise the scratch folder lies under the caches.
    const QString base =
        qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID") ? OrvelPaths::applicationSupport() : OrvelPaths::caches();
    if (base.isEmpty() || !OrvelPaths::ensureDir(base)) return std::nullopt;
    const QString folder = base + QStringLiteral("/orvel-compare");
    // An existing entry is accepted at this point and judged by the check that follows. The base
    // must exist already, since mkdir makes one level only.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Whatever is already there must be our own private folder, never a link or a stranger's.
    if (!SafeFile::isPrivateFolder(folder)) return std::nullopt;
    return folder;
}

// Exactly one half of the result is of use: the path, or the error text when the path is empty.
// The new folder belongs to the caller, who has to remove it.
ScratchSubfolder makeScratchSubfolder() {
    const auto scratch = scratchFolder();
    if (!scratch) return {std::nullopt, QStringLiteral("The comparison scratch folder is not usable.")};
    const QString sub = *scratch + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(sub).constData(), 0700) != 0)
        return {std::nullopt, QString::fromLocal8Bit(std::strerror(errno))};
    return {sub, QString()};
}

std::optional<QString> writeTemporaryText(const QString& text, const QString& name) {
    // The name must be a single path component, because it is appended to the sub-folder: "a/b" or
    // ".." would lead elsewhere, and a zero character would cut the path short in the system
    // calls.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    const auto scratch = scratchFolder();
    if (!scratch) return std::nullopt;
    const QString sub = *scratch + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(sub).constData(), 0700) != 0) return std::nullopt;
    const QString path = sub + QLatin1Char('/') + name;
    const int fd = SafeFile::createPrivate(path);
    if (fd < 0) {
        QDir(sub).removeRecursively();
        return std::nullopt;
    }
    const QByteArray bytes = text.toUtf8();
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    bool written = true;
    // Goes on after partial writes and interruptions. Empty text skips the loop and gives an empty
    // file.
    while (left > 0) {
        const ssize_t put = ::write(fd, data, size_t(left));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            break;
        }
        data += put;
        left -= put;
    }
    // The descriptor is closed before the folder is deleted or the path handed out, and an error
    // on close makes the whole write fail.
    if (::close(fd) != 0) written = false;
    if (!written) {
        QDir(sub).removeRecursively();
        return std::nullopt;
    }
    return path;
}

// Index 0 holds the path of the copy, index 1 an error text. Both alternatives are QString, so
// callers must tell them apart by index, and the returns here have to name it.
std::variant<QString, QString> temporaryCopy(const QString& path) {
    const auto scratch = scratchFolder();
    if (!scratch)
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              QStringLiteral("The comparison scratch folder is not usable."));
    const QString folder = *scratch + QStringLiteral("/orvel-compare-copy-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::variant<QString, QString>(std::in_place_index<1>, QString::fromLocal8Bit(std::strerror(errno)));
    const QFileInfo source(path);
    const QByteArray name = QFile::encodeName(source.fileName());
    // Links in the path to the source's folder are followed; the item itself is not, since
    // copyTree() looks at it without following.
    const int fromDir =
        ::open(QFile::encodeName(source.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int toDir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A path that ends in a slash has no file name and therefore fails here.
    bool ok = fromDir >= 0 && toDir >= 0 && !name.isEmpty() && copyTree(fromDir, name, toDir);
    // Saved before the closes, which may set errno themselves.
    const int error = errno;
    if (fromDir >= 0) ::close(fromDir);
    if (toDir >= 0) ::close(toDir);
    const QString copy = folder + QLatin1Char('/') + source.fileName();
    // Catches a source that is a link or a device, which copyTree() passes over without creating
    // anything.
    if (ok && !QFileInfo::exists(copy)) ok = false;
    if (!ok) {
        QDir(folder).removeRecursively();
        return std::variant<QString, QString>(
            std::in_place_index<1>, QStringLiteral("%1 could not be copied: %2")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(error ? error : EINVAL))));
    }
    return std::variant<QString, QString>(std::in_place_index<0>, copy);
}

void removeTemporaryCopies(const QStringList& paths) {
    const auto scratch = scratchFolder();
    if (!scratch) return;
    // Both sides are compared in canonical form, because the scratch folder's own path may contain
    // links and the plain texts would then not match.
    const QString resolvedScratch = QFileInfo(*scratch).canonicalFilePath();
    if (resolvedScratch.isEmpty()) return;
    // The slash keeps the scratch folder itself from matching, as well as a neighbour whose name
    // merely starts with the same text.
    const QString prefix = resolvedScratch + QLatin1Char('/');
    for (const QString& path : paths) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        // A path that no longer exists resolves to empty text and is skipped, as is one that
        // resolves to somewhere outside the scratch folder.
        if (resolved.isEmpty() || !resolved.startsWith(prefix)) continue;
        removeEntry(resolved);
    }
}

void purgeTemporaryCopies(double olderThanSeconds) {
    const auto scratch = scratchFolder();
    if (!scratch) return;
    const QDir dir(*scratch);
    // With 3600 seconds, entries last modified more than an hour ago go. Only the direct children
    // of the scratch folder are judged, each by its own time, and a folder's time does not change
    // when a file deeper inside is written.
    const QDateTime cutOff = QDateTime::currentDateTime().addMSecs(-qint64(olderThanSeconds * 1000.0));
    // Hidden and System are needed to list dot files, broken links and special files, which would
    // otherwise stay for good.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        struct stat st {};
        const QString path = entry.absoluteFilePath();
        bool old = true;
        // lstat reads the time of a link itself rather than its target's. If the time cannot be
        // read, the entry counts as old and its removal is tried.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
            const QDateTime modified =
                QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
            old = modified < cutOff;
        }
        if (old) removeEntry(path);
    }
}

}  // namespace CompareEngine
