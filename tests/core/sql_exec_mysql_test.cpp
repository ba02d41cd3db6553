// Statements on a real MariaDB server on loopback: the pinned session, row limits, KILL QUERY
// cancel, lost sessions, the transaction guess, CALL result sets, batches, rendering, value
// reads, catalog queries and the refused LOCAL INFILE.
#include "SqlExecSupport.h"
#include "sql/sql_driver.h"
#include "support/Peers.h"
#include "support/TcpRelay.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sql_exec_mysql_test {

namespace {

using namespace sqltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kLost =
    ". The connection was lost and will be re-established on the next statement; any open transaction, SET, or "
    "temporary table is gone";

// A client connection of the test's own.
class Admin {
public:
    Admin() {
        const auto p = orveltest::requirePeer("mariadb");
        m_ = mysql_init(nullptr);
        const unsigned tcp = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m_, MYSQL_OPT_PROTOCOL, &tcp);
        EXPECT_NE(mysql_real_connect(m_, "127.0.0.1", p.get("user").c_str(), p.get("password").c_str(),
                                     p.get("database").c_str(), static_cast<unsigned>(p.port()), nullptr, 0),
                  nullptr)
            << mysql_error(m_);
    }
    ~Admin() { mysql_close(m_); }
    void run(const std::string& sql) { EXPECT_EQ(mysql_query(m_, sql.c_str()), 0) << sql << ": " << mysql_error(m_); }
    std::string scalar(const std::string& sql) {
        EXPECT_EQ(mysql_query(m_, sql.c_str()), 0) << sql << ": " << mysql_error(m_);
        MYSQL_RES* res = mysql_store_result(m_);
        if (!res) return "";
        MYSQL_ROW row = mysql_fetch_row(res);
        std::string out = row && row[0] ? row[0] : "";
        mysql_free_result(res);
        return out;
    }
    // Polls until the statement answers `expected` (up to 30 s); false when it never did.
    bool waitFor(const std::string& sql, const std::string& expected) {
        return pollUntil([&] { return scalar(sql) == expected; }, 30s);
    }

private:
    MYSQL* m_ = nullptr;
};

class MariaExec : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = orveltest::requirePeer("mariadb");
        h_ = connect("mysql", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(), "require");
        ASSERT_GT(h_, 0);
    }
    void TearDown() override { QXSQLClose(h_); }

    std::string id() { return scalar(h_, "SELECT CONNECTION_ID()"); }
    // A handle whose connections pass through the relay, without TLS so the relay can read them.
    static int64_t connectThrough(const orveltest::TcpRelay& relay) {
        const auto p = orveltest::requirePeer("mariadb");
        return connect("mysql", "127.0.0.1", p.get("user"), p.get("password"), p.get("database"), relay.port(),
                       "disable");
    }

    int64_t h_ = 0;
};

TEST_F(MariaExec, SelectOne) {
    const Reply r = query(h_, "SELECT 1;");
    EXPECT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r["columns"], Json::parse(R"(["1"])"));
    EXPECT_EQ(r["rows"], Json::parse(R"([["1"]])"));
    EXPECT_EQ(r["rowsAffected"], 0);
    EXPECT_EQ(r["inTransaction"], false);
    EXPECT_EQ(r.text.find("truncated"), std::string::npos);
}

TEST_F(MariaExec, RowLimits) {
    // The session's own setting lets the recursion run past its default 1000 rounds.
    ASSERT_TRUE(exec(h_, "SET max_recursive_iterations = 100000").ok());
    const std::string cte = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ";
    const Reply exact = query(h_, cte + "5000) SELECT x FROM c");
    EXPECT_EQ(exact["rows"].size(), 5000u);
    EXPECT_FALSE(exact.has("truncated"));
    const Reply over = query(h_, cte + "5001) SELECT x FROM c");
    EXPECT_TRUE(over.ok()) << over.error();
    EXPECT_EQ(over["rows"].size(), 5000u);
    EXPECT_EQ(over["truncated"], true);
}

