/*
 * Lists a remote tree for fs.sync, sums up a sync plan as JSON and carries the plan out in either
 * direction. The listing's items go through entryMap into a lookup by relative path, and the apply
 * functions use it to find the server's own path for downloads and remote deletions. Both
 * directions work in the order folders, transfers, deletions, and a failed transfer ends the run
 * before anything is deleted. The result then holds the error together with the counts reached so
 * far. Local paths are built one component at a time, so that each step below the root can be
 * checked.
 */
#include "automation/verbs/files/SyncSteps.h"

#include "automation/verbs/files/FileSession.h"
#include "automation/verbs/files/LocalWalk.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "files/backends/RemoteNames.h"

#include <QLocale>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SyncSteps {
namespace {

const RemoteOpResult failedOp = RemoteOpResult::failure(QStringLiteral("The operation failed"), false);

// The text is copied at once, because strerror may reuse its buffer on a later call.
QString systemError(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// The fixed locale keeps the message the same on every system: the default entry limit reads
// "1,000,000".
QString tooLargeText(const QString& root, const ListingLimits& limits) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return root + QStringLiteral(" holds more than the ") + QString::number(limits.levels) +
           QStringLiteral(" levels or ") + english.toString(limits.entries) +
           QStringLiteral(" entries a sync lists; sync a folder further down");
}

// Only a definite notFound counts as missing. The fallback is a plain failure, so a stat that
// brings no answer is not taken for an empty destination.
bool isMissing(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session, const QString& path) {
    RemoteStatOutcome failed;
    failed.kind = RemoteStatOutcome::Kind::failure;
    return FileSession::await(backend.stat(session, path), failed).kind == RemoteStatOutcome::Kind::notFound;
}

// Empty parts are dropped: "a//b/" gives "a" and "b", and an empty path gives no components.
QStringList components(const QString& relative) { return relative.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// Only the last component is passed on as a directory: for the folder "a/b", childPath gets false
// for "a" and true for "b". An empty relative path returns the root unchanged.
QString remotePathOf(const RemoteFileBackend& backend, const QString& root, const QString& relative, bool isDirectory) {
    const QStringList parts = components(relative);
    QString path = root;
    for (qsizetype i = 0; i < parts.size(); ++i)
        path = backend.childPath(path, parts.at(i), isDirectory && i == parts.size() - 1);
    return path;
}

// Only ENOENT counts as missing; other errors, such as a denied permission, are failed. Whatever
// exists but is not a folder is other, including a link that was not followed.
enum class Kind { missing, folder, other, failed };
Kind lookUp(const QString& path, bool followLinks = false, int* code = nullptr) {
    struct stat info {};
    const QByteArray name = remoteBytes(path);
    // By default a link to a folder is reported as other, because lstat looks at the link itself.
    // Only makeRoot asks to follow links.
    const int rc = followLinks ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info);
    if (rc != 0) {
        // The code is written only when the call fails, so a caller that gets other has to supply
        // its own error code.
        if (code) *code = errno;
        return errno == ENOENT ? Kind::missing : Kind::failed;
    }
    return S_ISDIR(info.st_mode) ? Kind::folder : Kind::other;
}

// The path below the local root, joined a component at a time: a server's name never climbs out
// and no existing link below the root is written through. The failure names the offending item.
std::optional<QString> joinBelow(const QString& root, const QString& relative, QString* error) {
    QString path = root;
    // Each joined path is the base for the next component, so a refusal names the exact place
    // where it happened. An empty relative path returns the root without a check.
    for (const QString& part : components(relative)) {
        QString why;
        const std::optional<QString> joined = localJoin(path, part, &why);
        if (!joined) {
            *error = path + QLatin1Char('/') + part + QStringLiteral(": ") + why;
            return std::nullopt;
        }
        path = *joined;
    }
    return path;
}

// mkdir of one folder that lstat found missing; an existing folder is fine.
bool makeFolder(const QString& path, int* code) {
    // The mode is narrowed by the process's umask.
    if (::mkdir(remoteBytes(path).constData(), 0777) == 0) return true;
    *code = errno;
    // Covers a folder that appeared between the caller's lstat and this mkdir. The second look
    // does not follow links, so a link in that place still fails. The code stays EEXIST even on
    // success, so callers must go by the return value.
    return *code == EEXIST && lookUp(path) == Kind::folder;
}

// The local root and the folders above it. Those may be links (a home folder often is); what is
// in the way as something else fails with the system's text.
bool makeRoot(const QString& root, QString* error) {
    // Starts empty and gets a slash before each part, so the root is treated as an absolute path:
    // "/home/u/x" is checked as "/home", "/home/u" and "/home/u/x".
    QString path;
    for (const QString& part : components(root)) {
        path += QLatin1Char('/') + part;
        int code = ENOTDIR;
        const Kind kind = lookUp(path, true, &code);
        if (kind == Kind::folder) continue;
        if (kind == Kind::other) code = ENOTDIR;
        // A dangling link counts as missing here because links are followed. mkdir then reports
        // EEXIST, makeFolder finds no folder, and the run fails with that system text.
        if (kind == Kind::missing && makeFolder(path, &code)) continue;
        *error = QStringLiteral("cannot create ") + root + QStringLiteral(": ") + systemError(code);
        return false;
    }
    return true;
}

// The folders of `relative` below the root, each existing one checked with lstat. With
// `throughFile` the last component is a file and is not made.
enum class Made { ok, link, failed };
// The result tells which output to read: link means `error` holds the text, failed means `code`
// holds the system's number. With `throughFile`, "a/b/c.txt" makes "a" and "a/b" only.
Made makeBelow(const QString& root, const QString& relative, bool throughFile, QString* error, int* code) {
    QStringList parts = components(relative);
    if (throughFile && !parts.isEmpty()) parts.removeLast();
    QString path = root;
    for (const QString& part : parts) {
        // Joined one part at a time, because each folder has to exist before the next one is
        // looked up inside it.
        const std::optional<QString> joined = joinBelow(path, part, error);
        if (!joined) return Made::link;
        path = *joined;
        const Kind kind = lookUp(path, false, code);
        if (kind == Kind::folder) continue;
        if (kind == Kind::other) *code = ENOTDIR;
        if (kind == Kind::missing && makeFolder(path, code)) continue;
        return Made::failed;
    }
    return Made::ok;
}

}  // namespace

