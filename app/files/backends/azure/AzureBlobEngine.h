#pragma once

#include "common/http/HttpClient.h"
#include "files/backends/azure/AzureBlobConfig.h"
#include "files/backends/azure/AzureBlobListParser.h"
#include "files/backends/azure/AzureBlobSigner.h"

#include <QFuture>

#include <optional>

// What failed, advice by status, and the status when a reply said it. Never a URL: SAS tokens
// travel in the query.
struct AzureBlobError {
    QString message;
    std::optional<QString> hint;
    std::optional<int> statusCode;
    std::optional<HttpTransportError> transport;

    bool operator==(const AzureBlobError&) const = default;

    // From a refused reply: the body's <Code>, else "<operation> failed (HTTP <status>)"; the hint
    // by status, else the first non-empty line of the body's <Message>.
    static AzureBlobError fromReply(int status, const QByteArray& body, const QString& operation);
};

template <typename T>
struct AzureResult {
    std::optional<T> value;
    AzureBlobError error;

    bool ok() const { return value.has_value(); }
    static AzureResult success(T v) { return {std::move(v), {}}; }
    static AzureResult failure(AzureBlobError e) { return {std::nullopt, std::move(e)}; }
};

struct AzureDone {
    bool operator==(const AzureDone&) const = default;
};

// A stateless client of one container (service version 2021-08-06), authorized by Shared Key or a
// SAS token. No retries. Each operation runs on a worker and answers a future.
class AzureBlobEngine {
public:
    static constexpr const char* serviceVersion = "2021-08-06";

    static QFuture<AzureResult<AzureBlobListPage>> list(const AzureBlobConfig& config, const QString& prefix,
                                                        const std::optional<QString>& marker, int timeoutSeconds);
    // None: no such blob.
    static QFuture<AzureResult<std::optional<AzureBlobItem>>> stat(const AzureBlobConfig& config, const QString& path,
                                                                   int timeoutSeconds);
    static QFuture<AzureResult<qint64>> download(const AzureBlobConfig& config, const QString& path,
                                                 const QString& destination, int timeoutSeconds);
    static QFuture<AzureResult<qint64>> upload(const AzureBlobConfig& config, const QString& path,
                                               const QString& localFile, const std::optional<QString>& ifMatch,
                                               int timeoutSeconds);
    // An empty marker blob named path + "/".
    static QFuture<AzureResult<AzureDone>> makeDirectory(const AzureBlobConfig& config, const QString& path,
                                                         int timeoutSeconds);
    // A missing blob counts as deleted.
    static QFuture<AzureResult<AzureDone>> remove(const AzureBlobConfig& config, const QString& path,
                                                  int timeoutSeconds);
    // A server-side copy; done only once the service says the copy succeeded (a pending copy is
    // followed every second up to the time-out), so a caller may then delete the source.
    static QFuture<AzureResult<AzureDone>> copy(const AzureBlobConfig& config, const QString& from, const QString& to,
                                                int timeoutSeconds);

    // A request for the resource ("container" or "container/blob") with the common headers, the
    // authorization (Shared Key signed over `contentLength`) and, for PUT, Content-Length.
    static AzureResult<HttpRequest> makeRequest(const AzureBlobConfig& config, const QByteArray& method,
                                                const QString& resourcePath, const AzureQuery& query,
                                                AzureBlobSigner::Headers headers, qint64 contentLength,
                                                int timeoutSeconds);
};
