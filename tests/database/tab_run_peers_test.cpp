// A database tab running its editor's text on PostgreSQL and MariaDB: the read-only refusal and
// the tricks that try to get past it, the statement loop and which result is shown, Stop, the
// transaction flag, and what a run leaves in the activity feed, the history and analytics.
#include "PeerSessions.h"
#include "SessionAwait.h"
#include "TabRunFixture.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/session/SqlSession.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tab_run_peers_test {

using orveltest::await;
using orveltest::waitUntil;
using Model = DatabaseTabModel;
using Session = std::shared_ptr<const SQLSession>;

const QString kWrites = QStringLiteral("Shop DB is read-only. Change Access in the connection editor to allow writes.");
const QString kOneAtATime = QStringLiteral("Shop DB is read-only, so statements run one at a time. Run them one by "
                                           "one, or change Access in the connection editor.");

// A tab on a peer whose session is writable at the server, so only the tab's own check stands
// between a refused text and the data; a table of the test's own with three rows.
class RunOnServer : public orveltest::TabRunFixture {
protected:
    void open(SQLEngine engine, const char* peer, const QString& kindRaw) {
        this->engine = engine;
        this->peer = peer;
        admin = orveltest::openPeerSession(engine, peer);
        ASSERT_TRUE(admin);
        kind = kindRaw;
        exec("DROP TABLE IF EXISTS " + table);
        exec("DROP TABLE IF EXISTS " + table + "_copy");
        exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, name varchar(40))");
        exec("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    }
    void TearDown() override {
        if (admin) {
            await(admin->query("DROP TABLE IF EXISTS " + table));
            await(admin->query("DROP TABLE IF EXISTS " + table + "_copy"));
            admin->close();
        }
        orveltest::TabRunFixture::TearDown();
    }
    void exec(const QString& sql) { orveltest::execOrFail(admin, sql); }
    qint64 rowCount() {
        const auto n = await(admin->count("SELECT COUNT(*) FROM " + table));
        return n && *n ? **n : -1;
    }
    // A tab with a session of its own (a tab closes its session when it goes).
    std::unique_ptr<Model> tab(Connection& c) {
        auto m = std::make_unique<Model>(c);
        m->connectionState().setSession(orveltest::openPeerSession(engine, peer));
        EXPECT_TRUE(m->connectionState().session());
        return m;
    }
    QString t(QString sql) const { return sql.replace(QStringLiteral("$T"), table); }

    Session admin;
    SQLEngine engine = SQLEngine::postgres;
    const char* peer = "postgres";
    QString kind;
    const QString table = QStringLiteral("orvel_run_%1").arg(getpid());
};

// What a refusal must leave alone, taken before and compared after.
struct Untouched {
    bool running, inTransaction;
    int browseGeneration;
    std::optional<QString> applyError;
    qsizetype cellEdits;
    explicit Untouched(const Model& m)
        : running(m.running()),
          inTransaction(m.connectionState().inTransaction()),
          browseGeneration(m.browser().browseGeneration()),
          applyError(m.edits().applyError()),
          cellEdits(m.edits().pendingCellEdits().size()) {}
    bool operator==(const Untouched&) const = default;
};

void expectRefused(const Model& m, const QString& statement, const QString& message) {
    ASSERT_EQ(m.queryMode().statementResults().size(), 1);
    const auto& r = m.queryMode().statementResults().first();
    EXPECT_EQ(r.sql, statement);
    EXPECT_EQ(r.elapsed, 0.0);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(r.result.error, message);
    EXPECT_FALSE(r.result.rows || r.result.columns || r.result.rowsAffected);
    EXPECT_EQ(m.queryMode().selectedResultIndex(), 0);
    ASSERT_TRUE(m.result());
    EXPECT_EQ(m.result()->error, message);
    EXPECT_EQ(m.queryMode().queryResultsMode(), DatabaseTab::QueryResultsMode::messages);
}

TEST_F(RunOnServer, ReadOnlyRefusesWritesAndEveryTrickOnPostgreSQL) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind, "readOnly");
    struct Case {
        QString script;
        QString refused;  // empty: it runs
        QString message;
    };
    const QList<Case> cases = {
        {"UPDATE $T SET name = 'x'", "UPDATE $T SET name = 'x'", kWrites},
        {"SELECT 1; UPDATE $T SET name = 'x'", "UPDATE $T SET name = 'x'", kWrites},
        {"SELECT 1; BEGIN", "BEGIN", kOneAtATime},
        {"SELECT 1; BEGIN; SET x = 1", "BEGIN", kOneAtATime},
        {"-- x\r\nDELETE FROM $T", "-- x\r\nDELETE FROM $T", kWrites},
        {"WITH d AS (DELETE FROM $T RETURNING *) SELECT * FROM d",
         "WITH d AS (DELETE FROM $T RETURNING *) SELECT * FROM d", kWrites},
        {"EXPLAIN ANALYZE DELETE FROM $T", "EXPLAIN ANALYZE DELETE FROM $T", kWrites},
        {"SELECT * INTO $T_copy FROM $T", "SELECT * INTO $T_copy FROM $T", kWrites},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
         "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", kWrites},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(t(k.script).toStdString());
        auto m = tab(*c);
        m->edits().setPendingCellEdits({{GridCellKey{0, "name"}, QStringLiteral("z")}});
        m->edits().setApplyError(QStringLiteral("earlier"));
        m->connectionState().setInTransaction(true);
        const Untouched before(*m);
        QSignalSpy running(m.get(), &Model::runningChanged);
        m->queryMode().setQuery(t(k.script));
        m->queryMode().runQuery();
        expectRefused(*m, t(k.refused), k.message);
        EXPECT_EQ(Untouched(*m), before);
        EXPECT_EQ(running.count(), 0);
        EXPECT_EQ(rowCount(), 3);
    }
    // Nothing of a refusal is remembered anywhere.
    EXPECT_TRUE(historyOf(*c).isEmpty());
    EXPECT_TRUE(activity().isEmpty());
    EXPECT_TRUE(seam->sent("QueryExecuted").isEmpty());

    // Reads run; a trailing comment is not sent as a statement of its own.
    for (const QString& script : {QStringLiteral("SELECT 1"), QStringLiteral("SELECT 1; -- note")}) {
        SCOPED_TRACE(script.toStdString());
        auto m = tab(*c);
        ASSERT_TRUE(run(*m, script));
        ASSERT_EQ(m->queryMode().statementResults().size(), 1);
        EXPECT_EQ(m->queryMode().statementResults().first().sql, QStringLiteral("SELECT 1"));
        EXPECT_TRUE(m->result() && m->result()->ok);
        EXPECT_EQ(m->queryMode().queryResultsMode(), DatabaseTab::QueryResultsMode::results);
    }
    EXPECT_EQ(seam->sent("QueryExecuted").size(), 2);
}

