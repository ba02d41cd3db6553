// One statement on an open SQL connection: the person's statements on the pinned session under
// the statement lock, catalog queries and value reads beside them on the rest of the pool.
#include "guard.h"
#include "qx.h"
#include "sql_exec.h"
#include "text.h"

#include <cctype>

namespace qx::sql {

namespace {

using text::isSpace;
using text::lower;
using text::trimSpace;

// substr clamps its count, so a text shorter than the prefix compares unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size check comes first because the subtraction would wrap around for a text shorter than the
// suffix, and substr would then throw.
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// sqlQueryResult, in its key order.
struct QueryReply {
    // ok and rowsAffected go into every reply. The other members appear only when they have
    // something to tell, so a plain successful update is little more than those two keys.
    bool ok = false;
    std::vector<std::string> columns;
    std::vector<std::string> columnTypes;
    std::vector<TextRow> rows;
    int64_t rowsAffected = 0;
    std::string error;
    bool truncated = false;
    // Set when the read failed after at least one row had arrived; those rows stay in the reply
    // beside the error.
    bool partial = false;
    bool cancelled = false;
    // Optional so that "not in a transaction" (false) stays distinct from "not known" (left out of
    // the reply).
    std::optional<bool> inTransaction;
    bool sessionReset = false;
    // Further result sets are only counted; their rows are dropped.
    int64_t extraResultSets = 0;

