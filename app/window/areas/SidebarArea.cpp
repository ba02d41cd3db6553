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

namespace {

// The connection list's parts that belong to other areas: credential and secret rows and
// editors, and a workspace's Files and Notes panes.
class WindowListParts final : public ListMenus::Parts {
public:
    explicit WindowListParts(const ViewRegistry::ViewContext& c) : ui_(c.ui), context_(c.context), suite_(c.suite) {}

    QDialog* credentialEditor(QWidget* parent, Credential* editing, Workspace* initial) override {
        return new CredentialEditorSheet(context_, editing, initial, parent);
    }
    QDialog* secretEditor(QWidget* parent, WorkspaceSecret* secret) override {
        return new WorkspaceSecretEditor(context_, nullptr, secret, false, parent);
    }
    QWidget* secretRow(WorkspaceSecret* secret) override { return new WorkspaceSecretRow(secret); }
    QWidget* credentialRow(const Workspace::CredentialUse& use) override {
        return use.credential ? new WorkspaceCredentialRow(use) : nullptr;
    }
    // A workspace's Files pane, over the project files model the window's state keeps for it.
    QWidget* filesPane(Workspace* workspace, const QString& searchText) override {
        auto* model =
            workspace && ui_ ? qobject_cast<ProjectFilesModel*>(ui_->projectFilesModel(workspace->id())) : nullptr;
        if (!model) return nullptr;
        return new WorkspaceFilesPane(workspace, model, context_,
                                      suite_ ? *suite_ : OrvelPreferences::shared().defaults(), searchText, ui_);
    }
    // A workspace's Notes pane, over the notes model the window's state keeps for it.
    QWidget* notesPane(Workspace* workspace, const QString& searchText) override {
        auto* model =
            workspace && ui_ ? qobject_cast<WorkspaceNotesModel*>(ui_->workspaceNotesModel(workspace->id())) : nullptr;
        if (!model) return nullptr;
        return new WorkspaceNotesPane(workspace, model, context_, searchText, ui_);
    }
    // The same pane takes each new search text, so its model stays active and its search debounced.
    bool paneTakesSearchText(WorkspacePane) const override { return true; }
    void setPaneSearchText(QWidget* pane, const QString& searchText) override {
        if (auto* files = qobject_cast<WorkspaceFilesPane*>(pane)) files->setSearchText(searchText);
        if (auto* notes = qobject_cast<WorkspaceNotesPane*>(pane)) notes->setSearchText(searchText);
    }

private:
    UIState* ui_;
    ModelContext* context_;
    DefaultsSuite* suite_;
};

// A workspace's "Manage Secrets…" opens its secrets sheet over the workspace's own store; a
// new workspace's root folder is scanned in its own sheet over the workspace's store.
class WindowSidebarSheets final : public SidebarSheets {
public:
    bool offersSecrets() const override { return true; }
    QDialog* secrets(Workspace* workspace, QWidget* parent) override {
        return workspace ? new WorkspaceSecretsSheet(workspace->modelContext(), workspace, parent) : nullptr;
    }
    QDialog* scan(Workspace* workspace, const QString& root, std::function<void()> onFinish, QWidget* parent) override {
        if (!workspace) return nullptr;
        auto* sheet = new WorkspaceScanSheet(workspace, root, workspace->modelContext(), parent);
        QObject::connect(sheet, &WorkspaceScanSheet::scanFinished, sheet, [onFinish = std::move(onFinish)] {
            if (onFinish) onFinish();
        });
        return sheet;
    }
};

}  // namespace

void registerSidebarArea(AreaRegistrar& registrar) {
    SidebarSheets::registerSheets(std::make_shared<WindowSidebarSheets>());
    // The window's first column.
    registrar.view(ViewRegistry::View::sidebar, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return SidebarCommands::makeSidebar(c.ui, c.context);
    });
    // The column beside it, with its menus, New menu, banners, footer and empty views.
    registrar.view(ViewRegistry::View::connectionList, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* list = new ConnectionListView(c.ui, c.context, std::make_shared<WindowListParts>(c));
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
