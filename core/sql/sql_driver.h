// SQL connections inside the core: the driver interface every database client implements, the
// small connection pool behind each handle, the cancellable context of one operation, and the
// table of open connections behind QXSQLConnectAuth / QXSQLClose.
//
// A driver turns the connect parameters into a Connector (the "build" step, where settings are
// checked); a Connector opens client connections (DriverConn); a Pool keeps at most four of them
// per handle. Statements, the pinned session and cancel build on DriverConn and SqlConn.
#pragma once

#include "errors.h"
#include "handles.h"
#include "reply.h"
#include "sql/sql_tls.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct st_mysql;
struct sqlite3;

namespace qx::sql {

using Clock = std::chrono::steady_clock;

// "Status": no value is success.
using Failure = std::optional<Error>;

// ---------------------------------------------------------------------------------------------
// Context: one operation's deadline and cancel flag. While a driver blocks inside its client it
// installs an abandon action (shut the socket, PQcancel, sqlite3_interrupt); cancel() from another
// thread, or the deadline passing, sets the flag and runs that action once.
class Context : public std::enable_shared_from_this<Context> {
public:
    // A context without a deadline, or one that cancels itself when the limit has passed.
    static std::shared_ptr<Context> make();
    static std::shared_ptr<Context> withTimeout(std::chrono::milliseconds limit);
    ~Context();

    void cancel();
    bool cancelled() const { return cancelled_.load(); }
    // The deadline passed (as opposed to a cancel from outside).
    bool deadlineExceeded() const { return expired_.load(); }
    std::optional<Clock::time_point> deadline() const { return deadline_; }
    // Time left before the deadline (none without one; zero once it passed).
    std::optional<std::chrono::milliseconds> remaining() const;
    // "context deadline exceeded" or "context canceled", for failures caused by this context.
    Error error() const;

    // While the returned guard lives, a cancel runs `abandon` (at once when already cancelled).
    // The action runs on the cancelling thread (the timer thread for deadlines): keep it short.
    class Abandon {
    public:
        Abandon() = default;
        Abandon(Abandon&& other) noexcept : ctx_(std::move(other.ctx_)) {}
        Abandon& operator=(Abandon&&) = delete;
        ~Abandon();

    private:
        friend class Context;
        explicit Abandon(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
        std::shared_ptr<Context> ctx_;
    };
    [[nodiscard]] Abandon onCancel(std::function<void()> abandon);

private:
    Context() = default;
    void expire();

    std::optional<Clock::time_point> deadline_;
    uint64_t timer_ = 0;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> expired_{false};
    std::mutex mu_;  // guards abandon_; held while it runs, so clearing it waits for a running one
    std::function<void()> abandon_;
};

// The core's one timer thread: runs short actions at a point in time.
uint64_t scheduleAt(Clock::time_point when, std::function<void()> action);
// Stops an action that has not run yet; one that is running finishes first.
void unschedule(uint64_t id);

// ---------------------------------------------------------------------------------------------
// The parameters of one connect, after the engine word has been mapped to its family.
struct ConnectParams {
    std::string family;
    std::string host;
    std::string user;
    std::string password;
    std::string database;
    int port = 0;         // 0: the engine's default
    std::string tlsText;  // as given (Athena reads other things from it)
    TlsOptions tls;       // tlsText parsed
    bool entra = false;   // Microsoft Entra sign-in settings are present
};

// ---------------------------------------------------------------------------------------------
// Values as a client hands them over, before they are rendered as text (renderTyped).

// A date and time. Without an offset it is in UTC or has no zone.
struct Timestamp {
    int64_t year = 1;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanos = 0;
    std::optional<int> offsetSeconds;  // east of UTC
};

struct Value {
    enum class Kind { Null, Text, Bytes, Int, UInt, Float32, Float64, Bool, Time, List, Map };
    Kind kind = Kind::Null;
    std::string text;  // Text (shown as it is) and Bytes (a byte string)
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    float f = 0;
    bool b = false;
    Timestamp time;
    std::vector<Value> items;  // List: the elements; Map: key, value, key, value, ...

