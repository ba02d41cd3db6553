// Start-up's own registration, as OrvelApp::run makes it: every page, rail and tab model is the
// real one, except those on the short list of stand-ins whose areas are still to come. An area
// that builds its view takes its entry off the list, so a view built and left unregistered fails
// here.

#include "../library/store_support.h"
#include "automation/endpoints/CLISocketController.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/PanelFolderPolicy.h"
#include "window/WindowInspection.h"
#include "window/WindowOpening.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/web/WebPage.h"
#include "automation/ui/log/AutomationLogView.h"
#include "automation/ui/AutomationRequestsView.h"
#include "automation/ui/ServerPane.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "editor/ui/RecoveredDocumentSheet.h"
#include "database/session/SqlValueDocumentBackend.h"
#include "dynamo/ui/DynamoDBRailView.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "files/ui/DualFileBrowser.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Workspace.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/WorkspaceCredentialRow.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "widgets/ui/EditorSheetChrome.h"
#include "workspace/ui/WorkspaceScanSheet.h"
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/WorkspaceSecret.h"
#include "connect/credentials/CredentialEditorModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "shell/TabModels.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsWindow.h"
#include "shell/UIState.h"
#include "window/ContentView.h"
#include "window/LaunchSequence.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/WorkspaceNotesModel.h"
#include "workspace/ui/NotesEditorDialogs.h"
#include "workspace/ui/WorkspaceFilesPane.h"
#include "workspace/ui/WorkspaceNotesPane.h"
#include "sidebar/ui/WorkspacePaneBar.h"
#include "library/records/SidebarItem.h"
#include "scm/GitTabModel.h"
#include "scm/SVNTabModel.h"
#include "scm/ui/GitRepositoryView.h"
#include "scm/ui/SVNWorkingCopyView.h"
#include "ssh/ui/SSHTerminalView.h"
#include "ssh/ui/TunnelsView.h"
#include "widgets/ui/pickers/FileTypeIcon.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "widgets/ui/SymbolCatalog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QPlainTextDocumentLayout>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/time.h>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

namespace app_registration_test {

using View = ViewRegistry::View;

// Pages and rails still shown as stand-ins: their areas come later.
const QList<View> awaitedViews = {};
// The same for the models behind tabs and panes, by the table's entry names.
const QStringList awaitedModels = {};

class AppRegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    void SetUp() override {
        container = storetest::open(storetest::tempStorePath(QStringLiteral("app-registration")));
        context = container->mainContext();
    }

    Connection* connection(ConnectionKind kind) {
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("probe"), QString(), kind, false, QString(),
                                 nullptr, nullptr);
        c->setParent(&owner);
        return c;
    }

    // What the detail area and the rail hand the registry for the view: the state, the store, and
    // for a tab's view a connection of its kind with the model the state keeps for it.
    ViewRegistry::ViewContext contextFor(View view) {
        ViewRegistry::ViewContext c;
        c.ui = &ui;
        c.context = context;
        c.suite = &suite;
        const auto tab = [&](ConnectionKind kind, TabModel* (UIState::*model)(Connection&)) {
            c.connection = connection(kind);
            c.model = (ui.*model)(*c.connection);
        };
        switch (view) {
        case View::databaseDetail:
        case View::databaseRail:
            tab(ConnectionKind::sqlite, &UIState::databaseModel);
            break;
        case View::dynamoDetail:
        case View::dynamoRail:
            tab(ConnectionKind::dynamodb, &UIState::dynamoModel);
            break;
        case View::gitRepository:
            tab(ConnectionKind::gitRepository, &UIState::gitModel);
            break;
        case View::svnWorkingCopy:
            tab(ConnectionKind::svnWorkingCopy, &UIState::svnModel);
            break;
        case View::sshTerminal:
            tab(ConnectionKind::ssh, &UIState::terminalModel);
            break;
        case View::fileBrowser:
            c.connection = connection(ConnectionKind::sftp);
            c.model = ui.fileBrowserModel(*c.connection);
            break;
        default:
            break;
        }
        return c;
    }

    // The New Workspace sheet that start-up's registration makes, over a window of 1200 by 800.
    WorkspaceEditorSheet* newWorkspaceSheet() {
        sheetWindow = std::make_unique<QWidget>();
        sheetWindow->resize(1200, 800);
        sheetWindow->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheetWindow.get()));
        openedSheet.reset(ViewRegistry::shared().makeWorkspaceEditor(sheetWindow.get(), ui, context, nullptr, {}));
        return qobject_cast<WorkspaceEditorSheet*>(openedSheet.get());
    }

    QObject owner;
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    UIState ui;
    std::unique_ptr<QWidget> sheetWindow;
    std::unique_ptr<QDialog> openedSheet;
    QTemporaryDir suiteDir;
    DefaultsSuite suite{suiteDir.filePath(QStringLiteral("app-group.json"))};
};

