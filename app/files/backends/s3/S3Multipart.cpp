/*
 * Uploads a large file in parts. One task on operationPool starts the upload, reads the file piece
 * by piece, hands the pieces to partPool and collects their entity tags through a shared
 * PartBoard, then sends the ordered tags to finish. The uploading task watches the caller's
 * cancellation, while the part tasks watch only the board's stop flag. Once an upload ID is known,
 * a failure first stops and drains any parts in flight and then aborts the upload, in that order.
 */
#include "common/DebugLog.h"
#include "common/SafeFile.h"
#include "files/backends/s3/S3Engine.h"
#include "files/backends/s3/S3Objects.h"
#include "sigv4.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace S3Tasks;

constexpr qint64 kDefaultPartSize = 8LL * 1024 * 1024;
// S3 refuses a part below 5 MiB unless it is the last one, and accepts at most 10,000 parts in an
// upload.
constexpr qint64 kMinimumPartSize = 5LL * 1024 * 1024;
constexpr qint64 kMaximumParts = 10000;
constexpr int kAbortTimeoutMs = 10000;

// Works on encoded text so that the key's percent-encoding stays as it is. The URL must not have a
// query yet, since a "?" is added regardless.
std::optional<QUrl> withQuery(const QUrl& url, const QList<QPair<QString, QString>>& query) {
    const QUrl joined =
        QUrl::fromEncoded(url.toEncoded() + '?' + S3Addressing::queryString(query).toUtf8(), QUrl::StrictMode);
    if (!joined.isValid()) return std::nullopt;
    return joined;
}

QString partStep(int number) { return QStringLiteral("part ") + QString::number(number); }

// Finished parts, handed from the part tasks to the uploading task.
struct PartBoard {
    // Guards finished. The stop flag is atomic because part tasks read it without taking the lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, S3Result<QString>>> finished;
    std::atomic<bool> stop = false;

    void post(int number, S3Result<QString> result) {
        {
            const std::lock_guard lock(mutex);
            finished.emplace_back(number, std::move(result));
        }
        // Notified after the lock is released, so the woken task can take it at once.
        changed.notify_all();
    }
};

// One part: up to three attempts, each signed afresh, 1 s and 2 s apart.
S3Result<QString> sendPart(const S3Config& config, const QUrl& url, int number, const QByteArray& bytes,
                           int timeoutSeconds, const std::function<bool()>& stop) {
    // Over plain http the part's hash is signed, which ties the body to the signature; otherwise
    // the unsigned-payload marker saves the hashing. Worked out once, because the bytes are the
    // same in every attempt.
    std::optional<QString> hash;
    if (config.resolvedEndpoint().scheme == QLatin1String("http"))
        hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    else
        hash = QString::fromLatin1(qx::aws::kUnsignedPayload.data());
    S3Error last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first attempt does not wait; attempt 1 uses delay 0 (1000 ms) and attempt 2 uses
        // delay 1 (2000 ms). A wait cut short by stop ends the part as cancelled.
        if (attempt > 0 && !pause(S3Engine::partRetryDelaysMs[attempt - 1], stop))
            return S3Result<QString>::failure(cancelled(url.host()));
        HttpRequest request = S3Engine::prepared(config, "PUT", url, timeoutSeconds, hash);
        request.body = HttpRequest::Body::data;
        request.data = bytes;
        const std::optional<HttpReply> reply = await(HttpClient::shared().send(request), stop);
        if (!reply) return S3Result<QString>::failure(cancelled(url.host()));
        if (!reply->isHttp()) {
            last = transportFailure(reply->error, url.host());
            continue;
        }
        if (reply->status >= 200 && reply->status <= 299) {
            // Finishing the upload needs this tag, so a 2xx reply without one counts as a failure
            // of the part.
            if (const auto tag = reply->header("ETag"); tag && !tag->isEmpty())
                return S3Result<QString>::success(QString::fromUtf8(*tag));
        }
        last = S3Engine::multipartStepError(*reply, partStep(number));
        // Only 429 and statuses from 500 up are tried again. A 403, or a 200 without a tag, would
        // get the same answer, so it ends the loop.
        if (reply->status < 500 && reply->status != 429) break;
    }
    return S3Result<QString>::failure(last);
}

