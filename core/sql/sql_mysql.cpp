// MySQL and MariaDB through MariaDB Connector/C. Settings go in as separate client options, TLS
// files per connection; LOCAL INFILE is always off, so a server can never ask for a local file,
// and a server cannot switch the sign-in to one that sends the password unless TLS verified it.
#include "library_loader.h"
#include "netcause.h"
#include "sql/sql_driver.h"
#include "sql/sql_exec.h"
#include "sql/sql_my_library.h"
#include "sql/sql_my_calls.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

namespace qx::sql {

namespace {

// libmariadb loads with the first MariaDB or MySQL connection, not with the app: its calls are
// resolved from the loaded library into this table.
struct MyApi {
    decltype(&::mysql_affected_rows) affected_rows = nullptr;
    decltype(&::mysql_close) close = nullptr;
    decltype(&::mysql_errno) errno_of = nullptr;
    decltype(&::mysql_error) error = nullptr;
    decltype(&::mysql_fetch_fields) fetch_fields = nullptr;
    decltype(&::mysql_fetch_lengths) fetch_lengths = nullptr;
    decltype(&::mysql_fetch_row) fetch_row = nullptr;
    decltype(&::mysql_field_count) field_count = nullptr;
    decltype(&::mysql_free_result) free_result = nullptr;
    decltype(&::mysql_get_socket) get_socket = nullptr;
    decltype(&::mysql_get_ssl_cipher) get_ssl_cipher = nullptr;
    decltype(&::mysql_init) init = nullptr;
    decltype(&::mysql_next_result) next_result = nullptr;
    decltype(&::mysql_num_fields) num_fields = nullptr;
    decltype(&::mysql_optionsv) optionsv = nullptr;
    decltype(&::mysql_ping) ping = nullptr;
    decltype(&::mysql_real_connect) real_connect = nullptr;
    decltype(&::mysql_real_query) real_query = nullptr;
    decltype(&::mysql_stmt_affected_rows) stmt_affected_rows = nullptr;
    decltype(&::mysql_stmt_bind_param) stmt_bind_param = nullptr;
    decltype(&::mysql_stmt_close) stmt_close = nullptr;
    decltype(&::mysql_stmt_errno) stmt_errno = nullptr;
    decltype(&::mysql_stmt_error) stmt_error = nullptr;
    decltype(&::mysql_stmt_execute) stmt_execute = nullptr;
    decltype(&::mysql_stmt_field_count) stmt_field_count = nullptr;
    decltype(&::mysql_stmt_free_result) stmt_free_result = nullptr;
    decltype(&::mysql_stmt_init) stmt_init = nullptr;
    decltype(&::mysql_stmt_next_result) stmt_next_result = nullptr;
    decltype(&::mysql_stmt_param_count) stmt_param_count = nullptr;
    decltype(&::mysql_stmt_prepare) stmt_prepare = nullptr;
    decltype(&::mysql_stmt_store_result) stmt_store_result = nullptr;
    decltype(&::mysql_store_result) store_result = nullptr;
    decltype(&::mysql_use_result) use_result = nullptr;
    decltype(&::mariadb_get_infov) get_infov = nullptr;
    decltype(&::mysql_server_init) server_init = nullptr;
};

LibraryName& myLibraryName() {
    static LibraryName name("libmariadb.so.3");
    return name;
}

void resolveMy(LibraryLoader& library, MyApi& a) {
    library.resolve(a.affected_rows, "mysql_affected_rows");
    library.resolve(a.close, "mysql_close");
    library.resolve(a.errno_of, "mysql_errno");
    library.resolve(a.error, "mysql_error");
    library.resolve(a.fetch_fields, "mysql_fetch_fields");
    library.resolve(a.fetch_lengths, "mysql_fetch_lengths");
    library.resolve(a.fetch_row, "mysql_fetch_row");
    library.resolve(a.field_count, "mysql_field_count");
    library.resolve(a.free_result, "mysql_free_result");
    library.resolve(a.get_socket, "mysql_get_socket");
    library.resolve(a.get_ssl_cipher, "mysql_get_ssl_cipher");
    library.resolve(a.init, "mysql_init");
    library.resolve(a.next_result, "mysql_next_result");
    library.resolve(a.num_fields, "mysql_num_fields");
    library.resolve(a.optionsv, "mysql_optionsv");
    library.resolve(a.ping, "mysql_ping");
    library.resolve(a.real_connect, "mysql_real_connect");
    library.resolve(a.real_query, "mysql_real_query");
    library.resolve(a.stmt_affected_rows, "mysql_stmt_affected_rows");
    library.resolve(a.stmt_bind_param, "mysql_stmt_bind_param");
    library.resolve(a.stmt_close, "mysql_stmt_close");
    library.resolve(a.stmt_errno, "mysql_stmt_errno");
    library.resolve(a.stmt_error, "mysql_stmt_error");
    library.resolve(a.stmt_execute, "mysql_stmt_execute");
    library.resolve(a.stmt_field_count, "mysql_stmt_field_count");
    library.resolve(a.stmt_free_result, "mysql_stmt_free_result");
    library.resolve(a.stmt_init, "mysql_stmt_init");
    library.resolve(a.stmt_next_result, "mysql_stmt_next_result");
    library.resolve(a.stmt_param_count, "mysql_stmt_param_count");
    library.resolve(a.stmt_prepare, "mysql_stmt_prepare");
    library.resolve(a.stmt_store_result, "mysql_stmt_store_result");
    library.resolve(a.store_result, "mysql_store_result");
    library.resolve(a.use_result, "mysql_use_result");
    library.resolve(a.get_infov, "mariadb_get_infov");
    // mysql_library_init is this function's other name.
    library.resolve(a.server_init, "mysql_server_init");
}

// Once per process, before any thread makes a handle: the library's set-up is not thread-safe.
std::optional<Error> startMy(LibraryLoader&, MyApi& a) {
    if (a.server_init(0, nullptr, nullptr) != 0) return Error("libmariadb could not be initialised");
    return {};
}

// The loaded and initialised library, or why it could not be loaded.
const Result<const MyApi*>& myLibrary() {
    return loadLibraryOnce<MyApi>([] { return libraryFile("libmariadb", myLibraryName().get()); }, resolveMy, startMy);
}

// A call of the loaded library; only reached once the driver has prepared, so after a load that
// worked.
const MyApi& my() { return *myLibrary().value(); }

bool sameHostName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The database type name of a column, upper-cased. TEXT and BLOB share their field types:
// the binary character set (63) makes the binary name.
std::string fieldTypeName(const MYSQL_FIELD& f) {
    const bool binary = f.charsetnr == 63;
    const bool isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
    const auto integer = [&](const char* name) { return std::string(isUnsigned ? "UNSIGNED " : "") + name; };
    switch (f.type) {
    case MYSQL_TYPE_BIT:
        return "BIT";
    case MYSQL_TYPE_BLOB:
        return binary ? "BLOB" : "TEXT";
    case MYSQL_TYPE_TINY_BLOB:
        return binary ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_MEDIUM_BLOB:
        return binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_LONG_BLOB:
        return binary ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return "DATE";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
        return "DATETIME";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return "DECIMAL";
    case MYSQL_TYPE_DOUBLE:
        return "DOUBLE";
    case MYSQL_TYPE_FLOAT:
        return "FLOAT";
    case MYSQL_TYPE_ENUM:
        return "ENUM";
    case MYSQL_TYPE_SET:
        return "SET";
    case MYSQL_TYPE_GEOMETRY:
        return "GEOMETRY";
    case MYSQL_TYPE_JSON:
        return "JSON";
    case MYSQL_TYPE_TINY:
        return integer("TINYINT");
    case MYSQL_TYPE_SHORT:
        return integer("SMALLINT");
    case MYSQL_TYPE_INT24:
        return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG:
        return integer("INT");
    case MYSQL_TYPE_LONGLONG:
        return integer("BIGINT");
    case MYSQL_TYPE_NULL:
        return "NULL";
    case MYSQL_TYPE_STRING:
        if (f.flags & ENUM_FLAG) return "ENUM";
        if (f.flags & SET_FLAG) return "SET";
        return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        return "TIME";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        return "TIMESTAMP";
    case MYSQL_TYPE_YEAR:
        return "YEAR";
    default:
        return "";
    }
}

// The text protocol hands every value over as bytes; floating-point numbers are read back so
// they print by the common rule. Fills `v` in place, so its text buffer is reused row after row.
void fieldValue(Value& v, const MYSQL_FIELD& f, const char* p, unsigned long length) {
    if (!p) {
        v.kind = Value::Kind::Null;
        return;
    }
    const std::string_view text(p, length);
    if (f.type == MYSQL_TYPE_FLOAT) {
        float x = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
            v.kind = Value::Kind::Float32;
            v.f = x;
            return;
        }
    } else if (f.type == MYSQL_TYPE_DOUBLE) {
        double x = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), x);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
            v.kind = Value::Kind::Float64;
            v.d = x;
            return;
        }
    }
    v.kind = Value::Kind::Bytes;
    v.text.assign(text);
}

