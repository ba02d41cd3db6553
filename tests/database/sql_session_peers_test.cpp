// The SQL session and the schema catalog against real servers: PostgreSQL and MariaDB peers,
// SQLite and DuckDB files. Each test that writes builds its own database.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "support/Peers.h"
#include "support/TickWatch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <unistd.h>

namespace sql_session_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Session = std::shared_ptr<const SQLSession>;

// The optional database comes last here, while peerConnectParams takes it before the TLS words, so
// the two are swapped on the way through.
SQLEngine::ConnectParams paramsFor(const char* peerName, const QString& tls, const QString& database = {}) {
    return orveltest::peerConnectParams(peerName, database, tls);
}

// A missing reply gives nullptr. A refused connect only records a failure with the core's message
// and still returns whatever session the outcome holds, so callers check the result with
// ASSERT_TRUE before they use it.
Session open(SQLEngine engine, const SQLEngine::ConnectParams& p) {
    const auto o = await(SQLSession::connect(p, engine));
    EXPECT_TRUE(o);
    if (!o) return nullptr;
    EXPECT_EQ(o->kind, SQLSession::ConnectOutcome::Kind::success) << o->message.toStdString();
    return o->session;
}

// The assertions are fatal only inside this helper: after a failed statement it returns and the
// calling test goes on with its next line.
void run(const Session& s, const QString& sql) {
    const auto r = await(s->query(sql));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->ok) << sql.toStdString() << ": " << r->error.value_or("").toStdString();
}

QString firstCell(const Session& s, const QString& sql) {
    const auto r = await(s->catalogQuery(sql));
    if (!r || !r->rows || r->rows->empty()) return QStringLiteral("<none>");
    return SQLQueryResult::cellText(r->rows->front(), 0);
}

// A database of the test's own on the postgres peer, dropped again at the end.
class PostgresDatabase : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs, so it has to
    // cope with null sessions.
    void SetUp() override {
        scratch_.emplace(SQLEngine::postgres, "postgres", QStringLiteral("orvel_session"));
        name_ = scratch_->name;
        admin_ = scratch_->admin;
        db_ = scratch_->db;
        ASSERT_TRUE(admin_);
        ASSERT_TRUE(db_);
    }
    // The fixture lets go of its own two references before scratch_ is destroyed. PostgreSQL
    // refuses to drop a database that other sessions are connected to, so a reference kept here
    // could hold up the cleanup.
    void TearDown() override {
        admin_ = db_ = nullptr;
        scratch_.reset();
    }

    // Optional so that the database is built in SetUp, where a failure can be asserted, and
    // destroyed at a chosen point in TearDown.
    std::optional<orveltest::ScratchDatabase> scratch_;
    QString name_;
    Session admin_, db_;
};

