/*
 * Three independent helpers without shared state, each scanning its input byte by byte: two escape
 * what may not stand as it is, the third refuses the whole host instead.
 */
#include "transfer/xfer_text.h"

#include <arpa/inet.h>

#include <cstdio>

namespace qx::xfer {

std::string quotedText(std::string_view s) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass unchanged; as a signed char they would be
    // negative and count as below 0x20.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string percentEncode(std::string_view segment) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: "/" is 0x2F, so hex[2] and hex[15] give "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> urlHost(std::string_view host) {
    if (host.empty()) return std::nullopt;
    std::string_view h = host;
    if (h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    bool colon = false;
    for (char c : h) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == ':';
        if (!ok) return std::nullopt;
        if (c == ':') colon = true;
    }
    if (colon) {
        in6_addr a{};
        // A colon is accepted only inside an IPv6 literal, so "db:22" is refused, while "::1" and
        // "[::1]" both give "[::1]".
        if (::inet_pton(AF_INET6, std::string(h).c_str(), &a) != 1) return std::nullopt;
        return "[" + std::string(h) + "]";
    }
    return std::string(h);
}

}  // namespace qx::xfer
