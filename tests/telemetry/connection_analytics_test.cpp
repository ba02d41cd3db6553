/*
 * Feeds hosts, connection settings and failure texts to ConnectionAnalyticsTarget and its ledger,
 * and checks both the words they are reduced to and the events that come out. Plain tests call the
 * classifying functions through tables of input and expected word. Fixture tests install a
 * recording seam, drive trackConnected, trackFailed or trackTested, then drain the recorded events
 * and compare names and parameters. The ledger and the app group defaults outlive a single test,
 * so the fixture clears its two stored keys before each test and hands out targets with fresh ids.
 * Reading the seam empties it, so each check sees just what was sent since the last read.
 */
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include "common/prefs/DefaultsSuite.h"
#include "library/records/Connection.h"
#include "library/records/SSHTunnel.h"
#include "library/archive/SampleLibrary.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QList>
#include <QMutex>
#include <QPair>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>
#include <utility>
#include <vector>

namespace connection_analytics_test {

using Event = QPair<QString, AnalyticsParameters>;

// Keeps every event as the analytics client would get it.
class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    // Runs on whichever thread tracks the connection, so the append is made under the mutex.
    // ConnectedOnceAcrossThreads sends from eight threads at once.
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        QMutexLocker hold(&mutex);
        events.append({name, parameters});
    }
    // Hands over all recorded events in the order they were sent and leaves the list empty, in one
    // step under the lock. An event sent meanwhile from another thread lands either in this result
    // or in the next one, not in both.
    QList<Event> take() {
        QMutexLocker hold(&mutex);
        return std::exchange(events, {});
    }
    // Filters by name but drains everything through take(), so events with other names are dropped
    // as well. A test that needs two kinds of event from the same calls has to use take() once and
    // look through the result itself.
    QList<Event> named(const QString& name) {
        QList<Event> out;
        // The lock is held inside take() and released before the loop, which then walks a list of
        // its own.
        for (const Event& e : take())
            if (e.first == name) out.append(e);
        return out;
    }

    QMutex mutex;
    QList<Event> events;
};

// Fixture for the tests that look at sent events. It owns the seam for the length of one test and
// puts the stored activation state back to that of a first start. Ledger entries are not reset
// here; tests stay apart because libraryTarget() makes a new id each time.
class ConnectionAnalytics : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture keeps its own shared pointer next to the installed one, so a test can still
        // read the events through it.
        seam = std::make_shared<RecordingSeam>();
        AnalyticsSeam::install(seam);
        DefaultsSuite& suite = appGroupDefaults();
        // A flag left over from an earlier test would suppress ActivationReached, and a leftover
        // first-launch date would add TimeToActivate to it. Both removals are asserted because a
        // failure here must stop the test before its body runs on stale state.
        ASSERT_TRUE(suite.remove(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));
        ASSERT_TRUE(suite.remove(QString::fromLatin1(ConnectionAnalyticsTarget::firstLaunchKey)));
    }
    // Takes the recorder out again, so that events tracked after this test do not end up in its
    // list.
    void TearDown() override { AnalyticsSeam::install(nullptr); }

    // A library connection of its own, so the process-wide ledger starts empty for it.
    static ConnectionAnalyticsTarget libraryTarget(ConnectionKind kind = ConnectionKind::postgres) {
        ConnectionAnalyticsTarget t;
        t.kind = kind;
        // A dotted name that hostClass turns into "public-name"; the full parameter lists expected
        // further down count on that HostKind.
        t.host = QStringLiteral("db.example.com");
        t.connectionID = QUuid::createUuid();
        return t;
    }
    static ConnectionFailureDetail failure(const QString& message,
                                           ConnectionFailureStage stage = ConnectionFailureStage::target,
                                           const std::optional<QString>& kind = std::nullopt) {
        // The fields are filled by position: message, a hint that stays empty here, the error
        // kind, the stage. NoNamesOrSecretsLeave fills the hint itself. With the default stage the
        // failure belongs to the database side, and no FailedStage is expected unless the text
        // points to SSH.
        return {message, std::nullopt, kind, stage};
    }

    std::shared_ptr<RecordingSeam> seam;
};

TEST(ConnectionAnalyticsHosts, HostClassReducesATextToOneWord) {
    const QList<QPair<QString, QString>> cases = {
        {"", "none"},
        {" \t ", "none"},
        {"[fe80::1]:22", "private"},
        {"FE80::abcd", "private"},
        {"fd12:3456::1", "private"},
        {"2001:db8::1", "public-ip"},
        {"[2001:db8::1]", "public-ip"},
        {"localhost:5432", "local"},
        {"LOCALHOST", "local"},
        {"::1", "local"},
        {"[::1]:2222", "local"},
        {"0.0.0.0", "local"},
        {"127.0.0.53", "local"},
        {"10.0.0.5", "private"},
        {"100.64.0.1", "private"},
        {"100.127.255.255", "private"},
        {"100.128.0.1", "public-ip"},
        {"postgres://u@10.1.2.3:5432/x", "private"},
        {"169.254.1.1", "private"},
        {"172.15.0.1", "public-ip"},
        {"172.16.0.1", "private"},
        {"172.31.0.1", "private"},
        {"172.32.0.1", "public-ip"},
        {"192.168.1.10:3306", "private"},
        {"8.8.8.8", "public-ip"},
        {"256.1.1.1", "public-name"},
        {"10..1.2", "public-name"},
        {"1.2.3.4.5", "public-name"},
        {"+1.2.3.4", "public-name"},
        {"printer.local", "mdns"},
        {"db.example.com", "public-name"},
        {"\tdb.example.com ", "public-name"},
        {"dbserver", "bare-name"},
        {"dbserver:5432", "bare-name"},
        {"a:b:c", "public-ip"},
        {"alice@10.1.2.3", "private"},
        {"a@b@db.example.com:22", "public-name"},
        {"postgres://alice:pw@192.168.0.2:5432/app", "private"},
        {"https://[fd00::5]:9000/bucket", "private"},
        {"http://localhost:9000", "local"},
        {"https://s3.eu-west-1.amazonaws.com", "public-name"},
    };
    for (const auto& [host, expected] : cases)
        EXPECT_EQ(ConnectionAnalyticsTarget::hostClass(host), expected) << host.toStdString();
}

