// Editable results, staged edits, foreign keys and single cells of a database tab, on real
// PostgreSQL and MariaDB servers. The tab's session goes through a tap on the linked core that
// notes every statement and batch it sends.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "ValueReadHold.h"
#include "connect/CoreCallExecutor.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/tab/DatabaseTabTesting.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"
#include "library/records/Connection.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "../library/store_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tab_edits_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Session = std::shared_ptr<const SQLSession>;
using Cells = QList<std::optional<QString>>;

// What the tab's session sent: "query|<sql>", "value|<sql>", "batch|<json>". The next value
// read can be held once the server has answered it, so a later one overtakes it.
struct TapLog : orveltest::ValueReadHold {
    // Guards calls, since the tap functions can run on the core's worker threads while the test
    // thread reads the log. ALaterReadOfACellSupersedesOneUnderWay depends on that: the test goes
    // on while a read is held.
    std::mutex callsMutex;
    QStringList calls;
    void note(const QString& call) {
        std::lock_guard hold(callsMutex);
        calls.append(call);
    }
    // Hands out the log and empties it in one step under the lock, so each check sees only what
    // was sent since the previous take. A test that needs both batches and queries must take once
    // and filter the copy, as appliesAsOneBatch does.
    QStringList take() {
        std::lock_guard hold(callsMutex);
        return std::exchange(calls, {});
    }
};
// The core's entries are plain function pointers with no room for a context, so they must reach
// the log through this one static instance. It outlives each test, which is why openTabOn empties
// it and TearDown resets it.
TapLog& tap() {
    static TapLog log;
    return log;
}
// The statement is noted before it is forwarded, so it is in the log even when the server refuses
// it or is still working on it.
char* tapQuery(int64_t handle, const char* sql, int mode, int stop) {
    tap().note(QStringLiteral("query|") + QString::fromUtf8(sql));
    return SqlCoreApi::real().query(handle, sql, mode, stop);
}
// The reply is fetched before the hold, so a held read carries the value the server had then. An
// UPDATE made during the hold does not change what this read brings back.
char* tapValue(int64_t handle, const char* sql) {
    tap().note(QStringLiteral("value|") + QString::fromUtf8(sql));
    char* reply = SqlCoreApi::real().valueBytes(handle, sql);
    tap().holdIfAsked();
    return reply;
}
char* tapBatch(int64_t handle, const char* json) {
    tap().note(QStringLiteral("batch|") + QString::fromUtf8(json));
    return SqlCoreApi::real().execBatch(handle, json);
}
const SqlCoreApi& tapApi() {
    // The table is filled by position, so the order must follow the fields of SqlCoreApi. Only
    // query, valueBytes and execBatch are tapped; catalog calls go straight to the real core and
    // do not show up in the log.
    static const SqlCoreApi api{SqlCoreApi::real().connectAuth, tapQuery, SqlCoreApi::real().catalogQuery, tapValue,
                                tapBatch, SqlCoreApi::real().cancel, SqlCoreApi::real().close,
                                SqlCoreApi::real().catalogQueryTagged, SqlCoreApi::real().cancelCatalog,
                                // Not streamed, so every statement passes the tap.
                                nullptr};
    return api;
}