// EXECUTE on a read-only tab runs a read its own session prepared; a write prepared there while
// the connection allowed writes, a name prepared elsewhere and a dropped name stay refused.
TEST_F(RunOnServer, ReadOnlyExecutesOnlyReadsItsSessionPreparedOnPostgreSQL) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind, "readOnly");
    auto m = tab(*c);
    const auto ranFine = [&](const QString& sql) {
        SCOPED_TRACE(t(sql).toStdString());
        ASSERT_TRUE(run(*m, t(sql)));
        ASSERT_EQ(m->queryMode().statementResults().size(), 1);
        EXPECT_FALSE(m->queryMode().statementResults().first().result.error)
            << qPrintable(m->queryMode().statementResults().first().result.error.value_or(QString()));
    };
    ranFine("PREPARE orvel_r (int) AS SELECT name FROM $T WHERE id = $1");
    ranFine("EXECUTE orvel_r(2)");
    ASSERT_TRUE(m->result() && m->result()->rows);
    ASSERT_EQ(m->result()->rows->size(), 1u);
    EXPECT_EQ((*m->result()->rows)[0][0], QStringLiteral("b"));

    // A write prepared on the same server session while writes were allowed.
    c->setAccessModeRaw("readWrite");
    ranFine("PREPARE orvel_w AS DELETE FROM $T");
    ranFine("DEALLOCATE orvel_r");
    ranFine("PREPARE orvel_r AS UPDATE $T SET name = 'x'");
    c->setAccessModeRaw("readOnly");
    for (const char* statement : {"EXECUTE orvel_w", "EXECUTE orvel_r", "EXECUTE orvel_never"}) {
        SCOPED_TRACE(statement);
        m->queryMode().setQuery(QString::fromLatin1(statement));
        m->queryMode().runQuery();
        expectRefused(*m, QString::fromLatin1(statement), kWrites);
        EXPECT_EQ(rowCount(), 3);
    }
    // Another tab's session holds none of these names.
    auto other = tab(*c);
    other->queryMode().setQuery(QStringLiteral("EXECUTE orvel_r"));
    other->queryMode().runQuery();
    expectRefused(*other, QStringLiteral("EXECUTE orvel_r"), kWrites);
    EXPECT_EQ(await(admin->count("SELECT COUNT(*) FROM " + table + " WHERE name = 'x'")).value_or(std::nullopt),
              std::optional<qint64>(0));
}

