/*
 * Checks how an ended session is recognised and reported. A running session keeps a small JSON
 * marker in a folder; at the next launch the store takes the markers whose process is gone, and
 * the monitor turns the newest of them into events with a reason and bucketed values. The tests
 * work on real files, processes, links and FIFOs in the test's home, and rely on Linux's /proc.
 * Several change process-wide state such as the environment or the umask and put it back at their
 * end, so they must not run in parallel threads.
 */
#include "support/TestEnv.h"
#include "support_files.h"
#include "support_session.h"
#include "telemetry/sessions/ProcessQueries.h"
#include "telemetry/sessions/SessionMarker.h"
#include "telemetry/sessions/SessionMarkerStore.h"
#include "telemetry/sessions/SessionMonitor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <csignal>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; posix_spawnp needs it to hand the child this
// process's environment.
extern char** environ;

namespace session_marker_test {

using sessiontest::RecordingAnalytics;

namespace {

// Uses the marker's own parser, so dates in the tests follow the same format rules as dates in
// files. A bad literal fails the test but still returns a null date, because a function with a
// result can't use ASSERT.
QDateTime utc(const char* text) {
    const auto d = SessionMarker::parseDate(QString::fromLatin1(text));
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(QDateTime());
}

// A complete marker whose session began at 12:00 and last beat at 12:10, hence the ten minutes
// expected further down. The process start lies two seconds before the session start, and
// Connected is 3.
SessionMarker sample(qint32 pid, const char* lastBeat = "2030-03-01T12:10:00Z") {
    SessionMarker m;
    m.version = QStringLiteral("1.4.0");
    m.pid = pid;
    m.processStart = utc("2030-03-01T11:59:58Z");
    m.start = utc("2030-03-01T12:00:00Z");
    m.lastBeat = utc(lastBeat);
    m.counters.insert(QStringLiteral("Connected"), 3);
    return m;
}

// Empties the folder but doesn't create it, so the code under test has to cope with a missing one.
// A second call with the same name throws away what the first use left, which the looped cases
// depend on.
QString freshFolder(const QString& name) {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/sessions/") + name;
    QDir(path).removeRecursively();
    return path;
}

// Makes the parent folders as needed. A failed ASSERT leaves just this helper, and the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing or unreadable file gives the same empty result as an empty one, so tests that care
// compare with the expected text.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList files(const SessionMarkerStore& store) {
    return QDir(store.directory()).entryList(QDir::Files, QDir::Name);
}

// A real process that stays until killed.
pid_t spawnSleep() {
    // posix_spawnp takes pointers to non-const char, so the arguments are arrays rather than
    // string literals. The result is 0 if the start failed, which callers must check before they
    // signal or wait for the pid.
    pid_t pid = 0;
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return 0;
    return pid;
}

}  // namespace

// --- the marker file ---------------------------------------------------------------------

TEST(SessionMarker, WritesAndReadsBackWithWholeSecondDates) {
    SessionMarker m = sample(4242);
    m.hungSince = utc("2030-03-01T12:09:30Z");
    m.powerOff = true;
    m.crashReporting = true;
    m.debugged = true;
    m.peakMemoryMB = 812;
    // Anything finer than a second is dropped on the way out.
    m.lastBeat = m.lastBeat.addMSecs(750);
    const QByteArray json = m.encode();
    EXPECT_TRUE(json.contains("\"lastBeat\":\"2030-03-01T12:10:00Z\"")) << json.constData();
    EXPECT_TRUE(json.contains("\"hungSince\":\"2030-03-01T12:09:30Z\""));
    EXPECT_FALSE(json.contains(' ')) << "compact output";
    const auto back = SessionMarker::decode(json);
    ASSERT_TRUE(back.has_value());
    // Decoding can't bring back the 750 ms, so the original is set to the whole second before the
    // two are compared.
    m.lastBeat = utc("2030-03-01T12:10:00Z");
    EXPECT_EQ(*back, m);

    const SessionMarker plain = sample(7);
    const QByteArray plainJson = plain.encode();
    // Unset optional fields leave out their keys altogether instead of writing null, and decoding
    // must accept their absence.
    EXPECT_FALSE(plainJson.contains("hungSince"));
    EXPECT_FALSE(plainJson.contains("peakMemoryMB"));
    EXPECT_EQ(SessionMarker::decode(plainJson), plain);
}

