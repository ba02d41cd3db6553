/*
 * Fetches a remote item into a scratch sub-folder and builds a comparison session against the
 * local item. snapshot() queues the work on the transfer pool, where snapshotNow() makes the
 * sub-folder and owns its clean-up, and snapshotInto() connects, downloads, closes the connection
 * and compares, in that order. A failure at any step travels back as a message, and the sub-folder
 * is then removed. A finished session carries a rescan function that starts again from snapshot().
 */
#include "compare/RemoteCompare.h"

#include "common/text/ByteCount.h"
#include "compare/CompareEngine.h"
#include "compare/RemoteCompareTesting.h"
#include "compare/ScratchFolder.h"
#include "files/transfers/FolderWalks.h"
#include "files/backends/RemoteFileBackend.h"
#include "files/transfers/TransferShared.h"
#include "files/transfers/TransferWorkers.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace RemoteCompare {
namespace {

// Negative means no override. It is atomic because the pool's workers read it while another thread
// may set it.
std::atomic<qint64> limitOverride{-1};

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Failure failed(const QString& message) { return Failure{message}; }

// Everything after the scratch sub-folder exists; the caller deletes it on a failure.
SnapshotResult snapshotInto(const QString& folder, const QString& localPath, RemoteFileBackend& backend,
                            const ConnectorRequest& request, const QString& remotePath, const QString& display,
                            bool isFolder) {
    // A file takes the local file's name, so both sides of the comparison carry the same one
    // whatever the server calls it. A folder gets a fixed name.
    const QString name = isFolder ? QStringLiteral("snapshot") : QFileInfo(localPath).fileName();
    // If resolving the secrets yields nothing, the connection is still tried with the request as
    // it came.
    const ConnectorRequest resolved = TransferWorkers::await(request.withSecrets()).value_or(request);
    const RemoteConnectOutcome outcome = TransferWorkers::await(backend.connect(resolved))
                                             .value_or(RemoteConnectOutcome::failure(operationFailedMessage()));
    switch (outcome.kind) {
    case RemoteConnectOutcome::Kind::needsTrust:
        // There is nobody to ask from a worker, so an identity that needs a decision ends the
        // snapshot with a text that sends the user to the connection. Without a challenge it
        // counts as not trusted yet.
        return failed(outcome.challenge && outcome.challenge->isChanged()
                          ? QStringLiteral("The server identity has changed; open the connection to review it.")
                          : QStringLiteral("The server identity is not trusted yet; open the connection to trust it."));
    case RemoteConnectOutcome::Kind::failure:
        return failed(outcome.message);
    case RemoteConnectOutcome::Kind::connected:
        break;
    }
    const QString destination = folder + QLatin1Char('/') + name;
    const DownloadResult downloaded = downloadItem(backend, outcome.session, remotePath, destination, isFolder);
    // Closed before the result is looked at, so the early returns below cannot leave the session
    // open.
    TransferWorkers::awaitDone(backend.close(outcome.session));
    if (const auto* tooLarge = std::get_if<FolderTooLarge>(&downloaded))
        return failed(tooLargeText(display, tooLarge->total) + QStringLiteral(". Compare a folder further down."));
    if (const auto* message = std::get_if<QString>(&downloaded)) return failed(*message);
    // A download can report success and still leave nothing at the destination.
    if (!QFileInfo::exists(destination)) return failed(QStringLiteral("Nothing was downloaded."));

    // Only a pair of files or a pair of folders is compared.
    const QFileInfo localInfo(localPath);
    // The local item is checked only now, after the download, so one that was deleted or replaced
    // by the other kind in the meantime is caught too.
    if (!localInfo.exists() || localInfo.isDir() != isFolder)
        return failed(QStringLiteral("The local side could not be read."));
    CompareEngine::SessionResult built =
        CompareEngine::session(localPath, destination, localInfo.fileName() + QStringLiteral(" \u2194 ") + display);
    if (!std::holds_alternative<CompareSession>(built))
        return failed(QStringLiteral("The local side could not be read."));
    return std::get<CompareSession>(std::move(built));
}

SnapshotResult snapshotNow(const QUrl& local, const std::shared_ptr<RemoteFileBackend>& backend,
                           const ConnectorRequest& request, const QString& remotePath, const QString& display,
                           bool isFolder) {
    const CompareEngine::ScratchSubfolder made = CompareEngine::makeScratchSubfolder();
    if (!made.path) return failed(QStringLiteral("Couldn't make a folder for the download: ") + made.error);
    const QString folder = *made.path;
    // Without a backend the result is a failure like the others, so the new sub-folder is removed
    // by the same branch below.
    SnapshotResult result =
        backend ? snapshotInto(folder, local.toLocalFile(), *backend, request, remotePath, display, isFolder)
                : failed(operationFailedMessage());
    auto* session = std::get_if<CompareSession>(&result);
    if (!session) {
        CompareEngine::removeTemporaryCopies({folder});
        return result;
    }
    // Ties the download to the session: the sub-folder is recorded as its temporary root, and the
    // right side is marked read-only because edits there would only reach the copy.
    session->temporaryRoots = {folder};
    session->rightDisplay = display;
    session->rightReadOnly = true;
    // Everything is captured by value, and the shared pointer keeps the backend alive as long as
    // the session can be rescanned. The captured request is the one without resolved secrets. Each
    // rescan downloads into a new sub-folder, and a failed one gives an empty optional, without
    // its message.
    session->rescan = [local, backend, request, remotePath, display, isFolder]() {
        return snapshot(local, backend, request, remotePath, display, isFolder)
            .then([](const SnapshotResult& again) -> std::optional<CompareSession> {
                if (const auto* fresh = std::get_if<CompareSession>(&again)) return *fresh;
                return std::nullopt;
            });
    };
    return result;
}

}  // namespace

