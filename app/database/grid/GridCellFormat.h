#pragma once

#include <cstddef>
#include <string_view>

// How the results grid turns a cell's text into what it shows, and the grid's fixed sizes.
// Plain C++ over UTF-16 views, so a cell's QString is read in place without a copy.
namespace GridCellFormat {

// Longest text a cell draws; the full value stays for editing, copying and the popover.
inline constexpr std::size_t displayLimit = 300;
// Numeric detection and content sizing look at no more rows than this.
inline constexpr int sampledRows = 500;

// True when the whole text reads as a C-locale floating-point number with no white space and
// no letter but "e" or "E" (so hex, "inf" and "nan" are not numbers), whatever the process
// locale says the decimal point is.
bool readsAsNumber(std::u16string_view text);

// How much of a numeric column's value is shown: a plain decimal with 7 or more digits after
// its point loses its trailing zeros, and the point too when only zeros follow it. Any other
// text is shown whole. The shown text is always a prefix of the value.
std::size_t numericDisplayLength(std::u16string_view text);

}  // namespace GridCellFormat

// Widths in device-independent pixels.
namespace GridMetrics {

inline constexpr int newColumnWidth = 160;
inline constexpr int minColumnWidth = 44;
// Past this many columns nothing is measured and every column gets manyColumnsWidth.
inline constexpr int measuredColumnLimit = 50;
inline constexpr int manyColumnsWidth = 200;
inline constexpr int cellPadding = 24;

// The widest a sized column becomes: 50 digit widths of the cell font.
int sizingCap(int digitWidth);
// Values longer than this many characters are measured cut to it.
int sizingCharLimit(int cap);
// A column's width from the widest of its header and values.
int sizedWidth(int widestContent, int cap);
// What a header needs: its title, 16 per key mark, room for the sort arrow, padding.
int headerWidth(int titleWidth, int marks, bool sortable);
// The row-number gutter: 8 per digit of the row count (at least one) plus 14, at least 30.
int gutterWidth(long long rowCount);

}  // namespace GridMetrics
