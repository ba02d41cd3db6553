/*
 * Runs the lifecycle of the MCP server as a chain of asynchronous steps. A start retires the
 * running server, then a worker waits for its ports and loads the token, the result comes back to
 * install a new server, and that server's start result is applied to the status. Each step may
 * find that a later start or stop has overtaken it, which the generation number and a comparison
 * with the current server detect.
 */
#include "automation/endpoints/mcp/MCPController.h"

#include "automation/endpoints/AutomationKeepAwake.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "common/threads/FutureDelivery.h"
#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <utility>

MCPController& MCPController::shared() {
    static MCPController* controller = [] {
        auto* made = new MCPController();
        // The first call may come from another thread; the object is moved so that work queued to
        // it runs on the application's thread.
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *controller;
}

MCPController::MCPController(MCPSettings* settings, AutomationKeepAwake* keepAwake, ServerMaker maker,
                             TokenLoader tokens, QObject* parent)
    : QObject(parent),
      settings_(settings != nullptr ? settings : &MCPSettings::shared()),
      keepAwake_(keepAwake != nullptr ? keepAwake : &AutomationKeepAwake::shared()),
      maker_(std::move(maker)),
      tokens_(std::move(tokens)) {
    if (!maker_)
        maker_ = [](ModelContainer* container, const QString& token) { return MCPServer::make(container, token); };
    if (!tokens_) tokens_ = [] { return MCPSettings::loadOrCreateToken(); };
}

// A token or start result may still be under way here; the start callback holds only a QPointer
// and a weak pointer, so it does not extend either lifetime.
MCPController::~MCPController() {
    if (server_) server_->stop();
}

// Only stores the pointer and announces it. A running server keeps the container it was made with
// until the next start.
void MCPController::setContainer(ModelContainer* container) {
    if (container_ == container) return;
    container_ = container;
    Q_EMIT containerChanged();
}

void MCPController::setStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    Q_EMIT statusChanged();
}

void MCPController::setLastError(const std::optional<QString>& error) {
    if (lastError_ == error) return;
    lastError_ = error;
    Q_EMIT lastErrorChanged();
}

// Does nothing without a current server, so retired_ keeps the last one stopped. In two quick
// starts the second finds server_ empty and still waits for the same old server.
void MCPController::retire() {
    if (!server_) return;
    server_->stop();
    retired_ = std::move(server_);
    server_.reset();
}

void MCPController::start() {
    ++generation_;
    retire();
    keepAwake_->setActive(AutomationKeepAwake::Listener::mcp, false);
    if (container_ == nullptr || !settings_->isEnabled()) {
        setStatus(QStringLiteral("Stopped"));
        setLastError(std::nullopt);
        return;
    }
    setStatus(QStringLiteral("Starting"));
    setLastError(std::nullopt);

    // The keychain may wait on D-Bus: never on the GUI thread.
    const quint64 generation = generation_;
    // Copied on this thread, so the worker reads no member of the controller.
    TokenLoader tokens = tokens_;
    // Kept, not taken: a second start before this one installs must wait for the same server.
    std::shared_ptr<MCPServer> previous = retired_;
    QFuture<std::optional<QString>> loaded = QtConcurrent::run([tokens, previous] {
        // Waits at most five seconds, on the worker, so slow closing does not freeze the window.
        if (previous) previous->waitUntilClosed(std::chrono::seconds(5));
        return tokens();
    });
    // The outer optional is empty when the future brought no value, the inner one when no token
    // could be had; both end as the same failure.
    deliverFuture(std::move(loaded), this, [this, generation](std::optional<std::optional<QString>> token) {
        install(generation, token.value_or(std::nullopt));
    });
}

void MCPController::install(quint64 generation, const std::optional<QString>& token) {
    // A later start or a stop has run since: only the latest start may install a server.
    if (generation != generation_) return;
    if (!token) {
        setStatus(QStringLiteral("Failed"));
        setLastError(QStringLiteral("The access token could not be stored in the keychain."));
        return;
    }
    std::shared_ptr<MCPServer> server = maker_(container_, *token);
    // Assigned before the server starts, because apply() accepts a result only from the server
    // held here.
    server_ = server;
    QPointer<MCPController> self(this);
    std::weak_ptr<MCPServer> weak = server;
    const int port = std::clamp(settings_->port(), 0, 65535);
    // Remembered with the start, so the status describes what this server was given even if the
    // settings change before its result arrives.
    networkAccess_ = settings_->allowsNetworkAccess();
    networkPort_ = settings_->networkPort();
    server->start(port, std::clamp(networkPort_, 0, 65535), networkAccess_,
                  [self, weak](const MCPServer::StartResult& result) {
                      queueCall(self.data(), [self, weak, result] {
                          if (self) self->apply(weak.lock(), result);
                      });
                  });
}

void MCPController::apply(const std::shared_ptr<MCPServer>& server, const MCPServer::StartResult& result) {
    // A stopped or replaced server's news is old.
    if (!server || server != server_) return;
    if (result.kind == MCPServer::StartResult::Kind::failed) {
        // Stopped and kept like any other old server, so the next start waits for what it may
        // still hold open.
        retire();
        setStatus(QStringLiteral("Failed"));
        setLastError(result.message);
        keepAwake_->setActive(AutomationKeepAwake::Listener::mcp, false);
        return;
    }
    // The TLS listener's own state is not waited for; its failure comes later, if at all.
    QString status = QStringLiteral("Listening at ") + settings_->endpointURL();
    if (networkAccess_) status += QStringLiteral(" and on port %1 (TLS)").arg(networkPort_);
    setStatus(status);
    setLastError(std::nullopt);
    keepAwake_->setActive(AutomationKeepAwake::Listener::mcp, true);
}

void MCPController::stop() {
    // Makes a token still being loaded out of date, so it cannot bring up a server after the stop.
    ++generation_;
    retire();
    setStatus(QStringLiteral("Stopped"));
    keepAwake_->setActive(AutomationKeepAwake::Listener::mcp, false);
}

#include "moc_MCPController.cpp"
