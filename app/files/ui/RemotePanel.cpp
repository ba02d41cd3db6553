/*
 * Shows the remote half of a file browser and turns what a person does there into calls on two
 * models. The browser model holds the folder stack, the sort and the selection; the panel model,
 * created here, supplies the listing, its loading state and the file operations. Their change
 * signals lead back to the methods that redraw the header, the page and the rows, and each reads
 * the state afresh. Moving to another folder sets the stack first and then reloads. Uploads,
 * downloads and edits are only signalled. Dialogs follow the panel model's pending state, one at a
 * time, and closing one makes way for the next.
 */
#include "files/ui/RemotePanel.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "common/threads/QueuedCall.h"
#include "connect/ssh/InteractiveAuth.h"
#include "files/backends/RemoteFileBackend.h"
#include "files/browser/RemotePanelModel.h"
#include "files/ui/FileColumnsHeader.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/HiddenFilesToggle.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/PathBreadcrumb.h"
#include "files/ui/RemotePanelDialogs.h"
#include "files/ui/RemotePanelMenus.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "security/PendingTrustRequests.h"
#include "security/ui/TrustSheet.h"
#include "widgets/ui/StatusIndicator.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The button shows only an icon, so the help text also serves as its accessible name. It takes no
// focus, which leaves the keyboard with the list after a click.
QToolButton* remoteHeaderButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(14, 14));
    button->setIcon(SymbolCatalog::icon(symbol, 14, UiStyle::secondary(parent->palette())));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// Plain text matters here, because the error page puts server messages in these labels and markup
// in them must not be rendered. An invalid colour leaves the label with its default text colour.
QLabel* remoteStateLabel(const QString& text, qreal points, QFont::Weight weight, const QColor& colour,
                         QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(points, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (colour.isValid()) {
        UiStyle::setTextColor(label, colour);
    }
    return label;
}

// Drawn at the parent's pixel ratio, so the symbol stays sharp on a dense display.
QLabel* remoteStateSymbol(const QString& symbol, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(SymbolCatalog::pixmap(symbol, 28, colour, parent->devicePixelRatioF()));
    return label;
}

// The outline over the list while local files hover to be uploaded.
class RemoteDropOutline : public QWidget {
public:
    // Mouse events pass through to the list underneath. It starts hidden, and setDropTargeted
    // shows it.
    explicit RemoteDropOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        // The line runs 5 pixels inside the edge. The pen is 2 wide and centred on it, so it
        // covers pixels 4 to 6 and is not cut off at the widget's border.
        outline.addRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 6, 6);
        painter.setPen(QPen(UiStyle::accent(palette()), 2));
        painter.drawPath(outline);
    }
};

}  // namespace

// MARK: list

RemoteFileList::RemoteFileList(RemotePanel* panel) : QListView(panel), panel_(panel) {
    // One row at a time, to match the browser model, which holds a single optional tag as the
    // remote selection.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A drop goes to the folder shown, whichever row it lands on, so a mark between or on rows
    // would mislead.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    // Makes the view emit customContextMenuRequested, which the panel answers with its own menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
}

// A key is taken only if the panel acted on it. With no row selected, no right to manage files or
// an operation still running, the panel returns false and the key goes on to the view's own
// handling.
void RemoteFileList::keyPressEvent(QKeyEvent* event) {
    const bool taken = (event->key() == Qt::Key_Delete && panel_->deleteSelected()) ||
                       ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && panel_->renameSelected());
    if (taken) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// The parent row opens like an entry, since openRow knows its tag. The placeholder of an empty
// listing has nothing to open, so it goes to the base class with clicks of other buttons.
void RemoteFileList::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto* rows = qobject_cast<const FileListModel*>(model());
    const FileListRow* row = rows ? rows->rowAt(indexAt(event->position().toPoint())) : nullptr;
    if (event->button() != Qt::LeftButton || !row || row->kind == FileListRow::Kind::empty) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    panel_->openRow(row->tag.toString());
}

void RemoteFileList::dragEnterEvent(QDragEnterEvent* event) {
    // Only local files, and only where uploads go.
    if (!panel_->canUpload() || RemotePanel::localFileUrls(event->mimeData()->urls()).isEmpty()) {
        event->ignore();
        return;
    }
    // The upload leaves the local files in place, so the source is told "copy" even if it proposed
    // a move; a source may delete its files after a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    panel_->setDropTargeted(true);
}

