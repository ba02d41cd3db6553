#pragma once

#include "connect/TabModel.h"
#include "editor/document/EditorDraftSummary.h"
#include "library/records/ConnectionKind.h"
#include "library/records/SidebarItem.h"
#include "library/StoreRecovery.h"
#include "shell/SessionState.h"
#include "shell/TabModels.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

class Connection;
class Tag;
class Workspace;

// The observable state of the main window: what the sidebar selects, what the list searches
// for, which sheets are up, which connections are open as tabs and which is in front, and the
// models behind each tab and workspace pane, which it owns from their first request until the
// tab closes. Made once at start-up; lives on the GUI thread and asserts it.
//
// Each property has one change signal. A setter compares first and emits only when the value
// changes, except pendingDrafts and pendingEditorDemo, which emit on every assignment, and
// toggleSidebar, which always emits. Each insertion into or removal from a model map emits
// that map's signal.
class UIState : public QObject {
    Q_OBJECT

public:
    // A one-shot request to the file browser of the active connection, which takes it and sets
    // it back to none.
    struct EditorDemoRequest {
        QUrl directory;
        QStringList filenames;
        QStringList remotePaths;
        std::optional<QString> action;
        bool operator==(const EditorDemoRequest&) const = default;
    };

    // The tab models come from the factory table as it stands now (stand-ins for the entries
    // no owner registered).
    explicit UIState(QObject* parent = nullptr);
    UIState(const TabModelFactories& factories, QObject* parent = nullptr);
    ~UIState() override;