// Takes the place of the analytics sink for the length of a test and keeps each event with its
// parameters, so a test can check both what was sent and that nothing more was.
class RecordingSeam : public AnalyticsSeam {
public:
    // Reports itself as active so that code asking first still sends its events here.
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        std::lock_guard hold(mutex);
        events.append({name, parameters});
    }
    // Empties the list as it returns it. Tests call it once just before the step under test, to
    // throw away earlier events, and once after it to count.
    QList<QPair<QString, AnalyticsParameters>> take() {
        std::lock_guard hold(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    QList<QPair<QString, AnalyticsParameters>> events;
};

// One server to test against: the engine whose SQL dialect is used, the peer name that
// peerConnectParams looks up, and the raw kind stored on the Connection. The three can differ:
// MariaDB runs under the mysql engine and kind but has its own peer name.
struct Server {
    SQLEngine engine;
    const char* peer;
    const char* kindRaw;
};
const Server postgres{SQLEngine::postgres, "postgres", "postgres"};
const Server mariadb{SQLEngine::mysql, "mariadb", "mysql"};

// The tab's own session, through the tap unless told otherwise.
Session openOn(const Server& server, const QString& database, const SqlCoreApi& api = SqlCoreApi::real()) {
    // A failed connect is recorded with the server's message and gives a null session. ASSERT
    // macros cannot be used in a function that returns a value, so callers stop the test
    // themselves with ASSERT_TRUE on the session. With the default api nothing is logged, which
    // suits helper sessions; openTab passes tapApi() explicitly.
    const auto o = await(SQLSession::connect(orveltest::peerConnectParams(server.peer, database), server.engine, api));
    EXPECT_TRUE(o && o->kind == SQLSession::ConnectOutcome::Kind::success) << (o ? o->message.toStdString() : "");
    return o && o->kind == SQLSession::ConnectOutcome::Kind::success ? o->session : nullptr;
}

void exec(const Session& s, const QString& sql) { orveltest::execOrFail(s, sql); }

void runAll(const Session& s, const QStringList& statements) {
    for (const QString& sql : statements) exec(s, sql);
}

// Reads all rows of a statement, mostly through the scratch database's own session. As a second
// session it sees only what the tab has committed, so it checks the server's state and not the
// tab's picture of it.
QList<SQLQueryResult::Row> rowsOf(const Session& s, const QString& sql) {
    const auto r = await(s->query(sql));
    EXPECT_TRUE(r && r->ok && r->rows) << sql.toStdString();
    if (!r || !r->rows) return {};
    return QList<SQLQueryResult::Row>(r->rows->begin(), r->rows->end());
}

using Scratch = orveltest::ScratchDatabase;

// Eight rows with ids 1 to 8, so ordered by id, row index 4 is id 5. Many tests rely on that shift
// and on 8 being the index of the first new row. Bo's email is NULL for the NULL cases, and note
// is left out of the INSERT so its default shows. The SQL is kept plain enough for PostgreSQL,
// MariaDB and SQLite alike.
const QStringList usersTable = {
    QStringLiteral("CREATE TABLE users (id integer PRIMARY KEY, name varchar(40), email varchar(80), "
                   "note varchar(20) DEFAULT 'fresh')"),
    QStringLiteral("INSERT INTO users (id, name, email) VALUES (1, 'Ada', 'ada@x'), (2, 'Bo', NULL), "
                   "(3, 'Cy', 'cy@x'), (4, 'Di', 'di@x'), (5, 'Ed', 'ed@x'), (6, 'Flo', 'flo@x'), "
                   "(7, 'Gus', 'gus@x'), (8, 'Hal', 'hal@x')"),
};

// A tab on the scratch database, with its schema metadata loaded and its tree naming the database.
class EditsTest : public ::testing::Test {
protected:
    // The seam and the activity container are process-wide, so both are put in place before a tab
    // exists and taken out again in TearDown.
    void SetUp() override {
        AnalyticsSeam::install(seam);
        feed = storetest::open();
        ASSERT_TRUE(feed);
        ActivityEvent::setSharedContainer(feed.get());
    }
    // The order matters: the model goes before the session it uses, and both go before the scratch
    // databases, because PostgreSQL refuses to drop a database that still has connections.
    void TearDown() override {
        tap().reset();
        model.reset();
        session.reset();
        scratches.clear();
        // ActivityEvent was given a bare pointer to feed, so it is cleared here, before the
        // fixture's members are destroyed and the pointer would dangle.
        ActivityEvent::setSharedContainer(nullptr);
        AnalyticsSeam::install(nullptr);
        DatabaseTabTesting::setOperations({});
    }

    // A database of the test's own; dropped after the tab that uses it has closed.
    Scratch& scratchOn(const Server& server, const char* prefix = "orvel_edits") {
        // Each Scratch sits behind its own pointer, so a reference handed out earlier stays valid
        // when the vector grows. The MariaDB test with two databases holds one reference while it
        // makes the second.
        scratches.push_back(std::make_unique<Scratch>(server.engine, server.peer, QString::fromLatin1(prefix)));
        return *scratches.back();
    }

    // A tab on a new database holding the users table (and whatever else is given).
    Model& usersTab(const Server& server, const QStringList& more = {}) {
        // The tables are created before the tab opens, because openTabOn loads the metadata once
        // and a table made later is unknown to the tab.
        Scratch& scratch = scratchOn(server);
        runAll(scratch.db, usersTable + more);
        return openTab(server, scratch);
    }
    // The newest scratch database. After a second usersTab or scratchOn call it no longer means
    // the first one, so a test with two databases keeps its own references.
    Scratch& scratch() { return *scratches.back(); }

    // Opens a second connection to the scratch database for the tab, through the tap. The set-up
    // session in scratch.db stays separate and unlogged, so it can change rows behind the tab's
    // back.
    Model& openTab(const Server& server, Scratch& scratch, const QString& access = QStringLiteral("readWrite")) {
        return openTabOn(server, openOn(server, scratch.name, tapApi()), scratch.name, access);
    }
    // Builds a whole tab around a given session: connection record, model, loaded metadata and
    // tree. It replaces the fixture's model, so references to an earlier tab must not be used
    // after it.
    Model& openTabOn(const Server& server, Session tabSession, const QString& database,
                     const QString& access = QStringLiteral("readWrite")) {
        // The postgres kind is passed for each server here; setKindRaw on the next step puts in
        // the server's own kind.
        connection = std::make_unique<Connection>(QUuid::createUuid(), QStringLiteral("shop db"), QString(),
                                                  ConnectionKind::postgres, false, QString(), nullptr, nullptr);
        connection->setKindRaw(QString::fromLatin1(server.kindRaw));
        connection->setAccessModeRaw(access);
        model = std::make_unique<Model>(*connection);
        session = std::move(tabSession);
        EXPECT_TRUE(session);
        model->connectionState().setSession(session);
        // The model is passed as the parent of the metadata, as it is for the tree below, and
        // nothing in the fixture deletes them.
        auto* metadata = new SchemaMetadata(model.get());
        metadata->load(session, server.engine.spec());
        // Waiting is needed because the load is asynchronous and a tab whose metadata has not
        // loaded has no edit target, which would make each later editability check fail.
        EXPECT_TRUE(waitUntil([&] { return metadata->isLoaded(); }));
        model->connectionState().setMetadata(metadata);
        model->connectionState().setDbTree(
            new DatabaseTree(server.engine, session, database, std::nullopt, model.get()));
        // Drops anything noted during set-up, so the tests count only their own statements.
        tap().take();
        return *model;
    }

    // The query pane showing one statement's result, as a run leaves it.
    void showQuery(const QString& sql) {
        // The statement runs on the tab's session directly, not through the model's run path, and
        // its result is then put in place by hand. Only the arrival of a reply is asserted, so a
        // test that needs a good result checks ok itself.
        const auto r = await(session->query(sql));
        ASSERT_TRUE(r);
        Model::StatementResult statement{QUuid::createUuid(), sql, 1, 0.01, *r};
        model->setMode(Model::DetailMode::query);
        model->queryMode().setQueryResultsMode(Model::QueryResultsMode::results);
        model->queryMode().setStatementResults({statement});
        model->queryMode().setSelectedResultIndex(0);
        // The same result goes to the model and to the statement list. Code that patches a shown
        // result has to change both, which CellEditsArePatchedInWithoutARerun checks.
        model->setResult(*r);
        // Removes the statement this helper has just sent, so that a query found in the log later
        // is a rerun made by the tab.
        tap().take();
    }

    // The data browser showing a page of schema.table.
    void showTable(const std::optional<QString>& schema, const QString& table, const QString& pageSql) {
        // The node carries the schema and table by name, and the browser's edit target comes from
        // it rather than from pageSql. The schema is nullopt for MariaDB, where a table belongs to
        // a database directly.
        auto* node = new DBNode(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                                DBNodeContext{std::nullopt, schema, table}, std::nullopt, model.get());
        model->setMode(Model::DetailMode::content);
        model->setSelectedNode(node);
        const auto r = await(session->query(pageSql));
        ASSERT_TRUE(r && r->ok);
        model->setResult(*r);
        tap().take();
    }

    // Turns the target into one comparable string, for example "public.users id", with several key
    // columns joined by commas. nullopt means the shown result cannot be edited.
    std::optional<QString> targetText() const {
        const auto t = model->edits().editTarget();
        if (!t) return std::nullopt;
        return t->table + u' ' + t->keyColumns.join(u',');
    }

    // Waits for the apply to end, whether it succeeded or not, so callers check applyError next. A
    // rerun that follows the apply is tracked by running() and needs a wait of its own.
    bool applied() {
        return waitUntil([&] { return !model->edits().applyingEdits(); });
    }

    QList<ActivityEvent*> activity() { return feed->mainContext()->fetch(FetchDescriptor<ActivityEvent>()); }

    // The batches the tab sent, each as its statements' "sql | params".
    static QList<QStringList> batches(const QStringList& calls) {
        // Parses each logged batch back into readable statements. A batch holding one delete with
        // params ["2"] and expect 1 comes out as "DELETE FROM ... WHERE ... = ? | 2 | 1". One
        // inner list stands for one batch, so the outer size tells how many round trips carried
        // edits.
        QList<QStringList> out;
        for (const QString& call : calls) {
            if (!call.startsWith(QLatin1String("batch|"))) continue;
            QStringList statements;
            for (const QJsonValue& v : QJsonDocument::fromJson(call.mid(6).toUtf8()).array()) {
                QStringList params;
                // A JSON null is shown as the word NULL, to tell it from an empty text, which
                // p.toString() would also give for null.
                for (const QJsonValue& p : v.toObject().value("params").toArray())
                    params.append(p.isNull() ? QStringLiteral("NULL") : p.toString());
                // A statement sent without an expected row count shows -1, so a lost row check
                // makes the comparison fail instead of passing unnoticed.
                statements.append(v.toObject().value("sql").toString() + " | " + params.join(u',') + " | " +
                                  QString::number(v.toObject().value("expect").toInt(-1)));
            }
            out.append(statements);
        }
        return out;
    }
    // Keeps only plain statements, without their "query|" prefix of six characters. Batches and
    // single value reads are left out, so an empty list means no rerun even when edits were sent.
    static QStringList queries(const QStringList& calls) {
        QStringList out;
        for (const QString& call : calls)
            if (call.startsWith(QLatin1String("query|"))) out.append(call.mid(6));
        return out;
    }

    // Declared first and so destroyed last: the databases outlive the session and the model even
    // without TearDown.
    std::vector<std::unique_ptr<Scratch>> scratches;
    std::shared_ptr<RecordingSeam> seam = std::make_shared<RecordingSeam>();
    std::unique_ptr<ModelContainer> feed;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Model> model;
    Session session;
};

// A result is editable only when it can be traced to one known table and shows that table's whole
// key, as the UPDATE and DELETE statements find their row by it.
TEST_F(EditsTest, PostgresEditTargetTracesRowsToOneTable) {
    Model& m = usersTab(postgres, {
                                      "CREATE SCHEMA sales",
                                      "CREATE TABLE orders (id integer PRIMARY KEY, total integer)",
                                      "CREATE TABLE sales.orders (id integer PRIMARY KEY, total integer)",
                                      "CREATE TABLE nokey (a integer, b text)",
                                      "CREATE TABLE cased (id integer PRIMARY KEY, \"Name\" text, name text)",
                                  });
    ASSERT_TRUE(session);
    // Created after the metadata loaded: the tab does not know this table.
    runAll(scratch().db, {"CREATE SCHEMA other", "CREATE TABLE other.orders (id integer PRIMARY KEY, total integer)"});

    struct Case {
        const char* sql;
        std::optional<QString> target;
    };
    // The refusals have different grounds. "select name from users" lacks the key column id. cased
    // has two columns that differ only in case. nokey has no primary key. Plain orders exists in
    // both public and sales, so it is ambiguous, while sales.orders is exact. other.orders is
    // missing from the loaded metadata. "select ID" passes because PostgreSQL folds the unquoted
    // name to id.
    const Case cases[] = {
        {"select * from users where id > 10 order by name", "public.users id"},
        {"select ID from users", "public.users id"},
        {"select * from \"public\".\"users\"", "public.users id"},
        {"select id, count(*) from users group by id", std::nullopt},
        {"select u.id from users u join orders o on o.id = u.id", std::nullopt},
        {"select * from users, orders", std::nullopt},
        {"select name as n from users", std::nullopt},
        {"select name from users", std::nullopt},
        {"select * from cased", std::nullopt},
        {"select * from orders", std::nullopt},
        {"select * from sales.orders", "sales.orders id"},
        {"select * from other.orders", std::nullopt},
        {"select * from nokey", std::nullopt},
    };
    for (const Case& c : cases) {
        showQuery(QString::fromUtf8(c.sql));
        EXPECT_EQ(targetText(), c.target) << c.sql;
    }

    showQuery("select * from users");
    // A fatal check of the starting point: the nullopt results below prove something only if the
    // same result was editable before.
    ASSERT_EQ(targetText(), "public.users id");
    m.queryMode().setQueryResultsMode(Model::QueryResultsMode::messages);
    EXPECT_EQ(targetText(), std::nullopt) << "messages pane";
    m.queryMode().setQueryResultsMode(Model::QueryResultsMode::results);
    // The running flag alone takes the target away, and clearing it brings the target back without
    // a new result.
    m.setRunning(true);
    EXPECT_EQ(targetText(), std::nullopt) << "running";
    m.setRunning(false);
    EXPECT_EQ(targetText(), "public.users id");
    // The admin mode gives no edit target either, just like readOnly, whereas agentsReadOnly below
    // still lets the person edit.
    for (const char* access : {"readOnly", "admin"}) {
        connection->setAccessModeRaw(QString::fromLatin1(access));
        EXPECT_EQ(targetText(), std::nullopt) << access;
    }
    connection->setAccessModeRaw("agentsReadOnly");
    EXPECT_EQ(targetText(), "public.users id");
    // A SchemaMetadata on which load() was never called. The loaded one is kept aside and put
    // back, since the browser checks below need it.
    auto* unloaded = new SchemaMetadata(&m);
    SchemaMetadata* loaded = m.connectionState().metadata();
    m.connectionState().setMetadata(unloaded);
    EXPECT_EQ(targetText(), std::nullopt) << "metadata not loaded";
    m.connectionState().setMetadata(loaded);

    // The browser names its table whole: a namesake in another schema does not matter.
    showTable(QStringLiteral("public"), "orders", "SELECT * FROM public.orders");
    EXPECT_EQ(targetText(), "public.orders id");
    showTable(QStringLiteral("sales"), "orders", "SELECT * FROM sales.orders");
    EXPECT_EQ(targetText(), "sales.orders id");
    showTable(QStringLiteral("public"), "nokey", "SELECT * FROM nokey");
    EXPECT_EQ(targetText(), std::nullopt);
    // The node and the result stay as they were; only the mode changes. Showing the nokey table
    // had already given no target.
    m.setMode(Model::DetailMode::structure);
    EXPECT_EQ(targetText(), std::nullopt);
}

// Only a result whose top-level FROM names one table with nothing that reshapes its rows is
// editable: the inner table of a subquery never is, so an edit can never reach a row other than
// the one shown.
TEST_F(EditsTest, OnlyTheTopLevelSingleTableIsTheTargetOnEveryServer) {
    // SQLite has no server to look up, so peer stays null and the loop opens a file instead of
    // calling scratchOn.
    const Server sqlite{SQLEngine::sqlite, nullptr, "sqlite"};
    const QStringList tables =
        usersTable + QStringList{"CREATE TABLE nokey (a integer, b varchar(10))", "INSERT INTO nokey VALUES (1, 'x')"};
    struct Case {
        const char* sql;
        bool editable;
    };
    // The derived table shows why the inner table must not count. It gives Ada, id 1, the shown id
    // 2, so an edit of her name sent to users with id = 2 would rename Bo. A subquery in WHERE
    // only filters, so that statement stays editable, as does one with ORDER BY.
    const Case cases[] = {
        {"SELECT * FROM users", true},
        {"SELECT * FROM users WHERE id IN (SELECT a FROM nokey) ORDER BY name", true},
        {"SELECT * FROM (SELECT id + 1 id, name FROM users) x", false},
        {"SELECT * FROM users u, nokey", false},
        {"SELECT * FROM users UNION SELECT * FROM users", false},
        {"SELECT * FROM users WHERE id > 0 GROUP BY id, name, email, note", false},
        {"SELECT DISTINCT * FROM users", false},
        {"SELECT * FROM users JOIN nokey ON nokey.a = users.id", false},
    };
    QTemporaryDir dir;
    for (const Server& server : {postgres, mariadb, sqlite}) {
        SCOPED_TRACE(server.kindRaw);
        if (server.engine == SQLEngine::sqlite) {
            SQLEngine::ConnectParams p;
            p.host = dir.filePath(QStringLiteral("edits.db"));
            // An empty file is a valid empty SQLite database, so it only has to exist before the
            // connect.
            QFile(p.host).open(QIODevice::WriteOnly);
            const auto o = await(SQLSession::connect(p, server.engine, tapApi()));
            ASSERT_TRUE(o && o->kind == SQLSession::ConnectOutcome::Kind::success);
            // There is no second session here, so the tab's own session creates the tables. This
            // has to come before openTabOn, which loads the metadata.
            runAll(o->session, tables);
            openTabOn(server, o->session, QStringLiteral("main"));
        } else {
            Scratch& scratch = scratchOn(server);
            runAll(scratch.db, tables);
            openTab(server, scratch);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sql);
            showQuery(QString::fromUtf8(c.sql));
            // Makes sure the statement really ran on this server. A syntax error would also leave
            // no target and let the false cases pass for the wrong reason.
            ASSERT_TRUE(model->result() && model->result()->ok) << model->result()->error.value_or("").toStdString();
            EXPECT_EQ(model->edits().editTarget().has_value(), c.editable);
            if (c.editable) {
                EXPECT_EQ(model->edits().editTarget()->name, QStringLiteral("users"));
            }
            // The row shown first cannot be renamed through a result that is not editable.
            model->edits().stageCellEdit(0, QStringLiteral("name"), QStringLiteral("renamed"));
            EXPECT_EQ(model->edits().pendingCellEdits().size(), c.editable ? 1 : 0);
            // Clears the staged edit, so the next case starts from zero and its count of 0 or 1 is
            // its own.
            model->edits().setPendingCellEdits({});
        }
        // Closes this server's tab fully before the next one opens: the model first, then the
        // session it was using. For SQLite the file is also let go before the temporary directory
        // is removed.
        model.reset();
        session->close();
        session.reset();
    }
}

