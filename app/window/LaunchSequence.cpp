/*
 * Carries the application from its first telemetry call to a restored UI state, and stops its
 * endpoints at quit. The order of the launch lives in run, which calls one LaunchServices method
 * per step, so a test can replace a single step without touching the sequence. It opens the store,
 * lends the container and its context to the later steps, and returns the owners in a Launched.
 * afterLaunch and terminate use the same services object afterwards, so the caller keeps it for
 * the whole event loop. Slow work goes to workers or futures, and callbacks that reach the UI
 * state check a weak pointer first.
 */
#include "window/LaunchSequence.h"
#include "window/LaunchSequenceTesting.h"

#include "automation/approvals/AuditLog.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/endpoints/ExternalAgentAccess.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "common/JournalWriter.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "files/backends/RemoteDocumentFactory.h"
#include "library/records/Connection.h"
#include "library/archive/LibraryMerge.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "shell/QuitSignals.h"
#include "shell/UIState.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/sessions/SessionMonitor.h"
#include "telemetry/StartupTrace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <csignal>

// These members are defined here because the header only forward-declares QuitSignals and UIState,
// and a unique_ptr needs the complete type to delete its object. Defaulted in the header, they
// would not compile for a file that lacks those includes.
Launched::Launched() = default;
Launched::Launched(Launched&&) noexcept = default;
// Members are destroyed in reverse order of declaration: the UI state, then the store, then the
// delegate. Reordering them in the struct would let the store go before the UI state that was
// built over it.
Launched::~Launched() = default;

LaunchServices::LaunchServices() = default;
LaunchServices::~LaunchServices() = default;

// Ownership leaves with the first call: early_ is empty afterwards, so a second call makes a new
// object instead of returning the same one.
std::unique_ptr<QuitSignals> LaunchServices::createDelegate() {
    if (early_) return std::move(early_);
    return std::make_unique<QuitSignals>();
}

void LaunchServices::takeSignalsNow() {
    // A repeated call keeps the object already made, with whatever connections it has.
    if (!early_) early_ = std::make_unique<QuitSignals>();
}

void LaunchServices::ignoreSigpipe() {
    // A closed peer must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void LaunchServices::beginStartupTrace() {
    // The marks count from this moment, so "Runtime" is entered as a plain 0.
    clock_.start();
    marks_.append({QStringLiteral("Runtime"), 0});
    StartupTrace::shared().begin();
}

void LaunchServices::startCrashReporting() { (void)CrashReporting::start(); }

void LaunchServices::installAnalytics() { AnalyticsSeam::install(AnalyticsService::shared()); }

void LaunchServices::startAnalytics() { AnalyticsService::shared()->startAppAnalytics(); }

// The time is taken here and copied into the task, so a worker that starts late still records the
// moment of the launch. The suite is captured by reference and must outlive the task; it belongs
// to the shared preferences, not to this object.
void LaunchServices::recordFirstLaunchDate() {
    // On a worker: the save waits for the disk, and nothing in the launch reads the date back.
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    (void)QtConcurrent::run(
        [&suite, now = QDateTime::currentDateTimeUtc()] { AnalyticsService::recordFirstLaunch(suite, now); });
}

void LaunchServices::mark(const QString& name) {
    // Each value is the milliseconds since beginStartupTrace, not since the previous mark:
    // "Telemetry" at 40 and "Store" at 130 mean that the steps between them took 90. A mark set
    // before the clock runs is kept as 0.
    marks_.append({name, clock_.isValid() ? clock_.elapsed() : 0});
    StartupTrace::shared().mark(name);
}

void LaunchServices::beginSessionMonitor() { SessionMonitor::activateAtLaunch(); }

void LaunchServices::enforceDraftCeiling() { (void)EditorDraftStore::shared().enforceCeiling(); }

