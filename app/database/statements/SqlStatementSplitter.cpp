/*
 * Turns SQL text into statements, word lists, read and row verdicts and log lines, leaning on the
 * sqlscan lexer for what counts as a quote, comment or word. split() maps its options to lexer
 * flags and takes one of two paths: the plain one cuts at the offsets statementEnds gives, while
 * splitPostgres cuts in the middle of its own walk, because a finished statement there can change
 * how the rest is read. Both hand their stretches, in text order, to one helper that trims them,
 * drops blank ones and numbers their lines. The word tests work on a single statement and share
 * the scannerFlags reading; nothing is kept between calls except the constant word sets.
 */
#include "database/statements/SqlStatementSplitter.h"

#include "common/text/SqlMasking.h"
#include "database/statements/SqlScan.h"

#include <functional>
#include <optional>

using namespace sqlscan;

namespace {

QSet<QString> splitterWordSet(std::initializer_list<const char*> words) {
    QSet<QString> set;
    for (const char* w : words) set.insert(QString::fromLatin1(w));
    return set;
}

// The Part-of-the-road read test the session's row question keeps: what plainly shows rows.
bool splitterShowsRows(const QStringList& keywords) {
    // No word at depth 0 means the text is empty, only comments, or wholly in parentheses like
    // "(SELECT 1)", and it counts as showing rows. returnsRows relies on this answer before it
    // takes the first word.
    if (keywords.isEmpty()) return true;
    const QString& first = keywords.first();
    if (SQLStatementSplitter::readKeywords().contains(first)) return true;
    if (first != QLatin1String("WITH")) return false;
    static const QSet<QString> reads = splitterWordSet({"SELECT", "VALUES", "TABLE"});
    static const QSet<QString> writes = splitterWordSet({"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE"});
    // The first match decides. "WITH x AS (DELETE …) SELECT" gives true, since the DELETE sits in
    // parentheses and is no depth 0 keyword; "WITH x AS (SELECT 1) INSERT …" meets INSERT first
    // and gives false.
    for (qsizetype i = 1; i < keywords.size(); ++i) {
        if (reads.contains(keywords[i])) return true;
        if (writes.contains(keywords[i])) return false;
    }
    return true;
}

// Whether the statement sets standard_conforming_strings: on, off, or none when it does not.
std::optional<bool> splitterConformingStrings(const QString& statement) {
    const QStringList words = SQLStatementSplitter::allWords(statement);
    qsizetype at = 0;
    // value() gives an empty string past the end of the list, so short statements need no length
    // checks here or below. A RESET of the setting, or of ALL, counts as on.
    if (words.value(0) == QLatin1String("RESET")) {
        if (words.value(1) == QLatin1String("ALL") || words.value(1) == QLatin1String("STANDARD_CONFORMING_STRINGS"))
            return true;
        return std::nullopt;
    }
    if (words.value(at) != QLatin1String("SET")) return std::nullopt;
    ++at;
    if (words.value(at) == QLatin1String("SESSION") || words.value(at) == QLatin1String("LOCAL")) ++at;
    if (words.value(at) != QLatin1String("STANDARD_CONFORMING_STRINGS")) return std::nullopt;
    // The value is cut from the text because a quoted 'off' or a digit is not among the words.
    // Both the search and the cut use this upper-cased copy, so the offset fits even where
    // upper-casing changes a length. The name has 27 characters: "SET standard_conforming_strings
    // = 'off'" leaves "= 'OFF'", then "'OFF'", then "OFF", which answers false.
    const QString upper = statement.toUpper();
    const qsizetype name = upper.indexOf(QLatin1String("STANDARD_CONFORMING_STRINGS"));
    QString value = upper.mid(name + 27).trimmed();
    if (value.startsWith(QLatin1String("TO")))
        value = value.mid(2);
    else if (value.startsWith(u'='))
        value = value.mid(1);
    value = value.trimmed();
    value.remove(u'\'');
    value.remove(u'"');
    value = value.trimmed();
    if (value == QLatin1String("OFF") || value == QLatin1String("FALSE") || value == QLatin1String("0") ||
        value == QLatin1String("NO"))
        return false;
    if (value == QLatin1String("ON") || value == QLatin1String("TRUE") || value == QLatin1String("1") ||
        value == QLatin1String("YES") || value == QLatin1String("DEFAULT"))
        return true;
    // An unknown value answers none, which leaves the caller's current reading in place.
    return std::nullopt;
}

// Whether the statement is COPY … FROM STDIN, whose data lines follow it up to "\.".
bool splitterCopiesFromStdin(const QString& statement) {
    const QStringList words = SQLStatementSplitter::keywords(statement);
    if (words.value(0) != QLatin1String("COPY")) return false;
    // Only depth 0 words are looked at, so a FROM inside "COPY (SELECT … FROM t) TO STDOUT" cannot
    // match.
    for (qsizetype i = 1; i + 1 < words.size(); ++i)
        if (words[i] == QLatin1String("FROM") && words[i + 1] == QLatin1String("STDIN")) return true;
    return false;
}

// PostgreSQL's splitting, as psql sends a script: one walk over the text, started again only
// where the reading changes (after a meta-command line, COPY data, or a change of
// standard_conforming_strings), each time from where the last one stopped.
void splitPostgres(const QString& script, Flags flags, const std::function<void(qsizetype, qsizetype, bool)>& emit) {
    const char16_t* s = reinterpret_cast<const char16_t*>(script.utf16());
    const qsizetype n = script.size();
    flags.dollarNotInNames = true;
    flags.backslash = Backslash::ePrefix;
    const auto lineEndFrom = [&](qsizetype at) {
        while (at < n && s[at] != u'\n' && s[at] != u'\r') ++at;
        return at;
    };
    // `begin` is where the pending statement starts and `pos` where the next walk starts. Each
    // round of the loop is one walk with fresh counters, while `flags` carries over from one round
    // to the next.
    qsizetype begin = 0;
    qsizetype pos = 0;
    while (pos < n) {
        int depth = 0;
        int atomic = 0;  // BEGIN ATOMIC … END nesting, CASE … END inside it
        // A walk that resumes right after a ";" is in mid-line, so a backslash later on that line
        // does not start a meta-command.
        bool lineBlank = pos == 0 || s[pos - 1] == u'\n' || s[pos - 1] == u'\r';
        QStringView lastWord;
        qsizetype restart = -1;
        scanFrom(script, pos, flags, [&](Kind kind, qsizetype from, qsizetype to) {
            switch (kind) {
            case Kind::lineEnd:
                lineBlank = true;
                return true;
            case Kind::space:
                return true;
            case Kind::openParen:
                ++depth;
                break;
            case Kind::closeParen:
                // Held at zero, so that a stray ")" does not cancel out a later "(" and let a ";"
                // inside it split.
                if (depth > 0) --depth;
                break;
            case Kind::word: {
                const QStringView word(reinterpret_cast<const QChar*>(s) + from, to - from);
                // "BEGIN ATOMIC" takes the count to 1, a CASE inside to 2, its END back to 1 and
                // the closing END to 0, after which a ";" splits again. Outside such a body CASE
                // and END are not counted, so a plain BEGIN does not hold back the split.
                if (lastWord.compare(QLatin1String("BEGIN"), Qt::CaseInsensitive) == 0 &&
                    word.compare(QLatin1String("ATOMIC"), Qt::CaseInsensitive) == 0)
                    ++atomic;
                else if (atomic > 0 && word.compare(QLatin1String("CASE"), Qt::CaseInsensitive) == 0)
                    ++atomic;
                else if (atomic > 0 && word.compare(QLatin1String("END"), Qt::CaseInsensitive) == 0)
                    --atomic;
                lastWord = word;
                break;
            }
            case Kind::other:
                // Whatever SQL is pending before the backslash is emitted first as a statement of
                // its own, even with parentheses still open, and then the line itself as not SQL.
                if (lineBlank && s[from] == u'\\') {
                    // A meta-command runs to its line's end, whatever quotes it holds.
                    emit(begin, from, false);
                    const qsizetype end = lineEndFrom(from);
                    emit(from, end, true);
                    begin = restart = end;
                    return false;
                }
                break;
            case Kind::semicolon: {
                if (depth > 0 || atomic > 0) break;
                const QString statement = script.mid(begin, from - begin);
                // Emitted before any COPY data, since split() counts lines forward only and needs
                // the stretches in text order.
                emit(begin, from, false);
                begin = restart = from + 1;
                if (splitterCopiesFromStdin(statement)) {
                    // The data starts on the next line and ends with a line "\.".
                    qsizetype line = lineEndFrom(from + 1);
                    // Steps onto the LF of a CR LF pair, so that line + 1 is the first character
                    // of the data.
                    if (line < n && s[line] == u'\r' && line + 1 < n && s[line + 1] == u'\n') ++line;
                    // Without a closing "\." line the data runs to the end of the script.
                    qsizetype dataEnd = n;
                    for (qsizetype at = line + 1; at < n;) {
                        const qsizetype end = lineEndFrom(at);
                        if (script.mid(at, end - at).trimmed() == QLatin1String("\\.")) {
                            dataEnd = end;
                            break;
                        }
                        at = end + 1;
                    }
                    emit(line, dataEnd, true);
                    begin = restart = dataEnd;
                } else if (const auto conforming = splitterConformingStrings(statement)) {
                    // With the setting off, a backslash escapes in every '…', so \' no longer
                    // closes a literal. The new flag takes effect with the next walk.
                    const Backslash now = *conforming ? Backslash::ePrefix : Backslash::single;
                    if (now != flags.backslash) flags.backslash = now;
                }
                // Each ";" that splits ends the walk, so the next one starts with the depth
                // counters at zero and the flags as just set.
                return false;
            }
            default:
                break;
            }
            if (kind != Kind::lineComment && kind != Kind::blockComment) lineBlank = false;
            return true;
        });
        // The sink never stopped the walk, so it reached the end, and what is left is the last
        // statement, which needs no ";".
        if (restart < 0) break;
        pos = restart;
    }
    emit(begin, n, false);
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
        o.dollarQuotes = o.postgres = true;
        break;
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
    // Leading white space is skipped before the line is looked up, so the number is that of the
    // first visible character. A stretch holding only a comment is kept as a statement.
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
    if (options.postgres) {
        splitPostgres(script, flags, [&](qsizetype from, qsizetype to, bool notSql) {
            // A blank stretch adds nothing, and without the size check the mark would land on the
            // statement before it.
            const qsizetype before = out.size();
            make(from, to);
            if (notSql && out.size() > before) out.last().notSql = true;
        });
        return out;
    }
    qsizetype begin = 0;
    for (const qsizetype at : statementEnds(script, flags)) {
        make(begin, at);
        begin = at + 1;
    }
    make(begin, n);
    return out;
}

QStringList SQLStatementSplitter::keywords(const QString& statement) {
    const QString upper = upperUnits(statement);
    QStringList out;
    // upperUnits keeps one unit for one, so a word's offset in `upper` is also its offset in the
    // statement. The word is cut from there and upper-cased in full, which may lengthen it (ß
    // becomes SS). `upper` must outlive the loop, as the words are views into it.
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
    // These views borrow from the two lists, which outlive the call. No quoted identifier position
    // is passed, unlike in isReadOnly.
    std::vector<QStringView> keywords(keywordList.cbegin(), keywordList.cend());
    std::vector<QStringView> words(all.cbegin(), all.cend());
    return sqlscan::readsByWords(keywords, words);
}

bool SQLStatementSplitter::isReadOnly(const QString& statement) {
    const QString upper = upperUnits(statement);
    const Reading r = read(statement, upper, scannerFlags());
    return sqlscan::readsByWords(r.keywords, r.allWords, r.quotedAfterWords);
}

bool SQLStatementSplitter::returnsRows(const QString& statement) {
    const QStringList words = keywords(statement);
    if (splitterShowsRows(words)) return true;
    // first() is valid here: an empty list has already been answered with true above.
    if (rowKeywords().contains(words.first())) return true;
    return words.contains(QLatin1String("RETURNING")) || words.contains(QLatin1String("OUTPUT"));
}

QString SQLStatementSplitter::summary(const QString& statement, int limit) {
    // Only single-quoted literals are blanked below; other tokens are written as they stand, so
    // masking has to come before the lexing.
    const QString masked = maskSqlSecrets(statement);
    Flags flags = scannerFlags();
    // With brackets as quotes, ARRAY['a'] would pass through as one identifier with its literal
    // readable; without them it becomes ARRAY['…'].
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
            // The space is written only once another character follows, so none trails. It can
            // take the count one past the limit: "ab cd" at limit 3 gives "ab c…".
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
        // Only the marks are dropped; the code between them arrives as tokens of its own and is
        // shown.
        case Kind::executableMark:
            break;
        case Kind::singleQuoted:
            put(QStringLiteral("'"));
            // A literal that never closes shows just its opening quote.
            if (t.closed) put(QString(ellipsis) + u'\'');
            break;
        default:
            put(text);
            break;
        }
    }
    // Reaching the limit is enough for the mark, so a text of exactly `limit` characters gets it
    // too.
    if (count >= limit) out += ellipsis;
    return out;
}

const QSet<QString>& SQLStatementSplitter::readKeywords() {
    // UNION, INTERSECT and EXCEPT are here because in "(SELECT 1) UNION (SELECT 2)" the first
    // depth 0 word is UNION.
    static const QSet<QString> set = splitterWordSet(
        {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "VALUES", "TABLE", "UNION", "INTERSECT", "EXCEPT"});
    return set;
}

const QSet<QString>& SQLStatementSplitter::rowKeywords() {
    // These may return rows without plainly reading; returnsRows tests just the first word against
    // them.
    static const QSet<QString> set = splitterWordSet({"CALL", "EXEC", "EXECUTE", "PRAGMA", "DECLARE", "ANALYZE"});
    return set;
}

const QSet<QString>& SQLStatementSplitter::sessionKeywords() {
    static const QSet<QString> set =
        splitterWordSet({"BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "END", "SET", "USE"});
    return set;
}
