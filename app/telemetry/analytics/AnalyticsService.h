#pragma once

#include "telemetry/sessions/AgentClientKind.h"
#include "telemetry/analytics/AnalyticsClient.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class Connection;
class DefaultsSuite;
class ModelContext;
class OrvelPreferences;

// The application's analytics: every event of the program goes through send, which passes it on
// only while analytics was started in this launch, in one shape (UpperCamelCase names and keys,
// kebab-case simple values, Channel and, on internal devices, Internal), to the session monitor
// and the client. Analytics starts only in a build that names an app id and an https endpoint.
class AnalyticsService final : public AnalyticsSeam {
public:
    struct Settings {
        QString appId;     // the build's ORVEL_ANALYTICS_APP_ID
        QString endpoint;  // the build's ORVEL_ANALYTICS_ENDPOINT
        // The process-wide client (configure); false: a client of this service's own.
        bool processWideClient = true;
        // Endpoint settings, timing and device facts of the client.
        AnalyticsClient::Config client;
        static Settings ofBuild();
    };

    explicit AnalyticsService(Settings settings = Settings::ofBuild());
    AnalyticsService(Settings settings, OrvelPreferences& preferences);

    // The one the start-up installs as the seam.
    static std::shared_ptr<AnalyticsService> shared();

    // The app id of a configured build: none when empty or a "REPLACE_" placeholder; never trimmed.
    static std::optional<QString> appID(const QString& configured);
    std::optional<QString> appID() const { return appID(settings_.appId); }

    // GUI thread. Starts analytics for this launch when the person allows it and the build is
    // configured; a second call configures nothing new.
    void startAppAnalytics();
    // GUI thread. The privacy switch's stop: the client off, appStarted false.
    void stopAppAnalytics();
    bool appStarted() const { return started_; }
    std::shared_ptr<AnalyticsClient> appClient() const;

    // The seam.
    bool isActive() const override { return appStarted(); }
    void send(const QString& name, const AnalyticsParameters& parameters) override;
    bool hasClient() const override { return appClient() != nullptr; }
    bool offersAppWillTerminate() const override { return true; }
    void appWillTerminate() override;
    void flushNow() override;
    // From the crash reporter and the launch trace.
    bool crashReportingStarted() const override;
    std::optional<bool> previousRunCrashed() const override;
    std::optional<QDateTime> firstWindowTime() const override;
    void setTimeSinceLastLaunch(std::optional<double> seconds) override;

    // Normalisation and the small classifiers.
    static QString upperCamelCased(const QString& text);
    static QString kebabCased(const QString& text);
    static QList<QPair<QString, QString>> normalizedParameters(const AnalyticsParameters& parameters);
    static QString countBucket(qint64 n);
    static QString installSource();
    static QString agentClientKind(const QString& clientName) { return ::agentClientKind(clientName); }
    static AnalyticsParameters connectionTabParameters(const Connection& connection);

    // "analyticsFirstLaunch": a date; any other value is none.
    static std::optional<QDateTime> firstLaunchDate(const DefaultsSuite& suite);
    // Stores now unless any value is there.
    static void recordFirstLaunch(DefaultsSuite& suite, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // "LibraryState" with the user's and the sample connections counted; no context: "0" and "0".
    void sendLibraryState(ModelContext* context);

private:
    void appLine(const QString& text) const;

    Settings settings_;
    OrvelPreferences& preferences_;
    std::atomic<bool> started_{false};
    std::shared_ptr<AnalyticsClient> client_;  // written on the GUI thread before started_
};