void LaunchServices::listUnownedDrafts(std::function<void(const QList<EditorDraftSummary>&)> done) {
    // Naming the application object as context makes the continuation run on its thread, so done
    // may touch the UI state. A listing that is cancelled or ends in an exception never calls
    // done.
    EditorDraftStore::shared().drafts().then(
        QCoreApplication::instance(),
        [done = std::move(done)](const QList<EditorDraftSummary>& drafts) { done(drafts); });
}

void LaunchServices::sendAnalytics(const QString& name, const AnalyticsParameters& parameters) {
    AnalyticsSeam::shared()->send(name, parameters);
}

void LaunchServices::publishContainer(ModelContainer* container) { ActivityEvent::setSharedContainer(container); }

void LaunchServices::pruneActivity(ModelContext* context) { ActivityEvent::prune(context); }

void LaunchServices::pruneAudit(ModelContext* context) { AuditLog::prune(context); }

void LaunchServices::updateDockBadge() { AuditLog::updateDockBadge(); }

void LaunchServices::ensureDefaultWorkspace(ModelContext* context) {
    // Each merge that removed something says so once, in the activity feed, with its backup.
    LibraryMerge::registerReportHandler([](const LibraryMerge::Report& report) {
        const LibraryMerge::Counts& c = report.counts;
        // The entry's number is the sum of the five kinds: 1 workspace, 2 connections and 3 notes,
        // with no credentials or secrets, give 6.
        ActivityEvent::record(ActivityCategory::library, QStringLiteral("Merged duplicates"),
                              LibraryMerge::reportText(report), QString(),
                              c.workspaces + c.connections + c.notes + c.credentials + c.secrets, 0, true);
    });
    // A failed save is only logged; the merge below still runs and the launch goes on. The report
    // handler is registered above both calls so that it is in place for whatever they merge.
    if (const auto error = OrvelStore::ensureDefaultWorkspace(context))
        qWarning("Orvel: the default workspace could not be saved: %s", qPrintable(error->description()));
    // Copies an import doubled, once the keychain (on a worker) has told which hold a secret.
    LibraryMerge::mergeSecretlessCopies(context);
}

void LaunchServices::installSyncObserver(ModelContainer* container,
                                         std::function<bool(const QUuid&)> isConnectionOpen) {
    LibraryMerge::installSyncObserver(container, std::move(isConnectionOpen));
}

bool LaunchServices::shouldInstallSamples(ModelContext* context) {
    return SampleLibrary::shouldInstall(context, OrvelPreferences::shared());
}

namespace {
// The setter and the sample task share this one function object. It is created at first use and
// starts empty, which the task checks before calling it.
std::function<void(const SampleLibrary::LaunchOutcome&)>& installedSamplesDone() {
    static std::function<void(const SampleLibrary::LaunchOutcome&)> heard;
    return heard;
}
}  // namespace

namespace LaunchSequenceTesting {
void setSamplesDone(std::function<void(const SampleLibrary::LaunchOutcome&)> heard) {
    installedSamplesDone() = std::move(heard);
}
}  // namespace LaunchSequenceTesting

void LaunchServices::startSampleTask(ModelContainer* container, bool install) {
    // Not installing is what the task does for an ephemeral store: only the duplicates are merged.
    if (!container) return;
    // The task's save has run when it reports, so the count includes what it installed.
    QPointer<ModelContext> context(container->mainContext());
    // The second argument says whether the store counts as ephemeral, hence the negation: install
    // false passes true. The callback holds this as a bare pointer, so the services object must
    // still exist when the outcome arrives; only the context is guarded.
    SampleLibrary::installAtLaunch(container, !install, OrvelPreferences::shared(),
                                   [this, context](const SampleLibrary::LaunchOutcome& outcome) {
                                       // With the context gone the library's size is not reported,
                                       // but the test's listener still hears the outcome.
                                       if (context) sendLibraryState(context);
                                       if (const auto& heard = installedSamplesDone()) heard(outcome);
                                   });
}

void LaunchServices::sendLibraryState(ModelContext* context) { AnalyticsService::shared()->sendLibraryState(context); }

