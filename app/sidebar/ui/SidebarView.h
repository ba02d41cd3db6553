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
    SidebarView(UIState* ui, ModelContext* context, QWidget* parent = nullptr);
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
    // Whether a workspace's menu offers "Manage Secrets…" enabled.
    void setSecretsOffered(bool offered) { secretsOffered_ = offered; }
    // The warning of the last failed save, while it is up.
    QMessageBox* saveWarning() const { return warning_.data(); }

Q_SIGNALS:
    // What the person asked for; the sidebar's commands (SidebarCommands) answer them.
    void editWorkspaceRequested(Workspace* workspace);
    void manageSecretsRequested(Workspace* workspace);
    void workspaceNotesRequested(Workspace* workspace);
    void deleteWorkspaceRequested(Workspace* workspace);
    void newWorkspaceRequested();
    void newTagRequested();
    // A context menu over a tag row, or over a place without a menu of its own, at a point on
    // the screen; tag rows have a menu of their own, even while nobody answers.
    void tagMenuRequested(Tag* tag, const QPoint& globalPos);
    void listMenuRequested(const QPoint& globalPos);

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
    bool secretsOffered_ = false;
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