// Sent from a task of its own, with its own time-out, so a cancelled upload still releases the
// stored parts.
void abortUpload(const S3Config& config, const QUrl& objectUrl, const QString& uploadId, const QString& bucket,
                 const QString& key) {
    const std::optional<QUrl> url = withQuery(objectUrl, {{QStringLiteral("uploadId"), uploadId}});
    if (!url) return;
    HttpRequest request = S3Engine::prepared(config, "DELETE", *url, kAbortTimeoutMs / 1000);
    QFuture<bool> done = S3Tasks::run<bool>(partPool(), [request, bucket, key](const QPromise<bool>&) {
        QFuture<HttpReply> sent = HttpClient::shared().send(request);
        sent.waitForFinished();
        if (sent.resultCount() == 0) return false;
        const HttpReply reply = sent.result();
        if (reply.isHttp() && (reply.status < 200 || reply.status > 299))
            debugLog(LogCategory::s3, [&]() -> QString {
                return QStringLiteral("abort of multipart upload for s3://") + bucket + QLatin1Char('/') + key +
                       QStringLiteral(" answered ") + QString::number(reply.status);
            });
        return true;
    });
    // Blocks until the abort has ended and takes no stop test, so the caller's cancellation cannot
    // cut it short. Its outcome goes no further than the log; the caller sees the error that led
    // here.
    done.waitForFinished();
}

// A regular file only: a planted FIFO would block the reading task.
bool openRegular(QFile& file, const QString& path) {
    return SafeFile::openFile(file, path, SafeFile::Options{SafeFile::Links::follow});
}

}  // namespace

// For 100 MiB without a requested size, the base of 8 MiB exceeds the floor of 10,486 bytes,
// giving 13 parts with the last one half full. For 100 GiB the floor is 10,737,419 bytes, above
// the base, and the count comes to exactly 10,000. An empty or negative size gives 0 parts.
S3Engine::MultipartPlan S3Engine::plan(qint64 fileSize, std::optional<qint64> requestedPartSize) {
    MultipartPlan p;
    p.fileSize = std::max<qint64>(0, fileSize);
    const qint64 base = requestedPartSize ? std::max(*requestedPartSize, kMinimumPartSize) : kDefaultPartSize;
    // Rounded up: rounding down could leave a remainder that needs one part too many.
    const qint64 floor = (p.fileSize + kMaximumParts - 1) / kMaximumParts;
    p.partSize = std::max(base, floor);
    p.partCount = int((p.fileSize + p.partSize - 1) / p.partSize);
    return p;
}

// Prefers the service's own code as the message; otherwise it reads like "Upload failed at part 3
// (HTTP 500)".
S3Error S3Engine::multipartStepError(const HttpReply& reply, const QString& step) {
    const QString text = bodyText(reply.body);
    S3Error e;
    const QStringList codes = captures(text, QStringLiteral("<Code>([^<]+)</Code>"));
    if (!codes.isEmpty()) {
        e.message = codes.first();
    } else {
        e.message = QStringLiteral("Upload failed at ") + step;
        if (reply.isHttp()) e.message += QStringLiteral(" (HTTP ") + QString::number(reply.status) + QLatin1Char(')');
    }
    // For a 403 this advice takes precedence over the server's explanation.
    if (reply.status == 403) {
        e.hint = QStringLiteral("The credential may not have permission to write to this bucket.");
    } else if (const QStringList m = captures(text, QStringLiteral("<Message>([^<]+)</Message>")); !m.isEmpty()) {
        e.hint = m.first();
    }
    if (reply.isHttp()) e.statusCode = reply.status;
    return e;
}

// Position gives the part number, the first tag being part 1, so the list must be in part order
// and without gaps.
QByteArray S3Engine::completionBody(const QStringList& eTags) {
    QString body = QStringLiteral("<CompleteMultipartUpload>");
    for (qsizetype i = 0; i < eTags.size(); ++i) {
        QString tag = eTags.at(i);
        // The ampersand goes first; the other way round, the "&lt;" just written would become
        // "&amp;lt;".
        tag.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
        body += QStringLiteral("<Part><PartNumber>") + QString::number(i + 1) + QStringLiteral("</PartNumber><ETag>") +
                tag + QStringLiteral("</ETag></Part>");
    }
    body += QStringLiteral("</CompleteMultipartUpload>");
    return body.toUtf8();
}