TEST_F(RunOnServer, ReadOnlyRefusesMariaDBTricksAndAgentsReadOnlyWrites) {
    open(SQLEngine::mysql, "mariadb", "mysql");
    auto c = connection(kind, "readOnly");
    for (const QString& script :
         {QStringLiteral("/*! DELETE FROM $T */"), QStringLiteral("SET SESSION TRANSACTION READ WRITE"),
          QStringLiteral("START TRANSACTION READ WRITE"), QStringLiteral("# x\nDELETE FROM $T")}) {
        SCOPED_TRACE(t(script).toStdString());
        auto m = tab(*c);
        ASSERT_TRUE(run(*m, t(script)));
        ASSERT_EQ(m->queryMode().statementResults().size(), 1);
        EXPECT_EQ(m->result()->error, kWrites);
        EXPECT_EQ(rowCount(), 3);
    }
    // An unknown access text reads as read-only.
    c->setAccessModeRaw(QStringLiteral("bogus"));
    {
        auto m = tab(*c);
        ASSERT_TRUE(run(*m, t("UPDATE $T SET name = 'x'")));
        EXPECT_EQ(m->result()->error, kWrites);
    }
    // agentsReadOnly restricts automation only: the person's UPDATE runs.
    c->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
    auto m = tab(*c);
    ASSERT_TRUE(run(*m, t("UPDATE $T SET name = 'x' WHERE id = 1")));
    ASSERT_EQ(m->queryMode().statementResults().size(), 1);
    EXPECT_TRUE(m->result()->ok) << m->result()->error.value_or("").toStdString();
    EXPECT_EQ(m->result()->rowsAffected, 1);
    EXPECT_EQ(m->queryMode().queryResultsMode(), DatabaseTab::QueryResultsMode::results);
}

// SET STATEMENT … FOR runs its statement as that statement alone would: a file write behind it
// is refused, with an account that may write files, and no file appears.
TEST_F(RunOnServer, ReadOnlyJudgesTheStatementBehindSetStatementOnMariaDB) {
    open(SQLEngine::mysql, "mariadb", "mysql");
    auto c = connection(kind, "readOnly");
    const auto folder =
        await(admin->query(QStringLiteral("SELECT COALESCE(NULLIF(@@secure_file_priv, ''), @@tmpdir)")));
    ASSERT_TRUE(folder && folder->ok && folder->rows && !folder->rows->empty());
    const QString dir = SQLSession::QueryResult::cellText(folder->rows->front(), 0);
    const QString grants = QStringLiteral("SELECT COUNT(*) FROM information_schema.user_privileges WHERE "
                                          "privilege_type = 'FILE' AND grantee = CONCAT(\"'\", "
                                          "SUBSTRING_INDEX(CURRENT_USER(), '@', 1), \"'@'\", "
                                          "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), \"'\")");
    const auto canWriteFiles = await(admin->count(grants));
    ASSERT_TRUE(canWriteFiles && *canWriteFiles && **canWriteFiles == 1) << "the peer's account needs FILE";
    for (const char* into : {"OUTFILE", "DUMPFILE"}) {
        const QString file = dir + QStringLiteral("/orvel-guard-%1-%2").arg(getpid()).arg(QLatin1String(into));
        const QString script =
            QStringLiteral("SET STATEMENT max_statement_time=100 FOR SELECT 'x' INTO %1 '%2'").arg(into, file);
        SCOPED_TRACE(script.toStdString());
        auto m = tab(*c);
        ASSERT_TRUE(run(*m, script));
        expectRefused(*m, script, kWrites);
        // The server would have written it by now; nothing was sent.
        const auto written = await(admin->count(QStringLiteral("SELECT LOAD_FILE('%1') IS NOT NULL").arg(file)));
        ASSERT_TRUE(written && *written);
        EXPECT_EQ(**written, 0);
    }
    // The same form around a read runs.
    auto m = tab(*c);
    ASSERT_TRUE(run(*m, QStringLiteral("SET STATEMENT max_statement_time=100 FOR SELECT 1")));
    ASSERT_TRUE(m->result());
    EXPECT_TRUE(m->result()->ok) << m->result()->error.value_or("").toStdString();
}

