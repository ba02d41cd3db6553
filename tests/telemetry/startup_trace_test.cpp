// The launch trace: marks given exact times through an injected clock, the report's parameters
// and buckets, the once-only report, and the first window and first frame of real windows
// shown offscreen.

#include "telemetry/StartupTrace.h"
#include "telemetry/ui/WidgetSessionHost.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <sys/utsname.h>
#include <thread>

namespace startup_trace_test {

using Mark = StartupTrace::Mark;

// The mutex is needed because reports can be sent from threads other than the test's own, as with
// the four triggers or the trace's worker. Both readers copy under the lock, so a caller can go
// through its copy while another report arrives.
struct Recorder {
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
    QStringList lines;

    // Keeps the order of sending, so the front is the first event of that name and the back the
    // latest. An empty list means none was sent.
    QList<AnalyticsParameters> named(const QString& name) {
        std::lock_guard<std::mutex> hold(mutex);
        QList<AnalyticsParameters> out;
        for (const auto& e : events)
            if (e.first == name) out.append(e.second);
        return out;
    }
    QStringList logged() {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
};

// A fixed start in UTC, so the first-launch cases can place a date to the millisecond on either
// side of it.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
constexpr double kGiB = double(1LL << 30);

// The seams capture this fixture by pointer and read its fields at each call. A test may therefore
// change a field after building the trace, but the fixture has to outlive it: declare it first.
struct Fixture {
    std::atomic<qint64> now{0};
    Recorder recorder;
    std::optional<QDateTime> firstLaunch;
    // These facts fix the expected parameters elsewhere: 1234 is CpuMs, 8 is Cores, 4000 s since
    // boot falls in "1-24h" and 16 GiB gives RamGB "16".
    StartupTrace::Machine machine{1234, 8, QStringLiteral("x86_64"), 4000.0, 16 * kGiB};
    bool ephemeral = false;

