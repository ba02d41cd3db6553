#include "sidebar/ui/ConnectionListView.h"
#include "common/HomePaths.h"
#include "common/threads/QueuedCall.h"
#include "sidebar/ui/ConnectionListViewTesting.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/SampleLibrary.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContext.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionRow.h"
#include "sidebar/ui/ListBlankAreaMenu.h"
#include "sidebar/ui/RowSeparator.h"
#include "sidebar/ui/WorkspacePaneBar.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/ListSearchField.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QDialog>
#include <QDrag>
#include <QEvent>
#include <QShowEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace {

quint64 rowLayoutsDone = 0;

QFrame* listViewDivider(QWidget* parent) {
    return new Divider(Qt::Horizontal, parent, Divider::Box::thin, Divider::Tint::separator);
}

QWidget* listViewMessage(const QString& title, const QString& detail, const QString& name) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* heading = UiStyle::plainLabel(title);
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(UiStyle::font(15, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);
    if (!detail.isEmpty()) {
        auto* text = UiStyle::plainLabel(detail);
        text->setObjectName(QStringLiteral("detail"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        UiStyle::setTextColor(text, UiStyle::secondary(box->palette()));
        column->addWidget(text);
    }
    column->addStretch(1);
    return box;
}

// The view shown for a search that found nothing.
QWidget* searchWithoutResultsView(const QString& searchText) {
    return listViewMessage(QStringLiteral("No Results for \u201C") + searchText + QStringLiteral("\u201D"),
                           QStringLiteral("Check the spelling or try a new search."),
                           QStringLiteral("searchWithoutResults"));
}

// The list's rows draw themselves (index widgets); the delegate paints the section headers and
// the selection behind rows, and sizes each row to its widget.
class ConnectionListDelegate : public QStyledItemDelegate {
public:
    // rowHeight: the height of the row's widget, or the one its kind takes before it is made.
    ConnectionListDelegate(QListView* view, std::function<int(const QModelIndex&)> rowHeight)
        : QStyledItemDelegate(view), view_(view), rowHeight_(std::move(rowHeight)) {}

    static QFont headerFont() {
        QFont font = UiStyle::font(11, QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
        return font;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto kind = ConnectionListModel::RowKind(index.data(ConnectionListModel::RowKindRole).toInt());
        if (kind == ConnectionListModel::RowKind::header) {
            painter->save();
            painter->setFont(headerFont());
            painter->setPen(UiStyle::secondary(option.palette));
            const QRect text = option.rect.adjusted(12, 8, -12, -2);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, index.data().toString());
            painter->restore();
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        plain.icon = QIcon();
        view_->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, view_);
    }

    // A row's widget covers its whole row. The style's place for an item's text is that too, but it
    // lays the row's text out to say so, for every made row at every layout.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Asked for every row at every layout: the kind straight from the model, not through a variant.
        const auto kind = static_cast<const ConnectionListModel*>(index.model())->rowKind(index.row());
        if (kind == ConnectionListModel::RowKind::header) {
            // Measured once: every layout asks each header, and a font's metrics are looked up anew.
            if (headerHeight_ < 0) headerHeight_ = QFontMetrics(headerFont()).height() + 10;
            return QSize(0, headerHeight_);
        }
        if (const int height = rowHeight_(index); height > 0) return QSize(0, height + 6);
        return QStyledItemDelegate::sizeHint(option, index);
    }

private:
    QListView* view_;
    std::function<int(const QModelIndex&)> rowHeight_;
    mutable int headerHeight_ = -1;
};

// The list: rows are drawn by mouse-transparent widgets, so clicks select through them; the
// rows' tooltips are looked up here, and a connection is dragged out as its id text with its
// preview under the pointer.
class ConnectionListBox : public QListView {
public:
    ConnectionListBox(ConnectionListModel* model, QWidget* parent) : QListView(parent), model_(model) {
        // Any change of the rows places them anew.
        const auto changed = [this] { ++rowsChanges_; };
        connect(model, &QAbstractItemModel::modelReset, this, changed);
        connect(model, &QAbstractItemModel::layoutChanged, this, changed);
        connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::rowsMoved, this, changed);
        connect(model, &QAbstractItemModel::dataChanged, this, changed);
    }

    // What double-click and Return on a row do.
    std::function<void(const QModelIndex&)> primary;
    // After a scroll, a resize or a new layout: what is visible may have changed.
    std::function<void()> visibleChanged;
    // After the rows in view were painted.
    std::function<void()> painted;
    // The heights the rows take, as far as they differ from row to row (see layoutKey).
    std::function<void(std::vector<int>&)> rowHeightsKey;

    // Each new row widget asks for a layout of every row, as do a resize and a new selection's
    // rebuild; one asked for while the rows and their heights are what the last layout was made
    // from would put every row where it already is, so only its other work is done. The list's
    // size places nothing in one column of rows: their widths follow the viewport when asked.
    void doItemsLayout() override {
        const std::vector<int> before = layoutKey();
        if (laidOut_ && before == lastLayout_) {
            QAbstractItemView::doItemsLayout();  // the scroll bars, the row widgets' places, a repaint
            return;
        }
        if (model_->rowCount() > 0) ++rowLayoutsDone;
        // A layout asked for again while this one runs (the scroll bars it changes do) is this one.
        laidOut_ = true;
        lastLayout_ = before;
        QListView::doItemsLayout();
        std::vector<int> after = layoutKey();
        // Heights measured during the layout are in it; a size that changed under it is not.
        laidOut_ = after.at(0) == before.at(0) && after.at(1) == before.at(1);
        lastLayout_ = std::move(after);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (isReturn && event->modifiers() == Qt::NoModifier && currentIndex().isValid() && primary) {
            primary(currentIndex());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    // A click on a section header leaves the selection as it is.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override {
        if (index.isValid() && !(model_->flags(index) & Qt::ItemIsSelectable)) return QItemSelectionModel::NoUpdate;
        return QListView::selectionCommand(index, event);
    }

    void scrollContentsBy(int dx, int dy) override {
        QListView::scrollContentsBy(dx, dy);
        if (visibleChanged) visibleChanged();
    }
    void updateGeometries() override {
        QListView::updateGeometries();
        // The scroll bars may have changed the viewport's width after the rows were placed.
        updateEditorGeometries();
        if (visibleChanged) visibleChanged();
    }
    void resizeEvent(QResizeEvent* event) override {
        QListView::resizeEvent(event);
        if (visibleChanged) visibleChanged();
    }
    void showEvent(QShowEvent* event) override {
        QListView::showEvent(event);
        // Rows are made only while the list shows (a rebuild out of sight makes none).
        if (visibleChanged) visibleChanged();
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
            event->type() == QEvent::LayoutDirectionChange)
            ++rowsChanges_;
        QListView::changeEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QListView::paintEvent(event);
        if (painted) painted();
    }

    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = indexAt(help->pos());
            QWidget* row = index.isValid() ? indexWidget(index) : nullptr;
            QString tip;
            if (row) {
                QWidget* under = row->childAt(row->mapFrom(viewport(), help->pos()));
                for (QWidget* w = under; w && tip.isEmpty(); w = w == row ? nullptr : w->parentWidget())
                    tip = w->toolTip();
            }
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
        return QListView::viewportEvent(event);
    }

    void startDrag(Qt::DropActions supported) override {
        const QModelIndex index = currentIndex();
        Connection* connection = index.isValid() ? model_->connectionAt(index.row()) : nullptr;
        if (!connection) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(model_->mimeData({index}));
        const QPixmap preview = DragPreview::pixmap(connection);
        drag->setPixmap(preview);
        drag->setHotSpot(QPoint(preview.width() / 2, preview.height() / 2));
        drag->exec(supported & (Qt::CopyAction | Qt::MoveAction | Qt::LinkAction), Qt::CopyAction);
    }