// Checked again on each move, because whether uploads are possible can change while the drag is
// under way.
void RemoteFileList::dragMoveEvent(QDragMoveEvent* event) {
    if (!panel_->canUpload() || RemotePanel::localFileUrls(event->mimeData()->urls()).isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void RemoteFileList::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    panel_->setDropTargeted(false);
}

void RemoteFileList::dropEvent(QDropEvent* event) {
    const bool taken = panel_->dropLocal(event->mimeData()->urls());
    // A drop is not followed by a leave event, so the outline and badge are taken down here, for a
    // refused drop as well.
    panel_->setDropTargeted(false);
    if (!taken) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Replaces the view's own drag, so what is carried is a remote item tagged with this connection's
// id. The parent row and the empty placeholder cannot be dragged.
void RemoteFileList::startDrag(Qt::DropActions) {
    const auto* rows = qobject_cast<const FileListModel*>(model());
    const FileListRow* row = rows ? rows->rowAt(currentIndex()) : nullptr;
    if (!row || row->kind != FileListRow::Kind::entry || !panel_->connection_) return;
    // The model's row: the shown name is cleaned for display, the item keeps the server's.
    const QString path = row->tag.toString();
    const QList<RemoteRow>& listed = panel_->panel_->rows();
    // The path is the key between the two lists: rebuildRows stores it as the row's tag. If the
    // listing no longer has it, no drag starts.
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const RemoteRow& r) { return r.path == path; });
    if (found == listed.end()) return;
    const RemoteRow remote = *found;
    auto* drag = new QDrag(this);
    drag->setMimeData(RemoteDragItems::mimeData({RemotePanelMenus::dragItem(remote, panel_->connection_->id())}));
    // The preview is never shown as a widget. It is sized to its hint and painted into a pixmap,
    // so it can live on the stack.
    FileDragPreview preview(row->name, row->isDirectory);
    preview.resize(preview.sizeHint());
    drag->setPixmap(preview.grab());
    // Runs until the drag ends. Copy is the only action offered, so no target can ask for a move.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// MARK: panel

RemotePanel::RemotePanel(Connection* connection, FileBrowserModel* model, DefaultsSuite& suite, QWidget* parent)
    : QWidget(parent),
      connection_(connection),
      model_(model),
      suite_(suite),
      panel_(new RemotePanelModel(connection, model, this)) {
    // From top to bottom: the header, a divider, then a stack of four pages (no browser, loading,
    // error, list), of which refreshContent picks one.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    auto* kind = new QLabel(header);
    const auto known = fromStored<ConnectionKind>(connection->kindRaw());
    kind->setPixmap(SymbolCatalog::pixmap(symbolName(known.value_or(ConnectionKind::postgres)), 14,
                                          connection->iconColor(), devicePixelRatioF()));
    row->addWidget(kind);
    pathBar_ = new PathBreadcrumb(header);
    // The stretch gives the path bar all the width the buttons leave, and the bar folds its
    // segments to fit that.
    row->addWidget(pathBar_, 1);
    up_ = remoteHeaderButton(QStringLiteral("arrow.up"), QStringLiteral("Go up one folder"), header);
    row->addWidget(up_);
    newFolder_ = remoteHeaderButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New Folder"), header);
    row->addWidget(newFolder_);
    // Shares its place in the header with the compare button: refreshHeader shows one and hides
    // the other. The loading spinner and the refresh button take turns the same way.
    compareSpinner_ = new StatusGlyph(ConnectionStatus::connecting, header);
    compareSpinner_->setFixedSize(16, 16);
    row->addWidget(compareSpinner_);
    compare_ = remoteHeaderButton(QStringLiteral("arrow.left.arrow.right.square"),
                                  QStringLiteral("Compare this folder with the local folder on the left"), header);
    compare_->setAccessibleName(QStringLiteral("Compare with Local Folder"));
    row->addWidget(compare_);
    hiddenToggle_ = new HiddenFilesToggle(suite_, header);
    row->addWidget(hiddenToggle_);
    spinner_ = new StatusGlyph(ConnectionStatus::connecting, header);
    spinner_->setFixedSize(16, 16);
    row->addWidget(spinner_);
    refresh_ = remoteHeaderButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), header);
    row->addWidget(refresh_);
    column->addWidget(header);
    auto* divider = new Divider(Qt::Horizontal, this, Divider::Box::thin, Divider::Tint::separator);
    column->addWidget(divider);

    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);

    // No file browser for this kind.
    noBrowser_ = new QWidget(stack_);
    auto* noBrowser = new QVBoxLayout(noBrowser_);
    noBrowser->setContentsMargins(30, 0, 30, 0);
    noBrowser->setSpacing(6);
    noBrowser->addStretch(1);
    noBrowser->addWidget(
        remoteStateSymbol(QStringLiteral("questionmark.folder"), UiStyle::tertiary(palette()), noBrowser_));
    noBrowser->addWidget(remoteStateLabel(noBrowserTitle(displayName(known.value_or(ConnectionKind::postgres))), 14,
                                          QFont::DemiBold, QColor(), noBrowser_));
    noBrowser->addWidget(
        remoteStateLabel(noBrowserMessage(), 11.5, QFont::Normal, UiStyle::secondary(palette()), noBrowser_));
    noBrowser->addStretch(1);
    stack_->addWidget(noBrowser_);

    loading_ = new QWidget(stack_);
    auto* loading = new QVBoxLayout(loading_);
    loading->setSpacing(6);
    loading->addStretch(1);
    auto* loadingGlyph = new StatusGlyph(ConnectionStatus::connecting, loading_);
    loadingGlyph->setFixedSize(16, 16);
    loading->addWidget(loadingGlyph, 0, Qt::AlignHCenter);
    loadingLabel_ = remoteStateLabel(QString(), 12, QFont::Normal, UiStyle::secondary(palette()), loading_);
    loading->addWidget(loadingLabel_);
    loading->addStretch(1);
    stack_->addWidget(loading_);

    error_ = new QWidget(stack_);
    auto* error = new QVBoxLayout(error_);
    error->setContentsMargins(30, 0, 30, 0);
    error->setSpacing(6);
    error->addStretch(1);
    error->addWidget(remoteStateSymbol(QStringLiteral("exclamationmark.triangle.fill"), UiStyle::orange(), error_));
    errorMessage_ = remoteStateLabel(QString(), 14, QFont::DemiBold, QColor(), error_);
    error->addWidget(errorMessage_);
    errorHint_ = remoteStateLabel(QString(), 11.5, QFont::Normal, UiStyle::secondary(palette()), error_);
    error->addWidget(errorHint_);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    goTo_ = new QPushButton(error_);
    editConnection_ = new QPushButton(QStringLiteral("Edit Connection…"), error_);
    tryAgain_ = new QPushButton(QStringLiteral("Try Again"), error_);
    tryAgain_->setDefault(true);
    for (QPushButton* b : {goTo_, editConnection_, tryAgain_}) actions->addWidget(b);
    actions->addStretch(1);
    error->addSpacing(8);
    error->addLayout(actions);
    error->addStretch(1);
    stack_->addWidget(error_);

    listPage_ = new QWidget(stack_);
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    columns_ = new FileColumnsHeader(listPage_);
    listColumn->addWidget(columns_);
    list_ = new RemoteFileList(this);
    // The list's constructor makes the panel its parent; this moves it to the page it is laid out
    // on. Its own pointer to the panel does not depend on the parent and stays right.
    list_->setParent(listPage_);
    rows_ = new FileListModel(this);
    delegate_ = new FileListDelegate(this);
    list_->setModel(rows_);
    list_->setItemDelegate(delegate_);
    listColumn->addWidget(list_, 1);
    loadMore_ = new QPushButton(QStringLiteral("Load More…"), listPage_);
    loadMore_->setFlat(true);
    QPalette accent = loadMore_->palette();
    accent.setColor(QPalette::ButtonText, UiStyle::accent(palette()));
    loadMore_->setPalette(accent);
    listColumn->addWidget(loadMore_, 0, Qt::AlignHCenter);
    stack_->addWidget(listPage_);
    // The panel needs the page's width, which is known only when the page itself is resized;
    // eventFilter picks that up.
    listPage_->installEventFilter(this);
    // The outline and the badge float over the list in no layout, so placeOverlays must set their
    // position.
    outline_ = new RemoteDropOutline(list_);
    dropBadge_ = new QLabel(list_);
    dropBadge_->setTextFormat(Qt::PlainText);
    dropBadge_->setFont(UiStyle::font(12, QFont::Medium));
    dropBadge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropBadge_->setContentsMargins(12, 6, 12, 6);
    dropBadge_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 13px; }")
                                  .arg(UiStyle::accent(palette()).name()));
    dropBadge_->hide();

    connect(pathBar_, &PathBreadcrumb::segmentChosen, this, &RemotePanel::chooseCrumb);
    connect(up_, &QToolButton::clicked, this, &RemotePanel::goUp);
    connect(newFolder_, &QToolButton::clicked, panel_, &RemotePanelModel::askNewFolder);
    connect(compare_, &QToolButton::clicked, panel_, &RemotePanelModel::compareCurrentFolder);
    connect(refresh_, &QToolButton::clicked, this, &RemotePanel::reload);
    connect(goTo_, &QPushButton::clicked, panel_, &RemotePanelModel::goToFallbackFolder);
    connect(editConnection_, &QPushButton::clicked, this, &RemotePanel::editConnectionRequested);
    connect(tryAgain_, &QPushButton::clicked, this, [this] { panel_->loadCurrentDirectory(std::nullopt, true, true); });
    connect(loadMore_, &QPushButton::clicked, panel_, &RemotePanelModel::loadMore);
    connect(columns_, &FileColumnsHeader::sortChosen, this, [this](const FileSort& sort) {
        if (model_) model_->setRemoteSort(sort);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, &RemotePanel::showContextMenu);
    // The selection model exists only since setModel above, which also replaces it when called
    // again; a connection made before that call would watch the wrong one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Changes the panel makes itself are not written back. Otherwise replacing the rows would
        // clear the stored selection before selectFromModel could restore it.
        if (updatingSelection_ || !model_) return;
        const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
        const FileListRow* row = selected.isEmpty() ? nullptr : rows_->rowAt(selected.first());
        model_->setRemoteSelection(row ? std::optional<QString>(row->tag.toString()) : std::nullopt);
    });

    // Loading, truncation and the hidden-files setting count too, because they decide whether the
    // placeholder for an empty listing appears and what it says.
    for (auto signal :
         {&RemotePanelModel::rowsChanged, &RemotePanelModel::listedRowsChanged, &RemotePanelModel::isLoadingChanged,
          &RemotePanelModel::isTruncatedChanged, &RemotePanelModel::showHiddenChanged})
        connect(panel_, signal, this, &RemotePanel::rebuildRows);
    // Some of these signals are in the loop above as well: a load that starts or ends changes the
    // rows, the header buttons and the page shown.
    for (auto signal : {&RemotePanelModel::isLoadingChanged, &RemotePanelModel::errorMessageChanged,
                        &RemotePanelModel::errorHintChanged, &RemotePanelModel::listedRowsChanged,
                        &RemotePanelModel::sessionChanged, &RemotePanelModel::isTruncatedChanged,
                        &RemotePanelModel::isWorkingChanged, &RemotePanelModel::isComparingChanged})
        connect(panel_, signal, this, [this] {
            refreshHeader();
            refreshContent();
        });
    // These signals only prompt presentModals to look again; it reads the pending states itself
    // and may decide to show nothing yet.
    for (auto signal : {&RemotePanelModel::trustPromptChanged, &RemotePanelModel::pendingDeleteChanged,
                        &RemotePanelModel::renamingChanged, &RemotePanelModel::isCreatingFolderChanged,
                        &RemotePanelModel::isCreatingFileChanged, &RemotePanelModel::operationErrorChanged})
        connect(panel_, signal, this, &RemotePanel::presentModals);
    // A key pinned here answers automation's waiting trust requests of the connection too.
    connect(panel_, &RemotePanelModel::trustedPermanently, this,
            [](const QUuid& id) { PendingTrustRequests::removeRequests(id); });
    // The compare button is enabled only while a local folder is open, so the header also follows
    // the local side.
    if (model_->local())
        connect(model_->local(), &LocalFolderAccess::currentURLChanged, this, &RemotePanel::refreshHeader);
    // The stack decides both the path segments and whether there is a row for the parent folder.
    connect(model_, &FileBrowserModel::remoteStackChanged, this, [this] {
        refreshHeader();
        rebuildRows();
    });
    connect(model_, &FileBrowserModel::remoteSortChanged, this, [this] { columns_->setSort(model_->remoteSort()); });
    connect(model_, &FileBrowserModel::remoteSelectionChanged, this, &RemotePanel::selectFromModel);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this,
            &RemotePanel::applyShowHidden);

    // The connections above report later changes only, so the present state is filled in once by
    // hand. Browsing itself starts in showEvent.
    columns_->setSort(model_->remoteSort());
    refreshHeader();
    refreshContent();
    rebuildRows();
}