void LaunchServices::restoreSession(UIState& ui, const SessionState& session, ModelContext* context) {
    ui.setSelection(session.selection);
    ui.restoreSession(session, context->fetch<Connection>());
}

void LaunchServices::repairSelection(UIState& ui, ModelContext* context) {
    ui.repairSelection(context->fetch<Workspace>(), context->fetch<Connection>(), context->fetch<Tag>());
}

void LaunchServices::writeAgentAccessFile() { ExternalAgentAccess::publishCurrentLater(); }

// A plain function pointer carries no reference to this object, so the worker can run it whatever
// becomes of the services. An override may return an empty function, and afterLaunch then queues
// nothing.
std::function<void()> LaunchServices::keychainUpgrade() { return &KeychainStore::upgradeAccessibility; }

void LaunchServices::endSession() { SessionMonitor::shared().end(); }

void LaunchServices::setEndpointContainer(Endpoint endpoint, ModelContainer* container) {
    // The remote server matches neither test, so for that endpoint the call does nothing.
    if (endpoint == Endpoint::controlSocket) CLISocketController::shared().setContainer(container);
    if (endpoint == Endpoint::mcp) MCPController::shared().setContainer(container);
}

void LaunchServices::startControlSocket() { CLISocketController::shared().start(); }

void LaunchServices::stopControlSocket() { CLISocketController::shared().stop(); }

void LaunchServices::startMCP() { MCPController::shared().start(); }

void LaunchServices::stopMCP() { MCPController::shared().stop(); }

