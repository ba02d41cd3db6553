#pragma once

#include "common/http/HttpClient.h"
#include "files/s3/S3Config.h"
#include "files/s3/S3Error.h"

#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The S3 client: plain functions over a configuration, holding no connection, session or cache.
// Every request goes through HttpClient's one session.
class S3Engine {
public:
    // Waits before the second and the third attempt.
    static constexpr int retryDelaysMs[2] = {500, 1500};

    // The common shape of every S3 request: method, URL and time-out, then signed for "s3" with
    // the payload hash and extra headers when there is an access key; anonymous requests carry
    // the extra headers as they are.
    static HttpRequest prepared(const S3Config& config, const QByteArray& verb, const QUrl& url, int timeoutSeconds,
                                const std::optional<QString>& payloadHash = std::nullopt,
                                const QList<QPair<QString, QString>>& extraHeaders = {});

    // Sends the signed request (its body as it says), retrying 500, 502, 503, 504, 429 and
    // transport failures other than cancellation: at most three attempts, 0.5 s and 1.5 s apart,
    // the same signed request each time. After the third the last reply is returned, whatever
    // its status. Cancelling the future stops a transfer or a wait, and nothing is sent after.
    static QFuture<HttpReply> send(const HttpRequest& request);
    // The same, the reply body landing in a private temporary file in `folder` (the caller's to
    // move or delete); the file of a discarded attempt is removed.
    static QFuture<HttpReply> download(HttpRequest request, const QString& folder);

    // A signed GET of host + the encoded path + the query, as text. Refusals become an S3Error:
    // the reply's <Code>, else "HTTP <status>", with the region, signature or key hints.
    static QFuture<S3Result<QString>> fetchText(const S3Config& config, const QString& host, const QString& encodedPath,
                                                const QList<QPair<QString, QString>>& query, int timeoutSeconds);
    // The S3Error of a refused fetchText reply.
    static S3Error fetchTextError(const HttpReply& reply);

    // Group 1 of every match, in order; empty for a pattern that does not compile.
    static QStringList captures(const QString& text, const QString& pattern);
    // The MIME type of the name's extension; none without one or for an unknown one.
    static std::optional<QString> mimeType(const QString& fileName);
    // Lower-case hex SHA-256 of a regular file's bytes; none when it cannot be opened or a read
    // fails part way (a prefix's hash would sign the wrong payload).
    static std::optional<QString> sha256Hex(const QString& path);
};