private:
    // The viewport's size first (where it places rows), then what else places them.
    std::vector<int> layoutKey() const {
        const bool sized = isWrapping() || flow() != TopToBottom || viewMode() != ListMode || gridSize().isValid();
        std::vector<int> key{sized ? viewport()->width() : 0, sized ? viewport()->height() : 0, int(rowsChanges_),
                             model_->rowCount(), spacing()};
        if (rowHeightsKey) rowHeightsKey(key);
        return key;
    }

    ConnectionListModel* model_;
    quint64 rowsChanges_ = 0;
    bool laidOut_ = false;
    std::vector<int> lastLayout_;
};

// A plain row for another area's object until that area supplies its own.
QWidget* standInRow(const QString& title, const QString& detail) {
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 3, 0, 3);
    column->setSpacing(1);
    auto* name = UiStyle::plainLabel(title);
    name->setFont(UiStyle::font(13, QFont::Medium));
    column->addWidget(name);
    if (!detail.isEmpty()) {
        auto* line = UiStyle::plainLabel(detail);
        line->setFont(UiStyle::font(11.5));
        column->addWidget(line);
    }
    return row;
}

QDialog* standInSheet(QWidget* parent, const QString& title) {
    auto* dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(UiStyle::plainLabel(title + QStringLiteral(" is not available in this version yet.")));
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    column->addWidget(close);
    return dialog;
}

}  // namespace

