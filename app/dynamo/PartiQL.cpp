/*
 * Judges a PartiQL text as reading, writing or refused, and offers completions for the word being
 * typed. The judgement walks the text once and passes over comments and quoted stretches whole, so
 * a ";" inside them never counts as the end of a statement; it keeps only the first word and
 * whether a token and a ";" have been seen. Completion is looser: it splits the text before the
 * word on blanks, commas and opening brackets, and knows nothing of quotes or comments. The two
 * paths share no state and work from their arguments alone.
 */
#include "dynamo/PartiQL.h"

#include <QRegularExpression>

#include <set>

namespace {

// The order here is the order in which keywords are offered. A two-word entry is matched from its
// start: "ord" finds ORDER BY, "by" does not.
const QStringList& partiQLKeywords() {
    static const QStringList words{
        QStringLiteral("SELECT"),      QStringLiteral("FROM"),        QStringLiteral("WHERE"),
        QStringLiteral("AND"),         QStringLiteral("OR"),          QStringLiteral("NOT"),
        QStringLiteral("IN"),          QStringLiteral("BETWEEN"),     QStringLiteral("IS"),
        QStringLiteral("NULL"),        QStringLiteral("MISSING"),     QStringLiteral("ORDER BY"),
        QStringLiteral("ASC"),         QStringLiteral("DESC"),        QStringLiteral("INSERT INTO"),
        QStringLiteral("VALUE"),       QStringLiteral("UPDATE"),      QStringLiteral("SET"),
        QStringLiteral("REMOVE"),      QStringLiteral("DELETE FROM"), QStringLiteral("EXISTS"),
        QStringLiteral("begins_with"), QStringLiteral("contains"),    QStringLiteral("attribute_type"),
        QStringLiteral("size"),
    };
    return words;
}

// Empty parts are dropped, so the last entry is a real word however many separators follow it:
// "SELECT * FROM  " ends in FROM.
QStringList wordsOf(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[ \\n\\t(,]"));
    return text.split(separators, Qt::SkipEmptyParts);
}

// The quotes let a table name holding "-" or "." stand in a statement, where it would not parse
// bare.
QString quotedTable(const QString& name) { return u'"' + name + u'"'; }

PartiQLJudgement refusal(const char* reason) { return {PartiQLJudgement::Kind::refused, QString::fromUtf8(reason)}; }

// What may end a "--" comment for one reader or another; only a line feed (after an optional
// carriage return) ends it the same way for every reader.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Digits, "_" and "$" extend a word, so "SELECTED" and "SELECT$" are words of their own and do not
// count as SELECT, while "SELECT*" ends before the star.
bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Only a to z change, by the ASCII distance of 32. QString::toUpper would also turn U+017F, the
// long s, into S and let a foreign spelling pass for SELECT.
QString asciiUpper(QStringView word) {
    QString out = word.toString();
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

// SELECT in ASCII letters of either case only: no other script's letter folds into it.
bool isSelect(QStringView word) {
    static constexpr char16_t select[] = u"SELECT";
    return asciiUpper(word) == QStringView(select);
}

}  // namespace

PartiQLJudgement judgePartiQL(const QString& statement) {
    const qsizetype n = statement.size();
    // Gives a null character past the end, so the one-character lookaheads below need no bounds
    // check.
    const auto at = [&](qsizetype i) { return i < n ? statement[i] : QChar(); };
    // A view into `statement`, which outlives it; the text is copied only when a verb is returned.
    QStringView first;
    bool begun = false;  // a token of the statement has been read
    bool ended = false;  // its ";" has been read
    qsizetype i = 0;
    while (i < n) {
        const QChar c = statement[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == u'-' && at(i + 1) == u'-') {
            qsizetype j = i + 2;
            while (j < n && !isLineBreak(statement[j])) ++j;
            // A comment that runs to the end of the text passes. A carriage return passes only
            // directly before a line feed.
            if (j < n && statement[j] != u'\n' && !(statement[j] == u'\r' && at(j + 1) == u'\n'))
                return refusal("A \"--\" comment of this statement ends at a line break other than a line feed, "
                               "which the server may read differently. Use plain line feeds.");
            // Stops on the line break itself, which the next round skips as a blank.
            i = j;
            continue;
        }
        if (c == u'/' && at(i + 1) == u'*') {
            qsizetype j = i + 2;
            for (;; ++j) {
                if (j + 1 >= n) return refusal("This statement has a \"/*\" comment that is not closed.");
                if (statement[j] == u'*' && statement[j + 1] == u'/') break;
                if (statement[j] == u'/' && statement[j + 1] == u'*')
                    return refusal("This statement has a comment inside a comment, which the server may read "
                                   "differently. Remove the inner \"/*\".");
            }
            i = j + 2;
            continue;
        }
        // Stands after the blank and comment branches, so "SELECT 1; -- done" is still one
        // statement, while a second ";" or any other token is refused.
        if (ended) return refusal("This text holds more than one statement. Run one statement at a time.");
        if (c == u';') {
            if (!begun)
                return refusal("This text holds an empty statement before a \";\". Run one statement at a time.");
            ended = true;
            ++i;
            continue;
        }
        if (isWordCharacter(c)) {
            qsizetype j = i + 1;
            while (j < n && isWordCharacter(statement[j])) ++j;
            // Only the first word is kept; later ones are passed over, so a word further on cannot
            // change the verdict.
            if (!begun) first = QStringView(statement).sliced(i, j - i);
            begun = true;
            i = j;
            continue;
        }
        // From here on the character is neither blank, comment, ";" nor word, so a text opening
        // with a quote or a bracket is refused.
        if (!begun) return refusal("A statement begins with a keyword such as SELECT.");
        if (c == u'\'' || c == u'"' || c == u'`') {
            // Strings and quoted names double their quote to hold it; an Ion literal cannot hold one.
            qsizetype j = i + 1;
            for (;; ++j) {
                if (j >= n) return refusal("This statement has a quoted text or name that is not closed.");
                if (statement[j] != c) continue;
                // A doubled quote is stepped over as a pair: in 'it''s' the two middle quotes stay
                // inside and the last one closes. A backtick closes at its next occurrence.
                if (c != u'`' && at(j + 1) == c) {
                    ++j;
                    continue;
                }
                break;
            }
            i = j + 1;
            continue;
        }
        ++i;
    }
    if (!begun) return refusal("This statement holds nothing to run.");
    if (isSelect(first)) return {PartiQLJudgement::Kind::reads, QString()};
    return {PartiQLJudgement::Kind::writes, asciiUpper(first)};
}

QList<SQLCompletion::Item> partiQLCompletions(const QString& text, qsizetype location, qsizetype length,
                                              const QStringList& tables, const QStringList& attributes) {
    using SQLCompletion::Item;
    using SQLCompletion::Kind;
    QList<Item> taken;
    // Comparing with the room left after `location` avoids the sum location + length, which could
    // overflow.
    if (location < 0 || length < 0 || location > text.size() || length > text.size() - location) return taken;
    const QString prefix = text.mid(location, length).toLower();
    const QStringList before = wordsOf(text.left(location));
    const QString wordBefore = before.isEmpty() ? QString() : before.last().toUpper();
    const bool tablePosition = wordBefore == QLatin1String("FROM") || wordBefore == QLatin1String("INTO") ||
                               wordBefore == QLatin1String("UPDATE");

    QList<Item> candidates;
    if (!tablePosition)
        for (const QString& attribute : attributes)
            candidates.append({attribute, Kind::column, QStringLiteral("attribute")});
    for (const QString& table : tables) candidates.append({quotedTable(table), Kind::table, QStringLiteral("table")});
    if (!tablePosition)
        for (const QString& keyword : partiQLKeywords()) candidates.append({keyword, Kind::keyword, std::nullopt});

    std::set<QString> seen;
    // The order of the candidates decides both what a full list keeps and which of two equal names
    // wins: an attribute Orders hides a table "orders", as both have the key orders.
    for (const Item& candidate : candidates) {
        QString key = candidate.name;
        key.remove(u'"');
        key = key.toLower();
        if (!prefix.isEmpty() && !key.startsWith(prefix)) continue;
        if (!seen.insert(key).second) continue;
        taken.append(candidate);
        if (taken.size() >= kPartiQLMaxCompletions) break;
    }
    return taken;
}
