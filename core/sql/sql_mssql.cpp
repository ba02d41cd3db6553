// SQL Server through FreeTDS's ODBC driver and unixODBC. The driver is named by its library
// file (no odbcinst entry needed); statements run with "?" parameters bound by position, and a
// cancel from another thread is SQLCancel on the running statement.
#include "sql/sql_mssql.h"

#include "library_loader.h"
#include "netcause.h"
#include "text.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstring>
#include <type_traits>

namespace qx::sql {

namespace {

using text::upper;

// The ODBC driver manager loads with the first SQL Server connection, not with the app: its
// calls are resolved from the loaded library into this table.
struct OdbcApi {
    // decltype only reads each function's type from the ODBC headers and never calls it, so the
    // table needs no link against the driver manager. The pointers stay null until resolveOdbc has
    // filled them.
    decltype(&::SQLAllocHandle) AllocHandle = nullptr;
    decltype(&::SQLBindParameter) BindParameter = nullptr;
    decltype(&::SQLCancel) Cancel = nullptr;
    decltype(&::SQLCloseCursor) CloseCursor = nullptr;
    decltype(&::SQLColAttribute) ColAttribute = nullptr;
    decltype(&::SQLDescribeCol) DescribeCol = nullptr;
    decltype(&::SQLDisconnect) Disconnect = nullptr;
    decltype(&::SQLDriverConnect) DriverConnect = nullptr;
    decltype(&::SQLExecDirect) ExecDirect = nullptr;
    decltype(&::SQLFetch) Fetch = nullptr;
    decltype(&::SQLFreeHandle) FreeHandle = nullptr;
    decltype(&::SQLGetData) GetData = nullptr;
    decltype(&::SQLGetDiagRec) GetDiagRec = nullptr;
    decltype(&::SQLMoreResults) MoreResults = nullptr;
    decltype(&::SQLNumResultCols) NumResultCols = nullptr;
    decltype(&::SQLRowCount) RowCount = nullptr;
    decltype(&::SQLSetConnectAttr) SetConnectAttr = nullptr;
    decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
};

// Field and symbol name must match on each line, and a new ODBC call needs both a field in OdbcApi
// and a line here; without the line its pointer stays null and the first use of it crashes.
void resolveOdbc(LibraryLoader& library, OdbcApi& a) {
    library.resolve(a.AllocHandle, "SQLAllocHandle");
    library.resolve(a.BindParameter, "SQLBindParameter");
    library.resolve(a.Cancel, "SQLCancel");
    library.resolve(a.CloseCursor, "SQLCloseCursor");
    library.resolve(a.ColAttribute, "SQLColAttribute");
    library.resolve(a.DescribeCol, "SQLDescribeCol");
    library.resolve(a.Disconnect, "SQLDisconnect");
    library.resolve(a.DriverConnect, "SQLDriverConnect");
    library.resolve(a.ExecDirect, "SQLExecDirect");
    library.resolve(a.Fetch, "SQLFetch");
    library.resolve(a.FreeHandle, "SQLFreeHandle");
    library.resolve(a.GetData, "SQLGetData");
    library.resolve(a.GetDiagRec, "SQLGetDiagRec");
    library.resolve(a.MoreResults, "SQLMoreResults");
    library.resolve(a.NumResultCols, "SQLNumResultCols");
    library.resolve(a.RowCount, "SQLRowCount");
    library.resolve(a.SetConnectAttr, "SQLSetConnectAttr");
    library.resolve(a.SetEnvAttr, "SQLSetEnvAttr");
}

// The loaded driver manager, or why it could not be loaded.
const Result<const OdbcApi*>& driverManager() {
    return loadLibraryOnce<OdbcApi>(
        [] {
            return LibraryFile{"libodbc.so.2", "the ODBC driver manager (unixODBC) could not be loaded: ",
                               "the ODBC driver manager libodbc.so.2"};
        },
        resolveOdbc);
}

// A call of the loaded driver manager; only reached once a driver has prepared, so after a load
// that worked.
const OdbcApi& odbc() { return *driverManager().value(); }

// FreeTDS's ODBC driver where Debian installs it.
std::string findDriverLibrary() {
    // The first path that is a regular file wins. stat follows symbolic links, so a link to the
    // library counts too. An empty result means none was found, which prepare turns into an error.
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
          "/usr/lib/odbc/libtdsodbc.so", "/usr/local/lib/libtdsodbc.so"}) {
        struct stat st {};
        if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return {};
}

// Every diagnostic record of a handle, joined.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* firstState = nullptr) {
    // Records are numbered from 1, and the loop ends at the first call that yields none. A message
    // longer than the buffer is cut but still used, because SQL_SUCCESS_WITH_INFO is accepted.
    // Call this right after the failing call: the next ODBC call on the same handle clears its
    // records.
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = odbc().GetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        // Later records leave the state alone, so the caller judges the failure by the first
        // record's SQLSTATE.
        if (firstState && firstState->empty()) *firstState = reinterpret_cast<const char*>(state);
        if (!out.empty()) out += "; ";
        out += reinterpret_cast<const char*>(message);
    }
    return out;
}

