// DuckDB through the C interface: in-memory databases shared by the pool, files that must exist,
// the row limit and its stop, cancel, values and type names, counts, batches; and the Oracle
// family, whose client this build lacks.
#include "SqlExecSupport.h"

#include <duckdb.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace sql_duckdb_test {

namespace {

using namespace sqltest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// User, password and the last argument stay empty and the port is 0, so just the engine, host and
// database vary. The whole reply comes back, which lets a test read the error and hint of a
// refused connection; connect gives a bare handle.
Reply connectReply(const std::string& engine, const std::string& host, const std::string& database = "") {
    return take(QXSQLConnect(engine.c_str(), host.c_str(), "", "", database.c_str(), 0, ""));
}

// The list arrives as a malloc'd C string that the caller owns, so it is copied before it is
// freed. A null answer becomes an empty string, because building a std::string from null is
// undefined.
std::string drivers() {
    char* raw = QXSQLDrivers();
    std::string out = raw ? raw : "";
    std::free(raw);
    return out;
}

// The path is named after the running test, so tests do not meet in one file: "-link.duckdb"
// becomes HandlesOnOneFileShareOneDatabase-link.duckdb under HOME. Call it inside a test, since
// current_test_info() is null elsewhere. Nothing is created here.
fs::path testFile(const std::string& suffix) {
    const char* home = std::getenv("HOME");
    EXPECT_NE(home, nullptr);
    return fs::path(home ? home : "/tmp") /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + suffix);
}

// GoogleTest builds a new fixture for each test, so each one opens its own in-memory database and
// closes it afterwards. A table made in one test does not show up in the next.
class DuckMemory : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine is spelled "DuckDB" here and "duckdb" elsewhere, so these tests also depend
        // on the name matching without case.
        h_ = connect("DuckDB", "", "", "", "", 0);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // unusable handle.
        ASSERT_GT(h_, 0);
    }
    void TearDown() override { QXSQLClose(h_); }
    int64_t h_ = 0;
};

