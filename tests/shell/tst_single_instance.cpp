// Two launches of the app on one library: the second brings the first one's window to the
// front and ends without bringing anything up of its own, while the first keeps running; a lock
// left by a killed app is taken over.

#include "support/ReadOnlyMount.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include "support/QtestEntry.h"

namespace tst_single_instance {

namespace {

QString storeFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Orvel"); }

QString lockPath() { return storeFolder() + QStringLiteral("/default.store.lock"); }

// The process id the lock file names; 0 when there is none.
qint64 lockHolder() {
    QFile f(lockPath());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readLine().trimmed().toLongLong();
}

// The test's library, the offscreen platform, no real keyring, and freed memory overwritten: for
// the app and the tool.
QProcessEnvironment appEnvironment(const QString& socketName = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ORVEL_EPHEMERAL_STORE"));
    env.remove(QStringLiteral("ORVEL_SOCKET_NAME"));
    if (!socketName.isEmpty()) env.insert(QStringLiteral("ORVEL_SOCKET_NAME"), socketName);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/orvel-test-bus"));
    // Freed memory is overwritten, so a quit that reads what it already freed crashes every time.
    env.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
    return env;
}

// An app on the test's library, on the offscreen platform, kept away from any real keyring.
void startApp(QProcess& process, const QString& socketName = {}) {
    process.setProcessEnvironment(appEnvironment(socketName));
    process.setProgram(QStringLiteral(ORVEL_APP_PATH));
    process.start();
    QVERIFY2(process.waitForStarted(60000), qPrintable(process.errorString()));
}

// Waits until the running app holds the library (its id in the lock file and the store there).
bool waitUntilHolding(QProcess& process) {
    const QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired()) {
        if (lockHolder() == process.processId() && QFileInfo::exists(storeFolder() + QStringLiteral("/default.store")))
            return true;
        if (process.waitForFinished(50)) return false;
    }
    return false;
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(30000);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aSecondLaunchOnTheSameLibrarySaysSoAndEnds() {
        QProcess first;
        startApp(first);
        QVERIFY2(waitUntilHolding(first), first.readAllStandardError().constData());
        // The lock is private like the store beside it.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(lockPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);

        QProcess second;
        startApp(second);
        const bool ended = second.waitForFinished(90000);
        if (!ended) stop(second);
        QVERIFY2(ended, "the second app kept running beside the first");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        // It reached the first one, which raised its window and said so.
        const QByteArray said = second.readAllStandardError();
        QVERIFY2(said.contains("Orvel is already running with this library; its window was brought to the front."),
                 said.constData());
        QCOMPARE(second.exitCode(), 0);
        // The first one still runs and still holds the library.
        QVERIFY2(!first.waitForFinished(200), "the first app ended");
        QCOMPARE(lockHolder(), first.processId());

        // Killed, the first leaves its lock file behind; the next launch takes it over.
        stop(first);
        QVERIFY(QFileInfo::exists(lockPath()));
        QProcess third;
        startApp(third);
        const bool holding = waitUntilHolding(third);
        const QByteArray thirdSaid = third.state() == QProcess::Running ? QByteArray() : third.readAllStandardError();
        stop(third);
        QVERIFY2(holding, thirdSaid.constData());
    }

    // A first app that holds the library but cannot answer (stopped) leaves the second with its
    // "already running" dialog; SIGTERM ends that one, as a session that ends sends it.
    void theAlreadyRunningDialogEndsOnSigterm() {
        QProcess first;
        startApp(first);
        QVERIFY2(waitUntilHolding(first), first.readAllStandardError().constData());
        ::kill(pid_t(first.processId()), SIGSTOP);
        QProcess second;
        startApp(second);
        QByteArray said;
        const QDeadlineTimer deadline(90000);
        while (!said.contains("Orvel is already running with this library\n") && !deadline.hasExpired() &&
               second.state() == QProcess::Running) {
            second.waitForReadyRead(100);
            said += second.readAllStandardError();
        }
        const bool asked = said.contains("Orvel is already running with this library\n");
        // The dialog's loop runs once it is shown; a signal before that waits in the pipe.
        ::kill(pid_t(second.processId()), SIGTERM);
        const bool ended = second.waitForFinished(60000);
        if (!ended) stop(second);
        ::kill(pid_t(first.processId()), SIGCONT);
        stop(first);
        QVERIFY2(asked, said.constData());
        QVERIFY2(ended, "the second app's dialog kept it running after SIGTERM");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
    }

