// The query verb through the dispatcher against the postgres and mariadb peers and SQLite files,
// credentials in the keyring peer: replies, the checks in their order, access modes with write
// grants, writes the first keyword would miss, the statement limit, and a password that reaches
// neither the audit log nor the journal.

#include "../database/PeerSessions.h"
#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/GrantTable.h"
#include "automation/verbs/QueryVerb.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "security/KnownHosts.h"
#include "telemetry/ConnectionLog.h"
#include "common/threads/SerialQueue.h"
#include "library/LibraryRules.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "support/JournalSink.h"
#include "support/Peers.h"

#include <duckdb.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <signal.h>

namespace query_verb_test {

namespace {

using Json = nlohmann::json;
using orveltest::await;

// The tests put the connection's name in front of these tails and compare the whole text. This one
// tells the client how to ask for a write grant; the read-only one below offers no such way,
// because a grant does not lift that mode.
const std::string agentsReadOnlyTail =
    " is set to agents read-only: automation can read it but not change it. Ask the person with request.create kind "
    "grant.write (orvel_request) and a reason, then poll request.list for their answer; they can also change Access in "
    "the connection editor.";
const std::string readOnlyTail =
    " is read-only: nothing may change data through it. Change Access in the connection editor to allow writes.";
const std::string oneStatement = "query runs one statement at a time; send each statement in its own request";

// Waits while the event loop runs. Timers and queued signals are delivered during the wait, which
// a plain sleep would hold back until later. The short sleep in each round keeps the loop from
// taking a whole core.
void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Gives a JSON string with its quotes and escapes, so SQL that contains quotes, backslashes or
// line breaks can be joined into a request text.
std::string quoted(const QString& s) {
    Json j = s.toStdString();
    return j.dump();
}

// Runs requests through a real ControlService inside the test process. Each test has its own
// store, grant file and temporary directory, while the keyring, the registered grant table, the
// change centre and the statement limit are shared by the process and have to be put back in
// TearDown.
class QueryVerbTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orveltest::useTestKeyring(); }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        KeychainStore::setBackend(nullptr);
        // Grants are kept in the test's own directory, so none given in one test can open writes
        // in another.
        m_grantSuite = std::make_unique<DefaultsSuite>(m_dir.filePath(QStringLiteral("grants.json")));
        m_grants = std::make_shared<GrantTable>(*m_grantSuite);
        TemporaryGrants::registerTable(m_grants);
        m_container = storetest::open(storetest::tempStorePath(QStringLiteral("query")));
        m_context = m_container->mainContext();
        m_service = std::make_unique<ControlService>(m_context);
        QueryVerb::install(*m_service);
        m_notices = 0;
        // The change centre is shared by all tests. The slot therefore counts only connections
        // this test made, and the handle is kept so that TearDown can cut it.
        m_noticeConnection = QObject::connect(&RemoteChangeCenter::shared(), &RemoteChangeCenter::remoteDidChange,
                                              [this](QUuid id, QString) {
                                                  if (m_mine.contains(id)) ++m_notices;
                                              });
        one = workspace(QStringLiteral("One"));
    }
    void TearDown() override {
        // The slot holds this, and the shared centre outlives the fixture. A notice after the test
        // would otherwise reach a destroyed object.
        QObject::disconnect(m_noticeConnection);
        // The keyring is not part of the temporary directory, so saved passwords would stay behind
        // if they were not deleted one by one.
        for (const QUuid& id : m_saved) KeychainStore::deleteItem(id, KeychainStore::Slot::secret);
        TemporaryGrants::registerTable(nullptr);
        QueryVerb::setStatementLimitForTesting(std::nullopt);
    }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        m_context->insert(w);
        return w;
    }
    // Stores the login in the library and its password in the keyring under the credential's ID.
    // The ID goes into m_saved for TearDown.
    Credential* credential(const QString& user, const QString& password) {
        auto* c = new Credential(QStringLiteral("login ") + user, CredentialType::usernamePassword, user, QString(), 0);
        m_context->insert(c);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(KeychainStore::save(password, c->id(), KeychainStore::Slot::secret, KeychainStore::Scope::synced));
        m_saved.append(c->id());
        return c;
    }
    // A library connection to a database of a SQL peer, its login in the keyring.
    Connection* peerConnection(const QString& name, const char* peerName, ConnectionKind kind, const QString& database,
                               Workspace* in, ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        const auto peer = orveltest::requirePeer(peerName);
        auto* c = new Connection(
            QUuid::createUuid(), name, QString(), kind, false, QString(), in,
            credential(QString::fromStdString(peer.get("user")), QString::fromStdString(peer.get("password"))));
        ConnectionFields f;
        f.host = QString::fromStdString(peer.get("host"));
        f.port = peer.port();
        f.database = database;
        f.databaseTLS = QStringLiteral("require");
        c->setFields(f);
        c->setAccessMode(mode);
        m_context->insert(c);
        // Marks the connection as this test's own for counting notices. Connections from
        // fileConnection are not entered, so notices() says nothing about them.
        m_mine.append(c->id());
        return c;
    }
    Connection* fileConnection(const QString& name, ConnectionKind kind, const QString& path,
                               ConnectionAccessMode mode = ConnectionAccessMode::readWrite) {
        // A database file needs no login, so no credential is attached. The file is not created
        // here; a test that needs content has to make it first.
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), one, nullptr);
        ConnectionFields f;
        f.path = path;
        c->setFields(f);
        c->setAccessMode(mode);
        m_context->insert(c);
        return c;
    }
    // Sends one request as the local client "cli[7]", the caller name that logins() later looks
    // for in the connection log. With exceptions turned off, a reply that is not JSON gives a
    // discarded value and does not throw at this point.
    Json call(const std::string& request) {
        const QByteArray reply = m_service->handle(QByteArray::fromStdString(request),
                                                   ControlCaller::localClient(QStringLiteral("cli[7]")), std::nullopt);
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    Json query(const QString& connection, const QString& sql) {
        return call("{\"cmd\":\"query\",\"connection\":" + quoted(connection) + ",\"sql\":" + quoted(sql) + "}");
    }
    // All entries in the store. It is new for each test, so the sizes are totals since SetUp and
    // go up as a test runs.
    QList<AgentAuditEntry*> audit() { return m_context->fetch<AgentAuditEntry>(); }
    // Change notices heard after the debounce.
    int notices() {
        // Waits the full debounce plus 300 ms even when no notice is expected, since only waiting
        // can show that none comes. The result is the total since SetUp, not the number since the
        // last call.
        spin(RemoteChangeCenter::debounceMs + 300);
        return m_notices;
    }

    // Members are destroyed in reverse order: the service goes before the container whose context
    // it uses, and the directory goes last, after the grant suite that has its file in it.
    QTemporaryDir m_dir;
    std::unique_ptr<DefaultsSuite> m_grantSuite;
    std::shared_ptr<GrantTable> m_grants;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* m_context = nullptr;
    std::unique_ptr<ControlService> m_service;
    QList<QUuid> m_saved;
    QMetaObject::Connection m_noticeConnection;
    int m_notices = 0;
    // Notices of other tests' connections may still come in after their debounce.
    QList<QUuid> m_mine;
    Workspace* one = nullptr;
};