RemotePanel::~RemotePanel() = default;

QString RemotePanel::noBrowserTitle(const QString& kindName) {
    return QStringLiteral("No file browser for ") + kindName;
}

QString RemotePanel::noBrowserMessage() {
    return QStringLiteral("Orvel browses Amazon S3, SFTP, FTP, WebDAV, SMB, and Azure Blob Storage connections here.");
}

// False for a stored kind that is not recognised, as well as for a known kind that has no file
// backend.
bool RemotePanel::isFileStoreKind() const {
    if (!connection_) return false;
    const auto kind = fromStored<ConnectionKind>(connection_->kindRaw());
    return kind && remoteFileBackend(*kind) != nullptr;
}

bool RemotePanel::canUpload() const { return panel_->canUpload(); }

bool RemotePanel::canManageFiles() const { return panel_->canManageFiles(); }

bool RemotePanel::showsDate() const { return FileColumnsHeader::showsDateAt(panelWidth_); }

// Gathers in one value what the context menu is built from. Without a connection or a local
// folder, the matching fields keep their defaults.
RemoteMenuFacts RemotePanel::menuFacts() const {
    RemoteMenuFacts facts;
    facts.rows = panel_->rows();
    if (model_ && model_->local()) facts.localEntries = model_->local()->entries();
    facts.backend = panel_->backend();
    if (connection_) {
        facts.fields = connection_->fields();
        facts.connectionID = connection_->id();
    }
    facts.isFileStoreKind = isFileStoreKind();
    facts.canManageFiles = canManageFiles();
    facts.canUpload = canUpload();
    facts.isLoading = panel_->isLoading();
    facts.isComparing = panel_->isComparing();
    return facts;
}

