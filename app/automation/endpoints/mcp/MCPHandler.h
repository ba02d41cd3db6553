#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/endpoints/mcp/MCPSessions.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ControlService;
class ModelContainer;
struct MCPTool;

// Answers one JSON-RPC message of the Model Context Protocol: initialize, ping, tools/list,
// tools/call, three notifications and the empty resource and prompt lists. A tool call becomes a
// control request run for a caller made from the session; its reply comes back as the tool's
// text. One handler per running MCP server; `handle` may run on several threads at once.
class MCPHandler {
public:
    using Json = nlohmann::ordered_json;
    // Runs one encoded control request for a caller and answers its reply bytes.
    using Dispatch = std::function<QByteArray(const QByteArray& request, const ControlCaller& caller)>;

    // `sessionStore`: where client names are kept between runs (none: memory only).
    // `dispatch`: none runs requests in a control service of the handler's own over `container`.
    MCPHandler(ModelContainer* container, std::optional<QString> sessionStore, Dispatch dispatch = {});
    ~MCPHandler();
    MCPHandler(const MCPHandler&) = delete;
    MCPHandler& operator=(const MCPHandler&) = delete;

    // The response to send, or none for a message without "id" (whose work is still done).
    // `owner`: who the request authenticated as; an initialize opens the session for it.
    std::optional<Json> handle(const Json& message, const QString& sessionID,
                               const std::optional<ControlCaller>& network, const QString& owner = QString());

    // Whether a session id sent by a client that authenticated as `owner` may be used.
    enum class SessionUse { open, unknown, foreign };
    SessionUse sessionUse(const QString& sessionID, const QString& owner) const;
    // Ends a session of `owner`; false when it has no such session.
    bool endSession(const QString& sessionID, const QString& owner);

    // The tools/call result of one tool.
    Json callTool(const MCPTool& tool, const Json& arguments, const QString& sessionID,
                  const std::optional<ControlCaller>& network);
    // The caller of one tool call of the session.
    ControlCaller caller(const QString& sessionID, const std::optional<ControlCaller>& network) const;
    // The orvel_ping reply; counts the library's connections on the GUI thread.
    nlohmann::ordered_json pingReport(const std::optional<ControlCaller>& network) const;

    // {"content":[{"type":"text","text":<reply, pretty, keys sorted>}],"isError":…}
    static Json toolResult(const nlohmann::json& reply, bool isError);
    // "session" for a host-key refusal, else "call".
    static std::string errorScope(const nlohmann::json& reply);
    static const std::string& instructions();
    // The build's version, "dev" when it has none.
    static QString version();

private:
    ModelContainer* container_ = nullptr;
    std::unique_ptr<ControlService> service_;
    Dispatch dispatch_;
    // Guards the session names and their file.
    mutable std::mutex lock_;
    MCPSessions sessions_;
};