// Checks which setting decides the host word, and in which order. A tunnel wins over everything,
// then the file-like kinds, and only after that is a host or endpoint text looked at.
TEST(ConnectionAnalyticsHosts, HostKindByPosition) {
    // One combination of settings with the word hostKind() has to give for it. An empty optional
    // means the setting is absent, which differs from a blank text.
    struct Case {
        ConnectionKind kind;
        std::optional<QString> host, endpoint;
        bool tunnel;
        QString expected;
    };
    const QList<Case> cases = {
        {ConnectionKind::postgres, "10.0.0.5", std::nullopt, true, "ssh"},
        {ConnectionKind::s3, std::nullopt, std::nullopt, true, "ssh"},
        {ConnectionKind::sqlite, "db.example.com", std::nullopt, false, "file"},
        {ConnectionKind::duckdb, std::nullopt, std::nullopt, false, "file"},
        {ConnectionKind::localFolder, std::nullopt, std::nullopt, false, "file"},
        {ConnectionKind::gitRepository, "github.com", std::nullopt, false, "file"},
        {ConnectionKind::svnWorkingCopy, std::nullopt, std::nullopt, false, "file"},
        {ConnectionKind::s3, std::nullopt, std::nullopt, false, "cloud"},
        {ConnectionKind::s3, "10.0.0.1", " \t", false, "cloud"},
        {ConnectionKind::s3, std::nullopt, "http://localhost:9000", false, "local"},
        {ConnectionKind::azureBlob, std::nullopt, "http://127.0.0.1:10000", false, "local"},
        {ConnectionKind::dynamodb, std::nullopt, "https://dynamodb.eu-west-1.amazonaws.com", false, "public-name"},
        {ConnectionKind::athena, std::nullopt, std::nullopt, false, "cloud"},
        {ConnectionKind::postgres, std::nullopt, std::nullopt, false, "none"},
        {ConnectionKind::mysql, "10.1.2.3", "http://localhost", false, "private"},
        {ConnectionKind::ssh, "bastion", std::nullopt, false, "bare-name"},
    };
    for (const Case& c : cases) {
        // No connectionID is set, since the host word is worked out from these four fields alone.
        ConnectionAnalyticsTarget t;
        t.kind = c.kind;
        t.host = c.host;
        t.endpoint = c.endpoint;
        t.hasTunnel = c.tunnel;
        EXPECT_EQ(t.hostKind(), c.expected)
            << storedForm(c.kind).toStdString() << " " << c.host.value_or("-").toStdString();
    }
}

// Follows a Connection into a target: the copied fields, the ledger keys built from its id, and
// the test for being a sample.
TEST(ConnectionAnalyticsHosts, TargetFromALibraryConnection) {
    SampleLibrary::Server sample;
    sample.connectionID = QUuid::createUuid();
    sample.name = QStringLiteral("Sample Postgres");
    sample.host = QStringLiteral("samples.example");
    sample.port = 5432;
    // Replaces the server list that isSample is judged against. The list is shared by the process,
    // so it is emptied again at the end of the test.
    SampleLibrary::useServers({sample});

    Connection c(QUuid::createUuid(), QStringLiteral("Prod"), QString(), ConnectionKind::sqlServer, false, QString(),
                 nullptr, nullptr);
    ConnectionFields fields;
    fields.host = QStringLiteral("sql.corp.example");
    fields.endpoint = QStringLiteral("https://x.example");
    c.setFields(fields);
    ConnectionAnalyticsTarget t(c);
    EXPECT_EQ(t.kind, ConnectionKind::sqlServer);
    EXPECT_EQ(t.host, fields.host);
    EXPECT_EQ(t.endpoint, fields.endpoint);
    EXPECT_FALSE(t.hasTunnel);
    EXPECT_FALSE(t.isSample);
    EXPECT_EQ(t.connectionID, c.id());
    // The key is a prefix plus the id in upper case without braces. The prefix depends on the
    // trigger: "p:" for an open and "a:" for automation, so one connection has two separate
    // entries in the ledger.
    EXPECT_EQ(t.ledgerKey(ConnectTrigger::open), "p:" + c.id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(t.ledgerKey(ConnectTrigger::automation), "a:" + c.id().toString(QUuid::WithoutBraces).toUpper());

    // A kind text that names no kind reads as postgres; a jump host makes it "ssh".
    SSHTunnel jump(QStringLiteral("J"), QStringLiteral("10.0.0.1"), 22, QString(), SSHTunnelAuth::password, 0);
    // The raw kind has a capital and a trailing space. The result has to be postgres although the
    // connection was created as sqlServer, so the text set here replaces the earlier kind.
    c.setKindRaw(QStringLiteral("Postgres "));
    c.setTunnel(&jump);
    const auto tunnelled = ConnectionAnalyticsTarget::fromConnection(c);
    EXPECT_EQ(tunnelled.kind, ConnectionKind::postgres);
    EXPECT_TRUE(tunnelled.hasTunnel);
    EXPECT_EQ(tunnelled.hostKind(), "ssh");
    // The tunnel was passed as a pointer to a local. Locals are destroyed in reverse order, so
    // jump goes before c, and c must not be left pointing at it.
    c.setTunnel(nullptr);

    // Still pointing at its sample server: a sample; moved elsewhere: no longer one.
    Connection s(sample.connectionID, sample.name, QString(), ConnectionKind::postgres, false, QString(), nullptr,
                 nullptr);
    ConnectionFields sampleFields;
    sampleFields.host = sample.host;
    sampleFields.port = sample.port;
    // Id, host and port now all agree with the registered sample server, which is what the next
    // check needs. Below, only the host changes while the id stays the same, so a matching id is
    // not enough to count as a sample.
    s.setFields(sampleFields);
    EXPECT_TRUE(ConnectionAnalyticsTarget(s).isSample);
    sampleFields.host = QStringLiteral("mine.example");
    s.setFields(sampleFields);
    EXPECT_FALSE(ConnectionAnalyticsTarget(s).isSample);

    // A connection without an id has no ledger key.
    Connection loose(QUuid(), QStringLiteral("x"), QString(), ConnectionKind::mysql, false, QString(), nullptr,
                     nullptr);
    // A null QUuid becomes an empty optional, not a key made of zeros. Otherwise all connections
    // without an id would share one ledger entry and hold back each other's events.
    EXPECT_FALSE(ConnectionAnalyticsTarget(loose).connectionID);
    EXPECT_FALSE(ConnectionAnalyticsTarget(loose).ledgerKey(ConnectTrigger::open));
    SampleLibrary::useServers({});
}

// Drives a ledger of its own, without the seam, so the counts here do not depend on what other
// tests tracked.
TEST(ConnectionAnalyticsLedgerRules, FailuresAreCountedAndRepeatsHeldBack) {
    // One call to shouldSendFailure and the decision it must return. The steps share one key and
    // depend on each other, so their order in the list matters.
    struct Step {
        ConnectTrigger trigger;
        QString errorClass;
        ConnectionAnalyticsLedger::Decision expected;
    };
    using T = ConnectTrigger;
    // A decision is the running attempt number and whether to send. The number grows on held-back
    // failures too: the retry in the third step is attempt 3 although only one event went out
    // before it. The trigger matters only when the class repeats: retry and test are sent, while
    // open, reappear and automation are not.
    const QList<Step> steps = {
        {T::open, "timeout", {1, true}},       // a first failure
        {T::reappear, "timeout", {2, false}},  // the same class on its own: held back
        {T::retry, "timeout", {3, true}},      // the person asked again
        {T::open, "timeout", {4, false}},     {T::automation, "timeout", {5, false}},
        {T::open, "refused", {6, true}},  // a new class is always sent
        {T::test, "refused", {7, true}},      {T::open, "refused", {8, false}},
    };
    ConnectionAnalyticsLedger ledger;
    const QString key = QStringLiteral("p:K");
    for (int i = 0; i < steps.size(); ++i)
        EXPECT_EQ(ledger.shouldSendFailure(key, steps[i].errorClass, steps[i].trigger), steps[i].expected) << i;

    // A success clears the count; Connected goes once per key.
    EXPECT_TRUE(ledger.noteConnected(key));
    // "refused" was also the last class before the success, yet it is sent again as attempt 1, so
    // noteConnected forgets the class along with the count. The extra parentheses keep the macro
    // from splitting the braced value at its comma.
    EXPECT_EQ(ledger.shouldSendFailure(key, "refused", T::open), (ConnectionAnalyticsLedger::Decision{1, true}));
    EXPECT_FALSE(ledger.noteConnected(key));
    // The second noteConnected returned false because the key had already connected once, but it
    // still has to clear the count. That is why this is attempt 1 and not 2.
    EXPECT_EQ(ledger.shouldSendFailure(key, "refused", T::open), (ConnectionAnalyticsLedger::Decision{1, true}));

    // Keys are counted apart; without a key everything is sent, never with an attempt.
    EXPECT_EQ(ledger.shouldSendFailure(QStringLiteral("a:K"), "refused", T::automation),
              (ConnectionAnalyticsLedger::Decision{1, true}));
    // Three equal failures in a row would be held back under a key. With no key there is nothing
    // to compare with, so each is sent and the attempt stays empty instead of being 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ledger.shouldSendFailure(std::nullopt, "refused", T::open),
                  (ConnectionAnalyticsLedger::Decision{std::nullopt, true}));
}

