#include "common/text/SqlMasking.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

struct Token {
    enum Kind { Word, Literal, DoubleQuoted, Other } kind;
    int start, end;
};

struct Range {
    int start, end;
    QString replacement;
};

bool isWordStart(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

class Lexer {
public:
    Lexer(const QString& sql, bool backslashEscapes, bool hashComments)
        : s(sql), n(int(sql.size())), backslash(backslashEscapes), hash(hashComments) {}

    std::vector<Token> run() {
        std::vector<Token> tokens;
        int i = 0;
        while (i < n) {
            const QChar c = s.at(i);
            if (c.isSpace()) {
                ++i;
            } else if (c == u'-' && at(i + 1) == u'-') {
                i = lineEnd(i);
            } else if (c == u'#' && hash) {
                i = lineEnd(i);
            } else if (c == u'/' && at(i + 1) == u'*') {
                const int close = int(s.indexOf(QLatin1String("*/"), i + 2));
                i = close < 0 ? n : close + 2;
            } else if (c == u'\'') {
                tokens.push_back({Token::Literal, i, quoted(i, u'\'')});
                i = tokens.back().end;
            } else if (c == u'"') {
                tokens.push_back({Token::DoubleQuoted, i, quoted(i, u'"')});
                i = tokens.back().end;
            } else if (c == u'`') {
                tokens.push_back({Token::Other, i, quoted(i, u'`')});
                i = tokens.back().end;
            } else if (c == u'$' && dollarTagEnd(i) > 0) {
                const int tagEnd = dollarTagEnd(i);
                const QString tag = s.mid(i, tagEnd - i);
                const int close = int(s.indexOf(tag, tagEnd));
                const int end = close < 0 ? n : close + int(tag.size());
                tokens.push_back({Token::Literal, i, end});
                i = end;
            } else if (isWordStart(c)) {
                // A one-letter prefix glued to a quote makes a literal: N'…', E'…', B'…', X'…',
                // and PostgreSQL's Unicode-escape form U&'…'.
                if (at(i + 1) == u'\'' && QStringLiteral("NnEeBbXx").contains(c)) {
                    tokens.push_back({Token::Literal, i, quoted(i + 1, u'\'')});
                    i = tokens.back().end;
                    continue;
                }
                if ((c == u'U' || c == u'u') && at(i + 1) == u'&' && at(i + 2) == u'\'') {
                    tokens.push_back({Token::Literal, i, quoted(i + 2, u'\'')});
                    i = tokens.back().end;
                    continue;
                }
                int j = i + 1;
                while (j < n && (isWordStart(s.at(j)) || s.at(j) == u'$' || (!hash && s.at(j) == u'#'))) ++j;
                tokens.push_back({Token::Word, i, j});
                i = j;
            } else {
                tokens.push_back({Token::Other, i, i + 1});
                ++i;
            }
        }
        return tokens;
    }

private:
    QChar at(int i) const { return i < n ? s.at(i) : QChar(); }

    int lineEnd(int i) const {
        const int nl = int(s.indexOf(u'\n', i));
        return nl < 0 ? n : nl + 1;
    }

    // End (one past the closing quote) of a quoted text opened at i; the rest of the text when
    // it is never closed.
    int quoted(int i, QChar q) const {
        int j = i + 1;
        while (j < n) {
            const QChar c = s.at(j);
            if (backslash && c == u'\\' && q != u'`') {
                j += 2;
                continue;
            }
            if (c == q) {
                if (at(j + 1) == q) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }

    // End of a dollar-quote tag ($$ or $tag$) opened at i, or 0 when there is none.
    int dollarTagEnd(int i) const {
        if (i > 0 && (isWordStart(s.at(i - 1)) || s.at(i - 1) == u'$')) return 0;
        int j = i + 1;
        if (j < n && (s.at(j).isLetter() || s.at(j) == u'_')) {
            while (j < n && (s.at(j).isLetterOrNumber() || s.at(j) == u'_')) ++j;
        }
        return j < n && s.at(j) == u'$' ? j + 1 : 0;
    }

    const QString& s;
    const int n;
    const bool backslash, hash;
};

class Masker {
public:
    Masker(const QString& sql, const std::vector<Token>& tokens) : s(sql), t(tokens) {}

    void collect(std::vector<Range>& out) {
        bool createStatement = false, inCreateSecret = false;
        for (size_t i = 0; i < t.size(); ++i) {
            // Where a statement starts: DuckDB's CREATE [OR REPLACE] [PERSISTENT] SECRET names its
            // key material in options of its own.
            if (i == 0 || isOther(i - 1, u';')) {
                createStatement = isWord(i, "CREATE");
                inCreateSecret = false;
            }
            if (createStatement && !inCreateSecret && isWord(i, "SECRET")) {
                inCreateSecret = true;  // the statement's own keyword: the secret's name follows
            } else if (inCreateSecret && isSecretOption(i)) {
                size_t j = i + 1;
                if (isOther(j, u'=')) ++j;
                if (!maskLiteral(j, out) && j < t.size() && t[j].kind == Token::Word)
                    out.push_back({t[j].start, t[j].end, QStringLiteral("***")});
                continue;
            } else if (inCreateSecret && isWord(i, "MAP") && isOther(i + 1, u'{')) {
                i = maskMapValues(i + 2, out);  // EXTRA_HTTP_HEADERS MAP {'Authorization': 'Bearer …'}
                continue;
            }
            if (isPasswordWord(i)) {
                size_t j = i + 1;
                if (isWord(j, "FOR")) j = afterEquals(j + 1);
                if (isOther(j, u'=')) ++j;
                if (isOther(j, u'(')) ++j;
                if (const auto last = maskLiteral(j, out)) maskReplace(*last + 1, out);
            } else if (isWord(i, "IDENTIFIED")) {
                size_t j = i + 1;
                if (isWord(j, "WITH")) j += 2;  // the authentication plugin's name
                if (!isWord(j, "BY")) continue;
                ++j;
                if (const auto last = maskLiteral(j, out)) {
                    maskReplace(*last + 1, out);
                } else if (j < t.size() && t[j].kind == Token::Word && !isWord(j, "PASSWORD") && !isWord(j, "RANDOM") &&
                           !isWord(j, "VALUES")) {
                    out.push_back({t[j].start, t[j].end, QStringLiteral("***")});
                    // Oracle's "REPLACE old" names the current password bare as well.
                    if (!maskReplace(j + 1, out) && isWord(j + 1, "REPLACE") && j + 2 < t.size() &&
                        t[j + 2].kind == Token::Word)
                        out.push_back({t[j + 2].start, t[j + 2].end, QStringLiteral("***")});
                }
            } else if (isWord(i, "SECRET")) {
                size_t j = i + 1;
                if (isOther(j, u'=')) ++j;
                maskLiteral(j, out);
            }
        }
    }

private:
    bool isWord(size_t i, const char* word) const {
        return i < t.size() && t[i].kind == Token::Word &&
               QStringView(s)
                       .mid(t[i].start, t[i].end - t[i].start)
                       .compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    // PASSWORD, and the clauses named after one: SQL Server's OLD_PASSWORD, MySQL's
    // SOURCE_PASSWORD and MASTER_PASSWORD.
    bool isPasswordWord(size_t i) const {
        if (i >= t.size() || t[i].kind != Token::Word) return false;
        const QStringView w = QStringView(s).mid(t[i].start, t[i].end - t[i].start);
        return w.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0 ||
               w.endsWith(QLatin1String("_PASSWORD"), Qt::CaseInsensitive);
    }
    // The options of a DuckDB secret that carry key material: TOKEN and SECRET, KEY_ID,
    // ACCOUNT_KEY, CONNECTION_STRING, and any *_TOKEN or *_SECRET (SESSION_TOKEN, CLIENT_SECRET).
    bool isSecretOption(size_t i) const {
        if (i >= t.size() || t[i].kind != Token::Word) return false;
        const QStringView w = QStringView(s).mid(t[i].start, t[i].end - t[i].start);
        for (const char* name : {"TOKEN", "SECRET", "KEY_ID", "ACCOUNT_KEY", "CONNECTION_STRING", "PASSWORD"})
            if (w.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
        return w.endsWith(QLatin1String("_TOKEN"), Qt::CaseInsensitive) ||
               w.endsWith(QLatin1String("_SECRET"), Qt::CaseInsensitive) ||
               w.endsWith(QLatin1String("_PASSWORD"), Qt::CaseInsensitive);
    }
    bool isOther(size_t i, QChar c) const {
        return i < t.size() && t[i].kind == Token::Other && t[i].end - t[i].start == 1 && s.at(t[i].start) == c;
    }

    // The token after the '=' that ends "FOR user@host =", or i when the statement has none.
    size_t afterEquals(size_t i) const {
        for (size_t j = i; j < t.size() && j < i + 16; ++j) {
            if (isOther(j, u';')) break;
            if (isOther(j, u'=')) return j;
        }
        return i;
    }

    // Masks the literal at i, or the one after a MySQL charset introducer there (_utf8mb4'…',
    // also with blanks between); the index of the masked token, none when there is no literal.
    std::optional<size_t> maskLiteral(size_t i, std::vector<Range>& out) const {
        if (i + 1 < t.size() && t[i].kind == Token::Word && s.at(t[i].start) == u'_' &&
            (t[i + 1].kind == Token::Literal || t[i + 1].kind == Token::DoubleQuoted))
            ++i;
        if (i >= t.size()) return std::nullopt;
        if (t[i].kind == Token::Literal) {
            out.push_back({t[i].start, t[i].end, QStringLiteral("'***'")});
            return i;
        }
        if (t[i].kind == Token::DoubleQuoted) {
            out.push_back({t[i].start, t[i].end, QStringLiteral("\"***\"")});
            return i;
        }
        return std::nullopt;
    }

    // Masks every value (a literal after ':') of a MAP {…} whose first entry is at i; answers
    // the index of the closing brace (or the last token). Header values carry bearer tokens and
    // the like, so none is kept; the keys stay readable.
    size_t maskMapValues(size_t i, std::vector<Range>& out) const {
        int depth = 1;
        for (; i < t.size(); ++i) {
            if (isOther(i, u'{'))
                ++depth;
            else if (isOther(i, u'}') && --depth == 0)
                return i;
            else if (isOther(i, u';'))
                return i - 1;
            else if (isOther(i, u':'))
                maskLiteral(i + 1, out);
        }
        return t.size() - 1;
    }

    // "… REPLACE 'current password'" names the old password.
    bool maskReplace(size_t i, std::vector<Range>& out) const {
        return isWord(i, "REPLACE") && maskLiteral(i + 1, out).has_value();
    }

    const QString& s;
    const std::vector<Token>& t;
};

}  // namespace

QString maskSqlSecrets(const QString& sql) {
    std::vector<Range> ranges;
    for (const bool backslash : {false, true}) {
        for (const bool hash : {false, true}) {
            const auto tokens = Lexer(sql, backslash, hash).run();
            Masker(sql, tokens).collect(ranges);
        }
    }
    if (ranges.empty()) return sql;
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
    QString out;
    out.reserve(sql.size());
    int pos = 0;
    for (size_t i = 0; i < ranges.size();) {
        Range merged = ranges[i++];
        while (i < ranges.size() && ranges[i].start < merged.end) merged.end = std::max(merged.end, ranges[i++].end);
        out += QStringView(sql).mid(pos, merged.start - pos);
        out += merged.replacement;
        pos = merged.end;
    }
    out += QStringView(sql).mid(pos);
    return out;
}
