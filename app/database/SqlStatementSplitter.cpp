#include "database/SqlStatementSplitter.h"

#include "common/SqlMasking.h"
#include "database/SqlScan.h"

using namespace sqlscan;

namespace {

QSet<QString> splitterWordSet(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* w : words) set.insert(QString::fromLatin1(w));
    return set;
}

// Words that make a WITH change data or structure wherever they stand in it.
const QSet<QString>& splitterWithWrites() {
    static const QSet<QString> set = splitterWordSet(
        {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE", "DROP", "ALTER", "TRUNCATE"});
    return set;
}

// The words between EXPLAIN and the statement it explains.
const QSet<QString>& splitterExplainOptions() {
    static const QSet<QString> set = splitterWordSet(
        {"ANALYZE", "ANALYSE", "VERBOSE", "FORMAT", "TREE", "JSON", "TEXT", "XML", "YAML", "TRADITIONAL",
         "EXTENDED", "PARTITIONS", "COSTS", "BUFFERS", "TIMING", "SUMMARY", "SETTINGS", "WAL", "QUERY", "PLAN"});
    return set;
}

// The Part-of-the-road read test the session's row question keeps: what plainly shows rows.
bool splitterShowsRows(const QStringList& keywords) {
    if (keywords.isEmpty()) return true;
    const QString& first = keywords.first();
    if (SQLStatementSplitter::readKeywords().contains(first)) return true;
    if (first != QLatin1String("WITH")) return false;
    static const QSet<QString> reads = splitterWordSet({"SELECT", "VALUES", "TABLE"});
    static const QSet<QString> writes = splitterWordSet({"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE"});
    for (qsizetype i = 1; i < keywords.size(); ++i) {
        if (reads.contains(keywords[i])) return true;
        if (writes.contains(keywords[i])) return false;
    }
    return true;
}

}  // namespace

SQLStatementSplitter::Options SQLStatementSplitter::Options::forEngine(SQLEngine engine) {
    Options o;
    switch (engine.value()) {
    case SQLEngine::mysql:
    case SQLEngine::clickhouse:
        o.backtickQuotes = o.hashComments = o.backslashEscapes = true;
        break;
    case SQLEngine::sqlserver:
        o.bracketQuotes = true;
        break;
    case SQLEngine::postgres:
    case SQLEngine::duckdb:
        o.dollarQuotes = true;
        break;
    case SQLEngine::oracle:
    case SQLEngine::sqlite:
    case SQLEngine::athena:
        break;
    }
    return o;
}

QList<SQLStatementSplitter::Statement> SQLStatementSplitter::split(const QString& script, const Options& options) {
    Flags flags;
    flags.backtickQuotes = options.backtickQuotes;
    flags.bracketQuotes = options.bracketQuotes;
    flags.hashComments = options.hashComments;
    flags.dollarQuotes = options.dollarQuotes;
    flags.backslash = options.backslashEscapes ? Backslash::single : Backslash::none;
    flags.nestedComments = true;
    const CodePoints points(script);
    const auto& s = points.cps;

    // Line ends before each code point; CR LF counts once.
    std::vector<int> lineBefore(s.size() + 1, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        const bool ends = s[i] == U'\n' ? !(i > 0 && s[i - 1] == U'\r') : s[i] == U'\r';
        lineBefore[i + 1] = lineBefore[i] + (ends ? 1 : 0);
    }
    // Code point index of each UTF-16 offset that starts one.
    const auto indexOf = [&](qsizetype offset) {
        return size_t(std::lower_bound(points.offsets.begin(), points.offsets.end(), offset) - points.offsets.begin());
    };

    QList<Statement> out;
    const auto make = [&](size_t from, size_t to) {
        while (from < to && isSpaceChar(s[from])) ++from;
        if (from >= to) return;
        const QString sql = script.mid(points.offsets[from], points.offsets[to] - points.offsets[from]).trimmed();
        if (sql.isEmpty()) return;
        out.append(Statement{sql, 1 + lineBefore[from]});
    };
    size_t begin = 0;
    for (const Token& t : lex(points, flags)) {
        if (t.kind != Kind::semicolon) continue;
        const size_t at = indexOf(t.begin);
        make(begin, at);
        begin = at + 1;
    }
    make(begin, s.size());
    return out;
}

QStringList SQLStatementSplitter::keywords(const QString& statement) {
    return read(statement, scannerFlags()).keywords;
}

QStringList SQLStatementSplitter::allWords(const QString& statement) {
    return read(statement, scannerFlags()).allWords;
}

bool SQLStatementSplitter::readsByWords(const QStringList& keywordList, const QStringList& all) {
    const QStringList& words = keywordList.isEmpty() ? all : keywordList;
    if (words.isEmpty()) return true;
    const QString& first = words.first();
    if (first == QLatin1String("EXPLAIN")) {
        if (!all.contains(QLatin1String("ANALYZE")) && !all.contains(QLatin1String("ANALYSE"))) return true;
        qsizetype i = 1;
        while (i < words.size() && splitterExplainOptions().contains(words[i])) ++i;
        if (i >= words.size()) return false;
        return readsByWords(words.mid(i), all);
    }
    if (readKeywords().contains(first)) {
        static const QSet<QString> queries =
            splitterWordSet({"SELECT", "VALUES", "TABLE", "UNION", "INTERSECT", "EXCEPT"});
        return !(queries.contains(first) && words.contains(QLatin1String("INTO")));
    }
    if (first == QLatin1String("WITH")) {
        for (const QString& w : all)
            if (splitterWithWrites().contains(w)) return false;
        if (words.contains(QLatin1String("INTO"))) return false;
        for (qsizetype i = 1; i < words.size(); ++i)
            if (words[i] == QLatin1String("SELECT") || words[i] == QLatin1String("VALUES") ||
                words[i] == QLatin1String("TABLE"))
                return true;
        // A WITH with no reading query after it: nothing shows that it only reads.
        return false;
    }
    return false;
}

bool SQLStatementSplitter::isReadOnly(const QString& statement) {
    const Reading r = read(statement, scannerFlags());
    return readsByWords(r.keywords, r.allWords);
}

bool SQLStatementSplitter::returnsRows(const QString& statement) {
    const QStringList words = keywords(statement);
    if (splitterShowsRows(words)) return true;
    if (rowKeywords().contains(words.first())) return true;
    return words.contains(QLatin1String("RETURNING")) || words.contains(QLatin1String("OUTPUT"));
}

QString SQLStatementSplitter::summary(const QString& statement, int limit) {
    const QString masked = maskSqlSecrets(statement);
    Flags flags = scannerFlags();
    flags.bracketQuotes = false;
    const CodePoints points(masked);
    QString out;
    qsizetype count = 0;  // code points written
    bool pendingSpace = false;
    const QChar ellipsis(0x2026);
    const auto full = [&] { return count >= limit; };
    const auto put = [&](const QString& text) {
        qsizetype i = 0;
        while (i < text.size() && !full()) {
            const qsizetype from = i;
            const char32_t c = nextCodePoint(text, i);
            if (isSpaceChar(c) || c == 0x85 || c == 0x2028 || c == 0x2029) {
                if (count > 0) pendingSpace = true;
                continue;
            }
            if (pendingSpace) {
                out += u' ';
                ++count;
                pendingSpace = false;
            }
            out += text.mid(from, i - from);
            ++count;
        }
    };
    for (const Token& t : lex(points, flags)) {
        if (full()) break;
        const QString text = masked.mid(t.begin, t.end - t.begin);
        switch (t.kind) {
        case Kind::lineComment:
        case Kind::blockComment:
        case Kind::executableMark:
            break;
        case Kind::singleQuoted:
            put(QStringLiteral("'"));
            if (t.closed) put(QString(ellipsis) + u'\'');
            break;
        default:
            put(text);
            break;
        }
    }
    if (count >= limit) out += ellipsis;
    return out;
}

const QSet<QString>& SQLStatementSplitter::readKeywords() {
    static const QSet<QString> set = splitterWordSet(
        {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "VALUES", "TABLE", "UNION", "INTERSECT", "EXCEPT"});
    return set;
}

const QSet<QString>& SQLStatementSplitter::rowKeywords() {
    static const QSet<QString> set = splitterWordSet({"CALL", "EXEC", "EXECUTE", "PRAGMA", "DECLARE", "ANALYZE"});
    return set;
}

const QSet<QString>& SQLStatementSplitter::sessionKeywords() {
    static const QSet<QString> set =
        splitterWordSet({"BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END", "SET", "USE"});
    return set;
}
