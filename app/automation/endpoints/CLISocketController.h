#pragma once

#include "automation/endpoints/CLIServer.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AutomationKeepAwake;
class DefaultsSuite;
class ModelContainer;

// Turns the control socket on and off from the "cliSocketEnabled" preference (this machine's
// suite only; off unless set), runs each server on an accept thread of its own and publishes a
// status line and the last failure for the settings pane. GUI thread only; it never waits on the
// accept thread.
class CLISocketController : public QObject {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("cliSocketEnabled");
    // Makes the server of one start.
    using ServerMaker = std::function<std::shared_ptr<CLIServer>(ModelContainer* container)>;

    static CLISocketController& shared();

    // Empty maker: the real server over the container. Null suite and keep-awake: the app's.
    explicit CLISocketController(ServerMaker maker = {}, DefaultsSuite* suite = nullptr,
                                 AutomationKeepAwake* keepAwake = nullptr, QObject* parent = nullptr);
    ~CLISocketController() override;

    ModelContainer* container() const { return container_; }
    void setContainer(ModelContainer* container);
    // "Stopped", "Starting…", "Listening at <path>" or "Failed".
    QString status() const { return status_; }
    std::optional<QString> lastError() const { return lastError_; }
    // The current server, if any.
    std::shared_ptr<CLIServer> server() const { return server_; }

    // Stops any server and starts a new one when the socket is enabled and a library is set.
    void start();
    void stop();

Q_SIGNALS:
    void containerChanged();
    void statusChanged();
    void lastErrorChanged();

private:
    void setStatus(const QString& status);
    void setLastError(const std::optional<QString>& error);
    void finished(const std::shared_ptr<CLIServer>& server, const CLIServer::StartResult& result);

    ServerMaker maker_;
    DefaultsSuite* suite_;
    AutomationKeepAwake* keepAwake_;
    ModelContainer* container_ = nullptr;
    std::shared_ptr<CLIServer> server_;
    QString status_ = QStringLiteral("Stopped");
    std::optional<QString> lastError_;
};
