#pragma once

// A started monitor with the app active, a shown window named "main…" without an active
// connection, the first window 10 s back, and the journal read through a socket of the test's.

#include "common/JournalWriter.h"
#include "common/OrvelPreferences.h"
#include "support/TestEnv.h"
#include "support_session.h"
#include "telemetry/PowerEvents.h"
#include "telemetry/ProcessQueries.h"
#include "telemetry/SessionMonitor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

namespace sessiontest {

class HangRig {
public:
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> debugger = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<double>> continuousOffset = std::make_shared<std::atomic<double>>(0.0);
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
        if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == window.get(); }, 3000)) return false;

        SessionMonitor::Seams seams;
        seams.analytics = analytics;
        seams.host = host;
        seams.applicationActive = [a = active] { return a->load(); };
        seams.observeApplicationState = false;
        seams.debuggerAttached = [d = debugger] { return d->load(); };
        seams.continuous = [o = continuousOffset] { return ProcessQueries::continuousSeconds() + o->load(); };
        seams.makePowerEvents = [] { return std::unique_ptr<PowerEvents>(); };
        monitor = std::make_unique<SessionMonitor>(seams);
        monitor->activate(*store);
        // One ping answered, so the window in front is known.
        return journal->bound &&
               QTest::qWaitFor([&] { return monitor->snapshot().lastSurface == QLatin1String("home"); }, 5000);
    }

    ~HangRig() {
        if (monitor) monitor->end();
        JournalWriter::shared().setSocketPath(JournalWriter::defaultSocketPath());
    }

    // Waits for a fresh ping, then keeps the main thread from answering it for the given
    // time (or until `until` says so), calling `during` with the seconds held so far. Returns
    // once the answer has been handled, with the seconds held.
    // With drainFirst false, a ping the test just had sent is the one held.
    double holdMainThread(double seconds, const std::function<void(double)>& during = {},
                          const std::function<bool(double)>& until = {}, bool drainFirst = true) {
        // From here on the main thread handles no events, so the first ping seen outstanding
        // was sent at most a poll ago and stays unanswered until the hold is over.
        if (drainFirst) QCoreApplication::processEvents();
        QElapsedTimer wait;
        wait.start();
        while (!monitor->snapshot().pingOutstanding) {
            QThread::msleep(1);
            if (wait.elapsed() > 15000) return -1;  // no ping came
        }
        const quint64 handled = monitor->snapshot().pingsHandled;
        QElapsedTimer held;
        held.start();
        for (;;) {
            const double s = double(held.nsecsElapsed()) / 1e9;
            if (s >= seconds || (until && until(s))) break;
            if (during) during(s);
            QThread::msleep(5);
        }
        const double total = double(held.nsecsElapsed()) / 1e9;
        if (!QTest::qWaitFor([&] { return monitor->snapshot().pingsHandled > handled; }, 15000)) return -2;  // no answer
        return total;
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
