#pragma once

// What a statement on a read-only PostgreSQL connection may call. The server's read-only
// transaction stops writes to tables, but not what a function does on its own: signals to other
// sessions, configuration reloads, advisory locks, notifications, file reads, settings. So a
// read-only statement may call only functions the server's catalogue declares immutable or
// stable, plus a few volatile ones that only read or compute; functions that run a statement
// given as text are refused whatever the catalogue says of them.

#include <optional>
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
    // to that name.
    std::optional<std::string> refusal(std::string_view sql, bool backslashInPlainStrings,
                                       std::string* unknown = nullptr) const;

private:
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qx::sql
