#pragma once

#include "files/backends/RemoteFileBackend.h"
#include "files/backends/webdav/WebDAVPaths.h"

// The conventions of one file-store kind (names, flags, start folder, top level, child paths,
// copyable forms) and the operations every kind shares the same way: setPermissions refused by
// the stores without permissions, nothing to count, abort or close for the stores that keep no
// connection (the core-backed ones override these). The store operations themselves come from each kind's own backend; until
// it has them they answer plainly that they are not available.
class KindFileBackend : public RemoteFileBackend {
public:
    explicit KindFileBackend(ConnectionKind kind) : kind_(kind) {}

    ConnectionKind kind() const { return kind_; }

    QString displayName() const override;
    bool supportsUpload() const override { return true; }
    bool supportsPaging() const override;
    bool supportsFileManagement() const override { return true; }
    QString initialPath(const ConnectionFields& fields) const override;
    QString authorityLabel(const ConnectionFields& fields) const override;
    QString childPath(const QString& parent, const QString& name, bool isDirectory) const override;
    QList<RemotePathForm> pathForms(const QString& path, const ConnectionFields& fields) const override;
    RemoteFeatures features() const override;

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    // uploadIfMatch: the stores without conditional writes upload as `upload` does and ignore the
    // tag; the others must send it, so they have no fallback here.
    ORVEL_REMOTE_STORE_OPERATIONS;
    // Refused without a request ("<name> cannot set permissions.") on every kind but SFTP.
    QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession> session, const QString& path,
                                           qint32 mode) override;
    QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession> session) override;
    void abort(std::shared_ptr<RemoteSession> session) override;
    QFuture<void> close(std::shared_ptr<RemoteSession> session) override;

    // "<name> is not available in this build yet."
    QString unavailableMessage() const;

private:
    QFuture<RemoteOpResult> unavailable() const;

    const ConnectionKind kind_;
};

// An object store's child: parent, "/" when the parent is non-empty and lacks one, the name, and
// "/" for a folder.
QString objectStoreChildPath(const QString& parent, const QString& name, bool isDirectory);

// What the HTTP stores (S3, Azure Blob, WebDAV) share.
namespace HttpStoreBackend {
// A session that holds only the request: these stores keep no connection.
RemoteConnectOutcome connected(const ConnectorRequest& request);
// The request's time-out in seconds, raised to 60 for the long operations.
int timeoutOf(const RemoteSession& session, bool atLeastSixty);
// The last non-empty "/" component of a key or prefix, or the whole key when there is none.
QString entryName(const QString& key);
// Message, then the hint on a line of its own when there is one.
QString messageWithHint(const QString& message, const std::optional<QString>& hint);
}  // namespace HttpStoreBackend