    StartupTrace::Seams seams() {
        StartupTrace::Seams s;
        s.clock = [this] { return now.load(); };
        s.processStart = [] { return kStart; };
        s.testOrEphemeral = [this] { return ephemeral; };
        s.firstLaunchDate = [this] { return firstLaunch; };
        s.machine = [this] { return machine; };
        s.send = [this](const QString& name, const AnalyticsParameters& p) {
            std::lock_guard<std::mutex> hold(recorder.mutex);
            recorder.events.append({name, p});
        };
        s.log = [this](const QString& line) {
            std::lock_guard<std::mutex> hold(recorder.mutex);
            recorder.lines.append(line);
        };
        // Tells only the main window from the rest. WindowTrace swaps in the process's own
        // function, which can also answer "settings".
        s.windowKind = [](QWindow* w) {
            return QString(SessionMonitorHost::shared()->kindOfWindow(w) == SessionMonitorHost::FrontWindow::main
                               ? "main"
                               : "other");
        };
        return s;
    }
    // Moves the clock before each mark, so the trace records exactly the listed times. They are
    // taken in list order and need not rise.
    void marks(StartupTrace& trace, const QList<Mark>& list) {
        for (const Mark& m : list) {
            now = m.second;
            trace.mark(m.first);
        }
    }
    // The StartupTiming of a report of these marks.
    AnalyticsParameters timing(const QList<Mark>& list) {
        // begin() is not called, so the trace holds the listed marks and nothing else. The report
        // is complete when report() returns here, which is why the recorder can be read at once.
        StartupTrace trace(seams());
        marks(trace, list);
        trace.report();
        const auto sent = recorder.named("StartupTiming");
        return sent.isEmpty() ? AnalyticsParameters{} : sent.back();
    }
};

// Runs the event loop (which blocks between events, as the application's does) until the test
// holds or the time is up.
bool loopUntil(const std::function<bool()>& done, int ms = 20000) {
    // The condition may become true on another thread without any event reaching this loop, so a
    // timer wakes it every 5 ms to ask again. The condition is evaluated many times and should
    // have no side effects.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    // The loop is the timer's context object, so a time limit still pending when the function
    // returns is dropped with the loop.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    // Asked once more after the loop, so the result tells a condition that holds from a limit that
    // ran out.
    return done();
}

// Skips a key that is missing instead of inserting an empty value, so an absent parameter makes
// the comparison fail. Parameters outside the list, such as the machine facts, are ignored.
AnalyticsParameters subset(const AnalyticsParameters& all, const QStringList& keys) {
    AnalyticsParameters out;
    for (const QString& k : keys)
        if (all.contains(k)) out.insert(k, all.value(k));
    return out;
}

// Each mark's value is its time less that of the mark walked before it, starting from 0: Store at
// 300 after Telemetry at 90 gives 210. Ms is the Window time and VisibleMs the Render time. In the
// second case Launch at 1000 is walked before Render at 950, so the difference of -50 is reported
// as 0.
TEST(StartupTiming, MarksGiveTheTimeSpentBeforeEach) {
    struct Case {
        QList<Mark> marks;
        AnalyticsParameters expected;
    };
    const QList<Case> cases = {
        {{{"Runtime", 40},
          {"Telemetry", 90},
          {"Store", 300},
          {"Init", 420},
          {"Launch", 500},
          {"Window", 900},
          {"Render", 1400}},
         {{"RuntimeMs", "40"},
          {"TelemetryMs", "50"},
          {"StoreMs", "210"},
          {"InitMs", "120"},
          {"LaunchMs", "80"},
          {"WindowMs", "400"},
          {"RenderMs", "500"},
          {"Ms", "900"},
          {"Seconds", "0-1"},
          {"VisibleMs", "1400"},
          {"VisibleSeconds", "1-2"}}},
        // Render is walked after everything else, wherever it was recorded.
        {{{"Window", 900}, {"Render", 950}, {"Launch", 1000}},
         {{"WindowMs", "900"},
          {"RenderMs", "0"},
          {"LaunchMs", "100"},
          {"Ms", "900"},
          {"Seconds", "0-1"},
          {"VisibleMs", "950"},
          {"VisibleSeconds", "0-1"}}},
        // Totals are clamped; Seconds buckets the unclamped time.
        {{{"Window", 700000}}, {{"WindowMs", "600000"}, {"Ms", "600000"}, {"Seconds", "15+"}}},
        // Two marks of one name add up.
        {{{"Store", 100}, {"Init", 150}, {"Store", 400}}, {{"StoreMs", "350"}, {"InitMs", "50"}}},
    };
    for (const Case& c : cases) {
        Fixture f;
        const AnalyticsParameters p = f.timing(c.marks);
        EXPECT_EQ(subset(p, c.expected.keys()), c.expected);
        // The subset above can't show a parameter too many, so the four totals are checked for
        // absence too: without a Render mark there is no VisibleMs, and without a Window mark no
        // Ms.
        for (const char* key : {"Ms", "Seconds", "VisibleMs", "VisibleSeconds"})
            EXPECT_EQ(p.contains(key), c.expected.contains(key)) << key;
        // Only the window at 700 s was slow.
        EXPECT_EQ(f.recorder.named("SlowStartup").isEmpty(), p.value("Ms").toLongLong() < 8000);
    }
}

// The times lie around the limit: 8000 counts as slow, 7999 does not. Ms is the Render time
// although the window came at 900.
TEST(StartupTiming, AFirstFrameOfEightSecondsOrMoreIsASlowStartup) {
    for (const qint64 render : {9000, 8000, 7999}) {
        Fixture f;
        f.machine.cpuMs = 700000;
        StartupTrace trace(f.seams());
        f.marks(trace, {{"Runtime", 40}, {"Launch", 500}, {"Window", 900}, {"Render", render}});
        trace.report();
        const auto slow = f.recorder.named("SlowStartup");
        if (render < 8000) {
            EXPECT_TRUE(slow.isEmpty());
            continue;
        }
        ASSERT_EQ(slow.size(), 1);
        // The whole map is compared, so an extra parameter fails as well. The marks leave four
        // gaps, of 40, 460, 400 and, for a render at 9000, 8100 ms. The three largest are sent in
        // falling order and the 40 ms before Runtime is left out. The CPU time of 700000 is
        // clamped to 600000.
        const AnalyticsParameters expected = {{"Ms", QString::number(render)},
                                              {"Window", "none"},
                                              {"CpuMs", "600000"},
                                              {"Rendered", "false"},
                                              {"Gap1", "Window -> Render"},
                                              {"Gap1Ms", QString::number(render - 900)},
                                              {"Gap2", "Runtime -> Launch"},
                                              {"Gap2Ms", "460"},
                                              {"Gap3", "Launch -> Window"},
                                              {"Gap3Ms", "400"}};
        EXPECT_EQ(slow.front(), expected);
    }
    // Without a first frame the first window's time counts.
    Fixture f;
    StartupTrace trace(f.seams());
    f.marks(trace, {{"Window", 12000}});
    trace.report();
    ASSERT_EQ(f.recorder.named("SlowStartup").size(), 1);
    EXPECT_EQ(f.recorder.named("SlowStartup").front().value("Ms"), "12000");
}

TEST(StartupTiming, GapsOfEqualTimesKeepTheRecordedOrder) {
    // The marks are first ordered by time, giving Runtime 100, Store 300, Init 300, with Store
    // ahead of Init because it was recorded first. The gaps of 100, 200 and 0 are then sorted from
    // the largest down. A limit above the number of gaps returns them all.
    const QList<Mark> gaps = StartupTrace::largestGaps({{"Store", 300}, {"Init", 300}, {"Runtime", 100}}, 5);
    const QList<Mark> expected = {{"Runtime -> Store", 200}, {"process start -> Runtime", 100}, {"Store -> Init", 0}};
    EXPECT_EQ(gaps, expected);
    EXPECT_EQ(StartupTrace::largestGaps({{"A", 5}}, 3).size(), 1);
}

TEST(StartupTiming, MarksBeyondTheBoundOrAfterTheReportAreDropped) {
    Fixture f;
    StartupTrace trace(f.seams());
    // The bound is 24 marks and the earliest are kept: of M0 to M24 it is M24 that is dropped.
    for (int i = 0; i < 25; ++i) {
        f.now = i;
        trace.mark(QStringLiteral("M%1").arg(i));
    }
    ASSERT_EQ(trace.marks().size(), 24);
    EXPECT_EQ(trace.marks().back().first, "M23");
    Fixture g;
    StartupTrace later(g.seams());
    later.mark("Runtime");
    later.report();
    later.mark("Window");
    EXPECT_EQ(later.marks().size(), 1);
    // A clock before the start counts as 0.
    g.now = -50;
    EXPECT_EQ(later.millisecondsSinceProcessStart(), 0);
}

TEST(StartupTiming, TwoTriggersReportOnce) {
    Fixture f;
    StartupTrace trace(f.seams());
    trace.mark("Runtime");
    // The threads spin on this flag so that their calls to report() fall as close together as
    // possible. Started one by one, the first could be done before the last exists.
    std::atomic<bool> go{false};
    std::vector<std::thread> triggers;
    for (int i = 0; i < 4; ++i)
        triggers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            trace.report();
        });
    go = true;
    for (auto& t : triggers) t.join();
    EXPECT_EQ(f.recorder.named("StartupTiming").size(), 1);
    EXPECT_EQ(f.recorder.logged().size(), 1);
    EXPECT_TRUE(trace.hasReported());
}