ListingLimits& listingLimits() {
    static ListingLimits limits;
    return limits;
}

// Walks the tree with its own stack instead of recursion. Passing a limit fails the whole listing,
// so the caller never gets a cut-off tree that looks complete.
RemoteListingResult remoteSyncListing(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                      const QString& root, ConnectionKind kind, bool* rootMissing) {
    struct Pending {
        QString path;
        QString relative;
        int level = 0;
    };
    // Copied once, so a change to the shared limits does not affect a listing that is under way.
    const ListingLimits limits = listingLimits();
    std::vector<Pending> stack{{root, QString(), 0}};
    QList<RemoteItem> items;
    RemoteListing failed;
    failed.errorMessage = QStringLiteral("The operation failed");
    while (!stack.empty()) {
        // Has to be a copy: the entry is popped right away, and later pushes may move the stack's
        // storage.
        const Pending folder = stack.back();
        stack.pop_back();
        // The root is level 0, so with the default of 64 a folder at level 65 ends the listing.
        if (folder.level > limits.levels) return tooLargeText(root, limits);
        std::optional<QString> token;
        // The first pass sends no token and gets the first page. Further pages are asked for only
        // while a page is truncated and also brings a token, so a truncated page without one ends
        // the folder.
        do {
            const RemoteListing page = FileSession::await(backend.list(session, folder.path, token), failed);
            if (!page.succeeded()) {
                // Only the root can be taken as missing, and only before any item has been
                // collected. The same failure further down is returned as an error. The extra stat
                // is made only if the message does not contain "no such".
                const QString message = page.errorMessage.value_or(QStringLiteral("The operation failed"));
                // A destination that is not there yet is an empty tree. Our stores word that
                // failure in their own ways ("Path not found"), so their stat decides as well.
                if (folder.relative.isEmpty() && items.isEmpty() &&
                    (message.contains(u"no such", Qt::CaseInsensitive) || isMissing(backend, session, root))) {
                    if (rootMissing) *rootMissing = true;
                    return QList<RemoteItem>{};
                }
                return message;
            }
            for (const RemoteEntry& entry : page.entries) {
                if (!isAcceptableEntryName(entry.name, kind)) {
                    debugLog(LogCategory::app, [&]() -> QString {
                        return QStringLiteral("fs.sync leaves out a listed name it cannot use in ") + folder.path;
                    });
                    // A skipped folder is never pushed on the stack, so everything below it is
                    // left out too.
                    continue;
                }
                // By the name's own bytes, as the local side lists its names: two names that
                // show alike stay two, and the local copy takes the server's bytes.
                const QString name = rawEntryName(entry);
                // The check above saw only the displayed name. When the raw name differs, it has
                // to pass as well, since the relative path is built from it.
                if (name != entry.name && !isAcceptableEntryName(name, kind)) continue;
                const QString relative = folder.relative.isEmpty() ? name : folder.relative + QLatin1Char('/') + name;
                items.append({{relative, entry.isDirectory, entry.size, entry.modified}, entry});
                // Counts items over the whole tree, files and folders alike. With the default
                // limit, item 1,000,001 makes the listing fail.
                if (items.size() > limits.entries) return tooLargeText(root, limits);
                // The last folder pushed is walked first, so of the siblings "a" and "b" the
                // contents of "b" are listed first. The server's own path is used, not one rebuilt
                // from the name.
                if (entry.isDirectory) stack.push_back({entry.path, relative, folder.level + 1});
            }
            token = page.isTruncated ? page.continuationToken : std::nullopt;
        } while (token);
    }
    return items;
}

