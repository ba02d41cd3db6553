/*
 * Decides whether crash reporting runs in this launch and takes personal data out of each report
 * before it is sent. start passes its gates in a fixed order (already running, the preference, the
 * key, the endpoint), then hands the reporter a configuration whose send callback is scrubReport.
 * The scrubbing therefore happens when a pending report is sent, not while the program crashes.
 * redactedKeys serves two places: the reporter hides metadata by it, and scrubbedMessage builds a
 * pattern from it.
 */
#include "telemetry/CrashReporting.h"

#include "common/DebugLog.h"
#include "common/HomePaths.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/Paths.h"
#include "common/Sandbox.h"
#include "telemetry/AnalyticsBuildSettings.h"
#include "telemetry/CrashReporter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace CrashReporting {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

void appLine(OrvelPreferences& preferences, const QString& text) {
    debugLog(preferences, LogCategory::app, [&]() -> QString { return text; });
}

// The replacement may name groups of the pattern as \1 and \2, so a backslash before a digit in it
// is not taken literally. An invalid pattern leaves the text unchanged.
QString replaced(QString text, const QRegularExpression& pattern, const QString& with) {
    if (pattern.isValid()) text.replace(pattern, with);
    return text;
}

}  // namespace

Settings Settings::ofBuild() {
    Settings s;
    s.apiKey = QStringLiteral(ORVEL_CRASH_REPORTER_API_KEY);
    s.endpoint = QStringLiteral(ORVEL_CRASH_REPORT_ENDPOINT);
    s.reportsFolder = OrvelPaths::caches() + QStringLiteral("/CrashReports");
    return s;
}

std::optional<QString> apiKey(const QString& configured) {
    const QString key = configured.trimmed();
    if (key.isEmpty()) return std::nullopt;
    // Both ends must match, and they may share an underscore: REPLACE_WITH_API_KEY gives none,
    // while a key that merely starts with REPLACE_WITH_ is kept.
    if (key.startsWith(QLatin1String("REPLACE_WITH_")) && key.endsWith(QLatin1String("_API_KEY"))) return std::nullopt;
    return key;
}

std::optional<QString> apiKey() { return apiKey(Settings::ofBuild().apiKey); }

bool isAppSandboxed() { return !Sandbox::isOutsideAppSandbox(); }

// scrubbedMessage joins these names into a regular expression unescaped, so a name with a
// character such as . or + would change what that pattern matches.
const QStringList& redactedKeys() {
    static const QStringList keys = {"password",   "passphrase",      "secret",       "secretValue", "token",
                                     "accessKey",  "accessKeySecret", "sessionToken", "sasToken",    "apiKey",
                                     "privateKey", "sshKey",          "key",          "credential",  "authorization",
                                     "identity",   "connectionString"};
    return keys;
}

bool start(OrvelPreferences& preferences, CrashReporter& reporter, const Settings& settings) {
    if (reporter.isStarted()) return true;
    // Comes before the key and endpoint checks, so old reports are removed even in a build that
    // names neither.
    if (!preferences.readBool(QStringLiteral("crashReportingEnabled"), true)) {
        // Reports kept from a launch that had consent are never sent now: they go.
        CrashReporter::discardReports(settings.reportsFolder);
        appLine(preferences, QStringLiteral("crash reporting: off by preference"));
        return false;
    }
    const std::optional<QString> key = apiKey(settings.apiKey);
    if (!key) {
        appLine(preferences, QStringLiteral("crash reporting: no API key configured, not starting"));
        return false;
    }
    const QUrl endpoint(settings.endpoint, QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty()) {
        appLine(preferences, QStringLiteral("crash reporting: no endpoint configured, not starting"));
        return false;
    }
    CrashReporterConfiguration c = CrashReporterConfiguration::fromApiKey(*key);
    c.releaseStage = QString::fromLatin1(releaseStage);
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) c.appVersion = version;
    if (const QString build = QStringLiteral(ORVEL_ANALYTICS_BUILD); !build.isEmpty()) c.bundleVersion = build;
    c.persistUser = false;
    // Captures nothing of this call, since it runs when reports are sent, possibly on the
    // reporter's worker. A callback that returned false would have the report removed unsent.
    c.addOnSendError([](CrashReport& report) { return scrubReport(report); });
    c.autoTrackSessions = false;
    c.enabledBreadcrumbTypes =
        CrashReporterConfiguration::error | CrashReporterConfiguration::process | CrashReporterConfiguration::state;
    c.redactedKeys = QSet<QString>(redactedKeys().cbegin(), redactedKeys().cend());
    const QString channelName = channel(settings.bundleId);
    c.addMetadata(QStringLiteral("app"), QStringLiteral("channel"), channelName);
    c.endpoint = endpoint;
    c.reportsFolder = settings.reportsFolder;
    c.addedCaCertificates = settings.addedCaCertificates;
    c.uploadAtStart = settings.uploadAtStart;
    // The reporter also refuses when it already runs or has no https endpoint; both were checked
    // above, which leaves the folder as the reason to log.
    if (!reporter.start(c)) {
        appLine(preferences,
                QStringLiteral("crash reporting: the reports folder could not be made private, not starting"));
        return false;
    }
    appLine(preferences, QStringLiteral("crash reporting: started (stage ") + QString::fromLatin1(releaseStage) +
                             QStringLiteral(", channel ") + channelName + QStringLiteral(")"));
    return true;
}

