#include "telemetry/QueryAnalytics.h"

#include <QRegularExpression>

#include <array>
#include <mutex>

namespace {

struct ErrorClassRow {
    const char* name;
    std::array<const char*, 6> keywords;
};

// First match wins: cancellation before timeouts (a cancelled statement often says both).
constexpr ErrorClassRow errorClasses[] = {
    {"cancelled", {"cancelled", "canceled", "canceling statement", "query execution was interrupted", "aborted"}},
    {"timeout", {"timeout", "timed out", "deadline exceeded"}},
    {"connection", {"connection refused", "no such host", "connection reset", "broken pipe", "server has gone away",
                    "lost connection"}},
    {"auth", {"authentication", "access denied", "password", "unable to authenticate", "login failed"}},
    {"permission", {"permission denied", "not authorized", "insufficient privileges", "not allowed"}},
    {"not-found", {"does not exist", "doesn't exist", "no such table", "unknown table", "not found", "invalid object name"}},
    {"syntax", {"syntax error", "syntax", "parse error"}},
};

std::mutex& queryAnalyticsMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const QueryAnalytics>& queryAnalyticsInstance() {
    static std::shared_ptr<const QueryAnalytics> instance = std::make_shared<QueryAnalytics>();
    return instance;
}

}  // namespace

QString QueryAnalytics::errorClass(const std::optional<QString>& message) const {
    if (!message || message->trimmed().isEmpty()) return QStringLiteral("unknown");
    const QString lower = message->toLower();
    for (const auto& row : errorClasses)
        for (const char* keyword : row.keywords)
            if (keyword && lower.contains(QLatin1String(keyword))) return QLatin1String(row.name);
    return QStringLiteral("other");
}

std::optional<QString> QueryAnalytics::errorCode(const QString& message) const {
    // Each pattern captures the code alone; the first engine shape found wins.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\bSQLSTATE[ =:]*\\(?([0-9A-Z]{5})\\b")),
        QRegularExpression(QStringLiteral("\\b(ORA-[0-9]{5})\\b")),
        QRegularExpression(QStringLiteral("\\bERROR ([0-9]{4,5})\\b")),
        QRegularExpression(QStringLiteral("\\bError ([0-9]{4,5})\\b")),
        QRegularExpression(QStringLiteral("\\bMsg ([0-9]+)\\b")),
        QRegularExpression(QStringLiteral("\\bCode: ([0-9]+)\\b")),
    };
    for (const auto& re : patterns) {
        const auto m = re.match(message);
        if (m.hasMatch()) return m.captured(1);
    }
    return std::nullopt;
}

std::shared_ptr<const QueryAnalytics> QueryAnalytics::shared() {
    std::lock_guard hold(queryAnalyticsMutex());
    return queryAnalyticsInstance();
}

void QueryAnalytics::install(std::shared_ptr<const QueryAnalytics> analytics) {
    std::lock_guard hold(queryAnalyticsMutex());
    queryAnalyticsInstance() = analytics ? std::move(analytics) : std::make_shared<QueryAnalytics>();
}