RemoteEntryMap entryMap(const QList<RemoteItem>& items) {
    RemoteEntryMap map;
    // QHash::insert replaces an existing value, so without this check the last duplicate would
    // win.
    for (const RemoteItem& item : items)
        if (!map.contains(item.entry.relativePath)) map.insert(item.entry.relativePath, item.remote);
    return map;
}

nlohmann::ordered_json syncPlanSummary(const SyncPlan& plan) {
    constexpr qsizetype shown = 200;
    nlohmann::ordered_json transfers = nlohmann::ordered_json::array();
    qint64 bytes = 0;
    // Runs over all transfers, because "bytes" is the total of the whole plan. With 250 transfers,
    // 200 are described, "transferCount" is 250 and "truncated" is true.
    for (qsizetype i = 0; i < plan.transfers.size(); ++i) {
        const SyncPlan::Transfer& t = plan.transfers.at(i);
        bytes += t.size;
        if (i < shown)
            transfers.push_back(
                {{"path", t.relativePath.toStdString()}, {"bytes", t.size}, {"reason", t.reason.toStdString()}});
    }
    nlohmann::ordered_json deletions = nlohmann::ordered_json::array();
    for (qsizetype i = 0; i < std::min(shown, plan.deletions.size()); ++i)
        deletions.push_back(plan.deletions.at(i).toStdString());
    nlohmann::ordered_json summary;
    summary["transfers"] = std::move(transfers);
    summary["transferCount"] = plan.transfers.size();
    summary["bytes"] = bytes;
    summary["directories"] = plan.directories.size();
    summary["deletions"] = std::move(deletions);
    summary["deletionCount"] = plan.deletions.size();
    summary["truncated"] = plan.transfers.size() > shown || plan.deletions.size() > shown;
    return summary;
}

