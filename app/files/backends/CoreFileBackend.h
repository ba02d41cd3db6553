#pragma once

#include "common/LogCategory.h"
#include "files/backends/CoreTransfer.h"
#include "files/backends/RemoteBackendFactory.h"

// What the core-backed stores (SFTP, FTP, SMB) share once a session is open: every operation is
// one core call on the session's handle, on the core-call executor, its reply turned into the
// interface's outcome. Lost sessions are marked: "sessionLost" by every operation, "cancelled"
// (after an abort) by list, download and upload only.
class CoreFileBackend : public KindFileBackend {
public:
    // uploadIfMatch is the same upload; these stores check no entity tag.
    ORVEL_REMOTE_STORE_OPERATIONS;
    QFuture<RemoteWriteTarget> writeTarget(std::shared_ptr<RemoteSession> session, const QString& path) override;
    QFuture<RemoteOpResult> uploadInPlace(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                          const QString& remotePath) override;
    QFuture<qint64> transferredBytes(std::shared_ptr<RemoteSession> session) override;
    // Not waited for; nothing for a session without a handle.
    void abort(std::shared_ptr<RemoteSession> session) override;
    // Closes the core handle, then the session's own tunnel when it has one.
    QFuture<void> close(std::shared_ptr<RemoteSession> session) override;

    // What a reply means for each group of operations: a change shows the error alone and is lost
    // only on "sessionLost"; a transfer shows the hint on a second line (but not the
    // "Reconnecting…" of a lost session: the transfer ends) and is lost on "cancelled" too; a
    // listing keeps error and hint apart. A lost session is marked first.
    static RemoteOpResult changeOutcome(const CoreTransfer::Result& reply, RemoteSession& session);
    static RemoteOpResult transferOutcome(const CoreTransfer::Result& reply, RemoteSession& session);
    // The failure of a listing; none when the reply is a success.
    static std::optional<RemoteListing> listingFailure(const CoreTransfer::Result& reply, RemoteSession& session);

protected:
    CoreFileBackend(ConnectionKind kind, LogCategory category) : KindFileBackend(kind), category_(category) {}

    // Why a server path cannot be sent as it is; none when it can.
    virtual std::optional<QString> pathRefusal(const QString& path) const;
    // A change (mkdir, rename, remove, rmdir, chmod): the error alone on failure, lost only on
    // "sessionLost".
    QFuture<RemoteOpResult> change(std::shared_ptr<RemoteSession> session, const QList<QString>& paths,
                                   std::function<char*(qint64 handle, const char* const* texts)> core);
    // The opening reply as an outcome: a session on its handle, else the failure.
    static RemoteConnectOutcome opened(const CoreTransfer::Result& reply, const ConnectorRequest& request,
                                       std::optional<qint64> tunnel = std::nullopt);

    LogCategory category() const { return category_; }

private:
    enum class Direction { download, upload, uploadInPlace };
    QFuture<RemoteOpResult> transfer(std::shared_ptr<RemoteSession> session, Direction direction,
                                     const QString& remotePath, const QString& localFile);

    const LogCategory category_;
};
