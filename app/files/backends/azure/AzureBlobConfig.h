#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// One container of one storage account, as an operation is given it; made per call, never stored.
// The mode follows from the SAS token alone: empty is Shared Key.
struct AzureBlobConfig {
    QString account;
    QString accountKey;  // Base64, as the service issues it
    QString sasToken;    // query text, with or without one leading "?"
    QString container;
    std::optional<QString> endpoint;  // a URL, or host[:port][/path] without a scheme

    struct Endpoint {
        QString scheme;
        QString host;
        std::optional<int> port;
        QString basePath;  // without its trailing "/"; empty for the public endpoint
    };

    bool usesSas() const { return !sasToken.isEmpty(); }
    // The public endpoint without a custom one; none when a custom endpoint does not parse or has
    // no host (never silently the public host: signed requests would go somewhere else).
    std::optional<Endpoint> resolvedEndpoint() const;
};

using AzureQuery = QList<QPair<QString, QString>>;

namespace AzureBlobAddressing {

// Path pieces keep letters, digits and -._~!$&'()*+=:@; everything else is %XX (upper case).
QString encodedPathPiece(const QString& piece);
// Query names and values keep letters, digits and -._~!$'()*.
QString encodedQueryText(const QString& text);
// basePath + "/" + the pieces of "container[/blob]" encoded, empty pieces kept.
QString percentEncodedPath(const AzureBlobConfig& config, const QString& resourcePath);
// The request URL: pairs sorted by name, then the SAS token last and verbatim. None when no URL
// results (or the endpoint is invalid).
std::optional<QUrl> blobURL(const AzureBlobConfig& config, const QString& resourcePath, const AzureQuery& query);
// The x-ms-date text of an instant: "Sun, 06 Nov 1994 08:49:37 GMT".
QString requestDate(const QDateTime& at);

}  // namespace AzureBlobAddressing
