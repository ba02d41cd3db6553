/*
 * Gathers the window state and six live queries into the inputs of one row model, and turns
 * clicks, drags and menus back into changes of that state or into signals. Query results,
 * selection changes and pending requests all lead to sync(), which refills the model and marks the
 * selected row again; a model reset restores the expansion too. UIState owns the selection and the
 * tree mirrors it, so applying_ keeps the mirroring from being read back as input. The tree takes
 * the drag events itself, but asks the view for rows, the highlighted target and the move.
 */
#include "sidebar/ui/SidebarView.h"

#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionIdDrag.h"
#include "sidebar/ui/menus/FavoriteRowMenu.h"
#include "sidebar/ui/SidebarDelegate.h"
#include "sidebar/ui/menus/WorkspaceRowMenu.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QVBoxLayout>

SidebarTree::SidebarTree(SidebarView* view) : QTreeView(view), view_(view) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Has to follow setDragDropMode: DragOnly switches drops off, and the drop handlers below
    // would then get no events.
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setIndentation(12);
    setExpandsOnDoubleClick(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
}

void SidebarTree::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

// A move tests only for text over a workspace row. The ids are read at the drop, so an accepted
// hover can still end in a refused drop.
void SidebarTree::dragMoveEvent(QDragMoveEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->mimeData()->hasText() && view_->model()->workspaceAt(index)) {
        view_->setDropTarget(view_->model()->identityAt(index));
        event->acceptProposedAction();
        return;
    }
    view_->setDropTarget(std::nullopt);
    event->ignore();
}

void SidebarTree::dragLeaveEvent(QDragLeaveEvent* event) {
    view_->setDropTarget(std::nullopt);
    event->accept();
}

void SidebarTree::dropEvent(QDropEvent* event) {
    // No leave event follows a drop, so the highlight is cleared here, before the move can bring
    // up a warning.
    view_->setDropTarget(std::nullopt);
    Workspace* target = view_->model()->workspaceAt(indexAt(event->position().toPoint()));
    const QStringList texts = ConnectionIdDrag::texts(event->mimeData());
    if (target && !texts.isEmpty() && view_->dropConnections(texts, target)) {
        event->acceptProposedAction();
        return;
    }
    event->setDropAction(Qt::IgnoreAction);
    event->ignore();
}

// Replaces the view's own drag, which takes its data from the model and may remove the dragged
// rows after a move. This one carries just the favourite's id and leaves the rows alone; a current
// row that is no favourite starts nothing.
void SidebarTree::startDrag(Qt::DropActions) {
    Connection* favorite = view_->model()->favoriteAt(currentIndex());
    if (!favorite) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(ConnectionIdDrag::mimeData(favorite->id()));
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

SidebarView::SidebarView(UIState* ui, ModelContext* context, QWidget* parent)
    : QWidget(parent), ui_(ui), context_(context) {
    setObjectName(QStringLiteral("sidebar"));
    setWindowTitle(QStringLiteral("Orvel"));
    setMinimumWidth(220);
    model_ = new SidebarModel(this);
    const SortDescriptor oldestFirst{QStringLiteral("createdAt"), true};
    workspaces_ = new LiveQuery(context, QStringLiteral("Workspace"), {oldestFirst}, -1, {}, this);
    connections_ = new LiveQuery(context, QStringLiteral("Connection"), {}, -1, {}, this);
    credentials_ = new LiveQuery(context, QStringLiteral("Credential"), {}, -1, {}, this);
    tunnels_ = new LiveQuery(context, QStringLiteral("SSHTunnel"), {}, -1, {}, this);
    secrets_ = new LiveQuery(context, QStringLiteral("WorkspaceSecret"), {}, -1, {}, this);
    tags_ = new LiveQuery(context, QStringLiteral("Tag"), {oldestFirst}, -1, {}, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new SidebarTree(this);
    delegate_ = new SidebarDelegate(tree_);
    // The style would fill the whole line of a selected row, indentation included; the delegate
    // draws the selection as a rounded mark in the accent instead.
    QPalette palette = tree_->palette();
    // Read before the loop below clears the highlight, or the delegate would be given a
    // transparent accent.
    delegate_->setAccent(palette.color(QPalette::Active, QPalette::Highlight),
                         palette.color(QPalette::Inactive, QPalette::Highlight));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, Qt::transparent);
    tree_->setPalette(palette);
    tree_->setItemDelegate(delegate_);
    tree_->setModel(model_);
    layout->addWidget(tree_);

    for (LiveQuery* q : {workspaces_, connections_, credentials_, tunnels_, secrets_, tags_})
        connect(q, &LiveQuery::resultsChanged, this, &SidebarView::sync);
    // sync() has returned, with syncing_ cleared, before selectionDidChange() runs, so a change of
    // connection made there can start a sync of its own instead of being dropped.
    connect(ui_, &UIState::selectionChanged, this, [this] {
        sync();
        selectionDidChange();
    });
    connect(ui_, &UIState::selectedConnectionIDChanged, this, &SidebarView::sync);
    connect(&AutomationRequestCenter::shared(), &AutomationRequestCenter::pendingChanged, this, &SidebarView::sync);
    connect(&TrustRequestCenter::shared(), &TrustRequestCenter::pendingChanged, this, &SidebarView::sync);
    // Connected after setModel, so it runs after the view's own reset, which forgets expansion and
    // selection.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        applyExpansion();
        applySelection();
    });
    // Only top-level sections are remembered, and only when applyExpansion() is not the one
    // unfolding them.
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (auto s = model_->sectionAt(index); s && !applying_ && !index.parent().isValid())
            model_->setExpanded(*s, true);
    });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (auto s = model_->sectionAt(index); s && !applying_ && !index.parent().isValid())
            model_->setExpanded(*s, false);
    });
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // applySelection() also triggers this signal; without the test its changes would be
        // written back to UIState as if someone had clicked.
        if (applying_) return;
        const QModelIndexList chosen = tree_->selectionModel()->selectedIndexes();
        std::optional<SidebarItem> item;
        if (!chosen.isEmpty()) item = model_->itemAt(chosen.first());
        // Clicking elsewhere than a row leaves the selection as it is.
        if (item)
            ui_->setSelection(item);
        else
            applySelection();
    });
    // These two rows act on the click rather than on a selection change, so clicking the same row
    // again asks again.
    connect(tree_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        switch (model_->rowKind(index)) {
        case SidebarModel::RowKind::newWorkspace:
            Q_EMIT newWorkspaceRequested();
            break;
        case SidebarModel::RowKind::newTag:
            Q_EMIT newTagRequested();
            break;
        default:
            break;
        }
    });
    connect(tree_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Setting the selection runs other slots that may delete the connection, hence the
        // QPointer and the second test before opening.
        QPointer<Connection> c = model_->favoriteAt(index);
        if (!c) return;
        ui_->setSelection(SidebarItem::favorite(c->id()));
        if (c) ui_->openConnection(*c);
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);
    sync();
}