class MyConn;

// The result sets of one statement, streamed with mysql_use_result.
class MyRows final : public RowStream {
public:
    MyRows(MyConn& conn, Context& ctx);
    ~MyRows() override { close(); }

    // After the statement was sent: opens the first result set that has columns.
    Failure open();

    const std::vector<Column>& columns() const override { return columns_; }
    bool next(std::vector<Value>& row) override { return step(&row); }
    bool nextResultSet() override;
    Failure error() const override { return error_; }
    void close() override;

private:
    bool step(std::vector<Value>* row);
    // Moves to the next result that has columns: 1 found, 0 none left, -1 failed (error_).
    int advance();
    bool useResult();
    void freeResult();

    MyConn& conn_;
    MYSQL* m_;
    std::shared_ptr<Context> ctx_;
    std::optional<Context::Abandon> abandon_;
    MYSQL_RES* res_ = nullptr;
    std::vector<Column> columns_;
    std::vector<MYSQL_FIELD> fields_;
    bool ended_ = false;
    bool closed_ = false;
    Failure error_;
};

class MyConn final : public DriverConn {
public:
    MyConn(MYSQL* m, bool readOnly) : m_(m), readOnly_(readOnly) {}
    ~MyConn() override { my().close(m_); }

    MYSQL* raw() const { return m_; }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override {
        if (auto bad = start(ctx, sql)) return *bad;
        auto rows = std::make_unique<MyRows>(*this, ctx);
        if (my().real_query(m_, sql.data(), sql.size()) != 0) {
            Error failed = lastError(ctx);
            rows->close();
            return failed;
        }
        if (auto failed = rows->open()) return *failed;
        return std::unique_ptr<RowStream>(std::move(rows));
    }

