/*
 * Measures, downloads and uploads whole folder trees, blocking the calling thread on one back end
 * call after another. Remote listings arrive page by page through eachPage, and measure and
 * download recurse from inside its callback, while upload reads the local side through a
 * replaceable lister. The same failures and progress objects are handed down through every level,
 * so one job's counts gather in one place. The functions ending in Now start these recursions, and
 * the QFuture forms run them on the TransferWorkers pool.
 */
#include "files/transfers/FolderWalks.h"

#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "common/SafeFile.h"
#include "files/backends/RemoteNames.h"
#include "files/transfers/TransferJobSupport.h"
#include "files/transfers/TransferWorkers.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TransferWorkers::await;

// Calls page(listing) for each page of the folder while it answers true; a truncated page
// without a token ends the folder.
template <typename Page>
void eachPage(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session, const QString& path,
              Page&& page) {
    std::optional<QString> token;
    // The first pass has no token yet, so `first` lets it through; after that only a token from a
    // truncated page keeps the loop going.
    for (bool first = true; first || token; first = false) {
        const std::optional<RemoteListing> listing = await(backend.list(session, path, token));
        // A call that gave no value becomes an empty page carrying the general failure text, so
        // callbacks handle it like an error page. They must answer false to it, because the next
        // line dereferences the listing.
        if (!page(listing.value_or(RemoteListing{{}, false, {}, {}, operationFailedMessage(), {}, false}))) return;
        token = listing->isTruncated ? listing->continuationToken : std::nullopt;
    }
}

// Adds up one folder and, by recursion, those below it. A page that fails stops this folder only:
// the caller still adds the bytes gathered so far, and no error is reported, so the result can be
// a partial sum.
qint64 measure(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session, const QString& path,
               const std::shared_ptr<TransferItemProgress>& progress, int depth) {
    qint64 bytes = 0;
    eachPage(backend, session, path, [&](const RemoteListing& page) {
        if (page.trustChallenge || page.errorMessage) return false;
        qint64 files = 0;
        for (const RemoteEntry& entry : page.entries) {
            if (entry.isDirectory) {
                // The top folder has depth 0, so a folder found at depth 63 is still walked at 64,
                // and one found at 64 is skipped. download() stops at the same level.
                if (depth < FolderWalks::maxDepth)
                    bytes = saturatingAdd(bytes, measure(backend, session, entry.path, progress, depth + 1));
                continue;
            }
            // Files are counted whatever their size, since the progress moves by one per file.
            // Sizes 10, 0 and -1 add three files but 10 bytes.
            ++files;
            if (entry.size > 0) bytes = saturatingAdd(bytes, entry.size);
        }
        // Subfolders were walked in the loop above, so their files reach the total before this
        // page's own.
        if (progress && files > 0) progress->addTotal(files);
        return true;
    });
    return bytes;
}