// A scratch database on the postgres peer with a table t of three rows.
struct PostgresTable {
    // Tests check this handle with ASSERT_TRUE(pg.db.db) before they go on, because the database
    // may not have been made and exists() uses the handle unchecked.
    orveltest::ScratchDatabase db{SQLEngine::postgres, "postgres", QStringLiteral("qv")};
    PostgresTable() {
        orveltest::execOrFail(db.db, "CREATE TABLE t (id int, v text)");
        orveltest::execOrFail(db.db, "INSERT INTO t VALUES (1,'a'),(2,'b'),(3,'c')");
    }
    // Counts over the scratch database's own connection and not through the query verb, so it
    // shows what the server holds whatever the verb answered. A failed count gives nullopt, which
    // equals no expected number.
    std::optional<qint64> rows() {
        return db.db ? await(db.db->count("SELECT count(*) FROM t")).value_or(std::nullopt) : std::nullopt;
    }
    bool exists(const QString& table) {
        const auto n = await(db.db->count("SELECT count(*) FROM pg_tables WHERE tablename = '" + table + "'"));
        return n && *n && **n > 0;
    }
};

}  // namespace

TEST_F(QueryVerbTest, PostgresRepliesCarryRowsNullsAndCounts) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    peerConnection(QStringLiteral("pg"), "postgres", ConnectionKind::postgres, pg.db.name, one);
    // save() answers with an error if there is one, so a false value means the records were
    // stored.
    ASSERT_FALSE(m_context->save());

    // 6000 rows against a limit of 5000: the reply is cut, says so and hints at how to get the
    // others.
    const Json big = query(QStringLiteral("pg"), QStringLiteral("SELECT generate_series(1,6000)"));
    ASSERT_EQ(big.value("ok", false), true) << big.dump();
    EXPECT_EQ(big.at("rows").size(), 5000u);
    EXPECT_EQ(big.value("truncated", false), true);
    EXPECT_EQ(big.value("hint", ""), "only the first 5000 rows are returned; add a LIMIT or OFFSET for others");
    // The default of -1 makes a missing field fail. A read has to report 0 itself.
    EXPECT_EQ(big.value("rowsAffected", -1), 0);

    // The connection is named "pg", so this also shows that names are found without regard to
    // case. Numbers come back as text, while NULL becomes a JSON null and is not confused with an
    // empty string.
    const Json cells = query(QStringLiteral("PG"), QStringLiteral("SELECT NULL, 42"));
    ASSERT_EQ(cells.value("ok", false), true) << cells.dump();
    EXPECT_EQ(cells.at("rows"), Json::parse(R"([[null,"42"]])"));
    EXPECT_FALSE(cells.contains("truncated"));
    EXPECT_FALSE(cells.contains("hint"));

    const Json none = query(QStringLiteral("pg"), QStringLiteral("SELECT * FROM t WHERE false"));
    ASSERT_EQ(none.value("ok", false), true) << none.dump();
    // Without rows the column names still come back, so a client can tell an empty table from a
    // statement that gives no result set.
    EXPECT_EQ(none.at("columns"), Json::parse(R"(["id","v"])"));
    EXPECT_EQ(none.at("rows"), Json::array());
    EXPECT_TRUE(audit().isEmpty()) << "reads are not audited";
    EXPECT_EQ(notices(), 0);

    // Setting v to itself changes no value, but PostgreSQL counts each row the UPDATE touches,
    // hence 3. A write's reply carries neither columns nor rows.
    const Json update = query(QStringLiteral("pg"), QStringLiteral("UPDATE t SET v = v"));
    ASSERT_EQ(update.value("ok", false), true) << update.dump();
    EXPECT_EQ(update.value("rowsAffected", -1), 3);
    EXPECT_FALSE(update.contains("columns"));
    EXPECT_FALSE(update.contains("rows"));
    ASSERT_EQ(audit().size(), 1);
    // For a query the entry's path holds the statement text.
    EXPECT_EQ(audit().first()->path(), QStringLiteral("UPDATE t SET v = v"));
    EXPECT_EQ(audit().first()->command(), QStringLiteral("query"));
    EXPECT_TRUE(audit().first()->succeeded());
    EXPECT_EQ(notices(), 1);
}

