// SQL Server through FreeTDS's ODBC driver: the connection settings handed to the driver.
#pragma once

#include "sql/sql_driver.h"

#include <optional>
#include <string>
#include <string_view>

namespace qx::sql {

// An ODBC value in braces. unixODBC ends a braced value at its first "}" and FreeTDS at the first
// "}" that a ";" follows, so a value holding a brace would read differently to the two and could
// add keywords (a second DRIVER loads any library); a NUL would cut the text short. Such a value
// is refused: odbcRefused names its first character of "{", "}" or NUL.
std::string odbcBraced(std::string_view value);
std::optional<char> odbcRefused(std::string_view value);

// The ODBC connection settings: the driver named by its library file, the person's values
// (server, user, password, database, CA file) braced, our fixed keywords as they are and last.
// A value the driver cannot take is refused by naming its field, never by showing it.
Result<std::string> odbcSettings(const ConnectParams& params, const std::string& driverLibrary);

}  // namespace qx::sql
