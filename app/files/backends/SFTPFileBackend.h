#pragma once

#include "files/backends/CoreFileBackend.h"

// The SFTP store over the connection core, through the connection's own jump-host tunnel when
// it has one.
class SFTPFileBackend : public CoreFileBackend {
public:
    SFTPFileBackend() : CoreFileBackend(ConnectionKind::sftp, LogCategory::sftp) {}

    // Pins the host key from the connection or known_hosts; a changed key that known_hosts
    // itself lists earns one retry. A refused key becomes a trust challenge. A tunnel opened
    // for a login that fails is closed before the answer.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    QFuture<RemoteOpResult> setPermissions(std::shared_ptr<RemoteSession> session, const QString& path,
                                           qint32 mode) override;
};
