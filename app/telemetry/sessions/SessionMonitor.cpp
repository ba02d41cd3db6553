/*
 * Watches one running session: it keeps the marker file fresh, measures how long the main thread
 * takes to answer, and counts events for a summary. Activation queues the start, which reports
 * earlier markers before writing its own, and then installs the observers that switch the watch on
 * and off. A ping goes from the serial queue to the main thread, and the answer comes back to the
 * queue to be judged. The queue's state is touched only by its own jobs, while counters and the
 * last action are shared under m_lock. A clean end removes the marker and sends the summary.
 */
#include "telemetry/sessions/SessionMonitor.h"

#include "common/DebugLog.h"
#include "common/threads/QueuedCall.h"
#include "common/threads/SerialQueue.h"
#include "library/records/ConnectionKind.h"
#include "library/records/KindFacts.h"
#include "telemetry/sessions/PowerEvents.h"
#include "telemetry/sessions/ProcessQueries.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <unistd.h>

// One question to the main thread and what is learned while its answer is awaited. Two clocks are
// kept because the difference between them shows sleep, and the wall time because actions are
// stamped with it.
struct SessionMonitor::Ping {
    double sentUptime = 0;
    double sentContinuous = 0;
    QDateTime sentAt;
    bool wasActive = false;
    std::optional<Context> context;
    bool markedHung = false;
};

// The monitor's serial queue (its own event loop, so its timers fire there) and the state that
// only the queue's thread touches.
struct SessionMonitor::Queue {
    SerialQueue serial{QString::fromLatin1(queueLabel), QThread::LowPriority};

    bool started = false;
    bool ended = false;
    std::optional<SessionMarkerStore> store;
    std::optional<SessionMarker> marker;
    QPointer<QTimer> heartbeat;
    QPointer<QTimer> watchTimer;
    int watchTimersMade = 0;
    bool isActive = false;
    bool isAsleep = false;
    int hangEvents = 0;
    std::optional<Ping> ping;
    quint64 pingsHandled = 0;
    std::optional<double> lastPingSeconds;
    QString lastSurface = QStringLiteral("none");

    QObject* context() const { return serial.context(); }
    void async(std::function<void()> job) { serial.async(std::move(job)); }
    void sync(const std::function<void()>& job) { serial.sync(job); }
};

namespace {

const QString kNone = QStringLiteral("none");

}  // namespace

SessionMonitor& SessionMonitor::shared() {
    // Never destroyed: its queue may still run while the process exits.
    static SessionMonitor* const monitor = [] {
        auto* m = new SessionMonitor();
        // Made by whichever thread asked first; it belongs to the main thread.
        if (auto* app = QCoreApplication::instance(); app && m->thread() != app->thread())
            m->moveToThread(app->thread());
        return m;
    }();
    return *monitor;
}

SessionMonitor::SessionMonitor() : SessionMonitor(Seams{}) {}

// m_processStart reads m_seams, not the moved-from parameter, so m_seams has to be initialised
// before it. Without a start time from the system, the moment of construction stands in.
SessionMonitor::SessionMonitor(Seams seams, QObject* parent)
    : QObject(parent),
      m_seams(std::move(seams)),
      m_processStart(ProcessQueries::processStartTime(::getpid())
                         .value_or(m_seams.now ? m_seams.now() : QDateTime::currentDateTimeUtc())),
      m_self(this),
      m_queue(std::make_unique<Queue>()) {}

SessionMonitor::~SessionMonitor() {
    // The power source goes first, so its direct signals cannot queue more work while the queue is
    // being emptied.
    m_power.reset();
    // Jobs still queued run now, while the monitor they work on is whole; then the queue's
    // timers go on its own thread and it takes no more. Only after that may the queue go.
    m_queue->serial.stop();
}

bool SessionMonitor::isTestOrEphemeralRun() {
    static const bool value = [] {
        for (const char* var :
             {"ORVEL_EPHEMERAL_STORE", "XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"})
            if (qEnvironmentVariableIsSet(var)) return true;
        return false;
    }();
    return value;
}

bool SessionMonitor::activateAtLaunch() {
    if (!AnalyticsSeam::shared()->isActive() || isTestOrEphemeralRun()) return false;
    const auto store = SessionMarkerStore::defaultDirectory();
    if (!store) return false;
    // This only queues the start, so true means that monitoring was asked for, not that a marker
    // is already written.
    shared().activate(*store);
    return true;
}

