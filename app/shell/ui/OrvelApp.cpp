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
#include "shell/AgentAccessFile.h"
#include "shell/ConnectionTestEngines.h"
#include "shell/HelpLinks.h"
#include "shell/QuitSignals.h"
#include "shell/SessionState.h"
#include "shell/UIState.h"
#include "shell/ui/ContentView.h"
#include "shell/ui/HelpCommands.h"
#include "shell/ui/MainMenu.h"
#include "shell/ui/ViewRegistry.h"
#include "sidebar/ui/SidebarView.h"
#include "telemetry/ActivityEvent.h"
#include "telemetry/SessionMonitor.h"
#include "telemetry/ui/WidgetSessionHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>

#include <csignal>
#include <cstdio>
#include <memory>

namespace OrvelApp {

namespace {
// Closing the main window is a quit request: the menu bar lives in it, so the app without it
// could not be reached.
class MainWindowCloseFilter : public QObject {
public:
    using QObject::QObject;
    void setRequest(std::function<void()> requestQuit) { requestQuit_ = std::move(requestQuit); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || quitting) return QObject::eventFilter(watched, event);
        event->ignore();
        if (requestQuit_) requestQuit_();
        return true;
    }
    bool quitting = false;

private:
    std::function<void()> requestQuit_;
};
}  // namespace

bool confirmQuit(const UIState* ui, QWidget* parent, const QuitCheck::Vetoes& vetoes) {
    if (!QuitCheck::windowsAgree(vetoes)) return false;
    if (!ui) return true;
    const QString text = QuitCheck::informativeText(ui->unsavedDocumentCount(), ui->runningTransferCount());
    if (text.isEmpty()) return true;
    QMessageBox alert(QMessageBox::Warning, QString::fromLatin1(QuitCheck::title), QString::fromLatin1(QuitCheck::title),
                      QMessageBox::NoButton, parent);
    alert.setObjectName(QStringLiteral("quitAlert"));
    alert.setInformativeText(text);
    QPushButton* cancel = alert.addButton(QString::fromLatin1(QuitCheck::cancelLabel), QMessageBox::RejectRole);
    QPushButton* quit = alert.addButton(QString::fromLatin1(QuitCheck::quitLabel), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == quit;
}

int run(QApplication& app) {
    // A closed peer must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT quit without asking, also when they come during start-up (the loop
    // picks them up as soon as it runs).
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::terminationRequested, &app, [] { QCoreApplication::quit(); });
    QApplication::setApplicationName(QStringLiteral("Orvel"));
    QApplication::setOrganizationDomain(QStringLiteral("varnholt.com"));
    QApplication::setApplicationVersion(HelpLinks::version());
    // Quitting goes through the quit check; closing the main window asks it too.
    QApplication::setQuitOnLastWindowClosed(false);
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();
    // The Activity window lists the automation audit log through the source registered here.
    AuditActivityRows::registerWithActivityFeed();
    // Connection tests: each area registers the engines of the kinds it owns.
    registerConnectionTestEngines();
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
    AgentAccessFile::writeAtLaunch(OrvelPreferences::shared().defaults());

    // From here on the window saves every change of the selection with the tabs.
    ContentView window(ui, library.container->mainContext(), OrvelPreferences::shared().defaults());
    // The session monitor asks which window is in front through the widgets' host.
    auto sessionHost = std::make_shared<WidgetSessionHost>();
    sessionHost->setMainWindow(&window);
    SessionMonitorHost::install(sessionHost);
    // View, Window and Help beside the window's File menu.
    MainMenu::install(window, ui, library.container.get(), new HelpCommands({}, &window));

    QPointer<UIState> quitState(&ui);
    auto* closeFilter = new MainWindowCloseFilter(&window);
    const auto requestQuit = [&window, quitState, closeFilter] {
        if (closeFilter->quitting) return;
        if (!confirmQuit(quitState.data(), &window)) return;
        closeFilter->quitting = true;
        QCoreApplication::quit();
    };
    closeFilter->setRequest(requestQuit);
    window.installEventFilter(closeFilter);
    // Logout asks the same when the session manager lets it; Cancel keeps the session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window, quitState](QSessionManager& manager) {
        if (!manager.allowsInteraction()) return;
        const bool quit = confirmQuit(quitState.data(), &window);
        manager.release();
        if (!quit) manager.cancel();
    });
    QObject::connect(&quitSignals, &QuitSignals::terminationRequested, closeFilter, [closeFilter] { closeFilter->quitting = true; });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { SessionMonitor::shared().end(); });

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
