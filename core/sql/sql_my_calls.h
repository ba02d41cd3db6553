#pragma once

// What a statement on a read-only MariaDB or MySQL connection may do beyond what the server's
// read-only transaction stops: it may not kill or signal other sessions, take named locks,
// sleep, read server files, change global settings, flush, or lock rows and tables.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qx::sql {

// Why the statement may not run on a read-only connection, or none when it may. The text is read
// the way the server reads it: '…' and "…" strings with backslash escapes unless the session
// has NO_BACKSLASH_ESCAPES, `…` names, "#", "-- " and /* */ comments, /*! */ read as code.
// `writingFunctions` names (lower-cased) the stored functions of the server not declared READS SQL
// DATA or NO SQL, which may write whatever they claim.
std::optional<std::string> myReadOnlyRefusal(std::string_view sql, bool noBackslashEscapes,
                                             const std::set<std::string>& writingFunctions = {});

// The query that lists those functions' names.
const char* myWritingFunctionsQuery();

// The first word of the statement, lower-cased, after white space and comments.
std::string myFirstWord(std::string_view sql, bool noBackslashEscapes);

// What a statement reaches without naming it: the stored routines and views it names, read from
// information_schema a step at a time, their bodies and queries judged as the statement is and
// read for more names. A routine declared NO SQL or READS SQL DATA may still call GET_LOCK; a
// view may too.
class MyReach {
public:
    MyReach(std::string_view sql, bool noBackslashEscapes);
    // The next step's query, for the names read so far that no step looked up; none when every
    // name was, or when the reading refused.
    std::optional<std::string> nextStep();
    // One row of a step's answer: kind ('f' a routine, 'v' a view), name, the routine's data
    // access, the body or query (none when the server does not show it to this user).
    std::optional<std::string> take(const std::string& kind, const std::string& name, const std::string& access,
                                    const std::optional<std::string>& text);
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    void read(std::string_view text);

    bool noBackslashEscapes_;
    std::set<std::string> names_;
    std::vector<std::string> fresh_;
    int steps_ = 0;
    std::optional<std::string> refusal_;
};

}  // namespace qx::sql