    // Properties, in their order.
    const std::optional<SidebarItem>& selection() const { return selection_; }
    void setSelection(const std::optional<SidebarItem>& value);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& value);
    bool isSidebarVisible() const { return isSidebarVisible_; }
    void setIsSidebarVisible(bool value);
    bool isShowingAddSheet() const { return isShowingAddSheet_; }
    void setIsShowingAddSheet(bool value);
    bool isShowingDatabaseChooser() const { return isShowingDatabaseChooser_; }
    void setIsShowingDatabaseChooser(bool value);
    std::optional<ConnectionKind> chosenDatabaseKind() const { return chosenDatabaseKind_; }
    void setChosenDatabaseKind(std::optional<ConnectionKind> value);
    bool isCloudBacked() const { return isCloudBacked_; }
    void setIsCloudBacked(bool value);
    const std::optional<OrvelStore::StoreRecovery>& storeRecovery() const { return storeRecovery_; }
    void setStoreRecovery(const std::optional<OrvelStore::StoreRecovery>& value);
    const QList<EditorDraftSummary>& pendingDrafts() const { return pendingDrafts_; }
    void setPendingDrafts(const QList<EditorDraftSummary>& value);
    // The same library object, by identity.
    Connection* editingConnection() const;
    void setEditingConnection(Connection* value);
    std::optional<QUuid> selectedConnectionID() const { return selectedConnectionID_; }
    void setSelectedConnectionID(std::optional<QUuid> value);
    // The tabs in tab order; no connection twice. Equal when the same objects stand in the
    // same places.
    const QList<Connection*>& openConnections() const { return openConnections_; }
    void setOpenConnections(const QList<Connection*>& value);
    // None is the Home tab. Setting it saves nothing: callers that switch tabs call
    // persistSession after it.
    std::optional<QUuid> activeConnectionID() const { return activeConnectionID_; }
    void setActiveConnectionID(std::optional<QUuid> value);
    const std::optional<EditorDemoRequest>& pendingEditorDemo() const { return pendingEditorDemo_; }
    void setPendingEditorDemo(const std::optional<EditorDemoRequest>& value);
    const QHash<QUuid, EditorSessionModel*>& editorSessions() const { return editorSessions_; }
    const QHash<QUuid, WorkspaceNotesTabModel*>& workspaceNotesModels() const { return workspaceNotesModels_; }
    const QHash<QUuid, TabModel*>& projectFilesModels() const { return projectFilesModels_; }
    std::optional<QUuid> pendingNotesWorkspaceID() const { return pendingNotesWorkspaceID_; }
    void setPendingNotesWorkspaceID(std::optional<QUuid> value);
    const QHash<QUuid, TabModel*>& databaseModels() const { return databaseModels_; }
    const QHash<QUuid, TabModel*>& terminalModels() const { return terminalModels_; }
    const QHash<QUuid, TabModel*>& gitModels() const { return gitModels_; }
    const QHash<QUuid, TabModel*>& svnModels() const { return svnModels_; }
    const QHash<QUuid, TabModel*>& dynamoModels() const { return dynamoModels_; }
    const QHash<QUuid, FileBrowserTabModel*>& fileBrowserModels() const { return fileBrowserModels_; }
    bool isEndingWindowSession() const { return isEndingWindowSession_; }
    void setIsEndingWindowSession(bool value);
    bool isMainWindowOpen() const { return isMainWindowOpen_; }
    void setIsMainWindowOpen(bool value);
    bool isCreatingWorkspace() const { return isCreatingWorkspace_; }
    void setIsCreatingWorkspace(bool value);
    std::optional<ConnectionKind> unsupportedConnectKind() const { return unsupportedConnectKind_; }
    void setUnsupportedConnectKind(std::optional<ConnectionKind> value);
    // A local folder that no file manager could show: the window offers its file browser.
    Connection* unrevealedFolder() const;
    void setUnrevealedFolder(Connection* value);
    std::optional<ConnectionKind> pendingKind() const { return pendingKind_; }
    void setPendingKind(std::optional<ConnectionKind> value);
    std::optional<QUuid> pendingWorkspaceID() const { return pendingWorkspaceID_; }
    void setPendingWorkspaceID(std::optional<QUuid> value);

    // Derived values.
    // The tab whose id is activeConnectionID; none on the Home tab.
    Connection* activeConnection() const;
    // The selected workspace, or a selected favourite's workspace; none otherwise.
    Workspace* selectedWorkspace(const QList<Workspace*>& workspaces, const QList<Connection*>& connections) const;
    // The title of the list column for the selection.
    QString selectionTitle(const QList<Workspace*>& workspaces, const QList<Connection*>& connections,
                           const QList<Tag*>& tags) const;
    // The connections the selection and the search text show, in the given order.
    QList<Connection*> visibleConnections(const QList<Connection*>& connections) const;

    // Get-or-create accessors: the stored model, else a new one stored (emitting the map's
    // signal). The same id gets the same model back until its tab closes.
    EditorSessionModel* editorSession(Connection& connection);
    WorkspaceNotesTabModel* workspaceNotesModel(const QUuid& workspaceID);
    // Never creates one.
    WorkspaceNotesTabModel* existingWorkspaceNotesModel(const QUuid& workspaceID) const;
    TabModel* projectFilesModel(const QUuid& workspaceID);
    TabModel* databaseModel(Connection& connection);
    TabModel* terminalModel(Connection& connection);
    TabModel* gitModel(Connection& connection);
    TabModel* svnModel(Connection& connection);
    TabModel* dynamoModel(Connection& connection);
    // A new one is labelled with the connection's name and starts in the workspace's root
    // folder when that is an existing, readable folder.
    FileBrowserTabModel* fileBrowserModel(Connection& connection);

    // Requests.
    // The kind the next new-connection sheet starts with (none: its default), then the sheet.
    void requestNewConnection(std::optional<ConnectionKind> kind);
    void toggleSidebar();

    // For the quit check: dirty documents of every editor session and of every workspace's
    // notes; queued and running transfer jobs of every file browser.
    int unsavedDocumentCount() const;
    int runningTransferCount() const;

    // Opening: refuses a kind from a newer version, a missing credential and a kind this build
    // lacks, reveals a local folder (setting unrevealedFolder when nothing could show it), else
    // opens the tab.
    void openConnection(Connection& connection);
    // Opens the tab (last, when it is not open yet) and brings it to the front, then saves.
    // Refuses what openConnection refuses (marking the connection, opening nothing) and then
    // answers false; automation and the drafts list call it directly.
    bool openTab(Connection& connection);
    // Sets the connection's lastUsed to now and saves it (Recent, the last-used times).
    void markUsed(Connection& connection);

    // Closing.
    void requestCloseTab(const QUuid& id);
    void closeTab(const QUuid& id);

    // The session record.
    void persistSession();
    void restoreSession(const SessionState& session, const QList<Connection*>& connections);
    void repairSelection(const QList<Workspace*>& workspaces, const QList<Connection*>& connections,
                         const QList<Tag*>& tags);
    void endWindowSession();

