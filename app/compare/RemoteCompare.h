#pragma once

// Comparing a remote file or folder with a local one: the remote item is downloaded into a new
// scratch sub-folder and compared there, read-only. The downloads run on worker threads that
// may block, never on the GUI thread.
#include "compare/CompareModel.h"
#include "connect/engines/ConnectorRequest.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <memory>
#include <variant>

class RemoteFileBackend;
class RemoteSession;

namespace RemoteCompare {

// A remote folder whose files add up to more than this is not downloaded (exactly this passes).
inline constexpr qint64 kFolderByteLimit = 209'715'200;
// The limit in force (tests lower it).
qint64 folderByteLimit();

struct Failure {
    QString message;
    bool operator==(const Failure&) const = default;
};

// A remote folder too large to download, with its measured size.
struct FolderTooLarge {
    qint64 total = 0;
};

// How one download through an open session ended: done, a failure text, or too large.
using DownloadResult = std::variant<std::monostate, QString, FolderTooLarge>;

// Blocking, on a worker: a file is downloaded to `destination`; a folder is measured first, then
// its tree copied into `destination`, which is made (its parent must exist). Any item of the
// folder that fails makes the whole download fail with the collector's summary.
DownloadResult downloadItem(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                            const QString& remotePath, const QString& destination, bool isFolder);

// "<subject> holds <size>, more than the <limit> a comparison downloads" in the file style.
QString tooLargeText(const QString& subject, qint64 total);

using SnapshotResult = std::variant<CompareSession, Failure>;

// Downloads the remote item through a session of its own (secrets resolved afresh) and compares
// the local item with it. The session's right side is the read-only copy shown as `display`;
// its rescan runs the whole snapshot again. On failure nothing is left on disk and no session
// stays open.
QFuture<SnapshotResult> snapshot(const QUrl& local, std::shared_ptr<RemoteFileBackend> backend,
                                 const ConnectorRequest& request, const QString& remotePath, const QString& display,
                                 bool isFolder);

}  // namespace RemoteCompare
