#include "window/OrvelApp.h"

#include "widgets/ui/SymbolCatalog.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/verbs/library/NotesPaneLink.h"
#include "automation/verbs/RequestVerbs.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/ui/WebEngineLoader.h"
#include "common/JournalWriter.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/merge/MergeWindow.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "editor/ui/RecoveredDocumentSheet.h"
#include "connect/ssh/AskedLogin.h"
#include "connect/credentials/EntraAuth.h"
#include "connect/ssh/InteractiveAuth.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/InteractiveAlert.h"
#include "connect/ui/LoginAlert.h"
#include "database/tab/DatabaseTabModel.h"
#include "database/QueryHistoryStore.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/DatabaseRailView.h"
#include "database/ui/ResultsPane.h"
#include "editor/document/DocumentTextLayout.h"
#include "editor/ui/FileTypeLanguage.h"
#include "files/browser/RemoteCompareService.h"
#include "files/ui/DualFileBrowser.h"
#include "library/records/Connection.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "security/ui/GrantPanels.h"
#include "shell/HelpLinks.h"
#include "shell/QuitSignals.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/UIState.h"
#include "shell/ui/SettingsWindow.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/ui/WidgetSessionHost.h"
#include "widgets/ui/DeferredStyleIcons.h"
#include "window/AreaRegistration.h"
#include "window/ConnectionEditorFactory.h"
#include "window/ContentView.h"
#include "window/menus/HelpCommands.h"
#include "shell/ui/WelcomeWindow.h"
#include "window/InstanceBeacon.h"
#include "window/LaunchSequence.h"
#include "window/menus/MainMenu.h"
#include "window/ViewRegistry.h"

#include <QApplication>
#include <QLocalServer>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <memory>

namespace OrvelApp {

namespace {
// The widgets' host as start-up wires it: the settings window through its locator, and the kind
// of the tab in front.
class AppSessionHost final : public WidgetSessionHost {
public:
    explicit AppSessionHost(UIState* ui) : ui_(ui) {}
    QWidget* settingsWindow() const override { return SettingsWindowLocator::settingsWindow(); }
    std::optional<QString> activeConnectionKind() const override {
        Connection* active = ui_ ? ui_->activeConnection() : nullptr;
        if (!active) return std::nullopt;
        return active->kindRaw();
    }

private:
    QPointer<UIState> ui_;
};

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
// The window's menu bar asks the session bus on the GUI thread whether a global menu runs; with no
// bus yet, connecting starts one (dbus-launch), which held the first window back. Connecting on a
// worker first lets that happen while the library opens; the menu bar then finds the connection.
void connectSessionBusEarly() {
    const QString platform = QGuiApplication::platformName();
    if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeMenuBar) || platform == QLatin1String("offscreen") ||
        platform == QLatin1String("minimal"))
        return;
    (void)QtConcurrent::run([] { (void)QDBusConnection::sessionBus().isConnected(); });
}

// The desktop's font configuration is parsed on a worker while the library opens, instead of on the
// GUI thread at the first window's first text. fontconfig's load is thread-safe, and Qt's first font
// use finds it loaded. Only once no setenv can run beside it: fontconfig reads the environment.
void readFontConfigurationEarly() {
    (void)QtConcurrent::run([] { (void)FcInit(); });
}

// The store's schema, assembled from the areas that own its models. Registering again puts the
// same models in place.
void registerStoreModels() {
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
}

// The preferences file is read (on a first launch also marked migrated, a write that waits for the
// disk) on a worker while the areas register; the first use on this thread waits for it. The
// suite is made to be first used from any thread.
void readPreferencesEarly() {
    (void)QtConcurrent::run([] { (void)appGroupDefaults(); });
}
}  // namespace

bool confirmQuit(const UIState* ui, QWidget* parent, const QuitCheck::Vetoes& vetoes) {
    if (!QuitCheck::windowsAgree(vetoes)) return false;
    if (!ui) return true;
    const QString text = QuitCheck::informativeText(ui->unsavedDocumentCount(), ui->runningTransferCount());
    if (text.isEmpty()) return true;
    QMessageBox alert(QMessageBox::Warning, QString::fromLatin1(QuitCheck::title),
                      QString::fromLatin1(QuitCheck::title), QMessageBox::NoButton, parent);
    alert.setObjectName(QStringLiteral("quitAlert"));
    alert.setInformativeText(text);
    QPushButton* cancel = alert.addButton(QString::fromLatin1(QuitCheck::cancelLabel), QMessageBox::RejectRole);
    QPushButton* quit = alert.addButton(QString::fromLatin1(QuitCheck::quitLabel), QMessageBox::DestructiveRole);
    alert.setDefaultButton(cancel);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == quit;
}

