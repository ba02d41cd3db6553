#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// `orvel mcp`: the stdio MCP server an agent starts. Each line on stdin is one JSON-RPC message,
// relayed by POST to the app's loopback MCP endpoint with the access token fetched over the
// control socket; each answer goes back as one compact line on stdout.
namespace McpRelay {

// Every HTTP body and stdin line is bounded in bytes.
inline constexpr std::size_t maxBodyBytes = std::size_t(256) << 20;

struct Endpoint {
    std::string url;
    std::string token;
};

// The token fetch: an endpoint, or the reason there is none.
struct Fetched {
    std::optional<Endpoint> endpoint;
    std::string error;
};
using TokenSource = std::function<Fetched()>;

// Only "http://127.0.0.1:<port>/mcp" with a port of 1 to 65535 in plain decimal.
bool isLoopbackEndpoint(const std::string& url);

// Reads stdin to EOF and answers on stdout; diagnostics on stderr. Returns the exit status.
int run(const TokenSource& tokens, int in = 0, int out = 1);

}  // namespace McpRelay
