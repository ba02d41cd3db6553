#pragma once

#include "connect/engines/ConnectorRequest.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

struct S3Endpoint {
    QString scheme;  // "http" or "https"
    QString host;    // empty when no host results (an unusable region): no URL is made then
    std::optional<int> port;
};

struct S3BucketAddress {
    QString host;
    QString basePath;  // "/" or "/" + bucket
};

// Where and as whom to talk to S3 or an S3-compatible store; made per use from a connection's
// fields, never stored.
struct S3Config {
    QString accessKey;  // empty: anonymous, requests go unsigned
    QString secret;
    QString region;  // as written; never empty when made from a request
    std::optional<QString> bucket;
    std::optional<QString> prefix;
    std::optional<QString> endpoint;  // as typed; none: AWS
    bool pathStyle = false;

    static S3Config from(const ConnectorRequest& request, const QString& accessKey, const QString& secret);

    S3Endpoint resolvedEndpoint() const;
    // Path style with a custom endpoint or when asked for; otherwise the bucket's own host.
    S3BucketAddress bucketAddress(const QString& bucket) const;
};

namespace S3Addressing {

// The 66 unreserved characters stay; every other UTF-8 byte becomes %XX (upper-case hex).
QString percentEncoded(const QString& text);

// An object's URL: the key split at every "/" (empty pieces kept), each piece encoded. None when
// no valid URL results.
std::optional<QUrl> objectURL(const S3Config& config, const QString& bucket, const QString& key);

// Names and values encoded, sorted by encoded name (stable): exactly the canonical query the
// signer computes, so the query signed is the query sent.
QList<QPair<QString, QString>> encodedQueryPairs(const QList<QPair<QString, QString>>& query);
QString queryString(const QList<QPair<QString, QString>>& query);

// scheme://host[:port] + the already-encoded path and query ("" for none, no "?"), read strictly;
// none when no valid URL results.
std::optional<QUrl> assembledURL(const S3Endpoint& endpoint, const QString& host, const QString& encodedPath,
                                 const QString& encodedQuery);

}  // namespace S3Addressing