    Result<int64_t> exec(Context& ctx, const std::string& sql) override {
        if (auto bad = start(ctx, sql)) return *bad;
        auto done = execChecked(ctx, sql);
        endReadOnly(ctx);
        return done;
    }

    // The driver's own KILL QUERY, which stops the app's statement on another connection.
    Result<int64_t> execKill(Context& ctx, const std::string& sql) override {
        if (auto bad = start(ctx)) return *bad;
        return execChecked(ctx, sql);
    }

    // Ends the read-only transaction opened around the statement (committed; it wrote nothing).
    void endReadOnly(Context& ctx) {
        if (!ownTransaction_) return;
        ownTransaction_ = false;
        if (lost_) return;
        if (transactionOpen().value_or(false) && !execChecked(ctx, "COMMIT")) lost_ = true;
    }

private:
    // On a read-only connection: what the server's read-only transaction lets through (kills,
    // named locks, sleeps, file reads, global settings, locking reads) is refused, and each
    // statement runs in a read-only transaction of its own unless the person opened one.
    Failure start(Context& ctx, const std::string& sql) {
        if (auto bad = start(ctx)) return bad;
        if (!readOnly_) return std::nullopt;
        unsigned int status = 0;
        my().get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status);
        const bool noBackslashes = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
        if (!writingFunctionsRead_) {
            // Read once per connection: which stored functions may write.
            auto rows = execRows(ctx, myWritingFunctionsQuery());
            if (!rows)
                return Error("the server's list of stored functions could not be read: " + rows.error().message());
            writingFunctions_ = std::move(rows.value());
            writingFunctionsRead_ = true;
        }
        if (auto refused = myReadOnlyRefusal(sql, noBackslashes, writingFunctions_)) return Error(*refused);
        // What the routines and views it names run, as the server holds them now.
        MyReach reach(sql, noBackslashes);
        while (const auto step = reach.nextStep()) {
            auto rows = execTable(ctx, *step);
            if (!rows) return Error("the server's routines and views could not be read: " + rows.error().message());
            for (const auto& row : rows.value())
                if (auto refused = reach.take(row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3]))
                    return Error(*refused);
        }
        if (reach.refusal()) return Error(*reach.refusal());
        if ((status & SERVER_STATUS_IN_TRANS) != 0) return std::nullopt;
        // Whatever an earlier statement's functions did to the session's default, the next
        // transaction (an implicit one included) starts read-only.
        if (auto again = execChecked(ctx, "SET SESSION TRANSACTION READ ONLY"); !again) return again.error();
        const std::string first = myFirstWord(sql, noBackslashes);
        if (first != "select" && first != "with" && first != "values" && first != "table" && first != "call")
            return std::nullopt;
        auto begun = execChecked(ctx, "START TRANSACTION READ ONLY");
        if (!begun) return begun.error();
        ownTransaction_ = true;
        return std::nullopt;
    }

    // The first column of each row of a statement of the connection's own.
    Result<std::set<std::string>> execRows(Context& ctx, const char* sql) {
        const auto abandon = armAbandon(ctx);
        if (my().real_query(m_, sql, std::strlen(sql)) != 0) return lastError(ctx);
        MYSQL_RES* res = my().store_result(m_);
        if (!res) return lastError(ctx);
        std::set<std::string> out;
        while (MYSQL_ROW row = my().fetch_row(res))
            if (row[0]) out.insert(row[0]);
        my().free_result(res);
        while (my().next_result(m_) == 0) {
        }
        return out;
    }

    // The first four columns of each row of a statement of the connection's own; NULL as none.
    Result<std::vector<std::array<std::optional<std::string>, 4>>> execTable(Context& ctx, const std::string& sql) {
        const auto abandon = armAbandon(ctx);
        if (my().real_query(m_, sql.data(), sql.size()) != 0) return lastError(ctx);
        MYSQL_RES* res = my().store_result(m_);
        if (!res) return lastError(ctx);
        const unsigned fields = my().num_fields(res);
        std::vector<std::array<std::optional<std::string>, 4>> out;
        while (MYSQL_ROW row = my().fetch_row(res)) {
            const unsigned long* lengths = my().fetch_lengths(res);
            std::array<std::optional<std::string>, 4> cells;
            for (unsigned k = 0; k < fields && k < cells.size(); ++k)
                if (row[k]) cells[k] = std::string(row[k], lengths ? lengths[k] : std::strlen(row[k]));
            out.push_back(std::move(cells));
        }
        my().free_result(res);
        while (my().next_result(m_) == 0) {
        }
        return out;
    }

    Result<int64_t> execChecked(Context& ctx, const std::string& sql) {
        const auto abandon = armAbandon(ctx);
        if (my().real_query(m_, sql.data(), sql.size()) != 0) return lastError(ctx);
        int64_t count = 0;
        for (;;) {
            if (my().field_count(m_) > 0) {
                // Rows of a query run as a command are read and dropped.
                MYSQL_RES* res = my().use_result(m_);
                if (!res) return lastError(ctx);
                while (my().fetch_row(res)) {
                }
                const bool failed = my().errno_of(m_) != 0;
                my().free_result(res);
                if (failed) return lastError(ctx);
            } else {
                const my_ulonglong n = my().affected_rows(m_);
                count = n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(n);
            }
            const int rc = my().next_result(m_);
            if (rc == -1) break;
            if (rc > 0) return lastError(ctx);
        }
        return count;
    }

