#pragma once

// What a statement on a read-only MariaDB or MySQL connection may do beyond what the server's
// read-only transaction stops: it may not kill or signal other sessions, take named locks,
// sleep, read server files, change global settings, flush, or lock rows and tables.

#include <optional>
#include <string>
#include <string_view>

namespace qx::sql {

// Why the statement may not run on a read-only connection, or none when it may. The text is read
// the way the server reads it: '…' and "…" strings with backslash escapes unless the session
// has NO_BACKSLASH_ESCAPES, `…` names, "#", "-- " and /* */ comments, /*! */ read as code.
std::optional<std::string> myReadOnlyRefusal(std::string_view sql, bool noBackslashEscapes);

// The first word of the statement, lower-cased, after white space and comments.
std::string myFirstWord(std::string_view sql, bool noBackslashEscapes);

}  // namespace qx::sql
