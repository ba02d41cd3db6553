/*
 * Walks a remote folder tree depth first, either to add up its file sizes or to copy it into a
 * local folder. Both walks read folders through eachPage, which waits for each listing, so they
 * block the thread they run on: the "Now" functions use the caller's, the others a TransferWorkers
 * pool. Measuring drops errors and returns what it could count. Downloading records failed entries
 * and carries on, and hands back a text when a folder could not be read to its end.
 */
#include "files/FolderWalks.h"

#include "files/RemoteNames.h"
#include "files/TransferWorkers.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

using TransferWorkers::await;

// Calls page(listing) for each page of the folder while it answers true; a truncated page
// without a token ends the folder.
template <typename Page>
void eachPage(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session, const QString& path,
              Page&& page) {
    // The first request goes out without a token; after that only a token keeps the loop going.
    std::optional<QString> token;
    for (bool first = true; first || token; first = false) {
        const std::optional<RemoteListing> listing = await(backend.list(session, path, token));
        // A wait that gives no listing is replaced by one with an error message. The page callback
        // must answer false to an errorMessage, as both here do, because the next line
        // dereferences the listing.
        if (!page(listing.value_or(RemoteListing{{}, false, {}, {}, operationFailedMessage(), {}, false}))) return;
        token = listing->isTruncated ? listing->continuationToken : std::nullopt;
    }
}

// Compares before adding, since signed overflow is undefined. With a 5 below the maximum and b =
// 10, 10 > 5 gives the maximum. Neither value may be negative, or the subtraction itself could
// overflow.
qint64 saturatingAdd(qint64 a, qint64 b) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    return b > most - a ? most : a + b;
}

// A page that fails ends its own folder only: bytes counted from earlier pages and from sibling
// folders stay in the sum.
qint64 measure(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session, const QString& path,
               const std::shared_ptr<TransferItemProgress>& progress, int depth) {
    qint64 bytes = 0;
    eachPage(backend, session, path, [&](const RemoteListing& page) {
        if (page.trustChallenge || page.errorMessage) return false;
        qint64 files = 0;
        for (const RemoteEntry& entry : page.entries) {
            if (entry.isDirectory) {
                // The same depth limit as in download(), so the total leaves out folders that will
                // not be copied.
                if (depth < FolderWalks::maxDepth) bytes = saturatingAdd(bytes, measure(backend, session, entry.path, progress, depth + 1));
                continue;
            }
            ++files;
            // A size of zero or below adds no bytes, but the file has already been counted as an
            // item.
            if (entry.size > 0) bytes = saturatingAdd(bytes, entry.size);
        }
        // Reported page by page, so the total grows during the walk. Only files count, to match
        // the addCompleted() calls in download().
        if (progress && files > 0) progress->addTotal(files);
        return true;
    });
    return bytes;
}

// The local folder for a remote one: made, or used when it is a folder already (never a link).
std::optional<QString> makeLocalFolder(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    // Creating first and looking only after a failure leaves no gap between a check and the mkdir.
    // errno is saved at once because lstat may overwrite it.
    if (::mkdir(encoded.constData(), 0777) == 0) return std::nullopt;
    const int error = errno;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is not S_ISDIR and ends in the EEXIST
    // text.
    if (error == EEXIST && ::lstat(encoded.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(error));
}

// Returns nothing when every page was read, even if single entries failed, since those are in
// `failures`. A text means this folder's walk stopped early; the level above records it under the
// folder's name.
std::optional<QString> download(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                const QString& remotePath, const QString& localFolder, TransferFailures& failures,
                                const std::shared_ptr<TransferItemProgress>& progress, int depth) {
    std::optional<QString> ended;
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
            // The name comes from the server, so it is checked before anything is created under
            // it; `why` is set when there is no target.
            const std::optional<QString> target = localJoin(localFolder, entry.name, &why);
            if (!target) {
                // Nothing of it is written; a file still counts as a handled item.
                failures.record(entry.name, isAcceptableEntryName(entry.name, ConnectionKind::sftp) ? why : FolderWalks::unusableNameText());
                if (progress && !entry.isDirectory) progress->addCompleted();
                continue;
            }
            if (!entry.isDirectory) {
                if (progress) progress->setCurrent(entry.name);
                const RemoteOpResult result =
                    await(backend.download(session, entry.path, *target)).value_or(RemoteOpResult::failure(operationFailedMessage(), false));
                // Without a session the remaining files would fail too, so the walk of this folder
                // stops here and the file is not counted as completed.
                if (!result.succeeded && result.sessionLost) {
                    ended = result.message;
                    return false;
                }
                if (result.succeeded)
                    failures.addSucceeded();
                else
                    failures.record(entry.name, result.message);
                if (progress) progress->addCompleted();
                continue;
            }
            // Checked before the local folder is made, so a folder that is too deep leaves no
            // empty one behind.
            if (depth >= FolderWalks::maxDepth) {
                failures.record(entry.name, FolderWalks::tooDeepText(entry.name));
                continue;
            }
            // The folder has to exist before its files are written. A failure skips this branch
            // only.
            if (const auto problem = makeLocalFolder(*target)) {
                failures.record(entry.name, *problem);
                continue;
            }
            if (const auto sub = download(backend, session, entry.path, *target, failures, progress, depth + 1))
                failures.record(entry.name, *sub);
        }
        return true;
    });
    return ended;
}

}  // namespace

namespace FolderWalks {

QString tooDeepText(const QString& name) {
    return name + QStringLiteral(": folder nesting deeper than 64 levels; not copied");
}

QString unusableNameText() { return QStringLiteral("The server gave a name that cannot be used for a local file."); }

qint64 measureRemoteFolderNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                              const QString& path, const std::shared_ptr<TransferItemProgress>& progress) {
    return measure(backend, session, path, progress, 0);
}

// The lambda holds its own shared pointers, so backend and session live until the walk ends, even
// if the caller lets go of them. A null backend measures 0.
QFuture<qint64> measureRemoteFolder(std::shared_ptr<RemoteFileBackend> backend, std::shared_ptr<RemoteSession> session,
                                    const QString& path, std::shared_ptr<TransferItemProgress> progress) {
    return TransferWorkers::run<qint64>(TransferWorkers::pool(), [backend, session, path, progress] {
        return backend ? measureRemoteFolderNow(*backend, session, path, progress) : 0;
    });
}

std::optional<QString> downloadRemoteFolderNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                               const QString& remotePath, const QString& localFolder,
                                               TransferFailures& failures,
                                               const std::shared_ptr<TransferItemProgress>& progress) {
    return download(backend, session, remotePath, localFolder, failures, progress, 0);
}

QFuture<std::optional<QString>> downloadRemoteFolder(std::shared_ptr<RemoteFileBackend> backend,
                                                     std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                     const QString& localFolder, std::shared_ptr<TransferFailures> failures,
                                                     std::shared_ptr<TransferItemProgress> progress) {
    return TransferWorkers::run<std::optional<QString>>(
        TransferWorkers::pool(), [backend, session, remotePath, localFolder, failures, progress]() -> std::optional<QString> {
            // The walk takes these two by reference, so both must exist. `progress` may be null
            // and is tested at each use.
            if (!backend || !failures) return operationFailedMessage();
            return downloadRemoteFolderNow(*backend, session, remotePath, localFolder, *failures, progress);
        });
}

}  // namespace FolderWalks