public:
    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        if (auto bad = start(ctx, sql)) return *bad;
        auto done = execArgsChecked(ctx, sql, args);
        endReadOnly(ctx);
        return done;
    }

private:
    Result<int64_t> execArgsChecked(Context& ctx, const std::string& sql, const std::vector<Arg>& args) {
        const auto abandon = armAbandon(ctx);
        MYSQL_STMT* st = my().stmt_init(m_);
        if (!st) return lastError(ctx);
        std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)> guard(st, my().stmt_close);
        if (my().stmt_prepare(st, sql.data(), sql.size()) != 0) return stmtError(ctx, st);
        const unsigned long want = my().stmt_param_count(st);
        if (want != args.size())
            return Error("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(args.size()));
        std::vector<MYSQL_BIND> binds(args.size());
        std::vector<unsigned long> lengths(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            MYSQL_BIND& b = binds[i];
            std::memset(&b, 0, sizeof b);
            if (args[i]) {
                lengths[i] = args[i]->size();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(args[i]->data());
                b.buffer_length = lengths[i];
                b.length = &lengths[i];
            } else {
                b.buffer_type = MYSQL_TYPE_NULL;
            }
        }
        if (!binds.empty() && my().stmt_bind_param(st, binds.data())) return stmtError(ctx, st);
        if (my().stmt_execute(st) != 0) return stmtError(ctx, st);
        const my_ulonglong n = my().stmt_affected_rows(st);
        // Rows a statement of the batch may return are dropped.
        do {
            if (my().stmt_field_count(st) > 0) {
                my().stmt_store_result(st);
                my().stmt_free_result(st);
            }
        } while (my().stmt_next_result(st) == 0);
        return n == static_cast<my_ulonglong>(-1) ? int64_t(0) : static_cast<int64_t>(n);
    }