// --- seams -------------------------------------------------------------------------------

std::shared_ptr<AnalyticsSeam> SessionMonitor::analytics() const {
    return m_seams.analytics ? m_seams.analytics : AnalyticsSeam::shared();
}

std::shared_ptr<SessionMonitorHost> SessionMonitor::host() const {
    return m_seams.host ? m_seams.host : SessionMonitorHost::shared();
}

double SessionMonitor::uptime() const { return m_seams.uptime ? m_seams.uptime() : ProcessQueries::uptimeSeconds(); }

double SessionMonitor::continuous() const {
    return m_seams.continuous ? m_seams.continuous() : ProcessQueries::continuousSeconds();
}

QDateTime SessionMonitor::now() const { return m_seams.now ? m_seams.now() : QDateTime::currentDateTimeUtc(); }

bool SessionMonitor::debuggerAttached() const {
    return m_seams.debuggerAttached ? m_seams.debuggerAttached() : ProcessQueries::isDebuggerAttached();
}

bool SessionMonitor::applicationIsActive() const {
    if (m_seams.applicationActive) return m_seams.applicationActive();
    return qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// --- activation --------------------------------------------------------------------------

void SessionMonitor::activate(const SessionMarkerStore& store) {
    const bool crashReporting = analytics()->crashReportingStarted();
    // The flag is read before queueing, so the marker holds what was true at activation. The job
    // holds a bare pointer to the monitor, which works because the destructor runs waiting jobs
    // before the members they use are gone.
    m_queue->async([this, store, crashReporting] { start(store, crashReporting); });
    // The start is queued first, so it runs before the observers' first state arrives.
    queueCall(this, [this] { installObservers(); });
}

void SessionMonitor::start(const SessionMarkerStore& store, bool crashReporting) {
    Queue& q = *m_queue;
    if (q.started) return;
    q.started = true;
    q.store = store;
    // Earlier markers are collected before this session writes its own: a leftover file with the
    // same pid has the same name and would be overwritten unread.
    reportUncleanPrevious(store, crashReporting, *analytics());
    analytics()->setTimeSinceLastLaunch(store.recordLaunch(now()));

    SessionMarker marker;
    const QString version = QCoreApplication::applicationVersion();
    marker.version = version.isEmpty() ? QStringLiteral("unknown") : version;
    marker.pid = qint32(::getpid());
    marker.processStart = m_processStart;
    marker.start = marker.lastBeat = now();
    marker.crashReporting = crashReporting;
    q.marker = marker;
    // The first write does not wait for the heartbeat, so a session that dies within the first
    // interval can still leave a marker.
    writeMarker();

    q.heartbeat = new QTimer(q.context());
    q.heartbeat->setTimerType(Qt::VeryCoarseTimer);
    q.heartbeat->setInterval(heartbeatMilliseconds);
    QObject::connect(q.heartbeat, &QTimer::timeout, q.context(), [this] { writeMarker(); });
    q.heartbeat->start();
}

void SessionMonitor::writeMarker() {
    Queue& q = *m_queue;
    // After the end the marker has been deleted. A late write would bring it back, and the next
    // launch would take this session for an unclean one.
    if (!q.store || !q.marker || q.ended) return;
    q.marker->lastBeat = now();
    {
        // The lock covers just the copy, so threads recording events do not wait for the disk
        // write below.
        QMutexLocker hold(&m_lock);
        q.marker->counters = m_counters;
    }
    q.marker->peakMemoryMB = ProcessQueries::peakFootprintMB();
    q.marker->debugged = debuggerAttached();
    q.store->write(*q.marker);  // a marker that cannot be written is simply missing
}

void SessionMonitor::installObservers() {
    if (m_observersInstalled) return;
    m_observersInstalled = true;
    if (m_seams.observeApplicationState && qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { applicationActiveChanged(state == Qt::ApplicationActive); });
    }
    m_power = m_seams.makePowerEvents ? m_seams.makePowerEvents() : std::make_unique<PowerEvents>();
    if (m_power) {
        // Direct connections run the handler inside the emit. For willPowerOff this means the
        // emitter does not go on until notePowerOff has finished its write.
        connect(m_power.get(), &PowerEvents::willSleep, this, &SessionMonitor::willSleep, Qt::DirectConnection);
        connect(m_power.get(), &PowerEvents::didWake, this, &SessionMonitor::didWake, Qt::DirectConnection);
        connect(m_power.get(), &PowerEvents::willPowerOff, this, &SessionMonitor::notePowerOff, Qt::DirectConnection);
    }
    // The signal tells only of changes, so the present state is fed in once. For an application
    // that is already active, this call is what starts the watch timer.
    applicationActiveChanged(applicationIsActive());
}

