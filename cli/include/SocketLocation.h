#pragma once

// Where the app's control socket lies. The app and the command-line tool both include this, so
// they meet at one file; plain C++, since the tool has no Qt.

#include <cstdlib>
#include <string>

namespace SocketLocation {

// ORVEL_SOCKET_NAME when set and not empty; else "orvel-test.sock" under a test run (any of the
// test-run variables present, even empty); else "orvel.sock". Reads the environment every call.
inline std::string controlSocketFileName() {
    const char* named = std::getenv("ORVEL_SOCKET_NAME");
    if (named != nullptr && *named != '\0') return named;
    for (const char* marker : {"XCTestBundlePath", "XCTestConfigurationFilePath", "XCTestSessionIdentifier"})
        if (std::getenv(marker) != nullptr) return "orvel-test.sock";
    return "orvel.sock";
}

// Repeated and trailing slashes dropped, as the app's path helper writes its folders.
inline std::string tidyPath(const std::string& path) {
    std::string out;
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out += c;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// $XDG_DATA_HOME/Orvel; an unset, empty or relative XDG_DATA_HOME means ~/.local/share.
inline std::string supportDirectory() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return tidyPath(std::string(data) + "/Orvel");
    // Without HOME the app's helper falls back to the root folder, and so does this.
    const char* home = std::getenv("HOME");
    return tidyPath(std::string(home != nullptr && *home != '\0' ? home : "/") + "/.local/share/Orvel");
}

inline std::string controlSocketPath() { return supportDirectory() + "/" + controlSocketFileName(); }

// The one-word level of external agent access, beside the socket.
inline std::string agentAccessPath() { return supportDirectory() + "/agent-access"; }

}  // namespace SocketLocation
