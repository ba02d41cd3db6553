#include "reply.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx {

char* copyToC(std::string_view s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) return nullptr;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

namespace {

// <, > and & can only occur inside JSON strings, so replacing them after the dump is safe.
std::string escapeMarkup(std::string json) {
    size_t at = json.find_first_of("<>&");
    if (at == std::string::npos) return json;
    std::string out;
    out.reserve(json.size() + 16);
    size_t from = 0;
    for (; at != std::string::npos; at = json.find_first_of("<>&", from)) {
        out.append(json, from, at - from);
        out += json[at] == '<' ? "\\u003c" : json[at] == '>' ? "\\u003e" : "\\u0026";
        from = at + 1;
    }
    out.append(json, from, std::string::npos);
    return out;
}

// The tree in one pass straight into the reply text, strings escaped as they are written: the
// same text as the library's dump with replacement followed by escapeMarkup, without the second
// walk and copy.
template <class J>
void writeTree(ReplyText& out, const J& v) {
    using T = nlohmann::detail::value_t;
    switch (v.type()) {
    case T::null:
        out.null();
        return;
    case T::boolean:
        out.boolean(v.template get<bool>());
        return;
    case T::number_integer:
        out.integer(v.template get<int64_t>());
        return;
    case T::number_unsigned:
        out.unsignedInteger(v.template get<uint64_t>());
        return;
    case T::string:
        out.string(v.template get_ref<const std::string&>());
        return;
    case T::array: {
        out.raw('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.raw(',');
            first = false;
            writeTree(out, e);
        }
        out.raw(']');
        return;
    }
    case T::object: {
        out.raw('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.raw(',');
            first = false;
            out.string(it.key());
            out.raw(':');
            writeTree(out, it.value());
        }
        out.raw('}');
        return;
    }
    default:
        // Floats keep the library's shortest round-trip form; binary and discarded values its text.
        out.raw(escapeMarkup(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)));
        return;
    }
}

// About the encoded size, so the text is allocated once: strings at their length (escapes make
// them longer, which the writer's growth then covers), the rest at a small fixed size.
template <class J>
size_t estimatedSize(const J& v) {
    using T = nlohmann::detail::value_t;
    switch (v.type()) {
    case T::string:
        return v.template get_ref<const std::string&>().size() + 2;
    case T::array: {
        size_t n = 2;
        for (const auto& e : v) n += estimatedSize(e) + 1;
        return n;
    }
    case T::object: {
        size_t n = 2;
        for (auto it = v.begin(); it != v.end(); ++it) n += it.key().size() + 4 + estimatedSize(it.value());
        return n;
    }
    default:
        return 24;
    }
}

// The whole text, allocated once for its estimated size; throws what the tree's access throws.
template <class J>
ReplyText written(const J& value) {
    ReplyText out;
    out.reserveMore(estimatedSize(value));
    writeTree(out, value);
    return out;
}

template <class J>
std::string encode(const J& value) {
    try {
        return std::string(written(value).view());
    } catch (const std::exception&) {
        return std::string(kEncodeFailed);
    }
}

}  // namespace

std::string encodeRecord(const nlohmann::ordered_json& value) { return encode(value); }

char* encodeRecordToC(const nlohmann::ordered_json& value) {
    try {
        return written(value).release();
    } catch (const std::exception&) {
        return copyToC(kEncodeFailed);
    }
}
std::string encodeMap(const nlohmann::json& value) { return encode(value); }

// ---------------------------------------------------------------------------------------------
// ReplyText

namespace {

// What a byte needs inside a JSON string: 0 nothing, 1 an escape, 2 a check as UTF-8.
constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<size_t>(c)] = 1;
    for (const char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[static_cast<size_t>(c)] = 2;
    return t;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

#if defined(__SSE2__)
// The bytes of a block of sixteen that need attention (a control byte, ", \\, <, >, & or a byte
// past ASCII), one bit each.
int attention(__m128i v) {
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i less = _mm_set1_epi8('<'), greater = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    // Signed: bytes from 0x80 up compare below 0x20 too.
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_cmpeq_epi8(v, less), _mm_or_si128(_mm_cmpeq_epi8(v, greater), _mm_cmpeq_epi8(v, amp))));
    return _mm_movemask_epi8(hit);
}
#endif

