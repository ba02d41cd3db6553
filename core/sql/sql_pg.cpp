// PostgreSQL through libpq. Every setting goes in as its own connection parameter; nothing typed
// by the person is ever parsed as a connection string (dbname expansion is off).
#include "guard.h"
#include "library_loader.h"
#include "netcause.h"
#include "sql/sql_driver.h"
#include "sql/sql_exec.h"
#include "sql/sql_pg_library.h"
#include "sql/sql_pg_calls.h"

#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

namespace qx::sql {

namespace {

// libpq and the LDAP, Kerberos and GnuTLS libraries under it load with the first PostgreSQL
// connection, not with the app: its calls are resolved from the loaded library into this table.
struct PqApi {
    decltype(&::PQcancel) cancel = nullptr;
    decltype(&::PQclear) clear = nullptr;
    decltype(&::PQcmdTuples) cmdTuples = nullptr;
    decltype(&::PQconnectdbParams) connectdbParams = nullptr;
    decltype(&::PQconsumeInput) consumeInput = nullptr;
    decltype(&::PQerrorMessage) errorMessage = nullptr;
    decltype(&::PQfinish) finish = nullptr;
    decltype(&::PQfname) fname = nullptr;
    decltype(&::PQfreeCancel) freeCancel = nullptr;
    decltype(&::PQfreemem) freemem = nullptr;
    decltype(&::PQftype) ftype = nullptr;
    decltype(&::PQgetCancel) getCancel = nullptr;
    decltype(&::PQgetCopyData) getCopyData = nullptr;
    decltype(&::PQgetisnull) getisnull = nullptr;
    decltype(&::PQgetlength) getlength = nullptr;
    decltype(&::PQgetResult) getResult = nullptr;
    decltype(&::PQgetvalue) getvalue = nullptr;
    decltype(&::PQisBusy) isBusy = nullptr;
    decltype(&::PQnfields) nfields = nullptr;
    decltype(&::PQnparams) nparams = nullptr;
    decltype(&::PQntuples) ntuples = nullptr;
    decltype(&::PQparameterStatus) parameterStatus = nullptr;
    decltype(&::PQparamtype) paramtype = nullptr;
    decltype(&::PQputCopyEnd) putCopyEnd = nullptr;
    decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
    decltype(&::PQresultStatus) resultStatus = nullptr;
    decltype(&::PQsendDescribePrepared) sendDescribePrepared = nullptr;
    decltype(&::PQsendPrepare) sendPrepare = nullptr;
    decltype(&::PQsendQuery) sendQuery = nullptr;
    decltype(&::PQsendQueryParams) sendQueryParams = nullptr;
    decltype(&::PQsendQueryPrepared) sendQueryPrepared = nullptr;
    decltype(&::PQsetNoticeProcessor) setNoticeProcessor = nullptr;
    decltype(&::PQsetSingleRowMode) setSingleRowMode = nullptr;
    decltype(&::PQsocket) socket = nullptr;
    decltype(&::PQstatus) status = nullptr;
    decltype(&::PQtransactionStatus) transactionStatus = nullptr;
    decltype(&::PQunescapeBytea) unescapeBytea = nullptr;
};

LibraryName& pqLibraryName() {
    static LibraryName name("libpq.so.5");
    return name;
}

void resolvePq(LibraryLoader& library, PqApi& a) {
    library.resolve(a.cancel, "PQcancel");
    library.resolve(a.clear, "PQclear");
    library.resolve(a.cmdTuples, "PQcmdTuples");
    library.resolve(a.connectdbParams, "PQconnectdbParams");
    library.resolve(a.consumeInput, "PQconsumeInput");
    library.resolve(a.errorMessage, "PQerrorMessage");
    library.resolve(a.finish, "PQfinish");
    library.resolve(a.fname, "PQfname");
    library.resolve(a.freeCancel, "PQfreeCancel");
    library.resolve(a.freemem, "PQfreemem");
    library.resolve(a.ftype, "PQftype");
    library.resolve(a.getCancel, "PQgetCancel");
    library.resolve(a.getCopyData, "PQgetCopyData");
    library.resolve(a.getisnull, "PQgetisnull");
    library.resolve(a.getlength, "PQgetlength");
    library.resolve(a.getResult, "PQgetResult");
    library.resolve(a.getvalue, "PQgetvalue");
    library.resolve(a.isBusy, "PQisBusy");
    library.resolve(a.nfields, "PQnfields");
    library.resolve(a.nparams, "PQnparams");
    library.resolve(a.ntuples, "PQntuples");
    library.resolve(a.parameterStatus, "PQparameterStatus");
    library.resolve(a.paramtype, "PQparamtype");
    library.resolve(a.putCopyEnd, "PQputCopyEnd");
    library.resolve(a.resultErrorMessage, "PQresultErrorMessage");
    library.resolve(a.resultStatus, "PQresultStatus");
    library.resolve(a.sendDescribePrepared, "PQsendDescribePrepared");
    library.resolve(a.sendPrepare, "PQsendPrepare");
    library.resolve(a.sendQuery, "PQsendQuery");
    library.resolve(a.sendQueryParams, "PQsendQueryParams");
    library.resolve(a.sendQueryPrepared, "PQsendQueryPrepared");
    library.resolve(a.setNoticeProcessor, "PQsetNoticeProcessor");
    library.resolve(a.setSingleRowMode, "PQsetSingleRowMode");
    library.resolve(a.socket, "PQsocket");
    library.resolve(a.status, "PQstatus");
    library.resolve(a.transactionStatus, "PQtransactionStatus");
    library.resolve(a.unescapeBytea, "PQunescapeBytea");
}

// The loaded library, or why it could not be loaded.
const Result<const PqApi*>& pqLibrary() {
    return loadLibraryOnce<PqApi>([] { return libraryFile("libpq", pqLibraryName().get()); }, resolvePq);
}

// A call of the loaded library; only reached once the driver has prepared, so after a load that
// worked.
const PqApi& pq() { return *pqLibrary().value(); }

std::string trimPgText(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// libpq's texts for a name that does not resolve lack the words the application reads.
std::string pgErrorText(PGconn* c) {
    std::string text = trimPgText(c ? pq().errorMessage(c) : "out of memory");
    if (text.find("could not translate host name") != std::string::npos)
        text = withNetCause(std::move(text), NetCause::NoSuchHost);
    return text;
}

class PgConn;

constexpr int kTcpUserTimeoutMs = 10000;
constexpr Oid kByteaOid = 17;

// The rows of one statement in single-row mode, so a stop at the row limit never holds the rest.
class PgRows final : public RowStream {
public:
    PgRows(PgConn& conn, Context& ctx);
    ~PgRows() override { close(); }

    // Waits for the first result set (or the statement's end); a failure before it is returned.
    Failure open();

    const std::vector<Column>& columns() const override { return columns_; }
    bool next(std::vector<Value>& row) override { return step(&row); }
    bool nextResultSet() override;
    Failure error() const override { return error_; }
    void close() override;
    void completeTypes(std::vector<Column>& firstSet) override;

private:
    bool step(std::vector<Value>* row);
    // The next result of the statement, null at its end or on a failure of the connection
    // (then error_ is set).
    PGresult* fetch();
    void startSet(PGresult* r);
    void clearCurrent();

    PgConn& conn_;
    std::shared_ptr<Context> ctx_;
    std::optional<Context::Abandon> abandon_;
    PGresult* cur_ = nullptr;
    int curRow_ = 0;
    bool inSet_ = false;
    bool ended_ = false;  // PQgetResult said the statement is over
    bool closed_ = false;
    bool first_ = true;
    std::vector<Column> columns_;
    std::vector<Oid> oids_;
    std::vector<Oid> firstOids_;
    Failure error_;
};

class PgConn final : public DriverConn {
public:
    PgConn(PGconn* c, bool readOnly) : c_(c), cancel_(pq().getCancel(c), pq().freeCancel), readOnly_(readOnly) {}
    ~PgConn() override { pq().finish(c_); }

    PGconn* raw() const { return c_; }

    // An empty query, waited for no longer than the context allows.
    Failure ping(Context& ctx) override {
        if (broken_) return Error("the connection was left in the middle of a statement", 0, Cause::ClosedConnection);
        if (pq().status(c_) != CONNECTION_OK) return Error(pgErrorText(c_));
        if (!pq().sendQuery(c_, ";")) return Error(pgErrorText(c_));
        std::optional<Error> failure;
        for (;;) {
            if (!pq().consumeInput(c_)) return Error(pgErrorText(c_));
            if (pq().isBusy(c_)) {
                if (auto wait = waitReadable(ctx)) {
                    broken_ = true;  // the answer never came: the query is still out there
                    return wait;
                }
                continue;
            }
            PGresult* r = pq().getResult(c_);
            if (!r) break;
            const auto status = pq().resultStatus(r);
            if (status != PGRES_EMPTY_QUERY && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure)
                failure = Error(trimPgText(pq().resultErrorMessage(r)));
            pq().clear(r);
        }
        return failure;
    }

    Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) override {
        if (auto bad = startStatement(ctx, sql)) return *bad;
        if (!send(sql)) return endReadOnly(ctx, statementError(ctx));
        pq().setSingleRowMode(c_);
        auto rows = std::make_unique<PgRows>(*this, ctx);
        if (auto failed = rows->open()) return *failed;
        return std::unique_ptr<RowStream>(std::move(rows));
    }

    Result<int64_t> exec(Context& ctx, const std::string& sql) override {
        if (auto bad = startStatement(ctx, sql)) return *bad;
        if (!send(sql)) return endReadOnly(ctx, statementError(ctx));
        pq().setSingleRowMode(c_);  // rows of a query run as a command are dropped one by one
        return endReadOnly(ctx, finishCommand(ctx));
    }

    // The driver's own kill statement: pg_cancel_backend is refused to what a person types on a
    // read-only connection, but stopping the app's own statement is no write.
    Result<int64_t> execKill(Context& ctx, const std::string& sql) override {
        if (auto bad = startStatement(ctx)) return *bad;
        if (!send(sql)) return statementError(ctx);
        pq().setSingleRowMode(c_);
        return finishCommand(ctx);
    }

    Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) override {
        if (auto bad = startStatement(ctx, sql)) return *bad;
        auto done = execArgsChecked(ctx, sql, args);
        return endReadOnly(ctx, std::move(done));
    }

