#pragma once

// A started monitor with the app active, a shown window named "main…" without an active
// connection, the first window 10 s back, and the journal read through a socket of the test's.

#include "common/JournalWriter.h"
#include "common/prefs/OrvelPreferences.h"
#include "support/TestEnv.h"
#include "support_session.h"
#include "telemetry/sessions/PowerEvents.h"
#include "telemetry/sessions/ProcessQueries.h"
#include "telemetry/sessions/SessionMonitor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

namespace sessiontest {

// The uptime clock's last reading on the calling thread. The monitor reads the uptime clock
// and then the continuous one, both when it sends a ping and when the answer comes; the rig's
// continuous clock is that very reading plus an offset the test moves, so being descheduled
// between the two reads can never look like time spent asleep.
inline thread_local double lastUptimeReading = 0;

// One held ping: how long the test kept the main thread from answering and how long the
// monitor measured from sending the ping to the answer, both by the monitor's uptime clock.
// Negative when no ping came or no answer was handled.
struct Held {
    double held = -1;
    double measured = -1;
};

class HangRig {
public:
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> debugger = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<double>> continuousOffset = std::make_shared<std::atomic<double>>(0.0);
    // Milliseconds added to the wall clock, to date an action before a ping.
    std::shared_ptr<std::atomic<qint64>> wallClockOffset = std::make_shared<std::atomic<qint64>>(0);
    std::unique_ptr<SessionMarkerStore> store;
    std::unique_ptr<JournalSink> journal;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<SessionMonitor> monitor;

    // False when the rig could not be brought up.
    bool setUp(const QString& name) {
        const QString home = QString::fromStdString(orveltest::testHome());
        const QString dir = home + QStringLiteral("/hangs/") + name;
        QDir(dir).removeRecursively();
        store = std::make_unique<SessionMarkerStore>(dir);
        journal = std::make_unique<JournalSink>(home + QStringLiteral("/journal-") + name);
        JournalWriter::shared().setSocketPath(journal->path);
        auto& suite = OrvelPreferences::shared().defaults();
        suite.setBool(QStringLiteral("debugLogging"), true);
        suite.setBool(QStringLiteral("log.enabled.app"), true);
        analytics->firstWindow = QDateTime::currentDateTimeUtc().addSecs(-10);

        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("mainWindow"));
        window->resize(200, 100);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, 15000)) return false;

        SessionMonitor::Seams seams;
        seams.analytics = analytics;
        seams.host = host;
        seams.applicationActive = [a = active] { return a->load(); };
        seams.observeApplicationState = false;
        seams.debuggerAttached = [d = debugger] { return d->load(); };
        seams.uptime = [] { return lastUptimeReading = ProcessQueries::uptimeSeconds(); };
        const double bootOffset = ProcessQueries::continuousSeconds() - ProcessQueries::uptimeSeconds();
        seams.continuous = [o = continuousOffset, bootOffset] { return lastUptimeReading + bootOffset + o->load(); };
        seams.now = [o = wallClockOffset] { return QDateTime::currentDateTimeUtc().addMSecs(o->load()); };
        seams.makePowerEvents = [] { return std::unique_ptr<PowerEvents>(); };
        monitor = std::make_unique<SessionMonitor>(seams);
        monitor->activate(*store);
        // One ping answered, so the window in front is known.
        return journal->bound &&
               QTest::qWaitFor([&] { return monitor->snapshot().lastSurface == QLatin1String("home"); }, 30000);
    }

    ~HangRig() {
        if (monitor) monitor->end();
        JournalWriter::shared().setSocketPath(JournalWriter::defaultSocketPath());
    }

    // Waits for a fresh ping, then keeps the main thread from answering it until the
    // monitor's clock says `seconds` have passed since it was sent (or until `until` says so),
    // calling `during` with the seconds so far. The answer is let through at once and the
    // call returns when it has been handled.
    // With drainFirst false, a ping the test just had sent is the one held.
    Held holdMainThread(double seconds, const std::function<void(double)>& during = {},
                        const std::function<bool(double)>& until = {}, bool drainFirst = true) {
        // From here on the main thread handles no events, so the ping seen outstanding stays
        // unanswered until the hold is over.
        if (drainFirst) QCoreApplication::processEvents();
        QElapsedTimer wait;
        wait.start();
        SessionMonitor::Snapshot s = monitor->snapshot();
        while (!s.pingOutstanding) {
            if (wait.elapsed() > 30000) return {};  // no ping came
            QThread::msleep(1);
            s = monitor->snapshot();
        }
        const double sent = s.pingSentUptime.value_or(0);
        const quint64 handled = s.pingsHandled;
        const auto sinceSent = [sent] { return ProcessQueries::uptimeSeconds() - sent; };
        for (;;) {
            const double h = sinceSent();
            if (h >= seconds || (until && until(h))) break;
            if (during) during(h);
            // Short naps close to the end, so the hold overshoots as little as the machine lets it.
            QThread::usleep(qBound<unsigned long>(200, (unsigned long)((seconds - h) * 1e6 / 2), 5000));
        }
        Held result;
        result.held = sinceSent();
        QCoreApplication::processEvents();  // the answer
        if (!QTest::qWaitFor(
                [&] {
                    const SessionMonitor::Snapshot after = monitor->snapshot();
                    if (after.pingsHandled <= handled) return false;
                    // Only the held ping can have been answered since: its measurement.
                    if (after.pingsHandled == handled + 1) result.measured = after.lastPingSeconds.value_or(-3);
                    return true;
                },
                30000))
            result.measured = -2;  // no answer
        return result;
    }

    std::optional<SessionMarker> marker() const {
        QFile f(store->markerPath(qint32(::getpid())));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return SessionMarker::decode(f.readAll());
    }

    QStringList hangLines() {
        QStringList out;
        for (const QString& m : journal->messages())
            if (m.startsWith(QLatin1String("hang: "))) out << m;
        return out;
    }
};

}  // namespace sessiontest
