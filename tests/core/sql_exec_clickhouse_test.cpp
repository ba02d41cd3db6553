// ClickHouse 18.16 on loopback through its HTTP interface: connect and TLS modes, rows and types,
// the row limit, cancel with KILL QUERY, the pinned session's settings and temporary tables,
// batches without transactions and an error that arrives after rows were sent.
#include "SqlExecSupport.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace sql_exec_clickhouse_test {

namespace {

using namespace sqltest;
using namespace std::chrono_literals;

// Host, user and database come from the peer record; only the password, port and TLS mode vary
// between cases. The whole reply is returned rather than a handle, so refused connections can be
// examined too. A successful reply carries an open handle that the caller has to close.
Reply connectReply(const std::string& password, int port, const std::string& tls) {
    const auto p = orveltest::requirePeer("clickhouse");
    return take(QXSQLConnect("clickhouse", p.get("host").c_str(), p.get("user").c_str(), password.c_str(),
                             p.get("database").c_str(), port, tls.c_str()));
}

TEST(ClickHouseConnect, ModesAndFailures) {
    const auto p = orveltest::requirePeer("clickhouse");
    const int http = p.port();
    const int https = std::stoi(p.get("https_port"));

    const Reply prefer = connectReply(p.get("password"), http, "prefer");
    EXPECT_TRUE(prefer.ok()) << prefer.text;
    QXSQLClose(prefer.json.value("handle", int64_t(0)));

    const std::string wrong = "not-the-password-7f3a";
    // The password is searched for in the whole reply text, not just in the error, so it may not
    // leak through the hint or another field either.
    const Reply denied = connectReply(wrong, http, "prefer");
    EXPECT_FALSE(denied.ok());
    EXPECT_NE(denied.error().find("Wrong password"), std::string::npos) << denied.text;
    EXPECT_EQ(denied.text.find(wrong), std::string::npos) << denied.text;
    EXPECT_EQ(denied.json.value("hint", ""), "Check the host, port, credentials, database/service, and TLS mode.");
    // A refused login carries the general hint but no errorKind; the two TLS failures below do set
    // one, so a caller can tell them apart.
    EXPECT_FALSE(denied.has("errorKind"));

    const Reply require = connectReply(p.get("password"), https, "require");
    // Fatal on failure, because the handle read next would otherwise be 0 and the query would run
    // against no connection.
    ASSERT_TRUE(require.ok()) << require.text;
    const int64_t h = require.json.value("handle", int64_t(0));
    EXPECT_EQ(scalar(h, "SELECT 40 + 2"), "42");
    QXSQLClose(h);

    // The test CA is not in the system store.
    const Reply verify = connectReply(p.get("password"), https, "verify-full;ca=" + p.get("ca"));
    EXPECT_FALSE(verify.ok());
    // The same port and password just connected with "require", so what fails here is the
    // certificate check and not the endpoint.
    EXPECT_EQ(verify.json.value("errorKind", ""), "tlsVerifyFailed") << verify.text;

    const Reply plainPort = connectReply(p.get("password"), http, "require");
    // "prefer" reached this same port with the same password above. With "require" the connection
    // has to fail instead of carrying on without encryption.
    EXPECT_FALSE(plainPort.ok());
    EXPECT_EQ(plainPort.json.value("errorKind", ""), "tlsUnavailable") << plainPort.text;

    // A closed port: the cause in words the application reads, and the default hint.
    const Reply closed = connectReply(p.get("password"), 1, "disable");
    EXPECT_FALSE(closed.ok());
    EXPECT_NE(closed.error().find("connection refused"), std::string::npos) << closed.text;
}

// Each test gets a fresh fixture object and so its own connection: settings and temporary tables
// made in one test are not seen by the next. Ordinary tables do outlive it and must be dropped by
// the test that makes them.
class ClickHouseExec : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = orveltest::requirePeer("clickhouse");
        h_ = connect("clickhouse", p.get("host"), p.get("user"), p.get("password"), p.get("database"), p.port(),
                     "prefer");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its
        // statements on a handle that never opened. TearDown still runs.
        ASSERT_GT(h_, 0);
    }
    void TearDown() override { QXSQLClose(h_); }
    int64_t h_ = 0;
};