TEST_F(MariaExec, StopAtTheLimitEndsAMillionRowsQuickly) {
    const std::string before = id();
    const auto start = std::chrono::steady_clock::now();
    // Past the first rows each row takes the server 10 ms: reading them all would take hours,
    // however fast or slow the machine.
    const Reply r =
        query(h_, "SELECT seq, REPEAT('x', 100), IF(seq > 20000, SLEEP(0.01), 0) FROM seq_1_to_1000000", 1, true);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r["truncated"], true);
    EXPECT_FALSE(r.has("cancelled"));
    EXPECT_EQ(r["rows"].size(), 5000u);
    const Reply next = query(h_, "SELECT 2");
    EXPECT_TRUE(next.ok()) << next.text;
    EXPECT_FALSE(next.has("cancelled"));
    EXPECT_EQ(id(), before);
}

TEST_F(MariaExec, CancelKillsTheQueryAndKeepsTheSession) {
    const std::string before = id();
    ASSERT_TRUE(exec(h_, "SET @kept = 7").ok());
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT SLEEP(30)"); });
    const Stopped stopped = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); });
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 5.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(id(), before);
    EXPECT_EQ(scalar(h_, "SELECT @kept"), "7");

    // A statement that the kill interrupts with an error reads the same.
    auto heavy = std::async(std::launch::async, [&] { return query(h_, "SELECT BENCHMARK(100000000000, MD5('x'))"); });
    const Reply k = stopWhileRunning(h_, heavy, [&] { QXSQLCancel(h_); }).reply;
    EXPECT_EQ(k.error(), "Stopped") << k.text;
    EXPECT_EQ(k["cancelled"], true);
    EXPECT_FALSE(k.has("sessionReset"));
    EXPECT_EQ(id(), before);
}

// A stopped tagged catalog query ends on the server too, and the next one runs at once.
TEST_F(MariaExec, ATaggedCatalogQueryStopsOnTheServer) {
    Admin admin;
    const std::string busy = "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' AND "
                             "info LIKE 'SELECT BENCHMARK(100000000000, MD5(''tagged''))%'";
    auto running = taggedAsync(h_, "SELECT BENCHMARK(100000000000, MD5('tagged'))", 5);
    ASSERT_TRUE(admin.waitFor(busy, "1"));
    const auto start = std::chrono::steady_clock::now();
    QXSQLCancelCatalog(h_, 5);
    ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(running.get().error(), "Stopped");
    EXPECT_TRUE(pollUntil([&] { return admin.scalar(busy) == "0"; }, 20s));
    EXPECT_TRUE(catalog(h_, "SELECT 1").ok());
}

// A stop sent the moment the query starts may reach the core before its statement reaches the
// server: the statement is then either never sent or killed once it is there, never left running.
TEST_F(MariaExec, ATaggedQueryStoppedAsItStartsNeverRunsOn) {
    Admin admin;
    const std::string sleeping = "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' AND "
                                 "info LIKE 'SELECT SLEEP(30), ''as it starts''%'";
    const auto stopRounds = [&](int64_t handle, int64_t firstTag, const std::function<void()>& beforeStop) {
        for (int64_t tag = firstTag; tag < firstTag + 10; ++tag) {
            SCOPED_TRACE(tag);
            auto running = taggedAsync(handle, "SELECT SLEEP(30), 'as it starts'", tag);
            beforeStop();
            // The answer and the server's end share one limit, well inside the 30 s sleep, so a
            // statement left running cannot outwait it.
            const auto stopBy = std::chrono::steady_clock::now() + 20s;
            QXSQLCancelCatalog(handle, tag);
            ASSERT_EQ(running.wait_until(stopBy), std::future_status::ready);
            EXPECT_EQ(running.get().error(), "Stopped");
            ASSERT_TRUE(pollUntil(
                [&] { return admin.scalar(sleeping) == "0"; },
                std::chrono::duration_cast<std::chrono::milliseconds>(stopBy - std::chrono::steady_clock::now())));
        }
        EXPECT_TRUE(catalog(handle, "SELECT 1").ok());
    };
    stopRounds(h_, 300, [] {});

    // The statement left the client but is slow to arrive: the kill gets there first.
    const auto p = orveltest::requirePeer("mariadb");
    orveltest::TcpRelay slow("127.0.0.1", p.port());
    slow.delayClientBytes("as it starts", 400ms);
    const int64_t far = connectThrough(slow);
    ASSERT_GT(far, 0);
    stopRounds(far, 400, [&] {
        const int before = slow.delayed();
        ASSERT_TRUE(pollUntil([&] { return slow.delayed() > before; }, 20s));
    });
    QXSQLClose(far);
}

