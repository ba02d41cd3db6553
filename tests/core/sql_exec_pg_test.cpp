// Statements on a real PostgreSQL server on loopback: the pinned session, row limits, cancel,
// session loss, transactions, batches, value rendering, value reads and catalog queries.
#include "SqlExecSupport.h"
#include "support/Peers.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "guard.h"
#include "sql/sql_driver.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sql_exec_pg_test {

namespace {

using namespace sqltest;
using namespace std::chrono_literals;

const std::string kLost =
    ". The connection was lost and will be re-established on the next statement; any open transaction, SET, or "
    "temporary table is gone";

// A connection of the test's own, beside the core's.
class Admin {
public:
    Admin() {
        const auto p = orveltest::requirePeer("postgres");
        const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
        const std::string port = std::to_string(p.port());
        const std::string user = p.get("user"), password = p.get("password"), db = p.get("database");
        const char* values[] = {"127.0.0.1", port.c_str(), user.c_str(), password.c_str(),
                                db.c_str(),  "disable",    nullptr};
        c_ = PQconnectdbParams(keys, values, 0);
        EXPECT_EQ(PQstatus(c_), CONNECTION_OK) << PQerrorMessage(c_);
    }
    ~Admin() { PQfinish(c_); }
    std::string scalar(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
            << PQresultErrorMessage(r);
        PQclear(r);
        return out;
    }
    // Polls until the statement answers `expected` (up to 30 s); false when it never did.
    bool waitFor(const std::string& sql, const std::string& expected) {
        return pollUntil([&] { return scalar(sql) == expected; }, 30s);
    }

private:
    PGconn* c_ = nullptr;
};

// A PostgreSQL look-alike on loopback: it signs the client in and never answers a statement, and
// once the client is in its port takes no more connections (a full accept queue drops every new
// dial), so a cancel request's dial hangs as it would towards an unreachable server.
class SilentPostgres {
public:
    SilentPostgres() {
        listener_ = reusable(0);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        EXPECT_EQ(::listen(listener_, 1), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentPostgres() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        for (const int fd : fds_) ::close(fd);
    }
    int port() const { return port_; }
    // The client's statement arrived (and will never be answered).
    bool statementSeen() const { return statement_; }

private:
    // A loopback socket bound to the port (0: a free one) that a later one may bind again while
    // the first one's connection lives.
    static int reusable(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

    bool readAll(void* to, size_t n) {
        auto* p = static_cast<char*>(to);
        while (n > 0) {
            const ssize_t got = ::read(client_, p, n);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    void serve() {
        client_ = ::accept(listener_, nullptr, nullptr);
        if (client_ < 0) return;
        fds_.push_back(client_);
        for (;;) {  // SSL and GSS requests are declined; then the startup message
            uint32_t length = 0, code = 0;
            if (!readAll(&length, 4) || !readAll(&code, 4)) return;
            std::string rest(ntohl(length) - 8, '\0');
            if (!rest.empty() && !readAll(rest.data(), rest.size())) return;
            if (ntohl(code) == 80877103 || ntohl(code) == 80877104) {
                (void)::write(client_, "N", 1);
                continue;
            }
            break;
        }
        const auto be = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&(v = htonl(v))), 4); };
        const std::string hello = "R" + be(8) + be(0) + "K" + be(12) + be(4242) + be(99) + "Z" + be(5) + "I";
        (void)::write(client_, hello.data(), hello.size());
        // The port now drops dials: a queue of one, already taken.
        ::close(listener_);
        listener_ = reusable(port_);
        EXPECT_EQ(::listen(listener_, 0), 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        for (int i = 0; i < 2; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fds_.push_back(filler);
        }
        char byte = 0;
        if (::read(client_, &byte, 1) == 1 && byte == 'Q') statement_ = true;
        while (!stop_ && ::read(client_, &byte, 1) == 1) {
        }
    }

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::vector<int> fds_;
    std::atomic<bool> statement_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A statement's deadline cancels it through PQcancel, which dials the server. Towards a server
// that takes no dials, that dial must neither hold up the core's timer (every other deadline
// waits on it) nor last without end.
TEST(PostgresCancel, ACancelThatCannotReachTheServerHoldsUpNoOtherDeadline) {
    using namespace qx::sql;
    qx::startCore();  // registers the drivers
    SilentPostgres server;
    ConnectParams p;
    p.family = "postgres";
    p.host = "127.0.0.1";
    p.port = server.port();
    p.user = "orvel";
    p.database = "orvel";
    p.tls = parseTlsOptions("disable");
    const auto driver = sqlDriver("postgres");
    ASSERT_NE(driver, nullptr);
    auto connector = driver->prepare(p);
    ASSERT_TRUE(connector.ok()) << connector.error().message();
    auto opened = connector.value()->connect(*Context::withTimeout(30s));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    std::unique_ptr<DriverConn> conn = std::move(opened.value());

    const auto deadline = Context::withTimeout(1s);
    auto running = std::async(std::launch::async, [&] { return conn->exec(*deadline, "SELECT 1"); });
    ASSERT_TRUE(pollUntil([&] { return deadline->cancelled(); }, 30s));
    // Another deadline, due once the first one's cancel is under way.
    const auto other = Context::withTimeout(100ms);
    EXPECT_TRUE(pollUntil([&] { return other->cancelled(); }, 5s)) << "the timer waited on the cancel's dial";

    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    const auto r = running.get();
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(server.statementSeen());
    // The cancel's own thread gives its dial up.
    const auto cancelling = [] {
        for (const auto& name : qx::liveThreadNames())
            if (name == "pg-cancel") return true;
        return false;
    };
    EXPECT_TRUE(pollUntil([&] { return !cancelling(); }, 40s)) << "the cancel's dial never ended";
    conn.reset();
}

class PostgresExec : public ::testing::Test {
protected:
    void SetUp() override {
        const auto p = orveltest::requirePeer("postgres");
        password_ = p.get("password");
        h_ = connect("postgres", p.get("host"), p.get("user"), password_, p.get("database"), p.port(), "require");
        ASSERT_GT(h_, 0);
    }
    void TearDown() override { QXSQLClose(h_); }

    std::string pid() { return scalar(h_, "SELECT pg_backend_pid()"); }

    std::string password_;
    int64_t h_ = 0;
};

TEST_F(PostgresExec, SelectOne) {
    EXPECT_EQ(query(h_, "SELECT 1;").text,
              R"({"ok":true,"columns":["?column?"],"columnTypes":["INT4"],"rows":[["1"]],"rowsAffected":0,)"
              R"("inTransaction":false})");
}

TEST_F(PostgresExec, RowLimits) {
    const Reply exact = query(h_, "SELECT g FROM generate_series(1, 5000) g");
    EXPECT_EQ(exact["rows"].size(), 5000u);
    EXPECT_FALSE(exact.has("truncated"));
    const Reply over = query(h_, "SELECT g FROM generate_series(1, 5001) g");
    EXPECT_TRUE(over.ok());
    EXPECT_EQ(over["rows"].size(), 5000u);
    EXPECT_EQ(over["truncated"], true);
    EXPECT_EQ(over["columnTypes"], Json::parse(R"(["INT4"])"));
}

TEST_F(PostgresExec, StopAtTheLimitEndsAMillionRowsQuickly) {
    const std::string before = pid();
    const auto start = std::chrono::steady_clock::now();
    // Past the first rows each row takes the server 10 ms: reading them all would take hours,
    // however fast or slow the machine.
    const Reply r = query(h_,
                          "SELECT g, repeat('x', 100), CASE WHEN g > 20000 THEN pg_sleep(0.01)::text END "
                          "FROM generate_series(1, 1000000) g",
                          1, true);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r["truncated"], true);
    EXPECT_FALSE(r.has("cancelled"));
    EXPECT_EQ(r["rows"].size(), 5000u);
    const Reply next = query(h_, "SELECT 2");
    EXPECT_TRUE(next.ok()) << next.text;
    EXPECT_FALSE(next.has("cancelled"));
    EXPECT_EQ(pid(), before);
}

TEST_F(PostgresExec, StopAtTheLimitKeepsAnOpenTransaction) {
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE kept(a int)").ok());
    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO kept VALUES (1)").ok());
    const Reply r = query(h_, "SELECT g FROM generate_series(1, 200000) g", 1, true);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r["truncated"], true);
    EXPECT_EQ(r["inTransaction"], true);
    EXPECT_TRUE(exec(h_, "COMMIT").ok());
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM kept"), "1");
}

TEST_F(PostgresExec, CancelStopsTheStatementOnTheSameBackend) {
    const std::string before = pid();
    QXSQLCancel(h_);  // idle: nothing happens
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT pg_sleep(30)"); });
    const Stopped stopped = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); });
    const Reply& r = stopped.reply;
    EXPECT_LT(stopped.seconds, 5.0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r["cancelled"], true);
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(r["inTransaction"], false);
    EXPECT_EQ(pid(), before);
}