// Maps whole messages, as users would see them, to one class word. When a rule is added or moved,
// this table shows which neighbouring messages change class.
TEST(ConnectionAnalyticsClasses, ErrorClassOfRealMessages) {
    struct Case {
        QString message;
        std::optional<QString> kind;
        QString expected;
    };
    // Several rows pin down how narrow or wide a match is. "EOF" must be a whole word, so "eofx"
    // gives "other", and "HTTP 4040" is not a 404. In contrast "tls" is also found inside
    // "starttls" and "TLSv1.3". "ERROR 2005 (HY000): what went wrong" has no telling words, so
    // only the code 2005 can make it "dns". A missing common algorithm is "host-key" when the text
    // says it concerns the host key.
    const QList<Case> cases = {
        // The core's own phrases.
        {"dial tcp 10.0.0.5:5432: connect: connection refused", {}, "refused"},
        {"dial tcp 10.0.0.5:5432: i/o timeout", {}, "timeout"},
        {"dial tcp: lookup db.example: no such host", {}, "dns"},
        {"dial tcp 10.0.0.5:5432: connect: no route to host", {}, "unreachable"},
        {"dial tcp 10.0.0.5:5432: connect: permission denied", {}, "auth-failed"},
        {"ssh: unable to authenticate, attempted methods [none password], no supported methods remain",
         {},
         "auth-failed"},
        {"ssh: disconnect, reason 2: Too many authentication failures", {}, "auth-failed"},
        {"ssh: handshake failed: EOF", {}, "reset"},
        {"ssh: handshake failed: read: eofx", {}, "other"},
        {"ssh: no common algorithm for key exchange; client offered: [a], server offered: [b]",
         {},
         "no-common-algorithm"},
        {"ssh: no common algorithm for host key; client offered: [b c], server offered: [a]", {}, "host-key"},
        {"ssh: the server did not answer the session request in time", {}, "other"},
        {"The SSH server refused to forward to db:5432", {}, "ssh-forward-prohibited"},
        {"The SSH server could not reach db:5432", {}, "ssh-forward-unreachable"},
        {"Could not forward to db:5432 through the SSH server: ssh: the channel was refused", {}, "ssh-forward-failed"},
        {"", {"forwardProhibited"}, "ssh-forward-prohibited"},
        // Client libraries' texts as the core passes them on.
        {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed for user "
         "\"alice\"",
         {},
         "auth-failed"},
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
         "host and accepting TCP/IP connections?",
         {},
         "refused"},
        {"could not translate host name \"nope.invalid\" to address: Name or service not known", {}, "dns"},
        {"FATAL:  database \"nope\" does not exist", {}, "db-missing"},
        {"FATAL:  no pg_hba.conf entry for host \"10.0.0.9\", user \"alice\", database \"app\", no encryption",
         {},
         "server-rejected"},
        {"FATAL:  sorry, too many clients already", {}, "server-busy"},
        {"FATAL:  the database system is starting up", {}, "server-starting"},
        {"ERROR 1045 (28000): Access denied for user 'alice'@'10.0.0.1' (using password: YES)", {}, "auth-failed"},
        {"ERROR 2005 (HY000): Unknown MySQL server host 'nope' (-2)", {}, "dns"},
        {"ERROR 2005 (HY000): what went wrong", {}, "dns"},
        {"ERROR 1049 (42000): Unknown database 'nope'", {}, "db-missing"},
        {"Host '10.0.0.9' is not allowed to connect to this MariaDB server", {}, "server-rejected"},
        {"Code: 516, e.displayText() = DB::Exception: alice: Authentication failed", {}, "auth-failed"},
        {"Code: 81, e.displayText() = DB::Exception: Database nope doesn't exist", {}, "db-missing"},
        {"ORA-12514: TNS:listener does not currently know of service requested", {}, "service-unknown"},
        {"SQLSTATE 57P03: cannot connect now", {}, "server-starting"},
        {"sqlstate 28p01 in lower case", {}, "auth-failed"},
        {"x509: certificate signed by unknown authority", {}, "cert-untrusted"},
        {"remote error: tls: handshake failure", {}, "tls"},
        {"the mysql client prefers the HTTPS/TLSv1.3 socket", {}, "tls"},
        {"the server requires starttls", {}, "tls"},
        {"HTTP 401", {}, "auth-failed"},
        {"HTTP 403", {}, "permission"},
        {"HTTP 404", {}, "not-found"},
        {"HTTP 4040", {}, "other"},
        {"fatal: not a git repository (or any of the parent directories): .git", {}, "not-a-repository"},
        {"svn: E155007: '/tmp/x' is not a working copy", {}, "not-a-working-copy"},
        {"NoSuchBucket: The specified bucket does not exist", {}, "not-found"},
        {"write: broken pipe", {}, "reset"},
        {"read: connection reset by peer", {}, "reset"},
        {"network down", {}, "network"},
        {"Query was cancelled by the user", {}, "cancelled"},
        {"weird failure 42 at node7", {}, "other"},
        {" \n\t\n ", {}, "other"},
        // The kind decides where the table knows it; otherwise the message does.
        {"Password was wrong", {"loginNotEntered"}, "cancelled"},
        {"connection refused", {"tlsVerifyFailed"}, "cert-untrusted"},
        {"whatever", {"sessionLost"}, "reset"},
        {"x", {"toolMissing"}, "tool-missing"},
        {"dial tcp 10.0.0.5:22: i/o timeout", {"auth"}, "timeout"},
        {"ssh: unable to authenticate", {"timeout"}, "auth-failed"},
    };
    // Hint and stage stay fixed here, so a differing result can only come from the message or the
    // kind.
    for (const Case& c : cases)
        EXPECT_EQ(
            ConnectionAnalyticsTarget::errorClass({c.message, std::nullopt, c.kind, ConnectionFailureStage::target}),
            c.expected)
            << c.message.toStdString() << " / " << c.kind.value_or("-").toStdString();
}