TEST_F(AppRegistrationTest, EveryViewIsRealUnlessItsAreaIsStillToCome) {
    for (int i = 0; i <= int(View::automationRequests); ++i) {
        const auto view = View(i);
        SCOPED_TRACE(ViewRegistry::viewName(view).toStdString());
        std::unique_ptr<QWidget> made(ViewRegistry::shared().makeView(view, contextFor(view)));
        ASSERT_TRUE(made);
        EXPECT_EQ(ViewRegistry::isStandIn(made.get()), awaitedViews.contains(view));
    }
    // The two SSH pages are the area's own views.
    std::unique_ptr<QWidget> terminal(
        ViewRegistry::shared().makeView(View::sshTerminal, contextFor(View::sshTerminal)));
    auto* shown = qobject_cast<SSHTerminalView*>(terminal.get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(static_cast<TabModel*>(shown->model()), ui.terminalModel(*shown->model()->connection()));
    // A git tab's page is the area's repository view over the model the state keeps.
    std::unique_ptr<QWidget> git(ViewRegistry::shared().makeView(View::gitRepository, contextFor(View::gitRepository)));
    auto* repository = qobject_cast<GitRepositoryView*>(git.get());
    ASSERT_TRUE(repository);
    EXPECT_EQ(static_cast<TabModel*>(repository->model()), ui.gitModel(*repository->model()->connection()));
    // A working-copy tab's page is the area's view over the model the state keeps.
    std::unique_ptr<QWidget> svn(
        ViewRegistry::shared().makeView(View::svnWorkingCopy, contextFor(View::svnWorkingCopy)));
    auto* workingCopy = qobject_cast<SVNWorkingCopyView*>(svn.get());
    ASSERT_TRUE(workingCopy);
    EXPECT_EQ(static_cast<TabModel*>(workingCopy->model()), ui.svnModel(*workingCopy->model()->connection()));
    // A DynamoDB tab's rail is the area's rail view.
    std::unique_ptr<QWidget> dynamoRail(
        ViewRegistry::shared().makeView(View::dynamoRail, contextFor(View::dynamoRail)));
    EXPECT_TRUE(qobject_cast<DynamoDBRailView*>(dynamoRail.get()));
    std::unique_ptr<QWidget> tunnels(ViewRegistry::shared().makeView(View::tunnels, contextFor(View::tunnels)));
    EXPECT_TRUE(qobject_cast<TunnelsView*>(tunnels.get()));
    std::unique_ptr<QWidget> log(ViewRegistry::shared().makeView(View::automationLog, contextFor(View::automationLog)));
    EXPECT_TRUE(qobject_cast<AutomationLogView*>(log.get()));
    std::unique_ptr<QWidget> requests(
        ViewRegistry::shared().makeView(View::automationRequests, contextFor(View::automationRequests)));
    EXPECT_TRUE(qobject_cast<AutomationRequestsView*>(requests.get()));
    // A file-store tab: the browser over the model the state keeps for its connection.
    const ViewRegistry::ViewContext files = contextFor(View::fileBrowser);
    std::unique_ptr<QWidget> browser(ViewRegistry::shared().makeView(View::fileBrowser, files));
    auto* dual = qobject_cast<DualFileBrowser*>(browser.get());
    ASSERT_TRUE(dual);
    EXPECT_EQ(static_cast<TabModel*>(dual->model()), files.model);
    EXPECT_TRUE(dual->documentStrip()->inherits("DocumentTabStrip"));
}

// The grants approvals give reach the library's checks through the table start-up registers, and
// a day grant lands in the app-group suite for the next launch.
TEST_F(AppRegistrationTest, StartUpRegistersTheSavedGrantsTable) {
    const auto table = GrantTable::registered();
    ASSERT_TRUE(table);
    const QUuid connection = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_FALSE(isAutomationExecAllowed(connection, now));
    table->grant(TemporaryGrants::Scope::exec(connection), GrantSpan::oneDay, QStringLiteral("run"));
    EXPECT_TRUE(isAutomationExecAllowed(connection, now));
    table->waitForSaves();
    EXPECT_TRUE(DefaultsSuite(DefaultsFiles::appGroupSuite()).hasStoredValue(GrantTable::savedKey));
    // Registering again keeps the table and its grants.
    OrvelApp::registerAreas();
    EXPECT_EQ(GrantTable::registered(), table);
    TemporaryGrants::end(TemporaryGrants::Scope::exec(connection));
    EXPECT_FALSE(isAutomationExecAllowed(connection, now));
}

// The web verbs reach the one hidden page that start-up registers; it is made once and kept.
// The launch's endpoint hooks reach the real controllers: each gets the library, starts only
// while its switch is on, and stops at quit.
TEST_F(AppRegistrationTest, TheEndpointHooksDriveTheRealControllers) {
    using Endpoint = LaunchServices::Endpoint;
    LaunchServices services;
    services.setEndpointContainer(Endpoint::controlSocket, container.get());
    services.setEndpointContainer(Endpoint::mcp, container.get());
    EXPECT_EQ(CLISocketController::shared().container(), container.get());
    EXPECT_EQ(MCPController::shared().container(), container.get());
    services.startControlSocket();
    services.startMCP();
    EXPECT_EQ(CLISocketController::shared().status(), QStringLiteral("Stopped"));
    EXPECT_EQ(MCPController::shared().status(), QStringLiteral("Stopped"));

    MCPSettings::shared().setEnabled(true);
    services.startMCP();
    EXPECT_EQ(MCPController::shared().status(), QStringLiteral("Starting"));
    services.stopMCP();
    services.stopControlSocket();
    EXPECT_EQ(MCPController::shared().status(), QStringLiteral("Stopped"));
    EXPECT_EQ(CLISocketController::shared().status(), QStringLiteral("Stopped"));
    MCPSettings::shared().setEnabled(false);
    services.setEndpointContainer(Endpoint::controlSocket, nullptr);
    services.setEndpointContainer(Endpoint::mcp, nullptr);
}

TEST_F(AppRegistrationTest, TheWebVerbsReachTheOneHiddenPage) {
    WebPage* page = WebPage::shared();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(WebPage::shared(), page);
    EXPECT_EQ(page->currentUrl(), QString());
}

// File-browser panels publish to the automation center start-up installed.
TEST_F(AppRegistrationTest, BrowserPublicationsLandInTheAutomationCenter) {
    EXPECT_EQ(&BrowserAutomation::shared(), &UIAutomationCenter::shared());
    const QUuid id = QUuid::createUuid();
    LocalBrowserSnapshot shown;
    shown.directory = QStringLiteral("/home/u");
    BrowserAutomation::shared().setLocalSnapshot(id, shown);
    EXPECT_EQ(UIAutomationCenter::shared().localBrowsers.value(id), shown);
    BrowserAutomation::shared().removeLocalSnapshot(id);
}

// The local panels ask automation's local-folder boundary; the window verbs see the widgets
// through the window's inspector and open the compare and merge windows through its openers.
TEST_F(AppRegistrationTest, TheLocalPanelsAskTheAutomationFolderPolicy) {
    EXPECT_TRUE(PanelFolderPolicy::isInstalled());
    EXPECT_NE(dynamic_cast<WindowInspection*>(WindowInspector::registered()), nullptr);
    EXPECT_NE(dynamic_cast<WindowOpening*>(WindowOpeners::registered()), nullptr);
}

TEST_F(AppRegistrationTest, TheSheetsStartUpRegistersAreReal) {
    std::unique_ptr<QDialog> chooser(ViewRegistry::shared().makeDatabaseChooser(nullptr, ui));
    EXPECT_FALSE(ViewRegistry::isStandIn(chooser.get()));
    std::unique_ptr<QDialog> workspace(ViewRegistry::shared().makeWorkspaceEditor(nullptr, ui, context, nullptr, {}));
    EXPECT_FALSE(ViewRegistry::isStandIn(workspace.get()));
}

// A workspace's "New Credential…" in the connection list opens the credential sheet over the
// window's store, with that workspace chosen.
TEST_F(AppRegistrationTest, TheConnectionListOpensTheCredentialSheet) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    list->newCredential(workspace);
    auto* sheet = list->findChild<CredentialEditorSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->model()->workspaceIDs(), QSet<QUuid>{workspace->id()});
    EXPECT_EQ(sheet->model()->allWorkspaces(), QList<Workspace*>{workspace});
    sheet->reject();
}