QWidget* ConnectionListStandIns::newMenu(ConnectionListView&) { return nullptr; }

QMenu* ConnectionListStandIns::rowMenu(ConnectionListView&, const QList<QUuid>&) { return nullptr; }

QMenu* ConnectionListStandIns::blankAreaMenu(ConnectionListView&) { return nullptr; }

QWidget* ConnectionListStandIns::storeRecoveryBanner(ConnectionListView&) { return nullptr; }

QWidget* ConnectionListStandIns::draftsBanner(ConnectionListView&) { return nullptr; }

QWidget* ConnectionListStandIns::footerContent(ConnectionListView&) { return nullptr; }

QWidget* ConnectionListStandIns::emptyView(ConnectionListView&, const ListEmptyState& state) {
    switch (state.kind) {
    case ListEmptyState::Kind::search:
        return listViewMessage(QStringLiteral("No Results for \u201C") + state.searchText + QStringLiteral("\u201D"),
                               state.hint, QStringLiteral("searchEmpty"));
    case ListEmptyState::Kind::workspace:
        return listViewMessage(state.workspace ? state.workspace->name() : QString(),
                               QStringLiteral("No connections yet."), QStringLiteral("workspaceEmpty"));
    case ListEmptyState::Kind::library:
        return listViewMessage(title(state.filter), QStringLiteral("No connections yet."),
                               QStringLiteral("libraryEmpty"));
    case ListEmptyState::Kind::none:
        break;
    }
    return nullptr;
}

QWidget* ConnectionListStandIns::credentialRow(const Workspace::CredentialUse& use) {
    return standInRow(use.credential->label(), use.credential->identity());
}

QWidget* ConnectionListStandIns::secretRow(WorkspaceSecret* secret) {
    return standInRow(secret->name(), secret->envVar());
}

QWidget* ConnectionListStandIns::notesPane(Workspace*, const QString&) {
    return listViewMessage(QStringLiteral("Notes"), QString(), QStringLiteral("notesPane"));
}

QWidget* ConnectionListStandIns::filesPane(Workspace*, const QString&) {
    return listViewMessage(QStringLiteral("Files"), QString(), QStringLiteral("filesPane"));
}

bool ConnectionListStandIns::paneTakesSearchText(WorkspacePane) const { return false; }

void ConnectionListStandIns::setPaneSearchText(QWidget*, const QString&) {}

QDialog* ConnectionListStandIns::credentialEditor(QWidget* parent, Credential*, Workspace*) {
    return standInSheet(parent, QStringLiteral("The credential editor"));
}

QDialog* ConnectionListStandIns::secretEditor(QWidget* parent, WorkspaceSecret*) {
    return standInSheet(parent, QStringLiteral("The secret editor"));
}

