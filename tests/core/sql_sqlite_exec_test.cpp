// Statements, catalog queries, value reads, cancel and batches on SQLite files in the test home
// and on the per-handle in-memory database.
#include "SqlExecSupport.h"
#include "sql/sql_exec.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

// Defined only when the AddressSanitizer runtime is linked in.
extern "C" __attribute__((weak)) void __asan_init();

namespace sql_sqlite_exec_test {

// A weak symbol that nothing defines has a null address, so the address is tested and the function
// is never called.
bool underAddressSanitizer() { return &__asan_init != nullptr; }

namespace {

using namespace sqltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// count(*) gives no row until the whole recursion has been read, so neither the row limit nor an
// early row can end this statement. Only a cancel or a close ends it within the time of a test.
const std::string kSlow =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c";

// Yields the numbers 1 to n in order, one per row, so the last value kept also tells how many rows
// were kept. The first row does not depend on n: even 0 gives one row.
std::string rowsCte(int n) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
           ") SELECT x FROM c";
}

class SqliteExec : public ::testing::Test {
protected:
    // Each test gets a file named after itself, so tests do not see each other's tables. The file
    // must not exist beforehand, since CREATE TABLE t fails on one left in the same home.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        ASSERT_NE(home, nullptr);
        path_ = (fs::path(home) /
                 (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".sqlite"))
                    .string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        const char* setup =
            "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, data BLOB, score REAL);"
            "INSERT INTO t VALUES (1, 'one', x'0102', 1.5), (2, 'two', NULL, NULL), (3, 'three', NULL, 0.1);";
        ASSERT_EQ(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        // The connection that fills the table is closed before the handle is opened, so no lock or
        // open transaction of the setup reaches the test.
        sqlite3_close(db);
        h_ = connect("sqlite", path_, "", "", "", 0);
        ASSERT_GT(h_, 0);
    }
    // Runs after a failed SetUp as well, with h_ still 0, and after the test that has already
    // closed its handle. QXSQLClose has to take both.
    void TearDown() override { QXSQLClose(h_); }