// With every connection of the pool busy with tagged queries, a stop does not wait for one to
// come back: its kill goes out on a connection of its own, and the pool keeps its limit.
TEST_F(MariaExec, AStopWithThePoolFullKillsAtOnce) {
    Admin admin;
    const std::string sleeping = "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' AND "
                                 "info LIKE 'SELECT SLEEP(120), ''pool full''%'";
    std::vector<std::future<Reply>> running;
    for (int64_t tag = 500; tag < 504; ++tag) running.push_back(taggedAsync(h_, "SELECT SLEEP(120), 'pool full'", tag));
    ASSERT_TRUE(admin.waitFor(sleeping, "4"));
    const auto start = std::chrono::steady_clock::now();
    // A kill that waited for a pooled connection would give up after 5 s and stop the query by
    // closing its socket, which ends it on the server as well: only the time tells the two apart,
    // so this limit stays under those 5 s.
    QXSQLCancelCatalog(h_, 500);
    ASSERT_EQ(running[0].wait_for(4s), std::future_status::ready);
    EXPECT_LT(secondsSince(start), 4.0);
    EXPECT_EQ(running[0].get().error(), "Stopped");
    EXPECT_TRUE(pollUntil([&] { return admin.scalar(sleeping) == "3"; }, 20s));
    for (int64_t tag = 501; tag < 504; ++tag) QXSQLCancelCatalog(h_, tag);
    for (size_t i = 1; i < running.size(); ++i) {
        ASSERT_EQ(running[i].wait_for(20s), std::future_status::ready);
        EXPECT_EQ(running[i].get().error(), "Stopped");
    }
    EXPECT_TRUE(pollUntil([&] { return admin.scalar(sleeping) == "0"; }, 20s));
    EXPECT_TRUE(catalog(h_, "SELECT 1").ok());
}

// The statement's own stop with every other connection busy with catalog queries: the kill does
// not wait for one of them to end (which would give up on the kill and reset the session).
TEST_F(MariaExec, ACancelWithThePoolFullStillKillsAndKeepsTheSession) {
    Admin admin;
    const std::string before = id();
    const std::string sleeping = "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' AND "
                                 "info LIKE 'SELECT SLEEP(30), ''beside the session''%'";
    std::vector<std::future<Reply>> beside;
    for (int64_t tag = 600; tag < 603; ++tag)
        beside.push_back(taggedAsync(h_, "SELECT SLEEP(30), 'beside the session'", tag));
    ASSERT_TRUE(admin.waitFor(sleeping, "3"));
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT SLEEP(30)"); });
    const Reply r = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); }).reply;
    EXPECT_EQ(r.error(), "Stopped") << r.text;
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(admin.scalar(sleeping), "3");
    for (int64_t tag = 600; tag < 603; ++tag) QXSQLCancelCatalog(h_, tag);
    for (auto& b : beside) {
        ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(b.get().error(), "Stopped");
    }
    EXPECT_EQ(id(), before);
}