// A double-click on a row of the window's connection list runs the row's primary action: a
// secret opens in the secret editor.
TEST_F(AppRegistrationTest, TheConnectionListRunsARowsPrimaryActionOnDoubleClick) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    auto* secret = new WorkspaceSecret(QStringLiteral("Token"), QString(), QStringLiteral("TOKEN"), workspace);
    context->insert(secret);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    ui.setSelection(SidebarItem::workspace(workspace->id()));
    list->resize(560, 420);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->listModel()->rowOf(secret->id()) >= 0; }, 10000));
    const QRect row = list->list()->visualRect(list->listModel()->index(list->listModel()->rowOf(secret->id())));
    QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(list->list()->viewport(), Qt::LeftButton, {}, row.center());
    auto* editor = list->findChild<WorkspaceSecretEditor*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->model()->targetWorkspace(), workspace);
    editor->reject();
}

// "Manage Secrets…" is offered and opens the workspace's secrets sheet; the connection list
// edits a secret in the secret editor and draws its secrets as secret rows.
TEST_F(AppRegistrationTest, TheSidebarAndConnectionListOpenTheSecretSheets) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    auto* secret =
        new WorkspaceSecret(QStringLiteral("Billing API"), QString(), QStringLiteral("BILLING_API_TOKEN"), workspace);
    context->insert(secret);
    ASSERT_FALSE(context->save());

    SidebarSheets* sheets = SidebarSheets::registered();
    ASSERT_TRUE(sheets && sheets->offersSecrets());
    QWidget host;
    std::unique_ptr<QDialog> opened(sheets->secrets(workspace, &host));
    auto* sheet = qobject_cast<WorkspaceSecretsSheet*>(opened.get());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->workspace(), workspace);
    ASSERT_EQ(sheet->rows().size(), 1);
    EXPECT_EQ(sheet->rows().first()->secret(), secret);
    opened.reset();

    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    list->editSecret(secret);
    auto* editor = list->findChild<WorkspaceSecretEditor*>();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->model()->isCreating());
    EXPECT_EQ(editor->model()->targetWorkspace(), workspace);
    editor->reject();

    // The workspace's secrets are drawn as secret rows, not the slot's stand-ins.
    ui.setSelection(SidebarItem::workspace(workspace->id()));
    list->resize(560, 420);
    list->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->findChild<WorkspaceSecretRow*>() != nullptr; }, 10000));
    EXPECT_EQ(list->findChild<WorkspaceSecretRow*>()->secret(), secret);
}

