#pragma once

#include "common/http/HttpClient.h"

#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

// The analytics client's lines in the journal, under its own subsystem and category.
namespace AnalyticsLog {
inline constexpr const char* subsystem = "com.varnholt.analytics";
inline constexpr const char* category = "AnalyticsService";
void error(const QString& text);
void debug(const QString& text);
}  // namespace AnalyticsLog

struct AnalyticsError {
    QString domain;
    int code = 0;
    QString description;
};

// What one exchange with the endpoint came to.
struct AnalyticsOutcome {
    enum class Kind { retry, rejected, success };
    Kind kind = Kind::retry;
    int status = 0;                       // rejected: the status (0 when the body could not be encoded)
    std::optional<AnalyticsError> error;  // retry: why

    // 2xx success; 0, 408, 429, 5xx and every transport failure retry; anything else rejected.
    static AnalyticsOutcome of(const HttpReply& reply);
    static AnalyticsOutcome errorOfStatus(int status);
};

// The one path to the analytics endpoint: a JSON body POSTed to a path under the base URL, the
// reply reduced to an outcome and handed to the client's queue. No cookie is kept or sent,
// nothing is cached, redirects are not followed and the reply body is never read.
class AnalyticsEndpoint {
public:
    using Json = nlohmann::ordered_json;

    struct Settings {
        int transferTimeoutMs = 30000;  // no byte moved for this long
        int overallLimitMs = 60000;     // the whole exchange
        qint64 maxReplyBytes = 64 * 1024;
        // A test's own certificate authority, beside the system's.
        QList<QSslCertificate> addedCaCertificates;
    };
    // Runs a job on the client's queue.
    using Deliver = std::function<void(std::function<void()>)>;

    AnalyticsEndpoint(QUrl baseUrl, Deliver deliver, Settings settings);
    AnalyticsEndpoint(QUrl baseUrl, Deliver deliver)
        : AnalyticsEndpoint(std::move(baseUrl), std::move(deliver), Settings{}) {}

    // The base URL with the path appended as one component ("/api/" + "StartSession").
    QUrl urlFor(const QString& path) const;

    // Returns at once; `handle` later runs on the client's queue with the one outcome.
    void post(const QString& path, const Json& body, std::function<void(AnalyticsOutcome)> handle) const;

private:
    QUrl base_;
    Deliver deliver_;
    Settings settings_;
};
