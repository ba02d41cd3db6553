#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <optional>

class CrashReporter;
class OrvelPreferences;
struct CrashReport;

// Whether the crash reporter starts in this launch, how it is configured, and what is taken out
// of every report before it leaves the machine. channel() lives beside the seam.
namespace CrashReporting {

inline constexpr const char* releaseStage = "production";

struct Settings {
    QString apiKey;    // the build's ORVEL_CRASH_REPORTER_API_KEY
    QString endpoint;  // the build's ORVEL_CRASH_REPORT_ENDPOINT
    QString bundleId = QString::fromLatin1(bundleIdentifier);
    QString reportsFolder;  // Caches/CrashReports
    QList<QSslCertificate> addedCaCertificates;
    bool uploadAtStart = true;
    static Settings ofBuild();
};

// GUI thread, once per launch: starts the reporter when the person allows it and the build
// names a key and an https endpoint. Later calls, and a later change of the preference,
// change nothing until the next launch.
bool start(OrvelPreferences& preferences, CrashReporter& reporter, const Settings& settings = Settings::ofBuild());
bool start();

// The person turned "Send crash reports" on or off in this launch: off takes effect at once
// (no report is written, kept or sent); on resumes writing where the reporter runs.
void setEnabled(bool on, CrashReporter& reporter);
void setEnabled(bool on);

// The configured key, trimmed; none when empty or the build template's placeholder.
std::optional<QString> apiKey(const QString& configured);
std::optional<QString> apiKey();

// APP_SANDBOX_CONTAINER_ID is set, whatever its value.
bool isAppSandboxed();

// The 17 key names whose values are hidden, in metadata and in messages.
const QStringList& redactedKeys();

// Clears the device id and the user, takes home folders and credentials out of messages, and
// shortens every frame image to its file name. Returns true: the report is sent.
bool scrubReport(CrashReport& report, const QString& home);
bool scrubReport(CrashReport& report);
// One message as scrubReport leaves it.
QString scrubbedMessage(const QString& message, const QString& home);

}  // namespace CrashReporting
