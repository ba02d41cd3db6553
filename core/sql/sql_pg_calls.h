#pragma once

// What a statement on a read-only PostgreSQL connection may call. The server's read-only
// transaction stops writes to tables, but not what a function does on its own: signals to other
// sessions, configuration reloads, advisory locks, notifications, file reads, settings. So a
// read-only statement may call only functions the server's catalogue declares immutable or
// stable, plus a few volatile ones that only read or compute; functions that run a statement
// given as text are refused whatever the catalogue says of them.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::sql {

// One function call as the text names it: lower-cased unless it was written in double quotes.
struct PgCall {
    std::string name;
    bool quoted = false;
    // The name may also be a keyword that takes parentheses (JOIN (, GROUPING SETS (): it is a
    // call only when the catalogue knows a function of that name.
    bool maybeKeyword = false;
};

// The function calls of one statement, read the way the server's lexer reads it: '…' with
// backslash escapes only in E'…' (or in every '…' when standard_conforming_strings is off),
// "…" names, $tag$ quotes (never inside a name such as x$a$), nested /* */ and -- comments. A name
// right after AS, "::" or ")" is an alias or a type's modifier, never a call. U&"…" names cannot
// be read without their escapes and come back with an empty name.
std::vector<PgCall> pgCalls(std::string_view sql, bool backslashInPlainStrings);

// The first word of the statement, lower-cased, after white space and comments.
std::string pgFirstWord(std::string_view sql);

// Whether a statement that starts with this word names no function, relation or type: the
// transaction's and the session's own statements, and moves of a cursor already judged.
bool pgTransactionWord(std::string_view first);

// What the server's catalogue says of each function name, read once per connection.
class PgFunctionCatalogue {
public:
    struct Entry {
        bool volatileSomewhere = false;       // an overload in any schema is volatile
        bool volatileOutsideCatalog = false;  // one outside pg_catalog is
    };

    // The query that reads it: name, volatile somewhere, volatile outside pg_catalog.
    static const char* query();
    void add(std::string name, bool volatileSomewhere, bool volatileOutsideCatalog);
    bool empty() const { return entries_.empty(); }

    // Why the statement may not run on a read-only connection, or none when it may. A refusal
    // for a name the catalogue does not hold (a function made since it was read) sets `unknown`
    // to that name. `settled`: the names a reading of the catalogue made after they were first
    // met still did not hold; a keyword that takes parentheses (JOIN (, SET () among them reads
    // as the keyword.
    std::optional<std::string> refusal(std::string_view sql, bool backslashInPlainStrings,
                                       std::string* unknown = nullptr,
                                       const std::set<std::string>* settled = nullptr) const;

private:
    std::unordered_map<std::string, Entry> entries_;
};

// What a statement reaches without naming it: the functions behind the views, aggregates,
// operators, casts, types, row policies and function bodies it names, read from the catalogue a
// step at a time (the server records no dependency on its own functions, so a view's query and a
// body are read as texts). Each step looks up the names read so far that no step looked up yet;
// each row of its answer (a function, a text such as a view's query, a foreign table) is judged,
// and the texts are read for more names. A function is known to be read-only when it is not
// volatile (or one of pg_catalog's volatile readers) and, outside pg_catalog, is built in C or is
// SQL or PL/pgSQL whose body reaches only such functions and runs no statement given as text.
class PgReach {
public:
    PgReach(std::string_view sql, bool backslashInPlainStrings);

    // The next step's names as PostgreSQL text[] literals: calls, other names, operators. None
    // when every name read was looked up, or when the reading refused.
    std::optional<std::array<std::string, 3>> nextStep();
    // One row of a step's answer (the columns of query()); a refusal when it reaches what may not
    // run on a read-only connection.
    std::optional<std::string> take(const std::array<std::string, 7>& row);
    // Why the statement may not run whatever the catalogue says: a name known only by its
    // escapes, too many names, too many steps.
    const std::optional<std::string>& refusal() const { return refusal_; }
    // The prepared statement an EXECUTE runs, by the name pg_prepared_statements holds.
    const std::optional<std::string>& executes() const { return executes_; }
    // Reads the text of the statement EXECUTE runs as one more text of this statement.
    void readPrepared(std::string_view text);

    // Takes $1, $2, $3 (text[]); answers kind ('f' a function, 'g' a callback that takes or
    // gives internal or cstring reached through a type, operator or index method, 'x' a text to
    // read, 'r' a foreign table),
    // name, schema, volatility or relation kind, language, text, settings. `serverVersion` as server_version_num.
    static std::string query(int serverVersion);

private:
    void read(std::string_view text);

    bool backslashes_;
    std::set<std::string> calls_, names_, operators_;
    std::vector<std::string> newCalls_, newNames_, newOperators_;
    int steps_ = 0;
    std::optional<std::string> refusal_;
    std::optional<std::string> executes_;
};

}  // namespace qx::sql