// The sizes fit the nearest label, with a tie going up: 24 lies midway between 16 and 32 and
// becomes "32", while 5.99 stays at "4" and 47.9 at "32". With no marks at all a report is still
// sent.
TEST(StartupTiming, MachineFactsAreBucketed) {
    struct Ram {
        double gib;
        QString label;
    };
    for (const Ram& r :
         QList<Ram>{{8, "8"}, {16, "16"}, {24, "32"}, {64, "64+"}, {4, "4"}, {5.99, "4"}, {47.9, "32"}}) {
        Fixture f;
        f.machine.memoryBytes = r.gib * kGiB;
        EXPECT_EQ(f.timing({}).value("RamGB"), r.label) << r.gib;
    }
    struct Boot {
        std::optional<double> seconds;
        std::optional<QString> label;
    };
    // A bucket includes its lower bound: 599 s is still "2-10m", 600 s already "10-60m". An
    // unknown boot time leaves the parameter out.
    for (const Boot& b :
         QList<Boot>{{599, "2-10m"}, {600, "10-60m"}, {119, "<2m"}, {86400, "1d+"}, {std::nullopt, std::nullopt}}) {
        Fixture f;
        f.machine.secondsSinceBoot = b.seconds;
        const AnalyticsParameters p = f.timing({});
        EXPECT_EQ(p.contains("SinceBoot"), b.label.has_value());
        if (b.label) {
            EXPECT_EQ(p.value("SinceBoot"), *b.label);
        }
    }
    struct Since {
        std::optional<double> seconds;
        QString label;
    };
    // Here a missing value has a label of its own, "never", unlike the boot time. The label must
    // be set before the report that carries it.
    for (const Since& s : QList<Since>{{119, "<2m"}, {120, "2-30m"}, {std::nullopt, "never"}, {604800, "7d+"}}) {
        Fixture f;
        StartupTrace trace(f.seams());
        trace.setSinceLastLaunch(StartupTrace::sinceLastLaunchBucket(s.seconds));
        trace.report();
        // value(0) yields an empty map when nothing was sent, so the check fails instead of
        // reading past the end.
        EXPECT_EQ(f.recorder.named("StartupTiming").value(0).value("SinceLastLaunch"), s.label);
    }
    // Without the session monitor's label there is none.
    Fixture f;
    EXPECT_FALSE(f.timing({}).contains("SinceLastLaunch"));
}