// MariaDB treats a database name in front of a table much as PostgreSQL treats a schema, so a
// query can read another database's table through the tab's session. Both databases hold the same
// orders table here, and only the one in the tab's own database may become a target.
TEST_F(EditsTest, MariaDBEditsOnlyTablesOfTheTabsDatabase) {
    Scratch& scratch = scratchOn(mariadb);
    Scratch& other = scratchOn(mariadb, "orvel_edits_other");
    ASSERT_TRUE(scratch.db && other.db);
    runAll(scratch.db, {"CREATE TABLE orders (id integer PRIMARY KEY, total integer)"});
    runAll(other.db, {"CREATE TABLE orders (id integer PRIMARY KEY, total integer)"});
    openTab(mariadb, scratch);

    showQuery("select * from " + other.name + ".orders");
    // The query has to succeed, otherwise the missing target would only show that there was no
    // result.
    ASSERT_TRUE(model->result() && model->result()->columns) << "the other database's table reads fine";
    EXPECT_EQ(targetText(), std::nullopt);
    showQuery("select * from `" + scratch.name + "`.orders");
    // Naming the tab's own database gives the same target as leaving it out, and the target's
    // table carries no database prefix.
    EXPECT_EQ(targetText(), "orders id");
    showQuery("select * from orders");
    EXPECT_EQ(targetText(), "orders id");
}