// A tagged catalog query is stopped on the server by its tag alone: other tags, untagged catalog
// queries and the handle's own statement run on; a stop that comes first refuses the query when
// it arrives; closing the handle stops what is left.
TEST_F(PostgresExec, TaggedCatalogQueriesStopByTheirTag) {
    Admin admin;
    const std::string sleeping =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = 'SELECT pg_sleep(30), ''left'''";
    auto left = taggedAsync(h_, "SELECT pg_sleep(30), 'left'", 7);
    auto other = taggedAsync(h_, "SELECT pg_sleep(2), 'other'", 8);
    auto untagged = std::async(std::launch::async, [&] { return catalog(h_, "SELECT pg_sleep(2), 'untagged'"); });
    auto statement = std::async(std::launch::async, [&] { return query(h_, "SELECT pg_sleep(2), 'statement'"); });
    ASSERT_TRUE(admin.waitFor(sleeping, "1"));
    QXSQLCancelCatalog(h_, 0);         // no tag: nothing happens
    QXSQLCancelCatalog(h_ + 1000, 7);  // unknown handle: nothing happens
    const auto start = std::chrono::steady_clock::now();
    QXSQLCancelCatalog(h_, 7);
    ASSERT_EQ(left.wait_for(20s), std::future_status::ready);
    EXPECT_LT(secondsSince(start), 20.0);
    const Reply stopped = left.get();
    EXPECT_EQ(stopped.text, R"({"ok":false,"rowsAffected":0,"error":"Stopped","cancelled":true})");
    EXPECT_EQ(admin.scalar(sleeping), "0");
    for (auto* kept : {&other, &untagged, &statement}) {
        const Reply r = kept->get();
        EXPECT_TRUE(r.ok()) << r.text;
    }
    // Stopped before it reached the core: answered at once, and the same again later.
    for (int i = 0; i < 2; ++i) {
        const auto at = std::chrono::steady_clock::now();
        EXPECT_EQ(take(QXSQLCatalogQueryTagged(h_, "SELECT pg_sleep(30)", 7)).error(), "Stopped");
        EXPECT_LT(secondsSince(at), 1.0);
    }
    EXPECT_TRUE(take(QXSQLCatalogQueryTagged(h_, "SELECT 1", 9)).ok());
    // A tag that could not be told from none is refused, not run unstoppable; stopping it stops
    // nothing.
    for (const int64_t bad : {int64_t(0), int64_t(-7)}) {
        QXSQLCancelCatalog(h_, bad);
        const Reply refused = take(QXSQLCatalogQueryTagged(h_, "SELECT 1", bad));
        EXPECT_EQ(refused.text, R"({"ok":false,"rowsAffected":0,"error":"A catalog query's tag must be above zero"})");
    }
    EXPECT_TRUE(catalog(h_, "SELECT 1").ok());

    // Closing stops it on the server too: the statement sleeps far longer than the checks wait.
    const std::string closingRuns =
        "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = 'SELECT pg_sleep(120), ''closing'''";
    auto closing = taggedAsync(h_, "SELECT pg_sleep(120), 'closing'", 10);
    ASSERT_TRUE(admin.waitFor(closingRuns, "1"));
    QXSQLClose(h_);
    ASSERT_EQ(closing.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(closing.get().error(), "Stopped");
    EXPECT_TRUE(pollUntil([&] { return admin.scalar(closingRuns) == "0"; }, 20s));
}

// A connection a stop was aimed at is closed, not lent again: a cancel request still on its way
// would stop its next borrower's statement. The pool lends the newest idle one first, so without
// that the next catalog query would run on the stopped backend.
TEST_F(PostgresExec, AStoppedTaggedQueryGivesUpItsConnection) {
    Admin admin;
    const std::string backend =
        "SELECT pid FROM pg_stat_activity WHERE state = 'active' AND query = 'SELECT pg_sleep(30), ''aimed'''";
    for (int64_t tag = 21; tag < 24; ++tag) {
        auto running = taggedAsync(h_, "SELECT pg_sleep(30), 'aimed'", tag);
        ASSERT_TRUE(pollUntil([&] { return !admin.scalar(backend).empty(); }, 30s));
        const std::string aimed = admin.scalar(backend);
        QXSQLCancelCatalog(h_, tag);
        ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(running.get().error(), "Stopped");
        for (int i = 0; i < 3; ++i) {
            const Reply next = catalog(h_, "SELECT pg_backend_pid()::text");
            ASSERT_TRUE(next.ok()) << next.text;
            EXPECT_NE(next["rows"][0][0].get<std::string>(), aimed);
        }
    }
    // Rapid stops as the query ends on its own: what follows on the handle never fails.
    for (int64_t tag = 100; tag < 140; ++tag) {
        auto running = taggedAsync(h_, "SELECT pg_sleep(0.02)", tag);
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + (tag % 8) * 3));
        QXSQLCancelCatalog(h_, tag);
        running.get();
        const Reply next = catalog(h_, "SELECT pg_sleep(0.05), 'next'");
        EXPECT_TRUE(next.ok()) << next.text;
    }
}

