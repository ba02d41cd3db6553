#pragma once

#include "files/backends/RemoteFileBackend.h"
#include "files/transfers/TransferShared.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The walks that move whole remote folder trees through one open session, depth first, one
// remote call at a time. A failed item is recorded and the walk goes on; the result is the text
// of the problem that ended the walk, or none. The synchronous forms run on the caller's worker
// thread (never the GUI thread, never a core-call worker); the others run there themselves.
namespace FolderWalks {

// Folders nested deeper than this below the top are not entered: a server that reports a link
// to a parent folder as a folder would otherwise be walked without end.
inline constexpr int maxDepth = 64;
QString tooDeepText(const QString& name);
// A server's name that cannot be a local file's.
QString unusableNameText();

// The bytes of the files below the folder (sizes above 0), adding each page's file count to
// the progress's total. A folder that cannot be listed counts what was counted before.
qint64 measureRemoteFolderNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                              const QString& path, const std::shared_ptr<TransferItemProgress>& progress);
QFuture<qint64> measureRemoteFolder(std::shared_ptr<RemoteFileBackend> backend, std::shared_ptr<RemoteSession> session,
                                    const QString& path, std::shared_ptr<TransferItemProgress> progress);
// The same walk under the name the comparisons use.
inline QFuture<qint64> remoteFolderSize(std::shared_ptr<RemoteFileBackend> backend,
                                        std::shared_ptr<RemoteSession> session, const QString& path,
                                        std::shared_ptr<TransferItemProgress> progress = {}) {
    return measureRemoteFolder(std::move(backend), std::move(session), path, std::move(progress));
}

// How a server's name becomes a local one: as listed (a private copy that stands for the server's
// folder, as a comparison reads it), or visible (a download into a person's folder: localNameFor,
// so bytes outside UTF-8 and control characters never reach a local name). Either way two items
// never write one local name: the second takes the next numbered one.
enum class LocalNames { asListed, visible };

// Copies the remote folder's tree into the existing local folder. Every server name reaches
// the disk only through localJoin.
std::optional<QString> downloadRemoteFolderNow(RemoteFileBackend& backend,
                                               const std::shared_ptr<RemoteSession>& session, const QString& remotePath,
                                               const QString& localFolder, TransferFailures& failures,
                                               const std::shared_ptr<TransferItemProgress>& progress,
                                               LocalNames names = LocalNames::asListed);
QFuture<std::optional<QString>> downloadRemoteFolder(std::shared_ptr<RemoteFileBackend> backend,
                                                     std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                     const QString& localFolder,
                                                     std::shared_ptr<TransferFailures> failures,
                                                     std::shared_ptr<TransferItemProgress> progress);

// One item of a local folder as lstat sees it.
struct LocalChild {
    enum class Kind { file, folder, link, other };
    QString name;
    QString path;
    Kind kind = Kind::other;
};
// The items of a local folder, or none with the system's description in `error`.
using LocalLister = std::function<std::optional<QList<LocalChild>>(const QString& folder, QString* error)>;
// Reads with O_NOFOLLOW and lstat: a link is never entered.
std::optional<QList<LocalChild>> listLocalFolder(const QString& folder, QString* error);

// Uploads a local file, or creates the remote folder and sends the tree below it in name
// order (".DS_Store" left out). Below the top, links and what is not a regular file are
// recorded and never opened. A remote folder that cannot be made, a sub-walk's text or a lost
// session ends the whole walk.
std::optional<QString> uploadLocalItemNow(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                          const QString& localPath, bool isDirectory, const QString& remoteParent,
                                          const QString& name, UploadProgressTracker* tracker,
                                          TransferFailures& failures,
                                          const std::shared_ptr<TransferItemProgress>& progress,
                                          const LocalLister& lister = listLocalFolder);

}  // namespace FolderWalks
