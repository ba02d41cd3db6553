#include "files/ui/LocalPanel.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "common/prefs/PreferencesHub.h"
#include "files/browser/FileBrowserModel.h"
#include "files/ui/FileColumnsHeader.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/HiddenFilesToggle.h"
#include "files/ui/LocalPanelTesting.h"
#include "files/ui/PathBreadcrumb.h"
#include "widgets/ui/pickers/FileTypeIcon.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <algorithm>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFormLayout>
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
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPointer<QObject>& localDragSourceStandIn() {
    static QPointer<QObject> standIn;
    return standIn;
}

QObject* localDragSource(const QDropEvent* event) {
    if (QObject* standIn = localDragSourceStandIn()) return standIn;
    return event->source();
}

QToolButton* localHeaderButton(const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(14, 14));
    button->setIcon(SymbolCatalog::icon(symbol, 14, UiStyle::secondary(parent->palette())));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// Spaces and tabs go from both ends; line breaks stay, so the file system can refuse them.
QString localTrimBlanks(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text.at(from))) ++from;
    while (to > from && blank(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

// Qt reads a message box's informative text as rich text when it looks like markup; a file
// name or a file system message is shown as written.
void localPlainMessage(QMessageBox* box, const QString& text) {
    box->setInformativeText(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

QStringList localPathComponents(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// The tint, border and nothing else over the listing while a drag of remote items is over it.
class LocalDropOverlay : public QWidget {
public:
    explicit LocalDropOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = UiStyle::accent(palette());
        painter.fillRect(rect(), UiStyle::withOpacity(accent, 0.08));
        QPainterPath border;
        border.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
        painter.setPen(QPen(accent, 2));
        painter.drawPath(border);
    }
};

}  // namespace

void setLocalPanelDragSourceForTesting(QObject* source) { localDragSourceStandIn() = source; }

// MARK: list

LocalFileList::LocalFileList(LocalPanel* panel) : QListView(panel), panel_(panel) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setUniformItemSizes(false);
    setFrameShape(QFrame::NoFrame);
}

void LocalFileList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Not handled on the parent row or without a selection: the key goes on.
        if (panel_->returnPressed())
            event->accept();
        else
            event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete) {
        panel_->deletePressed();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void LocalFileList::mouseDoubleClickEvent(QMouseEvent* event) {
    // Opened from the position: the press of this double-click may just have selected the row.
    const auto* rows = qobject_cast<const FileListModel*>(model());
    const FileListRow* row = rows ? rows->rowAt(indexAt(event->position().toPoint())) : nullptr;
    if (event->button() != Qt::LeftButton || !row || row->kind == FileListRow::Kind::empty) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    panel_->openRow(row->tag.toUrl());
}

std::optional<QUrl> LocalFileList::folderAt(const QPoint& position) const {
    const auto* rows = qobject_cast<const FileListModel*>(model());
    const FileListRow* row = rows ? rows->rowAt(indexAt(position)) : nullptr;
    // Only folder items are targets of their own; a drop elsewhere goes to the listing.
    if (!row || row->kind != FileListRow::Kind::entry || !row->isDirectory) return std::nullopt;
    return row->tag.toUrl();
}

void LocalFileList::retarget(const std::optional<QUrl>& folder) {
    if (folder == target_) return;
    reportGone();
    inside_ = true;
    target_ = folder;
    if (target_)
        panel_->folderRowTargeted(*target_, true);
    else
        panel_->setDropTargeted(true);
}

void LocalFileList::reportGone() {
    if (!inside_) return;
    inside_ = false;
    const std::optional<QUrl> was = std::exchange(target_, std::nullopt);
    if (was)
        panel_->folderRowTargeted(*was, false);
    else
        panel_->setDropTargeted(false);
}

void LocalFileList::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPanel::acceptsDrag(event->mimeData(), localDragSource(event))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    inside_ = true;
    target_.reset();
    panel_->setDropTargeted(true);
    retarget(folderAt(event->position().toPoint()));
}

void LocalFileList::dragMoveEvent(QDragMoveEvent* event) {
    if (!LocalPanel::acceptsDrag(event->mimeData(), localDragSource(event))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (!inside_) {
        inside_ = true;
        target_.reset();
        panel_->setDropTargeted(true);
    }
    retarget(folderAt(event->position().toPoint()));
}

void LocalFileList::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
    reportGone();
}

void LocalFileList::dropEvent(QDropEvent* event) {
    if (!LocalPanel::acceptsDrag(event->mimeData(), localDragSource(event))) {
        event->ignore();
        reportGone();
        return;
    }
    const QList<RemoteDragItem> items = panel_->itemsOfThisConnection(event->mimeData());
    const std::optional<QUrl> folder = folderAt(event->position().toPoint());
    if (folder)
        panel_->dropOnFolderRow(*folder, items);
    else
        panel_->dropOnPanel(items);
    // Accepted either way; what the drop carried decided what is downloaded.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    reportGone();
}

void LocalFileList::startDrag(Qt::DropActions) {
    const auto* rows = qobject_cast<const FileListModel*>(model());
    const FileListRow* row = rows ? rows->rowAt(currentIndex()) : nullptr;
    if (!row || row->kind != FileListRow::Kind::entry) return;
    const LocalEntry* entry = panel_->entryFor(row->tag.toUrl());
    if (!entry) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(LocalPanel::dragData(*entry));
    FileDragPreview preview(row->name, row->isDirectory);
    preview.resize(preview.sizeHint());
    drag->setPixmap(preview.grab());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// MARK: drag preview

FileDragPreview::FileDragPreview(const QString& name, bool isDirectory, QWidget* parent)
    : QWidget(parent), name_(name) {
    const FileTypeIcon icon = FileTypeIcon::icon(name, isDirectory);
    symbol_ = icon.symbol;
    tint_ = icon.color(palette());
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(UiStyle::font(13));
}

QSize FileDragPreview::sizeHint() const {
    const QFontMetrics metrics(font());
    const int text = std::min(metrics.horizontalAdvance(name_), 320);
    return {8 + 16 + 6 + text + 10, std::max(metrics.height(), 16) + 10};
}

void FileDragPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(plate, UiStyle::withOpacity(palette().color(QPalette::Window), 0.92));
    SymbolCatalog::paint(&painter, QRectF(8, (height() - 16) / 2.0, 16, 16), symbol_, tint_);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect text(30, 0, width() - 40, height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(name_, Qt::ElideMiddle, text.width()));
}

// MARK: panel

LocalPanel::LocalPanel(FileBrowserModel* model, const QUuid& connectionID, DefaultsSuite& suite, QWidget* parent)
    : QWidget(parent), model_(model), local_(model->local()), connectionID_(connectionID), suite_(suite) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    auto* drive = new QLabel(header);
    drive->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("internaldrive"), 14, UiStyle::secondary(palette()), devicePixelRatioF()));
    row->addWidget(drive);
    pathBar_ = new PathBreadcrumb(header);
    row->addWidget(pathBar_, 1);
    choose_ = localHeaderButton(QStringLiteral("folder"), QStringLiteral("Choose a folder…"), header);
    up_ = localHeaderButton(QStringLiteral("arrow.up"), QStringLiteral("Go up one folder"), header);
    hiddenToggle_ = new HiddenFilesToggle(suite_, header);
    refresh_ = localHeaderButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"), header);
    for (QWidget* w : {static_cast<QWidget*>(choose_), static_cast<QWidget*>(up_), static_cast<QWidget*>(hiddenToggle_),
                       static_cast<QWidget*>(refresh_)})
        row->addWidget(w);
    column->addWidget(header);
    auto* divider = new Divider(Qt::Horizontal, this, Divider::Box::thin, Divider::Tint::separator);
    column->addWidget(divider);

    columns_ = new FileColumnsHeader(this);
    column->addWidget(columns_);
    list_ = new LocalFileList(this);
    rows_ = new FileListModel(this);
    delegate_ = new FileListDelegate(this);
    list_->setModel(rows_);
    list_->setItemDelegate(delegate_);
    column->addWidget(list_, 1);

    dropBorder_ = new LocalDropOverlay(list_);
    dropLabel_ = new QLabel(list_);
    dropLabel_->setTextFormat(Qt::PlainText);
    dropLabel_->setFont(UiStyle::font(12, QFont::Medium));
    dropLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dropLabel_->setContentsMargins(12, 4, 12, 4);
    dropLabel_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 11px; }")
                                  .arg(UiStyle::accent(palette()).name()));
    dropLabel_->hide();

    connect(pathBar_, &PathBreadcrumb::segmentChosen, this, [this](int i) {
        if (i >= 0 && i < crumbs_.size()) open(crumbs_.at(i).url);
    });
    connect(choose_, &QToolButton::clicked, this, [this] {
        if (local_) local_->chooseFolder();
    });
    connect(up_, &QToolButton::clicked, this, [this] {
        if (local_) local_->goUp();
    });
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (local_) local_->reload();
    });
    connect(columns_, &FileColumnsHeader::sortChosen, this, [this](const FileSort& sort) {
        if (local_) local_->setSort(sort);
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QList<QUrl> urls;
        const FileListRow* row = rows_->rowAt(list_->indexAt(position));
        if (row && row->kind != FileListRow::Kind::empty) urls.append(row->tag.toUrl());
        QMenu* menu = buildContextMenu(urls, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(position));
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LocalPanel::selectionChangedInList);

    for (auto signal : {&LocalFolderAccess::entriesChanged, &LocalFolderAccess::listedChanged,
                        &LocalFolderAccess::currentURLChanged, &LocalFolderAccess::rootURLChanged})
        connect(local_, signal, this, [this] {
            rebuildRows();
            refreshHeader();
        });
    connect(local_, &LocalFolderAccess::sortChanged, this, [this] { columns_->setSort(local_->sort()); });
    connect(model_, &FileBrowserModel::localSelectionChanged, this, &LocalPanel::selectFromModel);
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this,
            &LocalPanel::applyShowHidden);

    columns_->setSort(local_->sort());
    columns_->setShowsDate(showsDate());
    delegate_->setShowsDate(showsDate());
    rebuildRows();
    refreshHeader();
}