    // Ends the read-only transaction this connection opened around the statement: committed
    // when the statement left it open, rolled back when it failed; a transaction the person
    // opened stays open.
    template <typename T>
    T endReadOnly(Context& ctx, T result) {
        if (pendingReadOnlyStart_) {
            pendingReadOnlyStart_ = false;
            if (pq().transactionStatus(c_) == PQTRANS_INTRANS && runOwn(ctx, "SET TRANSACTION READ ONLY")) {
                // Never left open read-write.
                runOwn(ctx, "ROLLBACK");
                broken_ = true;
            }
        }
        if (!ownTransaction_) return result;
        ownTransaction_ = false;
        const auto status = pq().transactionStatus(c_);
        if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
            if (runOwn(ctx, status == PQTRANS_INTRANS ? "COMMIT" : "ROLLBACK") ||
                pq().transactionStatus(c_) != PQTRANS_IDLE)
                broken_ = true;
        }
        return result;
    }
    void endReadOnlyAfterRows(Context& ctx) { endReadOnly(ctx, 0); }

private:
    Result<int64_t> execArgsChecked(Context& ctx, const std::string& sql, const std::vector<Arg>& args) {
        if (args.size() > 65535) return Error("too many parameters for one PostgreSQL statement");
        // The server infers each parameter's type from its use; asked first, so that bytea goes
        // as its bytes and text, which cannot hold NUL, is never cut short at one.
        std::vector<Oid> types;
        if (!args.empty()) {
            auto described = prepareUnnamed(ctx, sql, static_cast<int>(args.size()));
            if (!described) return described.error();
            types = std::move(described.value());
        }
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (size_t i = 0; i < args.size(); ++i) {
            const Arg& a = args[i];
            const bool bytes = i < types.size() && types[i] == kByteaOid;
            if (a && a->size() > static_cast<size_t>(INT_MAX)) return Error("a parameter is too long for PostgreSQL");
            if (a && !bytes && a->find('\0') != std::string::npos)
                return Error("PostgreSQL text cannot hold a NUL character (parameter " + std::to_string(i + 1) + ")");
            values.push_back(a ? a->data() : nullptr);
            lengths.push_back(a ? static_cast<int>(a->size()) : 0);
            formats.push_back(bytes ? 1 : 0);
        }
        const bool sent = args.empty()
                              ? pq().sendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0
                              : pq().sendQueryPrepared(c_, "", static_cast<int>(args.size()), values.data(),
                                                       lengths.data(), formats.data(), 0) != 0;
        if (!sent) return statementError(ctx);
        pq().setSingleRowMode(c_);
        return finishCommand(ctx);
    }

public:
    std::string sessionId(Context& ctx) override {
        auto rows = query(ctx, "SELECT pg_backend_pid()");
        if (!rows) return {};
        std::vector<Value> row;
        std::string id;
        if (rows.value()->next(row) && !row.empty() && row[0].kind == Value::Kind::Text) id = row[0].text;
        rows.value()->close();
        return numericSessionId(id) ? id : std::string();
    }