public:
    Failure begin(Context& ctx) override {
        auto r = exec(ctx, "START TRANSACTION");
        return r ? Failure() : Failure(r.error());
    }

    std::string sessionId(Context& ctx) override {
        auto rows = query(ctx, "SELECT CONNECTION_ID()");
        if (!rows) return {};
        std::vector<Value> row;
        std::string id;
        if (rows.value()->next(row) && !row.empty() && !row[0].isNull()) id = row[0].text;
        rows.value()->close();
        return numericSessionId(id) ? id : std::string();
    }

    bool usable() const override { return !lost_.load(); }

    // The server's word, not the id of the handshake: that one is cut to 32 bits, and behind a
    // proxy it names the proxy's session, so a kill by it could stop another session's statement.
    std::string knownSessionId(Context& ctx) override {
        if (serverId_.empty() && !lost_) serverId_ = sessionId(ctx);
        return serverId_;
    }

    // The server's own word, from the status of its last reply: a transaction opened by
    // autocommit=0, or ended by a statement that commits implicitly, shows as it is.
    std::optional<bool> transactionOpen() override {
        unsigned int status = 0;
        if (lost_ || my().get_infov(m_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return std::nullopt;
        return (status & SERVER_STATUS_IN_TRANS) != 0;
    }

    // ---- used by MyRows

    // While the guard lives, a cancel shuts the socket, so a blocked read returns at once; the
    // connection is done for after that.
    Context::Abandon armAbandon(Context& ctx) {
        const my_socket fd = my().get_socket(m_);
        return ctx.onCancel([this, fd] {
            lost_ = true;
            ::shutdown(fd, SHUT_RDWR);
        });
    }

    // The failure of the last call: the context's after a cancel, else the client's text; the
    // client's lost-connection errors say the connection is gone.
    Error lastError(Context& ctx) { return failure(ctx, my().errno_of(m_), my().error(m_)); }

    Error failure(Context& ctx, unsigned code, const char* text) {
        if (ctx.cancelled()) return ctx.error();
        if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) {
            lost_ = true;
            return Error(text, 0, Cause::ClosedConnection);
        }
        return Error(text);
    }

    Failure ping(Context& ctx) override {
        if (auto bad = start(ctx)) return *bad;
        // mysql_ping blocks; a deadline or cancel shuts the socket so it returns.
        const auto abandon = armAbandon(ctx);
        if (my().ping(m_) != 0) return lastError(ctx);
        return std::nullopt;
    }

    // A ping: the client never reconnects on its own, so a connection the server ended fails it.
    bool stillOpen() override {
        const auto ctx = Context::withTimeout(std::chrono::seconds(3));
        return !ping(*ctx);
    }

private:
    Failure start(Context& ctx) {
        if (ctx.cancelled()) return ctx.error();
        if (lost_) return Error("Server has gone away", 0, Cause::ClosedConnection);
        return std::nullopt;
    }

    Error stmtError(Context& ctx, MYSQL_STMT* st) { return failure(ctx, my().stmt_errno(st), my().stmt_error(st)); }

    MYSQL* m_;
    const bool readOnly_;
    bool ownTransaction_ = false;  // this connection opened the transaction the statement runs in
    bool writingFunctionsRead_ = false;
    std::set<std::string> writingFunctions_;
    std::atomic<bool> lost_{false};
    std::string serverId_;  // the server's id of this connection, once read
};

// ---------------------------------------------------------------------------------------------
// MyRows

MyRows::MyRows(MyConn& conn, Context& ctx) : conn_(conn), m_(conn.raw()), ctx_(ctx.shared_from_this()) {
    abandon_.emplace(conn.armAbandon(ctx));
}

