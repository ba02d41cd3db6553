/*
 * Builds S3 requests, sends them with retries and turns replies into text or errors. prepared()
 * signs a request once; send() wraps it in a self-deleting Attempts object on the HTTP client's
 * thread and hands the caller a future at once. fetchText() chains address building, prepared()
 * and send(), then maps the reply to a result, with fetchTextError() reading S3's XML error body.
 * Each attempt resends the same request, signature included. The helpers at the end guess a
 * content type from a name and hash a file.
 */
#include "common/DebugLog.h"
#include "common/SafeFile.h"
#include "common/text/Sha256.h"
#include "common/threads/QueuedCall.h"
#include "files/backends/s3/S3Engine.h"
#include "files/backends/s3/S3Signing.h"

#include <QFile>
#include <QFutureWatcher>
#include <QMimeDatabase>
#include <QPromise>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Only replies that may differ on a second try. Others, such as 403, 404 or 501, go straight back
// to the caller.
bool isTransientStatus(int status) {
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 429;
}

// Failures of the network; not a cancellation, nor a local file or an oversized reply, which a
// second attempt would meet again.
bool isTransient(HttpTransportError error) {
    // Retryable errors are listed by name, so an enumerator added later falls to the default and
    // is not retried until it is put here.
    switch (error) {
    case HttpTransportError::timeout:
    case HttpTransportError::refused:
    case HttpTransportError::hostNotFound:
    case HttpTransportError::tls:
    case HttpTransportError::other:
        return true;
    default:
        return false;
    }
}

// Up to three attempts of one request, on the network thread: the waits are timers there, so a
// cancellation ends them at once.
class Attempts : public QObject {
public:
    // The watchers and the timer are children, so they move to the network thread with it.
    Attempts(HttpRequest request, std::shared_ptr<QPromise<HttpReply>> promise)
        : request_(std::move(request)), promise_(std::move(promise)), outer_(this), inner_(this), wait_(this) {}

    // Must run on the thread the object was moved to, since the timer and the watchers deliver
    // their signals there.
    void begin() {
        outer_.setFuture(promise_->future());
        connect(&outer_, &QFutureWatcher<HttpReply>::canceled, this, [this] { cancelled(); });
        wait_.setSingleShot(true);
        wait_.setTimerType(Qt::PreciseTimer);
        connect(&wait_, &QTimer::timeout, this, [this] { attempt(); });
        connect(&inner_, &QFutureWatcher<HttpReply>::finished, this, [this] { judge(); });
        // The caller may have cancelled between send() and this queued call; checking here keeps a
        // request from going out for nobody. A canceled signal that still arrives afterwards is
        // ignored through done_.
        if (promise_->future().isCanceled()) return cancelled();
        attempt();
    }

private:
    // Entered from begin() and again from the timer. Giving inner_ a new future drops the previous
    // attempt's, so one watcher serves them all.
    void attempt() {
        if (done_) return;
        inner_.setFuture(HttpClient::shared().send(request_));
    }

    void judge() {
        if (done_) return;
        const QFuture<HttpReply> f = inner_.future();
        if (f.isCanceled() || f.resultCount() == 0) return cancelled();
        const HttpReply reply = f.result();
        // number_ is 0, 1 or 2 for the first, second and third attempt. With three 503 replies the
        // first two are retried and the third is handed to the caller as it is, so the last
        // failure is what gets reported.
        const bool retry = number_ < 2 && (reply.isHttp() ? isTransientStatus(reply.status) : isTransient(reply.error));
        if (!retry) return finish(reply);
        const QString host = reply.host.isEmpty() ? QStringLiteral("s3") : reply.host;
        debugLog(LogCategory::s3, [&]() -> QString {
            const QString what = reply.isHttp() ? QStringLiteral("HTTP ") + QString::number(reply.status)
                                                : httpTransportErrorName(reply.error);
            return what + QStringLiteral(" from ") + host + QStringLiteral("; retrying");
        });
        // A failed attempt may have left its body on disk. Only the final reply's file reaches the
        // caller, so earlier ones are removed here or nobody would know of them.
        if (!reply.bodyFile.isEmpty()) QFile::remove(reply.bodyFile);
        // The delay is read before the increment: the first retry waits retryDelaysMs[0], the
        // second retryDelaysMs[1]. No higher index is used, as number_ < 2 is required to get
        // here.
        wait_.start(S3Engine::retryDelaysMs[number_]);
        ++number_;
    }

    // Reached by the caller's cancellation and by an inner request that ended without a reply. The
    // promise is finished without a result, which releases whoever waits on the future.
    void cancelled() {
        if (done_) return;
        // Set before the inner future is cancelled: that makes the watcher report finished, and
        // judge() must then do nothing.
        done_ = true;
        wait_.stop();
        if (inner_.future().isRunning()) inner_.future().cancel();
        promise_->finish();
        deleteLater();
    }

    // The result goes in before finish(), because a finished promise accepts none. The object is
    // freed later by the event loop, as this runs inside a signal from its own member.
    void finish(const HttpReply& reply) {
        done_ = true;
        promise_->addResult(reply);
        promise_->finish();
        deleteLater();
    }

    const HttpRequest request_;
    std::shared_ptr<QPromise<HttpReply>> promise_;
    // Watches the caller's future, only to learn of a cancellation.
    QFutureWatcher<HttpReply> outer_;
    // Watches the request of the current attempt.
    QFutureWatcher<HttpReply> inner_;
    QTimer wait_;
    // Retries scheduled so far; also the index of the next delay.
    int number_ = 0;
    // Turns true once, when the promise is settled, and silences signals still in the queue.
    bool done_ = false;
};

}  // namespace