ConnectionListView::ConnectionListView(UIState* ui, ModelContext* context, std::shared_ptr<ConnectionListParts> parts,
                                       QWidget* parent)
    : QWidget(parent),
      ui_(ui),
      context_(context),
      parts_(parts ? std::move(parts) : std::make_shared<ConnectionListStandIns>()),
      model_(new ConnectionListModel(this)) {
    workspaces_ =
        new LiveQuery(context, QStringLiteral("Workspace"), {{QStringLiteral("createdAt"), true}}, -1, {}, this);
    connections_ =
        new LiveQuery(context, QStringLiteral("Connection"), {{QStringLiteral("createdAt"), true}}, -1, {}, this);
    tags_ = new LiveQuery(context, QStringLiteral("Tag"), {{QStringLiteral("createdAt"), true}}, -1, {}, this);
    credentials_ =
        new LiveQuery(context, QStringLiteral("Credential"), {{QStringLiteral("label"), true}}, -1, {}, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* trailing = new QWidget(this);
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(8);
    search_ = new ListSearchField(QStringLiteral("Search connections"), 220, trailing);
    trailingRow->addWidget(search_);
    if (QWidget* newMenu = parts_->newMenu(*this)) trailingRow->addWidget(newMenu);
    header_ = new LibraryHeader(QString(), QString(), trailing, this);
    column->addWidget(header_);

    paneBar_ = new WorkspacePaneBar(this);
    column->addWidget(paneBar_);
    column->addWidget(listViewDivider(this));

    recoveryBox_ = new QWidget(this);
    auto* recoveryColumn = new QVBoxLayout(recoveryBox_);
    recoveryColumn->setContentsMargins(0, 0, 0, 0);
    recoveryColumn->setSpacing(0);
    column->addWidget(recoveryBox_);
    draftsBox_ = new QWidget(this);
    auto* draftsColumn = new QVBoxLayout(draftsBox_);
    draftsColumn->setContentsMargins(0, 0, 0, 0);
    draftsColumn->setSpacing(0);
    column->addWidget(draftsBox_);

    content_ = new QStackedWidget(this);
    auto* box = new ConnectionListBox(model_, content_);
    box->primary = [this](const QModelIndex& index) {
        const QUuid id = model_->idAt(index.row());
        if (!id.isNull()) Q_EMIT primaryActionRequested(id);
    };
    list_ = box;
    list_->setObjectName(QStringLiteral("connectionList"));
    // Before the model: a new scroll mode asks where the top row is, which lays out every row.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setModel(model_);
    box->visibleChanged = [this] { fillVisibleRows(); };
    box->rowHeightsKey = [this](std::vector<int>& key) { addRowHeights(key); };
    box->painted = [this] {
        // The rows around the visible part are made once the visible ones show, from the event
        // loop: a layout later in this paint must not make them before it is done.
        if (!marginWaits_ || marginQueued_) return;
        marginQueued_ = true;
        queueCall(this, [this] {
            marginQueued_ = false;
            marginWaits_ = false;
            fillVisibleRows();
        });
    };
    list_->setItemDelegate(
        new ConnectionListDelegate(list_, [this](const QModelIndex& index) { return rowHeight(index.row()); }));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setUniformItemSizes(false);
    // Rows are laid out again when the column changes width, so they always span it.
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setFrameShape(QFrame::NoFrame);
    // Only a new selection scrolls, and the binding to the window's state does it; the view's own
    // scrolling to its current row would also scroll on the first show and after a rebuild.
    list_->setAutoScroll(false);
    content_->addWidget(list_);
    for (QWidget** page : {&emptyPage_, &searchPage_, &notesPage_, &filesPage_}) {
        *page = new QWidget(content_);
        auto* holder = new QVBoxLayout(*page);
        holder->setContentsMargins(0, 0, 0, 0);
        content_->addWidget(*page);
    }
    emptyPage_->setObjectName(QStringLiteral("emptyPage"));
    searchPage_->setObjectName(QStringLiteral("searchPage"));
    notesPage_->setObjectName(QStringLiteral("notesPage"));
    filesPage_->setObjectName(QStringLiteral("filesPage"));
    column->addWidget(content_, 1);

    // The footer sits at the bottom: a divider on its top edge, 14 and 5 of padding, 14 between
    // its elements.
    footer_ = new QWidget(this);
    footer_->setObjectName(QStringLiteral("footer"));
    auto* footerRow = new QHBoxLayout(footer_);
    footerRow->setContentsMargins(14, 5, 14, 5);
    footerRow->setSpacing(14);
    // The content spans the row: its own flexible space parts its counts from its hints.
    if (QWidget* content = parts_->footerContent(*this))
        footerRow->addWidget(content, 1);
    else
        footerRow->addStretch(1);
    footer_->setAutoFillBackground(true);
    overlayRowSeparator(footer_, Qt::TopEdge, 0);
    column->addWidget(footer_);

    // Bindings. The field writes the state's search text; the state's text shows in the field.
    connect(search_, &ListSearchField::textChanged, this, [this](const QString& text) { ui_->setSearchText(text); });
    connect(paneBar_, &WorkspacePaneBar::paneChosen, this, [this](WorkspacePane pane) { model_->setPane(pane); });
    connect(model_, &ConnectionListModel::changed, this, &ConnectionListView::render);
    connect(&statusWatches_, &StatusWatches::changed, this, &ConnectionListView::showSubtitle);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        rowsStale_ = true;
        madeRows_.clear();  // the reset took the rows' widgets
    });
    for (LiveQuery* q : {workspaces_, connections_, tags_, credentials_})
        connect(q, &LiveQuery::resultsChanged, this, &ConnectionListView::sync);
    connect(ui_, &UIState::selectionChanged, this, [this] {
        // sync puts the pane back to all for the new selection; then the notes request.
        sync();
        checkPendingNotes();
    });
    connect(ui_, &UIState::searchTextChanged, this, &ConnectionListView::sync);
    connect(ui_, &UIState::pendingNotesWorkspaceIDChanged, this, &ConnectionListView::checkPendingNotes);
    connect(ui_, &UIState::storeRecoveryChanged, this, &ConnectionListView::renderBanners);
    connect(ui_, &UIState::pendingDraftsChanged, this, &ConnectionListView::renderBanners);
    connect(ui_, &UIState::selectedConnectionIDChanged, this,
            [this] { applySelection(ui_->selectedConnectionID().has_value()); });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        std::optional<QUuid> id;
        if (!rows.isEmpty()) id = model_->idAt(rows.first().row());
        ui_->setSelectedConnectionID(id);
    });
    connect(list_, &QAbstractItemView::doubleClicked, this, [box](const QModelIndex& index) { box->primary(index); });
    // A right-click or Ctrl-click on the blank area below the rows: the menu of the blank area.
    new ListBlankAreaMenu(list_, [this]() -> QMenu* { return parts_->blankAreaMenu(*this); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = list_->indexAt(pos);
        const QUuid id = index.isValid() ? model_->idAt(index.row()) : QUuid();
        QMenu* menu = id.isNull() ? parts_->blankAreaMenu(*this) : parts_->rowMenu(*this, {id});
        if (!menu) return;
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(pos));
    });

    sync();
    renderBanners();
    // The first show selects without scrolling; the notes request is looked at on appearance.
    applySelection(false);
    checkPendingNotes();
}