// A stop whose kill is slow to arrive, while its statement ends on its own: the session's next
// statement waits for the kill to be over, so the kill can never stop that one instead.
TEST_F(MariaExec, ALateKillNeverStopsTheNextStatement) {
    const auto p = orveltest::requirePeer("mariadb");
    orveltest::TcpRelay slow("127.0.0.1", p.port());
    // Held back for less than the kill's own 5 s limit, and far past the end of the statement
    // it was aimed at, which has room enough to be caught running on a slow machine.
    slow.delayClientBytes("KILL QUERY", 3s);
    const int64_t far = connectThrough(slow);
    ASSERT_GT(far, 0);
    const std::string before = scalar(far, "SELECT CONNECTION_ID()");
    auto running = std::async(std::launch::async, [&] { return query(far, "SELECT SLEEP(1.5)"); });
    ASSERT_TRUE(waitUntilArmed(far));
    std::this_thread::sleep_for(100ms);
    auto stopping = std::async(std::launch::async, [&] { QXSQLCancel(far); });
    ASSERT_TRUE(pollUntil([&] { return slow.delayed() > 0; }, 20s));
    // Stopped or not, the first statement's answer is in; the next one then runs to its end
    // (SLEEP answers 1 when a kill cuts it short).
    running.get();
    const Reply next = query(far, "SELECT SLEEP(3)");
    EXPECT_TRUE(next.ok()) << next.text;
    EXPECT_EQ(next["rows"], Json::parse(R"([["0"]])")) << next.text;
    stopping.get();
    EXPECT_EQ(scalar(far, "SELECT CONNECTION_ID()"), before);
    QXSQLClose(far);
}

TEST_F(MariaExec, WithoutASessionIdTheCancelAbandonsTheSession) {
    const std::string before = id();
    {
        // As when the id could not be read: no kill statement can be built.
        const auto conn = qx::sql::sqlLookup(h_);
        std::lock_guard lock(conn->cancelMu);
        conn->sessID.clear();
    }
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT SLEEP(30)"); });
    const Reply r = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); }).reply;
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r["sessionReset"], true) << r.text;
    EXPECT_EQ(r["inTransaction"], false);
    const std::string after = id();
    EXPECT_NE(after, before);
    EXPECT_FALSE(after.empty());
}

// Pool connections that sat idle while the server ended them are checked and replaced before
// use: a cancel's KILL QUERY at once (so it cannot fail and fall back to abandoning the session
// with the person's open transaction), and a catalog query after the pool's idle time.
TEST_F(MariaExec, IdleConnectionsTheServerEndedAreReplacedBeforeUse) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS stale_pool(a int) ENGINE=InnoDB").ok());
    ASSERT_TRUE(exec(h_, "TRUNCATE stale_pool").ok());
    const std::string pinned = id();
    ASSERT_TRUE(exec(h_, "START TRANSACTION").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO stale_pool VALUES (1)").ok());
    Admin admin;
    // The pool's idle connection (catalog queries run on it), ended by the server.
    const auto endIdle = [&] {
        const Reply r = catalog(h_, "SELECT CONNECTION_ID()");
        EXPECT_TRUE(r.ok()) << r.text;
        const std::string idle = r.ok() ? r["rows"][0][0].get<std::string>() : "0";
        EXPECT_NE(idle, pinned);
        admin.run("KILL CONNECTION " + idle);
        EXPECT_TRUE(admin.waitFor("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + idle, "0"));
        return idle;
    };

    endIdle();
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT SLEEP(30)"); });
    const Reply r = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); }).reply;
    EXPECT_EQ(r.error(), "Stopped") << r.text;
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(r["inTransaction"], true) << r.text;
    EXPECT_EQ(id(), pinned);

    const auto idleSince = std::chrono::steady_clock::now();
    const std::string ended = endIdle();
    std::this_thread::sleep_until(idleSince + qx::sql::PoolLimits{}.checkIdleAfter + 500ms);
    const Reply cat = catalog(h_, "SELECT CONNECTION_ID()");
    ASSERT_TRUE(cat.ok()) << cat.text;
    EXPECT_NE(cat["rows"][0][0], ended);

    // The transaction's work is still there to commit.
    ASSERT_TRUE(exec(h_, "COMMIT").ok());
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM stale_pool"), "1");
    ASSERT_TRUE(exec(h_, "DROP TABLE stale_pool").ok());
}

