// The pinned session of a SQL connection: opening and dropping it, arming the cancel of the
// running statement, stopping it from another thread, liveness, session loss and the
// transaction state; and the stop of tagged catalog queries.
#include "guard.h"
#include "qx.h"
#include "sql/sql_exec.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qx::sql {

namespace {

using text::lower;

constexpr auto kSessionKillLimit = std::chrono::seconds(5);
constexpr auto kKillAgainEvery = std::chrono::milliseconds(200);
constexpr auto kAliveLimit = std::chrono::seconds(3);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Driver defaults

Failure DriverConn::begin(Context& ctx) {
    auto r = exec(ctx, "BEGIN");
    return r ? Failure() : Failure(r.error());
}

Failure DriverConn::commit(Context& ctx) {
    auto r = exec(ctx, "COMMIT");
    return r ? Failure() : Failure(r.error());
}

Failure DriverConn::rollback(Context& ctx) {
    auto r = exec(ctx, "ROLLBACK");
    return r ? Failure() : Failure(r.error());
}

std::string Driver::killStatement(std::string_view) const { return {}; }

// ---------------------------------------------------------------------------------------------
// Texts

std::optional<uint64_t> numericSessionId(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

bool isLost(const Error& error) {
    if (error.cause() == Cause::ClosedConnection) return true;
    const std::string e = lower(error.message());
    for (const std::string_view phrase :
         {"bad connection", "invalid connection", "broken pipe", "connection reset", "connection refused",
          "unexpected eof", "conn closed", "terminating connection", "server closed the connection", "connection lost",
          "i/o timeout", "use of closed network connection",
          // ClickHouse: the pinned session expired or the server restarted
          "session not found"})
        if (e.find(phrase) != std::string::npos) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Pinned session

Result<DriverConn*> SqlConn::session(Context& ctx) {
    if (sess) return &sess->conn();
    auto lease = db->acquire(ctx);
    if (!lease) return lease.error();
    sess.emplace(std::move(lease.value()));
    {
        std::lock_guard lock(cancelMu);
        sessID.clear();
    }
    inTxHeuristic = false;
    // A failed read leaves no id; the context cancel then stops statements.
    std::string id = sess->conn().sessionId(ctx);
    std::lock_guard lock(cancelMu);
    sessID = std::move(id);
    return &sess->conn();
}

void SqlConn::dropSession() {
    if (sess) sess->markBroken();  // closed, never handed back to the pool
    sess.reset();
    {
        std::lock_guard lock(cancelMu);
        sessID.clear();
    }
    inTxHeuristic = false;
}

void SqlConn::armCancel(std::shared_ptr<Context> ctx) {
    std::lock_guard lock(cancelMu);
    cancel = std::move(ctx);
    interrupted = false;
}

void SqlConn::disarmCancel() {
    std::unique_lock lock(cancelMu);
    cancel.reset();
    // A kill bounds itself; past twice that the statement lock is let go regardless.
    killsDone.wait_for(lock, 2 * kSessionKillLimit, [&] { return kills == 0; });
}

bool SqlConn::takeInterrupted() {
    std::lock_guard lock(cancelMu);
    const bool was = interrupted;
    interrupted = false;
    return was;
}

void SqlConn::interrupt() {
    std::shared_ptr<Context> running;
    std::string id;
    {
        std::lock_guard lock(cancelMu);
        if (!cancel) return;  // idle: nothing is sent anywhere
        interrupted = true;
        running = cancel;
        id = sessID;
        ++kills;
    }
    struct KillOver {
        SqlConn& conn;
        ~KillOver() {
            {
                std::lock_guard lock(conn.cancelMu);
                --conn.kills;
            }
            conn.killsDone.notify_all();
        }
    } const over{*this};
    const auto driver = sqlDriver(engine);
    const std::string kill = driver && !id.empty() ? driver->killStatement(id) : std::string();
    if (!kill.empty()) {
        // On another connection of the pool: the pinned one is busy with the statement. An idle
        // one is checked first, so a connection the server ended meanwhile cannot fail the kill;
        // with every one lent, one past the limit, so the kill never waits behind catalog queries.
        const auto ctx = Context::withTimeout(kSessionKillLimit);
        auto lease = db->acquire(*ctx, true, true);
        if (lease) {
            auto killed = lease.value()->execKill(*ctx, kill);
            if (killed) return;  // the server ends the statement; its context is left alone
            lease.value().markBroken();
        }
    }
    running->cancel();
}

// ---------------------------------------------------------------------------------------------
// Tagged catalog queries

namespace {

// Stopped tags remembered, so a query that reaches the core after its stop is refused.
constexpr size_t kStoppedTagsKept = 1024;

}  // namespace

std::optional<std::list<SqlConn::SideQuery>::iterator> SqlConn::enterSide(int64_t tag,
                                                                          const std::shared_ptr<Context>& ctx) {
    std::lock_guard lock(sideMu);
    if (sideClosed || sideStopped.count(tag) != 0) return std::nullopt;
    return sideRunning.insert(sideRunning.end(), SideQuery{tag, ctx, {}, false});
}

bool SqlConn::noteSideSession(std::list<SideQuery>::iterator at, std::string sessID) {
    std::lock_guard lock(sideMu);
    if (at->stopped) return false;
    at->sessID = std::move(sessID);
    return true;
}

bool SqlConn::leaveSide(std::list<SideQuery>::iterator at) {
    std::unique_lock lock(sideMu);
    at->ended = true;
    sideKilled.notify_all();
    // A kill still on its way would otherwise reach whatever the connection runs next. A kill
    // bounds itself; past twice that the query gives up waiting, and its stopper forgets it. It
    // counts as stopped, so its connection is closed rather than lent again.
    if (!sideKilled.wait_for(lock, 2 * kSessionKillLimit, [&] { return !at->killing; })) {
        at->left = true;
        return true;
    }
    // Its own mark, set by every stop that covers it (a stop by tag, the close); not the tag
    // memory, which forgets the oldest tags when many stops follow.
    const bool stopped = at->stopped;
    sideRunning.erase(at);
    return stopped;
}

namespace {

struct SideStop {
    std::list<SqlConn::SideQuery>::iterator query;
    std::shared_ptr<Context> ctx;
    std::string sessID;
};

// Stops one query: by its kill statement when it has an id and one is on offer, otherwise (or
// when the kill fails or its statement outlasts it) by its context.
void stopOneSide(SqlConn& conn, const Driver* driver, const SideStop& stop) {
    const std::string kill = driver && !stop.sessID.empty() ? driver->killStatement(stop.sessID) : std::string();
    bool ended = false;
    if (!kill.empty()) {
        const auto ctx = Context::withTimeout(kSessionKillLimit);
        const auto until = std::chrono::steady_clock::now() + kSessionKillLimit;
        auto lease = conn.db->acquire(*ctx, true, true);
        bool killed = lease && static_cast<bool>(lease.value()->execKill(*ctx, kill));
        // A kill that reached the connection before its statement did is lost: it is sent
        // again until the statement is over. The connection stays lent meanwhile (killing).
        while (killed) {
            std::unique_lock lock(conn.sideMu);
            const auto next = std::min(std::chrono::steady_clock::now() + kKillAgainEvery, until);
            ended = conn.sideKilled.wait_until(lock, next, [&] { return stop.query->ended; });
            if (ended || std::chrono::steady_clock::now() >= until) break;
            lock.unlock();
            killed = static_cast<bool>(lease.value()->execKill(*ctx, kill));
        }
        if (lease && !killed) lease.value().markBroken();
    }
    if (!ended) stop.ctx->cancel();
}

// The query may hand its connection back now; one that gave up waiting is forgotten here.
void endKill(SqlConn& conn, const SideStop& stop) {
    if (stop.sessID.empty()) return;
    std::lock_guard lock(conn.sideMu);
    stop.query->killing = false;
    if (stop.query->left) conn.sideRunning.erase(stop.query);
    conn.sideKilled.notify_all();
}

// Marks the running queries of the tag (every one without a tag) stopped and picks those a stop
// still has to reach. sideMu held.
std::vector<SideStop> chooseSideStops(SqlConn& conn, std::optional<int64_t> tag) {
    std::vector<SideStop> chosen;
    for (auto it = conn.sideRunning.begin(); it != conn.sideRunning.end(); ++it) {
        if (tag && it->tag != *tag) continue;
        it->stopped = true;
        if (it->killing || it->ended) continue;
        auto ctx = it->ctx.lock();
        if (!ctx) continue;
        if (!it->sessID.empty()) it->killing = true;
        chosen.push_back(SideStop{it, std::move(ctx), it->sessID});
    }
    return chosen;
}

// Stops the chosen queries one by one. Called without sideMu; the ones with an id are marked
// killing.
void stopSideQueries(SqlConn& conn, const std::vector<SideStop>& chosen) {
    // Whatever happens here, no chosen query is left waiting for a kill that never comes.
    size_t next = 0;
    struct Release {
        SqlConn& conn;
        const std::vector<SideStop>& chosen;
        size_t& next;
        ~Release() {
            for (; next < chosen.size(); ++next) endKill(conn, chosen[next]);
        }
    } const release{conn, chosen, next};
    const auto driver = sqlDriver(conn.engine);
    for (; next < chosen.size(); ++next) {
        const SideStop& stop = chosen[next];
        stopOneSide(conn, driver.get(), stop);
        endKill(conn, stop);
    }
}

}  // namespace

void SqlConn::stopSide(int64_t tag) {
    std::vector<SideStop> chosen;
    {
        std::lock_guard lock(sideMu);
        sideStopped.insert(tag);
        // The app counts its tags upwards: the oldest go first.
        while (sideStopped.size() > kStoppedTagsKept) sideStopped.erase(sideStopped.begin());
        chosen = chooseSideStops(*this, tag);
    }
    stopSideQueries(*this, chosen);
}

void SqlConn::stopAllSide() {
    std::vector<SideStop> chosen;
    {
        std::lock_guard lock(sideMu);
        sideClosed = true;
        chosen = chooseSideStops(*this, std::nullopt);
    }
    stopSideQueries(*this, chosen);
}

bool SqlConn::checkAlive() {
    if (!sess) return false;
    const auto ctx = Context::withTimeout(kAliveLimit);
    if (!sess->conn().ping(*ctx)) return true;
    dropSession();
    return false;
}

bool SqlConn::txStatus() {
    if (!sess) return false;
    if (const auto open = sess->conn().transactionOpen()) return *open;
    return inTxHeuristic;
}

void SqlConn::noteTxKeyword(std::string_view statement) {
    size_t from = 0;
    while (from < statement.size() && std::isspace(static_cast<unsigned char>(statement[from]))) ++from;
    size_t to = from;
    while (to < statement.size() && !std::isspace(static_cast<unsigned char>(statement[to]))) ++to;
    const std::string word = lower(statement.substr(from, to - from));
    if (word == "begin" || word == "start")
        inTxHeuristic = true;
    else if (word == "commit" || word == "rollback" || word == "end")
        inTxHeuristic = false;
}

// ---------------------------------------------------------------------------------------------

void sqlCancel(int64_t handle) {
    if (const auto conn = sqlLookup(handle)) conn->interrupt();
}

void sqlCancelCatalog(int64_t handle, int64_t tag) {
    if (tag <= 0) return;  // no tagged query carries one
    if (const auto conn = sqlLookup(handle)) conn->stopSide(tag);
}

}  // namespace qx::sql

extern "C" QX_API void QXSQLCancel(int64_t handle) {
    qx::guardVoid([&] { qx::sql::sqlCancel(handle); });
}

extern "C" QX_API void QXSQLCancelCatalog(int64_t handle, int64_t tag) {
    qx::guardVoid([&] { qx::sql::sqlCancelCatalog(handle, tag); });
}
