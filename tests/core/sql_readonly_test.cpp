// Read-only handles ("readonly=1" in the option text): every pool connection opens read-only on
// each engine that has such a switch, also when a lost session is opened again, and one text
// runs one statement at most. Read-write handles keep their several statements per text.
#include "SqlExecSupport.h"
#include "support/Peers.h"

#include <duckdb.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sql_readonly_test {

using namespace sqltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool mentions(const Reply& r, const std::string& text) { return r.error().find(text) != std::string::npos; }

// A fresh folder under the test's home for database files.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ("readonly-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Both refusals of a read-only handle: two statements in one text, on the pinned session and on
// the pool; one statement with a trailing ";" still runs.
void expectOneStatementPerText(int64_t h) {
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "catalog" : "query");
        const Reply two = pooled ? catalog(h, "SELECT 1; SELECT 2") : query(h, "SELECT 1; SELECT 2");
        EXPECT_FALSE(two.ok()) << two.text;
        const Reply one = pooled ? catalog(h, "SELECT 1;") : query(h, "SELECT 1;");
        EXPECT_TRUE(one.ok()) << one.text;
        EXPECT_EQ(one["rows"], Json::parse(R"([["1"]])"));
    }
    const Reply executed = exec(h, "SELECT 1; SELECT 2");
    EXPECT_FALSE(executed.ok()) << executed.text;
}

// The statement is refused on the pinned session and on the pool, the refusal naming `named`
// and saying why; a transaction it left open is rolled back.
void expectRefused(int64_t ro, const std::string& sql, const std::string& named) {
    for (const Reply& r : {query(ro, sql), catalog(ro, sql)}) {
        EXPECT_FALSE(r.ok()) << r.text;
        EXPECT_TRUE(mentions(r, named)) << r.text;
        EXPECT_TRUE(mentions(r, "this connection is read-only")) << r.text;
        if (r.json.value("inTransaction", false)) exec(ro, "ROLLBACK");
    }
}

// A read-write and a read-only handle to the MariaDB peer's database.
std::pair<int64_t, int64_t> openMaria() {
    const auto p = orveltest::requirePeer("mariadb");
    const auto open = [&](const std::string& tls) {
        return connect("mysql", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(), tls);
    };
    return {open("require"), open("require;readonly=1")};
}

class PostgresReadOnly : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = orveltest::requirePeer("postgres");
        const auto open = [&](const std::string& tls) {
            return connect("postgres", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(),
                           tls);
        };
        rw_ = open("require");
        ro_ = open("require;readonly=1");
        ASSERT_GT(rw_, 0);
        ASSERT_GT(ro_, 0);
        ASSERT_TRUE(exec(rw_, "DROP TABLE IF EXISTS ro_pg").ok());
        ASSERT_TRUE(exec(rw_, "CREATE TABLE ro_pg (a int)").ok());
        ASSERT_TRUE(exec(rw_, "INSERT INTO ro_pg VALUES (0)").ok());
    }
    void TearDown() override {
        exec(rw_, "DROP TABLE IF EXISTS ro_pg");
        QXSQLClose(ro_);
        QXSQLClose(rw_);
    }
    int64_t rw_ = 0, ro_ = 0;
};

TEST_F(PostgresReadOnly, WritesAreRefusedAlsoAfterTheSessionIsReestablished) {
    const std::string refused = "cannot execute UPDATE in a read-only transaction";
    EXPECT_TRUE(mentions(exec(ro_, "UPDATE ro_pg SET a = 1"), refused));
    EXPECT_TRUE(mentions(catalog(ro_, "UPDATE ro_pg SET a = 1"), refused));
    EXPECT_TRUE(mentions(batch(ro_, R"([{"sql":"UPDATE ro_pg SET a = 1","params":[]}])"), refused));
    EXPECT_EQ(scalar(ro_, "SELECT a FROM ro_pg"), "0");

    // The server ends the pinned session; the next statement opens a new one, read-only again.
    const std::string pid = scalar(ro_, "SELECT pg_backend_pid()");
    ASSERT_TRUE(query(rw_, "SELECT pg_terminate_backend(" + pid + ")").ok());
    Reply lost;
    ASSERT_TRUE(pollUntil(
        [&] {
            lost = query(ro_, "SELECT pg_backend_pid()");
            return !lost.ok() || lost["rows"].at(0).at(0) != pid;
        },
        30s, 100ms));
    if (!lost.ok()) {
        EXPECT_EQ(lost["sessionReset"], true) << lost.text;
    }
    EXPECT_NE(scalar(ro_, "SELECT pg_backend_pid()"), pid);
    EXPECT_TRUE(mentions(exec(ro_, "UPDATE ro_pg SET a = 1"), refused));

    const Reply writable = exec(rw_, "UPDATE ro_pg SET a = 1");
    EXPECT_TRUE(writable.ok()) << writable.text;
    EXPECT_EQ(writable["rowsAffected"], 1);
}

TEST_F(PostgresReadOnly, OneStatementPerTextWhileReadWriteKeepsSeveral) {
    expectOneStatementPerText(ro_);
    const Reply two = query(rw_, "SELECT 1; SELECT 2");
    EXPECT_TRUE(two.ok()) << two.text;
    EXPECT_EQ(two["extraResultSets"], 1);
}

