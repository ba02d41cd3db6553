// A database tab connecting through a stand-in SQL core and a stand-in jump host: the order of
// what a successful connect sends, the deadline and Cancel, every failure text, the jump host's
// key decisions, the asked login, and the schema selection afterwards.
#include "FakeSqlCore.h"
#include "SessionAwait.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "database/tab/ConnectRace.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tree/DatabaseTree.h"
#include "database/tree/QueryCatalog.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionFields.h"
#include "library/records/SSHTunnel.h"
#include "security/KnownHosts.h"
#include "support/Loopback.h"
#include "support/StoreLocks.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "../library/store_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tab_connect_test {

using orveltest::FakeSqlCore;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Phase = DatabaseTab::Phase;
using RaceOutcome = DatabaseTab::RaceOutcome;

// Handle 42 is what ties the tests together: a stored session must report it, and a discarded or
// disconnected one must show up later as "close|42" among the recorded calls.
const std::string kHandleReply = R"({"ok":true,"handle":42})";

// A PostgreSQL server with two tables and a view in "shop".
std::optional<std::string> shopServer(const std::string& call) {
    // The checks run from top to bottom and the first match wins. Connects are recognised by their
    // prefix, statements by a piece of their SQL, so rewording a statement in the engine's spec
    // can send it to the empty reply at the end.
    if (call.rfind("connect|", 0) == 0) return kHandleReply;
    // The version and cipher columns come back joined as the detail of the encryption status, here
    // "TLSv1.3 AES".
    if (call.find("pg_stat_ssl") != std::string::npos)
        return R"({"ok":true,"columns":["ssl","version","cipher"],"rows":[["t","TLSv1.3","AES"]]})";
    // The server names itself "shop" while the fixture's connection asks for "orig". A tree titled
    // "shop" therefore took its name from this reply, not from the connection's fields.
    if (call.find("current_database()") != std::string::npos)
        return R"({"ok":true,"columns":["db"],"rows":[["shop"]]})";
    if (call.find("relkind IN ('r', 'p')") != std::string::npos)
        return R"({"ok":true,"columns":["table_schema","table_name"],"rows":[["public","t1"],["public","t2"]]})";
    if (call.find("relkind IN ('v', 'm')") != std::string::npos)
        return R"({"ok":true,"columns":["table_schema","table_name"],"rows":[["public","v1"]]})";
    // Statements with no scripted answer, such as the lists of procedures and functions, succeed
    // with no rows. The outline then loads without a failure that a test would have to account
    // for.
    return R"({"ok":true,"columns":["x"],"rows":[]})";
}

// Builds the full deadline text for a "host:port" place. The number is the setting as stored, not
// the time really waited, so a setting of 0 reads "after 0 seconds".
QString noAnswer(const QString& place, qint64 seconds) {
    // The arg call binds to the last literal only, before the pieces are joined, so a percent sign
    // in the place is never taken for a placeholder.
    return QStringLiteral("No answer from ") + place +
           QStringLiteral(" after %1 seconds. Check the host and port, and "
                          "that this computer can reach it (VPN, firewall, "
                          "SSH tunnel). The limit is Connection timeout in "
                          "Settings > Connections.")
               .arg(seconds);
}

// An active analytics seam that keeps the names of what it was sent.
class TabRecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        // Guards the list against a reader on another thread. Every access to events goes through
        // this mutex.
        std::lock_guard hold(mutex);
        events.append({name, parameters});
    }
    QList<QPair<QString, AnalyticsParameters>> sent() {
        // The copy is made under the lock, so callers can walk it afterwards while further events
        // arrive.
        std::lock_guard hold(mutex);
        return events;
    }
    // "ConnectionFailed" events as ErrorClass/FailedStage, "Connected" ones as Connected/TLS.
    QStringList summary() {
        QStringList out;
        // Reads through sent(), which takes the mutex itself. Holding the mutex here as well would
        // deadlock, because std::mutex is not recursive.
        for (const auto& [name, p] : sent()) {
            // Events with other names are left out. A failure with an empty stage keeps its slash,
            // so a plain timeout reads "timeout/" and a jump host login failure "auth-failed/ssh".
            if (name == QLatin1String("ConnectionFailed"))
                out.append(p.value("ErrorClass") + u'/' + p.value("FailedStage"));
            else if (name == QLatin1String("Connected"))
                out.append(QStringLiteral("Connected/") + p.value("TLS"));
        }
        return out;
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

// The jump host's two core functions, scripted: each open answers the next reply (after the gate
// opens, when one is shut); closes are recorded.
struct ScriptedJumpHost {
    std::mutex mutex;
    // Used up from the front, one for each open, so a test lists the replies in the order of its
    // attempts.
    QList<QByteArray> replies;
    QStringList pinSpecs;
    QList<qint64> closed;
    // Open while permits are left. A test shuts it by acquiring all 1000 and opens it by releasing
    // 1000; taking fewer would still let an open through.
    QSemaphore gate{1000};
    // Counts opens that have started, including one still waiting at the gate. Tests wait for 1
    // here to know that the tunnel step is truly under way before they cancel, close or release.
    std::atomic<int> entered{0};

    void install() {
        // Both functions capture this object, so they must be removed before it is destroyed. The
        // fixture does that in TearDown, after the executor has run dry.
        SSHTunnelPool::setCoreFunctions(
            SSHTunnelPool::CoreFunctions{[this](const char*, const char*, const char*, const char*, const char*,
                                                const char* pinSpec, const char*, int32_t, int32_t, int32_t) -> char* {
                                             // Counted before the gate; after it, a test could not
                                             // see that an open is waiting.
                                             ++entered;
                                             // The permit is handed straight back, so passing
                                             // through does not use the gate up and any number of
                                             // later opens can follow.
                                             gate.acquire();
                                             gate.release();
                                             // Taken only after the gate. An open that held the
                                             // mutex while it waited would block the recording of
                                             // closes and the test's own reads.
                                             std::lock_guard hold(mutex);
                                             // The pin is recorded even when no reply is left, so
                                             // pins() has one entry for each open that got past
                                             // the gate.
                                             pinSpecs.append(QString::fromUtf8(pinSpec));
                                             // Running out of replies answers null, which stands
                                             // for a core that returned nothing.
                                             if (replies.isEmpty()) return nullptr;
                                             // The reply is copied to the heap because the byte
                                             // array taken from the list is gone when this
                                             // statement ends.
                                             return strdup(replies.takeFirst().constData());
                                         },
                                         [this](int64_t handle) {
                                             std::lock_guard hold(mutex);
                                             closed.append(handle);
                                         }});
    }
    QList<qint64> closedHandles() {
        std::lock_guard hold(mutex);
        return closed;
    }
    QStringList pins() {
        std::lock_guard hold(mutex);
        return pinSpecs;
    }
};

class TabConnect : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without
        // its temporary directory.
        ASSERT_TRUE(dir.isValid());
        // Keeps the tests away from the known hosts file of whoever runs them. The replacement
        // lies in the temporary directory and goes with it.
        KnownHosts::setPathOverride(dir.filePath(QStringLiteral("known_hosts")));
        fake().reset(shopServer);
        DatabaseTabTesting::setSqlCoreApi(&FakeSqlCore::api());
        // The preference is stored, so it is set anew for each test. Otherwise the one second that
        // the deadline tests choose would carry over into later ones.
        setTimeout(10);
        AnalyticsSeam::install(seam);
        connection = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("db"), QString(),
                                                  ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        ConnectionFields fields = connection->fields();
        fields.host = QStringLiteral("10.0.0.5");
        fields.port = 5432;
        fields.database = QStringLiteral("orig");
        connection->setFields(fields);
    }
    void TearDown() override {
        // Closes still queued on the executor call into this fixture's stand-ins.
        fake().open();
        // Waits up to two minutes for the pool. It must come before the resets below, since a
        // queued close that ran after them would reach the linked core with a made-up handle such
        // as 42.
        CoreCallExecutor::shared().pool().waitForDone(120000);
        // Null selects the linked core again. The tests on a silent listener and on a SQLite file
        // use the same call to work with the real one.
        DatabaseTabTesting::setSqlCoreApi(nullptr);
        DatabaseTabTesting::setOperations({});
        SSHTunnelPool::setCoreFunctions(std::nullopt);
        KnownHosts::setPathOverride(std::nullopt);
        AnalyticsSeam::install(nullptr);
        AskedLogin::setPresenter(nullptr);
    }
    static FakeSqlCore& fake() { return FakeSqlCore::instance(); }
    static void setTimeout(qint64 seconds) {
        // On failure this ASSERT returns from the helper only. The calling test is marked failed
        // but carries on.
        ASSERT_TRUE(OrvelPreferences::shared().setInteger(seconds, QStringLiteral("testConnectionTimeout")));
    }
    // Runs one attempt to its end.
    static bool settle(Model& m) {
        // Call it right after starting an attempt, when the phase is already connecting. Both
        // conditions are needed: the phase turns ready while the first section may still be
        // loading, and the attempt counts as in flight until that is done. The result is false
        // when the wait runs out.
        return waitUntil([&] {
            return m.connectionState().attemptsInFlight() == 0 &&
                   m.connectionState().phase().kind != Phase::Kind::connecting;
        });
    }
    void withTunnel() {
        tunnel = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("jump.example"), 22, QStringLiteral("me"),
                               SSHTunnelAuth::password, 0);
        // The connection becomes the tunnel's parent and deletes it. Setting the connection's
        // tunnel to null later detaches it without freeing it.
        tunnel->setParent(connection.get());
        connection->setTunnel(tunnel);
        jumpHost.install();
    }
    int connectCalls() {
        int n = 0;
        // A true comparison adds 1, so n ends as the number of recorded connects. Calls held at a
        // shut gate are counted too.
        for (const QString& c : fake().calls()) n += c.startsWith(QStringLiteral("connect|"));
        return n;
    }
    bool closedHandle(const QString& handle) { return fake().calls().contains(QStringLiteral("close|") + handle); }

    QTemporaryDir dir;
    std::shared_ptr<TabRecordingSeam> seam = std::make_shared<TabRecordingSeam>();
    std::unique_ptr<Connection> connection;
    SSHTunnel* tunnel = nullptr;
    ScriptedJumpHost jumpHost;
};

