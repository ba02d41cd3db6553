#pragma once

#include "connect/engines/ConnectorEngine.h"
#include "files/backends/RemoteFileBackend.h"

#include <memory>

// The test of the kinds that are tested through their file backend alone (WebDAV, SMB, Azure
// Blob storage): connect, list the starting folder's first page, close. The close is started,
// not awaited, before the answer is given; it is the only work that outlives the test.
class RemoteFileBackendEngine final : public ConnectorEngine {
public:
    explicit RemoteFileBackendEngine(std::shared_ptr<RemoteFileBackend> backend) : backend_(std::move(backend)) {}

    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    const std::shared_ptr<RemoteFileBackend>& backend() const { return backend_; }

    // Registers the engine factories of the file stores (start-up): for webdav, smb and
    // azureBlob the engine over the kind's backend; S3, SFTP and FTP have engines of their own.
    static void registerEngines();

    // "Connected to <backend> · <n> item(s) in <authority>".
    static QString summary(const QString& displayName, qsizetype count, const QString& authority);

private:
    std::shared_ptr<RemoteFileBackend> backend_;
};