LocalPanel::~LocalPanel() {
    // Delayed feedback must not outlive the panel's state.
    if (overTask_) overTask_->cancel();
    if (hoverTask_) hoverTask_->cancel();
}

QList<LocalPanel::Crumb> LocalPanel::crumbs(const std::optional<QUrl>& root, const std::optional<QUrl>& current) {
    QList<Crumb> out;
    if (!root || !current) return out;
    QStringList rootParts = localPathComponents(root->path());
    const QStringList currentParts = localPathComponents(current->path());
    // A folder outside the root is shown from "/": crumbs past the root would name folders under
    // it that do not exist.
    const bool within = rootParts.size() <= currentParts.size() &&
                        std::equal(rootParts.cbegin(), rootParts.cend(), currentParts.cbegin());
    if (!within) rootParts.clear();
    out.append({rootParts.isEmpty() ? QStringLiteral("/") : rootParts.last(),
                within ? *root : QUrl::fromLocalFile(QStringLiteral("/"))});
    QString path = QLatin1Char('/') + rootParts.join(QLatin1Char('/'));
    for (qsizetype i = rootParts.size(); i < currentParts.size(); ++i) {
        if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        path += currentParts.at(i);
        out.append({currentParts.at(i), QUrl::fromLocalFile(path)});
    }
    return out;
}