ConnectionListView::~ConnectionListView() {
    statusWatches_.clear();
    // The list outlives this object's members while the children go: it must neither fill rows
    // nor ask their heights then, nor hear of the model going.
    static_cast<ConnectionListBox*>(list_)->visibleChanged = nullptr;
    static_cast<ConnectionListBox*>(list_)->painted = nullptr;
    static_cast<ConnectionListBox*>(list_)->rowHeightsKey = nullptr;
    syncing_ = true;  // the window's selection stays as it is
    list_->setModel(nullptr);
}

QList<Workspace*> ConnectionListView::workspaces() const { return workspaces_->resultsAs<Workspace>(); }

QList<Connection*> ConnectionListView::allConnections() const { return connections_->resultsAs<Connection>(); }

QList<Tag*> ConnectionListView::allTags() const { return tags_->resultsAs<Tag>(); }

QList<Credential*> ConnectionListView::allCredentials() const { return credentials_->resultsAs<Credential>(); }

void ConnectionListView::sync() {
    ConnectionListModel::Inputs in;
    in.selection = ui_->selection();
    in.searchText = ui_->searchText();
    in.workspaces = workspaces();
    in.connections = allConnections();
    in.tags = allTags();
    in.credentials = allCredentials();
    in.visibleConnections = ui_->visibleConnections(in.connections);
    in.impliedWorkspace = ui_->selectedWorkspace(in.workspaces, in.connections);
    if (in.impliedWorkspace && in.impliedWorkspace->notesFolderPath())
        if (WorkspaceNotesTabModel* notes = ui_->workspaceNotesModel(in.impliedWorkspace->id()))
            in.notesFolderFileCount = notes->listedFileCount();
    model_->setInputs(in);
}

void ConnectionListView::render() {
    const auto& in = model_->inputs();
    header_->setTitle(ui_->selectionTitle(in.workspaces, in.connections, in.tags));
    header_->setSubtitle(model_->listSubtitle());
    // Shown (or hidden) only when that changes: a first show of the field while the column is out
    // of sight would lay it out, and measure its text, before the window has a size.
    if (search_->isHidden() == model_->showsSearchField()) search_->setVisible(model_->showsSearchField());
    search_->lineEdit()->setPlaceholderText(model_->searchPrompt());
    search_->setText(in.searchText);
    paneBar_->setVisible(model_->impliedWorkspace() != nullptr);
    paneBar_->setSegments(model_->paneSegments(), model_->effectivePane());
    if (in.selection != rowSelection_) rowsStale_ = true;
    if (rowsStale_) renderRows();
    watchStatuses();
    renderContent();
    Q_EMIT refreshed();
}

