// Crash reporting: when the reporter starts, what every report loses before it leaves, and a real
// crash of a child process whose report the next start sends to a TLS stub on loopback.

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "common/prefs/OrvelPreferences.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/CrashReporting.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// runCrashingChild copies this process environment entry by entry before adding the child's own
// variables, so the child sees the same HOME and test settings as its parent.
extern char** environ;

namespace crash_reporting_test {

using orveltest::HttpStub;
using Json = nlohmann::json;

// The CrashChild test skips itself while this variable is absent or empty, which keeps an ordinary
// run of the whole suite from crashing. runCrashingChild sets it to the folder that parent and
// child then share.
const char* const kChildFolder = "ORVEL_CRASH_CHILD_FOLDER";
// Only the presence of this variable is tested; the value it is given is not read.
const char* const kChildTurnsOff = "ORVEL_CRASH_CHILD_TURNS_OFF";

// The set is made on the first call and shared by the tests of this process. The stub's server
// certificate and the authority that settings() adds must come from the same set, or the TLS
// connection to the stub would not verify.
const orveltest::TestCertificates& certificates() {
    static const orveltest::TestCertificates made =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-crash");
    return made;
}

// Whatever an earlier run left under this name is deleted first, so counts of reports start from
// zero. A second call with the same name in one test would wipe what the first call's user had
// written. The CrashReports subfolder is not made here.
QString freshFolder(const QString& name) {
    const QString path = QString::fromStdString(orveltest::testHome()) + "/crash/" + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// One folder's preferences, stored in its defaults.json. Making a second one on the same folder
// stands for the next launch of the same installation.
struct Prefs {
    explicit Prefs(const QString& folder) : suite(folder + "/defaults.json"), prefs(suite, nullptr) {
        // Both switches are set before a test starts a reporter, because the start tests compare
        // the lines logged under "app".
        suite.setBool("debugLogging", true);
        suite.setBool("log.enabled.app", true);
    }
    // The suite must stay declared before prefs: prefs is constructed from it, and members are
    // built in declaration order and destroyed in reverse.
    DefaultsSuite suite;
    OrvelPreferences prefs;
};

// The raw pointer is owned from here on, so a test can drop one reporter and make another, as if
// the app had been launched again. The crashing child uses CrashReporter::shared() instead.
std::unique_ptr<CrashReporter> reporter() {
    return std::unique_ptr<CrashReporter>(CrashReporter::makeWithoutHandlers());
}

// Settings for one start against a given endpoint; the bundle id stays at its default unless a
// test sets it.
CrashReporting::Settings settings(const QString& reports, const QString& endpoint, const QString& key = "k") {
    CrashReporting::Settings s;
    s.apiKey = key;
    s.endpoint = endpoint;
    s.reportsFolder = reports;
    s.addedCaCertificates = {certificates().authority};
    // With the upload at start turned off, a test can first plant files or look at the folder,
    // then call uploadPending() itself and check the summary it returns.
    s.uploadAtStart = false;
    return s;
}

// QDir::System is needed for the planted FIFO to be listed, as Qt leaves out such entries
// otherwise. A folder that does not exist gives an empty list too, so an empty result does not
// prove that the folder is there.
QStringList reportNames(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// An existing file is truncated. A failed ASSERT leaves only this helper, not the test that called
// it; the test goes on, marked as failed. The file is closed when f goes out of scope.
void plant(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A small report with one frame under a user's home and one under a system folder, so that one
// upload shows whether both kinds of path are cut down to the file name.
const QByteArray kPlanted = "orvel-crash 1\nsignal 11 SIGSEGV\ntime 5\nframes\n"
                            "/home/bob/lib/libfoo.so(f+0x1) [0x1]\n/usr/lib/libc.so.6(+0x2) [0x2]\n";

TEST(CrashReportingStart, FollowsThePreferenceTheKeyAndTheEndpoint) {
    ASSERT_TRUE(certificates().ok);
    HttpStub stub(certificates().server);
    stub.setDefault(HttpStub::reply(200));
    struct Case {
        bool enabled;
        QString key;
        bool withEndpoint;
        QString line;
        QByteArray sentKey;  // empty: not started
    };
    const QString noKey = "crash reporting: no API key configured, not starting";
    const QString started = "crash reporting: started (stage production, channel website)";
    // The second to fourth rows end in the same line: an empty key, a blank one, and the exact
    // REPLACE_WITH_CRASH_REPORTER_API_KEY text, which is recognised even with blanks around it.
    // "REPLACE_other" starts, so the beginning of that text alone does not disqualify a key.
    const QList<Case> cases = {
        {false, "abc", true, "crash reporting: off by preference", {}},
        {true, "", true, noKey, {}},
        {true, "   ", true, noKey, {}},
        {true, " REPLACE_WITH_CRASH_REPORTER_API_KEY \n", true, noKey, {}},
        {true, "abc\n", true, started, "abc"},
        {true, "REPLACE_other", true, started, "REPLACE_other"},
        {true, "abc", false, "crash reporting: no endpoint configured, not starting", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString folder = freshFolder(QStringLiteral("start-%1").arg(++n));
        Prefs p(folder);
        p.suite.setBool("crashReportingEnabled", c.enabled);
        orveltest::JournalSink journal;
        auto r = reporter();
        const QString reports = folder + "/CrashReports";
        // A row without an endpoint passes a null QString. The result must be true exactly for the
        // rows that name a sentKey.
        EXPECT_EQ(CrashReporting::start(
                      p.prefs, *r, settings(reports, c.withEndpoint ? stub.origin() + "/reports" : QString(), c.key)),
                  !c.sentKey.isEmpty());
        EXPECT_EQ(r->isStarted(), !c.sentKey.isEmpty()) << c.key.toStdString();
        const auto lines = journal.drain();
        // This must be an ASSERT, since back() on an empty list is undefined.
        ASSERT_FALSE(lines.isEmpty()) << c.key.toStdString();
        EXPECT_EQ(lines.back().first, c.line);
        EXPECT_EQ(lines.back().second, "app");
        if (c.sentKey.isEmpty()) {
            // A reporter that did not start has no answer about the previous run, which differs
            // from the false that a started one gives after a run without a crash.
            EXPECT_FALSE(r->previousRunCrashed().has_value());
            continue;
        }
        // The trimmed key travels with the report.
        plant(reports + "/pending-5-1-11.report", kPlanted);
        // The file was planted after the start, so the upload has to look at the folder when it is
        // called. The folder is new for each row, hence exactly one report.
        EXPECT_EQ(r->uploadPending().sent, 1);
        ASSERT_FALSE(stub.requests().empty());
        // The stub serves all rows and its requests pile up, so the last one belongs to this row.
        EXPECT_EQ(stub.requests().back().header("Crash-Reporter-Api-Key").value_or(""), c.sentKey);
    }
    // A plain http endpoint is no endpoint.
    Prefs p(freshFolder("plain-http"));
    auto r = reporter();
    // The preference is not set here, but unset counts as on, as the channel test shows by
    // starting without it. The refusal therefore comes from the endpoint.
    EXPECT_FALSE(
        CrashReporting::start(p.prefs, *r, settings(freshFolder("plain-http-reports"), "http://127.0.0.1:1/")));
    EXPECT_EQ(CrashReporting::apiKey(QStringLiteral("\tkey\r\n")), std::optional<QString>("key"));
}

TEST(CrashReportingStart, TheChannelAndTheSandbox) {
    struct Case {
        QString bundleId;
        std::optional<QByteArray> sandbox;
        QString channel;
        bool sandboxed;
    };
    // The setapp bundle id decides before the sandbox does: the third row is sandboxed and still
    // "setapp". Any other sandboxed bundle is "appstore", and the last row shows that the variable
    // counts as soon as it exists, even when empty.
    const QList<Case> cases = {
        {"com.varnholt.orvel", std::nullopt, "website", false},
        {"com.varnholt.orvel-setapp", std::nullopt, "setapp", false},
        {"com.varnholt.orvel-setapp", QByteArray("box"), "setapp", true},
        {"com.varnholt.orvel", QByteArray(""), "appstore", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The variable belongs to the whole process, so a row without a sandbox must remove what
        // the row before it, or the calling shell, has set.
        if (c.sandbox)
            qputenv("APP_SANDBOX_CONTAINER_ID", *c.sandbox);
        else
            qunsetenv("APP_SANDBOX_CONTAINER_ID");
        EXPECT_EQ(CrashReporting::isAppSandboxed(), c.sandboxed);
        const QString folder = freshFolder(QStringLiteral("channel-%1").arg(++n));
        Prefs p(folder);
        orveltest::JournalSink journal;
        auto r = reporter();
        // An https address is enough for the start. Nothing is uploaded in this test, so no server
        // needs to listen there.
        CrashReporting::Settings s = settings(folder + "/CrashReports", "https://127.0.0.1:1/");
        s.bundleId = c.bundleId;
        ASSERT_TRUE(CrashReporting::start(p.prefs, *r, s));
        // value(0) gives an empty string when nothing was logged, so a missing line fails the
        // comparison instead of reading past the list.
        EXPECT_EQ(journal.messages().value(0),
                  "crash reporting: started (stage production, channel " + c.channel + ")");
    }
    // Later tests in this process expect the "website" channel and must not inherit the last row's
    // sandbox.
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
}

TEST(CrashReportingStart, StartsOnceAndAPreferenceChangeWaitsForTheNextLaunch) {
    const QString folder = freshFolder("once");
    Prefs p(folder);
    auto r = reporter();
    const CrashReporting::Settings s = settings(folder + "/CrashReports", "https://127.0.0.1:1/");
    ASSERT_TRUE(CrashReporting::start(p.prefs, *r, s));
    p.suite.setBool("crashReportingEnabled", false);
    // The sink is made after the first start, so it catches only what the second call logs, which
    // must be nothing.
    orveltest::JournalSink journal;
    EXPECT_TRUE(CrashReporting::start(p.prefs, *r, s));
    EXPECT_TRUE(r->isStarted());
    EXPECT_TRUE(journal.messages().isEmpty());
}

TEST(CrashReportScrub, HomesUsersAndCredentialsNeverLeave) {
    struct Case {
        QString message;
        QString sent;
    };
    // The ellipsis character that takes the place of a removed user name or credential.
    const QString e = QString(QChar(0x2026));
    // With /home/alice as the home, "/home/alice/db.sqlite" becomes "~/db.sqlite", while
    // "/home/alicex/y" must not become "~x/y": the home matches only as a whole path segment, and
    // the rule for other users then hides "alicex". A credential's value ends at a blank, comma,
    // semicolon or ampersand, so the quoted "c d" keeps its " d". "keyboard" stays because no
    // credential name followed by a separator is in it.
    const QList<Case> cases = {
        {"cannot open /home/alice/db.sqlite", "cannot open ~/db.sqlite"},
        {"open /home/bob/x and /Users/carol/y", "open /home/" + e + "/x and /Users/" + e + "/y"},
        {"path '/home/bob' missing", "path '/home/" + e + "' missing"},
        {"dial postgres://app:s3cret@db:5432/x", "dial postgres://" + e + "@db:5432/x"},
        {"password=hunter2; token: abc", "password=" + e + "; token: " + e},
        // The home itself, and a name that only begins like it.
        {"in /home/alice", "in ~"},
        {"/home/alicex/y", "/home/" + e + "/y"},
        {"PASSWORD=a,secretValue:b&connectionString=\"c d\"",
         "PASSWORD=" + e + ",secretValue:" + e + "&connectionString=\"" + e + " d\""},
        {"https://tok@example.com/p and ssh://u@h", "https://" + e + "@example.com/p and ssh://" + e + "@h"},
        {"keyboard layout unchanged", "keyboard layout unchanged"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrashReporting::scrubbedMessage(c.message, "/home/alice"), c.sent) << c.message.toStdString();

    CrashReport report;
    report.deviceId = "device-1";
    report.user = {QString("u1"), QString("alice@example.com"), QString("Alice")};
    CrashReport::Error error;
    error.message = "cannot open /home/alice/db.sqlite";
    // The three frames lie in the person's home, a system folder and another user's home. The same
    // list goes into the error and into a thread, because scrubReport has to clean both places.
    error.stacktrace = {
        {"/home/alice/lib/libfoo.so", "(f)"}, {"/usr/lib/libc.so.6", "(g)"}, {"/Users/carol/a/b.dylib", ""}};
    report.errors = {error};
    report.threads = {{error.stacktrace}};
    EXPECT_TRUE(CrashReporting::scrubReport(report, "/home/alice"));
    EXPECT_FALSE(report.deviceId || report.user.id || report.user.email || report.user.name);
    EXPECT_EQ(report.errors[0].message, std::optional<QString>("cannot open ~/db.sqlite"));
    for (const auto& frames : {report.errors[0].stacktrace, report.threads[0].stacktrace}) {
        EXPECT_EQ(frames[0].image, "libfoo.so");
        EXPECT_EQ(frames[1].image, "libc.so.6") << "where the system installs a library is no one's business either";
        EXPECT_EQ(frames[2].image, "b.dylib");
    }
    // Metadata under a redacted key is hidden whatever its case.
    report.metadata["app"] = {{"channel", "website"}, {"Token", "t0"}};
    // Counting the set rather than the list means that a key entered twice shows up as well as one
    // added or dropped.
    const QSet<QString> keys(CrashReporting::redactedKeys().cbegin(), CrashReporting::redactedKeys().cend());
    EXPECT_EQ(keys.size(), 17);
    // The metadata was added after scrubReport ran, so this redaction is the work of toJson with
    // the keys passed to it.
    const Json body = Json::parse(report.toJson(keys).toStdString());
    EXPECT_EQ(body["events"][0]["metaData"]["app"]["Token"], "[REDACTED]");
    EXPECT_EQ(body["events"][0]["metaData"]["app"]["channel"], "website");
}

// Run only as the child of the tests below: starts the reporter, is told the preference is off
// (a second start changes nothing in this launch), or with kChildTurnsOff set has the person turn
// crash reports off, then dereferences null.
TEST(CrashChild, StartsTheReporterAndDereferencesNull) {
    const QByteArray folder = qgetenv(kChildFolder);
    if (folder.isEmpty()) GTEST_SKIP() << "only as the crash test's child";
    // The crash is intended, so no core file should be left behind by it.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    Prefs p(QString::fromUtf8(folder));
    CrashReporting::Settings s = settings(QString::fromUtf8(folder) + "/CrashReports", "https://127.0.0.1:1/");
    p.suite.setBool("crashReportingEnabled", true);
    ASSERT_TRUE(CrashReporting::start(p.prefs, CrashReporter::shared(), s));
    // The preference is turned off only in the store. The second start still returns true, and the
    // parent expects a report from this crash, so the choice made at launch holds until the
    // process ends.
    p.suite.setBool("crashReportingEnabled", false);
    ASSERT_TRUE(CrashReporting::start(p.prefs, CrashReporter::shared(), s));
    // Unlike the store change above, this reaches the running reporter, and the parent then
    // expects the crash to leave no report.
    if (qEnvironmentVariableIsSet(kChildTurnsOff)) CrashReporting::setEnabled(false, CrashReporter::shared());
    // The pointer itself is volatile, so the compiler has to load it and cannot use its knowledge
    // that it is null to drop or replace the store below.
    int* volatile nowhere = nullptr;
    *nowhere = 1;
    // Reached only if the write did not end the process. The child then exits normally and the
    // parent gets 0 instead of SIGSEGV.
    ADD_FAILURE() << "still alive";
}

// The signal the child died of; 0 when it exited.
int runCrashingChild(const QString& folder, bool turnsOff = false) {
    // The child is this same test binary, found through Linux's /proc, so no separate helper
    // program has to be built or located.
    const QByteArray self = QFile::encodeName(QFileInfo("/proc/self/exe").symLinkTarget());
    // This must match the name of the test above exactly. With no match the child would run
    // nothing and exit, and runCrashingChild would return 0.
    const QByteArray filter = "--gtest_filter=CrashChild.StartsTheReporterAndDereferencesNull";
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(filter.constData()), nullptr};
    // The list owns the bytes and envp holds only pointers into them. It must be complete before
    // those pointers are taken and must live until posix_spawn has returned.
    QList<QByteArray> env;
    for (char** e = environ; *e; ++e) env.append(*e);
    env.append(QByteArray(kChildFolder) + "=" + QFile::encodeName(folder));
    if (turnsOff) env.append(QByteArray(kChildTurnsOff) + "=1");
    std::vector<char*> envp;
    for (QByteArray& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // -1 marks a child that never ran; it can be confused neither with a signal number nor with
    // the 0 of a normal exit.
    if (posix_spawn(&pid, self.constData(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    // A signal delivered to the parent can interrupt the wait before the child has ended, so EINTR
    // alone is tried again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(CrashReporterUpload, AChildsCrashIsSentScrubbedAtTheNextStart) {
    ASSERT_TRUE(certificates().ok);
    const QString folder = freshFolder("child");
    const QString reports = folder + "/CrashReports";
    ASSERT_EQ(runCrashingChild(folder), SIGSEGV);
    // The crashing process writes its report under a "new-" name, and a later start turns that
    // into "pending-": the bounded test plants new-304 and finds pending-304.
    const QStringList left = reportNames(reports);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.front().startsWith("new-"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(reports + "/" + left.front()).constData(), &st), 0);
    // Only the owner may read or write the report, whatever umask the child inherited.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(reports).permissions() & QFileDevice::ReadOther, 0);

    HttpStub stub(certificates().server);
    stub.setDefault(HttpStub::reply(200));
    const CrashReporting::Settings s = settings(reports, stub.origin() + "/reports");

    // A launch without consent sends nothing and removes it: turning reports on again later
    // must not send what was made before.
    {
        Prefs p(folder);
        // Set explicitly, so that the launch does not depend on what the crashed child left in
        // defaults.json.
        p.suite.setBool("crashReportingEnabled", false);
        auto r = reporter();
        EXPECT_FALSE(CrashReporting::start(p.prefs, *r, s));
        EXPECT_EQ(r->uploadPending().sent, 0);
        EXPECT_TRUE(reportNames(reports).isEmpty());
        EXPECT_TRUE(stub.requests().empty());
    }
    // The launch without consent has removed the first report, so another crash is needed for the
    // rest of the test.
    ASSERT_EQ(runCrashingChild(folder), SIGSEGV);
    ASSERT_EQ(reportNames(reports).size(), 1);
    // A 500 keeps it for the next launch.
    {
        Prefs p(folder);
        p.suite.setBool("crashReportingEnabled", true);
        // A pushed reply is used once and before the default, so this launch meets the 500 and the
        // next one the 200.
        stub.push(HttpStub::reply(500));
        auto r = reporter();
        ASSERT_TRUE(CrashReporting::start(p.prefs, *r, s));
        EXPECT_EQ(r->previousRunCrashed(), std::optional<bool>(true));
        const CrashReporter::UploadSummary summary = r->uploadPending();
        EXPECT_EQ(summary.kept, 1);
        EXPECT_EQ(reportNames(reports).size(), 1);
        EXPECT_EQ(stub.requests().size(), 1u);
    }
    // The next one sends it and removes it; that launch found no crash of its previous run.
    Prefs p(folder);
    auto r = reporter();
    ASSERT_TRUE(CrashReporting::start(p.prefs, *r, s));
    // The report kept after the 500 is still in the folder, but it was already taken over by the
    // launch before, so it does not count as a new crash.
    EXPECT_EQ(r->previousRunCrashed(), std::optional<bool>(false));
    EXPECT_EQ(r->uploadPending().sent, 1);
    EXPECT_TRUE(reportNames(reports).isEmpty());
    const auto requests = stub.requests();
    // One report, two attempts: the one answered with 500 and the one answered with 200. Both
    // bodies left the process, so the loop checks both.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/reports");
        EXPECT_EQ(request.header("Crash-Reporter-Api-Key").value_or(""), "k");
        const Json event = Json::parse(request.body.toStdString())["events"][0];
        EXPECT_EQ(event["exceptions"][0]["errorClass"], "SIGSEGV");
        EXPECT_FALSE(event["exceptions"][0]["stacktrace"].empty());
        EXPECT_TRUE(event["user"]["id"].is_null() && event["user"]["email"].is_null() &&
                    event["user"]["name"].is_null());
        EXPECT_TRUE(event["device"]["id"].is_null());
        EXPECT_EQ(event["app"]["releaseStage"], "production");
        EXPECT_EQ(event["metaData"]["app"]["channel"], "website");
        EXPECT_EQ(event["breadcrumbTypes"], "error,process,state");
        const QString home = realHomeFolder();
        // With a home of "/" or an empty one, the text searched for would be "//" or "/", which
        // says nothing about a leaked home.
        if (home.size() > 1) {
            EXPECT_FALSE(request.body.contains(QFile::encodeName(home + "/")));
        }
        // QDir::homePath() follows the HOME variable, which may differ from the folder
        // realHomeFolder() gives, so both are looked for.
        EXPECT_FALSE(request.body.contains(QFile::encodeName(QDir::homePath() + "/")));
    }
}

// "Send crash reports" turned off in the running app: a crash after that writes nothing, what
// was kept goes, and nothing is sent even when it is turned on again in the same launch.
TEST(CrashReporterUpload, TurnedOffMeansNoReportWrittenKeptOrSent) {
    ASSERT_TRUE(certificates().ok);
    const QString folder = freshFolder("turned-off");
    const QString reports = folder + "/CrashReports";
    // Turning reports off does not prevent the crash: the child must still die of SIGSEGV, only
    // without leaving a file.
    ASSERT_EQ(runCrashingChild(folder, true), SIGSEGV);
    EXPECT_TRUE(reportNames(reports).isEmpty()) << reportNames(reports).join(' ').toStdString();

    HttpStub stub(certificates().server);
    stub.setDefault(HttpStub::reply(200));
    Prefs p(folder);
    p.suite.setBool("crashReportingEnabled", true);
    auto r = reporter();
    ASSERT_TRUE(CrashReporting::start(p.prefs, *r, settings(reports, stub.origin() + "/reports")));
    // Planted after the start, so that both a waiting report and a newly written one are present
    // when reports are turned off.
    plant(reports + "/pending-100-1-11.report", kPlanted);
    plant(reports + "/new-101-1-11.report", kPlanted);
    CrashReporting::setEnabled(false, *r);
    EXPECT_FALSE(r->isReporting());
    EXPECT_EQ(r->uploadPending().sent, 0);
    // The files may go a little after setEnabled has returned, so the test waits for them up to
    // 500 times 10 ms, about five seconds, and leaves the loop as soon as the folder is empty.
    for (int i = 0; i < 500 && !reportNames(reports).isEmpty(); ++i) QThread::msleep(10);
    EXPECT_TRUE(reportNames(reports).isEmpty());
    CrashReporting::setEnabled(true, *r);
    EXPECT_EQ(r->uploadPending().sent, 0);
    EXPECT_TRUE(stub.requests().empty());
}

// What is kept stays bounded in count and bytes whatever a folder holds at start: a report too
// large to send goes, then the oldest beyond the bounds.
TEST(CrashReporterUpload, KeptReportsAreBoundedAtStart) {
    const QString folder = freshFolder("bounded");
    const QString reports = folder + "/CrashReports";
    QDir().mkpath(reports);
    // mkpath follows the umask, so the folder is narrowed to its owner before the reporter is
    // started on it.
    ASSERT_EQ(::chmod(QFile::encodeName(reports).constData(), 0700), 0);
    for (int i = 0; i < 30; ++i) plant(reports + QStringLiteral("/pending-%1-1-11.report").arg(100 + i), kPlanted);
    // One byte over the limit for a single report. The five files below stay under it: kPlanted is
    // a little over 100 bytes, and the padding is 1000 bytes short of the limit.
    plant(reports + "/pending-200-1-11.report", QByteArray(CrashReporter::maxReportBytes + 1, 'x'));
    // Large but sendable: four of them pass the bytes bound together.
    for (int i = 0; i < 5; ++i)
        plant(reports + QStringLiteral("/new-%1-1-11.report").arg(300 + i),
              kPlanted + QByteArray(CrashReporter::maxReportBytes - 1000, ' '));
    Prefs p(folder);
    auto r = reporter();
    ASSERT_TRUE(CrashReporting::start(p.prefs, *r, settings(reports, "https://127.0.0.1:1/")));
    const QStringList kept = reportNames(reports);
    qint64 bytes = 0;
    for (const QString& name : kept) bytes += QFileInfo(reports + "/" + name).size();
    EXPECT_LE(kept.size(), CrashReporter::maxKept);
    EXPECT_LE(bytes, CrashReporter::maxKeptBytes);
    // Number 200 is newer than the thirty small reports, so it goes for its size and not for its
    // age.
    EXPECT_FALSE(kept.contains("pending-200-1-11.report"));
    EXPECT_TRUE(kept.contains("pending-304-1-11.report")) << "the newest stay";
    EXPECT_FALSE(kept.contains("pending-100-1-11.report")) << "the oldest go";
}

TEST(CrashReporterUpload, PlantedFilesAreNotFollowedAndTheKeptAreBounded) {
    ASSERT_TRUE(certificates().ok);
    const QString folder = freshFolder("planted");
    const QString reports = folder + "/CrashReports";
    Prefs p(folder);
    HttpStub stub(certificates().server);
    stub.setDefault(HttpStub::reply(500));
    auto r = reporter();
    ASSERT_TRUE(CrashReporting::start(p.prefs, *r, settings(reports, stub.origin() + "/reports")));
    // A link to a file outside, and a FIFO nobody writes.
    const QString outside = folder + "/outside-secret";
    // The file outside is a well-formed report with its own marker in it. If the link were
    // followed, the report would be sent and the marker would show up in a request.
    plant(outside, QByteArray(kPlanted).replace("libfoo", "outside-secret"));
    ASSERT_TRUE(QFile::link(outside, reports + "/pending-1-1-11.report"));
    // Opening a FIFO for reading normally blocks until someone writes, so an upload that opened it
    // that way would hang here.
    ASSERT_EQ(mkfifo(QFile::encodeName(reports + "/pending-2-1-11.report").constData(), 0600), 0);
    for (int i = 0; i < 12; ++i) plant(reports + QStringLiteral("/pending-%1-1-11.report").arg(100 + i), kPlanted);
    const CrashReporter::UploadSummary summary = r->uploadPending();
    // All twelve regular reports are tried and answered with 500, then the two oldest are dropped,
    // 100 and 101. The link and the FIFO account for no request, or there would be more than
    // twelve.
    EXPECT_EQ(summary.kept, 10);
    EXPECT_EQ(stub.requests().size(), 12u);
    for (const auto& request : stub.requests()) {
        EXPECT_FALSE(request.body.contains("outside-secret"));
        // Every frame by its file name alone.
        EXPECT_FALSE(request.body.contains("/home/bob"));
        // The quotes belong to the check: they match only when the file name is the whole JSON
        // string, with no folder in front of it.
        EXPECT_TRUE(request.body.contains("\"libfoo.so\""));
        EXPECT_TRUE(request.body.contains("\"libc.so.6\""));
        EXPECT_FALSE(request.body.contains("/usr/lib"));
    }
    QStringList expected = {"pending-1-1-11.report", "pending-2-1-11.report"};
    // Numbers 102 to 111 remain, next to the link and the FIFO, which are neither sent nor
    // removed.
    for (int i = 2; i < 12; ++i) expected << QStringLiteral("pending-%1-1-11.report").arg(100 + i);
    QStringList names = reportNames(reports);
    std::sort(names.begin(), names.end());
    // QDir's name order need not be the plain string order, so both lists are sorted the same way
    // before they are compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(QFileInfo(reports + "/pending-1-1-11.report").isSymLink());
    EXPECT_TRUE(QFile::exists(outside));
    // A 4xx will not get better: removed.
    stub.setDefault(HttpStub::reply(400));
    // The ten kept reports are refused and deleted, which leaves just the link and the FIFO in the
    // folder.
    EXPECT_EQ(r->uploadPending().refused, 10);
    EXPECT_EQ(reportNames(reports).size(), 2);
}

}  // namespace crash_reporting_test
