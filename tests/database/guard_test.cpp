#include "database/statements/SqlReadOnlyGuard.h"
#include "database/statements/SqlScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace guard_test {

namespace {

using Guard = SQLReadOnlyGuard;

QString u8(const char* text) { return QString::fromUtf8(text); }

TEST(ReadOnlyGuard, AllowsReadsCommentsAndHarmlessSessionStatements) {
    for (const char* sql : {
             "SELECT 1",
             "SHOW TABLES",
             "DESCRIBE t",
             "VALUES (1), (2)",
             "TABLE t",
             "-- a comment",
             "/* a comment */",
             "BEGIN",
             "BEGIN TRANSACTION ISOLATION LEVEL SERIALIZABLE, READ ONLY, DEFERRABLE",
             "START TRANSACTION READ ONLY",
             "START TRANSACTION WITH CONSISTENT SNAPSHOT",
             "END",
             "END TRANSACTION",
             "COMMIT",
             "ROLLBACK",
             "SAVEPOINT s1",
             "RELEASE SAVEPOINT s1",
             "SET x = 1",
             "SET search_path TO app, public",
             "SET NAMES utf8mb4",
             "SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
             "USE db",
             "SELECT 'a;b' FROM t",
             "SELECT '\\' FROM t",
             "SELECT a FROM t -- trailing; note",
             "WITH a AS (SELECT 1) SELECT * FROM a",
             "EXPLAIN SELECT * FROM t",
             "SELECT 1;",
             "SET STATEMENT max_statement_time=100 FOR SELECT 1",
             "SET STATEMENT max_statement_time=100, sql_mode='' FOR SELECT `a` FROM `t`",
             "SELECT lo_get(1)",
         })
        EXPECT_TRUE(Guard::verdict(u8(sql)).allowed) << sql << ": " << qPrintable(Guard::verdict(u8(sql)).reason);
}

TEST(ReadOnlyGuard, RefusesWritesAndEveryWayAroundTheRules) {
    for (const char* sql : {
             "UPDATE t SET a = 1",
             "DELETE FROM t",
             "CALL p()",
             "-- x\r\nDELETE FROM t",
             "-- x\rDELETE FROM t",
             // Session statements that write or lift the read-only session.
             "BEGIN DELETE FROM t END",
             "BEGIN; DELETE FROM t",
             "START TRANSACTION READ WRITE",
             "START SLAVE",
             // ClickHouse's strictest read-only level still runs these: they stop other sessions' work.
             "KILL QUERY WHERE 1 = 0",
             "KILL QUERY WHERE query_id = 'x' SYNC",
             "KILL MUTATION WHERE 1",
             "END; DELETE FROM t",
             "END IF",
             "SET GLOBAL max_connections = 1",
             "SET @@global.x=1",
             "SET PERSIST x = 1",
             "SET PERSIST_ONLY x = 1",
             "SET PASSWORD='p'",
             "SET PASSWORD FOR u = 'p'",
             "SET ROLE admin",
             "SET SESSION AUTHORIZATION postgres",
             "SET SESSION TRANSACTION READ WRITE",
             "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
             "SET TRANSACTION READ /* c */ WRITE",
             "SET \"default_transaction_read_only\" = off",
             "SET `x` = 1",
             "SET [x] = 1",
             "SET transaction_read_only = 0",
             "SET tx_read_only = 0",
             "SET SESSION TRANSACTION_READ_ONLY = 0",
             "SELECT set_config('default_transaction_read_only','off',false)",
             "SELECT SET_CONFIG('x', 'y', false)",
             "SELECT pg_catalog.\"set_config\"('x','y',false)",
             "SELECT U&\"set\\005fconfig\"('x','y',false)",
             "DECLARE c CURSOR FOR SELECT 'default_transaction_read_only'",
             "PRAGMA query_only=0",
             "PRAGMA QUERY_ONLY = false",
             // Writing reads.
             "WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d",
             "WITH a AS (SELECT 1) INSERT INTO t SELECT * FROM a",
             "with x as (select 1) select * from (select 1) y where exists (update t set a = 1)",
             "WITH a AS (SELECT 1) SELECT * INTO t2 FROM a",
             "WITH a AS (SELECT 1) CALL p()",
             "SELECT * INTO t2 FROM t",
             "SELECT * FROM t INTO OUTFILE '/tmp/x'",
             "EXPLAIN ANALYZE DELETE FROM t",
             "EXPLAIN (ANALYZE) DELETE FROM t",
             "EXPLAIN ANALYZE",
             "(DELETE FROM t)",
             "((UPDATE t SET a = 1))",
             "/*! DELETE FROM t */",
             "/*M! DELETE FROM t */",
             "SELECT 1 /*!, (SELECT 1) INTO @x */",
             // SET STATEMENT … FOR: the statement is judged alone, and so are the settings.
             "SET STATEMENT max_statement_time=100 FOR SELECT 'x' INTO OUTFILE '/tmp/x'",
             "SET STATEMENT max_statement_time=100 FOR SELECT 'x' INTO DUMPFILE '/tmp/x'",
             "set statement max_statement_time=100 for delete from t",
             "SET STATEMENT x=(SELECT 1) FOR UPDATE t SET a = 1",
             "SET STATEMENT x=1 FOR /*! DELETE FROM t */ SELECT 1",
             "SET STATEMENT x=1 FOR",
             "SET STATEMENT x=1",
             "SET STATEMENT `x`=1 FOR SELECT 1",
             "SET STATEMENT x=1 FOR SET GLOBAL y=2",
             "SET STATEMENT x=1 FOR SET STATEMENT y=1 FOR INSERT INTO t VALUES (1)",
             // Large-object writers, wherever their names stand.
             "SELECT lo_create(0)",
             "SELECT lo_creat(-1)",
             "SELECT LO_FROM_BYTEA(0, 'x')",
             "SELECT pg_catalog.lo_import('/etc/passwd')",
             "SELECT lo_export(1, '/tmp/x')",
             "SELECT lo_unlink(1)",
             "SELECT lo_put(1, 0, 'x')",
             "SELECT lo_truncate64(lo_open(1, 131072), 0)",
             "SELECT lowrite(0, 'x')",
             "SELECT \"lo_unlink\"(1)",
             // Statements run from text could piece those names together.
             "SELECT query_to_xml('SELECT lo_' || 'unlink(1)', true, true, '')",
             "SELECT * FROM query_to_xml_and_xmlschema('SELECT 1', true, true, '')",
             "SELECT dblink_exec('dbname=orvel', 'DELETE FROM t')",
             // No words but code: a bracketed procedure name runs the procedure.
             "[dbo].[wipe]",
             "\"wipe\"",
             // More than one statement, as some server would read the text.
             "SELECT 1; DELETE FROM t",
             "SELECT '\\'; DELETE FROM t; --'",
             "SELECT E'\\' -- '; DELETE FROM t;",
             "SELECT \"\\\" -- \"; DELETE FROM t;",
             "SELECT `\\` -- `; DELETE FROM t;",
             "SELECT 1 /* /* */ ; DELETE FROM t; -- */",
             "/* /* */ SELECT 1 */ DELETE FROM t",
             "SELECT 1 # ; DELETE FROM t",
             "SELECT 1 --x; DELETE FROM t",
             "SELECT $a$ ; DELETE FROM t; -- $a$",
             "SELECT 1 AS x$y$; DELETE FROM t; --$y$",
             // PostgreSQL reads x$a$ as a name, so $b$ … $b$ is the literal and ";" splits.
             "SELECT x$a$ , $b$ ' $b$ ; DELETE FROM t; -- ' $a$",
             "SELECT [a]]'] ; DELETE FROM t; --'",
             "SELECT [x; DELETE FROM t; --]",
             "SELECT `x; DELETE FROM t; --`",
             "SELECT 1 /*! ; DELETE FROM t */",
             // PostgreSQL keeps this ";" in the literal, but an engine without dollar quotes
             // would split there: the guard cannot be sure, so it refuses.
             "SELECT $$a;b$$",
         }) {
        const auto v = Guard::verdict(u8(sql));
        EXPECT_FALSE(v.allowed) << sql;
        if (!v.allowed) {
            EXPECT_FALSE(v.reason.isEmpty()) << sql;
        }
    }
    // A quote with a combining mark is still a quote.
    EXPECT_FALSE(
        Guard::verdict(QStringLiteral("SELECT 'x'") + QChar(0x0301) + QStringLiteral("; DELETE FROM t; --")).allowed);
    // NUL would cut the text the server receives.
    EXPECT_FALSE(Guard::verdict(QStringLiteral("SELECT 1") + QChar(u'\0') + QStringLiteral("x")).allowed);
}

// The verdict matches what PostgreSQL does with the statement in a read-only transaction: what
// it refuses as a write the guard refuses first, what it runs harmlessly the guard lets through.
TEST(ReadOnlyGuard, JudgesStatementsAsTheServersReadOnlyModeDoes) {
    for (const char* sql : {
             "SELECT nextval('s')",
             "SELECT setval('s', 5)",
             "SELECT NEXT VALUE FOR s",
             "SELECT * FROM t FOR UPDATE",
             "SELECT * FROM t FOR SHARE",
             "SELECT * FROM t FOR NO KEY UPDATE",
             "SELECT * FROM t FOR KEY SHARE OF t NOWAIT",
             "SELECT * FROM t LOCK IN SHARE MODE",
             "SET CONSTRAINTS ALL IMMEDIATE",
             "\\set QUIET false UPDATE t SET f1 = f1",
             "SET QUIET false UPDATE t SET f1 = f1",
             "  \\copy t from '/tmp/x'",
             "SELECT * FROM ts_stat('SELECT 1')",
             "DECLARE c CURSOR FOR DELETE FROM t RETURNING *",
             "DECLARE c CURSOR FOR SELECT * FROM t FOR UPDATE",
             "PREPARE p AS DELETE FROM t",
             "PREPARE p FROM 'DELETE FROM t'",
             "COPY t FROM STDIN",
             "COPY (SELECT 1) TO '/tmp/x'",
             "COPY (SELECT 1) TO PROGRAM 'id'",
             "COPY (DELETE FROM t RETURNING *) TO STDOUT",
             "RESET MASTER",
             "RESET QUERY CACHE",
             "SHOW transaction_read_only; SET transaction_read_only = off",
             "EXPLAIN (ANALYZE) CREATE TABLE t2 AS SELECT 1",
             "EXPLAIN ANALYZE UPDATE t SET a = 1",
             "SET ROLE admin",
             "SET SESSION AUTHORIZATION postgres",
         }) {
        const auto v = Guard::verdict(u8(sql));
        EXPECT_FALSE(v.allowed) << sql;
    }
    for (const char* sql : {
             "RESET work_mem",
             "RESET ALL",
             "SHOW transaction_read_only",
             "SHOW default_transaction_read_only;",
             "DECLARE c CURSOR FOR SELECT * FROM t",
             "DECLARE c NO SCROLL CURSOR WITH HOLD FOR SELECT a FROM t WHERE a > 0",
             "FETCH 10 FROM c",
             "FETCH NEXT c",
             "MOVE FORWARD 5 IN c",
             "CLOSE c",
             "PREPARE p (int) AS SELECT * FROM t WHERE a = $1",
             "DEALLOCATE p",
             "COPY (SELECT a FROM t) TO STDOUT",
             "COPY (SELECT a FROM t) TO STDOUT WITH (FORMAT csv, HEADER)",
             "EXPLAIN SELECT * FROM t",
             "EXPLAIN (COSTS OFF, VERBOSE) SELECT * FROM t",
             "SET search_path TO app, public",
         }) {
        const auto v = Guard::verdict(u8(sql));
        EXPECT_TRUE(v.allowed) << sql << ": " << qPrintable(v.reason);
    }
}

// EXPLAIN's options as PostgreSQL reads them (in quotes or not, in any case, with a value or
// not, in parentheses or the old form; MySQL's DESCRIBE ANALYZE too): an EXPLAIN that runs its
// statement is allowed only for a plain read, one that only plans it for anything.
TEST(ReadOnlyGuard, ReadsExplainOptionsAsTheServerDoes) {
    const struct {
        const char* sql;
        bool allowed;
    } cases[] = {
        {"EXPLAIN (\"analyze\") CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN (\"analyze\" on) SELECT 1 AS x INTO evil", false},
        {"EXPLAIN (\"analyze\") CREATE MATERIALIZED VIEW evil AS SELECT 1", false},
        {"EXPLAIN (costs off, \"analyze\" true) CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN (\"ANALYZE\" 1) CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN (AnAlYzE) SELECT 1 INTO evil", false},
        {"explain (analyse 1) select 1 into evil", false},
        {"EXPLAIN (ANALYZE, VERBOSE) CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN (ANALYZE OFF, ANALYZE) CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN ANALYZE VERBOSE CREATE TABLE evil AS SELECT 1", false},
        {"EXPLAIN ANALYSE SELECT 1 INTO evil", false},
        {"DESCRIBE ANALYZE DELETE FROM t", false},
        {"EXPLAIN (\"analyze\") SELECT 1", true},
        {"EXPLAIN (\"analyze\" on) SELECT a FROM t", true},
        {"EXPLAIN (ANALYZE OFF) CREATE TABLE evil AS SELECT 1", true},
        {"EXPLAIN (analyze false, costs off) DELETE FROM t", true},
        {"EXPLAIN CREATE TABLE evil AS SELECT 1", true},
        {"EXPLAIN SELECT \"a\" FROM t", true},
        {"EXPLAIN ANALYZE SELECT \"a\" FROM t", true},
    };
    for (const auto& c : cases) {
        const auto v = Guard::verdict(u8(c.sql));
        EXPECT_EQ(v.allowed, c.allowed) << c.sql << ": " << qPrintable(v.reason);
    }
}

// Reads that cannot change anything, which a guard reading names and first words alone used to
// refuse: the read-only settings read, a table copied to the client, a channel listened to.
TEST(ReadOnlyGuard, AllowsHarmlessReadsOfSettingsTablesAndChannels) {
    const struct {
        const char* sql;
        bool allowed;
    } cases[] = {
        {"SELECT current_setting('transaction_read_only')", true},
        {"SELECT 'default_transaction_read_only'", true},
        {"SELECT @@session.transaction_read_only", true},
        {"SELECT @@tx_read_only, @@session.tx_read_only", true},
        {"WITH s AS (SELECT current_setting('transaction_read_only') AS v) SELECT v FROM s", true},
        {"COPY t TO STDOUT", true},
        {"COPY app.t (a, b) TO STDOUT WITH (FORMAT csv)", true},
        {"COPY \"T\" TO STDOUT", true},
        {"LISTEN c", true},
        {"UNLISTEN *", true},
        {"UNLISTEN c", true},
        {"SET transaction_read_only = off", false},
        {"SET SESSION transaction_read_only = 0", false},
        {"SET @@session.transaction_read_only = 0", false},
        {"SELECT set_config('transaction_read_only', 'off', false)", false},
        {"UPDATE pg_settings SET setting = 'off' WHERE name = 'transaction_read_only'", false},
        {"COPY t TO '/tmp/x'", false},
        {"COPY t TO PROGRAM 'id'", false},
        {"COPY t FROM STDIN", false},
        {"COPY t (a) FROM STDOUT", false},
        {"NOTIFY c", false},
        {"LISTEN c; DELETE FROM t", false},
    };
    for (const auto& c : cases) {
        const auto v = Guard::verdict(u8(c.sql));
        EXPECT_EQ(v.allowed, c.allowed) << c.sql << ": " << qPrintable(v.reason);
    }
}

// SQL Server and Oracle have no read-only session to fall back on: what a query there can reach
// beyond the session (files, other servers, other sessions, locks held for writing) is refused,
// their plain reads are not.
TEST(ReadOnlyGuard, RefusesWhatSqlServerAndOracleQueriesReachBeyondTheSession) {
    const struct {
        const char* sql;
        const char* reason;  // empty: allowed
    } cases[] = {
        // SQL Server.
        {"SELECT * FROM OPENROWSET(BULK 'C:\\secrets.txt', SINGLE_CLOB) AS x",
         "reaches files, other servers or other sessions"},
        {"SELECT * FROM OPENQUERY(linked, 'DELETE FROM t')", "reaches files, other servers or other sessions"},
        {"SELECT * FROM openrowset('SQLNCLI', 'Server=x;Trusted_Connection=yes;', 'EXEC wipe')",
         "reaches files, other servers or other sessions"},
        {"SELECT * FROM OPENDATASOURCE('SQLNCLI', 'Data Source=x').db.dbo.t",
         "reaches files, other servers or other sessions"},
        {"SELECT * FROM sys.fn_get_audit_file('C:\\audit\\*', DEFAULT, DEFAULT)",
         "reaches files, other servers or other sessions"},
        {"SELECT * FROM sys.fn_xe_file_target_read_file('C:\\x*.xel', NULL, NULL, NULL)",
         "reaches files, other servers or other sessions"},
        {"SELECT * FROM [dbo].[t] WITH (UPDLOCK, HOLDLOCK) WHERE id = 1", "locks rows"},
        {"SELECT * FROM t WITH (XLOCK)", "locks rows"},
        {"SELECT COUNT(*) FROM t WITH (TABLOCKX)", "locks rows"},
        {"SELECT * FROM t (tablock)", "locks rows"},
        {"WAITFOR DELAY '00:10:00'", "may write"},
        {"KILL 53", "may write"},
        {"SHUTDOWN WITH NOWAIT", "may write"},
        {"DBCC FREEPROCCACHE", "may write"},
        {"EXEC xp_cmdshell 'whoami'", "may write"},
        {"SELECT NEXT VALUE FOR dbo.s", "moves a sequence"},
        {"SELECT * INTO #copy FROM t", "may write"},
        {"SELECT TOP 10 [id], [name] FROM [dbo].[t] WITH (NOLOCK) ORDER BY [id]", ""},
        {"SELECT * FROM OPENJSON(N'[1,2]')", ""},
        {"SELECT name FROM t FOR XML PATH('')", ""},
        {"SELECT name FROM t FOR JSON AUTO", ""},
        {"SET SHOWPLAN_XML ON", ""},
        // Oracle.
        {"SELECT UTL_HTTP.REQUEST('http://attacker.example/') FROM dual",
         "reaches files, other servers or other sessions"},
        {"SELECT HTTPURITYPE('http://x.example/').GETCLOB() FROM dual",
         "reaches files, other servers or other sessions"},
        {"SELECT UTL_INADDR.GET_HOST_ADDRESS('x.example') FROM dual", "reaches files, other servers or other sessions"},
        {"SELECT DBMS_PIPE.SEND_MESSAGE('p') FROM dual", "reaches files, other servers or other sessions"},
        {"SELECT DBMS_LOCK.REQUEST(42) FROM dual", "reaches files, other servers or other sessions"},
        {"SELECT sys.dbms_alert.waitany FROM dual", "reaches files, other servers or other sessions"},
        {"SELECT DBMS_XMLGEN.GETXML('SELECT * FROM t') FROM dual", "runs a statement it cannot check"},
        {"SELECT dbms_xmlquery.getxml('SELECT 1 FROM dual') FROM dual", "runs a statement it cannot check"},
        {"SELECT DBMS_SQL.OPEN_CURSOR FROM dual", "runs a statement it cannot check"},
        {"SELECT s.NEXTVAL FROM dual", "moves a sequence"},
        {"SELECT * FROM t WHERE id = 1 FOR UPDATE NOWAIT", "locks rows"},
        {"LOCK TABLE t IN EXCLUSIVE MODE", "may write"},
        {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY'", "may write"},
        {"SET TRANSACTION READ WRITE", "lifts the read-only session"},
        {"BEGIN DELETE FROM t; END;", "holds more than one statement"},
        {"SELECT s.CURRVAL FROM dual", ""},
        {"SELECT DBMS_RANDOM.VALUE FROM dual", ""},
        {"SELECT * FROM t ORDER BY id FETCH FIRST 10 ROWS ONLY", ""},
        {"SELECT * FROM t AS OF TIMESTAMP SYSTIMESTAMP - INTERVAL '1' HOUR", ""},
        {"SET TRANSACTION READ ONLY", ""},
    };
    for (const auto& k : cases) {
        const auto v = Guard::verdict(u8(k.sql));
        EXPECT_EQ(v.allowed, !*k.reason) << k.sql << ": " << qPrintable(v.reason);
        EXPECT_EQ(v.reason, u8(k.reason)) << k.sql;
    }
}

// EXECUTE runs whatever its session prepared under that name: allowed only for a read that
// session holds prepared, as the statements it ran say.
TEST(ReadOnlyGuard, ExecutesOnlyReadsTheSessionPrepared) {
    struct Case {
        std::vector<const char*> ran;  // what the session ran, in order
        const char* statement;
        bool allowed;
    };
    const Case cases[] = {
        {{}, "EXECUTE p", false},
        {{"PREPARE p (int) AS SELECT * FROM t WHERE a = $1"}, "EXECUTE p(1)", true},
        {{"prepare P as select 1"}, "execute p", true},
        {{"PREPARE p AS SELECT 1"}, "EXECUTE q", false},
        {{"PREPARE p AS SELECT 1"}, "EXECUTE p (nextval('s'))", false},
        {{"PREPARE p AS SELECT 1"}, "EXECUTE p USING @a", false},
        {{"PREPARE p AS SELECT 1"}, "EXECUTE p; DELETE FROM t", false},
        {{"PREPARE p AS SELECT 1"}, "EXECUTE \"p\"", false},
        {{"PREPARE p AS SELECT 1"}, "EXPLAIN ANALYZE EXECUTE p", false},
        {{"PREPARE w AS DELETE FROM t"}, "EXECUTE w", false},
        {{"PREPARE w AS INSERT INTO t VALUES (1)", "PREPARE r AS SELECT 1"}, "EXECUTE w", false},
        {{"PREPARE \"q\" AS SELECT 1"}, "EXECUTE q", false},
        {{"PREPARE s FROM 'SELECT 1'"}, "EXECUTE s", false},
        {{"PREPARE p AS SELECT 1", "DEALLOCATE p"}, "EXECUTE p", false},
        {{"PREPARE p AS SELECT 1", "DEALLOCATE PREPARE p"}, "EXECUTE p", false},
        {{"PREPARE p AS SELECT 1", "PREPARE q AS SELECT 2", "DEALLOCATE q"}, "EXECUTE p", true},
        {{"PREPARE p AS SELECT 1", "DEALLOCATE ALL"}, "EXECUTE p", false},
        {{"PREPARE p AS SELECT 1", "DEALLOCATE \"x\""}, "EXECUTE p", false},
        {{"PREPARE p AS SELECT 1", "DISCARD ALL"}, "EXECUTE p", false},
        {{"PREPARE p AS SELECT 1", "DEALLOCATE p", "PREPARE p AS DELETE FROM t"}, "EXECUTE p", false},
        {{"PREPARE TRANSACTION 'p'"}, "EXECUTE p", false},
    };
    for (const Case& k : cases) {
        SQLPreparedReads prepared;
        for (const char* sql : k.ran) prepared.ran(u8(sql));
        const auto v = Guard::verdict(u8(k.statement), prepared);
        EXPECT_EQ(v.allowed, k.allowed) << k.statement << " after " << (k.ran.empty() ? "" : k.ran.back()) << ": "
                                        << qPrintable(v.reason);
        // Without the session's record nothing prepared is known.
        EXPECT_FALSE(Guard::verdict(u8(k.statement)).allowed) << k.statement;
    }
}

TEST(ReadOnlyGuard, ChecksRunsOfStatements) {
    EXPECT_FALSE(Guard::checkRun(QStringList{"SELECT 1", "SELECT 2"}).allowed);
    EXPECT_TRUE(Guard::checkRun(QStringList{"SELECT 1", "-- note"}).allowed);
    EXPECT_TRUE(Guard::checkRun(QStringList{"/* a */", "SELECT 1", "-- b"}).allowed);
    EXPECT_FALSE(Guard::checkRun(QStringList{"-- note", "DELETE FROM t"}).allowed);
    EXPECT_TRUE(Guard::checkRun(QStringList{}).allowed);
    const auto split = SQLStatementSplitter::split(QStringLiteral("SELECT 1; -- note"),
                                                   SQLStatementSplitter::Options::forEngine(SQLEngine::postgres));
    EXPECT_TRUE(Guard::checkRun(split).allowed);
    const auto two = SQLStatementSplitter::split(QStringLiteral("SELECT 1; SELECT 2"),
                                                 SQLStatementSplitter::Options::forEngine(SQLEngine::postgres));
    EXPECT_FALSE(Guard::checkRun(two).allowed);
}

// The reading options the bits of `a` choose.
sqlscan::Flags flavourOf(unsigned a) {
    sqlscan::Flags f;
    f.backtickQuotes = a & 1;
    f.bracketQuotes = a & 2;
    f.bracketDoubling = a & 4;
    f.hashComments = a & 8;
    f.dollarQuotes = a & 16;
    f.dollarNotInNames = a & 32;
    f.nestedComments = a & 64;
    f.dashNeedsSpace = a & 128;
    f.executableComments = a & 256;
    f.backslash = static_cast<sqlscan::Backslash>((a >> 9) % 5);
    return f;
}

bool sameReading(const sqlscan::Reading& a, const sqlscan::Reading& b) {
    return a.keywords == b.keywords && a.allWords == b.allWords && a.keywordAt == b.keywordAt &&
           a.quotedAfterWords == b.quotedAfterWords && a.codeStretches == b.codeStretches && a.hasCode == b.hasCode &&
           a.hasQuotedIdentifier == b.hasQuotedIdentifier;
}

// A guard reading keeps the words of the reading in full but for runs of unknown words at one
// depth, cut to their first few.
sqlscan::Reading cutRuns(const sqlscan::Reading& r) {
    using namespace sqlscan;
    std::vector<bool> top(r.allWords.size());
    for (const qsizetype at : r.keywordAt) top[size_t(at)] = true;
    Reading out = r;
    out.keywords.clear();
    out.allWords.clear();
    out.keywordAt.clear();
    int run = 0;
    bool runTop = false;
    for (size_t i = 0; i < r.allWords.size(); ++i) {
        if (qsizetype(i) == r.quotedAfterWords) out.quotedAfterWords = qsizetype(out.allWords.size());
        if (isGuardWord(r.allWords[i])) {
            run = 0;
        } else if (run > 0 && runTop == top[i]) {
            if (run >= kGuardRunKept) continue;
            ++run;
        } else {
            run = 1;
            runTop = top[i];
        }
        if (top[i]) {
            out.keywords.push_back(r.allWords[i]);
            out.keywordAt.push_back(qsizetype(out.allWords.size()));
        }
        out.allWords.push_back(r.allWords[i]);
    }
    if (r.quotedAfterWords == qsizetype(r.allWords.size())) out.quotedAfterWords = qsizetype(out.allWords.size());
    return out;
}

// What a shared reading read only until it is decided answers: whether every reading holds
// more than one statement, whether any holds code.
bool allHoldMore(const std::vector<sqlscan::SharedReading>& rs) {
    return std::all_of(rs.begin(), rs.end(),
                       [](const sqlscan::SharedReading& r) { return r.reading.codeStretches > 1; });
}
bool anyHoldsCode(const std::vector<sqlscan::SharedReading>& rs) {
    return std::any_of(rs.begin(), rs.end(), [](const sqlscan::SharedReading& r) { return r.reading.hasCode; });
}

// The one walk that serves every flavour reads, for each of them, exactly what a walk of that
// flavour alone reads, on texts made of every opener, closer and escape the flavours differ on.
TEST(ReadOnlyGuard, ReadsEveryFlavourInOneWalkAsEachAloneWould) {
    using namespace sqlscan;
    std::mt19937 random(196);
    std::vector<Flags> flavours;
    while (flavours.size() < 32) flavours.push_back(flavourOf(random()));
    const char* pieces[] = {"SELECT", " a", " FOR", " UPDATE", "'", "\\", "\"", "`", "[", "]", "]]", "--", "-- ", "#",
                            "/*", "*/", "/*!", "/*M!", "$$", "$a$", "x$a$", "E'", "e'", ";", "(", ")", "\n", "\r\n",
                            "\u00e9", "\U0001D11E", "1", " ", "*", "-", "/", "$", " b b b", " c c", " EXECUTE", " INTO",
                            " ſet", " abcdefgh ijklm", "012345678,",
                            // Stretches that read alike whether backslashes escape or comments nest,
                            // and ones that do not; a run of unknown names cut short, then a known one.
                            ", \"b\", `c`, [d], 'e\\'', x$y, $1 -- n\n /* c */ 42", "/* a /* b */", "E'\\''",
                            " a b c d e f g SELECT", ", (x y z w v)"};
    // Short partings after a quoted name and a long run of unknown names, where the flavours
    // read a few characters apart and meet again: code to some and a comment to the others, a
    // name the guard knows, a bracket, a ";" or a "/*!" to some, places where they do not meet.
    const char* const partings[] = {
        "SELECT \"q\" a b c d e, --x\n",
        "SELECT \"q\" a b c d e, `-- `x",
        "SELECT \"q\" a b c d e, `select` f",
        "SELECT \"q\" a b c d e, `(` f",
        "SELECT \"q\" a b c d e, `;` f",
        "SELECT \"q\" a b c d e, `/*!` f */ g",
        "SELECT \"q\" a b c d e, [a]]b] f",
        "SELECT \"q\" a b c d e, `c`, [d], 'e\\'', x$y, $1 -- n\n /* c */ 42",
        "SELECT \"q\" a b c d e, #x\n",
        "SELECT \"q\" a b c d e, [#] f",
        // Short quoted names and literals read without a parting, and the ones that must part:
        // a doubled closer, a backslash, a name the guard knows, no closer at all.
        "SELECT \"q\" a b c d e, `ab1_c2` f, [x9] g, 'h', \"i\"",
        "SELECT \"q\" a b c d e, `c``d` f, [d]]e] g, [d]]select] h, 'x''y' i, \"b\"\"c\" j",
        "SELECT \"q\" a b c d e, 'a\\'b' f, \"c\\\"d\" g, `e\\`h` i",
        "SELECT \"q\" a b c d e, `select` f, [from1] g, `x_read_only` h, [2into] i",
        "SELECT \"q\" a b c d e, `abc",
        "SELECT \"q\" a b c d e, [abc",
        "SELECT \"q\" a b c d e, 'abc",
        "SELECT \"q\" a b c d e, [a`b]` f, `a[b`] g, `a]b` h",
        // Literals that some read to their end and others past it, into the next one: they meet
        // again past the next one unless a ";", a bracket, a known name or a comment opener that
        // reads apart stands between.
        ("SELECT \"q\" a b c d e, `c`, [d], 'e\\'', x$y, $1 -- n\n /* c */ 42, `c`, [d], 'e\\'', x$y, $1 -- n\n "
         "/* c */ 42, `c`, [d], 'e\\'', x"),
        "SELECT \"q\" a b c d e, 'e\\'', x ; y, 'e\\'', z",
        "SELECT \"q\" a b c d e, 'e\\'', x (y), 'e\\'', z",
        "SELECT \"q\" a b c d e, 'e\\'', x from y, 'e\\'', z, 'e\\'', x into y, 'e\\'', z",
        "SELECT \"q\" a b c d e, 'e\\'', x -- c\n y, 'e\\'', z, 'e\\'', x # c\n y, 'e\\'', z",
        "SELECT \"q\" a b c d e, 'e\\'', x /*! y */ z, 'e\\'', z, 'e\\'', \u00e9t\u00e9 y, 'e\\'', z",
        "SELECT \"q\" a b c d e, 'e\\'' 'e\\'' 'e\\'', x",
    };
    for (int round = 0; round < 3000 + int(std::size(partings)); ++round) {
        const bool fixed = round < int(std::size(partings));
        QString text;
        const int count = fixed ? 0 : 1 + int(random() % 40);
        if (fixed) text = QString::fromUtf8(partings[round]);
        for (int k = 0; k < count; ++k) text += QString::fromUtf8(pieces[random() % std::size(pieces)]);
        const QString upper = upperUnits(text);
        const size_t used = fixed ? flavours.size() : 1 + random() % flavours.size();
        const std::vector<Flags> some(flavours.begin(), flavours.begin() + qsizetype(used));
        const std::vector<SharedReading> shared = readShared(text, upper, some);
        uint32_t seen = 0;
        for (const SharedReading& r : shared) {
            ASSERT_NE(r.flavours, 0u);
            ASSERT_EQ(seen & r.flavours, 0u) << "a flavour in two readings";
            seen |= r.flavours;
        }
        ASSERT_EQ(seen, used == 32 ? ~0u : (1u << used) - 1) << qPrintable(text);
        for (size_t f = 0; f < used; ++f) {
            const Reading alone = read(text, upper, some[f]);
            const auto mine = std::find_if(shared.begin(), shared.end(),
                                           [&](const SharedReading& r) { return r.flavours & (1u << f); });
            ASSERT_TRUE(sameReading(alone, mine->reading)) << "flavour " << f << " of " << qPrintable(text);
        }
        // The guard's first walk takes eight units at a time where it can: where the text starts
        // changes nothing.
        const bool allowed = Guard::verdict(text).allowed;
        for (int shift = 1; shift <= 8; ++shift)
            ASSERT_EQ(Guard::verdict(QString(shift, u' ') + text).allowed, allowed)
                << "shifted by " << shift << ": " << qPrintable(text);
        for (const SharedReading& r : readShared(text, upper, some, ReadUntil::end, Words::guard))
            for (size_t f = 0; f < used; ++f)
                if (r.flavours & (1u << f))
                    ASSERT_TRUE(sameReading(cutRuns(read(text, upper, some[f])), r.reading))
                        << "guard words, flavour " << f << " of " << qPrintable(text);
        // Read only until it is decided, the answer is the same: whether every reading holds more
        // than one statement, whether any holds code.
        ASSERT_EQ(allHoldMore(readShared(text, upper, some, ReadUntil::secondStatement)), allHoldMore(shared))
            << qPrintable(text);
        ASSERT_EQ(anyHoldsCode(readShared(text, upper, some, ReadUntil::code)), anyHoldsCode(shared))
            << qPrintable(text);
    }
    // Flavours that read a text alike share one reading of it.
    const QString literal = QStringLiteral("SELECT '\\ # ` [ /* -- /*! $ name, 42' FROM t");
    EXPECT_EQ(readShared(literal, upperUnits(literal), flavours).size(), 1u);
}

// Generated texts of every delimiter the flavours read apart (quotes, brackets, dollar tags, E''
// strings, backslashes, every comment, nesting, ";", NUL, broken UTF-16 and non-UTF-8 input),
// some with very long runs: the one walk reads for each flavour of a random set what that
// flavour reads alone, whole and cut to the guard's words, and read only until the answer is
// decided it decides the same.
TEST(ReadOnlyGuard, ReadsGeneratedDelimiterTextsAsEachFlavourAloneWould) {
    using namespace sqlscan;
    std::mt19937 random(253);
    const QString pieces[] = {"'",
                              "\"",
                              "`",
                              "[",
                              "]",
                              "]]",
                              "$",
                              "$$",
                              "$t$",
                              "$a$",
                              "x$",
                              "$1",
                              "E'",
                              "e'",
                              "1E'",
                              "_e'",
                              "\\",
                              "\\\\",
                              "\\'",
                              "\\\"",
                              "\\`",
                              "''",
                              "\"\"",
                              "``",
                              "--",
                              "-- ",
                              "--x",
                              "---",
                              "#",
                              "/*",
                              "*/",
                              "/*!",
                              "/*M!",
                              "/*/",
                              "*/*",
                              "*",
                              "/",
                              "-",
                              "!",
                              ";",
                              "(",
                              ")",
                              "\n",
                              "\r",
                              "\r\n",
                              " ",
                              "\t",
                              "a",
                              "x1",
                              "SELECT",
                              " FROM",
                              " INTO",
                              " UPDATE",
                              " a b c d e f",
                              "\u00e9",
                              "\u2028",
                              QString(QChar(u'\0')),
                              QString(QChar(0xd834)),
                              QString(QChar(0xdd1e)),
                              QString::fromUtf8("\U0001D11E"),
                              QString::fromUtf8("\xff\xfe\xc3("),
                              QString::fromLatin1("\xe9\x80"),
                              "'a\\' -- x\n",
                              "\"b\\\"\"",
                              "[d]] ]",
                              "$t$ ' $t$",
                              "/*! 1 */",
                              "e'\\''",
                              "/* a /* b */ c */"};
    for (int round = 0; round < 4000; ++round) {
        QString text;
        const int count = 1 + int(random() % 48);
        for (int k = 0; k < count; ++k) {
            const QString& piece = pieces[random() % std::size(pieces)];
            // Now and then a run long enough to cross every reach a walk might keep.
            text += random() % 64 == 0 ? piece.repeated(500 + int(random() % 5000)) : piece;
        }
        std::vector<Flags> some;
        const size_t used = 1 + random() % 32;
        while (some.size() < used) some.push_back(flavourOf(random()));
        const QString upper = upperUnits(text);
        const auto flavoursOf = [&](const std::vector<SharedReading>& readings) {
            uint32_t seen = 0;
            for (const SharedReading& r : readings) {
                EXPECT_EQ(seen & r.flavours, 0u) << "a flavour in two readings";
                seen |= r.flavours;
            }
            return seen;
        };
        const uint32_t all = used == 32 ? ~0u : (1u << used) - 1;
        const auto whole = readShared(text, upper, some);
        const auto guard = readShared(text, upper, some, ReadUntil::end, Words::guard);
        ASSERT_EQ(flavoursOf(whole), all) << qPrintable(text);
        ASSERT_EQ(flavoursOf(guard), all) << qPrintable(text);
        const auto of = [](const std::vector<SharedReading>& readings, size_t f) -> const Reading& {
            return std::find_if(readings.begin(), readings.end(),
                                [&](const SharedReading& r) { return r.flavours & (1u << f); })
                ->reading;
        };
        for (size_t f = 0; f < used; ++f) {
            const Reading alone = read(text, upper, some[f]);
            ASSERT_TRUE(sameReading(alone, of(whole, f))) << "flavour " << f << " of " << qPrintable(text);
            ASSERT_TRUE(sameReading(cutRuns(alone), of(guard, f)))
                << "guard words, flavour " << f << " of " << qPrintable(text);
        }
        for (const Words words : {Words::all, Words::guard}) {
            ASSERT_EQ(allHoldMore(readShared(text, upper, some, ReadUntil::secondStatement, words)), allHoldMore(whole))
                << qPrintable(text);
            ASSERT_EQ(anyHoldsCode(readShared(text, upper, some, ReadUntil::code, words)), anyHoldsCode(whole))
                << qPrintable(text);
        }
    }
}

// The walk that notes which characters may change a reading finds, eight units at a time, what a
// reading of one character after another finds, whatever the text's alignment.
TEST(ReadOnlyGuard, NotesEveryCharacterThatChangesAReading) {
    using namespace sqlscan;
    const auto isTagUnit = [](QChar c) {
        return c.unicode() >= 0x80 ? !c.isSpace() : c.isLetterOrNumber() || c == u'_';
    };
    const auto reference = [&](const QString& t) {
        std::vector<bool> out(13);
        const qsizetype n = t.size();
        bool lineStart = true;
        qsizetype opener = -1;
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = t[i];
            out[0] = out[0] || c == u'\0';
            out[1] = out[1] || c == u'\\';
            out[2] = out[2] || c == u'#';
            out[3] = out[3] || c == u'`';
            out[4] = out[4] || c == u'[';
            out[5] = out[5] || c == u'"';
            out[6] = out[6] || (c == u'\\' && lineStart);
            if (c == u'$') {
                qsizetype j = i + 1;
                while (j < n && t[j] != u'$' && isTagUnit(t[j])) ++j;
                if (j < n && t[j] == u'$') {
                    out[7] = true;
                    out[8] = out[8] || (i > 0 && (t[i - 1] == u'$' || isTagUnit(t[i - 1])));
                }
            }
            out[9] = out[9] || (t.mid(i, 2) == QLatin1String("--") && i + 2 < n && t[i + 2].unicode() > 0x20 &&
                                t[i + 2].unicode() != 0x7f);
            out[10] = out[10] || (c == u'\'' && i > 0 && (t[i - 1] == u'E' || t[i - 1] == u'e'));
            out[11] = out[11] || t.mid(i, 3) == QLatin1String("/*!") || t.mid(i, 4) == QLatin1String("/*M!");
            if (t.mid(i, 2) == QLatin1String("/*")) {
                // Nesting matters when no "*/" starts between the "/*" before (past its own "*")
                // and this one.
                if (opener >= 0 && !t.mid(opener + 2, i - opener - 2 + 1).contains(QLatin1String("*/"))) out[12] = true;
                opener = i;
            }
            if (c == u'\n' || c == u'\r')
                lineStart = true;
            else if (!(c == u' ' || c == u'\t' || c == u'\f' || c == u'\v'))
                lineStart = false;
        }
        return out;
    };
    const auto found = [](const TextTriggers& t) {
        return std::vector<bool>{t.nul,         t.backslash,   t.hash,          t.backtick,        t.bracket,
                                 t.doubleQuote, t.metaCommand, t.dollarTag,     t.dollarTagInName, t.dashesBeforeCode,
                                 t.ePrefix,     t.executable,  t.nestingMatters};
    };
    const char* pieces[] = {"SELECT a",
                            " abcdefghijklmnop",
                            "0123456789, ",
                            "        ",
                            "\\",
                            "'",
                            "E'",
                            "e'",
                            "\"",
                            "`",
                            "[",
                            "#",
                            "$",
                            "$$",
                            "$a$",
                            "x$",
                            "--",
                            "-- ",
                            "--x",
                            "/*",
                            "*/",
                            "/*!",
                            "/*M!",
                            "*",
                            "/",
                            "\n",
                            "\r",
                            "\t",
                            "\u00e9",
                            "\U0001D11E",
                            "\x7f",
                            "\f",
                            "\v",
                            "\x01",
                            " \\",
                            "\n\t \\"};
    std::mt19937 random(1960);
    for (int round = 0; round < 4000; ++round) {
        QString text;
        const int count = 1 + int(random() % 30);
        for (int k = 0; k < count; ++k) text += QString::fromUtf8(pieces[random() % std::size(pieces)]);
        if (random() % 8 == 0) text += QChar(u'\0');
        if (random() % 8 == 0) text.insert(qsizetype(random() % (text.size() + 1)), QChar(u'\0'));
        const std::vector<bool> wanted = reference(text);
        for (int shift = 0; shift < 8; ++shift) {
            const QString shifted = QString(shift, u'x') + u'\n' + text;
            ASSERT_EQ(found(TextTriggers(shifted)), wanted) << "shifted by " << shift << ": " << qPrintable(text);
        }
    }
}

// A long run of names judges as a short one: the reading keeps only the first few of them, and
// each verdict that counts words, pairs words or looks past the names stays as it was.
TEST(ReadOnlyGuard, JudgesLongRunsOfNamesAsShortOnes) {
    const QString names = QStringLiteral(" a1 b c d e f g h").repeated(2000);
    struct Case {
        QString sql;
        bool allowed;
    };
    const Case cases[] = {
        {"SELECT" + names, true},
        {"SELECT" + names + " FROM t", true},
        {"SELECT" + names + " FOR UPDATE", false},
        {"SELECT" + names + " FOR" + names, true},
        {"SELECT" + names + " INTO x", false},
        {"SELECT f(" + names + ") FROM t", true},
        {"SELECT" + names + " LOCK IN SHARE MODE", false},
        {"WITH" + names + " AS (SELECT 1)" + names + " SELECT 1", true},
        {"WITH" + names + " AS (DELETE FROM t RETURNING *)" + names + " SELECT 1", false},
        {"EXPLAIN" + names, true},
        {"EXPLAIN ANALYZE" + names, false},
        {"EXPLAIN ANALYZE SELECT" + names, true},
        {"BEGIN" + names, false},
        {"RESET" + names, false},
        {"RESET a", true},
        {"FETCH" + names, true},
        {"FETCH" + names + " UPDATE", false},
        {"DECLARE c" + names + " CURSOR FOR SELECT" + names, true},
        {"DECLARE c" + names + " CURSOR FOR DELETE FROM t", false},
        {"SET a" + names, true},
        {"SET a" + names + " x_read_only", false},
        {"SET a" + names + " READ WRITE", false},
        {"SET a" + names + " READ" + names + " WRITE", true},
        {"EXECUTE p" + names, false},
        {"EXECUTE p (" + names + ")", true},
        {"EXECUTE p (" + names + " DELETE)", false},
    };
    SQLPreparedReads prepared;
    prepared.ran(QStringLiteral("PREPARE p AS SELECT 1"));
    for (const Case& c : cases)
        EXPECT_EQ(Guard::verdict(c.sql, prepared).allowed, c.allowed)
            << qPrintable(c.sql.left(60)) << ": " << qPrintable(Guard::verdict(c.sql, prepared).reason);
}

TEST(ReadOnlyGuard, StaysQuickOnHugeText) {
    const QString big = QStringLiteral("SELECT '") + QString(4 * 1024 * 1024, u'x') + QStringLiteral("'");
    EXPECT_TRUE(Guard::verdict(big).allowed);
    // Every trigger character at once: still one pass per server's way of reading, so a
    // megabyte is judged in full, a statement hidden at its end included.
    const QString tricky = QStringLiteral("SELECT '\\#$`[/* /* /*! --' ") + QString(1024 * 1024, u'x');
    EXPECT_TRUE(Guard::verdict(tricky).allowed) << qPrintable(Guard::verdict(tricky).reason);
    EXPECT_FALSE(Guard::verdict(tricky + QStringLiteral("; DELETE FROM t")).allowed);
    EXPECT_FALSE(Guard::verdict(tricky + QStringLiteral(" /*! , (SELECT 1) INTO @x */")).allowed);
    // Past the work bound (the length times the readings) it refuses rather than check slowly.
    const QString huge = QStringLiteral("SELECT '\\#$`[/* /* /*! --' ") + QString(8 * 1024 * 1024, u'x');
    EXPECT_EQ(Guard::verdict(huge).reason, QStringLiteral("is too long to check"));
}

}  // namespace

}  // namespace guard_test
