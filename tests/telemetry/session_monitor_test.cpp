/*
 * Drives a SessionMonitor through start, event counting, sleep, power-off and end, and checks what
 * it leaves behind: the marker file on disk, the events handed to a recording analytics object and
 * the fields of snapshot(). Rig supplies the replaceable parts, and a test steers the running
 * monitor through the shared objects the rig still holds. Tests that need a started monitor give
 * it a fresh folder and wait, because part of the start runs off the main thread. The last part
 * plays logind on a private bus, so sleep and shutdown signals travel over real D-Bus.
 */
#include "support/TestEnv.h"
#include "support_session.h"
#include "telemetry/sessions/PowerEvents.h"
#include "telemetry/sessions/SessionMonitor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace session_monitor_test {

using sessiontest::RecordingAnalytics;
using sessiontest::TestHost;

namespace {

// Only clears the folder and does not create it, so whatever uses the path has to. Clearing
// matters because markers or a last-launch record from a previous run would change what a start
// reports.
QString freshFolder(const QString& name) {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/monitor/") + name;
    QDir(path).removeRecursively();
    return path;
}

// Looks up the marker by this process's own id, which is the one the monitor under test writes. A
// marker planted under another pid is not seen here.
std::optional<SessionMarker> markerOnDisk(const SessionMarkerStore& store) {
    QFile f(store.markerPath(qint32(::getpid())));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return SessionMarker::decode(f.readAll());
}

// The analytics, host and active flag are shared with the monitor, so changes made after make()
// still reach it. The power and now functions are copied by make(), so they must be set before it
// is called. By default there are no power events, and an empty now is passed on as it is.
struct Rig {
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    std::function<std::unique_ptr<PowerEvents>()> power = [] { return std::unique_ptr<PowerEvents>(); };
    std::function<QDateTime()> now;

    // A host passed in replaces the rig's own, and later changes to rig.host then have no effect
    // on that monitor.
    std::unique_ptr<SessionMonitor> make(std::shared_ptr<SessionMonitorHost> otherHost = nullptr) {
        SessionMonitor::Seams s;
        s.analytics = analytics;
        s.host = otherHost ? otherHost : host;
        s.now = now;
        // Captures the shared_ptr by value, so the flag lives as long as the monitor's copy of
        // this function, and the atomic load may come from another thread.
        s.applicationActive = [a = active] { return a->load(); };
        // With this off, the tests report activity changes themselves through
        // applicationActiveChanged, and the real focus of the test windows does not disturb the
        // timer counts.
        s.observeApplicationState = false;
        s.makePowerEvents = power;
        return std::make_unique<SessionMonitor>(s);
    }
};

// Activates and waits until the start has run and the observers are in.
void activate(SessionMonitor& monitor, const SessionMarkerStore& store) {
    monitor.activate(store);
    // Waits for both conditions, as the snapshot and the file are separate signs of a start that
    // is partly done on another thread. ASSERT_TRUE needs a void function and on failure returns
    // from this helper only.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return monitor.snapshot().started && QFile::exists(store.markerPath(::getpid())); }, 30000));
    // Delivers what the start has posted to the main thread, so that callers see its effects in
    // the next snapshot.
    QCoreApplication::processEvents();
}

}  // namespace

