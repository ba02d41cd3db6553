#pragma once

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "sidebar/ConnectionListModel.h"
#include "sidebar/ui/StatusWatches.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class LibraryHeader;
class ListSearchField;
class LiveQuery;
class ModelContext;
class QDialog;
class QListView;
class QMenu;
class QMessageBox;
class QStackedWidget;
class UIState;
class WorkspacePaneBar;

class ConnectionListView;

// What other parts of the window put into the column: the view asks, its owner answers. None
// answers "nothing" for a menu, banner or footer; the stand-ins answer for the rest.
// Start-up seam: implemented by registerSidebarArea (window/areas/SidebarArea.cpp).
class ConnectionListParts {
public:
    virtual ~ConnectionListParts() = default;
    // The header's New menu, after the search field.
    virtual QWidget* newMenu(ConnectionListView& view) = 0;
    // The menu of a set of row ids, and the one of the list's blank area; none shows nothing.
    virtual QMenu* rowMenu(ConnectionListView& view, const QList<QUuid>& ids) = 0;
    virtual QMenu* blankAreaMenu(ConnectionListView& view) = 0;
    // The banners (shown while the store was recovered, while drafts wait) and the footer's
    // content; none leaves the place empty.
    virtual QWidget* storeRecoveryBanner(ConnectionListView& view) = 0;
    virtual QWidget* draftsBanner(ConnectionListView& view) = 0;
    virtual QWidget* footerContent(ConnectionListView& view) = 0;
    // The empty views; a workspace's offers the Samples workspace (view.showSamples()) only when
    // state.showsSamples.
    virtual QWidget* emptyView(ConnectionListView& view, const ListEmptyState& state) = 0;
    // Other areas' rows, panes and sheets.
    virtual QWidget* credentialRow(const Workspace::CredentialUse& use) = 0;
    virtual QWidget* secretRow(WorkspaceSecret* secret) = 0;
    virtual QWidget* notesPane(Workspace* workspace, const QString& searchText) = 0;
    virtual QWidget* filesPane(Workspace* workspace, const QString& searchText) = 0;
    // Whether the shown Notes (or Files) pane is kept and handed each new search text through
    // setPaneSearchText; when not, each text makes a new pane.
    virtual bool paneTakesSearchText(WorkspacePane pane) const = 0;
    virtual void setPaneSearchText(QWidget* pane, const QString& searchText) = 0;
    virtual QDialog* credentialEditor(QWidget* parent, Credential* editing, Workspace* initialWorkspace) = 0;
    virtual QDialog* secretEditor(QWidget* parent, WorkspaceSecret* secret) = 0;
};

// The answers while no other area gives its own: no menus, banners or footer, plain rows and
// messages, sheets that say they come in a later version. Owners derive from it and override
// what they supply.
class ConnectionListStandIns : public ConnectionListParts {
public:
    QWidget* newMenu(ConnectionListView& view) override;
    QMenu* rowMenu(ConnectionListView& view, const QList<QUuid>& ids) override;
    QMenu* blankAreaMenu(ConnectionListView& view) override;
    QWidget* storeRecoveryBanner(ConnectionListView& view) override;
    QWidget* draftsBanner(ConnectionListView& view) override;
    QWidget* footerContent(ConnectionListView& view) override;
    QWidget* emptyView(ConnectionListView& view, const ListEmptyState& state) override;
    QWidget* credentialRow(const Workspace::CredentialUse& use) override;
    QWidget* secretRow(WorkspaceSecret* secret) override;
    QWidget* notesPane(Workspace* workspace, const QString& searchText) override;
    QWidget* filesPane(Workspace* workspace, const QString& searchText) override;
    bool paneTakesSearchText(WorkspacePane pane) const override;
    void setPaneSearchText(QWidget* pane, const QString& searchText) override;
    QDialog* credentialEditor(QWidget* parent, Credential* editing, Workspace* initialWorkspace) override;
    QDialog* secretEditor(QWidget* parent, WorkspaceSecret* secret) override;
};

// The middle column of the main window: for the sidebar selection, the header (title, counts,
// search, New menu), a workspace's pane picker, the banners, and one selectable list of
// connections grouped by kind, the workspace's credential uses and its secrets; for a
// workspace the notes or files pane instead; an empty state when nothing is there; and the
// footer. It binds its model to the window's state: the list's single selection is the
// state's selectedConnectionID, the search field its searchText.
class ConnectionListView : public QWidget {
    Q_OBJECT
public:
    // No parts: the stand-ins.
    ConnectionListView(UIState* ui, ModelContext* context, std::shared_ptr<ConnectionListParts> parts = {},
                       QWidget* parent = nullptr);
    ~ConnectionListView() override;