TEST_F(EditsTest, StagingKeepsWhatDiffersFromTheResult) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select * from users order by id");
    ASSERT_TRUE(m.edits().editTarget());
    using Edits = QHash<GridCellKey, std::optional<QString>>;

    // The column is matched without regard to case but stored under the result's spelling, so
    // "NAME" and "name" share one entry. The next call depends on this to find and remove it.
    m.edits().stageCellEdit(0, "NAME", QStringLiteral("Ava"));
    EXPECT_EQ(m.edits().pendingCellEdits(), (Edits{{GridCellKey{0, "name"}, QStringLiteral("Ava")}}))
        << "spelled as the result";
    m.edits().stageCellEdit(0, "name", QStringLiteral("Ada"));
    EXPECT_TRUE(m.edits().pendingCellEdits().isEmpty()) << "the original typed back";
    // Row 1 is Bo, whose email is NULL already, so there is no difference to keep.
    m.edits().stageCellEdit(1, "email", std::nullopt);
    EXPECT_TRUE(m.edits().pendingCellEdits().isEmpty()) << "NULL over NULL";
    // A null QString inside a filled optional counts as empty text. Only an empty optional means
    // NULL, and the two must not be mixed up when staging.
    m.edits().stageCellEdit(1, "email", QString());
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1) << "an empty text is not NULL";
    // A column that the result does not have is ignored, so the count stays at the one edit from
    // before.
    m.edits().stageCellEdit(0, "nope", QStringLiteral("x"));
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1);

    m.edits().stageCellEdit(2, "name", QStringLiteral("C"));
    m.edits().stageCellEdit(2, "email", QStringLiteral("c@y"));
    // Three edits are staged at this point: Bo's email and two in row 2. Marking row 2 for
    // deletion removes its two and leaves one.
    m.edits().toggleDiscard(2);
    EXPECT_EQ(m.edits().pendingDeleteRows(), QSet<int>{2});
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1) << "marking drops the row's edits";
    m.edits().toggleDiscard(2);
    EXPECT_TRUE(m.edits().pendingDeleteRows().isEmpty());
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1) << "unmarking does not bring them back";

    // New rows take the indexes after the result's rows, so with 8 rows shown the three new ones
    // are 8, 9 and 10.
    const int n = 8;
    m.edits().addNewRow();
    m.edits().addNewRow();
    m.edits().addNewRow();
    m.edits().stageCellEdit(n + 0, "id", QStringLiteral("20"));
    m.edits().stageCellEdit(n + 1, "id", QStringLiteral("21"));
    m.edits().stageCellEdit(n + 2, "id", QStringLiteral("22"));
    // Discarding a new row removes it instead of marking it, since the server has nothing to
    // delete. Rows 20, 21 and 22 become 20 and 22, and 22 moves from index 10 to 9.
    m.edits().toggleDiscard(n + 1);
    ASSERT_EQ(m.edits().pendingInsertRows().size(), 2);
    EXPECT_EQ(m.edits().pendingInsertRows().at(1).at(0), QStringLiteral("22")) << "later new rows move up";
    // Index 13 lies past both the result's rows and the new ones, and the call does nothing.
    m.edits().toggleDiscard(n + 5);
    EXPECT_EQ(m.edits().pendingInsertRows().size(), 2);

    // The summary counts cells and not rows: two edits in row 0 and one in row 3 make "3 edits".
    // The second set checks the singular and plural of each part the other way round.
    m.edits().setPendingCellEdits({{GridCellKey{0, "name"}, QStringLiteral("a")},
                                   {GridCellKey{0, "email"}, QStringLiteral("b")},
                                   {GridCellKey{3, "name"}, QStringLiteral("c")}});
    m.edits().setPendingInsertRows({Cells(4)});
    m.edits().setPendingDeleteRows({5, 6});
    EXPECT_EQ(m.edits().stagedChangesSummary(), "3 edits \u00B7 1 new row \u00B7 2 discarded rows");
    m.edits().setPendingCellEdits({{GridCellKey{0, "name"}, QStringLiteral("a")}});
    m.edits().setPendingInsertRows({Cells(4), Cells(4)});
    m.edits().setPendingDeleteRows({5});
    EXPECT_EQ(m.edits().stagedChangesSummary(), "1 edit \u00B7 2 new rows \u00B7 1 discarded row");

    // While an apply is under way nothing can be staged, changed or dropped.
    m.edits().setApplyError(QStringLiteral("earlier"));
    m.edits().setApplyingEdits(true);
    m.edits().stageCellEdit(4, "name", QStringLiteral("late"));
    // Row 7 is unmarked and row 5 is marked, so both directions of the toggle are tried during the
    // apply. Neither may take effect.
    m.edits().toggleDiscard(7);
    m.edits().toggleDiscard(5);
    m.edits().addNewRow();
    EXPECT_EQ(m.edits().stagedChangesSummary(), "1 edit \u00B7 2 new rows \u00B7 1 discarded row");
    EXPECT_EQ(m.edits().applyError(), "earlier");
    m.edits().setApplyingEdits(false);
    m.edits().setPendingCellEdits({});
    m.edits().setPendingInsertRows({});
    m.edits().setPendingDeleteRows({});
    EXPECT_EQ(m.edits().stagedChangesSummary(), QString());

    // Access is checked at staging, not only at apply: the result on show is unchanged, yet
    // nothing can be staged after the switch to read-only.
    connection->setAccessModeRaw("readOnly");
    m.edits().stageCellEdit(0, "name", QStringLiteral("ro"));
    m.edits().addNewRow();
    EXPECT_FALSE(m.hasStagedEdits());
}

// Edits in rows 5 and 2, deletions of rows 7 and 1 and a new row, applied on `server`.
void stageTheMix(Model& m) {
    // Everything is staged out of order on purpose: row 5 before row 2, row 7 before row 1, name
    // before email. The expected batch is in row and column order, so it shows that the order
    // comes from the apply and not from the clicks. The apostrophe checks that values travel as
    // parameters.
    m.edits().stageCellEdit(5, "name", QStringLiteral("Fay"));
    m.edits().stageCellEdit(5, "email", QStringLiteral("o'fay@x"));
    m.edits().stageCellEdit(2, "name", QStringLiteral("Cyd"));
    m.edits().toggleDiscard(7);
    m.edits().toggleDiscard(1);
    m.edits().addNewRow();
    // Index 8 is the row just added, right after the eight shown ones. Its email and note stay
    // unset.
    m.edits().stageCellEdit(8, "id", QStringLiteral("100"));
    m.edits().stageCellEdit(8, "name", QStringLiteral("Nia"));
}

// Holds the two apply scripts as methods taking the server, so PostgreSQL and MariaDB go through
// exactly the same steps.
class ApplyOn : public EditsTest {
protected:
    // Follows one mixed apply from end to end: the batch sent, the rerun, the activity entry, the
    // analytics event, the rows on the server and the rows shown.
    void appliesAsOneBatch(const Server& server) {
        Model& m = usersTab(server);
        ASSERT_TRUE(session);
        const QString select = QStringLiteral("select * from users order by id");
        showQuery(select);
        // The script had a statement before the shown one: it does not run again.
        Model::StatementResult first{QUuid::createUuid(), QStringLiteral("select 1"), 1, 0.01, {}};
        // The shown result moves to index 1 behind a statement that was not run here. If the apply
        // repeated the whole script, "select 1" would appear among the queries.
        m.queryMode().setStatementResults({first, m.queryMode().statementResults().first()});
        m.queryMode().setSelectedResultIndex(1);
        stageTheMix(m);
        seam->take();

        m.edits().applyEdits();
        // applyEdits returns while the work is still going on, so the flag must be up already;
        // without it the wait below would pass at once.
        EXPECT_TRUE(m.edits().applyingEdits());
        ASSERT_TRUE(applied());
        ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
        EXPECT_EQ(m.edits().applyError(), std::nullopt);

        const SQLEngineSpec& s = server.engine.spec();
        // The PostgreSQL path carries the schema; for MariaDB the schema is empty and only the
        // table is quoted.
        const QString t = server.engine == SQLEngine::postgres ? s.quoteTablePath("public", "users")
                                                               : s.quoteTablePath(QString(), "users");
        const auto q = [&](const char* c) { return s.quoteIdentifier(QString::fromLatin1(c)); };
        const QStringList calls = tap().take();
        const QList<QStringList> sent = batches(calls);
        ASSERT_EQ(sent.size(), 1);
        // Updates come first, then deletes, then inserts. Row indexes have become key values: rows
        // 2 and 5 are ids 3 and 6, rows 1 and 7 are ids 2 and 8. Two edited cells of one row share
        // a single UPDATE, with email before name. Each statement expects exactly one row.
        EXPECT_EQ(sent.first(),
                  (QStringList{
                      "UPDATE " + t + " SET " + q("name") + " = ? WHERE " + q("id") + " = ? | Cyd,3 | 1",
                      "UPDATE " + t + " SET " + q("email") + " = ?, " + q("name") + " = ? WHERE " + q("id") +
                          " = ? | o'fay@x,Fay,6 | 1",
                      "DELETE FROM " + t + " WHERE " + q("id") + " = ? | 2 | 1",
                      "DELETE FROM " + t + " WHERE " + q("id") + " = ? | 8 | 1",
                      "INSERT INTO " + t + " (" + q("id") + ", " + q("name") + ") VALUES (?, ?) | 100,Nia | 1",
                  }));
        // Rows were added and removed: only the selected statement runs again, unrecorded.
        EXPECT_EQ(queries(calls), QStringList{select});
        EXPECT_FALSE(m.hasStagedEdits());

        const QString table = server.engine == SQLEngine::postgres ? "public.users" : "users";
        const auto events = activity();
        ASSERT_EQ(events.size(), 1) << "the rerun writes no activity";
        EXPECT_EQ(events[0]->action(), "Applied edits");
        // Three cells were edited but in two rows, so the entry says 2 updated. The count of 5
        // below is 2 + 1 + 2 rows.
        EXPECT_EQ(events[0]->detail(), table + ": 2 updated, 1 inserted, 2 deleted");
        EXPECT_EQ(events[0]->count(), 5);
        EXPECT_EQ(events[0]->connectionName(), "shop db");
        EXPECT_TRUE(events[0]->succeeded());
        const auto sentEvents = seam->take();
        ASSERT_EQ(sentEvents.size(), 1) << "the rerun sends no analytics";
        EXPECT_EQ(sentEvents[0].first, "FeatureUsed");
        EXPECT_EQ(sentEvents[0].second.value("Feature"), "edit-data");
        EXPECT_EQ(sentEvents[0].second.value("DatabaseType"), server.engine.rawValue());
        EXPECT_EQ(sentEvents[0].second.value("ApplyType"), "ApplyWithoutPreview");
        // Analytics gets ranges and not exact numbers above one: two updates and two deletes are
        // both sent as "2-5", a single insert as "1".
        EXPECT_EQ(sentEvents[0].second.value("Updates"), "2-5");
        EXPECT_EQ(sentEvents[0].second.value("Inserts"), "1");
        EXPECT_EQ(sentEvents[0].second.value("Deletes"), "2-5");

        const auto server_rows = rowsOf(scratch().db, "SELECT id, name, email, note FROM users ORDER BY id");
        // Eight rows less two plus one make seven, with ids 1, 3, 4, 5, 6, 7 and 100. That puts id
        // 3 at index 1, id 6 at index 4 and the new row at index 6.
        ASSERT_EQ(server_rows.size(), 7u);
        EXPECT_EQ(server_rows[1][1], QStringLiteral("Cyd"));
        EXPECT_EQ(server_rows[4][2], QStringLiteral("o'fay@x"));
        EXPECT_EQ(server_rows[6], (SQLQueryResult::Row{QStringLiteral("100"), QStringLiteral("Nia"), std::nullopt,
                                                       QStringLiteral("fresh")}))
            << "NULL entries left out, so the default applies";
        ASSERT_TRUE(m.result() && m.result()->rows);
        EXPECT_EQ(m.result()->rows->size(), 7u) << "the rerun's rows are shown";
    }