TEST(StartupTiming, ProcessFactsAndTheFirstLaunch) {
    struct Case {
        std::optional<QDateTime> firstLaunch;
        QString expected;
    };
    // The stored first-launch date counts as this launch from one second before the process start
    // onwards: -1000 ms is "true", -1001 ms "false". No stored date gives "false".
    const QList<Case> cases = {
        {kStart.addSecs(2), "true"},        // written by this very process
        {kStart.addSecs(-1), "true"},       // the start's own second
        {kStart.addMSecs(-1001), "false"},  // an earlier launch
        {kStart.addDays(-3), "false"},     {std::nullopt, "false"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.firstLaunch = c.firstLaunch;
        f.machine.cpuMs = 700000;
        const AnalyticsParameters p = f.timing({});
        EXPECT_EQ(p.value("FirstLaunch"), c.expected);
        EXPECT_EQ(p.value("CpuMs"), "600000");
        EXPECT_EQ(p.value("Cores"), "8");
        EXPECT_EQ(p.value("Window"), "none");
        EXPECT_EQ(p.value("Rendered"), "false");
    }
}

TEST(StartupTiming, TheSummaryLineHoldsEveryParameterSortedByKey) {
    Fixture f;
    const AnalyticsParameters p = f.timing({{"Runtime", 40}});
    const QStringList lines = f.recorder.logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front(),
              "startup: Arch=x86_64, Cores=8, CpuMs=1234, FirstLaunch=false, RamGB=16, Rendered=false, RuntimeMs=40, "
              "SinceBoot=1-24h, Window=none");
    // The line above lists nine pairs, so this count shows that no parameter was sent without
    // being logged.
    EXPECT_EQ(p.size(), 9);
}

