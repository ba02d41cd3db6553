// SQL Server through FreeTDS's ODBC driver: the connection settings handed to the driver.
#pragma once

#include "sql_driver.h"

#include <string>
#include <string_view>

namespace qx::sql {

// An ODBC value in braces, every "}" doubled, so no ";" or "}" in it can end it early.
std::string odbcBraced(std::string_view value);

// The ODBC connection settings: the driver named by its library file, the person's values
// (server, user, password, database, CA file) braced, our fixed keywords as they are.
std::string odbcSettings(const ConnectParams& params, const std::string& driverLibrary);

}  // namespace qx::sql