// Checks the search for a server code in a text, and then the separate lookup from code and family
// to a class.
TEST(ConnectionAnalyticsClasses, ErrorCodeFindsTheServersCode) {
    using F = ErrorCodeFamily;
    // Codes come back in upper case, so "ora-01017" and "28p01" are normalised. The family order
    // decides, not the place in the text: an ORA code wins although SQLSTATE stands before it. The
    // digit count must fit exactly, so "ORA-123456" and "error 10455" give nothing, not a
    // shortened code. In "ERROR 1045 (28000)" the MySQL number is taken and the state in brackets
    // is left.
    const QList<QPair<QString, std::optional<ErrorCode>>> cases = {
        {"ORA-12514: TNS:listener does not currently know of service", ErrorCode{"ORA-12514", F::oracle}},
        {"ora-01017: invalid username/password", ErrorCode{"ORA-01017", F::oracle}},
        {"SQLSTATE 28P01 and ORA-01017 both", ErrorCode{"ORA-01017", F::oracle}},
        {"ORA-123456 too long", std::nullopt},
        {"ERROR 1045 (28000): Access denied", ErrorCode{"1045", F::mysql}},
        {"Error 1049: Unknown database", ErrorCode{"1049", F::mysql}},
        {"error 10455: five digits", std::nullopt},
        {"sqlstate 28p01", ErrorCode{"28P01", F::sqlState}},
        {"failed (SQLSTATE 3D000)", ErrorCode{"3D000", F::sqlState}},
        {"Code: 516, e.displayText() = DB::Exception: x", ErrorCode{"516", F::clickHouse}},
        {"Code: 60. DB::Exception: x", std::nullopt},
        {"dial tcp 10.0.0.5:5432: connect: connection refused", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [message, expected] : cases)
        EXPECT_EQ(ConnectionAnalyticsTarget::errorCode(message), expected) << message.toStdString();

    // errorCodeClass wants the code as errorCode returns it: the Oracle one keeps its "ORA-"
    // prefix, the others are bare.
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("2005", F::mysql), "dns");
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("ORA-12170", F::oracle), "timeout");
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("81", F::clickHouse), "db-missing");
    // A code is known only in its own family.
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("28000", F::mysql), std::nullopt);
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("1045", F::sqlState), std::nullopt);
    // A number missing from the table gives no class. The code itself can still be reported, as
    // FailureParameters shows with ORA-99999, which has class "other" and an ErrorCode.
    EXPECT_EQ(ConnectionAnalyticsTarget::errorCodeClass("9999", F::mysql), std::nullopt);
}

