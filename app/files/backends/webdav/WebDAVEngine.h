#pragma once

#include "common/http/HttpClient.h"
#include "files/backends/webdav/WebDAVMultiStatusParser.h"
#include "library/records/ConnectionFields.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

struct WebDAVConfig {
    QString host;
    std::optional<int> port;
    QString basePath = QStringLiteral("/");  // normalised
    bool usesTLS = true;
    QString username;
    QString password;

    static WebDAVConfig from(const ConnectionFields& fields, const QString& username, const QString& password);
};

// What failed, in one line naming the operation; an explanation for the person; the HTTP status
// when a reply said it. A transport failure carries what went wrong instead of a status.
struct WebDAVError {
    QString message;
    std::optional<QString> hint;
    std::optional<int> statusCode;
    std::optional<HttpTransportError> transport;

    bool operator==(const WebDAVError&) const = default;
};

template <typename T>
struct WebDAVResult {
    std::optional<T> value;
    WebDAVError error;

    bool ok() const { return value.has_value(); }
    static WebDAVResult success(T v) { return {std::move(v), {}}; }
    static WebDAVResult failure(WebDAVError e) { return {std::nullopt, std::move(e)}; }
};

// Stands for "nothing" in results of operations that return no value.
struct WebDAVDone {
    bool operator==(const WebDAVDone&) const = default;
};

// A stateless WebDAV client with Basic authorization on every request. Each operation runs on a
// worker and answers a future; paths are relative to the config's base path.
class WebDAVEngine {
public:
    static QFuture<WebDAVResult<QList<WebDAVEntry>>> list(const WebDAVConfig& config, const QString& path,
                                                          int timeoutSeconds);
    // None: no such path.
    static QFuture<WebDAVResult<std::optional<WebDAVEntry>>> stat(const WebDAVConfig& config, const QString& path,
                                                                  int timeoutSeconds);
    // Into a temporary file beside the destination, renamed over it only after a good reply.
    static QFuture<WebDAVResult<qint64>> download(const WebDAVConfig& config, const QString& path,
                                                  const QString& destination, int timeoutSeconds);
    // A PUT to a hidden temporary sibling, then one MOVE over the target (guarded by the entity
    // tag when given), so the target is never half written.
    static QFuture<WebDAVResult<qint64>> upload(const WebDAVConfig& config, const QString& path,
                                                const QString& localFile, const std::optional<QString>& ifMatch,
                                                int timeoutSeconds);
    static QFuture<WebDAVResult<WebDAVDone>> makeDirectory(const WebDAVConfig& config, const QString& path,
                                                           int timeoutSeconds);
    // A missing path counts as deleted.
    static QFuture<WebDAVResult<WebDAVDone>> remove(const WebDAVConfig& config, const QString& path,
                                                    int timeoutSeconds);

    // Building blocks, also for the backend's own requests.
    static WebDAVResult<HttpRequest> makeRequest(const WebDAVConfig& config, const QString& path,
                                                 const QByteArray& method, int timeoutSeconds);
    static std::optional<QUrl> resourceURL(const WebDAVConfig& config, const QString& path);
    // The path under the base, normalised, not encoded.
    static QString fullPath(const WebDAVConfig& config, const QString& path);
    // None when the reply is a success. A 207 that cannot be read is a failure too: it answers
    // only when something failed.
    static std::optional<WebDAVError> checkResponse(const HttpReply& reply, const QString& operation);
    // Sends and waits; for the worker the operations run on.
    static HttpReply sendAndWait(const HttpRequest& request);
    // The temporary sibling an upload writes first.
    static QString temporaryPath(const QString& target);
};
