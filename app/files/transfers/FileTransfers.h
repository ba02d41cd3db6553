#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "files/browser/RemoteDragItem.h"
#include "files/backends/RemoteFileBackend.h"
#include "files/transfers/TransferCenter.h"
#include "files/transfers/TransferShared.h"
#include "library/records/ConnectionKind.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class Connection;
class FileBrowserModel;

// The operations that queue downloads and uploads on a browser's transfer queue, and the work
// each job runs. A job opens a session of its own, never prompts (a server that needs trust
// fails the job with a text that sends the person to the remote panel) and closes its session
// before it ends.
namespace FileTransfers {

// The texts of a job whose server is not trusted.
QString untrustedText();
QString changedIdentityText();

// One job's download: the work (on the transfer workers) and, for a folder, its counting.
struct DownloadJob {
    std::shared_ptr<RemoteFileBackend> backend;
    ConnectorRequest request;  // secrets not filled in yet
    QString remotePath;
    QString destination;  // the local file or folder, free and reserved at queueing
    QString name;         // the job's name: the destination's last component
    bool isDirectory = false;
    std::shared_ptr<TransferInterrupt> interrupt;
    std::shared_ptr<TransferFailures> failures;
    std::shared_ptr<TransferItemProgress> progress;  // folders only
    // The bytes of a single file in flight, read from the backend while its session is open.
    std::shared_ptr<UploadProgressTracker> bytes;
};

// The work closure of a download job: runs on the transfer workers, answers the failure text.
TransferCenter::Work downloadWork(DownloadJob job);
// The counting closure of a folder download: its own session, 0 when it cannot connect.
TransferCenter::TotalCounter downloadCounter(DownloadJob job);

// Queues one download job per item into the local folder, in the items' order, once the free
// local names have been picked on a worker. Items whose names cannot be local names queue
// nothing; so does a kind without a backend. GUI thread.
void download(FileBrowserModel& model, ConnectionKind kind, const ConnectorRequest& request,
              const QList<RemoteDragItem>& items, const QUrl& folder);
void download(FileBrowserModel& model, const Connection& connection, const QList<RemoteDragItem>& items,
              const QUrl& folder);
// The remote panel's Download command: into the local side's current folder; nothing without one.
void downloadToCurrentFolder(FileBrowserModel& model, const Connection& connection, const QList<RemoteDragItem>& items);

// One job's upload.
struct UploadJob {
    std::shared_ptr<RemoteFileBackend> backend;
    ConnectorRequest request;  // secrets not filled in yet
    QString localPath;
    QString name;  // the wished remote name: the local item's last component
    bool isDirectory = false;
    QString remoteFolder;
    std::shared_ptr<TransferInterrupt> interrupt;
    std::shared_ptr<TransferFailures> failures;
    std::shared_ptr<TransferItemProgress> progress;  // folders only
    std::shared_ptr<UploadProgressTracker> tracker;
};

TransferCenter::Work uploadWork(UploadJob job);

// Queues one upload job per local item into the remote folder, in order, once the items' types
// and sizes have been read on a worker. Nothing for a read-only connection, a kind without a
// backend or a store without uploads. GUI thread.
void upload(FileBrowserModel& model, ConnectionKind kind, const ConnectorRequest& request, bool readOnly,
            const QList<QUrl>& items, const QString& remoteFolder);
void upload(FileBrowserModel& model, const Connection& connection, const QList<QUrl>& items,
            const QString& remoteFolder);
// The local panel's Upload command: into the folder the remote panel shows.
void uploadToRemoteDirectory(FileBrowserModel& model, const Connection& connection, const QList<QUrl>& items);

}  // namespace FileTransfers