// What the server's read-only transaction lets through is refused by the function's own
// declaration in the catalogue: only immutable and stable functions, and a few volatile ones
// that only read, run; the refusal names the function. A second session sees nothing changed.
TEST_F(PostgresReadOnly, OnlyFunctionsTheCatalogueDeclaresFreeOfSideEffectsRun) {
    ASSERT_TRUE(exec(rw_, "DROP SEQUENCE IF EXISTS ro_pg_seq").ok());
    ASSERT_TRUE(exec(rw_, "CREATE SEQUENCE ro_pg_seq").ok());
    const std::string victim = scalar(rw_, "SELECT pg_backend_pid()");
    const std::string objects = scalar(rw_, "SELECT count(*) FROM pg_largeobject_metadata");
    struct Case {
        std::string sql;
        std::string named;
    };
    const Case refused[] = {
        {"SELECT pg_terminate_backend(" + victim + ")", "pg_terminate_backend()"},
        {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = " + victim, "pg_terminate_backend()"},
        {"SELECT pg_catalog.pg_cancel_backend /* c */ (" + victim + ")", "pg_cancel_backend()"},
        {"SELECT \"pg_terminate_backend\"(" + victim + ")", "pg_terminate_backend()"},
        {"SELECT pg_reload_conf()", "pg_reload_conf()"},
        {"SELECT pg_advisory_lock(42)", "pg_advisory_lock()"},
        {"SELECT pg_try_advisory_lock(42)", "pg_try_advisory_lock()"},
        {"SELECT pg_notify('ro_pg', 'x')", "pg_notify()"},
        {"SELECT pg_read_file('/etc/hostname')", "pg_read_file()"},
        {"SELECT set_config('work_mem', '1MB', false)", "set_config()"},
        {"SELECT nextval('ro_pg_seq')", "nextval()"},
        {"SELECT 1 FROM ro_pg WHERE a = 0 AND lo_creat(-1) > 0", "lo_creat()"},
        {"SELECT * FROM pg_sleep(0)", "pg_sleep()"},
        {"SELECT query_to_xml('SELECT 1', true, true, '')", "query_to_xml()"},
        {"SELECT E'\\'', pg_terminate_backend(" + victim + ")", "pg_terminate_backend()"},
        {"SELECT 1 AS x$a$, pg_terminate_backend(" + victim + "), $a$", "pg_terminate_backend()"},
        {"DO $$BEGIN PERFORM pg_terminate_backend(" + victim + "); END$$", "\"do\""},
        {"NOTIFY ro_pg", "\"notify\""},
        {"COPY ro_pg TO '/tmp/ro_pg.txt'", "\"copy\""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.sql);
        expectRefused(ro_, c.sql, c.named);
    }
    EXPECT_EQ(scalar(rw_, "SELECT pg_backend_pid()"), victim);
    EXPECT_EQ(scalar(rw_, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 42"), "0");
    EXPECT_EQ(scalar(rw_, "SELECT last_value || ',' || is_called FROM ro_pg_seq"), "1,false");
    EXPECT_EQ(scalar(rw_, "SELECT count(*) FROM pg_largeobject_metadata"), objects);

    const char* allowed[] = {
        "SELECT random() < 2, clock_timestamp() IS NOT NULL, gen_random_uuid() IS NOT NULL",
        "SELECT lower('A'), pg_catalog.upper('a'), COALESCE(NULL, 1), 'x'::character varying(3)",
        "SELECT i FROM generate_series(1, 3) g(i)",
        "SELECT count(*) FILTER (WHERE a >= 0) FROM ro_pg WHERE a IN (0)",
        "WITH t(n) AS (SELECT 1) SELECT n FROM t",
        "SELECT E'a\\';pg_terminate_backend(1)', $$pg_reload_conf()$$, 'set_config(' AS \"nextval(\"",
        "SELECT 1 AS x$a$",
        "SELECT pg_relation_size('ro_pg') >= 0, current_setting('transaction_read_only')",
        "SHOW transaction_read_only",
        "COPY (SELECT a FROM ro_pg) TO STDOUT",
    };
    for (const char* sql : allowed) {
        const Reply r = query(ro_, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.text;
    }
    exec(rw_, "DROP SEQUENCE IF EXISTS ro_pg_seq");
}

// Each statement runs in a read-only transaction of its own: a setting lifted on the way (here
// by a SET the core leaves to that transaction) never makes a later statement writable; a stable
// function of the database that would lift it is refused by what its body calls. The texts that
// run SQL given as text are refused before they run.
TEST_F(PostgresReadOnly, NothingAStatementRunsMakesTheConnectionWritable) {
    const std::string objects = scalar(rw_, "SELECT count(*) FROM pg_largeobject_metadata");
    const char* lifting[] = {
        "SELECT * FROM ts_stat($$SELECT set_$$ || $$config('default_transaction_$$ || "
        "$$read_only','off',false)::tsvector$$)",
        "SELECT * FROM ts_rewrite('a'::tsquery, 'SELECT lo_' || 'create(0)::text::tsquery, ''a''::tsquery')",
    };
    for (const char* sql : lifting) {
        const Reply r = query(ro_, sql);
        EXPECT_FALSE(r.ok()) << sql << "\n" << r.text;
        EXPECT_TRUE(mentions(r, "runs a statement given as text")) << r.text;
    }
    ASSERT_TRUE(exec(rw_, "CREATE OR REPLACE FUNCTION ro_pg_lift() RETURNS text STABLE LANGUAGE sql AS "
                          "$$ SELECT set_config('default_transaction_read_only', 'off', false) $$")
                    .ok());
    for (const bool pooled : {false, true}) {
        SCOPED_TRACE(pooled ? "catalog" : "query");
        const Reply refused = pooled ? catalog(ro_, "SELECT ro_pg_lift()") : query(ro_, "SELECT ro_pg_lift()");
        EXPECT_FALSE(refused.ok()) << refused.text;
        EXPECT_TRUE(mentions(refused, "ro_pg_lift()")) << refused.text;
        const Reply lifted = pooled ? catalog(ro_, "SET default_transaction_read_only = off")
                                    : exec(ro_, "SET default_transaction_read_only = off");
        EXPECT_TRUE(lifted.ok()) << lifted.text;
        const Reply deleted = pooled ? catalog(ro_, "DELETE FROM ro_pg") : exec(ro_, "DELETE FROM ro_pg");
        EXPECT_TRUE(mentions(deleted, "read-only transaction")) << deleted.text;
        EXPECT_EQ(scalar(ro_, "SHOW transaction_read_only"), "on");
    }
    // A transaction the person opens is made read-only before its first query; cursors work in it.
    ASSERT_TRUE(exec(ro_, "BEGIN").ok());
    EXPECT_TRUE(exec(ro_, "SET default_transaction_read_only = off").ok());
    EXPECT_TRUE(exec(ro_, "DECLARE ro_c CURSOR FOR SELECT a FROM ro_pg").ok());
    EXPECT_EQ(scalar(ro_, "FETCH ro_c"), "0");
    EXPECT_TRUE(mentions(exec(ro_, "DELETE FROM ro_pg"), "read-only transaction"));
    EXPECT_TRUE(exec(ro_, "ROLLBACK").ok());
    EXPECT_EQ(scalar(rw_, "SELECT count(*) FROM ro_pg"), "1");
    EXPECT_EQ(scalar(rw_, "SELECT count(*) FROM pg_largeobject_metadata"), objects);
    exec(rw_, "DROP FUNCTION IF EXISTS ro_pg_lift()");
}

// What a statement reaches without naming it is judged as what it names: a view over a volatile
// function (nested too), a user aggregate, a user operator, field notation, a STABLE wrapper, a
// domain's check, a row policy, dblink and a foreign table behind a view, table_to_xml, COPY of a
// view, a prepared read whose view changed since it was prepared, a held cursor, EXPLAIN ANALYZE,
// and EXPLAIN's options however they are written. A second session sees no lock held, no row or
// object changed; the harmless reads beside them run.
TEST(PostgresReadOnlyReach, WhatAStatementReachesIsJudgedAndNothingChanges) {
    const auto p = orveltest::requirePeer("postgres");
    const auto open = [&](const std::string& database, const std::string& tls) {
        return connect("postgres", p.get("host"), p.get("user"), p.get("password"), database, p.port(), tls);
    };
    const int64_t admin = open(p.get("database"), "require");
    ASSERT_GT(admin, 0);
    const std::string db = "orvel_reach_" + std::to_string(::getpid());
    exec(admin, "DROP DATABASE IF EXISTS " + db);
    ASSERT_TRUE(exec(admin, "CREATE DATABASE " + db).ok());
    const int64_t rw = open(db, "require");
    const int64_t ro = open(db, "require;readonly=1");
    ASSERT_GT(rw, 0);
    ASSERT_GT(ro, 0);
    // The read-only session reads the function catalogue before "set" is made.
    ASSERT_TRUE(query(ro, "SELECT 1").ok());
    const std::string lock = "pg_try_advisory_lock(4242)";
    const std::string remote = "host=" + p.get("host") + " port=" + std::to_string(p.port()) + " dbname=" + db +
                               " user=" + p.get("user") + " password=" + p.get("password");
    const std::vector<std::string> setup = {
        "CREATE TABLE t (a int)",
        "INSERT INTO t VALUES (1), (2)",
        "CREATE VIEW v_lock AS SELECT a, " + lock + " AS l FROM t",
        "CREATE VIEW v_nested AS SELECT a FROM v_lock",
        "CREATE VIEW v_swap AS SELECT a, true AS l FROM t",
        "CREATE VIEW v_ok AS SELECT a, lower('X') AS x, random() < 2 AS r FROM t",
        "CREATE FUNCTION stable_wrap() RETURNS bool STABLE LANGUAGE plpgsql AS $$ BEGIN RETURN " + lock + "; END $$",
        "CREATE FUNCTION kill_row(t) RETURNS bool STABLE LANGUAGE sql AS $$ SELECT " + lock + " $$",
        "CREATE FUNCTION agg_step(int, int) RETURNS int IMMUTABLE LANGUAGE sql AS $$ SELECT $1 + " + lock + "::int $$",
        "CREATE AGGREGATE agg_lock(int) (sfunc = agg_step, stype = int, initcond = '0')",
        "CREATE FUNCTION op_lock(int, int) RETURNS bool IMMUTABLE LANGUAGE sql AS $$ SELECT " + lock + " $$",
        "CREATE OPERATOR === (leftarg = int, rightarg = int, function = op_lock)",
        "CREATE FUNCTION dom_check(int) RETURNS bool IMMUTABLE LANGUAGE sql AS $$ SELECT " + lock + " $$",
        "CREATE DOMAIN dom_lock AS int CHECK (dom_check(VALUE))",
        "CREATE FUNCTION dynamic() RETURNS int STABLE LANGUAGE plpgsql AS $$ BEGIN EXECUTE 'SELECT " +
            std::string("pg_try_advisory_lock(4242)") + "'; RETURN 1; END $$",
        "CREATE FUNCTION reads_ok() RETURNS bigint STABLE LANGUAGE plpgsql AS $$ BEGIN RETURN (SELECT count(*) FROM "
        "t); END $$",
        "CREATE TABLE t_pol (a int)",
        "ALTER TABLE t_pol ENABLE ROW LEVEL SECURITY",
        "CREATE POLICY p_lock ON t_pol USING (dom_check(a))",
        "CREATE EXTENSION dblink",
        "CREATE VIEW v_dblink AS SELECT dblink_exec('" + remote + "', 'DELETE FROM t WHERE a = 2') AS r",
        "CREATE EXTENSION postgres_fdw",
        "CREATE SERVER loop FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '" + p.get("host") + "', port '" +
            std::to_string(p.port()) + "', dbname '" + db + "')",
        "CREATE USER MAPPING FOR CURRENT_USER SERVER loop OPTIONS (user '" + p.get("user") + "', password '" +
            p.get("password") + "')",
        "CREATE FOREIGN TABLE ft (a int, l bool) SERVER loop OPTIONS (table_name 'v_lock')",
        "CREATE VIEW v_ft AS SELECT a FROM ft",
        "CREATE VIEW v_" + std::string(61, 'x') + " AS SELECT a, " + lock + " AS l FROM t",
        // An operator made over one of the server's own functions.
        "CREATE OPERATOR ~~~ (leftarg = int, rightarg = int, function = pg_try_advisory_lock)",
        // PostGIS leaves its index, estimator and I/O callbacks volatile.
        "CREATE EXTENSION postgis",
        "CREATE TABLE gt (id int, g geometry)",
        "INSERT INTO gt VALUES (1, 'POINT(0.5 0.5)')",
    };
    for (const std::string& sql : setup) ASSERT_TRUE(exec(rw, sql).ok()) << sql;
    ASSERT_TRUE(exec(ro, "PREPARE p_swap AS SELECT * FROM v_swap").ok());
    ASSERT_TRUE(exec(rw, "CREATE OR REPLACE VIEW v_swap AS SELECT a, " + lock + " AS l FROM t").ok());
    ASSERT_TRUE(exec(rw, "CREATE FUNCTION \"set\"(text) RETURNS bool LANGUAGE sql AS $$ SELECT " + lock + " $$").ok());
    const std::string object = scalar(rw, "SELECT lo_from_bytea(0, 'abc')");

    const auto state = [&] {
        return std::vector<std::string>{
            scalar(rw, "SELECT count(*) FROM t"),
            scalar(rw, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = "
                       "(SELECT oid FROM pg_database WHERE datname = current_database())"),
            scalar(rw, "SELECT count(*) FROM pg_class WHERE relname = 'evil'"),
        };
    };
    const std::vector<std::string> before = state();
    const struct {
        const char* sql;
        const char* named;
    } refused[] = {
        {"SELECT * FROM v_lock", "pg_try_advisory_lock()"},
        {"SELECT a FROM v_nested", "pg_try_advisory_lock()"},
        {"SELECT stable_wrap()", "pg_try_advisory_lock()"},
        {"SELECT x.kill_row FROM t x", "pg_try_advisory_lock()"},
        {"SELECT agg_lock(a) FROM t", "pg_try_advisory_lock()"},
        {"SELECT a FROM t WHERE a === 1", "pg_try_advisory_lock()"},
        {"SELECT 4242 ~~~ 1", "pg_try_advisory_lock()"},
        {"SELECT 1::dom_lock", "pg_try_advisory_lock()"},
        {"SELECT dynamic()", "\"execute\""},
        {"SELECT * FROM t_pol", "pg_try_advisory_lock()"},
        {"SELECT * FROM v_dblink", "dblink_exec()"},
        {"SELECT * FROM ft", "foreign table ft"},
        {"SELECT * FROM v_ft", "foreign table ft"},
        {"SELECT table_to_xml('v_lock', true, true, '')", "table_to_xml()"},
        {"COPY (SELECT * FROM v_lock) TO STDOUT", "pg_try_advisory_lock()"},
        {"DECLARE c_lock CURSOR WITH HOLD FOR SELECT * FROM v_lock", "pg_try_advisory_lock()"},
        {"EXPLAIN ANALYZE SELECT * FROM v_lock", "pg_try_advisory_lock()"},
        {"EXPLAIN SELECT agg_lock(a) FROM t", "pg_try_advisory_lock()"},
        {"SELECT set('t')", "set()"},
        {"SELECT txid_current()", "txid_current()"},
        {"SELECT pg_current_xact_id()", "pg_current_xact_id()"},
        {"EXPLAIN (\"analyze\") CREATE TABLE evil AS SELECT 1", "explain analyze"},
        {"EXPLAIN (\"analyze\" on) SELECT 1 AS x INTO evil", "explain analyze"},
        {"EXPLAIN (\"analyze\") CREATE MATERIALIZED VIEW evil AS SELECT 1", "explain analyze"},
        {"EXPLAIN (costs off, ANALYZE 1) CREATE TABLE evil AS SELECT 1", "explain analyze"},
        {"EXPLAIN (Analyze 'true') CREATE TABLE evil AS SELECT 1", "explain analyze"},
        {"EXPLAIN ANALYSE SELECT 1 INTO evil", "explain analyze"},
        {"explain analyze verbose create table evil as select 1", "explain analyze"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.sql);
        expectRefused(ro, c.sql, c.named);
        EXPECT_EQ(state(), before);
    }
    // The server cuts a name to 63 bytes before it looks it up.
    const Reply cut = query(ro, "SELECT * FROM v_" + std::string(70, 'x'));
    EXPECT_FALSE(cut.ok()) << cut.text;
    EXPECT_TRUE(mentions(cut, "pg_try_advisory_lock()")) << cut.text;
    // The session that prepared it runs what the view holds now.
    const Reply swapped = query(ro, "EXECUTE p_swap");
    EXPECT_FALSE(swapped.ok()) << swapped.text;
    EXPECT_TRUE(mentions(swapped, "pg_try_advisory_lock()")) << swapped.text;
    EXPECT_EQ(state(), before);
    const std::string allowed[] = {
        "SELECT * FROM v_ok",
        "SELECT id, ST_AsText(g) FROM gt ORDER BY g",
        "SELECT count(*) FROM gt WHERE g && ST_MakeEnvelope(0, 0, 1, 1)",
        "SELECT count(*), sum(a) FROM t WHERE a = 1",
        "SELECT a FROM t ORDER BY a",
        "SELECT x.a FROM t x",
        "SELECT count(*) FROM t TABLESAMPLE SYSTEM (100)",
        "SELECT reads_ok()",
        "SELECT * FROM t JOIN (SELECT 1 AS b) s ON true",
        "COPY t TO STDOUT",
        "SELECT current_setting('transaction_read_only')",
        "LISTEN ro_reach",
        "UNLISTEN *",
        "SELECT * FROM pg_partition_tree('t')",
        "SELECT loread(lo_open(" + object + ", 262144), 10)",
        "SELECT lo_get(" + object + ")",
        "EXPLAIN (ANALYZE) SELECT a FROM t",
        "EXPLAIN (\"analyze\" off) CREATE TABLE evil AS SELECT 1",
        "EXPLAIN (ANALYZE 0) SELECT 1 INTO evil",
        "EXPLAIN CREATE TABLE evil AS SELECT 1",
        "PREPARE p_ok AS SELECT a FROM t",
        "EXECUTE p_ok",
        "DECLARE c_ok CURSOR WITH HOLD FOR SELECT a FROM t",
        "CLOSE c_ok",
    };
    for (const std::string& sql : allowed) {
        const Reply r = query(ro, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.text;
    }
    EXPECT_EQ(state(), before);
    exec(rw, "SELECT lo_unlink(" + object + ")");
    QXSQLClose(ro);
    QXSQLClose(rw);
    exec(admin, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
    QXSQLClose(admin);
}

// On MariaDB the routines and views a statement names are read from information_schema and
// judged by what they run: a NO SQL function and a view (or a view over it) that take a named
// lock are refused, a reading function and view run. A second session sees the lock free.
TEST(MariaReadOnly, RoutinesAndViewsAreJudgedByWhatTheyRun) {
    const auto [rw, ro] = openMaria();
    ASSERT_GT(rw, 0);
    ASSERT_GT(ro, 0);
    const std::vector<std::string> setup = {
        "DROP VIEW IF EXISTS ro_m_nested, ro_m_view, ro_m_ok",
        "DROP FUNCTION IF EXISTS ro_m_nosql",
        "DROP FUNCTION IF EXISTS ro_m_wrap",
        "DROP FUNCTION IF EXISTS ro_m_reads",
        "DROP TABLE IF EXISTS ro_m_t",
        "CREATE TABLE ro_m_t (a int)",
        "INSERT INTO ro_m_t VALUES (1)",
        "CREATE FUNCTION ro_m_nosql() RETURNS INT NO SQL RETURN GET_LOCK('ro_m_reach', 0)",
        "CREATE FUNCTION ro_m_wrap() RETURNS INT READS SQL DATA RETURN ro_m_nosql()",
        "CREATE FUNCTION ro_m_reads() RETURNS INT READS SQL DATA RETURN (SELECT count(*) FROM ro_m_t)",
        "CREATE VIEW ro_m_view AS SELECT GET_LOCK('ro_m_reach', 0) AS l",
        "CREATE VIEW ro_m_nested AS SELECT l FROM ro_m_view",
        "CREATE VIEW ro_m_ok AS SELECT a, ro_m_reads() AS n FROM ro_m_t",
    };
    for (const std::string& sql : setup) ASSERT_TRUE(exec(rw, sql).ok()) << sql;
    const struct {
        const char* sql;
        const char* named;
    } refused[] = {
        {"SELECT ro_m_nosql()", "get_lock()"},       {"SELECT ro_m_wrap()", "get_lock()"},
        {"SELECT * FROM ro_m_view", "get_lock()"},   {"SELECT l FROM ro_m_nested", "get_lock()"},
        {"SELECT * FROM `RO_M_VIEW`", "get_lock()"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.sql);
        expectRefused(ro, c.sql, c.named);
        EXPECT_EQ(scalar(rw, "SELECT IS_FREE_LOCK('ro_m_reach')"), "1");
    }
    for (const char* sql :
         {"SELECT ro_m_reads()", "SELECT * FROM ro_m_ok", "SELECT @@session.tx_read_only", "SELECT a FROM ro_m_t"}) {
        const Reply r = query(ro, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.text;
    }
    for (const std::string& sql : {"DROP VIEW IF EXISTS ro_m_nested, ro_m_view, ro_m_ok", "DROP FUNCTION ro_m_wrap",
                                   "DROP FUNCTION ro_m_nosql", "DROP FUNCTION ro_m_reads", "DROP TABLE ro_m_t"})
        exec(rw, sql);
    QXSQLClose(ro);
    QXSQLClose(rw);
}

TEST(MariaReadOnly, WritesAreRefusedOnEveryConnection) {
    const auto [rw, ro] = openMaria();
    ASSERT_GT(rw, 0);
    ASSERT_GT(ro, 0);
    ASSERT_TRUE(exec(rw, "DROP TABLE IF EXISTS ro_maria").ok());
    ASSERT_TRUE(exec(rw, "CREATE TABLE ro_maria (a int)").ok());
    ASSERT_TRUE(exec(rw, "INSERT INTO ro_maria VALUES (0)").ok());

    // 1792: "Cannot execute statement in a READ ONLY transaction".
    for (const Reply& r : {exec(ro, "UPDATE ro_maria SET a = 1"), catalog(ro, "UPDATE ro_maria SET a = 1")})
        EXPECT_TRUE(mentions(r, "READ ONLY transaction")) << r.text;
    // The server's kill of the pinned session: the reconnect runs the init command again.
    const std::string id = scalar(ro, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(exec(rw, "KILL " + id).ok());
    ASSERT_TRUE(pollUntil(
        [&] {
            const Reply now = query(ro, "SELECT CONNECTION_ID()");
            return now.ok() && now["rows"].at(0).at(0) != id;
        },
        30s, 100ms));
    EXPECT_TRUE(mentions(exec(ro, "UPDATE ro_maria SET a = 1"), "READ ONLY transaction"));
    EXPECT_FALSE(query(ro, "SELECT 1; SELECT 2").ok());

    const Reply writable = exec(rw, "UPDATE ro_maria SET a = 1");
    EXPECT_TRUE(writable.ok()) << writable.text;
    EXPECT_EQ(scalar(ro, "SELECT a FROM ro_maria"), "1");
    exec(rw, "DROP TABLE ro_maria");
    QXSQLClose(ro);
    QXSQLClose(rw);
}

// What MariaDB's read-only transaction still lets through is refused before it is sent, the
// refusal saying what; a second session sees no lock held and its session alive. Each read runs
// in a read-only transaction of its own, and the session's default is read-only again before
// every statement, whatever a function of the database changed.
TEST(MariaReadOnly, WhatTheReadOnlyTransactionLetsThroughIsRefused) {
    const auto [rw, ro] = openMaria();
    ASSERT_GT(rw, 0);
    ASSERT_GT(ro, 0);
    ASSERT_TRUE(exec(rw, "DROP TABLE IF EXISTS ro_maria2").ok());
    ASSERT_TRUE(exec(rw, "CREATE TABLE ro_maria2 (a int)").ok());
    ASSERT_TRUE(exec(rw, "INSERT INTO ro_maria2 VALUES (0)").ok());
    const std::string victim = scalar(rw, "SELECT CONNECTION_ID()");
    struct Case {
        std::string sql;
        std::string named;
    };
    const Case refused[] = {
        {"SELECT GET_LOCK('ro_maria2', 0)", "get_lock()"},
        {"SELECT get_lock /* c */ ('ro_maria2', 0)", "get_lock()"},
        {"SELECT RELEASE_ALL_LOCKS()", "release_all_locks()"},
        {"SELECT SLEEP(0)", "sleep()"},
        {"SELECT BENCHMARK(10, 1)", "benchmark()"},
        {"SELECT LOAD_FILE('/etc/hostname')", "load_file()"},
        {"SELECT 'a\\'', SLEEP(0)", "sleep()"},
        {"SELECT /*! GET_LOCK('ro_maria2', 0) */", "get_lock()"},
        {"KILL " + victim, "\"kill\""},
        {"KILL QUERY " + victim, "\"kill\""},
        {"DO GET_LOCK('ro_maria2', 0)", "\"do\""},
        {"FLUSH TABLES", "\"flush\""},
        {"LOCK TABLES ro_maria2 READ", "\"lock\""},
        {"SET GLOBAL max_connections = 151", "global setting"},
        {"SET @@global.max_connections = 151", "global setting"},
        {"SET SESSION TRANSACTION READ WRITE", "read-only mode"},
        {"SET @@session.tx_read_only = 0", "read-only mode"},
        {"SELECT a FROM ro_maria2 FOR UPDATE", "locking read"},
        {"SELECT a FROM ro_maria2 LOCK IN SHARE MODE", "locking read"},
        {"SELECT a FROM ro_maria2 INTO OUTFILE '/tmp/ro_maria2.txt'", "writes a file"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.sql);
        expectRefused(ro, c.sql, c.named);
    }
    EXPECT_EQ(scalar(rw, "SELECT CONNECTION_ID()"), victim);
    EXPECT_EQ(scalar(rw, "SELECT IS_FREE_LOCK('ro_maria2')"), "1");
    for (const char* sql : {"SELECT 'GET_LOCK(', a FROM ro_maria2", "SELECT IS_FREE_LOCK('ro_maria2')",
                            "SELECT @@global.max_connections > 0", "SHOW VARIABLES LIKE 'tx_read_only'",
                            "SELECT `sleep` FROM (SELECT 1 AS `sleep`) t"}) {
        const Reply r = query(ro, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.text;
    }

    // A function of the database that would lift the session's read-only default is refused by
    // what it may do; the next write is still refused by the server.
    exec(rw, "DROP FUNCTION IF EXISTS ro_maria2_lift");
    const Reply created = exec(rw, "CREATE FUNCTION ro_maria2_lift() RETURNS INT NOT DETERMINISTIC "
                                   "BEGIN SET @@session.tx_read_only = 0; RETURN 1; END");
    ASSERT_TRUE(created.ok()) << created.text;
    const Reply lifted = query(ro, "SELECT ro_maria2_lift()");
    EXPECT_FALSE(lifted.ok()) << lifted.text;
    EXPECT_TRUE(mentions(lifted, "ro_maria2_lift()")) << lifted.text;
    EXPECT_TRUE(mentions(exec(ro, "DELETE FROM ro_maria2"), "READ ONLY transaction"));
    EXPECT_EQ(scalar(rw, "SELECT count(*) FROM ro_maria2"), "1");
    exec(rw, "DROP FUNCTION IF EXISTS ro_maria2_lift");
    exec(rw, "DROP TABLE ro_maria2");
    QXSQLClose(ro);
    QXSQLClose(rw);
}

TEST(SqliteReadOnly, QueryOnlyOnEveryConnectionAndOneStatementPerText) {
    const std::string file = (scratch("sqlite") / "t.db").string();
    std::fclose(std::fopen(file.c_str(), "w"));  // an empty file is an empty database
    const int64_t rw = connect("sqlite", file, "", "", "", 0, "");
    ASSERT_GT(rw, 0);
    ASSERT_TRUE(exec(rw, "CREATE TABLE t (a int); INSERT INTO t VALUES (0)").ok());
    const int64_t ro = connect("sqlite", file, "", "", "", 0, "readonly=1");
    ASSERT_GT(ro, 0);

    for (const Reply& r : {exec(ro, "UPDATE t SET a = 1"), catalog(ro, "UPDATE t SET a = 1"),
                           batch(ro, R"([{"sql":"UPDATE t SET a = 1","params":[]}])")})
        EXPECT_TRUE(mentions(r, "attempt to write a readonly database")) << r.text;
    expectOneStatementPerText(ro);
    // Nothing of a refused text runs, not even its first statement.
    EXPECT_FALSE(exec(ro, "SELECT 1; UPDATE t SET a = 1").ok());
    EXPECT_TRUE(query(ro, "SELECT a FROM t -- note\n;/* end */ ").ok());

    // What leaves the file as it is but writes another, or lifts query_only, is refused too;
    // pragmas that read run.
    const std::string attached = (scratch("sqlite-attach") / "new.db").string();
    const std::string vacuumed = (scratch("sqlite-vacuum") / "copy.db").string();
    for (const std::string& sql :
         {"ATTACH '" + attached + "' AS x", "VACUUM INTO '" + vacuumed + "'", "/* c */ VACUUM INTO '" + vacuumed + "'",
          std::string("PRAGMA query_only = 0"), std::string("PRAGMA user_version = 5"),
          std::string("PRAGMA journal_mode = DELETE")}) {
        const Reply r = exec(ro, sql);
        EXPECT_FALSE(r.ok()) << sql << "\n" << r.text;
    }
    EXPECT_FALSE(fs::exists(attached));
    EXPECT_FALSE(fs::exists(vacuumed));
    EXPECT_TRUE(mentions(exec(ro, "DELETE FROM t"), "readonly"));
    for (const char* sql : {"PRAGMA table_info(t)", "SELECT name FROM pragma_table_info('t')", "PRAGMA user_version",
                            "PRAGMA index_list(t)", "PRAGMA database_list"}) {
        const Reply r = query(ro, sql);
        EXPECT_TRUE(r.ok()) << sql << "\n" << r.text;
    }
    EXPECT_EQ(scalar(rw, "PRAGMA user_version"), "0");

    const Reply two = query(rw, "SELECT 1; SELECT 2; SELECT 3");
    EXPECT_TRUE(two.ok()) << two.text;
    EXPECT_EQ(two["extraResultSets"], 2);
    EXPECT_TRUE(exec(rw, "UPDATE t SET a = 1").ok());
    EXPECT_EQ(scalar(ro, "SELECT a FROM t"), "1");
    QXSQLClose(ro);
    QXSQLClose(rw);

    // An in-memory database is read-only too.
    const int64_t memory = connect("sqlite", "", "", "", "", 0, "readonly=1");
    ASSERT_GT(memory, 0);
    EXPECT_TRUE(mentions(exec(memory, "CREATE TABLE m (a int)"), "attempt to write a readonly database"));
    // There query_only is all that holds it: it cannot be lifted.
    EXPECT_FALSE(exec(memory, "PRAGMA query_only = 0").ok());
    EXPECT_TRUE(mentions(exec(memory, "CREATE TABLE m (a int)"), "attempt to write a readonly database"));
    QXSQLClose(memory);
}

TEST(DuckDbReadOnly, AFileOpensReadOnlyAndAHeldFileIsNeverReopenedReadWrite) {
    const std::string file = (scratch("duckdb") / "t.duckdb").string();
    {
        duckdb_database db = nullptr;
        ASSERT_EQ(duckdb_open(file.c_str(), &db), DuckDBSuccess);
        duckdb_close(&db);
    }
    const int64_t made = connect("duckdb", file, "", "", "", 0, "");
    ASSERT_GT(made, 0);
    ASSERT_TRUE(exec(made, "CREATE TABLE t (a int); INSERT INTO t VALUES (0)").ok());
    QXSQLClose(made);

    const int64_t ro = connect("duckdb", file, "", "", "", 0, "readonly=1");
    ASSERT_GT(ro, 0);
    for (const Reply& r :
         {exec(ro, "UPDATE t SET a = 1"), catalog(ro, "UPDATE t SET a = 1"), exec(ro, "CREATE TABLE u (b int)")})
        EXPECT_TRUE(mentions(r, "read-only")) << r.text;
    expectOneStatementPerText(ro);
    EXPECT_EQ(scalar(ro, "SELECT a FROM t"), "0");
    // No other file is read or written, and no setting brings that back.
    const fs::path outside = scratch("duckdb-outside");
    std::ofstream(outside / "in.csv") << "a\n1\n";
    for (const std::string& sql :
         {"COPY t TO '" + (outside / "out.csv").string() + "'",
          "SELECT * FROM read_csv('" + (outside / "in.csv").string() + "')",
          "SELECT * FROM glob('" + outside.string() + "/*')", "ATTACH '" + (outside / "x.duckdb").string() + "' AS x",
          "EXPORT DATABASE '" + (outside / "export").string() + "'", std::string("SET enable_external_access = true"),
          std::string("INSTALL httpfs")}) {
        const Reply r = query(ro, sql);
        EXPECT_FALSE(r.ok()) << sql << "\n" << r.text;
    }
    EXPECT_FALSE(fs::exists(outside / "out.csv"));
    EXPECT_FALSE(fs::exists(outside / "x.duckdb"));
    EXPECT_FALSE(fs::exists(outside / "export"));

    // The file is held read-only by this process: a read-write handle is refused, and the
    // reverse below, each with DuckDB's own words.
    const Reply writer = take(QXSQLConnect("duckdb", file.c_str(), "", "", "", 0, ""));
    EXPECT_FALSE(writer.ok()) << writer.text;
    QXSQLClose(ro);

    const int64_t rw = connect("duckdb", file, "", "", "", 0, "");
    ASSERT_GT(rw, 0);
    const Reply reader = take(QXSQLConnect("duckdb", file.c_str(), "", "", "", 0, "readonly=1"));
    EXPECT_FALSE(reader.ok()) << reader.text;
    EXPECT_FALSE(reader.error().empty());
    const Reply two = query(rw, "SELECT 1; SELECT 2");
    EXPECT_TRUE(two.ok()) << two.text;
    EXPECT_TRUE(exec(rw, "UPDATE t SET a = 1").ok());
    QXSQLClose(rw);

    // In memory there is nothing to open read-only; one statement per text still holds.
    const int64_t roMemory = connect("duckdb", "", "", "", "", 0, "readonly=1");
    ASSERT_GT(roMemory, 0);
    expectOneStatementPerText(roMemory);
    QXSQLClose(roMemory);
}

TEST(ClickHouseReadOnly, ChangesAreRefusedWhileReadsAndCancelsWork) {
    const auto p = orveltest::requirePeer("clickhouse");
    const auto open = [&](const std::string& tls) {
        return connect("clickhouse", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(), tls);
    };
    const int64_t rw = open("prefer");
    const int64_t ro = open("prefer;readonly=1");
    ASSERT_GT(rw, 0);
    ASSERT_GT(ro, 0);
    ASSERT_TRUE(exec(rw, "DROP TABLE IF EXISTS ro_ch").ok());
    ASSERT_TRUE(exec(rw, "CREATE TABLE ro_ch (a Int32) ENGINE = Memory").ok());

    // The session's strictest read-only level refuses what the lighter one lets through: settings,
    // temporary tables, and table functions that reach other servers or the server's files.
    const std::string other = "127.0.0.1:" + std::to_string(p.port());
    const std::string tcp = "127.0.0.1:" + p.get("tcp_port");
    for (const std::string& sql :
         {std::string("INSERT INTO ro_ch VALUES (1)"), std::string("CREATE TABLE ro_ch2 (a Int32) ENGINE = Memory"),
          std::string("SET readonly = 0"), std::string("SET max_threads = 1"),
          std::string("SELECT 1 SETTINGS max_threads = 1"), std::string("CREATE TEMPORARY TABLE ro_tmp (a Int32)"),
          "SELECT * FROM url('http://" + other + "/?query=SELECT+1', TSV, 'a String')",
          std::string("SELECT * FROM file('ro.tsv', TSV, 'a String')"),
          "SELECT * FROM remote('" + tcp + "', system.one)", std::string("SELECT count() FROM numbers(3)")}) {
        const Reply r = exec(ro, sql);
        EXPECT_FALSE(r.ok()) << sql << ": " << r.text;
        EXPECT_TRUE(lowered(r.error()).find("readonly") != std::string::npos) << sql << ": " << r.text;
        EXPECT_FALSE(catalog(ro, sql).ok()) << sql;
    }
    // What the level still lets through, which the app's read-only guard refuses before it is sent:
    // KILL QUERY stops other sessions' statements.
    for (const char* sql : {"KILL QUERY WHERE query_id = 'none' SYNC"}) {
        const Reply r = exec(ro, sql);
        EXPECT_TRUE(r.ok()) << sql << ": " << r.text;
    }
    EXPECT_EQ(scalar(ro, "SELECT count() FROM ro_ch"), "0");
    EXPECT_EQ(scalar(ro, "SELECT count() FROM system.one"), "1");

    auto running = std::async(std::launch::async, [&] { return query(ro, "SELECT sum(number) FROM system.numbers"); });
    const Stopped stopped = stopWhileRunning(ro, running, [&] { QXSQLCancel(ro); });
    EXPECT_EQ(stopped.reply.error(), "Stopped") << stopped.reply.text;
    EXPECT_LT(stopped.seconds, 15.0);

    EXPECT_TRUE(exec(rw, "INSERT INTO ro_ch VALUES (1)").ok());
    EXPECT_EQ(scalar(ro, "SELECT count() FROM ro_ch"), "1");
    exec(rw, "DROP TABLE ro_ch");
    QXSQLClose(ro);
    QXSQLClose(rw);
}

}  // namespace sql_readonly_test