    std::optional<bool> transactionOpen() override {
        const auto status = pq().transactionStatus(c_);
        return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
    }

    bool errorAbortsTransaction() const override { return true; }

    bool usable() const override { return !broken_ && pq().status(c_) == CONNECTION_OK; }

    // Without a word to the server: an idle connection has nothing to read, so whatever waits on
    // its socket is the server's last message and the end of the connection, which libpq notes.
    bool stillOpen() override {
        for (int reads = 0; reads < 8 && usable(); ++reads) {
            pollfd p{pq().socket(c_), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            if (!pq().consumeInput(c_)) return false;
        }
        return usable() && pq().transactionStatus(c_) == PQTRANS_IDLE;
    }

    // ---- used by PgRows

    // The next result, waiting as the context allows; null at the statement's end. After a
    // cancel the server is given a while to answer PQcancel; then the connection is given up.
    Result<PGresult*> nextResult(Context& ctx) {
        std::optional<Clock::time_point> cancelSeen;
        // Input is read only when libpq has no whole result buffered: reading on every row
        // would move the buffered rest each time.
        while (pq().isBusy(c_)) {
            if (ctx.cancelled() && !cancelSeen) cancelSeen = Clock::now();
            if (cancelSeen && Clock::now() - *cancelSeen > kCancelGrace) {
                broken_ = true;
                return ctx.error();
            }
            pollfd p{pq().socket(c_), POLLIN, 0};
            const int n = ::poll(&p, 1, 200);
            if (n < 0 && errno != EINTR) {
                broken_ = true;
                return Error("poll: " + errnoText(errno), errno, Cause::ClosedConnection);
            }
            if (n > 0 && !pq().consumeInput(c_)) return statementError(ctx);
        }
        return pq().getResult(c_);
    }

    // The failure of a statement: the context's after a cancel, else the server's or client's
    // text; a connection that is gone says so.
    Error resultError(Context& ctx, PGresult* r) const {
        if (ctx.cancelled()) return ctx.error();
        std::string text = trimPgText(r ? pq().resultErrorMessage(r) : "");
        if (text.empty()) text = pgErrorText(c_);
        return Error(std::move(text), 0, pq().status(c_) == CONNECTION_BAD ? Cause::ClosedConnection : Cause::None);
    }

    Error statementError(Context& ctx) const { return resultError(ctx, nullptr); }

    // The text of a result that is neither rows nor a command's end: COPY streams are ended so
    // the connection stays usable.
    void settleCopy(PGresult* r) {
        const auto status = pq().resultStatus(r);
        if (status == PGRES_COPY_IN) {
            pq().putCopyEnd(c_, "COPY FROM STDIN is not supported here");
        } else if (status == PGRES_COPY_OUT) {
            char* buf = nullptr;
            while (pq().getCopyData(c_, &buf, 0) > 0) {
                pq().freemem(buf);
                buf = nullptr;
            }
        }
    }

    // A cancel dials the server and waits for it to hang up; that never happens on the cancelling
    // thread (for a deadline the core's only timer thread) but on a short-lived one of its own.
    // Its dial is bounded by the connection's tcp_user_timeout, which libpq applies to it.
    Context::Abandon armAbandon(Context& ctx) {
        std::shared_ptr<PGcancel> cancel = cancel_;
        return ctx.onCancel([cancel] {
            if (!cancel) return;
            try {
                qx::startThread("pg-cancel", [cancel] {
                    char err[256];
                    pq().cancel(cancel.get(), err, sizeof err);
                }).detach();
            } catch (const std::system_error&) {
                // No thread to be had: the statement gives its connection up after its grace.
            }
        });
    }

    // Type names by OID: the built-in table, else what this connection looked up.
    std::string typeName(Oid oid) const;
    void lookUpTypes(Context& ctx, const std::vector<Oid>& oids);

    void markBroken() { broken_ = true; }

private:
    static constexpr auto kCancelGrace = std::chrono::seconds(10);
    static constexpr size_t kOwnRowsLimit = 200000;
    static constexpr size_t kOwnBytesLimit = size_t(64) << 20;

    // On a read-only handle the extended protocol carries the text: the server refuses a text
    // holding more than one statement, so a script the app split wrongly never runs a second,
    // unchecked statement.
    bool send(const std::string& sql) {
        if (!readOnly_) return pq().sendQuery(c_, sql.c_str()) != 0;
        return pq().sendQueryParams(c_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    }

    Failure startStatement(Context& ctx) {
        if (ctx.cancelled()) return ctx.error();
        if (broken_) return Error("the connection was left in the middle of a statement", 0, Cause::ClosedConnection);
        return std::nullopt;
    }

    // On a read-only connection: the statement calls only what the catalogue declares free of
    // side effects, and runs inside a read-only transaction of its own, which nothing it runs
    // can switch to read-write (the server refuses that once the transaction has queried), so a
    // setting lifted on the way (default_transaction_read_only) never reaches a later statement.
    // A BEGIN the person sends opens their transaction, made read-only before its first query.
    Failure startStatement(Context& ctx, const std::string& sql) {
        if (auto bad = startStatement(ctx)) return bad;
        if (!readOnly_) return std::nullopt;
        if (functions_.empty()) {
            if (auto failed = loadFunctions(ctx)) return failed;
        }
        const char* scs = pq().parameterStatus(c_, "standard_conforming_strings");
        const bool backslashes = scs && std::string_view(scs) == "off";
        const std::string first = pgFirstWord(sql);
        const auto status = pq().transactionStatus(c_);
        if (auto refused = judge(ctx, sql, backslashes, status != PQTRANS_INERROR && !pgTransactionWord(first)))
            return refused;
        if (first == "begin" || first == "start") {
            if (status != PQTRANS_IDLE) return std::nullopt;
            pendingReadOnlyStart_ = true;
            return std::nullopt;
        }
        if (status != PQTRANS_IDLE) return std::nullopt;
        if (auto failed = runOwn(ctx, "BEGIN READ ONLY")) return failed;
        ownTransaction_ = true;
        return std::nullopt;
    }

    // Why the statement may not run on this read-only connection: a function it calls that the
    // catalogue does not declare free of side effects, an EXPLAIN that runs a write, and with
    // `reach`, what it reaches through the catalogue (views, aggregates, operators, bodies, the
    // statement an EXECUTE runs). Nothing of the statement is planned or run before this says no.
    Failure judge(Context& ctx, const std::string& sql, bool backslashes, bool reach) {
        std::string unknown;
        std::optional<std::string> refused;
        // A name the catalogue did not hold may be a function made since: read again, once per
        // statement; names still missing then are settled until the next reading.
        bool reloaded = false;
        for (;;) {
            unknown.clear();
            refused = functions_.refusal(sql, backslashes, &unknown, &missing_);
            if (!refused || unknown.empty() || missing_.count(unknown)) break;
            if (!reloaded) {
                if (auto failed = loadFunctions(ctx)) return failed;
                reloaded = true;
                continue;
            }
            missing_.insert(unknown);
        }
        if (refused) return Error(*refused);
        if (!reach) return std::nullopt;
        PgReach reached(sql, backslashes);
        if (const auto& name = reached.executes()) {
            auto prepared = ownRows(
                ctx, "SELECT statement FROM pg_catalog.pg_prepared_statements WHERE name OPERATOR(pg_catalog.=) $1",
                {*name});
            if (!prepared) return prepared.error();
            for (const auto& row : prepared.value()) {
                if (auto bad = judge(ctx, row.at(0), backslashes, false)) return bad;
                reached.readPrepared(row.at(0));
            }
        }
        const char* version = pq().parameterStatus(c_, "server_version");
        const std::string query = PgReach::query(version ? std::atoi(version) * 10000 : 0);
        while (const auto step = reached.nextStep()) {
            auto rows = ownRows(ctx, query, {(*step)[0], (*step)[1], (*step)[2]});
            if (!rows) return Error("the server's catalogue could not be read: " + rows.error().message());
            for (const auto& row : rows.value()) {
                std::array<std::string, 7> cells;
                for (size_t k = 0; k < cells.size() && k < row.size(); ++k) cells[k] = row[k];
                if (auto bad = reached.take(cells)) return Error(*bad);
            }
        }
        if (reached.refusal()) return Error(*reached.refusal());
        return std::nullopt;
    }

    // The rows of a statement of the connection's own with text parameters, each cell as text
    // ("" for NULL).
    Result<std::vector<std::vector<std::string>>> ownRows(Context& ctx, const std::string& sql,
                                                          const std::vector<std::string>& params) {
        const auto abandon = armAbandon(ctx);
        std::vector<const char*> values;
        for (const std::string& p : params) values.push_back(p.c_str());
        if (!pq().sendQueryParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                  nullptr, 0))
            return statementError(ctx);
        pq().setSingleRowMode(c_);
        Failure failure;
        std::vector<std::vector<std::string>> out;
        size_t bytes = 0;
        for (;;) {
            auto next = nextResult(ctx);
            if (!next) return next.error();
            PGresult* r = next.value();
            if (!r) break;
            const auto status = pq().resultStatus(r);
            if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
                for (int i = 0; i < pq().ntuples(r); ++i) {
                    std::vector<std::string> row;
                    for (int k = 0; k < pq().nfields(r); ++k) {
                        row.emplace_back(pq().getvalue(r, i, k));
                        bytes += row.back().size();
                    }
                    out.push_back(std::move(row));
                }
                // An answer without end is no catalogue's: the connection is given up.
                if (out.size() > kOwnRowsLimit || bytes > kOwnBytesLimit) {
                    pq().clear(r);
                    broken_ = true;
                    return Error("the server's answer is larger than a catalogue's", 0, Cause::ClosedConnection);
                }
            } else if (!failure) {
                failure = resultError(ctx, r);
            }
            pq().clear(r);
        }
        if (failure) return *failure;
        return out;
    }