// The kill fails (the server knows no pg_cancel_backend for a number this large), so what stops
// the batch is its own context: the client's cancel request on the same backend.
TEST_F(PostgresExec, CancelInsideABatchStopsIt) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS batch_cancel(a int)").ok());
    const std::string before = pid();
    const std::string unkillable = "99999999999";
    EXPECT_FALSE(query(h_, "SELECT pg_cancel_backend(" + unkillable + ")").ok());
    {
        const auto conn = qx::sql::sqlLookup(h_);
        std::lock_guard lock(conn->cancelMu);
        conn->sessID = unkillable;
    }
    auto running = std::async(std::launch::async, [&] {
        return batch(h_, R"j([{"sql":"INSERT INTO batch_cancel VALUES (1)"},{"sql":"SELECT pg_sleep(30)"}])j");
    });
    const Reply r = stopWhileRunning(
                        h_, running, [&] { QXSQLCancel(h_); }, 500ms)
                        .reply;
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Stopped");
    EXPECT_EQ(r["failedIndex"], 1);
    EXPECT_FALSE(r.has("sessionReset"));
    EXPECT_FALSE(r.has("affected"));
    EXPECT_EQ(r["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM batch_cancel"), "0");
    EXPECT_EQ(pid(), before);
    ASSERT_TRUE(exec(h_, "DROP TABLE batch_cancel").ok());
}

TEST_F(PostgresExec, ATerminatedBackendIsReportedOnceAndReplaced) {
    const std::string before = pid();
    ASSERT_TRUE(exec(h_, "SET application_name = 'before'").ok());
    Admin admin;
    EXPECT_EQ(admin.scalar("SELECT pg_terminate_backend(" + before + ")"), "t");
    // The backend ends on its own time; the test goes on once the server no longer lists it.
    ASSERT_TRUE(admin.waitFor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + before, "0"));
    const Reply lost = query(h_, "SELECT 1");
    EXPECT_FALSE(lost.ok());
    const std::string error = lost.error();
    ASSERT_GE(error.size(), kLost.size()) << lost.text;
    EXPECT_EQ(error.substr(error.size() - kLost.size()), kLost) << error;
    EXPECT_EQ(lost["sessionReset"], true);
    EXPECT_EQ(lost["inTransaction"], false);
    EXPECT_FALSE(lost.has("cancelled"));

    const std::string after = pid();
    EXPECT_NE(after, before);
    EXPECT_EQ(scalar(h_, "SHOW application_name"), "");
}