TEST(SessionMonitor, StartReportsEarlierSessionsThenWritesTheMarker) {
    const SessionMarkerStore store(freshFolder("start"));
    SessionMarker dead;
    dead.version = "0.9";
    // Differs from this process's id, so the planted marker and the one the monitor writes have
    // different paths and do not overwrite each other.
    dead.pid = 0;
    dead.start = dead.processStart = dead.lastBeat = QDateTime::currentDateTimeUtc().addSecs(-120);
    ASSERT_TRUE(store.write(dead));
    // Set before activation because the marker written by the start records it. It differs from
    // the planted 0.9, so mixing up the two sessions would show.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.1"));

    Rig rig;
    rig.analytics->crashReporting = true;
    *rig.active = false;
    auto monitor = rig.make();
    activate(*monitor, store);

    const auto reports = rig.analytics->sent("PreviousSessionUnclean");
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].parameters.value("PrevVersion"), "0.9");
    EXPECT_TRUE(QFile::exists(store.lastLaunchPath()));
    // The start hands over the time since the last launch even when there is none: the flag shows
    // that the call came, while the optional stays empty because the folder was cleared.
    EXPECT_TRUE(rig.analytics->sinceLastLaunchGiven);
    EXPECT_FALSE(rig.analytics->sinceLastLaunch.has_value()) << "first launch in this folder";

    const auto onDisk = markerOnDisk(store);
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->version, "2.0.1");
    EXPECT_EQ(onDisk->pid, ::getpid());
    EXPECT_TRUE(onDisk->crashReporting);
    EXPECT_FALSE(onDisk->powerOff);
    EXPECT_FALSE(onDisk->hungSince.has_value());
    EXPECT_TRUE(onDisk->peakMemoryMB.has_value());
    // Both sides go through formatDate, so precision that the format drops cannot make them
    // differ.
    EXPECT_EQ(SessionMarker::formatDate(onDisk->processStart), SessionMarker::formatDate(monitor->processStart()));

    // Inactive at start: no watch timer until the app becomes active; made anew each time.
    auto s = monitor->snapshot();
    EXPECT_TRUE(s.heartbeatRunning);
    EXPECT_EQ(s.heartbeatInterval, 60000);
    EXPECT_FALSE(s.watchRunning);
    monitor->applicationActiveChanged(true);
    EXPECT_TRUE(monitor->snapshot().watchRunning);
    monitor->applicationActiveChanged(false);
    EXPECT_FALSE(monitor->snapshot().watchRunning);
    monitor->applicationActiveChanged(true);
    s = monitor->snapshot();
    EXPECT_TRUE(s.watchRunning);
    // Starting inactive makes no timer, the first activation makes one, deactivation stops it and
    // the second activation makes another, which gives 2. Restarting the old timer would leave the
    // count at 1.
    EXPECT_EQ(s.watchTimersMade, 2);

    // A second start in the same process does nothing.
    monitor->activate(store);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.analytics->sent("PreviousSessionUnclean").size(), 1);
    monitor->end();
}

TEST(SessionMonitor, EndSendsTheSummaryOnceAndRemovesTheMarker) {
    const SessionMarkerStore store(freshFolder("end"));
    Rig rig;
    auto monitor = rig.make();
    // Recorded before activation on purpose: counting does not wait for the start, and these two
    // must still appear as QueriesSucceeded 2 in the summary.
    monitor->recordEvent("QueryExecuted", {{"Outcome", "ok"}});
    monitor->recordEvent("QueryExecuted", {{"Outcome", "ok"}});
    activate(*monitor, store);
    monitor->recordEvent("FeatureUsed", {{"Feature", "edit-data"}});
    monitor->recordEvent("Connected", {});
    // A hang is not one of the expected counts below, so it must leave the summary as if it had
    // not been recorded.
    monitor->recordEvent("UIHang", {});

    monitor->end();
    // The second call must find the monitor ended and do nothing, which is why the summary and the
    // termination are each counted once below.
    monitor->end();
    const auto summaries = rig.analytics->sent("SessionSummary");
    ASSERT_EQ(summaries.size(), 1);
    auto expected = SessionMonitor::summaryParameters({{"QueriesSucceeded", 2}, {"ApplyChanges", 1}, {"Connected", 1}},
                                                      std::nullopt, 0);
    auto got = summaries[0].parameters;
    EXPECT_TRUE(got.contains("PeakMemoryMB"));
    // Peak memory varies from run to run, so its presence is checked first and it is then taken
    // out to match an expectation built with nullopt.
    got.remove("PeakMemoryMB");
    EXPECT_EQ(got, expected) << "all nine counters, 0 when never counted";
    EXPECT_EQ(rig.analytics->terminations.load(), 1);
    // Terminate and flush are alternatives. Terminate is offered here, so flush stays at 0; the
    // test with offersTerminate set to false shows the reverse.
    EXPECT_EQ(rig.analytics->flushes.load(), 0);
    EXPECT_FALSE(QFile::exists(store.markerPath(::getpid())));
    const auto s = monitor->snapshot();
    EXPECT_TRUE(s.ended);
    EXPECT_FALSE(s.heartbeatRunning);
    EXPECT_FALSE(s.watchRunning);
}