// SQL_NO_DATA does not count as success, so callers for whom it is a normal end test for it before
// they call this.
bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

bool binaryType(SQLSMALLINT sqlType) {
    return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

// Owns the two handles of a connection. Either may still be null when connect gives up halfway,
// and the destructor skips what was never made. ODBC wants the teardown in this order: disconnect,
// free the connection, then free the environment it was allocated from.
struct Env {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
    ~Env() {
        if (connected) odbc().Disconnect(dbc);
        if (dbc != SQL_NULL_HDBC) odbc().FreeHandle(SQL_HANDLE_DBC, dbc);
        if (env != SQL_NULL_HENV) odbc().FreeHandle(SQL_HANDLE_ENV, env);
    }
};

// Declared ahead because OdbcRows keeps a reference to its connection; OdbcRows::fail, which calls
// into it, is therefore defined after OdbcConn.
class OdbcConn;

// The result sets of one statement.
class OdbcRows final : public RowStream {
public:
    // Takes over the statement handle, which close() frees. shared_from_this keeps the context
    // alive as long as the rows, so the context must already be held by a shared_ptr.
    OdbcRows(OdbcConn& conn, SQLHSTMT stmt, Context& ctx) : conn_(conn), stmt_(stmt), ctx_(ctx.shared_from_this()) {
        abandon_.emplace(ctx.onCancel([stmt] { odbc().Cancel(stmt); }));
    }
    ~OdbcRows() override { close(); }

    // Moves to the first result that has columns.
    Failure start(SQLRETURN executed);
    const std::vector<Column>& columns() const override { return columns_; }
    bool next(std::vector<Value>& row) override;
    bool nextResultSet() override;
    Failure error() const override { return error_; }
    void close() override;

private:
    Failure describe();
    Failure fail(SQLRETURN rc);

    // The rows must not outlive the connection: close() frees a statement that was allocated on
    // it, and fail() may mark it broken.
    OdbcConn& conn_;
    SQLHSTMT stmt_;
    std::shared_ptr<Context> ctx_;
    // Registration of the cancel callback, held in an optional so that close() can drop it before
    // the statement handle it captured is freed.
    std::optional<Context::Abandon> abandon_;
    std::vector<Column> columns_;
    // ODBC type codes, index for index with columns_; next() uses them to choose between raw bytes
    // and text.
    std::vector<SQLSMALLINT> sqlTypes_;
    // True while a result set with columns is open and has not been read to its end. The end of
    // the rows, a failure or a cancel clears it, and next() then returns false without touching
    // the driver.
    bool inSet_ = false;
    // Once set it stays set, and nextResultSet() refuses to move on.
    Failure error_;
    bool closed_ = false;
};

class OdbcConn final : public DriverConn {
public:
    explicit OdbcConn(std::unique_ptr<Env> env) : env_(std::move(env)) {}

    Failure ping(Context& ctx) override {
        auto r = exec(ctx, "SELECT 1");
        return r ? Failure() : Failure(r.error());
    }

    // The rows object takes the statement before it runs, for two reasons: a cancel from another
    // thread can already reach it during ExecDirect, and each later return frees it. A statement
    // that produces no columns still gives a stream, one with no columns and no rows.
    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override {
        if (ctx.cancelled()) return ctx.error();
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!succeeded(odbc().AllocHandle(SQL_HANDLE_STMT, env_->dbc, &stmt)))
            return failure(SQL_HANDLE_DBC, env_->dbc, ctx);
        auto rows = std::make_unique<OdbcRows>(*this, stmt, ctx);
        const SQLRETURN rc =
            odbc().ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        // start() has already copied the diagnostics into the error, so the handle may go away
        // with the rows on this return.
        if (auto failed = rows->start(rc)) return *failed;
        return std::unique_ptr<RowStream>(std::move(rows));
    }

    Result<int64_t> exec(Context& ctx, const std::string& sql) override { return run(ctx, sql, nullptr); }

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        return run(ctx, sql, &args);
    }

    // T-SQL spells the transaction words out.
    Failure begin(Context& ctx) override { return status(exec(ctx, "BEGIN TRANSACTION")); }
    Failure commit(Context& ctx) override { return status(exec(ctx, "COMMIT TRANSACTION")); }
    // The test makes a rollback harmless when no transaction is open, for instance because the
    // server has already rolled it back; a bare ROLLBACK would be an error there.
    Failure rollback(Context& ctx) override { return status(exec(ctx, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION")); }

    bool usable() const override { return !broken_; }

    // The handle's failure; a cancelled context answers for itself. A link failure (08S01)
    // makes the connection unusable.
    Error failure(SQLSMALLINT type, SQLHANDLE handle, Context& ctx) {
        // The diagnostics are read even for a cancelled context, so that a lost link is still
        // noted in broken_ before the context's own error is returned.
        std::string state;
        std::string text = diagnostics(type, handle, &state);
        // 08003 is the standard state for a connection that is not open. broken_ is never reset,
        // so usable() stays false for the rest of this object's life.
        if (state == "08S01" || state == "08003") broken_ = true;
        if (ctx.cancelled()) return ctx.error();
        return Error(text.empty() ? "the SQL Server driver reported an unknown error" : text);
    }

private:
    static Failure status(const Result<int64_t>& r) { return r ? Failure() : Failure(r.error()); }

    // Runs a statement for its count; every result it produces is read past.
    Result<int64_t> run(Context& ctx, const std::string& sql, const std::vector<Arg>* args) {
        if (ctx.cancelled()) return ctx.error();
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!succeeded(odbc().AllocHandle(SQL_HANDLE_STMT, env_->dbc, &stmt)))
            return failure(SQL_HANDLE_DBC, env_->dbc, ctx);
        // Frees the statement on each return below. The error in a return expression is built
        // before the guard runs, so failure() still reads a live handle.
        struct StmtGuard {
            SQLHSTMT s;
            ~StmtGuard() { odbc().FreeHandle(SQL_HANDLE_STMT, s); }
        } guard{stmt};
        // Declared after the guard so that it is destroyed first: the callback holds the raw
        // handle and has to be gone before the handle is freed.
        const auto abandon = ctx.onCancel([stmt] { odbc().Cancel(stmt); });
        std::vector<SQLLEN> lengths;
        if (args) {
            // Sized once, before any binding. BindParameter keeps the address of lengths[i], and
            // the driver reads it only in ExecDirect, so the vector must not grow or move in
            // between. The argument texts are bound by address as well and must live as long.
            lengths.resize(args->size());
            for (size_t i = 0; i < args->size(); ++i) {
                const Arg& a = (*args)[i];
                lengths[i] = a ? static_cast<SQLLEN>(a->size()) : SQL_NULL_DATA;
                // A column size of 0 is not valid for SQL_VARCHAR, hence the minimum of 1. The
                // text "abc" gets length 3 and size 3, an empty text length 0 and size 1, and NULL
                // gets SQL_NULL_DATA and size 1.
                const SQLULEN size = a && !a->empty() ? a->size() : 1;
                const SQLRETURN rc = odbc().BindParameter(
                    stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, size, 0,
                    a ? const_cast<char*>(a->data()) : nullptr, a ? static_cast<SQLLEN>(a->size()) : 0, &lengths[i]);
                if (!succeeded(rc)) return failure(SQL_HANDLE_STMT, stmt, ctx);
            }
        }
        SQLRETURN rc = odbc().ExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        // An ODBC 3 driver answers this way when a searched UPDATE or DELETE touched no rows, so
        // it is a count of 0 and not a failure.
        if (rc == SQL_NO_DATA) return int64_t(0);
        if (!succeeded(rc)) return failure(SQL_HANDLE_STMT, stmt, ctx);
        SQLLEN count = 0;
        odbc().RowCount(stmt, &count);
        // The driver reports -1 when it has no count, as for many SELECTs; that becomes 0. The
        // count is taken before MoreResults moves the statement to its next result.
        int64_t changed = count > 0 ? static_cast<int64_t>(count) : 0;
        // An error raised by a later statement of a batch only shows up when its result is
        // reached, so the results are walked to the end before success is reported.
        while ((rc = odbc().MoreResults(stmt)) != SQL_NO_DATA) {
            if (!succeeded(rc)) return failure(SQL_HANDLE_STMT, stmt, ctx);
        }
        return changed;
    }

    std::unique_ptr<Env> env_;
    bool broken_ = false;
};

// The return code is not used, which is why some callers pass 0: the text and state come from the
// statement's diagnostic records.
Failure OdbcRows::fail(SQLRETURN) { return conn_.failure(SQL_HANDLE_STMT, stmt_, *ctx_); }

// Rebuilds both column lists for the current result set. They are cleared and filled together, so
// an index is valid in both or in neither.
Failure OdbcRows::describe() {
    columns_.clear();
    sqlTypes_.clear();
    SQLSMALLINT n = 0;
    if (!succeeded(odbc().NumResultCols(stmt_, &n))) return fail(0);
    // ODBC counts columns from 1 and the vectors from 0; next() adds the 1 back when it fetches.
    for (SQLSMALLINT c = 1; c <= n; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // DescribeCol gives the name and the numeric type code but not the server's name for the
        // type, which needs the separate ColAttribute call below.
        odbc().DescribeCol(stmt_, static_cast<SQLUSMALLINT>(c), name, sizeof name, &nameLen, &type, &size, &digits,
                           &nullable);
        SQLCHAR typeName[128] = {};
        SQLSMALLINT typeLen = 0;
        odbc().ColAttribute(stmt_, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                            &typeLen, nullptr);
        // Upper-cased because renderTyped expects the type name in that form.
        columns_.push_back(Column{reinterpret_cast<const char*>(name), upper(reinterpret_cast<const char*>(typeName))});
        sqlTypes_.push_back(type);
    }
    return std::nullopt;
}

// For a batch such as an INSERT followed by a SELECT, the INSERT's result has zero columns and is
// stepped over, and the SELECT's is described. If no result has columns, this succeeds with inSet_
// still false, so next() yields nothing.
Failure OdbcRows::start(SQLRETURN rc) {
    if (rc == SQL_NO_DATA) return std::nullopt;
    if (!succeeded(rc)) return fail(rc);
    for (;;) {
        SQLSMALLINT n = 0;
        if (!succeeded(odbc().NumResultCols(stmt_, &n))) return fail(0);
        if (n > 0) {
            inSet_ = true;
            return describe();
        }
        rc = odbc().MoreResults(stmt_);
        if (rc == SQL_NO_DATA) return std::nullopt;
        if (!succeeded(rc)) return fail(rc);
    }
}

bool OdbcRows::next(std::vector<Value>& row) {
    if (!inSet_ || closed_) return false;
    // Checked before each fetch, so a cancel also takes effect between rows, when no driver call
    // is running that SQLCancel could interrupt.
    if (ctx_->cancelled()) {
        error_ = ctx_->error();
        inSet_ = false;
        return false;
    }
    const SQLRETURN rc = odbc().Fetch(stmt_);
    if (rc == SQL_NO_DATA) {
        inSet_ = false;
        return false;
    }
    if (!succeeded(rc)) {
        error_ = fail(rc);
        inSet_ = false;
        return false;
    }
    // Cleared only after a successful fetch. If reading a column fails further down, the row is
    // left partly filled, so its contents count only when this method returns true.
    row.clear();
    // Columns are read in rising order, each to its end before the next; ODBC drivers need not
    // support GetData in any other order.
    for (size_t c = 0; c < columns_.size(); ++c) {
        const bool binary = binaryType(sqlTypes_[c]);
        const SQLSMALLINT target = binary ? SQL_C_BINARY : SQL_C_CHAR;
        std::string value;
        bool isNull = false;
        char buf[8192];
        // GetData hands out a long value in pieces: SQL_SUCCESS_WITH_INFO means it was cut and
        // more follows, SQL_SUCCESS marks the last piece, and SQL_NO_DATA says that nothing is
        // left.
        for (;;) {
            SQLLEN got = 0;
            const SQLRETURN r = odbc().GetData(stmt_, static_cast<SQLUSMALLINT>(c + 1), target, buf, sizeof buf, &got);
            if (r == SQL_NO_DATA) break;
            if (!succeeded(r)) {
                error_ = fail(r);
                inSet_ = false;
                return false;
            }
            // This must come before the size arithmetic: SQL_NULL_DATA is negative and would turn
            // into a huge size_t. An empty value is different, with a length of 0, and is kept as
            // an empty byte string.
            if (got == SQL_NULL_DATA) {
                isNull = true;
                break;
            }
            // Character data ends in a NUL that the buffer holds but the value does not.
            const size_t room = binary ? sizeof buf : sizeof buf - 1;
            // The driver reports the bytes left before this call, not the bytes it stored, or
            // SQL_NO_TOTAL if it cannot tell. A text of 10000 bytes first reports 10000 and yields
            // 8191, then reports 1809 and yields those, which makes 10000 again.
            const size_t n = got == SQL_NO_TOTAL || static_cast<size_t>(got) > room ? room : static_cast<size_t>(got);
            value.append(buf, n);
            if (r == SQL_SUCCESS) break;
        }
        if (isNull)
            row.push_back(Value::null());
        else
            row.push_back(Value::ofBytes(std::move(value)));  // the column type decides how it shows
    }
    return true;
}

// Rows of the current set that were not read are discarded by MoreResults. Results without columns
// are skipped, as in start().
bool OdbcRows::nextResultSet() {
    if (closed_ || error_) return false;
    // Cleared first, so that next() returns false if no further set is found or the move fails; it
    // is set again only after describe() has succeeded.
    inSet_ = false;
    for (;;) {
        const SQLRETURN rc = odbc().MoreResults(stmt_);
        if (rc == SQL_NO_DATA) return false;
        if (!succeeded(rc)) {
            error_ = fail(rc);
            return false;
        }
        SQLSMALLINT n = 0;
        if (!succeeded(odbc().NumResultCols(stmt_, &n))) {
            error_ = fail(0);
            return false;
        }
        if (n > 0) {
            if (auto failed = describe()) {
                error_ = std::move(failed);
                return false;
            }
            inSet_ = true;
            return true;
        }
    }
}

// Can be called repeatedly; the destructor calls it again after an explicit close. The cancel
// callback must be dropped before the handle is freed, or a late cancel would use a dead
// statement. CloseCursor fails when no cursor is open, and that result is ignored on purpose of
// the teardown.
void OdbcRows::close() {
    if (closed_) return;
    closed_ = true;
    odbc().CloseCursor(stmt_);
    abandon_.reset();
    odbc().FreeHandle(SQL_HANDLE_STMT, stmt_);
}

class OdbcConnector final : public Connector {
public:
    OdbcConnector(std::string settings, std::string host, int port)
        : settings_(std::move(settings)), host_(std::move(host)), port_(port) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        // Each early return below releases whatever has been allocated so far through Env's
        // destructor.
        auto env = std::make_unique<Env>();
        if (!succeeded(odbc().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env->env)))
            return Error("the ODBC driver manager could not start");
        // The ODBC version has to be declared before a connection handle can be allocated from the
        // environment. The attribute is an integer passed in the pointer argument, as is the
        // timeout below.
        odbc().SetEnvAttr(env->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!succeeded(odbc().AllocHandle(SQL_HANDLE_DBC, env->env, &env->dbc)))
            return Error(diagnostics(SQL_HANDLE_ENV, env->env));
        // In seconds; a login timeout only works when it is set before DriverConnect.
        odbc().SetConnectAttr(env->dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
        const SQLRETURN rc =
            odbc().DriverConnect(env->dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(settings_.c_str())),
                                 SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!succeeded(rc)) {
            // Without a prompt allowed, missing or wrong settings come back as a failure here and
            // never as a dialog. The text is collected while the connection handle still exists.
            std::string text = diagnostics(SQL_HANDLE_DBC, env->dbc);
            if (text.empty()) text = "the SQL Server driver could not connect";
            // FreeTDS does not say why the server was unreachable; a short dial of our own does.
            return Error(withNetCause(std::move(text), probeTcp(host_, port_)));
        }
        // Set only after a successful connect, so that Env's destructor does not disconnect a
        // handle that was never connected.
        env->connected = true;
        return std::unique_ptr<DriverConn>(std::make_unique<OdbcConn>(std::move(env)));
    }