// A new workspace's root folder is scanned in the scan sheet, over the workspace's store; the
// sheet's way out calls the editor's closure.
TEST_F(AppRegistrationTest, TheWorkspaceEditorScansInTheScanSheet) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    ASSERT_FALSE(context->save());
    SidebarSheets* sheets = SidebarSheets::registered();
    ASSERT_TRUE(sheets);
    QWidget host;
    int finished = 0;
    std::unique_ptr<QDialog> opened(sheets->scan(
        workspace, QStringLiteral("/nonexistent-scan-root"), [&] { ++finished; }, &host));
    auto* sheet = qobject_cast<WorkspaceScanSheet*>(opened.get());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->state()->workspace(), workspace);
    Q_EMIT sheet->scanFinished();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(sheets->scan(nullptr, QString(), {}, &host), nullptr);
}

// Every help line of the New Workspace sheet has its whole height and lies clear of the fields.
void expectWorkspaceHelpWhole(WorkspaceEditorSheet* sheet) {
    const QList<QWidget*> fields = {sheet->nameField(),  sheet->rootField(),         sheet->rootChooseButton(),
                                    sheet->notesField(), sheet->notesChooseButton(), sheet->cancelButton()};
    QList<QLabel*> helps;
    for (QLabel* l : sheet->findChildren<QLabel*>())
        if (l->wordWrap() && l->isVisible() && !l->text().isEmpty()) helps << l;
    ASSERT_GE(helps.size(), 2);
    for (QLabel* help : helps) {
        SCOPED_TRACE(help->text().toStdString());
        EXPECT_GE(help->height(), help->heightForWidth(help->width()));
        const QRect mine(help->mapTo(sheet, QPoint()), help->size());
        for (QWidget* field : fields) {
            const QRect theirs(field->mapTo(sheet, QPoint()), field->size());
            EXPECT_FALSE(mine.intersects(theirs)) << field->metaObject()->className();
        }
    }
}

// The New Workspace sheet over a window keeps one height while a name is typed, and once both
// folders are chosen every help line still has its whole height and lies clear of the fields.
TEST_F(AppRegistrationTest, TheNewWorkspaceSheetKeepsItsHeightAndItsHelpClearOfTheFields) {
    WorkspaceEditorSheet* sheet = newWorkspaceSheet();
    ASSERT_TRUE(sheet);
    QTemporaryDir folders;
    ASSERT_TRUE(QDir(folders.path()).mkpath(QStringLiteral("a/deeply/nested/root/folder/with/a/long/name")));
    const QString root = folders.filePath(QStringLiteral("a/deeply/nested/root/folder/with/a/long/name"));
    sheet->setFolderPanel([&](const FolderPanelRequest&) { return std::optional<QString>(root); });
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QCoreApplication::processEvents();

    const auto settled = [&] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        return sheet->height();
    };
    const int shown = settled();
    for (const QString& name : {QStringLiteral("C"), QStringLiteral("Customer"), QStringLiteral("Customer Portal"),
                                QString(120, QLatin1Char('W')), QString()}) {
        SCOPED_TRACE(name.toStdString());
        sheet->nameField()->clear();
        QTest::keyClicks(sheet->nameField(), name);
        EXPECT_EQ(settled(), shown);
    }

    sheet->rootChooseButton()->click();
    sheet->notesChooseButton()->click();
    ASSERT_EQ(sheet->notesField()->text(), root);
    QTest::keyClicks(sheet->nameField(), QStringLiteral("Portal"));
    settled();
    expectWorkspaceHelpWhole(sheet);
}