// In this function `makeRoot` is the flag and hides the local helper of that name.
SyncApplyResult applySyncUp(const SyncPlan& plan, RemoteFileBackend& backend,
                            const std::shared_ptr<RemoteSession>& session, const QString& localRoot,
                            const QString& remoteRoot, const RemoteEntryMap& entries, bool makeRoot) {
    SyncApplyResult result;
    // Without its root the uploads below it would fail on the stores that have real folders.
    if (makeRoot)
        FileSession::await(backend.makeDirectory(session, LocalWalk::directoryPath(remoteRoot, backend)), failedOp);
    // A folder that is there already is no error of the sync.
    for (const QString& folder : plan.directories)
        FileSession::await(backend.makeDirectory(session, remotePathOf(backend, remoteRoot, folder, true)), failedOp);
    for (const SyncPlan::Transfer& transfer : plan.transfers) {
        const QString remote = remotePathOf(backend, remoteRoot, transfer.relativePath, false);
        const RemoteOpResult sent = FileSession::await(
            backend.upload(session, localRoot + QLatin1Char('/') + transfer.relativePath, remote), failedOp);
        // Returning here also skips the deletions, so nothing is removed remotely unless every
        // upload succeeded.
        if (!sent.succeeded) {
            result.error = remote + QStringLiteral(": ") + sent.message;
            return result;
        }
        ++result.transferred;
        result.bytes += sent.bytes;
    }
    for (const QString& relative : plan.deletions) {
        const auto found = entries.constFind(relative);
        // A deletion without a listed entry has no server path to act on; it is passed over and
        // not counted.
        if (found == entries.constEnd()) continue;
        const RemoteOpResult removed = FileSession::await(
            found->isDirectory ? backend.removeDirectory(session, found->path) : backend.remove(session, found->path),
            failedOp);
        if (!removed.succeeded) {
            result.error = QStringLiteral("delete ") + found->path + QStringLiteral(": ") + removed.message;
            return result;
        }
        ++result.deleted;
    }
    return result;
}

SyncApplyResult applySyncDown(const SyncPlan& plan, RemoteFileBackend& backend,
                              const std::shared_ptr<RemoteSession>& session, const QString& localRoot,
                              const RemoteEntryMap& entries) {
    SyncApplyResult result;
    QString error;
    // Has to come first, since makeBelow and joinBelow start at the root and only look at what
    // lies below it.
    if (!makeRoot(localRoot, &error)) {
        result.error = error;
        return result;
    }
    for (const QString& folder : plan.directories) {
        int code = 0;
        const Made made = makeBelow(localRoot, folder, false, &error, &code);
        if (made == Made::ok) continue;
        result.error = made == Made::link
                           ? error
                           : QStringLiteral("cannot create ") + localRoot + QStringLiteral(": ") + systemError(code);
        return result;
    }
    for (const SyncPlan::Transfer& transfer : plan.transfers) {
        const auto found = entries.constFind(transfer.relativePath);
        if (found == entries.constEnd()) continue;
        int code = 0;
        // A parent that cannot be made shows in the download's own failure.
        if (makeBelow(localRoot, transfer.relativePath, true, &error, &code) == Made::link) {
            result.error = error;
            return result;
        }
        // makeBelow leaves the last component alone, so this join is what checks the file's own
        // name and place before the download writes there.
        const std::optional<QString> local = joinBelow(localRoot, transfer.relativePath, &error);
        if (!local) {
            result.error = error;
            return result;
        }
        const RemoteOpResult got = FileSession::await(backend.download(session, found->path, *local), failedOp);
        if (!got.succeeded) {
            result.error = found->path + QStringLiteral(": ") + got.message;
            return result;
        }
        ++result.transferred;
        result.bytes += got.bytes;
    }
    for (const QString& relative : plan.deletions) {
        const std::optional<QString> local = joinBelow(localRoot, relative, &error);
        if (!local) {
            result.error = error;
            return result;
        }
        const QByteArray name = remoteBytes(*local);
        // Decides between rmdir and unlink without following links.
        const bool isFolder = lookUp(*local) == Kind::folder;
        // rmdir removes only empty folders, so a folder goes only if its contents were deleted
        // earlier in the plan's order.
        if ((isFolder ? ::rmdir(name.constData()) : ::unlink(name.constData())) == 0) {
            ++result.deleted;
            continue;
        }
        // Saved at once, because later calls may overwrite errno.
        const int code = errno;
        // Excluded items are never deleted, so their folder stays.
        if (isFolder && (code == ENOTEMPTY || code == EEXIST)) {
            debugLog(LogCategory::app, [&]() -> QString {
                return QStringLiteral("fs.sync keeps the folder that is not empty: ") + *local;
            });
            continue;
        }
        result.error = QStringLiteral("delete ") + relative + QStringLiteral(": ") + systemError(code);
        return result;
    }
    return result;
}

}  // namespace SyncSteps