private:
    const std::string settings_;
    const std::string host_;
    const int port_;
};

class SqlServerDriver final : public Driver {
public:
    std::string_view name() const override { return "sqlserver"; }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        if (p.entra) return Error("Microsoft Entra sign-in for SQL Server is not available in this build");
        // This test is what lets odbc() take the value without checking: no connector exists
        // unless the load worked.
        if (!driverManager()) return driverManager().error();
        const std::string library = findDriverLibrary();
        if (library.empty())
            return Error("the SQL Server ODBC driver (FreeTDS, libtdsodbc.so) is not installed on this system");
        // Checked only when the certificate will be verified and a file was named; otherwise the
        // file plays no part in the check of the server.
        if (p.tls.verifies() && !p.tls.ca.empty())
            if (auto bad = checkCaFile(p.tls.ca)) return *bad;
        auto settings = odbcSettings(p, library);
        if (!settings) return settings.error();
        return std::shared_ptr<Connector>(
            std::make_shared<OdbcConnector>(std::move(settings.value()), p.host, p.port == 0 ? 1433 : p.port));
    }
};

}  // namespace

// Within braces, ";" and "=" are plain characters, so "a;b" is sent as "{a;b}" and does not start
// a new keyword. Nothing is escaped here: the value must have passed odbcRefused first.
std::string odbcBraced(std::string_view value) { return "{" + std::string(value) + "}"; }