    std::string path_;
    int64_t h_ = 0;
};

TEST_F(SqliteExec, SelectOneIsOneRowAndTheReplyKeepsItsOrder) {
    // The whole text is compared, so the order of the keys counts too. A bare expression has no
    // declared type and reports an empty one, and the closing semicolon does not count as a
    // further result set.
    const Reply r = query(h_, "SELECT 1;");
    EXPECT_EQ(r.text, R"({"ok":true,"columns":["1"],"columnTypes":[""],"rows":[["1"]],"rowsAffected":0,)"
                      R"("inTransaction":false})");
}

TEST_F(SqliteExec, RowLimitWithAndWithoutTheStop) {
    // Exactly 5000 rows are a complete result. The reader has to learn that no row follows before
    // it may leave the truncated flag out.
    const Reply exact = query(h_, rowsCte(5000));
    EXPECT_TRUE(exact.ok()) << exact.text;
    EXPECT_EQ(exact["rows"].size(), 5000u);
    EXPECT_FALSE(exact.has("truncated"));

    // With or without the stop the reply is the same: row 5001 is dropped, the last one kept is
    // 5000, and reaching the limit is neither a cancel nor an error.
    for (const bool stop : {false, true}) {
        const Reply over = query(h_, rowsCte(5001), 1, stop);
        EXPECT_TRUE(over.ok()) << over.text;
        EXPECT_EQ(over["rows"].size(), 5000u);
        EXPECT_EQ(over["rows"].back().at(0), "5000");
        EXPECT_EQ(over["truncated"], true);
        EXPECT_FALSE(over.has("cancelled"));
        EXPECT_FALSE(over.has("error"));
    }
    // A stop at the limit on a long query is quick, and the next statement is no cancel.
    const auto start = std::chrono::steady_clock::now();
    const Reply big = query(h_, rowsCte(2000000000), 1, true);  // minutes to read through
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(big.ok()) << big.text;
    EXPECT_EQ(big["truncated"], true);
    // A stop at the limit must leave nothing pending on the session, or this short statement would
    // be the one interrupted.
    const Reply next = query(h_, "SELECT 2");
    EXPECT_TRUE(next.ok()) << next.text;
    EXPECT_FALSE(next.has("cancelled"));
}

TEST_F(SqliteExec, ValuesAndTypes) {
    // The cast puts the bytes FF 41 into a TEXT column without converting them. The two blobs lie
    // on either side of the length up to which bytes are shown in hexadecimal: 24 are written out,
    // 25 only counted.
    ASSERT_TRUE(exec(h_, "UPDATE t SET name = CAST(x'ff41' AS TEXT) WHERE id = 2").ok());
    ASSERT_TRUE(exec(h_, "UPDATE t SET data = zeroblob(24) WHERE id = 2").ok());
    ASSERT_TRUE(exec(h_, "UPDATE t SET data = zeroblob(25) WHERE id = 3").ok());
    const Reply r = query(h_, "SELECT id, name, data, score, id * 2 FROM t ORDER BY id");
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(r["columns"], Json::parse(R"(["id","name","data","score","id * 2"])"));
    EXPECT_EQ(r["columnTypes"], Json::parse(R"(["INTEGER","TEXT","BLOB","REAL",""])"));
    EXPECT_EQ(r["rows"][0], Json::parse(R"(["1","one","0x0102","1.5","2"])"));
    // Non-UTF-8 bytes in a TEXT column come out in hexadecimal; NULL as null.
    EXPECT_EQ(r["rows"][1],
              Json::parse(R"(["2","0xFF41","0x000000000000000000000000000000000000000000000000",null,"4"])"));
    EXPECT_EQ(r["rows"][2], Json::parse(R"(["3","three","[binary, 25 bytes]","0.1","6"])"));
}

TEST_F(SqliteExec, CountsModesAndEmptyResults) {
    // All three rows match, so the count is 3, and SQLite keeps that number until the next INSERT,
    // UPDATE or DELETE. Passing it on unchecked would show 3 again for the SELECT and the CREATE
    // TABLE below.
    const Reply update = exec(h_, "UPDATE t SET score = 2");
    EXPECT_TRUE(update.ok()) << update.text;
    EXPECT_EQ(update["rowsAffected"], 3);
    // A command that changes nothing never reports an older count.
    EXPECT_EQ(exec(h_, "SELECT 1")["rowsAffected"], 0);
    EXPECT_EQ(exec(h_, "CREATE TABLE u(a)")["rowsAffected"], 0);
    EXPECT_EQ(query(h_, "SELECT * FROM t")["rowsAffected"], 0);

    // Mode 2 decides by the text; an unknown mode runs a query.
    const Reply auto1 = query(h_, "  select id from t where id = 1", 2);
    EXPECT_EQ(auto1["rows"], Json::parse(R"([["1"]])"));
    const Reply auto2 = query(h_, "INSERT INTO u VALUES (1), (2)", 2);
    EXPECT_EQ(auto2["rowsAffected"], 2);
    EXPECT_FALSE(auto2.has("columns"));
    EXPECT_EQ(query(h_, "SELECT count(*) FROM u", 7)["rows"], Json::parse(R"([["2"]])"));

    // A query without rows still names its columns, and the rows field is left out instead of
    // being an empty list.
    const Reply empty = query(h_, "SELECT id, name FROM t WHERE id > 100");
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty["columns"], Json::parse(R"(["id","name"])"));
    EXPECT_FALSE(empty.has("rows"));
}

TEST_F(SqliteExec, FurtherResultSetsAndFailures) {
    // Only the first result set is returned, but the rest of the text is run. SELECT 2 and SELECT
    // 3 make the count 2. The UPDATE between them returns no set and is not counted, yet the sum
    // of 0 below shows that it took effect.
    const Reply two = query(h_, "SELECT 1; SELECT 2; UPDATE t SET score = 0; SELECT 3");
    EXPECT_TRUE(two.ok()) << two.text;
    EXPECT_EQ(two["rows"], Json::parse(R"([["1"]])"));
    EXPECT_EQ(two["extraResultSets"], 2);
    EXPECT_EQ(scalar(h_, "SELECT sum(score) FROM t"), "0");

    const Reply bad = query(h_, "SELECT nope FROM t");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "no such column: nope");
    EXPECT_EQ(bad["inTransaction"], false);
    EXPECT_EQ(bad["rowsAffected"], 0);

    // A failure after some rows keeps them and says so.
    const Reply partial = query(h_, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5) "
                                    "SELECT CASE WHEN x < 3 THEN x ELSE abs(-9223372036854775807 - 1) END FROM c");
    EXPECT_FALSE(partial.ok()) << partial.text;
    EXPECT_EQ(partial["partial"], true);
    EXPECT_EQ(partial["rows"], Json::parse(R"([["1"],["2"]])"));
    EXPECT_EQ(partial.error(), "integer overflow");
}