void ConnectionListView::renderRows() {
    rowsStale_ = false;
    rowSelection_ = model_->inputs().selection;
    home_.reset();
    syncing_ = true;
    // Rows made for the previous selection say other things (a reset has dropped them already).
    for (const int row : std::as_const(madeRows_)) list_->setIndexWidget(model_->index(row), nullptr);
    madeRows_.clear();
    marginWaits_ = true;
    // A list out of sight is laid out once it shows, at the size it shows at.
    if (list_->isVisible()) list_->doItemsLayout();
    syncing_ = false;
    fillVisibleRows();
    // A rebuilt list keeps the selection without scrolling to it.
    applySelection(false);
}

void ConnectionListView::fillVisibleRows() {
    if (rowsStale_ || filling_ || model_->rowCount() == 0 || !list_->isVisible()) return;
    filling_ = true;
    const bool wasSyncing = syncing_;
    syncing_ = true;
    // The visible part and one more of its height on either side, so a short scroll finds its
    // rows made; until the visible rows have been painted, only they are made.
    const int height = list_->viewport()->height();
    const int margin = marginWaits_ ? 0 : std::max(height, 400);
    const auto near = [&](int row) {
        const QRect rect = list_->visualRect(model_->index(row));
        return rect.bottom() >= -margin && rect.top() <= height + margin;
    };
    const QModelIndex top = list_->indexAt(QPoint(1, 1));
    const int first = top.isValid() ? top.row() : 0;
    // Where rows are is read before any is made or dropped: each new index widget asks the list
    // for a new layout, and a place read after it would lay out every row again.
    std::vector<int> wanted;
    for (int row = first - 1; row >= 0 && near(row); --row) wanted.push_back(row);
    for (int row = first; row < model_->rowCount() && (row == first || near(row)); ++row) wanted.push_back(row);
    // Rows far out of view go again, so scrolling through the whole list does not keep them all.
    const int far = 3 * (height + std::max(height, 400));
    std::vector<int> gone;
    for (const int row : std::as_const(madeRows_)) {
        const QRect rect = list_->visualRect(model_->index(row));
        if (rect.bottom() < -far || rect.top() > height + far) gone.push_back(row);
    }
    for (const int row : gone) {
        list_->setIndexWidget(model_->index(row), nullptr);
        madeRows_.erase(row);
    }
    for (const int row : wanted) makeRow(row);
    syncing_ = wasSyncing;
    filling_ = false;
}

QWidget* ConnectionListView::makeRow(int row) const {
    const QModelIndex index = model_->index(row);
    if (QWidget* made = list_->indexWidget(index)) return made;
    QWidget* widget = newRowWidget(row);
    if (!widget) return nullptr;
    list_->setIndexWidget(index, widget);
    madeRows_.insert(row);
    rowHeights_.insert(int(model_->rowKind(row)), widget->sizeHint().height());
    return widget;
}

int ConnectionListView::rowHeight(int row) const {
    // The set is asked first: looking a row's widget up in the list costs a persistent index.
    if (madeRows_.count(row))
        if (QWidget* made = list_->indexWidget(model_->index(row))) return made->sizeHint().height();
    const int kind = int(model_->rowKind(row));
    if (const auto known = rowHeights_.constFind(kind); known != rowHeights_.cend()) return *known;
    // A kind not seen yet is measured on a row of its own made aside, so the first layout neither
    // shapes every row's text for a plain item's size nor places rows at a height they lack.
    QWidget* probe = newRowWidget(row);
    if (!probe) return 0;
    probe->setParent(list_->viewport());  // the fonts and style a made row has
    const int height = probe->sizeHint().height();
    delete probe;
    rowHeights_.insert(kind, height);
    return height;
}

void ConnectionListView::addRowHeights(std::vector<int>& key) const {
    // A row without a widget takes its kind's height; a made row only counts where it differs.
    for (const auto kind : {ConnectionListModel::RowKind::header, ConnectionListModel::RowKind::connection,
                            ConnectionListModel::RowKind::credential, ConnectionListModel::RowKind::secret})
        key.push_back(rowHeights_.value(int(kind), -1));
    for (const int row : madeRows_) {
        const QWidget* made = list_->indexWidget(model_->index(row));
        const int height = made ? made->sizeHint().height() : -1;
        if (height != rowHeights_.value(int(model_->rowKind(row)), -1)) {
            key.push_back(row);
            key.push_back(height);
        }
    }
}