// --- observers ---------------------------------------------------------------------------

void SessionMonitor::applicationActiveChanged(bool active) {
    m_queue->async([this, active] {
        m_queue->isActive = active;
        updateWatchTimer();
    });
}

void SessionMonitor::willSleep() {
    m_queue->async([this] {
        m_queue->isAsleep = true;
        updateWatchTimer();
    });
}

void SessionMonitor::didWake() {
    m_queue->async([this] {
        m_queue->isAsleep = false;
        updateWatchTimer();
    });
}

void SessionMonitor::notePowerOff() {
    // Waits for the queue, unlike the sleep and wake handlers: the process may be ended soon after
    // this returns, so the write has to be done by then.
    m_queue->sync([this] {
        if (!m_queue->marker) return;
        m_queue->marker->powerOff = true;
        writeMarker();
    });
}

void SessionMonitor::updateWatchTimer() {
    Queue& q = *m_queue;
    // Fits after any state change: it makes a timer only when none exists and deletes it once a
    // condition fails. Before start() has run it makes none, which is why the first activity state
    // must arrive after the start.
    if (q.started && !q.ended && q.isActive && !q.isAsleep) {
        if (q.watchTimer) return;
        q.watchTimer = new QTimer(q.context());
        q.watchTimer->setTimerType(Qt::CoarseTimer);
        q.watchTimer->setInterval(watchMilliseconds);
        QObject::connect(q.watchTimer, &QTimer::timeout, q.context(), [this] { watchTick(); });
        q.watchTimer->start();
        ++q.watchTimersMade;
        return;
    }
    delete q.watchTimer;  // an outstanding ping stays outstanding
    q.watchTimer = nullptr;
}

// --- pings and hangs ---------------------------------------------------------------------

void SessionMonitor::watchTick() {
    Queue& q = *m_queue;
    if (!q.ping) {
        sendPing();
        return;
    }
    // For a ping sent at uptime 100, a tick at 103 notes the context, and one at 106 sets
    // hungSince and writes the marker. If the process is then killed, the next launch can report
    // "hung".
    const double elapsed = uptime() - q.ping->sentUptime;
    // Taken while the main thread is still stuck, because an event recorded before the answer is
    // handled would replace the last action.
    if (!q.ping->context && elapsed >= 2.0) q.ping->context = hangContext(q.ping->sentAt);
    if (!q.ping->markedHung && elapsed > 5.0 && q.marker) {
        q.ping->markedHung = true;
        q.marker->hungSince = now();
        writeMarker();
    }
}

void SessionMonitor::sendPing() {
    Queue& q = *m_queue;
    Ping ping;
    ping.sentUptime = uptime();
    ping.sentContinuous = continuous();
    ping.sentAt = now();
    ping.wasActive = q.isActive;
    q.ping = ping;
    // A posted call reaches the main thread in nested (modal) loops too.
    if (auto* app = QCoreApplication::instance()) {
        // The call waits in the application's event queue and may run after the monitor is gone;
        // the weak pointer then makes it do nothing.
        QPointer<SessionMonitor> self = m_self;
        queueCall(app, [self] {
            if (self) self->answerPing();
        });
    }
}

void SessionMonitor::answerPing() {
    // Both clocks are read first, on the main thread, so neither the surface lookup nor a wait for
    // the queue adds to the measured time.
    const double answerUptime = uptime();
    const double answerContinuous = continuous();
    const QString surface = currentSurface();
    m_queue->async(
        [this, surface, answerUptime, answerContinuous] { reportHang(surface, answerUptime, answerContinuous); });
}