    // Reads which functions the server declares volatile, once per connection.
    Failure loadFunctions(Context& ctx) {
        const auto abandon = armAbandon(ctx);
        if (!pq().sendQueryParams(c_, PgFunctionCatalogue::query(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            return statementError(ctx);
        Failure failure;
        PgFunctionCatalogue loaded;
        for (;;) {
            auto next = nextResult(ctx);
            if (!next) return next.error();
            PGresult* r = next.value();
            if (!r) break;
            if (pq().resultStatus(r) == PGRES_TUPLES_OK) {
                for (int i = 0; i < pq().ntuples(r); ++i)
                    loaded.add(pq().getvalue(r, i, 0), pq().getvalue(r, i, 1)[0] == 't',
                               pq().getvalue(r, i, 2)[0] == 't');
            } else if (!failure) {
                failure = resultError(ctx, r);
            }
            pq().clear(r);
        }
        if (failure) return Error("the server's function catalogue could not be read: " + failure->message());
        if (loaded.empty()) return Error("the server's function catalogue is empty");
        functions_ = std::move(loaded);
        missing_.clear();
        return std::nullopt;
    }

    // A statement of the connection's own, its result dropped.
    Failure runOwn(Context& ctx, const char* sql) {
        const auto abandon = armAbandon(ctx);
        if (!pq().sendQuery(c_, sql)) return statementError(ctx);
        Failure failure;
        for (;;) {
            auto next = nextResult(ctx);
            if (!next) return next.error();
            PGresult* r = next.value();
            if (!r) break;
            const auto st = pq().resultStatus(r);
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && !failure) failure = resultError(ctx, r);
            pq().clear(r);
        }
        return failure;
    }

    // Prepares the statement unnamed and answers the type of each of its parameters.
    Result<std::vector<Oid>> prepareUnnamed(Context& ctx, const std::string& sql, int count) {
        const auto abandon = armAbandon(ctx);
        if (!pq().sendPrepare(c_, "", sql.c_str(), count, nullptr)) return statementError(ctx);
        if (auto failed = finishStep(ctx, nullptr)) return *failed;
        if (!pq().sendDescribePrepared(c_, "")) return statementError(ctx);
        std::vector<Oid> types;
        if (auto failed = finishStep(ctx, &types)) return *failed;
        return types;
    }

    // Reads a prepare's or describe's results to their end; a describe's parameter types go to
    // `types`.
    Failure finishStep(Context& ctx, std::vector<Oid>* types) {
        Failure failure;
        for (;;) {
            auto next = nextResult(ctx);
            if (!next) return next.error();
            PGresult* r = next.value();
            if (!r) break;
            if (pq().resultStatus(r) != PGRES_COMMAND_OK) {
                if (!failure) failure = resultError(ctx, r);
            } else if (types) {
                for (int i = 0; i < pq().nparams(r); ++i) types->push_back(pq().paramtype(r, i));
            }
            pq().clear(r);
        }
        return failure;
    }

    Result<int64_t> finishCommand(Context& ctx) {
        const auto abandon = armAbandon(ctx);
        Failure failure;
        int64_t count = 0;
        for (;;) {
            auto next = nextResult(ctx);
            if (!next) return next.error();
            PGresult* r = next.value();
            if (!r) break;
            switch (pq().resultStatus(r)) {
            case PGRES_COMMAND_OK:
            case PGRES_TUPLES_OK:
                count = std::atoll(pq().cmdTuples(r));
                break;
            case PGRES_SINGLE_TUPLE:
            case PGRES_EMPTY_QUERY:
                break;
            case PGRES_COPY_IN:
            case PGRES_COPY_OUT:
                settleCopy(r);
                break;
            default:
                if (!failure) failure = resultError(ctx, r);
            }
            pq().clear(r);
        }
        if (failure) return *failure;
        return count;
    }

    PGconn* c_;
    std::shared_ptr<PGcancel> cancel_;  // shared with cancels still on their way
    const bool readOnly_;
    bool broken_ = false;
    // Read-only connections: whether this connection opened the transaction the statement runs
    // in, and whether a BEGIN just sent still needs its SET TRANSACTION READ ONLY.
    bool ownTransaction_ = false;
    bool pendingReadOnlyStart_ = false;
    PgFunctionCatalogue functions_;
    std::set<std::string> missing_;  // names still unknown after the last reading
    std::map<Oid, std::string> types_;
    Failure waitReadable(Context& ctx) {
        for (;;) {
            if (ctx.cancelled()) return ctx.error();
            int ms = 200;  // looks at the context now and then, so a cancel is seen
            if (const auto left = ctx.remaining()) {
                if (left->count() == 0) return ctx.error();
                ms = static_cast<int>(std::min<long long>(ms, left->count()));
            }
            pollfd p{pq().socket(c_), POLLIN, 0};
            const int n = ::poll(&p, 1, ms);
            if (n > 0) return std::nullopt;
            if (n < 0 && errno != EINTR) return Error("poll: " + errnoText(errno));
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Types and values

struct BuiltinType {
    Oid oid;
    const char* name;
};

constexpr BuiltinType kBuiltinTypes[] = {
    {16, "BOOL"},
    {17, "BYTEA"},
    {18, "CHAR"},
    {19, "NAME"},
    {20, "INT8"},
    {21, "INT2"},
    {22, "INT2VECTOR"},
    {23, "INT4"},
    {24, "REGPROC"},
    {25, "TEXT"},
    {26, "OID"},
    {27, "TID"},
    {28, "XID"},
    {29, "CID"},
    {30, "OIDVECTOR"},
    {114, "JSON"},
    {142, "XML"},
    {143, "_XML"},
    {194, "PG_NODE_TREE"},
    {199, "_JSON"},
    {600, "POINT"},
    {601, "LSEG"},
    {602, "PATH"},
    {603, "BOX"},
    {604, "POLYGON"},
    {628, "LINE"},
    {629, "_LINE"},
    {650, "CIDR"},
    {651, "_CIDR"},
    {700, "FLOAT4"},
    {701, "FLOAT8"},
    {705, "UNKNOWN"},
    {718, "CIRCLE"},
    {719, "_CIRCLE"},
    {774, "MACADDR8"},
    {775, "_MACADDR8"},
    {790, "MONEY"},
    {791, "_MONEY"},
    {829, "MACADDR"},
    {869, "INET"},
    {1000, "_BOOL"},
    {1001, "_BYTEA"},
    {1002, "_CHAR"},
    {1003, "_NAME"},
    {1005, "_INT2"},
    {1006, "_INT2VECTOR"},
    {1007, "_INT4"},
    {1008, "_REGPROC"},
    {1009, "_TEXT"},
    {1010, "_TID"},
    {1011, "_XID"},
    {1012, "_CID"},
    {1013, "_OIDVECTOR"},
    {1014, "_BPCHAR"},
    {1015, "_VARCHAR"},
    {1016, "_INT8"},
    {1017, "_POINT"},
    {1018, "_LSEG"},
    {1019, "_PATH"},
    {1020, "_BOX"},
    {1021, "_FLOAT4"},
    {1022, "_FLOAT8"},
    {1027, "_POLYGON"},
    {1028, "_OID"},
    {1033, "ACLITEM"},
    {1034, "_ACLITEM"},
    {1040, "_MACADDR"},
    {1041, "_INET"},
    {1042, "BPCHAR"},
    {1043, "VARCHAR"},
    {1082, "DATE"},
    {1083, "TIME"},
    {1114, "TIMESTAMP"},
    {1115, "_TIMESTAMP"},
    {1182, "_DATE"},
    {1183, "_TIME"},
    {1184, "TIMESTAMPTZ"},
    {1185, "_TIMESTAMPTZ"},
    {1186, "INTERVAL"},
    {1187, "_INTERVAL"},
    {1231, "_NUMERIC"},
    {1263, "_CSTRING"},
    {1266, "TIMETZ"},
    {1270, "_TIMETZ"},
    {1560, "BIT"},
    {1561, "_BIT"},
    {1562, "VARBIT"},
    {1563, "_VARBIT"},
    {1700, "NUMERIC"},
    {1790, "REFCURSOR"},
    {2201, "_REFCURSOR"},
    {2202, "REGPROCEDURE"},
    {2203, "REGOPER"},
    {2204, "REGOPERATOR"},
    {2205, "REGCLASS"},
    {2206, "REGTYPE"},
    {2210, "_REGCLASS"},
    {2211, "_REGTYPE"},
    {2249, "RECORD"},
    {2275, "CSTRING"},
    {2278, "VOID"},
    {2287, "_RECORD"},
    {2950, "UUID"},
    {2951, "_UUID"},
    {2970, "TXID_SNAPSHOT"},
    {3220, "PG_LSN"},
    {3221, "_PG_LSN"},
    {3614, "TSVECTOR"},
    {3615, "TSQUERY"},
    {3643, "_TSVECTOR"},
    {3645, "_TSQUERY"},
    {3734, "REGCONFIG"},
    {3769, "REGDICTIONARY"},
    {3802, "JSONB"},
    {3807, "_JSONB"},
    {3904, "INT4RANGE"},
    {3905, "_INT4RANGE"},
    {3906, "NUMRANGE"},
    {3907, "_NUMRANGE"},
    {3908, "TSRANGE"},
    {3909, "_TSRANGE"},
    {3910, "TSTZRANGE"},
    {3911, "_TSTZRANGE"},
    {3912, "DATERANGE"},
    {3913, "_DATERANGE"},
    {3926, "INT8RANGE"},
    {3927, "_INT8RANGE"},
    {4072, "JSONPATH"},
    {4073, "_JSONPATH"},
    {4089, "REGNAMESPACE"},
    {4096, "REGROLE"},
    {4191, "REGCOLLATION"},
    {4451, "INT4MULTIRANGE"},
    {4532, "NUMMULTIRANGE"},
    {4533, "TSMULTIRANGE"},
    {4534, "TSTZMULTIRANGE"},
    {4535, "DATEMULTIRANGE"},
    {4536, "INT8MULTIRANGE"},
    {5038, "PG_SNAPSHOT"},
    {5069, "XID8"},
};

const char* builtinTypeName(Oid oid) {
    for (const auto& t : kBuiltinTypes)
        if (t.oid == oid) return t.name;
    return nullptr;
}

std::string PgConn::typeName(Oid oid) const {
    if (const char* name = builtinTypeName(oid)) return name;
    const auto it = types_.find(oid);
    return it == types_.end() ? std::string() : it->second;
}

// Other types (enums, domains, extensions) are named once per connection, after the statement,
// since the connection cannot be asked anything while its rows stream.
void PgConn::lookUpTypes(Context& ctx, const std::vector<Oid>& oids) {
    std::string list;
    for (const Oid oid : oids) {
        if (builtinTypeName(oid) || types_.count(oid)) continue;
        if (!list.empty()) list += ',';
        list += std::to_string(oid);
    }
    if (list.empty() || !usable() || ctx.cancelled()) return;
    const auto status = pq().transactionStatus(c_);
    if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) return;
    if (!pq().sendQuery(c_, ("SELECT oid, typname FROM pg_catalog.pg_type WHERE oid IN (" + list + ")").c_str()))
        return;
    const auto abandon = armAbandon(ctx);
    for (;;) {
        auto next = nextResult(ctx);
        if (!next || !next.value()) return;
        PGresult* r = next.value();
        if (pq().resultStatus(r) == PGRES_TUPLES_OK) {
            for (int i = 0; i < pq().ntuples(r); ++i) {
                std::string name = pq().getvalue(r, i, 1);
                for (char& c : name)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                types_[static_cast<Oid>(std::strtoul(pq().getvalue(r, i, 0), nullptr, 10))] = std::move(name);
            }
        }
        pq().clear(r);
    }
}

// Digits of a fixed width at s[at...]; false when they are not there.
bool digits(std::string_view s, size_t& at, size_t width, int64_t& out) {
    if (at + width > s.size()) return false;
    int64_t v = 0;
    for (size_t k = 0; k < width; ++k) {
        const char c = s[at + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    at += width;
    out = v;
    return true;
}

// libpq's ISO text of timestamp and timestamptz: "2024-07-01 14:00:00.25+02" (offset only
// with the zone). Anything else (infinity, BC, another DateStyle) gives none.
std::optional<Timestamp> parseTimestamp(std::string_view s, bool zoned) {
    Timestamp t;
    size_t at = 0;
    size_t yearDigits = 0;
    while (yearDigits < s.size() && s[yearDigits] >= '0' && s[yearDigits] <= '9') ++yearDigits;
    int64_t v = 0;
    if (yearDigits < 4 || yearDigits > 9 || !digits(s, at, yearDigits, t.year)) return std::nullopt;
    const auto field = [&](char sep, int& out) {
        if (at >= s.size() || s[at] != sep) return false;
        ++at;
        if (!digits(s, at, 2, v)) return false;
        out = static_cast<int>(v);
        return true;
    };
    if (!field('-', t.month) || !field('-', t.day) || !field(' ', t.hour) || !field(':', t.minute) ||
        !field(':', t.second))
        return std::nullopt;
    if (at < s.size() && s[at] == '.') {
        ++at;
        uint32_t nanos = 0;
        int n = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (n < 9) {
                nanos = nanos * 10 + static_cast<uint32_t>(s[at] - '0');
                ++n;
            }
            ++at;
        }
        if (n == 0) return std::nullopt;
        for (; n < 9; ++n) nanos *= 10;
        t.nanos = nanos;
    }
    if (zoned) {
        if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return std::nullopt;
        const int sign = s[at] == '-' ? -1 : 1;
        ++at;
        int64_t h = 0, m = 0, sec = 0;
        if (!digits(s, at, 2, h)) return std::nullopt;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!digits(s, at, 2, m)) return std::nullopt;
            if (at < s.size() && s[at] == ':') {
                ++at;
                if (!digits(s, at, 2, sec)) return std::nullopt;
            }
        }
        t.offsetSeconds = sign * static_cast<int>(h * 3600 + m * 60 + sec);
    }
    if (at != s.size()) return std::nullopt;
    return t;
}

// Fills `v` in place, so a row read into the same values again reuses their text buffers.
void pgValue(const PqApi& api, Value& v, PGresult* r, int row, int col, Oid oid) {
    if (api.getisnull(r, row, col)) {
        v.kind = Value::Kind::Null;
        return;
    }
    const char* p = api.getvalue(r, row, col);
    const std::string_view text(p, static_cast<size_t>(api.getlength(r, row, col)));
    const auto asText = [&] {
        v.kind = Value::Kind::Text;
        v.text.assign(text);
    };
    switch (oid) {
    case 16:
        v.kind = Value::Kind::Bool;
        v.b = text == "t";
        return;
    case 17: {  // bytea, "\x..." (or the escape form)
        size_t n = 0;
        unsigned char* raw = api.unescapeBytea(reinterpret_cast<const unsigned char*>(p), &n);
        if (!raw) return asText();
        v.kind = Value::Kind::Bytes;
        v.text.assign(reinterpret_cast<const char*>(raw), n);
        api.freemem(raw);
        return;
    }
    case 700: {
        float f = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), f);
        if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return asText();  // NaN, Infinity
        v.kind = Value::Kind::Float32;
        v.f = f;
        return;
    }
    case 701: {
        double d = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
        if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return asText();
        v.kind = Value::Kind::Float64;
        v.d = d;
        return;
    }
    case 1114:
    case 1184:
        if (auto t = parseTimestamp(text, oid == 1184)) {
            v.kind = Value::Kind::Time;
            v.time = *t;
            return;
        }
        return asText();
    default:
        return asText();
    }
}

// ---------------------------------------------------------------------------------------------
// PgRows

PgRows::PgRows(PgConn& conn, Context& ctx) : conn_(conn), ctx_(ctx.shared_from_this()) {
    abandon_.emplace(conn.armAbandon(ctx));
}

PGresult* PgRows::fetch() {
    if (ended_) return nullptr;
    auto next = conn_.nextResult(*ctx_);
    if (!next) {
        if (!error_) error_ = next.error();
        ended_ = true;
        return nullptr;
    }
    if (!next.value()) ended_ = true;
    return next.value();
}

void PgRows::clearCurrent() {
    if (cur_) pq().clear(cur_);
    cur_ = nullptr;
    curRow_ = 0;
}

void PgRows::startSet(PGresult* r) {
    clearCurrent();
    columns_.clear();
    oids_.clear();
    const int n = pq().nfields(r);
    for (int i = 0; i < n; ++i) {
        const Oid oid = pq().ftype(r, i);
        oids_.push_back(oid);
        columns_.push_back(Column{pq().fname(r, i), conn_.typeName(oid)});
    }
    if (first_) firstOids_ = oids_;
    first_ = false;
    cur_ = r;
    inSet_ = true;
}

Failure PgRows::open() {
    // Results without columns (a command before the first query) are passed over.
    for (;;) {
        PGresult* r = fetch();
        if (!r) return error_;
        const auto status = pq().resultStatus(r);
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            startSet(r);
            return std::nullopt;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY || status == PGRES_COPY_IN ||
            status == PGRES_COPY_OUT) {
            conn_.settleCopy(r);
            pq().clear(r);
            continue;
        }
        Error failed = conn_.resultError(*ctx_, r);
        pq().clear(r);
        close();
        return failed;
    }
}

