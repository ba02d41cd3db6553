#include "database/SqlScan.h"

#include <QChar>

#include <algorithm>

namespace sqlscan {

char32_t nextCodePoint(const QString& text, qsizetype& i) {
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i++));
    // A lone surrogate is no character of any syntax; it reads as the replacement character.
    if (c.isSurrogate()) return 0xFFFD;
    return c.unicode();
}

CodePoints::CodePoints(const QString& text) {
    cps.reserve(size_t(text.size()));
    offsets.reserve(size_t(text.size()) + 1);
    qsizetype i = 0;
    while (i < text.size()) {
        offsets.push_back(i);
        cps.push_back(nextCodePoint(text, i));
    }
    offsets.push_back(text.size());
}

bool isWordChar(char32_t c) {
    return c == U'_' || QChar::isLetter(c);
}

bool isSpaceChar(char32_t c) {
    return QChar::isSpace(c);
}

namespace {

bool scanIsTagChar(char32_t c) {
    return c == U'_' || QChar::isLetterOrNumber(c);
}

// Past the end of a quoted stretch opened at `open` (the quote itself), or n when unclosed.
size_t scanQuoteEnd(const std::vector<char32_t>& s, size_t open, char32_t quote, bool escapes, bool& closed) {
    const size_t n = s.size();
    size_t j = open + 1;
    while (j < n) {
        const char32_t c = s[j];
        if (escapes && c == U'\\' && j + 1 < n) {
            j += 2;
        } else if (c == quote) {
            if (j + 1 < n && s[j + 1] == quote) {
                j += 2;
            } else {
                closed = true;
                return j + 1;
            }
        } else {
            ++j;
        }
    }
    closed = false;
    return n;
}

// The length of the dollar tag at i ($$, $name$), or 0 when none starts there.
size_t scanDollarTag(const std::vector<char32_t>& s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && scanIsTagChar(s[j])) ++j;
    if (j < s.size() && s[j] == U'$') return j + 1 - i;
    return 0;
}

bool scanIsLineEnd(char32_t c) {
    return c == U'\n' || c == U'\r';
}

}  // namespace