TEST(SessionMarker, DecodingAcceptsOnlyCompleteWellTypedMarkers) {
    const QByteArray good =
        R"({"version":"1.0","pid":12,"processStart":"2030-03-01T11:59:58Z","start":"2030-03-01T14:00:00+02:00",)"
        R"("lastBeat":"2030-03-01T12:10:00Z","powerOff":false,"crashReporting":false,"debugged":false,"counters":{},"extra":1})";
    const auto read = SessionMarker::decode(good);
    ASSERT_TRUE(read.has_value()) << "numeric offset, unknown key, no hungSince, no peakMemoryMB";
    // 14:00 at offset +02:00 is the same moment as 12:00 UTC.
    EXPECT_EQ(read->start, utc("2030-03-01T12:00:00Z"));
    EXPECT_FALSE(read->hungSince.has_value());
    EXPECT_FALSE(read->peakMemoryMB.has_value());

    // Each row swaps one fragment of the good marker, so a refusal can be put down to that single
    // change. The large pid is 2^32, which would become 0 if it were cut to 32 bits.
    const struct {
        const char* what;
        QByteArray from, to;
    } broken[] = {
        {"fractional seconds", "\"2030-03-01T11:59:58Z\"", "\"2030-03-01T11:59:58.250Z\""},
        {"pid as text", "\"pid\":12", "\"pid\":\"12\""},
        {"no counters", ",\"counters\":{}", ""},
        {"counter as text", "\"counters\":{}", "\"counters\":{\"Connected\":\"2\"}"},
        {"date without zone", "\"2030-03-01T12:10:00Z\"", "\"2030-03-01T12:10:00\""},
        {"Boolean as number", "\"powerOff\":false", "\"powerOff\":0"},
        {"pid beyond 32 bits", "\"pid\":12", "\"pid\":4294967296"},
        {"no version", "\"version\":\"1.0\",", ""},
    };
    for (const auto& b : broken) {
        QByteArray text = good;
        // Without this guard a fragment that no longer occurs would leave the text unchanged, and
        // the case would fail with a misleading result.
        ASSERT_TRUE(text.contains(b.from)) << b.what;
        text.replace(b.from, b.to);
        EXPECT_FALSE(SessionMarker::decode(text).has_value()) << b.what;
    }
    EXPECT_FALSE(SessionMarker::decode("not json").has_value());
    EXPECT_FALSE(SessionMarker::decode("[1,2]").has_value());
    // A marker file is outside bytes: a member nested 100,000 deep, followed by others that make
    // the object grow around it, is refused without building it.
    QByteArray deep = good;
    // An unknown key is normally ignored, as "extra":1 was above, so it is the depth alone that
    // must cause the refusal.
    deep.replace("\"extra\":1", QByteArray("\"extra\":" + QByteArray(100000, '[') + QByteArray(100000, ']') +
                                           ",\"more\":1,\"most\":2"));
    EXPECT_FALSE(SessionMarker::decode(deep).has_value());
}

TEST(SessionMarkerStore, UnreadableFilesGoWithoutReportAndNamesAreNotParsed) {
    const SessionMarkerStore store(freshFolder("unreadable"));
    EXPECT_TRUE(store.takePrevious().isEmpty()) << "a missing folder is no error";
    writeFile(store.directory() + "/session-1.json", "{broken");
    writeFile(store.directory() + "/session-2.json", R"({"version":"1","pid":"2"})");
    // Complete markers but for a fractional-seconds date or the missing counters.
    QByteArray fractional = sample(3).encode(), uncounted = sample(4).encode();
    // Proves that both replacements below will find their text; if sample() changed, they would do
    // nothing and the files would hold valid markers.
    ASSERT_TRUE(fractional.contains("12:00:00Z") && uncounted.contains(",\"counters\":{\"Connected\":3}"));
    fractional.replace("12:00:00Z", "12:00:00.250Z");
    uncounted.replace(",\"counters\":{\"Connected\":3}", "");
    // The control: the unchanged marker decodes, so session-3.json is refused for its fraction and
    // nothing else.
    ASSERT_TRUE(SessionMarker::decode(sample(3).encode()).has_value());
    writeFile(store.directory() + "/session-3.json", fractional);
    writeFile(store.directory() + "/session-4.json", uncounted);
    // Pid 0 stands for no running process, which makes this marker one that may be taken.
    SessionMarker lettered = sample(0);
    // The part after "session-" isn't a number, yet the marker counts: the pid is read from the
    // content. notes.json has the very same content but lacks the prefix, so it is neither read
    // nor removed.
    writeFile(store.directory() + "/session-abc.json", lettered.encode());
    writeFile(store.directory() + "/notes.json", lettered.encode());
    writeFile(store.directory() + "/last-launch", "1700000000");

    const QList<SessionMarker> taken = store.takePrevious();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0], lettered);
    // The four unreadable session files are gone along with the one that was taken, so they aren't
    // met again at each launch.
    EXPECT_EQ(files(store), (QStringList{"last-launch", "notes.json"}));
}

TEST(SessionMarkerStore, WriteReplacesTheFileAndRemoveAnswersForAMissingOne) {
    // Two levels of this path don't exist yet, and write has to make them.
    const SessionMarkerStore store(freshFolder("write") + "/deeper/Sessions");
    SessionMarker m = sample(31337);
    ASSERT_TRUE(store.write(m));
    // The changed flag tells the second version of the file from the first when it is read back.
    m.powerOff = true;
    ASSERT_TRUE(store.write(m));
    EXPECT_EQ(SessionMarker::decode(readFile(store.markerPath(31337))), m);
    EXPECT_EQ(files(store), QStringList{"session-31337.json"}) << "no temporary files left behind";
    // The first call removes the file and says so; the second finds nothing and answers false.
    EXPECT_TRUE(store.remove(31337));
    EXPECT_FALSE(store.remove(31337));

    // A folder that cannot be made: a file stands where it should be.
    writeFile(freshFolder("blocked"), "file");
    const SessionMarkerStore blocked(freshFolder("blocked") + "/Sessions");
    // Puts a plain file where the parent of Sessions belongs, so the folder can't be made,
    // whatever rights the test runs with.
    writeFile(QFileInfo(blocked.directory()).absolutePath(), "in the way");
    QString error;
    EXPECT_FALSE(blocked.write(m, &error));
    EXPECT_FALSE(error.isEmpty());
}

