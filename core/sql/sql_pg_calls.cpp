/*
 * Reads the text of a PostgreSQL statement and gives a reason to refuse it on a read-only
 * connection, or none. One scanner, pgc_scan, feeds all the checks with the calls, the top-level
 * words and a flat token list. PgFunctionCatalogue judges a statement by its leading words and by
 * the volatility of the functions it calls, so the rows of its query have to go through add first.
 * PgReach goes deeper in rounds: nextStep hands out new names as parameters for its query, take
 * judges a returned row and reads bodies and view texts for more names, until none are left or a
 * refusal is set.
 */
#include "sql/sql_pg_calls.h"

#include <algorithm>
#include <initializer_list>

namespace qx::sql {

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name such as "größe" stays one word without
// being decoded.
bool pgc_identStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

// "$" may continue a name but not start one: "a$1" is one word, while "$1" alone is a parameter.
// pgc_scan relies on that difference.
bool pgc_identPart(unsigned char c) { return pgc_identStart(c) || (c >= '0' && c <= '9') || c == '$'; }

bool pgc_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool pgc_spaceChar(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Changes ASCII letters only and keeps other bytes, so UTF-8 sequences stay whole. The word tables
// here are ASCII, so this is enough to match them.
std::string pgc_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The comparison is exact: the word must already be in lower case, as the tables are.
bool pgc_among(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Reserved and column-name keywords: unquoted and unqualified they never name a function, so
// "IN (", "VALUES (", "EXISTS (", "COALESCE (", "VARCHAR (" are no calls.
bool pgc_neverAFunction(std::string_view w) {
    // The list holds for a bare word. pgc_scan does not apply it to a quoted or qualified name, so
    // "substring(x, 1)" is no call while "pg_catalog.substring(x, 1)" is one. PgReach::read uses
    // it to leave such words out of the names it looks up.
    return pgc_among(w, {"all",
                         "analyse",
                         "analyze",
                         "and",
                         "any",
                         "array",
                         "as",
                         "asc",
                         "asymmetric",
                         "both",
                         "case",
                         "cast",
                         "check",
                         "collate",
                         "column",
                         "constraint",
                         "create",
                         "current_catalog",
                         "current_date",
                         "current_role",
                         "current_time",
                         "current_timestamp",
                         "current_user",
                         "default",
                         "deferrable",
                         "desc",
                         "distinct",
                         "do",
                         "else",
                         "end",
                         "except",
                         "false",
                         "fetch",
                         "for",
                         "foreign",
                         "from",
                         "grant",
                         "group",
                         "having",
                         "in",
                         "initially",
                         "intersect",
                         "into",
                         "lateral",
                         "leading",
                         "limit",
                         "localtime",
                         "localtimestamp",
                         "not",
                         "null",
                         "offset",
                         "on",
                         "only",
                         "or",
                         "order",
                         "placing",
                         "primary",
                         "references",
                         "returning",
                         "select",
                         "session_user",
                         "some",
                         "symmetric",
                         "table",
                         "then",
                         "to",
                         "trailing",
                         "true",
                         "union",
                         "unique",
                         "user",
                         "using",
                         "variadic",
                         "when",
                         "where",
                         "window",
                         "with",
                         "between",
                         "bigint",
                         "bit",
                         "boolean",
                         "char",
                         "character",
                         "coalesce",
                         "dec",
                         "decimal",
                         "exists",
                         "extract",
                         "float",
                         "greatest",
                         "grouping",
                         "inout",
                         "int",
                         "integer",
                         "interval",
                         "least",
                         "national",
                         "nchar",
                         "none",
                         "normalize",
                         "nullif",
                         "numeric",
                         "out",
                         "overlay",
                         "position",
                         "precision",
                         "real",
                         "row",
                         "setof",
                         "smallint",
                         "substring",
                         "time",
                         "timestamp",
                         "treat",
                         "trim",
                         "values",
                         "varchar",
                         "xmlattributes",
                         "xmlconcat",
                         "xmlelement",
                         "xmlexists",
                         "xmlforest",
                         "xmlnamespaces",
                         "xmlparse",
                         "xmlpi",
                         "xmlroot",
                         "xmlserialize",
                         "xmltable"});
}

// Keywords that take parentheses yet may also name a function.
bool pgc_maybeKeyword(std::string_view w) {
    // A match does not drop the call, it flags it: "left(name, 3)" is recorded as a call of left.
    // The flag matters in PgFunctionCatalogue::refusal when the catalogue lacks the name, as it
    // may with "over (" in a window clause.
    return pgc_among(w, {"authorization", "binary",     "collation", "concurrently", "cross",        "current_schema",
                         "freeze",        "full",       "ilike",     "inner",        "is",           "isnull",
                         "join",          "left",       "like",      "natural",      "notnull",      "outer",
                         "overlaps",      "right",      "similar",   "tablesample",  "verbose",      "sets",
                         "cube",          "rollup",     "over",      "filter",       "varying",      "zone",
                         "operator",      "ordinality", "columns",   "passing",      "materialized", "search",
                         "cycle",         "include",    "partition", "range",        "rows",         "groups",
                         "exclude",       "ties",       "nothing",   "conflict",     "key",          "copy",
                         "explain",       "set",        "vacuum",    "cluster",      "reindex"});
}

// Words after which a name with parentheses is a relation, a prepared statement or a sampling
// method, not a call.
bool pgc_namesWhatFollows(std::string_view w) {
    // In "from f() as t(a, b)" the t is an alias because it follows "as". The effect reaches just
    // the next token, which replaces the state; "recursive" is listed so that "with recursive
    // t(n)" sets it again.
    return pgc_among(w, {"as", "execute", "prepare", "with", "recursive", "copy", "into", "references", "tablesample"});
}

// Functions that run a statement given as text (or on another server): what they run cannot be
// checked here.
// The *_to_xml functions of a table, schema or database read relations the text names only in a
// string, or not at all.
bool pgc_runsStatementText(std::string_view name) {
    // The prefix test also covers longer names such as dblink_exec. On a name shorter than six
    // characters substr returns the whole name, so it cannot throw.
    return pgc_among(name, {"ts_stat", "ts_rewrite", "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema",
                            "cursor_to_xml", "cursor_to_xmlschema", "table_to_xml", "table_to_xml_and_xmlschema",
                            "schema_to_xml", "schema_to_xml_and_xmlschema", "database_to_xml",
                            "database_to_xml_and_xmlschema"}) ||
           name.substr(0, 6) == "dblink";
}

// Declared stable, yet each call gives the transaction an id of its own, which other sessions see
// as one more transaction.
bool pgc_assignsTransactionId(std::string_view name) { return pgc_among(name, {"txid_current", "pg_current_xact_id"}); }

// Volatile functions of pg_catalog that only read or compute: a new value, the time, a size.
bool pgc_readsOnly(std::string_view name) {
    // Being listed excuses a name only for functions in pg_catalog. Both callers check the schema
    // as well, because a function made by a user may bear the same name.
    return pgc_among(name, {"random",
                            "random_normal",
                            "clock_timestamp",
                            "timeofday",
                            "gen_random_uuid",
                            "currval",
                            "lastval",
                            "pg_relation_size",
                            "pg_total_relation_size",
                            "pg_table_size",
                            "pg_indexes_size",
                            "pg_database_size",
                            "pg_tablespace_size",
                            "pg_current_wal_lsn",
                            "pg_current_wal_insert_lsn",
                            "pg_current_wal_flush_lsn",
                            "pg_current_xact_id_if_assigned",
                            "txid_current_if_assigned",
                            "pg_lock_status",
                            "pg_blocking_pids",
                            "pg_safe_snapshot_blocking_pids",
                            "pg_stat_get_activity",
                            "pg_backend_pid",
                            "pg_partition_tree",
                            "pg_partition_ancestors",
                            "loread",
                            "lo_get",
                            "lo_open",
                            "lo_close",
                            "lo_lseek",
                            "lo_lseek64",
                            "lo_tell",
                            "lo_tell64"});
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. It starts with a comma because it is appended to a reason.
const std::string& pgc_tail() {
    static const std::string tail = ", and this connection is read-only. Change Access in the connection editor to "
                                    "allow writes.";
    return tail;
}

// What stood last, as far as it decides whether a name before "(" is a call. nameFollows,
// closeParen and cast rule a call out, and dot lets a keyword be a function name.
enum class PgcPrev { none, word, nameFollows, closeParen, dot, cast, other };

struct PgcToken {
    // 'w' a word (lower-cased), 'q' a name in quotes, 'u' a U&"…" name (known only by its
    // escapes), 's' a string's contents, 'n' a number,
    // 'o' a run of operator characters, '(' ')' ',' and '.' as they are, '?' anything else.
    char kind;
    std::string text;
    // The parentheses open around the token. A "(" and its ")" carry the depth outside them: in
    // "f(a)" the f, "(" and ")" have 0 and a has 1.
    int depth;
};

// Three results of one pass, in the order of the text. Quoted names reach tokens but not topWords,
// so a column "program" in quotes is not taken for the keyword of COPY.
struct PgcScan {
    std::vector<PgCall> calls;
    std::vector<std::string> topWords;  // unquoted words at depth 0, lower-cased
    std::vector<PgcToken> tokens;
};

// ":" is missing on purpose of the scan: "::" has a branch of its own there, and a single ":"
// becomes a '?' token.
bool pgc_operatorChar(unsigned char c) {
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '<':
    case '>':
    case '=':
    case '~':
    case '!':
    case '@':
    case '#':
    case '%':
    case '^':
    case '&':
    case '|':
    case '`':
    case '?':
        return true;
    default:
        return false;
    }
}

// One pass from left to right. Each branch consumes at least one character, so the loop ends, and
// a string or comment without an end runs to n. backslashInPlainStrings decides where a plain
// string closes: with it, 'a\' b' is one string; without it, the string closes right after the
// backslash and b is read as SQL.
PgcScan pgc_scan(std::string_view s, bool backslashInPlainStrings) {
    PgcScan out;
    const size_t n = s.size();
    size_t i = 0;
    int depth = 0;
    PgcPrev prev = PgcPrev::none;
    // A name read, waiting for what follows it: a "(" makes it a call.
    struct Pending {
        std::string name;
        bool quoted = false;
        // What stood before the name, saved here because prev already describes the name itself
        // when the "(" arrives.
        PgcPrev before = PgcPrev::none;
    };
    std::optional<Pending> pending;
    // Returns the position after the closing quote, or n if there is none. A doubled quote stays
    // inside, so 'a''b' is one stretch that ends after the quote behind b.
    const auto quoted = [&](size_t open, char quote, bool escapes) {
        size_t j = open + 1;
        while (j < n) {
            if (escapes && s[j] == '\\') {
                // This may step past n when a backslash is the last character; the loop then ends
                // and n is returned.
                j += 2;
                continue;
            }
            if (s[j] == quote) {
                if (j + 1 < n && s[j + 1] == quote) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    };
    const auto token = [&](PgcPrev p) {
        pending.reset();
        prev = p;
    };
    // Stores the depth as it is at this moment, so its place before or after a change of depth
    // matters.
    const auto note = [&](char kind, std::string text) {
        out.tokens.push_back(PgcToken{kind, std::move(text), depth});
    };
    // The contents of a quoted stretch from open to end, its doubled quotes read as one.
    const auto contents = [&](size_t open, size_t end) {
        std::string text;
        const char quote = s[open];
        // The condition leaves out the closing quote but keeps the last character of an
        // unterminated string. 'a''b' gives a'b; backslash escapes stay as written.
        for (size_t k = open + 1; k < end && !(k + 1 == end && s[k] == quote); ++k) {
            text += s[k];
            if (s[k] == quote && k + 1 < end && s[k + 1] == quote) ++k;
        }
        return text;
    };
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (pgc_spaceChar(c)) {
            ++i;
            continue;
        }
        // Tested before operators, since "-" is an operator character too. The line end is left
        // for the branch for spaces.
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int nest = 1;
            i += 2;
            while (i < n && nest > 0) {
                if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
                    ++nest;
                    i += 2;
                } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                    --nest;
                    i += 2;
                } else {
                    ++i;
                }
            }
            continue;
        }
        if (c == '(') {
            if (pending) {
                const Pending p = *pending;
                // Here the parentheses hold a column list or a type's length, as in "with t(a)",
                // "f() t(a, b)" and "x::mytype(3)", so the name is not called.
                const bool alias =
                    p.before == PgcPrev::nameFollows || p.before == PgcPrev::closeParen || p.before == PgcPrev::cast;
                // A bare keyword, as in "in (", is dropped; after a dot or in quotes the same word
                // is a name and the call is kept.
                if (!alias && !(p.before != PgcPrev::dot && !p.quoted && pgc_neverAFunction(p.name)))
                    out.calls.push_back(
                        PgCall{p.name, p.quoted, p.before != PgcPrev::dot && !p.quoted && pgc_maybeKeyword(p.name)});
            }
            // Noted before the depth goes up, just as ")" is noted after it goes down, so that
            // both carry the same depth. pgc_explain finds the end of its options by this.
            note('(', "(");
            ++depth;
            token(PgcPrev::other);
            ++i;
            continue;
        }
        if (c == ')') {
            // A stray ")" leaves the depth at 0 instead of making it negative, so the words after
            // it still count as top level.
            if (depth > 0) --depth;
            note(')', ")");
            token(PgcPrev::closeParen);
            ++i;
            continue;
        }
        if (c == '\'') {
            const size_t end = quoted(i, '\'', backslashInPlainStrings);
            note('s', contents(i, end));
            i = end;
            token(PgcPrev::other);
            continue;
        }
        if (c == '"') {
            const size_t end = quoted(i, '"', false);
            std::string name;
            // Of two quotes in a row the first is copied and the second skipped: "a""b" becomes
            // a"b. The case is kept, unlike that of a bare word.
            for (size_t k = i + 1; k + 1 < end; ++k) {
                name += s[k];
                if (s[k] == '"') ++k;
            }
            note('q', name);
            // Must be read before token() overwrites prev. The branches for U& names and bare
            // words keep the same order.
            const PgcPrev before = prev;
            token(PgcPrev::word);
            pending = Pending{std::move(name), true, before};
            i = end;
            continue;
        }
        if (c == '$') {
            size_t j = i + 1;
            // A parameter such as $1 leaves no token, but it still clears the pending name.
            if (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) {
                while (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) ++j;
                token(PgcPrev::other);
                i = j;
                continue;
            }
            // Reads the tag of a dollar-quoted string; "$$" has an empty one. pgc_identPart
            // accepts "$", so the separate test is needed to stop at the end of the tag.
            if (j < n && pgc_identStart(static_cast<unsigned char>(s[j])))
                while (j < n && s[j] != '$' && pgc_identPart(static_cast<unsigned char>(s[j]))) ++j;
            if (j < n && s[j] == '$') {
                const std::string_view tag = s.substr(i, j + 1 - i);
                // Searches for the whole tag, so a string opened by $a$ runs past any $b$ to the
                // next $a$. Nothing inside is unescaped, and without a closing tag the rest of the
                // text is the string.
                const size_t close = s.find(tag, j + 1);
                note('s', std::string(s.substr(j + 1, close == std::string_view::npos ? n - j - 1 : close - j - 1)));
                i = close == std::string_view::npos ? n : close + tag.size();
                token(PgcPrev::other);
                continue;
            }
            token(PgcPrev::other);
            ++i;
            continue;
        }
        // A dot before a digit starts a number, so ".5" must be caught here, ahead of the branch
        // that reads a dot as a qualifier.
        if (pgc_digit(c) || (c == '.' && i + 1 < n && pgc_digit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            while (j < n && (pgc_digit(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '_')) ++j;
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                size_t k = j + 1;
                // The exponent belongs to the number only if a digit follows: "1e-5" is one
                // number, while "1em" gives the number 1 and the word em.
                if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < n && pgc_digit(static_cast<unsigned char>(s[k]))) {
                    j = k;
                    while (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
            note('n', std::string(s.substr(i, j - i)));
            token(PgcPrev::other);
            i = j;
            continue;
        }
        if (pgc_identStart(c)) {
            size_t j = i + 1;
            while (j < n && pgc_identPart(static_cast<unsigned char>(s[j]))) ++j;
            const std::string_view raw = s.substr(i, j - i);
            const bool one = raw.size() == 1;
            // E'…' escapes backslashes; B'…', X'…', N'…' read as plain strings.
            if (one && j < n && s[j] == '\'' && pgc_among(pgc_lowered(raw), {"e", "b", "x", "n"})) {
                const bool e = raw[0] == 'e' || raw[0] == 'E';
                // The letter is a prefix only when it touches the quote; in "e 'x'" it is a word
                // of its own. The stretch starts at j, so the letter does not get into the
                // contents.
                const size_t end = quoted(j, '\'', e || backslashInPlainStrings);
                note('s', contents(j, end));
                i = end;
                token(PgcPrev::other);
                continue;
            }
            // U&'…' and U&"…": a string, or a name known only by its escapes.
            if (one && (raw[0] == 'u' || raw[0] == 'U') && j + 1 < n && s[j] == '&' &&
                (s[j + 1] == '\'' || s[j + 1] == '"')) {
                const size_t end = quoted(j + 1, s[j + 1], false);
                // The token carries no text in either case, since the escapes are not decoded
                // here.
                note(s[j + 1] == '"' ? 'u' : 's', std::string());
                if (s[j + 1] == '"') {
                    const PgcPrev before = prev;
                    token(PgcPrev::word);
                    // The raw spelling, with U& and the quotes, stands for the name. PgReach::read
                    // refuses on the 'u' token itself and does not need the decoded name.
                    pending = Pending{std::string(s.substr(i, end - i)), true, before};
                } else {
                    token(PgcPrev::other);
                }
                i = end;
                continue;
            }
            std::string word = pgc_lowered(raw);
            note('w', word);
            if (depth == 0) out.topWords.push_back(word);
            const PgcPrev before = prev;
            token(pgc_namesWhatFollows(word) ? PgcPrev::nameFollows : PgcPrev::word);
            // Keywords become pending like any other word; the branch for "(" decides whether one
            // can be a call.
            pending = Pending{std::move(word), false, before};
            i = j;
            continue;
        }
        // Read as one token so that the type after it is known as the target of a cast, not as a
        // function.
        if (c == ':' && i + 1 < n && s[i + 1] == ':') {
            note('?', "::");
            token(PgcPrev::cast);
            i += 2;
            continue;
        }
        if (c == '.') {
            note('.', ".");
            token(PgcPrev::dot);
            ++i;
            continue;
        }
        if (pgc_operatorChar(c)) {
            size_t j = i + 1;
            while (j < n && pgc_operatorChar(static_cast<unsigned char>(s[j])) &&
                   !(j + 1 < n && ((s[j] == '-' && s[j + 1] == '-') || (s[j] == '/' && s[j + 1] == '*'))))
                ++j;
            note('o', std::string(s.substr(i, j - i)));
            token(PgcPrev::other);
            i = j;
            continue;
        }
        // What no other branch took, such as ";", "[" or a single ":", is noted one byte at a
        // time.
        note(c == ',' ? ',' : '?', std::string(1, static_cast<char>(c)));
        token(PgcPrev::other);
        ++i;
    }
    return out;
}

// Whether an EXPLAIN (tokens[0]) runs the statement it explains, its options read as the server
// reads them: ANALYZE (or ANALYSE) in the old form, or in parentheses, in quotes or not, in any
// case, on unless its value is off, false or 0. An option that cannot be read counts as on.
// `statement` is where the explained statement starts.
struct PgcExplain {
    bool runs = false;
    // An index into the tokens. It can lie at or past their end when nothing follows the options,
    // so it has to be checked before use.
    size_t statement = 1;
};

// Takes t[0] to be the word "explain" without looking at it and starts at t[1].
PgcExplain pgc_explain(const std::vector<PgcToken>& t) {
    PgcExplain out;
    size_t i = 1;
    // False past the end of the tokens, which is also what stops the two loops for the old form
    // below.
    const auto named = [&](size_t k, std::initializer_list<std::string_view> names) {
        return k < t.size() && (t[k].kind == 'w' || t[k].kind == 'q') && pgc_among(pgc_lowered(t[k].text), names);
    };
    if (i < t.size() && t[i].kind == '(') {
        const int depth = t[i].depth;
        ++i;
        while (i < t.size() && !(t[i].kind == ')' && t[i].depth == depth)) {
            // Moves to the comma or the closing parenthesis that ends this option. A comma nested
            // deeper belongs to the option's value and does not end it.
            size_t end = i;
            while (end < t.size() && !(t[end].kind == ')' && t[end].depth == depth) &&
                   !(t[end].kind == ',' && t[end].depth == depth + 1))
                ++end;
            // A name known only by its escapes might spell "analyze", so it is treated as if it
            // did.
            if (t[i].kind == 'u' || named(i, {"analyze", "analyse"})) {
                // Stays true when the value is not a single number, word or string.
                bool on = true;
                if (end == i + 1) {
                    on = true;
                } else if (end == i + 2 && t[i + 1].kind == 'n') {
                    on = t[i + 1].text != "0";
                } else if (end == i + 2 && (t[i + 1].kind == 'w' || t[i + 1].kind == 'q' || t[i + 1].kind == 's')) {
                    on = !pgc_among(pgc_lowered(t[i + 1].text), {"off", "false"});
                }
                // One option that is on settles it: in "(analyze, analyze off)" the second does
                // not undo the first.
                out.runs = out.runs || on;
            }
            // In "explain (analyze off, buffers) select 1" the first option is tokens 2 and 3 and
            // ends at the comma, 4. The next starts at 5 and ends at ")", 6, so the statement
            // starts at 7.
            i = end < t.size() && t[end].kind == ',' ? end + 1 : end;
        }
        out.statement = i + 1;
        return out;
    }
    // In the old form "analyze" comes before "verbose", so the two loops run in that order.
    while (named(i, {"analyze", "analyse"})) {
        out.runs = true;
        ++i;
    }
    while (named(i, {"verbose"})) ++i;
    out.statement = i;
    return out;
}

// Why an EXPLAIN may not run: with ANALYZE it runs the statement, which must then be a plain
// read (the server's read-only transaction lets CREATE TABLE AS and SELECT INTO through there).
std::optional<std::string> pgc_explainRefusal(const std::vector<PgcToken>& t) {
    const PgcExplain e = pgc_explain(t);
    // Without ANALYZE there is nothing to refuse here, yet PgFunctionCatalogue::refusal still goes
    // on to check the calls in the text.
    if (!e.runs) return std::nullopt;
    // A leading "(" is accepted as the start of a query in parentheses. If no statement follows
    // the options, the result is false and the EXPLAIN is refused.
    bool plain =
        e.statement < t.size() &&
        (t[e.statement].kind == '(' ||
         (t[e.statement].kind == 'w' && pgc_among(t[e.statement].text, {"select", "values", "table", "with"})));
    // INTO is looked for at every depth, as it would make the query write a table. A quoted "into"
    // is a 'q' token and does not match.
    for (size_t k = e.statement; plain && k < t.size(); ++k)
        if (t[k].kind == 'w' && t[k].text == "into") plain = false;
    if (plain) return std::nullopt;
    return std::string("\"explain analyze\" runs the statement it explains, which is not a plain read");
}

}  // namespace

// The calls come in the order of the text, and a function called twice is listed twice.
std::vector<PgCall> pgCalls(std::string_view sql, bool backslashInPlainStrings) {
    return pgc_scan(sql, backslashInPlainStrings).calls;
}

std::string pgFirstWord(std::string_view sql) {
    const PgcScan s = pgc_scan(sql, false);
    return s.topWords.empty() ? std::string() : s.topWords.front();
}

bool pgTransactionWord(std::string_view first) {
    // Expects lower case, as pgFirstWord returns it; "BEGIN" would not match.
    return pgc_among(first, {"begin", "start", "commit", "rollback", "end", "abort", "savepoint", "release", "set",
                             "reset", "show", "fetch", "move", "close", "listen", "unlisten", "deallocate", "discard"});
}

const char* PgFunctionCatalogue::query() {
    // Returns one row per name, its columns in the order of add's parameters. bool_or merges the
    // overloads and schemas: one volatile version makes the whole name volatile. Operators are
    // written as OPERATOR(pg_catalog.…) so that the search path cannot put another one in their
    // place.
    return "SELECT p.proname, pg_catalog.bool_or(p.provolatile OPERATOR(pg_catalog.=) 'v'), "
           "pg_catalog.bool_or(p.provolatile OPERATOR(pg_catalog.=) 'v' AND n.nspname OPERATOR(pg_catalog.<>) "
           "'pg_catalog') FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) "
           "p.pronamespace GROUP BY p.proname";
}

void PgFunctionCatalogue::add(std::string name, bool volatileSomewhere, bool volatileOutsideCatalog) {
    // The flags can be turned on but not off again, so several rows for one name add up in any
    // order.
    Entry& e = entries_[std::move(name)];
    e.volatileSomewhere = e.volatileSomewhere || volatileSomewhere;
    e.volatileOutsideCatalog = e.volatileOutsideCatalog || volatileOutsideCatalog;
}

std::optional<std::string> PgFunctionCatalogue::refusal(std::string_view sql, bool backslashInPlainStrings,
                                                        std::string* unknown,
                                                        const std::set<std::string>* settled) const {
    const std::string& tail = pgc_tail();
    const PgcScan s = pgc_scan(sql, backslashInPlainStrings);
    const std::vector<std::string>& top = s.topWords;
    // Sees bare words at depth 0 only; a word in a subquery or in quotes does not count.
    const auto topHas = [&](std::string_view w) { return std::find(top.begin(), top.end(), w) != top.end(); };
    if (!top.empty()) {
        const std::string& first = top.front();
        // Stays empty for a statement of one word, so the comparisons with "transaction" and
        // "prepared" fail without a further check of the size.
        const std::string second = top.size() > 1 ? top[1] : std::string();
        // Code the server runs unchecked, a library it loads, messages or checkpoints that reach
        // every session, transactions kept past this session.
        if (pgc_among(first, {"do", "load", "notify", "checkpoint"}) ||
            (first == "prepare" && second == "transaction") ||
            (pgc_among(first, {"commit", "rollback"}) && second == "prepared"))
            return "\"" + first + (second == "transaction" || second == "prepared" ? " " + second : std::string()) +
                   "\" reaches past this session" + tail;
        // Passing this test does not end the check; the calls in the explained statement are
        // judged below.
        if (first == "explain")
            if (auto refused = pgc_explainRefusal(s.tokens)) return *refused + tail;
        // COPY reads or writes files and programs on the server unless it goes to this client.
        if (first == "copy") {
            bool toClient = false;
            // The two words must stand side by side at the top level. "copy (select a from t) to
            // stdout" passes, since its FROM lies at depth 1, while "copy t from stdin" is
            // refused.
            for (size_t k = 0; k + 1 < top.size(); ++k)
                if (top[k] == "to" && top[k + 1] == "stdout") toClient = true;
            if (!toClient || topHas("from") || topHas("program"))
                return "\"copy\" other than to STDOUT may write" + tail;
        }
    }
    for (const PgCall& call : s.calls) {
        if (pgc_runsStatementText(call.name)) return call.name + "() runs a statement given as text" + tail;
        // Has to come before the test of volatility, which would let a function declared stable
        // pass.
        if (pgc_assignsTransactionId(call.name)) return call.name + "() gives the transaction an id" + tail;
        // The name is looked up without a schema, so functions of that name in different schemas
        // share one entry and its flags.
        const auto found = entries_.find(call.name);
        if (found == entries_.end()) {
            // A keyword that takes parentheses, unless a function of that name was made since the
            // catalogue was read: read again like any other name.
            if (call.maybeKeyword && settled && settled->count(call.name)) continue;
            // Set in this case alone, so a caller can tell a name missing from the catalogue from
            // a function that is refused for what it does. A null pointer is allowed.
            if (unknown) *unknown = call.name;
            return call.name + "() is not a function the server declares free of side effects" + tail;
        }
        const Entry& e = found->second;
        // Not one version of the name is volatile, so by the server's declarations the call has no
        // side effects.
        if (!e.volatileSomewhere) continue;
        // random() passes as long as its volatile versions are all in pg_catalog; a volatile
        // random in another schema sets the second flag and the call is refused. nextval() is
        // volatile and not on the list, so it is refused in either case.
        if (pgc_readsOnly(call.name) && !e.volatileOutsideCatalog) continue;
        return call.name + "() may change the server or other sessions" + tail;
    }
    return std::nullopt;
}

namespace {

// Words of a function's body that run what its text does not show (EXECUTE of a string), reach
// past the session (NOTIFY, LOAD, COPY to a file) or hold what others wait on (LOCK).
bool pgc_bodyRefuses(std::string_view w) {
    // Applied to the bare words of a body wherever they stand, so a variable named lock is enough
    // for a refusal, while the same word inside a string is not.
    return pgc_among(w, {"execute", "notify", "do", "load", "checkpoint", "copy", "prepare", "lock", "vacuum",
                         "analyze", "analyse", "cluster", "reindex"});
}

// A text[] literal of the names.
std::string pgc_textArray(const std::vector<std::string>& names) {
    // Every name is put in quotes, so a comma in it does not split it and a name null is not read
    // as NULL. The names a"b and c give {"a\"b","c"}, and an empty list gives {}.
    std::string out = "{";
    for (const std::string& name : names) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (const char c : name) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Limits on the distinct names gathered over all rounds, and on the rounds themselves. Going over
// either one refuses the statement instead of leaving the rest unchecked.
constexpr size_t kReachNames = 20000;
constexpr int kReachSteps = 16;

// The name as the server keeps it: cut to 63 bytes, never inside a character.
std::string pgc_clipped(std::string name) {
    constexpr size_t kNameBytes = 63;
    if (name.size() <= kNameBytes) return name;
    // name[cut] is the first byte to drop, and a byte of the form 10xxxxxx there means the cut
    // falls inside a character. With 62 ASCII bytes and then a two-byte letter, byte 63 is such a
    // byte, so cut goes back to 62 and the whole letter is dropped. Without the clipping a long
    // name would not match the one in the catalogue.
    size_t cut = kNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

}  // namespace

PgReach::PgReach(std::string_view sql, bool backslashInPlainStrings) : backslashes_(backslashInPlainStrings) {
    const PgcScan s = pgc_scan(sql, backslashes_);
    const std::vector<PgcToken>& t = s.tokens;
    // The name after a top-level EXECUTE is that of a prepared statement, whose text comes in
    // through readPrepared. The word need not be first, so "explain analyze execute p" finds p as
    // well.
    for (size_t k = 0; k + 1 < t.size(); ++k)
        if (t[k].kind == 'w' && t[k].text == "execute" && t[k].depth == 0 &&
            (t[k + 1].kind == 'w' || t[k + 1].kind == 'q')) {
            executes_ = t[k + 1].text;
            break;
        }
    read(sql);
}

// The names join the same sets as those of the statement, so one already seen is not asked for
// again.
void PgReach::readPrepared(std::string_view text) { read(text); }

void PgReach::read(std::string_view text) {
    // The first refusal stays: once it is set, no further text is read.
    if (refusal_) return;
    const PgcScan s = pgc_scan(text, backslashes_);
    // seen keeps each name for as long as the object lives, while fresh holds those nextStep has
    // not handed out yet. Functions that call each other are thus asked for once, and the rounds
    // come to an end. Clipping comes first, so two long names that the server cuts to the same one
    // count as one.
    const auto add = [&](std::set<std::string>& seen, std::vector<std::string>& fresh, std::string name) {
        name = pgc_clipped(std::move(name));
        if (name.empty() || seen.count(name)) return;
        seen.insert(name);
        fresh.push_back(name);
    };
    // The name of a call is also a token, so unless it is a filtered keyword it lands in names_
    // below as well, where the query tries it as a relation or a type.
    for (const PgCall& call : s.calls) add(calls_, newCalls_, call.name);
    for (const PgcToken& token : s.tokens) {
        switch (token.kind) {
        case 'u':
            // Names gathered so far are left in place, but nextStep hands out nothing once a
            // refusal is set.
            refusal_ = "the statement names an object by its escapes (U&\"…\"), which cannot be checked" + pgc_tail();
            return;
        case 'w':
            if (!pgc_neverAFunction(token.text)) add(names_, newNames_, token.text);
            break;
        case 'q':
            // Not filtered by keyword as a bare word is, since in quotes "order" can name a table.
            add(names_, newNames_, token.text);
            break;
        case 'o':
            // The server may read a run as a shorter operator and a sign: every start of it.
            for (size_t length = 1; length <= token.text.size(); ++length)
                add(operators_, newOperators_, token.text.substr(0, length));
            break;
        default:
            break;
        }
    }
    // The sets are not emptied between rounds, so this counts everything reached since the object
    // was made.
    if (calls_.size() + names_.size() + operators_.size() > kReachNames)
        refusal_ = "the statement reaches too many names to check" + pgc_tail();
}

std::optional<std::array<std::string, 3>> PgReach::nextStep() {
    // An empty result means either that nothing new is left or that the statement is refused;
    // refusal_ tells the two apart.
    if (refusal_ || (newCalls_.empty() && newNames_.empty() && newOperators_.empty())) return std::nullopt;
    // Sixteen batches can be handed out. If there are new names after that, steps_ becomes 17 and
    // the statement is refused.
    if (++steps_ > kReachSteps) {
        refusal_ = "the statement reaches functions and views nested too deep to check" + pgc_tail();
        return std::nullopt;
    }
    // The order matches the parameters of query(): $1 the calls, $2 the names, $3 the operators.
    std::array<std::string, 3> out{pgc_textArray(newCalls_), pgc_textArray(newNames_), pgc_textArray(newOperators_)};
    // Only the fresh lists are emptied; the sets of seen names stay, or the next round would ask
    // for the same names again.
    newCalls_.clear();
    newNames_.clear();
    newOperators_.clear();
    return out;
}

// Judges one row of query(), whose columns are kind, name, schema, volatility, language, body and
// settings. It returns a refusal or nothing, and reading a body may leave new names, so nextStep
// has to be asked again after the rows of a round.
std::optional<std::string> PgReach::take(const std::array<std::string, 7>& row) {
    const std::string& kind = row[0];
    const std::string& name = row[1];
    const std::string& schema = row[2];
    const std::string& tail = pgc_tail();
    // Refused for any use of the table. The query also returns these rows for foreign tables that
    // inherit from a named relation.
    if (kind == "r")
        return "the statement reads the foreign table " + name +
               ", whose server this connection cannot keep read-only" + tail;
    // The text of a view, a row policy or a type's constraint. It is not refused for what it is,
    // but its names go into the next round.
    if (kind == "x") {
        read(row[5]);
        return refusal_;
    }
    const std::string& volatility = row[3];
    const std::string& language = row[4];
    // A callback reached through a type, an operator or an index method (it takes or gives
    // internal or cstring, so no statement can call it): an estimator, index support or I/O
    // function in C, often left volatile, which only a superuser can make.
    if (kind == "g" && (language == "c" || language == "internal")) return std::nullopt;
    // The same two tests as in PgFunctionCatalogue::refusal, repeated because a function can also
    // be reached from inside a body or a view, where the statement's own text does not show it.
    if (pgc_runsStatementText(name)) return name + "() runs a statement given as text" + tail;
    if (pgc_assignsTransactionId(name)) return name + "() gives the transaction an id" + tail;
    const std::string reached = "the statement reaches " + name + "(), which ";
    // Functions of pg_catalog are judged by volatility and the list alone; their bodies are not
    // read.
    if (schema == "pg_catalog") {
        if (volatility == "v" && !pgc_readsOnly(name))
            return reached + "may change the server or other sessions" + tail;
        return std::nullopt;
    }
    // Outside pg_catalog a volatile function is refused even if its name is on the list of
    // pgc_readsOnly.
    if (volatility == "v") return reached + "is volatile and may change the server or other sessions" + tail;
    // row[6] holds the settings attached to the function. Matching a part of the text covers both
    // transaction_read_only and default_transaction_read_only.
    if (pgc_lowered(row[6]).find("read_only") != std::string::npos)
        return reached + "changes the read-only mode" + tail;
    // Volatile functions have been refused by now. A compiled one has no body to read, so the
    // server's declaration decides.
    if (language == "c" || language == "internal") return std::nullopt;
    if (language != "sql" && language != "plpgsql")
        return reached + "is written in " + language + ", whose calls cannot be read" + tail;
    // Searches the raw body, strings and comments included, so set_config('transaction_read_only',
    // …) is found although the name stands inside a string.
    if (pgc_lowered(row[5]).find("read_only") != std::string::npos)
        return reached + "changes the read-only mode" + tail;
    // The loop refers to a member of a temporary PgcScan, which keeps the whole temporary alive
    // until the loop is done.
    for (const PgcToken& token : pgc_scan(row[5], false).tokens)
        if (token.kind == 'w' && pgc_bodyRefuses(token.text))
            return reached + "runs \"" + token.text + "\" in its body, which cannot be checked" + tail;
    // Comes after the tests above, so names are gathered only from a body that passed them. read
    // may itself set refusal_, for example on a U&"…" name, and that is passed on.
    read(row[5]);
    return refusal_;
}

// The text depends on the server's version because the catalogue column and the function used for
// bodies do not exist before 140000; naming them there would make the whole query fail.
std::string PgReach::query(int serverVersion) {
    const bool bodies = serverVersion >= 140000;  // SQL-standard bodies and subscripting
    // fn takes the functions named in $1, and those named in $2 that one argument can call, as in
    // "row.f". rel and typ take relations and types outside the system schemas, with inheriting
    // tables, column types and return types; opr takes operators. UNION drops duplicates, which
    // also ends the recursion in rel. called joins fn with the functions behind aggregates,
    // operators, casts and types. The final columns follow the order take reads: 'f' and 'g' are
    // functions, 'x' is text to read, 'r' a foreign table.
    std::string q = R"(WITH RECURSIVE
sys AS (SELECT oid FROM pg_catalog.pg_namespace WHERE nspname OPERATOR(pg_catalog.=) ANY ('{pg_catalog,information_schema}'::pg_catalog.name[])),
fn AS (
  SELECT p.oid FROM pg_catalog.pg_proc p WHERE p.proname OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.name[])
  UNION SELECT p.oid FROM pg_catalog.pg_proc p WHERE p.proname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[]) AND p.pronargs OPERATOR(pg_catalog.>=) 1
    AND (p.pronargs OPERATOR(pg_catalog.-) p.pronargdefaults) OPERATOR(pg_catalog.<=) 1 AND p.proargtypes[0] OPERATOR(pg_catalog.<>) 'pg_catalog.internal'::pg_catalog.regtype::pg_catalog.oid
    AND (NOT (p.pronamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))
      OR p.proargtypes[0] OPERATOR(pg_catalog.=) ANY (SELECT t.oid FROM pg_catalog.pg_type t WHERE t.typtype OPERATOR(pg_catalog.=) ANY ('{c,p}'::pg_catalog."char"[])))),
rel(oid) AS (
  SELECT r.oid FROM pg_catalog.pg_class r WHERE r.relname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[]) AND NOT (r.relnamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))
  UNION SELECT i.inhrelid FROM pg_catalog.pg_inherits i JOIN rel ON i.inhparent OPERATOR(pg_catalog.=) rel.oid),
typ AS (
  SELECT t.oid FROM pg_catalog.pg_type t WHERE t.typname OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.name[]) AND NOT (t.typnamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))
  UNION SELECT a.atttypid FROM pg_catalog.pg_attribute a JOIN rel ON a.attrelid OPERATOR(pg_catalog.=) rel.oid
    JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) a.atttypid WHERE a.attnum OPERATOR(pg_catalog.>) 0 AND NOT (t.typnamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))
  UNION SELECT p.prorettype FROM pg_catalog.pg_proc p JOIN fn ON p.oid OPERATOR(pg_catalog.=) fn.oid
    JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) p.prorettype WHERE NOT (t.typnamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))),
