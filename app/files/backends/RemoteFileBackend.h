#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/RemoteSession.h"
#include "files/backends/RemoteRecords.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A remote file store of one kind (SFTP, FTP, WebDAV, SMB, S3, Azure Blob). A backend holds no
// connection state (that lives in the session), so one object may be shared freely and from any
// thread. The first group answers at once from its arguments alone and touches no network; the
// operations return futures that the caller continues on its own context
// (CoreCallExecutor::deliver). Nothing throws: a failure is a value.
//
// `rename` on S3, Azure Blob and WebDAV replaces an existing target: document saves rely on
// that, so renames a person or an automation client asks for check the target first.
class RemoteFileBackend {
public:
    virtual ~RemoteFileBackend() = default;

    // The store kind's name for messages ("SMB").
    virtual QString displayName() const = 0;
    virtual bool supportsUpload() const = 0;
    // Listings may come in pages (isTruncated, continuationToken).
    virtual bool supportsPaging() const = 0;
    // New folder, rename and delete are offered.
    virtual bool supportsFileManagement() const = 0;
    // The folder shown first for a connection's fields.
    virtual QString initialPath(const ConnectionFields& fields) const = 0;
    // The store's top level for the person (host, bucket, share, container).
    virtual QString authorityLabel(const ConnectionFields& fields) const = 0;
    virtual QString childPath(const QString& parent, const QString& name, bool isDirectory) const = 0;
    // The ways to copy a path, most basic first.
    virtual QList<RemotePathForm> pathForms(const QString& path, const ConnectionFields& fields) const = 0;

    virtual QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) = 0;
    // One page of a folder, from the start when there is no continuation token; sorted with
    // sortForListing, unacceptable names dropped.
    virtual QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,
                                        const std::optional<QString>& continuationToken) = 0;
    // The remote path first.
    virtual QFuture<RemoteOpResult> download(std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                             const QString& localFile) = 0;
    // Both upload forms take the local file first.
    virtual QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                           const QString& remotePath) = 0;
    // As upload, the store refusing the write when the object's tag differs from `ifMatch`
    // (none: unconditional). Stores without serverSideConditionalWrite ignore the tag.
    virtual QFuture<RemoteOpResult> uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                  const QString& remotePath, const std::optional<QString>& ifMatch) = 0;
    virtual QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) = 0;
    virtual RemoteFeatures features() const = 0;
    virtual QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> session, const QString& path) = 0;
    virtual QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession> session, const QString& from,
                                           const QString& to) = 0;
    virtual QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession> session, const QString& path) = 0;
    // The folder is expected to be empty.
    virtual QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) = 0;
    virtual QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession> session, const QString& path,
                                                   qint32 mode) = 0;
    // Where a save of the path writes (see RemoteWriteTarget). Stores without links answer the
    // path itself for the route they have.
    virtual QFuture<RemoteWriteTarget> writeTarget(std::shared_ptr<RemoteSession> session, const QString& path);
    // Writes the file over the remote path itself (truncate and write), never through a sibling;
    // the plain upload on stores without links.
    virtual QFuture<RemoteOpResult> uploadInPlace(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                  const QString& remotePath);
    // Bytes moved so far by the session's running transfer.
    virtual QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession> session) = 0;
    // Stops the session's running transfer; returns at once, from any thread.
    virtual void abort(std::shared_ptr<RemoteSession> session) = 0;
    // Ends the session and frees what it holds. It starts its work as a utility job on
    // CoreCallExecutor that holds only the session, and returns at once: the caller may drop
    // the future and go on.
    virtual QFuture<void> close(std::shared_ptr<RemoteSession> session) = 0;
};

// The nine store operations from list to removeDirectory, declared as overrides. A backend that
// implements them all names this macro instead of repeating their signatures.
#define ORVEL_REMOTE_STORE_OPERATIONS                                                                                  \
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,                           \
                                const std::optional<QString>& continuationToken) override;                             \
    QFuture<RemoteOpResult> download(std::shared_ptr<RemoteSession> session, const QString& remotePath,                \
                                     const QString& localFile) override;                                               \
    QFuture<RemoteOpResult> upload(std::shared_ptr<RemoteSession> session, const QString& localFile,                   \
                                   const QString& remotePath) override;                                                \
    QFuture<RemoteOpResult> uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,            \
                                          const QString& remotePath, const std::optional<QString>& ifMatch) override;  \
    QFuture<RemoteOpResult> makeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) override;       \
    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> session, const QString& path) override;             \
    QFuture<RemoteOpResult> rename(std::shared_ptr<RemoteSession> session, const QString& from, const QString& to)     \
        override;                                                                                                      \
    QFuture<RemoteOpResult> remove(std::shared_ptr<RemoteSession> session, const QString& path) override;              \
    QFuture<RemoteOpResult> removeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) override

// Makes a kind's backend.
using RemoteFileBackendFactory = std::function<std::shared_ptr<RemoteFileBackend>()>;

namespace RemoteFileBackends {
// Puts another backend in place of a kind's own (tests use it for stand-ins); an empty factory
// gives the kind its own backend back. Safe from any thread.
void registerFactory(ConnectionKind kind, RemoteFileBackendFactory factory);
}  // namespace RemoteFileBackends

// The shared backend of a file-store kind (sftp, ftp, webdav, smb, s3, azureBlob); none for every
// other kind, which is how callers tell that a connection is no file store.
std::shared_ptr<RemoteFileBackend> remoteFileBackend(ConnectionKind kind);

// Deletes a file, or a folder with everything in it: every page of its listing is gathered first,
// each entry removed by its own path (folders recursively), then the folder. The first failure
// is returned and nothing after it is tried; what was deleted before it stays deleted. Runs on a
// worker, never on the caller's thread.
QFuture<RemoteOpResult> removeRecursively(std::shared_ptr<RemoteFileBackend> backend,
                                          std::shared_ptr<RemoteSession> session, const QString& path,
                                          bool isDirectory);