TEST(DuckDrivers, DuckDbIsOfferedAndOracleAnswersThatItsClientIsMissing) {
    const std::string list = drivers();
    // The added commas turn a substring search into a whole-name match: a list ending in "duckdb"
    // still matches ",duckdb,", while a longer name that merely contains it does not.
    EXPECT_NE(("," + list + ",").find(",duckdb,"), std::string::npos) << list;
    EXPECT_EQ(list.find("oracle"), std::string::npos) << list;

    // Oracle is absent from the list, yet asking for it by name must explain what is lacking. The
    // reply is compared as whole text, so its key order is fixed as well.
    const Reply r = take(QXSQLConnect("oracle", "db.example", "scott", "tiger", "ORCL", 0, "require"));
    EXPECT_EQ(r.text,
              R"({"ok":false,"error":"The Oracle client is not available in this build.",)"
              R"("hint":"Oracle connections need Oracle's client libraries, which this build does not include."})");
}

TEST_F(DuckMemory, ThePoolSharesOneInMemoryDatabase) {
    // Created on the pinned session, seen by a catalog query on another pool connection.
    const Reply made =
        exec(h_, "CREATE TABLE t(id INTEGER, name VARCHAR); INSERT INTO t VALUES (1, 'one'), (2, 'two')");
    ASSERT_TRUE(made.ok()) << made.text;
    // The two statements run as one text: CREATE adds nothing to the count and INSERT adds two
    // rows, which gives 2.
    EXPECT_EQ(made["rowsAffected"], 2);
    const Reply seen = catalog(h_, "SELECT table_name FROM information_schema.tables WHERE table_name = 't'");
    ASSERT_TRUE(seen.ok()) << seen.text;
    EXPECT_EQ(seen["rows"], Json::parse(R"([["t"]])"));
    EXPECT_EQ(value(h_, "SELECT name FROM t WHERE id = 2")["base64"], "dHdv");

    // Another handle is another database.
    const int64_t other = connect("duckdb", "", "", "", "", 0);
    ASSERT_GT(other, 0);
    // The table exists just in the first handle's database, so a successful read here would mean
    // that the two handles share one.
    EXPECT_FALSE(catalog(other, "SELECT * FROM t").ok());
    QXSQLClose(other);
}

TEST(DuckFiles, AMissingFileIsNotCreatedAndTwoHandlesShareAFile) {
    const fs::path missing = testFile(".duckdb");
    // Nothing has made this file yet. DuckDB's own open would create it, so the core has to look
    // for the path before it opens anything.
    const Reply r = connectReply("duckdb", missing.string());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "no database file at " + missing.string() + "; check the path (a new database is not created here)");
    EXPECT_EQ(r["hint"], "Check the connection's encryption settings.");
    EXPECT_FALSE(fs::exists(missing));

    // The database argument serves when the host is empty; a folder is refused.
    const fs::path folder = testFile("-folder");
    // create_directories also succeeds when the folder is already there, so a second run under the
    // same HOME still works.
    fs::create_directories(folder);
    const Reply dir = connectReply("duckdb", "", folder.string());
    EXPECT_EQ(dir.error(), folder.string() + " is a folder, not a database file");
    const fs::path fifo = testFile("-fifo");
    // Opening a FIFO for reading can block until a writer appears, so its type has to be known
    // before the open. mkfifo fails on an existing path, which is why the FIFO is removed again
    // below.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(connectReply("duckdb", fifo.string()).error(),
              fifo.string() + " is not a regular file, so it cannot be a database file");
    fs::remove(fifo);

    {
        duckdb_database db = nullptr;
        duckdb_connection con = nullptr;
        // The C interface creates the file that the core declined to create. Connection and
        // database are both closed before the core connects, so two instances do not hold the file
        // at once.
        ASSERT_EQ(duckdb_open(missing.c_str(), &db), DuckDBSuccess);
        ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
        ASSERT_EQ(duckdb_query(con, "CREATE TABLE f(x INTEGER); INSERT INTO f VALUES (7)", nullptr), DuckDBSuccess);
        duckdb_disconnect(&con);
        duckdb_close(&db);
    }
    // The first handle gives the path as the host and the second as the database. Both must reach
    // the same file, which the reads of table f confirm.
    const int64_t a = connect("duckdb", missing.string(), "", "", "", 0);
    const int64_t b = connect("duckdb", "", "", "", missing.string(), 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(scalar(a, "SELECT x FROM f"), "7");
    EXPECT_EQ(scalar(b, "SELECT count(*) FROM f"), "1");
    QXSQLClose(a);
    QXSQLClose(b);
}