opr AS (
  SELECT p.oid FROM pg_catalog.pg_operator p WHERE p.oprname OPERATOR(pg_catalog.=) ANY ($3::pg_catalog.name[]) AND NOT (p.oprnamespace OPERATOR(pg_catalog.=) ANY (SELECT oid FROM sys))
  UNION SELECT p.oid FROM pg_catalog.pg_operator p JOIN typ ON typ.oid OPERATOR(pg_catalog.=) ANY (ARRAY[p.oprleft, p.oprright])
  UNION SELECT a.aggsortop FROM pg_catalog.pg_aggregate a JOIN fn ON a.aggfnoid::pg_catalog.oid OPERATOR(pg_catalog.=) fn.oid WHERE a.aggsortop OPERATOR(pg_catalog.<>) 0::pg_catalog.oid),
called AS (
  SELECT oid, true AS named FROM fn
  UNION SELECT f, false FROM pg_catalog.pg_aggregate a JOIN fn ON a.aggfnoid::pg_catalog.oid OPERATOR(pg_catalog.=) fn.oid, pg_catalog.unnest(ARRAY[a.aggtransfn::pg_catalog.oid,
    a.aggfinalfn::pg_catalog.oid, a.aggcombinefn::pg_catalog.oid, a.aggserialfn::pg_catalog.oid, a.aggdeserialfn::pg_catalog.oid, a.aggmtransfn::pg_catalog.oid,
    a.aggminvtransfn::pg_catalog.oid, a.aggmfinalfn::pg_catalog.oid]) f WHERE f OPERATOR(pg_catalog.<>) 0::pg_catalog.oid
  UNION SELECT f, false FROM pg_catalog.pg_operator p JOIN opr ON p.oid OPERATOR(pg_catalog.=) opr.oid,
    pg_catalog.unnest(ARRAY[p.oprcode::pg_catalog.oid, p.oprrest::pg_catalog.oid, p.oprjoin::pg_catalog.oid]) f WHERE f OPERATOR(pg_catalog.<>) 0::pg_catalog.oid
  UNION SELECT k.castfunc, false FROM pg_catalog.pg_cast k JOIN typ ON typ.oid OPERATOR(pg_catalog.=) ANY (ARRAY[k.castsource, k.casttarget]) WHERE k.castfunc OPERATOR(pg_catalog.<>) 0::pg_catalog.oid
  UNION SELECT f, false FROM pg_catalog.pg_type t JOIN typ ON t.oid OPERATOR(pg_catalog.=) typ.oid, pg_catalog.unnest(ARRAY[t.typinput::pg_catalog.oid, t.typoutput::pg_catalog.oid,
    t.typreceive::pg_catalog.oid, t.typsend::pg_catalog.oid, t.typmodin::pg_catalog.oid, t.typmodout::pg_catalog.oid, t.typanalyze::pg_catalog.oid@SUBSCRIPT@]) f WHERE f OPERATOR(pg_catalog.<>) 0::pg_catalog.oid
  UNION SELECT f, false FROM pg_catalog.pg_range g JOIN typ ON g.rngtypid OPERATOR(pg_catalog.=) typ.oid,
    pg_catalog.unnest(ARRAY[g.rngcanonical::pg_catalog.oid, g.rngsubdiff::pg_catalog.oid]) f WHERE f OPERATOR(pg_catalog.<>) 0::pg_catalog.oid
  UNION SELECT ap.amproc::pg_catalog.oid, false FROM pg_catalog.pg_amproc ap JOIN typ ON typ.oid OPERATOR(pg_catalog.=) ANY (ARRAY[ap.amproclefttype, ap.amprocrighttype]))