namespace LaunchSequence {

namespace {

// The drafts banner's services over the recovery draft store and the editor sessions.
class StoreDraftServices final : public DraftServiceStandIns {
public:
    QFuture<QList<EditorDraftSummary>> drafts() override { return EditorDraftStore::shared().drafts(); }
    // Queued ahead of the listing that follows it, so that listing no longer has it.
    void remove(const DocumentIdentity& identity) override { (void)EditorDraftStore::shared().remove(identity); }
    QString draftKey(const DocumentIdentity& identity) override { return identity.draftKey(); }
    QString locationDescription(const DocumentIdentity& identity) override { return identity.locationDescription(); }
    std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(Connection& connection, const QString& path) override {
        // The leading :: picks the free function; without it the name would find this method,
        // which would call itself.
        return ::makeRemoteDocumentBackend(connection, path);
    }
    // A draft's document opens in the tab's editor session; the session appends it.
    void open(EditorSessionModel& model, std::shared_ptr<DocumentBackend> source, int) override {
        if (auto* session = qobject_cast<EditorSession*>(&model)) session->open(std::move(source), -1);
    }
    void openLocalFile(EditorSessionModel& model, const QUrl& file) override {
        auto* session = qobject_cast<EditorSession*>(&model);
        if (!session) return;
        // The size decides whether a large file asks first; it is read off the GUI thread.
        const QString path = file.toLocalFile();
        const QPointer<EditorSession> weak(session);
        QtConcurrent::run([path]() -> qint64 {
            const QFileInfo info(path);
            // A missing file reports -1, which keeps it apart from an empty one with size 0.
            return info.exists() ? info.size() : -1;
        }).then(QCoreApplication::instance(), [weak, file](qint64 size) {
            // The tab may have closed while the size was being read; the file is then not opened.
            if (weak) weak->openLocalFile(std::make_shared<LocalDocumentBackend>(file), size);
        });
    }
};

}  // namespace

void installDraftStore() { DraftServices::install(std::make_shared<StoreDraftServices>()); }

QString installSource() { return AnalyticsService::installSource(); }

Launched run(LaunchServices& services) {
    Launched out;
    // analyticsActive below asks the same seam, so installing later would let the inactive default
    // decide for the whole launch.
    services.installAnalytics();
    out.delegate = services.createDelegate();
    services.ignoreSigpipe();
    services.beginStartupTrace();
    services.startCrashReporting();
    services.startAnalytics();
    services.recordFirstLaunchDate();
    services.mark(QStringLiteral("Telemetry"));
    const bool ephemeralRun = services.isEphemeralRun();
    const bool analytics = services.analyticsActive();
    if (analytics && !ephemeralRun) services.beginSessionMonitor();
    // Analytics off drops the event anyway; not sending it says so plainly.
    if (analytics)
        services.sendAnalytics(QStringLiteral("OrvelLaunched"), {{QStringLiteral("Install"), installSource()}});

    out.store = services.openStore();
    // Both pointers are borrowed from out.store and used unchecked, so any openStore must supply a
    // container. Returning out moves the owners, not the objects, so the addresses given to the
    // services stay valid.
    ModelContainer* container = out.store.container.get();
    ModelContext* context = container->mainContext();
    services.mark(QStringLiteral("Store"));
    services.publishContainer(container);
    services.pruneActivity(context);
    services.pruneAudit(context);
    services.updateDockBadge();

    out.ui = std::make_unique<UIState>();
    UIState& ui = *out.ui;
    ui.setIsCloudBacked(out.store.isMirrored);
    services.ensureDefaultWorkspace(context);
    ui.setStoreRecovery(out.store.recovery);
    if (out.store.isMirrored) {
        // Weak: a gone state has no tab open.
        QPointer<UIState> weak(&ui);
        services.installSyncObserver(container, [weak](const QUuid& id) {
            if (!weak) return false;
            for (Connection* c : weak->openConnections())
                if (c->id() == id) return true;
            return false;
        });
    }
    // A store that fell back to memory is thrown away at quit: samples installed there would be
    // marked installed while the real library never gets them.
    // A read-only library cannot take them either.
    const bool ephemeralStore =
        ephemeralRun || (out.store.recovery && (out.store.recovery->isEphemeral || out.store.recovery->isReadOnly));
    // The store test comes first, so shouldInstallSamples is not even asked for a store that
    // cannot keep them. With a read-only recovery, ephemeralStore is true and installSamples
    // false, yet the task below still starts and merges duplicates.
    const bool installSamples = !ephemeralStore && services.shouldInstallSamples(context);
    services.startSampleTask(container, installSamples);
    services.enforceDraftCeiling();
    CoreStartup::configureCore(OrvelPreferences::shared(), services.coreSetters());
    QPointer<UIState> draftsFor(&ui);
    services.listUnownedDrafts([draftsFor](const QList<EditorDraftSummary>& drafts) {
        // An empty listing leaves the pending drafts untouched.
        if (draftsFor && !drafts.isEmpty()) draftsFor->setPendingDrafts(drafts);
    });
    if (const auto session = services.loadSession()) services.restoreSession(ui, *session, context);
    // Restoring sets the selection from the saved state, so the repair has to follow it; it also
    // runs when no session was saved.
    services.repairSelection(ui, context);

    using Endpoint = LaunchServices::Endpoint;
    // Each endpoint is told its library before it starts, so it does not begin serving without
    // one.
    services.setEndpointContainer(Endpoint::controlSocket, container);
    services.startControlSocket();
    services.setEndpointContainer(Endpoint::remoteServer, container);
    services.stopRemoteServer();
    services.setEndpointContainer(Endpoint::mcp, container);
    services.startMCP();
    services.writeAgentAccessFile();
    services.pointAutomationAt(&ui);
    services.mark(QStringLiteral("Init"));
    return out;
}

void afterLaunch(LaunchServices& services) {
    services.updateDockBadge();
    // Keychain calls can wait on D-Bus; nobody waits for this one.
    if (auto upgrade = services.keychainUpgrade()) (void)QtConcurrent::run(std::move(upgrade));
}

// OrvelApp::run calls this from aboutToQuit, while the store and the UI state it launched still
// exist.
void terminate(LaunchServices& services) {
    services.stopControlSocket();
    services.stopMCP();
    services.endSession();
}

}  // namespace LaunchSequence