// Two handles on one file (the second through another spelling of its path) share one database:
// each sees the other's committed tables, and after both close every table is in the file. Two
// instances would each write and checkpoint the file, and one handle's table would be lost.
TEST(DuckFiles, HandlesOnOneFileShareOneDatabase) {
    const fs::path file = testFile(".duckdb");
    {
        // Opening and closing is enough to leave a valid empty database on disk. Without it the
        // connections below would be refused for a missing file.
        duckdb_database db = nullptr;
        ASSERT_EQ(duckdb_open(file.c_str(), &db), DuckDBSuccess);
        duckdb_close(&db);
    }
    const fs::path link = testFile("-link.duckdb");
    fs::create_symlink(file, link);
    // This gives folder/./name.duckdb, a different text for the same file. With the plain path and
    // the symbolic link that makes three spellings, so comparing path strings would not be enough
    // to share the database.
    const std::string spelled = (file.parent_path() / "." / file.filename()).string();

    const int64_t a = connect("duckdb", file.string(), "", "", "", 0);
    const int64_t b = connect("duckdb", link.string(), "", "", "", 0);
    const int64_t c = connect("duckdb", "", "", "", spelled, 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    ASSERT_TRUE(exec(a, "CREATE TABLE from_a(x INTEGER); INSERT INTO from_a VALUES (1)").ok());
    ASSERT_TRUE(exec(b, "CREATE TABLE from_b(x INTEGER); INSERT INTO from_b VALUES (2)").ok());
    ASSERT_TRUE(exec(c, "CREATE TABLE from_c(x INTEGER); INSERT INTO from_c VALUES (3)").ok());
    // The reads go round in a ring: a reads b's table, b reads c's and c reads a's. Every handle
    // is thus tested both as a writer and as a reader.
    EXPECT_EQ(scalar(a, "SELECT x FROM from_b"), "2");
    EXPECT_EQ(scalar(b, "SELECT x FROM from_c"), "3");
    EXPECT_EQ(scalar(c, "SELECT x FROM from_a"), "1");
    QXSQLClose(a);
    QXSQLClose(b);
    QXSQLClose(c);

    // All three handles are closed by now, so this connection has to find the tables in what they
    // left on disk.
    const int64_t again = connect("duckdb", file.string(), "", "", "", 0);
    ASSERT_GT(again, 0);
    const Reply tables = query(again, "SELECT table_name FROM information_schema.tables ORDER BY table_name");
    EXPECT_EQ(tables["rows"], Json::parse(R"([["from_a"],["from_b"],["from_c"]])")) << tables.text;
    QXSQLClose(again);

    // The file itself holds every table, for any reader.
    duckdb_database own = nullptr;
    duckdb_connection con = nullptr;
    ASSERT_EQ(duckdb_open(file.c_str(), &own), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(own, &con), DuckDBSuccess);
    duckdb_result result;
    // A cross join of three one-row tables gives 1 x 1 x 1 = 1. An empty table would make it 0,
    // and a missing one would fail the query.
    ASSERT_EQ(duckdb_query(con, "SELECT count(*) FROM from_a, from_b, from_c", &result), DuckDBSuccess);
    EXPECT_EQ(duckdb_value_int64(&result, 0, 0), 1);
    duckdb_destroy_result(&result);
    duckdb_disconnect(&con);
    duckdb_close(&own);
}

TEST_F(DuckMemory, RowLimitAndTheStop) {
    // Exactly 5000 rows fill the limit without passing it, so the reply must not claim to be cut.
    // Reaching the limit is not enough to set "truncated"; a further row has to exist.
    const Reply exact = query(h_, "SELECT * FROM range(5000)");
    EXPECT_EQ(exact["rows"].size(), 5000u);
    EXPECT_FALSE(exact.has("truncated"));

    const Reply over = query(h_, "SELECT * FROM range(5001)");
    ASSERT_TRUE(over.ok()) << over.text.substr(0, 300);
    EXPECT_EQ(over["rows"].size(), 5000u);
    // range starts at 0, so the 5000th and last row kept holds 4999. Values arrive as text, hence
    // the quotes.
    EXPECT_EQ(over["rows"].back().at(0), "4999");
    EXPECT_EQ(over["truncated"], true);
    EXPECT_EQ(over["columnTypes"], Json::parse(R"(["BIGINT"])"));

    const auto start = std::chrono::steady_clock::now();
    // Reading a billion rows to the end is not wanted here: the reply has to come within ten
    // seconds. The core's own stop at the limit counts as "truncated" and not as "cancelled", and
    // the session must still answer afterwards.
    const Reply big = query(h_, "SELECT * FROM range(1000000000)", 1, true);
    EXPECT_LT(secondsSince(start), 10.0);
    ASSERT_TRUE(big.ok()) << big.text.substr(0, 300);
    EXPECT_EQ(big["truncated"], true);
    EXPECT_FALSE(big.has("cancelled"));
    EXPECT_EQ(scalar(h_, "SELECT 41 + 1"), "42");
}

TEST_F(DuckMemory, CancelStopsTheStatementAndKeepsTheSession) {
    // The variable lives in the session, so it serves as a mark: if the core reconnected after the
    // cancel, getvariable would no longer find 5.
    ASSERT_TRUE(exec(h_, "SET VARIABLE mark = 5").ok());
    // The query blocks its caller, so it runs on another thread while this one cancels through the
    // same handle. Ten billion rows keep it busy long enough to be caught running.
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT count(*) FROM range(10000000000)"); });
    const Stopped stopped = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); });
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 5.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_FALSE(r.has("sessionReset"));
    // The same session: what it set is still there.
    EXPECT_EQ(scalar(h_, "SELECT getvariable('mark')"), "5");

    // A cancel while idle leaves the next statement alone.
    QXSQLCancel(h_);
    EXPECT_EQ(scalar(h_, "SELECT 1"), "1");
}