TEST_F(PostgresDatabase, BatchValuesSchemaAndReadOnlySessions) {
    run(db_, QStringLiteral("CREATE TABLE t (id int PRIMARY KEY, a int, b bytea)"));
    // The first value has a zero byte and a byte that is not valid UTF-8, so it survives only if
    // it is never treated as text. The second row holds NULL for the same column.
    run(db_, QStringLiteral("INSERT INTO t VALUES (1, 0, '\\x00ff41'::bytea), (2, 0, NULL)"));

    // A statement that changes another count than expected rolls the whole batch back.
    for (const auto& [list, error] : {
             // No row has id 9, so the first list changes 0 rows where 1 is expected. In the
             // second list the UPDATE changes its one row as expected, then the DELETE removes one
             // row where 2 are expected, so work that had already succeeded must be undone too.
             std::pair{QList<SQLBatchStatement>{{QStringLiteral("UPDATE t SET a = 5 WHERE id = ?"), {"9"}, 1}},
                       QStringLiteral("statement 1 changed 0 rows, expected 1; nothing was applied")},
             std::pair{QList<SQLBatchStatement>{{QStringLiteral("UPDATE t SET a = ? WHERE id = 1"), {"7"}, 1},
                                                {QStringLiteral("DELETE FROM t WHERE id = ?"), {"2"}, 2}},
                       QStringLiteral("statement 2 changed 1 rows, expected 2; nothing was applied")},
         }) {
        const auto r = await(db_->execBatch(list));
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(r->error, error);
    }
    // Two zeros show both effects gone: the 7 written to row 1 and the removal of row 2.
    EXPECT_EQ(firstCell(db_, QStringLiteral("SELECT string_agg(a::text, ',' ORDER BY id) FROM t")), "0,0");
    const auto applied = await(db_->execBatch({{QStringLiteral("UPDATE t SET a = ? WHERE id = ?"), {"3", "1"}, 1}}));
    ASSERT_TRUE(applied);
    EXPECT_TRUE(applied->ok) << applied->error.value_or("").toStdString();
    EXPECT_EQ(applied->affected, QList<qint64>{1});

    const auto bytes = await(db_->valueBytes(QStringLiteral("SELECT b FROM t WHERE id = 1")));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->kind, SQLSession::ValueFetch::Kind::bytes) << bytes->message.toStdString();
    // The length is given because the data starts with a zero byte; without it QByteArray would
    // stop there and the expected value would be empty.
    EXPECT_EQ(bytes->data, QByteArray("\x00\xff\x41", 3));
    // SQL NULL has a kind of its own, apart from a value of zero bytes.
    const auto null = await(db_->valueBytes(QStringLiteral("SELECT b FROM t WHERE id = 2")));
    ASSERT_TRUE(null);
    EXPECT_EQ(null->kind, SQLSession::ValueFetch::Kind::null);
    // The outer optional says whether a reply came, the inner one whether its first cell was a
    // number.
    EXPECT_EQ(await(db_->count(QStringLiteral("SELECT count(*) FROM t"))), std::optional<std::optional<qint64>>(2));

    run(db_, QStringLiteral("CREATE VIEW v AS SELECT id FROM t"));
    run(db_, QStringLiteral("CREATE FUNCTION f() RETURNS int LANGUAGE sql AS 'SELECT 1'"));
    run(db_, QStringLiteral("CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT 1'"));
    const auto schema = await(db_->schema());
    ASSERT_TRUE(schema);
    EXPECT_TRUE(schema->ok);
    EXPECT_TRUE(schema->database);
    ASSERT_TRUE(schema->databases && schema->tables && schema->views && schema->procedures && schema->functions);
    EXPECT_TRUE(schema->databases->contains(name_));
    // Joining the list and searching it lets an entry match with or without a schema in front of
    // the name.
    EXPECT_TRUE(schema->tables->join(u',').contains(QStringLiteral("t"))) << schema->tables->join(u',').toStdString();
    EXPECT_TRUE(schema->views->join(u',').contains(QStringLiteral("v")));
    EXPECT_TRUE(schema->procedures->join(u',').contains(QStringLiteral("p")));
    EXPECT_TRUE(schema->functions->join(u',').contains(QStringLiteral("f")));
    const auto columns = await(db_->columns(QStringLiteral("public"), QStringLiteral("t")));
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 3);
    EXPECT_EQ(columns->at(0).name, "id");
    // The CREATE TABLE does not say NOT NULL for id; PostgreSQL adds it because the column is the
    // primary key.
    EXPECT_FALSE(columns->at(0).nullable);
    EXPECT_TRUE(columns->at(1).nullable);

    // Read-only: the write fails at the server, also once the lost session is opened again.
    auto roParams = paramsFor("postgres", QStringLiteral("require;readonly=1"), name_);
    const Session ro = open(SQLEngine::postgres, roParams);
    ASSERT_TRUE(ro);
    const QString refused = QStringLiteral("cannot execute UPDATE in a read-only transaction");
    // Gives the error text of a write. The two placeholder answers do not contain the refusal, so
    // a write that succeeds and a reply that never comes both fail the checks below.
    const auto write = [&] {
        const auto r = await(ro->query(QStringLiteral("UPDATE t SET a = 1")));
        return r ? r->error.value_or(QStringLiteral("<ok>")) : QStringLiteral("<no reply>");
    };
    EXPECT_TRUE(write().contains(refused)) << write().toStdString();
    // The process id is asked for on ro itself, because that is the backend the admin session is
    // about to end.
    const auto pid = await(ro->query(QStringLiteral("SELECT pg_backend_pid()")));
    ASSERT_TRUE(pid && pid->rows && !pid->rows->empty());
    run(admin_, QStringLiteral("SELECT pg_terminate_backend(%1)").arg(SQLQueryResult::cellText(pid->rows->front(), 0)));
    // Statements sent just after the backend is gone may fail, so a harmless read is repeated
    // until one succeeds and the session is known to be connected again.
    EXPECT_TRUE(waitUntil([&] {
        const auto r = await(ro->query(QStringLiteral("SELECT 1")));
        return r && r->ok;
    }));
    EXPECT_TRUE(write().contains(refused)) << write().toStdString();
    // Both halves only read, so the failure comes from putting two statements in one text, not
    // from a write.
    const auto two = await(ro->query(QStringLiteral("SELECT 1; SELECT 2")));
    ASSERT_TRUE(two);
    EXPECT_FALSE(two->ok);
    ro->close();
    // The same UPDATE passes on the ordinary session, which shows that the refusals came from ro
    // and not from the table. The count of 2 covers both rows.
    const auto rw = await(db_->query(QStringLiteral("UPDATE t SET a = 1")));
    ASSERT_TRUE(rw);
    EXPECT_TRUE(rw->ok);
    EXPECT_EQ(rw->rowsAffected, 2);
}

