#include "database/statements/SqlReadOnlyGuard.h"

#include "database/statements/SqlScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace sqlscan;

namespace {

// Work bound of one verdict: the text's length times its readings. Past it the statement is
// refused rather than checked slowly.
constexpr qint64 kGuardWorkLimit = 64 * 1024 * 1024;

SQLReadOnlyGuard::Verdict guardAllowed() { return {true, QString()}; }

SQLReadOnlyGuard::Verdict guardRefused(const char* why) { return {false, QString::fromLatin1(why)}; }

// How each server the app speaks to reads a text, with each setting that changes it both ways:
// one pass over the text per flavour.
std::vector<Flags> guardFlavours() {
    std::vector<Flags> out;
    // PostgreSQL and DuckDB: dollar quotes (PostgreSQL keeps x$a$ a name), nested comments,
    // backslash escapes in E'…' only or, with standard_conforming_strings off, in every '…'.
    for (Backslash b : {Backslash::ePrefix, Backslash::single})
        for (bool inNames : {true, false}) {
            Flags f;
            f.dollarQuotes = true;
            f.dollarNotInNames = inNames;
            f.nestedComments = true;
            f.executableComments = false;
            f.backslash = b;
            out.push_back(f);
        }
    // MySQL and MariaDB: backticks, "#" and "-- " comments, /*! */ as code; backslash escapes in
    // '…' and "…", in '…' alone under ANSI_QUOTES, nowhere under NO_BACKSLASH_ESCAPES.
    for (Backslash b : {Backslash::singleDouble, Backslash::single, Backslash::none}) {
        Flags f;
        f.backtickQuotes = f.hashComments = f.dashNeedsSpace = true;
        f.backslash = b;
        out.push_back(f);
    }
    // ClickHouse: backslash escapes in every quote; "#" comments, nested comments and dollar
    // heredocs depending on its version.
    for (bool hash : {false, true})
        for (bool nested : {false, true})
            for (bool dollars : {false, true}) {
                Flags f;
                f.backtickQuotes = true;
                f.backslash = Backslash::all;
                f.hashComments = hash;
                f.nestedComments = nested;
                f.dollarQuotes = dollars;
                f.executableComments = false;
                out.push_back(f);
            }
    // SQL Server: brackets with "]]" for "]", nested comments.
    {
        Flags f;
        f.bracketQuotes = f.bracketDoubling = f.nestedComments = true;
        f.executableComments = false;
        out.push_back(f);
    }
    // SQLite: brackets and backticks as names, flat comments.
    {
        Flags f;
        f.bracketQuotes = f.backtickQuotes = true;
        f.executableComments = false;
        out.push_back(f);
    }
    // Oracle and Athena's queries: plain quotes; Athena's DDL: backticks and backslash escapes.
    {
        Flags f;
        f.executableComments = false;
        out.push_back(f);
        f.backtickQuotes = true;
        f.backslash = Backslash::singleDouble;
        out.push_back(f);
    }
    return out;
}

// The flavours that read this text differently: an option whose trigger character is absent
// cannot change the reading, so it is set to its default and the duplicates go.
std::vector<Flags> guardReadings(const TextTriggers& t) {
    std::vector<Flags> out;
    for (Flags f : guardFlavours()) {
        if (!t.backslash) f.backslash = Backslash::none;
        // Escapes in a kind of quote that never occurs read as escapes in the others alone.
        if (f.backslash == Backslash::all && !t.backtick) f.backslash = Backslash::singleDouble;
        if (f.backslash == Backslash::singleDouble && !t.doubleQuote) f.backslash = Backslash::single;
        if (f.backslash == Backslash::ePrefix && !t.ePrefix) f.backslash = Backslash::none;
        if (!t.hash) f.hashComments = false;
        if (!t.dollarTag) f.dollarQuotes = false;
        if (!f.dollarQuotes || !t.dollarTagInName) f.dollarNotInNames = false;
        if (!t.backtick) f.backtickQuotes = false;
        if (!t.bracket) f.bracketQuotes = f.bracketDoubling = false;
        if (!t.nestingMatters) f.nestedComments = false;
        if (!t.dashesBeforeCode) f.dashNeedsSpace = false;
        if (!t.executable) f.executableComments = false;
        const auto same = [&](const Flags& g) {
            return g.backtickQuotes == f.backtickQuotes && g.bracketQuotes == f.bracketQuotes &&
                   g.bracketDoubling == f.bracketDoubling && g.hashComments == f.hashComments &&
                   g.dollarQuotes == f.dollarQuotes && g.dollarNotInNames == f.dollarNotInNames &&
                   g.backslash == f.backslash && g.nestedComments == f.nestedComments &&
                   g.dashNeedsSpace == f.dashNeedsSpace && g.executableComments == f.executableComments;
        };
        if (std::none_of(out.cbegin(), out.cend(), same)) out.push_back(f);
    }
    return out;
}

// Names refused wherever they stand, literals included (the text in upper case), by what they do.
enum GuardNames : unsigned {
    // Lift the read-only session. PostgreSQL's U&"…" names a function by escapes
    // (U&"set\005fconfig").
    kLiftsReadOnly = 1,
    // Sequences move whatever the transaction's mode.
    kMovesSequences = 2,
    // PostgreSQL's large-object functions that create, change, remove or export one: they write
    // whatever the transaction's mode.
    kWritesLargeObjects = 4,
    // Functions that run a statement given as text (query_to_xml in this session, dblink in
    // another that is not read-only): the names above could be pieced together inside that text.
    kRunsStatementText = 8,
    // SQL Server's and Oracle's ways out of the session from a query: files on the server, other
    // servers, other sessions (pipes, alerts, named locks).
    kReachesOutside = 16,
    // The read-only settings by name: a query may read them (current_setting, @@session.…),
    // any other statement may be setting them.
    kNamesReadOnlySetting = 32,
};

// Which of the lists above have a name in the upper-cased text, in one walk over it.
unsigned guardNamesFound(const QString& upper) {
    struct Name {
        const char* text;
        unsigned list;
    };
    static constexpr Name names[] = {
        {"SET_CONFIG", kLiftsReadOnly},
        {"DEFAULT_TRANSACTION_READ_ONLY", kNamesReadOnlySetting},
        {"TRANSACTION_READ_ONLY", kNamesReadOnlySetting},
        {"TX_READ_ONLY", kNamesReadOnlySetting},
        {"QUERY_ONLY", kLiftsReadOnly},
        {"U&\"", kLiftsReadOnly},
        {"NEXTVAL", kMovesSequences},
        {"SETVAL", kMovesSequences},
        {"NEXT VALUE FOR", kMovesSequences},
        {"LO_CREAT", kWritesLargeObjects},
        {"LO_FROM_BYTEA", kWritesLargeObjects},
        {"LO_IMPORT", kWritesLargeObjects},
        {"LO_EXPORT", kWritesLargeObjects},
        {"LO_UNLINK", kWritesLargeObjects},
        {"LO_PUT", kWritesLargeObjects},
        {"LO_TRUNCATE", kWritesLargeObjects},
        {"LOWRITE", kWritesLargeObjects},
        {"LO_WRITE", kWritesLargeObjects},
        {"QUERY_TO_XML", kRunsStatementText},
        {"DBLINK", kRunsStatementText},
        {"TS_STAT", kRunsStatementText},
        {"TS_REWRITE", kRunsStatementText},
        {"CURSOR_TO_XML", kRunsStatementText},
        // Oracle: a query given as text, run by the package.
        {"DBMS_XMLGEN", kRunsStatementText},
        {"DBMS_XMLQUERY", kRunsStatementText},
        {"DBMS_SQL", kRunsStatementText},
        // SQL Server: another server's answer to a text, a file read in bulk, the server's audit
        // and trace files.
        {"OPENROWSET", kReachesOutside},
        {"OPENQUERY", kReachesOutside},
        {"OPENDATASOURCE", kReachesOutside},
        {"FN_GET_AUDIT_FILE", kReachesOutside},
        {"FN_XE_FILE_TARGET_READ_FILE", kReachesOutside},
        {"FN_TRACE_GETTABLE", kReachesOutside},
        // Oracle: the network, the server's files, messages to other sessions and named locks.
        {"UTL_HTTP", kReachesOutside},
        {"UTL_TCP", kReachesOutside},
        {"UTL_SMTP", kReachesOutside},
        {"UTL_MAIL", kReachesOutside},
        {"UTL_INADDR", kReachesOutside},
        {"UTL_FILE", kReachesOutside},
        {"HTTPURITYPE", kReachesOutside},
        {"DBMS_LDAP", kReachesOutside},
        {"DBMS_PIPE", kReachesOutside},
        {"DBMS_ALERT", kReachesOutside},
        {"DBMS_LOCK", kReachesOutside},
        {"DBMS_AQ", kReachesOutside},
    };
    static_assert(std::size(names) <= 64);
    // For each first character, the names that start with it (bit i for names[i]).
    static const auto startingWith = [] {
        std::array<uint64_t, 128> out{};
        for (size_t i = 0; i < std::size(names); ++i) out[size_t(names[i].text[0])] |= uint64_t(1) << i;
        return out;
    }();
    // For each first character, the characters that come second in a name (bit c of 128), and
    // the first characters themselves: most letters of a text start no name.
    static const auto secondAfter = [] {
        std::array<std::array<uint64_t, 2>, 128> out{};
        for (const Name& name : names) {
            const auto second = size_t(uchar(name.text[1]));
            // The quick walk below passes any other pair.
            Q_ASSERT(name.text[0] >= 'A' && name.text[0] <= 'Z');
            Q_ASSERT((second >= 'A' && second <= 'Z') || second == '&');
            out[size_t(name.text[0])][second / 64] |= uint64_t(1) << (second % 64);
        }
        return out;
    }();
    static const auto firsts = [] {
        std::array<char16_t, 16> out{};
        size_t count = 0;
        for (const Name& name : names) {
            const char16_t c = char16_t(name.text[0]);
            if (std::find(out.begin(), out.begin() + qsizetype(count), c) == out.begin() + qsizetype(count)) {
                Q_ASSERT(count < out.size());
                out[count++] = c;
            }
        }
        // The rest repeat the first, which changes nothing in a comparison with any of them.
        for (size_t k = count; k < out.size(); ++k) out[k] = out[0];
        return out;
    }();
    const char16_t* s = reinterpret_cast<const char16_t*>(upper.utf16());
    const qsizetype n = upper.size();
    unsigned found = 0;
    // Whether a name starts at i.
    const auto lookAt = [&](qsizetype i) {
        const char16_t c = s[i];
        if (c >= 128 || !startingWith[c] || i + 1 >= n) return;
        const char16_t d = s[i + 1];
        if (d >= 128 || !(secondAfter[c][d / 64] >> (d % 64) & 1)) return;
        for (uint64_t m = startingWith[c]; m; m &= m - 1) {
            const Name& name = names[std::countr_zero(m)];
            if (found & name.list) continue;
            qsizetype k = 1;
            while (name.text[k] && i + k < n && s[i + k] == char16_t(name.text[k])) ++k;
            if (!name.text[k]) found |= name.list;
        }
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight units at a time: a name starts with a capital letter that one of them starts with,
    // followed by a capital letter or "&", so a block without such a pair is passed at once and
    // in one with some only those places are looked at.
    for (; i + 9 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
        const auto capital = [](__m128i x) {
            return _mm_and_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(u'A' - 1)),
                                 _mm_cmplt_epi16(x, _mm_set1_epi16(u'Z' + 1)));
        };
        const __m128i letters = capital(v);
        if (_mm_movemask_epi8(letters) == 0) continue;
        const __m128i pair = _mm_and_si128(letters, _mm_or_si128(capital(w), _mm_cmpeq_epi16(w, _mm_set1_epi16(u'&'))));
        if (_mm_movemask_epi8(pair) == 0) continue;
        __m128i first = _mm_setzero_si128();
        for (const char16_t c : firsts) first = _mm_or_si128(first, _mm_cmpeq_epi16(v, _mm_set1_epi16(short(c))));
        for (unsigned m = unsigned(_mm_movemask_epi8(_mm_and_si128(first, pair))) & 0x5555u; m; m &= m - 1)
            lookAt(i + std::countr_zero(m) / 2);
    }
#endif
    for (; i < n; ++i) lookAt(i);
    return found;
}

