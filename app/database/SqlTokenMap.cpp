/*
 * Colours SQL text by painting a list that has one token per UTF-16 unit. build() first replaces
 * lone surrogates, then runs regular expressions over the whole text in layers: numbers and
 * keywords, known names, and last literals and comments. Each layer paints straight over the one
 * before, so the order of the calls decides which colour wins. The compiled patterns are kept in
 * function statics and reused by later calls.
 */
#include "database/SqlTokenMap.h"

#include "database/SqlCompletion.h"

#include <QRegularExpression>

#include <algorithm>

namespace SqlTokenMap {

namespace {

struct TokenRule {
    QRegularExpression pattern;
    Token token;
};

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    QRegularExpression expression(pattern, options);
    // Fixed texts: a pattern that does not compile is a build fault, not a runtime one.
    Q_ASSERT_X(expression.isValid(), "SqlTokenMap", qPrintable(expression.errorString()));
    // The cost of preparing the pattern for fast matching is paid here, once per rule, and not
    // during a later match.
    expression.optimize();
    return expression;
}

// The word boundaries keep digits inside a name uncoloured: t1 has no boundary before the 1. They
// also make the keyword list independent of its order, as a short keyword cannot match the start
// of a longer word.
const QList<TokenRule>& tokenRules() {
    static const QList<TokenRule> rules{
        {compiled(QStringLiteral(R"(\b\d+(?:\.\d+)?\b)")), Token::number},
        {compiled(QStringLiteral(R"(\b(?i:)") + SQLCompletion::keywordList().join(u'|') + QStringLiteral(R"()\b)")),
         Token::keyword},
    };
    return rules;
}

const QList<TokenRule>& literalRules() {
    static const QList<TokenRule> rules{
        // Unrolled so the matcher keeps no frame per character: a long literal stays one match.
        {compiled(QStringLiteral(R"('[^']*(?:''[^']*)*')")), Token::literal},
        {compiled(QStringLiteral(R"(--[^\n]*)")), Token::comment},
        {compiled(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption), Token::comment},
    };
    return rules;
}

const QRegularExpression& identifierPattern() {
    static const QRegularExpression pattern =
        compiled(QStringLiteral(R"re(`[^`\n]+`|"[^"\n]+"|\[[^\]\n]+\]|\b[A-Za-z_][A-Za-z0-9_$#]*\b)re"));
    return pattern;
}

// The range must lie inside the map. Match offsets fit because the map has the length of the text
// that was matched.
void paint(QList<Token>& map, qsizetype start, qsizetype length, Token token) {
    std::fill(map.begin() + start, map.begin() + start + length, token);
}

void apply(QList<Token>& map, const QString& text, const QList<TokenRule>& rules) {
    for (const TokenRule& rule : rules) {
        auto it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            paint(map, match.capturedStart(), match.capturedLength(), rule.token);
        }
    }
}

// Quotes are stripped before the lookups, so [Users] is sought as users. A word that is a keyword
// gets no name colour, even in quotes, and keeps what the earlier pass painted. A name found in
// several sets takes the first in the order table, schema, column.
std::optional<Token> nameToken(QString word, const Names& names) {
    word = word.toLower();
    if (word.size() > 2 && (word.front() == u'`' || word.front() == u'"' || word.front() == u'['))
        word = word.mid(1, word.size() - 2);
    if (SQLCompletion::keywords().contains(word.toUpper())) return std::nullopt;
    if (names.tables && names.tables->contains(word)) return Token::table;
    if (names.schemas && names.schemas->contains(word)) return Token::schema;
    if (names.columns && names.columns->contains(word)) return Token::column;
    return std::nullopt;
}

// A lone surrogate fails the matcher's UTF check for every rule; U+FFFD keeps the length, so the
// map stays aligned with the text.
QString withoutLoneSurrogates(const QString& text) {
    QString out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < n && out.at(i + 1).isLowSurrogate()) {
            // Steps over the low half of a valid pair, which would otherwise be taken for a lone
            // one on the next turn.
            ++i;
            continue;
        }
        if (c.isSurrogate()) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

}  // namespace

QList<Token> build(const QString& original, const Names* names) {
    const QString text = withoutLoneSurrogates(original);
    QList<Token> map(text.size(), Token::none);
    apply(map, text, tokenRules());
    const bool hasWords = names && ((names->tables && !names->tables->isEmpty()) ||
                                    (names->columns && !names->columns->isEmpty()));
    if (hasWords) {
        auto it = identifierPattern().globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            if (const auto token = nameToken(match.captured(), *names))
                paint(map, match.capturedStart(), match.capturedLength(), *token);
        }
    }
    // Has to come last: in "select id -- id" both ids may be painted as columns, and this pass
    // turns the second back into comment.
    apply(map, text, literalRules());
    return map;
}

}  // namespace SqlTokenMap