// Gives the first character that braces cannot carry, so the caller can name it. A "}" could end
// the value early, and a NUL would end the whole settings text, which is passed as a C string.
std::optional<char> odbcRefused(std::string_view value) {
    for (const char c : value)
        if (c == '{' || c == '}' || c == '\0') return c;
    return std::nullopt;
}

Result<std::string> odbcSettings(const ConnectParams& p, const std::string& driverLibrary) {
    const std::string ca = p.tls.ca.empty() ? systemCaBundle() : p.tls.ca;
    // Both branches are existing strings of p, so the reference stays valid as long as p does. The
    // server name defaults to the host being dialled.
    const std::string& expected = p.tls.servername.empty() ? p.host : p.tls.servername;
    const std::pair<const char*, const std::string*> values[] = {{"host", &p.host},         {"user name", &p.user},
                                                                 {"password", &p.password}, {"database", &p.database},
                                                                 {"CA file path", &ca},     {"server name", &expected}};
    // Runs before any text is built. The error names the field and the single character, not the
    // value, so a password is not repeated in it.
    for (const auto& [field, value] : values)
        if (const auto c = odbcRefused(*value))
            return Error(std::string("The ") + field + " contains a character that cannot be sent to SQL Server: " +
                         (*c == '\0' ? std::string("NUL") : std::string(1, *c)));

    // The driver manager picks the library from the first DRIVER keyword it reads; ours is first,
    // and no value can end its braces early to add another.
    std::string s = "DRIVER=" + odbcBraced(driverLibrary);
    s += ";Server=" + odbcBraced(p.host);
    // Port 0 means none was given and becomes SQL Server's usual 1433; prepare applies the same
    // default for the probe, so both dial the same port.
    s += ";Port=" + std::to_string(p.port == 0 ? 1433 : p.port);
    // Empty user, password and database are left out entirely instead of being sent as "{}".
    if (!p.user.empty()) s += ";UID=" + odbcBraced(p.user);
    if (!p.password.empty()) s += ";PWD=" + odbcBraced(p.password);
    if (!p.database.empty()) s += ";Database=" + odbcBraced(p.database);
    // One of three TLS forms is written: encryption with certificate and host-name checks, no
    // encryption, or encryption without those checks. The first always has a CA value to name,
    // since an empty setting was replaced with the system bundle above.
    if (p.tls.verifies()) {
        // The CA file (ours or the system's) and the host-name check, in FreeTDS's own words.
        s += ";ca file=" + odbcBraced(ca);
        s += ";HostNameInCertificate=" + odbcBraced(expected);
        s += ";check certificate hostname=yes;Encryption=require";
    } else if (p.tls.disabled()) {
        s += ";Encryption=off";
    } else {
        // prefer and require encrypt without checking the certificate.
        s += ";check certificate hostname=no;Encryption=require";
    }
    // Fixed keywords close the text, so every braced value is followed by ";".
    s += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return s;
}

std::shared_ptr<Driver> makeSqlServerDriver() { return std::make_shared<SqlServerDriver>(); }

}  // namespace qx::sql