TEST_F(QueryVerbTest, MoreThanOneStatementIsRefusedEverywhereAndAudited) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    peerConnection(QStringLiteral("pg"), "postgres", ConnectionKind::postgres, pg.db.name, one);
    ASSERT_FALSE(m_context->save());

    // A write behind a harmless read, the same with a comment in between, and one behind BEGIN.
    // Judged by the first keyword alone, none of them would look like a change to data.
    for (const char* sql : {"SELECT 1; DELETE FROM t", "SELECT 1; -- c\n DELETE FROM t;", "BEGIN; DELETE FROM t"}) {
        SCOPED_TRACE(sql);
        const Json r = query(QStringLiteral("pg"), QString::fromUtf8(sql));
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", ""), oneStatement);
    }
    EXPECT_EQ(pg.rows(), 3);
    // Refused requests are audited too, one entry for each of the three.
    EXPECT_EQ(audit().size(), 3);
    // A comment after the one statement is no second statement.
    EXPECT_EQ(query(QStringLiteral("pg"), QStringLiteral("SELECT 1; -- done")).value("ok", false), true);
}

TEST_F(QueryVerbTest, MissingArgumentsAndResolutionRefusals) {
    Workspace* two = workspace(QStringLiteral("Two"));
    peerConnection(QStringLiteral("Prod"), "postgres", ConnectionKind::postgres, QStringLiteral("orvel"), one);
    // Differs from the connection above only in case and workspace. A request for "prod" is
    // ambiguous although one of the two is spelled exactly so: an exact match gets no preference.
    peerConnection(QStringLiteral("prod"), "postgres", ConnectionKind::postgres, QStringLiteral("orvel"), two);
    auto* box = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), ConnectionKind::ssh, false,
                               QString(), one, nullptr);
    m_context->insert(box);
    auto* asks = new Connection(QUuid::createUuid(), QStringLiteral("asks"), QString(), ConnectionKind::postgres, false,
                                QString(), one, nullptr);
    ConnectionFields askFields;
    askFields.host = QStringLiteral("127.0.0.1");
    // A connection that asks for its login each time is refused with its own text, apart from
    // "bare" below, which has no credential and does not ask.
    askFields.asksForLogin = true;
    asks->setFields(askFields);
    m_context->insert(asks);
    auto* bare = new Connection(QUuid::createUuid(), QStringLiteral("bare"), QString(), ConnectionKind::postgres, false,
                                QString(), one, nullptr);
    ConnectionFields bareFields;
    bareFields.host = QStringLiteral("127.0.0.1");
    bare->setFields(bareFields);
    m_context->insert(bare);
    ASSERT_FALSE(m_context->save());

    // The first row shows the order of the checks: "prod" is ambiguous, yet the missing SQL is
    // reported. An empty connection name counts as a missing one.
    const struct {
        std::string request;
        std::string error;
    } cases[] = {
        {R"({"cmd":"query","connection":"prod"})", "missing sql"},
        {R"({"cmd":"query","connection":"","sql":"SELECT 1"})", "missing connection"},
        {R"({"cmd":"query","sql":"SELECT 1"})", "missing connection"},
        {R"({"cmd":"query","connection":"nope","sql":"SELECT 1"})", "no connection named nope"},
        {R"({"cmd":"query","connection":"prod","sql":"SELECT 1"})", "prod is ambiguous; pass a workspace"},
        {R"({"cmd":"query","connection":"box","sql":"SELECT 1"})", "box is not a SQL database connection"},
        {R"({"cmd":"query","connection":"asks","sql":"SELECT 1"})",
         "\u201Casks\u201D asks for a username and password each time it connects, and automation cannot answer that. "
         "Ask the person to open it in Orvel, or to attach a saved credential to it."},
        {R"({"cmd":"query","connection":"bare","sql":"SELECT 1"})",
         missingCredentialMessage(QStringLiteral("bare"), ConnectionKind::postgres).toStdString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const Json r = call(c.request);
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", ""), c.error);
    }
    for (const char* ws : {"two", "TWO", "Two"}) {
        // Naming the workspace settles the ambiguity, in any case. The raw string below has the
        // delimiter x because its SQL contains a closing bracket followed by a quote, which would
        // end a plain one.
        const Json r = call(std::string(R"({"cmd":"query","connection":"prod","workspace":")") + ws +
                            R"x(","sql":"SELECT current_database()"})x");
        EXPECT_EQ(r.value("ok", false), true) << r.dump();
    }
}