// A batch whose backend was ended, whether idle before the batch or while one of its statements
// runs: the session is dropped and reported, but a batch carries neither the statement's lost
// sentence nor the counts of the statements before the failure; the next batch gets a new backend.
TEST_F(PostgresExec, ATerminatedBackendEndsABatchAndIsReplaced) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS pg_batch_lost(a int)").ok());
    ASSERT_TRUE(exec(h_, "TRUNCATE pg_batch_lost").ok());
    const std::string sleeping = "SELECT pg_sleep(60)";
    for (const LostBatchCase& c : kLostBatchCases) {
        SCOPED_TRACE(c.name);
        const std::string before = pid();
        Admin admin;
        const auto terminate = [&] {
            EXPECT_EQ(admin.scalar("SELECT pg_terminate_backend(" + before + ")"), "t");
            ASSERT_TRUE(admin.waitFor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + before, "0"));
        };
        const std::string statements =
            R"j([{"sql":"INSERT INTO pg_batch_lost VALUES (1)","expect":1},{"sql":")j" + sleeping + R"j("}])j";
        // The server shows the batch's second statement running.
        const std::string second = "SELECT count(*) FROM pg_stat_activity WHERE pid = " + before +
                                   " AND state = 'active' AND query = '" + sleeping + "'";
        const Reply lost =
            batchOnEndedSession(h_, statements, c, terminate, [&] { return admin.waitFor(second, "1"); });
        expectLostBatch(lost, c);

        // The next batch opens a new backend and nothing of the lost one stayed applied.
        const Reply next = batch(h_, R"j([{"sql":"INSERT INTO pg_batch_lost VALUES (2)","expect":1}])j");
        EXPECT_EQ(next.text, R"({"ok":true,"affected":[1],"inTransaction":false})");
        EXPECT_NE(pid(), before);
        EXPECT_EQ(scalar(h_, "SELECT string_agg(a::text, ',') FROM pg_batch_lost"), "2");
        ASSERT_TRUE(exec(h_, "TRUNCATE pg_batch_lost").ok());
    }
    ASSERT_TRUE(exec(h_, "DROP TABLE pg_batch_lost").ok());
}

// Pool connections that sat idle while the server ended them are checked and replaced before
// use: a catalog query after the pool's idle time, and a cancel's kill at once. The person's open
// transaction on the pinned session is never touched.
TEST_F(PostgresExec, IdleConnectionsTheServerEndedAreReplacedBeforeUse) {
    const std::string pinned = pid();
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE kept_tx(a int)").ok());
    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO kept_tx VALUES (1)").ok());
    Admin admin;
    // The backend of the pool's idle connection (catalog queries run on it), ended by the server.
    const auto endIdle = [&] {
        const Reply r = catalog(h_, "SELECT pg_backend_pid()");
        EXPECT_TRUE(r.ok()) << r.text;
        const std::string idle = r.ok() ? r["rows"][0][0].get<std::string>() : "0";
        EXPECT_NE(idle, pinned);
        EXPECT_EQ(admin.scalar("SELECT pg_terminate_backend(" + idle + ")"), "t");
        EXPECT_TRUE(admin.waitFor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + idle, "0"));
        return idle;
    };

    const auto idleSince = std::chrono::steady_clock::now();
    const std::string ended = endIdle();
    std::this_thread::sleep_until(idleSince + qx::sql::PoolLimits{}.checkIdleAfter + 500ms);
    const Reply cat = catalog(h_, "SELECT pg_backend_pid()");
    ASSERT_TRUE(cat.ok()) << cat.text;
    EXPECT_NE(cat["rows"][0][0], ended);
    EXPECT_NE(cat["rows"][0][0], pinned);

    endIdle();
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT pg_sleep(30)"); });
    const Reply r = stopWhileRunning(h_, running, [&] { QXSQLCancel(h_); }).reply;
    EXPECT_EQ(r.error(), "Stopped") << r.text;
    EXPECT_FALSE(r.has("sessionReset")) << r.text;
    EXPECT_EQ(r["inTransaction"], true) << r.text;
    EXPECT_TRUE(admin.waitFor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pinned +
                                  " AND state = 'idle in transaction (aborted)'",
                              "1"));
    EXPECT_TRUE(exec(h_, "ROLLBACK").ok());
    EXPECT_EQ(pid(), pinned);
}

TEST_F(PostgresExec, TransactionStateComesFromTheServer) {
    EXPECT_EQ(exec(h_, "BEGIN")["inTransaction"], true);
    const Reply failed = query(h_, "SELECT 1/0");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "ERROR:  division by zero");
    EXPECT_EQ(failed["inTransaction"], true);
    EXPECT_EQ(query(h_, "SELECT 1")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "ROLLBACK")["inTransaction"], false);
    // The server knows better than the first word.
    EXPECT_EQ(exec(h_, "start transaction read only")["inTransaction"], true);
    EXPECT_EQ(exec(h_, "END")["inTransaction"], false);
}

