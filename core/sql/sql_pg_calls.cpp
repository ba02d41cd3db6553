#include "sql/sql_pg_calls.h"

#include <algorithm>
#include <initializer_list>

namespace qx::sql {

namespace {

bool pgc_identStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

bool pgc_identPart(unsigned char c) { return pgc_identStart(c) || (c >= '0' && c <= '9') || c == '$'; }

bool pgc_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool pgc_spaceChar(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string pgc_lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool pgc_among(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Reserved and column-name keywords: unquoted and unqualified they never name a function, so
// "IN (", "VALUES (", "EXISTS (", "COALESCE (", "VARCHAR (" are no calls.
bool pgc_neverAFunction(std::string_view w) {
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
    return pgc_among(w, {"as", "execute", "prepare", "with", "recursive", "copy", "into", "references", "tablesample"});
}

// Functions that run a statement given as text (or on another server): what they run cannot be
// checked here.
bool pgc_runsStatementText(std::string_view name) {
    return pgc_among(name, {"ts_stat", "ts_rewrite", "query_to_xml", "query_to_xmlschema", "query_to_xml_and_xmlschema",
                            "cursor_to_xml", "cursor_to_xmlschema", "table_to_xml_and_xmlschema"}) ||
           name.substr(0, 6) == "dblink";
}

// Volatile functions of pg_catalog that only read or compute: a new value, the time, a size.
bool pgc_readsOnly(std::string_view name) {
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
                            "pg_backend_pid"});
}

enum class PgcPrev { none, word, nameFollows, closeParen, dot, cast, other };

struct PgcScan {
    std::vector<PgCall> calls;
    std::vector<std::string> topWords;  // unquoted words at depth 0, lower-cased
};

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
        PgcPrev before = PgcPrev::none;
    };
    std::optional<Pending> pending;
    const auto quoted = [&](size_t open, char quote, bool escapes) {
        size_t j = open + 1;
        while (j < n) {
            if (escapes && s[j] == '\\') {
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
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (pgc_spaceChar(c)) {
            ++i;
            continue;
        }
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
                const bool alias =
                    p.before == PgcPrev::nameFollows || p.before == PgcPrev::closeParen || p.before == PgcPrev::cast;
                if (!alias && !(p.before != PgcPrev::dot && !p.quoted && pgc_neverAFunction(p.name)))
                    out.calls.push_back(
                        PgCall{p.name, p.quoted, p.before != PgcPrev::dot && !p.quoted && pgc_maybeKeyword(p.name)});
            }
            ++depth;
            token(PgcPrev::other);
            ++i;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            token(PgcPrev::closeParen);
            ++i;
            continue;
        }
        if (c == '\'') {
            i = quoted(i, '\'', backslashInPlainStrings);
            token(PgcPrev::other);
            continue;
        }
        if (c == '"') {
            const size_t end = quoted(i, '"', false);
            std::string name;
            for (size_t k = i + 1; k + 1 < end; ++k) {
                name += s[k];
                if (s[k] == '"') ++k;
            }
            const PgcPrev before = prev;
            token(PgcPrev::word);
            pending = Pending{std::move(name), true, before};
            i = end;
            continue;
        }
        if (c == '$') {
            size_t j = i + 1;
            if (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) {
                while (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) ++j;
                token(PgcPrev::other);
                i = j;
                continue;
            }
            if (j < n && pgc_identStart(static_cast<unsigned char>(s[j])))
                while (j < n && s[j] != '$' && pgc_identPart(static_cast<unsigned char>(s[j]))) ++j;
            if (j < n && s[j] == '$') {
                const std::string_view tag = s.substr(i, j + 1 - i);
                const size_t close = s.find(tag, j + 1);
                i = close == std::string_view::npos ? n : close + tag.size();
                token(PgcPrev::other);
                continue;
            }
            token(PgcPrev::other);
            ++i;
            continue;
        }
        if (pgc_digit(c) || (c == '.' && i + 1 < n && pgc_digit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            while (j < n && (pgc_digit(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '_')) ++j;
            if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                size_t k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
                if (k < n && pgc_digit(static_cast<unsigned char>(s[k]))) {
                    j = k;
                    while (j < n && pgc_digit(static_cast<unsigned char>(s[j]))) ++j;
                }
            }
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
                i = quoted(j, '\'', e || backslashInPlainStrings);
                token(PgcPrev::other);
                continue;
            }
            // U&'…' and U&"…": a string, or a name known only by its escapes.
            if (one && (raw[0] == 'u' || raw[0] == 'U') && j + 1 < n && s[j] == '&' &&
                (s[j + 1] == '\'' || s[j + 1] == '"')) {
                const size_t end = quoted(j + 1, s[j + 1], false);
                if (s[j + 1] == '"') {
                    const PgcPrev before = prev;
                    token(PgcPrev::word);
                    pending = Pending{std::string(s.substr(i, end - i)), true, before};
                } else {
                    token(PgcPrev::other);
                }
                i = end;
                continue;
            }
            std::string word = pgc_lowered(raw);
            if (depth == 0) out.topWords.push_back(word);
            const PgcPrev before = prev;
            token(pgc_namesWhatFollows(word) ? PgcPrev::nameFollows : PgcPrev::word);
            pending = Pending{std::move(word), false, before};
            i = j;
            continue;
        }
        if (c == ':' && i + 1 < n && s[i + 1] == ':') {
            token(PgcPrev::cast);
            i += 2;
            continue;
        }
        if (c == '.') {
            token(PgcPrev::dot);
            ++i;
            continue;
        }
        token(PgcPrev::other);
        ++i;
    }
    return out;
}

}  // namespace

