#include "database/statements/SqlScan.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>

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

// Whether the token that starts at i reads the same under every flavour: only quotes, names in
// brackets, comments and dollar signs depend on the server's rules ("*/" depends on the open
// "/*!" count, which the caller keeps).
inline bool sharedStart(const char16_t* s, qsizetype n, qsizetype i) {
    switch (s[i]) {
    case u'\'':
    case u'"':
    case u'`':
    case u'[':
    case u'#':
    case u'$':
        return false;
    case u'-':
        return !(i + 1 < n && s[i + 1] == u'-');
    case u'/':
        return !(i + 1 < n && s[i + 1] == u'*');
    default:
        return true;
    }
}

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
        qsizetype j = i + 1;
        while (j < n && !scanIsLineEnd(s[j])) ++j;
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
        case Kind::dollarQuoted:
            break;
        }
        stretchHasCode = true;
        r.hasCode = true;
    }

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
    for (const char* w : words)
        if (char16_t(uchar(w[0])) == first && word == QLatin1String(w)) return true;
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

// The kind of flavour-dependent start at s[i] (see sharedStart), 0-7.
int triggerClass(char16_t c) {
    switch (c) {
    case u'\'':
        return 0;
    case u'"':
        return 1;
    case u'`':
        return 2;
    case u'[':
        return 3;
    case u'-':
        return 4;
    case u'#':
        return 5;
    case u'/':
        return 6;
    default:
        return 7;  // "$"
    }
}

// The options that decide how a flavour reads a token that starts with that kind of character:
// flavours with the same key read it alike.
int triggerKey(const Flags& f, int cls) {
    switch (cls) {
    case 0:
    case 1:
        return int(f.backslash);
    case 2:
        return f.backtickQuotes ? 1 + int(f.backslash) : 0;
    case 3:
        return f.bracketQuotes ? 1 + int(f.bracketDoubling) : 0;
    case 4:
        return int(f.dashNeedsSpace);
    case 5:
        return int(f.hashComments);
    case 6:
        return int(f.executableComments) * 2 + int(f.nestedComments);
    default:
        return f.dollarQuotes ? 1 + int(f.dollarNotInNames) : 0;
    }
}

// Flavours walking the text together: they stand at the same place with the same "/*!" open, so
// they read the next token alike wherever their rules agree. The readings they carry may differ
// from where the flavours parted earlier.
struct Lane {
    qsizetype pos = 0;
    int openExecutable = 0;
    uint32_t flavours = 0;
    std::vector<size_t> readings;
    // For each kind of start character, the flavours grouped by how they read it, with one of
    // each group; looked up when first needed.
    std::array<const std::vector<std::pair<uint32_t, int>>*, 8> groups{};
};

int lowestBit(uint32_t mask) { return std::countr_zero(mask); }

}  // namespace

