#include "database/grid/GridCellFormat.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace GridCellFormat {

namespace {

// strtod follows the process locale, which the application sets from the environment: under
// de_DE it reads "," as the decimal point. A C locale of our own keeps "." the only one.
locale_t gridFormatCLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool gridFormatIsAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

}  // namespace

bool readsAsNumber(std::u16string_view text) {
    if (text.empty()) return false;
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t ch : text) {
        // Anything outside ASCII, a control character or a blank rules the text out; strtod
        // would skip leading blanks.
        if (ch <= u' ' || ch >= 0x7f) return false;
        if (gridFormatIsAsciiLetter(ch) && ch != u'e' && ch != u'E') return false;
        ascii.push_back(static_cast<char>(ch));
    }
    const locale_t c = gridFormatCLocale();
    if (c == static_cast<locale_t>(nullptr)) return false;
    char* end = nullptr;
    strtod_l(ascii.c_str(), &end, c);
    return end != ascii.c_str() && end == ascii.c_str() + ascii.size();
}

std::size_t numericDisplayLength(std::u16string_view text) {
    const std::size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos) return text.size();
    if (text.find_first_of(u"eE") != std::u16string_view::npos) return text.size();
    const std::u16string_view fraction = text.substr(dot + 1);
    if (fraction.size() < 7) return text.size();
    if (!std::all_of(fraction.begin(), fraction.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }))
        return text.size();
    const std::size_t lastNonZero = fraction.find_last_not_of(u'0');
    if (lastNonZero == std::u16string_view::npos) return dot;
    return dot + 1 + lastNonZero + 1;
}

}  // namespace GridCellFormat

namespace GridMetrics {

int sizingCap(int digitWidth) { return 50 * std::max(digitWidth, 1); }

int sizingCharLimit(int cap) { return cap / 6; }

int sizedWidth(int widestContent, int cap) {
    return std::clamp(widestContent + cellPadding, minColumnWidth, std::max(cap, minColumnWidth));
}

int headerWidth(int titleWidth, int marks, bool sortable) {
    return titleWidth + 16 * marks + (sortable ? 14 : 0) + cellPadding;
}

int gutterWidth(long long rowCount) {
    int digits = 1;
    for (long long n = rowCount; n >= 10; n /= 10) ++digits;
    return std::max(8 * digits + 14, 30);
}

}  // namespace GridMetrics