std::vector<PgCall> pgCalls(std::string_view sql, bool backslashInPlainStrings) {
    return pgc_scan(sql, backslashInPlainStrings).calls;
}

std::string pgFirstWord(std::string_view sql) {
    const PgcScan s = pgc_scan(sql, false);
    return s.topWords.empty() ? std::string() : s.topWords.front();
}

const char* PgFunctionCatalogue::query() {
    return "SELECT p.proname, bool_or(p.provolatile = 'v'), bool_or(p.provolatile = 'v' AND n.nspname <> "
           "'pg_catalog') FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
           "GROUP BY p.proname";
}

void PgFunctionCatalogue::add(std::string name, bool volatileSomewhere, bool volatileOutsideCatalog) {
    Entry& e = entries_[std::move(name)];
    e.volatileSomewhere = e.volatileSomewhere || volatileSomewhere;
    e.volatileOutsideCatalog = e.volatileOutsideCatalog || volatileOutsideCatalog;
}

std::optional<std::string> PgFunctionCatalogue::refusal(std::string_view sql, bool backslashInPlainStrings,
                                                        std::string* unknown) const {
    static const std::string tail = ", and this connection is read-only. Change Access in the connection editor to "
                                    "allow writes.";
    const PgcScan s = pgc_scan(sql, backslashInPlainStrings);
    const std::vector<std::string>& top = s.topWords;
    const auto topHas = [&](std::string_view w) { return std::find(top.begin(), top.end(), w) != top.end(); };
    if (!top.empty()) {
        const std::string& first = top.front();
        const std::string second = top.size() > 1 ? top[1] : std::string();
        // Code the server runs unchecked, a library it loads, messages or checkpoints that reach
        // every session, transactions kept past this session.
        if (pgc_among(first, {"do", "load", "notify", "checkpoint"}) ||
            (first == "prepare" && second == "transaction") ||
            (pgc_among(first, {"commit", "rollback"}) && second == "prepared"))
            return "\"" + first + (second == "transaction" || second == "prepared" ? " " + second : std::string()) +
                   "\" reaches past this session" + tail;
        // COPY reads or writes files and programs on the server unless it goes to this client.
        if (first == "copy") {
            bool toClient = false;
            for (size_t k = 0; k + 1 < top.size(); ++k)
                if (top[k] == "to" && top[k + 1] == "stdout") toClient = true;
            if (!toClient || topHas("from") || topHas("program"))
                return "\"copy\" other than to STDOUT may write" + tail;
        }
    }
    for (const PgCall& call : s.calls) {
        if (pgc_runsStatementText(call.name)) return call.name + "() runs a statement given as text" + tail;
        const auto found = entries_.find(call.name);
        if (found == entries_.end()) {
            if (call.maybeKeyword) continue;
            if (unknown) *unknown = call.name;
            return call.name + "() is not a function the server declares free of side effects" + tail;
        }
        const Entry& e = found->second;
        if (!e.volatileSomewhere) continue;
        if (pgc_readsOnly(call.name) && !e.volatileOutsideCatalog) continue;
        return call.name + "() may change the server or other sessions" + tail;
    }
    return std::nullopt;
}

}  // namespace qx::sql