QString LocalPanel::trashTitle(const QList<QUrl>& urls) {
    if (urls.size() == 1)
        return QStringLiteral("Move \u201c") + urls.first().fileName() + QStringLiteral("\u201d to the Trash?");
    return QStringLiteral("Move ") + QString::number(urls.size()) + QStringLiteral(" items to the Trash?");
}

QString LocalPanel::trashMessage(const QList<QUrl>& urls) {
    const QString what =
        urls.size() == 1 ? QStringLiteral("item") : QString::number(urls.size()) + QStringLiteral(" items");
    return QStringLiteral("The ") + what + QStringLiteral(" will be moved to the Trash.");
}

QMimeData* LocalPanel::dragData(const LocalEntry& entry) {
    auto* data = new QMimeData;
    data->setUrls({entry.url});
    return data;
}

bool LocalPanel::showsDate() const { return FileColumnsHeader::showsDateAt(panelWidth_); }

bool LocalPanel::showsHidden() const {
    const QString key = QString::fromLatin1(HiddenFilesToggle::showHiddenKey);
    return suite_.hasStoredValue(key) && suite_.boolValue(key);
}

const LocalEntry* LocalPanel::entryFor(const QUrl& url) const {
    if (!local_ || url == localParentRowMarker()) return nullptr;
    for (const LocalEntry& entry : local_->entries())
        if (entry.url == url) return &entry;
    return nullptr;
}