bool PgRows::step(std::vector<Value>* row) {
    while (inSet_) {
        if (cur_ && curRow_ < pq().ntuples(cur_)) {
            if (row) {
                // The library's table looked up once a row, not three times a value.
                const PqApi& api = pq();
                const int n = api.nfields(cur_);
                row->resize(static_cast<size_t>(n));
                for (int c = 0; c < n; ++c)
                    pgValue(api, (*row)[static_cast<size_t>(c)], cur_, curRow_, c, oids_[static_cast<size_t>(c)]);
            }
            ++curRow_;
            return true;
        }
        // A TUPLES_OK result ends the set (in single-row mode it carries no rows).
        if (cur_ && pq().resultStatus(cur_) == PGRES_TUPLES_OK) {
            clearCurrent();
            inSet_ = false;
            return false;
        }
        clearCurrent();
        PGresult* r = fetch();
        if (!r) {
            inSet_ = false;
            return false;
        }
        const auto status = pq().resultStatus(r);
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            cur_ = r;
            continue;
        }
        if (!error_) error_ = conn_.resultError(*ctx_, r);
        pq().clear(r);
        inSet_ = false;
    }
    return false;
}

bool PgRows::nextResultSet() {
    while (step(nullptr)) {
    }
    if (error_ || closed_) return false;
    for (;;) {
        PGresult* r = fetch();
        if (!r) return false;
        const auto status = pq().resultStatus(r);
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            startSet(r);
            return true;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY || status == PGRES_COPY_IN ||
            status == PGRES_COPY_OUT) {
            conn_.settleCopy(r);
            pq().clear(r);
            continue;
        }
        error_ = conn_.resultError(*ctx_, r);
        pq().clear(r);
        return false;
    }
}

