// Batches of parameterised changes (the staged edits of the data browser), applied in one
// transaction on the pinned session with optional expected row counts.
#include "guard.h"
#include "qx.h"
#include "sql/sql_exec.h"
#include "text.h"

namespace qx::sql {

namespace {

// One decoded list item. A params entry without a value stands for SQL NULL, and an empty expect
// accepts whatever row count comes back. For instance {"sql": "UPDATE t SET a = ? WHERE id = ?",
// "params": ["x", 7], "expect": 1} gives the parameters "x" and "7" and an expected count of 1.
struct BatchStatement {
    std::string sql;
    std::vector<Arg> params;
    std::optional<int64_t> expect;
};

using text::lower;

// nlohmann's text without its "[json.exception.parse_error.101] " tag.
std::string decoderText(const std::exception& e) {
    std::string text = e.what();
    if (!text.empty() && text.front() == '[') {
        // Both the leading "[" and a "] " must be there before anything is cut; otherwise the
        // message passes through whole.
        const auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// Decodes the entire list before the caller touches the database, so a bad third statement means
// the first two never run. Messages count statements from 1, while failedIndex in the reply counts
// from 0.
Result<std::vector<BatchStatement>> decodeBatch(const std::string& text) {
    using Json = nlohmann::json;
    const auto malformed = [](const std::string& why) { return Error("malformed batch: " + why); };
    Json list;
    try {
        list = Json::parse(text);
    } catch (const Json::exception& e) {
        return malformed(decoderText(e));
    }
    if (!list.is_array()) return malformed(std::string("expected a list of statements, not ") + list.type_name());
    std::vector<BatchStatement> out;
    for (size_t n = 0; n < list.size(); ++n) {
        const Json& item = list[n];
        const std::string which = "statement " + std::to_string(n + 1);
        if (!item.is_object()) return malformed(which + " is " + item.type_name() + ", not an object");
        BatchStatement st;
        // Keys match in any letter case; unknown keys are ignored.
        for (const auto& [key, value] : item.items()) {
            const std::string k = lower(key);
            if (k == "sql") {
                if (value.is_null()) continue;
                if (!value.is_string()) return malformed(which + ": sql is " + value.type_name() + ", not text");
                st.sql = value.get<std::string>();
            } else if (k == "params") {
                // "Params" and "params" are distinct JSON keys that both land here; clearing first
                // makes the later one replace the earlier instead of appending to it.
                st.params.clear();
                if (value.is_null()) continue;
                if (!value.is_array()) return malformed(which + ": params is " + value.type_name() + ", not a list");
                for (const Json& p : value) {
                    if (p.is_null())
                        st.params.emplace_back(std::nullopt);
                    else if (p.is_string())
                        st.params.emplace_back(p.get<std::string>());
                    else if (p.is_number() || p.is_boolean())
                        st.params.emplace_back(p.dump());  // passed as its text
                    else
                        return malformed(which + ": a parameter is " + p.type_name() + ", not text or null");
                }
            } else if (k == "expect") {
                if (value.is_null()) {
                    st.expect.reset();
                } else if (value.is_number_integer()) {
                    // The parser keeps non-negative integers as unsigned, so 9223372036854775808
                    // would turn negative in the int64_t conversion below. A number such as 3.0 is
                    // a float and is turned away by the last branch.
                    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX))
                        return malformed(which + ": expect is out of range");
                    st.expect = value.get<int64_t>();
                } else {
                    return malformed(which + ": expect is " + value.type_name() + ", not a whole number");
                }
            }
        }
        out.push_back(std::move(st));
    }
    return out;
}

// sqlBatchResult, in its key order.
struct BatchReply {
    bool ok = false;
    std::vector<int64_t> affected;
    std::string error;
    std::optional<int64_t> failedIndex;
    // Stays empty on the paths that return before a session was obtained.
    std::optional<bool> inTransaction;
    bool sessionReset = false;

