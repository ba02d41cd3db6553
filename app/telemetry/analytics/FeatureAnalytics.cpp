/*
 * Builds the parameter maps of feature events and reduces row counts, edit counts and file errors
 * to a fixed set of words. An error text goes to the installed QueryAnalytics classifier, and only
 * the class and code it finds are put in the map. The functions keep no state.
 */
#include "telemetry/analytics/FeatureAnalytics.h"

#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <cerrno>

AnalyticsParameters featureAnalyticsProperties(const QString& feature, const std::optional<QString>& databaseType,
                                               const AnalyticsParameters& extras, const std::optional<QString>& error) {
    AnalyticsParameters out;
    out.insert(QStringLiteral("Feature"), feature.isEmpty() ? QStringLiteral("unknown") : feature);
    if (databaseType && !databaseType->isEmpty()) out.insert(QStringLiteral("DatabaseType"), *databaseType);
    for (auto it = extras.cbegin(); it != extras.cend(); ++it)
        if (!it.key().isEmpty()) out.insert(it.key(), it.value());
    if (error) {
        // One held instance answers both questions, so class and code agree even if another
        // classifier is installed in between.
        const auto analytics = QueryAnalytics::shared();
        out.insert(QStringLiteral("ErrorClass"), analytics->errorClass(error));
        // Written only when a code is found; otherwise an ErrorCode among the extras stays.
        if (const auto code = analytics->errorCode(*error)) out.insert(QStringLiteral("ErrorCode"), *code);
    }
    return out;
}

AnalyticsParameters applyWithoutPreviewProperties(qint64 updates, qint64 inserts, qint64 deletes) {
    return {{QStringLiteral("ApplyType"), QStringLiteral("ApplyWithoutPreview")},
            {QStringLiteral("Updates"), AnalyticsService::countBucket(updates)},
            {QStringLiteral("Inserts"), AnalyticsService::countBucket(inserts)},
            {QStringLiteral("Deletes"), AnalyticsService::countBucket(deletes)}};
}

// Upper bounds are inclusive: 1000 rows fall in "101-1K", 1001 in "1K-10K". Negative counts read
// as "0".
QString exportRowsBucket(qint64 rows) {
    if (rows <= 0) return QStringLiteral("0");
    if (rows <= 100) return QStringLiteral("1-100");
    if (rows <= 1000) return QStringLiteral("101-1K");
    if (rows <= 10000) return QStringLiteral("1K-10K");
    if (rows <= 100000) return QStringLiteral("10K-100K");
    if (rows <= 1000000) return QStringLiteral("100K-1M");
    return QStringLiteral("1M+");
}

QString fileErrorClass(const std::error_code& error) {
    // Only in these two categories is the value an errno number here; a 2 from another category
    // must not read as ENOENT.
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return QStringLiteral("other");
    switch (error.value()) {
    case EPERM:
    case EACCES:
    case EROFS:
        return QStringLiteral("permission");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("path-not-found");
    case ENOSPC:
        return QStringLiteral("disk-full");
    case ENAMETOOLONG:
        return QStringLiteral("path-too-long");
    // Also reached by value 0, so call this only with an actual failure.
    default:
        return QStringLiteral("io");
    }
}