TEST_F(PostgresExec, CountsResultSetsPartialRowsAndBlankedPasswords) {
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE three(a int)").ok());
    EXPECT_EQ(exec(h_, "INSERT INTO three SELECT generate_series(1, 3)")["rowsAffected"], 3);
    EXPECT_EQ(exec(h_, "UPDATE three SET a = a + 1")["rowsAffected"], 3);
    const Reply two = query(h_, "SELECT 1 AS a; SELECT 2 AS b");
    EXPECT_EQ(two["rows"], Json::parse(R"([["1"]])"));
    EXPECT_EQ(two["columns"], Json::parse(R"(["a"])"));
    EXPECT_EQ(two["extraResultSets"], 1);
    const Reply empty = query(h_, "SELECT a FROM three WHERE a < 0");
    EXPECT_EQ(empty["columns"], Json::parse(R"(["a"])"));
    EXPECT_FALSE(empty.has("rows"));

    const Reply partial = query(h_, "SELECT 10 / (3 - g) FROM generate_series(1, 5) g");
    EXPECT_FALSE(partial.ok());
    EXPECT_EQ(partial["partial"], true);
    EXPECT_EQ(partial["rows"], Json::parse(R"([["5"],["10"]])"));
    EXPECT_EQ(partial.error(), "ERROR:  division by zero");

    // COPY streams are ended, so the session stays usable.
    const Reply copyIn = exec(h_, "COPY three FROM STDIN");
    EXPECT_FALSE(copyIn.ok());
    EXPECT_NE(copyIn.error().find("COPY FROM STDIN is not supported here"), std::string::npos) << copyIn.text;
    EXPECT_TRUE(exec(h_, "COPY three TO STDOUT").ok());
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM three"), "3");

    const Reply secret = query(h_, "SELECT * FROM \"" + password_ + "\"");
    EXPECT_FALSE(secret.ok());
    EXPECT_EQ(secret.error().find(password_), std::string::npos) << secret.error();
    EXPECT_NE(secret.error().find("xxxxx"), std::string::npos) << secret.error();
}

TEST_F(PostgresExec, Rendering) {
    const Reply bin = query(h_, "SELECT decode(repeat('ab', 24), 'hex') AS b24, decode(repeat('01', 25), 'hex') AS "
                                "b25, '\\x'::bytea AS b0");
    EXPECT_EQ(bin["columnTypes"], Json::parse(R"(["BYTEA","BYTEA","BYTEA"])"));
    std::string hex = "0x";
    for (int i = 0; i < 24; ++i) hex += "AB";
    EXPECT_EQ(bin["rows"][0], Json({hex, "[binary, 25 bytes]", "0x"}));

    ASSERT_TRUE(exec(h_, "SET TIME ZONE 'Europe/Berlin'").ok());
    const Reply berlin = query(h_, "SELECT timestamptz '2024-07-01 12:00:00+00', timestamptz '2024-01-01 "
                                   "12:00:00.250+00', timestamp '2024-07-01 12:00:00.5'");
    EXPECT_EQ(berlin["rows"][0],
              Json::parse(R"(["2024-07-01 14:00:00+02:00","2024-01-01 13:00:00.25+01:00","2024-07-01 12:00:00.5"])"));
    EXPECT_EQ(berlin["columnTypes"], Json::parse(R"(["TIMESTAMPTZ","TIMESTAMPTZ","TIMESTAMP"])"));
    ASSERT_TRUE(exec(h_, "SET TIME ZONE 'UTC'").ok());
    EXPECT_EQ(scalar(h_, "SELECT timestamptz '2024-07-01 12:00:00+00'"), "2024-07-01 12:00:00");
    ASSERT_TRUE(exec(h_, "SET TIME ZONE 'America/St_Johns'").ok());
    EXPECT_EQ(scalar(h_, "SELECT timestamptz '2024-01-01 12:00:00+00'"), "2024-01-01 08:30:00-03:30");
    EXPECT_EQ(scalar(h_, "SELECT 'infinity'::timestamptz"), "infinity");

    const Reply numbers = query(h_, "SELECT 1e21::float8, 0.1::float4, 1.5::numeric(10,3), true, 'NaN'::float8, "
                                    "NULL::text, '{1,2}'::int[], 'é'::varchar");
    EXPECT_EQ(numbers["rows"][0],
              Json::parse(R"(["1000000000000000000000","0.1","1.500","true","NaN",null,"{1,2}","é"])"));
    EXPECT_EQ(numbers["columnTypes"],
              Json::parse(R"(["FLOAT8","FLOAT4","NUMERIC","BOOL","FLOAT8","TEXT","_INT4","VARCHAR"])"));

    // Types outside the built-in table are named by the server.
    ASSERT_TRUE(exec(h_, "DROP TYPE IF EXISTS pg_exec_mood").ok());
    ASSERT_TRUE(exec(h_, "CREATE TYPE pg_exec_mood AS ENUM ('calm', 'busy')").ok());
    for (int round = 0; round < 2; ++round) {
        const Reply mood = query(h_, "SELECT 'calm'::pg_exec_mood, ARRAY['busy'::pg_exec_mood]");
        EXPECT_EQ(mood["columnTypes"], Json::parse(R"(["PG_EXEC_MOOD","_PG_EXEC_MOOD"])"));
        EXPECT_EQ(mood["rows"][0], Json::parse(R"(["calm","{busy}"])"));
    }
    ASSERT_TRUE(exec(h_, "DROP TYPE pg_exec_mood").ok());
}

TEST_F(PostgresExec, ValueReads) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS pg_values(id int PRIMARY KEY, b bytea)").ok());
    ASSERT_TRUE(exec(h_, "TRUNCATE pg_values").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO pg_values VALUES (1, decode('00ff10', 'hex')), (2, NULL)").ok());
    EXPECT_EQ(value(h_, "SELECT b FROM pg_values WHERE id = 1").text, R"({"ok":true,"base64":"AP8Q","bytes":3})");
    EXPECT_EQ(value(h_, "SELECT b FROM pg_values WHERE id = 2").text, R"({"ok":true,"bytes":0,"isNull":true})");
    ASSERT_TRUE(exec(h_, "DELETE FROM pg_values WHERE id = 1").ok());
    EXPECT_EQ(value(h_, "SELECT b FROM pg_values WHERE id = 1").error(), "That row is no longer there");
    EXPECT_EQ(value(h_, "SELECT 'héllo'::text")["base64"], "aMOpbGxv");
    EXPECT_EQ(value(h_, "SELECT nope").error(), "ERROR:  column \"nope\" does not exist\nLINE 1: SELECT nope\n"
                                                "               ^");

    expectZeros64MiB(QXSQLValueBytes(h_, "SELECT decode(repeat('00', 67108864), 'hex')"));
    EXPECT_EQ(value(h_, "SELECT decode(repeat('00', 67108865), 'hex')").text,
              R"({"ok":false,"bytes":0,"error":"That value is 67108865 bytes, past the 64 MB this can open"})");
    ASSERT_TRUE(exec(h_, "DROP TABLE pg_values").ok());
}

