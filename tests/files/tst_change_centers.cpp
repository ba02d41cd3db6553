// The two change centers: bursts coalesce into one signal 600 ms after the last report, keys are
// independent, every spelling of a local folder is one key, and reports from workers arrive on
// the GUI thread. Timings carry a tolerance for a loaded machine.

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/RemoteChangeCenter.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>
#include "support/QtestEntry.h"

namespace tst_change_centers {

namespace {

// One arrival: when (ms after the test's clock started), what, and on which thread.
struct Arrival {
    qint64 at;
    QStringList values;
    bool onGuiThread;
};

class Recorder : public QObject {
public:
    explicit Recorder(QElapsedTimer& clock) : clock_(clock) {
        connect(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange, this,
                [this](QUuid id, QString path) {
                    add({uuidText(id), path});
                });
        connect(&LocalChangeCenter::shared(), &LocalChangeCenter::localDidChange, this,
                [this](QString directory) { add({directory}); });
    }
    QList<Arrival> arrivals;

private:
    void add(const QStringList& values) {
        arrivals.append({clock_.elapsed(), values, QThread::currentThread() == qApp->thread()});
    }
    QElapsedTimer& clock_;
};

// Runs the event loop until `ms` after the clock's start.
void runUntil(const QElapsedTimer& clock, qint64 ms) {
    while (clock.elapsed() < ms) QTest::qWait(int(std::min<qint64>(20, ms - clock.elapsed())));
}

}  // namespace

class ChangeCentersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        QVERIFY(suite.setBool(QStringLiteral("debugLogging"), true));
        QVERIFY(suite.setBool(LogCategories::switchKey(LogCategory::app), true));
    }

    // Three reports at 0, 0.3 and 0.5 s: one signal about 1.1 s after the first, with the third
    // path. A loaded machine may run a step late; the signal must then still come 600 ms after
    // the last report, never before.
    void aBurstIsOneSignalWithTheLatestPath() {
        orveltest::JournalSink sink;
        QElapsedTimer clock;
        clock.start();
        Recorder r(clock);
        const QUuid id = QUuid::createUuid();
        qint64 last = 0;
        const QString paths[] = {QStringLiteral("/one"), QStringLiteral("/two"), QStringLiteral("/three")};
        const qint64 when[] = {0, 300, 500};
        for (int i = 0; i < 3; ++i) {
            runUntil(clock, when[i]);
            last = clock.elapsed();
            RemoteChangeCenter::noteChange(id, paths[i]);
        }
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), 1, 10000);
        runUntil(clock, last + 1500);
        QCOMPARE(r.arrivals.size(), 1);
        QCOMPARE(r.arrivals[0].values, QStringList({uuidText(id), QStringLiteral("/three")}));
        QVERIFY2(r.arrivals[0].at >= last + 590, qPrintable(QString::number(r.arrivals[0].at)));
        if (last < 560) QVERIFY2(r.arrivals[0].at < 1100 + 400, qPrintable(QString::number(r.arrivals[0].at)));
        const QStringList lines = sink.messages();
        QVERIFY2(lines.contains(QStringLiteral("remote changed: ") + uuidText(id) + QStringLiteral(" /three")),
                 qPrintable(lines.join('\n')));
        QCOMPARE(uuidText(id).size(), 36);
        QCOMPARE(uuidText(id), uuidText(id).toUpper());
    }

    // Two connections 0.1 s apart: two signals, each about 600 ms after its own report; empty and
    // "/" paths arrive as given.
    void connectionsAreIndependentAndPathsArriveAsGiven() {
        QElapsedTimer clock;
        clock.start();
        Recorder r(clock);
        const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
        RemoteChangeCenter::noteChange(a, QString());
        const qint64 aAt = clock.elapsed();
        runUntil(clock, 100);
        const qint64 bAt = clock.elapsed();
        RemoteChangeCenter::noteChange(b, QStringLiteral("/"));
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), 2, 10000);
        QCOMPARE(r.arrivals[0].values, QStringList({uuidText(a), QString()}));
        QCOMPARE(r.arrivals[1].values, QStringList({uuidText(b), QStringLiteral("/")}));
        QVERIFY(r.arrivals[0].at >= aAt + 590);
        QVERIFY(r.arrivals[1].at >= bAt + 590);
    }

    // "./", "../" and a symbolic link to the folder are one key with its plain path; a second
    // folder is another key; a report from a worker arrives on the GUI thread.
    void everySpellingOfOneFolderIsOneKey() {
        orveltest::JournalSink sink;
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString real = QDir(tmp.path()).canonicalPath() + QStringLiteral("/real");
        const QString other = QDir(tmp.path()).canonicalPath() + QStringLiteral("/other");
        QVERIFY(QDir().mkpath(real + QStringLiteral("/sub")) && QDir().mkpath(other));
        QVERIFY(QFile::link(real, tmp.path() + QStringLiteral("/link")));

        QElapsedTimer clock;
        clock.start();
        Recorder r(clock);
        LocalChangeCenter::noteChange(real + QStringLiteral("/."));
        LocalChangeCenter::noteChange(real + QStringLiteral("/sub/.."));
        LocalChangeCenter::noteChange(tmp.path() + QStringLiteral("/link"));
        std::thread worker([&] { LocalChangeCenter::noteChange(real); });
        worker.join();
        LocalChangeCenter::noteChange(other);
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), 2, 10000);
        QTest::qWait(LocalChangeCenter::debounceMs + 300);
        QCOMPARE(r.arrivals.size(), 2);
        QStringList folders{r.arrivals[0].values.at(0), r.arrivals[1].values.at(0)};
        folders.sort();
        QCOMPARE(folders, QStringList({other, real}));
        QVERIFY(r.arrivals[0].onGuiThread && r.arrivals[1].onGuiThread);
        QVERIFY2(sink.messages().contains(QStringLiteral("local changed: ") + real),
                 qPrintable(sink.messages().join('\n')));

        // A folder that is not there yet keys on its resolved parent with the rest cleaned.
        QCOMPARE(LocalChangeCenter::normalizedDirectory(tmp.path() + QStringLiteral("/link/new/../made")),
                 real + QStringLiteral("/made"));
    }

    // A remote report from a worker thread is delivered on the GUI thread.
    void aRemoteReportFromAWorkerArrivesOnTheGuiThread() {
        QElapsedTimer clock;
        clock.start();
        Recorder r(clock);
        const QUuid id = QUuid::createUuid();
        std::thread worker([&] { RemoteChangeCenter::noteChange(id, QStringLiteral("/w")); });
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(r.arrivals.size(), 1, 10000);
        QVERIFY(r.arrivals[0].onGuiThread);
    }
};

ORVEL_QTEST_ENTRY(files_change_centers) {
    orveltest::isolateHome();
    QCoreApplication app(argc, argv);
    ChangeCentersTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_change_centers

#include "tst_change_centers.moc"
