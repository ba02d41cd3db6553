// SQLite files, opened read-write and never created. An in-memory database is one shared-cache
// database per handle, so every connection of the handle's pool sees the same tables.
#include "sql/sql_driver.h"
#include "text.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

namespace qx::sql {

namespace {

// The failure of the last call on the connection; after a cancel, the context's.
Error liteError(sqlite3* db, Context& ctx) {
    if (ctx.cancelled()) return ctx.error();
    return Error(sqlite3_errmsg(db));
}

std::string upper(const char* s) { return text::upper(s ? s : ""); }

Value columnValue(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
        return Value::ofInt(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return Value::ofDouble(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
        // A byte string: text that is not UTF-8 is shown in hexadecimal.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return Value::ofBytes(std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
        const auto n = static_cast<size_t>(sqlite3_column_bytes(st, i));
        return Value::ofBytes(p ? std::string(p, n) : std::string());
    }
    default:
        return Value::null();
    }
}

// The statements of one text, run in order; those with columns are the result sets.
class LiteRows final : public RowStream {
public:
    LiteRows(sqlite3* db, std::string sql, Context& ctx) : db_(db), sql_(std::move(sql)), ctx_(ctx.shared_from_this()) {
        abandon_.emplace(ctx.onCancel([db] { sqlite3_interrupt(db); }));
    }
    ~LiteRows() override { close(); }

    // Moves to the next statement that has columns, running those without on the way.
    Failure advance() {
        finalize();
        columns_.clear();
        while (pos_ < sql_.size()) {
            if (ctx_->cancelled()) return ctx_->error();
            sqlite3_stmt* st = nullptr;
            const char* tail = nullptr;
            const char* from = sql_.data() + pos_;
            if (sqlite3_prepare_v2(db_, from, static_cast<int>(sql_.size() - pos_), &st, &tail) != SQLITE_OK) {
                sqlite3_finalize(st);
                pos_ = sql_.size();
                return liteError(db_, *ctx_);
            }
            pos_ = tail ? static_cast<size_t>(tail - sql_.data()) : sql_.size();
            if (!st) continue;  // only blanks or a comment
            const int n = sqlite3_column_count(st);
            if (n == 0) {
                int rc;
                while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                }
                sqlite3_finalize(st);
                if (rc != SQLITE_DONE) {
                    pos_ = sql_.size();
                    return liteError(db_, *ctx_);
                }
                continue;
            }
            st_ = st;
            for (int i = 0; i < n; ++i) {
                const char* name = sqlite3_column_name(st, i);
                columns_.push_back(Column{name ? name : "", upper(sqlite3_column_decltype(st, i))});
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    const std::vector<Column>& columns() const override { return columns_; }

    bool next(std::vector<Value>& row) override { return step(&row); }

    bool nextResultSet() override {
        while (step(nullptr)) {
        }
        if (error_ || closed_) return false;
        if (auto failed = advance()) {
            error_ = std::move(failed);
            return false;
        }
        return st_ != nullptr;
    }

    Failure error() const override { return error_; }

    void close() override {
        if (closed_) return;
        closed_ = true;
        finalize();
        abandon_.reset();
    }

private:
    bool step(std::vector<Value>* row) {
        if (!st_) return false;
        if (ctx_->cancelled()) {
            error_ = ctx_->error();
            finalize();
            return false;
        }
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) {
            if (row) {
                const int n = sqlite3_column_count(st_);
                row->clear();
                for (int i = 0; i < n; ++i) row->push_back(columnValue(st_, i));
            }
            return true;
        }
        if (rc != SQLITE_DONE) error_ = liteError(db_, *ctx_);
        finalize();
        return false;
    }

    void finalize() {
        if (st_) sqlite3_finalize(st_);
        st_ = nullptr;
    }

    sqlite3* db_;
    const std::string sql_;
    size_t pos_ = 0;
    std::shared_ptr<Context> ctx_;
    std::optional<Context::Abandon> abandon_;
    sqlite3_stmt* st_ = nullptr;
    std::vector<Column> columns_;
    Failure error_;
    bool closed_ = false;
};

class LiteConn final : public DriverConn {
public:
    LiteConn(sqlite3* db, bool readOnly) : db_(db), readOnly_(readOnly) {}
    ~LiteConn() override { sqlite3_close_v2(db_); }

    sqlite3* raw() const { return db_; }