// SHOW of one setting by its name: it names a setting, it sets nothing.
bool guardShowsOneSetting(const QString& upper) {
    const QString t = upper.trimmed();
    if (!t.startsWith(QLatin1String("SHOW"))) return false;
    qsizetype i = 4;
    if (i >= t.size() || !(t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r')) return false;
    while (i < t.size() && t[i].isSpace()) ++i;
    const qsizetype from = i;
    while (i < t.size() && (t[i].isLetterOrNumber() || t[i] == u'_' || t[i] == u'.')) ++i;
    if (i == from) return false;
    while (i < t.size() && t[i].isSpace()) ++i;
    if (i < t.size() && t[i] == u';') ++i;
    return i == t.size();
}

bool scanWritesWord(QStringView w) {
    return isOneOf(w, {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE", "DROP", "ALTER", "TRUNCATE", "CALL",
                       "EXEC", "EXECUTE", "DO", "GRANT", "REVOKE", "INTO"});
}

SQLReadOnlyGuard::Verdict guardReading(const Reading& r, const SQLPreparedReads* prepared = nullptr);
Reading guardSlice(const Reading& r, size_t keyword, bool tail);

// The name after the first keyword (PREPARE name, EXECUTE name), as a plain word; none when it is
// written in quotes or missing.
std::optional<QStringView> guardNameAfterFirst(const Reading& r) {
    if (r.keywords.size() < 2 || r.allWords.size() < 2 || r.keywordAt[1] != 1) return std::nullopt;
    if (r.hasQuotedIdentifier && r.quotedAfterWords <= 1) return std::nullopt;
    return r.keywords[1];
}

// EXECUTE name [(arguments)] of a read the session prepared: arguments are values, which write
// nothing unless they name a writer.
SQLReadOnlyGuard::Verdict guardExecutes(const Reading& r, const SQLPreparedReads* prepared) {
    const std::optional<QStringView> name = guardNameAfterFirst(r);
    if (!prepared || !name || !prepared->holds(*name)) return guardRefused("runs a prepared statement it cannot check");
    // Anything at depth 0 after the name (MySQL's USING, Oracle's IMMEDIATE text) is no
    // argument list.
    if (r.keywords.size() > 2) return guardRefused("runs a prepared statement it cannot check");
    for (size_t i = 2; i < r.allWords.size(); ++i)
        if (scanWritesWord(r.allWords[i])) return guardRefused("may write");
    return guardAllowed();
}

// Statements that only hold a read: DECLARE … CURSOR FOR <read>, PREPARE … AS <read>,
// COPY (<read>) TO STDOUT. None when the statement is none of them.
std::optional<SQLReadOnlyGuard::Verdict> guardHoldsRead(const Reading& r, const SQLPreparedReads* prepared) {
    const std::vector<QStringView>& k = r.keywords;
    if (k.empty()) return std::nullopt;
    if (k[0] == QLatin1String("EXECUTE")) return guardExecutes(r, prepared);
    const auto judgeFrom = [&](size_t at) -> SQLReadOnlyGuard::Verdict {
        if (at >= k.size()) return guardRefused("may write");
        return guardReading(guardSlice(r, at, true));
    };
    if (k[0] == QLatin1String("DECLARE")) {
        size_t at = 1;
        bool cursor = false;
        for (; at < k.size() && k[at] != QLatin1String("FOR"); ++at)
            if (k[at] == QLatin1String("CURSOR")) cursor = true;
        if (!cursor) return std::nullopt;
        return judgeFrom(at + 1);
    }
    if (k[0] == QLatin1String("PREPARE")) {
        size_t at = 1;
        while (at < k.size() && k[at] != QLatin1String("AS") && k[at] != QLatin1String("FROM")) ++at;
        if (at < k.size() && k[at] == QLatin1String("FROM")) return guardRefused("may write");  // MySQL: text
        return judgeFrom(at + 1);
    }
    if (k[0] == QLatin1String("COPY")) {
        // COPY (query) TO STDOUT, whose query's words all lie in the parentheses, or COPY of a
        // table (a name, in two parts at most, and its columns) TO STDOUT.
        size_t to = 1;
        while (to < k.size() && to <= 3 && k[to] != QLatin1String("TO")) ++to;
        if (to + 1 >= k.size() || k[to] != QLatin1String("TO") || k[to + 1] != QLatin1String("STDOUT") ||
            r.allWords.size() < 2)
            return guardRefused("may write");
        for (size_t i = to + 2; i < k.size(); ++i)
            if (isOneOf(k[i], {"PROGRAM", "FROM"})) return guardRefused("may write");
        const std::vector<QStringView> inner(r.allWords.begin() + 1, r.allWords.end());
        for (const QStringView w : inner)
            if (scanWritesWord(w)) return guardRefused("may write");
        const bool quotedTable = r.hasQuotedIdentifier && r.quotedAfterWords == 1;
        if (to == 1 && !quotedTable && !isOneOf(inner.front(), {"SELECT", "VALUES", "TABLE", "WITH"}))
            return guardRefused("may write");
        return guardAllowed();
    }
    return std::nullopt;
}

// Locking reads: SELECT … FOR UPDATE / SHARE / NO KEY UPDATE / KEY SHARE, LOCK IN SHARE MODE,
// WITH (UPDLOCK).
bool guardLocksRows(const Reading& r) {
    const auto& w = r.allWords;
    for (size_t i = 0; i < w.size(); ++i) {
        // SQL Server's table hints that lock for writing or hold the locks to the transaction's end.
        if (w[i].size() >= 5 && isOneOf(w[i], {"UPDLOCK", "XLOCK", "HOLDLOCK", "TABLOCK", "TABLOCKX"})) return true;
        if (i + 1 >= w.size()) break;
        if (w[i] == QLatin1String("FOR") && isOneOf(w[i + 1], {"UPDATE", "SHARE", "NO", "KEY"})) return true;
        if (w[i] == QLatin1String("LOCK") && w[i + 1] == QLatin1String("IN")) return true;
    }
    return false;
}

SQLReadOnlyGuard::Verdict guardSession(const Reading& r) {
    const std::vector<QStringView>& words = r.keywords.empty() ? r.allWords : r.keywords;
    const QStringView first = words.front();
    if (first == QLatin1String("BEGIN") || first == QLatin1String("START")) {
        for (size_t i = 1; i < r.allWords.size(); ++i)
            if (!isOneOf(r.allWords[i], {"TRANSACTION", "TRAN", "WORK", "ISOLATION", "LEVEL", "SERIALIZABLE",
                                         "REPEATABLE", "READ", "COMMITTED", "UNCOMMITTED", "ONLY", "DEFERRABLE", "NOT",
                                         "DEFERRED", "IMMEDIATE", "EXCLUSIVE", "WITH", "CONSISTENT", "SNAPSHOT"}))
                return guardRefused("may write");
        return guardAllowed();
    }
    if (first == QLatin1String("END")) {
        for (size_t i = 1; i < r.allWords.size(); ++i)
            if (!isOneOf(r.allWords[i], {"TRANSACTION", "WORK"})) return guardRefused("may write");
        return guardAllowed();
    }
    if (first == QLatin1String("SET")) {
        if (r.hasQuotedIdentifier) return guardRefused("changes a setting it cannot check");
        // SET CONSTRAINTS checks deferred constraints now: the server refuses it read-only.
        if (r.allWords.size() > 1 && r.allWords[1] == QLatin1String("CONSTRAINTS")) return guardRefused("may write");
        for (const QStringView w : r.allWords)
            if (isOneOf(w, {"UPDATE", "DELETE", "INSERT", "MERGE", "REPLACE", "CREATE", "DROP", "ALTER", "TRUNCATE",
                            "GRANT", "REVOKE", "COPY", "CALL"}))
                return guardRefused("may write");
        for (size_t i = 0; i < r.allWords.size(); ++i) {
            const QStringView w = r.allWords[i];
            if (isOneOf(w, {"GLOBAL", "PERSIST", "PERSIST_ONLY", "PASSWORD", "ROLE", "AUTHORIZATION"}) ||
                w.contains(QLatin1String("READ_ONLY")) || w.contains(QLatin1String("QUERY_ONLY")))
                return guardRefused("changes a setting it cannot check");
            if (w == QLatin1String("READ") && i + 1 < r.allWords.size() && r.allWords[i + 1] == QLatin1String("WRITE"))
                return guardRefused("lifts the read-only session");
        }
        return guardAllowed();
    }
    if (isOneOf(first, {"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "USE"})) return guardAllowed();
    // RESET puts a setting back to the session's own default, which the connection set.
    if (first == QLatin1String("RESET")) {
        if (r.hasQuotedIdentifier || r.allWords.size() > 3) return guardRefused("may write");
        // MySQL's RESET MASTER, SLAVE, QUERY CACHE, PERSIST reach past the session.
        for (const QStringView w : r.allWords)
            if (isOneOf(w, {"MASTER", "SLAVE", "REPLICA", "QUERY", "BINARY", "PERSIST"}))
                return guardRefused("may write");
        return guardAllowed();
    }
    // Cursors over a read: moving and closing them reads on.
    if (isOneOf(first, {"FETCH", "MOVE", "CLOSE"})) {
        for (const QStringView w : r.allWords)
            if (scanWritesWord(w)) return guardRefused("may write");
        return guardAllowed();
    }
    if (first == QLatin1String("DEALLOCATE")) return guardAllowed();
    // Waiting for notifications on a channel, or no longer: only this session hears them.
    if (isOneOf(first, {"LISTEN", "UNLISTEN"}) && r.allWords.size() <= 2) return guardAllowed();
    return guardRefused("may write");
}

// The words of a reading from keyword `keyword` on (tail) or before it.
Reading guardSlice(const Reading& r, size_t keyword, bool tail) {
    const qsizetype word = r.keywordAt[keyword];
    Reading out;
    out.codeStretches = r.codeStretches;
    out.hasCode = true;
    if (tail) {
        out.keywords.assign(r.keywords.begin() + qsizetype(keyword), r.keywords.end());
        out.allWords.assign(r.allWords.begin() + word, r.allWords.end());
        for (size_t i = keyword; i < r.keywordAt.size(); ++i) out.keywordAt.push_back(r.keywordAt[i] - word);
        out.hasQuotedIdentifier = r.hasQuotedIdentifier;
        out.quotedAfterWords = r.quotedAfterWords < 0 ? -1 : qMax<qsizetype>(r.quotedAfterWords - word, 0);
    } else {
        out.keywords.assign(r.keywords.begin(), r.keywords.begin() + qsizetype(keyword));
        out.allWords.assign(r.allWords.begin(), r.allWords.begin() + word);
        out.keywordAt.assign(r.keywordAt.begin(), r.keywordAt.begin() + qsizetype(keyword));
        out.hasQuotedIdentifier = r.quotedAfterWords >= 0 && r.quotedAfterWords <= word;
        out.quotedAfterWords = out.hasQuotedIdentifier ? r.quotedAfterWords : -1;
    }
    return out;
}

SQLReadOnlyGuard::Verdict guardReading(const Reading& r, const SQLPreparedReads* prepared) {
    if (r.codeStretches > 1) return guardRefused("holds more than one statement");
    if (!r.hasCode) return guardAllowed();
    if (r.keywords.empty() && r.allWords.empty()) return guardRefused("may write");
    // SET STATEMENT … FOR runs the statement after FOR with those settings: both parts are
    // judged, the statement as it would be alone.
    if (r.keywords.size() >= 2 && r.keywords[0] == QLatin1String("SET") &&
        r.keywords[1] == QLatin1String("STATEMENT")) {
        size_t at = 2;
        while (at < r.keywords.size() && r.keywords[at] != QLatin1String("FOR")) ++at;
        if (at + 1 >= r.keywords.size()) return guardRefused("may write");
        const SQLReadOnlyGuard::Verdict settings = guardSession(guardSlice(r, at, false));
        if (!settings.allowed) return settings;
        return guardReading(guardSlice(r, at + 1, true));
    }
    if (guardLocksRows(r)) return guardRefused("locks rows");
    if (const auto held = guardHoldsRead(r, prepared)) return *held;
    if (readsByWords(r.keywords, r.allWords, r.quotedAfterWords)) return guardAllowed();
    return guardSession(r);
}

SQLReadOnlyGuard::Verdict guardVerdict(const QString& statement, const SQLPreparedReads* prepared);

}  // namespace

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::verdict(const QString& statement) {
    return guardVerdict(statement, nullptr);
}

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::verdict(const QString& statement, const SQLPreparedReads& prepared) {
    return guardVerdict(statement, &prepared);
}

void SQLPreparedReads::ran(const QString& statement) {
    if (!statement.contains(QLatin1String("PREPARE"), Qt::CaseInsensitive) &&
        !statement.contains(QLatin1String("DEALLOCATE"), Qt::CaseInsensitive) &&
        !statement.contains(QLatin1String("DISCARD"), Qt::CaseInsensitive))
        return;
    const QString upper = upperUnits(statement);
    // Read as PostgreSQL reads it, the one server with PREPARE … AS.
    Flags pg;
    pg.dollarQuotes = pg.dollarNotInNames = pg.nestedComments = true;
    pg.executableComments = false;
    pg.backslash = Backslash::ePrefix;
    const Reading r = read(statement, upper, pg);
    const std::vector<QStringView>& k = r.keywords;
    if (k.empty() || r.codeStretches > 1) {
        // A text of several statements may have prepared or dropped anything.
        if (r.codeStretches > 1) names_.clear();
        return;
    }
    if (k[0] == QLatin1String("PREPARE")) {
        if (k.size() >= 2 && k[1] == QLatin1String("TRANSACTION")) return;
        const std::optional<QStringView> name = guardNameAfterFirst(r);
        if (!name) return;
        if (SQLReadOnlyGuard::verdict(statement).allowed)
            names_.insert(name->toString());
        else
            names_.remove(name->toString());
        return;
    }
    if (k[0] == QLatin1String("DEALLOCATE")) {
        size_t at = 1;
        if (at < k.size() && k[at] == QLatin1String("PREPARE")) ++at;
        if (k.size() == at + 1 && k[at] != QLatin1String("ALL") && !r.hasQuotedIdentifier &&
            r.allWords.size() == k.size()) {
            names_.remove(k[at].toString());
            return;
        }
        names_.clear();
        return;
    }
    if (k[0] == QLatin1String("DISCARD")) names_.clear();
}

namespace {

SQLReadOnlyGuard::Verdict guardVerdict(const QString& statement, const SQLPreparedReads* prepared) {
    const TextTriggers triggers(statement);
    if (triggers.nul) return guardRefused("holds a NUL character");
    // A psql meta-command (\set, \copy, \!): not SQL, and what it runs is not this text.
    if (triggers.metaCommand) return guardRefused("holds a psql command, which is not SQL");
    const QString upper = upperUnits(statement);
    if (guardShowsOneSetting(upper)) return guardAllowed();
    const unsigned names = guardNamesFound(upper);
    if (names & kLiftsReadOnly) return guardRefused("lifts the read-only session");
    if (names & kMovesSequences) return guardRefused("moves a sequence");
    if (names & kWritesLargeObjects) return guardRefused("writes large objects");
    if (names & kRunsStatementText) return guardRefused("runs a statement it cannot check");
    if (names & kReachesOutside) return guardRefused("reaches files, other servers or other sessions");
    const std::vector<Flags> readings = guardReadings(triggers);
    if (qint64(readings.size()) * qMax<qint64>(statement.size(), 1) > kGuardWorkLimit)
        return guardRefused("is too long to check");
    // Every flavour's reading at once; the first flavour that refuses gives the reason. Once
    // every reading holds a second statement, each refuses the same way: no need to read on.
    for (const SharedReading& shared :
         readShared(statement, upper, readings, ReadUntil::secondStatement, Words::guard)) {
        const SQLReadOnlyGuard::Verdict v = guardReading(shared.reading, prepared);
        if (!v.allowed) return v;
        const Reading& r = shared.reading;
        if ((names & kNamesReadOnlySetting) && !readsByWords(r.keywords, r.allWords, r.quotedAfterWords))
            return guardRefused("lifts the read-only session");
    }
    return guardAllowed();
}

}  // namespace

bool SQLReadOnlyGuard::isCommentOnly(const QString& statement) {
    const std::vector<Flags> readings = guardReadings(TextTriggers(statement));
    if (qint64(readings.size()) * qMax<qint64>(statement.size(), 1) > kGuardWorkLimit) return false;
    const QString upper = upperUnits(statement);
    for (const SharedReading& shared : readShared(statement, upper, readings, ReadUntil::code, Words::guard))
        if (shared.reading.hasCode) return false;
    return true;
}

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::checkRun(const QStringList& statements) {
    QStringList left;
    for (const QString& s : statements)
        if (!isCommentOnly(s)) left << s;
    if (left.size() > 1) return guardRefused("holds more than one statement");
    if (left.isEmpty()) return guardAllowed();
    return verdict(left.first());
}

SQLReadOnlyGuard::Verdict SQLReadOnlyGuard::checkRun(const QList<SQLStatementSplitter::Statement>& statements) {
    QStringList texts;
    for (const auto& s : statements) texts << s.sql;
    return checkRun(texts);
}
