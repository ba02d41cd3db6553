/*
 * Cuts a SQL script into statements and answers questions about a single one: which words it
 * holds, whether it only reads, whether it gives rows and how it looks in one short line. Quotes,
 * comments and brackets are left to sqlscan; the code here picks the flags and works on the
 * offsets and words that come back. Splitting takes its flags from the engine's options, while the
 * word questions and the summary start from scannerFlags(), which depends on no engine. The
 * keyword sets are built on first use and shared.
 */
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

// The Part-of-the-road read test the session's row question keeps: what plainly shows rows.
bool splitterShowsRows(const QStringList& keywords) {
    // No keywords at all counts as showing rows. returnsRows() depends on this: it takes the first
    // word right after this test.
    if (keywords.isEmpty()) return true;
    const QString& first = keywords.first();
    if (SQLStatementSplitter::readKeywords().contains(first)) return true;
    if (first != QLatin1String("WITH")) return false;
    static const QSet<QString> reads = splitterWordSet({"SELECT", "VALUES", "TABLE"});
    static const QSet<QString> writes = splitterWordSet({"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE"});
    // After WITH, the first listed verb decides. The keywords come from depth 0, so bodies in
    // parentheses play no part: WITH x AS (SELECT 1) INSERT INTO t SELECT 2 meets INSERT before
    // the outer SELECT and gives false.
    for (qsizetype i = 1; i < keywords.size(); ++i) {
        if (reads.contains(keywords[i])) return true;
        if (writes.contains(keywords[i])) return false;
    }
    return true;
}

}  // namespace

// Engines that share a lexical habit share a case, and the last group keeps the defaults of
// Options. With no default label, a compiler can warn about an engine that has no case yet.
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
    // A backslash escapes inside '…' only, and block comments nest whatever the engine.
    flags.backslash = options.backslashEscapes ? Backslash::single : Backslash::none;
    flags.nestedComments = true;
    const char16_t* s = reinterpret_cast<const char16_t*>(script.utf16());
    const qsizetype n = script.size();

    // Lines are counted as the statements come, from where the count last stopped: one walk
    // over the text in all. CR LF counts once.
    int line = 1;
    qsizetype counted = 0;
    const auto lineAt = [&](qsizetype at) {
        for (; counted < at; ++counted) {
            if (s[counted] == u'\r' || (s[counted] == u'\n' && !(counted > 0 && s[counted - 1] == u'\r'))) ++line;
        }
        return line;
    };

    QList<Statement> out;
    // Leading white space is skipped by hand, not left to trimmed(), because the line reported
    // must be that of the first visible character. A blank stretch, as between two semicolons,
    // adds no statement.
    const auto make = [&](qsizetype from, qsizetype to) {
        while (from < to) {
            qsizetype i = from;
            if (!isSpaceChar(nextCodePoint(script, i))) break;
            from = i;
        }
        if (from >= to) return;
        const QString sql = script.mid(from, to - from).trimmed();
        if (sql.isEmpty()) return;
        out.append(Statement{sql, lineAt(from)});
    };
    qsizetype begin = 0;
    for (const qsizetype at : statementEnds(script, flags)) {
        make(begin, at);
        // The unit at the end position belongs to neither statement. The text after the last end
        // is handled by the call below the loop.
        begin = at + 1;
    }
    make(begin, n);
    return out;
}

QStringList SQLStatementSplitter::keywords(const QString& statement) {
    // The words come back as views into this upper-cased copy, so it must outlive them.
    // Subtracting its start from a view's pointer gives an offset that is also used on the
    // statement, which holds only while both texts match unit for unit.
    const QString upper = upperUnits(statement);
    QStringList out;
    for (const QStringView w : read(statement, upper, scannerFlags()).keywords)
        out << statement.mid(w.data() - upper.constData(), w.size()).toUpper();
    return out;
}

QStringList SQLStatementSplitter::allWords(const QString& statement) {
    const QString upper = upperUnits(statement);
    QStringList out;
    for (const QStringView w : read(statement, upper, scannerFlags()).allWords)
        out << statement.mid(w.data() - upper.constData(), w.size()).toUpper();
    return out;
}

bool SQLStatementSplitter::readsByWords(const QStringList& keywordList, const QStringList& all) {
    std::vector<QStringView> keywords(keywordList.cbegin(), keywordList.cend());
    std::vector<QStringView> words(all.cbegin(), all.cend());
    return sqlscan::readsByWords(keywords, words);
}

bool SQLStatementSplitter::isReadOnly(const QString& statement) {
    const QString upper = upperUnits(statement);
    // One reading supplies both word lists, and the views are passed on without building strings,
    // so upper has to stay alive until the test returns.
    const Reading r = read(statement, upper, scannerFlags());
    return sqlscan::readsByWords(r.keywords, r.allWords);
}

bool SQLStatementSplitter::returnsRows(const QString& statement) {
    const QStringList words = keywords(statement);
    if (splitterShowsRows(words)) return true;
    if (rowKeywords().contains(words.first())) return true;
    // A writing statement can still give rows: DELETE FROM t RETURNING id passes here, after
    // DELETE has failed both tests on the first word.
    return words.contains(QLatin1String("RETURNING")) || words.contains(QLatin1String("OUTPUT"));
}

QString SQLStatementSplitter::summary(const QString& statement, int limit) {
    // Masking comes first, and the token offsets below index the masked text, not the statement.
    const QString masked = maskSqlSecrets(statement);
    Flags flags = scannerFlags();
    // With brackets as quotes, ['abc'] would be one token and copied whole. Without them the
    // literal inside is seen, and the result is ['…'].
    flags.bracketQuotes = false;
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
    for (const Token& t : lex(masked, flags)) {
        if (full()) break;
        const QString text = masked.mid(t.begin, t.end - t.begin);
        switch (t.kind) {
        case Kind::lineComment:
        case Kind::blockComment:
        case Kind::executableMark:
            break;
        case Kind::singleQuoted:
            put(QStringLiteral("'"));
            // An unclosed literal shows its opening quote alone, so none of its content appears.
            if (t.closed) put(QString(ellipsis) + u'\'');
            break;
        default:
            put(text);
            break;
        }
    }
    // Reaching the limit is enough for the mark, even if no text was left. A limit of 0 gives the
    // mark alone.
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
