#include "database/statements/SqlTokenMap.h"

#include "database/statements/SqlCompletion.h"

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
    expression.optimize();
    return expression;
}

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
            ++i;
            continue;
        }
        if (c.isSurrogate()) out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// Numbers, keywords and names: none of their rules reaches past a line break, so a line alone
// gives the same colours as the whole text.
void paintWords(QList<Token>& map, const QString& text, const Names* names) {
    apply(map, text, tokenRules());
    const bool hasWords =
        names && ((names->tables && !names->tables->isEmpty()) || (names->columns && !names->columns->isEmpty()));
    if (hasWords) {
        auto it = identifierPattern().globalMatch(text);
        while (it.hasNext()) {
            const auto match = it.next();
            if (const auto token = nameToken(match.captured(), *names))
                paint(map, match.capturedStart(), match.capturedLength(), *token);
        }
    }
}

// An editor block as the whole text spells it (lone surrogates left out).
QString plainLine(const QString& line) {
    QString out = withoutLoneSurrogates(line);
    spellAsPlainText(out);
    return out;
}

}  // namespace

QList<Token> build(const QString& original, const Names* names) {
    const QString text = withoutLoneSurrogates(original);
    QList<Token> map(text.size(), Token::none);
    paintWords(map, text, names);
    apply(map, text, literalRules());
    return map;
}

// The literal rule matches from a quote to its partner, taking doubled quotes inside: every quote
// is coloured, and so is every other character after an odd number of quotes, except from a
// last quote without a partner on. Line comments run from the first "--" to the line break. A
// block comment runs from "/*" to the first "*/" after it, except one that is never closed.
LineResult buildLine(const QString& original, LineState start, qsizetype literalTail, qsizetype commentTail,
                     const Names* names) {
    const QString text = plainLine(original);
    const qsizetype n = text.size();
    LineResult out;
    out.tokens = QList<Token>(n, Token::none);
    QList<Token>& map = out.tokens;
    paintWords(map, text, names);

    bool odd = start.oddQuotes;
    for (qsizetype i = 0; i < n; ++i) {
        const bool quote = text.at(i) == u'\'';
        if ((quote || odd) && i < literalTail) map[i] = Token::literal;
        if (quote) {
            odd = !odd;
            out.lastQuote = i;
        }
    }
    out.end.oddQuotes = odd;

    for (qsizetype i = 0; i < n;) {
        const qsizetype lineEnd = [&] {
            const qsizetype at = text.indexOf(u'\n', i);
            return at < 0 ? n : at;
        }();
        const qsizetype dashes = text.indexOf(QLatin1String("--"), i);
        if (dashes >= 0 && dashes < lineEnd) paint(map, dashes, lineEnd - dashes, Token::comment);
        i = lineEnd + 1;
    }

    bool inComment = start.inComment;
    const auto paintComment = [&](qsizetype from, qsizetype to) {
        to = std::min(to, std::max(commentTail, from));
        if (to > from) paint(map, from, to - from, Token::comment);
    };
    qsizetype i = 0;
    while (i < n) {
        if (!inComment) {
            const qsizetype opener = text.indexOf(QLatin1String("/*"), i);
            if (opener < 0) break;
            inComment = true;
            out.openComment = opener;
            i = opener;
            const qsizetype closer = text.indexOf(QLatin1String("*/"), opener + 2);
            if (closer < 0) {
                paintComment(opener, n);
                break;
            }
            paintComment(opener, closer + 2);
            inComment = false;
            out.openComment = -1;
            i = closer + 2;
        } else {
            const qsizetype closer = text.indexOf(QLatin1String("*/"), i);
            if (closer < 0) {
                paintComment(i, n);
                break;
            }
            paintComment(i, closer + 2);
            inComment = false;
            i = closer + 2;
        }
    }
    out.end.inComment = inComment;
    return out;
}

}  // namespace SqlTokenMap

void SqlTokenMap::spellAsPlainText(QString& text) {
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xfdd0:
        case 0xfdd1:
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            c = u'\n';
            break;
        case QChar::Nbsp:
            c = u' ';
            break;
        default:
            break;
        }
    }
}