QList<QUrl> RemotePanel::localFileUrls(const QList<QUrl>& urls) {
    QList<QUrl> out;
    for (const QUrl& url : urls)
        // A file URL naming another host is no file of this machine.
        if (url.isLocalFile() && (url.host().isEmpty() || url.host() == QLatin1String("localhost")) &&
            !url.toLocalFile().isEmpty())
            out.append(url);
    return out;
}

QString RemotePanel::dropBadgeText() const {
    const QList<Crumb> stack = model_ ? model_->remoteStack() : QList<Crumb>{};
    return QStringLiteral("Drop to upload to ") +
           (stack.isEmpty() ? QStringLiteral("the server") : InteractiveAuth::shownText(stack.last().label));
}

// A request to show the target is turned down when uploads are not possible. The text is set
// before placeOverlays, which sizes and centres the badge by it.
void RemotePanel::setDropTargeted(bool targeted) {
    isDropTargeted_ = targeted && canUpload();
    dropBadge_->setText(dropBadgeText());
    placeOverlays();
    outline_->setVisible(isDropTargeted_);
    dropBadge_->setVisible(isDropTargeted_);
}

// Tells the list whether the drop was taken. The check made on entering is repeated, because the
// ability to upload may have gone by the time of the drop.
bool RemotePanel::dropLocal(const QList<QUrl>& urls) {
    const QList<QUrl> files = localFileUrls(urls);
    if (!canUpload() || files.isEmpty()) return false;
    // The folder shown, wherever on the list the drop lands.
    Q_EMIT dropLocalRequested(files, panel_->currentPath());
    return true;
}