// Records the detail loads; the page goes out through the session as the data browser sends it.
struct RecordingBrowser {
    QStringList loads;
    explicit RecordingBrowser(bool sendPage = false) {
        // The operations are set for the whole process, replacing what tabs would otherwise load.
        // The lambdas write to this object through the captured pointer.
        DatabaseTabTesting::Operations ops;
        ops.browse = [this, sendPage](Model& m, const QString& path, bool keep) {
            // The suffix makes the flag visible in comparisons: an expected "browse public.t1"
            // also proves that keep was false.
            loads.append(QStringLiteral("browse ") + path + (keep ? QStringLiteral(" keep") : QString()));
            // Without a session there is nothing to send through, and the load is only recorded.
            if (sendPage && m.connectionState().session())
                m.connectionState().session()->query(
                    m.spec()->pageQueryOf(m.spec()->quotePath(path), 1000, 0, std::nullopt));
        };
        // Returns a QString, not the string builder of the sum: the builder refers to the
        // lambda's own temporaries, which are gone by the time the caller reads them.
        ops.pageStatement = [](const Model&, const QString& path) -> QString { return QStringLiteral("PAGE ") + path; };
        ops.loadColumns = [this](Model&, const QString& path) { loads.append(QStringLiteral("columns ") + path); };
        ops.loadStructureExtra = [this](Model&, DatabaseTab::StructureExtra extra) {
            loads.append(QStringLiteral("extra ") + DatabaseTab::rawText(extra));
        };
        DatabaseTabTesting::setOperations(ops);
    }
};