    // An open SQLite connection has no server to lose.
    Failure ping(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        return std::nullopt;
    }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override {
        if (ctx.cancelled()) return ctx.error();
        if (auto more = oneStatementOnly(sql)) return *more;
        auto rows = std::make_unique<LiteRows>(db_, sql, ctx);
        if (auto failed = rows->advance()) return *failed;
        return std::unique_ptr<RowStream>(std::move(rows));
    }

    Result<int64_t> exec(Context& ctx, const std::string& sql) override {
        if (ctx.cancelled()) return ctx.error();
        if (auto more = oneStatementOnly(sql)) return *more;
        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        LiteRows rows(db_, sql, ctx);
        // Every statement runs; the rows of those with columns are dropped.
        Failure failed = rows.advance();
        while (!failed && rows.nextResultSet()) {
        }
        if (!failed) failed = rows.error();
        rows.close();
        if (failed) return *failed;
        return changedRows(before);
    }

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        if (ctx.cancelled()) return ctx.error();
        const auto abandon = ctx.onCancel([db = db_] { sqlite3_interrupt(db); });
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK) {
            sqlite3_finalize(st);
            return liteError(db_, ctx);
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
        if (!st) return Error("no statement to run");
        if (tail && *tail) {
            sqlite3_stmt* more = nullptr;
            sqlite3_prepare_v2(db_, tail, -1, &more, nullptr);
            const bool another = more != nullptr;
            sqlite3_finalize(more);
            if (another) return Error("only one statement can run with parameters");
        }
        const int want = sqlite3_bind_parameter_count(st);
        if (want != static_cast<int>(args.size()))
            return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
        for (size_t i = 0; i < args.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            const int rc =
                args[i] ? sqlite3_bind_text64(st, at, args[i]->data(), args[i]->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                        : sqlite3_bind_null(st, at);
            if (rc != SQLITE_OK) return liteError(db_, ctx);
        }
        const sqlite3_int64 before = sqlite3_total_changes64(db_);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return liteError(db_, ctx);
        return changedRows(before);
    }

private:
    // A read-only handle runs one statement per text: one that leaves anything but blanks and
    // comments behind is refused before any of it runs, so a script split wrongly cannot slip
    // a second, unchecked statement through.
    Failure oneStatementOnly(const std::string& sql) const {
        if (!readOnly_) return std::nullopt;
        const char* at = sql.data();
        const char* const end = sql.data() + sql.size();
        int statements = 0;
        while (at < end) {
            sqlite3_stmt* st = nullptr;
            const char* tail = nullptr;
            const int rc = sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &st, &tail);
            const bool found = st != nullptr;
            sqlite3_finalize(st);
            // A text that does not prepare is left for the statement itself to report, unless a
            // statement came before it.
            if (rc != SQLITE_OK) return statements ? std::optional<Error>(kOneStatement) : std::nullopt;
            if (found && ++statements > 1) return Error(kOneStatement);
            // The library's own word on what changes a database file (VACUUM INTO a new one too).
            if (found && !readOnlyStatement(at, static_cast<size_t>(tail ? tail - at : end - at)))
                return Error("the statement may write, and this connection is read-only. Change Access in the "
                             "connection editor to allow writes.");
            if (!tail || tail <= at) break;
            at = tail;
        }
        return std::nullopt;
    }
    // query_only stops every change to the database's files; VACUUM INTO writes a new file
    // while the database stays as it is, and is refused here.
    bool readOnlyStatement(const char* at, size_t length) const {
        std::string_view text(at, length);
        for (;;) {
            while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r' ||
                                     text[0] == '\f' || text[0] == ';'))
                text.remove_prefix(1);
            if (text.substr(0, 2) == "--") {
                const size_t end = text.find('\n');
                text.remove_prefix(end == std::string_view::npos ? text.size() : end);
            } else if (text.substr(0, 2) == "/*") {
                const size_t end = text.find("*/", 2);
                text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
            } else {
                break;
            }
        }
        return !(text.size() >= 6 && sqlite3_strnicmp(text.data(), "vacuum", 6) == 0);
    }
    static constexpr const char* kOneStatement = "only one statement can run at a time on a read-only connection";

    // The count of the last statement when it changed rows; a statement that changed none (a
    // query, DDL) leaves an older count behind, which must not be taken for its own.
    int64_t changedRows(sqlite3_int64 totalBefore) const {
        if (sqlite3_total_changes64(db_) == totalBefore) return 0;
        return static_cast<int64_t>(sqlite3_changes64(db_));
    }