void SessionMonitor::reportHang(const QString& surface, double answerUptime, double answerContinuous) {
    Queue& q = *m_queue;
    if (!q.ping) return;
    // Copied and cleared at once, so that whichever way this method returns, the next tick is free
    // to send a new ping.
    const Ping ping = *q.ping;
    q.ping.reset();
    ++q.pingsHandled;
    q.lastPingSeconds = answerUptime - ping.sentUptime;
    // The answer's surface is the one in front after the wait. The hang is reported under the
    // surface of the answer before it, the last one known from before the hang.
    const QString previousSurface = q.lastSurface;
    q.lastSurface = surface;
    // The main thread came back, so the mark must leave the file too, or a later kill would be
    // reported as "hung".
    if (ping.markedHung && q.marker) {
        q.marker->hungSince.reset();
        writeMarker();
    }
    if (q.ended) return;
    const double duration = answerUptime - ping.sentUptime;
    if (duration < 2.0) return;

    const std::optional<QDateTime> firstWindow = analytics()->firstWindowTime();
    // Time spent asleep shows as the continuous clock running ahead of the uptime clock.
    const bool slept = (answerContinuous - ping.sentContinuous) - duration >= 1.0;
    // With 3 s on the uptime clock and 63 s on the continuous one, the difference is 60 s and the
    // answer is dropped. So are waits before a first window exists, those that began in an
    // inactive application, and those under a tracer, where a breakpoint can stop the main thread.
    if (slept || !firstWindow || !ping.wasActive || debuggerAttached()) return;

    // A wait just over 2 seconds can be answered before a tick has noted its context; it is then
    // built here from the last action known by now.
    const Context context = ping.context ? *ping.context : hangContext(ping.sentAt);
    count(QStringLiteral("UIHangs"));
    ++q.hangEvents;
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("hang: main thread unresponsive for ") + QString::asprintf("%.1f", duration) +
               QStringLiteral("s (window ") + previousSurface + QStringLiteral(", last action ") + context.lastAction +
               QStringLiteral(", ") + context.actionAgo + QStringLiteral(" before)");
    });
    // Each hang that gets this far is counted and logged, but only the first three of a session
    // are sent on their own. The later ones still show in the UIHangs counter.
    if (q.hangEvents > 3) return;

    const double sinceFirstWindow = double(firstWindow->msecsTo(ping.sentAt)) / 1000.0;
    AnalyticsParameters params;
    params.insert(QStringLiteral("Seconds"), hangSecondsBucket(duration));
    params.insert(QStringLiteral("Phase"), sinceFirstWindow < 60.0 ? QStringLiteral("early") : QStringLiteral("later"));
    params.insert(QStringLiteral("Window"), previousSurface);
    params.insert(QStringLiteral("LastAction"), context.lastAction);
    params.insert(QStringLiteral("ActionAgo"), context.actionAgo);
    analytics()->send(QStringLiteral("UIHang"), params);
}

SessionMonitor::Context SessionMonitor::hangContext(const QDateTime& sentAt) {
    std::optional<LastAction> last;
    {
        QMutexLocker hold(&m_lock);
        last = m_lastAction;
    }
    Context c;
    // lastSurface belongs to the queue, so this method must run there; only the last action needs
    // the lock.
    c.window = m_queue->lastSurface;
    if (!last) {
        c.lastAction = c.actionAgo = kNone;
        return c;
    }
    c.lastAction = last->name;
    // An action recorded after the ping was sent gives a negative age: 1.5 s later is -1.5, which
    // becomes "during".
    c.actionAgo = actionAgoBucket(double(last->at.msecsTo(sentAt)) / 1000.0);
    return c;
}

QString SessionMonitor::hangSecondsBucket(double s) {
    if (s < 5) return QStringLiteral("2-5");
    if (s < 10) return QStringLiteral("5-10");
    if (s < 30) return QStringLiteral("10-30");
    return QStringLiteral("30+");
}

QString SessionMonitor::actionAgoBucket(double s) {
    if (s < 0) return QStringLiteral("during");
    if (s < 1) return QStringLiteral("<1s");
    if (s < 5) return QStringLiteral("1-5s");
    if (s < 30) return QStringLiteral("5-30s");
    return QStringLiteral("30s+");
}

void SessionMonitor::tickForTesting() {
    m_queue->async([this] { watchTick(); });
}

// --- surfaces ----------------------------------------------------------------------------

QString SessionMonitor::surfaceForKind(const QString& kindRaw) {
    const auto kind = fromStored<ConnectionKind>(kindRaw);
    if (!kind) return QStringLiteral("database");
    return QString::fromLatin1(kindFacts(*kind).surface);
}