    // Checks that a batch is all or nothing. The expected row count of each statement is what
    // reveals that a row has vanished, since a DELETE that matches no row is not an error in SQL.
    void aRowGoneMeanwhileAppliesNothing(const Server& server) {
        Model& m = usersTab(server);
        ASSERT_TRUE(session);
        showQuery("select * from users order by id");
        stageTheMix(m);
        const QString before = m.edits().stagedChangesSummary();
        const auto pending = m.edits().pendingCellEdits();
        seam->take();
        exec(scratch().db, "DELETE FROM users WHERE id = 2");  // row 1, by a second session

        m.edits().applyEdits();
        ASSERT_TRUE(applied());
        // The batch has two updates before the deletes, so the DELETE for id 2 is statement 3.
        // Both updates had already run by then and must be undone.
        EXPECT_EQ(m.edits().applyError(), "statement 3 changed 0 rows, expected 1; nothing was applied");
        EXPECT_EQ(m.edits().stagedChangesSummary(), before);
        EXPECT_EQ(m.edits().pendingCellEdits(), pending);
        // The failed batch must not leave the session inside a transaction, or later statements
        // would join it.
        EXPECT_FALSE(m.connectionState().inTransaction());
        EXPECT_TRUE(queries(tap().take()).isEmpty()) << "nothing reruns";
        const auto rows = rowsOf(scratch().db, "SELECT id, name, email FROM users ORDER BY id");
        // Seven rows because the second session's own delete stands. Without id 2, index 1 is id
        // 3, index 4 is id 6 and index 6 is id 8: the two renamed rows have their old names and
        // the row marked for deletion is still there.
        ASSERT_EQ(rows.size(), 7u);
        EXPECT_EQ(rows[1][1], QStringLiteral("Cy"));
        EXPECT_EQ(rows[4][1], QStringLiteral("Flo"));
        EXPECT_EQ(rows[6][0], QStringLiteral("8"));
        const auto events = activity();
        ASSERT_EQ(events.size(), 1);
        EXPECT_FALSE(events[0]->succeeded());
        EXPECT_EQ(events[0]->failureReason(), *m.edits().applyError());
        const auto sent = seam->take();
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].first, "FeatureFailed");
        EXPECT_EQ(sent[0].second.value("Feature"), "edit-data");
    }
};

TEST_F(ApplyOn, PostgresAppliesEverythingAsOneBatch) { appliesAsOneBatch(postgres); }
TEST_F(ApplyOn, MariaDBAppliesEverythingAsOneBatch) { appliesAsOneBatch(mariadb); }
TEST_F(ApplyOn, PostgresRowGoneMeanwhileAppliesNothing) { aRowGoneMeanwhileAppliesNothing(postgres); }
TEST_F(ApplyOn, MariaDBRowGoneMeanwhileAppliesNothing) { aRowGoneMeanwhileAppliesNothing(mariadb); }

TEST_F(EditsTest, EmptyNewRowStopsTheApplyBeforeAnythingIsSent) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select * from users order by id");
    // A valid edit stands beside the empty row, to show that the apply does not send the good part
    // alone.
    m.edits().stageCellEdit(0, "name", QStringLiteral("valid"));
    m.edits().addNewRow();
    m.edits().applyEdits();
    // The refusal happens inside the call itself, so no wait is needed: the flag is down and the
    // error is set as soon as applyEdits returns.
    EXPECT_FALSE(m.edits().applyingEdits());
    EXPECT_EQ(m.edits().applyError(), "A new row has no values; fill in at least one column or discard it.");
    EXPECT_TRUE(tap().take().isEmpty()) << "nothing sent";
    EXPECT_EQ(m.edits().stagedChangesSummary(), "1 edit \u00B7 1 new row");
    EXPECT_TRUE(activity().isEmpty());
}

// PostgreSQL text cannot hold NUL: a value with one, edited or new, stops the apply with the
// column named, before anything is sent; the same value goes whole to MariaDB.
TEST_F(EditsTest, NulInTextIsRefusedOnPostgresBeforeAnythingIsSent) {
    const QString withNul = QStringLiteral("A") + QChar(u'\0') + QStringLiteral("da");
    struct Case {
        const char* what;
        std::function<void(Model&)> stage;
        const char* column;
    };
    const Case cases[] = {
        {"an edit",
         [&](Model& m) {
             // Each case first stages a value that is fine, so a check made statement by statement
             // while sending would be caught by the empty log below.
             m.edits().stageCellEdit(1, "email", QStringLiteral("fine@x"));
             m.edits().stageCellEdit(0, "name", withNul);
         },
         "name"},
        {"a new row",
         [&](Model& m) {
             m.edits().stageCellEdit(1, "email", QStringLiteral("fine@x"));
             m.edits().addNewRow();
             m.edits().stageCellEdit(8, "id", QStringLiteral("9"));
             m.edits().stageCellEdit(8, "email", withNul);
         },
         "email"},
    };
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        showQuery("select * from users order by id");
        c.stage(m);
        m.edits().applyEdits();
        EXPECT_FALSE(m.edits().applyingEdits());
        EXPECT_EQ(m.edits().applyError(),
                  QStringLiteral("PostgreSQL text cannot hold a NUL character (column \u201C%1\u201D); "
                                 "nothing was applied.")
                      .arg(QLatin1String(c.column)));
        EXPECT_TRUE(tap().take().isEmpty()) << "nothing sent";
        // The refused changes stay staged, so they are cleared by hand before the next case stages
        // its own.
        m.edits().setPendingCellEdits({});
        m.edits().setPendingInsertRows({});
    }
    EXPECT_EQ(rowsOf(session, "select name, email from users where id in (1, 2) order by id"),
              (QList<SQLQueryResult::Row>{{QStringLiteral("Ada"), QStringLiteral("ada@x")},
                                          {QStringLiteral("Bo"), std::nullopt}}));
    EXPECT_EQ(rowsOf(session, "select count(*) from users"), (QList<SQLQueryResult::Row>{{QStringLiteral("8")}}));

    // This call replaces the fixture's tab, session and newest scratch database. From here on m
    // refers to a tab that is gone, and only my may be used.
    Model& my = usersTab(mariadb);
    ASSERT_TRUE(session);
    showQuery("select * from users order by id");
    my.edits().stageCellEdit(0, "name", withNul);
    my.edits().applyEdits();
    ASSERT_TRUE(applied());
    EXPECT_EQ(my.edits().applyError(), std::nullopt);
    // The hex digits are 41 00 64 61: A, NUL, d, a. All four bytes arrived, so the value was not
    // cut at the NUL. Reading it through hex() keeps the check itself clear of that risk.
    EXPECT_EQ(rowsOf(session, "select hex(name) from users where id = 1"),
              (QList<SQLQueryResult::Row>{{QStringLiteral("41006461")}}));
}