// Follows one good connect from the first phase to disconnect. The twelve expected calls are 1
// connect, 1 encryption statement, 6 for the outline, 2 for the metadata, 1 for the Tables section
// and 1 page.
TEST_F(TabConnect, SuccessSendsItsStatementsInOrderAndOpensTheFirstTable) {
    RecordingBrowser browser(true);
    Model m(*connection);
    // Collects every change of the count, so the later comparison with 1 and 0 shows exactly one
    // attempt, with no short extra one in between.
    QList<int> inFlight;
    QObject::connect(&m.connectionState(), &DatabaseConnectionState::attemptsInFlightChanged,
                     [&] { inFlight.append(m.connectionState().attemptsInFlight()); });
    m.connectIfNeeded();
    EXPECT_EQ(m.connectionState().phase(), Phase::connecting());
    ASSERT_TRUE(settle(m));
    // The metadata and the page can finish after the attempt itself, so settling is not enough.
    // The calls are compared only once all twelve have been recorded.
    ASSERT_TRUE(waitUntil([&] {
        return m.connectionState().metadata() && m.connectionState().metadata()->isLoaded() &&
               fake().calls().size() >= 12;
    }));
    EXPECT_EQ(inFlight, (QList<int>{1, 0}));

    EXPECT_EQ(m.connectionState().phase(), Phase::ready());
    EXPECT_EQ(connection->statusRaw(), QStringLiteral("connected"));
    EXPECT_EQ(connection->statusDetail(), QStringLiteral("Connected"));
    ASSERT_TRUE(m.connectionState().session());
    EXPECT_EQ(m.connectionState().session()->handle(), 42);
    // verify-full is not asked for: prefer gives encrypted, not verified.
    EXPECT_EQ(
        m.connectionState().encryption(),
        (SQLSession::EncryptionStatus{SQLSession::EncryptionStatus::State::encrypted, QStringLiteral("TLSv1.3 AES")}));
    EXPECT_FALSE(m.connectionState().connectStartedAt());
    // Once the race is decided its state is cleared. What remains of a successful connect is the
    // session, the tree, the metadata and the encryption status.
    EXPECT_FALSE(m.connectionState().pendingConnect());
    EXPECT_FALSE(m.connectionState().tunnelHandle());

    ASSERT_TRUE(m.connectionState().dbTree());
    EXPECT_EQ(m.connectionState().dbTree()->database(), QStringLiteral("shop"));
    EXPECT_FALSE(m.connectionState().dbTree()->specDriven());
    EXPECT_FALSE(m.connectionState().dbTree()->catalog().queries.isEmpty());
    ASSERT_EQ(m.connectionState().dbTree()->roots().size(), 1);
    DBNode* root = m.connectionState().dbTree()->roots().first();
    EXPECT_EQ(root->title(), QStringLiteral("shop"));
    EXPECT_TRUE(root->isExpanded());
    DBNode* tables = root->children()->first();
    EXPECT_EQ(tables->kind(), DBNodeKind::ofSection(DBSection::tables));
    EXPECT_TRUE(tables->isExpanded());
    ASSERT_TRUE(m.selectedNode());
    // Nothing was clicked: connecting expands the Tables section and selects its first table,
    // which in the scripted reply is t1.
    EXPECT_EQ(m.selectedNode()->title(), QStringLiteral("public.t1"));
    EXPECT_EQ(m.selectedID(), m.selectedNode()->id());
    EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::content);
    EXPECT_EQ(browser.loads, QStringList{"browse public.t1"});
    EXPECT_EQ(seam->summary(), QStringList{"Connected/encrypted"});

    // The connect, the encryption statement, the outline's six, then the metadata's two with the
    // Tables section's, and the page.
    const SQLEngineSpec& spec = *m.spec();
    const QList<QString> calls = fake().calls();
    // A stop here prints the whole list. The slices below rely on this size and would read past
    // the end of a shorter one.
    ASSERT_EQ(calls.size(), 12) << calls.join('\n').toStdString();
    EXPECT_TRUE(calls[0].startsWith("connect|postgres|10.0.0.5|"));
    EXPECT_TRUE(calls[0].contains("|orig|5432|"));
    EXPECT_TRUE(calls[1].contains("pg_stat_ssl"));
    const auto catalogSet = [](const QStringList& texts) {
        QSet<QString> out;
        for (const QString& t : texts) out.insert(QStringLiteral("catalog|") + t);
        return out;
    };
    // Positions 2 to 7, compared as a set, so the six outline statements may run in any order
    // among themselves but not before the encryption statement or after the later group.
    EXPECT_EQ(QSet<QString>(calls.begin() + 2, calls.begin() + 8),
              catalogSet({*spec.currentDatabaseQuery(), *spec.databasesQuery(), *spec.tablesQuery(), *spec.viewsQuery(),
                          *spec.proceduresQuery(), *spec.functionsQuery()}));
    // The page and the metadata's statements run side by side: their order is the executor's.
    QStringList last(calls.begin() + 8, calls.end());
    const QString page =
        QStringLiteral("query|") + spec.pageQueryOf(spec.quotePath("public.t1"), 1000, 0, std::nullopt);
    // removeIf returns how many entries it took out, so this both demands exactly one page query
    // and leaves the three catalog statements for the next check. A prefix is compared because the
    // recorded call goes on after the SQL text.
    EXPECT_EQ(last.removeIf([&](const QString& c) { return c.startsWith(page); }), 1) << last.join('\n').toStdString();
    EXPECT_EQ(
        QSet<QString>(last.begin(), last.end()),
        catalogSet({*spec.allForeignKeysQuery(), *spec.allColumnsQuery(),
                    QueryCatalog::load("PostgreSQLBackingQueries").queries.value("iOS_DatabaseTree_ListTables")}));

    // A second connect on a tab with a session changes nothing.
    QSignalSpy anyPhase(&m.connectionState(), &DatabaseConnectionState::phaseChanged);
    m.connect(Model::ConnectTrigger::retry);
    EXPECT_EQ(inFlight, (QList<int>{1, 0}));
    EXPECT_EQ(anyPhase.count(), 0);
    EXPECT_EQ(fake().calls().size(), 12);

    // disconnect closes the session and keeps what the views still show.
    DatabaseTree* tree = m.connectionState().dbTree();
    m.disconnect();
    EXPECT_FALSE(m.connectionState().session());
    EXPECT_TRUE(waitUntil([&] { return closedHandle("42"); }));
    EXPECT_EQ(m.connectionState().phase(), Phase::ready());
    EXPECT_EQ(m.connectionState().dbTree(), tree);
    EXPECT_TRUE(m.connectionState().metadata() && m.connectionState().encryption());
    EXPECT_EQ(connection->statusRaw(), QStringLiteral("connected"));
}

// A statement the person runs while the new session still loads its Tables section keeps its
// result: the first table is not opened over the run (whose reply was dropped as taken over,
// so the statement ran and the tab never showed it).
TEST_F(TabConnect, AStatementRunBeforeTheFirstTableOpensKeepsItsResult) {
    const std::string listTables =
        QueryCatalog::load("PostgreSQLBackingQueries").queries.value("iOS_DatabaseTree_ListTables").toStdString();
    // A name absent from the catalog would give an empty text, and the gate below could then not
    // single out the Tables statement.
    ASSERT_FALSE(listTables.empty());
    // The statement's reply waits until the section has loaded.
    auto held = std::make_shared<QSemaphore>();
    // Frees the held statement however the test ends. A failed ASSERT leaves early, and without
    // this the worker would stay blocked and TearDown would wait for it in vain.
    struct Release {
        std::shared_ptr<QSemaphore> held;
        ~Release() { held->release(1000); }
    } release{held};
    fake().reset([held](const std::string& call) -> std::optional<std::string> {
        // This runs on the executor, so blocking here holds the statement's reply back while the
        // test's thread keeps handling events.
        if (call.rfind("query|SELECT 42|", 0) == 0) {
            held->acquire();
            return R"({"ok":true,"columns":["n"],"rows":[["42"]]})";
        }
        return shopServer(call);
    });
    // With the section's statement shut, the tab reaches ready but its attempt stays in flight.
    // That is the window in which the person's statement is run.
    fake().shut(listTables);
    Model m(*connection);
    m.connectIfNeeded();
    // Waits for the phase only. settle() would also wait for the attempt to end, which cannot
    // happen while the section is held.
    ASSERT_TRUE(waitUntil([&] { return m.connectionState().phase() == Phase::ready(); }));
    ASSERT_FALSE(m.running());
    const DatabaseTab::DetailMode shownMode = m.mode();
    m.queryMode().setQuery(QStringLiteral("SELECT 42"));
    m.queryMode().runQuery();
    ASSERT_TRUE(m.running());
    // The section is released only after the statement has reached the core. The order is then
    // fixed: statement started, section loaded, statement answered.
    ASSERT_TRUE(waitUntil([&] {
        const auto calls = fake().calls();
        return std::any_of(calls.begin(), calls.end(),
                           [](const QString& c) { return c.startsWith(QStringLiteral("query|SELECT 42|")); });
    }));
    fake().open();
    // The attempt has now finished with the statement still unanswered, so a first table opened by
    // mistake would have been opened during the run.
    ASSERT_TRUE(waitUntil([&] { return m.connectionState().attemptsInFlight() == 0; }));
    held->release();
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    const auto& results = m.queryMode().statementResults();
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().sql, QStringLiteral("SELECT 42"));
    EXPECT_TRUE(results.first().result.ok) << results.first().result.error.value_or(QString()).toStdString();
    // Besides the statement's own entry, the tab's shown result must hold the single row with 42.
    ASSERT_TRUE(m.result() && m.result()->rows && m.result()->rows->size() == 1);
    EXPECT_EQ(m.mode(), shownMode);
    // Nothing was paged over it.
    const QString page = QStringLiteral("query|") +
                         m.spec()->pageQueryOf(m.spec()->quotePath(QStringLiteral("public.t1")), 1000, 0, std::nullopt);
    for (const QString& c : fake().calls()) EXPECT_FALSE(c.startsWith(page)) << c.toStdString();
    m.disconnect();
}