QString SessionMonitor::currentSurface() const {
    if (!applicationIsActive()) return kNone;
    const auto h = host();
    switch (h->frontWindow()) {
    case SessionMonitorHost::FrontWindow::none:
        return kNone;
    case SessionMonitorHost::FrontWindow::modal:
        return QStringLiteral("modal");
    case SessionMonitorHost::FrontWindow::settings:
        return QStringLiteral("settings");
    case SessionMonitorHost::FrontWindow::main: {
        const auto kind = h->activeConnectionKind();
        return kind ? surfaceForKind(*kind) : QStringLiteral("home");
    }
    case SessionMonitorHost::FrontWindow::other:
        break;
    }
    return QStringLiteral("other");
}

// --- events and counters -----------------------------------------------------------------

const QSet<QString>& SessionMonitor::nonActionEvents() {
    // Names that never become the last action. Otherwise the report of one hang could be named as
    // the action before the next.
    static const QSet<QString> names{
        QStringLiteral("SessionSummary"),         QStringLiteral("UIHang"),
        QStringLiteral("StartupTiming"),          QStringLiteral("SlowStartup"),
        QStringLiteral("PreviousSessionUnclean"), QStringLiteral("Ping"),
        QStringLiteral("OrvelLaunched"),          QStringLiteral("LibraryState"),
        QStringLiteral("ActivationReached"),
    };
    return names;
}

QStringList SessionMonitor::counterKeys(const QString& name, const AnalyticsParameters& p) {
    // Gives one key at most, and none for an event or outcome it does not know. QueryExecuted with
    // Outcome "failed" gives QueriesFailed. Counters are looked up by text, so a name changed here
    // must change in summaryParameters and uncleanParameters too.
    if (name == QLatin1String("Connected")) return {QStringLiteral("Connected")};
    if (name == QLatin1String("ConnectionFailed")) return {QStringLiteral("ConnectionFailed")};
    const QString feature = p.value(QStringLiteral("Feature"));
    if (name == QLatin1String("FeatureUsed")) {
        if (feature == QLatin1String("export")) return {QStringLiteral("Export")};
        if (feature == QLatin1String("edit-data")) return {QStringLiteral("ApplyChanges")};
        return {};
    }
    if (name == QLatin1String("FeatureFailed"))
        return feature == QLatin1String("export") ? QStringList{QStringLiteral("ExportFailed")} : QStringList{};
    if (name == QLatin1String("QueryExecuted")) {
        const QString outcome = p.value(QStringLiteral("Outcome"));
        if (outcome == QLatin1String("ok")) return {QStringLiteral("QueriesSucceeded")};
        if (outcome == QLatin1String("failed")) return {QStringLiteral("QueriesFailed")};
        if (outcome == QLatin1String("cancelled")) return {QStringLiteral("QueriesCancelled")};
    }
    return {};
}

void SessionMonitor::recordEvent(const QString& name, const AnalyticsParameters& parameters) {
    // One event may do two things: QueryExecuted with Outcome "ok" raises QueriesSucceeded and
    // becomes the last action. Keys and time are worked out before the lock is taken, which keeps
    // the locked part short.
    const QStringList keys = counterKeys(name, parameters);
    const bool nonAction = nonActionEvents().contains(name);
    if (keys.isEmpty() && nonAction) return;
    const QDateTime at = nonAction ? QDateTime() : now();
    QMutexLocker hold(&m_lock);
    for (const QString& key : keys) ++m_counters[key];
    if (!nonAction) m_lastAction = LastAction{name, at};
}

void SessionMonitor::count(const QString& counter) {
    // Raises a counter and leaves the last action alone, so a counted hang does not pass for
    // something the user did.
    QMutexLocker hold(&m_lock);
    ++m_counters[counter];
}

AnalyticsParameters SessionMonitor::summaryParameters(const QMap<QString, qint64>& counters,
                                                      std::optional<qint64> peakMB, double seconds) {
    AnalyticsParameters p;
    p.insert(QStringLiteral("Minutes"), SessionValues::minutesText(seconds));
    for (const char* name : {"Connected", "ConnectionFailed", "Export", "ExportFailed", "ApplyChanges",
                             "QueriesSucceeded", "QueriesFailed", "QueriesCancelled", "UIHangs"}) {
        const QString key = QString::fromLatin1(name);
        p.insert(key, QString::number(counters.value(key, 0)));
    }
    if (peakMB) p.insert(QStringLiteral("PeakMemoryMB"), SessionValues::memoryBucket(*peakMB));
    return p;
}