SidebarView::~SidebarView() = default;

QRect SidebarView::rowRect(const QModelIndex& index) const { return tree_->visualRect(index); }

void SidebarView::sync() {
    // Signals raised while the inputs are gathered and set can lead back here; the nested call is
    // dropped, as the outer one is still at work.
    if (syncing_) return;
    syncing_ = true;
    SidebarModel::Inputs in;
    in.selection = ui_->selection();
    in.selectedConnectionID = ui_->selectedConnectionID();
    in.workspaces = workspaces_->resultsAs<Workspace>();
    in.allConnections = connections_->resultsAs<Connection>();
    in.credentials = credentials_->resultsAs<Credential>();
    in.tunnels = tunnels_->resultsAs<SSHTunnel>();
    in.secrets = secrets_->resultsAs<WorkspaceSecret>();
    in.tags = tags_->resultsAs<Tag>();
    in.pendingRequests = [] {
        return AutomationRequestCenter::shared().pendingCount() + int(TrustRequestCenter::shared().pending().size());
    };
    model_->setInputs(in);
    applySelection();
    tree_->viewport()->update();
    const QList<QUuid> watched = model_->watchedIDs();
    // The lists are compared in order: from [A, B] to [A] is a change, and so is [B, A]. The first
    // sync only records the list, so the selection is not repaired against it.
    const bool repair = synced_ && watched != watched_;
    watched_ = watched;
    synced_ = true;
    // Cleared before the repair, which may change the selection and so needs a full sync. That
    // nested sync finds watched_ already up to date and does not repair again unless the list has
    // changed once more.
    syncing_ = false;
    // A workspace, tag or favourite came or went: the selection may name one that is gone.
    if (repair) ui_->repairSelection(in.workspaces, in.allConnections, in.tags);
}

void SidebarView::applyExpansion() {
    // A plain flag, not a counter: this method and applySelection() may follow each other, but
    // nesting them would clear it too early.
    applying_ = true;
    for (SidebarModel::Section s : model_->sections()) tree_->setExpanded(model_->indexOf(s), model_->isExpanded(s));
    applying_ = false;
}

void SidebarView::applySelection() {
    applying_ = true;
    const std::optional<SidebarItem>& selection = ui_->selection();
    const QModelIndex index = selection ? model_->indexOf(*selection) : QModelIndex();
    if (index.isValid()) {
        if (tree_->selectionModel()->selectedIndexes() != QModelIndexList{index})
            tree_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current index without touching the selection. startDrag() reads the
        // current index, so it has to follow the selected row.
        tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        tree_->selectionModel()->clearSelection();
    }
    applying_ = false;
}