void PgRows::close() {
    if (closed_) return;
    closed_ = true;
    clearCurrent();
    inSet_ = false;
    // libpq needs every result read before the connection takes the next statement.
    while (PGresult* r = fetch()) {
        conn_.settleCopy(r);
        pq().clear(r);
    }
    abandon_.reset();
    conn_.lookUpTypes(*ctx_, firstOids_);
    conn_.endReadOnlyAfterRows(*ctx_);
}

void PgRows::completeTypes(std::vector<Column>& firstSet) {
    for (size_t i = 0; i < firstSet.size() && i < firstOids_.size(); ++i)
        if (firstSet[i].type.empty()) firstSet[i].type = conn_.typeName(firstOids_[i]);
}

// The first address of a host name, for libpq's hostaddr; a numeric host is used as it is.
Result<std::string> firstAddress(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (found) freeaddrinfo(found);
        const NetCause cause = (rc == EAI_NONAME || rc == EAI_FAIL) ? NetCause::NoSuchHost : NetCause::None;
        return Error(
            withNetCause("could not translate host name \"" + host + "\" to address: " + gai_strerror(rc), cause));
    }
    char text[NI_MAXHOST] = {};
    const int got = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    freeaddrinfo(found);
    if (got != 0)
        return Error(std::string("could not translate host name \"") + host + "\" to address: " + gai_strerror(got));
    return std::string(text);
}