    Record record() const {
        Record r;
        r.add("ok", ok).addNonEmpty("columns", columns).addNonEmpty("columnTypes", columnTypes);
        if (!rows.empty()) {
            Record::Json list = Record::Json::array();
            for (const auto& row : rows) {
                Record::Json cells = Record::Json::array();
                // SQL NULL becomes JSON null, so the application can tell it from an empty string.
                for (const auto& cell : row) cells.push_back(cell ? Record::Json(*cell) : Record::Json(nullptr));
                list.push_back(std::move(cells));
            }
            r.add("rows", list);
        }
        r.add("rowsAffected", rowsAffected)
            .addNonEmpty("error", error)
            .addNonEmpty("truncated", truncated)
            .addNonEmpty("partial", partial)
            .addNonEmpty("cancelled", cancelled)
            .addIfPresent("inTransaction", inTransaction)
            .addNonEmpty("sessionReset", sessionReset)
            .addNonEmpty("extraResultSets", extraResultSets);
        return r;
    }
};

// Names and types are two parallel lists: entry i of both describes cell i of a row.
void takeColumns(QueryReply& reply, const std::vector<Column>& columns) {
    reply.columns.clear();
    reply.columnTypes.clear();
    for (const auto& c : columns) {
        reply.columns.push_back(c.name);
        reply.columnTypes.push_back(c.type);
    }
}

// The statement's rows and its further result sets; a failure is returned.
Failure readQuery(SqlConn& conn, DriverConn& session, Context& ctx, const std::string& text, bool stopAtLimit,
                  QueryReply& reply) {
    auto opened = session.query(ctx, text);
    if (!opened) return opened.error();
    RowStream& stream = *opened.value();
    // Taken before the scan, so that the reply names its columns even when reading the rows fails.
    std::vector<Column> columns = stream.columns();
    Scan scan = scanRows(stream);
    reply.rows = std::move(scan.rows);
    Failure failure;
    if (scan.error) {
        reply.partial = !reply.rows.empty();
        // The early stop needs three things: rows past the limit, the caller's wish to stop, and
        // no open transaction that the resulting error would abort. If an engine aborts on errors
        // and a transaction is open, the slower branch below reads to the end instead.
        failure = scan.error;
    } else if (scan.truncated && stopAtLimit && !(session.errorAbortsTransaction() && conn.txStatus())) {
        // Told to stop at the limit: the server stops the statement; that stop is no cancel.
        reply.truncated = true;
        // Interrupt first, then close, then take the mark. If the mark were left, sqlQuery would
        // find it when finishing and report a successful, merely shortened read as cancelled.
        conn.interrupt();
        stream.close();
        conn.takeInterrupted();
    } else {
        // Past the limit without the stop (or where stopping would abort the open transaction):
        // the rest is read and dropped, then every further result set.
        reply.truncated = scan.truncated;
        while (stream.nextResultSet()) ++reply.extraResultSets;
        // An error can still turn up while the rest is drained, after the scan itself ended well,
        // so it has to be asked for here too.
        if (auto e = stream.error()) {
            reply.partial = !reply.rows.empty();
            failure = std::move(e);
        }
    }
    stream.close();
    // The types are completed only once the stream is closed, and before takeColumns copies them
    // into the reply.
    stream.completeTypes(columns);
    takeColumns(reply, columns);
    return failure;
}

// length is the size before Base64: 3 bytes give "bytes":3 and four Base64 characters. An empty
// value skips the direct path and comes out as ok with bytes 0 and no base64 key; NULL looks the
// same but carries isNull as well.
std::string sqlValueReply(bool ok, const std::string& bytes, int64_t length, bool isNull, std::string_view error) {
    if (ok && !isNull && !bytes.empty()) {
        // Written directly: Base64 needs no escaping, and a value may run to 64 MiB, which the
        // general encoder would walk byte by byte.
        return R"({"ok":true,"base64":")" + base64Encode(bytes) + R"(","bytes":)" + std::to_string(length) + "}";
    }
    Record r;
    r.add("ok", ok).add("bytes", length).addNonEmpty("isNull", isNull).addNonEmpty("error", error);
    return r.encode();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

std::string trimTerminator(std::string_view family, std::string_view statement) {
    std::string_view s = trimSpace(statement);
    if (family == "oracle") {
        // A PL/SQL block needs its final semicolon, so "BEGIN p; END;" is kept whole, while
        // "SELECT 1 FROM dual;" goes on to lose its terminator.
        const std::string l = lower(s);
        if (startsWith(l, "begin") || startsWith(l, "declare") || endsWith(l, "end;")) return std::string(s);
    }
    // Semicolons and blanks are removed in any mixture: "SELECT 1 ; ;" becomes "SELECT 1". A text
    // of semicolons alone becomes empty.
    while (!s.empty() && (s.back() == ';' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Looks only at how the text starts, ignoring case and leading blanks: "  SELECT 1" gives true,
// "update t set a = 1" gives false. sqlQuery asks this only in mode 2.
bool autoReturnsRows(std::string_view statement) {
    const std::string l = lower(trimSpace(statement));
    for (const std::string_view prefix : {"select", "show", "describe", "desc ", "explain", "with", "pragma", "call",
                                          "values", "table", "("})
        if (startsWith(l, prefix)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Contexts of the side roads

TimedContext::TimedContext(std::string_view family, std::chrono::milliseconds limit) {
    // ClickHouse gets a context without a deadline of its own, which a timer cancels when the
    // limit is reached; the other engines get the limit as the context's deadline.
    if (family == "clickhouse") {
        ctx_ = Context::make();
        // The timer holds the context weakly, so a pending timer does not keep it alive, and one
        // that fires late finds nothing to cancel.
        std::weak_ptr<Context> weak = ctx_;
        timer_ = scheduleAt(Clock::now() + limit, [weak] {
            if (auto c = weak.lock()) c->cancel();
        });
    } else {
        ctx_ = Context::withTimeout(limit);
    }
}

TimedContext::~TimedContext() { unschedule(timer_); }

// ---------------------------------------------------------------------------------------------
// Statements

Record sqlQuery(int64_t handle, const std::string& statement, int mode, bool stopAtLimit) {
    QueryReply reply;
    const auto conn = sqlLookup(handle);
    if (!conn) {
        reply.error = kNotConnected;
        return reply.record();
    }
    // Held until the reply is built, so the session, the interrupt mark and the transaction status
    // all belong to this statement and not to the next one.
    std::lock_guard statementLock(conn->mu);
    const std::string text = trimTerminator(conn->engine, statement);
    // Mode 0 executes and reports affected rows, mode 2 decides from the text, and any other value
    // reads rows.
    const bool asQuery = mode == 0 ? false : mode == 2 ? autoReturnsRows(text) : true;

    const auto ctx = Context::make();
    // Armed after the lock is taken, so a statement still waiting its turn does not put its
    // context in place of the running one's.
    const ArmedCancel armed(*conn, ctx);

    auto session = conn->session(*ctx);
    if (!session) {
        reply.error = redact(session.error().message(), conn->secret);
        return reply.record();
    }

    Failure failure;
    if (asQuery) {
        failure = readQuery(*conn, *session.value(), *ctx, text, stopAtLimit, reply);
    } else {
        auto done = session.value()->exec(*ctx, text);
        if (done)
            reply.rowsAffected = done.value();
        else
            failure = done.error();
    }

    // Finishing, in this order.
    const bool marked = conn->takeInterrupted();
    if (marked && !failure) failure = Error(std::string(kStopped));  // ended just as the cancel came
    if (failure) {
        // Cancellation is judged before loss of the connection: the driver's error after a cancel
        // is only its echo, so the person reads kStopped instead. The session counts as reset only
        // if the context was cancelled and the connection then proves dead.
        if (marked || ctx->cancelled()) {
            reply.cancelled = true;
            reply.error = kStopped;
            if (ctx->cancelled() && !conn->checkAlive()) reply.sessionReset = true;
        } else {
            reply.error = redact(failure->message(), conn->secret);
            // A lost connection takes its open transaction and temporary objects with it, so the
            // session is dropped and the reply says so. The fixed sentence is added after the
            // redaction.
            if (isLost(*failure)) {
                conn->dropSession();
                reply.sessionReset = true;
                reply.error += kLostSentence;
            }
        }
    } else {
        reply.ok = true;
        // Only a statement that succeeded is noted, and before txStatus is read, so that the reply
        // can already reflect a BEGIN or COMMIT just run.
        conn->noteTxKeyword(text);
    }
    // Read after failures too, since an error may have changed the transaction or dropSession may
    // have removed the session.
    reply.inTransaction = conn->txStatus();
    return reply.record();
}

Record sqlCatalogQuery(int64_t handle, const std::string& statement) {
    QueryReply reply;
    const auto conn = sqlLookup(handle);
    if (!conn) {
        reply.error = kNotConnected;
        return reply.record();
    }
    // One limit covers the whole road: waiting for a pooled connection, running the statement and
    // reading its rows.
    TimedContext ctx(conn->engine, kSideQueryLimit);
    const std::string text = trimTerminator(conn->engine, statement);
    // Another connection of the pool: neither the session's uncommitted changes nor its
    // temporary objects, and no waiting for the statement lock.
    auto lease = conn->db->acquire(*ctx);
    if (!lease) {
        reply.error = redact(lease.error().message(), conn->secret);
        return reply.record();
    }
    auto opened = lease.value()->query(*ctx, text);
    if (!opened) {
        reply.error = redact(opened.error().message(), conn->secret);
        return reply.record();
    }
    RowStream& stream = *opened.value();
    std::vector<Column> columns = stream.columns();
    Scan scan = scanRows(stream);
    reply.rows = std::move(scan.rows);
    reply.truncated = scan.truncated;
    // Rows read before the error stay in the reply, with ok false and partial true.
    if (scan.error) {
        reply.partial = !reply.rows.empty();
        reply.error = redact(scan.error->message(), conn->secret);
    } else {
        reply.ok = true;
    }
    stream.close();
    stream.completeTypes(columns);
    takeColumns(reply, columns);
    return reply.record();
}

std::string sqlValueBytes(int64_t handle, const std::string& statement) {
    const auto conn = sqlLookup(handle);
    if (!conn) return sqlValueReply(false, {}, 0, false, kNotConnected);
    TimedContext ctx(conn->engine, kSideQueryLimit);
    const std::string text = trimTerminator(conn->engine, statement);
    auto lease = conn->db->acquire(*ctx);
    if (!lease) return sqlValueReply(false, {}, 0, false, redact(lease.error().message(), conn->secret));
    auto opened = lease.value()->query(*ctx, text);
    if (!opened) return sqlValueReply(false, {}, 0, false, redact(opened.error().message(), conn->secret));
    RowStream& stream = *opened.value();
    std::vector<Value> row;
    // next gives false both at the end of the rows and on a failure; the stream's error tells them
    // apart and is copied before the stream is closed. Only the first cell of the first row is
    // used.
    if (!stream.next(row) || row.empty()) {
        const Failure failed = stream.error();
        stream.close();
        if (failed) return sqlValueReply(false, {}, 0, false, redact(failed->message(), conn->secret));
        return sqlValueReply(false, {}, 0, false, "That row is no longer there");
    }
    stream.close();
    const Value& v = row.front();
    if (v.isNull()) return sqlValueReply(true, {}, 0, true, "");
    // Text and bytes go out exactly as stored, other kinds as their rendered text. The string is
    // moved because it may be large, so v's text must not be read after this.
    const std::string bytes =
        v.kind == Value::Kind::Bytes || v.kind == Value::Kind::Text ? std::move(row.front().text) : renderValue(v);
    const auto length = static_cast<int64_t>(bytes.size());
    // A value of exactly kValueLimit bytes still passes; one byte more is refused with its size
    // and no content.
    if (length > kValueLimit)
        return sqlValueReply(false, {}, 0, false,
                             "That value is " + std::to_string(length) + " bytes, past the " +
                                 std::to_string(kValueLimit / (1024 * 1024)) + " MB this can open");
    return sqlValueReply(true, bytes, length, false, "");
}

}  // namespace qx::sql

extern "C" QX_API char* QXSQLQuery(int64_t handle, const char* statement, int mode, int stopAtLimit) {
    return qx::guardChar(
        [&] { return qx::sql::sqlQuery(handle, qx::argText(statement), mode, stopAtLimit != 0); });
}

extern "C" QX_API char* QXSQLCatalogQuery(int64_t handle, const char* statement) {
    return qx::guardChar([&] { return qx::sql::sqlCatalogQuery(handle, qx::argText(statement)); });
}

extern "C" QX_API char* QXSQLValueBytes(int64_t handle, const char* statement) {
    return qx::guardChar([&] { return qx::sql::sqlValueBytes(handle, qx::argText(statement)); });
}
