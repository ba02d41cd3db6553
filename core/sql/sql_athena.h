// Amazon Athena through its JSON 1.1 API: the pieces tests reach besides the driver itself.
#pragma once

#include <string>
#include <string_view>

namespace qx::sql {

// Tests only: Athena requests go to this base URL (a loopback fixture, "http://127.0.0.1:N/")
// instead of https://athena.<region>.amazonaws.com/; "" restores the real endpoint.
void setAthenaEndpointForTests(std::string url);

// The text of one "?" argument as a quoted literal: ' doubled.
std::string athenaLiteral(std::string_view value);

}  // namespace qx::sql
