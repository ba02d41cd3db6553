// ClickHouse over its HTTP interface: the pieces tests reach besides the driver itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::sql {

// The HTTP port to dial: 0 and the native ports 9000 / 9440 (which do not speak HTTP) become
// 8443 when secure, else 8123; any other port is used as given.
int clickHousePort(int port, bool secure);

// One TabSeparated field as its bytes: \b \f \r \n \t \0 \' \\ \a \v and \xHH undone.
std::string tsvUnescape(std::string_view field);

// The format named by a statement's own trailing FORMAT clause, read outside strings, quoted
// names and comments; "" when it has none.
std::string clickHouseTrailingFormat(std::string_view statement);

// The text of one "?" argument as a quoted literal: ' and \ escaped with a backslash.
std::string clickHouseLiteral(std::string_view value);

}  // namespace qx::sql