// The rules in their order: the error kind first, the forward rules before the emptiness test,
// a server's code before every text rule.
TEST(ConnectionAnalyticsClasses, ClassAndCodeTakeTheRulesInOrder) {
    using F = ErrorCodeFamily;
    // Holds class and code side by side, since both are drawn from the same message and have to
    // agree on which server code counts.
    struct Case {
        QString message;
        std::optional<QString> kind;
        QString cls;
        std::optional<ErrorCode> code;
    };
    // The first three rows show that a kind decides only if it is specific: "loginNotEntered"
    // turns a password failure into "cancelled", while "auth" gives way to the text, so an unknown
    // host stays "dns". In the ORA-12514 row the message also holds SQLSTATE 28P01, which alone
    // would mean "auth-failed"; the Oracle code is taken first and gives "service-unknown".
    const QList<Case> cases = {
        {"password authentication failed", QStringLiteral("loginNotEntered"), "cancelled", {}},
        {"password authentication failed", QStringLiteral("auth"), "auth-failed", {}},
        {"dial tcp: lookup db.example: no such host", QStringLiteral("auth"), "dns", {}},
        {"bastion refused to forward db:5432", {}, "ssh-forward-prohibited", {}},
        {"The SSH server could not reach db.internal", {}, "ssh-forward-unreachable", {}},
        {"could not forward to db.internal", {}, "ssh-forward-failed", {}},
        {" \n\t ", {}, "other", {}},
        {"ERROR 2005 (HY000): Unknown MySQL server host 'x'", {}, "dns", ErrorCode{"2005", F::mysql}},
        {"ORA-12514: listener does not know of service (SQLSTATE 28P01)",
         {},
         "service-unknown",
         ErrorCode{"ORA-12514", F::oracle}},
        {"pq: sqlstate 28p01 password authentication failed", {}, "auth-failed", ErrorCode{"28P01", F::sqlState}},
        {"ssh: handshake failed: EOF", {}, "reset", {}},
        {"HTTP 401", {}, "auth-failed", {}},
        {"HTTP 403", {}, "permission", {}},
        {"HTTP 404", {}, "not-found", {}},
        {"Code: 516, e.displayText() = DB::Exception: default: Authentication failed",
         {},
         "auth-failed",
         ErrorCode{"516", F::clickHouse}},
        {"weird failure 42 at node7", {}, "other", {}},
    };
    for (const Case& c : cases) {
        // Only message and kind are set; the other fields keep their defaults, so neither hint nor
        // stage has a say in the class.
        ConnectionFailureDetail detail;
        detail.message = c.message;
        detail.errorKind = c.kind;
        EXPECT_EQ(ConnectionAnalyticsTarget::errorClass(detail), c.cls) << c.message.toStdString();
        EXPECT_EQ(ConnectionAnalyticsTarget::errorCode(c.message), c.code) << c.message.toStdString();
    }
    // A blank message still has the class "other" but no shape, so the two must not be assumed to
    // come together.
    EXPECT_EQ(ConnectionAnalyticsTarget::errorShape(QStringLiteral(" \n\t ")), std::nullopt);
}

