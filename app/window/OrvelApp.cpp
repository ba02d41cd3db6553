#include "window/OrvelApp.h"

#include "automation/AgentAuditEntry.h"
#include "automation/AuditActivityRows.h"
#include "automation/AutomationRequestCenter.h"
#include "automation/ClientGate.h"
#include "automation/GrantTable.h"
#include "automation/LibraryVerbs.h"
#include "automation/RequestVerbs.h"
#include "automation/RequestApprovals.h"
#include "automation/TrustRequestCenter.h"
#include "automation/UIAutomationCenter.h"
#include "automation/ui/ApprovalPrompt.h"
#include "automation/ui/AutomationLogView.h"
#include "automation/ui/AutomationRequestsView.h"
#include "automation/ui/WebSession.h"
#include "common/JournalWriter.h"
#include "compare/RemoteCompare.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/MergeWindow.h"
#include "compare/ui/SideBySideDiffView.h"
#include "documents/ui/RecoveredDocumentSheet.h"
#include "common/OrvelPreferences.h"
#include "connect/AskedLogin.h"
#include "connect/EntraAuth.h"
#include "connect/InteractiveAuth.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/InteractiveAlert.h"
#include "connect/ui/LoginAlert.h"
#include "database/DatabaseTabModel.h"
#include "database/QueryHistoryStore.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/DatabaseRailView.h"
#include "database/ui/ResultsPane.h"
#include "documents/DocumentTextLayout.h"
#include "editor/ui/FileTypeLanguage.h"
#include "files/RemoteCompareService.h"
#include "files/ui/DualFileBrowser.h"
#include "library/Connection.h"
#include "library/Credential.h"
#include "library/LibrarySchema.h"
#include "library/OrvelStore.h"
#include "library/Workspace.h"
#include "library/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/GrantPanels.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "shell/ConnectionTestEngines.h"
#include "shell/DocumentGeometryReaders.h"
#include "shell/HelpLinks.h"
#include "shell/QuitSignals.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/ui/SettingsWindow.h"
#include "window/SettingsPaneViews.h"
#include "shell/ShortcutStore.h"
#include "shell/UIState.h"
#include "automation/NotesPaneLink.h"
#include "window/ConnectionEditorFactory.h"
#include "window/InstanceBeacon.h"
#include "window/ContentView.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/WorkspaceFilesPane.h"
#include "window/DatabaseChooserFactory.h"
#include "window/EditorCommands.h"
#include "window/EditorViewRegistration.h"
#include "window/HelpCommands.h"
#include "window/LaunchSequence.h"
#include "window/MainMenu.h"
#include "window/ViewRegistry.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/ListMenus.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/SidebarActions.h"
#include "sidebar/ui/SidebarView.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/ui/SSHTerminalView.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitRepositoryView.h"
#include "ssh/ui/TunnelsView.h"
#include "telemetry/ActivityEvent.h"
#include "telemetry/ui/WidgetSessionHost.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QApplication>
#include <QLocalServer>
#include <QPlainTextDocumentLayout>
#include <QTextDocument>
#include <QCloseEvent>
#include <QFutureWatcher>
#include <QPromise>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>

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
// The file browser's comparison of a local item with a remote one: the remote item is downloaded
// into the scratch folder and the pair opens in a comparison window; a failure goes back to the
// panel as its text.
class SnapshotCompareService : public RemoteCompareService {
public:
    QFuture<std::optional<QString>> compare(const RemoteCompareRequest& request) override {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        const QFuture<std::optional<QString>> answer = promise->future();
        auto* watcher = new QFutureWatcher<RemoteCompare::SnapshotResult>(qApp);
        QObject::connect(watcher, &QFutureWatcher<RemoteCompare::SnapshotResult>::finished, qApp, [watcher, promise] {
            const QFuture<RemoteCompare::SnapshotResult> done = watcher->future();
            watcher->deleteLater();
            std::optional<QString> failure = QStringLiteral("The remote item could not be compared.");
            if (done.resultCount() > 0) {
                const RemoteCompare::SnapshotResult result = done.result();
                if (const auto* session = std::get_if<CompareSession>(&result)) {
                    CompareWindow::openCompareWindow(*session);
                    failure.reset();
                } else {
                    failure = std::get<RemoteCompare::Failure>(result).message;
                }
            }
            promise->addResult(failure);
            promise->finish();
        });
        // The label names the server's path, shown in the window's title and sides bar.
        watcher->setFuture(RemoteCompare::snapshot(request.localURL, request.backend, request.request, request.remotePath,
                                                   InteractiveAuth::shownText(request.displayLabel), request.isFolder));
        return answer;
    }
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

void registerAreas() {
    // The settings window's Shortcuts and Automation panes are the window's own views.
    registerSettingsPaneViews();
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();
    // The library merge hands a merged-away connection's query history to the one that stays;
    // the move runs on the history store's own queue and is not awaited.
    QueryHistoryStore::registerWithLibraryMerge();
    // The Activity window lists the automation audit log through the source registered here.
    AuditActivityRows::registerWithActivityFeed();
    // File-browser panels publish to and take requests from the automation center.
    BrowserAutomation::install(&UIAutomationCenter::shared());
    // Approvals' grants: the library's exec and write checks ask the table registered here.
    GrantTable::registerAtStartUp();
    // The waiting count adds the pending approval requests to the pending trust requests.
    RequestApprovals::registerWaitingCount();
    // The web verbs drive the one hidden web page, made on first use.
    WebPage::registerShared([]() -> WebPage* { return &WebSession::shared(); });
    // workspace.create accepts the icon names the symbol catalogue can draw.
    LibraryVerbs::registerSymbolCheck([](const QString& name) { return SymbolCatalog::contains(name); });
    // Control-socket clients without a saved decision are asked through this prompt.
    ClientGate::registerPrompter(std::make_shared<ApprovalPrompt>());
    // Connection tests: each area registers the engines of the kinds it owns.
    registerConnectionTestEngines();
    // File icons name a file's language as the editor detects it.
    installFileTypeLanguageDetection();
    // Spatial bytes opened in the editor are read by the database's geometry readers.
    installDocumentGeometryReaders();
    // The recovered-edits comparison shows its rows in the side-by-side diff view.
    RecoveredEditsDiffSheet::installSideBySideView([](const QList<AlignedRow>& rows) -> QWidget* {
        SideBySideContent content;
        content.columns = renderSideBySide(rows, std::nullopt);
        return new SideBySideDiffView(content);
    });
    // Documents' text is laid out as the editor views' plain text.
    DocumentTextLayout::registerMaker(
        [](QTextDocument* document) -> QAbstractTextDocumentLayout* { return new QPlainTextDocumentLayout(document); });
    // Documents opened from a database tab show in the editor pane, under their tab strip.
    registerEditorViews();
    // A workspace's "Manage Secrets…" opens its secrets sheet over the workspace's own store.
    {
        SidebarSheets sheets = SidebarSheets::registered();
        sheets.secrets = [](Workspace* workspace, QWidget* parent) -> QDialog* {
            return workspace ? new WorkspaceSecretsSheet(workspace->modelContext(), workspace, parent) : nullptr;
        };
        SidebarSheets::registerSheets(std::move(sheets));
    }
    // The window's first column.
    ViewRegistry::shared().registerView(ViewRegistry::View::sidebar, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return SidebarCommands::makeSidebar(c.ui, c.context);
    });
    // The column beside it, with its menus, New menu, banners, footer and empty views.
    ViewRegistry::shared().registerView(ViewRegistry::View::connectionList, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        ConnectionListSlots slots;
        ListMenus::install(slots);
        slots.credentialEditor = [context = c.context](QWidget* parent, Credential* editing, Workspace* initial) -> QDialog* {
            return new CredentialEditorSheet(context, editing, initial, {}, parent);
        };
        slots.secretEditor = [context = c.context](QWidget* parent, WorkspaceSecret* secret) -> QDialog* {
            return new WorkspaceSecretEditor(context, nullptr, secret, false, parent);
        };
        slots.secretRow = [](WorkspaceSecret* secret) -> QWidget* { return new WorkspaceSecretRow(secret); };
        // A workspace's Files pane, over the project files model the window's state keeps for it.
        slots.filesPane = [ui = c.ui, context = c.context, suite = c.suite](Workspace* workspace,
                                                                           const QString& searchText) -> QWidget* {
            auto* model = workspace && ui ? qobject_cast<ProjectFilesModel*>(ui->projectFilesModel(workspace->id())) : nullptr;
            if (!model) return nullptr;
            return new WorkspaceFilesPane(workspace, model, context, suite ? *suite : OrvelPreferences::shared().defaults(),
                                          searchText, ui);
        };
        // The same pane takes each new search text, so its model stays active and its search debounced.
        slots.filesPaneSearchText = [](QWidget* pane, const QString& searchText) {
            if (auto* files = qobject_cast<WorkspaceFilesPane*>(pane)) files->setSearchText(searchText);
        };
        return new ConnectionListView(c.ui, c.context, slots);
    });
    // A database tab's rail: its search field over its schema tree or search results.
    ViewRegistry::shared().registerView(ViewRegistry::View::databaseRail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return new DatabaseRailView(qobject_cast<DatabaseTabModel*>(c.model));
    });
    registerDatabaseTypeChooser(ViewRegistry::shared());
    ViewRegistry::shared().registerWorkspaceEditor(
        [](QWidget* parent, UIState&, ModelContext* context, Workspace* editing, std::function<void(Workspace*)> onCreate) {
            return new WorkspaceEditorSheet(context, editing, std::move(onCreate), parent);
        });
    // An SSH tab: its terminal, over the model the window's state keeps for the connection.
    ViewRegistry::shared().registerView(ViewRegistry::View::sshTerminal, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<SSHTerminalModel*>(c.model);
        return model ? new SSHTerminalView(model) : nullptr;
    });
    // A git tab: its repository view, over the model the window's state keeps for the connection.
    ViewRegistry::shared().registerView(ViewRegistry::View::gitRepository, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<GitTabModel*>(c.model);
        return model ? new GitRepositoryView(model) : nullptr;
    });
    // Home › SSH Tunnels.
    ViewRegistry::shared().registerView(ViewRegistry::View::tunnels, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new TunnelsView(c.context) : nullptr;
    });
    // Home › Automation Log.
    ViewRegistry::shared().registerView(ViewRegistry::View::automationLog, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new AutomationLogView(c.context) : nullptr;
    });
    // Home › Automation Requests, over the shared request and trust queues.
    ViewRegistry::shared().registerView(ViewRegistry::View::automationRequests, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new AutomationRequestsView(c.context, AutomationRequestCenter::shared(), TrustRequestCenter::shared())
                         : nullptr;
    });
    // The right-hand side of a database tab.
    ViewRegistry::shared().registerView(ViewRegistry::View::databaseDetail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = dynamic_cast<DatabaseTabModel*>(c.model);
        return model && c.ui ? new DatabaseDetailView(*model, *c.ui) : nullptr;
    });
    // A file-store tab: its documents over the local and remote panels and the transfer drawer.
    ViewRegistry::shared().registerView(ViewRegistry::View::fileBrowser, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.ui && c.connection && c.suite ? new DualFileBrowser(*c.connection, *c.ui, *c.suite) : nullptr;
    });
    // The results pane's buttons take their keys from the shortcut store.
    ResultsPane::setShortcutLookup([](const QString& action) -> std::optional<QKeySequence> {
        const std::optional<ShortcutAction> known = ShortcutActions::fromRawValue(action);
        return known ? ShortcutStore::keyEquivalent(ShortcutStore::shared().shortcut(*known)) : std::nullopt;
    });
    LaunchSequence::installDraftStore();
    // The file browser compares a local item with a downloaded copy of the remote one.
    RemoteCompareService::install(std::make_shared<SnapshotCompareService>());
    // The File menu's comparison entries open comparison windows.
    EditorCloseCommands::registerCompareActions({&CompareWindow::compareFilesOrFolders,
                                                 &CompareWindow::compareClipboardWithFile,
                                                 &CompareWindow::newTextComparison});
    // Comparison leftovers that a crash or a forced quit left behind go once they are old enough.
    ContentView::registerStartSteps(
        {[](int maxAgeSeconds) { CompareEngine::purgeTemporaryCopies(maxAgeSeconds); }, nullptr});
    // The sign-in alerts and panels the core's callbacks reach.
    EntraAuth::setPanel(&EntraSignInPresenter::shared());
    AskedLogin::setPresenter(&LoginAlertPresenter::shared());
    InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared());
}

