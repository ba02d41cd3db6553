#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// One control request over the app's Unix socket: connect, write the request and one line feed,
// read the reply up to its first line feed, close. Never a second line on a connection.
namespace SocketClient {

// Every reply is bounded in bytes.
inline constexpr std::size_t maxReplyBytes = std::size_t(256) << 20;
// The gate may keep a request waiting for the person for up to 302 s.
inline constexpr std::chrono::seconds replyWait{330};

struct Outcome {
    enum class Kind { replied, notListening, failed };
    Kind kind = Kind::failed;
    std::string reply;    // replied: the line without its line feed
    std::string message;  // failed: what went wrong, for stderr
};

// Connects to `path`; notListening when nothing listens there (ENOENT, ECONNREFUSED).
// `waitForever`: the app holds the connection until the person closes a window.
Outcome send(const std::string& path, const std::string& request, bool waitForever, std::size_t limit = maxReplyBytes,
             std::chrono::milliseconds wait = replyWait);

// Whether something accepts connections at `path` now.
bool listening(const std::string& path);

}  // namespace SocketClient
