// SQL statements on an open connection: the statement road (QXSQLQuery) on the pinned session,
// catalog queries and value reads beside it on the rest of the pool, batches of parameterised
// changes in one transaction, and the texts and values they share.
#pragma once

#include "sql/sql_driver.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sql {

// Rows kept per reply, and the largest value a value read hands back.
inline constexpr size_t kRowLimit = 5000;
inline constexpr int64_t kValueLimit = 64LL * 1024 * 1024;
// Bytes of encoded rows one reply holds at most; rows past it are left out as past the row limit.
inline constexpr size_t kReplyBudget = 64u * 1024 * 1024;
// Limit of catalog queries and value reads.
inline constexpr std::chrono::seconds kSideQueryLimit{300};

inline constexpr std::string_view kNotConnected = "Not connected";
inline constexpr std::string_view kStopped = "Stopped";
inline constexpr std::string_view kLostSentence =
    ". The connection was lost and will be re-established on the next statement; any open transaction, SET, or "
    "temporary table is gone";

// ---------------------------------------------------------------------------------------------
// Texts

// White space trimmed at both ends; then, except for an Oracle block (begins with "begin" or
// "declare", or ends with "end;"), every trailing ";", blank, tab, CR and LF is cut.
std::string trimTerminator(std::string_view family, std::string_view statement);

// Whether a statement returns rows, by a plain prefix test of its trimmed lower-cased text.
bool autoReturnsRows(std::string_view statement);

// "?" outside quotes becomes "$n" (postgres), "@pn" (sqlserver) or ":n" (oracle), n counting
// from 1; other engines get the text unchanged. One quote state: ', " or ` opens, the same closes.
std::string rewritePlaceholders(std::string_view family, std::string_view statement);
// The scanner of rewritePlaceholders: each "?" outside quotes becomes with(n), n counting from 1.
std::string replacePlaceholders(std::string_view statement, const std::function<std::string(int)>& with);
// For engines without server-side parameters: each "?" outside quotes becomes the literal of its
// argument (NULL for none); a count that differs from the arguments' is an error.
Result<std::string> inlineArgs(std::string_view statement, const std::vector<Arg>& args,
                               const std::function<std::string(std::string_view)>& literal);

// Whether a failure means the connection is gone: the client said so, or the text says so.
bool isLost(const Error& error);

// The session id of PostgreSQL and MySQL as the kill statements take it: all ASCII digits that
// read as an unsigned 64-bit number; anything else gives none.
std::optional<uint64_t> numericSessionId(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Values

// A value as reply text, given its column's upper-cased type name; none for SQL NULL.
std::optional<std::string> renderTyped(const Value& value, std::string_view typeName);
// A value in its default text form (no column type applies).
std::string renderValue(const Value& value);
// "0x" and two upper-case hex digits a byte up to 24 bytes; "[binary, N bytes]" beyond.
std::string renderBytes(std::string_view bytes);
bool isBinaryType(std::string_view typeName);
bool validUtf8(std::string_view text);
// Shortest text that reads back to the same value, never with an exponent.
std::string formatDouble(double v);
std::string formatFloat(float v);

// How the values of one column are written, decided once from its type name.
struct ColumnForm {
    bool binary = false;  // isBinaryType
    bool array = false;   // a byte string shows as a list of numbers ("ARRAY(...)")
    static ColumnForm of(std::string_view typeName);
};

// A value written into a reply as renderTyped renders it (a JSON string, or null), escaped as
// it goes; false when the text passed `cap` bytes (it then ends in a partial value).
bool writeTyped(ReplyText& out, const Value& value, std::string_view typeName, ColumnForm form, size_t cap);

// Where scanRows hands out the rows it has written so far, whole rows joined by ",", once they
// pass `every` bytes; the text it keeps then holds only the rows not yet handed out. Called on
// the scanning thread under the statement lock.
struct RowSink {
    void (*fn)(void* ctx, const char* rows, size_t length) = nullptr;
    void* ctx = nullptr;
    size_t every = 64 * 1024;
};

struct Scan {
    size_t rows = 0;         // rows written
    bool truncated = false;  // another row existed past the row limit or the byte budget
    Failure error;           // reading stopped on this failure
};

// Reads the current result set into `out` as JSON lists joined by ",": at most `limit` rows, and
// no row that would take the text past `budget` bytes; each value rendered by its column's type.
// With a sink, the budget counts the rows handed out (and the commas between them) as well.
Scan scanRows(RowStream& rows, ReplyText& out, size_t limit = kRowLimit, size_t budget = kReplyBudget,
              const RowSink* sink = nullptr);

// sqlQueryResult, in its key order. The rows stay the text scanRows wrote; encode puts the
// other fields around them in place.
struct QueryReply {
    bool ok = false;
    std::vector<std::string> columns;
    std::vector<std::string> columnTypes;
    ReplyText rows;       // rows joined by ",", those not handed to a sink
    size_t rowCount = 0;  // every row read, those handed out included
    int64_t rowsAffected = 0;
    std::string error;
    bool truncated = false;
    bool partial = false;
    bool cancelled = false;
    std::optional<bool> inTransaction;
    bool sessionReset = false;
    int64_t extraResultSets = 0;

    ReplyText encode() &&;
};

// ---------------------------------------------------------------------------------------------
// The functions behind the C interface.

// mode 0: a command; 2: decided by autoReturnsRows; anything else: a query. A sink receives the
// rows as they are read, and the reply then holds only those it has not received.
ReplyText sqlQuery(int64_t handle, const std::string& statement, int mode, bool stopAtLimit,
                   const RowSink* sink = nullptr);
// A non-zero tag lets sqlCancelCatalog stop it.
ReplyText sqlCatalogQuery(int64_t handle, const std::string& statement, int64_t tag = 0);
// sqlValueResult.
ReplyText sqlValueBytes(int64_t handle, const std::string& statement);
Record sqlExecBatch(int64_t handle, const std::string& statementsJSON);
void sqlCancel(int64_t handle);
void sqlCancelCatalog(int64_t handle, int64_t tag);

// A context for catalog queries and value reads: a deadline, except for ClickHouse, whose
// client gets a context without one that a timer cancels when the limit has passed.
class TimedContext {
public:
    TimedContext(std::string_view family, std::chrono::milliseconds limit);
    ~TimedContext();
    TimedContext(const TimedContext&) = delete;
    TimedContext& operator=(const TimedContext&) = delete;
    Context& operator*() { return *ctx_; }
    Context* operator->() { return ctx_.get(); }
    const std::shared_ptr<Context>& shared() const { return ctx_; }

private:
    std::shared_ptr<Context> ctx_;
    uint64_t timer_ = 0;
};

}  // namespace qx::sql
