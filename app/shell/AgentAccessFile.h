#pragma once

#include <QString>

class DefaultsSuite;

// The "agent-access" file beside the library: how far the command-line tool and agents may
// reach the app ("never", "whileOpen" or "always"). Written at start-up only under the control
// socket's default name, so a test or a second socket name never overwrites the real one.
namespace AgentAccessFile {

inline constexpr const char* defaultSocketName = "orvel.sock";
inline constexpr const char* fileName = "agent-access";

// ORVEL_SOCKET_NAME when set and not empty, else "orvel-test.sock" in a test run, else the default.
QString controlSocketFileName();

// "never" with neither the control socket nor the MCP server on; "always" when the helper may
// launch the app and toolPath is an executable file; else "whileOpen".
QString currentLevel(const DefaultsSuite& defaults, const QString& toolPath);

// Writes level atomically into folder/agent-access (the folder made first); false on failure.
bool write(const QString& level, const QString& folder, QString* error = nullptr);

// Start-up's step: under the default socket name, the current level into the app-group folder.
void writeAtLaunch(const DefaultsSuite& defaults);

}  // namespace AgentAccessFile
