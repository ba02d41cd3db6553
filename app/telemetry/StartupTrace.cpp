/*
 * Collects launch marks under one lock and turns them into a single timing event, plus a second
 * event for a slow start. begin() sets up the observers and a worker that waits out the time-out;
 * the first focused window leads to firstWindow(), the event loop's next idle moment to
 * firstFrame(), and that queues report() on the pool. Whichever of frame and time-out reaches
 * report() first claims it through reported_, which also closes the list of marks. The parameter
 * builders are static and work on copies, so they need no lock.
 */
#include "telemetry/StartupTrace.h"

#include "common/DebugLog.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/threads/QueuedCall.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/sessions/ProcessQueries.h"
#include "telemetry/sessions/SessionMonitor.h"
#include "telemetry/sessions/SessionMonitorHost.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Negative spans become 0 and anything above ten minutes becomes 600000.
qint64 clamped(qint64 ms) { return std::clamp<qint64>(ms, 0, StartupTrace::maxMs); }

QString number(qint64 n) { return QString::number(n); }

// The label of the first strict upper limit the value stays below, tried in order.
QString ladder(double value, std::initializer_list<std::pair<double, const char*>> limits, const char* otherwise) {
    // Limits must be given in rising order, as the first one above the value wins. A value equal
    // to a limit moves on to the next label: 2.0 against 1, 2, 4 takes the label of 4.
    for (const auto& [limit, label] : limits)
        if (value < limit) return QString::fromLatin1(label);
    return QString::fromLatin1(otherwise);
}

// The kernel's start of this process, else the first use of the clock.
QDateTime processStartOnce() {
    // Fixed on the first call so that all readings share one origin. With the fallback, time
    // counts from that first call instead.
    static const QDateTime start = ProcessQueries::processStartTime(getpid()).value_or(QDateTime::currentDateTimeUtc());
    return start;
}

QString kindText(SessionMonitorHost::FrontWindow kind) {
    switch (kind) {
    case SessionMonitorHost::FrontWindow::settings:
        return QStringLiteral("settings");
    case SessionMonitorHost::FrontWindow::main:
        return QStringLiteral("main");
    default:
        return QStringLiteral("other");
    }
}

}  // namespace

StartupTrace::Seams StartupTrace::Seams::ofProcess() {
    Seams s;
    s.processStart = &processStartOnce;
    s.clock = [] {
        const qint64 ms = processStartOnce().msecsTo(QDateTime::currentDateTimeUtc());
        // This is wall-clock time, so setting the system clock back could make the difference
        // negative.
        return std::max<qint64>(ms, 0);
    };
    s.testOrEphemeral = &SessionMonitor::isTestOrEphemeralRun;
    s.firstLaunchDate = [] { return AnalyticsService::firstLaunchDate(OrvelPreferences::shared().defaults()); };
    s.machine = &StartupTrace::machineOfProcess;
    s.send = [](const QString& name, const AnalyticsParameters& parameters) {
        AnalyticsSeam::shared()->send(name, parameters);
    };
    s.log = [](const QString& line) { debugLog(LogCategory::app, [&]() -> QString { return line; }); };
    s.windowKind = [](QWindow* window) { return kindText(SessionMonitorHost::shared()->kindOfWindow(window)); };
    return s;
}