TEST_F(EditsTest, ServerDroppingTheSessionLeavesEverythingStaged) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select * from users order by id");
    // Asked on the tab's own session, since the backend id is needed to end exactly that
    // connection from the other one.
    const auto pid = await(session->query("SELECT pg_backend_pid()"));
    ASSERT_TRUE(pid && pid->rows && !pid->rows->empty());
    m.edits().stageCellEdit(0, "name", QStringLiteral("gone"));
    m.connectionState().setInTransaction(true);
    seam->take();
    exec(scratch().db, "SELECT pg_terminate_backend(" + *(*pid->rows)[0][0] + ")");

    m.edits().applyEdits();
    ASSERT_TRUE(applied());
    // The wording depends on how the broken connection is noticed, so the test asks only for a
    // message that is not empty.
    ASSERT_TRUE(m.edits().applyError());
    EXPECT_FALSE(m.edits().applyError()->isEmpty());
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1);
    const auto sent = seam->take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, "FeatureFailed");
    // Read through the second session, because the tab's own connection is gone.
    EXPECT_EQ(rowsOf(scratch().db, "SELECT name FROM users WHERE id = 1")[0][0], QStringLiteral("Ada"));
}

// When an apply only changes cells, the row set stays the same, so the new values are written into
// the shown result instead of asking the server again.
TEST_F(EditsTest, CellEditsArePatchedInWithoutARerun) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select id, name from users order by id");
    m.edits().stageCellEdit(3, "name", QStringLiteral("Dee"));
    m.edits().stageCellEdit(4, "name", std::nullopt);
    m.edits().applyEdits();
    ASSERT_TRUE(applied());
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_TRUE(m.edits().pendingCellEdits().isEmpty());
    const QStringList calls = tap().take();
    EXPECT_TRUE(queries(calls).isEmpty()) << "no rerun";
    ASSERT_TRUE(m.result() && m.result()->rows);
    EXPECT_EQ((*m.result()->rows)[3][1], QStringLiteral("Dee"));
    EXPECT_EQ((*m.result()->rows)[4][1], std::nullopt);
    // The copy kept with the statement must change as well, or picking this result again would
    // bring the old name back.
    EXPECT_EQ((*m.queryMode().statementResults()[0].result.rows)[3][1], QStringLiteral("Dee"));
    EXPECT_EQ(rowsOf(scratch().db, "SELECT name FROM users WHERE id = 4")[0][0], QStringLiteral("Dee"));
}

// A delete changes which rows belong to the page, so patching is not enough and the browser has to
// load it again.
TEST_F(EditsTest, BrowserReloadsItsPageAfterInsertsAndDeletes) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showTable(QStringLiteral("public"), "users", "SELECT * FROM public.users ORDER BY id");
    m.edits().toggleDiscard(0);
    m.edits().applyEdits();
    ASSERT_TRUE(applied());
    ASSERT_TRUE(waitUntil([&] { return !m.running() && m.result() && m.result()->rows; }));
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_FALSE(m.hasStagedEdits());
    // Only the first query is compared, which leaves room for others that a page load may send
    // after it.
    const QStringList sent = queries(tap().take());
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first(), m.browser().pageStatement("public.users")) << "the page is loaded again";
    EXPECT_EQ(m.result()->rows->size(), 7u);
    EXPECT_EQ(m.queryMode().statementResults().size(), 0) << "no statement reran";
}

TEST_F(EditsTest, OnlyTheAppliedResultIsReadAgain) {
    // The script wrote before it read; the person picks the INSERT's result while the apply of
    // a discarded row is under way: the INSERT is not sent again, nor anything else.
    Model& m = usersTab(postgres, {"CREATE TABLE log (n integer)"});
    ASSERT_TRUE(session);
    const QString select = QStringLiteral("select * from users order by id");
    showQuery(select);
    // This result is made up and the INSERT is not sent by the test, so log starts empty. A count
    // other than 0 later can only come from the tab sending the statement again.
    Model::StatementResult write{QUuid::createUuid(), QStringLiteral("INSERT INTO log VALUES (1)"), 1, 0.01, {}};
    write.result.ok = true;
    write.result.rowsAffected = 1;
    m.queryMode().setStatementResults({write, m.queryMode().statementResults().first()});
    m.queryMode().setSelectedResultIndex(1);
    m.edits().toggleDiscard(0);
    m.edits().applyEdits();
    ASSERT_TRUE(m.edits().applyingEdits());
    // The selection moves while the apply is under way. The rerun must be tied to the result that
    // was edited, not to whichever one is selected when the apply ends.
    m.selectResult(0);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_TRUE(queries(tap().take()).isEmpty()) << "nothing read again";
    EXPECT_EQ(rowsOf(scratch().db, "SELECT count(*) FROM log")[0][0], QStringLiteral("0"));
    EXPECT_EQ(rowsOf(scratch().db, "SELECT count(*) FROM users")[0][0], QStringLiteral("7"));

    // Picked again (still showing Ada, who is gone), the same result is read afresh after the
    // next apply.
    m.selectResult(1);
    m.edits().toggleDiscard(1);
    m.edits().applyEdits();
    ASSERT_TRUE(applied());
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_EQ(queries(tap().take()).size(), 1);
    // The reread shows six rows: the two deleted ones, ids 1 and 2, are now both missing.
    EXPECT_EQ(m.result()->rows->size(), 6u);
    EXPECT_EQ(rowsOf(scratch().db, "SELECT count(*) FROM log")[0][0], QStringLiteral("0"));

    // Another read picked meanwhile is not read in the applied one's stead either.
    QList<Model::StatementResult> results = m.queryMode().statementResults();
    // The first result becomes a harmless read. This rules out that it was skipped above only
    // because it was a write.
    results[0].sql = QStringLiteral("select count(*) from log");
    m.queryMode().setStatementResults(results);
    // After the reread, index 0 is id 3. Removing it leaves the five rows counted at the end.
    m.edits().toggleDiscard(0);
    m.edits().applyEdits();
    ASSERT_TRUE(m.edits().applyingEdits());
    m.selectResult(0);
    ASSERT_TRUE(applied());
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_TRUE(queries(tap().take()).isEmpty()) << "nothing read again";
    EXPECT_EQ(rowsOf(scratch().db, "SELECT count(*) FROM users")[0][0], QStringLiteral("5"));
}

TEST_F(EditsTest, OddNamesAreQuotedWhole) {
    // A table whose name holds a dot and a quote, beside the table its dot would point at.
    Model& m =
        usersTab(postgres, {
                               "CREATE SCHEMA we",
                               "CREATE TABLE we.\"ird\" (id integer PRIMARY KEY, v text)",
                               "INSERT INTO we.\"ird\" VALUES (1, 'other table')",
                               "CREATE TABLE \"we.ird\"\"s\" (\"i\"\"d\" integer PRIMARY KEY, \"v.a\"\"l\" text)",
                               "INSERT INTO \"we.ird\"\"s\" VALUES (1, 'a'), (2, 'b')",
                           });
    ASSERT_TRUE(session);
    // Without quoting, we.ird would mean the table ird in the schema we. The doubled quotes in the
    // SQL stand for one quote each, so the plain names are we.ird"s for the table, i"d for the key
    // and v.a"l for the other column.
    showTable(QStringLiteral("public"), "we.ird\"s", "SELECT * FROM \"we.ird\"\"s\" ORDER BY 1");
    ASSERT_EQ(targetText(), "public.we.ird\"s i\"d");
    // The value would end a string literal and start a statement of its own if it were pasted into
    // the SQL. It must come back below as plain text, with users still holding its eight rows.
    m.edits().stageCellEdit(0, "v.a\"l", QStringLiteral("x'); DROP TABLE users; --"));
    m.edits().toggleDiscard(1);
    m.edits().applyEdits();
    ASSERT_TRUE(applied());
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    EXPECT_EQ(rowsOf(scratch().db, "SELECT * FROM \"we.ird\"\"s\""),
              (QList<SQLQueryResult::Row>{{QStringLiteral("1"), QStringLiteral("x'); DROP TABLE users; --")}}));
    // The neighbouring table that a wrongly split name would have hit is unchanged.
    EXPECT_EQ(rowsOf(scratch().db, "SELECT v FROM we.ird")[0][0], QStringLiteral("other table"));
    EXPECT_EQ(rowsOf(scratch().db, "SELECT count(*) FROM users")[0][0], QStringLiteral("8"));
}

