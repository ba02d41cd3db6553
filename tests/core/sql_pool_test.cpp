// The pool behind every SQL handle and the cancellable context, driven with real SQLite
// connections; SQLite connects through the C interface (files, folders, in-memory databases).
#include "qx.h"
#include "sql/sql_driver.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

namespace sql_pool_test {

namespace {

using namespace qx::sql;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

nlohmann::json connect(const std::string& engine, const std::string& host, const std::string& database = "") {
    char* r = QXSQLConnectAuth(engine.c_str(), host.c_str(), "", "", database.c_str(), 0, "", "");
    auto j = nlohmann::json::parse(r);
    std::free(r);
    return j;
}

// Runs SQL on a lent SQLite connection; "" on success, else the error.
std::string exec(Lease& lease, const std::string& sql) {
    sqlite3* db = sqliteHandle(lease.conn());
    if (!db) return "not a SQLite connection";
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string text = err ? err : "error";
    sqlite3_free(err);
    return text;
}

int count(Lease& lease, const std::string& table) {
    sqlite3* db = sqliteHandle(lease.conn());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    const int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

std::shared_ptr<Connector> memoryConnector() {
    ConnectParams p;
    p.family = "sqlite";
    auto c = sqlDriver("sqlite");
    EXPECT_NE(c, nullptr);
    auto prepared = c->prepare(p);
    EXPECT_TRUE(prepared.ok());
    return prepared.value();
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvel-sqlite-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(TempDir, SqliteFoldersAndMissingFilesAreRefusedAndNothingIsCreated) {
    const std::string folder = dir_.string();
    auto r = connect("sqlite", folder);
    EXPECT_EQ(r.dump(), nlohmann::json({{"ok", false},
                                        {"error", folder + " is a folder, not a database file"},
                                        {"hint", "Check the connection's encryption settings."}})
                            .dump());

    const std::string missing = (dir_ / "new.db").string();
    for (const auto& [host, database] : {std::pair{missing, std::string()}, std::pair{std::string(), missing}}) {
        r = connect("SQLite3", host, database);
        EXPECT_FALSE(r["ok"].get<bool>());
        EXPECT_EQ(r["error"],
                  "no database file at " + missing + "; check the path (a new database is not created here)");
        EXPECT_EQ(r["hint"], "Check the connection's encryption settings.");
        EXPECT_FALSE(r.contains("errorKind"));
        EXPECT_FALSE(fs::exists(missing));
    }
    // A FIFO would block the reader: refused before anything opens it.
    const std::string fifo = (dir_ / "pipe.db").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = connect("sqlite", fifo);
    EXPECT_EQ(r["error"], fifo + " is not a regular file, so it cannot be a database file") << r.dump();

    // A URI may not create one either.
    r = connect("sqlite", "file:" + missing + "?mode=rwc");
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(TempDir, SqliteFileOpensAndHandlesCount) {
    const std::string path = (dir_ / "a.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1),(2);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const auto a = connect("sqlite", path);
    const auto b = connect("sqlite", "", path);
    ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
    ASSERT_TRUE(b["ok"].get<bool>()) << b.dump();
    const int64_t ha = a["handle"], hb = b["handle"];
    EXPECT_GE(ha, 1);
    EXPECT_EQ(hb, ha + 1);
    EXPECT_EQ(a.size(), 2u);  // ok and handle only

    auto conn = sqlLookup(hb);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->engine, "sqlite");
    auto ctx = Context::withTimeout(60s);
    auto lease = conn->db->acquire(*ctx);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(count(lease.value(), "t"), 2);
    lease.value().release();

    QXSQLClose(ha);
    QXSQLClose(hb);
    QXSQLClose(hb);  // twice is harmless
    EXPECT_EQ(sqlLookup(ha), nullptr);
    EXPECT_EQ(sqlLookup(hb), nullptr);
}

TEST(SqliteMemory, EveryPoolConnectionSeesTheSameDatabasePerHandle) {
    for (const char* host : {"", ":memory:"}) {
        SCOPED_TRACE(host);
        const auto a = connect("sqlite", host);
        const auto b = connect("sqlite", host);
        ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
        ASSERT_TRUE(b["ok"].get<bool>()) << b.dump();
        auto ca = sqlLookup(a["handle"]), cb = sqlLookup(b["handle"]);
        auto ctx = Context::withTimeout(60s);

        auto one = ca->db->acquire(*ctx);
        auto two = ca->db->acquire(*ctx);
        ASSERT_TRUE(one.ok() && two.ok());
        ASSERT_NE(sqliteHandle(one.value().conn()), sqliteHandle(two.value().conn()));
        ASSERT_EQ(exec(one.value(), "CREATE TABLE t(x); INSERT INTO t VALUES (7);"), "");
        EXPECT_EQ(count(two.value(), "t"), 1);

        // Another handle has its own database.
        auto other = cb->db->acquire(*ctx);
        ASSERT_TRUE(other.ok());
        EXPECT_NE(exec(other.value(), "SELECT * FROM t"), "");

        // The database outlives every pool connection closing; it goes with the handle.
        one.value().markBroken();
        one.value().release();
        two.value().markBroken();
        two.value().release();
        EXPECT_EQ(ca->db->stats().open, 0);
        auto again = ca->db->acquire(*ctx);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(count(again.value(), "t"), 1);
        again.value().release();
        other.value().release();

        QXSQLClose(a["handle"]);
        QXSQLClose(b["handle"]);
    }
}

TEST(SqlPool, AtMostFourOpenAndAWaiterGetsTheNextReturned) {
    auto pool = Pool::make(memoryConnector());
    auto ctx = Context::withTimeout(60s);
    std::vector<Lease> held;
    for (int i = 0; i < 4; ++i) {
        auto l = pool->acquire(*ctx);
        ASSERT_TRUE(l.ok());
        held.push_back(std::move(l.value()));
    }
    EXPECT_EQ(pool->stats().open, 4);

    // One asked for past the limit opens at once, and is closed, not kept, when it comes back.
    {
        // A pool that waited instead would run into this deadline, however slow the machine.
        auto quick = Context::withTimeout(10s);
        auto extra = pool->acquire(*quick, false, true);
        ASSERT_TRUE(extra.ok()) << extra.error().message();
        EXPECT_EQ(pool->stats().open, 5);
    }
    EXPECT_EQ(pool->stats().open, 4);
    EXPECT_EQ(pool->stats().idle, 0);

    // A fifth borrower waits until its context ends...
    // Timed from before the deadline is set, so a slow thread between the two cannot shorten it.
    const auto started = Clock::now();
    auto shortCtx = Context::withTimeout(150ms);
    auto fifth = pool->acquire(*shortCtx);
    ASSERT_FALSE(fifth.ok());
    EXPECT_GE(Clock::now() - started, 140ms);
    EXPECT_NE(fifth.error().message().find("deadline exceeded"), std::string::npos) << fifth.error().message();

    // A cancel from another thread ends a wait: the borrower is asleep in it before the cancel.
    auto cancelCtx = Context::make();
    std::promise<pid_t> cancelledThread;
    auto cancelled = std::async(std::launch::async, [&] {
        cancelledThread.set_value(orveltest::kernelThreadId());
        return pool->acquire(*cancelCtx);
    });
    ASSERT_TRUE(orveltest::waitUntilAsleep(cancelledThread.get_future().get()));
    EXPECT_EQ(cancelled.wait_for(0s), std::future_status::timeout);
    cancelCtx->cancel();
    const auto r = cancelled.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "context canceled");

    // A waiter gets the connection handed back meanwhile, without a fifth being opened.
    sqlite3* returned = sqliteHandle(held.back().conn());
    std::promise<pid_t> waiterThread;
    auto waiter = std::async(std::launch::async, [&] {
        auto c = Context::withTimeout(60s);
        waiterThread.set_value(orveltest::kernelThreadId());
        auto l = pool->acquire(*c);
        return l.ok() ? sqliteHandle(l.value().conn()) : nullptr;
    });
    ASSERT_TRUE(orveltest::waitUntilAsleep(waiterThread.get_future().get()));
    EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);
    held.back().release();
    EXPECT_EQ(waiter.get(), returned);
    EXPECT_EQ(pool->stats().open, 4);

    held.clear();
    EXPECT_EQ(pool->stats().idle, 4);
    pool->close();
    EXPECT_EQ(pool->stats().open, 0);
    auto afterClose = pool->acquire(*ctx);
    ASSERT_FALSE(afterClose.ok());
    EXPECT_EQ(afterClose.error().message(), "sql: database is closed");
}

TEST(SqlPool, IdleConnectionsPastTheirLifetimeCloseButALentOneStays) {
    PoolLimits limits;
    limits.maxLifetime = 200ms;
    limits.sweepEvery = 50ms;
    auto pool = Pool::make(memoryConnector(), limits);
    auto ctx = Context::withTimeout(60s);
    auto pinned = pool->acquire(*ctx);
    auto idle = pool->acquire(*ctx);
    ASSERT_TRUE(pinned.ok() && idle.ok());
    idle.value().release();
    EXPECT_EQ(pool->stats().open, 2);
    EXPECT_EQ(pool->stats().idle, 1);

    // The timer's sweep closes the idle one; the lent one is still open and usable.
    const auto until = Clock::now() + 30s;
    while (pool->stats().idle > 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pool->stats().idle, 0);
    EXPECT_EQ(pool->stats().open, 1);
    EXPECT_EQ(exec(pinned.value(), "SELECT 1"), "");

    // Handed back after its lifetime, it is closed rather than kept.
    pinned.value().release();
    EXPECT_EQ(pool->stats().open, 0);
    pool->close();
}

// What is left is rounded up: a client's timer set from it (curl's, poll's) never ends before the
// deadline, so what it ends reads as the deadline passing rather than as a cancel or a failure.
TEST(SqlContext, TimeLeftNeverEndsBeforeTheDeadline) {
    auto ctx = Context::withTimeout(10s);
    for (int i = 0; i < 1000; ++i) {
        const auto left = ctx->remaining();
        const auto after = Clock::now();
        ASSERT_TRUE(left.has_value());
        ASSERT_GE(after + *left, *ctx->deadline()) << "reading " << i;
    }
    EXPECT_FALSE(Context::make()->remaining().has_value());
}

TEST(SqlContext, DeadlineAndCancelRunTheAbandonActionOnce) {
    std::atomic<int> runs{0};
    auto ctx = Context::withTimeout(100ms);
    {
        auto guard = ctx->onCancel([&] { ++runs; });
        const auto until = Clock::now() + 30s;
        while (!ctx->cancelled() && Clock::now() < until) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ctx->cancelled());
        EXPECT_TRUE(ctx->deadlineExceeded());
        ctx->cancel();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ctx->error().message(), "the operation timed out (context deadline exceeded)");
    EXPECT_TRUE(ctx->error().isTimeout());

    // Once the guard is gone a cancel runs nothing; on a cancelled context it runs at once.
    auto plain = Context::make();
    {
        auto guard = plain->onCancel([&] { ++runs; });
    }
    plain->cancel();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(plain->deadlineExceeded());
    EXPECT_EQ(plain->error().message(), "context canceled");
    {
        auto guard = plain->onCancel([&] { ++runs; });
    }
    EXPECT_EQ(runs.load(), 2);
}

}  // namespace

}  // namespace sql_pool_test
