/*
 * Turns the text of an FTP LIST reply into entries, or into the permission bits of one named file.
 * A listing is cut into lines, and each line is split into a few blank-separated tokens that are
 * views into it. The Unix reader is tried first and the DOS reader only when that refuses, and
 * both take the name from the raw line, not from a token, so blanks inside it survive. Lines
 * neither reader accepts are dropped without an error. Nothing is kept between calls: the caller
 * passes in the current time, and dates are read as UTC.
 */
#include "transfer/ftp_list.h"

#include <cstring>
#include <string>

namespace qx::xfer {

namespace ftp_list_parse {

// Empty text is refused, so a field that passes holds at least one digit for toNumber.
bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Expects digits only, as checked by allDigits. The bound is tested before each multiplication, so
// a number too long for 64 bits gives -1 instead of overflowing.
int64_t toNumber(std::string_view s) {
    int64_t v = 0;
    for (char c : s) {
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Zero-based, as tm_mon wants it: "Jan" is 0 and "DEC" is 11. Setting bit 0x20 lower-cases an
// ASCII letter, so case does not matter.
int monthIndex(std::string_view s) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3) return -1;
    for (int i = 0; i < 12; ++i) {
        bool same = true;
        for (int k = 0; k < 3; ++k)
            if ((s[static_cast<size_t>(k)] | 0x20) != names[i][k]) same = false;
        if (same) return i;
    }
    return -1;
}

struct Token {
    std::string_view text;
    size_t end;  // offset just past the token in the line
};

// Stops after `max` tokens and leaves the rest of the line unsplit. The views point into `line`,
// which must outlive them.
std::vector<Token> tokens(std::string_view line, size_t max) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size() && out.size() < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) out.push_back({line.substr(i, j - i), j});
        i = j;
    }
    return out;
}

std::string_view afterSpaces(std::string_view line, size_t at) {
    // Exactly one separator run between the date and the name; a name may begin with spaces on
    // some servers, but the usual form has one or more blanks before it.
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return line.substr(at);
}

// `month` counts from 0. timegm reads the fields as UTC, so the process's time zone has no effect.
int64_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return static_cast<int64_t>(::timegm(&t));
}

bool parseUnix(std::string_view line, std::time_t now, Entry& e) {
    if (line.empty() || std::strchr("-dlbcpsD", line[0]) == nullptr) return false;
    const auto t = tokens(line, 9);
    // Find the month: size before it, day and time or year after it.
    for (size_t m = 2; m + 2 < t.size(); ++m) {
        // The month is searched for because the number of columns before it varies. Its neighbours
        // must be numeric too: in "-rw-r--r-- 1 may users 42 Jan 5 10:30 x" the owner "may" is
        // passed over since "users" is no day, and "Jan" matches.
        const int month = monthIndex(t[m].text);
        if (month < 0 || !allDigits(t[m - 1].text) || !allDigits(t[m + 1].text)) continue;
        const std::string_view when = t[m + 2].text;
        const int day = static_cast<int>(toNumber(t[m + 1].text));
        int64_t modified = 0;
        std::tm nowTm{};
        ::gmtime_r(&now, &nowTm);
        if (when.size() == 5 && when[2] == ':' && allDigits(when.substr(0, 2)) && allDigits(when.substr(3))) {
            const int hour = static_cast<int>(toNumber(when.substr(0, 2)));
            const int minute = static_cast<int>(toNumber(when.substr(3)));
            int year = nowTm.tm_year + 1900;
            modified = utc(year, month, day, hour, minute);
            // A date without a year is first put in the current one. If that lies over a day ahead
            // it belongs to last year: on 10 January 2025, "Dec 31 23:00" becomes 2024. The day's
            // slack allows for a server clock or zone ahead of ours.
            if (modified > static_cast<int64_t>(now) + 86400) modified = utc(year - 1, month, day, hour, minute);
        } else if (allDigits(when) && when.size() == 4) {
            modified = utc(static_cast<int>(toNumber(when)), month, day, 0, 0);
        } else {
            continue;
        }
        std::string_view name = afterSpaces(line, t[m + 2].end);
        if (line[0] == 'l') {
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) name = name.substr(0, arrow);
        }
        // The entry is written only once the whole line has matched, so a refusal leaves it
        // untouched for parseDos.
        e.name = std::string(name);
        e.isDir = line[0] == 'd' || line[0] == 'D';
        e.size = toNumber(t[m - 1].text);
        e.modified = modified;
        e.mode = 0;
        return true;
    }
    return false;
}