// The shape is the part of an unknown message that may be sent: words from a fixed vocabulary
// stay, in lower case, and the rest becomes "_". Names, addresses and passwords in the text are
// lost this way.
TEST(ConnectionAnalyticsClasses, ErrorShapeMasksEverythingOutsideTheVocabulary) {
    QString forty;
    // The two words alternate and are both in the vocabulary, so none is masked or merged and the
    // count of forty stays exact.
    for (int i = 0; i < 40; ++i) forty += (i % 2 ? "to " : "no ");
    // A run of unknown words collapses into one "_", so the shape does not tell how many there
    // were. Letters outside ASCII split a word: of "ünïcode" the known rest "code" remains, giving
    // "_ code _ error". The text with the zero character needs its length of 9, as it would
    // otherwise end after "a". If no known word is left the result is empty, not a lone "_".
    const QList<QPair<QString, std::optional<QString>>> cases = {
        {"weird failure 42 at node7", "_ failure _ at _"},
        {"Connection REFUSED: by 10.0.0.5:5432", "connection refused by _"},
        {"dial tcp 10.0.0.5:5432: i/o timeout", "dial tcp _ i/o timeout"},
        {"can't reach 'alice'@db.corp", "can't reach _"},
        {"no pg_hba.conf entry;; for hunter2", "no pg_hba.conf entry for _"},
        {"ssh: the server did not answer the session request in time",
         "ssh the server did not _ the session request in _"},
        {"ünïcode café error", "_ code _ error"},
        {QString::fromUtf8("a\0b error", 9), "a _ error"},
        {"hunter2 10.0.0.5 alice@db.corp", std::nullopt},
        {"  \n ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [message, shape] : cases)
        EXPECT_EQ(ConnectionAnalyticsTarget::errorShape(message), shape) << message.toStdString();
    // Forty words give the first sixteen.
    QStringList first16;
    // Sixteen two-letter words with spaces are 47 characters, well under the length limit, so here
    // the word limit alone does the cutting.
    for (int i = 0; i < 16; ++i) first16 << (i % 2 ? "to" : "no");
    EXPECT_EQ(ConnectionAnalyticsTarget::errorShape(forty), first16.join(u' '));
    // Never longer than 120 characters.
    const QString longWords = QString("caching_sha2_password ").repeated(16);
    const auto shape = ConnectionAnalyticsTarget::errorShape(longWords);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->size(), 120);
    EXPECT_TRUE(QString("caching_sha2_password ").repeated(16).startsWith(*shape));
}

// Open, reappear and retry share the "p:" key of the connection, and automation has the "a:" key.
// Five successes therefore give two events.
TEST_F(ConnectionAnalytics, ConnectedOncePerConnectionAndOrigin) {
    const auto t = libraryTarget();
    // Five seconds lies well inside the "3-10" bucket, so the time the test itself takes does not
    // push the value over an edge.
    t.trackConnected(QDateTime::currentDateTimeUtc().addSecs(-5), ConnectTrigger::open, QStringLiteral("verified"));
    t.trackConnected(std::nullopt, ConnectTrigger::reappear);
    t.trackConnected(std::nullopt, ConnectTrigger::retry);
    t.trackConnected(std::nullopt, ConnectTrigger::automation);
    t.trackConnected(std::nullopt, ConnectTrigger::automation);
    // This also discards the ActivationReached event that the first connect caused, as it is not
    // the subject here.
    const auto connected = seam->named("Connected");
    ASSERT_EQ(connected.size(), 2);
    EXPECT_EQ(connected[0].second, (AnalyticsParameters{{"ConnectionType", "postgres"},
                                                        {"Sample", "false"},
                                                        {"HasTunnel", "false"},
                                                        {"HostKind", "public-name"},
                                                        {"Trigger", "open"},
                                                        {"ConnectSeconds", "3-10"},
                                                        {"TLS", "verified"}}));
    EXPECT_EQ(connected[1].second.value("Trigger"), "automation");
    // Without a start time or a TLS word the parameter is left out altogether; an empty value
    // would count as a wrong result.
    EXPECT_FALSE(connected[1].second.contains("ConnectSeconds"));
    EXPECT_FALSE(connected[1].second.contains("TLS"));

    // Without an id every success is reported.
    ConnectionAnalyticsTarget loose;
    loose.kind = ConnectionKind::sqlServer;
    loose.hasTunnel = true;
    loose.trackConnected(std::nullopt, ConnectTrigger::open);
    loose.trackConnected(std::nullopt, ConnectTrigger::open);
    const auto looseEvents = seam->named("Connected");
    ASSERT_EQ(looseEvents.size(), 2);
    EXPECT_EQ(looseEvents[0].second.value("ConnectionType"), "sqlServer");
    EXPECT_EQ(looseEvents[0].second.value("HostKind"), "ssh");
    EXPECT_EQ(looseEvents[0].second.value("HasTunnel"), "true");
}

// Asks baseParameters directly with a number of seconds, so no clock is involved and the edges can
// be tested exactly.
TEST_F(ConnectionAnalytics, ConnectSecondsBuckets) {
    const ConnectionAnalyticsTarget t;
    // The lower edge belongs to the bucket: 2.9 gives "1-3" and 3 gives "3-10". A negative time,
    // possible when the clock is set back during a connect, falls into "<1" and is not dropped.
    const QList<QPair<double, QString>> cases = {{-3, "<1"},      {0, "<1"},   {0.99, "<1"},   {1, "1-3"},
                                                 {2.9, "1-3"},    {3, "3-10"}, {9.99, "3-10"}, {10, "10-20"},
                                                 {19.9, "10-20"}, {20, "20+"}, {3600, "20+"}};
    for (const auto& [seconds, bucket] : cases)
        EXPECT_EQ(t.baseParameters(seconds, ConnectTrigger::open).value("ConnectSeconds"), bucket) << seconds;
    EXPECT_FALSE(t.baseParameters(std::nullopt, ConnectTrigger::open).contains("ConnectSeconds"));
    EXPECT_EQ(t.baseParameters(std::nullopt, ConnectTrigger::reappear).value("Trigger"), "reappear");
}

// Activation is meant to be reported once per installation, guarded by a stored flag. Each connect
// here uses a new target, since the flag and not the ledger has to hold back the second report.
TEST_F(ConnectionAnalytics, ActivationOnceForAPersonsRealConnect) {
    DefaultsSuite& suite = appGroupDefaults();
    // Not for a test, an automation connect or a sample.
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::test);
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::automation);
    auto sample = libraryTarget();
    sample.isSample = true;
    sample.trackConnected(std::nullopt, ConnectTrigger::open);
    EXPECT_TRUE(seam->named("ActivationReached").isEmpty());
    // The flag must still be unset. If one of the three ignored connects had stored it, the first
    // real connect after them would go unreported.
    EXPECT_FALSE(suite.boolValue(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));

    // The first person's connect; no first-launch date gives only the kind.
    libraryTarget(ConnectionKind::clickhouse).trackConnected(std::nullopt, ConnectTrigger::open);
    // take() and not named(), because the order counts too: Connected comes first, then
    // ActivationReached.
    auto events = seam->take();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].first, "Connected");
    EXPECT_EQ(events[1], (Event{"ActivationReached", {{"ConnectionType", "clickhouse"}}}));
    EXPECT_TRUE(suite.boolValue(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::retry);
    EXPECT_TRUE(seam->named("ActivationReached").isEmpty());

    // The time since the first launch, in buckets; a value that is no date is left out.
    const QList<QPair<qint64, QString>> cases = {{30, "under-1m"}, {120, "1-5m"},       {1800, "5-60m"},
                                                 {7200, "1-24h"},  {3 * 86400, "1-7d"}, {30 * 86400, "over-7d"}};
    const QString firstLaunch = QString::fromLatin1(ConnectionAnalyticsTarget::firstLaunchKey);
    for (const auto& [ago, bucket] : cases) {
        // Each round needs the flag gone, because the round before has set it and nothing would be
        // sent otherwise.
        ASSERT_TRUE(suite.remove(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));
        ASSERT_TRUE(
            suite.setString(firstLaunch, QDateTime::currentDateTimeUtc().addSecs(-ago).toString(Qt::ISODateWithMs)));
        libraryTarget().trackConnected(std::nullopt, ConnectTrigger::open);
        const auto activation = seam->named("ActivationReached");
        ASSERT_EQ(activation.size(), 1) << ago;
        EXPECT_EQ(activation[0].second.value("TimeToActivate"), bucket) << ago;
    }
    ASSERT_TRUE(suite.remove(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));
    // The key now holds a number where a date text is expected. The event still has to go out,
    // just without TimeToActivate.
    ASSERT_TRUE(suite.setInteger(firstLaunch, 12345));
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::open);
    EXPECT_EQ(seam->named("ActivationReached"),
              (QList<Event>{{"ActivationReached", {{"ConnectionType", "postgres"}}}}));
}

TEST_F(ConnectionAnalytics, ActivationIsNotSentWhenTheFlagCannotBeStored) {
    // While another process holds the suite's lock the flag cannot be written: reporting anyway
    // would report every new connection as the first one.
    DefaultsSuite& suite = appGroupDefaults();
    // The lock is taken on a file beside the suite, named like it with ".lock" added. That name
    // has to match the one the suite uses, or the write below would succeed and the test would
    // fail.
    const QByteArray lockPath = QFile::encodeName(suite.filePath() + QStringLiteral(".lock"));
    // flock belongs to the open file, not to the process. A descriptor opened here therefore
    // conflicts with the suite's own even within one process and can stand for another one.
    // O_CREAT covers the case that the lock file does not exist yet.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes this fail at once if someone else holds the lock, where a plain LOCK_EX would
    // leave the test hanging. Closing the descriptor after the connect releases the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::open);
    ::close(fd);
    const auto events = seam->take();
    // Only activation depends on the store. Connected is still reported, and the flag remains
    // unset, which leaves the report open for a later connect.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].first, "Connected");
    EXPECT_FALSE(suite.boolValue(QString::fromLatin1(ConnectionAnalyticsTarget::activatedKey)));

    // Once the flag can be stored, the next connect reports it.
    libraryTarget().trackConnected(std::nullopt, ConnectTrigger::open);
    // The connect above is from a new connection, yet it counts as the activation because the
    // earlier attempt left no trace in the store.
    EXPECT_EQ(seam->named("ActivationReached").size(), 1);
}

