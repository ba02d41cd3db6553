#pragma once

#include "common/http/HttpClient.h"
#include "files/backends/s3/S3Config.h"
#include "files/backends/s3/S3Error.h"
#include "files/backends/s3/S3ListingParser.h"
#include "files/backends/s3/S3ObjectMetadata.h"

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
    using ObjectMetadata = S3ObjectMetadata;

    // A file of at least this size goes up in parts; 0 or less: always one PUT.
    qint64 multipartThreshold = 64LL * 1024 * 1024;
    // None: 8 MiB. Raised to 5 MiB, and to size / 10,000 so no upload needs more parts.
    std::optional<qint64> multipartPartSize;
    // Parts in flight (and part buffers held) at once; below 1 counts as 1.
    int multipartConcurrency = 4;

    struct MultipartPlan {
        qint64 fileSize = 0;
        qint64 partSize = 0;
        int partCount = 0;
        bool operator==(const MultipartPlan&) const = default;
    };
    static MultipartPlan plan(qint64 fileSize, std::optional<qint64> requestedPartSize);
    // Waits before a part's second and third attempt.
    static constexpr int partRetryDelaysMs[2] = {1000, 2000};

    struct PutResult {
        qint64 bytes = 0;
        std::optional<QString> entityTag;
        std::optional<QString> versionID;
    };
    struct Done {};

    // The whole object into `destination`, replacing it with one rename only after a successful
    // reply; the reply's body never passes through memory. Returns the bytes now on disk. With
    // maxBytes not negative, a longer body ends the download as a transport failure (tooLarge).
    static QFuture<S3Result<QPair<qint64, ObjectMetadata>>>
    downloadObjectWithMetadata(const S3Config& config, const QString& bucket, const QString& key,
                               const QString& destination, int timeoutSeconds, qint64 maxBytes = -1);
    static QFuture<S3Result<qint64>> downloadObject(const S3Config& config, const QString& bucket, const QString& key,
                                                    const QString& destination, int timeoutSeconds);
    // None when the object does not exist.
    static QFuture<S3Result<std::optional<ObjectMetadata>>> headObject(const S3Config& config, const QString& bucket,
                                                                       const QString& key, int timeoutSeconds);
    // Stores the file with the metadata; with an entity tag only while the object still has it.
    static QFuture<S3Result<PutResult>> putObject(const S3Config& config, const QString& bucket, const QString& key,
                                                  const QString& filePath,
                                                  const std::optional<ObjectMetadata>& metadata,
                                                  const std::optional<QString>& ifMatch, int timeoutSeconds);
    // One PUT below the threshold, else the multipart upload. Returns the file's size.
    QFuture<S3Result<qint64>> uploadFile(const S3Config& config, const QString& bucket, const QString& key,
                                         const QString& filePath, int timeoutSeconds) const;
    static QFuture<S3Result<Done>> createFolderMarker(const S3Config& config, const QString& bucket, const QString& key,
                                                      int timeoutSeconds);
    // A missing object counts as deleted.
    static QFuture<S3Result<Done>> deleteObject(const S3Config& config, const QString& bucket, const QString& key,
                                                int timeoutSeconds);
    static QFuture<S3Result<Done>> copyObject(const S3Config& config, const QString& bucket, const QString& sourceKey,
                                              const QString& destinationKey, int timeoutSeconds);
    // "/" + bucket + "/" + the key, each piece between slashes encoded (empty pieces kept).
    static QString copySource(const QString& bucket, const QString& key);

    // One page of a folder (delimiter "/", 1,000 keys). An unreadable reply is a failure, never a
    // short listing.
    static QFuture<S3Result<S3ListingParser::Result>> listObjects(const S3Config& config, const QString& bucket,
                                                                  const QString& prefix,
                                                                  const std::optional<QString>& continuationToken,
                                                                  int timeoutSeconds);
    // The KeyCount of one page of at most maxKeys keys.
    static QFuture<S3Result<qint64>> countObjects(const S3Config& config, const QString& bucket,
                                                  const std::optional<QString>& prefix, int maxKeys,
                                                  int timeoutSeconds);

    // The error of a multipart step ("start", "part n", "finish").
    static S3Error multipartStepError(const HttpReply& reply, const QString& step);
    static QByteArray completionBody(const QStringList& eTags);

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

private:
    QFuture<S3Result<qint64>> uploadInParts(const S3Config& config, const QString& bucket, const QString& key,
                                            const QString& filePath, qint64 size, int timeoutSeconds) const;
};