TEST_F(QueryVerbTest, AccessModesGrantsAndHiddenWritesOnPostgres) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    Connection* guarded = peerConnection(QStringLiteral("guarded"), "postgres", ConnectionKind::postgres, pg.db.name,
                                         one, ConnectionAccessMode::agentsReadOnly);
    Connection* locked = peerConnection(QStringLiteral("locked"), "postgres", ConnectionKind::postgres, pg.db.name, one,
                                        ConnectionAccessMode::readOnly);
    Connection* damaged =
        peerConnection(QStringLiteral("damaged"), "postgres", ConnectionKind::postgres, pg.db.name, one);
    // Stores a mode the program does not know. Such a connection is treated as read-only, the
    // strictest mode, and not as the read-write it was created with.
    damaged->setAccessModeRaw(QStringLiteral("writeEverything"));
    ASSERT_FALSE(m_context->save());

    const Json refused = query(QStringLiteral("guarded"), QStringLiteral("DELETE FROM t"));
    EXPECT_EQ(refused.value("error", ""), "guarded" + agentsReadOnlyTail);
    ASSERT_EQ(audit().size(), 1);
    // The audit keeps the same text the client was given, so a refusal can be understood from the
    // log alone.
    EXPECT_EQ(audit().first()->outcome().toStdString(), "guarded" + agentsReadOnlyTail);
    EXPECT_FALSE(audit().first()->succeeded());
    EXPECT_EQ(notices(), 1) << "a refused write still announces";

    EXPECT_EQ(query(QStringLiteral("guarded"), QStringLiteral("SELECT 1")).value("ok", false), true);
    EXPECT_EQ(audit().size(), 1);
    // BEGIN is allowed on a guarded connection and audited, unlike a plain SELECT, but it changes
    // no data and so gives no notice.
    EXPECT_EQ(query(QStringLiteral("guarded"), QStringLiteral("BEGIN")).value("ok", false), true);
    EXPECT_EQ(audit().size(), 2);
    EXPECT_EQ(notices(), 1) << "BEGIN announces nothing";

    for (const char* sql :
         {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", "EXPLAIN ANALYZE DELETE FROM t",
          "SELECT * INTO t2 FROM t", "SELECT set_config('default_transaction_read_only','off',false)"}) {
        // These begin like reads: a DELETE inside WITH, EXPLAIN ANALYZE, which really runs its
        // statement, a SELECT that makes a table, and a call that would turn off the session's
        // read-only default. Only the failure is checked, not its text.
        SCOPED_TRACE(sql);
        const Json r = query(QStringLiteral("guarded"), QString::fromUtf8(sql));
        EXPECT_EQ(r.value("ok", true), false);
    }
    EXPECT_EQ(pg.rows(), 3);
    EXPECT_FALSE(pg.exists(QStringLiteral("t2")));

    EXPECT_EQ(query(QStringLiteral("locked"), QStringLiteral("DELETE FROM t")).value("error", ""),
              "locked" + readOnlyTail);
    EXPECT_EQ(query(QStringLiteral("damaged"), QStringLiteral("DELETE FROM t")).value("error", ""),
              "damaged" + readOnlyTail);

    // Both connections get the same grant. It opens writes on the agents-read-only one for an hour
    // but leaves the read-only one closed, since that mode holds for everybody.
    m_grants->grant(TemporaryGrants::Scope::write(guarded->id()), GrantSpan::oneHour, QStringLiteral("guarded"));
    m_grants->grant(TemporaryGrants::Scope::write(locked->id()), GrantSpan::oneHour, QStringLiteral("locked"));
    EXPECT_EQ(query(QStringLiteral("locked"), QStringLiteral("DELETE FROM t")).value("error", ""),
              "locked" + readOnlyTail);
    const Json granted = query(QStringLiteral("guarded"), QStringLiteral("DELETE FROM t"));
    EXPECT_EQ(granted.value("ok", false), true) << granted.dump();
    // All three rows go only now, which also shows that the refused attempts before it deleted
    // nothing.
    EXPECT_EQ(granted.value("rowsAffected", -1), 3);
    EXPECT_EQ(pg.rows(), 0);
}