// The same rules as in the ledger test, now seen through the events that trackFailed really sends,
// with the count turned into a bucket.
TEST_F(ConnectionAnalytics, FailuresFollowTheLedger) {
    const auto t = libraryTarget(ConnectionKind::mysql);
    const auto timeout = failure("dial tcp 10.0.0.5:3306: i/o timeout");
    // Twelve seconds fall into "10-20". The address in the message has no influence on HostKind,
    // which comes from the target's host and is "public-name".
    t.trackFailed(timeout, QDateTime::currentDateTimeUtc().addSecs(-12), ConnectTrigger::open);
    t.trackFailed(timeout, std::nullopt, ConnectTrigger::reappear);
    t.trackFailed(timeout, std::nullopt, ConnectTrigger::retry);
    t.trackFailed(failure("dial tcp 10.0.0.5:3306: connect: connection refused"), std::nullopt, ConnectTrigger::open);
    // Clears the failure count under the "p:" key. The same refused error right after it is then
    // sent as attempt 1; without this success it would be held back as a repeat.
    t.trackConnected(std::nullopt, ConnectTrigger::open);
    t.trackFailed(failure("dial tcp 10.0.0.5:3306: connect: connection refused"), std::nullopt, ConnectTrigger::open);
    // Automation's attempts are counted apart.
    t.trackFailed(timeout, std::nullopt, ConnectTrigger::automation);
    t.trackFailed(timeout, std::nullopt, ConnectTrigger::automation);

    const auto failed = seam->named("ConnectionFailed");
    // Of eight failures five are sent: the first timeout, the retry as attempt 3, the new class
    // "refused" as attempt 4, "refused" again after the success, and the first one from
    // automation. The reappear and the second automation failure are among those held back.
    ASSERT_EQ(failed.size(), 5);
    EXPECT_EQ(failed[0].second, (AnalyticsParameters{{"ConnectionType", "mysql"},
                                                     {"Sample", "false"},
                                                     {"HasTunnel", "false"},
                                                     {"HostKind", "public-name"},
                                                     {"Trigger", "open"},
                                                     {"ConnectSeconds", "10-20"},
                                                     {"ErrorClass", "timeout"},
                                                     {"Attempt", "1"}}));
    EXPECT_EQ(failed[1].second.value("Trigger"), "retry");
    EXPECT_EQ(failed[1].second.value("Attempt"), "3-5");
    EXPECT_EQ(failed[2].second.value("ErrorClass"), "refused");
    EXPECT_EQ(failed[2].second.value("Attempt"), "3-5");
    EXPECT_EQ(failed[3].second.value("Attempt"), "1");
    EXPECT_EQ(failed[4].second.value("Trigger"), "automation");
    EXPECT_EQ(failed[4].second.value("Attempt"), "1");

    // Attempt buckets as the count grows; without an id there is never an Attempt.
    const auto again = libraryTarget();
    // Retry is sent even when the class repeats, so all seven counts show up and the bucket edges
    // can be read off: 3 to 5 share one bucket and 6 starts the last.
    for (int i = 0; i < 7; ++i) again.trackFailed(timeout, std::nullopt, ConnectTrigger::retry);
    QStringList attempts;
    for (const Event& e : seam->named("ConnectionFailed")) attempts << e.second.value("Attempt");
    EXPECT_EQ(attempts, (QStringList{"1", "2", "3-5", "3-5", "3-5", "6+", "6+"}));
    // Here the trigger is open and the class repeats, which would be held back under a key. All
    // three are sent because a target without an id has none.
    ConnectionAnalyticsTarget loose;
    for (int i = 0; i < 3; ++i) loose.trackFailed(timeout, std::nullopt, ConnectTrigger::open);
    const auto looseFailed = seam->named("ConnectionFailed");
    ASSERT_EQ(looseFailed.size(), 3);
    for (const Event& e : looseFailed) EXPECT_FALSE(e.second.contains("Attempt"));
}

// Checks the parameters that depend on the failure itself: FailedStage, ErrorCode, ErrorShape and
// GaveUp, and when each is absent.
TEST_F(ConnectionAnalytics, FailureParameters) {
    using S = ConnectionFailureStage;
    struct Case {
        ConnectionFailureDetail failure;
        AnalyticsParameters expected;  // the keys past the base ones
    };
    // FailedStage can come from the stage or from the text: a "Tunnel: " prefix gives "ssh" and a
    // forward class gives "ssh-forward", even when the stage says target. A plain target failure
    // has none. ErrorShape goes along only with the class "other", so "timed out at node7" has no
    // shape, and "hunter2 @ node7" has none because no known word is left in it.
    const QList<Case> cases = {
        {failure("Tunnel: dial tcp 10.0.0.1:22: i/o timeout"), {{"ErrorClass", "timeout"}, {"FailedStage", "ssh"}}},
        {failure("dial tcp 10.0.0.1:22: i/o timeout", S::tunnel), {{"ErrorClass", "timeout"}, {"FailedStage", "ssh"}}},
        {failure("ssh: the channel was refused", S::forward, "forwardFailed"),
         {{"ErrorClass", "ssh-forward-failed"}, {"FailedStage", "ssh-forward"}}},
        {failure("The SSH server refused to forward to db:5432", S::target),
         {{"ErrorClass", "ssh-forward-prohibited"}, {"FailedStage", "ssh-forward"}}},
        {failure("connection refused", S::forward), {{"ErrorClass", "refused"}, {"FailedStage", "ssh-forward"}}},
        {failure("", S::target, "loginNotEntered"), {{"ErrorClass", "cancelled"}, {"GaveUp", "true"}}},
        {failure("ERROR 1045 (28000): Access denied for user 'alice'@'10.0.0.1' (using password: YES)"),
         {{"ErrorClass", "auth-failed"}, {"ErrorCode", "1045"}}},
        {failure("ORA-99999: brand new failure at node7"),
         {{"ErrorClass", "other"}, {"ErrorCode", "ORA-99999"}, {"ErrorShape", "_ failure at _"}}},
        {failure("weird failure 42 at node7"), {{"ErrorClass", "other"}, {"ErrorShape", "_ failure _ at _"}}},
        {failure("hunter2 @ node7"), {{"ErrorClass", "other"}}},
        {failure("timed out at node7"), {{"ErrorClass", "timeout"}}},
    };
    for (const Case& c : cases) {
        // A fresh target without an id keeps the ledger out of this: each failure is sent and no
        // Attempt appears among the parameters.
        ConnectionAnalyticsTarget t;
        t.trackFailed(c.failure, std::nullopt, ConnectTrigger::retry);
        AnalyticsParameters expected = t.baseParameters(std::nullopt, ConnectTrigger::retry);
        // Adds the row's keys to the base ones. Comparing the whole map means an unexpected extra
        // parameter fails the test as well as a missing one.
        expected.insert(c.expected);
        EXPECT_EQ(seam->take(), (QList<Event>{{"ConnectionFailed", expected}})) << c.failure.message.toStdString();
    }
}

