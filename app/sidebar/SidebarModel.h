#pragma once

#include "library/records/SidebarItem.h"
#include "library/store/StoreError.h"

#include <QAbstractItemModel>
#include <QHashFunctions>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class Connection;
class Credential;
class ModelContext;
class SSHTunnel;
class Tag;
class Workspace;
class WorkspaceSecret;

// The identity a selectable sidebar row is shown under: a row whose selected state flips is a
// new row, so its view state (the drop highlight) starts over.
struct SidebarRowIdentity {
    SidebarItem item;
    bool isSelected = false;
    bool operator==(const SidebarRowIdentity& other) const {
        return item == other.item && isSelected == other.isSelected;
    }
};
size_t qHash(const SidebarRowIdentity& identity, size_t seed = 0) noexcept;

// The library sidebar without its widgets: six sections in fixed order, each a top-level item
// whose children are its rows. It does not know the window's state: the view passes the
// selection, the selected connection, the live queries' results and the pending-request count;
// badge counts are worked out from those lists each time they are asked for.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum class Section { favorites, workspaces, library, access, automation, tags };
    enum class RowKind { section, favorite, workspace, filter, access, automation, tag, newWorkspace, newTag };
    enum Role {
        RowKindRole = Qt::UserRole + 1,  // RowKind as int
        BadgeRole,                       // int, 0 for none
        SymbolRole,                      // symbol name; empty for rows with an object's icon
        IsEchoedRole,                    // bool: a workspace holding the selected favourite
        IsCurrentConnectionRole,         // bool: a favourite that is the selected connection
        IsSelectedRole,                  // bool: the selection equals the row's item
    };

    struct Inputs {
        std::optional<SidebarItem> selection;
        std::optional<QUuid> selectedConnectionID;
        QList<Workspace*> workspaces;       // oldest first
        QList<Connection*> allConnections;  // store order
        QList<Credential*> credentials;
        QList<SSHTunnel*> tunnels;
        QList<WorkspaceSecret*> secrets;
        QList<Tag*> tags;  // oldest first
        // Pending automation and trust requests, asked when the badge is drawn.
        std::function<int()> pendingRequests;
    };

    explicit SidebarModel(QObject* parent = nullptr);

    static const QList<Section>& allSections();
    static QString title(Section section);
    // "sidebar.expanded.<section>".
    static QString expansionKey(Section section);
    // The six keys, local to this device, default true; registering twice is harmless.
    static void registerExpansionKeys();

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return inputs_; }

    // The favourite connections, ordered by name.
    QList<Connection*> favorites() const;
    // The sections shown now (Favorites only while there is a favourite).
    QList<Section> sections() const;
    // The workspace that holds the selected favourite; none when the selection is no favourite.
    std::optional<QUuid> echoedWorkspaceID() const;
    // Workspace ids, then tag ids, then favourite connection ids, each in query order.
    QList<QUuid> watchedIDs() const;

    // Read from and written to the app-group defaults suite.
    bool isExpanded(Section section) const;
    void setExpanded(Section section, bool expanded);

    // Lookups.
    RowKind rowKind(const QModelIndex& index) const;
    std::optional<Section> sectionAt(const QModelIndex& index) const;
    std::optional<SidebarItem> itemAt(const QModelIndex& index) const;
    std::optional<SidebarRowIdentity> identityAt(const QModelIndex& index) const;
    Workspace* workspaceAt(const QModelIndex& index) const;
    Connection* favoriteAt(const QModelIndex& index) const;
    Tag* tagAt(const QModelIndex& index) const;
    QModelIndex indexOf(Section section) const;
    QModelIndex indexOf(const SidebarItem& item) const;
    QModelIndex indexOf(RowKind kind) const;

    // Unmarks the favourite and saves; a failed save is rolled back and returned.
    static std::optional<StoreError> removeFromFavorites(Connection* connection, ModelContext* context);

    // QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A dragged favourite is plain text: its id in the canonical upper-case spelling.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

Q_SIGNALS:
    // After every new set of inputs.
    void changed();
    void expansionChanged(SidebarModel::Section section, bool expanded);

private:
    struct Row {
        RowKind kind = RowKind::section;
        std::optional<SidebarItem> item;
        QPointer<QObject> object;
        bool operator==(const Row& other) const {
            return kind == other.kind && item == other.item && object == other.object;
        }
    };
    struct SectionRows {
        Section section;
        QList<Row> rows;
        bool operator==(const SectionRows& other) const { return section == other.section && rows == other.rows; }
    };

    QList<SectionRows> makeSections() const;
    const Row* rowAt(const QModelIndex& index) const;
    int badge(const Row& row) const;

    Inputs inputs_;
    QList<SectionRows> sections_;
};