qint64 folderByteLimit() {
    const qint64 lowered = limitOverride.load();
    // Zero is a valid override: any folder that holds at least one byte is then too large.
    return lowered >= 0 ? lowered : kFolderByteLimit;
}

QString tooLargeText(const QString& subject, qint64 total) {
    return subject + QStringLiteral(" holds ") + formatByteCount(total) + QStringLiteral(", more than the ") +
           formatByteCount(folderByteLimit()) + QStringLiteral(" a comparison downloads");
}

DownloadResult downloadItem(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                            const QString& remotePath, const QString& destination, bool isFolder) {
    // A single file is not measured; the limit applies to folders only.
    if (!isFolder) {
        const RemoteOpResult moved = TransferWorkers::await(backend.download(session, remotePath, destination))
                                         .value_or(RemoteOpResult::failure(operationFailedMessage(), false));
        if (!moved.succeeded) return moved.message;
        return std::monostate{};
    }
    // Measured by listing alone, so a folder too large costs no transfer.
    const qint64 total = FolderWalks::measureRemoteFolderNow(backend, session, remotePath, {});
    // With the standard limit, a total of 209,715,200 bytes goes on and 209,715,201 stops here,
    // before anything is created on disk.
    if (total > folderByteLimit()) return FolderTooLarge{total};
    // An existing destination is an error too, so the tree is always copied into a folder that
    // starts empty.
    if (::mkdir(QFile::encodeName(destination).constData(), 0700) != 0)
        return QStringLiteral("Couldn't create folder: ") + systemError(errno);
    TransferFailures failures;
    if (const auto ended =
            FolderWalks::downloadRemoteFolderNow(backend, session, remotePath, destination, failures, {}))
        return *ended;
    // A partial copy is never compared.
    if (const auto summary = failures.summary()) return *summary;
    return std::monostate{};
}

QFuture<SnapshotResult> snapshot(const QUrl& local, std::shared_ptr<RemoteFileBackend> backend,
                                 const ConnectorRequest& request, const QString& remotePath, const QString& display,
                                 bool isFolder) {
    // The arguments are copied into the task because the caller's references may be gone when it
    // runs. The task holds its pool thread while it waits for the network.
    return TransferWorkers::run<SnapshotResult>(
        TransferWorkers::pool(), [local, backend = std::move(backend), request, remotePath, display, isFolder] {
            return snapshotNow(local, backend, request, remotePath, display, isFolder);
        });
}

}  // namespace RemoteCompare

namespace RemoteCompareTesting {

void setFolderByteLimit(qint64 bytes) { RemoteCompare::limitOverride = bytes; }

}  // namespace RemoteCompareTesting
