/*
 * Checks the configured lead endpoint, builds a small JSON body and posts it without making the
 * caller wait. Submission resolves the URL first and stops there when none qualifies; otherwise it
 * copies the remaining settings out under the lock and hands the request to the shared HTTP
 * client. One mutex-guarded settings object feeds both the submit path and the testing setters, so
 * a value set there applies from the next submission on. The outcome ends in a log line built from
 * a status or an error hint with the host, not from the address.
 */
#include "shell/welcome/LeadCapture.h"

#include "shell/welcome/LeadCaptureTesting.h"

#include "common/DebugLog.h"
#include "common/threads/FutureDelivery.h"
#include "common/LogCategory.h"
#include "common/http/HttpClient.h"
#include "shell/HelpLinks.h"
#include "shell/HelpSettings.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QCoreApplication>
#include <QMutex>

#include <nlohmann/json.hpp>

namespace LeadCapture {

namespace {

// An unset optional means the build's own value is used at the time of reading. The fields are
// read and written with lock held.
struct Overrides {
    QMutex lock;
    std::optional<QString> endpoint;
    std::optional<QString> bundleId;
    QList<QSslCertificate> authorities;
    int timeoutMs = 10000;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

void line(const QString& text) {
    debugLog(LogCategory::app, [&]() -> QString { return text; });
}

}  // namespace

std::optional<QUrl> leadEndpointURL(const QString& configured) {
    const QString text = configured.trimmed();
    if (text.isEmpty() || text.contains(QLatin1String("example."))) return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    // Only TLS: the body is the person's e-mail address.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> leadEndpointURL() {
    Overrides& o = overrides();
    // The lock stays held while the other overload runs. QMutex is not recursive by default, so
    // that overload must not come back to the settings.
    QMutexLocker hold(&o.lock);
    return leadEndpointURL(o.endpoint.value_or(QString::fromUtf8(ORVEL_LEAD_ENDPOINT)));
}

bool hasLeadEndpoint() { return leadEndpointURL().has_value(); }

QByteArray requestBody(const QString& email, const QString& bundleId, const QString& version) {
    nlohmann::ordered_json body;
    body["email"] = email.toStdString();
    // The build this runs on; the address's list tells platforms apart by it.
    body["platform"] = "linux";
    body["product"] = "orvel";
    body["channel"] = bundleId.endsWith(QLatin1String("-setapp")) ? "setapp" : "website";
    body["version"] = version.isEmpty() || version == u"?" ? std::string("unknown") : version.toStdString();
    body["consent"] = "series-v1";
    // The replace handler puts a substitute character where text is not valid UTF-8; the default
    // handler would throw.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void submitLeadEmail(const QString& email) {
    const std::optional<QUrl> url = leadEndpointURL();
    if (!url) {
        line(QStringLiteral("lead capture: no endpoint configured, address not sent"));
        return;
    }
    Overrides& o = overrides();
    QString bundleId;
    HttpRequest request;
    {
        // Copied in a scope of its own, so the lock is free again before the request goes out.
        // leadEndpointURL() takes the same mutex and therefore has to run before this block, not
        // inside it.
        QMutexLocker hold(&o.lock);
        bundleId = o.bundleId.value_or(QString::fromLatin1(CrashReporting::bundleIdentifier));
        request.addedCaCertificates = o.authorities;
        request.timeoutMs = o.timeoutMs;
        request.deadlineMs = o.timeoutMs;
    }
    request.verb = "POST";
    request.url = *url;
    request.setHeader("Content-Type", "application/json");
    request.body = HttpRequest::Body::data;
    request.data = requestBody(email, bundleId, HelpLinks::version());
    request.bodyIgnored = true;
    request.maxMemoryBytes = 64 * 1024;
    request.cookies = false;
    // The application is the context, so a closed welcome window does not cut the post short.
    const QString host = url->host();
    // The host is captured by value because this function has returned by the time the reply
    // arrives. Any HTTP status counts as posted, so a 500 logs "posted, status 500"; an empty
    // reply is logged as cancelled.
    deliverFuture(HttpClient::shared().send(request), QCoreApplication::instance(),
                  [host](std::optional<HttpReply> reply) {
                      if (reply && reply->error == HttpTransportError::none)
                          line(QStringLiteral("lead capture: posted, status ") + QString::number(reply->status));
                      else
                          line(QStringLiteral("lead capture: post failed (") +
                               httpTransportErrorHint(reply ? reply->error : HttpTransportError::cancelled,
                                                      reply ? reply->host : host) +
                               QStringLiteral(")"));
                  });
}

namespace testing {
void setEndpoint(std::optional<QString> endpoint) {
    QMutexLocker hold(&overrides().lock);
    overrides().endpoint = std::move(endpoint);
}
void setBundleId(std::optional<QString> bundleId) {
    QMutexLocker hold(&overrides().lock);
    overrides().bundleId = std::move(bundleId);
}
void setAddedCaCertificates(const QList<QSslCertificate>& authorities) {
    QMutexLocker hold(&overrides().lock);
    overrides().authorities = authorities;
}
void setTimeoutMs(int ms) {
    QMutexLocker hold(&overrides().lock);
    // Zero or a negative number brings back the default, which has to match the initial value in
    // Overrides.
    overrides().timeoutMs = ms > 0 ? ms : 10000;
}
}  // namespace testing

}  // namespace LeadCapture