    Record record() const {
        Record r;
        r.add("ok", ok)
            .addNonEmpty("affected", affected)
            .addNonEmpty("error", error)
            .addIfPresent("failedIndex", failedIndex)
            .addIfPresent("inTransaction", inTransaction)
            .addNonEmpty("sessionReset", sessionReset);
        return r;
    }
};

// Engines without transactions, where a batch's earlier statements stay applied.
bool withoutTransactions(std::string_view family) { return family == "clickhouse" || family == "athena"; }

// Rolling back after a failure gets a context of its own: the statement's may be cancelled.
void rollbackQuietly(DriverConn& session) {
    // The time limit matters because the caller still holds the connection's lock. The result is
    // dropped so that the failure which led here remains the one reported.
    const auto ctx = Context::withTimeout(std::chrono::seconds(30));
    (void)session.rollback(*ctx);
}

}  // namespace

// Calls with(1), with(2) and so on, left to right, for each "?" outside quotes, and never rescans
// what it returns. A doubled quote needs no case of its own: in 'it''s ?' the second quote closes
// and the third reopens, so the "?" is still inside.
std::string replacePlaceholders(std::string_view statement, const std::function<std::string(int)>& with) {
    // Byte by byte is UTF-8 aware here: quotes and "?" are ASCII, which never occurs inside a
    // multi-byte character.
    std::string out;
    out.reserve(statement.size() + 8);
    char quote = 0;
    int n = 0;
    for (const char c : statement) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += with(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Because substitution is a single pass, a "?" inside an argument is left alone: "a = ? AND b = ?"
// with "x?" and a missing value becomes a = 'x?' AND b = NULL, given a literal function that adds
// single quotes.
Result<std::string> inlineArgs(std::string_view statement, const std::vector<Arg>& args,
                               const std::function<std::string(std::string_view)>& literal) {
    int wanted = 0;
    std::string text = replacePlaceholders(statement, [&](int n) {
        wanted = n;
        // Counting goes on past the last argument so the error can give the full total; the
        // incomplete text is then discarded.
        if (static_cast<size_t>(n) > args.size()) return std::string();
        const Arg& a = args[static_cast<size_t>(n - 1)];
        return a ? literal(*a) : std::string("NULL");
    });
    // wanted ends as the number of the last placeholder, or 0 without one, so this catches too few
    // and too many arguments alike.
    if (wanted != static_cast<int>(args.size()))
        return Error("sql: expected " + std::to_string(wanted) + " arguments, got " + std::to_string(args.size()));
    return text;
}

// For postgres "a = ? AND b = ?" becomes "a = $1 AND b = $2", and for oracle ":1" and ":2". Other
// families get the statement back unchanged, with "?" left for their driver to handle.
std::string rewritePlaceholders(std::string_view family, std::string_view statement) {
    std::string_view prefix;
    if (family == "postgres")
        prefix = "$";
    else if (family == "sqlserver")
        prefix = "@p";
    else if (family == "oracle")
        prefix = ":";
    else
        return std::string(statement);
    return replacePlaceholders(statement, [&](int n) { return std::string(prefix) + std::to_string(n); });
}

Record sqlExecBatch(int64_t handle, const std::string& statementsJSON) {
    BatchReply reply;
    const auto conn = sqlLookup(handle);
    if (!conn) {
        reply.error = kNotConnected;
        return reply.record();
    }
    // Decoding comes before the lock, so a malformed or empty batch is answered without waiting
    // for a running statement or opening a session.
    auto decoded = decodeBatch(statementsJSON);
    if (!decoded) {
        reply.error = decoded.error().message();
        return reply.record();
    }
    const auto& statements = decoded.value();
    if (statements.empty()) {
        reply.ok = true;
        return reply.record();
    }

    // Held until return, which keeps other holders of this mutex from running statements between
    // begin and commit or rollback.
    std::lock_guard statementLock(conn->mu);
    const auto ctx = Context::make();
    const ArmedCancel armed(*conn, ctx);

    auto session = conn->session(*ctx);
    if (!session) {
        reply.error = redact(session.error().message(), conn->secret);
        return reply.record();
    }
    DriverConn& sess = *session.value();
    if (conn->txStatus()) {
        reply.error =
            "a transaction is open on this connection; COMMIT or ROLLBACK it first, or applying these changes would "
            "commit it too";
        reply.inTransaction = true;
        return reply.record();
    }

    // Builds the reply for a driver failure; index is empty when begin or commit failed, as no
    // single statement is to blame. A stop by the user outranks the driver's message, and its text
    // replaces everything written to error before it.
    const auto fail = [&](const Error& failure, std::optional<int64_t> index) {
        reply.ok = false;
        reply.affected.clear();  // counts go out only with an expectation that did not hold
        reply.error = redact(failure.message(), conn->secret);
        if (withoutTransactions(conn->engine) && index && *index > 0)
            reply.error += "; the statements before it were applied (this engine has no transactions)";
        reply.failedIndex = index;
        const bool marked = conn->takeInterrupted();
        if (marked || ctx->cancelled()) {
            reply.error = kStopped;
            if (ctx->cancelled() && !conn->checkAlive()) reply.sessionReset = true;
        } else if (isLost(failure)) {
            conn->dropSession();
            reply.sessionReset = true;
        }
        reply.inTransaction = conn->txStatus();
        return reply.record();
    };

    if (Failure began = sess.begin(*ctx)) return fail(*began, std::nullopt);
    for (size_t i = 0; i < statements.size(); ++i) {
        const BatchStatement& st = statements[i];
        // SQL Server's ODBC driver binds "?" by position itself.
        const std::string text = conn->engine == "sqlserver" ? st.sql : rewritePlaceholders(conn->engine, st.sql);
        auto done = sess.execArgs(*ctx, text, st.params);
        if (!done) {
            // Must come before fail, which may drop the session that sess refers to and which
            // reads the transaction state for the reply.
            rollbackQuietly(sess);
            return fail(done.error(), static_cast<int64_t>(i));
        }
        const int64_t count = done.value();
        // Recorded before the check, so the count that missed its expectation is in the list too.
        reply.affected.push_back(count);
        // If the second statement expects 1 row and changes 0 after a first that changed 1, the
        // reply has affected [1, 0] and failedIndex 1. This path does not use fail, which would
        // clear those counts. The ClickHouse driver reports 0 for every successful statement, so
        // only an expect of 0 or none holds there.
        if (st.expect && *st.expect != count) {
            rollbackQuietly(sess);
            reply.error = "statement " + std::to_string(i + 1) + " changed " + std::to_string(count) +
                          " rows, expected " + std::to_string(*st.expect) +
                          (withoutTransactions(conn->engine)
                               ? "; it and the statements before it were applied (this engine has no transactions)"
                               : "; nothing was applied");
            reply.failedIndex = static_cast<int64_t>(i);
            reply.inTransaction = conn->txStatus();
            return reply.record();
        }
    }
    if (Failure committed = sess.commit(*ctx)) return fail(*committed, std::nullopt);
    // Set only once commit has succeeded; affected then holds one count per statement, in order.
    reply.ok = true;
    reply.inTransaction = conn->txStatus();
    return reply.record();
}

}  // namespace qx::sql

// The argument is converted inside the lambda, so the guard covers that step as well as the batch.
extern "C" QX_API char* QXSQLExecBatch(int64_t handle, const char* statementsJSON) {
    return qx::guardChar([&] { return qx::sql::sqlExecBatch(handle, qx::argText(statementsJSON)); });
}