    static Value null() { return Value{}; }
    static Value ofText(std::string s) { return make(Kind::Text, std::move(s)); }
    static Value ofBytes(std::string s) { return make(Kind::Bytes, std::move(s)); }
    static Value ofInt(int64_t v) {
        Value x;
        x.kind = Kind::Int;
        x.i = v;
        return x;
    }
    static Value ofUInt(uint64_t v) {
        Value x;
        x.kind = Kind::UInt;
        x.u = v;
        return x;
    }
    static Value ofDouble(double v) {
        Value x;
        x.kind = Kind::Float64;
        x.d = v;
        return x;
    }
    static Value ofFloat(float v) {
        Value x;
        x.kind = Kind::Float32;
        x.f = v;
        return x;
    }
    static Value ofBool(bool v) {
        Value x;
        x.kind = Kind::Bool;
        x.b = v;
        return x;
    }
    static Value ofTime(Timestamp t) {
        Value x;
        x.kind = Kind::Time;
        x.time = t;
        return x;
    }
    bool isNull() const { return kind == Kind::Null; }

private:
    static Value make(Kind k, std::string s) {
        Value x;
        x.kind = k;
        x.text = std::move(s);
        return x;
    }
};

struct Column {
    std::string name;
    std::string type;  // the client's database type name upper-cased, "" when it gives none
};

// The open rows of one statement, result set after result set. A result set is a result that
// has columns; results without any (a command's count, the status that ends a CALL) are passed
// over. Used by the thread that ran the statement only.
class RowStream {
public:
    virtual ~RowStream() = default;
    // The columns of the current result set (none when the statement produced no result set).
    virtual const std::vector<Column>& columns() const = 0;
    // The next row of the current result set; false at its end or on a failure (error()). The
    // values of the previous row may be overwritten in place (their buffers reused).
    virtual bool next(std::vector<Value>& row) = 0;
    // Moves past the rest of the current result set to the next one; false when there is none
    // or on a failure (error()).
    virtual bool nextResultSet() = 0;
    // The failure that ended the rows, if any.
    virtual Failure error() const = 0;
    // Ends the statement and leaves the connection ready for the next one; what is left of the
    // rows is read and dropped. Safe to call more than once.
    virtual void close() = 0;
    // After close: fills in the type names of the first result set that the client could not
    // name while its rows were open ("" in columns()).
    virtual void completeTypes(std::vector<Column>& firstSet) { (void)firstSet; }
};

// A statement parameter: text, or SQL NULL when absent.
using Arg = std::optional<std::string>;

// One open client connection. Used by one thread at a time (the pool lends it out whole);
// the destructor closes it.
//
// Blocking calls take the operation's context: a cancel (or its deadline) makes the client
// abandon the call in its own way (PQcancel, shutting the socket, sqlite3_interrupt), and a
// failure after that is answered with the context's error.
class DriverConn {
public:
    virtual ~DriverConn() = default;
    // Proves the connection answers, within the context's deadline.
    virtual Failure ping(Context& ctx) = 0;

    // Runs a statement and opens its first result set. The stream keeps the cancel armed until
    // it is closed or destroyed, and must go before the connection does.
    virtual Result<std::unique_ptr<RowStream>> query(Context& ctx, const std::string& sql) = 0;
    // Runs a statement for its effect: the rows it changed (0 when the client cannot tell).
    virtual Result<int64_t> exec(Context& ctx, const std::string& sql) = 0;
    // Runs one statement with bound parameters, written in the client's own placeholder form.
    virtual Result<int64_t> execArgs(Context& ctx, const std::string& sql, const std::vector<Arg>& args) = 0;
    // Runs the driver's own kill statement (Driver::killStatement) for its effect.
    virtual Result<int64_t> execKill(Context& ctx, const std::string& sql) { return exec(ctx, sql); }

    virtual Failure begin(Context& ctx);
    virtual Failure commit(Context& ctx);
    virtual Failure rollback(Context& ctx);