TEST_F(MariaExec, AKilledConnectionIsReportedOnceAndReplaced) {
    const std::string before = id();
    Admin admin;
    admin.run("KILL CONNECTION " + before);
    // The server ends the thread on its own time; the test goes on once it no longer lists it.
    ASSERT_TRUE(admin.waitFor("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before, "0"));
    const Reply lost = query(h_, "SELECT 1");
    EXPECT_FALSE(lost.ok());
    const std::string error = lost.error();
    ASSERT_GE(error.size(), kLost.size()) << lost.text;
    EXPECT_EQ(error.substr(error.size() - kLost.size()), kLost) << error;
    EXPECT_EQ(lost["sessionReset"], true);
    EXPECT_NE(id(), before);
}

// A batch whose connection was killed, whether idle before the batch or while one of its
// statements runs: the session is dropped and reported, but a batch carries neither the
// statement's lost sentence nor the counts of the statements before the failure; the next batch
// gets a new connection.
TEST_F(MariaExec, AKilledConnectionEndsABatchAndIsReplaced) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS my_batch_lost(a INT)").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_batch_lost").ok());
    const std::string sleeping = "SELECT SLEEP(60)";
    for (const LostBatchCase& c : kLostBatchCases) {
        SCOPED_TRACE(c.name);
        const std::string before = id();
        Admin admin;
        const auto kill = [&] {
            admin.run("KILL CONNECTION " + before);
            ASSERT_TRUE(admin.waitFor("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before, "0"));
        };
        const std::string statements =
            R"j([{"sql":"INSERT INTO my_batch_lost VALUES (1)","expect":1},{"sql":")j" + sleeping + R"j("}])j";
        // The server shows the batch's second statement running.
        const std::string second = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before +
                                   " AND INFO = '" + sleeping + "'";
        const Reply lost = batchOnEndedSession(h_, statements, c, kill, [&] { return admin.waitFor(second, "1"); });
        expectLostBatch(lost, c);

        // The next batch opens a new connection and nothing of the lost one stayed applied.
        const Reply next = batch(h_, R"j([{"sql":"INSERT INTO my_batch_lost VALUES (2)","expect":1}])j");
        EXPECT_EQ(next.text, R"({"ok":true,"affected":[1],"inTransaction":false})");
        EXPECT_NE(id(), before);
        EXPECT_EQ(scalar(h_, "SELECT GROUP_CONCAT(a) FROM my_batch_lost"), "2");
        ASSERT_TRUE(exec(h_, "DELETE FROM my_batch_lost").ok());
    }
    ASSERT_TRUE(exec(h_, "DROP TABLE my_batch_lost").ok());
}

TEST_F(MariaExec, TransactionGuessAndCallResultSets) {
    EXPECT_EQ(exec(h_, "BEGIN")["inTransaction"], true);
    EXPECT_EQ(query(h_, "SELECT 1")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "COMMIT")["inTransaction"], false);
    EXPECT_EQ(exec(h_, "START TRANSACTION")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "ROLLBACK")["inTransaction"], false);

    ASSERT_TRUE(exec(h_, "DROP PROCEDURE IF EXISTS two_sets").ok());
    ASSERT_TRUE(exec(h_, "CREATE PROCEDURE two_sets() BEGIN SELECT 1 AS a UNION SELECT 2; SELECT 'b' AS b; END").ok());
    const Reply call = query(h_, "CALL two_sets()", 2);
    EXPECT_TRUE(call.ok()) << call.text;
    EXPECT_EQ(call["columns"], Json::parse(R"(["a"])"));
    EXPECT_EQ(call["rows"], Json::parse(R"([["1"],["2"]])"));
    EXPECT_EQ(call["extraResultSets"], 1);
    EXPECT_TRUE(query(h_, "SELECT 3").ok());
    ASSERT_TRUE(exec(h_, "DROP PROCEDURE two_sets").ok());
}

