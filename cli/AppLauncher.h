#pragma once

#include <chrono>
#include <string>

// When the app is not running: the `agent-access` file beside the socket decides whether the
// tool starts it. Read on every attempt and never written here.
namespace AppLauncher {

struct Access {
    enum class Kind { missing, level, unreadable };
    Kind kind = Kind::missing;
    std::string level;  // level: the file's word; unreadable: why
};

// O_NOFOLLOW, a regular file of at most 16 bytes; a link, FIFO or larger file is unreadable.
Access readAccess(const std::string& path);

// The line for stderr when the app is not running and is not to be started.
std::string notRunningMessage(const Access& access);

struct Started {
    bool ok = false;
    std::string message;  // when not ok
};

// Starts `orvel-app --background` from the tool's own folder in a session of its own, stdio on
// /dev/null and no shell, then waits for the socket at `socketPath`: every 200 ms, up to 30 s.
Started startAndWait(const std::string& socketPath, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace AppLauncher