TEST_F(ClickHouseExec, TypesAndValues) {
    const Reply r =
        query(h_, "SELECT toFloat64(0.1) + toFloat64(0.2) AS f, toFloat32(1.5) AS g, toNullable('x') AS n, "
                  "CAST(NULL AS Nullable(String)) AS z, toDateTime('2020-01-02 03:04:05', 'UTC') AS t, "
                  "unhex('FF00') AS b, [1, 2] AS a, 'a\\tb\\\\c' AS s, toUInt64(18446744073709551615) AS u;");
    ASSERT_TRUE(r.ok()) << r.text;
    // Columns come back in the order of the SELECT list, named by their aliases. The semicolon
    // that ends the statement does not disturb the reply.
    EXPECT_EQ(r["columns"], Json::parse(R"(["f","g","n","z","t","b","a","s","u"])"));
    const Json types = Json::parse(R"j(["FLOAT64","FLOAT32","NULLABLE(STRING)","NULLABLE(STRING)",
        "DATETIME('UTC')","STRING","ARRAY(UINT8)","STRING","UINT64"])j");
    // Every value is a string except NULL, which is JSON null. This keeps 18446744073709551615,
    // which is 2^64 - 1, exact where a double would round it. The bytes FF 00 are not valid UTF-8
    // and appear as 0xFF00. For s, the C++ literal gives SQL 'a\tb\\c', which the server reads as
    // a, tab, b, backslash, c; the JSON here parses to the same five characters.
    const Json values = Json::parse(R"([["0.30000000000000004","1.5","x",null,"2020-01-02 03:04:05","0xFF00",
        "[1,2]","a\tb\\c","18446744073709551615"]])");
    EXPECT_EQ(r["columnTypes"], types);
    EXPECT_EQ(r["rows"], values);
    EXPECT_EQ(r["rowsAffected"], 0);
    EXPECT_EQ(r["inTransaction"], false);

    const Reply empty = query(h_, "SELECT number FROM system.numbers LIMIT 0");
    ASSERT_TRUE(empty.ok()) << empty.text;
    EXPECT_EQ(empty["columns"], Json::parse(R"(["number"])"));
    // With no rows the key is absent rather than an empty array, so test for it before indexing.
    // The columns are still known from the header.
    EXPECT_FALSE(empty.has("rows"));

    // A FORMAT in the statement wins; its lines come back as they are.
    const Reply json = query(h_, "SELECT 1 AS x FORMAT JSONEachRow");
    ASSERT_TRUE(json.ok()) << json.text;
    EXPECT_EQ(json["rows"], Json::parse(R"([["{\"x\":1}"]])"));

    const Reply bad = query(h_, "SELECT no_such_column");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("no_such_column"), std::string::npos) << bad.text;
    // A statement the server rejects leaves the session in place.
    EXPECT_FALSE(bad.has("sessionReset"));

    const Reply v = value(h_, "SELECT 'hello'");
    EXPECT_TRUE(v.ok()) << v.text;
    EXPECT_EQ(v.json.value("base64", ""), "aGVsbG8=");
}

// A row may hold the words the server's failure begins with; only a block that ends the body is
// the failure. Also as a column's name, in a row of several columns and in a command's rows.
TEST_F(ClickHouseExec, RowsThatLookLikeTheServersFailureAreData) {
    const std::string fake =
        "Code: 60, e.displayText() = DB::Exception: Table x does not exist, e.what() = DB::Exception";
    // The text holds no quote, backslash or backtick, so plain quoting is enough here and in the
    // column name below.
    const std::string lit = "'" + fake + "'";

    const Reply middle = query(h_, "SELECT arrayJoin(['a', " + lit + ", 'b']) AS s");
    ASSERT_TRUE(middle.ok()) << middle.text;
    EXPECT_EQ(middle["rows"], Json::array({Json::array({"a"}), Json::array({fake}), Json::array({"b"})}));

    // The hardest place for the look-alike: it is the last row, so it ends the body just as a real
    // failure would. The row reads 2, tab, then the text.
    const Reply last = query(h_, "SELECT n, if(n = 2, " + lit + ", 'x') AS s FROM (SELECT arrayJoin([1, 2]) AS n)");
    ASSERT_TRUE(last.ok()) << last.text;
    EXPECT_EQ(last["rows"], Json::array({Json::array({"1", "x"}), Json::array({"2", fake})}));

    const Reply named = query(h_, "SELECT 1 AS `" + fake + "`");
    ASSERT_TRUE(named.ok()) << named.text;
    EXPECT_EQ(named["columns"], Json::array({fake}));
    EXPECT_EQ(named["rows"], Json::parse(R"([["1"]])"));

    // Here the look-alike is the very first row and goes through exec, which has to accept it as
    // well.
    const Reply command = exec(h_, "SELECT arrayJoin([" + lit + ", 'after'])");
    EXPECT_TRUE(command.ok()) << command.text;

    // The server's own failure after such a row still ends the statement, with the rows before it.
    const Reply failed = query(h_, "SELECT if(number = 1, " + lit +
                                       ", toString(number + throwIf(number = 3000000))) AS s FROM system.numbers");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.json.value("partial", false), true) << failed.error();
    // Fatal, since the next line indexes row 1. The server sent far more rows than this; the reply
    // keeps the first 5000.
    ASSERT_EQ(failed["rows"].size(), 5000u);
    EXPECT_EQ(failed["rows"][1][0], fake);
    EXPECT_NE(failed.error().find("Code: 395"), std::string::npos) << failed.error();
}