TEST_F(PostgresDatabase, CancelStopsASleepWhileTheGuiThreadTurns) {
    TickWatch watch;
    // Declared before waiter, so waiter is destroyed first and no late delivery can write to a
    // result that is gone.
    std::optional<SQLQueryResult> result;
    QObject waiter;
    // deliver() is used instead of await() because the test has to carry on and send the cancel
    // while the statement sleeps.
    CoreCallExecutor::deliver(db_->query(QStringLiteral("SELECT pg_sleep(30)")), &waiter,
                              [&](const SQLQueryResult& r) { result = r; });
    // The sleep is on the server before the cancel goes out (the catalog runs beside it).
    ASSERT_TRUE(waitUntil(
        [&] {
            // The counting statement is active as well and contains the sleep's text, but the
            // comparison is with the whole query, so it does not count itself.
            return firstCell(db_, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                                 "query = 'SELECT pg_sleep(30)'")) == "1";
        },
        60000));
    QElapsedTimer took;
    took.start();
    db_->cancel();
    // A cancel that lands before the statement is armed is lost, so it goes again each second.
    qint64 lastCancel = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // lastCancel starts at 0, so the first repeat goes out a little over 1000 ms after the
            // cancel above, and the repeats stop once a result is there.
            if (!result && took.elapsed() - lastCancel > 1000) {
                lastCancel = took.elapsed();
                db_->cancel();
            }
            return result.has_value();
        },
        60000));
    // The wait above allows 60 s, long enough for the 30 s sleep to finish by itself. This bound
    // and the cancelled flag tell a real cancel from a natural end.
    EXPECT_LT(took.elapsed(), 10000);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(result->error, QStringLiteral("Stopped"));
    EXPECT_LE(watch.maxStall(), 250) << "largest gap " << watch.maxGap() << " ms";
    // With no ticks at all, the stall limit would have been checked against nothing.
    EXPECT_GT(watch.ticks(), 0);
}