TEST_F(SqliteExec, TransactionGuessFollowsSuccessfulStatements) {
    EXPECT_EQ(exec(h_, "BEGIN")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "UPDATE t SET score = 9")["inTransaction"], true);
    // A statement that fails inside the transaction does not end it, so the answer stays true
    // until ROLLBACK succeeds.
    EXPECT_EQ(query(h_, "SELECT nope")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "ROLLBACK")["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM t WHERE score = 9"), "0");
    // A failed BEGIN does not open anything.
    ASSERT_TRUE(exec(h_, "begin immediate").ok());
    // SQLite refuses a BEGIN inside a transaction. The flag stays true because of the first BEGIN,
    // not because of this one.
    const Reply again = exec(h_, "BEGIN");
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again["inTransaction"], true);
    EXPECT_EQ(exec(h_, "COMMIT")["inTransaction"], false);
    // Session settings last from one statement to the next.
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE scratch(a)").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO scratch VALUES (42)").ok());
    EXPECT_EQ(scalar(h_, "SELECT a FROM scratch"), "42");
}

TEST_F(SqliteExec, CancelStopsTheStatementAndTheSessionGoesOn) {
    // A cancel while idle is ignored and does not mark the next statement.
    QXSQLCancel(h_);
    EXPECT_TRUE(query(h_, "SELECT 1").ok());

    // The launch policy is given because a deferred call would not start before its result is
    // asked for, and the cancel would then find nothing running.
    auto running = std::async(std::launch::async, [&] { return query(h_, kSlow); });
    const Stopped stopped = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); });
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 3.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r.error(), "Stopped");
    // SQLite can interrupt a statement and keep its connection, so the reply must not say that the
    // session was replaced. The count below then runs on it as usual.
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(r["inTransaction"], false);

    const Reply next = query(h_, "SELECT count(*) FROM t");
    EXPECT_TRUE(next.ok()) << next.text;
    EXPECT_FALSE(next.has("cancelled"));
}

// A tagged query stopped while it runs counts as stopped when it ends, however many stops of
// later tags came meanwhile: its connection is then closed, never lent again.
TEST_F(SqliteExec, AStoppedTaggedQueryStaysStoppedPastTheTagMemory) {
    const auto conn = qx::sql::sqlLookup(h_);
    ASSERT_NE(conn, nullptr);
    const auto ctx = qx::sql::Context::withTimeout(std::chrono::seconds(30));
    const auto at = conn->enterSide(7, ctx);
    ASSERT_TRUE(at);
    conn->stopSide(7);
    EXPECT_TRUE(ctx->cancelled());
    // 2000 stops for the tags 8 to 2007, none of them in use, try to push the stop of tag 7 out of
    // whatever remembers it.
    for (int64_t tag = 8; tag < 8 + 2000; ++tag) conn->stopSide(tag);
    EXPECT_TRUE(conn->leaveSide(*at));
    // A query of a tag never stopped is not taken for stopped.
    const auto other = conn->enterSide(5000, qx::sql::Context::withTimeout(std::chrono::seconds(30)));
    ASSERT_TRUE(other);
    EXPECT_FALSE(conn->leaveSide(*other));
}

TEST_F(SqliteExec, CloseDuringAStatementStopsIt) {
    auto running = std::async(std::launch::async, [&] { return query(h_, kSlow); });
    ASSERT_TRUE(waitUntilArmed(h_));
    // Armed means that a cancel can reach the statement. The pause gives SQLite time to get well
    // into the recursion before the handle is closed from this thread.
    std::this_thread::sleep_for(300ms);
    QXSQLClose(h_);
    // The call that was running still gets a complete reply, so what it uses must outlive the
    // close. Later calls no longer find the handle and get a different error.
    const Reply r = running.get();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(query(h_, "SELECT 1").error(), "Not connected");
}