bool MyRows::useResult() {
    res_ = my().use_result(m_);
    if (!res_) {
        error_ = conn_.lastError(*ctx_);
        ended_ = true;
        return false;
    }
    columns_.clear();
    fields_.clear();
    const unsigned n = my().num_fields(res_);
    const MYSQL_FIELD* fields = my().fetch_fields(res_);
    for (unsigned i = 0; i < n; ++i) {
        fields_.push_back(fields[i]);
        columns_.push_back(Column{fields[i].name ? fields[i].name : "", fieldTypeName(fields[i])});
    }
    return true;
}

void MyRows::freeResult() {
    if (res_) my().free_result(res_);
    res_ = nullptr;
}

int MyRows::advance() {
    // A CALL ends with a status that has no columns: that is no result set.
    for (;;) {
        if (ended_) return 0;
        const int rc = my().next_result(m_);
        if (rc == -1) {
            ended_ = true;
            return 0;
        }
        if (rc > 0) {
            error_ = conn_.lastError(*ctx_);
            ended_ = true;
            return -1;
        }
        if (my().field_count(m_) > 0) return useResult() ? 1 : -1;
    }
}

Failure MyRows::open() {
    if (my().field_count(m_) > 0) {
        if (!useResult()) return error_;
        return std::nullopt;
    }
    if (advance() < 0) {
        Failure failed = error_;
        close();
        return failed;
    }
    return std::nullopt;
}

bool MyRows::step(std::vector<Value>* row) {
    if (!res_) return false;
    MYSQL_ROW r = my().fetch_row(res_);
    if (!r) {
        // The set ended, or the statement failed on the way (a KILL QUERY gives 1317).
        if (my().errno_of(m_) != 0) {
            error_ = conn_.lastError(*ctx_);
            ended_ = true;
        }
        freeResult();
        return false;
    }
    if (row) {
        const unsigned long* lengths = my().fetch_lengths(res_);
        row->resize(fields_.size());
        for (size_t i = 0; i < fields_.size(); ++i) fieldValue((*row)[i], fields_[i], r[i], lengths[i]);
    }
    return true;
}

bool MyRows::nextResultSet() {
    while (step(nullptr)) {
    }
    if (error_ || closed_) return false;
    return advance() == 1;
}

void MyRows::close() {
    if (closed_) return;
    closed_ = true;
    // Whatever is left is read, so the connection can take the next statement.
    if (res_) {
        while (!error_ && step(nullptr)) {
        }
        freeResult();
    }
    while (!error_ && conn_.usable() && advance() == 1) {
        while (step(nullptr)) {
        }
        freeResult();
    }
    abandon_.reset();
    conn_.endReadOnly(*ctx_);
}

struct MysqlSettings {
    std::string host, user, password, database;
    unsigned port = 3306;
    TlsOptions tls;
    std::string ca;  // the CA file handed to the client (the system bundle when verifying without one)
    bool clientCert = false;
};

constexpr const char* kSafeMethods = "mysql_native_password,caching_sha2_password,client_ed25519";
constexpr const char* kPasswordRevealingMethodsAllowed =
    "mysql_native_password,caching_sha2_password,client_ed25519,mysql_clear_password,sha256_password";

constexpr const char* kRevealingMethodRefused =
    "the server asked to sign in with a method this connection does not allow: one that could reveal "
    "the password is allowed only when TLS verifies the server's certificate";

class MyConnector final : public Connector {
public:
    explicit MyConnector(MysqlSettings s) : s_(std::move(s)) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        MYSQL* m = my().init(nullptr);
        if (!m) return Error("the MySQL client could not be set up (out of memory)");
        std::unique_ptr<MYSQL, void (*)(MYSQL*)> guard(m, my().close);

