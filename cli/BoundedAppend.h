#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

// Appends unless the result would pass `limit`. The capacity never grows past the limit either:
// doubling from an odd start would otherwise ask for nearly twice the bound near its end.
inline bool appendBounded(std::string& text, const char* data, std::size_t size, std::size_t limit) {
    if (size > limit - std::min(limit, text.size())) return false;
    if (text.size() + size > text.capacity())
        text.reserve(std::min(limit, std::max(text.size() + size, text.capacity() * 2)));
    text.append(data, size);
    return true;
}
