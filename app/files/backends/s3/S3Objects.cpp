/*
 * Carries out S3 operations on single objects, from download and HEAD to upload, copy and delete.
 * They share one path: build the URL, prepare the request on the calling thread, then queue a
 * worker on operationPool that sends it through exchange and blocks until a reply, a transport
 * failure or a cancellation. A URL that can't be built gives a ready, failed future and no worker.
 * The worker judges the status itself, since 404 or 412 means different things to different
 * operations.
 */
#include "files/backends/s3/S3Objects.h"

#include "common/DebugLog.h"
#include "files/backends/HttpWork.h"
#include "files/backends/s3/S3Engine.h"
#include "sigv4.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace S3Tasks {

// Up to 32 operations block here at a time and further ones queue. The static is set up once even
// when threads race to the first call, and the pool is never deleted, so no destructor waits at
// exit for running transfers.
QThreadPool& operationPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(32);
        return p;
    }();
    return *pool;
}

QThreadPool& partPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

// Polls about every 5 ms. stop is asked while the transfer is unfinished, so a reply that is
// already in is returned even if the caller has cancelled meanwhile. An empty stop means waiting
// to the end.
std::optional<HttpReply> await(QFuture<HttpReply> transfer, const std::function<bool()>& stop) {
    while (!transfer.isFinished()) {
        if (stop && stop()) {
            // cancel() is just a request; the wait makes sure the transfer has ended before the
            // caller goes on.
            transfer.cancel();
            transfer.waitForFinished();
            return std::nullopt;
        }
        QThread::msleep(5);
    }
    // A cancelled future may hold no result, and result() must not be called on one that has none.
    if (transfer.isCanceled() || transfer.resultCount() == 0) return std::nullopt;
    return transfer.result();
}

// Sleeps in slices of 1 to 10 ms and asks stop before each, so a 25 ms pause takes roughly 10, 10
// and 5 and notices a stop within about one slice. The last check catches a stop that came during
// the final slice.
bool pause(int ms, const std::function<bool()>& stop) {
    QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        if (stop && stop()) return false;
        QThread::msleep(std::min<qint64>(10, std::max<qint64>(1, deadline.remainingTime())));
    }
    return !(stop && stop());
}

S3Error transportFailure(HttpTransportError error, const QString& host) {
    // Not the server's fault: naming the host would send the person looking in the wrong place.
    if (error == HttpTransportError::localFile)
        return {QStringLiteral("A local file could not be read or written"), std::nullopt, std::nullopt};
    return {QStringLiteral("Could not reach ") + host, httpTransportErrorHint(error, host), std::nullopt, error};
}

S3Error cancelled(const QString& host) { return transportFailure(HttpTransportError::cancelled, host); }

// Decoding puts U+FFFD in place of bad bytes, so encoding again gives different bytes: a lone 0xFF
// comes back as EF BF BD, and the text is dropped.
QString bodyText(const QByteArray& body) {
    const QString text = QString::fromUtf8(body);
    return text.toUtf8() == body ? text : QString();
}

// Searches the body by pattern, without an XML parser, so an empty body yields the fallback and no
// Message. A 403 whose Code is AccessDenied gives that as the message and forbiddenHint as the
// hint, its own Message being ignored; a 409 gives its Code and its Message.
S3Error refusal(const HttpReply& reply, const QString& fallback, const QString& forbiddenHint) {
    const QString text = bodyText(reply.body);
    const QStringList codes = S3Engine::captures(text, QStringLiteral("<Code>([^<]+)</Code>"));
    S3Error e;
    e.message = codes.isEmpty() ? fallback : codes.first();
    if (reply.status == 403) {
        e.hint = forbiddenHint;
    } else if (const QStringList m = S3Engine::captures(text, QStringLiteral("<Message>([^<]+)</Message>"));
               !m.isEmpty()) {
        e.hint = m.first();
    }
    e.statusCode = reply.status;
    return e;
}

}  // namespace S3Tasks

