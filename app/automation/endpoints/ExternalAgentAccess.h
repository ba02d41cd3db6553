#pragma once

#include <QList>
#include <QString>

#include <optional>

class CLISocketController;
class DefaultsSuite;
class MCPController;
class MCPSettings;
class SerialQueue;

// How far agents and the `orvel` tool may reach the app. The level is never stored: it is read
// afresh from the control socket's and the MCP server's switches, "automation.helperLaunchesApp"
// and whether the tool ships beside the app. The tool reads the published level from the
// one-word "agent-access" file in the support folder. GUI thread only, but for the file writes.
namespace ExternalAgentAccess {

enum class Level { always, whileOpen, never };

inline constexpr const char* helperLaunchesAppKey = "automation.helperLaunchesApp";
inline constexpr const char* fileName = "agent-access";

// always, whileOpen, never.
const QList<Level>& allCases();
// "always", "whileOpen", "never"; any other text is no level.
QString rawValue(Level level);
std::optional<Level> fromRawValue(const QString& text);
QString title(Level level);
QString detail(Level level);

// What the level is read from and what applying one restarts; a null member is the app's own.
struct Endpoints {
    DefaultsSuite* defaults = nullptr;
    MCPSettings* mcpSettings = nullptr;
    CLISocketController* socket = nullptr;
    MCPController* mcp = nullptr;
};

Level current(const Endpoints& endpoints = {});
// The levels to offer, in order; always only when the tool ships beside the app.
QList<Level> available();
// True unless "automation.helperLaunchesApp" holds the Bool false.
bool helperLaunchesApp(const Endpoints& endpoints = {});

// Writes both switches (and the helper's, unless never), restarts both endpoints and publishes
// the level that results. Synchronous; the restarts report their own failures.
void apply(Level level, const Endpoints& endpoints = {});

// Replaces folder/agent-access with the raw value alone (no line end), atomically and at 0600,
// never through a link; a failure is a diagnostic line only. Waits on the disk; any thread.
void writeAccessFile(Level level, const QString& folder);
// The same on queue(), returning at once; dropped when a later write has been asked for by then.
void writeAccessFileLater(Level level, const QString& folder);
// Where the writes of writeAccessFileLater run.
SerialQueue& queue();

// The current level into the support folder, only under the socket's default name "orvel.sock"
// and never in an ephemeral run. Apply and the pane's own switches publish so.
void publishCurrent(const Endpoints& endpoints = {});
// The same, written by writeAccessFileLater: for the start-up, whose window does not wait on the disk.
void publishCurrentLater(const Endpoints& endpoints = {});

}  // namespace ExternalAgentAccess
