#pragma once

#include "files/backends/CoreFileBackend.h"

// The SMB store over the connection core. It has no trust step.
class SMBFileBackend : public CoreFileBackend {
public:
    SMBFileBackend() : CoreFileBackend(ConnectionKind::smb, LogCategory::transfers) {}

    // An empty host, then an empty share, fail before the core is called.
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
};
