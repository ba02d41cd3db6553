#pragma once

#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "library/records/Credential.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/StoreError.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;
class Tag;

// The panes of a workspace in the list column, in picker order.
enum class WorkspacePane { all, connections, credentials, secrets, notes, files };

// One segment of the pane picker.
struct PaneSegment {
    WorkspacePane pane = WorkspacePane::all;
    QString label;
    bool operator==(const PaneSegment&) const = default;
};

// What fills the column below the header for the pane in effect.
enum class ListContent { list, emptyState, searchWithoutResults, notes, files };

// Which empty view stands in for a list with nothing to show.
struct ListEmptyState {
    enum class Kind { none, search, workspace, library };
    Kind kind = Kind::none;
    // search: the text searched for and the hint under it.
    QString searchText;
    QString hint;
    // workspace: the implied workspace; whether the library holds nothing but untouched samples
    // (or nothing); whether the Samples workspace exists to be shown.
    Workspace* workspace = nullptr;
    bool isStoreEmpty = false;
    bool showsSamples = false;
    // library: the group's filter.
    LibraryFilter filter = LibraryFilter::all;
};

// The connection list column without its widgets: for the sidebar selection it groups the
// connections by kind, filters the workspace's credential uses and secrets, keeps the chosen
// workspace pane and the one in effect, and says what the header and the content show. It is
// also the item model of the column's one list: section header rows (not selectable) and
// connection, credential and secret rows, each tagged with its object's id.
//
// It does not know the window's state: the view passes the selection, the search text, the
// live queries' results and what the window's state derives from them, and calls back on the
// events that move the pane.
class ConnectionListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class RowKind { header, connection, credential, secret };
    enum Role {
        RowKindRole = Qt::UserRole + 1,  // RowKind as int
        ObjectIDRole,                    // QUuid; null for a header
    };

    // Everything the column is computed from.
    struct Inputs {
        std::optional<SidebarItem> selection;
        QString searchText;
        // The live queries: workspaces, connections and tags oldest first, credentials by label.
        QList<Workspace*> workspaces;
        QList<Connection*> connections;
        QList<Tag*> tags;
        QList<Credential*> credentials;
        // The connections the selection and the search text show, in the query's order.
        QList<Connection*> visibleConnections;
        // The workspace the selection implies: the selected one, or a selected favourite's.
        Workspace* impliedWorkspace = nullptr;
        // How many files the implied workspace's notes model lists now.
        int notesFolderFileCount = 0;
    };

    explicit ConnectionListModel(QObject* parent = nullptr);

    // Recomputes everything. A selection different from the last one (not the first inputs)
    // puts the pane back to all.
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return inputs_; }

    // The pane the picker chose; the one shown may fall back (effectivePane) without changing it.
    WorkspacePane pane() const { return pane_; }
    void setPane(WorkspacePane pane);
    WorkspacePane effectivePane() const;

    // A request to show the notes of that workspace: taken when that workspace is the one shown
    // (the pane turns to notes and the answer is true: the caller clears the request); left
    // untouched otherwise.
    bool openPendingNotes(const std::optional<QUuid>& request);

    // Derived lists.
    QList<QPair<KindGroup, QList<Connection*>>> connectionGroups() const;
    QList<Workspace::CredentialUse> filteredCredentialUses() const;
    QList<WorkspaceSecret*> filteredSecrets() const;
    Workspace* directlySelectedWorkspace() const;
    Workspace* impliedWorkspace() const { return inputs_.impliedWorkspace; }

    // The header.
    QString listSubtitle() const;
    bool showsSearchField() const;
    QString searchPrompt() const;

    // The picker: shown only while a workspace is implied.
    QList<PaneSegment> paneSegments() const;

    ListContent content() const;
    ListEmptyState emptyState() const;

    // The rows.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A dragged connection is plain text: its id in the canonical upper-case spelling.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    RowKind rowKind(int row) const;
    QUuid idAt(int row) const;
    // -1 when no row carries the id.
    int rowOf(const QUuid& id) const;
    Connection* connectionAt(int row) const;
    std::optional<Workspace::CredentialUse> credentialUseAt(int row) const;
    WorkspaceSecret* secretAt(int row) const;
    // The title of a header row, as shown (upper case).
    QString headerAt(int row) const;

    static QString title(WorkspacePane pane);

    // Deletes the connection: closeTab with its id first, then it leaves the context and the
    // context saves; a failed save is rolled back (the connection comes back) and returned.
    static std::optional<StoreError> deleteConnection(Connection* connection, ModelContext* context,
                                                      const std::function<void(const QUuid&)>& closeTab);

Q_SIGNALS:
    // After every recomputation.
    void changed();
    void paneChanged();

private:
    // A row follows its object: one deleted before the next rebuild reads as empty.
    struct Row {
        RowKind kind = RowKind::header;
        QString header;
        QUuid id;
        QPointer<Connection> connection;
        QPointer<Credential> credential;
        QList<QPointer<Connection>> credentialConnections;
        bool isAdded = false;
        QPointer<WorkspaceSecret> secret;
        bool operator==(const Row& other) const;
    };

    void rebuild();
    QList<Row> makeRows() const;

    Inputs inputs_;
    bool hasInputs_ = false;
    WorkspacePane pane_ = WorkspacePane::all;
    QList<Row> rows_;
};
