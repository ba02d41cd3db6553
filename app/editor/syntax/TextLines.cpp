/*
 * Finds one line by walking outwards from a clamped position to the nearest terminators, so the
 * cost follows the line's length, not the text's.
 */
#include "editor/syntax/TextLines.h"

#include <algorithm>

namespace {

// Most units lie between CR and U+0085, which no terminator does.
inline bool endsLine(char16_t c) { return (c <= u'\r' || c >= u'\u0085') && TextLines::isTerminator(c); }

}  // namespace

LineRange TextLines::lineRange(QStringView text, qsizetype position) {
    const qsizetype length = text.size();
    const char16_t* units = text.utf16();
    qsizetype at = std::clamp<qsizetype>(position, 0, length);
    qsizetype start = at;
    // Without this step a position between CR and LF would start the line at the LF.
    if (at > 0 && at < length && units[at] == u'\n' && units[at - 1] == u'\r') start = at - 1;
    while (start > 0 && !endsLine(units[start - 1])) --start;
    qsizetype contentsEnd = std::max(start, at);
    while (contentsEnd < length && !endsLine(units[contentsEnd])) ++contentsEnd;
    qsizetype end = contentsEnd;
    if (end < length) {
        // The bound check keeps a CR that ends the text from reading past it.
        end += (units[end] == u'\r' && end + 1 < length && units[end + 1] == u'\n') ? 2 : 1;
    }
    return {start, contentsEnd, end};
}
