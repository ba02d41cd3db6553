/*
 * Turns values compiled into the build, the system's name and the crash reports' channel into
 * display strings and links. The two builders for mail and issue links take a Build, so
 * runningBuild() can supply the real values or a caller its own. supportBaseURL() decides whether
 * a base is usable at all, and below() then extends such a base by a component. No state is kept
 * between calls.
 */
#include "shell/HelpLinks.h"

#include "shell/HelpSettings.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QSysInfo>
#include <QUrlQuery>

namespace HelpLinks {

namespace {
// A value of nothing but white space also reads "?", since the trim comes before the test.
QString orUnknown(const char* value) {
    const QString s = QString::fromUtf8(value).trimmed();
    return s.isEmpty() ? QStringLiteral("?") : s;
}
}  // namespace

QString version() { return orUnknown(ORVEL_HELP_VERSION); }
QString build() { return orUnknown(ORVEL_HELP_BUILD); }
QString configuredBaseURL() { return QString::fromUtf8(ORVEL_SUPPORT_BASE_URL); }
QString supportEmail() { return QString::fromUtf8(ORVEL_SUPPORT_EMAIL); }
QString repositoryURL() { return QString::fromUtf8(ORVEL_REPOSITORY_URL); }
QString makerURL() { return QString::fromUtf8(ORVEL_MAKER_URL); }
QString appName() { return QString::fromUtf8(ORVEL_APP_NAME); }
QString configuredVersion() { return QString::fromUtf8(ORVEL_HELP_VERSION); }
QString configuredBuild() { return QString::fromUtf8(ORVEL_HELP_BUILD); }
QString copyright() { return QString::fromUtf8(ORVEL_COPYRIGHT); }

std::optional<QUrl> supportBaseURL(const QString& configured) {
    const QString trimmed = configured.trimmed();
    // The placeholder counts wherever it stands in the text and in whatever letter case, so a base
    // with a port or path after that host is refused too.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String(placeholderHost), Qt::CaseInsensitive)) return std::nullopt;
    // Strict parsing refuses malformed text instead of repairing it, so a mistyped base gives no
    // link rather than a guessed one.
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    url.setScheme(scheme);
    return url;
}

std::optional<QUrl> supportBaseURL() { return supportBaseURL(configuredBaseURL()); }

// Adds a slash only where the path lacks one: "/help" and "/help/" both give "/help/docs", and an
// empty path gives "/docs". A query on the base stays, since only the path is replaced.
QUrl below(const QUrl& base, const QString& component) {
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + component);
    return url;
}

// The comparison is exact, case included; an empty or unknown channel falls through to "Website".
QString distributionChannel() {
    const QString c = CrashReporting::channel();
    if (c == QLatin1String("setapp")) return QStringLiteral("Setapp");
    if (c == QLatin1String("appstore")) return QStringLiteral("App Store");
    return QStringLiteral("Website");
}

QString systemText() { return QSysInfo::prettyProductName(); }

Build runningBuild() { return {version(), build(), systemText()}; }

QUrl supportEmailURL(const Build& b, const QString& channel) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportEmail());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Orvel ") + b.version + QStringLiteral(" support"));
    query.addQueryItem(QStringLiteral("body"), QStringLiteral("\n\n---\nOrvel ") + b.version + QStringLiteral(" (") +
                                                   b.build + QStringLiteral(")\n") + b.system +
                                                   QStringLiteral("\nChannel: ") + channel);
    // The query is encoded first, line breaks and spaces included, because strict mode accepts
    // only text that is already valid in a URL.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QUrl issueFormURL(Form form, const Build& b) {
    QUrl url = below(QUrl(repositoryURL()), QStringLiteral("issues/new"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("template"), form == Form::bugReport ? QStringLiteral("bug_report.yml")
                                                                           : QStringLiteral("feature_request.yml"));
    query.addQueryItem(QStringLiteral("version"), b.version + QStringLiteral(" (") + b.build + QLatin1Char(')'));
    if (form == Form::bugReport) query.addQueryItem(QStringLiteral("macos"), b.system);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

}  // namespace HelpLinks
