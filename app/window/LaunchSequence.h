#pragma once

#include "connect/CoreStartup.h"
#include "editor/document/EditorDraftSummary.h"
#include "library/OrvelStore.h"
#include "library/archive/SampleLibrary.h"
#include "shell/SessionState.h"
#include "telemetry/analytics/AnalyticsSeam.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ModelContainer;
class ModelContext;
class QuitSignals;
class UIState;

// Everything the launch reaches outside itself, one virtual per service in the order the launch
// calls them. The defaults are the application's own; where the owning area has not landed yet
// (the remote endpoint and UI automation, the sync
// observer) they do nothing, as that area's switched-off state would. Tests override what they
// watch or replace.
class LaunchServices {
public:
    LaunchServices();
    virtual ~LaunchServices();

    // The platform's life-cycle callbacks: here SIGTERM and SIGINT, taken from the start so a
    // signal during the launch is answered once the loop runs. Hands over the one made early by
    // takeSignalsNow, if any.
    virtual std::unique_ptr<QuitSignals> createDelegate();
    // Takes SIGTERM and SIGINT at once, before anything that comes ahead of the launch.
    void takeSignalsNow();
    // Once the library's lock is held, before the launch: the store file's check and schema
    // start on a worker, for openStore to find done.
    virtual void prepareStore() { OrvelStore::prepareAhead(); }
    virtual void ignoreSigpipe();
    // Puts the application's analytics in place of the inactive default, so that no event of the
    // launch is lost to it.
    virtual void installAnalytics();
    // Marks "Runtime" in the process-wide launch trace, which reports the launch later.
    virtual void beginStartupTrace();
    virtual void startCrashReporting();
    virtual void startAnalytics();
    // Keeps the date of the first launch once; later launches leave it.
    virtual void recordFirstLaunchDate();
    // A launch-timing mark; the default keeps it in marks() and in the launch trace.
    virtual void mark(const QString& name);
    virtual bool analyticsActive() { return AnalyticsSeam::shared()->isActive(); }
    virtual bool isEphemeralRun() { return OrvelStore::isEphemeralRun(); }
    virtual void beginSessionMonitor();
    virtual void sendAnalytics(const QString& name, const AnalyticsParameters& parameters);
    virtual OrvelStore::OpenedStore openStore() { return OrvelStore::makeContainer(); }
    virtual void publishContainer(ModelContainer* container);
    virtual void pruneActivity(ModelContext* context);
    virtual void pruneAudit(ModelContext* context);
    virtual void updateDockBadge();
    virtual void ensureDefaultWorkspace(ModelContext* context);
    // The library merge's sync observer; only for a cloud-backed store, which this system
    // never has.
    virtual void installSyncObserver(ModelContainer* container, std::function<bool(const QUuid&)> isConnectionOpen);
    virtual bool shouldInstallSamples(ModelContext* context);
    // Not awaited: the samples arrive on the main thread later, and then the library's size is
    // reported once.
    virtual void startSampleTask(ModelContainer* container, bool install);
    virtual void sendLibraryState(ModelContext* context);
    // Not awaited; the draft store serialises its own work. One job of the store: the staging
    // folder of remote documents is emptied, then the drafts are trimmed to the ceiling.
    virtual void enforceDraftCeiling();
    // The agent socket, the keepalive and the two handlers go to the core through these.
    virtual CoreStartup::CoreSetters coreSetters() { return {}; }
    // Every recovery draft, whatever its connection (none is asked for); done runs on the main
    // thread once the store has listed them.
    virtual void listUnownedDrafts(std::function<void(const QList<EditorDraftSummary>&)> done);
    virtual std::optional<SessionState> loadSession() { return SessionState::load(); }
    virtual void restoreSession(UIState& ui, const SessionState& session, ModelContext* context);
    virtual void repairSelection(UIState& ui, ModelContext* context);
    enum class Endpoint { controlSocket, remoteServer, mcp };
    // Tells the controller which library it serves; only a change is announced.
    virtual void setEndpointContainer(Endpoint endpoint, ModelContainer* container);
    // Starts the control socket only while "cliSocketEnabled" is on.
    virtual void startControlSocket();
    virtual void stopRemoteServer() {}
    // Starts the MCP server only while "mcp.enabled" is on.
    virtual void startMCP();
    virtual void writeAgentAccessFile();
    virtual void pointAutomationAt(UIState*) {}

    // After launching.
    // The keychain upgrade, handed to a worker; nobody waits for it, so it must not need this.
    virtual std::function<void()> keychainUpgrade();

    // Termination.
    virtual void stopControlSocket();
    virtual void stopMCP();
    virtual void endSession();

    const QList<QPair<QString, qint64>>& marks() const { return marks_; }

private:
    std::unique_ptr<QuitSignals> early_;
    QElapsedTimer clock_;
    QList<QPair<QString, qint64>> marks_;
};

// What the launch leaves for the window and the loop. The UI state lives as long as this.
struct Launched {
    std::unique_ptr<QuitSignals> delegate;
    OrvelStore::OpenedStore store;
    std::unique_ptr<UIState> ui;
    Launched();
    Launched(Launched&&) noexcept;
    ~Launched();
};

namespace LaunchSequence {

// Points the drafts popover of the list column at the recovery draft store.
void installDraftStore();

// "homebrew" when one of the Caskroom folders exists, else "direct".
QString installSource();

// The steps before the first window, once, on the GUI thread. None of them stops the launch.
Launched run(LaunchServices& services);

// After the first window: the badge, then the keychain upgrade queued on a worker.
void afterLaunch(LaunchServices& services);

// At quit: the control socket, then MCP, then the session. The remote server was stopped at
// launch and is left alone.
void terminate(LaunchServices& services);

}  // namespace LaunchSequence
