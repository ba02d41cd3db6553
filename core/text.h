// ASCII text helpers of the core: keywords, names and protocol words are ASCII, and a
// locale-aware conversion would change bytes of UTF-8 text it should leave alone.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qx::text {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

inline std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

inline bool containsAny(std::string_view s, std::initializer_list<std::string_view> words) {
    for (const auto w : words)
        if (s.find(w) != std::string_view::npos) return true;
    return false;
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace qx::text
