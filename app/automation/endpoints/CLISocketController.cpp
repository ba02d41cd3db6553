/*
 * Runs the control socket's server on a detached thread and turns its single start report into
 * status, last error and keep-awake state. start() retires the previous server, makes a new one
 * and hands the thread a weak reference to it. The report is raised on the accept thread and
 * queued back to finished(), which compares its server with the current one before touching any
 * state. Stopping only signals the server, so the old accept thread may still be winding down
 * while a new one starts.
 */
#include "automation/endpoints/CLISocketController.h"

#include "automation/endpoints/AutomationKeepAwake.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QPointer>

#include <pthread.h>

namespace {

// Allocated by start() and owned by the accept thread once pthread_create succeeds.
struct AcceptThreadStart {
    std::weak_ptr<CLIServer> server;
    CLIServer::Completion completion;
};

void* cliAcceptThread(void* argument) {
    std::unique_ptr<AcceptThreadStart> start(static_cast<AcceptThreadStart*>(argument));
    pthread_setname_np(pthread_self(), "orvel.cli.serve");
    // Held weakly until it runs: a server dropped before that is never listened on.
    if (std::shared_ptr<CLIServer> server = start->server.lock()) server->listen(start->completion);
    return nullptr;
}

}  // namespace

CLISocketController& CLISocketController::shared() {
    // Never deleted, so no destructor runs at exit. The first caller may be on another thread,
    // hence the move to the application's thread.
    static CLISocketController* controller = [] {
        auto* made = new CLISocketController();
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *controller;
}

CLISocketController::CLISocketController(ServerMaker maker, DefaultsSuite* suite, AutomationKeepAwake* keepAwake,
                                         QObject* parent)
    : QObject(parent),
      maker_(std::move(maker)),
      suite_(suite != nullptr ? suite : &appGroupDefaults()),
      keepAwake_(keepAwake != nullptr ? keepAwake : &AutomationKeepAwake::shared()) {
    if (!maker_) maker_ = [](ModelContainer* container) { return CLIServer::make(container); };
}

CLISocketController::~CLISocketController() {
    // A running listen() holds its own strong reference, so dropping ours would not end it; stop()
    // does.
    if (server_) server_->stop();
}

void CLISocketController::setContainer(ModelContainer* container) {
    if (container_ == container) return;
    container_ = container;
    Q_EMIT containerChanged();
}

void CLISocketController::setStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    Q_EMIT statusChanged();
}

void CLISocketController::setLastError(const std::optional<QString>& error) {
    if (lastError_ == error) return;
    lastError_ = error;
    Q_EMIT lastErrorChanged();
}

void CLISocketController::start() {
    // Both steps matter: stop() ends a server whose thread already runs, while the reset lets one
    // whose thread has not locked it yet expire unlistened.
    if (server_) server_->stop();
    server_.reset();
    keepAwake_->setActive(AutomationKeepAwake::Listener::controlSocket, false);

    if (container_ == nullptr || !suite_->boolValue(enabledKey)) {
        setStatus(QStringLiteral("Stopped"));
        setLastError(std::nullopt);
        return;
    }
    std::shared_ptr<CLIServer> server = maker_(container_);
    // After this function returns, this is the controller's strong reference that keeps the server
    // alive until the thread locks its weak one.
    server_ = server;
    setStatus(QStringLiteral("Starting\u2026"));
    setLastError(std::nullopt);

    QPointer<CLISocketController> self(this);
    std::weak_ptr<CLIServer> weak = server;
    auto* start = new AcceptThreadStart{weak, [self, weak](const CLIServer::StartResult& result) {
                                            queueCall(self.data(), [self, weak, result] {
                                                if (self) self->finished(weak.lock(), result);
                                            });
                                        }};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    // Nothing joins this thread, so it must be detached for its resources to be freed when it
    // ends.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attributes, &cliAcceptThread, start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        // No thread took ownership of the argument, so it is freed here.
        delete start;
        server_.reset();
        setStatus(QStringLiteral("Failed"));
        setLastError(QStringLiteral("Couldn\u2019t start the socket\u2019s thread."));
    }
}

// If start() runs twice, A's late "listening" report finds B in server_, or A already gone, and is
// dropped.
void CLISocketController::finished(const std::shared_ptr<CLIServer>& server, const CLIServer::StartResult& result) {
    // Only the current server may change the status: a replaced one's news is old.
    if (!server || server != server_) return;
    switch (result.kind) {
    case CLIServer::StartResult::Kind::listening:
        setStatus(QStringLiteral("Listening at ") + result.path);
        setLastError(std::nullopt);
        keepAwake_->setActive(AutomationKeepAwake::Listener::controlSocket, true);
        break;
    case CLIServer::StartResult::Kind::failed:
        server_.reset();
        setStatus(QStringLiteral("Failed"));
        setLastError(result.message);
        keepAwake_->setActive(AutomationKeepAwake::Listener::controlSocket, false);
        break;
    case CLIServer::StartResult::Kind::stopped:
        break;
    }
}

void CLISocketController::stop() {
    if (server_) server_->stop();
    // Clearing this also makes finished() ignore a report still queued, so "Stopped" is not
    // overwritten. The last error is left as it was.
    server_.reset();
    setStatus(QStringLiteral("Stopped"));
    keepAwake_->setActive(AutomationKeepAwake::Listener::controlSocket, false);
}

#include "moc_CLISocketController.cpp"
