#pragma once

#include "connect/engines/ConnectorEngine.h"
#include "library/records/ConnectionKind.h"

// The tests of SFTP and FTP/FTPS connections: open a session with the kind's file backend,
// list the starting folder, close the session, and answer "Signed in as <identity>" with the
// time that signing in and listing took (the close is not counted).
class FileServerEngine : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

protected:
    explicit FileServerEngine(ConnectionKind kind) : m_kind(kind) {}

private:
    ConnectionKind m_kind;
};

class SFTPEngine final : public FileServerEngine {
public:
    SFTPEngine() : FileServerEngine(ConnectionKind::sftp) {}
};
