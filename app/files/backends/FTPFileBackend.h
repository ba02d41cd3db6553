#pragma once

#include "files/backends/CoreFileBackend.h"

// The FTP and FTPS store over the connection core.
class FTPFileBackend : public CoreFileBackend {
public:
    FTPFileBackend() : CoreFileBackend(ConnectionKind::ftp, LogCategory::ftp) {}

    // An empty host fails with "No server" and never reaches the core; a certificate that is
    // not trusted or changed becomes a trust challenge.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;

protected:
    // CR, LF and NUL would reach the control channel as commands of their own.
    std::optional<QString> pathRefusal(const QString& path) const override;
};