HttpRequest S3Engine::prepared(const S3Config& config, const QByteArray& verb, const QUrl& url, int timeoutSeconds,
                               const std::optional<QString>& payloadHash,
                               const QList<QPair<QString, QString>>& extraHeaders) {
    HttpRequest r;
    r.verb = verb;
    r.url = url;
    // Made with the default 60 s and then given the caller's value, so the caller's value applies.
    r.timeoutMs = timeoutSeconds * 1000;
    // No access key means anonymous access: the extra headers are still set, but nothing is
    // signed.
    if (config.accessKey.isEmpty()) {
        for (const auto& [name, value] : extraHeaders) r.setHeader(name.toUtf8(), value.toUtf8());
        return r;
    }
    S3Signing::sign(r, config.accessKey, config.secret, config.region, QStringLiteral("s3"),
                    std::chrono::system_clock::now(), payloadHash, extraHeaders);
    return r;
}

// Callable from another thread than the network one. The promise is started before its future is
// returned, so the caller sees an operation in progress even though begin() has not run yet.
QFuture<HttpReply> S3Engine::send(const HttpRequest& request) {
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    QFuture<HttpReply> future = promise->future();
    auto* attempts = new Attempts(request, promise);
    // Nothing here may touch the object directly after the move; begin() is queued to it instead.
    attempts->moveToThread(HttpClient::shared().thread());
    queueCall(attempts, [attempts] { attempts->begin(); });
    return future;
}

QFuture<HttpReply> S3Engine::download(HttpRequest request, const QString& folder) {
    request.downloadFolder = folder;
    return send(request);
}

S3Error S3Engine::fetchTextError(const HttpReply& reply) {
    const QString body = QString::fromUtf8(reply.body);
    // Decoding replaces malformed bytes, so text that does not encode back to the same bytes was
    // not UTF-8 and is not searched.
    const bool valid = body.toUtf8() == reply.body;
    const QString text = valid ? body : QString();
    S3Error e;
    const QStringList codes = captures(text, QStringLiteral("<Code>([^<]+)</Code>"));
    e.message = codes.isEmpty() ? QStringLiteral("HTTP ") + QString::number(reply.status) : codes.first();
    // The region header wins over the error code, since a wrong region can be the cause behind
    // whatever code the body holds.
    if (const auto region = reply.header("x-amz-bucket-region")) {
        const QString r = QString::fromUtf8(*region);
        e.hint = QStringLiteral("The bucket is in ") + r + QStringLiteral("; set Region to ") + r + QLatin1Char('.');
    } else if (e.message == QLatin1String("SignatureDoesNotMatch")) {
        e.hint = QStringLiteral("The Secret Access Key does not match the Access Key ID.");
    } else if (e.message == QLatin1String("InvalidAccessKeyId")) {
        e.hint = QStringLiteral("The Access Key ID is not recognized by this endpoint.");
    } else if (const QStringList messages = captures(text, QStringLiteral("<Message>([^<]+)</Message>"));
               !messages.isEmpty()) {
        e.hint = messages.first();
    }
    return e;
}

QFuture<S3Result<QString>> S3Engine::fetchText(const S3Config& config, const QString& host, const QString& encodedPath,
                                               const QList<QPair<QString, QString>>& query, int timeoutSeconds) {
    const std::optional<QUrl> url = S3Addressing::assembledURL(
        config.resolvedEndpoint(), host, encodedPath, query.isEmpty() ? QString() : S3Addressing::queryString(query));
    // Fails through a ready future, so callers handle a bad endpoint the same way as a failed
    // request.
    if (!url)
        return QtFuture::makeReadyFuture(S3Result<QString>::failure({QStringLiteral("Invalid endpoint URL"), {}, {}}));
    const HttpRequest request = prepared(config, "GET", *url, timeoutSeconds);
    return send(request)
        .then([host](const HttpReply& reply) {
            if (!reply.isHttp())
                return S3Result<QString>::failure({QStringLiteral("Could not reach ") + host,
                                                   httpTransportErrorHint(reply.error, host), std::nullopt,
                                                   reply.error});
            if (reply.status >= 200 && reply.status <= 299) {
                const QString text = QString::fromUtf8(reply.body);
                // A 2xx body that is not UTF-8 still counts as success, with a null string as its
                // text.
                return S3Result<QString>::success(text.toUtf8() == reply.body ? text : QString());
            }
            return S3Result<QString>::failure(fetchTextError(reply));
        })
        .onCanceled([host] {
            return S3Result<QString>::failure({QStringLiteral("Could not reach ") + host,
                                               httpTransportErrorHint(HttpTransportError::cancelled, host),
                                               std::nullopt, HttpTransportError::cancelled});
        });
}

// Returns group 1 of every match, in order of appearance. The text is searched raw, so XML
// entities in it stay undecoded.
QStringList S3Engine::captures(const QString& text, const QString& pattern) {
    const QRegularExpression re(pattern);
    QStringList found;
    if (!re.isValid()) return found;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart(1) >= 0) found << m.captured(1);
    }
    return found;
}

std::optional<QString> S3Engine::mimeType(const QString& fileName) {
    const QString last = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    const QString extension = last.mid(dot + 1).toLower();
    if (extension.isEmpty()) return std::nullopt;
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
    // The default type says no more than "unknown bytes", so it is reported as none.
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name();
}

std::optional<QString> S3Engine::sha256Hex(const QString& path) {
    // The chosen file may be a link; a planted FIFO would still block nothing.
    return fileSHA256(path, SafeFile::Links::follow);
}