namespace {

using namespace S3Tasks;

const QString kReadHint = QStringLiteral("The credential may not have permission to read this object.");
const QString kWriteHint = QStringLiteral("The credential may not have permission to write to this bucket.");

S3Error invalidObjectURL() { return {QStringLiteral("Invalid object URL"), std::nullopt, std::nullopt}; }

// Begins with a space so it can be appended: "Upload failed" becomes "Upload failed (HTTP 404)".
QString statusSuffix(int s) { return QStringLiteral(" (HTTP ") + QString::number(s) + QLatin1Char(')'); }

// A missing file counts as 0 bytes, so callers can't tell it from an empty one.
qint64 localFileSize(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// Sends and waits, the caller's cancellation cancelling the transfer. A reply that is not HTTP
// (a transport failure or a cancellation) becomes the sender's error.
template <typename T>
std::optional<HttpReply> exchange(const HttpRequest& request, const QPromise<S3Result<T>>& promise, S3Error& error) {
    // An empty return means error has been filled in. Any HTTP status, 404 and 500 included, comes
    // back as a reply for the caller to judge.
    const QString host = request.url.host();
    // The task may have been cancelled while it was queued; then nothing is sent.
    if (promise.isCanceled()) {
        error = cancelled(host);
        return std::nullopt;
    }
    const std::optional<HttpReply> reply = await(S3Engine::send(request), [&promise] { return promise.isCanceled(); });
    if (!reply) {
        error = cancelled(host);
        return std::nullopt;
    }
    if (!reply->isHttp()) {
        error = transportFailure(reply->error, host);
        return std::nullopt;
    }
    return reply;
}

// Common to both downloads. The body goes to a temporary file that is moved to the destination
// only after a 2xx reply, so a refused transfer leaves an existing file there as it was.
// keepStatus decides whether a refusal also carries its status as a number; the message text has
// it either way.
QFuture<S3Result<QPair<qint64, S3ObjectMetadata>>> downloadInto(const S3Config& config, const QString& bucket,
                                                                const QString& key, const QString& destination,
                                                                int timeoutSeconds, bool keepStatus,
                                                                qint64 maxBytes = -1) {
    using R = S3Result<QPair<qint64, S3ObjectMetadata>>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    HttpRequest request = S3Engine::prepared(config, "GET", *url, timeoutSeconds);
    request.setHeader("Accept-Encoding", "identity");
    // The temporary file sits beside the destination so the final rename stays on one file system.
    request.downloadFolder = QFileInfo(destination).absolutePath();
    request.maxFileBytes = maxBytes;
    return run<R>(operationPool(), [request, destination, keepStatus](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        if (reply->status < 200 || reply->status > 299) {
            // An error reply's body may be on disk too; without this it would stay behind beside
            // the destination.
            if (!reply->bodyFile.isEmpty()) QFile::remove(reply->bodyFile);
            S3Error refused{QStringLiteral("Download failed") + statusSuffix(reply->status), std::nullopt,
                            std::nullopt};
            if (reply->status == 403) refused.hint = kReadHint;
            if (keepStatus) refused.statusCode = reply->status;
            return R::failure(refused);
        }
        if (reply->bodyFile.isEmpty())
            return R::failure({QStringLiteral("Unexpected response"), std::nullopt, std::nullopt});
        // One rename over the destination: the person's file stays until the new one replaces it.
        if (const auto why = HttpWork::placeDownload(reply->bodyFile, destination))
            return R::failure({QStringLiteral("Couldn't save the download: ") + *why, std::nullopt, std::nullopt});
        // Measured on the file now in place, so this has to follow placeDownload; it does not rely
        // on the reply stating a Content-Length.
        return R::success({localFileSize(destination), S3ObjectMetadata::fromReply(*reply)});
    });
}

}  // namespace

QFuture<S3Result<QPair<qint64, S3ObjectMetadata>>>
S3Engine::downloadObjectWithMetadata(const S3Config& config, const QString& bucket, const QString& key,
                                     const QString& destination, int timeoutSeconds, qint64 maxBytes) {
    return downloadInto(config, bucket, key, destination, timeoutSeconds, true, maxBytes);
}

QFuture<S3Result<qint64>> S3Engine::downloadObject(const S3Config& config, const QString& bucket, const QString& key,
                                                   const QString& destination, int timeoutSeconds) {
    // With false a refusal has no statusCode; callers that must tell 404 from 403 by number need
    // downloadObjectWithMetadata.
    return downloadInto(config, bucket, key, destination, timeoutSeconds, false)
        .then([](const S3Result<QPair<qint64, S3ObjectMetadata>>& r) {
            return r.ok() ? S3Result<qint64>::success(r.value->first) : S3Result<qint64>::failure(r.error);
        });
}

// Gives metadata when the object exists, success with an empty optional on 404, and failure
// otherwise, so callers need to check both the result and the optional. A missing bucket also
// answers 404 and so looks like a missing object.
QFuture<S3Result<std::optional<S3ObjectMetadata>>> S3Engine::headObject(const S3Config& config, const QString& bucket,
                                                                        const QString& key, int timeoutSeconds) {
    using R = S3Result<std::optional<S3ObjectMetadata>>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    const HttpRequest request = prepared(config, "HEAD", *url, timeoutSeconds);
    return run<R>(operationPool(), [request](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        if (reply->status == 404) return R::success(std::nullopt);
        if (reply->status < 200 || reply->status > 299) {
            // Built here instead of through refusal(): a reply to HEAD has no body to take a code
            // or message from.
            S3Error refused{QStringLiteral("Couldn't read the object's details") + statusSuffix(reply->status),
                            std::nullopt, reply->status};
            if (reply->status == 403) refused.hint = kReadHint;
            return R::failure(refused);
        }
        return R::success(S3ObjectMetadata::fromReply(*reply));
    });
}

// Stores a local file as the object in one request, sending along the metadata the caller kept.
// With ifMatch the service accepts it only while the object still has that entity tag; without it
// the last writer wins.
QFuture<S3Result<S3Engine::PutResult>> S3Engine::putObject(const S3Config& config, const QString& bucket,
                                                           const QString& key, const QString& filePath,
                                                           const std::optional<ObjectMetadata>& metadata,
                                                           const std::optional<QString>& ifMatch, int timeoutSeconds) {
    using R = S3Result<PutResult>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    debugLog(LogCategory::s3, [&]() -> QString {
        return QStringLiteral("put s3://") + bucket + QLatin1Char('/') + key + QStringLiteral(" conditional=") +
               (ifMatch ? QStringLiteral("true") : QStringLiteral("false"));
    });
    QList<QPair<QString, QString>> headers = metadata ? metadata->requestHeaders() : QList<QPair<QString, QString>>();
    if (ifMatch) headers.append({QStringLiteral("If-Match"), *ifMatch});
    HttpRequest request =
        prepared(config, "PUT", *url, timeoutSeconds, QString::fromLatin1(qx::aws::kUnsignedPayload.data()), headers);
    request.body = HttpRequest::Body::file;
    request.bodyFile = filePath;
    return run<R>(operationPool(), [request, filePath](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        if (reply->status >= 200 && reply->status <= 299) {
            PutResult put;
            put.bytes = localFileSize(filePath);
            if (const auto tag = reply->header("ETag")) put.entityTag = QString::fromUtf8(*tag);
            if (const auto version = reply->header("x-amz-version-id")) put.versionID = QString::fromUtf8(*version);
            return R::success(put);
        }
        // Comes before refusal(), which would show the bare Code as the message. The 412 in the
        // error lets a caller recognise the conflict without comparing text.
        if (reply->status == 412) {
            const QStringList m = captures(bodyText(reply->body), QStringLiteral("<Message>([^<]+)</Message>"));
            return R::failure({QStringLiteral("The object changed in the bucket since it was opened"),
                               m.isEmpty() ? std::nullopt : std::optional<QString>(m.first()), 412});
        }
        return R::failure(refusal(*reply, QStringLiteral("Upload failed") + statusSuffix(reply->status), kWriteHint));
    });
}

// Stores an empty object at exactly the given key. No slash is added, so a caller that wants the
// usual folder form must pass a key such as photos/.
QFuture<S3Result<S3Engine::Done>> S3Engine::createFolderMarker(const S3Config& config, const QString& bucket,
                                                               const QString& key, int timeoutSeconds) {
    using R = S3Result<Done>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    debugLog(LogCategory::s3,
             [&]() -> QString { return QStringLiteral("put marker s3://") + bucket + QLatin1Char('/') + key; });
    // The hash is that of zero bytes, so it matches the request only as long as the body stays
    // empty.
    HttpRequest request =
        prepared(config, "PUT", *url, timeoutSeconds, QString::fromStdString(qx::aws::sha256Hex(std::string_view())));
    request.body = HttpRequest::Body::data;
    return run<R>(operationPool(), [request](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        if (reply->status >= 200 && reply->status <= 299) return R::success({});
        return R::failure(
            refusal(*reply, QStringLiteral("Couldn't create the folder") + statusSuffix(reply->status), kWriteHint));
    });
}

QFuture<S3Result<S3Engine::Done>> S3Engine::deleteObject(const S3Config& config, const QString& bucket,
                                                         const QString& key, int timeoutSeconds) {
    using R = S3Result<Done>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    debugLog(LogCategory::s3,
             [&]() -> QString { return QStringLiteral("delete s3://") + bucket + QLatin1Char('/') + key; });
    const HttpRequest request = prepared(config, "DELETE", *url, timeoutSeconds);
    return run<R>(operationPool(), [request](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        // A 404 counts as done, since the object is gone either way; deleting twice is no error.
        if ((reply->status >= 200 && reply->status <= 299) || reply->status == 404) return R::success({});
        return R::failure(
            refusal(*reply, QStringLiteral("Delete failed") + statusSuffix(reply->status),
                    QStringLiteral("The credential may not have permission to delete from this bucket.")));
    });
}

// Slashes between pieces must stay literal while the pieces are encoded, hence the split. Keeping
// empty parts preserves doubled and trailing slashes: a//b/ splits into a, empty, b, empty and
// joins back to a//b/. Dropping them would name another object.
QString S3Engine::copySource(const QString& bucket, const QString& key) {
    QStringList pieces = key.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString& piece : pieces) piece = S3Addressing::percentEncoded(piece);
    return QLatin1Char('/') + bucket + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

// The service makes the copy itself, so the data does not pass through this machine; source and
// destination share one bucket. The deadline is the larger of the time-out and an hour: 60 s gives
// 3,600,000 ms, 7200 s gives 7,200,000 ms.
QFuture<S3Result<S3Engine::Done>> S3Engine::copyObject(const S3Config& config, const QString& bucket,
                                                       const QString& sourceKey, const QString& destinationKey,
                                                       int timeoutSeconds) {
    using R = S3Result<Done>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, destinationKey);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    debugLog(LogCategory::s3, [&]() -> QString {
        return QStringLiteral("copy s3://") + bucket + QLatin1Char('/') + sourceKey + QStringLiteral(" -> ") +
               destinationKey;
    });
    HttpRequest request = prepared(config, "PUT", *url, timeoutSeconds, std::nullopt,
                                   {{QStringLiteral("x-amz-copy-source"), copySource(bucket, sourceKey)}});
    // The service copies up to 5 GB while the connection waits, sending only blanks meanwhile:
    // the idle time-out guards it, and an hour bounds it.
    request.deadlineMs = std::max<qint64>(qint64(timeoutSeconds) * 1000, 3600LL * 1000);
    return run<R>(operationPool(), [request](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        // A copy can fail after the 200 has gone out, with an error document as the body.
        if (reply->status >= 200 && reply->status <= 299 && !bodyText(reply->body).contains(QLatin1String("<Error")))
            return R::success({});
        // Also reached with a 200 whose body is an error document. The message is then its Code,
        // if it has one, but statusCode is 200, so callers must not read success from that field.
        return R::failure(
            refusal(*reply, QStringLiteral("Copy failed") + statusSuffix(reply->status),
                    QStringLiteral("The credential may not have permission to copy within this bucket.")));
    });
}

