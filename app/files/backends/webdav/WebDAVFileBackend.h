#pragma once

#include "files/backends/RemoteBackendFactory.h"
#include "files/backends/webdav/WebDAVEngine.h"

#include <functional>

// A WebDAV server as a remote file store. The session is only the request; every operation
// builds its configuration from it afresh. Listings come whole; a rename is one MOVE that
// replaces an existing target.
class WebDAVFileBackend : public KindFileBackend {
public:
    // The client calls each operation makes; tests put recording ones in their place.
    struct Client {
        std::function<QFuture<WebDAVResult<QList<WebDAVEntry>>>(const WebDAVConfig&, const QString&, int)> list =
            &WebDAVEngine::list;
        std::function<QFuture<WebDAVResult<std::optional<WebDAVEntry>>>(const WebDAVConfig&, const QString&, int)>
            stat = &WebDAVEngine::stat;
        std::function<QFuture<WebDAVResult<qint64>>(const WebDAVConfig&, const QString&, const QString&, int)>
            download = &WebDAVEngine::download;
        std::function<QFuture<WebDAVResult<qint64>>(const WebDAVConfig&, const QString&, const QString&,
                                                    const std::optional<QString>&, int)>
            upload = &WebDAVEngine::upload;
        std::function<QFuture<WebDAVResult<WebDAVDone>>(const WebDAVConfig&, const QString&, int)> makeDirectory =
            &WebDAVEngine::makeDirectory;
        std::function<QFuture<WebDAVResult<WebDAVDone>>(const WebDAVConfig&, const QString&, int)> remove =
            &WebDAVEngine::remove;
        // The backend's own requests (the direct PUT and the MOVE).
        std::function<QFuture<HttpReply>(const HttpRequest&)> send = [](const HttpRequest& request) {
            return HttpClient::shared().send(request);
        };
    };

    WebDAVFileBackend() : WebDAVFileBackend(Client()) {}
    explicit WebDAVFileBackend(Client client) : KindFileBackend(ConnectionKind::webdav), client_(std::move(client)) {}

    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override;
    // list leaves out members with names no folder may hold ("", ".", "..", NUL); upload is one
    // direct PUT of the file; uploadIfMatch is the client's staged upload, its final MOVE guarded
    // by the tag.
    ORVEL_REMOTE_STORE_OPERATIONS;

private:
    QFuture<RemoteOpResult> sendChecked(const WebDAVResult<HttpRequest>& made, const QString& operation,
                                        const QString& localFile);

    const Client client_;
};
