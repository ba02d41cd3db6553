#include "database/session/QueryReplyReader.h"

#include "common/text/HexDigit.h"

#include <QLatin1String>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace queryreply {

namespace {

using Row = SQLQueryResult::Row;

// The first byte that ends a plain ASCII run inside a string: a quote, a backslash, a control
// character or a byte of a multi-byte sequence; `end` when there is none.
const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: bytes from 0x80 up compare below 0x20 too.
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return end;
}

// Four hex digits at p (within end); -1 when they are not.
int hex4(const char* p, const char* end) {
    if (end - p < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigitValue(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

class Reader {
public:
    Reader(const char* text, size_t length) : p_(text), end_(text + length) {}

    std::optional<SQLQueryResult> reply() {
        // A byte-order mark may lead, as a strict parser allows.
        if (p_ < end_ && static_cast<unsigned char>(*p_) == 0xEF) {
            if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
                return std::nullopt;
            p_ += 3;
        }
        SQLQueryResult out;
        bool sawOk = false;
        space();
        if (!take('{')) return std::nullopt;
        space();
        if (!take('}')) {
            for (;;) {
                QString key;
                if (!string(key)) return std::nullopt;
                space();
                if (!take(':')) return std::nullopt;
                space();
                if (!field(key, out, sawOk)) return std::nullopt;
                space();
                if (take(',')) {
                    space();
                    continue;
                }
                if (take('}')) break;
                return std::nullopt;
            }
        }
        space();
        // A NUL byte ends the text as a C string's end would.
        if (p_ != end_ && *p_ != '\0') return std::nullopt;
        if (!sawOk) return std::nullopt;
        return out;
    }

    bool pieces(std::vector<Row>& rows) {
        space();
        for (;;) {
            if (!row(rows)) return false;
            space();
            if (!take(',')) break;
            space();
        }
        return p_ == end_;
    }

private:
    bool field(const QString& key, SQLQueryResult& out, bool& sawOk) {
        const auto is = [&](const char* name) { return key == QLatin1String(name); };
        if (is("ok")) return sawOk = true, flag(out.ok);
        if (is("columns")) return texts(out.columns.emplace());
        if (is("columnTypes")) return texts(out.columnTypes.emplace());
        if (is("rows")) return rowList(out.rows.emplace(), out.columns ? size_t(out.columns->size()) : 0);
        if (is("rowsAffected")) return integer(out.rowsAffected);
        if (is("error")) return peek('"') && string(out.error.emplace());
        if (is("truncated")) return flag(out.truncated);
        if (is("partial")) return flag(out.partial);
        if (is("cancelled")) return flag(out.cancelled);
        if (is("inTransaction")) return flag(out.inTransaction.emplace());
        if (is("sessionReset")) return flag(out.sessionReset);
        if (is("extraResultSets")) return integer(out.extraResultSets);
        return skipValue();
    }

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool peek(char c) const { return p_ < end_ && *p_ == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++p_;
        return true;
    }
    bool word(const char* w) {
        const size_t n = std::strlen(w);
        if (size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool flag(bool& out) {
        if (word("true")) return out = true, true;
        if (word("false")) return out = false, true;
        return false;
    }

    // A JSON number; `fits` when it is written as an integer within 64 signed bits.
    bool number(bool& fits, qint64& value) {
        const char* start = p_;
        const bool negative = take('-');
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        const char* digitsEnd = p_;
        bool integral = true;
        if (take('.')) {
            integral = false;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++p_;
            integral = false;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        fits = false;
        if (!integral) return finite(start, p_);
        // Magnitudes up to 2^63, the lowest value's.
        const uint64_t limit = uint64_t(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
        uint64_t magnitude = 0;
        for (const char* d = start + (negative ? 1 : 0); d < digitsEnd; ++d) {
            const auto digit = uint64_t(*d - '0');
            // Past 64 bits a strict parser reads it as a double.
            if (magnitude > (limit - digit) / 10) return finite(start, p_);
            magnitude = magnitude * 10 + digit;
        }
        fits = true;
        value = negative ? qint64(0 - magnitude) : qint64(magnitude);
        return true;
    }
    // Whether a number (valid JSON) is within a double's range: a strict parser refuses one that
    // overflows, and reads one that underflows as zero.
    static bool finite(const char* start, const char* end) {
        double v = 0;
        const auto [at, ec] = std::from_chars(start, end, v);
        if (ec != std::errc::result_out_of_range) return true;
        // Out of range either way: the decimal exponent of its first non-zero digit tells which.
        long long exponent = 0;
        bool seen = false;
        long long place = 0;  // of the first non-zero digit, counted from the units
        long long units = 0;  // digits before the point
        const char* q = start + (*start == '-' ? 1 : 0);
        for (; q < end && *q >= '0' && *q <= '9'; ++q, ++units)
            if (!seen && *q != '0') seen = true, place = units;
        if (seen) place = units - 1 - place;
        if (q < end && *q == '.')
            for (long long i = 1; ++q < end && *q >= '0' && *q <= '9'; ++i)
                if (!seen && *q != '0') seen = true, place = -i;
        if (q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            const bool down = q < end && *q == '-';
            if (q < end && (*q == '+' || *q == '-')) ++q;
            for (; q < end && *q >= '0' && *q <= '9'; ++q)
                if (exponent < 1000000) exponent = exponent * 10 + (*q - '0');
            if (down) exponent = -exponent;
        }
        return place + exponent < 0;
    }
    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }
    bool integer(std::optional<qint64>& out) {
        bool fits = false;
        qint64 v = 0;
        if (!number(fits, v) || !fits) return false;
        out = v;
        return true;
    }

    bool texts(QStringList& out) {
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        for (;;) {
            QString s;
            if (!peek('"') || !string(s)) return false;
            out.append(std::move(s));
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool rowList(std::vector<Row>& rows, size_t width) {
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        width_ = width;
        for (;;) {
            if (!row(rows)) return false;
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool row(std::vector<Row>& rows) {
        if (!take('[')) return false;
        Row& r = rows.emplace_back();
        // Room for as many cells as the text left can hold (each takes two bytes or more), so a
        // long list of names with many empty rows cannot multiply into memory.
        if (width_ != 0) r.reserve(std::min(width_, size_t(end_ - p_) / 2));
        plain_.clear();
        space();
        if (!take(']')) {
            for (;;) {
                if (peek('"')) {
                    const char* start = p_ + 1;
                    const char* stop = plainRunEnd(start, end_);
                    if (stop < end_ && *stop == '"' && stop != start) {
                        if (stop - start <= kSharedCellBytes) {
                            // Filled in below, with the row's other short plain cells.
                            plain_.push_back({r.size(), start, stop});
                            r.emplace_back(std::in_place);
                        } else {
                            r.emplace_back(QString::fromLatin1(start, stop - start));
                        }
                        p_ = stop + 1;
                    } else if (stop < end_ && *stop == '"') {
                        r.emplace_back(QString::fromUtf8(start, 0));
                        p_ = stop + 1;
                    } else if (!escapedString(start, r.emplace_back().emplace())) {
                        // Escapes or multi-byte characters: the plain run is not scanned again.
                        return false;
                    }
                } else if (word("null")) {
                    r.emplace_back();
                } else {
                    return false;
                }
                space();
                if (take(']')) break;
                if (!take(',')) return false;
                space();
            }
        }
        // The next row is likely as wide.
        if (r.size() > width_) width_ = r.size();
        sharePlainCells(r);
        return true;
    }

    // The row's short plain ASCII cells, the bulk of most replies, share one block: one
    // allocation a row instead of one a cell. Each is a QString of its own over its part of the
    // block, ended by a NUL as every QString's text is; the block's count of holders is the
    // cells', so a cell changed while another holds the block is copied first, and one left alone
    // may grow over the parts of cells already gone. A long cell has its own, so a short cell
    // kept after its row is gone never holds a long one's memory.
    void sharePlainCells(Row& r) {
        if (plain_.empty()) return;
        qsizetype units = 0;
        for (const PlainCell& c : plain_) units += qsizetype(c.stop - c.start) + 1;
        auto [block, data] = QTypedArrayData<char16_t>::allocate(units);
        Q_CHECK_PTR(block);
        char16_t* d = data;
        for (size_t i = 0; i < plain_.size(); ++i) {
            const PlainCell& c = plain_[i];
            const auto n = qsizetype(c.stop - c.start);
            for (qsizetype k = 0; k < n; ++k) d[k] = char16_t(static_cast<unsigned char>(c.start[k]));
            d[n] = u'\0';
            if (i > 0) block->ref();
            *r[c.cell] = QString(QString::DataPointer(block, d, n));
            d += n + 1;
        }
    }

    // A JSON string at p_ (its opening quote) into `out`.
    bool string(QString& out) {
        if (!take('"')) return false;
        const char* start = p_;
        const char* stop = plainRunEnd(start, end_);
        if (stop < end_ && *stop == '"') {
            out = stop == start ? QString::fromUtf8(start, 0) : QString::fromLatin1(start, stop - start);
            p_ = stop + 1;
            return true;
        }
        return escapedString(start, out);
    }

    // The general case: escapes or multi-byte characters. Every byte gives at most one UTF-16
    // unit, so the span up to the closing quote bounds the length.
    bool escapedString(const char* start, QString& out) {
        const char* close = start;
        for (;;) {
            while (close < end_ && *close != '"' && *close != '\\') ++close;
            if (close >= end_) return false;
            if (*close == '"') break;
            close += 2;
        }
        const auto bound = qsizetype(close - start);
        out = QString(bound, Qt::Uninitialized);
        auto* const begin = reinterpret_cast<char16_t*>(out.data());
        char16_t* d = begin;
        const char* s = start;
        while (s < close) {
            const auto c = static_cast<unsigned char>(*s);
            if (c == '\\') {
                const char e = s[1];
                s += 2;
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    *d++ = char16_t(e);
                    break;
                case 'b':
                    *d++ = u'\b';
                    break;
                case 'f':
                    *d++ = u'\f';
                    break;
                case 'n':
                    *d++ = u'\n';
                    break;
                case 'r':
                    *d++ = u'\r';
                    break;
                case 't':
                    *d++ = u'\t';
                    break;
                case 'u': {
                    const int unit = hex4(s, close);
                    if (unit < 0) return false;
                    s += 4;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (close - s < 6 || s[0] != '\\' || s[1] != 'u') return false;
                        const int low = hex4(s + 2, close);
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        s += 6;
                        *d++ = char16_t(unit);
                        *d++ = char16_t(low);
                    } else {
                        *d++ = char16_t(unit);
                    }
                    break;
                }
                default:
                    return false;
                }
            } else if (c < 0x80) {
                if (c < 0x20) return false;
                *d++ = c;
                ++s;
            } else if (!utf8(s, close, d)) {
                return false;
            }
        }
        const auto written = qsizetype(d - begin);
        out.resize(written);
        // Text of mostly multi-byte characters leaves much of the room unused.
        if (written < bound / 2) out.squeeze();
        p_ = close + 1;
        return true;
    }

    // One multi-byte UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing past
    // U+10FFFF) as one or two UTF-16 units.
    static bool utf8(const char*& s, const char* end, char16_t*& d) {
        const auto b = [&](ptrdiff_t i) { return static_cast<unsigned char>(s[i]); };
        const unsigned char c = b(0);
        const ptrdiff_t left = end - s;
        if (c >= 0xC2 && c <= 0xDF) {
            if (left < 2 || !continuation(b(1))) return false;
            *d++ = char16_t(((c & 0x1F) << 6) | (b(1) & 0x3F));
            s += 2;
            return true;
        }
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 3 || !continuation(b(1)) || !continuation(b(2))) return false;
            if (c == 0xE0 && b(1) < 0xA0) return false;
            if (c == 0xED && b(1) > 0x9F) return false;
            *d++ = char16_t(((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
            s += 3;
            return true;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 4 || !continuation(b(1)) || !continuation(b(2)) || !continuation(b(3))) return false;
            if (c == 0xF0 && b(1) < 0x90) return false;
            if (c == 0xF4 && b(1) > 0x8F) return false;
            const uint32_t cp = (uint32_t(c & 0x07) << 18) | (uint32_t(b(1) & 0x3F) << 12) |
                                (uint32_t(b(2) & 0x3F) << 6) | uint32_t(b(3) & 0x3F);
            *d++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *d++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            s += 4;
            return true;
        }
        return false;
    }

    // Any JSON value, read and dropped; nesting is kept on a stack of its own, so depth costs
    // memory in proportion to the text, never the call stack.
    bool skipValue() {
        std::string open;  // '{' or '[' for each container entered
        QString scratch;
        for (;;) {
            space();
            if (take('{')) {
                space();
                if (!take('}')) {
                    open.push_back('{');
                    if (!peek('"') || !string(scratch)) return false;
                    space();
                    if (!take(':')) return false;
                    continue;
                }
            } else if (take('[')) {
                space();
                if (!take(']')) {
                    open.push_back('[');
                    continue;
                }
            } else if (peek('"')) {
                if (!string(scratch)) return false;
            } else if (!word("true") && !word("false") && !word("null")) {
                bool fits = false;
                qint64 v = 0;
                if (!number(fits, v)) return false;
            }
            // A value ended: close what it ends, then go on to the next one.
            for (;;) {
                if (open.empty()) return true;
                space();
                if (take(',')) {
                    if (open.back() == '{') {
                        space();
                        if (!peek('"') || !string(scratch)) return false;
                        space();
                        if (!take(':')) return false;
                    }
                    break;
                }
                if (!take(open.back() == '{' ? '}' : ']')) return false;
                open.pop_back();
            }
        }
    }

    static constexpr ptrdiff_t kSharedCellBytes = 1024;

    struct PlainCell {
        size_t cell;
        const char* start;
        const char* stop;
    };

    const char* p_;
    const char* const end_;
    size_t width_ = 0;              // cells in the widest row so far, or the columns named
    std::vector<PlainCell> plain_;  // the current row's
};

}  // namespace

std::optional<SQLQueryResult> read(const char* text, size_t length) { return Reader(text, length).reply(); }

bool appendRows(const char* text, size_t length, std::vector<SQLQueryResult::Row>& rows) {
    return Reader(text, length).pieces(rows);
}

}  // namespace queryreply
