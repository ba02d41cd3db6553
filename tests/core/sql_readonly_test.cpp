// Read-only handles ("readonly=1" in the option text): every pool connection opens read-only on
// each engine that has such a switch, also when a lost session is opened again, and one text
// runs one statement at most. Read-write handles keep their several statements per text.
#include "SqlExecSupport.h"
#include "support/Peers.h"

#include <duckdb.h>

#include <filesystem>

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

class PostgresReadOnly : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = orveltest::requirePeer("postgres");
        const auto open = [&](const std::string& tls) {
            return connect("postgres", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(), tls);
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

TEST(MariaReadOnly, WritesAreRefusedOnEveryConnection) {
    const auto p = orveltest::requirePeer("mariadb");
    const auto open = [&](const std::string& tls) {
        return connect("mysql", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(), tls);
    };
    const int64_t rw = open("require");
    const int64_t ro = open("require;readonly=1");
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
    for (const Reply& r : {exec(ro, "UPDATE t SET a = 1"), catalog(ro, "UPDATE t SET a = 1"),
                           exec(ro, "CREATE TABLE u (b int)")})
        EXPECT_TRUE(mentions(r, "read-only")) << r.text;
    expectOneStatementPerText(ro);
    EXPECT_EQ(scalar(ro, "SELECT a FROM t"), "0");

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

    for (const char* sql : {"INSERT INTO ro_ch VALUES (1)", "CREATE TABLE ro_ch2 (a Int32) ENGINE = Memory",
                            "SET readonly = 0"}) {
        const Reply r = exec(ro, sql);
        EXPECT_FALSE(r.ok()) << sql << ": " << r.text;
        EXPECT_TRUE(lowered(r.error()).find("readonly") != std::string::npos) << sql << ": " << r.text;
    }
    EXPECT_FALSE(catalog(ro, "INSERT INTO ro_ch VALUES (1)").ok());
    EXPECT_TRUE(exec(ro, "SET max_threads = 1").ok());
    EXPECT_EQ(scalar(ro, "SELECT count() FROM ro_ch"), "0");

    auto running = std::async(std::launch::async, [&] { return query(ro, "SELECT sum(number) FROM numbers(100000000000)"); });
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
