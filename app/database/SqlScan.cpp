#include "database/SqlScan.h"

#include <QChar>

#include <algorithm>
#include <cstring>
#include <functional>

namespace sqlscan {

char32_t nextCodePoint(const QString& text, qsizetype& i) {
    const QChar c = text.at(i++);
    if (c.isHighSurrogate() && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(i++));
    // A lone surrogate is no character of any syntax; it reads as the replacement character.
    if (c.isSurrogate()) return 0xFFFD;
    return c.unicode();
}

bool isWordChar(char32_t c) {
    if (c < 0x80) return c == U'_' || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return QChar::isLetter(c);
}

bool isSpaceChar(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0d);
    return QChar::isSpace(c);
}

QString upperUnits(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i];
        if (c < 0x80)
            to[i] = c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
        else if (QChar::isSurrogate(c))
            to[i] = c;
        else
            to[i] = char16_t(QChar::toUpper(char32_t(c)));
    }
    return out;
}

namespace {

bool scanIsTagChar(char32_t c) {
    if (c < 0x80) return c == U'_' || (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return QChar::isLetterOrNumber(c);
}

bool scanIsLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r';
}

// The code point at i and how many units it takes.
inline char32_t scanPointAt(const char16_t* s, qsizetype n, qsizetype i, qsizetype& length) {
    const char16_t c = s[i];
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
        length = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    length = 1;
    return QChar::isSurrogate(c) ? 0xFFFD : c;
}

// The code point that ends right before i (i > 0).
char32_t scanPointBefore(const char16_t* s, qsizetype i) {
    const char16_t c = s[i - 1];
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(s[i - 2]))
        return QChar::surrogateToUcs4(s[i - 2], c);
    return QChar::isSurrogate(c) ? 0xFFFD : c;
}

// Past the end of a quoted stretch opened at `open` (the quote itself), or n when unclosed. An
// escaped character is skipped whole: were it half a surrogate pair, the other half is no quote.
// Stops unclosed at `stop` (at most n) when the stretch runs on that far.
inline qsizetype scanQuoteEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, char16_t quote, bool escapes,
                       bool& closed) {
    qsizetype j = open + 1;
    while (j < stop) {
        const char16_t c = s[j];
        if (escapes && c == u'\\' && j + 1 < n) {
            qsizetype length = 1;
            scanPointAt(s, n, j + 1, length);
            j += 1 + length;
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
    return std::min(j, n);
}

// Past the end of a bracketed name opened at `open`, or where it stops unclosed.
qsizetype scanBracketEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, bool doubling, bool& closed) {
    qsizetype j = open + 1;
    closed = false;
    while (j < stop) {
        if (s[j] == u']') {
            if (doubling && j + 1 < n && s[j + 1] == u']') {
                j += 2;
                continue;
            }
            closed = true;
            return j + 1;
        }
        ++j;
    }
    return std::min(j, n);
}

// Past the end of a block comment opened at `open`, or where it stops unclosed.
qsizetype scanCommentEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, bool nested, bool& closed) {
    int depth = 1;
    qsizetype j = open + 2;
    closed = false;
    while (j < stop) {
        if (nested && s[j] == u'/' && j + 1 < n && s[j + 1] == u'*') {
            ++depth;
            j += 2;
        } else if (s[j] == u'*' && j + 1 < n && s[j + 1] == u'/') {
            j += 2;
            if (--depth == 0) {
                closed = true;
                return j;
            }
        } else {
            ++j;
        }
    }
    return std::min(j, n);
}

// Past the end of a dollar-quoted stretch opened at `open` with a tag of `tagLength`, or where
// it stops unclosed.
qsizetype scanDollarEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, qsizetype tagLength,
                        bool& closed) {
    closed = false;
    qsizetype j = open + tagLength;
    for (; j < stop; ++j) {
        if (s[j] != u'$' || j + tagLength > n) continue;
        if (std::memcmp(s + open, s + j, size_t(tagLength) * sizeof(char16_t)) == 0) {
            closed = true;
            return j + tagLength;
        }
    }
    return std::min(j, n);
}

// Where a word going on at j ends: ASCII letters and "_" by a quick test, any other character
// as isWordChar says.
inline qsizetype scanWordEnd(const char16_t* s, qsizetype n, qsizetype j) {
    while (j < n) {
        const char16_t d = s[j];
        if (d < 0x80) {
            if (!(d == u'_' || ((d | 0x20) >= u'a' && (d | 0x20) <= u'z'))) break;
            ++j;
            continue;
        }
        qsizetype more = 1;
        if (!isWordChar(scanPointAt(s, n, j, more))) break;
        j += more;
    }
    return j;
}