// The reply is read by the format the statement asked for: no header lines, names only, or
// names and types; any other format is one text column. A FORMAT in a string or comment is none.
TEST_F(ClickHouseExec, TheStatementsOwnFormatDecidesHowTheReplyIsRead) {
    const std::string rows3 = "SELECT number AS n, toString(number * 2) AS s FROM system.numbers LIMIT 3";
    const Json threeRows = Json::parse(R"([["0","0"],["1","2"],["2","4"]])");
    // An empty string in types means the format carried no type for that column.
    struct Case {
        std::string statement;
        Json columns, types, rows;
    };
    // Formats without names yield c1, c2 by position. The backquoted name and the trailing comment
    // check that FORMAT is still recognised around them. In the CSV case the tab is a real one
    // inside the value, and the line must stay one cell instead of being split at it.
    const Case cases[] = {
        {rows3 + " FORMAT TabSeparated", Json::parse(R"(["c1","c2"])"), Json::parse(R"(["",""])"), threeRows},
        {rows3 + " FORMAT TSV", Json::parse(R"(["c1","c2"])"), Json::parse(R"(["",""])"), threeRows},
        {"SELECT 5 AS x FORMAT TSV", Json::parse(R"(["c1"])"), Json::parse(R"([""])"), Json::parse(R"([["5"]])")},
        {rows3 + " FORMAT `TSVWithNames`", Json::parse(R"(["n","s"])"), Json::parse(R"(["",""])"), threeRows},
        {rows3 + " FORMAT TabSeparatedWithNames", Json::parse(R"(["n","s"])"), Json::parse(R"(["",""])"), threeRows},
        {rows3 + " FORMAT TSVWithNamesAndTypes -- as ours", Json::parse(R"(["n","s"])"),
         Json::parse(R"(["UINT64","STRING"])"), threeRows},
        {rows3 + " /* FORMAT TSV */", Json::parse(R"(["n","s"])"), Json::parse(R"(["UINT64","STRING"])"), threeRows},
        {"SELECT 'x FORMAT TSV' AS s", Json::parse(R"(["s"])"), Json::parse(R"(["STRING"])"),
         Json::parse(R"([["x FORMAT TSV"]])")},
        {"SELECT 1 AS x, 'a\tb' AS y FORMAT CSV", Json::parse(R"(["result"])"), Json::parse(R"([""])"),
         Json::parse(R"([["1,\"a\tb\""]])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const Reply r = query(h_, c.statement);
        ASSERT_TRUE(r.ok()) << r.text;
        // A missing key becomes JSON null and fails the comparison, instead of throwing and hiding
        // the remaining checks.
        EXPECT_EQ(r.json.value("columns", Json()), c.columns);
        EXPECT_EQ(r.json.value("columnTypes", Json()), c.types);
        EXPECT_EQ(r.json.value("rows", Json()), c.rows);
    }

    // Without rows there is nothing to name the columns by.
    const Reply none = query(h_, "SELECT 1 AS x WHERE 0 FORMAT TabSeparated");
    ASSERT_TRUE(none.ok()) << none.text;
    EXPECT_FALSE(none.has("columns")) << none.text;
    EXPECT_FALSE(none.has("rows")) << none.text;
}