QWidget* ConnectionListView::newRowWidget(int row) const {
    QWidget* widget = nullptr;
    const ConnectionListModel::RowKind kind = model_->rowKind(row);
    switch (kind) {
    case ConnectionListModel::RowKind::header:
        break;
    case ConnectionListModel::RowKind::connection:
        if (Connection* connection = model_->connectionAt(row)) {
            if (!home_) home_ = realHomeFolder();
            widget = new ConnectionRow(connection, rowSelection_, *home_);
        }
        break;
    case ConnectionListModel::RowKind::credential:
        if (const auto use = model_->credentialUseAt(row)) widget = parts_->credentialRow(*use);
        break;
    case ConnectionListModel::RowKind::secret:
        if (WorkspaceSecret* secret = model_->secretAt(row)) widget = parts_->secretRow(secret);
        break;
    }
    if (!widget) return nullptr;
    // Clicks, double-clicks and drags go through the row to the list.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    widget->setContentsMargins(12, 0, 12, 0);
    widget->setAutoFillBackground(false);
    return widget;
}

void ConnectionListView::watchStatuses() { statusWatches_.watch(model_->inputs().visibleConnections); }

void ConnectionListView::showSubtitle() { header_->setSubtitle(model_->listSubtitle()); }

QWidget* ConnectionListView::placeIn(QWidget* holder, QWidget* child) {
    auto* layout = holder->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (child) layout->addWidget(child);
    return child;
}

void ConnectionListView::choosePage(QWidget* page) {
    if (content_->currentWidget() == page) return;
    QLayout* layout = page->layout();
    // The stack shows the page it brings forward, and showing lays it out at once; out of sight
    // that would be at the placeholder size it has before the window's first layout, and again
    // when it shows. Held off here, it is laid out once it shows, at its size then.
    const bool holdLayout = layout && layout->isEnabled() && !content_->isVisible();
    if (holdLayout) layout->setEnabled(false);
    content_->setCurrentWidget(page);
    if (holdLayout) layout->setEnabled(true);
}

void ConnectionListView::renderContent() {
    const ListContent content = model_->content();
    Workspace* workspace = model_->impliedWorkspace();
    const QString searchText = model_->inputs().searchText;
    // A pane is made again only when what it shows changed.
    const QString key = QString::number(int(content)) + QLatin1Char('|') +
                        (workspace ? workspace->id().toString() : QString()) + QLatin1Char('|') + searchText;
    QString shownKey = key;
    switch (content) {
    case ListContent::list:
        choosePage(list_);
        break;
    case ListContent::searchWithoutResults:
        if (key != paneKey_) placeIn(searchPage_, searchWithoutResultsView(searchText));
        choosePage(searchPage_);
        break;
    case ListContent::notes:
        // A pane that takes new search texts is kept while the text changes.
        if (parts_->paneTakesSearchText(WorkspacePane::notes)) shownKey = key.left(key.lastIndexOf(QLatin1Char('|')));
        if (shownKey != paneKey_) {
            placeIn(notesPage_, parts_->notesPane(workspace, searchText));
        } else if (parts_->paneTakesSearchText(WorkspacePane::notes)) {
            QLayoutItem* item = notesPage_->layout()->itemAt(0);
            if (QWidget* pane = item ? item->widget() : nullptr) parts_->setPaneSearchText(pane, searchText);
        }
        choosePage(notesPage_);
        break;
    case ListContent::files:
        // A pane that takes new search texts is kept while the text changes.
        if (parts_->paneTakesSearchText(WorkspacePane::files)) shownKey = key.left(key.lastIndexOf(QLatin1Char('|')));
        if (shownKey != paneKey_) {
            placeIn(filesPage_, parts_->filesPane(workspace, searchText));
        } else if (parts_->paneTakesSearchText(WorkspacePane::files)) {
            QLayoutItem* item = filesPage_->layout()->itemAt(0);
            if (QWidget* pane = item ? item->widget() : nullptr) parts_->setPaneSearchText(pane, searchText);
        }
        choosePage(filesPage_);
        break;
    case ListContent::emptyState: {
        const ListEmptyState state = model_->emptyState();
        placeIn(emptyPage_, parts_->emptyView(*this, state));
        choosePage(emptyPage_);
        break;
    }
    }
    paneKey_ = content == ListContent::emptyState || content == ListContent::list ? QString() : shownKey;
}