// The length of the dollar tag at i ($$, $name$), or 0 when none starts there.
qsizetype scanDollarTag(const char16_t* s, qsizetype n, qsizetype i) {
    qsizetype j = i + 1;
    while (j < n) {
        qsizetype length = 1;
        if (!scanIsTagChar(scanPointAt(s, n, j, length))) break;
        j += length;
    }
    if (j < n && s[j] == u'$') return j + 1 - i;
    return 0;
}

// The one pass: hands each token to `sink(kind, begin, end, closed)` in order.
// Stretches longer than this are looked up in the cache before they are walked in full.
constexpr qsizetype kStretchCacheFrom = 256;

template <typename Sink>
void scanTokens(const QString& text, const Flags& f, StretchCache* cache, Sink&& sink, qsizetype start = 0) {
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // The end of the stretch that starts at i, read as `variant`: walked when short, else
    // remembered for the other readings of the text.
    const auto stretch = [&](qsizetype i, int variant, bool& closed, auto&& walk) {
        if (!cache) return walk(n, closed);
        qsizetype end = walk(std::min(n, i + kStretchCacheFrom), closed);
        if (closed || end >= n) return end;
        const qint64 key = qint64(i) * 8 + variant;
        const auto found = cache->ends.find(key);
        if (found != cache->ends.end()) {
            closed = found->second.second;
            return found->second.first;
        }
        end = walk(n, closed);
        cache->ends.emplace(key, std::make_pair(end, closed));
        return end;
    };
    int openExecutable = 0;
    qsizetype i = start;
    while (i < n) {
        const char16_t c = s[i];
        // The plain ASCII characters first: no option changes how they read.
        if (c < 0x80) {
            const char16_t lower = c | 0x20;
            if ((lower >= u'a' && lower <= u'z') || c == u'_') {
                const qsizetype j = scanWordEnd(s, n, i + 1);
                sink(Kind::word, i, j, true);
                i = j;
                continue;
            }
            if (c == u' ' || c == u'\t') {
                sink(Kind::space, i, i + 1, true);
                ++i;
                continue;
            }
            if ((c >= u'0' && c <= u'9') || c == u',' || c == u'.' || c == u'=' || c == u'+' || c == u'<' ||
                c == u'>' || c == u'@' || c == u'%' || c == u':' || c == u'!' || c == u'?' || c == u'&' || c == u'|') {
                sink(Kind::other, i, i + 1, true);
                ++i;
                continue;
            }
        }
        const char16_t next = i + 1 < n ? s[i + 1] : 0;
        bool closed = true;
        if (c == u'\'') {
            bool escapes = f.backslash == Backslash::single || f.backslash == Backslash::singleDouble ||
                           f.backslash == Backslash::all;
            if (f.backslash == Backslash::ePrefix && i > 0 && (s[i - 1] == u'E' || s[i - 1] == u'e')) {
                const char32_t before = i >= 2 ? scanPointBefore(s, i - 1) : 0;
                if (i < 2 || !(isWordChar(before) || QChar::isDigit(before))) escapes = true;
            }
            const qsizetype end = stretch(i, escapes ? 1 : 0, closed, [&](qsizetype stop, bool& done) {
                return scanQuoteEnd(s, n, stop, i, c, escapes, done);
            });
            sink(Kind::singleQuoted, i, end, closed);
            i = end;
        } else if (c == u'"' || (c == u'`' && f.backtickQuotes)) {
            const bool escapes =
                f.backslash == Backslash::all || (c == u'"' && f.backslash == Backslash::singleDouble);
            const qsizetype end = stretch(i, escapes ? 1 : 0, closed, [&](qsizetype stop, bool& done) {
                return scanQuoteEnd(s, n, stop, i, c, escapes, done);
            });
            sink(Kind::quotedIdentifier, i, end, closed);
            i = end;
        } else if (c == u'[' && f.bracketQuotes) {
            const qsizetype end = stretch(i, f.bracketDoubling ? 3 : 2, closed, [&](qsizetype stop, bool& done) {
                return scanBracketEnd(s, n, stop, i, f.bracketDoubling, done);
            });
            sink(Kind::quotedIdentifier, i, end, closed);
            i = end;
        } else if ((c == u'-' && next == u'-' &&
                    (!f.dashNeedsSpace || i + 2 >= n || s[i + 2] <= 0x20 || s[i + 2] == 0x7f)) ||
                   (c == u'#' && f.hashComments)) {
            qsizetype j = i + 1;
            while (j < n && !scanIsLineEnd(s[j])) ++j;
            sink(Kind::lineComment, i, j, j < n);
            i = j;
        } else if (c == u'/' && next == u'*' && f.executableComments &&
                   ((i + 2 < n && s[i + 2] == u'!') || (i + 3 < n && s[i + 2] == u'M' && s[i + 3] == u'!'))) {
            const qsizetype length = s[i + 2] == u'!' ? 3 : 4;
            ++openExecutable;
            sink(Kind::executableMark, i, i + length, true);
            i += length;
        } else if (c == u'/' && next == u'*') {
            const qsizetype end = stretch(i, f.nestedComments ? 5 : 4, closed, [&](qsizetype stop, bool& done) {
                return scanCommentEnd(s, n, stop, i, f.nestedComments, done);
            });
            sink(Kind::blockComment, i, end, closed);
            i = end;
        } else if (c == u'*' && next == u'/' && openExecutable > 0) {
            --openExecutable;
            sink(Kind::executableMark, i, i + 2, true);
            i += 2;
        } else if (c == u'$' && f.dollarQuotes &&
                   !(f.dollarNotInNames && i > 0 &&
                     (scanIsTagChar(scanPointBefore(s, i)) || s[i - 1] == u'$')) &&
                   scanDollarTag(s, n, i) > 0) {
            const qsizetype tagLength = scanDollarTag(s, n, i);
            const qsizetype end = stretch(i, 6, closed, [&](qsizetype stop, bool& done) {
                return scanDollarEnd(s, n, stop, i, tagLength, done);
            });
            sink(Kind::dollarQuoted, i, end, closed);
            i = end;
        } else if (c == u';') {
            sink(Kind::semicolon, i, i + 1, true);
            ++i;
        } else if (c == u'(') {
            sink(Kind::openParen, i, i + 1, true);
            ++i;
        } else if (c == u')') {
            sink(Kind::closeParen, i, i + 1, true);
            ++i;
        } else if (c == u'\r' && next == u'\n') {
            sink(Kind::lineEnd, i, i + 2, true);
            i += 2;
        } else if (scanIsLineEnd(c)) {
            sink(Kind::lineEnd, i, i + 1, true);
            ++i;
        } else if (c < 0x80) {
            // ASCII, the bulk of every statement: no code point to assemble.
            if (c == u' ' || (c >= 0x09 && c <= 0x0d)) {
                sink(Kind::space, i, i + 1, true);
                ++i;
            } else if (c == u'_' || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z')) {
                const qsizetype j = scanWordEnd(s, n, i + 1);
                sink(Kind::word, i, j, true);
                i = j;
            } else {
                sink(Kind::other, i, i + 1, true);
                ++i;
            }
        } else {
            qsizetype length = 1;
            const char32_t point = scanPointAt(s, n, i, length);
            if (isSpaceChar(point)) {
                sink(Kind::space, i, i + length, true);
                i += length;
            } else if (isWordChar(point)) {
                qsizetype j = i + length;
                while (j < n) {
                    qsizetype more = 1;
                    if (!isWordChar(scanPointAt(s, n, j, more))) break;
                    j += more;
                }
                sink(Kind::word, i, j, true);
                i = j;
            } else {
                sink(Kind::other, i, i + length, true);
                i += length;
            }
        }
    }
}