// PostgreSQL's large-object writers change the database even in a read-only transaction.
TEST_F(RunOnServer, ReadOnlyRefusesLargeObjectWritersOnPostgreSQL) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind, "readOnly");
    const QString objects = QStringLiteral("SELECT COUNT(*) FROM pg_catalog.pg_largeobject_metadata");
    const auto countBefore = await(admin->count(objects));
    ASSERT_TRUE(countBefore && *countBefore);
    for (const QString& script :
         {QStringLiteral("SELECT lo_create(0)"), QStringLiteral("SELECT lo_creat(-1)"),
          QStringLiteral("SELECT LO_FROM_BYTEA(0, 'x')"),
          QStringLiteral("SELECT pg_catalog.lo_import('/etc/hostname')"), QStringLiteral("SELECT lo_unlink(1)"),
          QStringLiteral("SELECT lo_put(1, 0, 'x')"), QStringLiteral("SELECT lo_truncate(lo_open(1, 131072), 0)"),
          QStringLiteral("SELECT lowrite(0, 'x')"), QStringLiteral("SELECT \"lo_export\"(1, '/tmp/x')"),
          QStringLiteral("SELECT query_to_xml('SELECT lo_' || 'create(0)', true, true, '')")}) {
        SCOPED_TRACE(script.toStdString());
        auto m = tab(*c);
        ASSERT_TRUE(run(*m, script));
        expectRefused(*m, script, kWrites);
    }
    const auto countAfter = await(admin->count(objects));
    ASSERT_TRUE(countAfter && *countAfter);
    EXPECT_EQ(**countAfter, **countBefore);
    // Reading a large object's functions that only read still runs.
    auto m = tab(*c);
    ASSERT_TRUE(run(*m, QStringLiteral("SELECT lo_get(0) IS NULL")));
    ASSERT_TRUE(m->result());
    EXPECT_TRUE(m->result()->error.has_value()) << "no large object 0: the server answers, the guard let it through";
    EXPECT_NE(m->result()->error.value_or(""), kWrites);
}

// A long text is split and checked on a worker: runQuery returns before either is done, and
// the outcome is the one a short text gets.
TEST_F(RunOnServer, LongTextsAreSplitAndCheckedOffTheGuiThread) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind, "readOnly");
    const QString filler = QString(DatabaseQueryModel::kRunCheckOffThread, u'x');
    struct Case {
        QString script;
        std::optional<QString> refused;  // none: it runs
    };
    const QList<Case> cases = {
        {"SELECT length('" + filler + "')", std::nullopt},
        {"SELECT 1 /* " + filler + " */; DELETE FROM $T", "DELETE FROM $T"},
        {"SELECT '" + filler + "'; SELECT 2", "SELECT 2"},
    };
    for (const Case& k : cases) {
        auto m = tab(*c);
        QSignalSpy results(&m.get()->queryMode(), &DatabaseQueryModel::statementResultsChanged);
        m->queryMode().setQuery(t(k.script));
        m->queryMode().runQuery();
        EXPECT_TRUE(m->queryMode().preparingRun());
        EXPECT_EQ(results.count(), 0) << "nothing decided on the calling thread";
        m->queryMode().runQuery();  // a second Run while the first is prepared starts nothing of its own
        ASSERT_TRUE(waitUntil([&] { return !m->queryMode().preparingRun() && !m->running(); }));
        ASSERT_EQ(m->queryMode().statementResults().size(), 1);
        if (k.refused) {
            EXPECT_EQ(m->queryMode().statementResults().first().sql, t(*k.refused));
            EXPECT_EQ(m->result()->error, k.refused->startsWith("DELETE") ? kWrites : kOneAtATime);
        } else {
            EXPECT_TRUE(m->result() && m->result()->ok) << m->result()->error.value_or("").toStdString();
        }
    }
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(seam->sent("QueryExecuted").size(), 1);
}