// The kind is refused before anything starts, so neither the attempt count nor the connection's
// status moves; only the tab's phase carries the text.
TEST_F(TabConnect, UnsupportedKindFailsWithoutAnAttempt) {
    connection->setKindRaw(QStringLiteral("ssh"));
    Model m(*connection);
    QSignalSpy inFlight(&m.connectionState(), &DatabaseConnectionState::attemptsInFlightChanged);
    m.connect(Model::ConnectTrigger::open);
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(QStringLiteral("Unsupported database type")));
    EXPECT_EQ(inFlight.count(), 0);
    EXPECT_EQ(connection->statusRaw(), QStringLiteral("idle"));
}

// The deadline fires after max(N, 1) seconds; the text gives N as set. The connect that answers
// success after the deadline is closed and never stored.
TEST_F(TabConnect, DeadlineTextAndTheLateSessionIsClosed) {
    // Both settings wait one second, since max(0, 1) is 1, but the second one's text says 0
    // seconds.
    for (const qint64 setting : {qint64(1), qint64(0)}) {
        SCOPED_TRACE(setting);
        setTimeout(setting);
        fake().reset(shopServer);
        // Keeps the connect from answering until open() below, so only the deadline can end the
        // race.
        fake().shut("connect|");
        Model m(*connection);
        QElapsedTimer clock;
        clock.start();
        m.connect(Model::ConnectTrigger::open);
        ASSERT_TRUE(waitUntil([&] { return m.connectionState().pendingConnect() != nullptr; }));
        EXPECT_TRUE(m.connectionState().connectStartedAt());
        ASSERT_TRUE(settle(m));
        // Leaves 50 ms of slack below the full second for a timer that fires slightly early.
        EXPECT_GE(clock.elapsed(), 950);
        EXPECT_EQ(m.connectionState().phase(), Phase::failed(noAnswer(QStringLiteral("10.0.0.5:5432"), setting)));
        EXPECT_EQ(connection->statusRaw(), QStringLiteral("error"));
        EXPECT_EQ(connection->statusDetail(), m.connectionState().phase().message);
        EXPECT_FALSE(m.connectionState().pendingConnect());
        EXPECT_FALSE(m.connectionState().connectStartedAt());

        // Now the held connect answers with handle 42, after the race was lost. The session must
        // be closed, and the failed phase must not turn into ready.
        fake().open();
        EXPECT_TRUE(waitUntil([&] { return closedHandle("42"); }));
        EXPECT_FALSE(m.connectionState().session());
        EXPECT_EQ(m.connectionState().phase().kind, Phase::Kind::failed);
    }
}

// The linked core against a listener that takes the connection and never answers: the deadline
// decides, with the listener's own address in the text.
TEST_F(TabConnect, SilentListenerMeetsTheDeadline) {
    DatabaseTabTesting::setSqlCoreApi(nullptr);
    setTimeout(1);
    int port = 0;
    const int listener = orveltest::bindLoopback(port);
    // Listening without ever accepting is enough: the system completes the TCP handshake for the
    // backlog, so the client is connected to a peer that never speaks.
    ASSERT_EQ(::listen(listener, 8), 0);
    ConnectionFields fields = connection->fields();
    fields.host = QStringLiteral("127.0.0.1");
    fields.port = port;
    fields.databaseTLS = QStringLiteral("disable");
    connection->setFields(fields);
    Model m(*connection);
    QElapsedTimer clock;
    clock.start();
    m.connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(settle(m));
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_EQ(m.connectionState().phase(), Phase::failed(noAnswer(QStringLiteral("127.0.0.1:%1").arg(port), 1)));
    // Nothing follows the slash: a database deadline is reported without a failed stage, unlike a
    // jump host login.
    EXPECT_EQ(seam->summary(), QStringList{"timeout/"});
    ::close(listener);
    EXPECT_FALSE(m.connectionState().session());
}

// Two steps with different rules: the tunnel step offers nothing to cancel, while the database
// step can be cancelled exactly once. The tunnel and the late session must both be closed at the
// end.
TEST_F(TabConnect, CancelDuringTheDatabaseStepNamesTheDatabaseAndClosesTheTunnel) {
    withTunnel();
    jumpHost.replies = {QByteArray(R"({"ok":true,"handle":77,"localPort":4000})")};
    // Taking all the permits shuts the gate, so the tunnel open waits until the release below.
    jumpHost.gate.acquire(1000);
    fake().shut("connect|");
    Model m(*connection);
    m.connect(Model::ConnectTrigger::open);
    // While the tunnel opens there is nothing to cancel.
    ASSERT_TRUE(waitUntil([&] { return jumpHost.entered == 1; }));
    // Delivers whatever is already queued for this thread, so the absence of a pending connect is
    // not merely an event that has yet to arrive.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m.connectionState().pendingConnect());
    EXPECT_FALSE(m.connectionState().connectStartedAt());
    jumpHost.gate.release(1000);

    ASSERT_TRUE(waitUntil([&] { return m.connectionState().pendingConnect() != nullptr; }));
    EXPECT_EQ(m.connectionState().tunnelHandle(), 77);
    ASSERT_TRUE(waitUntil([&] { return connectCalls() == 1; }));
    EXPECT_TRUE(fake().calls().first().startsWith("connect|postgres|127.0.0.1|"));
    EXPECT_TRUE(fake().calls().first().contains("|orig|4000|"));
    RaceOutcome cancelled;
    cancelled.kind = RaceOutcome::Kind::cancelled;
    // The first resume decides the race and returns true. The second finds it decided and returns
    // false, which is how a late answer learns that it lost.
    EXPECT_TRUE(m.connectionState().pendingConnect()->resume(cancelled));
    EXPECT_FALSE(m.connectionState().pendingConnect()->resume(cancelled));
    ASSERT_TRUE(settle(m));
    // The text names the address the person entered, although the core was given the tunnel's
    // local end.
    EXPECT_EQ(m.connectionState().phase(),
              Phase::failed(QStringLiteral("Cancelled while connecting to 10.0.0.5:5432.")));
    EXPECT_EQ(connection->statusRaw(), QStringLiteral("error"));
    EXPECT_FALSE(m.connectionState().tunnelHandle());
    EXPECT_TRUE(waitUntil([&] { return jumpHost.closedHandles() == QList<qint64>{77}; }));

    fake().open();
    EXPECT_TRUE(waitUntil([&] { return closedHandle("42"); }));
    EXPECT_FALSE(m.connectionState().session());
}

// A tab closed while it connects leaves nothing open behind it.
TEST_F(TabConnect, ATabGoneMidwayLeavesNothingOpen) {
    withTunnel();
    jumpHost.replies = {QByteArray(R"({"ok":true,"handle":88,"localPort":4000})")};
    jumpHost.gate.acquire(1000);
    auto m = std::make_unique<Model>(*connection);
    m->connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(waitUntil([&] { return jumpHost.entered == 1; }));
    // Destroys the model while its tunnel open is still waiting. The handle that comes back has no
    // tab to go to and must be closed all the same.
    m.reset();
    jumpHost.gate.release(1000);
    EXPECT_TRUE(waitUntil([&] { return jumpHost.closedHandles() == QList<qint64>{88}; }));

    // Gone during the database step: the session that opens later is closed.
    SSHTunnelPool::setCoreFunctions(std::nullopt);
    // The second half connects directly. The tunnel object stays alive as the connection's child.
    connection->setTunnel(nullptr);
    fake().shut("connect|");
    m = std::make_unique<Model>(*connection);
    m->connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(waitUntil([&] { return connectCalls() == 1; }));
    m.reset();
    fake().open();
    EXPECT_TRUE(waitUntil([&] { return closedHandle("42"); }));
}