TEST(SessionMonitor, AnalyticsSwitchedOffMidSessionStillRemovesTheMarker) {
    const SessionMarkerStore store(freshFolder("off"));
    Rig rig;
    auto monitor = rig.make();
    activate(*monitor, store);
    // Switched off only after the marker is on disk, so end() has a file to remove but may send
    // nothing. The marker's removal therefore must not depend on analytics being active.
    rig.analytics->active = false;
    monitor->end();
    EXPECT_FALSE(QFile::exists(store.markerPath(::getpid()))) << "a clean end is never reported as unclean";
    EXPECT_TRUE(rig.analytics->events.isEmpty());
    EXPECT_EQ(rig.analytics->terminations.load() + rig.analytics->flushes.load(), 0);
    EXPECT_TRUE(monitor->snapshot().ended);
}

// Without activate() there is no store and no marker, yet the counters work and end() still sends
// them. The parameter values are text, hence "1" below.
TEST(SessionMonitor, NeverStartedStillSendsTheSummaryAndFlushesWithoutTerminate) {
    Rig rig;
    rig.analytics->offersTerminate = false;
    auto monitor = rig.make();
    monitor->recordEvent("ConnectionFailed", {});
    monitor->end();
    const auto summaries = rig.analytics->sent("SessionSummary");
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0].parameters.value("ConnectionFailed"), "1");
    EXPECT_EQ(rig.analytics->flushes.load(), 1);
    EXPECT_EQ(rig.analytics->terminations.load(), 0);
}