TEST_F(EditsTest, PageLoadedDuringTheApplyGetsNothingPatchedIn) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select id, name from users order by id");
    // A second session holds row 3, so the apply's UPDATE waits for it.
    const Session holder = openOn(postgres, scratch().name);
    ASSERT_TRUE(holder);
    exec(holder, "BEGIN");
    // FOR UPDATE locks the row until the transaction ends. It keeps the apply open for as long as
    // the test needs, with no timing guesses.
    exec(holder, "SELECT * FROM users WHERE id = 3 FOR UPDATE");

    m.edits().stageCellEdit(2, "name", QStringLiteral("Cyd"));
    m.edits().applyEdits();
    ASSERT_TRUE(m.edits().applyingEdits());
    // Going on only once the server reports one session waiting for a lock makes the order
    // certain: the UPDATE has been sent and cannot finish before the COMMIT. The filter on the
    // current database keeps waits elsewhere on the server out of the count.
    ASSERT_TRUE(waitUntil([&] {
        const auto r = await(scratch().db->query(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()"));
        return r && r->rows && !r->rows->empty() && (*r->rows)[0][0] == QStringLiteral("1");
    })) << "the apply waits on the held row";

    // Meanwhile another page arrives, and the grid stages more: neither belongs to the apply.
    const auto page = await(scratch().db->query("select id, name from users order by id desc"));
    ASSERT_TRUE(page && page->ok);
    // The new page is in descending order, so index 2 is now id 6, Flo. Patching by the old row
    // index would put "Cyd" in her row.
    m.setResult(*page);
    m.edits().stageCellEdit(0, "name", QStringLiteral("late"));
    // The single entry is the edit being applied; staging "late" is refused while the apply runs.
    // Row 0 of this page is id 8, so Hal's unchanged name is checked at the end.
    EXPECT_EQ(m.edits().pendingCellEdits().size(), 1);

    // Releases the row, and with it the waiting UPDATE. Nothing before this point could have let
    // the apply finish.
    exec(holder, "COMMIT");
    holder->close();
    ASSERT_TRUE(applied());
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    ASSERT_TRUE(m.result() && m.result()->rows);
    EXPECT_EQ(m.result()->rows, page->rows) << "nothing patched into the newer page";
    EXPECT_TRUE(m.edits().pendingCellEdits().isEmpty());
    EXPECT_EQ(rowsOf(scratch().db, "SELECT name FROM users WHERE id = 3")[0][0], QStringLiteral("Cyd"));
    EXPECT_EQ(rowsOf(scratch().db, "SELECT name FROM users WHERE id = 8")[0][0], QStringLiteral("Hal"));
}

TEST_F(EditsTest, CellValuesAreReadByTheRowsKey) {
    Model& m = usersTab(
        postgres, {
                      "CREATE TABLE pairs (a text, b integer, label text, PRIMARY KEY (a, b))",
                      "INSERT INTO pairs VALUES ('O''Brien', 1, 'x')",
                      "CREATE TABLE blobs (id integer PRIMARY KEY, data bytea, body text)",
                      "INSERT INTO blobs VALUES (1, decode('89504e470d0a1a0a0000000d49484452', 'hex'), 'plain text'), "
                      "(2, NULL, NULL)",
                  });
    ASSERT_TRUE(session);

    showQuery("select * from pairs");
    // The condition names both key columns, since a alone would not single out a row. The quote in
    // the text is doubled, and the integer is written as a quoted literal too, which PostgreSQL
    // converts to the column's type.
    EXPECT_EQ(m.cellValueQuery(0, "label"),
              "SELECT \"label\" FROM \"public\".\"pairs\" WHERE \"a\" = 'O''Brien' AND \"b\" = '1'");
    EXPECT_EQ(m.cellLabel(0, "label"), "public.pairs.label (a O'Brien, b 1)");
    // A row whose key is NULL (as an outer read can show it) cannot be addressed on its own.
    SQLQueryResult withNull = *m.result();
    (*withNull.rows)[0][1] = std::nullopt;
    // With b unknown the condition could match several rows, so there is no query at all. The
    // label still works and simply leaves that key out.
    m.setResult(withNull);
    EXPECT_EQ(m.cellValueQuery(0, "label"), std::nullopt);
    EXPECT_EQ(m.cellLabel(0, "label"), "public.pairs.label (a O'Brien)");

    showQuery("select * from users where id = 2");
    // The shown id is changed to 42 only in the tab's copy. The label must follow what is on show,
    // without asking the server.
    m.setResult([&] {
        SQLQueryResult r = *m.result();
        (*r.rows)[0][0] = QStringLiteral("42");
        return r;
    }());
    EXPECT_EQ(m.cellLabel(0, "email"), "public.users.email (id 42)");
    // One row is shown, so the new row has index 1. It has no key on the server yet: there is
    // nothing to query, and the label falls back to the bare column name.
    m.edits().addNewRow();
    EXPECT_EQ(m.cellValueQuery(1, "email"), std::nullopt) << "a staged new row";
    EXPECT_EQ(m.cellLabel(1, "email"), "email");

    showQuery("select id, data, body from blobs order by id");
    seam->take();
    // One read and what must follow from it: the bytes handed on, the analytics event, if there is
    // one, and the message shown to the person.
    struct Read {
        int row;
        const char* column;
        std::optional<QByteArray> bytes;
        QString event, feature, format;
        std::optional<QString> error;
    };
    // The NULL read comes last because it is the one that sets an error, while the two before it
    // expect none. The binary cell is reported as an image preview in png format, the text cell as
    // a cell view without a format.
    const Read reads[] = {
        {0, "data", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"), "FeatureUsed", "image-preview", "png",
         std::nullopt},
        {0, "body", QByteArray("plain text"), "FeatureUsed", "cell-view", QString(), std::nullopt},
        {1, "data", std::nullopt, QString(), QString(), QString(),
         QStringLiteral("That value is NULL, so there is nothing to open.")},
    };
    for (const Read& r : reads) {
        // The two layers mean different things: the outer one tells whether the callback has run,
        // the inner one whether it brought a value. A NULL cell ends as a filled outer with an
        // empty inner optional.
        std::optional<std::optional<QByteArray>> got;
        m.fetchCellValue(r.row, QString::fromLatin1(r.column), [&](std::optional<QByteArray> b) { got = b; });
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); })) << r.column;
        EXPECT_EQ(*got, r.bytes) << r.column;
        EXPECT_EQ(m.edits().applyError(), r.error) << r.column;
        const auto sent = seam->take();
        // A NULL cell opens nothing, so it counts neither as a use of the feature nor as a
        // failure.
        if (r.event.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty()) << r.column;
            continue;
        }
        ASSERT_EQ(sent.size(), 1) << r.column;
        EXPECT_EQ(sent[0].first, r.event);
        EXPECT_EQ(sent[0].second.value("Feature"), r.feature);
        EXPECT_EQ(sent[0].second.value("DatabaseType"), "postgres");
        EXPECT_EQ(sent[0].second.value("Format"), r.format);
        // A cell opened as a document is shown read-only.
        if (r.feature == u"cell-view") EXPECT_EQ(sent[0].second.value("Editable"), "false");
    }

    // The tab still holds the old metadata and builds its query for blobs, so it is the server
    // that refuses it. The callback must run all the same, with no value, or the caller would wait
    // without end.
    exec(scratch().db, "ALTER TABLE blobs RENAME TO gone");
    std::optional<std::optional<QByteArray>> got;
    m.fetchCellValue(0, "body", [&](std::optional<QByteArray> b) { got = b; });
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    ASSERT_TRUE(m.edits().applyError());
    EXPECT_TRUE(m.edits().applyError()->contains("blobs")) << m.edits().applyError()->toStdString();
    const auto sent = seam->take();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].first, "FeatureFailed");
    EXPECT_EQ(sent[0].second.value("Feature"), "cell-view");
    // The server's own words decide the class.
    EXPECT_EQ(sent[0].second.value("ErrorClass"), "missing-object");
}