// --- liveness with real processes ----------------------------------------------------------

TEST(SessionMarkerStore, MarkersOfRunningProcessesStay) {
    const SessionMarkerStore store(freshFolder("liveness"));
    const pid_t child = spawnSleep();
    // Also keeps the test from reaching kill() with pid 0, which would signal the test's whole
    // process group.
    ASSERT_GT(child, 0);
    const auto started = ProcessQueries::processStartTime(child);
    ASSERT_TRUE(started.has_value());

    SessionMarker alive = sample(child);
    // A marker on disk holds whole seconds while the process table is finer, so the time goes
    // through the same format and parse as a real marker.
    alive.processStart = SessionMarker::parseDate(SessionMarker::formatDate(*started)).value();  // whole seconds
    ASSERT_TRUE(store.write(alive));
    SessionMarker reused = alive;  // the same pid, but a process that started at another time
    // A pid alone doesn't identify a process, as the system hands numbers out again. Two seconds'
    // difference in start time is enough to count as another process, even though the pid is
    // running.
    reused.processStart = started->addSecs(-2);
    writeFile(store.directory() + "/session-reused.json", reused.encode());
    SessionMarker self = sample(qint32(::getpid()));
    self.processStart =
        SessionMarker::parseDate(SessionMarker::formatDate(*ProcessQueries::processStartTime(::getpid()))).value();
    ASSERT_TRUE(store.write(self));
    ASSERT_TRUE(store.write(sample(0)));

    QList<SessionMarker> taken = store.takePrevious();
    ASSERT_EQ(taken.size(), 2);
    QList<qint32> pids{taken[0].pid, taken[1].pid};
    // The order of the taken markers isn't the point here, so the pids are sorted before the
    // comparison.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (QList<qint32>{0, qint32(child)})) << "pid 0 and the reused pid are reported";
    EXPECT_TRUE(QFile::exists(store.markerPath(child)));
    EXPECT_TRUE(QFile::exists(store.markerPath(qint32(::getpid()))));
    EXPECT_FALSE(QFile::exists(store.directory() + "/session-reused.json"));

    ::kill(child, SIGKILL);
    // The child must be waited for before the next read: a killed process that hasn't been reaped
    // is a zombie and still has its entry in /proc.
    int status = 0;
    ::waitpid(child, &status, 0);
    taken = store.takePrevious();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].pid, child);
    EXPECT_FALSE(QFile::exists(store.markerPath(child)));
    EXPECT_TRUE(QFile::exists(store.markerPath(qint32(::getpid())))) << "our own marker is never judged";
}

TEST(ProcessQueries, AnswerFromProc) {
    // No process has these numbers: zero and negatives aren't process ids, and the last lies far
    // above Linux's highest possible pid. They must give no value rather than some default time.
    EXPECT_FALSE(ProcessQueries::processStartTime(0).has_value());
    EXPECT_FALSE(ProcessQueries::processStartTime(-5).has_value());
    EXPECT_FALSE(ProcessQueries::processStartTime(2147483000).has_value());
    const auto self = ProcessQueries::processStartTime(::getpid());
    const auto boot = ProcessQueries::systemBootTime();
    ASSERT_TRUE(self && boot);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_LE(*boot, *self);
    EXPECT_LE(self->secsTo(now), 600) << "this test started moments ago";
    // Leaves two seconds of slack for a calculated start time that comes out slightly ahead of the
    // clock.
    EXPECT_GE(self->secsTo(now), -2);
    const auto peak = ProcessQueries::peakFootprintMB();
    ASSERT_TRUE(peak.has_value());
    EXPECT_GE(*peak, 1);
    EXPECT_GE(ProcessQueries::processCPUTimeMilliseconds(), 0);
    // Read in this order: the clock read later is never behind (the arguments of one call may be
    // evaluated in either order).
    const double uptime = ProcessQueries::uptimeSeconds();
    EXPECT_GE(ProcessQueries::continuousSeconds(), uptime);

    // The command name may hold blanks and ")": fields count after the last ")".
    const char* line = "77 (a) b (c) S 1 77 77 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 1000 10";
    // The start time is field 22 of the line. The state "S" behind the last ")" is field 3, so the
    // value is the twentieth from there: 123456. Splitting the whole line at blanks would count
    // the parts of the name and land on a wrong field.
    EXPECT_EQ(ProcessQueries::startTicksFromStat(line), 123456ULL);
    // A line that ends before field 22, or has no bracketed name, gives no value.
    EXPECT_FALSE(ProcessQueries::startTicksFromStat("77 (x) S 1 2").has_value());
    EXPECT_FALSE(ProcessQueries::startTicksFromStat("no name").has_value());
}

