#pragma once

#include "compare/CompareModel.h"
#include "files/backends/RemoteFileBackend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The local side of the file verbs: the upload plan of fs.put and the reading back of replies.
// Nothing here talks to a server.

// One planned upload: a folder to make (no bytes) or a file to send.
struct PutStep {
    QString local;
    QString remote;
    bool isDirectory = false;
    qint64 size = 0;
    bool operator==(const PutStep&) const = default;
};

// The steps, or the refusal text.
using PutPlan = std::variant<QList<PutStep>, QString>;

namespace LocalWalk {

// "~" expanded and made absolute against the current folder, once, so the folder policy, the walk
// and the download all see the same text.
QString absoluteLocalPath(const QString& path);

// A file gives one step to `remotePath` itself; a folder with `recursive` the walk below it.
PutPlan planPut(const QString& localPath, const QString& remotePath, bool recursive, const RemoteFileBackend& backend);
// Folders and regular files only: links, FIFOs, sockets and devices get no step (a link could
// reach outside the folder, a FIFO would block the upload). Folder steps first, shortest remote
// path first and stable; then the files in walk order. ".DS_Store" is the one name skipped.
PutPlan walkLocalFolder(const QString& folder, const QString& remote, const RemoteFileBackend& backend);
// The folder tree for fs.sync in walk order: folders (size -1) and regular files only, each with
// its own position under the root; empty when the folder cannot be read. Names are not
// filtered here (fs.sync has its exclusions).
QList<SyncEntry> localSyncListing(const QString& folder);
// 0 when the size cannot be read.
qint64 localFileSize(const QString& path);

// The reply's number under `key`, a fraction cut toward zero; none when absent or no number.
std::optional<qint64> replyInteger(const QByteArray& reply, const char* key);
// The reply's Boolean "ok"; false otherwise.
bool replySucceeded(const QByteArray& reply);

// The folder form of a remote path (object stores end it with "/"); "/" alone stays.
QString directoryPath(const QString& path, const RemoteFileBackend& backend);

}  // namespace LocalWalk
