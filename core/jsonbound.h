// Reading JSON from servers and other programs: a value nested deeper than a small fixed depth
// is refused before anything is built, since copying or comparing one recurses once per level
// and a hostile reply could end the process on its stack.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace qx::jsonbound {

// Far deeper than any reply the core reads.
inline constexpr int maxDepth = 64;

// True when no array or object opens deeper than `limit` outside strings (one linear pass).
inline bool nestingWithin(std::string_view text, int limit = maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character never ends the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            if (--depth < 0) return false;
        }
    }
    return true;
}

// The document, or a discarded value when the text is not JSON or nested too deep. Never throws.
template <typename J = nlohmann::json>
J parse(std::string_view text, int limit = maxDepth) {
    if (!nestingWithin(text, limit)) return J(J::value_t::discarded);
    return J::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace qx::jsonbound