TEST_F(PostgresExec, RowsStopAtTheReplyByteBudget) {
    // 100 rows of 1 MB: about 67 fit in the 64 MiB budget, the rest are left out as past the
    // row limit, with or without the stop, and for catalog queries too.
    const std::string sql = "SELECT g, repeat('x', 1000000) FROM generate_series(1, 100) g";
    struct Case {
        const char* name;
        std::function<char*()> run;
    };
    const Case cases[] = {
        {"stop", [&] { return QXSQLQuery(h_, sql.c_str(), 1, 1); }},
        {"no stop", [&] { return QXSQLQuery(h_, sql.c_str(), 1, 0); }},
        {"catalog", [&] { return QXSQLCatalogQuery(h_, sql.c_str()); }},
    };
    for (const auto& c : cases) {
        char* raw = c.run();
        ASSERT_NE(raw, nullptr);
        const std::string text(raw);
        std::free(raw);
        EXPECT_LE(text.size(), 64u * 1024 * 1024 + 1000) << c.name;
        EXPECT_EQ(text.rfind(R"({"ok":true,"columns":["g","repeat"],"columnTypes":["INT4","TEXT"],"rows":[["1",")", 0),
                  0u)
            << c.name << ": " << text.substr(0, 200);
        size_t rows = 0;
        for (size_t at = text.find("[\""); at != std::string::npos; at = text.find("[\"", at + 1)) ++rows;
        EXPECT_EQ(rows - 2, 67u) << c.name;  // less the lists of column names and types
        EXPECT_NE(text.find(R"(]],"rowsAffected":0,"truncated":true)"), std::string::npos)
            << c.name << ": " << text.substr(text.size() - 200);
        EXPECT_EQ(text.find("cancelled"), std::string::npos) << c.name;
        EXPECT_EQ(query(h_, "SELECT 2").text.find(R"("rows":[["2"]])") != std::string::npos, true) << c.name;
    }
}

// What a streamed query handed out and answered, and the reply QXSQLQuery would have written
// from it: the pieces go back in front of the reply's own rows.
struct Streamed {
    std::vector<std::string> pieces;
    Reply reply;

    std::string joined() const {
        std::string rows;
        for (const auto& p : pieces) rows += (rows.empty() ? "" : ",") + p;
        std::string text = reply.text;
        if (rows.empty()) return text;
        const std::string listed = R"(,"rows":[)";
        if (const size_t at = text.find(listed); at != std::string::npos)
            return text.insert(at + listed.size(), rows + ",");
        const size_t at = text.find(R"(,"rowsAffected":)");
        return at == std::string::npos ? text : text.insert(at, listed + rows + "]");
    }
};

Streamed streamed(int64_t h, const std::string& sql, bool stop, std::function<void()> onPiece = {}) {
    struct Context {
        Streamed* out;
        std::function<void()>* onPiece;
    };
    Streamed out;
    Context ctx{&out, &onPiece};
    const auto sink = [](void* c, const char* rows, size_t length) {
        auto* context = static_cast<Context*>(c);
        context->out->pieces.emplace_back(rows, length);
        if (*context->onPiece) (*context->onPiece)();
    };
    out.reply = take(QXSQLQueryStreamed(h, sql.c_str(), 1, stop ? 1 : 0, sink, &ctx));
    return out;
}

// The rows of a streamed query, joined back, are the plain query's to the byte: whole rows in
// pieces of at least 64 KiB, the same row limit and byte budget (every byte handed out counts),
// the same partial rows and error when the statement fails part-way.
TEST_F(PostgresExec, StreamedRowsAreThePlainQuerysRows) {
    struct Case {
        const char* name;
        std::string sql;
        bool stop;
        size_t rows;
    };
    const Case cases[] = {
        {"few rows, no piece", "SELECT g, 'a\"b' FROM generate_series(1, 50) g", false, 50},
        {"wide rows", "SELECT g, repeat('x', 200), NULL::text, E'\\u00e9\\n' FROM generate_series(1, 3000) g", false,
         3000},
        {"row limit, stopped", "SELECT g, repeat('y', 100) FROM generate_series(1, 6000) g", true, 5000},
        {"row limit, read on", "SELECT g, repeat('y', 100) FROM generate_series(1, 6000) g", false, 5000},
        {"byte budget", "SELECT g, repeat('x', 1000000) FROM generate_series(1, 100) g", false, 67},
        {"failed part-way", "SELECT repeat('z', 100) || g, 10 / (4000 - g) FROM generate_series(1, 5000) g", false,
         3999},
    };
    for (const auto& c : cases) {
        const Reply plain = query(h_, c.sql, 1, c.stop);
        const Streamed s = streamed(h_, c.sql, c.stop);
        EXPECT_TRUE(s.joined() == plain.text) << c.name << ": " << s.joined().substr(0, 300) << "\n"
                                              << plain.text.substr(0, 300);
        size_t rows = 0;
        for (const auto& p : s.pieces) {
            EXPECT_GE(p.size(), 64u * 1024) << c.name;
            const Json list = Json::parse("[" + p + "]", nullptr, false);
            ASSERT_TRUE(list.is_array()) << c.name;
            rows += list.size();
        }
        if (s.reply.has("rows")) rows += s.reply["rows"].size();
        EXPECT_EQ(rows, c.rows) << c.name;
        EXPECT_EQ(s.pieces.empty(), std::string(c.name) == "few rows, no piece") << c.name;
    }
    // Without a sink it is the plain query.
    const std::string sql = "SELECT g FROM generate_series(1, 20000) g";
    EXPECT_EQ(take(QXSQLQueryStreamed(h_, sql.c_str(), 1, 0, nullptr, nullptr)).text, query(h_, sql).text);
}

