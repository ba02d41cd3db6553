#pragma once

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/azure/AzureBlobEngine.h"

#include <functional>

// One Azure Blob container as a remote file store. The session is only the request; every
// operation builds its configuration from it afresh. Folders are name prefixes with an empty
// marker blob, so a rename is a copy and a delete, and folders cannot be renamed.
class AzureBlobFileBackend : public KindFileBackend {
public:
    // The client calls each operation makes; tests put recording ones in their place.
    struct Client {
        std::function<QFuture<AzureResult<AzureBlobListPage>>(const AzureBlobConfig&, const QString&,
                                                              const std::optional<QString>&, int)>
            list = &AzureBlobEngine::list;
        std::function<QFuture<AzureResult<std::optional<AzureBlobItem>>>(const AzureBlobConfig&, const QString&, int)>
            stat = &AzureBlobEngine::stat;
        std::function<QFuture<AzureResult<qint64>>(const AzureBlobConfig&, const QString&, const QString&, int)>
            download = &AzureBlobEngine::download;
        std::function<QFuture<AzureResult<qint64>>(const AzureBlobConfig&, const QString&, const QString&,
                                                   const std::optional<QString>&, int)>
            upload = &AzureBlobEngine::upload;
        std::function<QFuture<AzureResult<AzureDone>>(const AzureBlobConfig&, const QString&, int)> makeDirectory =
            &AzureBlobEngine::makeDirectory;
        std::function<QFuture<AzureResult<AzureDone>>(const AzureBlobConfig&, const QString&, int)> remove =
            &AzureBlobEngine::remove;
        std::function<QFuture<AzureResult<AzureDone>>(const AzureBlobConfig&, const QString&, const QString&, int)>
            copy = &AzureBlobEngine::copy;
    };

    AzureBlobFileBackend() : AzureBlobFileBackend(Client()) {}
    explicit AzureBlobFileBackend(Client client)
        : KindFileBackend(ConnectionKind::azureBlob), client_(std::move(client)) {}

    // The configuration a request gives: the identity is the account, the secret a SAS token
    // for an API-token credential and the account key otherwise.
    static AzureBlobConfig configFor(const ConnectorRequest& request);

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    // rename deletes the source only after the service reports the copy done; removeDirectory
    // deletes the folder's marker blob only.
    ORVEL_REMOTE_STORE_OPERATIONS;

private:
    const Client client_;
};