TEST_F(ClickHouseExec, RowLimitAndStop) {
    // Exactly at the limit nothing was dropped, so truncated must be absent; one row more, below,
    // sets it.
    const Reply exact = query(h_, "SELECT number FROM system.numbers LIMIT 5000");
    EXPECT_EQ(exact["rows"].size(), 5000u);
    EXPECT_FALSE(exact.has("truncated"));

    const Reply over = query(h_, "SELECT number FROM system.numbers LIMIT 5001");
    ASSERT_TRUE(over.ok()) << over.text.substr(0, 300);
    EXPECT_EQ(over["rows"].size(), 5000u);
    EXPECT_EQ(over["truncated"], true);
    EXPECT_EQ(over["columnTypes"], Json::parse(R"(["UINT64"])"));
    // Numbers start at 0, so the 5000th row is 4999: the first rows are kept and the surplus one
    // is dropped.
    EXPECT_EQ(over["rows"].back(), Json::parse(R"(["4999"])"));

    // With the stop flag an endless query ends at the limit and counts as no cancel.
    const auto start = std::chrono::steady_clock::now();
    const Reply stopped = query(h_, "SELECT number FROM system.numbers", 1, true);
    EXPECT_TRUE(stopped.ok()) << stopped.text.substr(0, 300);
    EXPECT_EQ(stopped["rows"].size(), 5000u);
    EXPECT_EQ(stopped["truncated"], true);
    EXPECT_FALSE(stopped.has("cancelled"));
    EXPECT_LT(secondsSince(start), 20.0);
    // Stopping early must leave the connection ready for the next statement, with no rest of the
    // endless reply in the way.
    EXPECT_EQ(scalar(h_, "SELECT 7"), "7");
}

TEST_F(ClickHouseExec, CancelKillsTheQuery) {
    // The text also serves to find the query in system.processes, so it must match exactly. The
    // lookup contains this text but is not equal to it, and therefore never finds itself.
    const std::string marker = "SELECT sum(number) FROM numbers(100000000000)";
    // The query blocks its caller, so it runs on its own thread. The future's destructor waits for
    // that thread, so the captured locals outlive it even if an assertion returns early.
    auto running = std::async(std::launch::async, [&] { return query(h_, marker); });
    // Wait until the server lists it, then take its query_id.
    std::string id;
    pollUntil(
        [&] {
            const Reply ps = catalog(h_, "SELECT query_id FROM system.processes WHERE query = '" + marker + "'");
            // An empty result has no rows key, hence the check before indexing. A failed or empty
            // lookup leaves id empty and the polling goes on.
            if (ps.ok() && ps.has("rows")) id = ps["rows"].at(0).at(0).get<std::string>();
            return !id.empty();
        },
        60s, 100ms);
    ASSERT_FALSE(id.empty()) << "the query never showed in system.processes";
    EXPECT_EQ(id.size(), 32u);  // our own hex id

    const Stopped stopped = stopWhileRunning(
        h_, running, [&] { QXSQLCancel(h_); }, 0ms);
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 8.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_FALSE(r.has("sessionReset")) << r.text;

    // The server drops the killed query soon; left running, it would still be listed after this wait.
    const std::string listed = "SELECT count() FROM system.processes WHERE query_id = '" + id + "'";
    // Kept outside the lambda so the last reply can be checked after polling. An error ends the
    // polling too and is then reported by the assertion. Unlike the lookup above, count() returns
    // a row even when nothing matches.
    Reply ps;
    pollUntil(
        [&] {
            ps = catalog(h_, listed);
            return !ps.ok() || ps["rows"] == Json::parse(R"([["0"]])");
        },
        10s, 100ms);
    ASSERT_TRUE(ps.ok()) << ps.text;
    EXPECT_EQ(ps["rows"], Json::parse(R"([["0"]])"));
    EXPECT_EQ(scalar(h_, "SELECT 1"), "1");

    // A cancel while idle sends nothing and does not mark the next statement.
    QXSQLCancel(h_);
    EXPECT_EQ(scalar(h_, "SELECT 2"), "2");
}

