#pragma once

#include "files/RemoteBackendFactory.h"

// The SFTP store over the connection core, through the connection's jump host when it has one:
// connect, list and close so far; the other operations still answer that they are not available.
class SFTPFileBackend : public KindFileBackend {
public:
    SFTPFileBackend() : KindFileBackend(ConnectionKind::sftp) {}

    // "user@host" in the host field names the user; pins come from the stored pin or known_hosts
    // of the real host; a changed key that known_hosts itself lists earns one retry.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,
                                const std::optional<QString>& continuationToken) override;
    // Closes the transfer handle, then the session's tunnel.
    QFuture<void> close(std::shared_ptr<RemoteSession> session) override;
};