std::optional<QUrl> LocalPanel::selectedEntryURL() const {
    if (!model_) return std::nullopt;
    const std::optional<QUrl> selection = model_->localSelection();
    if (!selection || !entryFor(*selection)) return std::nullopt;
    return selection;
}

void LocalPanel::rebuildRows() {
    if (!local_) return;
    QList<FileListRow> rows;
    if (local_->canGoUp()) rows.append(FileListRow::parentRow(localParentRowMarker()));
    for (const LocalEntry& entry : local_->entries()) {
        FileListRow row;
        row.name = entry.url.fileName();
        row.isDirectory = entry.isDirectory;
        row.size = entry.size;
        row.modified = entry.modified;
        row.tag = entry.url;
        rows.append(row);
    }
    if (local_->entries().isEmpty()) rows.append(FileListRow::emptyRow(showsHidden() ? 0 : local_->hiddenCount()));
    updatingSelection_ = true;
    rows_->setRows(rows);
    updatingSelection_ = false;
    selectFromModel();
}

void LocalPanel::refreshHeader() {
    if (!local_) return;
    crumbs_ = crumbs(local_->rootURL(), local_->currentURL());
    QStringList names;
    for (const Crumb& crumb : crumbs_) names.append(crumb.name);
    if (names != pathBar_->segments()) pathBar_->setSegments(names);
    up_->setEnabled(local_->canGoUp());
}

void LocalPanel::selectFromModel() {
    if (!model_) return;
    const std::optional<QUrl> selection = model_->localSelection();
    const QModelIndex index = selection ? rows_->indexOfTag(*selection) : QModelIndex();
    updatingSelection_ = true;
    if (index.isValid())
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        list_->selectionModel()->clearSelection();
    updatingSelection_ = false;
}

void LocalPanel::selectionChangedInList() {
    if (updatingSelection_ || !model_) return;
    const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
    const FileListRow* row = selected.isEmpty() ? nullptr : rows_->rowAt(selected.first());
    model_->setLocalSelection(row ? std::optional<QUrl>(row->tag.toUrl()) : std::nullopt);
}

void LocalPanel::applyShowHidden() {
    if (!local_) return;
    const bool shown = showsHidden();
    if (shown == local_->showsHidden()) return;
    local_->setShowsHidden(shown);
    // A selection the listing no longer shows goes, the parent row's too.
    if (model_ && model_->localSelection() && !entryFor(*model_->localSelection()))
        model_->setLocalSelection(std::nullopt);
    rebuildRows();
}

void LocalPanel::open(const QUrl& folder) {
    if (!local_) return;
    local_->setCurrentURL(folder);
    local_->reload();
}

void LocalPanel::openRow(const QUrl& tag) {
    if (!local_) return;
    if (tag == localParentRowMarker()) {
        local_->goUp();
        return;
    }
    const LocalEntry* entry = entryFor(tag);
    if (!entry) return;
    if (entry->isDirectory)
        open(entry->url);
    else
        Q_EMIT editRequested(entry->url);
}