SELECT CASE WHEN NOT called.named AND (p.prorettype OPERATOR(pg_catalog.=) ANY (ARRAY['pg_catalog.internal'::pg_catalog.regtype::pg_catalog.oid, 'pg_catalog.cstring'::pg_catalog.regtype::pg_catalog.oid])
    OR 'pg_catalog.internal'::pg_catalog.regtype::pg_catalog.oid OPERATOR(pg_catalog.=) ANY (p.proargtypes) OR 'pg_catalog.cstring'::pg_catalog.regtype::pg_catalog.oid OPERATOR(pg_catalog.=) ANY (p.proargtypes)) THEN 'g' ELSE 'f' END,
  p.proname::pg_catalog.text, n.nspname::pg_catalog.text, p.provolatile::pg_catalog.text, l.lanname::pg_catalog.text,
  CASE WHEN l.lanname OPERATOR(pg_catalog.=) ANY ('{sql,plpgsql}'::pg_catalog.name[]) THEN @BODY@ END, p.proconfig::pg_catalog.text
  FROM called JOIN pg_catalog.pg_proc p ON p.oid OPERATOR(pg_catalog.=) called.oid JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace
  JOIN pg_catalog.pg_language l ON l.oid OPERATOR(pg_catalog.=) p.prolang
UNION ALL SELECT 'x', r.relname::pg_catalog.text, '', '', '', pg_catalog.pg_get_viewdef(r.oid), NULL
  FROM rel JOIN pg_catalog.pg_class r ON r.oid OPERATOR(pg_catalog.=) rel.oid WHERE r.relkind OPERATOR(pg_catalog.=) 'v'