// A write the guard would let through still fails: the session is read-only at the server.
TEST_F(QueryVerbTest, ReadOnlySessionsRefuseWritesAtTheServer) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    Connection* guarded = peerConnection(QStringLiteral("guarded"), "postgres", ConnectionKind::postgres, pg.db.name,
                                         one, ConnectionAccessMode::agentsReadOnly);
    const QString sqlitePath = m_dir.filePath(QStringLiteral("local.sqlite"));
    Connection* lite =
        fileConnection(QStringLiteral("lite"), ConnectionKind::sqlite, sqlitePath, ConnectionAccessMode::readOnly);
    const QString duckPath = m_dir.filePath(QStringLiteral("local.duckdb"));
    Connection* duck =
        fileConnection(QStringLiteral("duck"), ConnectionKind::duckdb, duckPath, ConnectionAccessMode::readOnly);
    ASSERT_FALSE(m_context->save());
    // The files are made and filled straight through each library, because the connections under
    // test are read-only and could not create them. Both handles are closed again before the verb
    // opens the files.
    for (const QString& path : {sqlitePath, duckPath}) {
        if (path == sqlitePath) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (id int); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
            continue;
        }
        duckdb_database raw = nullptr;
        duckdb_connection con = nullptr;
        ASSERT_EQ(duckdb_open(path.toUtf8().constData(), &raw), DuckDBSuccess);
        ASSERT_EQ(duckdb_connect(raw, &con), DuckDBSuccess);
        // One statement per call, where the SQLite branch above passes both in one text.
        for (const char* sql : {"CREATE TABLE t (id int)", "INSERT INTO t VALUES (1)"})
            EXPECT_EQ(duckdb_query(con, sql, nullptr), DuckDBSuccess) << sql;
        duckdb_disconnect(&con);
        duckdb_close(&raw);
    }

    for (Connection* c : {guarded, lite, duck}) {
        SCOPED_TRACE(c->name().toStdString());
        // Resolved with a harmless SELECT, so the target is an ordinary read-only one. The DELETE
        // is then run with that same target, which leaves only the session itself to refuse it.
        const auto resolved =
            QueryVerb::resolveQueryTarget(m_context, c->name(), std::nullopt, QStringLiteral("SELECT 1"));
        ASSERT_TRUE(std::holds_alternative<QueryVerb::QueryTarget>(resolved.result));
        const auto& target = std::get<QueryVerb::QueryTarget>(resolved.result);
        EXPECT_FALSE(target.writesAllowed);
        // Straight to the execution, past the guard.
        const QByteArray bytes = QueryVerb::executeQuery(target, QStringLiteral("DELETE FROM t"));
        const Json r = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        EXPECT_EQ(r.value("ok", true), false) << r.dump();
    }
    EXPECT_EQ(pg.rows(), 3);
    // The row is still in both files, and reads through the whole verb work on a read-only
    // session. The guarded PostgreSQL table was counted above.
    for (Connection* c : {lite, duck}) {
        const Json r = query(c->name(), QStringLiteral("SELECT count(*) FROM t"));
        EXPECT_EQ(r.value("rows", Json()), Json::parse(R"([["1"]])")) << r.dump();
    }
}

