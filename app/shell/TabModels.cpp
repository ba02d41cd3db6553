#include "shell/TabModels.h"

#include "database/tab/DatabaseTabModel.h"
#include "dynamo/DynamoDBTabModel.h"
#include "editor/document/EditorSession.h"
#include "files/browser/FileBrowserModel.h"
#include "scm/GitTabModel.h"
#include "scm/SVNTabModel.h"
#include "shell/RailRules.h"
#include "ssh/SSHTerminalModel.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/WorkspaceNotesModel.h"

#include <mutex>

namespace {

// A tab whose owner has not registered its model: nothing is opened, so nothing is closed.
class StandInTabModel final : public TabModel {
public:
    void shutdown() override {}
};

class StandInEditorSession final : public EditorSessionModel {
public:
    QList<EditorDocumentState> documentStates() const override { return {}; }
    bool closesTabWhenResolved() const override { return closes_; }
    void setClosesTabWhenResolved(bool value) override { closes_ = value; }
    std::optional<PendingBulkClose> pendingBulkClose() const override { return pending_; }
    void setPendingBulkClose(const std::optional<PendingBulkClose>& value) override { pending_ = value; }
    void requestCloseAll() override {}

private:
    bool closes_ = false;
    std::optional<PendingBulkClose> pending_;
};

class StandInFileBrowser final : public FileBrowserTabModel {
public:
    void shutdown() override {}
    void setContextLabel(const QString&) override {}
    void setLocalFolder(const QString&) override {}
    QList<TransferJobState> transferJobStates() const override { return {}; }
};

class StandInWorkspaceNotes final : public WorkspaceNotesTabModel {
public:
    void shutdown() override {}
    EditorSessionModel* session() const override { return const_cast<StandInEditorSession*>(&session_); }

private:
    StandInEditorSession session_;
};

// Calls f(entry of a, same entry of b) for every entry of the table.
template <typename F>
void pairEntries(TabModelFactories& a, const TabModelFactories& b, F&& f) {
    f(a.database, b.database);
    f(a.terminal, b.terminal);
    f(a.git, b.git);
    f(a.svn, b.svn);
    f(a.dynamo, b.dynamo);
    f(a.fileBrowser, b.fileBrowser);
    f(a.editorSession, b.editorSession);
    f(a.workspaceNotes, b.workspaceNotes);
    f(a.projectFiles, b.projectFiles);
}

// The models built so far in place of their stand-ins.
TabModelFactories builtFactories() {
    TabModelFactories f = TabModelFactories::standIns();
    f.database = [](Connection& connection) -> std::unique_ptr<TabModel> {
        return std::make_unique<DatabaseTabModel>(connection);
    };
    f.terminal = [](Connection& connection) -> std::unique_ptr<TabModel> {
        return std::make_unique<SSHTerminalModel>(&connection);
    };
    f.git = [](Connection& connection) -> std::unique_ptr<TabModel> {
        return std::make_unique<GitTabModel>(&connection);
    };
    f.svn = [](Connection& connection) -> std::unique_ptr<TabModel> {
        return std::make_unique<SVNTabModel>(&connection);
    };
    f.dynamo = [](Connection& connection) -> std::unique_ptr<TabModel> {
        auto model = std::make_unique<DynamoDBTabModel>(&connection);
        // The window shows the tab's rail only once it is ready, so it hears of every change.
        DynamoDBTabModel* made = model.get();
        QObject::connect(made, &DynamoDBTabModel::phaseChanged, made, [made] { RailRules::notifyPhaseChanged(*made); });
        return model;
    };
    f.fileBrowser = []() -> std::unique_ptr<FileBrowserTabModel> { return std::make_unique<FileBrowserModel>(); };
    f.editorSession = [] { return std::make_unique<EditorSession>(); };
    f.workspaceNotes = []() -> std::unique_ptr<WorkspaceNotesTabModel> {
        return std::make_unique<WorkspaceNotesModel>();
    };
    f.projectFiles = []() -> std::unique_ptr<TabModel> { return std::make_unique<ProjectFilesModel>(); };
    return f;
}

struct FactoryRegistry {
    std::mutex mutex;
    TabModelFactories table = builtFactories();
};

FactoryRegistry& factoryRegistry() {
    static FactoryRegistry r;
    return r;
}

}  // namespace

TabModelFactories TabModelFactories::standIns() {
    TabModelFactories f;
    const ForConnection plain = [](Connection&) -> std::unique_ptr<TabModel> {
        return std::make_unique<StandInTabModel>();
    };
    f.database = plain;
    f.terminal = plain;
    f.git = plain;
    f.svn = plain;
    f.dynamo = plain;
    f.fileBrowser = [] { return std::make_unique<StandInFileBrowser>(); };
    f.editorSession = [] { return std::make_unique<StandInEditorSession>(); };
    f.workspaceNotes = [] { return std::make_unique<StandInWorkspaceNotes>(); };
    f.projectFiles = []() -> std::unique_ptr<TabModel> { return std::make_unique<StandInTabModel>(); };
    return f;
}

bool TabModelFactories::isStandIn(const TabModel* model) {
    return dynamic_cast<const StandInTabModel*>(model) || dynamic_cast<const StandInEditorSession*>(model) ||
           dynamic_cast<const StandInFileBrowser*>(model) || dynamic_cast<const StandInWorkspaceNotes*>(model);
}

TabModelFactories TabModelFactories::completed() const {
    TabModelFactories f = *this;
    pairEntries(f, standIns(), [](auto& mine, const auto& standIn) {
        if (!mine) mine = standIn;
    });
    return f;
}

namespace TabModels {

TabModelFactories registered() {
    std::lock_guard<std::mutex> hold(factoryRegistry().mutex);
    return factoryRegistry().table;
}

void registerFactories(const TabModelFactories& factories) {
    std::lock_guard<std::mutex> hold(factoryRegistry().mutex);
    pairEntries(factoryRegistry().table, factories, [](auto& mine, const auto& given) {
        if (given) mine = given;
    });
}

}  // namespace TabModels