// Closed the way a window closes a tab (shutdown, then a deferred delete) while what the
// connect opened is already on its way: the late tunnel and session are closed, not kept.
TEST_F(TabConnect, ATabClosedWhileConnectingLeavesNothingOpen) {
    // Hands the model over to a deferred delete and waits until the QPointer turns null, which
    // happens when the object is destroyed. The unique_ptr is empty afterwards, so a new model can
    // be put in it.
    const auto closeLater = [](std::unique_ptr<Model>& m) {
        QPointer<Model> gone = m.release();
        gone->deleteLater();
        return waitUntil([&] {
            // Deferred deletes are sent explicitly. With no event loop running in the test,
            // ordinary event processing would not carry them out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone.isNull();
        });
    };

    // The tunnel arrives after shutdown(): closed at once, no database step follows.
    withTunnel();
    jumpHost.replies = {QByteArray(R"({"ok":true,"handle":88,"localPort":4000})")};
    jumpHost.gate.acquire(1000);
    auto m = std::make_unique<Model>(*connection);
    m->connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(waitUntil([&] { return jumpHost.entered == 1; }));
    m->shutdown();
    jumpHost.gate.release(1000);
    // Waits for either result, the right one or the wrong one. A tunnel that was kept then fails
    // on the next line at once, instead of showing only as a wait that ran out.
    ASSERT_TRUE(
        waitUntil([&] { return m->connectionState().tunnelHandle() || jumpHost.closedHandles().contains(88); }));
    EXPECT_FALSE(m->connectionState().tunnelHandle());
    EXPECT_TRUE(waitUntil([&] { return m->connectionState().attemptsInFlight() == 0; }));
    // The jump host did answer with success, so a missing connect shows that shutdown stopped the
    // attempt between the two steps.
    EXPECT_EQ(connectCalls(), 0);
    ASSERT_TRUE(closeLater(m));
    EXPECT_TRUE(waitUntil([&] { return jumpHost.closedHandles() == QList<qint64>{88}; }));

    // The session arrives after shutdown(): the race was cancelled, so it is closed.
    SSHTunnelPool::setCoreFunctions(std::nullopt);
    connection->setTunnel(nullptr);
    fake().shut("connect|");
    m = std::make_unique<Model>(*connection);
    m->connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(waitUntil([&] { return connectCalls() == 1; }));
    m->shutdown();
    fake().open();
    // As with the tunnel, either a stored session or its close ends the wait, and the next line
    // tells them apart.
    ASSERT_TRUE(waitUntil([&] { return m->connectionState().session() || closedHandle("42"); }));
    EXPECT_FALSE(m->connectionState().session());
    EXPECT_TRUE(waitUntil([&] { return m->connectionState().attemptsInFlight() == 0; }));
    ASSERT_TRUE(closeLater(m));
    EXPECT_TRUE(waitUntil([&] { return closedHandle("42"); }));
}

// Every way the database step fails, through a tunnel: the text, the status, and the tunnel
// closed each time.
TEST_F(TabConnect, DatabaseFailuresCloseTheTunnel) {
    struct Case {
        // No value means that the core returns nothing at all, which differs from a reply that
        // says ok is false.
        std::optional<std::string> reply;
        QString text, statusRaw, statusDetail;
        std::optional<SQLSession::TLSFailure> offer;
    };
    // Text and status detail part ways only for the two TLS kinds: the tab shows the server's
    // error, with the hint on its own line, while the connection list gets a fixed sentence and a
    // warning. A failed reply without an error falls back to "Connection failed".
    const Case cases[] = {
        {std::nullopt, "Database core returned nothing", "error", "Database core returned nothing", std::nullopt},
        {R"({"ok":false})", "Connection failed", "error", "Connection failed", std::nullopt},
        {R"({"ok":false,"error":"role \"x\" does not exist"})", "role \"x\" does not exist", "error",
         "role \"x\" does not exist", std::nullopt},
        {R"({"ok":false,"error":"E","hint":"H","errorKind":"tlsVerifyFailed"})", "E\nH", "warning",
         "The server's certificate could not be verified", SQLSession::TLSFailure::verifyFailed},
        {R"({"ok":false,"error":"E","errorKind":"tlsUnavailable"})", "E", "warning",
         "The server does not offer encryption", SQLSession::TLSFailure::unavailable},
    };
    withTunnel();
    // Raised before each use, so the five cases get 101 to 105. Looking for the current number
    // proves that this case's tunnel was closed, not an earlier one.
    qint64 handle = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        jumpHost.replies = {QStringLiteral(R"({"ok":true,"handle":%1,"localPort":4000})").arg(++handle).toUtf8()};
        fake().reset([&c](const std::string&) { return c.reply; });
        Model m(*connection);
        m.connect(Model::ConnectTrigger::open);
        ASSERT_TRUE(settle(m)) << m.connectionState().phase().message.toStdString() << " "
                               << m.connectionState().attemptsInFlight() << " "
                               << fake().calls().join(",").toStdString() << " " << jumpHost.entered;
        EXPECT_EQ(m.connectionState().phase(), Phase::failed(c.text));
        EXPECT_EQ(connection->statusRaw(), c.statusRaw);
        EXPECT_EQ(connection->statusDetail(), c.statusDetail);
        EXPECT_FALSE(m.connectionState().tunnelHandle());
        EXPECT_TRUE(waitUntil([&] { return jumpHost.closedHandles().contains(handle); }));
        EXPECT_EQ(m.connectionState().tlsFallbackOffer().has_value(), c.offer.has_value());
        if (c.offer) {
            // The seam gathers events across all cases, so the latest entry is the one that
            // belongs to this case.
            EXPECT_EQ(seam->summary().value(seam->summary().size() - 1),
                      *c.offer == SQLSession::TLSFailure::verifyFailed ? QStringLiteral("cert-untrusted/")
                                                                       : QStringLiteral("tls/"));
            EXPECT_EQ(m.connectionState().tlsFallbackOffer()->kind, *c.offer);
            EXPECT_EQ(m.connectionState().tlsFallbackOffer()->message, c.text);
            // A later attempt keeps the offer.
            const auto offer = m.connectionState().tlsFallbackOffer();
            // The second failure is an ordinary one without a TLS kind, so an offer still present
            // afterwards can only come from the first attempt.
            fake().reset([](const std::string&) { return std::optional<std::string>(R"({"ok":false,"error":"x"})"); });
            // Handle 1 lies outside the range of the cases and cannot be confused with a handle
            // they check.
            jumpHost.replies = {QByteArray(R"({"ok":true,"handle":1,"localPort":4000})")};
            m.reconnect();
            ASSERT_TRUE(settle(m));
            EXPECT_EQ(m.connectionState().phase(), Phase::failed("x"));
            EXPECT_EQ(m.connectionState().tlsFallbackOffer(), offer);
        }
    }
}