TEST(SessionMonitor, ActivationAtLaunchNeedsActiveAnalytics) {
    // The process-wide seam is the honest default here: analytics is not active.
    EXPECT_FALSE(AnalyticsSeam::shared()->isActive());
    EXPECT_FALSE(SessionMonitor::activateAtLaunch());
    EXPECT_FALSE(QDir(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Orvel/Sessions").exists());
    // Shows that the refusal above came from inactive analytics and not from the environment being
    // taken for a test run.
    EXPECT_FALSE(SessionMonitor::isTestOrEphemeralRun());
    EXPECT_EQ(SessionMonitorHost::shared()->frontWindow(), SessionMonitorHost::FrontWindow::none);
    EXPECT_FALSE(SessionMonitorHost::shared()->activeConnectionKind().has_value());
}

// Any of these variables, empty or not, marks a test or ephemeral run, and the monitor then stays
// off. Each is checked in a fresh process, since the answer is taken once per process.
TEST(SessionMonitorDeathTest, TestAndEphemeralRunsAreRecognised) {
    // The threadsafe style runs the test binary again for each child, so an answer already cached
    // in this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* var :
         {"ORVEL_EPHEMERAL_STORE", "XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"}) {
        SCOPED_TRACE(var);
        // The variable is set inside the child before the first query there. Both answers are
        // folded into the exit code: 0 only if the run is recognised and activateAtLaunch refuses,
        // otherwise 1.
        EXPECT_EXIT(
            {
                qputenv(var, "");
                std::exit(SessionMonitor::isTestOrEphemeralRun() && !SessionMonitor::activateAtLaunch() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(SessionMonitor, DestroyedWithASlowJobPendingFinishesItFirst) {
    const SessionMarkerStore store(freshFolder("teardown"));
    // The start's clock readings are slow, so it is still running when the monitor goes.
    std::atomic<int> queueReadings{0};
    // Declared after the counter, as is the monitor, so both are destroyed before the counter that
    // the clock function refers to.
    Rig rig;
    rig.now = [&queueReadings] {
        // Only readings taken off the main thread are counted and delayed by 300 ms. Main-thread
        // readings return at once, so the test itself is not slowed down.
        if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
            ++queueReadings;
            QThread::msleep(300);
        }
        return QDateTime::currentDateTimeUtc();
    };
    auto monitor = rig.make();
    monitor->activate(store);
    monitor->applicationActiveChanged(true);
    monitor->willSleep();
    monitor->didWake();
    // One reading off the main thread proves that the start is already running, not merely queued,
    // when the monitor is destroyed next.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queueReadings.load() > 0; }, 30000)) << "the start never began";
    // The destructor has to wait for the running start. As end() was not called, the marker stays
    // on disk and can be checked.
    monitor.reset();
    // The start ran to its end with the monitor whole: its marker is on disk, timers and all gone.
    const auto onDisk = markerOnDisk(store);
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->pid, ::getpid());
    const int after = queueReadings.load();
    QCoreApplication::processEvents();
    EXPECT_EQ(queueReadings.load(), after) << "nothing of the monitor runs once it is gone";
}

// --- surfaces ------------------------------------------------------------------------------

// The monitor itself reads no widget: it names the surface from the host's answer alone.
TEST(SessionMonitor, SurfaceFromTheHostsAnswer) {
    struct PlainHost : SessionMonitorHost {
        FrontWindow front = FrontWindow::none;
        std::optional<QString> kind;
        FrontWindow frontWindow() const override { return front; }
        std::optional<QString> activeConnectionKind() const override { return kind; }
    };
    using Front = SessionMonitorHost::FrontWindow;
    // The kind matters only when the main window is in front: "ssh" gives "ssh" there, but "modal"
    // behind a modal and "other" behind another window. With the main window, no kind means "home"
    // and an unlisted one such as "Teapot" falls back to "database".
    const struct {
        Front front;
        std::optional<QString> kind;
        const char* surface;
    } cases[] = {
        {Front::none, std::nullopt, "none"},
        {Front::modal, QStringLiteral("ssh"), "modal"},
        {Front::settings, std::nullopt, "settings"},
        {Front::main, std::nullopt, "home"},
        {Front::main, QStringLiteral("ssh"), "ssh"},
        {Front::main, QStringLiteral("s3"), "cloud-storage"},
        {Front::main, QStringLiteral("Teapot"), "database"},
        {Front::other, QStringLiteral("ssh"), "other"},
    };
    Rig rig;
    auto host = std::make_shared<PlainHost>();
    auto monitor = rig.make(host);
    for (const auto& c : cases) {
        host->front = c.front;
        host->kind = c.kind;
        EXPECT_EQ(monitor->currentSurface(), c.surface) << c.surface;
    }
    // The last case left the kind at "ssh", so this front would give "ssh" in an active app. The
    // flag alone turns the answer into "none".
    host->front = Front::main;
    *rig.active = false;
    EXPECT_EQ(monitor->currentSurface(), "none") << "an inactive app has nothing in front";
}

TEST(SessionMonitor, SurfaceInFront) {
    Rig rig;
    auto monitor = rig.make();
    // The window system activates windows asynchronously, so this waits up to 15 seconds and
    // returns false if the window did not become active.
    auto activateWindow = [](QWidget& w) {
        w.show();
        w.activateWindow();
        return QTest::qWaitFor([&] { return QApplication::activeWindow() == &w; }, 15000);
    };

    QWidget main;
    main.setObjectName("mainWindow");
    main.resize(300, 200);
    ASSERT_TRUE(activateWindow(main));
    EXPECT_EQ(monitor->currentSurface(), "home");
    rig.host->kind = "sftp";
    EXPECT_EQ(monitor->currentSurface(), "files");

    {
        QDialog sheet(&main);
        // Window-modal with the main window as parent makes this a sheet, which keeps the surface
        // of its window. The application-modal dialog further down gives "modal" instead.
        sheet.setWindowModality(Qt::WindowModal);
        ASSERT_TRUE(activateWindow(sheet));
        EXPECT_EQ(monitor->currentSurface(), "files") << "a sheet counts as its window";
        rig.host->kind = "Teapot";
        EXPECT_EQ(monitor->currentSurface(), "database");
    }

    QWidget settings;
    settings.setObjectName("mainSettings");  // identity decides, not the name
    rig.host->setSettingsWindow(&settings);
    // The kind is still "Teapot" here, so "settings" also shows that the connection is ignored for
    // this window.
    ASSERT_TRUE(activateWindow(settings));
    EXPECT_EQ(monitor->currentSurface(), "settings");

    QWidget other;
    other.setObjectName("activity");
    ASSERT_TRUE(activateWindow(other));
    EXPECT_EQ(monitor->currentSurface(), "other");

    {
        QDialog modal;
        modal.setWindowModality(Qt::ApplicationModal);
        modal.show();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 15000));
        EXPECT_EQ(monitor->currentSurface(), "modal");
    }

    *rig.active = false;
    EXPECT_EQ(monitor->currentSurface(), "none");
    *rig.active = true;
    // The app counts as active again, so with each window hidden the next "none" comes from the
    // lack of an active window and not from the flag.
    other.hide();
    settings.hide();
    main.hide();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 15000));
    EXPECT_EQ(monitor->currentSurface(), "none");
    // Now the host knows the main window by pointer and can fall back on it. The kind is cleared
    // as well, since "Teapot" would make the answer "database".
    rig.host->setMainWindow(&main);
    rig.host->kind.reset();
    EXPECT_EQ(monitor->currentSurface(), "home") << "without an active window the main window counts";
}