void ConnectionListView::renderBanners() {
    const auto fill = [this](QWidget* box, QWidget* banner) {
        placeIn(box, nullptr);
        if (banner) {
            box->layout()->addWidget(banner);
            box->layout()->addWidget(listViewDivider(box));
        }
        box->setVisible(banner != nullptr);
    };
    fill(recoveryBox_, ui_->storeRecovery() ? parts_->storeRecoveryBanner(*this) : nullptr);
    fill(draftsBox_, ui_->pendingDrafts().isEmpty() ? nullptr : parts_->draftsBanner(*this));
}

QWidget* ConnectionListView::currentContent() const {
    QWidget* page = content_->currentWidget();
    if (page == list_) return list_;
    QLayoutItem* item = page->layout()->count() > 0 ? page->layout()->itemAt(0) : nullptr;
    return item ? item->widget() : nullptr;
}

QWidget* ConnectionListView::rowWidget(int row) const {
    if (row < 0 || row >= model_->rowCount() || rowsStale_) return nullptr;
    return makeRow(row);
}

void ConnectionListView::applySelection(bool scroll) {
    const std::optional<QUuid> id = ui_->selectedConnectionID();
    const int row = id ? model_->rowOf(*id) : -1;
    syncing_ = true;
    if (row >= 0) {
        const QModelIndex index = model_->index(row);
        list_->selectionModel()->setCurrentIndex(index,
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (scroll) list_->scrollTo(index, QAbstractItemView::EnsureVisible);
    } else {
        list_->selectionModel()->clearSelection();
    }
    syncing_ = false;
}

void ConnectionListView::checkPendingNotes() {
    if (model_->openPendingNotes(ui_->pendingNotesWorkspaceID())) ui_->setPendingNotesWorkspaceID(std::nullopt);
}

void ConnectionListView::requestDelete(Connection* connection) {
    if (!connection) return;
    pendingDelete_ = connection;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete \u201C") + connection->name() + QStringLiteral("\u201D?"));
    box->setInformativeText(QStringLiteral("Its credential is kept in Credentials and is not removed."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Only "Delete" deletes; every other way of closing is Cancel.
        QPointer<Connection> target = pendingDelete_;
        pendingDelete_.clear();
        if (box->clickedButton() == remove && target) deleteConnection(target);
    });
    box->open();
}

void ConnectionListView::deleteConnection(Connection* connection) {
    if (!connection) return;
    const QString name = connection->name();
    const std::optional<StoreError> error =
        ConnectionListModel::deleteConnection(connection, context_, [this](const QUuid& id) { ui_->closeTab(id); });
    if (!error) return;
    // The save was rolled back, so the connection is back in the list; say why.
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("deleteFailed"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Couldn't Delete Connection"));
    alert->setInformativeText(error->description());
    alert->addButton(QMessageBox::Ok);
    alert->open();
}

void ConnectionListView::presentSheet(QDialog* dialog, const std::function<void()>& dismissed) {
    if (!dialog) {
        dismissed();
        return;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [dismissed] { dismissed(); });
    dialog->open();
}

void ConnectionListView::editCredential(Credential* credential) {
    if (!credential) return;
    editingCredential_ = credential;
    presentSheet(parts_->credentialEditor(this, credential, nullptr), [this] { editingCredential_.clear(); });
}

void ConnectionListView::newCredential(Workspace* workspace) {
    if (!workspace) return;
    newCredentialWorkspace_ = workspace;
    presentSheet(parts_->credentialEditor(this, nullptr, workspace), [this] { newCredentialWorkspace_.clear(); });
}

void ConnectionListView::editSecret(WorkspaceSecret* secret) {
    if (!secret) return;
    editingSecret_ = secret;
    presentSheet(parts_->secretEditor(this, secret), [this] { editingSecret_.clear(); });
}

quint64 connectionListLayouts() { return rowLayoutsDone; }

void ConnectionListView::showSamples() { ui_->setSelection(SidebarItem::workspace(SampleLibrary::workspaceID())); }

#include "moc_ConnectionListView.cpp"