// Each case stops at the jump host, so the database must never be contacted. Login failures are
// errors with the server's words; key problems are warnings that leave a challenge for the person
// to decide.
TEST_F(TabConnect, JumpHostFailuresAndKeyChallenges) {
    withTunnel();
    const QString key(64, u'b');
    struct Case {
        QByteArray reply;
        QString text, statusRaw, statusDetail;
        bool challenge;
    };
    // The jump host's hint is joined to the error with a dash, where the database step uses a new
    // line. The status detail leaves the hint out and starts with "Tunnel:".
    const Case cases[] = {
        {R"({"ok":false,"error":"Permission denied","hint":"Check the password"})",
         "Permission denied \u2014 Check the password", "error", "Tunnel: Permission denied", false},
        {R"({"ok":false,"error":"Permission denied"})", "Permission denied", "error", "Tunnel: Permission denied",
         false},
        {R"({"ok":false,"errorKind":"untrustedCertificate","keyType":"ssh-ed25519","hostKey":")" + key.toUtf8() +
             R"("})",
         "Bastion host key not trusted", "warning", "Tunnel: host key needs review", true},
        {R"({"ok":false,"error":"Host key has changed","errorKind":"certificateChanged","hostKey":")" + key.toUtf8() +
             R"("})",
         "Bastion host key has changed", "warning", "Tunnel: host key needs review", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Only the case about a changed key starts with a pin on the tunnel. The pin stays set
        // afterwards, so that case has to come last.
        if (c.text.contains("changed")) tunnel->setPinnedHostKeySHA256(QString(64, u'0'));
        jumpHost.replies = {c.reply};
        // The seam is shared by the whole loop, so a case without a report is recognised by this
        // count not moving.
        const qsizetype reported = seam->summary().size();
        Model m(*connection);
        m.connect(Model::ConnectTrigger::open);
        ASSERT_TRUE(settle(m)) << m.connectionState().phase().message.toStdString() << " "
                               << m.connectionState().attemptsInFlight() << " "
                               << fake().calls().join(",").toStdString() << " " << jumpHost.entered;
        EXPECT_EQ(m.connectionState().phase(), Phase::failed(c.text));
        EXPECT_EQ(connection->statusRaw(), c.statusRaw);
        EXPECT_EQ(connection->statusDetail(), c.statusDetail);
        EXPECT_EQ(m.connectionState().tunnelTrustChallenge().has_value(), c.challenge);
        EXPECT_FALSE(m.connectionState().tunnelHandle());
        EXPECT_EQ(connectCalls(), 0);
        // A key to review is no failure to report; the first jump host failure is one.
        if (c.challenge) {
            EXPECT_EQ(seam->summary().size(), reported);
        }
        // True for the first case only, before anything has been reported. It checks that exactly
        // one event was sent and that its stage is "ssh".
        if (reported == 0) {
            EXPECT_EQ(seam->summary(), QStringList{"auth-failed/ssh"});
        }
    }
}

// Trusting once lives in the tab: it is passed as the pin of later opens and survives disconnect,
// but the tunnel record stays without a pin.
TEST_F(TabConnect, AKeyTrustedOnceServesEveryLaterAttemptOfTheTab) {
    withTunnel();
    const QByteArray untrusted =
        QByteArray(R"({"ok":false,"errorKind":"untrustedCertificate","keyType":"ssh-ed25519","hostKey":")") +
        QByteArray(64, 'b') + R"("})";
    // Three opens are expected: the refused one, the attempt started by trusting the key, and the
    // reconnect. The handles 5 and 6 tell the last two apart.
    jumpHost.replies = {untrusted, QByteArray(R"({"ok":true,"handle":5,"localPort":4000})"),
                        QByteArray(R"({"ok":true,"handle":6,"localPort":4001})")};
    Model m(*connection);
    m.trustTunnelHostKeyOnce();  // no challenge: nothing
    EXPECT_EQ(m.connectionState().attemptsInFlight(), 0);
    m.connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.connectionState().tunnelTrustChallenge());
    const QString fingerprint = m.connectionState().tunnelTrustChallenge()->fingerprintSHA256;
    ASSERT_FALSE(fingerprint.isEmpty());

    // Accepting clears the challenge, keeps the fingerprint as the tab's override and starts a new
    // attempt by itself, which is why no connect call follows.
    m.trustTunnelHostKeyOnce();
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    EXPECT_EQ(m.connectionState().tunnelPinOverride(), fingerprint);
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().phase(), Phase::ready());
    EXPECT_EQ(m.connectionState().tunnelHandle(), 5);
    // Read after the successful connect: the decision has not been written to the tunnel, so
    // another tab would still be asked.
    EXPECT_TRUE(tunnel->pinnedHostKeySHA256().isEmpty());

    m.disconnect();
    EXPECT_FALSE(m.connectionState().tunnelHandle());
    EXPECT_TRUE(waitUntil([&] { return jumpHost.closedHandles().contains(5); }));
    m.reconnect();
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().tunnelHandle(), 6);
    const QStringList pins = jumpHost.pins();
    ASSERT_EQ(pins.size(), 3);
    // The first open went out before any decision and cannot carry the fingerprint. The two after
    // it must consist of exactly that.
    EXPECT_FALSE(pins[0].contains(fingerprint));
    EXPECT_EQ(pins[1], fingerprint);
    EXPECT_EQ(pins[2], fingerprint);
    EXPECT_EQ(m.connectionState().tunnelPinOverride(), fingerprint);
}

// A connection that asks for its login each time.
TEST_F(TabConnect, AskedLoginMissingOrRejected) {
    ConnectionFields fields = connection->fields();
    fields.asksForLogin = true;
    connection->setFields(fields);

    // No one to ask: the attempt ends with the request's problem.
    {
        // Runs without a presenter installed. The refusal counts as a warning and is reported as
        // cancelled, because no server was ever tried.
        Model m(*connection);
        m.connect(Model::ConnectTrigger::open);
        ASSERT_TRUE(settle(m));
        EXPECT_EQ(m.connectionState().phase(), Phase::failed(QString::fromUtf16(AskedLogin::notHereText)));
        EXPECT_EQ(connection->statusRaw(), QStringLiteral("warning"));
        EXPECT_EQ(connection->statusDetail(), QString::fromUtf16(AskedLogin::notHereText));
        EXPECT_EQ(connectCalls(), 0);
        EXPECT_EQ(seam->summary(), QStringList{"cancelled/"});
    }

    // A rejected password drops the remembered login: the next attempt asks again.
    struct Asking : AskedLogin::Presenter {
        // Counts the questions. The answer is the same each time, so this number is the only sign
        // of whether a login was remembered.
        int asked = 0;
        AskedLogin::Outcome presentAlert(const AskedLogin::Prompt&, std::chrono::milliseconds) override {
            ++asked;
            return AskedLogin::Outcome::login(QStringLiteral("ann"), QStringLiteral("wrong"));
        }
    } presenter;
    AskedLogin::setPresenter(&presenter);
    fake().reset([](const std::string& call) -> std::optional<std::string> {
        if (call.rfind("connect|", 0) == 0)
            return R"({"ok":false,"error":"password authentication failed for user \"ann\""})";
        return std::nullopt;
    });
    Model m(*connection);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        m.reconnect();
        ASSERT_TRUE(settle(m));
        EXPECT_EQ(m.connectionState().phase(),
                  Phase::failed(QStringLiteral("password authentication failed for user \"ann\"")));
        // A login kept after the rejection would be used again silently and leave the count at 1
        // on the second attempt.
        EXPECT_EQ(presenter.asked, attempt);
    }
    // The asked name and password take the login's place in the connect itself; they are not only
    // shown or stored.
    EXPECT_TRUE(fake().calls().first().startsWith("connect|postgres|10.0.0.5|ann|wrong|"));
}