// Whether a transaction is open is the server's word, not the first word's: autocommit=0 opens
// one with the first change, so a batch is refused rather than letting its START TRANSACTION
// commit that change; a comment in front of START TRANSACTION and a statement that commits
// implicitly read as they are.
TEST_F(MariaExec, TheServerSaysWhetherATransactionIsOpen) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS my_tx(id INT PRIMARY KEY, v INT)").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_tx").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO my_tx VALUES (1, 1)").ok());

    EXPECT_EQ(exec(h_, "SET autocommit = 0")["inTransaction"], false);
    EXPECT_EQ(exec(h_, "UPDATE my_tx SET v = 2 WHERE id = 1")["inTransaction"], true);
    const Reply refused = batch(h_, R"j([{"sql":"UPDATE my_tx SET v = ? WHERE id = ?","params":["3","1"]}])j");
    EXPECT_FALSE(refused.ok()) << refused.text;
    EXPECT_EQ(refused["inTransaction"], true) << refused.text;
    EXPECT_EQ(exec(h_, "ROLLBACK")["inTransaction"], false);
    EXPECT_EQ(exec(h_, "SET autocommit = 1")["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_tx WHERE id = 1"), "1");  // neither change stayed

    EXPECT_EQ(exec(h_, "/* edit */ START TRANSACTION")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "UPDATE my_tx SET v = 4 WHERE id = 1")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "CREATE TEMPORARY TABLE IF NOT EXISTS my_tx_t(a INT)")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "CREATE TABLE my_tx2(a INT)")["inTransaction"], false);  // commits implicitly
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_tx WHERE id = 1"), "4");
    const Reply applied =
        batch(h_, R"j([{"sql":"UPDATE my_tx SET v = ? WHERE id = ?","params":["5","1"],"expect":1}])j");
    EXPECT_EQ(applied.text, R"({"ok":true,"affected":[1],"inTransaction":false})");
    ASSERT_TRUE(exec(h_, "DROP TABLE my_tx2, my_tx").ok());
}

TEST_F(MariaExec, RenderingAndTypes) {
    ASSERT_TRUE(exec(h_, "CREATE TEMPORARY TABLE vals(b BLOB, vb VARBINARY(30), t TEXT, vc VARCHAR(10), d DOUBLE, "
                         "f FLOAT, n DECIMAL(10,2), u INT UNSIGNED, dt DATETIME, e ENUM('x','y'))")
                    .ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO vals VALUES (REPEAT(0xAB, 24), REPEAT(0x01, 25), 'Grüße', 'abc', 1e21, 0.1, "
                         "1.5, 7, '2024-07-01 12:00:00', 'y')")
                    .ok());
    const Reply r = query(h_, "SELECT * FROM vals");
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r["columnTypes"], Json::parse(R"(["BLOB","VARBINARY","TEXT","VARCHAR","DOUBLE","FLOAT","DECIMAL",)"
                                            R"("UNSIGNED INT","DATETIME","ENUM"])"));
    std::string hex = "0x";
    for (int i = 0; i < 24; ++i) hex += "AB";
    EXPECT_EQ(r["rows"][0], Json({hex, "[binary, 25 bytes]", "Grüße", "abc", "1000000000000000000000", "0.1", "1.50",
                                  "7", "2024-07-01 12:00:00", "y"}));
    EXPECT_EQ(query(h_, "SELECT NULL, X'FF'")["rows"][0], Json::parse(R"([null,"0xFF"])"));
}

TEST_F(MariaExec, ValueReadsAskTheLengthFirst) {
    const struct {
        const char* sql;
        const char* reply;
    } cases[] = {
        {"SELECT 'é'", R"({"ok":true,"base64":"w6k=","bytes":2})"},
        {"SELECT 42", R"({"ok":true,"base64":"NDI=","bytes":2})"},
        {"SELECT NULL", R"({"ok":true,"bytes":0,"isNull":true})"},
        {"SELECT 'x' -- a note", R"({"ok":true,"base64":"eA==","bytes":1})"},
        // Not suited to the length check: run as they are.
        {"SELECT 'a', 'b'", R"({"ok":true,"base64":"YQ==","bytes":1})"},
        {"SHOW VARIABLES LIKE 'lower_case_table_names'",
         R"({"ok":true,"base64":"bG93ZXJfY2FzZV90YWJsZV9uYW1lcw==","bytes":22})"},
        {"SELECT REPEAT('a', 67108865)", R"({"ok":true,"bytes":0,"isNull":true})"},  // past max_allowed_packet
    };
    for (const auto& c : cases) EXPECT_EQ(value(h_, c.sql).text, c.reply) << c.sql;
}