// Serves both the double-click and the menu's Open. A tag that matches no listed row does nothing.
void RemotePanel::openRow(const QString& tag) {
    if (tag == RemotePanelModel::parentRowSelection()) {
        goUp();
        return;
    }
    for (const RemoteRow& row : panel_->rows()) {
        if (row.path != tag) continue;
        if (row.isDirectory) {
            QList<Crumb> stack = model_->remoteStack();
            // The crumb keeps the server's name as it is; it is cleaned only where it is shown.
            // With a stack of root and "docs", opening "a" gives root, "docs", "a".
            stack.append(Crumb{row.name, row.path});
            model_->setRemoteStack(stack);
            reload();
        } else {
            Q_EMIT editRequested(row);
        }
        return;
    }
}

// The first crumb is the top folder and is never removed: three crumbs become two, two become one,
// and with one the call does nothing.
void RemotePanel::goUp() {
    if (!model_ || model_->remoteStack().size() < 2) return;
    QList<Crumb> stack = model_->remoteStack();
    stack.removeLast();
    model_->setRemoteStack(stack);
    reload();
}

// The path bar has one segment for each crumb, so its index fits the stack directly. Index 1 of
// four crumbs keeps the first two.
void RemotePanel::chooseCrumb(int index) {
    if (!model_ || index < 0 || index >= model_->remoteStack().size()) return;
    // The last segment keeps the whole stack and still reloads.
    model_->setRemoteStack(model_->remoteStack().mid(0, index + 1));
    reload();
}

void RemotePanel::reload() { panel_->loadCurrentDirectory(std::nullopt, false, true); }

// None for the parent row and for a selection the listing no longer holds, so the Delete and
// Return keys cannot act on either.
std::optional<RemoteRow> RemotePanel::selectedRow() const {
    const std::optional<QString> selection = model_ ? model_->remoteSelection() : std::nullopt;
    if (!selection || *selection == RemotePanelModel::parentRowSelection()) return std::nullopt;
    for (const RemoteRow& row : panel_->rows())
        if (row.path == *selection) return row;
    return std::nullopt;
}

// Only asks: the deletion itself is started from the confirmation box in presentModals. False
// means nothing was asked.
bool RemotePanel::deleteSelected() {
    const std::optional<RemoteRow> row = selectedRow();
    if (!canManageFiles() || panel_->isWorking() || !row) return false;
    panel_->askDelete({*row});
    return true;
}

// Works under the same conditions as deleteSelected; the new name is entered in the prompt that
// presentModals opens.
bool RemotePanel::renameSelected() {
    const std::optional<RemoteRow> row = selectedRow();
    if (!canManageFiles() || panel_->isWorking() || !row) return false;
    panel_->askRename(*row);
    return true;
}