int run(QApplication& app) {
    LaunchServices services;
    return run(app, services);
}

int run(QApplication& app, LaunchServices& services) {
    // A SIGTERM right after the start (a library already on disk is no reason to wait) must
    // already find its handler.
    services.takeSignalsNow();
    QApplication::setApplicationName(QStringLiteral("Orvel"));
    QApplication::setOrganizationDomain(QStringLiteral("varnholt.com"));
    QApplication::setApplicationVersion(HelpLinks::version());
    // Quitting goes through the quit check; closing the main window asks it too.
    QApplication::setQuitOnLastWindowClosed(false);
    registerAreas();

    // The store's schema is assembled from the areas that own its models.
    SchemaRegistry& models = SchemaRegistry::shared();
    OrvelSchemaV1::registerLibraryModels(models);
    AgentAuditEntry::registerModel(models);
    ActivityEvent::registerModel(models);
    // One running app per library: a second launch brings the running app's window to the front
    // and ends; when that app cannot be asked, it says so in a dialog.
    const OrvelStore::InstanceLock instance = OrvelStore::lockLibrary();
    if (instance.heldElsewhere) {
        const QString message = OrvelStore::alreadyRunningMessage();
        systemLog(QStringLiteral("Orvel: ") + message + QLatin1Char('.'));
        if (InstanceBeacon::askToRaise(instance.beaconPath)) {
            std::fprintf(stderr, "%s; its window was brought to the front.\n", qPrintable(message));
            return 0;
        }
        std::fprintf(stderr, "%s\n", qPrintable(message));
        const std::unique_ptr<QMessageBox> dialog = InstanceBeacon::alreadyRunningDialog();
        // A session that ends sends SIGTERM: the dialog must not keep it waiting.
        const std::unique_ptr<QuitSignals> quitSignals = services.createDelegate();
        QObject::connect(quitSignals.get(), &QuitSignals::terminationRequested, dialog.get(), &QDialog::reject);
        dialog->exec();
        return 1;
    }
    if (!instance.error.isEmpty()) systemLog(QStringLiteral("Orvel: %1; going on without it.").arg(instance.error));
    // The web engine starts with the hidden page's first use; its traffic goes through the
    // filtering proxy, whose flags it must have by then.
    if (!WebSession::prepareEngine()) systemLog(QStringLiteral("Orvel: the hidden web page's address filter could not start; the page opens nothing."));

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
    auto sessionHost = std::make_shared<WidgetSessionHost>();
    sessionHost->setMainWindow(&window);
    sessionHost->setSettingsWindowLocator(&SettingsWindowLocator::settingsWindow);
    QPointer<UIState> kindState(&ui);
    sessionHost->setActiveConnectionKind([kindState]() -> std::optional<QString> {
        Connection* active = kindState ? kindState->activeConnection() : nullptr;
        if (!active) return std::nullopt;
        return active->kindRaw();
    });
    SessionMonitorHost::install(sessionHost);
    // The menus' settings seam: "Settings…" and "Keyboard Shortcuts…" open the settings window.
    SettingsWindow::install(context, &HelpCommands::pendingSettingsPane);
    MainMenu::install(window, ui, container, new HelpCommands({}, &window));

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
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window, quitState, windowVetoes](QSessionManager& manager) {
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
    const QMetaObject::Connection termination =
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&services] { LaunchSequence::terminate(services); });

    // A request filed by automation asks for the person's attention through the main window.
    RequestVerbs::registerAttention([target = QPointer<QWidget>(&window)] {
        if (target) QApplication::alert(target);
    });
    // Started by the command-line tool for an agent: no windowless mode here, so minimised.
    if (app.arguments().contains(QStringLiteral("--background"))) window.showMinimized();
    else window.show();
    // A later launch on this library raises this window.
    const std::unique_ptr<QLocalServer> beacon = instance.file ? InstanceBeacon::listen(&window, instance.beaconPath) : nullptr;
    if (instance.file && !beacon) systemLog(QStringLiteral("Orvel: a second launch cannot reach this window."));
    QTimer::singleShot(0, &window, [&services] { LaunchSequence::afterLaunch(services); });
    const int status = app.exec();
    RequestVerbs::registerAttention({});
    QObject::disconnect(termination);
    return status;
}

}  // namespace OrvelApp