// Sixteen, then eight bytes at a time while none needs attention (a control byte, ", \\, <, >, &
// or a byte past ASCII), then byte by byte: where the run of bytes written as they are ends.
size_t plainRun(const unsigned char* b, size_t i, size_t n) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const int mask = attention(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto hasZero = [](uint64_t w) { return (w - ones) & ~w & highs; };
    while (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        const uint64_t special = (w & highs) | ((w - 0x2020202020202020ull) & ~w & highs) | hasZero(w ^ (ones * '"')) |
                                 hasZero(w ^ (ones * '\\')) | hasZero(w ^ (ones * '<')) | hasZero(w ^ (ones * '>')) |
                                 hasZero(w ^ (ones * '&'));
        if (special) break;
        i += 8;
    }
    while (i < n && kByteClass[b[i]] == 0) ++i;
    return i;
}

// plainRun from the start of b, copying the run to `out` (room for n bytes) as it goes: a block
// of sixteen is stored whole before it is looked at, and what follows the run is written over.
size_t plainRunCopied(const unsigned char* b, size_t n, char* out) {
    size_t i = 0;
#if defined(__SSE2__)
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        const int mask = attention(v);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    for (; i < n && kByteClass[b[i]] == 0; ++i) out[i] = static_cast<char>(b[i]);
    return i;
}

// The escape of an ASCII byte of class 1, as the tree encoder writes it.
std::string_view asciiEscape(unsigned char c, char (&buf)[6]) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    case '<':
        return "\\u003c";
    case '>':
        return "\\u003e";
    case '&':
        return "\\u0026";
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        buf[0] = '\\';
        buf[1] = 'u';
        buf[2] = '0';
        buf[3] = '0';
        buf[4] = hex[c >> 4];
        buf[5] = hex[c & 15];
        return {buf, 6};
    }
    }
}

// The UTF-8 sequence at p (n bytes left, p[0] >= 0x80): its length when it is whole and valid;
// otherwise 0, with `skip` the bytes that make up the broken start (replaced by one U+FFFD),
// after which reading goes on. A lead byte that cannot start a sequence is skipped alone; a
// sequence cut off by a byte that cannot continue it is skipped up to that byte, which is then
// read afresh.
size_t utf8Sequence(const unsigned char* p, size_t n, size_t& skip) {
    const unsigned char c = p[0];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        skip = 1;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (k >= n) {  // the text ends inside the sequence
            skip = n;
            return 0;
        }
        const unsigned char b = p[k];
        const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!fits) {
            skip = k;
            return 0;
        }
    }
    return len;
}

}  // namespace