bool start() { return start(OrvelPreferences::shared(), CrashReporter::shared()); }

// The choice is not stored here; start reads crashReportingEnabled at the next launch.
void setEnabled(bool on, CrashReporter& reporter) { reporter.setReporting(on); }
void setEnabled(bool on) { setEnabled(on, CrashReporter::shared()); }

QString scrubbedMessage(const QString& message, const QString& home) {
    // A home of "/" or an empty one is passed over, as its pattern would put ~ at slashes that
    // belong to no home. The lookahead makes the match end with a whole folder name: with home
    // /home/ann, /home/ann/x becomes ~/x, while /home/anna/x is left to the next pattern and
    // becomes /home/…/x.
    QString out = message;
    // The real home first, wherever it lies, then anything that looks like someone's home.
    if (home.size() > 1)
        out = replaced(out, QRegularExpression(QRegularExpression::escape(home) + QStringLiteral("(?=[/\\s\"']|$)")),
                       QStringLiteral("~"));
    static const QRegularExpression linuxHomes(QStringLiteral("/home/[^/\\s\"']+"));
    static const QRegularExpression macHomes(QStringLiteral("/Users/[^/\\s\"']+"));
    out = replaced(out, linuxHomes, QStringLiteral("/home/") + kEllipsis);
    out = replaced(out, macHomes, QStringLiteral("/Users/") + kEllipsis);
    // user:password@ of a URL, then the value after a secret's key name.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/\\s\"'@]+@"));
    // Must run before the secrets pattern: in a URL with user token and password abc, that one
    // would take token:abc@host for a key and its value and lose the host too.
    out = replaced(out, userInfo, QStringLiteral("\\1") + kEllipsis + QStringLiteral("@"));
    static const QRegularExpression secrets(QStringLiteral("\\b(") + redactedKeys().join(QLatin1Char('|')) +
                                                QStringLiteral(")(\\s*[=:]\\s*[\"']?)[^\\s;,&\"']+"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Keeps the key and its separator and hides the value up to a space, quote or delimiter:
    // password=abc;port=1 becomes password=…;port=1.
    out = replaced(out, secrets, QStringLiteral("\\1\\2") + kEllipsis);
    return out;
}

bool scrubReport(CrashReport& report, const QString& home) {
    report.deviceId.reset();
    report.user = {};
    // Every image by its file name alone: the offsets locate the frame, and where the program
    // or a library is installed says something of the machine.
    const auto scrubFrames = [&](QList<CrashFrame>& frames) {
        // /opt/app/libx.so becomes libx.so; an image without a slash stays as it is.
        for (CrashFrame& f : frames) f.image = f.image.section(QLatin1Char('/'), -1);
    };
    for (CrashReport::Error& e : report.errors) {
        if (e.message) e.message = scrubbedMessage(*e.message, home);
        scrubFrames(e.stacktrace);
    }
    for (CrashReport::Thread& t : report.threads) scrubFrames(t.stacktrace);
    return true;
}

bool scrubReport(CrashReport& report) { return scrubReport(report, realHomeFolder()); }

}  // namespace CrashReporting