class PgConnector final : public Connector {
public:
    PgConnector(std::vector<std::pair<std::string, std::string>> params, std::string resolveHost, bool readOnly)
        : params_(std::move(params)), resolveHost_(std::move(resolveHost)), readOnly_(readOnly) {}

    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        auto params = params_;
        if (!resolveHost_.empty()) {
            // libpq dials hostaddr and checks the certificate against host (the server name).
            auto address = firstAddress(resolveHost_);
            if (!address) return address.error();
            params.emplace_back("hostaddr", address.value());
        }
        std::vector<const char*> keys, values;
        for (const auto& [k, v] : params) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* c = pq().connectdbParams(keys.data(), values.data(), 0);
        if (!c || pq().status(c) != CONNECTION_OK) {
            Error e(pgErrorText(c));
            pq().finish(c);
            return e;
        }
        // Server notices would otherwise go to the process's standard error.
        pq().setNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        return std::unique_ptr<DriverConn>(std::make_unique<PgConn>(c, readOnly_));
    }

private:
    const std::vector<std::pair<std::string, std::string>> params_;
    const std::string resolveHost_;
    const bool readOnly_;
};

class PgDriver final : public Driver {
public:
    std::string_view name() const override { return "postgres"; }

    std::string killStatement(std::string_view sessID) const override {
        const auto pid = numericSessionId(sessID);
        return pid ? "SELECT pg_cancel_backend(" + std::to_string(*pid) + ")" : std::string();
    }

