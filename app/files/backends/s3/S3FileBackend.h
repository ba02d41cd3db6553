#pragma once

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/s3/S3Engine.h"

#include <functional>

// An S3 bucket as a remote file store. The session is only the request; every operation builds
// its configuration from it afresh and sends its own requests. Folders are key prefixes with an
// empty marker object, so a rename is a copy and a delete, and folders cannot be renamed.
class S3FileBackend : public KindFileBackend {
public:
    // The client calls each operation makes; tests put recording ones in their place.
    struct Client {
        std::function<QFuture<S3Result<S3ListingParser::Result>>(const S3Config&, const QString&, const QString&,
                                                                 const std::optional<QString>&, int)>
            listObjects = &S3Engine::listObjects;
        std::function<QFuture<S3Result<qint64>>(const S3Config&, const QString&, const QString&, const QString&, int)>
            downloadObject = &S3Engine::downloadObject;
        std::function<QFuture<S3Result<qint64>>(const S3Engine&, const S3Config&, const QString&, const QString&,
                                                const QString&, int)>
            uploadFile = &S3Engine::uploadFile;
        std::function<QFuture<S3Result<S3Engine::PutResult>>(const S3Config&, const QString&, const QString&,
                                                             const QString&, const std::optional<S3ObjectMetadata>&,
                                                             const std::optional<QString>&, int)>
            putObject = &S3Engine::putObject;
        std::function<QFuture<S3Result<S3Engine::Done>>(const S3Config&, const QString&, const QString&, int)>
            createFolderMarker = &S3Engine::createFolderMarker;
        std::function<QFuture<S3Result<std::optional<S3ObjectMetadata>>>(const S3Config&, const QString&,
                                                                         const QString&, int)>
            headObject = &S3Engine::headObject;
        std::function<QFuture<S3Result<S3Engine::Done>>(const S3Config&, const QString&, const QString&, const QString&,
                                                        int)>
            copyObject = &S3Engine::copyObject;
        std::function<QFuture<S3Result<S3Engine::Done>>(const S3Config&, const QString&, const QString&, int)>
            deleteObject = &S3Engine::deleteObject;
    };

    S3FileBackend() : S3FileBackend(Client()) {}
    explicit S3FileBackend(Client client) : KindFileBackend(ConnectionKind::s3), client_(std::move(client)) {}

    // The engine settings every operation uses.
    static S3Engine engine();

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    // uploadIfMatch with a tag is one conditional PUT, so a save never overwrites an object
    // changed elsewhere; removeDirectory deletes the folder's marker object only.
    ORVEL_REMOTE_STORE_OPERATIONS;

private:
    const Client client_;
};