void RemotePanel::refreshHeader() {
    const QList<Crumb> stack = model_ ? model_->remoteStack() : QList<Crumb>{};
    QStringList labels;
    for (const Crumb& crumb : stack) labels.append(InteractiveAuth::shownText(crumb.label));
    // Setting the segments deletes and rebuilds all the bar's buttons, and this method runs on
    // many signals, so it is done only when the labels differ.
    if (labels != pathBar_->segments()) pathBar_->setSegments(labels);
    const bool loading = panel_->isLoading();
    up_->setEnabled(stack.size() >= 2 && !loading);
    newFolder_->setVisible(canManageFiles());
    newFolder_->setEnabled(!loading && !panel_->isWorking());
    const bool comparing = panel_->isComparing();
    compareSpinner_->setVisible(comparing);
    compareSpinner_->setToolTip(
        QStringLiteral("Downloading ") +
        (stack.isEmpty() ? QStringLiteral("this folder") : InteractiveAuth::shownText(stack.last().label)) +
        QStringLiteral(" to compare it"));
    compare_->setVisible(!comparing);
    // A comparison needs both sides: a remote backend and an open local folder. It also waits
    // until the remote listing has loaded.
    compare_->setEnabled(panel_->backend() && model_ && model_->local() && model_->local()->currentURL() && !loading);
    refresh_->setVisible(!loading);
    refresh_->setEnabled(panel_->backend() != nullptr);
    spinner_->setVisible(loading);
    const QString label = InteractiveAuth::shownText(panel_->currentFolderLabel());
    spinner_->setToolTip(QStringLiteral("Loading ") + label + QStringLiteral("…"));
    spinner_->setAccessibleName(QStringLiteral("Loading ") + label);
}

void RemotePanel::refreshContent() {
    switch (panel_->shown()) {
    case RemotePanelModel::Shown::noBrowser:
        stack_->setCurrentWidget(noBrowser_);
        break;
    case RemotePanelModel::Shown::error:
        errorMessage_->setText(InteractiveAuth::shownText(panel_->errorMessage().value_or(QString())));
        errorHint_->setText(InteractiveAuth::shownText(panel_->errorHint().value_or(QString())));
        // Hidden when there is no hint, so it takes no room between the message and the buttons.
        errorHint_->setVisible(panel_->errorHint().has_value());
        // Offered only when the folder itself is missing, where trying again may not help but
        // another folder can still be opened.
        goTo_->setVisible(panel_->isMissingFolderError());
        goTo_->setText(QStringLiteral("Go to ") + (panel_->fallbackFolderPath() == QStringLiteral(".")
                                                       ? QStringLiteral("Home Folder")
                                                       : QStringLiteral("Top Folder")));
        stack_->setCurrentWidget(error_);
        break;
    case RemotePanelModel::Shown::loading:
        loadingLabel_->setText(InteractiveAuth::shownText(panel_->loadingText()));
        stack_->setCurrentWidget(loading_);
        break;
    case RemotePanelModel::Shown::list:
        stack_->setCurrentWidget(listPage_);
        break;
    }
    loadMore_->setVisible(panel_->isTruncated());
}

// Rebuilds the whole list from the models: the parent row once the stack has two crumbs, then the
// remote rows, or a placeholder when there are none.
void RemotePanel::rebuildRows() {
    QList<FileListRow> rows;
    if (model_ && model_->remoteStack().size() >= 2)
        rows.append(FileListRow::parentRow(RemotePanelModel::parentRowSelection()));
    for (const RemoteRow& remote : panel_->rows()) {
        FileListRow row;
        // A server's name may hold controls or direction overrides that make it read as another.
        row.name = InteractiveAuth::shownText(remote.name);
        row.isDirectory = remote.isDirectory;
        row.size = remote.size;
        row.modified = remote.modified;
        // The tag is the server's path, unchanged. Selecting, opening and dragging find the row by
        // it, so the cleaned name above is never used to reach a file.
        row.tag = remote.path;
        rows.append(row);
    }
    // A listing that is still loading or was cut short is not yet known to be empty. The number is
    // how many items the hidden-files setting keeps out: three listed files, all hidden, give 3
    // while the setting is off, and 0 is passed when it is on.
    if (panel_->rows().isEmpty() && !panel_->isLoading() && !panel_->isTruncated())
        rows.append(FileListRow::emptyRow(panel_->showHidden() ? 0 : int(panel_->listedRows().size())));
    updatingSelection_ = true;
    rows_->setRows(rows);
    updatingSelection_ = false;
    // The new rows have lost the view's selection, so it is set again from the browser model by
    // tag.
    selectFromModel();
    loadMore_->setVisible(panel_->isTruncated());
}

// If the selected tag is not among the rows, only the view is cleared. The model keeps its
// selection, so the row is marked again if it comes back with a later listing.
void RemotePanel::selectFromModel() {
    if (!model_) return;
    const std::optional<QString> selection = model_->remoteSelection();
    const QModelIndex index = selection ? rows_->indexOfTag(*selection) : QModelIndex();
    updatingSelection_ = true;
    if (index.isValid())
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        list_->selectionModel()->clearSelection();
    updatingSelection_ = false;
}

// With no stored value hidden files stay hidden, whatever the suite would return as a default.
void RemotePanel::applyShowHidden() {
    const QString key = QString::fromLatin1(HiddenFilesToggle::showHiddenKey);
    panel_->setShowHidden(suite_.hasStoredValue(key) && suite_.boolValue(key));
}