TEST(ProcessQueries, ATracedChildFindsItselfDebugged) {
    // The check runs in a child because a process can't undo being traced by its parent, and the
    // test runner itself should stay untraced.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // PTRACE_TRACEME makes the parent the tracer, which is what isDebuggerAttached has to
        // notice. The exit code carries the answer: 0 for noticed, 1 for missed, 2 for ptrace
        // refused. _exit skips the exit handlers and buffers copied from the runner, which would
        // otherwise run or print twice.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(2);
        ::_exit(ProcessQueries::isDebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// --- the report of earlier sessions ----------------------------------------------------------

TEST(UncleanReport, AtMostThreeNewestFirstAndAllFilesGo) {
    const SessionMarkerStore store(freshFolder("five"));
    // The beats are deliberately out of order, so neither the pids nor the file names give the
    // right sequence by accident.
    const char* beats[] = {"2030-03-01T12:03:00Z", "2030-03-01T12:05:00Z", "2030-03-01T12:01:00Z",
                           "2030-03-01T12:04:00Z", "2030-03-01T12:02:00Z"};
    // The pids are too high for any real process, so the five markers count as ended sessions.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.write(sample(2147483000 + i, beats[i])));
    RecordingAnalytics analytics;
    SessionMonitor::reportUncleanPrevious(store, false, analytics);
    const auto sent = analytics.sent();
    ASSERT_EQ(sent.size(), 3);
    for (const auto& e : sent) EXPECT_EQ(e.name, "PreviousSessionUnclean");
    // lastBeat 12:05, 12:04, 12:03 since start at 12:00.
    EXPECT_EQ(sent[0].parameters.value("Minutes"), "5");
    EXPECT_EQ(sent[1].parameters.value("Minutes"), "4");
    EXPECT_EQ(sent[2].parameters.value("Minutes"), "3");
    // The two oldest markers are removed without being reported; if they stayed, they would turn
    // up at the next launch.
    EXPECT_TRUE(files(store).isEmpty());

    RecordingAnalytics none;
    SessionMonitor::reportUncleanPrevious(store, true, none);
    EXPECT_TRUE(none.sent().isEmpty()) << "an empty folder reports nothing";
}

TEST(UncleanReport, CrashReportersAnswerCountsForTheNewestMarkerOnly) {
    // The reporter's answer is about one earlier run, so it can explain the newest marker alone.
    // It counts if reporting is on now, was on in that session, and no debugger was attached. A
    // missing answer is treated like "no crash" and gives "killed"; where the answer doesn't
    // count, the reason is "unknown".
    const struct {
        const char* what;
        bool reportingNow;
        bool reportingThen;
        std::optional<bool> crashed;
        bool newestDebugged;
        QStringList reasons;
    } cases[] = {
        {"reporter says crashed", true, true, true, false, {"crashed", "unknown", "unknown"}},
        {"reporter says no crash", true, true, false, false, {"killed", "unknown", "unknown"}},
        {"reporter knows nothing", true, true, std::nullopt, false, {"killed", "unknown", "unknown"}},
        {"not reporting now", false, true, true, false, {"unknown", "unknown", "unknown"}},
        {"not reporting then", true, false, true, false, {"unknown", "unknown", "unknown"}},
        {"newest debugged", true, true, true, true, {"unknown", "unknown", "unknown"}},
    };
    for (const auto& c : cases) {
        const SessionMarkerStore store(freshFolder("crash"));
        for (int i = 0; i < 4; ++i) {
            // The first marker's last beat is 12:09. The others go back from 12:05 by i minutes to
            // 12:04, 12:03 and 12:02, so the first is always the newest and the fourth falls
            // outside the three that are reported.
            SessionMarker m = sample(2147483000 + i, i == 0 ? "2030-03-01T12:09:00Z" : "2030-03-01T12:05:00Z");
            m.lastBeat = m.lastBeat.addSecs(-60 * i);
            m.crashReporting = c.reportingThen;
            m.debugged = i == 0 && c.newestDebugged;
            ASSERT_TRUE(store.write(m));
        }
        RecordingAnalytics analytics;
        // Sets what the recorder will say when the monitor asks whether the last run crashed;
        // nullopt means it can't tell.
        analytics.crashedAnswer = c.crashed;
        SessionMonitor::reportUncleanPrevious(store, c.reportingNow, analytics);
        QStringList reasons;
        for (const auto& e : analytics.sent()) reasons << e.parameters.value("Reason");
        EXPECT_EQ(reasons, c.reasons) << c.what;
        EXPECT_TRUE(files(store).isEmpty()) << c.what;
    }
}

TEST(UncleanReport, ReasonPrecedenceAndParameters) {
    // The sample's last beat is 12:10. This boot comes after it, so a restart may have ended the
    // session; the 11:00 one comes before the session began and explains nothing.
    const auto boot = utc("2030-03-01T12:20:00Z");
    const auto early = utc("2030-03-01T11:00:00Z");
    SessionMarker hungOff = sample(1);
    hungOff.hungSince = utc("2030-03-01T12:09:00Z");
    hungOff.powerOff = true;
    SessionMarker off = sample(1);
    off.powerOff = true;
    const SessionMarker plain = sample(1);
    // Each row offers several possible reasons, and the strongest must win: crash, hang,
    // power-off, restart, and then "killed" or "unknown". In the crashState column 1 means
    // crashed, 0 means known not to have crashed, and 2 means it can't be told.
    const struct {
        const char* what;
        SessionMarker marker;
        int crashState;
        std::optional<QDateTime> boot;
        const char* reason;
    } cases[] = {
        {"crash beats hang and power-off", hungOff, 1, boot, "crashed"},
        {"hang beats power-off", hungOff, 0, boot, "hung"},
        {"power-off beats restart", off, 2, boot, "system-shutdown"},
        {"boot after the last beat", plain, 0, boot, "system-restart"},
        {"boot before the last beat, unknown", plain, 2, early, "unknown"},
        {"no boot time, unknown", plain, 2, std::nullopt, "unknown"},
        {"nothing else, crash state 0", plain, 0, early, "killed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionValues::uncleanReason(c.marker, c.crashState, c.boot), c.reason) << c.what;

    SessionMarker m = sample(1);
    // Replaces the sample's counters, so Connected is absent and must be sent as "0". Export has
    // no place in this event and must not appear.
    m.counters = {{"QueriesFailed", 2}, {"UIHangs", 1}, {"Export", 9}};
    auto p = SessionValues::uncleanParameters(m, 0, early);
    EXPECT_EQ(p, (AnalyticsParameters{{"Reason", "killed"},
                                      {"PrevVersion", "1.4.0"},
                                      {"Minutes", "10"},
                                      {"Connected", "0"},
                                      {"QueriesSucceeded", "0"},
                                      {"QueriesFailed", "2"},
                                      {"UIHangs", "1"}}));
    // The memory key is added only when the marker holds a peak; the map compared above has none.
    m.peakMemoryMB = 249;
    EXPECT_EQ(SessionValues::uncleanParameters(m, 0, early).value("PeakMemoryMB"), "<250");
}

TEST(SessionValues, MinutesAndMemoryBuckets) {
    // Minutes are rounded down, a negative span counts as 0, and the result stops at 100000.
    // Twelve days are 1,036,800 seconds, hence 17280.
    const struct {
        double seconds;
        const char* text;
    } minutes[] = {{0, "0"},        {-300, "0"},           {59.9, "0"},
                   {60, "1"},       {12 * 86400, "17280"}, {100000 * 60.0 + 1, "100000"},
                   {1e12, "100000"}};
    for (const auto& m : minutes) EXPECT_EQ(SessionValues::minutesText(m.seconds), m.text) << m.seconds;
    // A limit opens the next bucket: 249 is "<250" and 250 is "250-500".
    const struct {
        qint64 mb;
        const char* bucket;
    } memory[] = {{0, "<250"},         {249, "<250"},       {250, "250-500"},    {499, "250-500"}, {500, "500-1000"},
                  {1999, "1000-2000"}, {2000, "2000-4000"}, {3999, "2000-4000"}, {4000, "4000+"},  {100000, "4000+"}};
    for (const auto& m : memory) EXPECT_EQ(SessionValues::memoryBucket(m.mb), m.bucket) << m.mb;
}

// --- last-launch -------------------------------------------------------------------------------

TEST(LastLaunch, ReadsTheTrimmedNumberAndRewritesTheFile) {
    const SessionMarkerStore store(freshFolder("launch"));
    // In seconds this moment is 1700000100.25, and the quarter shows that fractions are kept in
    // the file.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000100250, QTimeZone::utc());
    EXPECT_FALSE(store.recordLaunch(now).has_value()) << "no file yet";
    EXPECT_EQ(readFile(store.lastLaunchPath()), "1700000100.25");

    // The result is now minus the stored time: 1700000100.25 - 1700000000.5 = 99.75. Blanks and
    // line breaks around the number are allowed, but rubbish after it, a decimal comma, "nan" or a
    // time in the future gives no value.
    const struct {
        QByteArray text;
        std::optional<double> since;
    } cases[] = {
        {"  1700000000.5\n", 99.75},    {"\t1700000100\r\n", 0.25}, {"17e8x", std::nullopt},
        {"1700000000,5", std::nullopt}, {"", std::nullopt},         {"nan", std::nullopt},
        {"1800000000", std::nullopt},  // the future
    };
    for (const auto& c : cases) {
        // Must be written anew in each round, because recordLaunch replaces the text with the
        // current launch time.
        writeFile(store.lastLaunchPath(), c.text);
        const auto since = store.recordLaunch(now);
        ASSERT_EQ(since.has_value(), c.since.has_value()) << c.text.constData();
        if (since) {
            EXPECT_DOUBLE_EQ(*since, *c.since) << c.text.constData();
        }
        // Unusable text must not block the update, otherwise a damaged file would hide the time of
        // each later launch as well.
        EXPECT_EQ(readFile(store.lastLaunchPath()), "1700000100.25") << c.text.constData();
    }
    EXPECT_EQ(SessionMarkerStore::launchText(1700000000.0), "1700000000");
    EXPECT_EQ(SessionMarkerStore::launchText(0.1), "0.1");
    // The text needs enough digits to parse back to exactly the same double, which is why this
    // compares with EXPECT_EQ and not with a tolerance.
    const double odd = 1700000000.123456789;
    EXPECT_EQ(SessionMarkerStore::parseLaunchText(SessionMarkerStore::launchText(odd).toLatin1()), odd);
}

TEST(SessionMarkerStore, DefaultFolderNeedsADataHome) {
    // Both variables are saved because they belong to the whole process; the last two lines of the
    // test restore them for the tests that follow.
    const QByteArray data = qgetenv("XDG_DATA_HOME"), home = qgetenv("HOME");
    const auto dir = SessionMarkerStore::defaultDirectory();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->directory(), QString::fromLocal8Bit(data) + "/Orvel/Sessions");
    EXPECT_FALSE(QFileInfo::exists(dir->directory())) << "asking creates nothing";
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(SessionMarkerStore::defaultDirectory()->directory(),
              QString::fromLocal8Bit(home) + "/.local/share/Orvel/Sessions");
    qunsetenv("HOME");
    // With neither variable there is no sensible place, so the answer is empty rather than a path
    // relative to the current folder.
    EXPECT_FALSE(SessionMarkerStore::defaultDirectory().has_value());
    qputenv("HOME", home);
    qputenv("XDG_DATA_HOME", data);
}

// --- value tables of the monitor --------------------------------------------------------------

TEST(SessionMonitorValues, CounterKeysAndNonActionEvents) {
    // Names and feature values match by exact case: "Export" and "connected" count nothing. A
    // failed edit-data has no counter of its own, nor has a query outcome outside the three
    // listed. UIHang gives no key here, although the summary does have a UIHangs counter.
    const struct {
        const char* name;
        AnalyticsParameters params;
        QStringList keys;
    } cases[] = {
        {"Connected", {}, {"Connected"}},
        {"ConnectionFailed", {{"Kind", "ssh"}}, {"ConnectionFailed"}},
        {"FeatureUsed", {{"Feature", "export"}}, {"Export"}},
        {"FeatureFailed", {{"Feature", "export"}}, {"ExportFailed"}},
        {"FeatureUsed", {{"Feature", "edit-data"}}, {"ApplyChanges"}},
        {"FeatureFailed", {{"Feature", "edit-data"}}, {}},
        {"FeatureUsed", {{"Feature", "Export"}}, {}},
        {"QueryExecuted", {{"Outcome", "ok"}}, {"QueriesSucceeded"}},
        {"QueryExecuted", {{"Outcome", "failed"}}, {"QueriesFailed"}},
        {"QueryExecuted", {{"Outcome", "cancelled"}}, {"QueriesCancelled"}},
        {"QueryExecuted", {{"Outcome", "timeout"}}, {}},
        {"UIHang", {}, {}},
        {"connected", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionMonitor::counterKeys(c.name, c.params), c.keys) << c.name;
    // The size together with the nine names below pins the set exactly; a new entry has to be
    // added in both places.
    EXPECT_EQ(SessionMonitor::nonActionEvents().size(), 9);
    for (const char* n : {"SessionSummary", "UIHang", "StartupTiming", "SlowStartup", "PreviousSessionUnclean", "Ping",
                          "OrvelLaunched", "LibraryState", "ActivationReached"})
        EXPECT_TRUE(SessionMonitor::nonActionEvents().contains(n)) << n;
}

TEST(SessionMonitorValues, Buckets) {
    // As with memory, a limit belongs to the upper bucket: 4.99 is "2-5" and 5.0 is "5-10".
    const struct {
        double s;
        const char* bucket;
    } hangs[] = {{2.0, "2-5"}, {4.99, "2-5"}, {5.0, "5-10"}, {9.9, "5-10"}, {10, "10-30"}, {30, "30+"}};
    for (const auto& h : hangs) EXPECT_EQ(SessionMonitor::hangSecondsBucket(h.s), h.bucket) << h.s;
    // A negative age means the action came after the moment it is measured from, which is reported
    // as "during"; zero is already "<1s".
    const struct {
        double s;
        const char* bucket;
    } agos[] = {{-0.5, "during"}, {0, "<1s"}, {0.99, "<1s"}, {1, "1-5s"}, {3, "1-5s"}, {5, "5-30s"}, {30, "30s+"}};
    for (const auto& a : agos) EXPECT_EQ(SessionMonitor::actionAgoBucket(a.s), a.bucket) << a.s;
    // In seconds, 120 is 2 minutes, 1800 is 30 minutes, 14400 is 4 hours, 86400 is a day and
    // 604800 is a week. No earlier launch is "never", which differs from 0.
    const struct {
        std::optional<double> s;
        const char* bucket;
    } since[] = {{std::nullopt, "never"}, {0, "<2m"},       {119, "<2m"},    {120, "2-30m"},
                 {1800, "30m-4h"},        {14400, "4h-1d"}, {86400, "1-7d"}, {604800, "7d+"}};
    for (const auto& s : since) EXPECT_EQ(sinceLastLaunchBucket(s.s), s.bucket) << s.s.value_or(-1);

    // The identifier's suffix decides before the environment is looked at; the check below repeats
    // this with the variable set.
    EXPECT_EQ(CrashReporting::channel("com.varnholt.orvel-setapp"), "setapp");
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(CrashReporting::channel(), "website");
    // The variable's presence is what counts, so even an empty value means a sandboxed app.
    qputenv("APP_SANDBOX_CONTAINER_ID", "");
    EXPECT_EQ(CrashReporting::channel(), "appstore");
    EXPECT_EQ(CrashReporting::channel("x-setapp"), "setapp");
    qunsetenv("APP_SANDBOX_CONTAINER_ID");

    // A kind that isn't known, such as "Teapot", falls back to "database" instead of sending the
    // unknown name.
    const struct {
        const char* kind;
        const char* surface;
    } kinds[] = {
        {"ssh", "ssh"},           {"sftp", "files"},         {"ftp", "files"},         {"webdav", "files"},
        {"smb", "files"},         {"localFolder", "files"},  {"s3", "cloud-storage"},  {"azureBlob", "cloud-storage"},
        {"gitRepository", "git"}, {"svnWorkingCopy", "svn"}, {"postgres", "database"}, {"dynamodb", "database"},
        {"duckdb", "database"},   {"Teapot", "database"}};
    for (const auto& k : kinds) EXPECT_EQ(SessionMonitor::surfaceForKind(k.kind), k.surface) << k.kind;
}

TEST(SessionMonitorValues, SummaryHasAllNineCounters) {
    // Counters that were never raised are sent as "0", and the unknown "Other" is dropped. 125
    // seconds round down to 2 minutes, and 4000 MB is the first value in "4000+".
    const auto p =
        SessionMonitor::summaryParameters({{"QueriesSucceeded", 4}, {"UIHangs", 2}, {"Other", 1}}, 4000, 125);
    EXPECT_EQ(p, (AnalyticsParameters{{"Minutes", "2"},
                                      {"Connected", "0"},
                                      {"ConnectionFailed", "0"},
                                      {"Export", "0"},
                                      {"ExportFailed", "0"},
                                      {"ApplyChanges", "0"},
                                      {"QueriesSucceeded", "4"},
                                      {"QueriesFailed", "0"},
                                      {"QueriesCancelled", "0"},
                                      {"UIHangs", "2"},
                                      {"PeakMemoryMB", "4000+"}}));
    EXPECT_FALSE(SessionMonitor::summaryParameters({}, std::nullopt, 0).contains("PeakMemoryMB"));
}

// --- planted links and FIFOs -------------------------------------------------------------------

TEST(SessionMarkerStore, NeverWritesThroughALinkAndKeepsItsFilesPrivate) {
    // With this common mask new files would be readable by others, so the private modes checked
    // below have to come from the store itself.
    const mode_t oldMask = ::umask(022);
    const QString base = freshFolder("links");
    const SessionMarkerStore store(base + "/Sessions");
    ASSERT_TRUE(QDir().mkpath(store.directory()));
    // The folder starts out too open, so the later check for 0700 shows that an existing folder is
    // tightened too.
    ASSERT_EQ(::chmod(QFile::encodeName(store.directory()).constData(), 0755), 0) << "as an older version left it";
    const QString victim = base + "/victim", victimMarker = base + "/victim-marker";
    writeFile(victim, "precious");
    writeFile(victimMarker, "precious too");
    // Links stand at the exact paths the store is about to write. Opening them for writing in the
    // ordinary way would overwrite the files they point to.
    ASSERT_TRUE(QFile::link(victim, store.lastLaunchPath()));
    ASSERT_TRUE(QFile::link(victimMarker, store.markerPath(4242)));

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000100250, QTimeZone::utc());
    EXPECT_FALSE(store.recordLaunch(now).has_value()) << "a link is not read";
    ASSERT_TRUE(store.write(sample(4242)));

    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(victimMarker), "precious too");
    EXPECT_EQ(filestest::typeAndMode(store.lastLaunchPath()), mode_t(S_IFREG | 0600)) << "the link itself replaced";
    EXPECT_EQ(filestest::typeAndMode(store.markerPath(4242)), mode_t(S_IFREG | 0600));
    EXPECT_EQ(filestest::typeAndMode(store.directory()), mode_t(S_IFDIR | 0700));
    EXPECT_EQ(readFile(store.lastLaunchPath()), "1700000100.25");
    // The replacement must be a complete marker, not merely a regular file with the right mode.
    EXPECT_EQ(SessionMarker::decode(readFile(store.markerPath(4242))), sample(4242));
    EXPECT_EQ(files(store), (QStringList{"last-launch", "session-4242.json"}));

    // A new folder and the parents made for it are private too.
    const SessionMarkerStore fresh(base + "/new/deeper/Sessions");
    ASSERT_TRUE(fresh.write(sample(7)));
    for (const QString& dir : QStringList{base + "/new", base + "/new/deeper", fresh.directory()})
        EXPECT_EQ(filestest::typeAndMode(dir), mode_t(S_IFDIR | 0700)) << dir.toStdString();

    // A link planted as the folder itself is refused: nothing lands where it points.
    ASSERT_TRUE(QDir().mkpath(base + "/elsewhere"));
    ASSERT_TRUE(QFile::link(base + "/elsewhere", base + "/linked"));
    const SessionMarkerStore linked(base + "/linked");
    // A folder that is itself a link could send every file elsewhere, so write has to fail and not
    // follow it.
    EXPECT_FALSE(linked.write(sample(8)));
    (void)linked.recordLaunch(now);
    // Hidden entries are included, so a leftover temporary file with a leading dot would be found
    // as well.
    EXPECT_TRUE(QDir(base + "/elsewhere").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    ::umask(oldMask);
}

TEST(SessionMarkerStore, PlantedFifosAreSkippedNotWaitedOn) {
    const SessionMarkerStore store(freshFolder("fifo"));
    // One genuine marker among the FIFOs shows that skipping them doesn't end the search early.
    ASSERT_TRUE(store.write(sample(0)));
    const QString fifoMarker = store.markerPath(4243);
    ASSERT_TRUE(filestest::makeFifo(fifoMarker));
    ASSERT_TRUE(filestest::makeFifo(store.lastLaunchPath()));

    QList<SessionMarker> taken;
    // Starts with a value, so that its absence afterwards proves recordLaunch ran and found
    // nothing readable.
    std::optional<double> since = 1;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000100250, QTimeZone::utc());
    // An ordinary open of a FIFO for reading blocks until a writer appears, and none does here, so
    // the launch would hang. The time limit turns such a hang into a test failure.
    ASSERT_TRUE(filestest::finishesInTime(
        [&] {
            taken = store.takePrevious();
            since = store.recordLaunch(now);
        },
        {fifoMarker, store.lastLaunchPath()}))
        << "a reader waited on a FIFO";
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0], sample(0));
    EXPECT_FALSE(since.has_value());
    EXPECT_EQ(filestest::typeAndMode(fifoMarker), mode_t(S_IFIFO | 0600)) << "left alone, never judged";
    // The two FIFOs fare differently: the marker is only passed over, while last-launch is written
    // at each launch and so gets replaced.
    EXPECT_EQ(readFile(store.lastLaunchPath()), "1700000100.25") << "replaced by the new launch time";
    // The next launch passes it again without waiting.
    ASSERT_TRUE(filestest::finishesInTime([&] { taken = store.takePrevious(); }, {fifoMarker}));
    EXPECT_TRUE(taken.isEmpty());
}

