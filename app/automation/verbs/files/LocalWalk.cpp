/*
 * Turns local paths into upload steps and sync entries, and reads numbers and success back out of
 * encoded replies. Both folder listings go through one recursive walk, which hands each folder and
 * regular file to a callback; the callers differ in what they build from it. Paths are converted
 * to bytes for each system call and names back to text, so the two conversions have to stay
 * paired. The upload plan builds remote paths through the backend, because the form of a folder
 * path depends on the store.
 */
#include "automation/verbs/files/LocalWalk.h"

#include "common/DebugLog.h"
#include "common/HomePaths.h"
#include "common/LogCategory.h"
#include "files/backends/RemoteNames.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <dirent.h>
#include <optional>
#include <sys/stat.h>

namespace LocalWalk {
namespace {

// Depth first, names in byte order, by lstat: `visit` sees the folders and regular files, and
// every other item (link, FIFO, socket, device) gets a debug line under `verb` instead. An item
// named `skipped` is passed over whole.
using Visit = std::function<void(const QString& path, const QString& relative, const struct stat& info)>;

// The names in a folder by their own bytes, sorted by them; none when it cannot be read.
std::optional<QList<QByteArray>> folderNames(const QByteArray& folder) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return std::nullopt;
    QList<QByteArray> names;
    // Each name is copied at once, because the next readdir may overwrite the entry it returned.
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.append(name);
    }
    ::closedir(dir);
    // readdir promises no order. Sorting bytes makes the walk repeatable, though not alphabetical
    // for people: "B" comes before "a", and "a10" before "a2".
    std::sort(names.begin(), names.end());
    return names;
}

bool walkTree(const QString& folder, const QString& relative, const char* verb, const QString& skipped,
              const Visit& visit) {
    // Names are read as bytes and carried as remoteText, as the remote side's are, so a name that
    // is not UTF-8 is listed, reached and sent by those bytes.
    const std::optional<QList<QByteArray>> read = folderNames(remoteBytes(folder));
    if (!read) return false;
    QStringList names;
    for (const QByteArray& name : *read) names.append(remoteText(name));
    for (const QString& name : names) {
        // Tested before lstat and by name alone, so a folder with this name is not entered, at
        // whatever depth it lies.
        if (name == skipped) continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        struct stat info {};
        // lstat reports a link as a link. With stat, a link to a parent folder would be followed
        // and the walk could go round in circles.
        if (::lstat(remoteBytes(path).constData(), &info) != 0) {
            debugLog(LogCategory::app,
                     [&]() -> QString { return QLatin1String(verb) + QStringLiteral(" skips unreadable ") + path; });
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            visit(path, childRelative, info);
            // The result is dropped on purpose of the walk going on: a subfolder that cannot be
            // read keeps its own entry, and its siblings are still visited.
            walkTree(path, childRelative, verb, skipped, visit);
        } else if (S_ISREG(info.st_mode)) {
            visit(path, childRelative, info);
        } else {
            debugLog(LogCategory::app, [&]() -> QString {
                return QLatin1String(verb) + QStringLiteral(" skips what is no folder or regular file: ") + path;
            });
        }
    }
    return true;
}

struct Walk {
    const RemoteFileBackend& backend;
    QString remote;
    QList<PutStep> folders;
    QList<PutStep> files;
};

// Adds one name at a time and marks only the last as a folder. For "a/b" under "up", childPath
// gets ("up", "a", false) and then its result with ("b", true), so an object store's folder ending
// is not added midway.
QString remoteFor(const Walk& walk, const QString& relative, bool isDirectory) {
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = walk.remote;
    for (qsizetype i = 0; i < parts.size(); ++i)
        path = walk.backend.childPath(path, parts.at(i), isDirectory && i == parts.size() - 1);
    return path;
}

}  // namespace

QString absoluteLocalPath(const QString& path) {
    const QString expanded = expandingTilde(path);
    // An empty path stays empty. Made absolute, it would become the current folder, and planPut
    // would no longer refuse it.
    if (expanded.isEmpty()) return expanded;
    // cleanPath works on the text alone: "/a/./b/../c" becomes "/a/c", and links are not resolved.
    return QDir::cleanPath(QDir::current().absoluteFilePath(expanded));
}