// The local folder for a remote one: made, or used when it is a folder already (never a link).
std::optional<QString> makeLocalFolder(const QString& path) {
    // By the path's own bytes: a copy as listed keeps a server's name that is not UTF-8.
    const QByteArray encoded = remoteBytes(path);
    // Creating first and looking only after a failure leaves no gap between a check and the mkdir.
    // The process umask still narrows the mode.
    if (::mkdir(encoded.constData(), 0777) == 0) return std::nullopt;
    // Saved at once, because the lstat below may overwrite errno and the message must describe the
    // mkdir.
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns a text only when this folder's own walk was cut short: an untrusted server, a page with
// an error, or a lost session. Problems of single items go to `failures` instead, and the loop
// carries on.
std::optional<QString> download(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                const QString& remotePath, const QString& localFolder, TransferFailures& failures,
                                const std::shared_ptr<TransferItemProgress>& progress, int depth,
                                FolderWalks::LocalNames names) {
    std::optional<QString> ended;
    // The local names this folder's items took: two items never write one name.
    QSet<QString> taken;
    // `taken` and `ended` live outside the callback, so a name from the first page still collides
    // with one on the second, and the reason for stopping survives eachPage, which returns
    // nothing.
    eachPage(backend, session, remotePath, [&](const RemoteListing& page) {
        if (page.trustChallenge) {
            ended = QStringLiteral("The server identity is not trusted for ") + remotePath;
            return false;
        }
        if (page.errorMessage) {
            ended = *page.errorMessage;
            return false;
        }
        for (const RemoteEntry& entry : page.entries) {
            QString why;
            // As listed, the copy takes the server's own bytes, so it stands for the server's folder
            // name for name: two names that show alike stay two.
            QString localName = names == FolderWalks::LocalNames::visible ? localNameFor(entry) : rawEntryName(entry);
            if (taken.contains(localName)) {
                // The second of two items with one local name takes the next free numbered one.
                const QString wished = localName;
                // A candidate must be unused in this walk and absent on disk; lstat makes even a
                // dangling link count as present. If number 2 exists on disk, number 3 is tried.
                for (qint64 n = 2;; ++n) {
                    localName = numberedName(wished, n);
                    struct stat st {};
                    if (!taken.contains(localName) &&
                        ::lstat(remoteBytes(localFolder + QLatin1Char('/') + localName).constData(), &st) != 0)
                        break;
                }
                debugLog(LogCategory::transfers, [&]() -> QString {
                    return QStringLiteral("download: ") + entry.name + QStringLiteral(" saved as ") + localName;
                });
                failures.recordRenamed(entry.name, localName);
            }
            // Recorded before the join is checked, so a name that turns out unusable still holds
            // its place.
            taken.insert(localName);
            const std::optional<QString> target = localJoin(localFolder, localName, &why);
            if (!target) {
                // Nothing of it is written; a file still counts as a handled item.
                failures.record(entry.name, isAcceptableEntryName(entry.name, ConnectionKind::sftp)
                                                ? why
                                                : FolderWalks::unusableNameText());
                // Folders are left out because measure() counts only files in the total.
                if (progress && !entry.isDirectory) progress->addCompleted();
                continue;
            }
            if (!entry.isDirectory) {
                if (progress) progress->setCurrent(entry.name);
                const RemoteOpResult result = await(backend.download(session, entry.path, *target))
                                                  .value_or(RemoteOpResult::failure(operationFailedMessage(), false));
                // A lost session stops the walk before this file is recorded or counted as
                // completed; its message travels back through `ended`.
                if (!result.succeeded && result.sessionLost) {
                    ended = result.message;
                    return false;
                }
                if (result.succeeded)
                    failures.addSucceeded();
                else
                    failures.record(entry.name, result.message);
                // Failed files count too: the number means handled, not succeeded.
                if (progress) progress->addCompleted();
                continue;
            }
            // Checked before the local folder is made, so a refused folder leaves no empty one on
            // disk. Files at this depth are still downloaded.
            if (depth >= FolderWalks::maxDepth) {
                failures.record(entry.name, FolderWalks::tooDeepText(entry.name));
                continue;
            }
            // The folder has to exist before the recursion writes into it. If it can't be made,
            // its whole subtree is skipped and the siblings go on.
            if (const auto problem = makeLocalFolder(*target)) {
                failures.record(entry.name, *problem);
                continue;
            }
            // A sub-walk's text is recorded against that folder, and this one continues with its
            // next entry; upload() instead passes such a text straight up.
            if (const auto sub = download(backend, session, entry.path, *target, failures, progress, depth + 1, names))
                failures.record(entry.name, *sub);
        }
        return true;
    });
    return ended;
}

// By Unicode scalar values after canonical composition, so "B" comes before "a".
bool uploadOrder(const FolderWalks::LocalChild& a, const FolderWalks::LocalChild& b) {
    // Composition makes "é" and "e" plus a combining accent compare equal. UTF-32 is needed
    // because UTF-16 would put U+1F600, stored with the lead unit 0xD83D, before U+FF21.
    const QList<uint> x = a.name.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.name.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// A returned text ends the walk at every level above, while an ordinary file failure is recorded
// and returns nothing.
std::optional<QString> upload(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                              const QString& localPath, bool isDirectory, const QString& remoteParent,
                              const QString& name, UploadProgressTracker* tracker, TransferFailures& failures,
                              const std::shared_ptr<TransferItemProgress>& progress,
                              const FolderWalks::LocalLister& lister) {
    using Kind = FolderWalks::LocalChild::Kind;
    const QString remotePath = backend.childPath(remoteParent, name, isDirectory);
    if (!isDirectory) {
        if (progress) progress->setCurrent(name);
        const RemoteOpResult result = await(backend.upload(session, localPath, remotePath))
                                          .value_or(RemoteOpResult::failure(operationFailedMessage(), false));
        if (result.succeeded) {
            // Uses the byte count the back end reported, not the local file's size.
            if (tracker) tracker->addCompleted(result.bytes);
            failures.addSucceeded();
            if (progress) progress->addCompleted();
            return std::nullopt;
        }
        // Comes before the session check, so the file during which the session was lost is still
        // counted as handled.
        if (progress) progress->addCompleted();
        if (result.sessionLost) return result.message;
        failures.record(name, result.message);
        return std::nullopt;
    }
    const RemoteOpResult made = await(backend.makeDirectory(session, remotePath))
                                    .value_or(RemoteOpResult::failure(operationFailedMessage(), false));
    // Returned rather than recorded, since nothing below could be placed without this folder.
    if (!made.succeeded) return made.message;
    QString error;
    // Listed only after the remote folder was made, so an unreadable local folder leaves an empty
    // remote one behind.
    std::optional<QList<FolderWalks::LocalChild>> children = lister(localPath, &error);
    if (!children) {
        // Its files were not sent: the job must not end as done.
        failures.record(name, error);
        return std::nullopt;
    }
    // Removed before the loop, so these items are neither recorded as failures nor counted as
    // completed.
    children->removeIf([](const FolderWalks::LocalChild& c) { return c.name == QLatin1String(".DS_Store"); });
    std::sort(children->begin(), children->end(), uploadOrder);
    for (const FolderWalks::LocalChild& child : *children) {
        switch (child.kind) {
        case Kind::link:
            failures.record(child.name, child.name + QStringLiteral(": symbolic link not uploaded"));
            if (progress) progress->addCompleted();
            continue;
        // Also covers items whose fstatat failed in listLocalFolder(), which keep the default kind
        // and so are reported instead of vanishing.
        case Kind::other:
            failures.record(child.name, child.name + QStringLiteral(": not a regular file"));
            if (progress) progress->addCompleted();
            continue;
        case Kind::file:
        case Kind::folder:
            break;
        }
        // The folder just made becomes the parent for its children.
        if (auto ended = upload(backend, session, child.path, child.kind == Kind::folder, remotePath, child.name,
                                tracker, failures, progress, lister))
            return ended;
    }
    return std::nullopt;
}

}  // namespace

namespace FolderWalks {

std::optional<QList<LocalChild>> listLocalFolder(const QString& folder, QString* error) {
    // O_DIRECTORY and O_NOFOLLOW make the open itself refuse a non-folder or a link as the last
    // path component, so no separate check can go stale.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // errno is read before close(), which could change it. The descriptor is closed here only
        // because fdopendir takes it over on success; closedir() then closes it.
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    QList<LocalChild> out;
    // Avoids a double slash when the folder is "/".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        LocalChild child;
        child.name = QFile::decodeName(item->d_name);
        child.path = prefix + child.name;
        struct stat st {};
        // Looks the item up relative to the open folder, so it describes what that folder holds
        // even if the path has since been replaced.
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (SafeFile::kindOf(st) == SafeFile::Kind::regular)
                child.kind = LocalChild::Kind::file;
            else if (S_ISDIR(st.st_mode))
                child.kind = LocalChild::Kind::folder;
            else if (S_ISLNK(st.st_mode))
                child.kind = LocalChild::Kind::link;
        }
        out.append(std::move(child));
    }
    ::closedir(dir);
    return out;
}