TEST_F(DuckMemory, ExtensionsStayOffAndValuesReadAsText) {
    for (const char* option : {"autoinstall_known_extensions", "autoload_known_extensions", "allow_unsigned_extensions",
                               "allow_community_extensions"})
        EXPECT_EQ(scalar(h_, std::string("SELECT current_setting('") + option + "')"), "false") << option;

    // C++ turns each double backslash into one, so DuckDB reads \xAA, \x00 and \x01 as three
    // bytes. The zero byte checks that a BLOB is not cut at its first null.
    const Reply r = query(h_, "SELECT '\\xAA\\x00\\x01'::BLOB AS b, 1.5::DECIMAL(18,3) AS d, "
                              "TIMESTAMPTZ '2024-05-06 07:08:09.5+02' AS tz, [1, 2, NULL]::INTEGER[] AS l, "
                              "42::INTEGER AS i, NULL::VARCHAR AS n, 'x' AS s, DATE '2024-02-29' AS dt, "
                              "TIMESTAMP '2001-02-03 04:05:06' AS ts, 0.1::DOUBLE AS f, "
                              "'12345678901234567890123'::HUGEINT AS h, "
                              "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::UUID AS u, {'k': 1, 'v': 'w'} AS st, "
                              "MAP {'a': 1} AS m, INTERVAL 90 MINUTE AS iv, true AS bo, '101'::BIT AS bt");
    ASSERT_TRUE(r.ok()) << r.text;
    // Type names come back in upper case, including the field names inside a STRUCT, so k and v
    // appear as K and V. DECIMAL keeps its width and scale.
    EXPECT_EQ(r["columnTypes"],
              Json::parse(R"j(["BLOB","DECIMAL(18,3)","TIMESTAMP WITH TIME ZONE","INTEGER[]","INTEGER","VARCHAR",)j"
                          R"j("VARCHAR","DATE","TIMESTAMP","DOUBLE","HUGEINT","UUID","STRUCT(K INTEGER, V VARCHAR)",)j"
                          R"j("MAP(VARCHAR, INTEGER)","INTERVAL","BOOLEAN","BIT"])j"));
    // The +02 time is shown in UTC without an offset: 07:08:09.5 becomes 05:08:09.5. Scale 3 turns
    // 1.5 into 1.500. A null column is JSON null, but a null inside a list is the word NULL.
    EXPECT_EQ(r["rows"].at(0),
              Json::parse(R"(["0xAA0001","1.500","2024-05-06 05:08:09.5","[1 2 NULL]","42",null,"x","2024-02-29",)"
                          R"("2001-02-03 04:05:06","0.1","12345678901234567890123",)"
                          R"("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","map[k:1 v:w]","map[a:1]","01:30:00","true",)"
                          R"("101"])"));
    // A value read returns the raw bytes AA 00 01 in Base64, where the row above shows the same
    // BLOB as hexadecimal text.
    EXPECT_EQ(value(h_, "SELECT '\\xAA\\x00\\x01'::BLOB")["base64"], "qgAB");
}