StartupTrace::Machine StartupTrace::machineOfProcess() {
    Machine m;
    m.cpuMs = ProcessQueries::processCPUTimeMilliseconds();
    m.cores = sysconf(_SC_NPROCESSORS_ONLN);
    struct utsname names {};
    if (uname(&names) == 0) m.arch = QString::fromLatin1(names.machine);
    if (const auto boot = ProcessQueries::systemBootTime())
        m.secondsSinceBoot = double(boot->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    // Converted before multiplying, so the product cannot overflow a 32-bit long.
    m.memoryBytes = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    return m;
}

StartupTrace& StartupTrace::shared() {
    // Never deleted, so the destructor's wait for the pool does not run at exit.
    static auto* trace = new StartupTrace();
    return *trace;
}

StartupTrace::StartupTrace() : StartupTrace(Seams::ofProcess()) {}

// The time-out task blocks one pool thread while it waits. With a single thread, the report queued
// by firstFrame() could not start until that wait ended.
StartupTrace::StartupTrace(Seams seams) : seams_(std::move(seams)) {
    // The time-out and the report, never the GUI thread.
    pool_.setMaxThreadCount(2);
}

StartupTrace::~StartupTrace() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock so the waiting worker cannot miss it; the worker then leaves without
        // reporting. The pool must be drained before the members its tasks use are destroyed.
        stopping_ = true;
    }
    reportedChanged_.notify_all();
    pool_.waitForDone();
    delete observers_.data();
}

qint64 StartupTrace::millisecondsSinceProcessStart() const { return std::max<qint64>(seams_.clock(), 0); }

void StartupTrace::mark(const QString& name) {
    // Read before taking the lock, so waiting for it does not inflate the mark. Two threads may
    // therefore append slightly out of time order, which the calculations below allow for.
    const qint64 ms = millisecondsSinceProcessStart();
    std::lock_guard<std::mutex> hold(lock_);
    if (!reported_ && marks_.size() < maxMarks) marks_.append({name, ms});
}

QList<StartupTrace::Mark> StartupTrace::marks() const {
    std::lock_guard<std::mutex> hold(lock_);
    return marks_;
}

bool StartupTrace::hasReported() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reported_;
}

void StartupTrace::setSinceLastLaunch(const QString& label) {
    std::lock_guard<std::mutex> hold(lock_);
    sinceLastLaunch_ = label;
}

std::optional<QDateTime> StartupTrace::firstWindowTime() const {
    std::lock_guard<std::mutex> hold(lock_);
    return windowShownAt_;
}

// This waits for the time-out task too. That task ends early once a report is claimed; otherwise
// the call can block for the whole time-out.
void StartupTrace::waitForWorker() { pool_.waitForDone(); }

void StartupTrace::begin() {
    if (begun_) return;
    begun_ = true;
    mark(QStringLiteral("Runtime"));
    if (seams_.testOrEphemeral()) return;
    auto* observers = new QObject();
    observers_ = observers;
    // The first turn of the event loop is this system's "finished launching".
    QTimer::singleShot(0, observers, [this] { mark(QStringLiteral("Launch")); });
    if (qGuiApp)
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, observers, [this](QWindow* window) {
            // The signal also arrives with null, when no window of the application has the focus.
            if (window) firstWindow(window);
        });
    const int timeoutMs = seams_.timeoutMs;
    pool_.start([this, timeoutMs] {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The condition covers spurious wake-ups and a report claimed before the wait began.
            // After a time-out the task goes on to report(); if the frame got there first, that
            // call returns at once and only the removal of the observers is left.
            reportedChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                      [this] { return stopping_ || reported_; });
            if (stopping_) return;
        }
        report();
        // The observers live on the GUI thread and go there.
        std::lock_guard<std::mutex> hold(lock_);
        if (QObject* o = observers_.data()) queueCall(o, [this] { removeObservers(); });
    });
}

void StartupTrace::removeObservers() {
    // The focus and idle connections and the launch timer have this object as their context, so
    // they end with it.
    if (QObject* o = observers_.data()) o->deleteLater();
    observers_.clear();
}

void StartupTrace::firstWindow(QWindow* window) {
    const QString kind = seams_.windowKind ? seams_.windowKind(window) : QStringLiteral("other");
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Focus can change many times before the observers are gone; only the first window counts,
        // and none after the report.
        if (windowShownAt_ || reported_) return;
        windowShownAt_ = QDateTime::currentDateTimeUtc();
        windowKind_ = kind;
    }
    // mark() takes the same non-recursive lock, so the scope above has to be closed first.
    mark(QStringLiteral("Window"));
    // The first time the loop is about to wait after that: the first frame is out.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(); dispatcher && observers_)
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, observers_.data(), [this] { firstFrame(); },
            Qt::SingleShotConnection);
}