TEST(StartupTiming, TheProcessFactsAreThisMachines) {
    const StartupTrace::Machine m = StartupTrace::machineOfProcess();
    struct utsname names {};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(m.arch, QString::fromLatin1(names.machine));
    // Linux names that architecture aarch64, and the kernel's own name is what must be reported.
    EXPECT_NE(m.arch, "arm64");
    EXPECT_GE(m.cores, 1);
    // The bound is low enough for small machines, yet a size given in KiB instead of bytes would
    // normally fall below it.
    EXPECT_GT(m.memoryBytes, kGiB / 4);
    ASSERT_TRUE(m.secondsSinceBoot.has_value());
    EXPECT_GT(*m.secondsSinceBoot, 0);
    EXPECT_GE(m.cpuMs, 0);
}

// Windows shown offscreen, the kind asked through the shell's host.
class WindowTrace : public ::testing::Test {
protected:
    // The host has to be installed before a window is shown, since the kind is asked through the
    // shared one. TearDown removes it so that it does not carry over to later tests.
    void SetUp() override {
        host = std::make_shared<WidgetSessionHost>();
        SessionMonitorHost::install(host);
    }
    void TearDown() override { SessionMonitorHost::install(nullptr); }
    // Takes the real clock, machine facts and window kind but keeps the fixture's recorder,
    // first-launch date and ephemeral flag.
    StartupTrace::Seams seams(Fixture& f, int timeoutMs = 20000) {
        StartupTrace::Seams s = f.seams();
        s.clock = StartupTrace::Seams::ofProcess().clock;
        s.machine = &StartupTrace::machineOfProcess;
        s.windowKind = StartupTrace::Seams::ofProcess().windowKind;
        s.timeoutMs = timeoutMs;
        return s;
    }
    static bool reported(Fixture& f) { return !f.recorder.named("StartupTiming").isEmpty(); }
    std::shared_ptr<WidgetSessionHost> host;
};

TEST_F(WindowTrace, TheFirstWindowAndItsFirstFrameEndTheLaunch) {
    struct Case {
        bool settingsFirst;
        QString kind;
    };
    for (const Case& c : QList<Case>{{false, "main"}, {true, "settings"}}) {
        Fixture f;
        StartupTrace trace(seams(f));
        QWidget main;
        main.setObjectName("main");
        QWidget settings;
        settings.setObjectName("settings");
        host->setMainWindow(&main);
        host->setSettingsWindow(&settings);
        trace.begin();
        QWidget& first = c.settingsFirst ? settings : main;
        first.show();
        first.activateWindow();
        ASSERT_TRUE(loopUntil([&] { return reported(f); })) << c.kind.toStdString();
        // The wait above ends as soon as the event is recorded. Joining the worker makes sure that
        // the log line counted below has been written too.
        trace.waitForWorker();
        // A later window changes nothing.
        QWidget& second = c.settingsFirst ? main : settings;
        second.show();
        second.activateWindow();
        QCoreApplication::processEvents();
        const AnalyticsParameters p = f.recorder.named("StartupTiming").front();
        EXPECT_EQ(p.value("Window"), c.kind);
        EXPECT_EQ(p.value("Rendered"), "true");
        struct utsname names {};
        uname(&names);
        EXPECT_EQ(p.value("Arch"), QString::fromLatin1(names.machine));
        EXPECT_TRUE(p.contains("Ms") && p.contains("VisibleMs"));
        QStringList names_;
        for (const Mark& m : trace.marks()) names_ << m.first;
        // The test calls mark() nowhere, so these four come from the trace itself. The list also
        // shows that the second window added no further Window or Render.
        EXPECT_EQ(names_, (QStringList{"Runtime", "Launch", "Window", "Render"}));
        EXPECT_TRUE(trace.firstWindowTime().has_value());
        const QStringList lines = f.recorder.logged();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.front().startsWith("startup: Arch=" + QString::fromLatin1(names.machine) + ", Cores="));
        EXPECT_EQ(f.recorder.named("StartupTiming").size(), 1);
    }
}