Q_SIGNALS:
    void selectionChanged();
    void searchTextChanged();
    void isSidebarVisibleChanged();
    void isShowingAddSheetChanged();
    void isShowingDatabaseChooserChanged();
    void chosenDatabaseKindChanged();
    void isCloudBackedChanged();
    void storeRecoveryChanged();
    void pendingDraftsChanged();
    void editingConnectionChanged();
    void selectedConnectionIDChanged();
    void openConnectionsChanged();
    void activeConnectionIDChanged();
    void pendingEditorDemoChanged();
    void editorSessionsChanged();
    void workspaceNotesModelsChanged();
    void projectFilesModelsChanged();
    void pendingNotesWorkspaceIDChanged();
    void databaseModelsChanged();
    void terminalModelsChanged();
    void gitModelsChanged();
    void svnModelsChanged();
    void dynamoModelsChanged();
    void fileBrowserModelsChanged();
    void isEndingWindowSessionChanged();
    void isMainWindowOpenChanged();
    void isCreatingWorkspaceChanged();
    void unsupportedConnectKindChanged();
    void unrevealedFolderChanged();
    void pendingKindChanged();
    void pendingWorkspaceIDChanged();

private:
    void assertMainThread() const;
    // The refusals: each marks the connection with the warning status and the reason, logs
    // it, and answers true. The first covers a kind from a newer version and a missing
    // credential; the second adds a kind this build cannot open.
    bool refusesKindOrCredential(Connection& connection);
    bool refusesTab(Connection& connection);
    static void setConnectionWarning(Connection& connection, const QString& detail);
    // Drops the tab when its connection is deleted from the library.
    void watchTab(Connection& connection);
    void closeTabAt(int index, const QUuid& id);

    TabModelFactories factories_;

    std::optional<SidebarItem> selection_;
    QString searchText_;
    bool isSidebarVisible_ = true;
    bool isShowingAddSheet_ = false;
    bool isShowingDatabaseChooser_ = false;
    std::optional<ConnectionKind> chosenDatabaseKind_;
    bool isCloudBacked_ = false;
    std::optional<OrvelStore::StoreRecovery> storeRecovery_;
    QList<EditorDraftSummary> pendingDrafts_;
    QPointer<Connection> editingConnection_;
    std::optional<QUuid> selectedConnectionID_;
    QList<Connection*> openConnections_;
    std::optional<QUuid> activeConnectionID_;
    std::optional<EditorDemoRequest> pendingEditorDemo_;
    QHash<QUuid, EditorSessionModel*> editorSessions_;
    QHash<QUuid, WorkspaceNotesTabModel*> workspaceNotesModels_;
    QHash<QUuid, TabModel*> projectFilesModels_;
    std::optional<QUuid> pendingNotesWorkspaceID_;
    QHash<QUuid, TabModel*> databaseModels_;
    QHash<QUuid, TabModel*> terminalModels_;
    QHash<QUuid, TabModel*> gitModels_;
    QHash<QUuid, TabModel*> svnModels_;
    QHash<QUuid, TabModel*> dynamoModels_;
    QHash<QUuid, FileBrowserTabModel*> fileBrowserModels_;
    bool isEndingWindowSession_ = false;
    bool isMainWindowOpen_ = false;
    bool isCreatingWorkspace_ = false;
    std::optional<ConnectionKind> unsupportedConnectKind_;
    QPointer<Connection> unrevealedFolder_;
    std::optional<ConnectionKind> pendingKind_;
    std::optional<QUuid> pendingWorkspaceID_;

    QHash<const Connection*, QMetaObject::Connection> tabWatches_;
};