// /proc/stat of a machine with many CPUs runs to hundreds of kilobytes before btime, and
// /proc/<pid>/status grows with the CPU and group lists; the fields are read wherever they are.
TEST(ProcessQueries, FieldsArePastAnyLengthOfText) {
    const QString dir = freshFolder("proc");
    QDir().mkpath(dir);
    // Builds a file in the shape of /proc/stat, with 1024 CPU lines and an interrupt line of about
    // 100,000 bytes ahead of btime, so a reader with one fixed buffer would miss the field.
    QByteArray stat = "cpu  2255 34 2290 22625563 6290 127 456 0 0 0\n";
    for (int cpu = 0; cpu < 1024; ++cpu)
        stat += "cpu" + QByteArray::number(cpu) + " 1132 34 1441 11311718 3675 127 438 0 0 0\n";
    stat += "intr 114930548";
    for (int i = 0; i < 50000; ++i) stat += " 0";
    stat += "\nctxt 1990473\nbtime 1765432100\nprocesses 2915\nprocs_running 1\n";
    ASSERT_GT(stat.size(), 100000);
    writeFile(dir + "/stat", stat);
    EXPECT_EQ(ProcessQueries::fieldOfFile(QFile::encodeName(dir + "/stat").constData(), "btime"), 1765432100ULL);

    QByteArray status = "Name:\torvel\nUmask:\t0022\nState:\tS (sleeping)\nGroups:\t";
    // The 4000 groups take six bytes each, about 24,000 in all, which puts VmHWM and TracerPid
    // well behind the start of the file.
    for (int g = 0; g < 4000; ++g) status += QByteArray::number(10000 + g) + ' ';
    status += "\nCpus_allowed:\t" + QByteArray(2048, 'f') + "\nVmHWM:\t  204800 kB\nTracerPid:\t4711\n";
    writeFile(dir + "/status", status);
    const QByteArray statusPath = QFile::encodeName(dir + "/status");
    // The colon is part of the name that is looked up. The value is the bare number, so the caller
    // has to know that the unit is kB.
    EXPECT_EQ(ProcessQueries::fieldOfFile(statusPath.constData(), "VmHWM:"), 204800ULL);
    EXPECT_EQ(ProcessQueries::fieldOfFile(statusPath.constData(), "TracerPid:"), 4711ULL);

    // In the two long cases the name starts at offset 4094, where it straddles the 4096-byte mark,
    // and at 4096, just behind it. A reader working in blocks of that size must neither lose a
    // split name nor forget that the previous block ended with a line break.
    const struct {
        QByteArray text;
        std::optional<unsigned long long> value;
    } cases[] = {
        {"btime 5", 5},                        // no line break at the end
        {"xbtime 5\nbtime 6\n", 6},            // only at the start of a line
        {"btime x\nbtime 6\n", std::nullopt},  // the first line of the name decides
        {"btimes 7\n", std::nullopt},
        {"btime \t 8 more\n", 8},
        {"btime 99999999999999999999999999\n", std::nullopt},  // too large
        {"", std::nullopt},
        {"cpu 1 2 3\n", std::nullopt},
        {QByteArray(4093, 'x') + "\nbtime 42\n", 42},  // the name across two reads
        {QByteArray(4095, 'x') + "\nbtime 43\n", 43},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/case", c.text);
        EXPECT_EQ(ProcessQueries::fieldOfFile(QFile::encodeName(dir + "/case").constData(), "btime"), c.value)
            << c.text.left(40).constData();
    }
    // A file that can't be opened gives no value, the same answer as a missing field.
    EXPECT_FALSE(ProcessQueries::fieldOfFile(QFile::encodeName(dir + "/absent").constData(), "btime").has_value());
}

}  // namespace session_marker_test