void RemotePanel::showContextMenu(const QPoint& position) {
    QStringList tags;
    const FileListRow* row = rows_->rowAt(list_->indexAt(position));
    // A click on free space or on the placeholder leaves the tags empty, so the menu is asked for
    // with no item.
    if (row && row->kind != FileListRow::Kind::empty) tags.append(row->tag.toString());
    const QList<RemoteMenuItem> items = RemotePanelMenus::contextMenu(tags, menuFacts());
    using Action = RemoteMenuItem::Action;
    auto* menu = new RemotePanelMenus::ItemsMenu(items, this);
    // Each menu item carries the rows it was made for, so a choice acts on those even if the
    // selection or the listing has changed while the menu was open.
    connect(menu, &RemotePanelMenus::ItemsMenu::itemChosen, this, [this](const RemoteMenuItem& item) {
        switch (item.action) {
        case Action::open:
            if (!item.rows.isEmpty()) openRow(item.rows.first().path);
            break;
        case Action::edit:
            if (!item.rows.isEmpty()) Q_EMIT editRequested(item.rows.first());
            break;
        case Action::download:
            Q_EMIT downloadRequested(item.items);
            break;
        case Action::compare:
            // Needs the local counterpart as well; without one there is nothing to compare with.
            if (!item.rows.isEmpty() && item.localEntry) panel_->compareRow(item.rows.first(), *item.localEntry);
            break;
        case Action::rename:
            if (!item.rows.isEmpty()) panel_->askRename(item.rows.first());
            break;
        case Action::remove:
            panel_->askDelete(item.rows);
            break;
        case Action::newFolder:
            panel_->askNewFolder();
            break;
        case Action::newFile:
            panel_->askNewFile();
            break;
        case Action::refresh:
            reload();
            break;
        default:
            break;
        }
    });
    // popup returns at once, so the menu must outlive this function and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The request's position is in viewport coordinates, the same that indexAt takes above.
    menu->popup(list_->viewport()->mapToGlobal(position));
}

// Call this last, once the dialog's member pointer is set and its own handlers are connected.
// Handlers run in the order they were connected, so a dialog's finished handler clears its state
// in the model before the one added here lets the next dialog in.
void RemotePanel::presented(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The next one waits until this one is closed, whichever way; the closed one is deleted
    // later, so it stops counting now.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        if (trustSheet_ == dialog) trustSheet_ = nullptr;
        if (deleteConfirmation_ == dialog) deleteConfirmation_ = nullptr;
        if (namePrompt_ == dialog) namePrompt_ = nullptr;
        if (refusedAlert_ == dialog) refusedAlert_ = nullptr;
        // Queued, so the next dialog opens only after the closing one has finished its signal
        // handlers.
        queueCall(this, &RemotePanel::presentModals);
    });
    dialog->open();
}