// The same with the real folder panel, which runs its own event loop between the two choices:
// the Notes Folder help keeps its whole height under its field once both folders are chosen.
TEST_F(AppRegistrationTest, TheNewWorkspaceSheetKeepsItsHelpWholeThroughTheFolderPanel) {
    WorkspaceEditorSheet* sheet = newWorkspaceSheet();
    ASSERT_TRUE(sheet);
    QTemporaryDir folders;
    const QString root = folders.filePath(QStringLiteral("a/deeply/nested/root/folder/with/a/long/name"));
    ASSERT_TRUE(QDir().mkpath(root));
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QCoreApplication::processEvents();
    // Chooses the folder in the panel once it shows.
    const auto choose = [&](QPushButton* button) {
        QTimer answer;
        int answered = 0;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!panel || !panel->isVisible()) return;
            answer.stop();
            ++answered;
            panel->setDirectory(root);
            QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
        });
        answer.start(10);
        button->click();
        EXPECT_EQ(answered, 1);
    };
    choose(sheet->rootChooseButton());
    choose(sheet->notesChooseButton());
    ASSERT_FALSE(sheet->notesField()->text().isEmpty());
    EXPECT_TRUE(sheet->notesField()->text().startsWith(folders.path())) << sheet->notesField()->text().toStdString();
    EXPECT_EQ(sheet->rootField()->text(), sheet->notesField()->text());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    expectWorkspaceHelpWhole(sheet);
}

// A connection chosen in the Credentials page's usage popover becomes the selected one, in its
// workspace's list or, without a workspace, in the whole library's; no tab opens.
TEST_F(AppRegistrationTest, AConnectionChosenOnTheCredentialsPageIsSelectedWhereItLives) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    auto* inTeam = new Connection(QUuid::createUuid(), QStringLiteral("In team"), QString(), ConnectionKind::postgres,
                                  false, QString(), workspace, nullptr);
    auto* loose = new Connection(QUuid::createUuid(), QStringLiteral("Loose"), QString(), ConnectionKind::postgres,
                                 false, QString(), nullptr, nullptr);
    context->insert(inTeam);
    context->insert(loose);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(ViewRegistry::shared().makeView(View::credentials, contextFor(View::credentials)));
    auto* page = qobject_cast<CredentialsView*>(made.get());
    ASSERT_TRUE(page);
    Q_EMIT page->connectionChosen(inTeam);
    EXPECT_EQ(ui.selection(), SidebarItem::workspace(workspace->id()));
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(inTeam->id()));
    Q_EMIT page->connectionChosen(loose);
    EXPECT_EQ(ui.selection(), SidebarItem::library(LibraryFilter::all));
    EXPECT_EQ(ui.selectedConnectionID(), std::optional<QUuid>(loose->id()));
    EXPECT_FALSE(ui.activeConnectionID());
}

// A workspace's credentials are drawn as workspace credential rows, not the slot's stand-ins.
TEST_F(AppRegistrationTest, TheConnectionListDrawsCredentialsAsWorkspaceCredentialRows) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
    context->insert(workspace);
    auto* credential =
        new Credential(QStringLiteral("Deploy"), CredentialType::sshKey, QStringLiteral("ops"), QString(), 0);
    context->insert(credential);
    workspace->addToCredentials(credential);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    ui.setSelection(SidebarItem::workspace(workspace->id()));
    list->resize(560, 420);
    list->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->findChild<WorkspaceCredentialRow*>() != nullptr; }, 10000));
    EXPECT_EQ(list->findChild<WorkspaceCredentialRow*>()->credential(), credential);
}

// A workspace's Files pane in the connection list is the project files pane, over the model the
// state keeps for the workspace.
TEST_F(AppRegistrationTest, TheConnectionListsFilesPaneIsTheProjectFilesPane) {
    QTemporaryDir folder;
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
    workspace->setRootFolderPath(folder.path());
    context->insert(workspace);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    ui.setSelection(SidebarItem::workspace(workspace->id()));
    QTest::mouseClick(list->paneBar()->buttons().last(), Qt::LeftButton);
    auto* pane = qobject_cast<WorkspaceFilesPane*>(list->currentContent());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->model(), ui.projectFilesModel(workspace->id()));
}