QMenu* LocalPanel::buildContextMenu(const QList<QUrl>& urls, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QList<LocalEntry> targets;
    if (local_)
        for (const LocalEntry& entry : local_->entries())
            if (urls.contains(entry.url)) targets.append(entry);
    QList<QUrl> chosen;
    for (const LocalEntry& entry : targets) chosen.append(entry.url);
    if (targets.size() == 1) {
        const LocalEntry one = targets.first();
        if (one.isDirectory)
            connect(menu->addAction(QStringLiteral("Open")), &QAction::triggered, this, [this, one] { open(one.url); });
        else
            connect(menu->addAction(QStringLiteral("Edit")), &QAction::triggered, this,
                    [this, one] { Q_EMIT editRequested(one.url); });
    }
    if (!targets.isEmpty()) {
        connect(menu->addAction(QStringLiteral("Upload")), &QAction::triggered, this,
                [this, chosen] { Q_EMIT uploadRequested(chosen); });
        connect(menu->addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, this, [chosen] {
            for (const QUrl& url : chosen) FileRevealer::shared()->revealFile(url.toLocalFile());
        });
        menu->addSeparator();
        if (targets.size() == 1) {
            const LocalEntry one = targets.first();
            connect(menu->addAction(QStringLiteral("Rename…")), &QAction::triggered, this,
                    [this, one] { startRename(one); });
        }
        connect(menu->addAction(QStringLiteral("Delete…")), &QAction::triggered, this,
                [this, chosen] { confirmTrash(chosen); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Refresh")), &QAction::triggered, this, [this] {
        if (local_) local_->reload();
    });
    return menu;
}

bool LocalPanel::returnPressed() {
    const std::optional<QUrl> url = selectedEntryURL();
    if (!url) return false;
    startRename(*entryFor(*url));
    return true;
}

bool LocalPanel::deletePressed() {
    const std::optional<QUrl> url = selectedEntryURL();
    if (!url) return false;
    confirmTrash({*url});
    return true;
}

void LocalPanel::startRename(const LocalEntry& entry) {
    if (renameDialog_) renameDialog_->close();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Rename"));
    auto* form = new QFormLayout(dialog);
    auto* field = new QLineEdit(entry.url.fileName(), dialog);
    field->selectAll();
    form->addRow(QStringLiteral("Name"), field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    const QUrl url = entry.url;
    connect(dialog, &QDialog::accepted, this, [this, url, field] { commitRename(url, field->text()); });
    renameDialog_ = dialog;
    renameField_ = field;
    dialog->open();
}

void LocalPanel::commitRename(const QUrl& url, const QString& text) {
    const QString name = localTrimBlanks(text);
    if (name.isEmpty() || name == url.fileName() || !local_) return;
    QPointer<LocalPanel> self(this);
    local_->rename(url, name).then(this, [self](const std::optional<QString>& failure) {
        if (!self || !failure) return;
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Could not rename"),
                                      QStringLiteral("Could not rename"), QMessageBox::NoButton, self);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->setTextFormat(Qt::PlainText);
        localPlainMessage(alert, *failure);
        alert->setEscapeButton(alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole));
        self->renameFailure_ = alert;
        alert->open();
    });
}

void LocalPanel::confirmTrash(const QList<QUrl>& urls) {
    if (urls.isEmpty()) return;
    if (trashConfirmation_) trashConfirmation_->close();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(trashTitle(urls));
    box->setText(trashTitle(urls));
    localPlainMessage(box, trashMessage(urls));
    QPushButton* move = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, urls, move](QAbstractButton* clicked) {
        if (clicked == move && local_) local_->moveToTrash(urls);
    });
    trashConfirmation_ = box;
    box->open();
}