std::vector<Token> lex(const CodePoints& text, const Flags& f) {
    const auto& s = text.cps;
    const auto& at = text.offsets;
    const size_t n = s.size();
    std::vector<Token> out;
    const auto emit = [&](Kind kind, size_t from, size_t to, bool closed = true) {
        out.push_back(Token{kind, at[from], at[to], closed});
    };
    int openExecutable = 0;
    size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        const char32_t next = i + 1 < n ? s[i + 1] : 0;
        bool closed = true;
        if (c == U'\'') {
            bool escapes = f.backslash == Backslash::single || f.backslash == Backslash::singleDouble ||
                           f.backslash == Backslash::all;
            if (f.backslash == Backslash::ePrefix && i > 0 && (s[i - 1] == U'E' || s[i - 1] == U'e') &&
                (i < 2 || !(isWordChar(s[i - 2]) || QChar::isDigit(s[i - 2]))))
                escapes = true;
            const size_t end = scanQuoteEnd(s, i, c, escapes, closed);
            emit(Kind::singleQuoted, i, end, closed);
            i = end;
        } else if (c == U'"' || (c == U'`' && f.backtickQuotes)) {
            const bool escapes = f.backslash == Backslash::all ||
                                 (c == U'"' && f.backslash == Backslash::singleDouble);
            const size_t end = scanQuoteEnd(s, i, c, escapes, closed);
            emit(Kind::quotedIdentifier, i, end, closed);
            i = end;
        } else if (c == U'[' && f.bracketQuotes) {
            size_t j = i + 1;
            closed = false;
            while (j < n) {
                if (s[j] == U']') {
                    if (f.bracketDoubling && j + 1 < n && s[j + 1] == U']') {
                        j += 2;
                        continue;
                    }
                    closed = true;
                    ++j;
                    break;
                }
                ++j;
            }
            emit(Kind::quotedIdentifier, i, j, closed);
            i = j;
        } else if ((c == U'-' && next == U'-' &&
                    (!f.dashNeedsSpace || i + 2 >= n || s[i + 2] <= 0x20 || s[i + 2] == 0x7f)) ||
                   (c == U'#' && f.hashComments)) {
            size_t j = i + 1;
            while (j < n && !scanIsLineEnd(s[j])) ++j;
            emit(Kind::lineComment, i, j, j < n);
            i = j;
        } else if (c == U'/' && next == U'*' && f.executableComments &&
                   ((i + 2 < n && s[i + 2] == U'!') || (i + 3 < n && s[i + 2] == U'M' && s[i + 3] == U'!'))) {
            const size_t len = s[i + 2] == U'!' ? 3 : 4;
            ++openExecutable;
            emit(Kind::executableMark, i, i + len);
            i += len;
        } else if (c == U'/' && next == U'*') {
            int depth = 1;
            size_t j = i + 2;
            closed = false;
            while (j < n) {
                if (f.nestedComments && s[j] == U'/' && j + 1 < n && s[j + 1] == U'*') {
                    ++depth;
                    j += 2;
                } else if (s[j] == U'*' && j + 1 < n && s[j + 1] == U'/') {
                    j += 2;
                    if (--depth == 0) {
                        closed = true;
                        break;
                    }
                } else {
                    ++j;
                }
            }
            emit(Kind::blockComment, i, j, closed);
            i = j;
        } else if (c == U'*' && next == U'/' && openExecutable > 0) {
            --openExecutable;
            emit(Kind::executableMark, i, i + 2);
            i += 2;
        } else if (c == U'$' && f.dollarQuotes && scanDollarTag(s, i) > 0 &&
                   !(f.dollarNotInNames && i > 0 && (scanIsTagChar(s[i - 1]) || s[i - 1] == U'$'))) {
            const size_t tagLength = scanDollarTag(s, i);
            size_t j = i + tagLength;
            size_t end = n;
            closed = false;
            for (; j < n; ++j) {
                if (s[j] != U'$' || j + tagLength > n) continue;
                if (std::equal(s.begin() + std::ptrdiff_t(i), s.begin() + std::ptrdiff_t(i + tagLength),
                               s.begin() + std::ptrdiff_t(j))) {
                    end = j + tagLength;
                    closed = true;
                    break;
                }
            }
            emit(Kind::dollarQuoted, i, end, closed);
            i = end;
        } else if (c == U';') {
            emit(Kind::semicolon, i, i + 1);
            ++i;
        } else if (c == U'(') {
            emit(Kind::openParen, i, i + 1);
            ++i;
        } else if (c == U')') {
            emit(Kind::closeParen, i, i + 1);
            ++i;
        } else if (c == U'\r' && next == U'\n') {
            emit(Kind::lineEnd, i, i + 2);
            i += 2;
        } else if (scanIsLineEnd(c)) {
            emit(Kind::lineEnd, i, i + 1);
            ++i;
        } else if (isSpaceChar(c)) {
            emit(Kind::space, i, i + 1);
            ++i;
        } else if (isWordChar(c)) {
            size_t j = i + 1;
            while (j < n && isWordChar(s[j])) ++j;
            emit(Kind::word, i, j);
            i = j;
        } else {
            emit(Kind::other, i, i + 1);
            ++i;
        }
    }
    return out;
}

Flags scannerFlags() {
    Flags f;
    f.backtickQuotes = true;
    f.bracketQuotes = true;
    return f;
}

Reading read(const QString& text, const Flags& flags) {
    const CodePoints points(text);
    Reading r;
    int depth = 0;
    bool stretchHasCode = false;
    for (const Token& t : lex(points, flags)) {
        switch (t.kind) {
        case Kind::space:
        case Kind::lineEnd:
        case Kind::lineComment:
        case Kind::blockComment:
        case Kind::executableMark:
            continue;
        case Kind::semicolon:
            if (stretchHasCode) ++r.codeStretches;
            stretchHasCode = false;
            continue;
        case Kind::openParen:
            ++depth;
            break;
        case Kind::closeParen:
            if (depth > 0) --depth;
            break;
        case Kind::word: {
            const QString word = text.mid(t.begin, t.end - t.begin).toUpper();
            if (depth == 0) {
                r.keywords << word;
                r.keywordAt << r.allWords.size();
            }
            r.allWords << word;
            break;
        }
        case Kind::quotedIdentifier:
            if (!r.hasQuotedIdentifier) r.quotedAfterWords = r.allWords.size();
            r.hasQuotedIdentifier = true;
            break;
        case Kind::other:
        case Kind::singleQuoted:
        case Kind::dollarQuoted:
            break;
        }
        stretchHasCode = true;
        r.hasCode = true;
    }
    if (stretchHasCode) ++r.codeStretches;
    return r;
}

}  // namespace sqlscan