TEST_F(ConnectionAnalytics, TestedCarriesTheOutcomeAndNoTrigger) {
    const auto t = libraryTarget();
    // One start time serves all four calls; at five seconds back they all stay in "3-10".
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-5);
    // No failure means the test succeeded, which gives the outcome "ok". A failure of class
    // "cancelled" has an outcome of its own and is not counted as "failed".
    t.trackTested(std::nullopt, started);
    t.trackTested(failure("", ConnectionFailureStage::target, "cancelled"), started);
    t.trackTested(failure("Tunnel: ssh: unable to authenticate, attempted methods [none]"), started);
    // The ledger is not used: the same failure again is reported again, without Attempt.
    t.trackTested(failure("Tunnel: ssh: unable to authenticate, attempted methods [none]"), started);
    const AnalyticsParameters base = {{"ConnectionType", "postgres"},
                                      {"Sample", "false"},
                                      {"HasTunnel", "false"},
                                      {"HostKind", "public-name"},
                                      {"ConnectSeconds", "3-10"}};
    // Builds an expected ConnectionTested event from the shared parameters plus those of one
    // outcome. It works on a copy, so base stays the same for the next call.
    auto with = [&](const AnalyticsParameters& more) {
        AnalyticsParameters p = base;
        p.insert(more);
        return Event{"ConnectionTested", p};
    };
    const Event authFailed = with({{"Outcome", "failed"}, {"ErrorClass", "auth-failed"}, {"FailedStage", "ssh"}});
    EXPECT_EQ(seam->take(),
              (QList<Event>{with({{"Outcome", "ok"}}),
                            with({{"Outcome", "cancelled"}, {"ErrorClass", "cancelled"}, {"GaveUp", "true"}}),
                            authFailed, authFailed}));
    // A test touches neither the connected set nor the activation flag.
    t.trackConnected(std::nullopt, ConnectTrigger::open);
    // If trackTested had noted the successful test as a connect, the ledger would already know
    // this key and no Connected would follow.
    EXPECT_EQ(seam->named("Connected").size(), 1);
}

// Puts recognisable names, addresses and a password in every text field that a target or failure
// can carry here, and searches all sent values for them. A new parameter is covered as soon as one
// of these calls sends it.
TEST_F(ConnectionAnalytics, NoNamesOrSecretsLeave) {
    const QStringList secrets = {"sql.corp.example", "hunter2", "10.9.8.7", "alice", "5432", "prod_db", "node7"};
    ConnectionAnalyticsTarget t = libraryTarget(ConnectionKind::postgres);
    // User, password and port are all inside the host text, so even the part that is usually
    // harmless has something to leak.
    t.host = QStringLiteral("alice:hunter2@sql.corp.example:5432");
    // The texts take different ways through the rules: a known class, an unknown one that gets a
    // shape, a tunnel failure, and one whose hint and kind hold private words. A kind outside the
    // known ones must not be passed on as it is.
    const QList<ConnectionFailureDetail> failures = {
        failure("connection to server at \"sql.corp.example\" (10.9.8.7), port 5432 failed: FATAL:  password "
                "authentication failed for user \"alice\""),
        failure("strange reply from sql.corp.example for alice with hunter2 at node7 / prod_db"),
        failure("Tunnel: alice@10.9.8.7:5432 hunter2", ConnectionFailureStage::tunnel),
        {"prod_db", QStringLiteral("alice hunter2 hint"), QStringLiteral("alice"), ConnectionFailureStage::target},
    };
    const QDateTime started = QDateTime::currentDateTimeUtc();
    for (const auto& f : failures) {
        // Retry is used because it is sent even if the class repeats; with open some failures
        // could be held back and would not be searched.
        t.trackFailed(f, started, ConnectTrigger::retry);
        t.trackTested(f, started);
    }
    t.trackConnected(started, ConnectTrigger::open, QStringLiteral("verified"));
    const auto events = seam->take();
    // Four failures give a ConnectionFailed and a ConnectionTested each, and the connect adds
    // Connected and ActivationReached: 4 x 2 + 2 = 10. The count guards against a search that
    // passes because nothing was sent.
    EXPECT_EQ(events.size(), 10);
    for (const Event& e : events)
        for (auto it = e.second.cbegin(); it != e.second.cend(); ++it)
            for (const QString& secret : secrets)
                EXPECT_FALSE(it.value().contains(secret, Qt::CaseInsensitive))
                    << e.first.toStdString() << " " << it.key().toStdString() << "=" << it.value().toStdString();
}

// Checks that noting a connect in the shared ledger is one undivided step. If two threads could
// both find the key unused, Connected would be sent twice.
TEST_F(ConnectionAnalytics, ConnectedOnceAcrossThreads) {
    const auto t = libraryTarget();
    // Eight threads report 50 successes each for the same key, 400 in all, mixed with failures
    // that touch the same entry. How many ConnectionFailed events result depends on the timing, so
    // their number is not checked.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&t] {
            for (int n = 0; n < 50; ++n) {
                t.trackFailed(failure("i/o timeout"), std::nullopt, ConnectTrigger::open);
                t.trackConnected(std::nullopt, ConnectTrigger::open);
            }
        });
    // All threads must have ended before the events are counted, and also before t goes away,
    // since the threads use it by reference.
    for (auto& th : threads) th.join();
    EXPECT_EQ(seam->named("Connected").size(), 1);
}

}  // namespace connection_analytics_test