    Result<std::shared_ptr<Connector>> prepare(const ConnectParams& p) override {
        if (!pqLibrary()) return pqLibrary().error();
        const TlsOptions& tls = p.tls;
        std::vector<std::pair<std::string, std::string>> params;
        std::string resolveHost;
        if (tls.verifies() && !tls.servername.empty() && tls.servername != p.host) {
            params.emplace_back("host", tls.servername);
            resolveHost = p.host.empty() ? std::string("localhost") : p.host;
        } else {
            params.emplace_back("host", p.host);
        }
        params.emplace_back("port", std::to_string(p.port == 0 ? 5432 : p.port));
        params.emplace_back("user", p.user);
        params.emplace_back("password", p.password);
        params.emplace_back("dbname", p.database);
        params.emplace_back("connect_timeout", "15");
        // Text both ways is UTF-8 whatever the database's own encoding; the server converts.
        params.emplace_back("client_encoding", "UTF8");
        // Unacknowledged data, and a cancel request's dial, give up after this long.
        params.emplace_back("tcp_user_timeout", std::to_string(kTcpUserTimeoutMs));
        params.emplace_back("sslmode", tls.mode);
        // Every connection of the pool, a re-established session included, starts read-only.
        if (tls.readOnly) params.emplace_back("options", "-c default_transaction_read_only=on");
        // Only a verifying mode names a root: libpq checks the chain under sslmode=require as soon
        // as it has one, which would make require (the fall-back after a failed check) verify too.
        // Without a file of its own libpq would insist on ~/.postgresql/root.crt; the system's
        // trust applies.
        if (tls.verifies()) params.emplace_back("sslrootcert", tls.ca.empty() ? systemCaBundle() : tls.ca);
        if (!tls.cert.empty() || !tls.key.empty()) {
            if (auto bad = checkClientCertificate(tls)) return *bad;
            params.emplace_back("sslcert", tls.cert);
            params.emplace_back("sslkey", tls.key);
        }
        return std::shared_ptr<Connector>(
            std::make_shared<PgConnector>(std::move(params), std::move(resolveHost), tls.readOnly));
    }
};

}  // namespace

pg_conn* pgHandle(DriverConn& conn) {
    auto* mine = dynamic_cast<PgConn*>(&conn);
    return mine ? mine->raw() : nullptr;
}

std::shared_ptr<Driver> makePostgresDriver() { return std::make_shared<PgDriver>(); }

void setPqLibraryForTesting(std::string name) { pqLibraryName().set(std::move(name)); }

}  // namespace qx::sql
