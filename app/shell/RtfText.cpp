#include "shell/RtfText.h"

#include "common/text/HexDigit.h"

#include <algorithm>
#include <vector>

namespace RtfText {

namespace {

// Windows-1252's 0x80-0x9F; the rest of the code page is Latin-1. Undefined places read U+FFFD.
constexpr char16_t cp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

char16_t fromCp1252(unsigned char b) { return (b >= 0x80 && b < 0xA0) ? cp1252High[b - 0x80] : char16_t(b); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Groups whose content is never text.
bool skippedDestination(const QByteArray& word) {
    static const char* const names[] = {
        "fonttbl", "colortbl", "stylesheet", "info",     "pict",     "object",    "header",
        "footer",  "headerl",  "headerr",    "footerl",  "footerr",  "listtable", "listoverridetable",
        "revtbl",  "rsidtbl",  "generator",  "xmlnstbl", "themedata"};
    for (const char* n : names)
        if (word == n) return true;
    return false;
}

struct Group {
    bool skip = false;
    int unicodeSkip = 1;  // \ucN: characters that stand in for each \uN
};

}  // namespace

std::optional<QString> plainText(const QByteArray& rtf) {
    const char* p = rtf.constData();
    const char* const end = p + rtf.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    // Only the opening is compared, so a version number after "rtf" is read later as that word's
    // parameter. Passing this test also means the loop's first character opens the root group.
    if (end - p < 5 || QByteArray(p, 5) != "{\\rtf") return std::nullopt;

    QString out;
    std::vector<Group> stack;
    int pendingSkip = 0;  // fallback characters still to drop after a \uN
    char16_t highSurrogate = 0;
    bool sawRoot = false;

    const auto put = [&](char16_t c) {
        if (stack.empty() || stack.back().skip) return;
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        if (highSurrogate) {
            if (QChar::isLowSurrogate(c)) {
                out += QChar(highSurrogate);
                out += QChar(c);
                highSurrogate = 0;
                return;
            }
            // The waiting half found no partner, so it is replaced and the current character is
            // still handled below.
            out += QChar(0xFFFD);
            highSurrogate = 0;
        }
        if (QChar::isHighSurrogate(c)) {
            highSurrogate = c;
            return;
        }
        out += QChar::isLowSurrogate(c) ? QChar(0xFFFD) : QChar(c);
    };

    while (p < end) {
        const char c = *p;
        if (c == '{') {
            if (sawRoot && stack.empty()) return std::nullopt;  // text after the document's end
            if (int(stack.size()) >= maxDepth) return std::nullopt;
            Group g = stack.empty() ? Group{} : stack.back();
            stack.push_back(g);
            sawRoot = true;
            // Fallback characters never reach across a brace, so an unfinished count is forgotten
            // at either end of a group.
            pendingSkip = 0;
            ++p;
            continue;
        }
        if (c == '}') {
            if (stack.empty()) return std::nullopt;
            stack.pop_back();
            pendingSkip = 0;
            ++p;
            continue;
        }
        // Bare line breaks only wrap the source; they neither become text nor use up a fallback.
        if (c == '\r' || c == '\n') {
            ++p;
            continue;
        }
        if (c != '\\') {
            if (stack.empty()) {
                // Only white space may follow the closing brace.
                if (c == ' ' || c == '\t' || c == '\0') {
                    ++p;
                    continue;
                }
                return std::nullopt;
            }
            put(fromCp1252(static_cast<unsigned char>(c)));
            ++p;
            continue;
        }
        // A control word or symbol.
        ++p;
        if (p >= end) return std::nullopt;
        if (stack.empty()) return std::nullopt;
        const char s = *p;
        if (!isLetter(s)) {
            ++p;
            switch (s) {
            case '\'': {
                if (end - p < 2) return std::nullopt;
                const int hi = hexDigitValue(p[0]), lo = hexDigitValue(p[1]);
                if (hi < 0 || lo < 0) return std::nullopt;
                p += 2;
                put(fromCp1252(static_cast<unsigned char>(hi * 16 + lo)));
                break;
            }
            case '\\':
            case '{':
            case '}':
                put(char16_t(s));
                break;
            case '~':
                put(u'\u00A0');
                break;
            case '_':
                put(u'\u2011');
                break;
            case '*':
                // The mark skips the rest of the group whatever word follows, so unknown optional
                // destinations leave no text.
                stack.back().skip = true;
                break;
            case '\r':
            case '\n':
                put(u'\n');  // an escaped line break is \par
                break;
            default:  // \- and other symbols carry no text
                if (pendingSkip > 0) --pendingSkip;
                break;
            }
            continue;
        }
        const char* w = p;
        while (p < end && isLetter(*p) && p - w < 32) ++p;
        const QByteArray word(w, int(p - w));
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        // The minus belongs to the word only when a digit follows; otherwise it stays in place and
        // is read as text.
        if (p < end && *p == '-' && p + 1 < end && isDigit(p[1])) {
            negative = true;
            ++p;
        }
        const char* digits = p;
        // Ten digits at most keep the value well inside a long long; further digits are left in
        // the input as text.
        while (p < end && isDigit(*p) && p - digits < 10) {
            param = param * 10 + (*p - '0');
            ++p;
        }
        hasParam = p > digits;
        if (negative) param = -param;
        if (p < end && *p == ' ') ++p;  // the delimiter belongs to the word

        Group& g = stack.back();
        if (skippedDestination(word)) {
            g.skip = true;
            continue;
        }
        if (word == "u" && hasParam) {
            // The parameter is a signed 16-bit number, so units above 32767 come as negatives:
            // -3913 + 65536 = 61623, or 0xF0C7.
            const long long unit = param < 0 ? param + 65536 : param;
            if (unit >= 0 && unit <= 0xFFFF) {
                pendingSkip = 0;
                put(char16_t(unit));
            }
            pendingSkip = g.unicodeSkip;
            continue;
        }
        if (word == "uc" && hasParam) {
            g.unicodeSkip = int(std::clamp<long long>(param, 0, 16));
            continue;
        }
        if (pendingSkip > 0) {
            // A control word stands in as one fallback character.
            --pendingSkip;
            continue;
        }
        if (word == "par" || word == "line" || word == "sect" || word == "page")
            put(u'\n');
        else if (word == "tab")
            put(u'\t');
        else if (word == "emdash")
            put(u'\u2014');
        else if (word == "endash")
            put(u'\u2013');
        else if (word == "bullet")
            put(u'\u2022');
        else if (word == "lquote")
            put(u'\u2018');
        else if (word == "rquote")
            put(u'\u2019');
        else if (word == "ldblquote")
            put(u'\u201C');
        else if (word == "rdblquote")
            put(u'\u201D');
    }
    if (!stack.empty() || !sawRoot) return std::nullopt;
    // A high surrogate still waiting at the end has no partner left to come.
    if (highSurrogate) out += QChar(0xFFFD);
    return out;
}

}  // namespace RtfText