void registerAreas() {
    AreaRegistrar registrar(ViewRegistry::shared());
    // Lowest first, so that a seam is filled before the views that use it are made.
    registerSecurityArea(registrar);
    registerConnectArea(registrar);
    registerSSHArea(registrar);
    registerDatabaseArea(registrar);
    registerFilesArea(registrar);
    registerEditorArea(registrar);
    registerSCMArea(registrar);
    registerDynamoArea(registrar);
    registerSidebarArea(registrar);
    registerShellArea(registrar);
    registerAutomationArea(registrar);
    registerWindowArea(registrar);
}

int start(int argc, char** argv, const std::function<void(QApplication&)>& made) {
    // This thread is Qt's main thread, whichever Qt object the worker makes first.
    (void)QThread::currentThread();
    // The lock is held from the worker's start on: a SIGTERM or SIGINT after it quits through
    // the event loop like any other, and leaves no lock behind.
    QuitSignals::catchEarly();
    // Once the lock is this process's, the same worker checks the store file and brings it up to
    // date while the application object connects to the display.
    registerStoreModels();
    OrvelStore::lockLibraryAhead(OrvelStore::AheadStore::prepare);
    // No shared graphics context here: the hidden web page's engine makes it when it loads.
    QApplication app(argc, argv);
    // Before the first widget: the menu bar's overflow arrow would load every image plugin.
    DeferredStyleIcons::install();
    if (made) made(app);
    return run(app);
}

int run(QApplication& app) {
    LaunchServices services;
    return run(app, services);
}