TEST_F(SqliteExec, CatalogQueriesSeeCommittedDataOnly) {
    // Leaves the session with two things that belong to it alone, a temporary table and an
    // uncommitted change. The reads that follow must see neither.
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE mine(a)").ok());
    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    ASSERT_TRUE(exec(h_, "UPDATE t SET name = 'changed'").ok());

    // The old names come back although the session has changed them, so this read does not run in
    // the session's transaction. Its reply carries no inTransaction field for the same reason.
    const Reply names = catalog(h_, "SELECT name FROM t ORDER BY id;");
    EXPECT_EQ(names.text, R"({"ok":true,"columns":["name"],"columnTypes":["TEXT"],"rows":[["one"],["two"],)"
                          R"(["three"]],"rowsAffected":0})");
    const Reply temp = catalog(h_, "SELECT * FROM mine");
    EXPECT_FALSE(temp.ok());
    EXPECT_EQ(temp.error(), "no such table: mine");
    EXPECT_FALSE(temp.has("inTransaction"));
    EXPECT_EQ(value(h_, "SELECT name FROM t WHERE id = 1")["base64"], "b25l");  // "one"
    ASSERT_TRUE(exec(h_, "COMMIT").ok());
    EXPECT_EQ(catalog(h_, "SELECT name FROM t WHERE id = 1")["rows"], Json::parse(R"([["changed"]])"));

    // Catalog queries stop at the same 5000 rows and mark the reply as truncated.
    const Reply many = catalog(h_, rowsCte(6000));
    EXPECT_TRUE(many.ok());
    EXPECT_EQ(many["rows"].size(), 5000u);
    EXPECT_EQ(many["truncated"], true);
    EXPECT_FALSE(many.has("extraResultSets"));
}

TEST_F(SqliteExec, ValueReads) {
    // 67108864 is 64 * 1024 * 1024, the largest size still opened. The next statement asks for one
    // byte more and is refused with the exact size in the message.
    expectZeros64MiB(QXSQLValueBytes(h_, "SELECT zeroblob(67108864)"));
    const Reply over = value(h_, "SELECT zeroblob(67108865)");
    EXPECT_EQ(over.text,
              R"({"ok":false,"bytes":0,"error":"That value is 67108865 bytes, past the 64 MB this can open"})");
    // No row, NULL and an empty text are three different answers: an error, isNull, and a success
    // with 0 bytes.
    EXPECT_EQ(value(h_, "SELECT name FROM t WHERE id = 99").text,
              R"({"ok":false,"bytes":0,"error":"That row is no longer there"})");
    EXPECT_EQ(value(h_, "SELECT data FROM t WHERE id = 2").text, R"({"ok":true,"bytes":0,"isNull":true})");
    EXPECT_EQ(value(h_, "SELECT data FROM t WHERE id = 1").text, R"({"ok":true,"base64":"AQI=","bytes":2})");
    // A number is returned as the bytes of its text, here the two characters 42.
    EXPECT_EQ(value(h_, "SELECT 42")["base64"], "NDI=");
    EXPECT_EQ(value(h_, "SELECT '';")["bytes"], 0);
    EXPECT_EQ(value(h_, "SELECT nope").error(), "no such column: nope");
}