TEST_F(MariaExec, ValueReadsAndCatalogQueries) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS my_values(id INT PRIMARY KEY, b LONGBLOB)").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_values").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO my_values VALUES (1, 0x00FF10), (2, NULL), (3, REPEAT('a', 1000000))").ok());
    EXPECT_EQ(value(h_, "SELECT b FROM my_values WHERE id = 1").text, R"({"ok":true,"base64":"AP8Q","bytes":3})");
    EXPECT_EQ(value(h_, "SELECT b FROM my_values WHERE id = 2").text, R"({"ok":true,"bytes":0,"isNull":true})");
    EXPECT_EQ(value(h_, "SELECT b FROM my_values WHERE id = 3")["bytes"], 1000000);
    EXPECT_EQ(value(h_, "SELECT b FROM my_values WHERE id = 9").error(), "That row is no longer there");

    ASSERT_TRUE(exec(h_, "CREATE TEMPORARY TABLE my_temp(a INT)").ok());
    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_values WHERE id = 1").ok());
    const std::string session = id();
    // Long enough that a slow machine cannot see it end; stopped once the catalog queries answered.
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT SLEEP(60)"); });
    Admin admin;
    ASSERT_TRUE(admin.waitFor("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + session +
                                  " AND INFO = 'SELECT SLEEP(60)'",
                              "1"));
    const auto start = std::chrono::steady_clock::now();
    const Reply seen = catalog(h_, "SELECT COUNT(*) FROM my_values");
    const Reply temp = catalog(h_, "SELECT * FROM my_temp");
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(seen["rows"], Json::parse(R"([["3"]])"));  // the open transaction's delete is not seen
    EXPECT_EQ(seen["columnTypes"], Json::parse(R"(["BIGINT"])"));
    EXPECT_FALSE(seen.has("inTransaction"));
    EXPECT_FALSE(temp.ok());
    EXPECT_NE(temp.error().find("doesn't exist"), std::string::npos) << temp.text;
    const Reply stopped = stopWhileRunning(
                              h_, running, [&] { QXSQLCancel(h_); }, 0ms)
                              .reply;
    EXPECT_EQ(stopped.error(), "Stopped");
    EXPECT_EQ(stopped["inTransaction"], true);
    ASSERT_TRUE(exec(h_, "ROLLBACK").ok());
    ASSERT_TRUE(exec(h_, "DROP TABLE my_values").ok());
}

TEST_F(MariaExec, BatchesRunInOneTransaction) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS my_batch(id INT PRIMARY KEY, v VARCHAR(20))").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_batch").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO my_batch VALUES (1, 'a'), (2, 'b')").ok());
    const Reply mismatch =
        batch(h_, R"j([{"sql":"UPDATE my_batch SET v = ? WHERE id = ?","params":["x","1"],"expect":1},
                                          {"sql":"UPDATE my_batch SET v = ? WHERE id = ?","params":["y","9"],"expect":1}])j");
    EXPECT_EQ(mismatch.text, R"({"ok":false,"affected":[1,0],"error":"statement 2 changed 0 rows, expected 1; )"
                             R"(nothing was applied","failedIndex":1,"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_batch WHERE id = 1"), "a");

    const Reply good = batch(h_, R"j([{"sql":"UPDATE my_batch SET v = CONCAT('?', ?) WHERE id = ?","params":["x","1"]},
                                      {"sql":"UPDATE my_batch SET v = ? WHERE id = ?","params":[null,"2"],"expect":1}])j");
    EXPECT_EQ(good.text, R"({"ok":true,"affected":[1,1],"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_batch WHERE id = 1"), "?x");
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_batch WHERE id = 2"), "<null>");

    const Reply failed =
        batch(h_, R"j([{"sql":"UPDATE my_batch SET v = 'z'"},{"sql":"INSERT INTO my_batch VALUES (1, 'dup')"}])j");
    EXPECT_EQ(failed["failedIndex"], 1);
    EXPECT_FALSE(failed.has("affected"));
    EXPECT_NE(failed.error().find("Duplicate entry"), std::string::npos) << failed.text;
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_batch WHERE id = 1"), "?x");

    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    const Reply refused = batch(h_, R"j([{"sql":"DELETE FROM my_batch"}])j");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused["inTransaction"], true);
    ASSERT_TRUE(exec(h_, "ROLLBACK").ok());
    EXPECT_EQ(scalar(h_, "SELECT COUNT(*) FROM my_batch"), "2");
    ASSERT_TRUE(exec(h_, "DROP TABLE my_batch").ok());
}

