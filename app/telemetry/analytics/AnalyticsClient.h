#pragma once

#include "common/threads/SerialQueue.h"
#include "telemetry/analytics/AnalyticsEndpoint.h"
#include "telemetry/analytics/AnalyticsRecords.h"
#include "telemetry/analytics/DeviceInfo.h"

#include <QDateTime>
#include <QMetaObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class DefaultsSuite;

// How the application adapts the analytics client.
class AnalyticsAppCustomization {
public:
    virtual ~AnalyticsAppCustomization() = default;
    virtual AnalyticsParameters defaultGlobalParameters() const { return {}; }
    virtual std::pair<QString, AnalyticsParameters> mapEvent(const QString& name,
                                                             const AnalyticsParameters& parameters) const {
        return {name, parameters};
    }
    // The analytics defaults store (user id, admin-device flag): the app-group suite.
    virtual DefaultsSuite& analyticsUserDefaults() const;
};

// The usage-analytics client: events are stamped on the caller's thread and handed to one serial
// queue, which owns everything else: the waiting events (at most 1000), the registration of one
// analytics session per launch before any batch, batches of at most 200 with one request out at
// a time, back-off after failures, a timer every 30 s, explicit flushes, and the file of unsent
// events kept for the next launch.
class AnalyticsClient : public std::enable_shared_from_this<AnalyticsClient> {
public:
    using Completion = std::function<void(bool success, std::optional<AnalyticsError> error)>;
    using Provider = std::function<std::optional<AnalyticsParameters>()>;

    // The clock and the delayed work, injectable so the back-off can be stepped through.
    struct Timing {
        std::function<QDateTime()> now;
        // Calls `job` (from any thread) once `delay` has passed. Called on the client's queue.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> schedule;
    };

    struct Config {
        QUrl endpoint;  // the base URL, https with the path "/api/"
        AnalyticsEndpoint::Settings endpointSettings;
        std::shared_ptr<const AnalyticsAppCustomization> customization;  // none: the defaults
        Timing timing;                                                   // empty members: real ones
        // Gathers the device facts on the GUI thread; none: DeviceInfo::current.
        std::function<DeviceInfo()> deviceInfo;
    };

    static constexpr int maxQueued = 1000;
    static constexpr int batchSize = 200;
    static constexpr int timerSeconds = 30;
    static constexpr int maxNameCharacters = 128;

    // Makes a client of its own (the shared one comes from configure).
    static std::shared_ptr<AnalyticsClient> create(const QString& appId, bool enabled,
                                                   const std::optional<QString>& explicitUserId, bool debugLogging,
                                                   Config config);
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // The one client of the process, none until configured.
    static std::shared_ptr<AnalyticsClient> shared();
    static bool isConfigured();
    // Makes the shared client unless one exists; a second call changes nothing.
    static void configure(const QString& appId, bool enabled, const std::optional<QString>& explicitUserId,
                          bool debugLogging, Config config);
    static void track(const QString& name, const std::optional<AnalyticsParameters>& parameters = std::nullopt);
    static void feature(const QString& name, const AnalyticsParameters& parameters);

    // The configured client's user id, else the stored one (made first when missing).
    static QString persistentUserId();
    static QString getCurrentUserId() { return persistentUserId(); }
    static bool isAdminDevice();
    static void markAdminDevice();
    static QString adminDeviceDefaultsKey() { return QLatin1String(AnalyticsIdentity::adminDeviceDefaultsKey); }

    const QString& appId() const { return appId_; }
    bool enabled() const;
    void setEnabled(bool on);
    Provider globalParametersProvider() const;
    void setGlobalParametersProvider(Provider provider);
    QString getUserId() const;
    QString getSessionId() const;
    // A new user id and session id; the next flush registers a new session.
    QString resetUserId();

    void trackEvent(const QString& name);
    void trackEvent(const QString& name, const std::optional<QString>& value, Completion completion);
    void trackEvent(const QString& name, const std::optional<AnalyticsParameters>& parameters, Completion completion);
    // Finished records, queued unchanged.
    void trackEvents(const AnalyticsEvents& events, Completion completion);

    // Waiting events, not counting a batch in flight. Waits for the queue: refused (none, with a
    // log line) on the queue itself.
    std::optional<int> getQueueSize();
    void flushEventsWithCompletion(Completion completion);
    // Writes what is unsent (waiting for the queue), then starts a last flush.
    void appWillTerminate();

    bool tracksForegroundEvents() const { return tracksForegroundEvents_; }
    void setTracksForegroundEvents(bool on) { tracksForegroundEvents_ = on; }
    std::optional<double> backgroundSessionTimeout() const { return backgroundSessionTimeout_; }
    void setBackgroundSessionTimeout(std::optional<double> seconds) { backgroundSessionTimeout_ = seconds; }

private:
    enum class SessionState { unregistered, registered, refused };

    AnalyticsClient(const QString& appId, bool enabled, bool debugLogging, Config config);
    void start(const std::optional<QString>& explicitUserId);

    DefaultsSuite& store() const;
    QDateTime now() const;
    void debug(const QString& text) const;
    // Runs on the queue while the client lives.
    void onQueue(std::function<void(AnalyticsClient&)> job);
    void after(std::chrono::milliseconds delay, std::function<void(AnalyticsClient&)> job);

    // On the queue.
    void startTimer();
    void enqueue(AnalyticsEvents events);
    void trimQueue();
    void flush();
    void registerSession();
    void handleSessionOutcome(const AnalyticsOutcome& outcome, const QString& sentSessionId);
    void sendBatch();
    void handleBatchOutcome(const AnalyticsOutcome& outcome, const AnalyticsEvents& batch);
    void scheduleRetry(const std::optional<AnalyticsError>& error, const QString& label);
    void finishFlush(bool success, const std::optional<AnalyticsError>& error);
    void persistUnsent();
    void removePendingFile();
    void restorePending();

    const QString appId_;
    const bool debugLogging_;
    const Config config_;
    std::unique_ptr<AnalyticsEndpoint> endpoint_;
    QMetaObject::Connection quitConnection_;

    mutable std::mutex lock_;
    bool enabled_;
    QString userId_;
    QString sessionId_;
    Provider provider_;

    SerialQueue queue_;
    // Owned by the queue.
    AnalyticsEvents events_;
    AnalyticsEvents inFlight_;
    bool requestInFlight_ = false;
    SessionState sessionState_ = SessionState::unregistered;
    std::optional<DeviceInfo> deviceInfo_;
    int consecutiveFailures_ = 0;
    QDateTime retryNotBefore_;  // invalid: the distant past
    bool flushRequested_ = false;
    QList<Completion> flushCompletions_;
    bool hasPersistedFile_ = false;

    std::atomic<bool> tracksForegroundEvents_{false};
    std::optional<double> backgroundSessionTimeout_;
};