// Runs on each change of a pending state and after each dialog closes. A state set while a dialog
// is open is not lost: it stays in the panel model until its turn. Closing must clear the state
// behind the dialog, or the same one would open again.
void RemotePanel::presentModals() {
    // One at a time, in this order: trust sheet, delete confirmation, Rename, New Folder, New
    // File, "The server refused".
    if (trustSheet_ || deleteConfirmation_ || namePrompt_ || refusedAlert_) return;
    if (const std::optional<RemoteTrustPrompt> prompt = panel_->trustPrompt()) {
        auto* sheet = new TrustSheet(prompt->challenge, std::nullopt, true, this);
        // The sheet only reports the answer; the panel model does the trusting or the declining.
        connect(sheet, &TrustSheet::trustOnceRequested, this, [this] { panel_->trustOnce(); });
        connect(sheet, &TrustSheet::trustAlwaysRequested, this, [this] { panel_->trustAlways(); });
        connect(sheet, &TrustSheet::cancelRequested, this, [this] { panel_->declineTrust(); });
        trustSheet_ = sheet;
        presented(sheet);
        return;
    }
    if (const QList<RemoteRow> rows = panel_->pendingDelete(); !rows.isEmpty()) {
        QMessageBox* box = RemotePanelDialogs::deleteConfirmation(rows, this);
        // Only the button with the destructive role deletes; Escape or any other button does not.
        // The rows are captured by value, so exactly those named in the box are deleted, whatever
        // the listing holds by then.
        connect(box, &QMessageBox::buttonClicked, this, [this, box, rows](QAbstractButton* button) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) panel_->confirmDelete(rows);
        });
        connect(box, &QDialog::finished, this, [this] { panel_->setPendingDelete({}); });
        deleteConfirmation_ = box;
        presented(box);
        return;
    }
    if (const std::optional<RemoteRow> row = panel_->renaming()) {
        RemoteNamePrompt* prompt = RemotePanelDialogs::renamePrompt(*row, this);
        // The text is filled in before textChanged is connected, so the starting value is not
        // reported back to the model as typing.
        prompt->field()->setText(panel_->renameText());
        prompt->field()->selectAll();
        connect(prompt->field(), &QLineEdit::textChanged, panel_, &RemotePanelModel::setRenameText);
        // Closing clears the row and keeps the text; Rename checks and starts the rename.
        connect(prompt, &QDialog::finished, this, [this] { panel_->setRenaming(std::nullopt); });
        connect(prompt, &RemoteNamePrompt::submitted, this, [this, row = *row] { panel_->commitRename(row); });
        namePrompt_ = prompt;
        presented(prompt);
        return;
    }
    // New Folder and New File differ only in their prompt and in which setters and commit of the
    // panel model they use, so those come in as member pointers.
    const auto creating = [this](RemoteNamePrompt* prompt, void (RemotePanelModel::*setText)(const QString&),
                                 void (RemotePanelModel::*setOpen)(bool), void (RemotePanelModel::*commit)()) {
        connect(prompt->field(), &QLineEdit::textChanged, panel_, setText);
        connect(prompt, &QDialog::finished, this, [this, setOpen] { (panel_->*setOpen)(false); });
        // Only cancelling clears the typed name; after a submit it is left for the commit. Closing
        // either way turns the "creating" state off.
        connect(prompt, &QDialog::rejected, this, [this, setText] { (panel_->*setText)(QString()); });
        connect(prompt, &RemoteNamePrompt::submitted, this, [this, commit] { (panel_->*commit)(); });
        namePrompt_ = prompt;
        presented(prompt);
    };
    if (panel_->isCreatingFolder()) {
        creating(RemotePanelDialogs::newFolderPrompt(panel_->currentFolderLabel(), this),
                 &RemotePanelModel::setNewFolderName, &RemotePanelModel::setCreatingFolder,
                 &RemotePanelModel::commitNewFolder);
        return;
    }
    if (panel_->isCreatingFile()) {
        creating(RemotePanelDialogs::newFilePrompt(panel_->currentFolderLabel(), this),
                 &RemotePanelModel::setNewFileName, &RemotePanelModel::setCreatingFile,
                 &RemotePanelModel::commitNewFile);
        return;
    }
    if (const std::optional<QString> error = panel_->operationError()) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("The server refused"),
                                      QStringLiteral("The server refused"), QMessageBox::NoButton, this);
        alert->setTextFormat(Qt::PlainText);
        alert->setInformativeText(InteractiveAuth::shownText(*error));
        // The message box's text format covers its main text only. The informative text has its
        // own label, which exists only after setInformativeText, so it is found by name and set to
        // plain here; it holds the server's words.
        if (auto* message = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            message->setTextFormat(Qt::PlainText);
        // Makes Escape and the window's close button count as OK, so the alert can be dismissed
        // any way.
        alert->setEscapeButton(alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole));
        connect(alert, &QMessageBox::finished, this, [this] { panel_->setOperationError(std::nullopt); });
        refusedAlert_ = alert;
        presented(alert);
    }
}

// Coordinates are the list's own. In a list of 400 by 300, a badge of 180 by 30 goes to x = (400 -
// 180) / 2 = 110 and y = 300 - 30 - 12 = 258.
void RemotePanel::placeOverlays() {
    outline_->setGeometry(list_->rect());
    dropBadge_->adjustSize();
    dropBadge_->move((list_->width() - dropBadge_->width()) / 2, list_->height() - dropBadge_->height() - 12);
    outline_->raise();
    // Raised after the outline, so the badge lies on top where the two meet.
    dropBadge_->raise();
}

void RemotePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Comes before browsing starts, so the first listing already follows the stored hidden-files
    // setting.
    applyShowHidden();
    // A show event also arrives when a minimised window is restored; the flag keeps that from
    // starting the browsing a second time.
    if (!started_) {
        started_ = true;
        panel_->startBrowsing();
    }
}

// A spontaneous hide comes from the window system, as when the window is minimised, and browsing
// goes on through it. Only a hide from within the program ends it.
void RemotePanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Shown again, it browses anew.
    if (started_ && !event->spontaneous()) {
        started_ = false;
        panel_->disappeared();
    }
}

void RemotePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

bool RemotePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listPage_ && event->type() == QEvent::Resize) {
        // The list area's width, header included.
        panelWidth_ = listPage_->width();
        // showsDate reads the width just stored. The header and the delegate must get the same
        // answer, or the column titles would not match the cells below them.
        columns_->setShowsDate(showsDate());
        delegate_->setShowsDate(showsDate());
        // The delegate's new setting does not repaint the rows by itself, so the viewport is told
        // to.
        list_->viewport()->update();
        placeOverlays();
    }
    // The resize is only observed, not consumed, so the page still handles it and lays out its
    // children.
    return QWidget::eventFilter(watched, event);
}

#include "moc_RemotePanel.cpp"
