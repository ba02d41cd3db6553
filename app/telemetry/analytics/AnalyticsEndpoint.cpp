/*
 * Builds and sends one JSON POST per call and sorts what comes back into success, retry or
 * rejected. A call to post() encodes the body, fills the request from the settings and hands it to
 * the shared HTTP client. When the exchange ends, of() classifies the reply and the result goes to
 * the caller's handler through deliver_. An encoding failure takes the same way out, so the
 * handler has a single route to expect.
 */
#include "telemetry/analytics/AnalyticsEndpoint.h"

#include "common/JournalWriter.h"

#include <QFuture>

namespace AnalyticsLog {

namespace {
void write(int priority, const QString& text) {
    const QList<JournalWriter::Field> fields{
        {"MESSAGE", text.toUtf8()},
        {"PRIORITY", QByteArray::number(priority)},
        {"SYSLOG_IDENTIFIER", JournalWriter::identifier},
        {"ORVEL_SUBSYSTEM", subsystem},
        {"ORVEL_CATEGORY", category},
    };
    // The fallback to qWarning is for priority 3 and below, so a debug line (7) that the journal
    // does not take is dropped without a trace.
    if (!JournalWriter::shared().send(fields) && priority <= 3) qWarning("%s", qUtf8Printable(text));
}
}  // namespace

void error(const QString& text) { write(3, text); }

void debug(const QString& text) { write(7, text); }

}  // namespace AnalyticsLog

// The code travels in error->code; the outcome's own status stays 0, as that field belongs to
// rejected. For 503 the error reads code 503, "HTTP 503".
AnalyticsOutcome AnalyticsOutcome::errorOfStatus(int status) {
    AnalyticsOutcome o;
    o.kind = Kind::retry;
    o.error =
        AnalyticsError{QStringLiteral("AnalyticsService"), status, QStringLiteral("HTTP ") + QString::number(status)};
    return o;
}

AnalyticsOutcome AnalyticsOutcome::of(const HttpReply& reply) {
    AnalyticsOutcome o;
    // Qt names no error of its own for a peer that answered with something other than HTTP; what
    // is left after time-outs, refusals, names and TLS is that, or a connection that broke.
    if (reply.error == HttpTransportError::other) return errorOfStatus(0);
    // This must come before the status is looked at, because a failed transfer has no status to
    // judge.
    if (reply.error != HttpTransportError::none) {
        o.kind = Kind::retry;
        o.error = AnalyticsError{QStringLiteral("HttpClient"), int(reply.error),
                                 httpTransportErrorHint(reply.error, reply.host)};
        return o;
    }
    const int status = reply.status;
    if (status >= 200 && status <= 299) {
        o.kind = Kind::success;
        return o;
    }
    // Here 429 and 503 become retry, while 302, 400 and 404 fall through to rejected and keep
    // their status.
    if (status == 0 || status == 408 || status == 429 || (status >= 500 && status <= 599)) return errorOfStatus(status);
    o.kind = Kind::rejected;
    o.status = status;
    return o;
}

AnalyticsEndpoint::AnalyticsEndpoint(QUrl baseUrl, Deliver deliver, Settings settings)
    : base_(std::move(baseUrl)), deliver_(std::move(deliver)), settings_(std::move(settings)) {}

QUrl AnalyticsEndpoint::urlFor(const QString& path) const {
    QUrl url = base_;
    QString basePath = url.path();
    // Both "/api" and "/api/" as base give "/api/StartSession". The path must come without a
    // leading slash, or the result has two.
    if (!basePath.endsWith(QLatin1Char('/'))) basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

void AnalyticsEndpoint::post(const QString& path, const Json& body,
                             std::function<void(AnalyticsOutcome)> handle) const {
    std::string encoded;
    try {
        // Strict handling throws on text that is not valid UTF-8 instead of replacing it.
        encoded = body.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        AnalyticsLog::error(path + QStringLiteral(": could not encode request: ") + QString::fromUtf8(e.what()));
        AnalyticsOutcome refused;
        // Rejected and not retry, since encoding the same body again would fail in the same way.
        refused.kind = AnalyticsOutcome::Kind::rejected;
        refused.status = 0;
        deliver_([handle = std::move(handle), refused] { handle(refused); });
        return;
    }
    HttpRequest request;
    request.verb = "POST";
    request.url = urlFor(path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = HttpRequest::Body::data;
    request.data = QByteArray::fromStdString(encoded);
    request.timeoutMs = settings_.transferTimeoutMs;
    request.deadlineMs = settings_.overallLimitMs;
    request.maxMemoryBytes = settings_.maxReplyBytes;
    request.bodyIgnored = true;
    request.cookies = false;
    request.addedCaCertificates = settings_.addedCaCertificates;
    // Classified where the reply ends; everything else happens on the client's queue.
    HttpClient::shared().send(request).then(QtFuture::Launch::Sync,
                                            [deliver = deliver_, handle = std::move(handle)](QFuture<HttpReply> f) {
                                                HttpReply reply;
                                                // result() needs a result to be there, so a future
                                                // that ended without one is counted as cancelled,
                                                // which of() turns into retry.
                                                if (f.resultCount() > 0)
                                                    reply = f.result();
                                                else
                                                    reply.error = HttpTransportError::cancelled;
                                                const AnalyticsOutcome outcome = AnalyticsOutcome::of(reply);
                                                deliver([handle, outcome] { handle(outcome); });
                                            });
}