TEST_F(QueryVerbTest, MariaDBOutfileIsRefused) {
    const auto peer = orveltest::requirePeer("mariadb");
    peerConnection(QStringLiteral("maria"), "mariadb", ConnectionKind::mysql,
                   QString::fromStdString(peer.get("database")), one, ConnectionAccessMode::agentsReadOnly);
    ASSERT_FALSE(m_context->save());
    // The process ID keeps parallel runs apart. A file left by an earlier run is removed first,
    // since it would make the check for no file fail.
    const QString target = QStringLiteral("/tmp/orvel-qv-outfile-%1").arg(QCoreApplication::applicationPid());
    QFile::remove(target);
    // The statement starts with SELECT but would write a file on the server's machine, so it has
    // to be refused as a write, with the same text as a DELETE.
    const Json r = query(QStringLiteral("maria"), QStringLiteral("SELECT 1 INTO OUTFILE '%1'").arg(target));
    EXPECT_EQ(r.value("error", ""), "maria" + agentsReadOnlyTail);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(query(QStringLiteral("maria"), QStringLiteral("SELECT 1")).value("ok", false), true);
}

TEST_F(QueryVerbTest, ALongStatementIsCancelledAtTheLimit) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    peerConnection(QStringLiteral("pg"), "postgres", ConnectionKind::postgres, pg.db.name, one);
    ASSERT_FALSE(m_context->save());
    // Has to be set before the request. It holds for the whole process until TearDown clears it.
    QueryVerb::setStatementLimitForTesting(std::chrono::milliseconds(1000));
    QElapsedTimer timer;
    timer.start();
    const Json r = query(QStringLiteral("pg"), QStringLiteral("SELECT pg_sleep(5)"));
    // The statement alone would need 5 s, so an answer within 4.5 s shows that it was cut short
    // and not waited for.
    EXPECT_LT(timer.elapsed(), 4500);
    EXPECT_EQ(r.value("error", ""), "the statement ran longer than 1 s and was cancelled");
    // No backend of that database is left running the statement.
    EXPECT_TRUE(orveltest::waitUntil(
        [&] {
            // This query's own text begins with "SELECT count", so it does not match the pattern
            // and is not counted. The server may need a moment to end the statement after the
            // cancel, hence the polling for up to 4 s.
            const auto n = await(pg.db.admin->count(
                "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep%'"));
            return n && *n && **n == 0;
        },
        4000));
}

TEST_F(QueryVerbTest, APasswordInTheTextReachesNeitherAuditNorJournal) {
    PostgresTable pg;
    ASSERT_TRUE(pg.db.db);
    peerConnection(QStringLiteral("pg"), "postgres", ConnectionKind::postgres, pg.db.name, one);
    ASSERT_FALSE(m_context->save());
    DefaultsSuite& prefs = OrvelPreferences::shared().defaults();
    // Every log category is switched on, so the password is looked for in the fullest journal the
    // program writes. These are shared preferences and are removed again at the end of the test.
    ASSERT_TRUE(prefs.setBool(QStringLiteral("debugLogging"), true));
    for (const LogCategory category : LogCategories::allCases())
        ASSERT_TRUE(prefs.setBool(LogCategories::switchKey(category), true));
    orveltest::JournalSink sink;
    // Roles belong to the whole server and not to one database, so the process ID keeps the name
    // unique among parallel runs.
    const QString user = QStringLiteral("qv_u_%1").arg(QCoreApplication::applicationPid());
    query(QStringLiteral("pg"), QStringLiteral("CREATE USER %1 PASSWORD 'canary9'").arg(user));
    // Dropping the scratch database would not remove the role. IF EXISTS covers the case where it
    // was never created, as the reply above is not checked.
    orveltest::execOrFail(pg.db.admin, "DROP USER IF EXISTS " + user);
    const QStringList journal = sink.messages();
    // Shows that the journal did receive a line for this request. Without it, the search for the
    // password would also pass on an empty journal.
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(),
                            [](const QString& l) { return l.startsWith(QStringLiteral("control query pg:")); }));
    for (const QString& line : journal) EXPECT_FALSE(line.contains(QStringLiteral("canary9"))) << line.toStdString();
    ASSERT_EQ(audit().size(), 1);
    // The statement text and the outcome are checked apart, since a server error can quote the
    // statement it failed on.
    EXPECT_FALSE(audit().first()->path().contains(QStringLiteral("canary9")));
    EXPECT_FALSE(audit().first()->outcome().contains(QStringLiteral("canary9")));
    prefs.remove(QStringLiteral("debugLogging"));
    for (const LogCategory category : LogCategories::allCases()) prefs.remove(LogCategories::switchKey(category));
}

