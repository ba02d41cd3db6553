#include "database/statements/SqlScan.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sqlscan {

namespace {

// The first j in [from, stop) with s[j] a or b; `from` itself when it is already at or past stop.
// Eight units at a time where the processor can: quotes and comments run long.
inline qsizetype scanFind(const char16_t* s, qsizetype from, qsizetype stop, char16_t a, char16_t b) {
    if (from >= stop) return from;
    qsizetype j = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi16(short(a));
    const __m128i vb = _mm_set1_epi16(short(b));
    for (; j + 8 <= stop; j += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
        const int hit = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, va), _mm_cmpeq_epi16(v, vb)));
        if (hit) return j + std::countr_zero(unsigned(hit)) / 2;
    }
#endif
    for (; j < stop; ++j)
        if (s[j] == a || s[j] == b) return j;
    return stop;
}

}  // namespace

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

namespace {

// One unit in upper case: no letter grows into two units, a surrogate stays as it is.
inline char16_t upperUnit(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 0x20) : c;
    if (QChar::isSurrogate(c)) return c;
    return char16_t(QChar::toUpper(char32_t(c)));
}

}  // namespace

QString upperUnits(const QString& text) {
    QString out(text.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Eight ASCII units at a time: a-z less 0x20, the rest as they are.
    const __m128i high = _mm_set1_epi16(short(0xff80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i beforeA = _mm_set1_epi16(u'a' - 1);
    const __m128i afterZ = _mm_set1_epi16(u'z' + 1);
    const __m128i caseBit = _mm_set1_epi16(0x20);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xffff) {
            for (qsizetype k = i; k < i + 8; ++k) to[k] = upperUnit(in[k]);
            continue;
        }
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(v, beforeA), _mm_cmplt_epi16(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_sub_epi16(v, _mm_and_si128(lower, caseBit)));
    }
#endif
    for (; i < n; ++i) to[i] = upperUnit(in[i]);
    return out;
}

namespace {

bool scanIsTagChar(char32_t c) {
    if (c < 0x80) return c == U'_' || (c >= U'0' && c <= U'9') || ((c | 0x20) >= U'a' && (c | 0x20) <= U'z');
    return QChar::isLetterOrNumber(c);
}

bool scanIsLineEnd(char16_t c) { return c == u'\n' || c == u'\r'; }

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
inline qsizetype scanQuoteEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, char16_t quote,
                              bool escapes, bool& closed) {
    const char16_t escape = escapes ? u'\\' : quote;
    qsizetype j = open + 1;
    while (j < stop) {
        const char16_t c = s[j];
        if (c == quote) {
            if (j + 1 < n && s[j + 1] == quote) {
                j += 2;
                continue;
            }
            closed = true;
            return j + 1;
        }
        if (c == escape) {
            // The character after a backslash is skipped whole.
            qsizetype length = 0;
            if (j + 1 < n) scanPointAt(s, n, j + 1, length);
            j += 1 + length;
            continue;
        }
        j = scanFind(s, j + 1, stop, quote, escape);
    }
    closed = false;
    return std::min(j, n);
}

// Past the end of a quoted stretch read on from `from`, where no escape is open, in which a
// backslash escapes the character after it: the first quote after an even run of backslashes
// that is not doubled, or n. Only quotes are looked for, eight units at a time; a run of
// backslashes is counted back from the quote after it, once.
qsizetype escapedQuoteEnd(const char16_t* s, qsizetype n, qsizetype from, char16_t quote) {
    qsizetype j = from;
    while ((j = scanFind(s, j, n, quote, quote)) < n) {
        qsizetype k = j;
        while (k > from && s[k - 1] == u'\\') --k;
        if ((j - k) % 2 == 1 || (j + 1 < n && s[j + 1] == quote)) {
            // An escaped quote, or a doubled one: the stretch goes on after it.
            j += (j - k) % 2 == 1 ? 1 : 2;
            from = j;
            continue;
        }
        return j + 1;
    }
    return n;
}

// Past the end of a bracketed name opened at `open`, or where it stops unclosed.
qsizetype scanBracketEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, bool doubling, bool& closed) {
    qsizetype j = open + 1;
    closed = false;
    while ((j = scanFind(s, j, stop, u']', u']')) < stop) {
        if (doubling && j + 1 < n && s[j + 1] == u']') {
            j += 2;
            continue;
        }
        closed = true;
        return j + 1;
    }
    return std::min(j, n);
}