// Words that make a WITH change data or structure wherever they stand in it.
bool scanWithWrites(QStringView w) {
    return isOneOf(w, {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE", "DROP", "ALTER", "TRUNCATE"});
}

// The words between EXPLAIN and the statement it explains.
bool scanExplainOption(QStringView w) {
    return isOneOf(w, {"ANALYZE", "ANALYSE", "VERBOSE", "FORMAT", "TREE", "JSON", "TEXT", "XML", "YAML", "TRADITIONAL",
                       "EXTENDED", "PARTITIONS", "COSTS", "BUFFERS", "TIMING", "SUMMARY", "SETTINGS", "WAL", "QUERY",
                       "PLAN"});
}

bool scanHolds(const std::vector<QStringView>& words, size_t from, const char* word) {
    for (size_t i = from; i < words.size(); ++i)
        if (words[i] == QLatin1String(word)) return true;
    return false;
}

bool scanReads(const std::vector<QStringView>& words, size_t from, const std::vector<QStringView>& all) {
    if (from >= words.size()) return true;
    const QStringView first = words[from];
    if (first == QLatin1String("EXPLAIN")) {
        if (!scanHolds(all, 0, "ANALYZE") && !scanHolds(all, 0, "ANALYSE")) return true;
        size_t i = from + 1;
        while (i < words.size() && scanExplainOption(words[i])) ++i;
        if (i >= words.size()) return false;
        return scanReads(words, i, all);
    }
    if (isOneOf(first, {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "VALUES", "TABLE", "UNION", "INTERSECT",
                        "EXCEPT"})) {
        const bool query = isOneOf(first, {"SELECT", "VALUES", "TABLE", "UNION", "INTERSECT", "EXCEPT"});
        return !(query && scanHolds(words, from, "INTO"));
    }
    if (first == QLatin1String("WITH")) {
        for (const QStringView w : all)
            if (scanWithWrites(w)) return false;
        if (scanHolds(words, from, "INTO")) return false;
        for (size_t i = from + 1; i < words.size(); ++i)
            if (isOneOf(words[i], {"SELECT", "VALUES", "TABLE"})) return true;
        // A WITH with no reading query after it: nothing shows that it only reads.
        return false;
    }
    return false;
}

}  // namespace

bool isOneOf(QStringView word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == QLatin1String(w)) return true;
    return false;
}

