// What stopped a TCP connection, for client libraries whose error texts do not say it in the words
// the application reads ("connection refused", "no such host", "i/o timeout").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qx {

enum class NetCause { None, Refused, NoSuchHost, Timeout };

// ": connection refused", ": no such host", ": i/o timeout"; "" for None.
std::string_view netCauseSuffix(NetCause cause);

// One short TCP dial of host:port (every address the name resolves to, in order, until one
// answers); the cause of the first failure, or None when a dial got through.
NetCause probeTcp(const std::string& host, int port, std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// The text with the cause's suffix appended, unless the text already names a cause.
std::string withNetCause(std::string text, NetCause cause);

}  // namespace qx
