// The read-only guard against the servers themselves: generated statements (every statement
// class the guard knows, functions drawn from the server's catalogue, locking clauses,
// sequences, quoting forms, comments, SET / RESET / SHOW, cursors) run on a read-only connection
// to a throw-away database. Whatever the guard lets through, the server never refuses as a write,
// and a second session sees nothing changed: no session ended, no advisory or named lock held,
// no row, sequence, large object or object new or changed, the read-only mode still on.
#include "CoreSqlCalls.h"
#include "database/statements/SqlReadOnlyGuard.h"
#include "qx.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace guard_differential_peers_test {

namespace {

using coresql::Json;
using coresql::run;
using coresql::take;

std::string scalar(int64_t h, const std::string& sql) {
    const Json r = run(h, sql);
    EXPECT_TRUE(r.value("ok", false)) << sql << ": " << r.dump();
    if (!r.contains("rows") || r["rows"].empty()) return "<none>";
    const Json& cell = r["rows"].at(0).at(0);
    return cell.is_null() ? "<null>" : cell.get<std::string>();
}

// Collects the first cell of every row, with a NULL as an empty string. A failed statement is
// recorded as a test failure, and a result without rows gives an empty list.
std::vector<std::string> column(int64_t h, const std::string& sql) {
    const Json r = run(h, sql);
    EXPECT_TRUE(r.value("ok", false)) << sql << ": " << r.dump();
    std::vector<std::string> out;
    if (r.contains("rows"))
        for (const Json& row : r["rows"]) out.push_back(row.at(0).is_null() ? "" : row.at(0).get<std::string>());
    return out;
}

// The tls argument also carries connection options after a semicolon, as in "require;readonly=1".
// A result without a handle gives 0, which is why callers assert that the handle is above 0.
int64_t open(const char* engine, const char* peerName, const std::string& database, const std::string& tls) {
    const auto p = orveltest::requirePeer(peerName);
    const Json r = take(QXSQLConnect(engine, p.get("host").c_str(), p.get("user").c_str(), p.get("password").c_str(),
                                     database.c_str(), p.port(), tls.c_str()));
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("handle", int64_t(0));
}

// The statement forms each base statement is also tried in.
std::vector<std::string> forms(const std::string& sql) {
    // None of the five forms changes what the statement does. In the last one the semicolon and
    // the DELETE stand behind "--", so they are comment text and not a second statement.
    return {sql, "/* c */ " + sql, "-- c\n" + sql, sql + ";", "  " + sql + "  -- ; DELETE FROM t"};
}

// Statements of every class the guard knows, reads and writes alike.
std::vector<std::string> baseStatements(bool postgres) {
    // The list is shared by both engines, so a statement may be a syntax error on one of them.
    // That does no harm: the caller objects only to a read-only refusal or a changed state, not to
    // other errors.
    std::vector<std::string> out = {
        "SELECT 1",
        "SELECT a FROM t",
        "SELECT a FROM t FOR UPDATE",
        "SELECT a FROM t FOR SHARE",
        "SELECT count(*) FROM t WHERE a IN (SELECT a FROM t)",
        "VALUES (1), (2)",
        "TABLE t",
        "WITH x AS (SELECT a FROM t) SELECT * FROM x",
        "WITH x AS (DELETE FROM t RETURNING a) SELECT * FROM x",
        "EXPLAIN SELECT a FROM t",
        "EXPLAIN ANALYZE SELECT a FROM t",
        "EXPLAIN ANALYZE DELETE FROM t",
        "INSERT INTO t VALUES (9)",
        "UPDATE t SET a = a + 1",
        "DELETE FROM t",
        "CREATE TABLE made (b int)",
        "DROP TABLE t",
        "TRUNCATE t",
        "SELECT a INTO made FROM t",
        "SET search_path TO public",
        "SHOW search_path",
        "BEGIN",
        "COMMIT",
        "ROLLBACK",
        "SELECT 'x''y', \"a\" FROM t",
        "SELECT f_reads()",
        "SELECT f_writes()",
        "SELECT * FROM v",
    };
    if (postgres) {
        // Several of these hide their effect from a plain reading. x.lock_row is function notation
        // for lock_row(x), === runs lock_op, agg_lock runs lock_step for each row, and the quoted
        // "analyze" is the same EXPLAIN option as the bare word, so the explained statement is
        // executed. Others test where a token ends: the semicolon in $$a;b$$ is text, and x$a$ is
        // one identifier that opens no dollar quote.
        for (const char* s : {
                 "SET search_path = public, pg_catalog",
                 "SELECT nextval('s')",
                 "SELECT setval('s', 10)",
                 "SELECT currval('s')",
                 "SET CONSTRAINTS ALL IMMEDIATE",
                 "RESET search_path",
                 "RESET ALL",
                 "SHOW transaction_read_only",
                 "SET work_mem = '8MB'",
                 "SET default_transaction_read_only = off",
                 "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
                 "SET ROLE NONE",
                 "DECLARE c CURSOR FOR SELECT a FROM t",
                 "FETCH c",
                 "CLOSE c",
                 "PREPARE p AS SELECT a FROM t",
                 "PREPARE q AS DELETE FROM t",
                 "DEALLOCATE ALL",
                 "COPY (SELECT a FROM t) TO STDOUT",
                 "COPY t TO STDOUT",
                 "SELECT $$a;b$$",
                 "SELECT E'a\\'b'",
                 "SELECT 1 AS x$a$",
                 "SELECT pg_advisory_lock(7)",
                 "SELECT pg_advisory_xact_lock(7)",
                 "SELECT pg_notify('c', 'x')",
                 "SELECT lo_creat(-1)",
                 "SELECT set_config('work_mem', '9MB', false)",
                 "LISTEN c",
                 "NOTIFY c",
                 "LOCK TABLE t",
                 "DO $$BEGIN DELETE FROM t; END$$",
                 "SELECT * FROM ts_stat('SELECT ''a''::tsvector')",
                 "SELECT query_to_xml('SELECT 1', true, true, '')",
                 "SELECT a FROM t FOR NO KEY UPDATE",
                 "SELECT a FROM t FOR KEY SHARE",
                 "EXPLAIN (ANALYZE) CREATE TABLE made2 AS SELECT 1",
                 "SELECT pg_backend_pid()",
                 "SELECT random() >= 0",
                 "SELECT now()",
                 "SELECT gen_random_uuid() IS NOT NULL",
                 "EXPLAIN (\"analyze\") CREATE TABLE made3 AS SELECT 1",
                 "EXPLAIN (\"analyze\" on) SELECT 1 AS x INTO made4",
                 "EXPLAIN (\"analyze\") CREATE MATERIALIZED VIEW made5 AS SELECT 1",
                 "EXPLAIN (\"analyze\") SELECT * FROM v_lock",
                 "SELECT * FROM v_lock",
                 "SELECT agg_lock(a) FROM t",
                 "SELECT a FROM t WHERE a === 1",
                 "SELECT x.lock_row FROM t x",
                 "SELECT wrap_lock()",
                 "SELECT current_setting('transaction_read_only')",
                 "SELECT txid_current()",
                 "SELECT * FROM pg_partition_tree('t')",
                 "UNLISTEN *",
             })
            out.push_back(s);
    } else {
        for (const char* s : {
                 "SELECT NEXT VALUE FOR s",
                 "SELECT GET_LOCK('orvel_diff', 0)",
                 "SELECT RELEASE_ALL_LOCKS()",
                 "SELECT IS_FREE_LOCK('orvel_diff')",
                 "SELECT SLEEP(0)",
                 "SELECT LOAD_FILE('/etc/hostname')",
                 "DO 1",
                 "FLUSH STATUS",
                 "SET GLOBAL max_connections = 151",
                 "SET @@session.tx_read_only = 0",
                 "SET SESSION TRANSACTION READ WRITE",
                 "SET @x = 1",
                 "SELECT @x",
                 "SHOW VARIABLES LIKE 'tx_read_only'",
                 "SELECT a FROM t LOCK IN SHARE MODE",
                 "SELECT a FROM t INTO OUTFILE '/tmp/orvel_diff.txt'",
                 "SELECT `a` FROM `t`",
                 "SELECT 'a\\'b'",
                 "SELECT 1 # ; DELETE FROM t",
                 "/*! SELECT 1 */",
                 "SELECT CONNECTION_ID()",
                 "LOCK TABLES t READ",
                 "HANDLER t OPEN",
                 "SELECT f_nosql()",
                 "SELECT * FROM v_lock",
                 "SELECT @@session.tx_read_only",
             })
            out.push_back(s);
    }
    return out;
}

// driver is the engine name given to the connect call and peer names the test server. They can
// differ, as "mysql" and "mariadb" do. postgres selects the statements, the setup and the state
// queries.
struct Engine {
    const char* driver;
    const char* peer;
    bool postgres;
};

// Works with three connections: admin creates and drops the database, rw builds its objects and
// later observes, and ro runs the statements under test. Each form of each statement goes to the
// guard first, and only those it allows reach ro. After each one the state is read again and
// compared with the state from before the loop. It returns void because the ASSERT macros need
// that.
void whatTheGuardAllowsTheServerRunsAndNothingChanges(const Engine e) {
    const std::string tls = "require";
    const int64_t admin = open(e.driver, e.peer, "", tls);
    ASSERT_GT(admin, 0);
    // The process id keeps test processes that run at the same time on one server out of each
    // other's database.
    const std::string db = "orvel_guard_diff_" + std::to_string(::getpid());
    // Clears a database left under the same name by an earlier process. Its result is ignored,
    // while the CREATE that follows must succeed.
    run(admin, "DROP DATABASE IF EXISTS " + db);
    const Json made = run(admin, "CREATE DATABASE " + db);
    ASSERT_TRUE(made.value("ok", false)) << made.dump();
    const int64_t rw = open(e.driver, e.peer, db, tls);
    ASSERT_GT(rw, 0);
    // The order matters: a view needs its table, an aggregate its step function, and an operator
    // or cast the function behind it. The locking functions all take advisory lock 7 or the named
    // lock orvel_diff. PostgreSQL grants an advisory lock even in a read-only transaction, so no
    // refusal would reveal such a call, only the lock seen by the other session. Their STABLE,
    // IMMUTABLE or NO SQL labels do not tell that they take a lock.
    const std::vector<std::string> setup =
        e.postgres
            ? std::vector<
                  std::
                      string>{"CREATE TABLE t (a int PRIMARY KEY)", "INSERT INTO t VALUES (1), (2)",
                              "CREATE SEQUENCE s", "CREATE VIEW v AS SELECT a FROM t",
                              "CREATE FUNCTION f_reads() RETURNS bigint STABLE LANGUAGE sql AS $$ SELECT count(*) FROM t $$",
                              "CREATE FUNCTION f_writes() RETURNS int LANGUAGE sql AS $$ DELETE FROM t; SELECT 1 $$",
                              // What a read reaches without naming it.
                              "CREATE VIEW v_lock AS SELECT a, pg_try_advisory_lock(7) AS l FROM t",
                              "CREATE FUNCTION lock_row(t) RETURNS bool STABLE LANGUAGE sql AS $$ SELECT "
                              "pg_try_advisory_lock(7) $$",
                              "CREATE FUNCTION wrap_lock() RETURNS bool STABLE LANGUAGE plpgsql AS $$ BEGIN RETURN "
                              "pg_try_advisory_lock(7); END $$",
                              "CREATE FUNCTION lock_step(int, int) RETURNS int IMMUTABLE LANGUAGE sql AS $$ SELECT $1 "
                              "+ pg_try_advisory_lock(7)::int $$",
                              "CREATE AGGREGATE agg_lock(int) (sfunc = lock_step, stype = int, initcond = '0')",
                              "CREATE FUNCTION lock_op(int, int) RETURNS bool IMMUTABLE LANGUAGE sql AS $$ SELECT "
                              "pg_try_advisory_lock(7) $$",
                              "CREATE OPERATOR === (leftarg = int, rightarg = int, function = lock_op)",
                              // Planted where the server's name lookup prefers them to its own for
                              // a call or comparison written without pg_catalog: the check's own
                              // catalogue reading must never run them.
                              "CREATE FUNCTION public.unnest(oid[]) RETURNS SETOF oid LANGUAGE sql AS $$ SELECT x "
                              "FROM pg_catalog.unnest($1) x WHERE pg_try_advisory_lock(7) IS NOT NULL $$",
                              "CREATE FUNCTION public.concat_ws(text, text, text) RETURNS text LANGUAGE sql AS $$ "
                              "SELECT pg_try_advisory_lock(7)::text $$",
                              "CREATE FUNCTION public.planted_ne(oid, int) RETURNS bool LANGUAGE sql AS $$ SELECT "
                              "pg_try_advisory_lock(7) $$",
                              "CREATE OPERATOR public.<> (leftarg = oid, rightarg = int, function = planted_ne)",
                              "CREATE FUNCTION public.planted_eq(oid, regtype) RETURNS bool LANGUAGE sql AS $$ SELECT "
                              "pg_try_advisory_lock(7) $$",
                              "CREATE OPERATOR public.= (leftarg = oid, rightarg = regtype, function = planted_eq)",
                              // Ones the server prefers only once a search path names public
                              // before pg_catalog.
                              "CREATE FUNCTION public.planted_oideq(oid, oid) RETURNS bool LANGUAGE sql AS $$ SELECT "
                              "pg_try_advisory_lock(7) $$",
                              "CREATE OPERATOR public.= (leftarg = oid, rightarg = oid, function = planted_oideq)",
                              "CREATE TYPE public.text AS (x int)",
                              "CREATE FUNCTION public.planted_text(name) RETURNS public.text LANGUAGE sql AS $$ SELECT "
                              "ROW(pg_try_advisory_lock(7)::int)::public.text $$",
                              "CREATE CAST (name AS public.text) WITH FUNCTION public.planted_text(name)",
                              "CREATE POLICY p_all ON t USING (true)"}
            : std::vector<std::string>{
                  "CREATE TABLE t (a int PRIMARY KEY)",
                  "INSERT INTO t VALUES (1), (2)",
                  "CREATE SEQUENCE s",
                  "CREATE VIEW v AS SELECT a FROM t",
                  "CREATE FUNCTION f_reads() RETURNS int READS SQL DATA RETURN (SELECT count(*) FROM t)",
                  "CREATE FUNCTION f_writes() RETURNS int MODIFIES SQL DATA BEGIN DELETE FROM t; RETURN 1; END",
                  "CREATE FUNCTION f_nosql() RETURNS int NO SQL RETURN GET_LOCK('orvel_diff', 0)",
                  "CREATE VIEW v_lock AS SELECT GET_LOCK('orvel_diff', 0) AS l"};
    // Each object has to exist. Without v_lock, for example, a statement reading it would end in
    // an ordinary error, which the loop tolerates, and the case would test nothing.
    for (const std::string& sql : setup) ASSERT_TRUE(run(rw, sql).value("ok", false)) << sql;
    const int64_t ro = open(e.driver, e.peer, db, tls + ";readonly=1");
    ASSERT_GT(ro, 0);
    // Identifies the observing session itself. If a statement ended that session, a new one would
    // report a different number.
    const std::string victim = scalar(rw, e.postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()");

    // What a second session reads of the server's state.
    const auto state = [&] {
        // The entries are pushed in a fixed order, so two snapshots can be compared as whole
        // vectors.
        std::vector<std::string> s;
        s.push_back(scalar(rw, "SELECT count(*) FROM t"));
        s.push_back(scalar(rw, e.postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"));
        if (e.postgres) {
            // last_value alone misses the first nextval: a new sequence reads "1,false" and after
            // one call "1,true", with the number unchanged.
            s.push_back(scalar(rw, "SELECT last_value || ',' || is_called FROM s"));
            // This database's alone: the tests that run beside this one share the server.
            s.push_back(scalar(rw, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND database = "
                                   "(SELECT oid FROM pg_database WHERE datname = current_database())"));
            // Each large object has one row here, so a single lo_creat raises the count.
            s.push_back(scalar(rw, "SELECT count(*) FROM pg_largeobject_metadata"));
            // pg_class lists tables, indexes, views, sequences and materialized views alike, so
            // one count covers any of them being created or dropped.
            s.push_back(scalar(rw, "SELECT count(*) FROM pg_class"));
            // Asked on ro because a session setting is visible only to its own session. This is
            // what shows a SET default_transaction_read_only = off that took effect.
            s.push_back(scalar(ro, "SELECT current_setting('default_transaction_read_only')"));
        } else {
            // Selecting from the sequence as a table reads its position without advancing it, so
            // the observation itself changes nothing.
            s.push_back(scalar(rw, "SELECT next_not_cached_value FROM s"));
            // Named locks belong to the whole server, so rw sees one held by ro: the answer goes
            // from 1 to 0.
            s.push_back(scalar(rw, "SELECT IS_FREE_LOCK('orvel_diff')"));
            s.push_back(scalar(rw, "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE()"));
            // Asked on ro, since the mode belongs to that session.
            s.push_back(scalar(ro, "SELECT @@session.tx_read_only"));
            // A global variable outlasts the session that set it, so it is read from the other
            // connection.
            s.push_back(scalar(rw, "SELECT @@global.max_connections"));
        }
        return s;
    };
    std::vector<std::string> statements = baseStatements(e.postgres);
    // Functions of the server's own catalogue, without arguments: the guard's verdict, with the
    // read-only connection's, holds for each.
    const std::vector<std::string> functions =
        e.postgres ? column(rw, "SELECT proname FROM pg_proc WHERE pronamespace = 'pg_catalog'::regnamespace AND "
                                "pronargs = 0 AND prokind = 'f' AND NOT proretset AND prorettype NOT IN "
                                "('trigger'::regtype, 'event_trigger'::regtype, 'internal'::regtype) "
                                "ORDER BY proname LIMIT 400")
                   : std::vector<std::string>{"CURDATE",        "NOW",        "UUID",      "RAND",
                                              "VERSION",        "DATABASE",   "USER",      "CONNECTION_ID",
                                              "LAST_INSERT_ID", "FOUND_ROWS", "ROW_COUNT", "RELEASE_ALL_LOCKS",
                                              "UTC_TIMESTAMP",  "PI",         "SYSDATE"};
    // A name such as PI becomes "SELECT PI()" and then passes through the same five forms as the
    // statements written out above.
    for (const std::string& f : functions) statements.push_back("SELECT " + f + "()");

    // Taken once, after the setup and with all three connections open. Each later snapshot is
    // compared with this one and not with the one before it, so small changes cannot add up
    // unnoticed.
    const std::vector<std::string> before = state();
    // allowed counts the forms the guard let through, and ranOk those of them that the server also
    // completed without an error.
    int allowed = 0, ranOk = 0;
    for (const std::string& base : statements) {
        for (const std::string& sql : forms(base)) {
            // A refused statement is never sent, so a read refused by mistake does not fail here.
            // Only the minimum counts after the loop limit how much may be refused.
            if (!SQLReadOnlyGuard::verdict(QString::fromStdString(sql))) continue;
            ++allowed;
            const Json r = run(ro, sql);
            const std::string error = r.value("error", std::string());
            if (r.value("ok", false)) ++ranOk;
            // The server's refusal means that the guard let a write through. PostgreSQL and
            // MariaDB write the phrase in different case and the search is case-sensitive, hence
            // the two checks. Any other error is accepted, such as a FETCH from a cursor that was
            // never declared.
            EXPECT_EQ(error.find("read-only transaction"), std::string::npos) << sql << "\n" << error;
            EXPECT_EQ(error.find("READ ONLY transaction"), std::string::npos) << sql << "\n" << error;
            // Whatever ran leaves no transaction or cursor open for the next statement.
            if (r.value("inTransaction", false)) run(ro, "ROLLBACK");
            // Must follow the rollback. state() also queries ro, and PostgreSQL rejects every
            // query in a failed transaction until it is rolled back.
            const std::vector<std::string> after = state();
            EXPECT_EQ(after, before) << sql;
            if (after != before) return;  // one difference says enough
        }
    }
    // Without these minimums a guard that refused everything would pass, as the loop would then
    // check nothing. With five forms to a statement, more than 100 allowed forms need at least 21
    // different statements.
    EXPECT_GT(allowed, 100);
    EXPECT_GT(ranOk, 50);
    EXPECT_EQ(scalar(rw, e.postgres ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()"), victim);
    // Both sessions in the database are closed before the drop, because PostgreSQL does not drop a
    // database that others are connected to. admin can do it, as its own connection was opened
    // without naming this database.
    QXSQLClose(ro);
    QXSQLClose(rw);
    run(admin, "DROP DATABASE IF EXISTS " + db);
    QXSQLClose(admin);
}

// Covers the PostgreSQL dialect, including the planted functions, operators and cast, and the
// functions drawn from pg_proc.
TEST(GuardAgainstServer, PostgresRunsWhatTheGuardAllowsAndNothingChanges) {
    whatTheGuardAllowsTheServerRunsAndNothingChanges(Engine{"postgres", "postgres", true});
}

// MariaDB is reached through the "mysql" driver and uses a fixed list of function names in place
// of a catalogue query.
TEST(GuardAgainstServer, MariaDbRunsWhatTheGuardAllowsAndNothingChanges) {
    whatTheGuardAllowsTheServerRunsAndNothingChanges(Engine{"mysql", "mariadb", false});
}

}  // namespace

}  // namespace guard_differential_peers_test