TEST_F(DuckMemory, ValueReadsAskTheLengthFirst) {
    // Sizes count bytes, not characters: é is two bytes in UTF-8. The limit is 64 x 1024 x 1024 =
    // 67108864 bytes, so 33554433 times é gives 67108866 and is refused, and a BLOB of 67108865 is
    // one byte too long. A null has no "base64" key, and with two columns the first one is read.
    const struct {
        const char* sql;
        const char* reply;
    } cases[] = {
        {"SELECT 'é'", R"({"ok":true,"base64":"w6k=","bytes":2})"},
        {"SELECT '\\xAA\\x00'::BLOB", R"({"ok":true,"base64":"qgA=","bytes":2})"},
        {"SELECT 42", R"({"ok":true,"base64":"NDI=","bytes":2})"},
        {"SELECT NULL", R"({"ok":true,"bytes":0,"isNull":true})"},
        {"SELECT 'x' -- a note", R"({"ok":true,"base64":"eA==","bytes":1})"},
        {"SELECT 'a', 'b'", R"({"ok":true,"base64":"YQ==","bytes":1})"},
        {"SELECT repeat('é', 33554433)",
         R"({"ok":false,"bytes":0,"error":"That value is 67108866 bytes, past the 64 MB this can open"})"},
        {"SELECT repeat('a', 67108865)::BLOB",
         R"({"ok":false,"bytes":0,"error":"That value is 67108865 bytes, past the 64 MB this can open"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(value(h_, c.sql).text, c.reply) << c.sql;
}

TEST_F(DuckMemory, CountsTransactionsAndBatches) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR)").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO t VALUES (1, 0, 'a'), (2, 0, 'b'), (3, 0, 'c')").ok());
    EXPECT_EQ(exec(h_, "UPDATE t SET n = n + 1")["rowsAffected"], 3);
    EXPECT_EQ(query(h_, "SELECT * FROM t")["rowsAffected"], 0);

    // "?" binds natively, also where the column is not text.
    const Reply ok = batch(h_, R"j([{"sql":"UPDATE t SET s = ? WHERE id = ?","params":["x?",1],"expect":1},
                                   {"sql":"UPDATE t SET n = ? WHERE s = '?'","params":["9"]},
                                   {"sql":"INSERT INTO t VALUES (?, ?, ?)","params":["4","5",null]}])j");
    // The quoted '?' in the second statement is text, not a placeholder, so it takes one
    // parameter. Row 1 now holds "x?" and not "?", so nothing matches and 0 is reported; without
    // "expect" that is no failure.
    EXPECT_EQ(ok.text, R"({"ok":true,"affected":[1,0,1],"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT s FROM t WHERE id = 1"), "x?");
    EXPECT_EQ(scalar(h_, "SELECT s FROM t WHERE id = 4"), "<null>");

    const Reply mismatch = batch(h_, R"([{"sql":"UPDATE t SET s = 'y' WHERE id = 2","expect":1},
                                         {"sql":"UPDATE t SET s = 'y' WHERE id = 99","expect":1}])");
    // The first update changed one row before the second missed its expected count, so the batch
    // is rolled back and row 2 keeps 'b'. "failedIndex" counts from 0 while the message counts
    // from 1, hence 1 and "statement 2".
    EXPECT_EQ(mismatch.text, R"({"ok":false,"affected":[1,0],"error":"statement 2 changed 0 rows, expected 1; )"
                             R"(nothing was applied","failedIndex":1,"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT s FROM t WHERE id = 2"), "b");

    // A transaction opened by hand is seen, and a batch is refused while it is open.
    EXPECT_EQ(exec(h_, "BEGIN TRANSACTION")["inTransaction"], true);
    // The refusal must leave the user's own transaction open, so "inTransaction" stays true until
    // the ROLLBACK. The four rows are the three first inserted and the one added by the batch.
    const Reply refused = batch(h_, R"([{"sql":"DELETE FROM t"}])");
    EXPECT_EQ(refused["inTransaction"], true);
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(exec(h_, "ROLLBACK")["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM t"), "4");

    // A failing statement names the engine's own text.
    const Reply bad = query(h_, "SELECT * FROM missing_table");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("missing_table"), std::string::npos) << bad.text;
}

}  // namespace

}  // namespace sql_duckdb_test