// Past the end of a block comment read on from `from` at `depth`, or where it stops unclosed.
qsizetype scanCommentFrom(const char16_t* s, qsizetype n, qsizetype stop, qsizetype from, int depth, bool nested,
                          bool& closed) {
    qsizetype j = from;
    closed = false;
    while ((j = scanFind(s, j, stop, u'*', nested ? u'/' : u'*')) < stop) {
        if (s[j] == u'/' && j + 1 < n && s[j + 1] == u'*') {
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

// Past the end of a block comment opened at `open`, or where it stops unclosed.
qsizetype scanCommentEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, bool nested, bool& closed) {
    return scanCommentFrom(s, n, stop, open + 2, 1, nested, closed);
}

// Past the end of a dollar-quoted stretch opened at `open` with a tag of `tagLength`, or where
// it stops unclosed.
qsizetype scanDollarEnd(const char16_t* s, qsizetype n, qsizetype stop, qsizetype open, qsizetype tagLength,
                        bool& closed) {
    closed = false;
    qsizetype j = open + tagLength;
    for (; (j = scanFind(s, j, stop, u'$', u'$')) < stop; ++j) {
        if (j + tagLength > n) continue;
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

// Stretches longer than this are looked up in the cache before they are walked in full.
constexpr qsizetype kStretchCacheFrom = 256;

// One token as one reading sees it.
struct Step {
    Kind kind;
    qsizetype end;
    bool closed;
    // +1 past "/*!", -1 past the "*/" that closes one.
    int executable;
};

// The token at i under the flavour `f`, with `openExecutable` "/*!" open before it.
inline Step tokenAt(const char16_t* s, qsizetype n, qsizetype i, const Flags& f, int openExecutable,
                    StretchCache* cache) {
    // The end of the stretch that starts at i, read as `variant`: walked when short, else
    // remembered for the other readings of the text.
    const auto stretch = [&](int variant, bool& closed, auto&& walk) {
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
    const char16_t c = s[i];
    // The plain ASCII characters first: no option changes how they read.
    if (c < 0x80) {
        const char16_t lower = c | 0x20;
        if ((lower >= u'a' && lower <= u'z') || c == u'_') return {Kind::word, scanWordEnd(s, n, i + 1), true, 0};
        if (c == u' ' || c == u'\t') return {Kind::space, i + 1, true, 0};
        if ((c >= u'0' && c <= u'9') || c == u',' || c == u'.' || c == u'=' || c == u'+' || c == u'<' || c == u'>' ||
            c == u'@' || c == u'%' || c == u':' || c == u'!' || c == u'?' || c == u'&' || c == u'|')
            return {Kind::other, i + 1, true, 0};
    }
    const char16_t next = i + 1 < n ? s[i + 1] : 0;
    bool closed = true;
    if (c == u'\'') {
        bool escapes =
            f.backslash == Backslash::single || f.backslash == Backslash::singleDouble || f.backslash == Backslash::all;
        if (f.backslash == Backslash::ePrefix && i > 0 && (s[i - 1] == u'E' || s[i - 1] == u'e')) {
            const char32_t before = i >= 2 ? scanPointBefore(s, i - 1) : 0;
            if (i < 2 || !(isWordChar(before) || QChar::isDigit(before))) escapes = true;
        }
        const qsizetype end = stretch(escapes ? 1 : 0, closed, [&](qsizetype stop, bool& done) {
            return scanQuoteEnd(s, n, stop, i, c, escapes, done);
        });
        return {Kind::singleQuoted, end, closed, 0};
    }
    if (c == u'"' || (c == u'`' && f.backtickQuotes)) {
        const bool escapes = f.backslash == Backslash::all || (c == u'"' && f.backslash == Backslash::singleDouble);
        const qsizetype end = stretch(escapes ? 1 : 0, closed, [&](qsizetype stop, bool& done) {
            return scanQuoteEnd(s, n, stop, i, c, escapes, done);
        });
        return {Kind::quotedIdentifier, end, closed, 0};
    }
    if (c == u'[' && f.bracketQuotes) {
        const qsizetype end = stretch(f.bracketDoubling ? 3 : 2, closed, [&](qsizetype stop, bool& done) {
            return scanBracketEnd(s, n, stop, i, f.bracketDoubling, done);
        });
        return {Kind::quotedIdentifier, end, closed, 0};
    }
    if ((c == u'-' && next == u'-' && (!f.dashNeedsSpace || i + 2 >= n || s[i + 2] <= 0x20 || s[i + 2] == 0x7f)) ||
        (c == u'#' && f.hashComments)) {
        const qsizetype j = scanFind(s, i + 1, n, u'\n', u'\r');
        return {Kind::lineComment, j, j < n, 0};
    }
    if (c == u'/' && next == u'*' && f.executableComments &&
        ((i + 2 < n && s[i + 2] == u'!') || (i + 3 < n && s[i + 2] == u'M' && s[i + 3] == u'!')))
        return {Kind::executableMark, i + (s[i + 2] == u'!' ? 3 : 4), true, 1};
    if (c == u'/' && next == u'*') {
        const qsizetype end = stretch(f.nestedComments ? 5 : 4, closed, [&](qsizetype stop, bool& done) {
            return scanCommentEnd(s, n, stop, i, f.nestedComments, done);
        });
        return {Kind::blockComment, end, closed, 0};
    }
    if (c == u'*' && next == u'/' && openExecutable > 0) return {Kind::executableMark, i + 2, true, -1};
    if (c == u'$' && f.dollarQuotes &&
        !(f.dollarNotInNames && i > 0 && (scanIsTagChar(scanPointBefore(s, i)) || s[i - 1] == u'$'))) {
        if (const qsizetype tagLength = scanDollarTag(s, n, i); tagLength > 0) {
            const qsizetype end = stretch(
                6, closed, [&](qsizetype stop, bool& done) { return scanDollarEnd(s, n, stop, i, tagLength, done); });
            return {Kind::dollarQuoted, end, closed, 0};
        }
    }
    if (c == u';') return {Kind::semicolon, i + 1, true, 0};
    if (c == u'(') return {Kind::openParen, i + 1, true, 0};
    if (c == u')') return {Kind::closeParen, i + 1, true, 0};
    if (c == u'\r' && next == u'\n') return {Kind::lineEnd, i + 2, true, 0};
    if (scanIsLineEnd(c)) return {Kind::lineEnd, i + 1, true, 0};
    if (c < 0x80) {
        // ASCII, the bulk of every statement: no code point to assemble.
        if (c == u' ' || (c >= 0x09 && c <= 0x0d)) return {Kind::space, i + 1, true, 0};
        return {Kind::other, i + 1, true, 0};
    }
    qsizetype length = 1;
    const char32_t point = scanPointAt(s, n, i, length);
    if (isSpaceChar(point)) return {Kind::space, i + length, true, 0};
    if (isWordChar(point)) {
        qsizetype j = i + length;
        while (j < n) {
            qsizetype more = 1;
            if (!isWordChar(scanPointAt(s, n, j, more))) break;
            j += more;
        }
        return {Kind::word, j, true, 0};
    }
    return {Kind::other, i + length, true, 0};
}

// The one pass: hands each token to `sink(kind, begin, end, closed)` in order.
template <typename Sink>
void scanTokens(const QString& text, const Flags& f, StretchCache* cache, Sink&& sink, qsizetype start = 0) {
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    int openExecutable = 0;
    qsizetype i = start;
    while (i < n) {
        const Step t = tokenAt(s, n, i, f, openExecutable, cache);
        openExecutable += t.executable;
        sink(t.kind, i, t.end, t.closed);
        i = t.end;
    }
}

// What one reading keeps while the tokens come in.
struct ReadingState {
    Reading r;
    int depth = 0;
    bool stretchHasCode = false;
    // Holds a second statement (counted once).
    bool settled = false;
    // Words::guard: the unknown words kept in a row at the end of allWords, and whether they
    // stand at depth 0.
    bool guardWords = false;
    int unknownRun = 0;
    bool runAtTop = false;

    inline void code() {
        stretchHasCode = true;
        r.hasCode = true;
    }

    inline void take(Kind kind, qsizetype begin, qsizetype end, const QChar* words) {
        switch (kind) {
        case Kind::space:
        case Kind::lineEnd:
        case Kind::lineComment:
        case Kind::blockComment:
        case Kind::executableMark:
            return;
        case Kind::semicolon:
            if (stretchHasCode) ++r.codeStretches;
            stretchHasCode = false;
            return;
        case Kind::openParen:
            ++depth;
            break;
        case Kind::closeParen:
            if (depth > 0) --depth;
            break;
        case Kind::word:
            takeWord(begin, end, words, guardWords && isGuardWord(QStringView(words + begin, end - begin)));
            return;
        case Kind::quotedIdentifier:
            if (!r.hasQuotedIdentifier) r.quotedAfterWords = qsizetype(r.allWords.size());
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

    // A word; `known` says whether isGuardWord knows it, asked once for every reading that
    // takes the word.
    inline void takeWord(qsizetype begin, qsizetype end, const QChar* words, bool known) {
        stretchHasCode = true;
        r.hasCode = true;
        if (guardWords) {
            const bool top = depth == 0;
            if (known) {
                unknownRun = 0;
            } else if (unknownRun > 0 && runAtTop == top) {
                if (unknownRun >= kGuardRunKept) return;
                ++unknownRun;
            } else {
                unknownRun = 1;
                runAtTop = top;
            }
        }
        const QStringView word(words + begin, end - begin);
        if (depth == 0) {
            r.keywords.push_back(word);
            r.keywordAt.push_back(qsizetype(r.allWords.size()));
        }
        r.allWords.push_back(word);
    }

    // Whether an unknown word taken now would only say that the reading holds code.
    bool cut() const { return guardWords && unknownRun >= kGuardRunKept && runAtTop == (depth == 0); }

    void finish() {
        if (stretchHasCode) ++r.codeStretches;
        stretchHasCode = false;
    }
};

// Words that make a WITH change data or structure wherever they stand in it.
bool scanWithWrites(QStringView w) {
    return isOneOf(w, {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE", "CREATE", "DROP", "ALTER", "TRUNCATE"});
}

// The words between EXPLAIN and the statement it explains.
bool scanExplainOption(QStringView w) {
    return isOneOf(w, {"ANALYZE", "ANALYSE", "VERBOSE",     "FORMAT",   "TREE",       "JSON",  "TEXT",
                       "XML",     "YAML",    "TRADITIONAL", "EXTENDED", "PARTITIONS", "COSTS", "BUFFERS",
                       "TIMING",  "SUMMARY", "SETTINGS",    "WAL",      "QUERY",      "PLAN"});
}

bool scanHolds(const std::vector<QStringView>& words, size_t from, const char* word) {
    const QLatin1String wanted(word);
    for (size_t i = from; i < words.size(); ++i)
        if (words[i].size() == wanted.size() && words[i] == wanted) return true;
    return false;
}

// Whether an EXPLAIN whose explained statement starts at keyword `statement` runs it: ANALYZE
// (or ANALYSE) anywhere unless OFF or FALSE follows it, or an option in quotes ("analyze"),
// which the server reads as the word.
bool scanExplainRuns(const std::vector<QStringView>& words, size_t statement, const std::vector<QStringView>& all,
                     qsizetype quotedAfterWords) {
    for (size_t i = 0; i < all.size(); ++i)
        if (isOneOf(all[i], {"ANALYZE", "ANALYSE"}) && !(i + 1 < all.size() && isOneOf(all[i + 1], {"OFF", "FALSE"})))
            return true;
    if (quotedAfterWords < 0) return false;
    if (statement >= words.size()) return true;
    // Where the explained statement's first word stands among all words.
    qsizetype at = 0;
    while (at < qsizetype(all.size()) && all[size_t(at)].data() != words[statement].data()) ++at;
    return quotedAfterWords <= at;
}

bool scanReads(const std::vector<QStringView>& words, size_t from, const std::vector<QStringView>& all,
               qsizetype quotedAfterWords) {
    if (from >= words.size()) return true;
    const QStringView first = words[from];
    // MySQL's DESCRIBE ANALYZE runs the statement as EXPLAIN ANALYZE does.
    if (first == QLatin1String("EXPLAIN") || (isOneOf(first, {"DESCRIBE", "DESC"}) && from + 1 < words.size() &&
                                              isOneOf(words[from + 1], {"ANALYZE", "ANALYSE"}))) {
        size_t i = from + 1;
        while (i < words.size() && scanExplainOption(words[i])) ++i;
        if (!scanExplainRuns(words, i, all, quotedAfterWords)) return true;
        if (i >= words.size()) return false;
        return scanReads(words, i, all, quotedAfterWords);
    }
    if (isOneOf(first,
                {"SELECT", "SHOW", "EXPLAIN", "DESCRIBE", "DESC", "VALUES", "TABLE", "UNION", "INTERSECT", "EXCEPT"})) {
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
    // The first letter first: most words differ there, and only a candidate's length is measured.
    if (word.isEmpty()) return false;
    const char16_t first = word.front().unicode();
#ifndef QT_NO_DEBUG
    // A guard reading keeps only the first words of a run of words isGuardWord does not know:
    // a word compared with here must be one it knows.
    for (const char* w : words) {
        std::array<char16_t, 32> units{};
        size_t k = 0;
        for (; w[k] && k < units.size(); ++k) units[k] = char16_t(uchar(w[k]));
        Q_ASSERT(isGuardWord(QStringView(units.data(), qsizetype(k))));
    }
#endif
    for (const char* w : words)
        if (char16_t(uchar(w[0])) == first && word == QLatin1String(w)) return true;
    return false;
}

bool isGuardWord(QStringView w) {
    // Every word the read-only guard and the statement test compare a word with.
    static constexpr const char* known[] = {
        "ALL",         "ALTER",    "ANALYSE",      "ANALYZE",   "AS",           "AUTHORIZATION", "BEGIN",
        "BINARY",      "BUFFERS",  "CALL",         "CLOSE",     "COMMIT",       "COMMITTED",     "CONSISTENT",
        "CONSTRAINTS", "COPY",     "COSTS",        "CREATE",    "CURSOR",       "DEALLOCATE",    "DECLARE",
        "DEFERRABLE",  "DEFERRED", "DELETE",       "DESC",      "DESCRIBE",     "DISCARD",       "DO",
        "DROP",        "END",      "EXCEPT",       "EXCLUSIVE", "EXEC",         "EXECUTE",       "EXPLAIN",
        "EXTENDED",    "FALSE",    "FETCH",        "FOR",       "FORMAT",       "FROM",          "GLOBAL",
        "GRANT",       "HOLDLOCK", "IMMEDIATE",    "IN",        "INSERT",       "INTERSECT",     "INTO",
        "ISOLATION",   "JSON",     "KEY",          "LEVEL",     "LISTEN",       "LOCK",          "MASTER",
        "MERGE",       "MOVE",     "NO",           "NOT",       "OFF",          "ONLY",          "PARTITIONS",
        "PASSWORD",    "PERSIST",  "PERSIST_ONLY", "PLAN",      "PREPARE",      "PROGRAM",       "QUERY",
        "READ",        "RELEASE",  "REPEATABLE",   "REPLACE",   "REPLICA",      "RESET",         "REVOKE",
        "ROLE",        "ROLLBACK", "SAVEPOINT",    "SELECT",    "SERIALIZABLE", "SET",           "SETTINGS",
        "SHARE",       "SHOW",     "SLAVE",        "SNAPSHOT",  "START",        "STATEMENT",     "STDOUT",
        "SUMMARY",     "TABLE",    "TABLOCK",      "TABLOCKX",  "TEXT",         "TIMING",        "TO",
        "TRADITIONAL", "TRAN",     "TRANSACTION",  "TREE",      "TRUNCATE",     "UNCOMMITTED",   "UNION",
        "UNLISTEN",    "UPDATE",   "UPDLOCK",      "USE",       "VALUES",       "VERBOSE",       "WAL",
        "WITH",        "WORK",     "WRITE",        "XLOCK",     "XML",          "YAML"};
    // For each length (up to 15) and first letter, the known words of that shape (bit i for
    // known[i]): most words of a statement are told apart by one look.
    static const auto byShape = [] {
        std::array<std::array<uint64_t, 2>, 16 * 27> out{};
        for (size_t i = 0; i < std::size(known); ++i) {
            const size_t length = std::strlen(known[i]);
            const size_t slot = length * 27 + size_t(known[i][0] - 'A');
            out[slot][i / 64] |= uint64_t(1) << (i % 64);
        }
        return out;
    }();
    static_assert(std::size(known) <= 128);
    const qsizetype n = w.size();
    if (n >= 9 && (w.contains(QLatin1String("READ_ONLY")) || w.contains(QLatin1String("QUERY_ONLY")))) return true;
    if (n < 2 || n > 15) return false;
    const char16_t first = w.front().unicode();
    if (first < u'A' || first > u'Z') return false;
    const auto& candidates = byShape[size_t(n) * 27 + size_t(first - u'A')];
    for (size_t half = 0; half < 2; ++half)
        for (uint64_t m = candidates[half]; m; m &= m - 1) {
            const char* word = known[half * 64 + size_t(std::countr_zero(m))];
            qsizetype k = 1;
            while (k < n && w[k].unicode() == char16_t(uchar(word[k]))) ++k;
            if (k == n) return true;
        }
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
    ReadingState state;
    const QChar* words = upper.constData();
    scanTokens(text, flags, cache,
               [&](Kind kind, qsizetype begin, qsizetype end, bool) { state.take(kind, begin, end, words); });
    state.finish();
    return std::move(state.r);
}

namespace {

// The flavours (bit f for flavours[f]) that hold each option that changes how a token reads.
struct FlavourMasks {
    uint32_t escapeSingle = 0;  // backslashes escape in every '…'
    uint32_t ePrefix = 0;       // in E'…' only
    uint32_t escapeDouble = 0;  // in "…"
    uint32_t escapeAll = 0;     // in `…` too
    uint32_t backtick = 0, bracket = 0, bracketDoubling = 0, dashSpace = 0, hash = 0;
    uint32_t executable = 0, nested = 0, dollar = 0, dollarNames = 0;

    explicit FlavourMasks(const std::vector<Flags>& flavours) {
        for (size_t k = 0; k < flavours.size(); ++k) {
            const Flags& f = flavours[k];
            const uint32_t bit = 1u << k;
            const auto mark = [&](uint32_t& mask, bool on) { mask |= on ? bit : 0; };
            mark(escapeSingle, f.backslash == Backslash::single || f.backslash == Backslash::singleDouble ||
                                   f.backslash == Backslash::all);
            mark(ePrefix, f.backslash == Backslash::ePrefix);
            mark(escapeDouble, f.backslash == Backslash::singleDouble || f.backslash == Backslash::all);
            mark(escapeAll, f.backslash == Backslash::all);
            mark(backtick, f.backtickQuotes);
            mark(bracket, f.bracketQuotes);
            mark(bracketDoubling, f.bracketDoubling);
            mark(dashSpace, f.dashNeedsSpace);
            mark(hash, f.hashComments);
            mark(executable, f.executableComments);
            mark(nested, f.nestedComments);
            mark(dollar, f.dollarQuotes);
            mark(dollarNames, f.dollarNotInNames);
        }
    }
};

// What a character at a token's start is to the shared walk.
enum : uint8_t {
    kWalkBlank,    // white space or a line end: nothing to take
    kWalkPlain,    // one character of code to every flavour
    kWalkLetter,   // starts a word
    kWalkSpecial,  // read by token(): quotes, comments, brackets, ";", "*" and "$"
};
constexpr std::array<uint8_t, 128> kWalkKind = [] {
    std::array<uint8_t, 128> out{};
    for (int c = 0; c < 128; ++c) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0d))
            out[size_t(c)] = kWalkBlank;
        else if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            out[size_t(c)] = kWalkLetter;
        else
            out[size_t(c)] = kWalkPlain;
    }
    for (const char c : {'\'', '"', '`', '[', '-', '#', '/', '*', '$', ';', '(', ')'}) out[size_t(c)] = kWalkSpecial;
    return out;
}();

// The one walk that reads a text for every flavour at once. Flavours that stand in the same
// lexical state (the same place, at a token's start, with the same "/*!" open) form one class
// (a mask over them); the classes advance together over the text, the walk always taking up
// the class that stands first. A class splits where a character means different things to its
// flavours (a backtick, "#", "$" …) or where they end a quote, a name in brackets or a comment
// at different places (a backslash, "]]", a nested "/*"), and two classes that come to stand in
// the same state meet and walk on as one.
//
// The readings ride on the classes: each names the flavours that read the text alike so far
// (disjoint, covering all), and a class carries every reading one of its flavours has. Classes
// may share a reading until one of them takes a token that changes it, which then gets a copy
// for its own flavours (at most once per flavour: readings never merge), so flavours that part
// over a stretch that to each is code and no more keep one reading when their classes meet.
class SharedWalk {
public:
    SharedWalk(const QString& text, const QString& upper, const std::vector<Flags>& flavours, ReadUntil until,
               Words keep)
        : s_(reinterpret_cast<const char16_t*>(text.utf16())),
          n_(text.size()),
          words_(upper.constData()),
          masks_(flavours),
          until_(until),
          guardWords_(keep == Words::guard) {
        readings_.reserve(32);
        readings_.emplace_back();
        readings_[0].guardWords = guardWords_;
        const uint32_t all = flavours.size() == 32 ? ~0u : (1u << flavours.size()) - 1;
        readingFlavours_[0] = all;
        classes_[0].flavours = all;
        classes_[0].readings = 1;
        count_ = 1;
    }

    std::vector<SharedReading> run() {
        while (!decided_) {
            // The class that stands first, and where the next one stands.
            size_t at = 0;
            qsizetype first = classes_[0].wake, second = n_;
            for (size_t k = 1; k < count_; ++k) {
                const qsizetype w = classes_[k].wake;
                if (w < first) {
                    second = first;
                    first = w;
                    at = k;
                } else if (w < second) {
                    second = w;
                }
            }
            if (first >= n_) break;
            if (second == first) {
                // Classes in the same state at the same place walk on as one.
                for (size_t k = count_; k-- > 0;)
                    if (k != at && classes_[k].wake == first &&
                        classes_[k].openExecutable == classes_[at].openExecutable)
                        at = meet(at, k);
                second = n_;
                for (size_t k = 0; k < count_; ++k)
                    if (k != at) second = std::min(second, classes_[k].wake);
            }
            walk(at, second);
        }
        std::vector<SharedReading> out;
        out.reserve(readings_.size());
        for (size_t r = 0; r < readings_.size(); ++r) {
            readings_[r].finish();
            out.push_back(SharedReading{readingFlavours_[r], std::move(readings_[r].r)});
        }
        std::sort(out.begin(), out.end(), [](const SharedReading& a, const SharedReading& b) {
            return std::countr_zero(a.flavours) < std::countr_zero(b.flavours);
        });
        return out;
    }

private:
    struct Class {
        // Where the class next looks at the text: the start of a token.
        qsizetype wake = 0;
        int openExecutable = 0;
        uint32_t flavours = 0;
        // The readings its flavours have (bit r for readings_[r]).
        uint32_t readings = 0;
        // What holds for every reading of the class, so that a token that changes none of them is
        // passed at once: each holds code in its stretch, has a quoted name, has its run of
        // unknown words cut (ReadingState::cut). False may also mean "not known".
        bool coded = false;
        bool quoted = false;
        bool cut = false;
    };

    const char16_t* s_;
    qsizetype n_;
    const QChar* words_;
    FlavourMasks masks_;
    ReadUntil until_;
    bool guardWords_;
    bool decided_ = false;
    std::vector<ReadingState> readings_;
    std::array<uint32_t, 32> readingFlavours_{};
    std::array<Class, 32> classes_;
    size_t count_ = 0;

    // Reading r for class c to change: copied first for c's flavours when other flavours share it.
    ReadingState& writable(Class& c, int r) {
        const uint32_t mine = readingFlavours_[size_t(r)] & c.flavours;
        if (mine == readingFlavours_[size_t(r)]) return readings_[size_t(r)];
        Q_ASSERT(readings_.size() < 32);
        ReadingState copy = readings_[size_t(r)];
        readings_.push_back(std::move(copy));
        readingFlavours_[size_t(r)] &= ~mine;
        const int fresh = int(readings_.size() - 1);
        readingFlavours_[size_t(fresh)] = mine;
        c.readings = (c.readings & ~(1u << r)) | (1u << fresh);
        return readings_.back();
    }

    void remove(size_t k) {
        if (k != --count_) classes_[k] = classes_[count_];
    }

    // Class b joins class a; a's index after b left.
    size_t meet(size_t a, size_t b) {
        Class& into = classes_[a];
        const Class& from = classes_[b];
        into.flavours |= from.flavours;
        into.readings |= from.readings;
        into.coded = into.coded && from.coded;
        into.quoted = into.quoted && from.quoted;
        into.cut = into.cut && from.cut;
        const size_t last = count_ - 1;
        remove(b);
        return a == last ? b : a;
    }

    // Moves the flavours `part` of class k (some, not all of them) to a new class at the same
    // place; its index.
    size_t split(size_t k, uint32_t part) {
        Q_ASSERT(count_ < 32);
        Class& c = classes_[k];
        Class& child = classes_[count_];
        child = c;
        child.flavours = part;
        child.readings = 0;
        c.flavours &= ~part;
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            const uint32_t of = readingFlavours_[size_t(r)];
            child.readings |= uint32_t((of & part) != 0) << r;
            c.readings &= ~(uint32_t((of & c.flavours) == 0) << r);
        }
        return count_++;
    }

    // A token that to every reading of the class is code and no more.
    inline void code(Class& c) {
        if (!c.coded) codeSlow(c);
    }
    void codeSlow(Class& c) {
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            if (!readings_[size_t(r)].stretchHasCode) writable(c, r).code();
        }
        c.coded = true;
        if (until_ == ReadUntil::code) decided_ = true;
    }

    void semicolon(Class& c) {
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            if (!readings_[size_t(r)].stretchHasCode) continue;
            ReadingState& st = writable(c, r);
            st.take(Kind::semicolon, 0, 0, words_);
            if (until_ == ReadUntil::secondStatement && !st.settled && st.r.codeStretches >= 2) {
                st.settled = true;
                decided_ = std::all_of(readings_.begin(), readings_.end(),
                                       [](const ReadingState& other) { return other.settled; });
            }
        }
        c.coded = false;
    }

    void paren(Class& c, Kind kind) {
        bool cut = guardWords_;
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            const ReadingState& st = readings_[size_t(r)];
            if (kind == Kind::openParen || st.depth > 0 || !st.stretchHasCode) {
                ReadingState& w = writable(c, r);
                w.take(kind, 0, 0, words_);
                cut = cut && w.cut();
            } else {
                cut = cut && st.cut();
            }
        }
        c.cut = cut;
        c.coded = true;
        if (until_ == ReadUntil::code) decided_ = true;
    }

    void quotedName(Class& c) {
        if (c.quoted) return code(c);
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            const ReadingState& st = readings_[size_t(r)];
            if (!st.r.hasQuotedIdentifier || !st.stretchHasCode)
                writable(c, r).take(Kind::quotedIdentifier, 0, 0, words_);
        }
        c.quoted = true;
        c.coded = true;
        if (until_ == ReadUntil::code) decided_ = true;
    }

    void word(Class& c, qsizetype begin, qsizetype end) {
        const bool known = guardWords_ && isGuardWord(QStringView(words_ + begin, end - begin));
        if (!known && c.cut) return code(c);
        bool cut = guardWords_;
        for (uint32_t m = c.readings; m; m &= m - 1) {
            const int r = std::countr_zero(m);
            const ReadingState& st = readings_[size_t(r)];
            if (!known && st.cut()) {
                if (!st.stretchHasCode) writable(c, r).code();
                continue;
            }
            ReadingState& w = writable(c, r);
            w.takeWord(begin, end, words_, known);
            cut = cut && w.cut();
        }
        c.cut = cut;
        c.coded = true;
        if (until_ == ReadUntil::code) decided_ = true;
    }

    // Walks class k from its wake while it stays before `limit` (one token at least), until it
    // splits or the readings are decided.
    void walk(size_t& k, qsizetype limit) {
        Class* c = &classes_[k];
        qsizetype i = c->wake;
        const qsizetype stop = std::min(std::max(limit, i + 1), n_);
        const size_t classes = count_;
        while (i < stop) {
            const char16_t ch = s_[i];
            if (ch < 0x80) {
                switch (kWalkKind[ch]) {
                case kWalkBlank:
                case kWalkPlain:
                    ++i;
                    if (!c->coded) {
                        if (kWalkKind[ch] == kWalkBlank) continue;
                        codeSlow(*c);
                        if (decided_) break;
                    }
                    // Past code, white space and plain characters change nothing: passed in a run.
                    while (i < stop && s_[i] < 0x80 && kWalkKind[s_[i]] <= kWalkPlain) ++i;
                    continue;
                case kWalkLetter: {
                    const qsizetype end = scanWordEnd(s_, n_, i + 1);
                    // Past a cut run an unknown word is code and no more; a word of one letter
                    // is known to no one.
                    if (c->cut && (end - i < 2 || !isGuardWord(QStringView(words_ + i, end - i)))) {
                        if (!c->coded) codeSlow(*c);
                    } else {
                        word(*c, i, end);
                    }
                    i = end;
                    if (decided_) break;
                    // The space after a word, the most common of all, is passed with it.
                    if (i < stop && s_[i] == u' ') ++i;
                    continue;
                }
                default:
                    token(k, i);
                    if (decided_) return;
                    if (count_ != classes && !caughtUp(k, limit, classes)) return;
                    c = &classes_[k];
                    i = c->wake;
                    continue;
                }
                break;
            }
            qsizetype length = 1;
            const char32_t point = scanPointAt(s_, n_, i, length);
            if (isSpaceChar(point)) {
                i += length;
            } else if (isWordChar(point)) {
                const qsizetype end = scanWordEnd(s_, n_, i + length);
                word(*c, i, end);
                i = end;
            } else {
                code(*c);
                i += length;
            }
            if (decided_) break;
        }
        c->wake = i;
    }

    // Class k just split (the classes from `first` on are its parts): while the one behind comes
    // up to the next before `limit`, where any other class stands, it walks there at once and
    // they meet, k naming the class they make. True when they all meet so.
    bool caughtUp(size_t& k, qsizetype limit, size_t first) {
        while (count_ > first) {
            size_t behind = k;
            qsizetype at = n_;
            for (size_t j = first; j < count_; ++j) {
                if (classes_[j].wake < classes_[behind].wake) {
                    at = classes_[behind].wake;
                    behind = j;
                } else {
                    at = std::min(at, classes_[j].wake);
                }
            }
            if (at > limit || at >= n_) return false;
            const size_t classes = count_;
            if (classes_[behind].wake < at) walk(behind, at);
            if (decided_ || count_ != classes || classes_[behind].wake != at) return false;
            size_t ahead = behind;
            for (size_t j = first; j < count_ && ahead == behind; ++j)
                if (j != behind && classes_[j].wake == at) ahead = j;
            if (ahead == behind && k != behind && classes_[k].wake == at) ahead = k;
            if (ahead == behind || classes_[ahead].openExecutable != classes_[behind].openExecutable) return false;
            const size_t merged = meet(std::min(behind, ahead), std::max(behind, ahead));
            if (behind == k || ahead == k) k = merged;
        }
        return true;
    }

    // The flavours `part` of class k, which stands at i, read the character there as one of code:
    // they go on as a class of their own.
    void partPlain(size_t k, uint32_t part, qsizetype i) {
        Class& other = classes_[split(k, part)];
        code(other);
        other.wake = i + 1;
    }

    // The token at i (a character kWalkKind calls special) for class k, which stands there: sets
    // where the class looks next, or splits it where its flavours read the character apart.
    void token(size_t k, qsizetype i) {
        Class& c = classes_[k];
        const uint32_t f = c.flavours;
        const char16_t ch = s_[i];
        const char16_t next = i + 1 < n_ ? s_[i + 1] : 0;
        const auto plain = [&] {
            code(c);
            c.wake = i + 1;
        };
        bool closed = false;
        switch (ch) {
        case u';':
            semicolon(c);
            c.wake = i + 1;
            return;
        case u'(':
        case u')':
            paren(c, ch == u'(' ? Kind::openParen : Kind::closeParen);
            c.wake = i + 1;
            return;
        case u'\'': {
            uint32_t escapes = f & masks_.escapeSingle;
            if ((f & masks_.ePrefix) && i > 0 && (s_[i - 1] == u'E' || s_[i - 1] == u'e')) {
                const char32_t before = i >= 2 ? scanPointBefore(s_, i - 1) : 0;
                if (i < 2 || !(isWordChar(before) || QChar::isDigit(before))) escapes |= f & masks_.ePrefix;
            }
            code(c);
            quote(k, i, escapes);
            return;
        }
        case u'"':
            quotedName(c);
            quote(k, i, f & masks_.escapeDouble);
            return;
        case u'`': {
            const uint32_t some = f & masks_.backtick;
            if (!some) return plain();
            if (some != f) partPlain(k, f & ~some, i);
            quotedName(c);
            quote(k, i, some & masks_.escapeAll);
            return;
        }
        case u'[': {
            const uint32_t some = f & masks_.bracket;
            if (!some) return plain();
            if (some != f) partPlain(k, f & ~some, i);
            quotedName(c);
            bracket(k, i, some & masks_.bracketDoubling);
            return;
        }
        case u'-':
        case u'#': {
            if (ch == u'-' && next != u'-') return plain();
            // "--" before white space, a control character or the end is a comment to everyone.
            uint32_t comment = f;
            if (ch == u'#')
                comment = f & masks_.hash;
            else if (!(i + 2 >= n_ || s_[i + 2] <= 0x20 || s_[i + 2] == 0x7f))
                comment = f & ~masks_.dashSpace;
            if (!comment) return plain();
            if (comment != f) partPlain(k, f & ~comment, i);
            c.wake = scanFind(s_, i + 1, n_, u'\n', u'\r');
            return;
        }
        case u'/': {
            if (next != u'*') return plain();
            uint32_t marks = 0;
            if ((i + 2 < n_ && s_[i + 2] == u'!') || (i + 3 < n_ && s_[i + 2] == u'M' && s_[i + 3] == u'!'))
                marks = f & masks_.executable;
            if (marks != f) {
                // A comment to the flavours that read no code in it.
                const size_t commented = marks ? split(k, f & ~marks) : k;
                comment(commented, i, classes_[commented].flavours & masks_.nested);
                if (!marks) return;
            }
            ++c.openExecutable;
            c.wake = i + (s_[i + 2] == u'!' ? 3 : 4);
            return;
        }
        case u'*':
            if (next == u'/' && c.openExecutable > 0) {
                --c.openExecutable;
                c.wake = i + 2;
                return;
            }
            return plain();
        default: {  // "$"
            uint32_t some = f & masks_.dollar;
            if (some && i > 0 && (scanIsTagChar(scanPointBefore(s_, i)) || s_[i - 1] == u'$'))
                some &= ~masks_.dollarNames;
            const qsizetype tagLength = some ? scanDollarTag(s_, n_, i) : 0;
            if (!tagLength) return plain();
            if (some != f) partPlain(k, f & ~some, i);
            code(c);
            c.wake = scanDollarEnd(s_, n_, n_, i, tagLength, closed);
            return;
        }
        }
    }

    // A stretch that class k's flavours `some` read to one end (end(true)) and the others to
    // another (end(false)): each read only where a flavour reads it so, the class splitting
    // where the ends differ.
    template <typename End>
    void stretch(size_t k, uint32_t some, End&& end) {
        Class& c = classes_[k];
        const qsizetype others = some == c.flavours ? 0 : end(false);
        const qsizetype mine = some == 0 ? others : end(true);
        c.wake = mine;
        if (some == 0 || some == c.flavours || others == mine) return;
        classes_[split(k, c.flavours & ~some)].wake = others;
    }

    // A quoted stretch opened at i, in which backslashes escape to the flavours `escapes`.
    void quote(size_t k, qsizetype i, uint32_t escapes) {
        bool closed = false;
        stretch(k, escapes, [&](bool escaping) {
            return escaping ? escapedQuoteEnd(s_, n_, i + 1, s_[i]) : scanQuoteEnd(s_, n_, n_, i, s_[i], false, closed);
        });
    }

    // A name in brackets opened at i, in which "]]" stands for "]" to the flavours `doubling`.
    void bracket(size_t k, qsizetype i, uint32_t doubling) {
        bool closed = false;
        stretch(k, doubling, [&](bool doubled) { return scanBracketEnd(s_, n_, n_, i, doubled, closed); });
    }

    // A block comment opened at i, which nests to the flavours `nested`.
    void comment(size_t k, qsizetype i, uint32_t nested) {
        bool closed = false;
        stretch(k, nested, [&](bool nests) { return scanCommentEnd(s_, n_, n_, i, nests, closed); });
    }
};
}  // namespace

std::vector<SharedReading> readShared(const QString& text, const QString& upper, const std::vector<Flags>& flavours,
                                      ReadUntil until, Words keep) {
    Q_ASSERT(!flavours.empty() && flavours.size() <= 32);
    return SharedWalk(text, upper, flavours, until, keep).run();
}

namespace {

// What an ASCII unit is to the triggers' walk: the characters it notes, a line end or white space
// (which keeps a line's start), and those it looks around.
enum : uint16_t {
    kSeenNul = 1,
    kSeenBackslash = 2,
    kSeenHash = 4,
    kSeenBacktick = 8,
    kSeenBracket = 16,
    kSeenDoubleQuote = 32,
    kUnitLineEnd = 64,
    kUnitBlank = 128,
    kUnitLook = 256,
};
constexpr std::array<uint16_t, 128> kUnitBits = [] {
    std::array<uint16_t, 128> out{};
    out[0] = kSeenNul;
    out[size_t('\\')] = kSeenBackslash;
    out[size_t('#')] = kSeenHash;
    out[size_t('`')] = kSeenBacktick;
    out[size_t('[')] = kSeenBracket;
    out[size_t('"')] = kSeenDoubleQuote;
    out[size_t('\n')] = out[size_t('\r')] = kUnitLineEnd;
    out[size_t(' ')] = out[size_t('\t')] = out[size_t('\f')] = out[size_t('\v')] = kUnitBlank;
    for (const char c : {'$', '-', '\'', '*', '/'}) out[size_t(c)] = kUnitLook;
    return out;
}();

#if defined(__SSE2__)
// A unit as a byte: ASCII as it is, anything else as 0x80, which no test below takes for an
// ASCII character.
inline int asciiByte(char16_t c) { return c < 0x80 ? int(c) : 0x80; }

// Sixteen units from p, each as asciiByte says.
inline __m128i asciiBytes(const char16_t* p) {
    const auto fold = [](__m128i x) {
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128());
        return _mm_or_si128(_mm_and_si128(ascii, x), _mm_andnot_si128(ascii, _mm_set1_epi16(0x80)));
    };
    return _mm_packus_epi16(fold(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                            fold(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))));
}

// The bytes that may stand in a dollar tag, or "$": ASCII letters, digits and "_", and any unit
// outside ASCII (isTagUnit's space check is left to it).
inline __m128i tagOrDollarBytes(__m128i u) {
    const auto within = [&](char from, char to) {
        return _mm_and_si128(_mm_cmpgt_epi8(u, _mm_set1_epi8(char(from - 1))),
                             _mm_cmplt_epi8(u, _mm_set1_epi8(char(to + 1))));
    };
    __m128i tag = _mm_or_si128(within('0', '9'), within('A', 'Z'));
    tag = _mm_or_si128(tag, _mm_or_si128(within('a', 'z'), _mm_cmpeq_epi8(u, _mm_set1_epi8('_'))));
    tag = _mm_or_si128(tag, _mm_cmpeq_epi8(u, _mm_set1_epi8('$')));
    return _mm_or_si128(tag, _mm_cmplt_epi8(u, _mm_setzero_si128()));
}
#endif

// A letter, digit or "_" of a dollar tag; any other character of a name outside ASCII counts too.
bool isTagUnit(char16_t c) {
    if (c >= 0x80) return !QChar::isSpace(c);
    return c == u'_' || (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z');
}
// Whether a dollar tag ($$ or $name$) starts at i: "$", name characters, "$".
bool startsDollarTag(const char16_t* s, qsizetype n, qsizetype i) {
    qsizetype j = i + 1;
    while (j < n && s[j] != u'$' && isTagUnit(s[j])) ++j;
    return j < n && s[j] == u'$';
}

}  // namespace

TextTriggers::TextTriggers(const QString& text) {
    uint16_t seen = 0;
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    // The "/*" met last and the "*" of the "*/" met last: nesting changes a reading only when
    // a "/*" comes before the first "*/" after the one before it.
    qsizetype opener = -1, closer = -1;
    bool lineStart = true;
    qsizetype i = 0;
    // One unit, read on its own.
    const auto unit = [&](qsizetype i) __attribute__((always_inline)) {
        const char16_t c = s[i];
        if (c >= 0x80) {
            lineStart = false;
            return;
        }
        const uint16_t bits = kUnitBits[c];
        seen |= bits;
        metaCommand = metaCommand || (lineStart && c == u'\\');
        lineStart = (bits & kUnitLineEnd) || (lineStart && (bits & kUnitBlank));
        if (bits & kUnitLook) {
            switch (c) {
            case u'$':
                if (!(dollarTag && dollarTagInName) && startsDollarTag(s, n, i)) {
                    dollarTag = true;
                    if (i > 0 && (s[i - 1] == u'$' || isTagUnit(s[i - 1]))) dollarTagInName = true;
                }
                break;
            case u'-':
                if (i + 2 < n && s[i + 1] == u'-' && s[i + 2] > 0x20 && s[i + 2] != 0x7f) dashesBeforeCode = true;
                break;
            case u'\'':
                ePrefix = ePrefix || (i > 0 && (s[i - 1] == u'E' || s[i - 1] == u'e'));
                break;
            case u'*':
                if (i + 1 < n && s[i + 1] == u'/') closer = i;
                break;
            default:  // "/"
                if (i + 1 < n && s[i + 1] == u'*') {
                    if (opener >= 0 && closer < opener + 2) nestingMatters = true;
                    opener = i;
                    if (i + 2 < n && (s[i + 2] == u'!' || (s[i + 2] == u'M' && i + 3 < n && s[i + 3] == u'!')))
                        executable = true;
                }
                break;
            }
        }
    };
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen units at a time, each as a byte, while none of them can change what the walk
        // has found so far: a character already noted, or one whose question is settled, passes
        // with the rest.
        if (i + 18 <= n) {
            const __m128i v = asciiBytes(s + i);
            const auto is = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
            const auto bits = [](__m128i x) { return unsigned(_mm_movemask_epi8(x)); };
            // Line starts, NUL and backslashes are read off masks of the block: a line starts after
            // a line end and the white space after it, so before any unit it is the last unit before
            // it that is not white space which says (or the block's start, when there is none).
            // Every unit up to "\r" at once: NUL, tab, line ends, form feed and vertical tab, and the
            // control characters between; most blocks hold none.
            const unsigned controls = bits(_mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8('\r')), _mm_setzero_si128()));
            unsigned lineEnds = 0, nonBlank = ~bits(is(' ')) & 0xffffu;
            if (controls) {
                if (bits(is('\0'))) seen |= kSeenNul;
                lineEnds = bits(_mm_or_si128(is('\n'), is('\r')));
                nonBlank &= ~bits(_mm_or_si128(_mm_or_si128(is('\t'), is('\f')), is('\v')));
            }
            const auto startsLine = [&](unsigned before) {
                before &= nonBlank;
                return before ? (lineEnds >> (31 - std::countl_zero(before)) & 1) != 0 : lineStart;
            };
            // Only a block that starts a line or holds a line end can hold a line's start.
            const bool mayStartLine = (lineStart || lineEnds) && !metaCommand;
            if (!(seen & kSeenBackslash) || mayStartLine) {
                if (const unsigned backslashes = bits(is('\\'))) {
                    seen |= kSeenBackslash;
                    if (mayStartLine)
                        for (unsigned m = backslashes; m && !metaCommand; m &= m - 1)
                            metaCommand = startsLine((1u << std::countr_zero(m)) - 1);
                }
            }
            __m128i special = _mm_setzero_si128();
            if (!(seen & kSeenHash)) special = _mm_or_si128(special, is('#'));
            if (!(seen & kSeenBacktick)) special = _mm_or_si128(special, is('`'));
            if (!(seen & kSeenBracket)) special = _mm_or_si128(special, is('['));
            if (!(seen & kSeenDoubleQuote)) special = _mm_or_si128(special, is('"'));
            // The unit after each, and the one before: "--", "*/", "/*" and E' are pairs.
            const int after = asciiByte(s[i + 16]);
            const __m128i w = _mm_or_si128(_mm_srli_si128(v, 1), _mm_slli_si128(_mm_cvtsi32_si128(after), 15));
            const auto nextIs = [&](char c) { return _mm_cmpeq_epi8(w, _mm_set1_epi8(c)); };
            // "--" not before white space, a control character or DEL, which every server reads
            // as a comment; a "$" before a tag's character (or "$") and then another or "$": the
            // unit after the next is looked at only in a block that holds the first two.
            const __m128i dashes = dashesBeforeCode ? _mm_setzero_si128() : _mm_and_si128(is('-'), nextIs('-'));
            // The unit before each.
            const auto before = [&] {
                return _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(i > 0 ? asciiByte(s[i - 1]) : 0));
            };
            __m128i dollars = _mm_setzero_si128();
            if (!(dollarTag && dollarTagInName) && _mm_movemask_epi8(is('$'))) {
                dollars = _mm_and_si128(is('$'), tagOrDollarBytes(w));
                // Once a tag was found, only one right after a name's character or "$" tells more.
                if (dollarTag) dollars = _mm_and_si128(dollars, tagOrDollarBytes(before()));
            }
            if (_mm_movemask_epi8(_mm_or_si128(dashes, dollars))) {
                const __m128i x = _mm_or_si128(
                    _mm_srli_si128(v, 2), _mm_slli_si128(_mm_cvtsi32_si128(after | asciiByte(s[i + 17]) << 8), 14));
                const __m128i blank =
                    _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(0x20)), _mm_setzero_si128()),
                                 _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
                special = _mm_or_si128(special, _mm_andnot_si128(blank, dashes));
                special = _mm_or_si128(special, _mm_and_si128(dollars, _mm_or_si128(nextIs('$'), tagOrDollarBytes(x))));
            }
            // "/*" and "*/" are looked at here, in order, and not one unit at a time: only whether
            // comments nest and whether one opens code ask about them.
            unsigned closers = 0, openers = 0;
            if (!nestingMatters) closers = unsigned(_mm_movemask_epi8(_mm_and_si128(is('*'), nextIs('/'))));
            if (!(nestingMatters && executable))
                openers = unsigned(_mm_movemask_epi8(_mm_and_si128(is('/'), nextIs('*'))));
            for (unsigned m = openers | closers; m; m &= m - 1) {
                const int bit = std::countr_zero(m);
                const qsizetype at = i + bit;
                if (closers >> bit & 1) {
                    closer = at;
                    continue;
                }
                if (opener >= 0 && closer < opener + 2) nestingMatters = true;
                opener = at;
                if (s[at + 2] == u'!' || (s[at + 2] == u'M' && at + 3 < n && s[at + 3] == u'!')) executable = true;
            }
            if (!ePrefix) {
                // A quote at the very start has no unit before it, which reads as no E.
                const __m128i p = before();
                special =
                    _mm_or_si128(special, _mm_and_si128(is('\''), _mm_or_si128(_mm_cmpeq_epi8(p, _mm_set1_epi8('E')),
                                                                               _mm_cmpeq_epi8(p, _mm_set1_epi8('e')))));
            }
            // The units that may change something else are read one by one (none of them is a
            // backslash, the one unit whose reading asks whether a line starts).
            for (unsigned left = bits(special); left; left &= left - 1) unit(i + std::countr_zero(left));
            lineStart = startsLine(0xffffu);
            i += 16;
            continue;
        }
#endif
        unit(i);
        ++i;
    }
    nul = seen & kSeenNul;
    backslash = seen & kSeenBackslash;
    hash = seen & kSeenHash;
    backtick = seen & kSeenBacktick;
    bracket = seen & kSeenBracket;
    doubleQuote = seen & kSeenDoubleQuote;
}

bool readsByWords(const std::vector<QStringView>& keywords, const std::vector<QStringView>& allWords,
                  qsizetype quotedAfterWords) {
    return scanReads(keywords.empty() ? allWords : keywords, 0, allWords, quotedAfterWords);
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