TEST_F(PostgresDatabase, MetadataOfTwoSchemasKeysAndAView) {
    // The order matters: items refers to public.orders and the view reads from it. The two tables
    // named orders and the two-column key are there for the lookups by bare name and by single
    // column below.
    for (const char* sql : {
             "CREATE SCHEMA sales",
             "CREATE TABLE public.orders (id int, region text, note text, PRIMARY KEY (id, region))",
             "CREATE TABLE sales.orders (id int PRIMARY KEY, total int)",
             "CREATE TABLE public.items (id int PRIMARY KEY, order_id int, order_region text, CONSTRAINT "
             "fk_items_orders FOREIGN KEY (order_id, order_region) REFERENCES public.orders (id, region))",
             "CREATE VIEW public.big_orders AS SELECT id, note FROM public.orders",
         })
        run(db_, QString::fromLatin1(sql));

    SchemaMetadata m;
    QSignalSpy loaded(&m, &SchemaMetadata::isLoadedChanged);
    m.load(db_, SQLEngine(SQLEngine::postgres).spec());
    ASSERT_TRUE(waitUntil([&] { return m.isLoaded(); }));
    EXPECT_EQ(loaded.count(), 1);

    QStringList paths;
    for (const auto& t : m.tables()) paths.append(t.path());
    EXPECT_EQ(paths, (QStringList{"public.big_orders", "public.items", "public.orders", "sales.orders"}));
    // The indexes point into tables(), in the path order just checked: sales.orders is the fourth
    // entry, so 3, and the name orders stands for both 2 and 3.
    EXPECT_EQ(m.tableIndexByPath().value("sales.orders"), 3);
    EXPECT_EQ(m.tableIndexesByName().value("orders"), (QList<int>{2, 3}));
    EXPECT_EQ(m.tableNameWords(), (QSet<QString>{"big_orders", "items", "orders"}));
    EXPECT_TRUE(m.columnNameWords().contains("order_region"));
    EXPECT_EQ(m.schemaNameWords(), (QSet<QString>{"public", "sales"}));
    EXPECT_EQ(m.schemaNames(), (QStringList{"public", "sales"}));

    const auto keys = m.foreignKeysForTable(QStringLiteral("Public.Items"));
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].name, "fk_items_orders");
    // The two column lists pair up by position: order_id with id and order_region with region.
    EXPECT_EQ(keys[0].fromColumns, (QStringList{"order_id", "order_region"}));
    EXPECT_EQ(keys[0].toColumns, (QStringList{"id", "region"}));
    EXPECT_EQ(keys[0].toPath(), "public.orders");
    // The second column of a composite key finds the key too, and in another letter case.
    EXPECT_EQ(m.foreignKey(QStringLiteral("public.items"), QStringLiteral("ORDER_REGION"))->name, "fk_items_orders");
    EXPECT_FALSE(m.foreignKey(QStringLiteral("public.items"), QStringLiteral("id")));
    EXPECT_EQ(m.primaryKeyColumns(QStringLiteral("public.orders")), (QStringList{"id", "region"}));
    EXPECT_EQ(m.primaryKeyColumns(QStringLiteral("sales.orders")), QStringList{"id"});
    EXPECT_TRUE(m.primaryKeyColumns(QStringLiteral("public.big_orders")).isEmpty());

    // Completion falls back to a same-named table; editing never does.
    EXPECT_EQ(m.table(QStringLiteral("other.orders"))->schema, "public");
    EXPECT_FALSE(m.exactTable(QStringLiteral("other"), QStringLiteral("orders")));
    EXPECT_EQ(m.exactTable(QStringLiteral("sales"), QStringLiteral("orders"))->columns.size(), 2);
    EXPECT_EQ(m.tableNamed(QStringLiteral("\"sales\".\"orders\""))->schema, "sales");
    EXPECT_EQ(m.tableCount(QStringLiteral("orders")), 2);

    // Loading again keeps isLoaded true throughout.
    m.load(db_, SQLEngine(SQLEngine::postgres).spec());
    QSignalSpy tables(&m, &SchemaMetadata::tablesChanged);
    QSignalSpy keysAgain(&m, &SchemaMetadata::foreignKeysChanged);
    // isLoaded() is already true from the first load and would end this wait at once, so the test
    // waits for the key signal of the second load.
    ASSERT_TRUE(waitUntil([&] { return keysAgain.count() == 1; }));
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(loaded.count(), 1);
    // Still four: the second load replaces the tables and does not add to them.
    EXPECT_EQ(m.tables().size(), 4);
}