// A workspace's Notes pane in the connection list is the notes pane, over the model the state
// keeps for the workspace, and it takes the search field's new text without being made again.
TEST_F(AppRegistrationTest, TheConnectionListsNotesPaneIsTheWorkspaceNotesPane) {
    auto* workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
    context->insert(workspace);
    ASSERT_FALSE(context->save());
    std::unique_ptr<QWidget> made(
        ViewRegistry::shared().makeView(View::connectionList, contextFor(View::connectionList)));
    auto* list = qobject_cast<ConnectionListView*>(made.get());
    ASSERT_TRUE(list);
    ui.setPendingNotesWorkspaceID(workspace->id());
    ui.setSelection(SidebarItem::workspace(workspace->id()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<WorkspaceNotesPane*>(list->currentContent()); }, 10000));
    auto* pane = qobject_cast<WorkspaceNotesPane*>(list->currentContent());
    EXPECT_EQ(pane->model(), ui.workspaceNotesModel(workspace->id()));
    EXPECT_EQ(pane->workspace(), workspace);
    ui.setSearchText(QStringLiteral(" Deploy "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->needle() == QStringLiteral("deploy"); }, 10000));
    EXPECT_EQ(list->currentContent(), pane);
}

// The settings window takes every pane from the areas' registrations: each pane has a maker, and
// the window over the library shows each pane of this build as the view of the area that owns it.
TEST_F(AppRegistrationTest, TheSettingsWindowShowsEveryRegisteredPane) {
    const struct {
        SettingsPane pane;
        const char* view;
    } panes[] = {
        {SettingsPane::general, "GeneralPane"},       {SettingsPane::connections, "ConnectionsPane"},
        {SettingsPane::editor, "EditorSettingsPane"}, {SettingsPane::terminal, "TerminalPane"},
        {SettingsPane::shortcuts, "ShortcutsPane"},   {SettingsPane::folders, "FoldersPane"},
        {SettingsPane::security, "TrustedHostsPane"}, {SettingsPane::automation, "AutomationPane"},
        {SettingsPane::logging, "LoggingPane"},
    };
    for (const SettingsPane pane : SettingsPanes::allCases())
        EXPECT_TRUE(std::any_of(std::begin(panes), std::end(panes), [&](const auto& entry) {
            return entry.pane == pane;
        })) << SettingsPanes::rawValue(pane).toStdString();
    SettingsView view(context);
    for (const auto& entry : panes) {
        SCOPED_TRACE(SettingsPanes::rawValue(entry.pane).toStdString());
        EXPECT_TRUE(SettingsWindow::hasPaneView(entry.pane));
        // Folders is a pane of sandboxed builds only.
        if (!SettingsPanes::allCases().contains(entry.pane)) continue;
        view.select(entry.pane);
        QWidget* shown = view.currentPane();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(shown->inherits(entry.view)) << shown->metaObject()->className();
        if (entry.pane == SettingsPane::automation) EXPECT_TRUE(shown->findChild<ServerPane*>());
    }
}

TEST_F(AppRegistrationTest, EveryTabModelIsRealUnlessItsAreaIsStillToCome) {
    const TabModelFactories table = TabModels::registered();
    const auto check = [&](const QString& name, std::unique_ptr<TabModel> model) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(model);
        EXPECT_EQ(TabModelFactories::isStandIn(model.get()), awaitedModels.contains(name));
        model->shutdown();
    };
    const struct {
        const char* name;
        TabModelFactories::ForConnection make;
        ConnectionKind kind;
    } forConnection[] = {
        {"database", table.database, ConnectionKind::sqlite}, {"terminal", table.terminal, ConnectionKind::ssh},
        {"git", table.git, ConnectionKind::gitRepository},    {"svn", table.svn, ConnectionKind::svnWorkingCopy},
        {"dynamo", table.dynamo, ConnectionKind::dynamodb},
    };
    for (const auto& entry : forConnection) {
        ASSERT_TRUE(entry.make) << entry.name;
        check(QString::fromLatin1(entry.name), entry.make(*connection(entry.kind)));
    }
    check(QStringLiteral("fileBrowser"), table.fileBrowser());
    check(QStringLiteral("editorSession"), table.editorSession());
    check(QStringLiteral("workspaceNotes"), table.workspaceNotes());
    check(QStringLiteral("projectFiles"), table.projectFiles());
    EXPECT_TRUE(qobject_cast<ProjectFilesModel*>(table.projectFiles().get()));
    EXPECT_TRUE(qobject_cast<WorkspaceNotesModel*>(table.workspaceNotes().get()));
    // The window's state keeps the Subversion area's own model for a working-copy tab.
    EXPECT_TRUE(qobject_cast<SVNTabModel*>(ui.svnModel(*connection(ConnectionKind::svnWorkingCopy))));
    // The terminal's model is the SSH session the terminal view shows.
    auto terminal = table.terminal(*connection(ConnectionKind::ssh));
    EXPECT_TRUE(qobject_cast<SSHTerminalModel*>(terminal.get()));
}

