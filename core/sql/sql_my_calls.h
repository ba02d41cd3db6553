#pragma once

// What a statement on a read-only MariaDB or MySQL connection may do beyond what the server's
// read-only transaction stops: it may not kill or signal other sessions, take named locks,
// sleep, read server files, change global settings, flush, or lock rows and tables.

#include <optional>
#include <set>
#include <string>
#include <string_view>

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

}  // namespace qx::sql
