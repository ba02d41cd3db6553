#pragma once

#include <QStringView>

// A range of UTF-16 units.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// One line: where it starts, where its text ends and where its terminator ends.
struct LineRange {
    qsizetype start = 0;
    qsizetype contentsEnd = 0;
    qsizetype end = 0;

    bool operator==(const LineRange&) const = default;
};

namespace TextLines {

// A pass over a document's lines reads them from one copy of its text (taking each block's text
// apart searches the document's tree several times) up to this many units; a longer text is read
// block by block, as its copy would hold as much memory again.
inline constexpr qsizetype copiedPassLimit = qsizetype(1) << 22;

// Whether `c` ends a line: LF, CR, U+0085, U+2028 or U+2029 (CR LF is one terminator).
constexpr bool isTerminator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == u'\u0085' || c == u'\u2028' || c == u'\u2029';
}

// The line that holds `position` (clamped to the text). A position between CR and LF belongs to
// the line that CR LF ends; the end of a text that ends with a terminator is an empty last line.
LineRange lineRange(QStringView text, qsizetype position);

}  // namespace TextLines