PutPlan planPut(const QString& localPath, const QString& remotePath, bool recursive, const RemoteFileBackend& backend) {
    const QString path = absoluteLocalPath(localPath);
    struct stat info {};
    // stat follows links, so a link named directly by the caller is sent as its target, unlike
    // links met inside a folder.
    if (path.isEmpty() || ::stat(remoteBytes(path).constData(), &info) != 0)
        return QStringLiteral("no such local path: ") + path;
    if (S_ISDIR(info.st_mode)) {
        if (!recursive) return path + QStringLiteral(" is a directory; pass recursive");
        return walkLocalFolder(path, remotePath, backend);
    }
    // A FIFO or device named directly would block the upload as well.
    if (!S_ISREG(info.st_mode)) return path + QStringLiteral(" is not a regular file");
    return QList<PutStep>{{path, remotePath, false, localFileSize(path)}};
}

PutPlan walkLocalFolder(const QString& folder, const QString& remote, const RemoteFileBackend& backend) {
    // Resolves links in the root itself, so a linked folder can be walked; the result is empty
    // when the folder does not exist.
    const QString root = QFileInfo(folder).canonicalFilePath();
    Walk walk{backend, remote, {}, {}};
    const auto visit = [&walk](const QString& path, const QString& relative, const struct stat& info) {
        if (S_ISDIR(info.st_mode))
            walk.folders.append({path, remoteFor(walk, relative, true), true, 0});
        else
            walk.files.append({path, remoteFor(walk, relative, false), false, static_cast<qint64>(info.st_size)});
    };
    if (root.isEmpty() || !QFileInfo(root).isReadable() ||
        !walkTree(root, QString(), "fs.put", QStringLiteral(".DS_Store"), visit))
        return QStringLiteral("cannot read ") + (root.isEmpty() ? folder : root);
    // A parent's path is shorter than its children's, so "up/a" is made before "up/a/b". Folders
    // of equal length keep their walk order.
    std::stable_sort(walk.folders.begin(), walk.folders.end(),
                     [](const PutStep& a, const PutStep& b) { return a.remote.size() < b.remote.size(); });
    return walk.folders + walk.files;
}

QList<SyncEntry> localSyncListing(const QString& folder) {
    QList<SyncEntry> entries;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isReadable()) return entries;
    walkTree(
        root, QString(), "fs.sync", QString(),
        [&entries](const QString&, const QString& relative, const struct stat& info) {
            SyncEntry entry;
            entry.relativePath = relative;
            entry.isDirectory = S_ISDIR(info.st_mode);
            entry.size = entry.isDirectory ? -1 : static_cast<qint64>(info.st_size);
            // The nanoseconds are cut to whole milliseconds: 123456789 adds 123.
            entry.modified =
                QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec, Qt::UTC).addMSecs(info.st_mtim.tv_nsec / 1000000);
            entries.append(std::move(entry));
        });
    return entries;
}

qint64 localFileSize(const QString& path) {
    struct stat info {};
    if (::stat(remoteBytes(path).constData(), &info) != 0) return 0;
    return static_cast<qint64>(info.st_size);
}

// Parsing is told not to throw, so text that is not JSON ends as a non-object and gives none.
std::optional<qint64> replyInteger(const QByteArray& reply, const char* key) {
    const nlohmann::json parsed =
        nlohmann::json::parse(reply.constData(), reply.constData() + reply.size(), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto found = parsed.find(key);
    if (found == parsed.end()) return std::nullopt;
    // A Boolean counts as a number here: true gives 1 and false gives 0.
    if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
    if (found->is_number_integer()) return found->get<qint64>();
    if (found->is_number_float()) return static_cast<qint64>(found->get<double>());
    return std::nullopt;
}

bool replySucceeded(const QByteArray& reply) {
    const nlohmann::json parsed =
        nlohmann::json::parse(reply.constData(), reply.constData() + reply.size(), nullptr, false);
    if (!parsed.is_object()) return false;
    const auto found = parsed.find("ok");
    // The type is tested before the value is read, so "ok": 1 gives false instead of a type error
    // thrown by get.
    return found != parsed.end() && found->is_boolean() && found->get<bool>();
}

QString directoryPath(const QString& path, const RemoteFileBackend& backend) {
    QString trimmed = path;
    if (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    // Nothing is left to name for "/" or an empty path, so the text goes back unchanged.
    if (name.isEmpty()) return path;
    // "b" has an empty parent, "/logs" has "/" and "a/b/" has "a". Without the middle case "/logs"
    // would lose its leading slash.
    const QString parent = slash < 0 ? QString() : (slash == 0 ? QStringLiteral("/") : trimmed.left(slash));
    return backend.childPath(parent, name, true);
}

}  // namespace LocalWalk
