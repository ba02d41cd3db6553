#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class QObject;
class QWindow;

// How long the launch takes: named marks in milliseconds since the process started, reported
// once per launch (StartupTiming, and SlowStartup when the first frame took 8 s or more) after
// the first frame following the first window, or by the time-out at the latest. Marks may come
// from any thread; the observers live on the GUI thread; the report runs on a worker.
class StartupTrace {
public:
    using Mark = QPair<QString, qint64>;

    struct Machine {
        qint64 cpuMs = 0;
        long cores = 0;
        QString arch;
        std::optional<double> secondsSinceBoot;
        double memoryBytes = 0;
    };

    // Everything outside the trace, so a test can give exact values.
    struct Seams {
        // Milliseconds since the process started.
        std::function<qint64()> clock;
        // The start of the process, for the first-launch test.
        std::function<QDateTime()> processStart;
        std::function<bool()> testOrEphemeral;
        std::function<std::optional<QDateTime>()> firstLaunchDate;
        std::function<Machine()> machine;
        std::function<void(const QString&, const AnalyticsParameters&)> send;
        std::function<void(const QString&)> log;
        // "settings", "main" or "other"; asked on the GUI thread.
        std::function<QString(QWindow*)> windowKind;
        int timeoutMs = 30000;
        static Seams ofProcess();
    };

    static constexpr int maxMarks = 24;
    static constexpr qint64 maxMs = 600000;

    // The process-wide trace, made on first use and never destroyed.
    static StartupTrace& shared();

    StartupTrace();
    explicit StartupTrace(Seams seams);
    ~StartupTrace();
    StartupTrace(const StartupTrace&) = delete;
    StartupTrace& operator=(const StartupTrace&) = delete;

    // GUI thread, once (later calls do nothing): marks "Runtime"; outside a test or ephemeral run it also queues "Launch"
    // for the first turn of the event loop, watches for the first window and arms the time-out.
    void begin();
    // Any thread. Dropped once 24 are kept or after the report.
    void mark(const QString& name);
    qint64 millisecondsSinceProcessStart() const;
    static QString sinceLastLaunchBucket(std::optional<double> seconds) { return ::sinceLastLaunchBucket(seconds); }
    void setSinceLastLaunch(const QString& label);
    std::optional<QDateTime> firstWindowTime() const;
    // At most once per launch; any thread.
    void report();

    QList<Mark> marks() const;
    bool hasReported() const;
    // Blocks until the report started from the first frame, if any, has run.
    void waitForWorker();

    // The parameters of the report, from a copy of the marks.
    static AnalyticsParameters timingParameters(const QList<Mark>& marks);
    static QList<Mark> largestGaps(const QList<Mark>& marks, int k);
    static AnalyticsParameters slowStartParameters(const AnalyticsParameters& timing, const QList<Mark>& marks);
    static QString secondsBucket(qint64 ms);
    static QString sinceBootBucket(double seconds);
    static QString ramBucket(double bytes);
    static Machine machineOfProcess();

private:
    void firstWindow(QWindow* window);
    void firstFrame();
    void removeObservers();

    Seams seams_;
    mutable std::mutex lock_;
    std::condition_variable reportedChanged_;
    QList<Mark> marks_;
    bool reported_ = false;
    bool rendered_ = false;
    bool stopping_ = false;
    bool begun_ = false;  // GUI thread
    std::optional<QDateTime> windowShownAt_;
    std::optional<QString> windowKind_;
    std::optional<QString> sinceLastLaunch_;
    QPointer<QObject> observers_;  // GUI thread
    QThreadPool pool_;
};