TEST_F(SqliteExec, AValuePastTheLimitIsRefusedBeforeItIsRead) {
    // A stored 256 MiB blob that is never read: its length is asked first.
    ASSERT_TRUE(exec(h_, "INSERT INTO t(id, name, data) VALUES (9, 'big', zeroblob(268435456))").ok());
    std::string text;
    // Only the peak during this call counts, so the insert above does not weigh in. Loading the
    // value would need at least 256 MiB, well above the 200 MiB allowed below.
    const long peakKb = peakResidentKbDuring([&] { text = value(h_, "SELECT data FROM t WHERE id = 9").text; });
    EXPECT_EQ(text, R"({"ok":false,"bytes":0,"error":"That value is 268435456 bytes, past the 64 MB this can open"})");
    ASSERT_GT(peakKb, 0) << "the peak resident size cannot be reset here";
    // AddressSanitizer keeps freed memory (the insert's) resident, so the peak says nothing under
    // its runtime (which the sanitizer build links into every test, instrumented or not).
    if (!underAddressSanitizer()) {
        EXPECT_LT(peakKb, 200 * 1024);
    }

    // Texts are counted in bytes, not characters; statements the length check does not suit run
    // as they are.
    const struct {
        const char* sql;
        const char* reply;
    } cases[] = {
        {"SELECT 'é'", R"({"ok":true,"base64":"w6k=","bytes":2})"},
        {"SELECT 1.5", R"({"ok":true,"base64":"MS41","bytes":3})"},
        {"SELECT 'x' -- a note", R"({"ok":true,"base64":"eA==","bytes":1})"},
        {"PRAGMA user_version", R"({"ok":true,"base64":"MA==","bytes":1})"},
        {"SELECT 'a', 'b'", R"({"ok":true,"base64":"YQ==","bytes":1})"},
        {"WITH w(c) AS (SELECT 'w') SELECT c FROM w", R"({"ok":true,"base64":"dw==","bytes":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(h_, c.sql).text, c.reply) << c.sql;
}

TEST_F(SqliteExec, BatchesApplyAllOrNothing) {
    // Keys are matched whatever their case, a null expect means no check on the count, a parameter
    // may be a number, and unknown keys are ignored. The DELETE takes ids 2 and 3, so one row is
    // left for the next check.
    const Reply good = batch(h_, R"([{"sql":"UPDATE t SET name = ? WHERE id = ?","params":["uno","1"],"expect":1},
                                     {"SQL":"UPDATE t SET data = ? WHERE id = ?","Params":[null,"1"],"EXPECT":null},
                                     {"sql":"DELETE FROM t WHERE id > ?","params":[1],"unknown":true}])");
    EXPECT_EQ(good.text, R"({"ok":true,"affected":[1,1,2],"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT name || '/' || coalesce(data, 'null') FROM t"), "uno/null");

    ASSERT_TRUE(exec(h_, "INSERT INTO t(id, name) VALUES (2, 'two')").ok());
    // The first statement changes its row and the second finds no id 7, so the whole batch is
    // undone. failedIndex counts from 0 while the message counts from 1: both mean the second
    // statement. The counts reached so far are still reported.
    const Reply mismatch = batch(h_, R"([{"sql":"UPDATE t SET name = 'x' WHERE id = ?","params":["1"],"expect":1},
                                         {"sql":"UPDATE t SET name = 'x' WHERE id = ?","params":["7"],"expect":1}])");
    EXPECT_EQ(mismatch.text, R"({"ok":false,"affected":[1,0],"error":"statement 2 changed 0 rows, expected 1; )"
                             R"(nothing was applied","failedIndex":1,"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT name FROM t WHERE id = 1"), "uno");

    // The raw string needs the delimiter j because the SQL contains a closing parenthesis followed
    // by a quote, which would end a plain one. Id 2 was inserted again above, so the second
    // statement breaks the primary key and the first must be undone.
    const Reply failed = batch(h_, R"j([{"sql":"UPDATE t SET name = 'y' WHERE id = 1"},
                                        {"sql":"INSERT INTO t(id) VALUES (?)","params":["2"]}])j");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed.has("affected"));
    EXPECT_EQ(failed["failedIndex"], 1);
    EXPECT_EQ(failed.error(), "UNIQUE constraint failed: t.id");
    EXPECT_EQ(failed["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT name FROM t WHERE id = 1"), "uno");

    const Reply first = batch(h_, R"([{"sql":"UPDATE nowhere SET a = 1"}])");
    EXPECT_EQ(first["failedIndex"], 0);
    const Reply args = batch(h_, R"([{"sql":"UPDATE t SET name = ? WHERE id = ?","params":["z"]}])");
    EXPECT_EQ(args.error(), "sql: expected 2 arguments, got 1");
}