    sqlite3* db_;
    const bool readOnly_;
};

// What a read-only connection may not do though the database files stay as they are: attach
// another file (which creates it) or change a setting by a pragma. Pragmas that name a table or
// an index only read; any other pragma may only be read (no value given).
int readOnlyAuthorizer(void*, int action, const char* a, const char* b, const char*, const char*) {
    if (action == SQLITE_ATTACH) return SQLITE_DENY;
    if (action != SQLITE_PRAGMA || !b) return SQLITE_OK;
    static const char* const naming[] = {"table_info",  "table_xinfo",      "index_list",        "index_info",
                                         "index_xinfo", "foreign_key_list", "foreign_key_check", "integrity_check",
                                         "quick_check", "table_list"};
    const std::string_view name = a ? a : "";
    for (const char* n : naming)
        if (sqlite3_stricmp(n, std::string(name).c_str()) == 0) return SQLITE_OK;
    return SQLITE_DENY;
}

Result<sqlite3*> openSqliteDatabase(const std::string& path, bool uri, bool readOnly = false) {
    sqlite3* db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | (uri ? SQLITE_OPEN_URI : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return Error("unable to open database file " + path + ": " + text);
    }
    sqlite3_extended_result_codes(db, 1);
    // The pool's connections share the file: a writer on one makes the others wait a little.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

class LiteConnector final : public Connector {
public:
    LiteConnector(std::string path, bool uri, bool memory, bool readOnly)
        : path_(std::move(path)), uri_(uri), memory_(memory), readOnly_(readOnly) {}
    ~LiteConnector() override { close(); }

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        if (memory_) {
            // A shared-cache in-memory database lives while one connection to it is open: the
            // keeper holds it for the life of the handle, whatever the pool closes.
            std::lock_guard lock(mu_);
            if (closed_) return Error("sql: database is closed");
            if (!keeper_) {
                auto kept = openSqliteDatabase(path_, true);
                if (!kept) return kept.error();
                keeper_ = kept.value();
            }
        }
        // A file opens read-only at the library too; an in-memory database has nothing to read
        // that way, and query_only and the authorizer below hold it.
        auto db = openSqliteDatabase(path_, uri_, readOnly_ && !memory_);
        if (!db) return db.error();
        // Set on each connection as it opens, before anything else runs on it.
        if (readOnly_ && sqlite3_exec(db.value(), "PRAGMA query_only=1", nullptr, nullptr, nullptr) != SQLITE_OK) {
            Error e("the database could not be opened read-only: " + std::string(sqlite3_errmsg(db.value())));
            sqlite3_close_v2(db.value());
            return e;
        }
        if (readOnly_) sqlite3_set_authorizer(db.value(), readOnlyAuthorizer, nullptr);
        return std::unique_ptr<DriverConn>(std::make_unique<LiteConn>(db.value(), readOnly_));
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
    const bool readOnly_;
    std::mutex mu_;
    sqlite3* keeper_ = nullptr;
    bool closed_ = false;
};

class LiteDriver final : public Driver {
public:
    std::string_view name() const override { return "sqlite"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        std::string path = p.host.empty() ? p.database : p.host;
        if (path.empty() || path == ":memory:") {
            static std::atomic<uint64_t> counter{0};
            path = "file:orvel-mem-" + std::to_string(++counter) + "?mode=memory&cache=shared";
            return std::shared_ptr<Connector>(
                std::make_shared<LiteConnector>(std::move(path), true, true, p.tls.readOnly));
        }
        if (path.rfind("file:", 0) == 0)
            return std::shared_ptr<Connector>(
                std::make_shared<LiteConnector>(std::move(path), true, false, p.tls.readOnly));
        if (auto bad = requireExistingFile(path)) return *bad;
        return std::shared_ptr<Connector>(
            std::make_shared<LiteConnector>(std::move(path), false, false, p.tls.readOnly));
    }
};

}  // namespace

Failure requireExistingFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Error("no database file at " + path + "; check the path (a new database is not created here)");
    if (S_ISDIR(st.st_mode)) return Error(path + " is a folder, not a database file");
    // A FIFO or device would block the opening thread or feed it endless bytes.
    if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file, so it cannot be a database file");
    return std::nullopt;
}

sqlite3* sqliteHandle(DriverConn& conn) {
    auto* mine = dynamic_cast<LiteConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makeSqliteDriver() { return std::make_shared<LiteDriver>(); }

}  // namespace qx::sql
