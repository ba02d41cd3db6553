// SQL Server through FreeTDS's ODBC driver: the connection settings handed to the driver.
#pragma once

#include "sql_driver.h"

#include <string>
#include <string_view>

namespace qx::sql {

// An ODBC value in braces. FreeTDS (1.3) reads a braced value up to the first "}" that a ";"
// follows and keeps "}}" as two braces (measured), so braces inside are not doubled; a value
// holding "};" cannot be carried (odbcCarries).
std::string odbcBraced(std::string_view value);
bool odbcCarries(std::string_view value);

// The ODBC connection settings: the driver named by its library file, the person's values
// (server, user, password, database, CA file) braced, our fixed keywords as they are and last.
// A value the driver cannot take is refused by naming its field, never by showing it.
Result<std::string> odbcSettings(const ConnectParams& params, const std::string& driverLibrary);

}  // namespace qx::sql