// "MM-DD-YY  HH:MMAM  <DIR>  name" or "... size name".
bool parseDos(std::string_view line, Entry& e) {
    const auto t = tokens(line, 3);
    if (t.size() < 3) return false;
    const std::string_view date = t[0].text, time = t[1].text;
    if (date.size() < 8 || date[2] != '-' || date[5] != '-') return false;
    if (!allDigits(date.substr(0, 2)) || !allDigits(date.substr(3, 2)) || !allDigits(date.substr(6))) return false;
    if (time.size() < 5 || time[2] != ':' || !allDigits(time.substr(0, 2)) || !allDigits(time.substr(3, 2)))
        return false;
    int year = static_cast<int>(toNumber(date.substr(6)));
    // Eight characters mean a two-digit year: 69 becomes 2069 and 70 becomes 1970. A longer date
    // carries its full year.
    if (date.size() == 8) year += year < 70 ? 2000 : 1900;
    // The remainder turns 12 into 0 before PM adds its 12 hours, so 12:15AM is 00:15 and 12:15PM
    // is 12:15.
    int hour = static_cast<int>(toNumber(time.substr(0, 2))) % 12;
    const std::string_view suffix = time.substr(5);
    if (suffix == "PM" || suffix == "pm") hour += 12;
    const int minute = static_cast<int>(toNumber(time.substr(3, 2)));
    std::string_view what = t[2].text;
    const bool dir = what == "<DIR>";
    if (!dir && !allDigits(what)) return false;
    const std::string_view name = afterSpaces(line, t[2].end);
    if (name.empty()) return false;
    e.name = std::string(name);
    e.isDir = dir;
    e.size = dir ? 0 : toNumber(what);
    e.modified = utc(year, static_cast<int>(toNumber(date.substr(0, 2))) - 1,
                     static_cast<int>(toNumber(date.substr(3, 2))), hour, minute);
    e.mode = 0;
    return true;
}

}  // namespace ftp_list_parse
using namespace ftp_list_parse;

namespace {

// Calls `each` with every line of a listing, its CR cut; stops when it answers false.
template <class Each>
void forEachLine(std::string_view listing, Each each) {
    size_t i = 0;
    while (i < listing.size()) {
        size_t j = listing.find('\n', i);
        if (j == std::string_view::npos) j = listing.size();
        std::string_view line = listing.substr(i, j - i);
        // Steps past the newline; after a last line without one, this goes beyond the end and
        // finishes the loop.
        i = j + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!each(line)) return;
    }
}

}  // namespace

std::vector<Entry> parseFtpList(std::string_view listing, std::time_t now) {
    std::vector<Entry> out;
    forEachLine(listing, [&](std::string_view line) {
        Entry e;
        if (!line.empty() && (ftp_list_parse::parseUnix(line, now, e) || ftp_list_parse::parseDos(line, e)) &&
            e.name != "." && e.name != "..")
            out.push_back(std::move(e));
        return true;
    });
    return out;
}

int32_t ftpListingMode(std::string_view listing, std::string_view name, std::time_t now) {
    int32_t found = -1;
    forEachLine(listing, [&](std::string_view line) {
        Entry e;
        // Ten characters are needed for the type and the nine permission letters read below.
        if (line.size() < 10 || line[0] != '-' || !ftp_list_parse::parseUnix(line, now, e) || e.name != name)
            return true;
        int32_t mode = 0;
        for (size_t k = 0; k < 9; ++k) {
            const char c = line[1 + k];
            const char want = "rwx"[k % 3];
            // s and t stand for an executable bit with the set-id or sticky bit beside it.
            const bool on = c == want || (k % 3 == 2 && (c == 's' || c == 't'));
            // Capital S or T marks a special bit without execute: accepted, but no bit is set. Any
            // other letter ends the search with -1.
            if (!on && c != '-' && !(k % 3 == 2 && (c == 'S' || c == 'T'))) return false;
            // The first letter is the highest bit, 0400, and the last is 0001, so "rw-r--r--"
            // gives 0644.
            if (on) mode |= 1 << (8 - k);
        }
        found = mode;
        return false;
    });
    return found;
}

}  // namespace qx::xfer