// --- logind on a private bus -------------------------------------------------------------------

namespace {

// Stands in for logind: owns its bus name, hands out inhibitors and announces sleep and power-off.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Holds one read end per inhibitor handed out, in order, so an index picks the first, second
    // and so on. This object owns them and closes them when destroyed.
    QList<int> readEnds;
    QStringList requests;
    ~FakeLogind() override {
        for (int fd : readEnds) ::close(fd);
    }

public Q_SLOTS:
    // Gives the caller the write end of a new pipe, as logind does: the inhibitor lasts while a
    // copy of that end is open. If no pipe can be made, an invalid descriptor goes back and no
    // read end is added.
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        requests << what + "|" + mode;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        readEnds << fds[0];
        // QDBusUnixFileDescriptor duplicates the descriptor, so the original must be closed right
        // after. Left open in this process, it would count as a writer and released() could not
        // turn true.
        QDBusUnixFileDescriptor out(fds[1]);  // keeps its own copy
        ::close(fds[1]);
        return out;
    }
};

// Every writer of the pipe is gone: the inhibitor was released.
bool released(int readEnd) {
    // The zero timeout makes this a momentary check, so callers repeat it in qWaitFor. While a
    // writer is open and no data was written, poll returns 0; after the last one closes it returns
    // 1 with POLLHUP set.
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

}  // namespace