// Brings the selected connection in line with a new selection: a favourite becomes the selected
// connection, while for other rows the present one stays only if it is still visible.
void SidebarView::selectionDidChange() {
    // A copy, because the setters below can run slots that change the stored selection before its
    // id is read.
    const std::optional<SidebarItem> selection = ui_->selection();
    if (selection && selection->itemCase() == SidebarItem::Case::favorite) {
        ui_->setSearchText(QString());
        ui_->setSelectedConnectionID(selection->id());
        return;
    }
    const std::optional<QUuid> selected = ui_->selectedConnectionID();
    if (!selected) return;
    // With A and B visible, a selected C is cleared, while a selected A stays as it is.
    const QList<Connection*> visible = ui_->visibleConnections(connections_->resultsAs<Connection>());
    const bool shown =
        std::any_of(visible.cbegin(), visible.cend(), [&](Connection* c) { return c->id() == *selected; });
    if (!shown) ui_->setSelectedConnectionID(std::nullopt);
}

void SidebarView::setDropTarget(const std::optional<SidebarRowIdentity>& target) {
    // Drag moves arrive for many points of one row; only a change of row costs a repaint.
    if (dropTarget_ == target) return;
    dropTarget_ = target;
    delegate_->setDropTarget(target);
    tree_->viewport()->update();
}

void SidebarView::newConnectionHere(Workspace* workspace) {
    if (!workspace) return;
    // Taken first, since the setters run slots and the workspace is not touched after them. The
    // pending id is set before the sheet is asked for, so that whoever opens it can already read
    // the id.
    const QUuid id = workspace->id();
    ui_->setSelection(SidebarItem::workspace(id));
    ui_->setPendingWorkspaceID(id);
    ui_->setIsShowingAddSheet(true);
}

void SidebarView::removeFromFavorites(Connection* connection) {
    // Read before the removal, so the warning needs nothing more from the connection.
    const QString name = connection ? connection->name() : QString();
    if (const auto error = SidebarModel::removeFromFavorites(connection, context_))
        warn(QStringLiteral("Couldn't Remove \u201C%1\u201D from Favorites").arg(name), error->message);
}

// False has two meanings: with an error the person is warned, without one nothing was moved and
// nothing is said. Either way the tree ignores the drop.
bool SidebarView::dropConnections(const QStringList& texts, Workspace* workspace) {
    const OrvelStore::Outcome<bool> moved = OrvelStore::moveConnections(texts, workspace, context_);
    if (moved.error) {
        warn(QStringLiteral("Couldn't Move Connections"), moved.error->message);
        return false;
    }
    return moved.value;
}

// Builds a new menu on each call, parented to this view. A caller that does not have it deleted on
// closing, as showContextMenu() does, leaves it alive until the view goes.
QMenu* SidebarView::rowMenu(const QModelIndex& index) {
    if (Workspace* w = model_->workspaceAt(index)) {
        auto* menu = new WorkspaceRowMenu(w, secretsOffered_, this);
        connect(menu, &WorkspaceRowMenu::newConnectionHereRequested, this, &SidebarView::newConnectionHere);
        connect(menu, &WorkspaceRowMenu::editRequested, this, &SidebarView::editWorkspaceRequested);
        connect(menu, &WorkspaceRowMenu::manageSecretsRequested, this, &SidebarView::manageSecretsRequested);
        connect(menu, &WorkspaceRowMenu::notesRequested, this, &SidebarView::workspaceNotesRequested);
        connect(menu, &WorkspaceRowMenu::deleteRequested, this, &SidebarView::deleteWorkspaceRequested);
        return menu;
    }
    if (Connection* c = model_->favoriteAt(index)) {
        auto* menu = new FavoriteRowMenu(c, this);
        connect(menu, &FavoriteRowMenu::connectRequested, this, [this](Connection* fav) { ui_->openConnection(*fav); });
        connect(menu, &FavoriteRowMenu::editRequested, this,
                [this](Connection* fav) { ui_->setEditingConnection(fav); });
        connect(menu, &FavoriteRowMenu::removeFromFavoritesRequested, this, &SidebarView::removeFromFavorites);
        return menu;
    }
    return nullptr;
}

void SidebarView::showContextMenu(const QPoint& pos) {
    const QModelIndex index = tree_->indexAt(pos);
    const QPoint globalPos = tree_->viewport()->mapToGlobal(pos);
    if (Tag* t = model_->tagAt(index)) {
        // Tag rows have a menu of their own, even while nobody answers.
        Q_EMIT tagMenuRequested(t, globalPos);
        return;
    }
    QMenu* menu = rowMenu(index);
    if (!menu) {
        Q_EMIT listMenuRequested(globalPos);
        return;
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
}

// Each call opens another box, and warning_ follows the newest one. As a QPointer it turns null
// when that box closes and is deleted.
void SidebarView::warn(const QString& title, const QString& message) {
    // Not modal: the sidebar stays usable while it is up.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("sidebarSaveFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    // Names come from the person; plain text keeps a name that looks like HTML from being rendered
    // as such.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowModality(Qt::NonModal);
    warning_ = box;
    box->show();
}

#include "moc_SidebarView.cpp"
