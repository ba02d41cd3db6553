#include "window/AreaRegistration.h"

#include "common/prefs/OrvelPreferences.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/ModelContext.h"
#include "security/ui/CredentialEditorSheet.h"
#include "security/ui/WorkspaceCredentialRow.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "sidebar/ui/SidebarActions.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/SidebarView.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "window/LaunchSequence.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/WorkspaceNotesModel.h"
#include "workspace/ui/WorkspaceFilesPane.h"
#include "workspace/ui/WorkspaceNotesPane.h"
#include "workspace/ui/WorkspaceScanSheet.h"

void registerSidebarArea(AreaRegistrar& registrar) {
    // A workspace's "Manage Secrets…" opens its secrets sheet over the workspace's own store.
    {
        SidebarSheets sheets = SidebarSheets::registered();
        sheets.secrets = [](Workspace* workspace, QWidget* parent) -> QDialog* {
            return workspace ? new WorkspaceSecretsSheet(workspace->modelContext(), workspace, parent) : nullptr;
        };
        // A new workspace's root folder is scanned in its own sheet over the workspace's store.
        sheets.scan = [](Workspace* workspace, const QString& root, std::function<void()> onFinish,
                         QWidget* parent) -> QDialog* {
            if (!workspace) return nullptr;
            auto* sheet = new WorkspaceScanSheet(workspace, root, workspace->modelContext(), parent);
            QObject::connect(sheet, &WorkspaceScanSheet::scanFinished, sheet, [onFinish = std::move(onFinish)] {
                if (onFinish) onFinish();
            });
            return sheet;
        };
        SidebarSheets::registerSheets(std::move(sheets));
    }
    // The window's first column.
    registrar.view(ViewRegistry::View::sidebar, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return SidebarCommands::makeSidebar(c.ui, c.context);
    });
    // The column beside it, with its menus, New menu, banners, footer and empty views.
    registrar.view(ViewRegistry::View::connectionList, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        ConnectionListSlots slots;
        ListMenus::install(slots);
        slots.credentialEditor = [context = c.context](QWidget* parent, Credential* editing,
                                                       Workspace* initial) -> QDialog* {
            return new CredentialEditorSheet(context, editing, initial, parent);
        };
        slots.secretEditor = [context = c.context](QWidget* parent, WorkspaceSecret* secret) -> QDialog* {
            return new WorkspaceSecretEditor(context, nullptr, secret, false, parent);
        };
        slots.secretRow = [](WorkspaceSecret* secret) -> QWidget* { return new WorkspaceSecretRow(secret); };
        slots.credentialRow = [](const Workspace::CredentialUse& use) -> QWidget* {
            return use.credential ? new WorkspaceCredentialRow(use) : nullptr;
        };
        // A workspace's Files pane, over the project files model the window's state keeps for it.
        slots.filesPane = [ui = c.ui, context = c.context, suite = c.suite](Workspace* workspace,
                                                                            const QString& searchText) -> QWidget* {
            auto* model =
                workspace && ui ? qobject_cast<ProjectFilesModel*>(ui->projectFilesModel(workspace->id())) : nullptr;
            if (!model) return nullptr;
            return new WorkspaceFilesPane(workspace, model, context,
                                          suite ? *suite : OrvelPreferences::shared().defaults(), searchText, ui);
        };
        // The same pane takes each new search text, so its model stays active and its search debounced.
        slots.filesPaneSearchText = [](QWidget* pane, const QString& searchText) {
            if (auto* files = qobject_cast<WorkspaceFilesPane*>(pane)) files->setSearchText(searchText);
        };
        // A workspace's Notes pane, over the notes model the window's state keeps for it.
        slots.notesPane = [ui = c.ui, context = c.context](Workspace* workspace,
                                                           const QString& searchText) -> QWidget* {
            auto* model = workspace && ui ? qobject_cast<WorkspaceNotesModel*>(ui->workspaceNotesModel(workspace->id()))
                                          : nullptr;
            if (!model) return nullptr;
            return new WorkspaceNotesPane(workspace, model, context, searchText, ui);
        };
        slots.notesPaneSearchText = [](QWidget* pane, const QString& searchText) {
            if (auto* notes = qobject_cast<WorkspaceNotesPane*>(pane)) notes->setSearchText(searchText);
        };
        auto* list = new ConnectionListView(c.ui, c.context, slots);
        QObject::connect(list, &ConnectionListView::primaryActionRequested, list,
                         [list](const QUuid& id) { ListMenus::primaryAction(*list, {id}); });
        return list;
    });
    registrar.views().registerWorkspaceEditor([](QWidget* parent, UIState&, ModelContext* context, Workspace* editing,
                                                 std::function<void(Workspace*)> onCreate) {
        auto* sheet = new WorkspaceEditorSheet(context, editing, parent);
        if (onCreate) QObject::connect(sheet, &WorkspaceEditorSheet::created, sheet, std::move(onCreate));
        return sheet;
    });
    // The list column's drafts popover reads the recovery draft store.
    LaunchSequence::installDraftStore();
}