    // The server's id of this session, for killing its statement from another connection; ""
    // when the engine has none or it cannot be read.
    virtual std::string sessionId(Context&) { return {}; }
    // The same for stopping a catalog query, read once per connection and kept; "" where the
    // engine stops it by its context instead.
    virtual std::string knownSessionId(Context&) { return {}; }
    // Whether a transaction is open, when the client can tell; none otherwise.
    virtual std::optional<bool> transactionOpen() { return std::nullopt; }
    // Whether a failing statement (a stopped one included) spoils the open transaction, so
    // stopping a query early inside one would lose the transaction's work.
    virtual bool errorAbortsTransaction() const { return false; }
    // False once the connection cannot be used again (lost, or abandoned mid-statement); the
    // pool then closes it instead of keeping it.
    virtual bool usable() const { return true; }
    // A quick look, before the pool lends a connection that sat idle, at whether the server has
    // ended it meanwhile; false when it has. Engines that cannot tell answer true.
    virtual bool stillOpen() { return true; }
};

// Opens client connections from settings a driver has checked.
class Connector {
public:
    virtual ~Connector() = default;
    virtual Result<std::unique_ptr<DriverConn>> connect(Context& ctx) = 0;
    // The pool is closing: release what the connector holds beside its connections.
    virtual void close() {}
};

// The connector of engines spoken over HTTP: a connection holds only its settings and dials
// nothing until its first request.
template <class Conn, class Settings>
class SettingsConnector final : public Connector {
public:
    explicit SettingsConnector(std::shared_ptr<const Settings> s) : s_(std::move(s)) {}
    Result<std::unique_ptr<DriverConn>> connect(Context& ctx) override {
        if (ctx.cancelled()) return ctx.error();
        return std::unique_ptr<DriverConn>(std::make_unique<Conn>(s_));
    }

private:
    std::shared_ptr<const Settings> s_;
};

// One database client, registered under its family name ("postgres", "mysql", "sqlite", ...).
class Driver {
public:
    virtual ~Driver() = default;
    virtual std::string_view name() const = 0;
    // Checks the parameters and sets the client up; no network yet. Failures are answered with
    // the encryption-settings hint.
    virtual Result<std::shared_ptr<Connector>> prepare(const ConnectParams& params) = 0;
    // The statement that stops the running statement of the session with this id, run on
    // another connection; "" when the engine has none (the context is cancelled instead).
    virtual std::string killStatement(std::string_view sessID) const;
    // Whether QXSQLDrivers names this client (a family whose client this build lacks answers
    // connects with its own text, but is not offered).
    virtual bool listed() const { return true; }
    // The hint that goes with a failure of prepare.
    virtual std::string_view prepareHint() const;
};

void registerSqlDriver(std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> sqlDriver(std::string_view family);
// The clients of this build; run once from the core's start-up.
void registerSqlDrivers();

// The built-in drivers (one file each).
// For the engines that open a database file in process: the path must name an existing file,
// since opening would create a new database otherwise.
Failure requireExistingFile(const std::string& path);

std::shared_ptr<Driver> makePostgresDriver();
std::shared_ptr<Driver> makeMySqlDriver();
std::shared_ptr<Driver> makeSqliteDriver();
std::shared_ptr<Driver> makeDuckDbDriver();
std::shared_ptr<Driver> makeSqlServerDriver();
std::shared_ptr<Driver> makeOracleDriver();
std::shared_ptr<Driver> makeClickHouseDriver();
std::shared_ptr<Driver> makeAthenaDriver();

// The client's own handle under a connection of a built-in driver; null when the connection
// belongs to another driver.
pg_conn* pgHandle(DriverConn& conn);
st_mysql* mysqlHandle(DriverConn& conn);
sqlite3* sqliteHandle(DriverConn& conn);

// ---------------------------------------------------------------------------------------------
// The pool of one handle: at most maxOpen client connections, opened on demand. A connection is
// lent whole to one borrower (a statement, a catalog query, a ping, or the pinned session for as
// long as it lives). Idle connections older than maxLifetime are closed; a lent one never is. One
// that sat idle for checkIdleAfter is checked before it is lent, and replaced when the server
// has ended it.
struct PoolLimits {
    int maxOpen = 4;
    std::chrono::milliseconds maxLifetime = std::chrono::minutes(30);
    std::chrono::milliseconds sweepEvery = std::chrono::minutes(1);
    std::chrono::milliseconds checkIdleAfter = std::chrono::seconds(3);
};

class Pool;

// A connection borrowed from a pool; goes back (or is closed when broken) when the lease ends.
class Lease {
public:
    Lease() = default;
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { release(); }

    explicit operator bool() const { return conn_ != nullptr; }
    DriverConn& conn() { return *conn_; }
    DriverConn* operator->() { return conn_.get(); }
    // The connection must not be reused: it is closed when the lease ends.
    void markBroken() { broken_ = true; }
    void release();

private:
    friend class Pool;
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<DriverConn> conn_;
    Clock::time_point created_{};
    bool broken_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    static std::shared_ptr<Pool> make(std::shared_ptr<Connector> connector, PoolLimits limits = {});
    ~Pool();

    // An idle connection, else a new one while fewer than maxOpen are open, else waits for one
    // to come back (until the context ends). With `checked` an idle one is always checked first,
    // however briefly it sat. With `overLimit` a new one is opened instead of waiting when all
    // are lent (for a kill that must not wait behind the statements it stops); it is closed when
    // it comes back while the pool is over its limit.
    Result<Lease> acquire(Context& ctx, bool checked = false, bool overLimit = false);
    // Borrows a connection (opening the first one) and pings it.
    Failure ping(Context& ctx);
    // Closes the idle connections now and every lent one when it comes back; later acquires fail.
    void close();
    // Closes idle connections past their lifetime (also done by a timer every sweepEvery).
    void sweep();

    struct Stats {
        int open = 0;  // lent + idle
        int idle = 0;
    };
    Stats stats() const;

private:
    friend class Lease;
    struct Idle {
        std::unique_ptr<DriverConn> conn;
        Clock::time_point created;
        Clock::time_point since;  // handed back
    };
    Pool(std::shared_ptr<Connector> connector, PoolLimits limits);
    void giveBack(std::unique_ptr<DriverConn> conn, Clock::time_point created, bool broken);
    void armSweep();

    std::shared_ptr<Connector> connector_;
    const PoolLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::deque<Idle> idle_;
    int open_ = 0;
    bool closed_ = false;
    uint64_t sweepTimer_ = 0;
};

// ---------------------------------------------------------------------------------------------
// One open database connection behind a handle.
struct SqlConn {
    std::shared_ptr<Pool> db;
    std::string engine;  // the family
    std::string secret;  // the password, kept only to blank it out of error texts

    std::mutex mu;              // statement lock: one statement, batch or close step at a time
    std::optional<Lease> sess;  // the pinned session, opened on first use
    std::string sessID;         // the server's id of the pinned session, "" when unknown

    std::mutex cancelMu;                // guards cancel, interrupted, kills and sessID
    std::condition_variable killsDone;  // kills fell to zero
    std::shared_ptr<Context> cancel;    // the running statement's context; none while idle
    bool interrupted = false;           // a cancel reached the running statement
    int kills = 0;                      // stops of the running statement still sending their kill
    bool inTxHeuristic = false;         // a transaction is believed open

    // A tagged catalog query in flight.
    struct SideQuery {
        int64_t tag = 0;
        std::weak_ptr<Context> ctx;
        std::string sessID;    // its connection's server id where the client knows it, for a kill
        bool killing = false;  // a kill is on its way: the connection is not handed back before
        bool stopped = false;  // its tag was stopped: the statement must not be sent any more
        bool ended = false;    // its statement is over on this connection
        bool left = false;     // it gave up waiting for its kill; the stopper forgets it
    };
    std::mutex sideMu;  // guards the four below
    std::condition_variable sideKilled;
    std::list<SideQuery> sideRunning;
    std::set<int64_t> sideStopped;  // tags stopped, the newest kept
    bool sideClosed = false;        // closed: every tagged query stops

    // Registers a tagged catalog query; none when its tag was stopped already.
    std::optional<std::list<SideQuery>::iterator> enterSide(int64_t tag, const std::shared_ptr<Context>& ctx);
    // Notes the server id of the connection it got, right before the statement is sent; false
    // when it was stopped meanwhile and must not be sent.
    bool noteSideSession(std::list<SideQuery>::iterator at, std::string sessID);
    // Unregisters it, once a kill on its way has ended (or took too long: then it counts as
    // stopped); true when its tag was stopped.
    bool leaveSide(std::list<SideQuery>::iterator at);
    // Stops the catalog queries of the tag, running or still to come, as interrupt() stops a
    // statement: the engine's kill statement on another connection (one past the pool's limit
    // when all are lent), sent again until the statement is over (5 s in all), where its
    // connection's server id is known; otherwise (or when that fails) the cancel of its context,
    // which makes the client abandon it (PostgreSQL's cancel request, the embedded engines'
    // interrupt). A query not yet sent is not sent.
    void stopSide(int64_t tag);
    // Stops every tagged catalog query, in flight or to come; for close.
    void stopAllSide();

    // The pinned session, opened with the context when there is none. Statement lock held.
    Result<DriverConn*> session(Context& ctx);
    // Closes and forgets the pinned session. Statement lock held.
    void dropSession();

    void armCancel(std::shared_ptr<Context> ctx);
    // Disarms the cancel once every kill sent for the statement is over (bounded), so a kill that
    // is slow to arrive cannot stop the session's next statement instead.
    void disarmCancel();
    // Returns the interrupted mark and clears it.
    bool takeInterrupted();

    // Stops the running statement, if any: marks it interrupted, then runs the engine's kill
    // statement on another pool connection (5 s), and cancels the statement's context only when
    // there is none or it failed. Never takes the statement lock; may block up to 5 s.
    void interrupt();

    // Pings the pinned session (3 s); a failure drops it. False without one. Statement lock held.
    bool checkAlive();
    // Whether a transaction is open on the pinned session: the client's word where it has one,
    // else the guess. Statement lock held.
    bool txStatus();
    // Updates the guess from the first word of a statement that succeeded. Statement lock held.
    void noteTxKeyword(std::string_view statement);
};

// Arms a connection's cancel with one statement's context for a scope, so a cancel from another
// thread reaches it; leaving the scope disarms the cancel and ends the context.
class ArmedCancel {
public:
    ArmedCancel(SqlConn& conn, std::shared_ptr<Context> ctx) : conn_(conn), ctx_(std::move(ctx)) {
        conn_.armCancel(ctx_);
    }
    ~ArmedCancel() {
        conn_.disarmCancel();
        ctx_->cancel();
    }
    ArmedCancel(const ArmedCancel&) = delete;
    ArmedCancel& operator=(const ArmedCancel&) = delete;

private:
    SqlConn& conn_;
    std::shared_ptr<Context> ctx_;
};

HandleTable<SqlConn>& sqlTable();
// The connection of a handle, or null; the table lock is held only for the lookup.
std::shared_ptr<SqlConn> sqlLookup(int64_t handle);

// ---------------------------------------------------------------------------------------------
// Engine words to families: "postgres"/"postgresql"/"pgx", "sqlite"/"sqlite3", "sqlserver"/"mssql",
// "oracle", "duckdb", "clickhouse", "athena"/"awsathena"; anything else, empty included, "mysql".
std::string normEngine(std::string_view engine);

// The text with every occurrence of the secret blanked to "xxxxx": as it is, then its URL query,
// path-segment and user-information escapings.
std::string redact(std::string text, std::string_view secret);

struct Classification {
    ErrorKind kind;
    std::string hint;
};
// TLS failures worth their own advice; nothing under disable, verification failures only under
// verify-full.
std::optional<Classification> classifyConnectError(std::string_view error, std::string_view mode);

inline constexpr std::string_view kBuildHint = "Check the connection's encryption settings.";
inline constexpr std::string_view kDefaultConnectHint =
    "Check the host, port, credentials, database/service, and TLS mode.";

// QXSQLConnectAuth: an sqlConnResult record (ok, handle, error, hint, errorKind).
Record sqlConnectAuth(const std::string& engine, const std::string& host, const std::string& user,
                      const std::string& password, const std::string& database, int port, const std::string& tls,
                      const std::string& entra);
// QXSQLClose: unknown handles are ignored.
void sqlClose(int64_t handle);

// The limit of the proving ping after connect.
inline constexpr std::chrono::seconds kPingLimit{30};

}  // namespace qx::sql
