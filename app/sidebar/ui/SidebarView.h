#pragma once

#include "sidebar/SidebarModel.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTreeView>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class Connection;
class LiveQuery;
class ModelContext;
class QMenu;
class SidebarDelegate;
class SidebarView;
class Tag;
class UIState;
class Workspace;

// What the sidebar's commands do; an entry left empty does nothing (the commands are built by
// their own owners). The tag menu and the list-wide menu return none to show nothing.
struct SidebarActions {
    std::function<void(Workspace*)> onEdit;
    std::function<void(Workspace*)> onManageSecrets;
    std::function<void(Workspace*)> onNotes;
    std::function<void(Workspace*)> onDelete;
    std::function<void()> onNewWorkspace;
    std::function<void()> onNewTag;
    std::function<QMenu*(SidebarView&, Tag*)> tagMenu;
    std::function<QMenu*(SidebarView&)> listMenu;
};

// The list of the sidebar: drops connection ids on workspace rows and drags favourites.
class SidebarTree : public QTreeView {
    Q_OBJECT
public:
    explicit SidebarTree(SidebarView* view);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    SidebarView* view_;
};

// The first column of the main window: one source list whose selection is the window state's
// sidebar selection. It feeds its model from live queries of the library store, keeps the
// selection and the selected connection consistent, and runs the rows' own commands.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(UIState* ui, ModelContext* context, const SidebarActions& actions = {}, QWidget* parent = nullptr);
    ~SidebarView() override;

    UIState* ui() const { return ui_; }
    ModelContext* context() const { return context_; }
    SidebarModel* model() const { return model_; }
    SidebarTree* tree() const { return tree_; }
    // The viewport rectangle of a row; empty when it is not shown.
    QRect rowRect(const QModelIndex& index) const;

    // The row a drag is over now, under its identity.
    std::optional<SidebarRowIdentity> dropTarget() const { return dropTarget_; }

    // The rows' commands.
    void newConnectionHere(Workspace* workspace);
    void removeFromFavorites(Connection* connection);
    // Moves the connections named by the texts into the workspace; true when any moved and
    // was saved. A failed save is rolled back and said in a warning.
    bool dropConnections(const QStringList& texts, Workspace* workspace);
    // The menu a row has of its own; none for rows without one.
    QMenu* rowMenu(const QModelIndex& index);
    // The warning of the last failed save, while it is up.
    QMessageBox* saveWarning() const { return warning_.data(); }

private:
    friend class SidebarTree;

    void sync();
    void applyExpansion();
    void applySelection();
    void selectionDidChange();
    void showContextMenu(const QPoint& pos);
    void warn(const QString& title, const QString& message);
    void setDropTarget(const std::optional<SidebarRowIdentity>& target);

    UIState* ui_;
    ModelContext* context_;
    SidebarActions actions_;
    SidebarModel* model_;
    SidebarDelegate* delegate_;
    SidebarTree* tree_;
    LiveQuery* workspaces_;
    LiveQuery* connections_;
    LiveQuery* credentials_;
    LiveQuery* tunnels_;
    LiveQuery* secrets_;
    LiveQuery* tags_;

    QList<QUuid> watched_;
    bool synced_ = false;
    bool syncing_ = false;
    bool applying_ = false;
    std::optional<SidebarRowIdentity> dropTarget_;
    QPointer<QMessageBox> warning_;
};