std::optional<QString> uploadLocalItemNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                          const QString& localPath, bool isDirectory, const QString& remoteParent,
                                          const QString& name, UploadProgressTracker* tracker,
                                          TransferFailures& failures,
                                          const std::shared_ptr<TransferItemProgress>& progress,
                                          const LocalLister& lister) {
    // An empty lister falls back to listLocalFolder, because calling an empty std::function would
    // throw.
    return upload(backend, session, localPath, isDirectory, remoteParent, name, tracker, failures, progress,
                  lister ? lister : LocalLister(listLocalFolder));
}

QString tooDeepText(const QString& name) {
    return name + QStringLiteral(": folder nesting deeper than 64 levels; not copied");
}

QString unusableNameText() { return QStringLiteral("The server gave a name that cannot be used for a local file."); }

qint64 measureRemoteFolderNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                              const QString& path, const std::shared_ptr<TransferItemProgress>& progress) {
    return measure(backend, session, path, progress, 0);
}

QFuture<qint64> measureRemoteFolder(std::shared_ptr<RemoteFileBackend> backend, std::shared_ptr<RemoteSession> session,
                                    const QString& path, std::shared_ptr<TransferItemProgress> progress) {
    // The lambda holds its own shared pointers, keeping the back end, session and progress alive
    // until the walk ends, even if the caller lets go. Without a back end the size is 0.
    return TransferWorkers::run<qint64>(TransferWorkers::pool(), [backend, session, path, progress] {
        return backend ? measureRemoteFolderNow(*backend, session, path, progress) : 0;
    });
}

std::optional<QString> downloadRemoteFolderNow(RemoteFileBackend& backend,
                                               const std::shared_ptr<RemoteSession>& session, const QString& remotePath,
                                               const QString& localFolder, TransferFailures& failures,
                                               const std::shared_ptr<TransferItemProgress>& progress,
                                               LocalNames names) {
    return download(backend, session, remotePath, localFolder, failures, progress, 0, names);
}

QFuture<std::optional<QString>> downloadRemoteFolder(std::shared_ptr<RemoteFileBackend> backend,
                                                     std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                     const QString& localFolder,
                                                     std::shared_ptr<TransferFailures> failures,
                                                     std::shared_ptr<TransferItemProgress> progress) {
    return TransferWorkers::run<std::optional<QString>>(
        TransferWorkers::pool(),
        [backend, session, remotePath, localFolder, failures, progress]() -> std::optional<QString> {
            // Checked here because the synchronous form takes both by reference.
            if (!backend || !failures) return operationFailedMessage();
            // No naming mode is passed, so this form uses the default, LocalNames::asListed.
            return downloadRemoteFolderNow(*backend, session, remotePath, localFolder, *failures, progress);
        });
}

}  // namespace FolderWalks