// A workspace's notes pane asks about a dirty notes-folder file through the documents' prompts,
// which start-up installs for it.
TEST_F(AppRegistrationTest, NotesPanesAskBeforeClosingADirtyFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("plan.md"));
    auto* notes = qobject_cast<WorkspaceNotesModel*>(ui.workspaceNotesModel(QUuid::createUuid()));
    ASSERT_TRUE(notes);
    EditorSession* session = notes->editorSession();
    QWidget host;
    host.resize(500, 300);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_TRUE(NotesEditorDialogs::attach(*session, &host));
    const auto eventually = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QTest::qWait(10);
        return done();
    };
    const struct {
        const char* answer;  // a button's text, or "Escape"
        bool changedOnDisk;  // the save refuses to write over it
        bool closed;
    } cases[] = {
        {"Save", false, true}, {"Save", true, false}, {"Discard Changes", false, true}, {"Escape", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + (c.changedOnDisk ? " (changed on disk)" : ""));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("text\n");
        }
        notes->select(WorkspaceNotesModel::Item::forFile(path));
        const std::shared_ptr<EditorDocument> document = notes->selectedDocument();
        ASSERT_TRUE(document);
        ASSERT_TRUE(eventually([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }));
        QTextCursor(document->storage()).insertText(QStringLiteral("edit "));
        document->setDirty(true);
        if (c.changedOnDisk) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("changed elsewhere, and longer\n");
        }
        const bool discarding = QString::fromLatin1(c.answer) == QLatin1String("Discard Changes");
        if (discarding) {
            // A recovery draft of the edits, as the document would have written after a pause.
            EditorDraft draft;
            draft.identity = document->identity();
            draft.text = QStringLiteral("edit text\n");
            draft.savedAt = QDateTime::currentDateTimeUtc();
            EditorDraftStore::shared().save(draft).waitForFinished();
            ASSERT_TRUE(EditorDraftStore::shared().load(document->identity()).result().has_value());
        }
        EXPECT_FALSE(session->requestClose(document));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(eventually([&] {
            box = host.findChild<QMessageBox*>(QStringLiteral("documentClosePrompt"));
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->text(), QStringLiteral("Save changes to \u201Cplan.md\u201D?"));
        EXPECT_EQ(box->informativeText(), QStringLiteral("Your changes will be lost if you don't save them."));
        if (QString::fromLatin1(c.answer) == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String(c.answer)) button->click();
        }
        ASSERT_TRUE(eventually([&] {
            return !session->pendingClose() && !host.findChild<QMessageBox*>(QStringLiteral("documentClosePrompt")) &&
                   session->documents().contains(document) != c.closed &&
                   document->saveState().kind != DocumentSaveState::Kind::saving;
        }));
        if (!c.closed) {
            EXPECT_TRUE(document->isDirty());
            document->discardDraft();
            session->close(document);
        }
        if (discarding) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("text\n"));
            // Its draft went with it, so opening the file again offers nothing.
            EXPECT_FALSE(EditorDraftStore::shared().load(document->identity()).result().has_value());
        }
    }
}

// workspace.create knows the icon names the symbol catalogue draws: a known one passes the
// check (and reaches the library, which this call does not give it), an unknown one is refused.
TEST_F(AppRegistrationTest, WorkspaceIconsAreTheSymbolCataloguesNames) {
    ControlRequest request;
    request.cmd = QStringLiteral("workspace.create");
    request.name = QStringLiteral("W");
    request.icon = SymbolCatalog::names().value(0);
    ASSERT_FALSE(request.icon->isEmpty());
    const ControlCaller caller = ControlCaller::localClient(QStringLiteral("test"));
    EXPECT_EQ(LibraryVerbs::workspaceCreate(nullptr, request, caller),
              R"({"ok":false,"error":"the library is not open"})");
    request.icon = QStringLiteral("no.such.symbol");
    EXPECT_EQ(LibraryVerbs::workspaceCreate(nullptr, request, caller),
              R"({"ok":false,"error":"'no.such.symbol' is not an icon name Orvel knows on this system"})");
}