// A stop while the rows stream in: the reply says stopped, the rows handed out and those in the
// reply are what was read, and the session goes on.
TEST_F(PostgresExec, AStreamedQueryStops) {
    const std::string before = pid();
    std::future<void> cancel;
    const Streamed s = streamed(h_,
                                "SELECT g, repeat('x', 100), CASE WHEN g > 3000 THEN pg_sleep(0.01)::text END "
                                "FROM generate_series(1, 1000000) g",
                                false, [&] {
                                    if (!cancel.valid())
                                        cancel = std::async(std::launch::async, [h = h_] { QXSQLCancel(h); });
                                });
    ASSERT_TRUE(cancel.valid());
    cancel.get();
    EXPECT_FALSE(s.reply.ok());
    EXPECT_EQ(s.reply["cancelled"], true) << s.reply.text.substr(0, 300);
    EXPECT_EQ(s.reply.error(), "Stopped");
    EXPECT_EQ(s.reply["partial"], true);
    const Json rows = Json::parse("[" + s.pieces.front() + "]");
    EXPECT_EQ(rows.at(0).at(0), "1");
    EXPECT_EQ(query(h_, "SELECT 2")["rows"], Json::parse(R"([["2"]])"));
    EXPECT_EQ(pid(), before);
}

TEST_F(PostgresExec, AValuePastTheLimitIsRefusedBeforeItIsFetched) {
    Admin admin;
    admin.scalar("DROP TABLE IF EXISTS pg_big");
    admin.scalar("CREATE TABLE pg_big(id int, b bytea, t text)");
    admin.scalar("INSERT INTO pg_big SELECT 1, convert_to(repeat('0', 268435456), 'UTF8'), repeat('é', 134217728)");
    for (const char* column : {"b", "t"}) {
        std::string text;
        const long peakKb =
            peakResidentKbDuring([&] { text = value(h_, std::string("SELECT ") + column + " FROM pg_big").text; });
        EXPECT_EQ(text,
                  R"({"ok":false,"bytes":0,"error":"That value is 268435456 bytes, past the 64 MB this can open"})");
        ASSERT_GT(peakKb, 0) << "the peak resident size cannot be reset here";
        EXPECT_LT(peakKb, 200 * 1024) << column;
    }
    admin.scalar("DROP TABLE pg_big");
}

TEST_F(PostgresExec, ValueReadsThatTheLengthCheckDoesNotSuitRunAsTheyAre) {
    const struct {
        const char* sql;
        const char* base64;
    } cases[] = {
        {"SELECT 42", "NDI="},  // no octet_length for integers
        {"SELECT '{\"a\": 1}'::json", "eyJhIjogMX0="},
        {"SHOW server_encoding", "VVRGOA=="},  // not a query
        {"SELECT 'a', 'b'", "YQ=="},           // the first of two columns
        {"SELECT 'x' -- a note", "eA=="},      // a line comment at the end
        {"VALUES ('v')", "dg=="},
        {"WITH w AS (SELECT 'w' AS c) SELECT c FROM w", "dw=="},
        {"SELECT b FROM (VALUES ('\\x0102'::bytea)) AS v(b)", "AQI="},
    };
    for (const auto& c : cases) {
        const Reply r = value(h_, c.sql);
        EXPECT_TRUE(r.ok()) << c.sql << ": " << r.text;
        EXPECT_EQ(r.json.value("base64", ""), c.base64) << c.sql << ": " << r.text;
    }
}