std::vector<Token> lex(const QString& text, const Flags& flags) {
    std::vector<Token> out;
    scanTokens(text, flags, nullptr, [&](Kind kind, qsizetype begin, qsizetype end, bool closed) {
        out.push_back(Token{kind, begin, end, closed});
    });
    return out;
}

Flags scannerFlags() {
    Flags f;
    f.backtickQuotes = true;
    f.bracketQuotes = true;
    return f;
}

Reading read(const QString& text, const QString& upper, const Flags& flags, StretchCache* cache) {
    Reading r;
    int depth = 0;
    bool stretchHasCode = false;
    const QChar* words = upper.constData();
    scanTokens(text, flags, cache, [&](Kind kind, qsizetype begin, qsizetype end, bool) {
        switch (kind) {
        case Kind::space:
        case Kind::lineEnd:
        case Kind::lineComment:
        case Kind::blockComment:
        case Kind::executableMark: return;
        case Kind::semicolon:
            if (stretchHasCode) ++r.codeStretches;
            stretchHasCode = false;
            return;
        case Kind::openParen: ++depth; break;
        case Kind::closeParen:
            if (depth > 0) --depth;
            break;
        case Kind::word: {
            const QStringView word(words + begin, end - begin);
            if (depth == 0) {
                r.keywords.push_back(word);
                r.keywordAt.push_back(qsizetype(r.allWords.size()));
            }
            r.allWords.push_back(word);
            break;
        }
        case Kind::quotedIdentifier:
            if (!r.hasQuotedIdentifier) r.quotedAfterWords = qsizetype(r.allWords.size());
            r.hasQuotedIdentifier = true;
            break;
        case Kind::other:
        case Kind::singleQuoted:
        case Kind::dollarQuoted: break;
        }
        stretchHasCode = true;
        r.hasCode = true;
    });
    if (stretchHasCode) ++r.codeStretches;
    return r;
}

bool readsByWords(const std::vector<QStringView>& keywords, const std::vector<QStringView>& allWords) {
    return scanReads(keywords.empty() ? allWords : keywords, 0, allWords);
}

void scanFrom(const QString& text, qsizetype start, const Flags& flags,
              const std::function<bool(Kind, qsizetype, qsizetype)>& sink) {
    struct Stop {};
    try {
        scanTokens(
            text, flags, nullptr,
            [&](Kind kind, qsizetype begin, qsizetype end, bool) {
                if (!sink(kind, begin, end)) throw Stop{};
            },
            start);
    } catch (const Stop&) {
    }
}

std::vector<qsizetype> statementEnds(const QString& text, const Flags& flags) {
    std::vector<qsizetype> out;
    scanTokens(text, flags, nullptr, [&](Kind kind, qsizetype begin, qsizetype, bool) {
        if (kind == Kind::semicolon) out.push_back(begin);
    });
    return out;
}

}  // namespace sqlscan