TEST_F(AppRegistrationTest, FileIconsAskTheEditorsDetection) {
    const std::shared_ptr<const LanguageDetector> detector = FileTypeIcon::languageDetector();
    EXPECT_EQ(detector->detect(QStringLiteral("CMakeLists.txt")), QStringLiteral("makefile"));
    EXPECT_EQ(detector->detect(QStringLiteral(".env.staging")), QStringLiteral("dotenv"));
    EXPECT_EQ(FileTypeIcon::icon(QStringLiteral("Gemfile"), false).symbol, QStringLiteral("curlybraces"));
}

TEST_F(AppRegistrationTest, SpatialBytesOpenAsGeometryThroughTheDatabasesReaders) {
    // A SpatiaLite point (1, 2) in SRID 4326, and the same point as MySQL stores it.
    const double xy[2] = {1, 2};
    const QByteArray body = QByteArray(reinterpret_cast<const char*>(xy), sizeof xy);
    const QByteArray spatiaLite = QByteArray::fromHex("0001e6100000") + QByteArray(32, '\0') +
                                  QByteArray::fromHex("7c01000000") + body + QByteArray(1, char(0xfe));
    const QByteArray mysql = QByteArray::fromHex("e6100000") + QByteArray::fromHex("0101000000") + body;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QByteArray& data : {spatiaLite, mysql}) {
        const QString path = dir.filePath(QStringLiteral("shape.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(data), data.size());
        file.close();
        EditorDocument doc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        const QFuture<void> opened = doc.open(data.size(), false);
        QElapsedTimer timer;
        timer.start();
        while (!opened.isFinished() && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(opened.isFinished());
        ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::geometry) << data.toHex().toStdString();
        const DocumentGeometry point{QStringLiteral("Point"), 4326, {}, {QPointF(1, 2)}};
        EXPECT_EQ(doc.loadState(), DocumentLoadState::geometryValue(point, data.size()));
        EXPECT_EQ(doc.rawData(), std::optional<QByteArray>(data));
    }
}

TEST_F(AppRegistrationTest, DocumentsAreLaidOutAsTheEditorsPlainText) {
    // Set before anything asks for a layout, which would make the rich-text one.
    EditorDocument doc(std::make_shared<SQLValueDocumentBackend>(QByteArray("text"), QStringLiteral("cell"),
                                                                 std::nullopt, QStringLiteral("value.txt")));
    EXPECT_TRUE(qobject_cast<QPlainTextDocumentLayout*>(doc.storage()->documentLayout()));
}

// The start task's purge is the comparison area's: an entry of its scratch folder past the age
// goes, a younger one stays.
TEST_F(AppRegistrationTest, RecoveredEditsAreComparedInTheSideBySideDiffView) {
    RecoveredEditsDiffSheet sheet(QStringLiteral("kept\nsaved line\nend"), QStringLiteral("kept\nrecovered line\nend"),
                                  QStringLiteral("notes.txt"), false);
    auto* view = qobject_cast<SideBySideDiffView*>(sheet.columns());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(sheet.savedColumn(), nullptr);
    EXPECT_EQ(view->leftView()->toPlainText(), QStringLiteral(" 1   kept\n 2   saved line\n 3   end"));
    EXPECT_EQ(view->rightView()->toPlainText(), QStringLiteral(" 1   kept\n 2   recovered line\n 3   end"));
    ASSERT_EQ(view->leftView()->lineBackgrounds().size(), 1);
    EXPECT_EQ(view->leftView()->lineBackgrounds()[0].role, LineRole::changedLine);
}

TEST_F(AppRegistrationTest, TheStartPurgeClearsOldComparisonLeftovers) {
    QTemporaryDir caches;
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(caches.path()));
    const auto old = CompareEngine::writeTemporaryText(QStringLiteral("old"), QStringLiteral("a.txt"));
    const auto young = CompareEngine::writeTemporaryText(QStringLiteral("young"), QStringLiteral("b.txt"));
    ASSERT_TRUE(old && young);
    const auto age = [](const QString& path, qint64 seconds) {
        const qint64 when = QDateTime::currentSecsSinceEpoch() - seconds;
        const struct timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
        return ::utimes(QFile::encodeName(path).constData(), times) == 0;
    };
    const QString oldFolder = QFileInfo(*old).absolutePath();
    ASSERT_TRUE(age(oldFolder, ContentView::scratchPurgeAgeSeconds + 1));
    ASSERT_TRUE(age(QFileInfo(*young).absolutePath(), ContentView::scratchPurgeAgeSeconds - 3600));
    ContentView::startSteps()->purgeScratch(ContentView::scratchPurgeAgeSeconds);
    EXPECT_FALSE(QFileInfo::exists(oldFolder));
    EXPECT_TRUE(QFileInfo::exists(*young));
    qputenv("XDG_CACHE_HOME", saved);
}

}  // namespace app_registration_test