TEST_F(ClickHouseExec, PinnedSessionKeepsSettingsAndTemporaryTables) {
    const Reply set = query(h_, "SET max_threads = 1", 2);
    ASSERT_TRUE(set.ok()) << set.text;
    EXPECT_EQ(scalar(h_, "SELECT value FROM system.settings WHERE name = 'max_threads'"), "1");
    // Catalog queries go without the session.
    const Reply outside = catalog(h_, "SELECT value FROM system.settings WHERE name = 'max_threads'");
    ASSERT_TRUE(outside.ok()) << outside.text;
    // This relies on the server's own value for max_threads not being 1.
    EXPECT_NE(outside["rows"].at(0).at(0), "1");

    // The three statements are separate requests; the count of 2 shows that the table and its rows
    // carry over from one to the next.
    ASSERT_TRUE(exec(h_, "CREATE TEMPORARY TABLE scratch (x UInt8)").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO scratch VALUES (1), (2)").ok());
    EXPECT_EQ(scalar(h_, "SELECT count() FROM scratch"), "2");
    const Reply elsewhere = catalog(h_, "SELECT count() FROM scratch");
    EXPECT_FALSE(elsewhere.ok()) << elsewhere.text;

    // No transactions here: BEGIN is the server's to refuse, and none is ever open.
    const Reply begin = query(h_, "BEGIN", 0);
    // The default is true, so a reply that leaves the key out fails as well.
    EXPECT_EQ(begin.json.value("inTransaction", true), false) << begin.text;
}

TEST_F(ClickHouseExec, BatchesSayWhatStayedApplied) {
    // An assertion that fails midway skips the DROP at the end, so a table left by an earlier run
    // is removed first.
    ASSERT_TRUE(exec(h_, "DROP TABLE IF EXISTS batch_t").ok());
    ASSERT_TRUE(exec(h_, "CREATE TABLE batch_t (s String, n Nullable(String)) ENGINE = Memory").ok());

    const std::string oneJson =
        R"j([{"sql":"INSERT INTO batch_t VALUES (?, ?)","params":["it's \\ '?'",null],"expect":1}])j";
    const Reply one = batch(h_, oneJson);
    EXPECT_FALSE(one.ok());
    // failedIndex counts from 0, while the message counts statements from 1.
    EXPECT_EQ(one["failedIndex"], 0);
    EXPECT_EQ(one.error(),
              "statement 1 changed 0 rows, expected 1; it and the statements before it were applied (this engine has "
              "no transactions)");
    EXPECT_EQ(one["inTransaction"], false);
    const Reply rows = query(h_, "SELECT s, n FROM batch_t");
    const Json stored = Json::parse(R"([["it's \\ '?'",null]])");
    EXPECT_EQ(rows["rows"], stored) << rows.text;

    const std::string failingJson = R"j([{"sql":"INSERT INTO batch_t VALUES (?, NULL)","params":["b"]},
        {"sql":"INSERT INTO no_such_table VALUES (?)","params":["c"]}])j";
    const Reply failing = batch(h_, failingJson);
    EXPECT_FALSE(failing.ok());
    EXPECT_EQ(failing["failedIndex"], 1);
    const std::string tail = "; the statements before it were applied (this engine has no transactions)";
    const std::string err = failing.error();
    // Without this guard the unsigned subtraction below could wrap. It also requires some text of
    // the failure itself before the tail.
    ASSERT_GT(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_NE(err.find("no_such_table"), std::string::npos) << err;
    // One row from the batch whose expectation failed, and "b" from this one.
    EXPECT_EQ(scalar(h_, "SELECT count() FROM batch_t"), "2");

    // The first statement fails here, so nothing ran before it and the message must not speak of
    // applied statements.
    const Reply first = batch(h_, R"j([{"sql":"INSERT INTO no_such_table VALUES (?)","params":["c"]}])j");
    EXPECT_FALSE(first.ok());
    EXPECT_EQ(first.error().find("were applied"), std::string::npos) << first.text;

    const Reply miscounted = batch(h_, R"j([{"sql":"INSERT INTO batch_t VALUES (?, ?)","params":["x"]}])j");
    EXPECT_FALSE(miscounted.ok());
    EXPECT_NE(miscounted.error().find("expected 2 arguments, got 1"), std::string::npos) << miscounted.text;

    // The same INSERT succeeds without "expect", because the changed rows are then not compared
    // with anything.
    EXPECT_TRUE(batch(h_, R"j([{"sql":"INSERT INTO batch_t VALUES (?, ?)","params":["y","z"]}])j").ok());
    EXPECT_TRUE(exec(h_, "DROP TABLE batch_t").ok());
}

TEST_F(ClickHouseExec, ErrorAfterRowsIsPartial) {
    // Enough rows to leave the server's buffer before the failure.
    const Reply r = query(h_, "SELECT number, throwIf(number = 3000000) FROM system.numbers");
    EXPECT_FALSE(r.ok()) << r.text.substr(0, 300);
    EXPECT_EQ(r.json.value("partial", false), true) << r.text.substr(0, 300);
    EXPECT_EQ(r["rows"].size(), 5000u);
    EXPECT_NE(r.error().find("Code: 395"), std::string::npos) << r.error();
    EXPECT_EQ(scalar(h_, "SELECT 3"), "3");
}

}  // namespace

}  // namespace sql_exec_clickhouse_test
