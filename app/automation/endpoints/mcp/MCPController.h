#pragma once

#include "automation/endpoints/mcp/MCPServer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AutomationKeepAwake;
class MCPSettings;
class ModelContainer;

// Owns at most one running MCP server: starts it from the settings (a start also restarts),
// stops it, and publishes a status line and the last failure for the settings pane. GUI thread
// only; the access token is read on a worker, and only the latest start may install a server.
class MCPController : public QObject {
    Q_OBJECT
public:
    using ServerMaker = std::function<std::shared_ptr<MCPServer>(ModelContainer* container, const QString& token)>;
    // Blocks on the keychain; runs on a worker.
    using TokenLoader = std::function<std::optional<QString>()>;

    static MCPController& shared();
    // Null settings and keep-awake: the app's. Empty maker and loader: the real server and token.
    explicit MCPController(MCPSettings* settings = nullptr, AutomationKeepAwake* keepAwake = nullptr,
                           ServerMaker maker = {}, TokenLoader tokens = {}, QObject* parent = nullptr);
    ~MCPController() override;

    ModelContainer* container() const { return container_; }
    void setContainer(ModelContainer* container);
    // "Stopped", "Starting", "Listening at <endpoint>" (+ " and on port <n> (TLS)") or "Failed".
    QString status() const { return status_; }
    std::optional<QString> lastError() const { return lastError_; }
    std::shared_ptr<MCPServer> server() const { return server_; }

    void start();
    // Keeps the last error.
    void stop();

Q_SIGNALS:
    void containerChanged();
    void statusChanged();
    void lastErrorChanged();

private:
    void setStatus(const QString& status);
    void setLastError(const std::optional<QString>& error);
    void install(quint64 generation, const std::optional<QString>& token);
    void apply(const std::shared_ptr<MCPServer>& server, const MCPServer::StartResult& result);

    MCPSettings* settings_;
    AutomationKeepAwake* keepAwake_;
    ServerMaker maker_;
    TokenLoader tokens_;
    ModelContainer* container_ = nullptr;
    std::shared_ptr<MCPServer> server_;
    // The last server stopped: its listeners close on their own threads, and the next start binds
    // its ports only once they have (before, a restart failed with "Address already in use").
    std::shared_ptr<MCPServer> retired_;
    void retire();
    QString status_ = QStringLiteral("Stopped");
    std::optional<QString> lastError_;
    // Counts starts and stops, so a token that arrives after a later one installs nothing.
    quint64 generation_ = 0;
    // What the running server's start read: whether it opens the TLS listener, and its port as set.
    bool networkAccess_ = false;
    int networkPort_ = 0;
};
