#include "shell/ui/OrvelApp.h"

#include "automation/AgentAuditEntry.h"
#include "automation/AuditActivityRows.h"
#include "common/JournalWriter.h"
#include "common/OrvelPreferences.h"
#include "connect/AskedLogin.h"
#include "connect/CoreStartup.h"
#include "connect/EntraAuth.h"
#include "connect/InteractiveAuth.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/InteractiveAlert.h"
#include "connect/ui/LoginAlert.h"
#include "files/RemoteFileBackendEngine.h"
#include "library/Connection.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/SampleLibrary.h"
#include "library/Tag.h"
#include "library/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "security/KeychainStore.h"
#include "security/ui/GrantPanels.h"
#include "shell/SessionState.h"
#include "shell/UIState.h"
#include "shell/ui/ContentView.h"
#include "shell/ui/ViewRegistry.h"
#include "sidebar/ui/SidebarView.h"
#include "telemetry/ActivityEvent.h"
#include "telemetry/ui/WidgetSessionHost.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <memory>

namespace OrvelApp {

int run(QApplication& app) {
    // A closed peer must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("Orvel"));
    QApplication::setOrganizationDomain(QStringLiteral("varnholt.com"));
    QApplication::setQuitOnLastWindowClosed(true);
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();
    // The Activity window lists the automation audit log through the source registered here.
    AuditActivityRows::registerWithActivityFeed();
    // Connection tests: each area registers the engines of the kinds it owns.
    RemoteFileBackendEngine::registerEngines();
    // The window's first column.
    ViewRegistry::shared().registerView(ViewRegistry::View::sidebar, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return new SidebarView(c.ui, c.context);
    });

    // The store's schema is assembled from the areas that own its models; the library is then
    // opened once and kept until the loop ends.
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
    // One running app per library: a second launch says so and brings nothing up.
    const OrvelStore::InstanceLock instance = OrvelStore::lockLibrary();
    if (instance.heldElsewhere) {
        const QString message = OrvelStore::alreadyRunningMessage();
        std::fprintf(stderr, "%s\n", qPrintable(message));
        systemLog(QStringLiteral("Orvel: ") + message + QLatin1Char('.'));
        return 1;
    }
    if (!instance.error.isEmpty()) systemLog(QStringLiteral("Orvel: %1; going on without it.").arg(instance.error));
    const OrvelStore::OpenedStore library = openLibrary();
    // The sign-in alerts and panels, then the core's agent socket, keepalive and callbacks.
    EntraAuth::setPanel(&EntraSignInPresenter::shared());
    AskedLogin::setPresenter(&LoginAlertPresenter::shared());
    InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared());
    CoreStartup::configureCore();

    // The granted folders are loaded once the library is open; their panels are the widgets'.
    GrantPanels::registerWithStore();
    GrantedFoldersStore::shared();

    // The window's state, with the tabs and the selection of the last session.
    UIState ui;
    ui.setIsCloudBacked(library.isMirrored);
    ui.setStoreRecovery(library.recovery);
    restoreLastSession(ui, library.container->mainContext());

    // From here on the window saves every change of the selection with the tabs.
    ContentView window(ui, library.container->mainContext(), OrvelPreferences::shared().defaults());
    // The session monitor asks which window is in front through the widgets' host.
    auto sessionHost = std::make_shared<WidgetSessionHost>();
    sessionHost->setMainWindow(&window);
    SessionMonitorHost::install(sessionHost);
    window.show();
    return app.exec();
}

void restoreLastSession(UIState& ui, ModelContext* context) {
    if (const auto session = SessionState::load()) {
        ui.setSelection(session->selection);
        ui.restoreSession(*session, context->fetch<Connection>());
    }
    ui.repairSelection(context->fetch<Workspace>(), context->fetch<Connection>(), context->fetch<Tag>());
}

OrvelStore::OpenedStore openLibrary(std::function<void(const SampleLibrary::LaunchOutcome&)> samplesDone) {
    OrvelStore::OpenedStore library = OrvelStore::makeContainer();
    // Activity is recorded into the library's store; old events are pruned once now.
    ActivityEvent::startRecording(library.container.get());
    if (const auto error = OrvelStore::ensureDefaultWorkspace(library.container->mainContext()))
        qWarning("Orvel: the default workspace could not be saved: %s", qPrintable(error->description()));

    // The sample library: installed once on an untouched library (passwords stored on a
    // worker), duplicated samples merged at every launch. A store that fell back to memory is
    // thrown away at quit: installing there would store the passwords and mark the samples
    // installed while the real library never gets them.
    const bool ephemeral = OrvelStore::isEphemeralRun() || (library.recovery && library.recovery->isEphemeral);
    SampleLibrary::installAtLaunch(library.container.get(), ephemeral, OrvelPreferences::shared(), std::move(samplesDone));
    return library;
}

}  // namespace OrvelApp
