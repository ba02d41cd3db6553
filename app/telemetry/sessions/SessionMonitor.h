#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/sessions/SessionMarker.h"
#include "telemetry/sessions/SessionMarkerStore.h"
#include "telemetry/sessions/SessionMonitorHost.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PowerEvents;

// Watches one app process from launch to termination: keeps the session's marker alive with a
// heartbeat, counts a few kinds of activity, pings the main thread once a second while the app
// is in front and awake, reports hangs, and reports at launch how earlier sessions ended.
// All work but recordEvent and the main thread's answer to a ping runs on one worker thread
// with its own event loop (the queue); nothing on the queue ever waits for the main thread.
class SessionMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr const char* queueLabel = "com.varnholt.orvel.session-monitor";
    static constexpr int heartbeatMilliseconds = 60 * 1000;
    static constexpr int watchMilliseconds = 1000;

    // What the monitor asks of the world; every empty member takes the real answer.
    struct Seams {
        std::shared_ptr<AnalyticsSeam> analytics;  // else the process-wide seam
        std::shared_ptr<SessionMonitorHost> host;  // else the process-wide host
        std::function<double()> uptime;            // stops while asleep (CLOCK_MONOTONIC)
        std::function<double()> continuous;        // keeps running (CLOCK_BOOTTIME)
        std::function<QDateTime()> now;            // the wall clock
        std::function<bool()> debuggerAttached;
        std::function<bool()> applicationActive;  // else the application's state
        // Whether to follow the application's state changes (tests drive them instead).
        bool observeApplicationState = true;
        // Makes the power observer on the main thread; empty: logind on the system bus.
        std::function<std::unique_ptr<PowerEvents>()> makePowerEvents;
    };

    // A copy of the queue's state, for tests and diagnostics.
    struct Snapshot {
        bool started = false;
        bool ended = false;
        bool isActive = false;
        bool isAsleep = false;
        bool heartbeatRunning = false;
        int heartbeatInterval = 0;
        bool watchRunning = false;
        int watchTimersMade = 0;
        bool pingOutstanding = false;
        // The uptime clock when the outstanding ping was sent.
        std::optional<double> pingSentUptime;
        quint64 pingsHandled = 0;
        // How long the last answered ping waited for the main thread, by the uptime clock.
        std::optional<double> lastPingSeconds;
        int hangEvents = 0;
        QString lastSurface;
        std::optional<SessionMarker> marker;
        // What recordEvent has counted so far.
        QMap<QString, qint64> counters;
    };

    // The process-wide monitor, made on first use and kept for the life of the process.
    static SessionMonitor& shared();

    SessionMonitor();
    explicit SessionMonitor(Seams seams, QObject* parent = nullptr);
    ~SessionMonitor() override;

    // True when any of ORVEL_EPHEMERAL_STORE or the test runner's variables is present;
    // worked out once per process.
    static bool isTestOrEphemeralRun();

    // The start-up's call: activates the shared monitor when analytics is active, the run is
    // neither a test nor ephemeral, and a data folder exists. Returns whether it did.
    static bool activateAtLaunch();

    // Main thread, once: queues the start (report of earlier sessions, the launch time, this
    // session's marker, the heartbeat), then installs the observers on the main thread.
    void activate(const SessionMarkerStore& store);

    // From any thread, for every analytics event sent (names and values already normalised).
    // Counts even when the monitor never started.
    void recordEvent(const QString& name, const AnalyticsParameters& parameters);

    // Main thread, at termination: removes the marker and stops both timers, then (only while
    // analytics is active) sends SessionSummary once and hands the client its last chance.
    void end();

    // Main thread: the surface in front ("none", "modal", "settings", "home", "database", "ssh",
    // "files", "cloud-storage", "git", "svn", "other").
    QString currentSurface() const;

    // The observers' entry points (the application's state and logind call these).
    void applicationActiveChanged(bool active);
    void willSleep();
    void didWake();
    // Writes powerOff into the marker before returning.
    void notePowerOff();

    Snapshot snapshot() const;
    // Runs one tick of the watch timer now, whatever the timer's state.
    void tickForTesting();

    // Counter names an event increments; the events that never become the last action.
    static QStringList counterKeys(const QString& name, const AnalyticsParameters& parameters);
    static const QSet<QString>& nonActionEvents();
    // The SessionSummary parameters: Minutes, the nine counters and, when known, PeakMemoryMB.
    static AnalyticsParameters summaryParameters(const QMap<QString, qint64>& counters, std::optional<qint64> peakMB,
                                                 double seconds);
    // The UIHang label of a hang's duration: "2-5", "5-10", "10-30", "30+".
    static QString hangSecondsBucket(double seconds);
    // How long before the ping the last action was: "during", "<1s", "1-5s", "5-30s", "30s+".
    static QString actionAgoBucket(double secondsBeforePing);
    // The surface named by a connection's stored kind text.
    static QString surfaceForKind(const QString& kindRaw);

    // Reports the markers earlier processes left behind (at most 3 PreviousSessionUnclean).
    static void reportUncleanPrevious(const SessionMarkerStore& store, bool crashReportingStarted,
                                      AnalyticsSeam& analytics);

    QDateTime processStart() const { return m_processStart; }

private:
    struct Ping;
    struct Queue;
    struct LastAction {
        QString name;
        QDateTime at;
    };
    struct Context {
        QString window, lastAction, actionAgo;
    };

    std::shared_ptr<AnalyticsSeam> analytics() const;
    std::shared_ptr<SessionMonitorHost> host() const;
    double uptime() const;
    double continuous() const;
    QDateTime now() const;
    bool debuggerAttached() const;
    bool applicationIsActive() const;

    // Queue only.
    void start(const SessionMarkerStore& store, bool crashReporting);
    void writeMarker();
    bool markEnded();
    void updateWatchTimer();
    void watchTick();
    void sendPing();
    void reportHang(const QString& surface, double answerUptime, double answerContinuous);
    Context hangContext(const QDateTime& sentAt);
    void count(const QString& counter);

    // Main thread.
    void installObservers();
    void answerPing();

    const Seams m_seams;
    const QDateTime m_processStart;
    QPointer<SessionMonitor> m_self;

    mutable QMutex m_lock;
    QMap<QString, qint64> m_counters;
    std::optional<LastAction> m_lastAction;

    std::unique_ptr<Queue> m_queue;
    std::unique_ptr<PowerEvents> m_power;
    bool m_observersInstalled = false;
};