namespace {

// The socket inodes of a process's open descriptors.
QSet<QString> socketInodes(const QString& pid) {
    // Takes a process ID or "self". A process that has ended, or whose descriptors may not be
    // read, gives an empty set.
    QSet<QString> out;
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed: links to sockets point at no real file, and Qt lists such broken
    // links only with this flag.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        const QString link = QFile::symLinkTarget(fds.filePath(fd));
        const QString text = link.isEmpty() ? target : link;
        // Searched for anywhere in the text, because Qt may put the directory in front of a
        // relative link target. From "socket:[4711]" the eight characters of the prefix and the
        // closing bracket are taken off, which leaves "4711".
        const qsizetype at = text.indexOf(QStringLiteral("socket:["));
        if (at >= 0) out.insert(text.mid(at + 8).chopped(1));
    }
    return out;
}

// Rows of /proc/net/tcp as (local port, remote port, inode).
struct TcpRow {
    int local = 0;
    int remote = 0;
    QString inode;
};
QList<TcpRow> tcpRows() {
    QList<TcpRow> rows;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return rows;
    // The first line holds the column titles.
    f.readLine();
    while (!f.atEnd()) {
        const QStringList cols = QString::fromLatin1(f.readLine()).simplified().split(QLatin1Char(' '));
        if (cols.size() < 10) continue;
        // Addresses look like "0100007F:1F90". The part after the colon is the port in
        // hexadecimal, here 8080. The tenth column is the socket's inode, which links a row to a
        // descriptor.
        rows.append({cols[1].section(QLatin1Char(':'), 1).toInt(nullptr, 16),
                     cols[2].section(QLatin1Char(':'), 1).toInt(nullptr, 16), cols[9]});
    }
    return rows;
}

// Kills the sshd processes that serve this test process's SSH sessions to the port, and only
// those; answers how many it killed.
int killServingSshd(int sshdPort) {
    // Both ends of a local connection have a row of their own with the ports swapped. If this
    // process holds 50122 to 2222, the server's row reads 2222 to 50122. The first loop collects
    // our ports, the second the inodes at the other end, and the processes that hold those are the
    // ones to kill.
    const QSet<QString> mine = socketInodes(QStringLiteral("self"));
    QSet<int> myPorts;
    const QList<TcpRow> rows = tcpRows();
    for (const TcpRow& r : rows)
        if (r.remote == sshdPort && mine.contains(r.inode)) myPorts.insert(r.local);
    QSet<QString> served;
    for (const TcpRow& r : rows)
        if (r.local == sshdPort && myPorts.contains(r.remote)) served.insert(r.inode);
    int killed = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int n = pid.toInt(&number);
        // Leaves out the entries of /proc that are no processes, and this test process itself.
        if (!number || n == int(QCoreApplication::applicationPid())) continue;
        if (!socketInodes(pid).intersects(served)) continue;
        // SIGKILL gives sshd no chance to close the SSH session in order, so the client side is
        // left with a tunnel that died without notice.
        if (::kill(n, SIGKILL) == 0) ++killed;
    }
    return killed;
}