TEST_F(SqliteExec, BatchRefusalsAndMalformedLists) {
    // An empty list touches nothing, not even the session.
    EXPECT_EQ(batch(h_, "[]").text, R"({"ok":true})");
    // Connecting opens no session yet: it is still missing after SetUp and an empty batch.
    EXPECT_FALSE(qx::sql::sqlLookup(h_)->sess.has_value());

    const Reply cut = batch(h_, "[{");
    EXPECT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("malformed batch: ", 0), 0u) << cut.error();
    EXPECT_EQ(cut.text.find("failedIndex"), std::string::npos);
    // Wrong shapes at each level: not a list, an item that is no object, fields of the wrong type,
    // a fraction as a count, and no text at all. All are refused while the list is read, so the
    // session is still unopened afterwards.
    for (const char* bad :
         {"{}", "[1]", R"([{"sql":1}])", R"([{"params":[{}]}])", R"([{"expect":"1"}])", R"([{"expect":1.5}])", ""})
        EXPECT_EQ(batch(h_, bad).error().rfind("malformed batch: ", 0), 0u) << bad;
    EXPECT_FALSE(qx::sql::sqlLookup(h_)->sess.has_value());

    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    const Reply refused = batch(h_, R"([{"sql":"DELETE FROM t"}])");
    EXPECT_EQ(refused.text,
              R"({"ok":false,"error":"a transaction is open on this connection; COMMIT or ROLLBACK it first, or )"
              R"(applying these changes would commit it too","inTransaction":true})");
    // COMMIT and not ROLLBACK: had the refused DELETE run after all, this would make it permanent
    // and the count would no longer be 3.
    ASSERT_TRUE(exec(h_, "COMMIT").ok());
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM t"), "3");
}

// An in-memory database has no file that a second connection could open by its path, yet catalog
// and value reads must find the session's tables and still not its temporary ones.
TEST(SqliteMemory, SideRoadsSeeTheSessionsCommittedTables) {
    const int64_t h = connect("sqlite", "", "", "", "", 0);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(exec(h, "CREATE TABLE kept(a TEXT)").ok());
    ASSERT_TRUE(exec(h, "INSERT INTO kept VALUES ('here')").ok());
    ASSERT_TRUE(exec(h, "CREATE TEMP TABLE mine(a)").ok());
    EXPECT_EQ(catalog(h, "SELECT a FROM kept")["rows"], Json::parse(R"([["here"]])"));
    // SQLite lists temporary tables in a schema table of their own, so kept is the only name here.
    EXPECT_EQ(catalog(h, "SELECT name FROM sqlite_master")["rows"], Json::parse(R"([["kept"]])"));
    EXPECT_EQ(value(h, "SELECT a FROM kept")["base64"], "aGVyZQ==");
    EXPECT_FALSE(catalog(h, "SELECT * FROM mine").ok());
    // Another in-memory handle is a database of its own.
    const int64_t other = connect("sqlite", "", "", "", ":memory:", 0);
    EXPECT_EQ(catalog(other, "SELECT a FROM kept").error(), "no such table: kept");
    QXSQLClose(other);
    QXSQLClose(h);
}

TEST(SqlUnknownHandle, NotConnectedEverywhere) {
    // Zero, a negative number and a number that was never handed out must all be answered alike,
    // each with the reply shape of its own call.
    for (const int64_t h : {int64_t(0), int64_t(-1), int64_t(987654321)}) {
        EXPECT_EQ(query(h, "SELECT 1").text, R"({"ok":false,"rowsAffected":0,"error":"Not connected"})");
        EXPECT_EQ(catalog(h, "SELECT 1").text, R"({"ok":false,"rowsAffected":0,"error":"Not connected"})");
        EXPECT_EQ(value(h, "SELECT 1").text, R"({"ok":false,"bytes":0,"error":"Not connected"})");
        // On an open handle an empty list succeeds, so the handle has to be checked before the
        // list.
        EXPECT_EQ(batch(h, "[]").text, R"({"ok":false,"error":"Not connected"})");
        // Cancel returns nothing to compare. The check is that an unknown handle does no harm.
        QXSQLCancel(h);
    }
    // The statement is a null pointer here, so the handle must be looked up before the text is
    // touched.
    EXPECT_EQ(take(QXSQLQuery(987654322, nullptr, 1, 0)).error(), "Not connected");
}

}  // namespace

}  // namespace sql_sqlite_exec_test