QFuture<S3Result<qint64>> S3Engine::uploadFile(const S3Config& config, const QString& bucket, const QString& key,
                                               const QString& filePath, int timeoutSeconds) const {
    using R = S3Result<qint64>;
    const std::optional<QUrl> url = S3Addressing::objectURL(config, bucket, key);
    if (!url) return QtFuture::makeReadyFuture(R::failure(invalidObjectURL()));
    // Measured once, up front: it picks the route and is what the single PUT reports. With a
    // threshold of 100, a 99-byte file takes one PUT and a 100-byte file goes up in parts.
    const qint64 size = localFileSize(filePath);
    // A threshold of 0 or less would send empty files up in zero parts: those take the one PUT.
    if (multipartThreshold > 0 && size >= multipartThreshold)
        return uploadInParts(config, bucket, key, filePath, size, timeoutSeconds);
    debugLog(LogCategory::s3,
             [&]() -> QString { return QStringLiteral("put s3://") + bucket + QLatin1Char('/') + key; });
    std::optional<QString> hash;
    // Plain HTTP does not protect the body, so its hash is signed and the service can notice a
    // change on the way. Over https TLS does that, and the file need not be read an extra time. If
    // hashing gives nothing, the payload goes unsigned here too.
    if (config.resolvedEndpoint().scheme == QLatin1String("http")) hash = sha256Hex(filePath);
    if (!hash) hash = QString::fromLatin1(qx::aws::kUnsignedPayload.data());
    HttpRequest request = prepared(config, "PUT", *url, timeoutSeconds, hash);
    // Chosen by the file name, not the contents; with no known type the header is not set here.
    if (const auto type = mimeType(QFileInfo(filePath).fileName())) request.setHeader("Content-Type", type->toUtf8());
    request.body = HttpRequest::Body::file;
    request.bodyFile = filePath;
    return run<R>(operationPool(), [request, size](const QPromise<R>& promise) {
        S3Error error;
        const std::optional<HttpReply> reply = exchange(request, promise, error);
        if (!reply) return R::failure(error);
        if (reply->status >= 200 && reply->status <= 299) return R::success(size);
        return R::failure(refusal(*reply, QStringLiteral("Upload failed") + statusSuffix(reply->status), kWriteHint));
    });
}