std::vector<SharedReading> readShared(const QString& text, const QString& upper, const std::vector<Flags>& flavours,
                                      StretchCache* cache, ReadUntil until) {
    Q_ASSERT(!flavours.empty() && flavours.size() <= 32);
    const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    const QChar* words = upper.constData();
    const uint32_t all = flavours.size() == 32 ? ~0u : (1u << flavours.size()) - 1;
    std::vector<ReadingState> states(1);
    std::vector<uint32_t> stateFlavours{all};
    std::vector<Lane> lanes(1);
    lanes[0].flavours = all;
    lanes[0].readings = {0};
    // The groups of each set of flavours, shared by the lanes that carry it.
    std::unordered_map<uint64_t, std::vector<std::pair<uint32_t, int>>> groupsOf;
    // How many readings hold more than one statement; the readings that hold code.
    size_t settled = 0;
    bool decided = false;
    const auto took = [&](size_t r, Kind kind) {
        ReadingState& st = states[r];
        if (until == ReadUntil::code && st.r.hasCode) decided = true;
        if (until == ReadUntil::secondStatement && kind == Kind::semicolon && !st.settled && st.r.codeStretches >= 2) {
            st.settled = true;
            if (++settled == states.size()) decided = true;
        }
    };
    while (!lanes.empty() && !decided) {
        // The lane furthest behind walks until it reaches the next one, where they may meet.
        size_t at = 0;
        for (size_t k = 1; k < lanes.size(); ++k)
            if (lanes[k].pos < lanes[at].pos) at = k;
        qsizetype next = n;
        for (size_t k = 0; k < lanes.size(); ++k)
            if (k != at) next = std::min(next, lanes[k].pos);
        bool parted = false;
        {
            Lane& lane = lanes[at];
            const Flags& first = flavours[size_t(lowestBit(lane.flavours))];
            do {
                const qsizetype i = lane.pos;
                if (i >= n) break;
                if (sharedStart(s, n, i)) {
                    const Step t = tokenAt(s, n, i, first, lane.openExecutable, cache);
                    for (const size_t r : lane.readings) {
                        states[r].take(t.kind, i, t.end, words);
                        if (until != ReadUntil::end) took(r, t.kind);
                    }
                    lane.pos = t.end;
                    lane.openExecutable += t.executable;
                    if (decided) break;
                    continue;
                }
                const int cls = triggerClass(s[i]);
                if (!lane.groups[size_t(cls)]) {
                    auto& groups = groupsOf[uint64_t(lane.flavours) << 3 | uint64_t(cls)];
                    lane.groups[size_t(cls)] = &groups;
                    for (uint32_t m = groups.empty() ? lane.flavours : 0; m; m &= m - 1) {
                        const int f = lowestBit(m);
                        const int key = triggerKey(flavours[size_t(f)], cls);
                        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) {
                            return triggerKey(flavours[size_t(e.second)], cls) == key;
                        });
                        if (g == groups.end())
                            groups.emplace_back(1u << f, f);
                        else
                            g->first |= 1u << f;
                    }
                }
                // The tokens the groups read here, the groups that read the same one together.
                std::array<Step, 32> steps;
                std::array<uint32_t, 32> stepFlavours{};
                size_t count = 0;
                for (const auto& [mask, f] : *lane.groups[size_t(cls)]) {
                    const Step t = tokenAt(s, n, i, flavours[size_t(f)], lane.openExecutable, cache);
                    size_t j = 0;
                    while (j < count && !(steps[j].kind == t.kind && steps[j].end == t.end &&
                                          steps[j].closed == t.closed && steps[j].executable == t.executable))
                        ++j;
                    if (j == count) steps[count++] = t;
                    stepFlavours[j] |= mask;
                }
                if (count == 1) {
                    const Step& t = steps[0];
                    for (const size_t r : lane.readings) {
                        states[r].take(t.kind, i, t.end, words);
                        if (until != ReadUntil::end) took(r, t.kind);
                    }
                    lane.pos = t.end;
                    lane.openExecutable += t.executable;
                    if (decided) break;
                    continue;
                }
                // The flavours part here: a lane for each token, and a reading carried by
                // flavours on more than one of them is copied for each.
                std::vector<Lane> parts(count);
                for (size_t j = 0; j < count; ++j) {
                    parts[j].pos = steps[j].end;
                    parts[j].openExecutable = lane.openExecutable + steps[j].executable;
                    parts[j].flavours = stepFlavours[j];
                }
                for (const size_t r : lane.readings) {
                    const uint32_t carried = stateFlavours[r];
                    bool kept = false;
                    for (size_t j = 0; j < count; ++j) {
                        const uint32_t mine = carried & stepFlavours[j];
                        if (!mine) continue;
                        if (!kept) {
                            stateFlavours[r] = mine;
                            parts[j].readings.push_back(r);
                            kept = true;
                        } else {
                            ReadingState copy = states[r];
                            if (copy.settled) ++settled;
                            states.push_back(std::move(copy));
                            stateFlavours.push_back(mine);
                            parts[j].readings.push_back(states.size() - 1);
                        }
                    }
                }
                for (size_t j = 0; j < count; ++j)
                    for (const size_t r : parts[j].readings) {
                        states[r].take(steps[j].kind, i, steps[j].end, words);
                        if (until != ReadUntil::end) took(r, steps[j].kind);
                    }
                lanes.erase(lanes.begin() + qsizetype(at));
                for (Lane& p : parts) lanes.push_back(std::move(p));
                parted = true;
                break;
            } while (lanes[at].pos < next);
        }
        // Lanes that ended are done; lanes that meet walk on as one (after a parting any may
        // meet, else only the one that walked).
        for (size_t k = lanes.size(); k-- > 0;)
            if (lanes[k].pos >= n) lanes.erase(lanes.begin() + qsizetype(k));
        const auto meet = [&](size_t a, size_t b) {
            if (lanes[a].pos != lanes[b].pos || lanes[a].openExecutable != lanes[b].openExecutable) return false;
            lanes[a].flavours |= lanes[b].flavours;
            lanes[a].readings.insert(lanes[a].readings.end(), lanes[b].readings.begin(), lanes[b].readings.end());
            lanes[a].groups = {};
            lanes.erase(lanes.begin() + qsizetype(b));
            return true;
        };
        if (parted) {
            for (size_t a = 0; a < lanes.size(); ++a)
                for (size_t b = lanes.size(); b-- > a + 1;) meet(a, b);
        } else if (at < lanes.size() && lanes[at].pos < n) {
            // Lanes never share a place, so the one that walked meets one at most.
            for (size_t b = 0; b < lanes.size(); ++b)
                if (b != at && meet(std::min(at, b), std::max(at, b))) break;
        }
    }
    std::vector<SharedReading> out;
    out.reserve(states.size());
    for (size_t r = 0; r < states.size(); ++r) {
        states[r].finish();
        out.push_back(SharedReading{stateFlavours[r], std::move(states[r].r)});
    }
    std::sort(out.begin(), out.end(), [](const SharedReading& a, const SharedReading& b) {
        return lowestBit(a.flavours) < lowestBit(b.flavours);
    });
    return out;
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