    // In a library folder that cannot be written the lock lives in the cache folder: the first
    // launch holds it there with the library open read-only, and a second launch reaches it.
    void aSecondLaunchOnAReadOnlyLibraryReachesTheFirst() {
        if (!QFileInfo::exists(storeFolder() + QStringLiteral("/default.store"))) {
            QProcess maker;
            startApp(maker);
            const bool made = waitUntilHolding(maker);
            ::kill(pid_t(maker.processId()), SIGTERM);
            QVERIFY(maker.waitForFinished(90000) || (stop(maker), false));
            QVERIFY(made);
        }
        orveltest::ReadOnlyMount readOnly(storeFolder());
        if (!readOnly.isMounted()) QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + readOnly.error()));
        const QString instances = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/Orvel/Instances");
        QProcess first;
        startApp(first);
        auto holder = [&]() -> qint64 {
            for (const QFileInfo& lock : QDir(instances).entryInfoList({QStringLiteral("*.lock")}, QDir::Files)) {
                QFile f(lock.filePath());
                if (f.open(QIODevice::ReadOnly)) return f.readLine().trimmed().toLongLong();
            }
            return 0;
        };
        const QDeadlineTimer deadline(90000);
        while (holder() != first.processId() && !deadline.hasExpired() && !first.waitForFinished(50)) {
        }
        QVERIFY2(holder() == first.processId(), first.readAllStandardError().constData());