// Two opens of one cell: the earlier reading, overtaken by the later one, is never handed on,
// so it cannot bring back the value the later one replaced.
TEST_F(EditsTest, ALaterReadOfACellSupersedesOneUnderWay) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select * from users where id = 1");
    // The hold has to be asked for before the read starts, and it catches only the next value
    // read; the two later reads pass freely.
    tap().holdNextValue();
    std::optional<std::optional<QByteArray>> earlier, later, other;
    m.fetchCellValue(0, "name", [&](std::optional<QByteArray> b) { earlier = b; });
    // At this point the server has already answered "Ada". Updating the row any earlier could let
    // the first read see "Ann", and the test would prove nothing.
    ASSERT_TRUE(tap().waitFor(TapLog::Hold::holding));
    exec(scratch().db, "UPDATE users SET name = 'Ann' WHERE id = 1");
    m.fetchCellValue(0, "name", [&](std::optional<QByteArray> b) { later = b; });
    m.fetchCellValue(0, "email", [&](std::optional<QByteArray> b) { other = b; });
    ASSERT_TRUE(waitUntil([&] { return later && other; }));
    EXPECT_EQ(*later, QByteArray("Ann"));
    EXPECT_EQ(*other, QByteArray("ada@x")) << "another cell is its own read";

    // The held reading ("Ada") ends; every delivery it posted is taken before looking.
    tap().release();
    ASSERT_TRUE(tap().waitFor(TapLog::Hold::ended));
    ASSERT_TRUE(CoreCallExecutor::shared().pool().waitForDone(120000));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(earlier.has_value()) << (earlier && *earlier ? earlier->value().toStdString() : "none");
    EXPECT_EQ(m.edits().applyError(), std::nullopt);
    tap().reset();

    // The same cell read again afterwards is handed on as before.
    std::optional<std::optional<QByteArray>> again;
    // Being superseded concerns only the reading that was overtaken and leaves no lasting mark on
    // the cell.
    m.fetchCellValue(0, "name", [&](std::optional<QByteArray> b) { again = b; });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_EQ(*again, QByteArray("Ann"));
}

// A reading that ends after its tab has closed is dropped with the tab: nothing is handed on
// and nothing touches the closed tab.
TEST_F(EditsTest, AReadEndingAfterItsTabClosedIsDropped) {
    Model& m = usersTab(postgres);
    ASSERT_TRUE(session);
    showQuery("select * from users where id = 1");
    tap().holdNextValue();
    bool handed = false;
    m.fetchCellValue(0, "name", [&](std::optional<QByteArray>) { handed = true; });
    ASSERT_TRUE(tap().waitFor(TapLog::Hold::holding));
    // Destroys the tab while its read is still held on a worker, so m must not be used below. The
    // fixture keeps its own hold on the session, and handed lives until the test ends, so a wrong
    // delivery would show up there.
    model.reset();
    tap().release();
    ASSERT_TRUE(tap().waitFor(TapLog::Hold::ended));
    ASSERT_TRUE(CoreCallExecutor::shared().pool().waitForDone(120000));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(handed);
}

TEST_F(EditsTest, PostgresFollowsForeignKeysWithOneQuery) {
    Scratch& scratch = scratchOn(postgres);
    ASSERT_TRUE(scratch.db);
    runAll(
        scratch.db,
        {
            "CREATE SCHEMA sales",
            "CREATE TABLE sales.customers (id integer PRIMARY KEY, name text)",
            "CREATE TABLE sales.orders (id integer PRIMARY KEY, customer_id integer REFERENCES sales.customers (id))",
            "CREATE TABLE customers (id integer PRIMARY KEY, name text UNIQUE)",
            "INSERT INTO customers VALUES (1, 'O''Brien'), (2, 'Ann')",
            "CREATE TABLE invoices (id integer PRIMARY KEY, customer_name text REFERENCES customers (name))",
            "CREATE TABLE pairs (a integer, b integer, PRIMARY KEY (a, b))",
            "INSERT INTO pairs VALUES (1, 5), (2, 6)",
            "CREATE TABLE lines (id integer PRIMARY KEY, pa integer, pb integer, "
            "FOREIGN KEY (pa, pb) REFERENCES pairs (a, b))",
        });
    // Opened only now, because the foreign keys must exist when the metadata is loaded.
    Model& m = openTab(postgres, scratch);

    showTable(QStringLiteral("sales"), "orders", "SELECT * FROM sales.orders");
    // The public schema has a customers table too, so the target has to carry the schema of the
    // table actually referenced.
    EXPECT_EQ(m.foreignKeyTargets(), (QHash<QString, QString>{{"customer_id", "sales.customers.id"}}));
    showTable(QStringLiteral("public"), "lines", "SELECT * FROM lines");
    // In a key of two columns each one is paired by position: pa with a and pb with b.
    EXPECT_EQ(m.foreignKeyTargets(), (QHash<QString, QString>{{"pa", "public.pairs.a"}, {"pb", "public.pairs.b"}}));

    m.followForeignKey("pb", std::nullopt);
    EXPECT_EQ(m.mode(), Model::DetailMode::content) << "a NULL value leads nowhere";
    // Only the clicked column goes into the condition, although the key has two columns. With the
    // rows (1, 5) and (2, 6), the value 6 finds exactly one.
    m.followForeignKey("pb", QStringLiteral("6"));
    EXPECT_EQ(m.queryMode().query(), "SELECT * FROM \"public\".\"pairs\" WHERE \"b\" = '6'")
        << "the second column queries b";
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    ASSERT_TRUE(m.result() && m.result()->rows);
    EXPECT_EQ(m.result()->rows->size(), 1u);

    showTable(QStringLiteral("public"), "invoices", "SELECT * FROM invoices");
    m.followForeignKey("customer_name", QStringLiteral("O'Brien"));
    EXPECT_EQ(m.mode(), Model::DetailMode::query);
    EXPECT_EQ(m.queryMode().query(), "SELECT * FROM \"public\".\"customers\" WHERE \"name\" = 'O''Brien'");
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    // showTable emptied the log before this step, so the earlier query on pairs does not count.
    // Following a key costs one statement, with no lookup before it.
    EXPECT_EQ(queries(tap().take()), QStringList{m.queryMode().query()});
    ASSERT_TRUE(m.result() && m.result()->rows && m.result()->rows->size() == 1u);
    EXPECT_EQ((*m.result()->rows)[0][0], QStringLiteral("1"));
    EXPECT_EQ(m.queryMode().statementResults().size(), 1);
}

TEST_F(EditsTest, MariaDBFollowedValueStaysOneLiteral) {
    Scratch& scratch = scratchOn(mariadb);
    ASSERT_TRUE(scratch.db);
    // The C++ text holds one backslash before the quote. MariaDB by default reads a backslash in a
    // literal as an escape, so doubling the quote alone gives 'x\'', where \' is a character and
    // the next quote closes the literal; the DROP would then be read as SQL. The backslash has to
    // be doubled as well.
    const QString hostile = QStringLiteral("x\\'; DROP TABLE t; --");
    runAll(scratch.db, {
                           "CREATE TABLE t (n integer)",
                           "INSERT INTO t VALUES (1)",
                           "CREATE TABLE customers (id integer PRIMARY KEY, name varchar(60) UNIQUE)",
                           "INSERT INTO customers VALUES (1, 'x\\\\''; DROP TABLE t; --')",
                           "CREATE TABLE invoices (id integer PRIMARY KEY, customer_name varchar(60), "
                           "FOREIGN KEY (customer_name) REFERENCES customers (name))",
                       });
    // Confirms that the stored name equals the C++ value after both layers of escaping, so the
    // search below looks for something that exists.
    ASSERT_EQ(rowsOf(scratch.db, "SELECT name FROM customers")[0][0], hostile);
    Model& m = openTab(mariadb, scratch);
    showTable(std::nullopt, "invoices", "SELECT * FROM invoices");
    EXPECT_EQ(m.foreignKeyTargets(), (QHash<QString, QString>{{"customer_name", "customers.name"}}));

    m.followForeignKey("customer_name", hostile);
    ASSERT_TRUE(waitUntil([&] { return !m.running(); }));
    const QStringList sent = queries(tap().take());
    ASSERT_EQ(sent.size(), 1) << sent.join(" ;; ").toStdString();
    // Both characters are doubled: the backslash becomes two and the quote becomes two, so the
    // whole value stays inside one literal.
    EXPECT_EQ(sent.first(), "SELECT * FROM `customers` WHERE `name` = 'x\\\\''; DROP TABLE t; --'");
    ASSERT_TRUE(m.result() && m.result()->rows) << m.result()->error.value_or("").toStdString();
    EXPECT_EQ(m.result()->rows->size(), 1u) << "the stored value itself is found";
    // The count itself does not matter here: the query gives its one row only if the table t still
    // exists.
    EXPECT_EQ(rowsOf(scratch.db, "SELECT count(*) FROM t").size(), 1u) << "t survives";
}

}  // namespace tab_edits_peers_test