// An UPDATE counts the rows it matched, so a row that already holds the wanted value meets its
// expected count; a row that is gone still counts 0 and refuses the batch.
TEST_F(MariaExec, UpdatesCountMatchedRows) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS my_found(id INT PRIMARY KEY, v VARCHAR(20))").ok());
    ASSERT_TRUE(exec(h_, "DELETE FROM my_found").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO my_found VALUES (1, 'a'), (2, 'b')").ok());
    struct Case {
        const char* statements;
        const char* reply;
        const char* v1;
    };
    const Case cases[] = {
        {R"j([{"sql":"UPDATE my_found SET v = ? WHERE id = ?","params":["a","1"],"expect":1},
              {"sql":"UPDATE my_found SET v = ? WHERE id = ?","params":["c","2"],"expect":1}])j",
         R"({"ok":true,"affected":[1,1],"inTransaction":false})", "a"},
        {R"j([{"sql":"UPDATE my_found SET v = ? WHERE id = ?","params":["z","1"],"expect":1},
              {"sql":"UPDATE my_found SET v = ? WHERE id = ?","params":["q","3"],"expect":1}])j",
         R"({"ok":false,"affected":[1,0],"error":"statement 2 changed 0 rows, expected 1; nothing was applied",)"
         R"("failedIndex":1,"inTransaction":false})",
         "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch(h_, c.statements).text, c.reply) << c.statements;
        EXPECT_EQ(scalar(h_, "SELECT v FROM my_found WHERE id = 1"), c.v1) << c.statements;
    }
    EXPECT_EQ(scalar(h_, "SELECT v FROM my_found WHERE id = 2"), "c");
    ASSERT_TRUE(exec(h_, "DROP TABLE my_found").ok());
}

TEST_F(MariaExec, LocalInfileIsRefusedAndTheFileIsNotRead) {
    const fs::path file = fs::path(std::getenv("HOME")) / "local-infile.csv";
    { std::ofstream(file) << "1\n2\n"; }
    ASSERT_TRUE(exec(h_, "CREATE TEMPORARY TABLE loaded(a INT)").ok());
    // The server would take it; the client must not send the file.
    Admin admin;
    admin.run("SET GLOBAL local_infile = 1");
    const Reply r = exec(h_, "LOAD DATA LOCAL INFILE '" + file.string() + "' INTO TABLE loaded");
    admin.run("SET GLOBAL local_infile = 0");
    EXPECT_FALSE(r.ok()) << r.text;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(scalar(h_, "SELECT COUNT(*) FROM loaded"), "0");

    // A hostile server asks for a file of its choosing in answer to any statement, LOAD DATA or
    // not: the client refuses (an empty packet) and nothing of the file goes out.
    const fs::path secret = fs::path(std::getenv("HOME")) / "not-for-the-server.txt";
    { std::ofstream(secret) << "orvel-canary-file-content\n"; }
    HostileMySql server("infile", secret.string());
    const int64_t h = connect("mysql", "127.0.0.1", "orvel", "pw", "orvel", server.port(), "disable");
    ASSERT_GT(h, 0);
    const Reply asked = query(h, "SELECT 1");
    EXPECT_FALSE(asked.ok()) << asked.text;
    QXSQLClose(h);
    int refusals = 0;
    for (const std::string& packet : server.received()) {
        EXPECT_EQ(packet.find("orvel-canary"), std::string::npos) << "the file was sent";
        refusals += packet.empty() ? 1 : 0;
    }
    EXPECT_GE(refusals, 1) << "the server's request never reached the client";
}

}  // namespace

}  // namespace sql_exec_mysql_test