        QProcess second;
        startApp(second);
        const bool ended = second.waitForFinished(90000);
        if (!ended) stop(second);
        const QByteArray said = second.readAllStandardError();
        stop(first);
        QVERIFY2(ended, "the second app kept running beside the first");
        QVERIFY2(said.contains("Orvel is already running with this library; its window was brought to the front."),
                 said.constData());
        QCOMPARE(second.exitCode(), 0);
    }

    // SIGTERM and SIGINT end the app without asking, with status 0; the next start in that home
    // opens the same library. Under the default socket name the app leaves the agent-access
    // level beside the library (both endpoints are off by default); under another, no file.
    // The window comes up without the hidden web page's engine, the SMB client, the HEIC
    // decoder, DuckDB, the ODBC driver manager, the PostgreSQL and MariaDB clients, libcurl,
    // libssh, libgit2, Qt's image-format plugins, the Secret Service's client and the GIO and
    // GObject libraries under it, and the property-list reader: each loads with its first use.
    void theAppStartsWithoutTheLibrariesOfLaterUses() {
        const QString access = storeFolder() + QStringLiteral("/agent-access");
        QFile::remove(access);
        QProcess app;
        startApp(app);
        QVERIFY2(waitUntilHolding(app), app.readAllStandardError().constData());
        // Written by the launch just before the window shows; the window and the steps after the
        // launch then get a moment.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(access); }, 90000));
        QTest::qWait(1000);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Widgets"));
        for (const char* later :
             {"libQt6WebEngine", "libsmbclient", "libheif", "libduckdb", "libodbc", "libpq.", "libmariadb", "libcurl",
              "libgit2", "libssh.", "/imageformats/", "libsecret-1", "libgio-2.0", "libgobject-2.0", "libplist"})
            QVERIFY2(!mapped.contains(later), later);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(90000) || (stop(app), false));
        QCOMPARE(app.exitCode(), 0);
    }

    void aTerminationSignalQuitsCleanly() {
        const QString access = storeFolder() + QStringLiteral("/agent-access");
        for (const int signalNumber : {SIGTERM, SIGINT}) {
            QFile::remove(access);
            const bool ownSocketName = signalNumber == SIGINT;
            QProcess app;
            startApp(app, ownSocketName ? QStringLiteral("other.sock") : QString());
            QVERIFY2(waitUntilHolding(app), app.readAllStandardError().constData());
            QFile marker(storeFolder() + QStringLiteral("/default.store"));
            const QDateTime created = QFileInfo(marker).birthTime();
            ::kill(pid_t(app.processId()), signalNumber);
            const bool ended = app.waitForFinished(90000);
            if (!ended) stop(app);
            QVERIFY2(ended, "the app kept running after the signal");
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
            // The signal is taken in the event loop, so start-up ran to its end.
            if (ownSocketName) {
                QVERIFY(!QFileInfo::exists(access));
            } else {
                QFile level(access);
                QVERIFY(level.open(QIODevice::ReadOnly));
                QCOMPARE(level.readAll(), QByteArray("never"));
            }

            QProcess next;
            startApp(next);
            const bool holding = waitUntilHolding(next);
            const QByteArray said = next.state() == QProcess::Running ? QByteArray() : next.readAllStandardError();
            QCOMPARE(QFileInfo(marker).birthTime(), created);
            ::kill(pid_t(next.processId()), SIGTERM);
            QVERIFY(next.waitForFinished(90000) || (stop(next), false));
            QVERIFY2(holding, said.constData());
            QCOMPARE(next.exitCode(), 0);
        }
    }

    // The start takes the library's lock early, while the application is still being made: a
    // signal the moment the lock is held still quits through the event loop and frees the lock.
    void aSignalTheMomentTheLibraryIsHeldQuitsCleanly() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            QProcess app;
            startApp(app);
            const QDeadlineTimer deadline(90000);
            while (lockHolder() != app.processId() && app.state() == QProcess::Running && !deadline.hasExpired())
                QThread::usleep(100);
            QVERIFY2(lockHolder() == app.processId(), app.readAllStandardError().constData());
            ::kill(pid_t(app.processId()), SIGTERM);
            const bool ended = app.waitForFinished(90000);
            if (!ended) stop(app);
            QVERIFY2(ended, "the app kept running after the signal");
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
            QCOMPARE(lockHolder(), qint64(0));
        }
    }

    // The tool asking the moment the app starts: both end cleanly every time, whichever of the
    // two launches (this one or the tool's own in the background) comes to hold the library.
    void theToolAskingAStartingAppEndsCleanly() {
        // The socket on, and the tool allowed to start the app.
        QFile prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Orvel/defaults.json"));
        QVERIFY(QDir().mkpath(QFileInfo(prefs).path()) && prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        prefs.write(R"({"cliSocketEnabled": true, "automation.helperLaunchesApp": true})");
        prefs.close();
        for (int round = 0; round < 20; ++round) {
            // Access the tool may start the app for, as the issue's run had.
            QFile access(storeFolder() + QStringLiteral("/agent-access"));
            QVERIFY(QDir().mkpath(storeFolder()) && access.open(QIODevice::WriteOnly | QIODevice::Truncate));
            access.write("always");
            access.close();
            QProcess app;
            startApp(app);
            QProcess tool;
            tool.setProcessEnvironment(appEnvironment());
            tool.start(QStringLiteral(ORVEL_CLI_BINARY), {QStringLiteral("ping")});
            QVERIFY2(tool.waitForStarted(60000), qPrintable(tool.errorString()));
            const bool answered = tool.waitForFinished(60000);
            if (!answered) stop(tool);
            const QByteArray toolSaid = tool.readAllStandardError();
            // The app that holds the library is asked to quit; the other one hands over and ends
            // by itself (a signal before its start installed the handler would kill it outright).
            const QDeadlineTimer settled(90000);
            while (app.state() == QProcess::Running && lockHolder() != app.processId() && !settled.hasExpired())
                app.waitForFinished(50);
            if (app.state() == QProcess::Running) ::kill(pid_t(app.processId()), SIGTERM);
            const bool ended = app.state() == QProcess::NotRunning || app.waitForFinished(90000);
            if (!ended) stop(app);
            // A launch by the tool that took the library over is ended here too, by its id.
            const QDeadlineTimer deadline(90000);
            for (qint64 holder = lockHolder(); holder != 0 && !deadline.hasExpired(); holder = lockHolder()) {
                ::kill(pid_t(holder), SIGTERM);
                QThread::msleep(50);
            }
            const QByteArray round_ = QByteArray::number(round) + ": ";
            QVERIFY2(answered, QByteArray(round_ + "the tool did not end").constData());
            QVERIFY2(tool.exitStatus() == QProcess::NormalExit, QByteArray(round_ + toolSaid).constData());
            QVERIFY2(!toolSaid.contains("exited before opening its control socket"),
                     QByteArray(round_ + toolSaid).constData());
            QVERIFY2(ended, QByteArray(round_ + "the app kept running after the signal").constData());
            QVERIFY2(app.exitStatus() == QProcess::NormalExit,
                     QByteArray(round_ + app.readAllStandardError() + " tool: " + QByteArray::number(tool.exitCode()) +
                                toolSaid + tool.readAllStandardOutput().left(300))
                         .constData());
            QCOMPARE(app.exitCode(), 0);
            QCOMPARE(lockHolder(), qint64(0));
        }
        prefs.remove();
    }
};

ORVEL_QTEST_ENTRY(shell_single_instance) {
    orveltest::isolateHome();
    QCoreApplication app(argc, argv);
    SingleInstanceTest t;
    const int rc = QTest::qExec(&t, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace tst_single_instance

#include "tst_single_instance.moc"
