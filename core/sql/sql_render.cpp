// Values as reply text: the fixed rules every engine's values go through, and the reading of
// rows into text rows.
#include "sql/sql_exec.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qx::sql {

namespace {

using text::containsAny;

// Pads but never cuts: 7 at width 2 gives "07", and a five-digit year keeps all its digits.
void pad(std::string& out, uint64_t v, int width) {
    const std::string digits = std::to_string(v);
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

std::string renderTime(const Timestamp& t) {
    std::string out;
    if (t.year < 0) out += '-';
    pad(out, static_cast<uint64_t>(t.year < 0 ? -t.year : t.year), 4);
    out += '-';
    pad(out, static_cast<uint64_t>(t.month), 2);
    out += '-';
    pad(out, static_cast<uint64_t>(t.day), 2);
    out += ' ';
    pad(out, static_cast<uint64_t>(t.hour), 2);
    out += ':';
    pad(out, static_cast<uint64_t>(t.minute), 2);
    out += ':';
    pad(out, static_cast<uint64_t>(t.second), 2);
    if (t.nanos != 0) {
        std::string frac;
        // Nine digits first, so leading zeros keep their place, then trailing zeros go: 120000000
        // ns becomes ".12", 5000 ns becomes ".000005".
        pad(frac, t.nanos, 9);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (t.offsetSeconds && *t.offsetSeconds != 0) {
        const int off = *t.offsetSeconds;
        // The sign is written apart from the digits, since an offset under an hour would lose it
        // in the division: -1800 gives "-00:30", -19800 gives "-05:30".
        const int abs = off < 0 ? -off : off;
        out += off < 0 ? '-' : '+';
        pad(out, static_cast<uint64_t>(abs / 3600), 2);
        out += ':';
        pad(out, static_cast<uint64_t>(abs % 3600 / 60), 2);
    }
    return out;
}

// A template so a float is formatted as a float: to_chars writes the shortest digits that read
// back to the same value of that type, so 0.1f gives "0.1", where widening it to double first
// would give "0.10000000149011612".
template <class F>
std::string formatFixed(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    // Fixed notation of the smallest double needs well over 700 characters.
    char buf[1200];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return std::to_string(v);
    return std::string(buf, r.ptr);
}

// Orders map keys: numbers by value, everything else by its text.
bool keyLess(const Value& a, const Value& b) {
    using K = Value::Kind;
    // By value, since as text "10" would sort before "9".
    if (a.kind == K::Int && b.kind == K::Int) return a.i < b.i;
    if (a.kind == K::UInt && b.kind == K::UInt) return a.u < b.u;
    if ((a.kind == K::Float64 || a.kind == K::Float32) && (b.kind == K::Float64 || b.kind == K::Float32)) {
        const double x = a.kind == K::Float64 ? a.d : a.f, y = b.kind == K::Float64 ? b.d : b.f;
        return x < y;
    }
    return renderValue(a) < renderValue(b);
}

}  // namespace

bool isBinaryType(std::string_view typeName) {
    return containsAny(typeName, {"BLOB", "BINARY", "BYTEA", "BYTES", "IMAGE", "RAW", "VARBIT"});
}

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so no
        // range takes them; a stray continuation byte is refused the same way.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this check keeps the loop
        // below from reading past it.
        if (i + static_cast<size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            const unsigned char cc = p[i + static_cast<size_t>(k)];
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(len);
    }
    return true;
}

std::string renderBytes(std::string_view bytes) {
    // Up to 24 bytes are shown in full, at most 48 hex digits; 25 bytes give "[binary, 25 bytes]".
    // Empty input gives "0x".
    if (bytes.size() > 24) return "[binary, " + std::to_string(bytes.size()) + " bytes]";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (const char ch : bytes) {
        // Plain char may be signed, and a negative value would index outside the digit table.
        const auto c = static_cast<unsigned char>(ch);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string formatDouble(double v) { return formatFixed(v); }
std::string formatFloat(float v) { return formatFixed(v); }

std::string renderValue(const Value& v) {
    using K = Value::Kind;
    switch (v.kind) {
    case K::Null:
        return "NULL";
    case K::Text:
        return v.text;
    case K::Bytes:
        // With no type name at hand, bytes that read as UTF-8 are taken for text; renderTyped
        // decides by the column's type first.
        return validUtf8(v.text) ? v.text : renderBytes(v.text);
    case K::Int:
        return std::to_string(v.i);
    case K::UInt:
        return std::to_string(v.u);
    case K::Float64:
        return formatDouble(v.d);
    case K::Float32:
        return formatFloat(v.f);
    case K::Bool:
        return v.b ? "true" : "false";
    case K::Time:
        return renderTime(v.time);
    case K::List: {
        std::string out = "[";
        for (size_t k = 0; k < v.items.size(); ++k) {
            if (k) out += ' ';
            out += renderValue(v.items[k]);
        }
        return out + "]";
    }
    case K::Map: {
        std::vector<std::pair<const Value*, const Value*>> entries;
        // Items alternate key and value. Pointers to them are sorted, so nothing is copied, and a
        // last key without a value is left out.
        for (size_t k = 0; k + 1 < v.items.size(); k += 2) entries.emplace_back(&v.items[k], &v.items[k + 1]);
        // Sorted so the same map gives the same text whatever order its entries came in; entries
        // with equal keys keep their order.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return keyLess(*a.first, *b.first); });
        std::string out = "map[";
        for (size_t k = 0; k < entries.size(); ++k) {
            if (k) out += ' ';
            out += renderValue(*entries[k].first) + ":" + renderValue(*entries[k].second);
        }
        return out + "]";
    }
    }
    return {};
}

// None stands for a null, so a caller can tell it from the text "NULL", which renderValue gives.
std::optional<std::string> renderTyped(const Value& v, std::string_view typeName) {
    if (v.isNull()) return std::nullopt;
    if (v.kind == Value::Kind::Bytes) {
        if (isBinaryType(typeName)) return renderBytes(v.text);
        // Bytes under an array type are the array's elements, one each: the bytes 1 and 255 give
        // "[1,255]".
        if (typeName.rfind("ARRAY(", 0) == 0) {
            std::string out = "[";
            for (size_t k = 0; k < v.text.size(); ++k) {
                if (k) out += ',';
                out += std::to_string(static_cast<unsigned char>(v.text[k]));
            }
            return out + "]";
        }
    }
    return renderValue(v);
}

// Worked out once per column, so writeTyped need not search the type name again for each text
// value.
ColumnForm ColumnForm::of(std::string_view typeName) {
    return ColumnForm{isBinaryType(typeName), typeName.rfind("ARRAY(", 0) == 0};
}

// `cap` bounds the whole of `out`, not this value alone. On false, `out` may hold part of a value,
// and the caller has to cut it back.
bool writeTyped(ReplyText& out, const Value& v, std::string_view typeName, ColumnForm form, size_t cap) {
    if (v.isNull()) {
        out.null();
        return out.size() <= cap;
    }
    // Texts, the bulk of most replies, go in without a rendered copy.
    if (v.kind == Value::Kind::Text ||
        (v.kind == Value::Kind::Bytes && !form.binary && !form.array && validUtf8(v.text)))
        return out.stringWithin(v.text, cap);
    return out.stringWithin(*renderTyped(v, typeName), cap);
}

// Appends each row as a bracketed list, with commas between rows. With a sink, full pieces are
// handed over between rows, and what remains in `out` at the end is left to the caller.
Scan scanRows(RowStream& rows, ReplyText& out, size_t limit, size_t budget, const RowSink* sink) {
    Scan scan;
    const auto& columns = rows.columns();
    std::vector<ColumnForm> forms;
    for (const auto& c : columns) forms.push_back(ColumnForm::of(c.type));
    std::vector<Value> values;
    // Bytes handed to the sink, each piece with the comma that joins it to the next.
    size_t handed = 0;
    for (;;) {
        if (!rows.next(values)) {
            // next() returns false both at the end of the rows and on a failure; error() tells
            // them apart.
            scan.error = rows.error();
            return scan;
        }
        // Checked after a row was read, so `truncated` means there really was another one: exactly
        // `limit` rows do not set it.
        if (scan.rows >= limit) {
            scan.truncated = true;
            return scan;
        }
        if (sink && out.size() >= sink->every) {
            sink->fn(sink->ctx, out.view().data(), out.size());
            handed += out.size() + 1;
            out.truncate(0);
        }
        // A piece that fills the budget exactly leaves `handed` one past it because of the comma,
        // and the unsigned subtraction would wrap. A cap of 0 makes the next row fail and be taken
        // back.
        const size_t cap = handed > budget ? 0 : budget - handed;
        // A row that would take the text past the budget is taken back whole.
        const size_t mark = out.size();
        // Nothing precedes the first row of a piece, so the comma between two pieces is not
        // written here, only counted in `handed`.
        if (mark > 0) out.raw(',');
        out.raw('[');
        bool fits = true;
        for (size_t c = 0; fits && c < values.size(); ++c) {
            if (c > 0) out.raw(',');
            // A row may hold more values than there are columns; the extra ones are written as
            // having no type name.
            const bool known = c < columns.size();
            fits = writeTyped(out, values[c], known ? std::string_view(columns[c].type) : "",
                              known ? forms[c] : ColumnForm{}, cap);
        }
        // Written even after a value did not fit, since the truncate below removes the whole row.
        out.raw(']');
        fits = fits && out.size() <= cap;
        if (!fits) {
            out.truncate(mark);
            scan.truncated = true;
            return scan;
        }
        ++scan.rows;
    }
}

}  // namespace qx::sql