void StartupTrace::firstFrame() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (reported_) return;
        rendered_ = true;
    }
    mark(QStringLiteral("Render"));
    // Queued after the mark, because report() copies the list and later marks are refused.
    pool_.start([this] { report(); });
}

void StartupTrace::report() {
    QList<Mark> marks;
    bool rendered = false;
    std::optional<QString> windowKind, sinceLastLaunch;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Claiming the report and copying the state happen under one lock, so no mark can slip in
        // between and a second caller leaves here.
        if (reported_) return;
        reported_ = true;
        marks = marks_;
        rendered = rendered_;
        windowKind = windowKind_;
        sinceLastLaunch = sinceLastLaunch_;
    }
    // Wakes the time-out task, which then removes the observers without waiting any longer.
    reportedChanged_.notify_all();
    if (seams_.testOrEphemeral()) return;

    AnalyticsParameters p = timingParameters(marks);
    p.insert(QStringLiteral("Window"), windowKind.value_or(QStringLiteral("none")));
    p.insert(QStringLiteral("Rendered"), rendered ? QStringLiteral("true") : QStringLiteral("false"));
    const std::optional<QDateTime> firstLaunch = seams_.firstLaunchDate();
    // One second of tolerance: with a process start at 10:00:05.0, a first-launch date of
    // 10:00:04.5 still counts as this launch, 10:00:03.5 does not. No date means not a first
    // launch.
    const bool first = firstLaunch && *firstLaunch >= seams_.processStart().addSecs(-1);
    p.insert(QStringLiteral("FirstLaunch"), first ? QStringLiteral("true") : QStringLiteral("false"));
    if (sinceLastLaunch) p.insert(QStringLiteral("SinceLastLaunch"), *sinceLastLaunch);
    const Machine m = seams_.machine();
    p.insert(QStringLiteral("CpuMs"), number(clamped(m.cpuMs)));
    p.insert(QStringLiteral("Cores"), number(m.cores));
    p.insert(QStringLiteral("Arch"), m.arch);
    if (m.secondsSinceBoot) p.insert(QStringLiteral("SinceBoot"), sinceBootBucket(*m.secondsSinceBoot));
    p.insert(QStringLiteral("RamGB"), ramBucket(m.memoryBytes));

    QStringList pairs;
    for (auto it = p.cbegin(); it != p.cend(); ++it) pairs.append(it.key() + QLatin1Char('=') + it.value());
    seams_.log(QStringLiteral("startup: ") + pairs.join(QStringLiteral(", ")));
    seams_.send(QStringLiteral("StartupTiming"), p);
    const AnalyticsParameters slow = slowStartParameters(p, marks);
    if (!slow.isEmpty()) seams_.send(QStringLiteral("SlowStartup"), slow);
}