int run(QApplication& app, LaunchServices& services) {
    // A SIGTERM right after the start (a library already on disk is no reason to wait) must
    // already find its handler.
    services.takeSignalsNow();
    // Drawn on a worker while the library opens; the windows get it before the first is shown.
    SymbolCatalog::drawApplicationIconAhead();
    QApplication::setApplicationName(QStringLiteral("Orvel"));
    QApplication::setOrganizationDomain(QStringLiteral("varnholt.com"));
    QApplication::setApplicationVersion(HelpLinks::version());
    // Quitting goes through the quit check; closing the main window asks it too.
    QApplication::setQuitOnLastWindowClosed(false);

    registerStoreModels();
    // One running app per library: a second launch brings the running app's window to the front
    // and ends; when that app cannot be asked, it says so in a dialog. The lock taken ahead at
    // the start, if any, is the one handed over here.
    const OrvelStore::InstanceLock instance = OrvelStore::lockLibrary();
    if (instance.heldElsewhere) {
        const QString message = OrvelStore::alreadyRunningMessage();
        systemLog(QStringLiteral("Orvel: ") + message + QLatin1Char('.'));
        if (InstanceBeacon::askToRaise(instance.beaconPath)) {
            std::fprintf(stderr, "%s; its window was brought to the front.\n", qPrintable(message));
            return 0;
        }
        std::fprintf(stderr, "%s\n", qPrintable(message));
        QApplication::setWindowIcon(SymbolCatalog::windowIcon());
        const std::unique_ptr<QMessageBox> dialog = InstanceBeacon::alreadyRunningDialog();
        // A session that ends sends SIGTERM: the dialog must not keep it waiting.
        const std::unique_ptr<QuitSignals> quitSignals = services.createDelegate();
        QObject::connect(quitSignals.get(), &QuitSignals::terminationRequested, dialog.get(), &QDialog::reject);
        dialog->exec();
        return 1;
    }
    if (!instance.error.isEmpty()) systemLog(QStringLiteral("Orvel: %1; going on without it.").arg(instance.error));
    // The web engine starts with the hidden page's first use; its traffic goes through the
    // filtering proxy, whose flags it must have by then. They go into the environment, so a
    // store attempt started ahead, which may read it, has ended first.
    OrvelStore::settlePreparation();
    if (!WebEngineLoader::prepareEngine())
        systemLog(
            QStringLiteral("Orvel: the hidden web page's address filter could not start; the page opens nothing."));
    // Only after the engine's flags are in the environment: the bus library reads it with getenv,
    // which a setenv on this thread could pull from under it. The store file is checked and
    // brought up to date beside the areas' registration and the launch's first steps.
    services.prepareStore();
    readPreferencesEarly();
    connectSessionBusEarly();
    readFontConfigurationEarly();
    registerAreas();

    Launched launched = LaunchSequence::run(services);
    UIState& ui = *launched.ui;
    ModelContainer* container = launched.store.container.get();
    ModelContext* context = container->mainContext();
    registerConnectionEditorSheet(ViewRegistry::shared(), context);
    // The window verbs reach the window's state through the center.
    UIAutomationCenter::shared().setUI(&ui);
    // Note verbs leave alone what the person is editing in a notes pane.
    NotesPaneLink::install(NotesPaneLink::overWindow(&ui));

    // The granted folders are loaded once the library is open; their panels are the widgets'.
    GrantPanels::registerWithStore();
    GrantedFoldersStore::shared();

    // From here on the window saves every change of the selection with the tabs.
    ContentView window(ui, context, OrvelPreferences::shared().defaults());
    // The session monitor asks which window is in front (the settings window through its
    // locator), and the kind of the tab in front.
    auto sessionHost = std::make_shared<AppSessionHost>(&ui);
    sessionHost->setMainWindow(&window);
    SessionMonitorHost::install(sessionHost);
    // The menus' settings seam: "Settings…" and "Keyboard Shortcuts…" open the settings window.
    SettingsWindow::install(context, &HelpCommands::pendingSettingsPane);
    HelpCommands::Services help;
    help.presentWelcome = &WelcomeWindow::present;
    MainMenu::install(window, ui, container, new HelpCommands(help, &window));

    QPointer<UIState> quitState(&ui);
    // The comparison windows ask about their unsaved edits once, then the merge windows about
    // theirs, before the documents and transfers.
    const QuitCheck::Vetoes windowVetoes{&CompareWindow::confirmQuitWithUnsavedComparisons, &MergeWindow::confirmQuit};
    auto* closeFilter = new MainWindowCloseFilter(&window);
    const auto requestQuit = [&window, quitState, closeFilter, windowVetoes] {
        if (closeFilter->quitting) return;
        if (!confirmQuit(quitState.data(), &window, windowVetoes)) return;
        closeFilter->quitting = true;
        // The quit closes every window; what they would ask was asked above.
        CompareWindow::closeWithoutAsking();
        MergeWindow::closeWithoutAsking();
        QCoreApplication::quit();
    };
    closeFilter->setRequest(requestQuit);
    window.installEventFilter(closeFilter);
    // Logout asks the same when the session manager lets it; Cancel keeps the session.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window, quitState, windowVetoes](QSessionManager& manager) {
                         if (!manager.allowsInteraction()) return;
                         const bool quit = confirmQuit(quitState.data(), &window, windowVetoes);
                         if (quit) {
                             CompareWindow::closeWithoutAsking();
                             MergeWindow::closeWithoutAsking();
                         }
                         manager.release();
                         if (!quit) manager.cancel();
                     });
    // SIGTERM and SIGINT quit without asking: the window lets its close through before the quit
    // closes it (a signal during the launch waits in the pipe until the loop runs).
    QObject::connect(launched.delegate.get(), &QuitSignals::terminationRequested, closeFilter, [closeFilter] {
        closeFilter->quitting = true;
        CompareWindow::closeWithoutAsking();
        MergeWindow::closeWithoutAsking();
        QCoreApplication::quit();
    });
    const QMetaObject::Connection termination = QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                                                                 [&services] { LaunchSequence::terminate(services); });

    // A request filed by automation asks for the person's attention through the main window.
    RequestVerbs::registerAttention([target = QPointer<QWidget>(&window)] {
        if (target) QApplication::alert(target);
    });
    // The main window is made before the application gets its icon: made with an icon in place,
    // the X window would be handed every size of it twice before it is mapped.
    (void)window.winId();
    QApplication::setWindowIcon(SymbolCatalog::windowIcon());
    // Started by the command-line tool for an agent: no windowless mode here, so minimised.
    if (app.arguments().contains(QStringLiteral("--background")))
        window.showMinimized();
    else
        window.show();
    // A later launch on this library raises this window.
    const std::unique_ptr<QLocalServer> beacon =
        instance.file ? InstanceBeacon::listen(&window, instance.beaconPath) : nullptr;
    if (instance.file && !beacon) systemLog(QStringLiteral("Orvel: a second launch cannot reach this window."));
    QTimer::singleShot(0, &window, [&services] { LaunchSequence::afterLaunch(services); });
    const int status = app.exec();
    RequestVerbs::registerAttention({});
    QObject::disconnect(termination);
    return status;
}

}  // namespace OrvelApp
