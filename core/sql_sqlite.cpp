// SQLite files, opened read-write and never created. An in-memory database is one shared-cache
// database per handle, so every connection of the handle's pool sees the same tables.
#include "sql_driver.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

namespace qx::sql {

namespace {

class LiteConn final : public DriverConn {
public:
    explicit LiteConn(sqlite3* db) : db_(db) {}
    ~LiteConn() override { sqlite3_close_v2(db_); }

    sqlite3* raw() const { return db_; }

    // An open SQLite connection has no server to lose.
    Failure ping(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        return std::nullopt;
    }

private:
    sqlite3* db_;
};

Result<sqlite3*> openDatabase(const std::string& path, bool uri) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (uri ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return Error("unable to open database file " + path + ": " + text);
    }
    sqlite3_extended_result_codes(db, 1);
    return db;
}

class LiteConnector final : public Connector {
public:
    LiteConnector(std::string path, bool uri, bool memory) : path_(std::move(path)), uri_(uri), memory_(memory) {}
    ~LiteConnector() override { close(); }

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        if (memory_) {
            // A shared-cache in-memory database lives while one connection to it is open: the
            // keeper holds it for the life of the handle, whatever the pool closes.
            std::lock_guard lock(mu_);
            if (closed_) return Error("sql: database is closed");
            if (!keeper_) {
                auto kept = openDatabase(path_, true);
                if (!kept) return kept.error();
                keeper_ = kept.value();
            }
        }
        auto db = openDatabase(path_, uri_);
        if (!db) return db.error();
        return std::unique_ptr<DriverConn>(std::make_unique<LiteConn>(db.value()));
    }

    void close() override {
        std::lock_guard lock(mu_);
        closed_ = true;
        if (keeper_) sqlite3_close_v2(keeper_);
        keeper_ = nullptr;
    }

private:
    const std::string path_;
    const bool uri_;
    const bool memory_;
    std::mutex mu_;
    sqlite3* keeper_ = nullptr;
    bool closed_ = false;
};

// A path must name an existing file: a new database is never created here.
Failure requireExistingFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return Error("no database file at " + path + "; check the path (a new database is not created here)");
    if (S_ISDIR(st.st_mode)) return Error(path + " is a folder, not a database file");
    return std::nullopt;
}

class LiteDriver final : public Driver {
public:
    std::string_view name() const override { return "sqlite"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        std::string path = p.host.empty() ? p.database : p.host;
        if (path.empty() || path == ":memory:") {
            static std::atomic<uint64_t> counter{0};
            path = "file:orvel-mem-" + std::to_string(++counter) + "?mode=memory&cache=shared";
            return std::shared_ptr<Connector>(std::make_shared<LiteConnector>(std::move(path), true, true));
        }
        if (path.rfind("file:", 0) == 0)
            return std::shared_ptr<Connector>(std::make_shared<LiteConnector>(std::move(path), true, false));
        if (auto bad = requireExistingFile(path)) return *bad;
        return std::shared_ptr<Connector>(std::make_shared<LiteConnector>(std::move(path), false, false));
    }
};

}  // namespace

sqlite3* sqliteHandle(DriverConn& conn) {
    auto* mine = dynamic_cast<LiteConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makeSqliteDriver() { return std::make_shared<LiteDriver>(); }

}  // namespace qx::sql