TEST_F(PostgresExec, CatalogQueriesRunBesideAStatement) {
    ASSERT_TRUE(exec(h_, "CREATE TEMP TABLE pg_exec_temp(a int)").ok());
    const std::string session = pid();
    // Long enough that a slow machine cannot see it end; stopped once the catalog queries answered.
    auto running = std::async(std::launch::async, [&] { return query(h_, "SELECT pg_sleep(60)"); });
    Admin admin;
    ASSERT_TRUE(admin.waitFor("SELECT count(*) FROM pg_stat_activity WHERE pid = " + session +
                                  " AND state = 'active' AND query = 'SELECT pg_sleep(60)'",
                              "1"));
    const auto start = std::chrono::steady_clock::now();
    const Reply c = catalog(h_, "SELECT to_regclass('pg_exec_temp')::text AS found, count(*) FROM pg_class;");
    const Reply temp = catalog(h_, "SELECT * FROM pg_exec_temp");
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(running.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(c.ok()) << c.text;
    EXPECT_EQ(c["rows"][0][0], nullptr) << c.text;
    EXPECT_EQ(c["columnTypes"], Json::parse(R"(["TEXT","INT8"])"));
    EXPECT_FALSE(c.has("inTransaction"));
    EXPECT_FALSE(temp.ok());
    EXPECT_NE(temp.error().find("does not exist"), std::string::npos) << temp.text;
    EXPECT_FALSE(temp.has("inTransaction"));
    EXPECT_EQ(stopWhileRunning(
                  h_, running, [&] { QXSQLCancel(h_); }, 0ms)
                  .reply.error(),
              "Stopped");
}

TEST_F(PostgresExec, BatchesRunInOneTransaction) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS pg_batch(id int PRIMARY KEY, v text)").ok());
    ASSERT_TRUE(exec(h_, "TRUNCATE pg_batch").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO pg_batch VALUES (1, 'a'), (2, 'b')").ok());
    const Reply mismatch =
        batch(h_, R"j([{"sql":"UPDATE pg_batch SET v = '?' || ? WHERE id = ?","params":["x","1"],"expect":1},
                                         {"sql":"UPDATE pg_batch SET v = ? WHERE id = ?","params":["y","9"],"expect":1}])j");
    EXPECT_EQ(mismatch.text, R"({"ok":false,"affected":[1,0],"error":"statement 2 changed 0 rows, expected 1; )"
                             R"(nothing was applied","failedIndex":1,"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT v FROM pg_batch WHERE id = 1"), "a");

    const Reply good =
        batch(h_, R"j([{"sql":"UPDATE pg_batch SET v = '?' || ? WHERE id = ?","params":["x","1"],"expect":1},
                                     {"sql":"UPDATE pg_batch SET v = ? WHERE id = ?","params":[null,"2"]}])j");
    EXPECT_EQ(good.text, R"({"ok":true,"affected":[1,1],"inTransaction":false})");
    EXPECT_EQ(scalar(h_, "SELECT v FROM pg_batch WHERE id = 1"), "?x");
    EXPECT_EQ(scalar(h_, "SELECT v FROM pg_batch WHERE id = 2"), "<null>");

    const Reply failed = batch(h_, R"j([{"sql":"UPDATE pg_batch SET v = 'z'"},{"sql":"UPDATE pg_batch SET id = 1"}])j");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed["failedIndex"], 1);
    EXPECT_FALSE(failed.has("affected"));
    EXPECT_NE(failed.error().find("duplicate key"), std::string::npos) << failed.text;
    EXPECT_EQ(failed["inTransaction"], false);
    EXPECT_EQ(scalar(h_, "SELECT v FROM pg_batch WHERE id = 1"), "?x");

    ASSERT_TRUE(exec(h_, "BEGIN").ok());
    const Reply refused = batch(h_, R"j([{"sql":"DELETE FROM pg_batch"}])j");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused["inTransaction"], true);
    ASSERT_TRUE(exec(h_, "ROLLBACK").ok());
    EXPECT_EQ(scalar(h_, "SELECT count(*) FROM pg_batch"), "2");
    ASSERT_TRUE(exec(h_, "DROP TABLE pg_batch").ok());
}

// Parameters reach the server whole: text holding NUL is refused before anything is applied
// (PostgreSQL text cannot hold one), and bytea goes as its bytes, NUL and all.
TEST_F(PostgresExec, ParametersAreNeverCutAtNul) {
    ASSERT_TRUE(exec(h_, "CREATE TABLE IF NOT EXISTS pg_nul(id int PRIMARY KEY, v text, b bytea)").ok());
    ASSERT_TRUE(exec(h_, "TRUNCATE pg_nul").ok());
    ASSERT_TRUE(exec(h_, "INSERT INTO pg_nul VALUES (1, 'a', NULL)").ok());
    struct Case {
        const char* statements;
        const char* reply;  // empty: ok
        const char* row;    // v and b after it, as "v|hex(b)"
    };
    const Case cases[] = {
        {R"j([{"sql":"UPDATE pg_nul SET v = ? WHERE id = ?","params":["b","1"],"expect":1},
              {"sql":"UPDATE pg_nul SET v = ? WHERE id = ?","params":["cut\u0000here","1"],"expect":1}])j",
         R"j({"ok":false,"error":"PostgreSQL text cannot hold a NUL character (parameter 1)","failedIndex":1,)j"
         R"j("inTransaction":false})j",
         "a|<null>"},
        {R"j([{"sql":"INSERT INTO pg_nul (id, v) VALUES (?, ?)","params":["2","x\u0000"],"expect":1}])j",
         R"j({"ok":false,"error":"PostgreSQL text cannot hold a NUL character (parameter 2)","failedIndex":0,)j"
         R"j("inTransaction":false})j",
         "a|<null>"},
        {R"j([{"sql":"UPDATE pg_nul SET b = ?, v = ? WHERE id = ?","params":["\u0000\u0001A\\x","b","1"],"expect":1}])j",
         "", "b|0001415c78"},
        {R"j([{"sql":"UPDATE pg_nul SET b = ? WHERE id = ? AND b = ?","params":["","1","\u0000\u0001A\\x"],"expect":1}])j",
         "", "b|"},
    };
    for (const Case& c : cases) {
        const Reply r = batch(h_, c.statements);
        if (*c.reply)
            EXPECT_EQ(r.text, c.reply) << c.statements;
        else
            EXPECT_TRUE(r.ok()) << r.text;
        EXPECT_EQ(scalar(h_, "SELECT v || '|' || COALESCE(encode(b, 'hex'), '<null>') FROM pg_nul WHERE id = 1"), c.row)
            << c.statements;
    }
    EXPECT_EQ(scalar(h_, "SELECT COUNT(*) FROM pg_nul"), "1");
    ASSERT_TRUE(exec(h_, "DROP TABLE pg_nul").ok());
}

}  // namespace

}  // namespace sql_exec_pg_test
