#include "reply.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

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

template <class J>
std::string encode(const J& value) {
    try {
        return escapeMarkup(value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
    } catch (const std::exception&) {
        return std::string(kEncodeFailed);
    }
}

}  // namespace

std::string encodeRecord(const nlohmann::ordered_json& value) { return encode(value); }
std::string encodeMap(const nlohmann::json& value) { return encode(value); }

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length, so long inputs go in pieces of whole 3-byte groups.
    constexpr size_t chunk = 3 * (1 << 20);
    size_t in = 0, at = 0;
    while (in < bytes.size()) {
        const size_t n = std::min(chunk, bytes.size() - in);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                                            reinterpret_cast<const unsigned char*>(bytes.data() + in),
                                            static_cast<int>(n));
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
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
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
                                        reinterpret_cast<const unsigned char*>(clean.data() + in),
                                        static_cast<int>(n));
        if (got < 0) return std::nullopt;
        in += n;
        at += static_cast<size_t>(got);
    }
    out.resize(at - padding);  // EVP_DecodeBlock counts the padding as zero bytes
    return out;
}

}  // namespace qx
