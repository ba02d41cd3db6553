#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

using AnalyticsParameters = QMap<QString, QString>;

// What the session monitor asks of usage analytics, crash reporting and the launch trace. The
// analytics area installs its implementation at start-up; until then the default answers
// honestly: analytics is not active, nothing is sent, crash reporting did not start and no
// window has appeared. Callable from any thread.
class AnalyticsSeam {
public:
    virtual ~AnalyticsSeam() = default;

    // Usage analytics.
    virtual bool isActive() const { return false; }
    // Does nothing while analytics is not active.
    virtual void send(const QString& name, const AnalyticsParameters& parameters) {}
    // The analytics client exists (it is configured).
    virtual bool hasClient() const { return false; }
    // The client can save the events not yet sent for a later launch.
    virtual bool offersAppWillTerminate() const { return false; }
    virtual void appWillTerminate() {}
    // Clears the client's retry delay and sends the queue now; nothing while it is disabled.
    virtual void flushNow() {}

    // Crash reporting.
    virtual bool crashReportingStarted() const { return false; }
    // What the reporter knows of the previous run: none without a record, else whether it crashed.
    virtual std::optional<bool> previousRunCrashed() const { return std::nullopt; }

    // Launch trace.
    virtual std::optional<QDateTime> firstWindowTime() const { return std::nullopt; }
    // Keeps sinceLastLaunchBucket of the seconds for the launch report.
    virtual void setTimeSinceLastLaunch(std::optional<double> seconds) {}

    // The process-wide implementation (the honest default until one is installed).
    static std::shared_ptr<AnalyticsSeam> shared() {
        std::lock_guard<std::mutex> hold(registry().mutex);
        if (!registry().current) registry().current = std::make_shared<AnalyticsSeam>();
        return registry().current;
    }
    static void install(std::shared_ptr<AnalyticsSeam> seam) {
        std::lock_guard<std::mutex> hold(registry().mutex);
        registry().current = std::move(seam);
    }

private:
    struct Registry {
        std::mutex mutex;
        std::shared_ptr<AnalyticsSeam> current;
    };
    static Registry& registry() {
        static Registry r;
        return r;
    }
};

// The launch report's label of the time since the previous launch.
inline QString sinceLastLaunchBucket(std::optional<double> seconds) {
    if (!seconds) return QStringLiteral("never");
    const double s = *seconds;
    if (s < 120) return QStringLiteral("<2m");
    if (s < 1800) return QStringLiteral("2-30m");
    if (s < 14400) return QStringLiteral("30m-4h");
    if (s < 86400) return QStringLiteral("4h-1d");
    if (s < 604800) return QStringLiteral("1-7d");
    return QStringLiteral("7d+");
}

namespace CrashReporting {

inline constexpr const char* bundleIdentifier = "com.varnholt.orvel";

// The distribution channel of the running build.
inline QString channel(const QString& bundleId = QString::fromLatin1(bundleIdentifier)) {
    if (bundleId.endsWith(QLatin1String("-setapp"))) return QStringLiteral("setapp");
    if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID")) return QStringLiteral("appstore");
    return QStringLiteral("website");
}

}  // namespace CrashReporting