// The person's decision to trust the jump host's key for good is saved at once; a save that
// fails is rolled back, said in the status, and the key is trusted for this tab only.
class TrustForGood : public TabConnect {
protected:
    void SetUp() override {
        TabConnect::SetUp();
        path = storetest::tempStorePath(QStringLiteral("trust-jump-host"));
        container = storetest::open(path, 300);
        ASSERT_TRUE(container);
        context = container->mainContext();
        // A second connection is needed because the base fixture's one belongs to no library, and
        // this decision has to be saved to a file.
        auto* stored = new Connection(QUuid::createUuid(), QStringLiteral("db"), QString(), ConnectionKind::postgres,
                                      false, QString(), nullptr, nullptr);
        stored->setFields(connection->fields());
        storedTunnel = new SSHTunnel(QStringLiteral("bastion"), QStringLiteral("jump.example"), 22,
                                     QStringLiteral("me"), SSHTunnelAuth::password, 0);
        context->insert(storedTunnel);
        context->insert(stored);
        stored->setTunnel(storedTunnel);
        // save() yields a value only on an error, so false means that the records are in the file.
        // The tests need them there to read the pin back.
        ASSERT_FALSE(context->save());
        storedConnection = stored;
        jumpHost.install();
        // The first open raises the key challenge and the second succeeds, which matches one
        // connect followed by the attempt that trusting starts.
        jumpHost.replies = {QByteArray(R"({"ok":false,"errorKind":"untrustedCertificate","keyType":"ssh-ed25519",)"
                                       R"("hostKey":")") +
                                QByteArray(64, 'c') + R"("})",
                            QByteArray(R"({"ok":true,"handle":9,"localPort":4000})")};
    }
    QString storedPin() {
        // Opens the same file through a second container, so the pin comes from disk and not from
        // the objects that the test's own context holds.
        auto reopened = storetest::open(path);
        for (SSHTunnel* t : reopened->mainContext()->fetch<SSHTunnel>())
            if (t->id() == storedTunnel->id()) return t->pinnedHostKeySHA256();
        // An empty return would look just like a tunnel without a pin, so a missing record is
        // reported as a failure of its own.
        ADD_FAILURE() << "tunnel missing";
        return {};
    }

    QString path;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    Connection* storedConnection = nullptr;
    SSHTunnel* storedTunnel = nullptr;
};

// The good path: with the pin stored on the tunnel itself, the tab needs no override to connect.
TEST_F(TrustForGood, TheKeyIsInTheLibraryWhenReopened) {
    Model m(*storedConnection);
    m.connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.connectionState().tunnelTrustChallenge());
    const QString fingerprint = m.connectionState().tunnelTrustChallenge()->fingerprintSHA256;
    m.trustTunnelHostKey();
    EXPECT_FALSE(m.connectionState().tunnelPinOverride());
    EXPECT_FALSE(context->hasChanges());
    // Checked before the new attempt has settled, since the pin has to be on disk by the time the
    // call returns.
    EXPECT_EQ(storedPin(), fingerprint);
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().phase(), Phase::ready());
}

