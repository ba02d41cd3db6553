#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class DefaultsSuite;

// What the control socket tells about the loopback MCP server: its address and access token.
namespace MCPSettings {

constexpr int defaultPort = 7718;
// The keychain item (plain slot) that holds the access token.
QUuid tokenItemID();

// "http://127.0.0.1:<port>/mcp" with "mcp.port" of the suite when it lies in 1…65535, else 7718.
QString endpointURLFromDefaults(const DefaultsSuite& suite);

// The stored token, or a new one of 24 random bytes as 48 lower-case hex digits, saved for this
// device only; none when nothing can be read or stored. Blocks on the keychain: never call it on
// the GUI thread.
std::optional<QString> loadOrCreateToken();

}  // namespace MCPSettings