        const unsigned timeout = 15;
        my().optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        const unsigned noLocalInfile = 0;
        my().optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
        const my_bool noReconnect = 0;  // a silent reconnect would lose the session's state
        my().optionsv(m, MYSQL_OPT_RECONNECT, &noReconnect);
        // Always TCP: "localhost" would otherwise mean the server's local socket.
        const unsigned tcp = MYSQL_PROTOCOL_TCP;
        my().optionsv(m, MYSQL_OPT_PROTOCOL, &tcp);
        my().optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // Runs as the connection opens, so every connection of the pool is read-only.
        if (s_.tls.readOnly) my().optionsv(m, MYSQL_INIT_COMMAND, "SET SESSION TRANSACTION READ ONLY");
        // Only sign-in methods that never hand the server the password; those that send it as it
        // is (a server may switch to them) only to a server whose certificate was verified.
        const char* methods = s_.tls.verifies() ? kPasswordRevealingMethodsAllowed : kSafeMethods;
        if (my().optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, methods) != 0)
            return Error("the MySQL client cannot restrict its sign-in methods");

        const TlsOptions& tls = s_.tls;
        if (!tls.disabled()) {
            const my_bool enforce = 1;
            const my_bool verify = tls.verifies() ? 1 : 0;
            my().optionsv(m, MYSQL_OPT_SSL_ENFORCE, &enforce);
            my().optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
            if (!s_.ca.empty()) my().optionsv(m, MYSQL_OPT_SSL_CA, s_.ca.c_str());
            if (s_.clientCert) {
                my().optionsv(m, MYSQL_OPT_SSL_CERT, tls.cert.c_str());
                my().optionsv(m, MYSQL_OPT_SSL_KEY, tls.key.c_str());
            }
        }

        if (!my().real_connect(m, s_.host.c_str(), s_.user.c_str(), s_.password.c_str(),
                               s_.database.empty() ? nullptr : s_.database.c_str(), s_.port, nullptr,
                               // Found rows: an UPDATE to the value a row already holds counts
                               // that row, as on the other engines, so an expected count holds.
                               CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS))
            return Error(errorText(m));

        // Connector/C goes on in plaintext when the server has no TLS, even with TLS enforced.
        if (tls.mode == kTlsRequire && my().get_ssl_cipher(m) == nullptr)
            return Error("TLS requested but server does not support TLS");
        return std::unique_ptr<DriverConn>(std::make_unique<MyConn>(guard.release(), s_.tls.readOnly));
    }

private:
    // The client's text, with the cause the application reads where the client leaves it out.
    std::string errorText(MYSQL* m) const {
        std::string text = my().error(m);
        switch (my().errno_of(m)) {
        case CR_CONNECTION_ERROR:  // 2002
        case CR_CONN_HOST_ERROR:   // 2003
            return withNetCause(std::move(text), probeTcp(s_.host.empty() ? std::string("localhost") : s_.host,
                                                          static_cast<int>(s_.port)));
        case CR_UNKNOWN_HOST:  // 2005
            return withNetCause(std::move(text), NetCause::NoSuchHost);
        case CR_PLUGIN_NOT_ALLOWED:  // 5010; the client's own text names no method
            return kRevealingMethodRefused;
        default:
            return text;
        }
    }

    const MysqlSettings s_;
};

class MyDriver final : public Driver {
public:
    std::string_view name() const override { return "mysql"; }

    std::string killStatement(std::string_view sessID) const override {
        const auto id = numericSessionId(sessID);
        return id ? "KILL QUERY " + std::to_string(*id) : std::string();
    }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        if (!myLibrary()) return myLibrary().error();
        MysqlSettings s;
        s.host = p.host;
        s.user = p.user;
        s.password = p.password;
        s.database = p.database;
        s.port = p.port == 0 ? 3306u : static_cast<unsigned>(p.port);
        s.tls = p.tls;
        const TlsOptions& tls = s.tls;
        if (tls.verifies()) {
            // The client checks the certificate against the name it dials; another name cannot be
            // checked, and the check is never skipped.
            if (!tls.servername.empty() && !sameHostName(tls.servername, p.host))
                return Error("the server name \"" + tls.servername + "\" differs from the host \"" + p.host +
                             "\"; MySQL connections check the certificate against the host they dial, so enter "
                             "the name on the certificate as the host");
            if (!tls.ca.empty()) {
                if (auto bad = checkCaFile(tls.ca)) return *bad;
                s.ca = tls.ca;
            } else {
                s.ca = systemCaBundle();
            }
        }
        if (!tls.disabled() && (!tls.cert.empty() || !tls.key.empty())) {
            if (!tls.verifies() && !tls.ca.empty())
                if (auto bad = checkCaFile(tls.ca)) return *bad;
            if (auto bad = checkClientCertificate(tls)) return *bad;
            s.clientCert = true;
        }
        return std::shared_ptr<Connector>(std::make_shared<MyConnector>(std::move(s)));
    }
};

}  // namespace

st_mysql* mysqlHandle(DriverConn& conn) {
    auto* mine = dynamic_cast<MyConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makeMySqlDriver() { return std::make_shared<MyDriver>(); }

void setMyLibraryForTesting(std::string name) { myLibraryName().set(std::move(name)); }

}  // namespace qx::sql