TEST_F(RunOnServer, TheLoopStopsAtTheFirstErrorAndPicksTheShownResult) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind);
    struct Case {
        QString script;
        int results;
        int selected;
        qint64 rowsAfter;
    };
    const QList<Case> cases = {
        // The failing second ends the run: the INSERT after it never reaches the server.
        {"SELECT 1; SELECT * FROM no_such_table_here; INSERT INTO $T VALUES (9, 'z')", 2, 1, 3},
        // The first row set is shown; an empty row set counts.
        {"SELECT 1; UPDATE $T SET name = 'x' WHERE id = 1", 2, 0, 3},
        {"UPDATE $T SET name = 'y' WHERE id = 1; SELECT * FROM $T WHERE id = 0", 2, 1, 3},
        // Without rows or errors, the last.
        {"UPDATE $T SET name = 'x' WHERE id = 1; UPDATE $T SET name = 'y' WHERE id = 2", 2, 1, 3},
        {"INSERT INTO $T VALUES (4, 'd'); SELECT 1", 2, 1, 4},
    };
    auto m = tab(*c);
    for (const Case& k : cases) {
        SCOPED_TRACE(t(k.script).toStdString());
        // Staged edits and an apply error go when a run starts, whatever its outcome.
        m->edits().setPendingInsertRows({{QStringLiteral("7"), std::nullopt}});
        m->edits().setApplyError(QStringLiteral("earlier"));
        const int generation = m->browser().browseGeneration();
        ASSERT_TRUE(run(*m, t(k.script)));
        EXPECT_EQ(m->queryMode().statementResults().size(), k.results);
        EXPECT_EQ(m->queryMode().selectedResultIndex(), k.selected);
        ASSERT_TRUE(m->result());
        EXPECT_EQ(m->result()->error, m->queryMode().statementResults().at(k.selected).result.error);
        EXPECT_EQ(m->result()->rows.has_value(),
                  m->queryMode().statementResults().at(k.selected).result.rows.has_value());
        EXPECT_TRUE(m->edits().pendingInsertRows().isEmpty());
        EXPECT_FALSE(m->edits().applyError());
        EXPECT_EQ(m->browser().browseGeneration(), generation + 1);
        EXPECT_EQ(rowCount(), k.rowsAfter);
        for (const auto& r : m->queryMode().statementResults()) EXPECT_GE(r.elapsed, 0.0);
    }
    EXPECT_EQ(m->queryMode().statementResults().at(0).line, 1);

    // White space and semicolons only: nothing at all happens.
    const auto shown = m->queryMode().statementResults().first().id;
    QSignalSpy anything(m.get(), &Model::runningChanged);
    QSignalSpy results(&m.get()->queryMode(), &DatabaseQueryModel::statementResultsChanged);
    m->queryMode().setQuery(QStringLiteral(" ;\n ; \t;"));
    m->queryMode().runQuery();
    EXPECT_EQ(anything.count() + results.count(), 0);
    EXPECT_EQ(m->queryMode().statementResults().first().id, shown);
    // One history entry per executed statement, one analytics event per run.
    EXPECT_EQ(historyOf(*c).size(), 10);
    EXPECT_EQ(seam->sent("QueryExecuted").size(), cases.size());
}

TEST_F(RunOnServer, StopEndsTheRunAndTransactionsShowWhileItRuns) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind);
    auto m = tab(*c);
    m->queryMode().setQuery(t("SELECT pg_sleep(30) AS $T; INSERT INTO $T VALUES (8, 'late')"));
    m->queryMode().runQuery();
    ASSERT_TRUE(m->running());
    // Stop once the server is really inside this tab's own sleep: a sleep of another test
    // running alongside must not let the cancel go out before this one is there.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto n = await(admin->count(t("SELECT COUNT(*) FROM pg_stat_activity WHERE query LIKE "
                                                "'SELECT pg_sleep(30) AS $T%' AND state = 'active' "
                                                "AND pid <> pg_backend_pid()")));
            return n && *n && **n > 0;
        },
        60000));
    m->connectionState().session()->cancel();
    ASSERT_TRUE(waitUntil([&] { return !m->running(); }, 60000));
    ASSERT_EQ(m->queryMode().statementResults().size(), 1);
    EXPECT_EQ(m->queryMode().selectedResultIndex(), 0);
    EXPECT_TRUE(m->result()->error);
    EXPECT_LT(m->queryMode().statementResults().first().elapsed, 30.0);
    EXPECT_EQ(rowCount(), 3);

    // BEGIN, a write, COMMIT: the flag goes up and down during the run.
    QList<bool> states;
    QObject::connect(&m.get()->connectionState(), &DatabaseConnectionState::inTransactionChanged,
                     [&] { states.append(m->connectionState().inTransaction()); });
    ASSERT_TRUE(run(*m, t("BEGIN; INSERT INTO $T VALUES (5, 'e'); COMMIT")));
    EXPECT_EQ(states, (QList<bool>{true, false}));
    EXPECT_EQ(rowCount(), 4);
    // A failure inside a transaction leaves it open on the server, and the tab says so.
    states.clear();
    ASSERT_TRUE(run(*m, t("BEGIN; INSERT INTO $T VALUES (5, 'dup')")));
    EXPECT_TRUE(m->connectionState().inTransaction());
    ASSERT_TRUE(run(*m, QStringLiteral("ROLLBACK")));
    EXPECT_FALSE(m->connectionState().inTransaction());
}