TEST_F(WindowTrace, WithoutAWindowTheTimeOutReports) {
    Fixture f;
    StartupTrace trace(seams(f, 200));
    trace.begin();
    ASSERT_TRUE(loopUntil([&] { return reported(f); }));
    const AnalyticsParameters p = f.recorder.named("StartupTiming").front();
    EXPECT_EQ(p.value("Window"), "none");
    EXPECT_EQ(p.value("Rendered"), "false");
    for (const char* key : {"Ms", "Seconds", "VisibleMs", "VisibleSeconds"}) EXPECT_FALSE(p.contains(key)) << key;
    // The observers are gone after the time-out: a window now records nothing.
    QCoreApplication::processEvents();
    QWidget late;
    late.setObjectName("main");
    late.show();
    late.activateWindow();
    // Makes sure the window really became active, so the missing mark can't be explained by a
    // window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&late));
    QCoreApplication::processEvents();
    EXPECT_FALSE(trace.firstWindowTime().has_value());
    EXPECT_EQ(trace.marks().size(), 2);  // Runtime and Launch
    EXPECT_EQ(f.recorder.logged().size(), 1);
}

TEST_F(WindowTrace, AnEphemeralRunOnlyMarks) {
    Fixture f;
    f.ephemeral = true;
    StartupTrace trace(seams(f, 50));
    trace.begin();
    trace.mark("Store");
    QWidget main;
    main.setObjectName("main");
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QCoreApplication::processEvents();
    trace.report();
    QStringList names;
    for (const Mark& m : trace.marks()) names << m.first;
    // begin() still records Runtime and mark() still works, but Launch, Window and Render are
    // missing although a window became active. The explicit report() sends and logs nothing.
    EXPECT_EQ(names, (QStringList{"Runtime", "Store"}));
    EXPECT_TRUE(f.recorder.events.isEmpty());
    EXPECT_TRUE(f.recorder.logged().isEmpty());
}

// Run only as the child of the test below, with ORVEL_EPHEMERAL_STORE set: the process's own
// test of an ephemeral run keeps the trace to its marks.
TEST(TraceChild, AnEphemeralStoreKeepsTheTraceToItsMarks) {
    if (!qEnvironmentVariableIsSet("ORVEL_TRACE_CHILD")) GTEST_SKIP() << "only as the ephemeral test's child";
    Recorder recorder;
    // Only the outputs and the time-out are replaced. The test for an ephemeral run stays the
    // process's own, which is what this child is there to exercise.
    StartupTrace::Seams s = StartupTrace::Seams::ofProcess();
    s.send = [&](const QString& name, const AnalyticsParameters& p) { recorder.events.append({name, p}); };
    s.log = [&](const QString& line) { recorder.lines.append(line); };
    s.timeoutMs = 10;
    StartupTrace trace(s);
    trace.begin();
    QWidget main;
    main.setObjectName("main");
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // The condition never holds, so the loop runs for the full 100 ms, well past the 10 ms
    // time-out that would report in an ordinary run.
    loopUntil([] { return false; }, 100);
    trace.report();
    ASSERT_EQ(trace.marks().size(), 1);
    EXPECT_EQ(trace.marks().front().first, "Runtime");
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(recorder.lines.isEmpty());
}

// The variable is set for a child process only, so the other tests in this one keep their ordinary
// environment. The child starts from a copy of that environment and inherits its remaining
// settings.
TEST(StartupTiming, AnEphemeralRunReportsNothing) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVEL_EPHEMERAL_STORE", "1");
    // Without this variable the child skips its test, and a skipped test also exits with 0.
    env.insert("ORVEL_TRACE_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Runs this same test binary again. The filter has to match the full name of the child test
    // above.
    child.start(QFileInfo("/proc/self/exe").symLinkTarget(),
                {"--gtest_filter=TraceChild.AnEphemeralStoreKeepsTheTraceToItsMarks"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // Checked before the exit code, which means something only when the child ended normally and
    // did not crash.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

}  // namespace startup_trace_test