// The postgres peer behind the sshd peer as jump host, the jump host's password in the keyring.
class QueryThroughJumpHost : public QueryVerbTest {
protected:
    void SetUp() override {
        // Has to come first: the lines below use the directory and the context that the base class
        // sets up.
        QueryVerbTest::SetUp();
        sshd = orveltest::requirePeer("sshd");
        knownHosts = m_dir.filePath(QStringLiteral("known_hosts"));
        // An empty file means that no host is known. The bastion can then be trusted only through
        // a pin, whatever the user's real known_hosts contains.
        QFile empty(knownHosts);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        KnownHosts::setPathOverride(knownHosts);
        tunnel = new SSHTunnel(QStringLiteral("bastion"), QString::fromStdString(sshd.get("host")), sshd.port(),
                               QString::fromStdString(sshd.get("user")), SSHTunnelAuth::password, 0);
        m_context->insert(tunnel);
        ASSERT_TRUE(KeychainStore::save(QString::fromStdString(sshd.get("password")), tunnel->id(),
                                        KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice));
        m_saved.append(tunnel->id());
        QFile pub(QString::fromStdString(sshd.get("host_ed25519")));
        ASSERT_TRUE(pub.open(QIODevice::ReadOnly));
        // A public key file holds the key type, the key in base64 and a comment. The pin is the
        // SHA-256 of the decoded key in hex. It is only worked out here; each test decides whether
        // to set it.
        const QList<QByteArray> parts = pub.readAll().simplified().split(' ');
        pin = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::fromBase64(parts.value(1)), QCryptographicHash::Sha256).toHex());
        const auto pg = orveltest::requirePeer("postgres");
        db = peerConnection(QStringLiteral("behind"), "postgres", ConnectionKind::postgres,
                            QString::fromStdString(pg.get("database")), one);
        // Only the database connection goes through the jump host. Like the pin, this has to be
        // saved by the test before it sends a request.
        db->setTunnel(tunnel);
    }
    void TearDown() override {
        KnownHosts::setPathOverride(std::nullopt);
        QueryVerbTest::TearDown();
    }
    // Jump host logins of this test's caller in the connection log.
    qsizetype logins() {
        ConnectionLog::ReadResult result;
        ConnectionLog::Query q;
        q.server = ConnectionLog::serverKey(tunnel->host(), int(tunnel->port()));
        q.event = ConnectionLog::Event::login;
        q.since = m_started;
        // The log is read on its own queue, so entries that were queued there before this call are
        // written first.
        ConnectionLog::queue().sync([&] { result = ConnectionLog::read(ConnectionLog::directory(), q); });
        qsizetype n = 0;
        // Counts successful logins of the caller that call() uses, so that failed attempts and the
        // app's own logins are left out.
        for (const auto& e : result.entries)
            if (e.caller == QStringLiteral("cli[7]") && e.ok.value_or(false)) ++n;
        return n;
    }

    orveltest::Peer sshd;
    QString knownHosts, pin;
    SSHTunnel* tunnel = nullptr;
    Connection* db = nullptr;
    // One second back, so that a login right at the start is not missed, while entries of earlier
    // runs stay out.
    QDateTime m_started = QDateTime::currentDateTimeUtc().addSecs(-1);
};

}  // namespace

TEST_F(QueryThroughJumpHost, RequestsShareOneTunnelAndOutliveADeadOne) {
    // With the right pin the tunnel opens without a question to the person, which automation could
    // not answer.
    tunnel->setPinnedHostKeySHA256(pin);
    ASSERT_FALSE(m_context->save());
    for (int i = 0; i < 2; ++i) {
        const Json r = query(QStringLiteral("behind"), QStringLiteral("SELECT 7"));
        ASSERT_EQ(r.value("rows", Json()), Json::parse(R"([["7"]])")) << r.dump();
    }
    EXPECT_EQ(logins(), 1) << "the second request reuses the lease";

    // At least one and not exactly one, because several sshd processes can hold the same session's
    // socket.
    ASSERT_GE(killServingSshd(sshd.port()), 1);
    // Sent just once, so the verb itself has to notice that the kept tunnel is dead and open
    // another within this request.
    const Json after = query(QStringLiteral("behind"), QStringLiteral("SELECT 8"));
    EXPECT_EQ(after.value("rows", Json()), Json::parse(R"([["8"]])")) << after.dump();
    EXPECT_EQ(logins(), 2) << "one fresh tunnel replaced the dead one";
}

TEST_F(QueryThroughJumpHost, AnUntrustedOrChangedBastionKeyIsRefusedForTheSession) {
    // No pin is set and known_hosts is empty, so the key is unknown. That is reported apart from a
    // changed key, since the person has to do something different about each.
    ASSERT_FALSE(m_context->save());
    const Json unknown = query(QStringLiteral("behind"), QStringLiteral("SELECT 1"));
    EXPECT_EQ(unknown.value("error", ""),
              "the tunnel's bastion host key is not trusted yet; open the connection in Orvel once to review it");
    EXPECT_EQ(unknown.value("scope", ""), "session");

    // Now a pin is set, but it does not match the key that sshd presents. The request has to fail
    // and must not fall back to treating the host as new.
    tunnel->setPinnedHostKeySHA256(QString(64, QLatin1Char('0')));
    ASSERT_FALSE(m_context->save());
    const Json changed = query(QStringLiteral("behind"), QStringLiteral("SELECT 1"));
    EXPECT_EQ(changed.value("error", ""),
              "the tunnel's bastion presented a different host key than the one trusted; review it in Orvel");
    EXPECT_EQ(changed.value("scope", ""), "session");
}

}  // namespace query_verb_test