TEST_F(TrustForGood, AFailedSaveRollsBackAndTrustsForThisTabOnly) {
    Model m(*storedConnection);
    m.connect(Model::ConnectTrigger::open);
    ASSERT_TRUE(settle(m));
    ASSERT_TRUE(m.connectionState().tunnelTrustChallenge());
    const QString fingerprint = m.connectionState().tunnelTrustChallenge()->fingerprintSHA256;
    {
        // Another process holds the store's write lock for as long as this object lives, so the
        // save inside the scope cannot succeed. The lock is gone before the file is read below.
        orveltest::LockingCli cli(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        m.trustTunnelHostKey();
    }
    const QString prefix = QStringLiteral("The host key could not be saved: ");
    EXPECT_TRUE(storedConnection->statusDetail().startsWith(prefix)) << storedConnection->statusDetail().toStdString();
    // The prefix alone would not help the person: some reason has to follow it.
    EXPECT_GT(storedConnection->statusDetail().size(), prefix.size());
    // Rolled back in memory as well. A pin left on the object would be written by the next
    // unrelated save.
    EXPECT_TRUE(storedTunnel->pinnedHostKeySHA256().isEmpty());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(storedPin().isEmpty());
    EXPECT_EQ(m.connectionState().tunnelPinOverride(), fingerprint);
    EXPECT_FALSE(m.connectionState().tunnelTrustChallenge());
    ASSERT_TRUE(settle(m));
    EXPECT_EQ(m.connectionState().phase(), Phase::ready());
    // Index 1 is the second open. It carries the fingerprint although nothing was saved, so it
    // came from the tab's override.
    EXPECT_EQ(jumpHost.pins().value(1), fingerprint);
    // The reconnect does not cover up that the key was not saved.
    EXPECT_EQ(storedConnection->statusRaw(), QStringLiteral("warning"));
    EXPECT_TRUE(storedConnection->statusDetail().startsWith(prefix)) << storedConnection->statusDetail().toStdString();
}

// The selection after connecting, on the tree of the stand-in server.
class TabSelection : public TabConnect {
protected:
    void SetUp() override {
        TabConnect::SetUp();
        model = std::make_unique<Model>(*connection);
        model->connect(Model::ConnectTrigger::open);
        // After this the first table, t1, is already selected, and the tests below start from
        // there.
        ASSERT_TRUE(settle(*model));
        ASSERT_EQ(model->connectionState().phase(), Phase::ready());
        root = model->connectionState().dbTree()->roots().first();
        tables = root->children()->at(0);
        views = root->children()->at(1);
        ASSERT_EQ(views->kind(), DBNodeKind::ofSection(DBSection::views));
        // Connecting loads the Tables section only, so Views has to be loaded before its children
        // can be used.
        model->connectionState().dbTree()->loadChildrenIfNeeded(views);
        ASSERT_TRUE(waitUntil([&] { return views->children() && !views->isLoading(); }));
        t1 = tables->children()->at(0);
        t2 = tables->children()->at(1);
        // Built by hand to have a node below a table without scripting a column query.
        column =
            new DBNode(QStringLiteral("id"), QStringLiteral("int4"), DBNodeKind::of(DBNodeKind::column), t2->context());
        t2->setChildren(QList<DBNode*>{column});
    }
    void TearDown() override {
        model.reset();
        TabConnect::TearDown();
    }
    // Leaves one trace each of sorting, paging, a pending delete and an error, so a later check
    // can tell a reset from an untouched tab.
    void dirty() {
        model->browser().setSortColumn(QStringLiteral("id"));
        model->browser().setPageOffset(1000);
        model->edits().setPendingDeleteRows({1});
        model->edits().setApplyError(QStringLiteral("x"));
    }
    // True only if all four traces are gone; a reset that forgets one of them counts as none.
    bool wasReset() const {
        return !model->browser().sortColumn() && model->browser().pageOffset() == 0 &&
               model->edits().pendingDeleteRows().isEmpty() && !model->edits().applyError();
    }

    std::unique_ptr<Model> model;
    DBNode *root = nullptr, *tables = nullptr, *views = nullptr, *t1 = nullptr, *t2 = nullptr, *column = nullptr;
};

TEST_F(TabSelection, OnlyTablesAndViewsAreShown) {
    // Installed after the fixture has connected, so the load of t1 during connecting is not in the
    // list.
    RecordingBrowser browser;
    dirty();
    // A database, a section and a column can be selected in the tree but have no detail of their
    // own, so the tab stays on t1.
    for (DBNode* n : {root, tables, column}) {
        model->selectionChanged(n->id());
        EXPECT_EQ(model->selectedNode(), t1) << n->title().toStdString();
    }
    model->selectionChanged(std::nullopt);
    // An id that no node in the tree has is treated like no selection: the shown table stays.
    model->selectionChanged(QUuid::createUuid());
    EXPECT_EQ(model->selectedNode(), t1);
    EXPECT_FALSE(wasReset());
    EXPECT_TRUE(browser.loads.isEmpty());

    DBNode* v1 = views->children()->at(0);
    // A different object resets sorting, paging and edits before its detail is loaded, so the
    // offset of 1000 set for t1 does not carry over to v1.
    model->selectionChanged(v1->id());
    EXPECT_EQ(model->selectedNode(), v1);
    EXPECT_TRUE(wasReset());
    EXPECT_EQ(browser.loads, QStringList{"browse public.v1"});

    // The shown object again: nothing reset, the detail loaded again.
    dirty();
    model->selectionChanged(v1->id());
    EXPECT_FALSE(wasReset());
    EXPECT_EQ(browser.loads, (QStringList{"browse public.v1", "browse public.v1"}));

    // A reveal's own selection is passed over once.
    model->search().setRevealingSearchHit(true);
    model->selectionChanged(t2->id());
    EXPECT_FALSE(model->search().revealingSearchHit());
    EXPECT_EQ(model->selectedNode(), v1);
    model->selectionChanged(t2->id());
    EXPECT_EQ(model->selectedNode(), t2);
    EXPECT_TRUE(wasReset());
    // The column sits three levels below the root, so the lookup has to search the whole tree and
    // not just the top.
    EXPECT_EQ(Model::node(column->id(), model->connectionState().dbTree()->roots()), column);
}

// Each mode loads only what it shows: columns and the chosen extra for structure, a page for
// content, and only the editor's text for query.
TEST_F(TabSelection, LoadDetailPerMode) {
    RecordingBrowser browser;
    using Mode = DatabaseTab::DetailMode;
    model->structure().setStructureExtra(DatabaseTab::StructureExtra::triggers);
    model->setMode(Mode::structure);
    model->loadDetail();
    EXPECT_EQ(browser.loads, (QStringList{"columns public.t1",
                                          "extra " + DatabaseTab::rawText(DatabaseTab::StructureExtra::triggers)}));

    browser.loads.clear();
    model->setMode(Mode::query);
    // Text in the editor is kept. Only an empty editor is filled with the page statement, as the
    // second half shows.
    model->queryMode().setQuery(QStringLiteral("SELECT 7"));
    model->loadDetail();
    EXPECT_EQ(model->queryMode().query(), QStringLiteral("SELECT 7"));
    model->queryMode().setQuery(QString());
    model->loadDetail();
    EXPECT_EQ(model->queryMode().query(), QStringLiteral("PAGE public.t1"));
    EXPECT_TRUE(browser.loads.isEmpty());

    model->setMode(Mode::content);
    model->loadDetail();
    EXPECT_EQ(browser.loads, QStringList{"browse public.t1"});

    // Nothing without a shown object.
    browser.loads.clear();
    // Sets the node directly, passing by selectionChanged, which would have refused the root.
    // loadDetail has to cope with such a node on its own.
    model->setSelectedNode(root);
    model->loadDetail();
    model->setSelectedNode(nullptr);
    model->loadDetail();
    EXPECT_TRUE(browser.loads.isEmpty());
}

// A SQLite file through the linked core: the file's name titles the root, and a database
// without tables starts the editor with a probe only when it is empty.
TEST_F(TabConnect, SQLiteFileWithoutTables) {
    DatabaseTabTesting::setSqlCoreApi(nullptr);
    const QString file = dir.filePath(QStringLiteral("app.db"));
    connection->setKindRaw(QStringLiteral("sqlite"));
    {
        QFile empty(file);  // an empty file is an empty SQLite database
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    // Starts from empty fields instead of the connection's own, so the host, port and database of
    // the fixture do not remain.
    ConnectionFields fields;
    fields.path = file;
    connection->setFields(fields);
    // The empty text must become "SELECT 1" and the typed one must stay as it is.
    for (const QString& typed : {QString(), QStringLiteral("SELECT 42 -- mine")}) {
        SCOPED_TRACE(typed.toStdString());
        Model m(*connection);
        m.queryMode().setQuery(typed);
        m.connect(Model::ConnectTrigger::open);
        ASSERT_TRUE(settle(m));
        ASSERT_EQ(m.connectionState().phase(), Phase::ready()) << m.connectionState().phase().message.toStdString();
        EXPECT_EQ(m.connectionState().dbTree()->rootTitle(), QStringLiteral("app.db"));
        EXPECT_EQ(m.connectionState().dbTree()->roots().first()->title(), QStringLiteral("app.db"));
        EXPECT_TRUE(m.connectionState().dbTree()->specDriven());
        EXPECT_TRUE(m.connectionState().dbTree()->catalog().queries.isEmpty());
        EXPECT_FALSE(m.connectionState().encryption());
        EXPECT_EQ(m.mode(), DatabaseTab::DetailMode::query);
        // With no table to open, the tab goes to the editor, and the probe gives the person
        // something to run.
        EXPECT_EQ(m.queryMode().query(), typed.isEmpty() ? QStringLiteral("SELECT 1") : typed);
        EXPECT_FALSE(m.selectedNode());
        // A reconnect keeps the text too.
        m.queryMode().setQuery(QStringLiteral("SELECT 43"));
        m.disconnect();
        m.reconnect();
        ASSERT_TRUE(settle(m));
        EXPECT_EQ(m.queryMode().query(), QStringLiteral("SELECT 43"));
    }
}

// Each engine's catalog by name; specDriven exactly for the engines without one.
TEST(TabCatalogs, EachEngineGetsItsCatalogByName) {
    // An empty name marks an engine without a catalog, and the loop derives its other expectations
    // from that.
    const QList<QPair<SQLEngine, QString>> engines = {{SQLEngine::mysql, "MySQLBackingQueries"},
                                                      {SQLEngine::postgres, "PostgreSQLBackingQueries"},
                                                      {SQLEngine::sqlserver, "MSSQLBackingQueries"},
                                                      {SQLEngine::oracle, "OracleBackingQueries"},
                                                      {SQLEngine::sqlite, ""},
                                                      {SQLEngine::clickhouse, ""},
                                                      {SQLEngine::athena, ""},
                                                      {SQLEngine::duckdb, ""}};
    for (const auto& [engine, name] : engines) {
        SCOPED_TRACE(engine.rawValue().toStdString());
        EXPECT_EQ(QueryCatalog::resourceName(engine), name);
        // No session is needed, since the tree picks its catalog by engine alone.
        const DatabaseTree tree(engine, nullptr, QStringLiteral("db"), std::nullopt);
        EXPECT_EQ(tree.specDriven(), name.isEmpty());
        EXPECT_EQ(tree.catalog().queries.isEmpty(), name.isEmpty());
        if (!name.isEmpty()) {
            // The Tables section finds its statement by this key, so a catalog without it would
            // load but leave the section with nothing to send.
            EXPECT_TRUE(tree.catalog().queries.contains(tree.treeSpec().tables.key))
                << tree.treeSpec().tables.key.toStdString();
        }
    }
    // An unknown name gives an empty catalog and no failure, so a misspelt resource is noticed
    // only by checks like the ones above.
    EXPECT_TRUE(QueryCatalog::load(QStringLiteral("NoSuchBackingQueries")).queries.isEmpty());
}

}  // namespace tab_connect_test