TEST(SqlSessionEncryptionOnServers, PostgresVerifiedEncryptedAndPlain) {
    const auto peer = orveltest::requirePeer("postgres");
    const QString ca = QString::fromStdString(peer.get("ca"));
    struct Case {
        QString tls;
        DatabaseTLSMode mode;
        SQLSession::EncryptionStatus::State state;
    };
    using State = SQLSession::EncryptionStatus::State;
    for (const Case& c :
         {Case{"verify-full;ca=" + ca + ";servername=localhost", DatabaseTLSMode::verifyFull, State::verified},
          Case{"require", DatabaseTLSMode::require, State::encrypted},
          Case{"disable", DatabaseTLSMode::disable, State::plain}}) {
        SCOPED_TRACE(c.tls.toStdString());
        // The mode goes in twice: in the TLS words for the connection and again as the argument of
        // encryptionStatus.
        const Session s = open(SQLEngine::postgres, paramsFor("postgres", c.tls));
        ASSERT_TRUE(s);
        const auto status = await(s->encryptionStatus(c.mode));
        ASSERT_TRUE(status && *status);
        EXPECT_EQ((*status)->state, c.state);
        if (c.state == State::plain) {
            EXPECT_FALSE((*status)->detail);
        } else {
            ASSERT_TRUE((*status)->detail);
            // The prefix with its space is 8 characters long, so a size above 8 means that a
            // cipher name follows the protocol.
            EXPECT_TRUE((*status)->detail->startsWith(QStringLiteral("TLSv1.3 "))) << (*status)->detail->toStdString();
            EXPECT_GT((*status)->detail->size(), 8);
        }
        s->close();
    }
}

TEST(SqlSessionEncryptionOnServers, FilesHaveNoStatusAndMariaDbNamesItsCipher) {
    QTemporaryDir dir;
    const QString sqlite = dir.filePath(QStringLiteral("t.db"));
    // Creates an empty file, which SQLite opens as an empty database.
    QFile(sqlite).open(QIODevice::WriteOnly);
    for (const auto& [engine, host] :
         {std::pair{SQLEngine(SQLEngine::sqlite), sqlite}, std::pair{SQLEngine(SQLEngine::duckdb), QString()}}) {
        SQLEngine::ConnectParams p;
        p.host = host;
        const Session s = open(engine, p);
        ASSERT_TRUE(s);
        // Even with the strictest mode a file engine has no status: the reply arrives, so the
        // outer optional is set, and the inner one is empty.
        const auto status = await(s->encryptionStatus(DatabaseTLSMode::verifyFull));
        ASSERT_TRUE(status);
        EXPECT_FALSE(*status);
        s->close();
    }

    const Session maria = open(SQLEngine::mysql, paramsFor("mariadb", QStringLiteral("require")));
    ASSERT_TRUE(maria);
    const auto status = await(maria->encryptionStatus(DatabaseTLSMode::require));
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((*status)->state, SQLSession::EncryptionStatus::State::encrypted);
    ASSERT_TRUE((*status)->detail);
    const auto cipher = await(maria->catalogQuery(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'")));
    ASSERT_TRUE(cipher && cipher->rows && !cipher->rows->empty());
    // SHOW STATUS rows hold the variable's name and then its value, so the cipher is in column 1.
    EXPECT_EQ(*(*status)->detail, SQLQueryResult::cellText(cipher->rows->front(), 1));
    EXPECT_FALSE((*status)->detail->isEmpty());

    const auto schema = await(maria->schema());
    ASSERT_TRUE(schema && schema->databases);
    EXPECT_TRUE(schema->databases->contains(QString::fromStdString(orveltest::requirePeer("mariadb").get("database"))));
    // The server's own schemas exist on the peer, so they can be missing from the list only
    // because the session leaves them out.
    for (const char* hidden : {"information_schema", "performance_schema", "mysql", "sys"})
        EXPECT_FALSE(schema->databases->contains(QString::fromLatin1(hidden), Qt::CaseInsensitive)) << hidden;
    maria->close();
}

}  // namespace sql_session_peers_test