bool LocalPanel::acceptsDrag(const QMimeData* data, const QObject* source) {
    // Only remote rows of this process: a drag from another application has no source here,
    // and plain text alone could come from anywhere.
    return data && source && source->isWidgetType() && data->hasFormat(QString::fromLatin1(RemoteDragItems::mimeType));
}

QList<RemoteDragItem> LocalPanel::itemsOfThisConnection(const QMimeData* data) const {
    QList<RemoteDragItem> out;
    const std::optional<QList<RemoteDragItem>> items = RemoteDragItems::fromMimeData(data);
    if (!items) return out;
    for (const RemoteDragItem& item : *items)
        if (!connectionID_.isNull() && item.connectionID == connectionID_) out.append(item);
    return out;
}

void LocalPanel::setDropTargeted(bool targeted) {
    if (overTask_) overTask_->cancel();
    overTask_.reset();
    if (targeted) {
        isDropTargeted_ = true;
    } else {
        overTask_ = DelayScheduler::shared().after(dropTargetOffDelay, this, [this] {
            isDropTargeted_ = false;
            refreshDropFeedback();
        });
    }
    refreshDropFeedback();
}

void LocalPanel::folderRowTargeted(const QUrl& folder, bool targeted) {
    setDropTargeted(targeted);
    if (targeted) {
        hoveredFolder_ = folder;
        dropFolderURL_.reset();
        if (hoverTask_) hoverTask_->cancel();
        // Resting on the row marks it as the destination; it never opens it.
        hoverTask_ = DelayScheduler::shared().after(folderConfirmDelay, this, [this, folder] {
            if (hoveredFolder_ == folder) dropFolderURL_ = folder;
            refreshDropFeedback();
        });
    } else if (hoveredFolder_ == folder) {
        hoveredFolder_.reset();
        dropFolderURL_.reset();
        if (hoverTask_) hoverTask_->cancel();
        hoverTask_.reset();
    }
    refreshDropFeedback();
}

void LocalPanel::dropOnFolderRow(const QUrl& folder, const QList<RemoteDragItem>& items) {
    if (hoverTask_) hoverTask_->cancel();
    hoverTask_.reset();
    hoveredFolder_.reset();
    dropFolderURL_.reset();
    refreshDropFeedback();
    if (!items.isEmpty()) Q_EMIT dropRemoteRequested(items, folder);
}

void LocalPanel::dropOnPanel(const QList<RemoteDragItem>& items) {
    dropFolderURL_.reset();
    refreshDropFeedback();
    const std::optional<QUrl> current = local_ ? local_->currentURL() : std::nullopt;
    if (current && !items.isEmpty()) Q_EMIT dropRemoteRequested(items, *current);
}

void LocalPanel::refreshDropFeedback() {
    dropBorder_->setVisible(isDropTargeted_);
    dropBorder_->setGeometry(list_->rect());
    const bool label = isDropTargeted_ || dropFolderURL_.has_value();
    dropLabel_->setText(dropFolderURL_ ? QStringLiteral("Drop to download into ") + dropFolderURL_->fileName()
                                       : QStringLiteral("Drop to download here"));
    dropLabel_->adjustSize();
    dropLabel_->move((list_->width() - dropLabel_->width()) / 2, list_->height() - dropLabel_->height() - 12);
    dropLabel_->setVisible(label);
    dropLabel_->raise();
    delegate_->setHighlightedTag(dropFolderURL_ ? QVariant(*dropFolderURL_) : QVariant());
    list_->viewport()->update();
    update();
}

void LocalPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (local_) local_->setShowsHidden(showsHidden());
    rebuildRows();
}

void LocalPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    panelWidth_ = width();
    columns_->setShowsDate(showsDate());
    delegate_->setShowsDate(showsDate());
    list_->viewport()->update();
    refreshDropFeedback();
}

void LocalPanel::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!isDropTargeted_) return;
    QPainter painter(this);
    painter.fillRect(rect(), UiStyle::withOpacity(UiStyle::accent(palette()), 0.08));
}

#include "moc_LocalPanel.cpp"
