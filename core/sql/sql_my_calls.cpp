/*
 * Decides from a statement's text alone whether it may run on a read-only connection, and gives
 * the reason when it may not. One reader turns SQL into a flat list of lower-cased words, leaving
 * out strings and comments, and every rule here matches against that list. MyReach applies the
 * same rules to the routines and views a statement names. Its caller alternates nextStep, whose
 * query the caller runs, with take for each row of the answer; accepted bodies supply the names
 * for the following step, until no new name is left or something is refused.
 */
#include "sql/sql_my_calls.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace qx::sql {

namespace {

// Bytes from 0x80 up count, so a name in UTF-8 stays one word.
bool myc_identPart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
}

// The comparison is exact, so words must arrive lower-cased.
bool myc_among(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// ASCII letters lower-cased; every other byte as it is.
std::string myc_lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Starts with a comma because it is appended to a clause that gives the reason.
const std::string& myc_tail() {
    static const std::string tail = ", and this connection is read-only. Change Access in the connection editor to "
                                    "allow writes.";
    return tail;
}

struct MycWord {
    std::string text;  // lower-cased; a `…` name keeps its spelling
    // Keyword rules skip quoted words, but call rules do not: `sleep`(1) is still a call of sleep.
    bool quoted = false;
    bool call = false;  // followed by "("
    int depth = 0;
};

std::vector<MycWord> myc_words(std::string_view s, bool noBackslashEscapes) {
    std::vector<MycWord> out;
    const size_t n = s.size();
    size_t i = 0;
    int depth = 0;
    // Returns the index just past the closing quote, or n when the text ends first. A doubled
    // quote belongs to the content: for 'it''s' opened at 0, the pair at 3 and 4 is stepped over
    // and the result is 7.
    const auto quotedEnd = [&](size_t open, char quote, bool escapes) {
        size_t j = open + 1;
        while (j < n) {
            if (escapes && s[j] == '\\') {
                j += 2;
                continue;
            }
            if (s[j] == quote) {
                if (j + 1 < n && s[j + 1] == quote) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    };
    bool pending = false;  // the last token was a word, waiting for a "("
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Two dashes open a comment only before white space, a control character or the end of the
        // text; in 5--1 they are two minus signs.
        if (c == '#' || (c == '-' && i + 2 < n && s[i + 1] == '-' && static_cast<unsigned char>(s[i + 2]) <= ' ') ||
            (c == '-' && i + 2 == n && s[i + 1] == '-')) {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            // /*! and /*M! hold code: only their markers are skipped.
            if (i + 2 < n && (s[i + 2] == '!' || (s[i + 2] == 'M' && i + 3 < n && s[i + 3] == '!'))) {
                i += s[i + 2] == '!' ? 3 : 4;
                while (i < n && s[i] >= '0' && s[i] <= '9') ++i;  // a version
                continue;
            }
            // An unclosed comment swallows the rest of the text.
            const size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
            continue;
        }
        if (c == '*' && i + 1 < n && s[i + 1] == '/') {
            i += 2;
            continue;
        }
        if (c == '(') {
            if (pending && !out.empty()) out.back().call = true;
            pending = false;
            ++depth;
            ++i;
            continue;
        }
        pending = false;
        if (c == ')') {
            if (depth > 0) --depth;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            i = quotedEnd(i, static_cast<char>(c), !noBackslashEscapes);
            continue;
        }
        if (c == '`') {
            const size_t end = quotedEnd(i, '`', false);
            std::string name;
            // Stops before the closing backtick and folds a doubled one into one: `a``b` gives
            // a`b.
            for (size_t k = i + 1; k + 1 < end; ++k) {
                name += s[k];
                if (s[k] == '`') ++k;
            }
            out.push_back(MycWord{myc_lowered(std::move(name)), true, false, depth});
            pending = true;
            i = end;
            continue;
        }
        if (myc_identPart(c) || c == '@') {
            size_t j = i + 1;
            while (j < n && (myc_identPart(static_cast<unsigned char>(s[j])) || s[j] == '@' || s[j] == '.')) ++j;
            std::string word = myc_lowered(std::string(s.substr(i, j - i)));
            // A qualified name calls its last part.
            const size_t dot = word.rfind('.');
            // Words starting with "@" stay whole, since the rules look for the "@@global." prefix.
            // A name cut by a backtick, as in db.`f`, leaves an empty word here and f as the next
            // one.
            if (dot != std::string::npos && word[0] != '@') word = word.substr(dot + 1);
            out.push_back(MycWord{std::move(word), false, false, depth});
            pending = true;
            i = j;
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

// Parentheses are not words, so "(SELECT 1)" gives "select"; text with no words gives an empty
// string.
std::string myFirstWord(std::string_view sql, bool noBackslashEscapes) {
    const auto words = myc_words(sql, noBackslashEscapes);
    return words.empty() ? std::string() : words.front().text;
}

// Names come without their schema and lower-cased, to match the words read from a statement; a
// function in any schema therefore counts for its name.
const char* myWritingFunctionsQuery() {
    return "SELECT DISTINCT LOWER(ROUTINE_NAME) FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = 'FUNCTION' "
           "AND SQL_DATA_ACCESS NOT IN ('READS SQL DATA', 'NO SQL')";
}

// Rules on the opening word come first, then each word is judged with the one after it. Text
// without words is accepted.
std::optional<std::string> myReadOnlyRefusal(std::string_view sql, bool noBackslashEscapes,
                                             const std::set<std::string>& writingFunctions) {
    const std::string& tail = myc_tail();
    const auto words = myc_words(sql, noBackslashEscapes);
    if (words.empty()) return std::nullopt;
    const std::string& first = words.front().text;
    // Needed to tell "start transaction", which passes, from other uses of "start", which are
    // refused.
    const std::string second = words.size() > 1 ? words[1].text : std::string();
    // Statements that reach other sessions, the server's files, its global state or its locks.
    if (myc_among(first, {"kill", "flush", "do", "shutdown", "install", "uninstall", "load", "lock", "unlock", "purge",
                          "reset", "change", "stop", "handler", "binlog", "cache", "optimize", "repair", "backup"}) ||
        (first == "start" && second != "transaction"))
        return "\"" + first + "\" reaches past this session" + tail;
    for (size_t k = 0; k < words.size(); ++k) {
        const MycWord& w = words[k];
        const std::string next = k + 1 < words.size() ? words[k + 1].text : std::string();
        // Limits the next two rules to statements that can change settings, so a column called
        // global in a SELECT does not trip them.
        const bool setting = first == "set" || first == "start" || first == "begin";
        if (setting && !w.quoted && (w.text == "global" || w.text.rfind("@@global.", 0) == 0))
            return "a global setting would change" + tail;
        // Searches inside the word, so @@session.tx_read_only matches as well as the bare name.
        if (setting && !w.quoted &&
            ((w.text == "read" && next == "write") || w.text.find("tx_read_only") != std::string::npos ||
             w.text.find("transaction_read_only") != std::string::npos))
            return "the read-only mode would be lifted" + tail;
        if (!w.quoted && w.text == "next" && next == "value") return "\"next value\" moves a sequence" + tail;
        if (!w.quoted && w.text == "into" && myc_among(next, {"outfile", "dumpfile"}))
            return "\"into " + next + "\" writes a file on the server" + tail;
        if (!w.quoted &&
            ((w.text == "for" && myc_among(next, {"update", "share"})) || (w.text == "lock" && next == "in")))
            return "a locking read holds rows other sessions wait for" + tail;
        // Only a call counts: "select sleep from t" passes this rule, "select sleep(5)" does not.
        if (w.call &&
            myc_among(w.text, {"get_lock", "release_lock", "release_all_locks", "sleep", "benchmark", "load_file",
                               "master_pos_wait", "master_gtid_wait", "source_pos_wait", "nextval", "setval"}))
            return w.text + "() may change the server or other sessions" + tail;
        if (w.call && writingFunctions.count(w.text))
            return w.text + "() is a stored function not declared READS SQL DATA or NO SQL, so it may write" + tail;
    }
    return std::nullopt;
}

namespace {

// Words of a routine's body that run what its text does not show (PREPARE and EXECUTE of a
// string) or reach past the session as the statements that start with them do.
bool myc_bodyRefuses(std::string_view w) {
    return myc_among(w, {"prepare", "execute", "kill", "flush", "shutdown", "install", "uninstall", "load", "lock",
                         "unlock", "purge", "handler", "binlog", "reset", "change"});
}

// Bounds on the walk: exactly 20000 distinct names and 16 queries still pass, one more of either
// refuses.
constexpr size_t kMyReachNames = 20000;
constexpr int kMyReachSteps = 16;

}  // namespace

MyReach::MyReach(std::string_view sql, bool noBackslashEscapes) : noBackslashEscapes_(noBackslashEscapes) { read(sql); }

// Queues names not met before. `names_` never shrinks, so routines that call each other are looked
// up once and the walk ends. Keywords and column names are queued too; they matter only if a
// routine or view bears the name.
void MyReach::read(std::string_view text) {
    if (refusal_) return;
    for (const MycWord& w : myc_words(text, noBackslashEscapes_)) {
        if (w.text.empty() || w.text[0] == '@' || names_.count(w.text)) continue;
        names_.insert(w.text);
        fresh_.push_back(w.text);
    }
    if (names_.size() > kMyReachNames) refusal_ = "the statement reaches too many names to check" + myc_tail();
}

// None means either finished or refused, so the caller must check refusal() after its loop.
std::optional<std::string> MyReach::nextStep() {
    if (refusal_ || fresh_.empty()) return std::nullopt;
    if (++steps_ > kMyReachSteps) {
        refusal_ = "the statement reaches routines and views nested too deep to check" + myc_tail();
        return std::nullopt;
    }
    // Each name as hexadecimal, so that no name can change the query.
    std::string list;
    static const char* hex = "0123456789ABCDEF";
    for (const std::string& name : fresh_) {
        if (!list.empty()) list += ',';
        list += "CONVERT(X'";
        for (const char c : name) {
            // Two digits per byte, high half first: "ab" becomes X'6162'. The cast keeps bytes
            // from 0x80 up from turning negative before the shift.
            list += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            list += hex[static_cast<unsigned char>(c) & 0xF];
        }
        list += "' USING utf8mb4)";
    }
    fresh_.clear();
    // Both halves return four columns in the order take expects; views have no data access, hence
    // the empty string. Procedures are not filtered out, so CALL is covered too.
    return "SELECT 'f', LOWER(ROUTINE_NAME), SQL_DATA_ACCESS, ROUTINE_DEFINITION FROM information_schema.ROUTINES "
           "WHERE LOWER(ROUTINE_NAME) IN (" +
           list +
           ") UNION ALL SELECT 'v', LOWER(TABLE_NAME), '', VIEW_DEFINITION FROM information_schema.VIEWS WHERE "
           "LOWER(TABLE_NAME) IN (" +
           list + ")";
}

// Judges one row, then reads its text for further names. Except for the limit on names, a refusal
// is only returned, not kept in `refusal_`, so the caller must act on the result.
std::optional<std::string> MyReach::take(const std::string& kind, const std::string& name, const std::string& access,
                                         const std::optional<std::string>& text) {
    const std::string& tail = myc_tail();
    const std::string what = kind == "v" ? "the view " + name : name + "()";
    // Comes first because a body that cannot be read cannot be judged, whatever access it
    // declares.
    if (!text || text->empty()) return "the statement reaches " + what + ", whose text this user cannot read" + tail;
    if (kind == "f" && access != "READS SQL DATA" && access != "NO SQL")
        return name + "() is a stored routine not declared READS SQL DATA or NO SQL, so it may write" + tail;
    // No list of writing functions is passed: functions named in the body are queued by read below
    // and judged by their own rows.
    if (auto refused = myReadOnlyRefusal(*text, noBackslashEscapes_)) return "through " + what + ": " + *refused;
    if (kind == "f") {
        // Searches the raw text, so a mention inside a string or comment refuses too.
        if (myc_lowered(*text).find("read_only") != std::string::npos)
            return "the statement reaches " + what + ", which changes the read-only mode" + tail;
        // A body often opens with "begin", which hides its inner statements from the opening-word
        // rules; here every unquoted word is checked.
        for (const MycWord& w : myc_words(*text, noBackslashEscapes_))
            if (!w.quoted && myc_bodyRefuses(w.text))
                return "the statement reaches " + what + ", which runs \"" + w.text + "\"" + tail;
    }
    read(*text);
    return refusal_;
}

}  // namespace qx::sql
