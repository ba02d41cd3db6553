// One statement on an open SQL connection: the person's statements on the pinned session under
// the statement lock, catalog queries and value reads beside them on the rest of the pool.
#include "guard.h"
#include "qx.h"
#include "sql/sql_exec.h"
#include "text.h"

#include <cctype>
#include <charconv>

namespace qx::sql {

namespace {

using text::isSpace;
using text::lower;
using text::trimSpace;

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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
                  QueryReply& reply, const RowSink* sink) {
    // Asked before the statement starts: while its rows stream in, the driver reports the
    // connection as busy, not as inside a transaction, and a stop then would abort it.
    const bool inTransaction = session.errorAbortsTransaction() && conn.txStatus();
    auto opened = session.query(ctx, text);
    if (!opened) return opened.error();
    RowStream& stream = *opened.value();
    std::vector<Column> columns = stream.columns();
    const Scan scan = scanRows(stream, reply.rows, kRowLimit, kReplyBudget, sink);
    reply.rowCount = scan.rows;
    Failure failure;
    if (scan.error) {
        reply.partial = scan.rows > 0;
        failure = scan.error;
    } else if (scan.truncated && stopAtLimit && !inTransaction &&
               !(session.errorAbortsTransaction() && conn.txStatus())) {
        // Told to stop at the limit: the server stops the statement; that stop is no cancel.
        reply.truncated = true;
        conn.interrupt();
        stream.close();
        conn.takeInterrupted();
    } else {
        // Past the limit without the stop (or where stopping would abort the open transaction):
        // the rest is read and dropped, then every further result set.
        reply.truncated = scan.truncated;
        while (stream.nextResultSet()) ++reply.extraResultSets;
        if (auto e = stream.error()) {
            reply.partial = scan.rows > 0;
            failure = std::move(e);
        }
    }
    stream.close();
    stream.completeTypes(columns);
    takeColumns(reply, columns);
    return failure;
}

ReplyText sqlValueReply(bool ok, const std::string& bytes, int64_t length, bool isNull, std::string_view error) {
    ReplyText out;
    if (ok && !isNull && !bytes.empty()) {
        // Base64 needs no escaping and is written straight in: a value may run to 64 MiB.
        out.raw(R"({"ok":true,"base64":")").base64(bytes).raw(R"(","bytes":)").integer(length).raw('}');
        return out;
    }
    Record r;
    r.add("ok", ok).add("bytes", length).addNonEmpty("isNull", isNull).addNonEmpty("error", error);
    out.raw(r.encode());
    return out;
}

ReplyText tooLarge(int64_t length) {
    return sqlValueReply(false, {}, 0, false,
                         "That value is " + std::to_string(length) + " bytes, past the " +
                             std::to_string(kValueLimit / (1024 * 1024)) + " MB this can open");
}

// Statements that read the first column of a value read together with the value's length in
// bytes, and hand the value over only when it is within the limit, so a value past it is never
// fetched: columns (length, value). Tried in order until one runs; none for the engines that
// cannot tell a length beforehand. The closing parenthesis goes on a line of its own, after any
// line comment the statement ends in.
std::vector<std::string> lengthFirst(std::string_view family, const std::string& statement) {
    const std::string limit = std::to_string(kValueLimit);
    const auto wrap = [&](const std::string& length) {
        return "WITH orvel_value(v) AS (" + statement + "\n) SELECT " + length + ", CASE WHEN " + length +
               " <= " + limit + " THEN v END FROM orvel_value";
    };
    if (family == "postgres") {
        // octet_length takes texts and byte strings; other types are sent in their text form.
        const auto select = [&](const std::string& length) {
            return "SELECT " + length + ", CASE WHEN " + length + " <= " + limit + " THEN v END FROM (" + statement +
                   "\n) AS orvel_value(v)";
        };
        return {select("octet_length(v)"), select("octet_length(v::text)")};
    }
    if (family == "mysql") return {wrap("LENGTH(v)")};
    // length() counts the characters of a text, so a text is counted as a blob; a blob itself is
    // not cast, which would fill in a zeroblob's bytes.
    if (family == "sqlite")
        return {wrap("(CASE typeof(v) WHEN 'blob' THEN length(v) ELSE length(CAST(v AS BLOB)) END)")};
    // octet_length refuses VARCHAR; strlen counts its bytes.
    if (family == "duckdb")
        return {wrap("(CASE WHEN typeof(v) = 'BLOB' THEN octet_length(TRY_CAST(v AS BLOB)) "
                     "ELSE strlen(TRY_CAST(v AS VARCHAR)) END)")};
    return {};
}

std::optional<int64_t> lengthOf(const Value& v) {
    switch (v.kind) {
    case Value::Kind::Int:
        return v.i;
    case Value::Kind::UInt:
        return static_cast<int64_t>(v.u);
    case Value::Kind::Text:
    case Value::Kind::Bytes: {
        int64_t n = 0;
        const auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
        if (r.ec == std::errc() && r.ptr == v.text.data() + v.text.size()) return n;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Replies

namespace {

void writeTexts(ReplyText& out, std::string_view key, const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    out.raw(key).raw('[');
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out.raw(',');
        out.string(texts[i]);
    }
    out.raw(']');
}

}  // namespace

ReplyText QueryReply::encode() && {
    ReplyText head;
    head.raw(R"({"ok":)").boolean(ok);
    writeTexts(head, R"(,"columns":)", columns);
    writeTexts(head, R"(,"columnTypes":)", columnTypes);
    ReplyText out = std::move(rows);
    // Left out when there are none, or a sink received them all.
    if (rowCount == 0 || out.size() == 0) {
        out.truncate(0);
    } else {
        head.raw(R"(,"rows":[)");
        out.raw(']');
    }
    out.prepend(head.view());
    out.raw(R"(,"rowsAffected":)").integer(rowsAffected);
    if (!error.empty()) out.raw(R"(,"error":)").string(error);
    if (truncated) out.raw(R"(,"truncated":true)");
    if (partial) out.raw(R"(,"partial":true)");
    if (cancelled) out.raw(R"(,"cancelled":true)");
    if (inTransaction) out.raw(R"(,"inTransaction":)").boolean(*inTransaction);
    if (sessionReset) out.raw(R"(,"sessionReset":true)");
    if (extraResultSets != 0) out.raw(R"(,"extraResultSets":)").integer(extraResultSets);
    out.raw('}');
    return out;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string trimTerminator(std::string_view family, std::string_view statement) {
    std::string_view s = trimSpace(statement);
    if (family == "oracle") {
        const std::string l = lower(s);
        if (startsWith(l, "begin") || startsWith(l, "declare") || endsWith(l, "end;")) return std::string(s);
    }
    while (!s.empty() &&
           (s.back() == ';' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

bool autoReturnsRows(std::string_view statement) {
    const std::string l = lower(trimSpace(statement));
    for (const std::string_view prefix :
         {"select", "show", "describe", "desc ", "explain", "with", "pragma", "call", "values", "table", "("})
        if (startsWith(l, prefix)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Contexts of the side roads

TimedContext::TimedContext(std::string_view family, std::chrono::milliseconds limit) {
    if (family == "clickhouse") {
        ctx_ = Context::make();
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

ReplyText sqlQuery(int64_t handle, const std::string& statement, int mode, bool stopAtLimit, const RowSink* sink) {
    QueryReply reply;
    const auto conn = sqlLookup(handle);
    if (!conn) {
        reply.error = kNotConnected;
        return std::move(reply).encode();
    }
    std::lock_guard statementLock(conn->mu);
    const std::string text = trimTerminator(conn->engine, statement);
    const bool asQuery = mode == 0 ? false : mode == 2 ? autoReturnsRows(text) : true;

    const auto ctx = Context::make();
    const ArmedCancel armed(*conn, ctx);

    auto session = conn->session(*ctx);
    if (!session) {
        reply.error = redact(session.error().message(), conn->secret);
        return std::move(reply).encode();
    }

    Failure failure;
    if (asQuery) {
        failure = readQuery(*conn, *session.value(), *ctx, text, stopAtLimit, reply, sink);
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
        if (marked || ctx->cancelled()) {
            reply.cancelled = true;
            reply.error = kStopped;
            if (ctx->cancelled() && !conn->checkAlive()) reply.sessionReset = true;
        } else {
            reply.error = redact(failure->message(), conn->secret);
            if (isLost(*failure)) {
                conn->dropSession();
                reply.sessionReset = true;
                reply.error += kLostSentence;
            }
        }
    } else {
        reply.ok = true;
        conn->noteTxKeyword(text);
    }
    reply.inTransaction = conn->txStatus();
    return std::move(reply).encode();
}

namespace {

// A tagged catalog query's registration for its run.
class SideRun {
public:
    SideRun(SqlConn& conn, int64_t tag, const std::shared_ptr<Context>& ctx) : conn_(conn) {
        if (tag == 0) return;
        tagged_ = true;
        at_ = conn_.enterSide(tag, ctx);
    }
    ~SideRun() { finish(); }
    SideRun(const SideRun&) = delete;
    SideRun& operator=(const SideRun&) = delete;
    bool stoppedBefore() const { return tagged_ && !at_; }
    // False when it was stopped meanwhile: the statement is not sent.
    bool noteConnection(DriverConn& driverConn, Context& ctx) {
        return !at_ || conn_.noteSideSession(*at_, driverConn.knownSessionId(ctx));
    }
    // Unregisters, once a kill on its way has ended; true when the tag was stopped.
    bool finish() {
        if (!tagged_) return false;
        stopped_ = !at_ || conn_.leaveSide(*at_);
        tagged_ = false;
        at_.reset();
        return stopped_;
    }

private:
    SqlConn& conn_;
    bool tagged_ = false;
    bool stopped_ = false;
    std::optional<std::list<SqlConn::SideQuery>::iterator> at_;
};

// A connection that a stop was aimed at is closed, never handed back: a cancel request or kill
// still on its way would otherwise stop whatever its next borrower runs.
ReplyText stoppedReply(std::optional<Lease>& held) {
    if (held) held->markBroken();
    QueryReply out;
    out.cancelled = true;
    out.error = kStopped;
    return std::move(out).encode();
}

}  // namespace

ReplyText sqlCatalogQuery(int64_t handle, const std::string& statement, int64_t tag) {
    QueryReply reply;
    const auto conn = sqlLookup(handle);
    if (!conn) {
        reply.error = kNotConnected;
        return std::move(reply).encode();
    }
    TimedContext ctx(conn->engine, kSideQueryLimit);
    // Declared before the registration, so a kill on its way ends before the connection goes back.
    std::optional<Lease> held;
    SideRun side(*conn, tag, ctx.shared());
    if (side.stoppedBefore()) return stoppedReply(held);
    const std::string text = trimTerminator(conn->engine, statement);
    // Another connection of the pool: neither the session's uncommitted changes nor its
    // temporary objects, and no waiting for the statement lock.
    auto lease = conn->db->acquire(*ctx);
    if (!lease) {
        if (side.finish()) return stoppedReply(held);
        reply.error = redact(lease.error().message(), conn->secret);
        return std::move(reply).encode();
    }
    held.emplace(std::move(lease.value()));
    if (!side.noteConnection(held->conn(), *ctx)) return stoppedReply(held);
    auto opened = (*held)->query(*ctx, text);
    if (!opened) {
        if (side.finish()) return stoppedReply(held);
        reply.error = redact(opened.error().message(), conn->secret);
        return std::move(reply).encode();
    }
    RowStream& stream = *opened.value();
    std::vector<Column> columns = stream.columns();
    const Scan scan = scanRows(stream, reply.rows);
    reply.rowCount = scan.rows;
    reply.truncated = scan.truncated;
    stream.close();
    // Stopped while it ran: a statement that the kill ends quietly (MariaDB's SLEEP answers 1) is
    // no answer either.
    if (side.finish()) return stoppedReply(held);
    if (scan.error) {
        reply.partial = scan.rows > 0;
        reply.error = redact(scan.error->message(), conn->secret);
    } else {
        reply.ok = true;
    }
    stream.completeTypes(columns);
    takeColumns(reply, columns);
    return std::move(reply).encode();
}

ReplyText sqlValueBytes(int64_t handle, const std::string& statement) {
    const auto conn = sqlLookup(handle);
    if (!conn) return sqlValueReply(false, {}, 0, false, kNotConnected);
    TimedContext ctx(conn->engine, kSideQueryLimit);
    const std::string text = trimTerminator(conn->engine, statement);
    auto lease = conn->db->acquire(*ctx);
    if (!lease) return sqlValueReply(false, {}, 0, false, redact(lease.error().message(), conn->secret));

    // The length first where the engine can tell it. A statement that the wrapping does not
    // suit (not a query, more than one column, a type without a length) runs as it is.
    bool probed = false;
    Result<std::unique_ptr<RowStream>> opened = Error("");
    for (const auto& probe : lengthFirst(conn->engine, text)) {
        opened = lease.value()->query(*ctx, probe);
        probed = static_cast<bool>(opened);
        if (probed) break;
        if (ctx->cancelled() || isLost(opened.error()) || !lease.value()->usable())
            return sqlValueReply(false, {}, 0, false, redact(opened.error().message(), conn->secret));
    }
    if (!probed) opened = lease.value()->query(*ctx, text);
    if (!opened) return sqlValueReply(false, {}, 0, false, redact(opened.error().message(), conn->secret));
    RowStream& stream = *opened.value();
    std::vector<Value> row;
    if (!stream.next(row) || row.empty() || (probed && row.size() < 2)) {
        const Failure failed = stream.error();
        stream.close();
        if (failed) return sqlValueReply(false, {}, 0, false, redact(failed->message(), conn->secret));
        return sqlValueReply(false, {}, 0, false, "That row is no longer there");
    }
    stream.close();
    if (probed) {
        const auto length = lengthOf(row[0]);
        if (length && *length > kValueLimit) return tooLarge(*length);
        row.erase(row.begin());
    }
    const Value& v = row.front();
    if (v.isNull()) return sqlValueReply(true, {}, 0, true, "");
    const std::string bytes =
        v.kind == Value::Kind::Bytes || v.kind == Value::Kind::Text ? std::move(row.front().text) : renderValue(v);
    const auto length = static_cast<int64_t>(bytes.size());
    // Also where the length was asked first: a server may count it in another encoding.
    if (length > kValueLimit) return tooLarge(length);
    return sqlValueReply(true, bytes, length, false, "");
}

}  // namespace qx::sql

extern "C" QX_API char* QXSQLQuery(int64_t handle, const char* statement, int mode, int stopAtLimit) {
    return qx::guardChar([&] { return qx::sql::sqlQuery(handle, qx::argText(statement), mode, stopAtLimit != 0); });
}

extern "C" QX_API char* QXSQLQueryStreamed(int64_t handle, const char* statement, int mode, int stopAtLimit,
                                           QXRowsSink sink, void* context) {
    return qx::guardChar([&] {
        qx::sql::RowSink rows;
        rows.fn = sink;
        rows.ctx = context;
        return qx::sql::sqlQuery(handle, qx::argText(statement), mode, stopAtLimit != 0, sink ? &rows : nullptr);
    });
}

extern "C" QX_API char* QXSQLCatalogQuery(int64_t handle, const char* statement) {
    return qx::guardChar([&] { return qx::sql::sqlCatalogQuery(handle, qx::argText(statement)); });
}

extern "C" QX_API char* QXSQLCatalogQueryTagged(int64_t handle, const char* statement, int64_t tag) {
    return qx::guardChar([&] {
        if (tag <= 0) {
            // Refused rather than run untagged: its caller counts on being able to stop it.
            qx::sql::QueryReply reply;
            reply.error = "A catalog query's tag must be above zero";
            return std::move(reply).encode();
        }
        return qx::sql::sqlCatalogQuery(handle, qx::argText(statement), tag);
    });
}

extern "C" QX_API char* QXSQLValueBytes(int64_t handle, const char* statement) {
    return qx::guardChar([&] { return qx::sql::sqlValueBytes(handle, qx::argText(statement)); });
}