QFuture<S3Result<qint64>> S3Engine::uploadInParts(const S3Config& config, const QString& bucket, const QString& key,
                                                  const QString& filePath, qint64 size, int timeoutSeconds) const {
    using R = S3Result<qint64>;
    const MultipartPlan p = plan(size, multipartPartSize);
    const int concurrency = std::max(1, multipartConcurrency);
    const std::optional<QUrl> objectUrl = S3Addressing::objectURL(config, bucket, key);
    const std::optional<QUrl> initiateUrl =
        objectUrl ? withQuery(*objectUrl, {{QStringLiteral("uploads"), QString()}}) : std::nullopt;
    if (!initiateUrl) return QtFuture::makeReadyFuture(R::failure({QStringLiteral("Invalid object URL"), {}, {}}));
    debugLog(LogCategory::s3, [&]() -> QString {
        return QStringLiteral("put s3://") + bucket + QLatin1Char('/') + key + QStringLiteral(" in ") +
               QString::number(p.partCount) + QStringLiteral(" parts of ") + QString::number(p.partSize) +
               QStringLiteral(" bytes");
    });
    // The content type belongs on the start request, because that is where S3 takes the finished
    // object's type from.
    QList<QPair<QString, QString>> initiateHeaders;
    if (const auto type = mimeType(QFileInfo(filePath).fileName()))
        initiateHeaders.append({QStringLiteral("Content-Type"), *type});
    // The request has no body, so the hash of zero bytes is signed.
    const HttpRequest initiate =
        prepared(config, "POST", *initiateUrl, timeoutSeconds,
                 QString::fromStdString(qx::aws::sha256Hex(std::string_view())), initiateHeaders);
    const QUrl url = *objectUrl;
    // The engine may be a temporary, as in S3FileBackend::upload. The plan and the concurrency are
    // therefore read before the task starts, and the task uses only copies and static members.
    return run<R>(operationPool(), [=](const QPromise<R>& promise) -> R {
        const QString host = url.host();
        const auto callerCancelled = [&promise] { return promise.isCanceled(); };

        const std::optional<HttpReply> started = await(send(initiate), callerCancelled);
        if (!started) return R::failure(cancelled(host));
        if (!started->isHttp()) return R::failure(transportFailure(started->error, host));
        const QStringList ids = captures(bodyText(started->body), QStringLiteral("<UploadId>([^<]+)</UploadId>"));
        if (started->status < 200 || started->status > 299 || ids.isEmpty())
            return R::failure(multipartStepError(*started, QStringLiteral("start")));
        const QString uploadId = ids.first();
        // Up to here there was no upload ID to abort, so failures returned directly. Every failing
        // return below must go through this, or the parts already stored would remain in the
        // bucket.
        const auto failed = [&](const S3Error& error) {
            abortUpload(config, url, uploadId, bucket, key);
            return R::failure(error);
        };

        QFile file;
        if (!openRegular(file, filePath))
            return failed({QStringLiteral("Couldn't open the file to upload"), std::nullopt, std::nullopt});
        const std::optional<QUrl> partBase = withQuery(url, {{QStringLiteral("uploadId"), uploadId}});
        if (!partBase) return failed({QStringLiteral("Invalid object URL"), {}, {}});

        // Shared with the part tasks: the last one may still be inside post, notifying, when this
        // task has taken its result and returned.
        auto board = std::make_shared<PartBoard>();
        std::map<int, QString> eTags;
        int inFlight = 0;
        std::optional<S3Error> failure;
        // Takes one finished part; false when the caller cancelled while waiting.
        const auto collect = [&]() -> bool {
            std::unique_lock lock(board->mutex);
            while (board->finished.empty()) {
                if (promise.isCanceled()) return false;
                // A cancellation does not signal the condition, so the wait wakes every 20 ms to
                // look for one.
                board->changed.wait_for(lock, std::chrono::milliseconds(20));
            }
            auto [number, result] = std::move(board->finished.front());
            board->finished.pop_front();
            --inFlight;
            // Results arrive in any order and are filed by part number. Only the first failure is
            // kept; it is the one reported.
            if (result.ok())
                eTags[number] = *result.value;
            else if (!failure)
                failure = result.error;
            return true;
        };
        // Stops the parts still in flight and waits for every one of them before the abort.
        const auto drain = [&] {
            board->stop = true;
            // Each started part posts exactly once, even when stopped, so the finished queue does
            // reach inFlight. Aborting with a part still on its way could leave that part stored.
            std::unique_lock lock(board->mutex);
            while (int(board->finished.size()) < inFlight) board->changed.wait(lock);
            board->finished.clear();
            inFlight = 0;
        };

        for (int number = 1; number <= p.partCount && !failure; ++number) {
            if (promise.isCanceled()) break;
            // With 8 MiB parts, part 3 starts at byte 16,777,216. Only this task reads the file,
            // so one handle and its position are enough.
            if (!file.seek(qint64(number - 1) * p.partSize)) {
                failure = S3Error{QStringLiteral("Couldn't read the file to upload"), std::nullopt, std::nullopt};
                break;
            }
            const QByteArray bytes = file.read(p.partSize);
            // A null result alone is not proof of a read error, so the file's error state is
            // checked too. Empty data without an error means the end came earlier than planned.
            if (bytes.isNull() && file.error() != QFileDevice::NoError) {
                failure = S3Error{QStringLiteral("Couldn't read the file to upload"), std::nullopt, std::nullopt};
                break;
            }
            if (bytes.isEmpty()) {
                failure =
                    S3Error{QStringLiteral("The file shrank while it was being uploaded"), std::nullopt, std::nullopt};
                break;
            }
            const QString query = S3Addressing::queryString(
                {{QStringLiteral("partNumber"), QString::number(number)}, {QStringLiteral("uploadId"), uploadId}});
            const std::optional<QUrl> partUrl =
                QUrl::fromEncoded(url.toEncoded() + '?' + query.toUtf8(), QUrl::StrictMode);
            // Counts parts started but not yet collected, including those already posted, and is
            // touched by this task only.
            ++inFlight;
            partPool().start([board, config, partUrl = *partUrl, number, bytes, timeoutSeconds] {
                board->post(number, sendPart(config, partUrl, number, bytes, timeoutSeconds,
                                             [board] { return board->stop.load(); }));
            });
            // With a concurrency of 4, part 5 is not read until one of the first four is
            // collected, which bounds the memory held. When collect reports a cancellation, this
            // leaves only the inner loop; the check at the top of the outer loop ends that one.
            while (inFlight >= concurrency && !failure)
                if (!collect()) break;
        }
        while (inFlight > 0 && !failure && !promise.isCanceled())
            if (!collect()) break;
        // A part's failure wins over a cancellation that came at the same time.
        if (failure || promise.isCanceled()) {
            drain();
            return failed(failure.value_or(cancelled(host)));
        }
        // The size is read again by path and compared with the plan. This also catches a file that
        // lost only its tail, where the last part came out short but not empty.
        file.close();
        // A file that grew would otherwise be stored cut short and reported as sent whole.
        if (QFileInfo(filePath).size() != p.fileSize)
            return failed({QStringLiteral("The file changed while it was being uploaded"), std::nullopt, std::nullopt});

        // No failure and nothing in flight means that every part has its tag here, so the map
        // lookups add no empty ones.
        QStringList ordered;
        for (int number = 1; number <= p.partCount; ++number) ordered << eTags[number];
        const QByteArray body = completionBody(ordered);
        HttpRequest complete =
            prepared(config, "POST", *partBase, timeoutSeconds,
                     QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()),
                     {{QStringLiteral("Content-Type"), QStringLiteral("application/xml")}});
        complete.body = HttpRequest::Body::data;
        complete.data = body;
        const std::optional<HttpReply> finished = await(send(complete), callerCancelled);
        if (!finished) return failed(cancelled(host));
        if (!finished->isHttp()) return failed(transportFailure(finished->error, host));
        // S3 can answer this request with status 200 and still put an error in the body, so the
        // status alone does not prove that the object was stored.
        if (finished->status < 200 || finished->status > 299 ||
            bodyText(finished->body).contains(QLatin1String("<Error")))
            return failed(multipartStepError(*finished, QStringLiteral("finish")));
        return R::success(p.fileSize);
    });
}