TEST_F(RunOnServer, ActivityRowsForWritesWithLiteralsAndSecretsHidden) {
    open(SQLEngine::mysql, "mariadb", "mysql");
    auto c = connection(kind);
    auto m = tab(*c);
    ASSERT_TRUE(run(*m, t("SELECT * FROM $T")));
    EXPECT_TRUE(activity().isEmpty());

    ASSERT_TRUE(run(*m, t("UPDATE $T SET name = 'Ada'  -- c")));
    ASSERT_TRUE(run(*m, QStringLiteral("ALTER USER orvel_no_such_user IDENTIFIED BY pw9")));
    ASSERT_TRUE(run(*m, QStringLiteral("ALTER USER \"orvel_no_such_user\" IDENTIFIED BY \"pw9\"")));
    const QList<ActivityEvent*> rows = activity();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->categoryRaw(), QStringLiteral("query"));
    EXPECT_EQ(rows[0]->action(), QStringLiteral("UPDATE"));
    EXPECT_EQ(rows[0]->detail(), t("UPDATE $T SET name = '…'"));
    EXPECT_EQ(rows[0]->connectionName(), QStringLiteral("Shop DB"));
    EXPECT_EQ(rows[0]->count(), 3);
    EXPECT_TRUE(rows[0]->succeeded());
    EXPECT_TRUE(rows[0]->failureReason().isEmpty());
    for (ActivityEvent* failed : {rows[1], rows[2]}) {
        SCOPED_TRACE(failed->detail().toStdString());
        EXPECT_EQ(failed->action(), QStringLiteral("ALTER"));
        EXPECT_FALSE(failed->detail().contains(QStringLiteral("pw9")));
        EXPECT_FALSE(failed->succeeded());
        EXPECT_FALSE(failed->failureReason().isEmpty());
    }
    EXPECT_EQ(rows[2]->failureReason(), m->queryMode().statementResults().first().result.error.value_or("-"));

    // Without the library's container nothing is written (and nothing breaks).
    ActivityEvent::setSharedContainer(nullptr);
    ASSERT_TRUE(run(*m, t("UPDATE $T SET name = 'b' WHERE id = 2")));
    EXPECT_TRUE(m->result()->ok);
    ActivityEvent::setSharedContainer(container.get());
    EXPECT_EQ(activity().size(), 3);
}

// Every run that executed something sends one event built from its first statement and its
// outcomes; a failing run too.
TEST_F(RunOnServer, OneAnalyticsEventPerRun) {
    open(SQLEngine::postgres, "postgres", "postgres");
    auto c = connection(kind);
    auto m = tab(*c);
    struct Case {
        QString script;
        QString outcome;
    };
    const QList<Case> cases = {{"  SELECT * FROM $T; UPDATE $T SET name = 'q' WHERE id = 1", "ok"},
                               {"SELECT 1; SELECT * FROM no_such_table_here", "failed"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script.toStdString());
        const qsizetype before = seam->sent("QueryExecuted").size();
        ASSERT_TRUE(run(*m, t(k.script)));
        const auto events = seam->sent("QueryExecuted");
        ASSERT_EQ(events.size(), before + 1);
        QList<QueryAnalytics::StatementOutcome> outcomes;
        for (const auto& r : m->queryMode().statementResults())
            outcomes.append({r.result.error, r.result.cancelled, r.result.columns && !r.result.columns->isEmpty(),
                             r.result.rows ? qint64(r.result.rows->size()) : 0});
        EXPECT_EQ(events.last(), QueryAnalytics::statementParameters(
                                     "postgres", false, m->queryMode().statementResults().first().sql, outcomes));
        EXPECT_EQ(events.last().value("Outcome"), k.outcome);
        EXPECT_EQ(events.last().value("DatabaseType"), QStringLiteral("postgres"));
    }
    EXPECT_EQ(seam->sent("QueryExecuted").last().value("ErrorClass"), QStringLiteral("missing-object"));
}

}  // namespace tab_run_peers_test