bool validUtf8(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (b[i] < 0x80) {
            // Plain ASCII, the most of most texts, eight bytes at a time.
            ++i;
            for (uint64_t word = 0; i + 8 <= n; i += 8) {
                std::memcpy(&word, b + i, 8);
                if (word & 0x8080808080808080ULL) break;
            }
            continue;
        }
        size_t skip = 0;
        const size_t len = utf8Sequence(b + i, n - i, skip);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

ReplyText& ReplyText::operator=(ReplyText&& other) noexcept {
    if (this != &other) {
        std::free(p_);
        p_ = other.p_;
        n_ = other.n_;
        cap_ = other.cap_;
        other.p_ = nullptr;
        other.n_ = other.cap_ = 0;
    }
    return *this;
}

void ReplyText::grow(size_t need) {
    // Doubling; realloc of a large block moves pages instead of copying them.
    size_t cap = cap_ < 256 ? 256 : cap_;
    while (cap < need + 1) cap = cap > SIZE_MAX / 2 ? need + 1 : cap * 2;
    char* p = static_cast<char*>(std::realloc(p_, cap));
    if (!p) throw std::bad_alloc();
    p_ = p;
    cap_ = cap;
}

namespace {

template <class N>
std::string_view decimal(N v, char (&buf)[24]) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string_view(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

ReplyText& ReplyText::integer(int64_t v) {
    char buf[24];
    return raw(decimal(v, buf));
}

ReplyText& ReplyText::unsignedInteger(uint64_t v) {
    char buf[24];
    return raw(decimal(v, buf));
}

bool ReplyText::stringWithin(std::string_view s, size_t cap) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    if (cap != SIZE_MAX && n_ + n + 2 > cap) return false;  // the text is at least that long
    reserve(n_ + n + 2);
    p_[n_++] = '"';
    // The plain run at the start, most often the whole value, copied while it is scanned.
    size_t i = plainRunCopied(b, n, p_ + n_);
    n_ += i;
    char buf[6];
    while (i < n) {
        const size_t start = i;
        i = plainRun(b, i, n);
        if (i > start) raw(std::string_view(s.data() + start, i - start));
        if (i == n) break;
        if (n_ > cap) return false;
        if (kByteClass[b[i]] == 1) {
            raw(asciiEscape(b[i], buf));
            ++i;
            continue;
        }
        size_t skip = 0;
        const size_t len = utf8Sequence(b + i, n - i, skip);
        if (len > 0) {
            raw(std::string_view(s.data() + i, len));
            i += len;
        } else {
            raw(kReplacement);
            i += skip;
        }
    }
    raw('"');
    return n_ <= cap;
}

ReplyText& ReplyText::base64(std::string_view bytes) {
    // EVP_EncodeBlock ends its output with a NUL of its own: room for it too.
    reserve(n_ + 4 * ((bytes.size() + 2) / 3) + 1);
    // EVP_EncodeBlock takes an int length, so long inputs go in pieces of whole 3-byte groups.
    constexpr size_t chunk = 3 * (1 << 20);
    for (size_t in = 0; in < bytes.size(); in += chunk) {
        const size_t n = std::min(chunk, bytes.size() - in);
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(p_ + n_),
                            reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(n));
        n_ += static_cast<size_t>(written);
    }
    return *this;
}

void ReplyText::prepend(std::string_view head) {
    if (head.empty()) return;
    reserve(n_ + head.size());
    std::memmove(p_ + head.size(), p_, n_);
    std::memcpy(p_, head.data(), head.size());
    n_ += head.size();
}

char* ReplyText::release() {
    reserve(n_ + 1);  // grow keeps room for the NUL
    p_[n_] = '\0';
    char* out = p_;
    p_ = nullptr;
    n_ = cap_ = 0;
    return out;
}

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length, so long inputs go in pieces of whole 3-byte groups.
    constexpr size_t chunk = 3 * (1 << 20);
    size_t in = 0, at = 0;
    while (in < bytes.size()) {
        const size_t n = std::min(chunk, bytes.size() - in);
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                            reinterpret_cast<const unsigned char*>(bytes.data() + in), static_cast<int>(n));
        in += n;
        at += static_cast<size_t>(written);
    }
    out.resize(at);
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    if (clean.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock skips blanks and misreads padding in the middle, so check the alphabet here.
    size_t padding = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        const char c = clean[i];
        const bool alpha =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            if (i + 2 < clean.size()) return std::nullopt;  // padding only in the last two places
            ++padding;
        } else if (!alpha || padding > 0) {
            return std::nullopt;
        }
    }
    std::string out(clean.size() / 4 * 3, '\0');
    size_t in = 0, at = 0;
    constexpr size_t chunk = 4 * (1 << 20);
    while (in < clean.size()) {
        const size_t n = std::min(chunk, clean.size() - in);
        const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                        reinterpret_cast<const unsigned char*>(clean.data() + in), static_cast<int>(n));
        if (got < 0) return std::nullopt;
        in += n;
        at += static_cast<size_t>(got);
    }
    out.resize(at - padding);  // EVP_DecodeBlock counts the padding as zero bytes
    return out;
}

}  // namespace qx
