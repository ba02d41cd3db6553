#pragma once

#include "automation/control/ControlCaller.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Who an MCP tool call runs as, and what orvel_ping tells an agent about its rights.
namespace MCPCaller {

// The caller of one tool call: "mcp:<client>" on this computer, or the network client's caller
// wrapped; it carries the session id it came in, so alike-named sessions hold nothing of each
// other's. `client` is the name the session gave ("unknown" when none).
ControlCaller caller(const QString& client, const QString& sessionID, const std::optional<ControlCaller>& network,
                     bool allowsLibraryWrites);

struct PingFacts {
    QString version;
    QString bundlePath;
    qint64 pid = 0;
    qint64 connections = 0;
    bool allowsLibraryWrites = false;
    bool allowsPrivateHosts = false;
};

// The orvel_ping reply for a client on this computer (no network caller) or on another machine.
nlohmann::ordered_json pingReport(const PingFacts& facts, const std::optional<ControlCaller>& network);

}  // namespace MCPCaller