AnalyticsParameters StartupTrace::timingParameters(const QList<Mark>& marks) {
    // Render is walked last: it ends the launch wherever it was recorded.
    QList<Mark> ordered;
    for (const Mark& m : marks)
        if (m.first != QLatin1String("Render")) ordered.append(m);
    for (const Mark& m : marks)
        if (m.first == QLatin1String("Render")) ordered.append(m);
    QMap<QString, qint64> totals;
    qint64 runningMax = 0;
    std::optional<qint64> window, render;
    for (const Mark& m : ordered) {
        // Each mark is given only the time by which it passes the furthest point so far, so phases
        // do not overlap. Runtime 120, Window 500, Launch 450, Render 700 yield 120, 380, 0 and
        // 200, which add up to 700. A repeated name adds to its total.
        totals[m.first] += std::max<qint64>(m.second - runningMax, 0);
        runningMax = std::max(runningMax, m.second);
        if (m.first == QLatin1String("Window") && !window) window = m.second;
        if (m.first == QLatin1String("Render") && !render) render = m.second;
    }
    AnalyticsParameters p;
    for (auto it = totals.cbegin(); it != totals.cend(); ++it)
        p.insert(it.key() + QStringLiteral("Ms"), number(clamped(it.value())));
    // "Ms" is the window's time since process start, unlike "WindowMs", which is its share: 500
    // against 380 in the example above.
    if (window) {
        p.insert(QStringLiteral("Ms"), number(clamped(*window)));
        p.insert(QStringLiteral("Seconds"), secondsBucket(*window));
    }
    if (render) {
        // Keeps the visible time from falling below the window's own time.
        const qint64 visible = std::max(*render, window.value_or(0));
        p.insert(QStringLiteral("VisibleMs"), number(clamped(visible)));
        p.insert(QStringLiteral("VisibleSeconds"), secondsBucket(visible));
    }
    return p;
}

// Sorts by time and names each gap after the marks at its ends, the first starting at process
// start. Runtime 100, Launch 400, Window 1000 with k = 2 give "Launch -> Window" 600 and "Runtime
// -> Launch" 300. Stable sorting keeps ties in their earlier order.
QList<StartupTrace::Mark> StartupTrace::largestGaps(const QList<Mark>& marks, int k) {
    QList<Mark> sorted = marks;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Mark& a, const Mark& b) { return a.second < b.second; });
    QList<Mark> gaps;
    QString previous = QStringLiteral("process start");
    qint64 previousMs = 0;
    for (const Mark& m : sorted) {
        gaps.append({previous + QStringLiteral(" -> ") + m.first, std::max<qint64>(m.second - previousMs, 0)});
        previous = m.first;
        previousMs = m.second;
    }
    std::stable_sort(gaps.begin(), gaps.end(), [](const Mark& a, const Mark& b) { return a.second > b.second; });
    return gaps.mid(0, std::max(k, 0));
}

AnalyticsParameters StartupTrace::slowStartParameters(const AnalyticsParameters& timing, const QList<Mark>& marks) {
    // Prefers the time to the first frame and falls back to the window's. With neither, the text
    // does not parse as a number and the empty result means no slow-start event.
    const QString total = timing.value(QStringLiteral("VisibleMs"), timing.value(QStringLiteral("Ms")));
    bool ok = false;
    const qint64 ms = total.toLongLong(&ok);
    if (!ok || ms < 8000) return {};
    AnalyticsParameters p{{QStringLiteral("Ms"), total}};
    for (const char* key : {"Window", "CpuMs", "Rendered"})
        if (timing.contains(QLatin1String(key))) p.insert(QLatin1String(key), timing.value(QLatin1String(key)));
    const QList<Mark> gaps = largestGaps(marks, 3);
    for (int i = 0; i < gaps.size(); ++i) {
        const QString name = QStringLiteral("Gap") + QString::number(i + 1);
        p.insert(name, gaps[i].first);
        p.insert(name + QStringLiteral("Ms"), number(clamped(gaps[i].second)));
    }
    return p;
}

QString StartupTrace::secondsBucket(qint64 ms) {
    return ladder(double(ms) / 1000.0, {{1, "0-1"}, {2, "1-2"}, {4, "2-4"}, {8, "4-8"}, {15, "8-15"}}, "15+");
}

QString StartupTrace::sinceBootBucket(double s) {
    return ladder(s, {{120, "<2m"}, {600, "2-10m"}, {3600, "10-60m"}, {86400, "1-24h"}}, "1d+");
}

QString StartupTrace::ramBucket(double bytes) {
    // The limits lie between the usual sizes, so a machine that reports a little less than its
    // nominal memory keeps its label: 15.5 GiB is below 24 and gives "16".
    return ladder(bytes / double(1LL << 30), {{6, "4"}, {12, "8"}, {24, "16"}, {48, "32"}}, "64+");
}