TEST(SessionMonitor, LogindSleepWakeAndPowerOffOnAPrivateBus) {
    const QString home = QString::fromStdString(orveltest::testHome());
    QProcess daemon;
    daemon.start("dbus-daemon",
                 {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + home + "/system_bus"});
    ASSERT_TRUE(daemon.waitForStarted(30000));
    // The daemon prints its address once it is listening, so waiting for output also ensures that
    // the bus can be connected to.
    ASSERT_TRUE(daemon.waitForReadyRead(30000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    FakeLogind logind;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "fake-logind");
        ASSERT_TRUE(bus.isConnected());
        // The object is registered before the name, so a client that finds the service also finds
        // its Inhibit method.
        ASSERT_TRUE(bus.registerObject(PowerEvents::path, &logind, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(PowerEvents::service));
    }
    auto emitSignal = [](const char* name, bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(PowerEvents::path, PowerEvents::interface, name);
        signal << start;
        // Looks up the connection opened above by its name. Sending through it matters, because it
        // owns the service name and the monitor acts on signals from that owner.
        QDBusConnection(QStringLiteral("fake-logind")).send(signal);
    };

    const SessionMarkerStore store(freshFolder("power"));
    Rig rig;
    rig.power = [address] {
        // Uses a connection name of its own, so the monitor is a separate client on the bus and
        // not a second handle on the fake's connection.
        return std::make_unique<PowerEvents>(QDBusConnection::connectToBus(address, "monitor-bus"));
    };
    auto monitor = rig.make();
    activate(*monitor, store);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.readEnds.size() == 1; }, 30000)) << "an inhibitor is taken";
    EXPECT_EQ(logind.requests.value(0), "sleep:shutdown|delay");
    EXPECT_TRUE(monitor->snapshot().watchRunning);
    // Taken as a baseline, so the check after wake does not depend on how many timers the start
    // made.
    const int madeBefore = monitor->snapshot().watchTimersMade;

    // Anyone else on the bus announcing a power-off is not listened to.
    EXPECT_EQ(QProcess::execute("dbus-send", {"--bus=" + address, "--type=signal", PowerEvents::path,
                                              QString(PowerEvents::interface) + ".PrepareForShutdown", "boolean:true"}),
              0);

    // The argument is true just before sleep and false after wake, so the same signal name drives
    // both halves of this test.
    emitSignal("PrepareForSleep", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor->snapshot().isAsleep; }, 30000));
    EXPECT_FALSE(monitor->snapshot().watchRunning);
    EXPECT_TRUE(QTest::qWaitFor([&] { return released(logind.readEnds[0]); }, 30000)) << "released once handled";
    EXPECT_FALSE(markerOnDisk(store)->powerOff) << "the stranger's signal changed nothing";

    emitSignal("PrepareForSleep", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->snapshot().isAsleep; }, 30000));
    auto s = monitor->snapshot();
    EXPECT_TRUE(s.watchRunning);
    EXPECT_EQ(s.watchTimersMade, madeBefore + 1) << "a new watch timer after wake";
    // A released inhibitor cannot be used again, so the monitor has to ask for a new one after
    // wake, or the shutdown below would not be delayed for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logind.readEnds.size() == 2; }, 30000)) << "inhibitor taken again";
    EXPECT_FALSE(released(logind.readEnds[1]));

    emitSignal("PrepareForShutdown", true);
    // Waits for the release and then reads the marker without a further wait, so powerOff has to
    // be on disk by the time the release is seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return released(logind.readEnds[1]); }, 30000));
    const auto marker = markerOnDisk(store);
    ASSERT_TRUE(marker.has_value());
    EXPECT_TRUE(marker->powerOff) << "written before the inhibitor was let go";

    monitor->end();
    // The monitor goes first, while its bus connection still exists; then both named connections
    // are closed, and the daemon is stopped last.
    monitor.reset();
    QDBusConnection::disconnectFromBus("monitor-bus");
    QDBusConnection::disconnectFromBus("fake-logind");
    daemon.terminate();
    daemon.waitForFinished(5000);
}

TEST(PowerEvents, WithoutABusNothingArrives) {
    // Connecting to a socket path that does not exist yields a connection that is not connected.
    // PowerEvents must accept it and report neither observing nor holding an inhibitor.
    PowerEvents events(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
    EXPECT_FALSE(events.isObserving());
    EXPECT_FALSE(events.holdsInhibitor());
    QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace session_monitor_test

#include "session_monitor_test.moc"