// --- the end -----------------------------------------------------------------------------

bool SessionMonitor::markEnded() {
    Queue& q = *m_queue;
    if (q.ended) return false;
    q.ended = true;
    // Timers must be deleted on the thread they live on, so this runs as a queue job. With both
    // gone and the ended flag set, nothing writes the marker again after its removal.
    delete q.watchTimer;
    delete q.heartbeat;
    q.watchTimer = q.heartbeat = nullptr;
    if (q.store && q.marker) q.store->remove(q.marker->pid);
    return true;
}

void SessionMonitor::end() {
    // Counts from the process start, whereas the minutes of an unclean session count from its
    // marker's start.
    const double seconds = double(m_processStart.msecsTo(now())) / 1000.0;
    QMap<QString, qint64> counters;
    {
        QMutexLocker hold(&m_lock);
        counters = m_counters;
    }
    const AnalyticsParameters params = summaryParameters(counters, ProcessQueries::peakFootprintMB(), seconds);

    // Once started, the marker always goes at a clean end, also when analytics was switched
    // off meanwhile: otherwise the next launch would report this session as unclean.
    bool ran = false;
    // The queue settles which call came first; a second end() gets false and sends nothing.
    m_queue->sync([&] { ran = markEnded(); });
    if (!ran) return;

    const auto a = analytics();
    if (!a->isActive() || isTestOrEphemeralRun()) return;
    a->send(QStringLiteral("SessionSummary"), params);
    if (a->isActive() && a->hasClient()) {
        if (a->offersAppWillTerminate())
            a->appWillTerminate();
        else
            a->flushNow();
    }
}

SessionMonitor::Snapshot SessionMonitor::snapshot() const {
    Snapshot s;
    m_queue->sync([&] {
        const Queue& q = *m_queue;
        s.started = q.started;
        s.ended = q.ended;
        s.isActive = q.isActive;
        s.isAsleep = q.isAsleep;
        s.heartbeatRunning = q.heartbeat && q.heartbeat->isActive();
        s.heartbeatInterval = q.heartbeat ? q.heartbeat->interval() : 0;
        s.watchRunning = q.watchTimer && q.watchTimer->isActive();
        s.watchTimersMade = q.watchTimersMade;
        s.pingOutstanding = q.ping.has_value();
        if (q.ping) s.pingSentUptime = q.ping->sentUptime;
        s.pingsHandled = q.pingsHandled;
        s.lastPingSeconds = q.lastPingSeconds;
        s.hangEvents = q.hangEvents;
        s.lastSurface = q.lastSurface;
        s.marker = q.marker;
    });
    // Taken after the queue has answered, not around the wait: writeMarker needs this lock on the
    // queue, and holding it here while waiting could deadlock. The counters may therefore be
    // slightly newer than the rest.
    QMutexLocker hold(&m_lock);
    s.counters = m_counters;
    return s;
}

// --- earlier sessions --------------------------------------------------------------------

void SessionMonitor::reportUncleanPrevious(const SessionMarkerStore& store, bool crashReportingStarted,
                                           AnalyticsSeam& analytics) {
    const QList<SessionMarker> previous = store.takePrevious();
    if (previous.isEmpty()) return;
    // Stays at unknown unless crash reporting was started in this launch. A reporter without an
    // answer counts as 0, not crashed.
    int crashState = 2;
    if (crashReportingStarted) crashState = analytics.previousRunCrashed().value_or(false) ? 1 : 0;
    const std::optional<QDateTime> boot = ProcessQueries::systemBootTime();
    int sent = 0;
    // Debugged sessions are skipped without using up one of the three sends. With a debugged
    // marker first and four others after it, the next three are sent, each with state 2. The
    // fourth is not reported later, since takePrevious has already taken its file away.
    for (qsizetype i = 0; i < previous.size() && sent < 3; ++i) {
        const SessionMarker& m = previous[i];
        if (m.debugged) continue;
        // The reporter's answer is about the run just before this one: the newest marker only.
        const int state = (i == 0 && m.crashReporting) ? crashState : 2;
        analytics.send(QStringLiteral("PreviousSessionUnclean"), SessionValues::uncleanParameters(m, state, boot));
        ++sent;
    }
}

#include "moc_SessionMonitor.cpp"