    UIState* ui() const { return ui_; }
    ModelContext* context() const { return context_; }
    ConnectionListModel* listModel() const { return model_; }

    // The live queries' results.
    QList<Workspace*> workspaces() const;
    QList<Connection*> allConnections() const;
    QList<Tag*> allTags() const;
    QList<Credential*> allCredentials() const;

    // Asks before deleting the connection ("Delete"/"Cancel"); the answer closes its tab,
    // deletes it and saves, or changes nothing.
    void requestDelete(Connection* connection);
    Connection* pendingDelete() const { return pendingDelete_.data(); }
    // Deletes at once (no question): closes the tab, deletes, saves; a failed save brings the
    // connection back and says so.
    void deleteConnection(Connection* connection);

    // The sheets.
    void editCredential(Credential* credential);
    void newCredential(Workspace* workspace);
    void editSecret(WorkspaceSecret* secret);
    Credential* editingCredential() const { return editingCredential_.data(); }
    Workspace* newCredentialWorkspace() const { return newCredentialWorkspace_.data(); }
    WorkspaceSecret* editingSecret() const { return editingSecret_.data(); }

    // Selects the Samples workspace in the sidebar.
    void showSamples();

    // Parts, for the window and for tests.
    LibraryHeader* header() const { return header_; }
    ListSearchField* searchField() const { return search_; }
    WorkspacePaneBar* paneBar() const { return paneBar_; }
    QListView* list() const { return list_; }
    QStackedWidget* content() const { return content_; }
    // The widget standing for the content in effect (the list, an empty view, a pane).
    QWidget* currentContent() const;
    QWidget* footer() const { return footer_; }
    // The row's widget, made now when the row has none yet.
    QWidget* rowWidget(int row) const;

Q_SIGNALS:
    // After every refresh of what the column shows.
    void refreshed();
    // Double-click or Return on a row.
    void primaryActionRequested(const QUuid& id);

private:
    void sync();
    void render();
    void renderRows();
    // Row widgets are made only for the rows in and near the visible part: a library of
    // thousands of connections would otherwise make thousands of widgets before the first paint.
    void fillVisibleRows();
    QWidget* makeRow(int row) const;
    // A new widget for the row, not yet in the list; none for a header.
    QWidget* newRowWidget(int row) const;
    // The height of the row's widget, or the one a row of its kind takes before it is made.
    int rowHeight(int row) const;
    // Adds to a layout's key the heights that rows take.
    void addRowHeights(std::vector<int>& key) const;
    void renderBanners();
    void renderContent();
    // Puts the page in front of the stack.
    void choosePage(QWidget* page);
    void watchStatuses();
    void showSubtitle();
    void applySelection(bool scroll);
    void checkPendingNotes();
    void presentSheet(QDialog* dialog, const std::function<void()>& dismissed);
    QWidget* placeIn(QWidget* holder, QWidget* child);

    UIState* ui_;
    ModelContext* context_;
    std::shared_ptr<ConnectionListParts> parts_;
    ConnectionListModel* model_;
    LiveQuery* workspaces_;
    LiveQuery* connections_;
    LiveQuery* tags_;
    LiveQuery* credentials_;

    LibraryHeader* header_ = nullptr;
    ListSearchField* search_ = nullptr;
    WorkspacePaneBar* paneBar_ = nullptr;
    QWidget* recoveryBox_ = nullptr;
    QWidget* draftsBox_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QListView* list_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QWidget* searchPage_ = nullptr;
    QWidget* notesPage_ = nullptr;
    QWidget* filesPage_ = nullptr;
    QWidget* footer_ = nullptr;

    QPointer<Connection> pendingDelete_;
    QPointer<Credential> editingCredential_;
    QPointer<Workspace> newCredentialWorkspace_;
    QPointer<WorkspaceSecret> editingSecret_;

    bool syncing_ = false;
    bool rowsStale_ = true;
    bool filling_ = false;
    // Set while a new list waits for its first paint: rows out of view are made after it.
    bool marginWaits_ = true;
    bool marginQueued_ = false;
    // The home folder the rows shorten paths under, read once for each new list: the user
    // database is read anew for every lookup.
    mutable std::optional<QString> home_;
    // The height of the last row widget made or measured, by row kind: rows without a widget yet take it.
    mutable QHash<int, int> rowHeights_;
    mutable std::set<int> madeRows_;  // the rows that have a widget
    std::optional<SidebarItem> rowSelection_;
    QString paneKey_;
    // The subtitle counts the active connections: it follows their status.
    StatusWatches statusWatches_;
};