UNION ALL SELECT 'x', r.relname::pg_catalog.text, '', '', '', pg_catalog.concat_ws(' ', pg_catalog.pg_get_expr(y.polqual, y.polrelid),
  pg_catalog.pg_get_expr(y.polwithcheck, y.polrelid)), NULL
  FROM pg_catalog.pg_policy y JOIN rel ON y.polrelid OPERATOR(pg_catalog.=) rel.oid JOIN pg_catalog.pg_class r ON r.oid OPERATOR(pg_catalog.=) rel.oid
UNION ALL SELECT 'x', t.typname::pg_catalog.text, '', '', '', pg_catalog.pg_get_constraintdef(k.oid), NULL
  FROM pg_catalog.pg_constraint k JOIN typ ON k.contypid OPERATOR(pg_catalog.=) typ.oid JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) typ.oid
UNION ALL SELECT 'r', r.relname::pg_catalog.text, '', r.relkind::pg_catalog.text, '', '', NULL
  FROM rel JOIN pg_catalog.pg_class r ON r.oid OPERATOR(pg_catalog.=) rel.oid WHERE r.relkind OPERATOR(pg_catalog.=) 'f')";
    const auto put = [&](const std::string& mark, const std::string& text) {
        // Replaces the first occurrence only, and each mark stands once in the text. If a mark
        // were missing, find would return npos and replace would throw.
        q.replace(q.find(mark), mark.size(), text);
    };
    put("@SUBSCRIPT@", bodies ? ", t.typsubscript::pg_catalog.oid" : "");
    // An SQL-standard body is kept in parsed form and not in prosrc, so it is asked for first; for
    // other functions that call gives NULL and coalesce falls back to prosrc.
    put("@BODY@", bodies ? "coalesce(pg_catalog.pg_get_function_sqlbody(p.oid), p.prosrc)" : "p.prosrc");
    return q;
}

}  // namespace qx::sql
