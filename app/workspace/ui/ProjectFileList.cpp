/*
 * Shows a project's files as a flat list of row widgets inside a tree view, either the expanded
 * folder tree or the matches of a search. The model holds the truth: clicks, keys and menu entries
 * change it, its signals queue a rebuild, and the rebuild replaces the rows. Items carry data
 * under one of two roles, a path for files and folders or a text for status lines, and the lookups
 * tell rows apart by that. Selection runs both ways between view and model, with syncing_ stopping
 * the view from echoing what it was just told.
 */
#include "workspace/ui/ActionAlert.h"
#include "workspace/ui/ProjectFileList.h"

#include "common/FileRevealer.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/FileTypes.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/ProjectFileRows.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Marks an item as a message and holds its text. The display role is left unset, so the view
// paints no text of its own beneath the row widget.
constexpr int statusRole = Qt::UserRole + 2;

// Searches depth first and tests a widget before its children, so the first match in child order
// wins. isVisible() is false when an ancestor is hidden, which rules out editors on pages that are
// not showing.
QWidget* firstEditableText(QWidget* widget) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly() && plain->isVisible())
        return plain;
    if (auto* rich = qobject_cast<QTextEdit*>(widget); rich && !rich->isReadOnly() && rich->isVisible()) return rich;
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            if (QWidget* found = firstEditableText(w)) return found;
    return nullptr;
}

// An empty result means that no default application was found; makeMenu() then uses a general
// label and disables the entry.
QString appName(const QUrl& url) {
    const std::optional<ProjectFiles::Application> app = ProjectFiles::defaultApplication(url);
    if (!app) return QString();
    QString name = app->name;
    name.remove(QStringLiteral(".app"));
    return name;
}

// A file whose content type cannot be told counts as no image, so openNode() goes on to treat it
// as text for the editor.
bool isImage(const QUrl& url) {
    const std::optional<QString> type = ProjectFiles::contentType(url);
    return type && type->startsWith(QLatin1String("image/"));
}

}  // namespace

// A null model is allowed and gives an empty list: the model's signals are not connected and
// rebuild() stops after clearing.
ProjectFileList::ProjectFileList(ProjectFilesModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QTreeView(this);
    items_ = new QStandardItemModel(this);
    view_->setModel(items_);
    view_->setHeaderHidden(true);
    view_->setRootIsDecorated(false);
    // The view's own expanding is turned off because its items are all top level. Folders open and
    // close through the model, which then supplies a different set of rows.
    view_->setItemsExpandable(false);
    // Row heights differ between tree rows, search rows and messages, so the view must not take
    // one height for all of them.
    view_->setUniformRowHeights(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setExpandsOnDoubleClick(false);
    // The filter sees key presses before the tree view does, which lets Left and Right work on the
    // model's folders instead of the view's items.
    view_->installEventFilter(this);
    layout->addWidget(view_);

    connect(view_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        const QString path = index.data(pathRole).toString();
        if (!path.isEmpty()) openNode(path);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A click beside the rows gives an invalid index and so an empty path. makeMenu() answers
        // that with an empty menu, which is not shown.
        const QString path = view_->indexAt(at).data(pathRole).toString();
        QMenu* menu = makeMenu(path, this);
        if (!menu->isEmpty()) menu->exec(view_->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    // The selection model exists because setModel() ran above. Status lines and a missing current
    // row have no path and leave the model's selection as it is, and the guard skips changes made
    // by syncSelection().
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (syncing_ || !model_) return;
        const QString path = current.data(pathRole).toString();
        if (path.isEmpty()) return;
        if (model_->selection() != path) model_->select(path);
    });
    if (model_) {
        for (auto signal : {&ProjectFilesModel::rootPathChanged, &ProjectFilesModel::listingsChanged,
                            &ProjectFilesModel::failuresChanged, &ProjectFilesModel::loadingChanged,
                            &ProjectFilesModel::expandedChanged, &ProjectFilesModel::searchResultsChanged,
                            &ProjectFilesModel::searchTruncatedChanged, &ProjectFilesModel::searchNeedleChanged,
                            &ProjectFilesModel::isSearchingChanged})
            connect(model_, signal, this, &ProjectFileList::scheduleRebuild);
        connect(model_, &ProjectFilesModel::selectionChanged, this, &ProjectFileList::syncSelection);
        EditorSession* session = model_->session();
        // The whole document list is walked on each change, so a document can come by many times.
        // The unique connection keeps it at one connection per document; Qt supports that for
        // member functions but not for lambdas, hence the named slot.
        connect(session, &EditorSession::documentsChanged, this, [this, session] {
            // Each document's unsaved state shows as the row's dot.
            for (const auto& document : session->documents())
                connect(document.get(), &EditorDocument::isDirtyChanged, this, &ProjectFileList::scheduleRebuild,
                        Qt::UniqueConnection);
            scheduleRebuild();
        });
    }
    // Called directly, not queued, so the list is already filled when the constructor returns.
    rebuild();
}

// Strips spaces and tabs at both ends and keeps those inside. For a tab, a space, "a b" and a
// space, start stops at 2 and end at 5, so mid(2, 3) gives "a b". Blank input gives an empty
// string, which makes rebuild() show the tree.
QString ProjectFileList::trimmedSearch(const QString& text) {
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

QString ProjectFileList::relativePath(const QString& path, const std::optional<QString>& root) {
    // The added slash makes the match end at a folder border: with root /home/a/p the path
    // /home/a/p/src/x.c becomes src/x.c, while /home/a/p2/x.c is returned unchanged.
    if (root && path.startsWith(*root + QLatin1Char('/'))) return path.mid(root->size() + 1);
    // A root of "/" needs its own case, because the test above would look for two slashes. Here
    // /etc/hosts becomes etc/hosts.
    if (root && *root == QLatin1String("/") && path.startsWith(QLatin1Char('/'))) return path.mid(1);
    return path;
}

// Stores the text and redraws but starts no search. Until the model reports the same needle,
// rebuild() shows the searching line.
void ProjectFileList::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    scheduleRebuild();
}

// Joins a burst of model signals into one rebuild on the next turn of the event loop. The delay
// also means that a row whose click changed the model is not replaced in the middle of its own
// signal. If rebuild() runs directly in the meantime it clears the flag, and the timer then finds
// nothing to do.
void ProjectFileList::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebuildQueued_) rebuild();
    });
}

void ProjectFileList::addStatus(const QString& text, bool progress) {
    auto* item = new QStandardItem;
    // Enabled but not selectable, so a message cannot be picked like a file.
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(text, statusRole);
    // The item must be in the model before the row widget is set, since setIndexWidget() needs a
    // valid index. The view takes ownership of the widget.
    items_->appendRow(item);
    QWidget* row = makeStatusRow(text, progress);
    item->setSizeHint(row->sizeHint());
    view_->setIndexWidget(item->index(), row);
}

void ProjectFileList::rebuild() {
    // Cleared first, so that a change reported while rows are being built queues another rebuild.
    rebuildQueued_ = false;
    items_->clear();
    // The button belonged to a row that clearing the items has just discarded.
    failureButton_ = nullptr;
    if (!model_) return;
    const std::optional<QString>& root = model_->rootPath();
    const QString needle = trimmedSearch(searchText_);
    // Without a root folder the list stays blank, with no status line either.
    if (!root) return;
    const QSet<QString> dirty = model_->dirtyPaths();
    if (needle.isEmpty()) {
        // A failure goes before the reading line, and that before the empty-folder line, so at
        // most one of the three appears. The rows the model still has are added below in any case.
        if (model_->failures().contains(*root)) {
            auto* item = new QStandardItem;
            item->setFlags(Qt::ItemIsEnabled);
            // The item keeps the message as the model gave it, and statusTexts() returns that; the
            // warning sign and the shownFileName() conversion are for the label alone.
            item->setData(model_->failures().value(*root), statusRole);
            items_->appendRow(item);
            auto* row = new QWidget;
            auto* layout = new QVBoxLayout(row);
            layout->setContentsMargins(4, 4, 4, 4);
            auto* label = new QLabel(QStringLiteral("\u26A0 ") + shownFileName(model_->failures().value(*root)), row);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setFont(UiStyle::font(11.5));
            UiStyle::setTextColor(label, UiStyle::orange());
            layout->addWidget(label);
            auto* button = new QPushButton(QStringLiteral("Choose Another Folder\u2026"), row);
            connect(button, &QPushButton::clicked, this, &ProjectFileList::chooseFolderRequested);
            failureButton_ = button;
            layout->addWidget(button, 0, Qt::AlignLeft);
            item->setSizeHint(row->sizeHint());
            view_->setIndexWidget(item->index(), row);
        } else if (!model_->listings().contains(*root)) {
            addStatus(QStringLiteral("Reading ") + shownFileName(QFileInfo(*root).fileName()) +
                          QStringLiteral("\u2026"),
                      true);
        } else if (model_->listings().value(*root).isEmpty()) {
            addStatus(QStringLiteral("This folder is empty."), false);
        }
        for (const ProjectFilesModel::Row& r : model_->rows()) {
            const QString path = r.node.id();
            auto* item = new QStandardItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setData(path, pathRole);
            items_->appendRow(item);
            // Copied because the click handler runs long after this loop, when the model's row may
            // no longer exist.
            const ProjectFileNode node = r.node;
            // The loading argument is true just for a folder with no listing yet; reading a listed
            // folder again does not set it.
            auto* row = new ProjectFileRow(node, r.depth, model_->expanded().contains(path),
                                           model_->loading().contains(path) && !model_->listings().contains(path),
                                           dirty.contains(path));
            connect(row, &ProjectFileRow::toggleRequested, this, [this, node] { toggle(node); });
            // At least 22 pixels high: a row asking for 18 gets 22, one asking for 26 keeps 26.
            item->setSizeHint(QSize(row->sizeHint().width(), std::max(22, row->sizeHint().height())));
            view_->setIndexWidget(item->index(), row);
        }
    } else {
        // Results belong to the model's needle, which can lag behind the typing. With "mai" typed
        // and "ma" still in the model, the old matches are held back and just the searching line
        // shows. Once the needles agree, matches found so far appear below that line while the
        // search goes on.
        const bool caughtUp = model_->searchNeedle() == needle;
        if (!caughtUp || model_->isSearching())
            addStatus(QStringLiteral("Searching\u2026"), true);
        else if (model_->searchResults().isEmpty())
            addStatus(QStringLiteral("No matching files."), false);
        if (caughtUp) {
            for (const ProjectFileNode& node : model_->searchResults()) {
                auto* item = new QStandardItem;
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                item->setData(node.id(), pathRole);
                items_->appendRow(item);
                auto* row = new ProjectFileSearchRow(node, relativePath(node.id(), root));
                item->setSizeHint(QSize(row->sizeHint().width(), std::max(34, row->sizeHint().height())));
                view_->setIndexWidget(item->index(), row);
            }
            if (model_->searchTruncated())
                addStatus(QStringLiteral("Showing the first %1 matches.")
                              .arg(QLocale().toString(ProjectFiles::maximumSearchMatches)),
                          false);
        }
    }
    // Must come last, because clearing the items dropped the view's selection and the new rows
    // have to exist before one can be picked.
    syncSelection();
}

void ProjectFileList::syncSelection() {
    if (!model_) return;
    // Setting the current index emits currentChanged at once; the flag keeps that handler from
    // selecting in the model again.
    syncing_ = true;
    const std::optional<QString>& selected = model_->selection();
    QModelIndex found;
    // A selected path may have no row, for example inside a collapsed folder or outside the
    // matches. The highlight is then cleared while the model keeps its selection.
    if (selected)
        for (int i = 0; i < items_->rowCount(); ++i)
            if (items_->item(i)->data(pathRole).toString() == *selected) found = items_->index(i, 0);
    if (found.isValid())
        view_->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    else
        view_->selectionModel()->clearSelection();
    syncing_ = false;
}

QStringList ProjectFileList::statusTexts() const {
    QStringList out;
    for (int i = 0; i < items_->rowCount(); ++i) {
        const QVariant text = items_->item(i)->data(statusRole);
        // Tests for a valid value and not for text, so a status line with an empty message is
        // still counted.
        if (text.isValid()) out << text.toString();
    }
    return out;
}

QStringList ProjectFileList::rowPaths() const {
    QStringList out;
    for (int i = 0; i < items_->rowCount(); ++i) {
        const QString path = items_->item(i)->data(pathRole).toString();
        if (!path.isEmpty()) out << path;
    }
    return out;
}

// Expects a non-empty path, since status lines also answer pathRole with an empty string. Returns
// null for a path that is not listed.
QWidget* ProjectFileList::rowWidget(const QString& path) const {
    for (int i = 0; i < items_->rowCount(); ++i)
        if (items_->item(i)->data(pathRole).toString() == path) return view_->indexWidget(items_->index(i, 0));
    return nullptr;
}

QWidget* ProjectFileList::failureButton() const { return failureButton_; }

// Asks the model for the present state instead of relying on the row, which may have been drawn
// earlier. The redraw follows from the model's expandedChanged signal.
void ProjectFileList::toggle(const ProjectFileNode& node) {
    if (model_) model_->setExpanded(node, !model_->expanded().contains(node.id()));
}

void ProjectFileList::openNode(const QString& path) {
    if (!model_) return;
    // The row can be older than the model, so a path it no longer knows is ignored.
    const std::optional<ProjectFileNode> node = model_->node(path);
    if (!node) return;
    if (node->isFolder) {
        toggle(*node);
        return;
    }
    // These files are settled here even when launching is refused: they do not fall through to the
    // editor, and the model's selection stays unchanged.
    if (ProjectFiles::opensInDefaultApp(node->url) || isImage(node->url)) {
        // Programs, desktop entries and anything not a regular file never go to an application.
        if (mayLaunchFile(node->url)) ProjectFiles::launchInDefaultApp(node->url);
        return;
    }
    // Selecting comes before selectedDocument() is asked below, and the focus call waits one event
    // loop turn so that the editor area can react to the new selection first.
    model_->select(path);
    QTimer::singleShot(0, this, &ProjectFileList::focusEditor);
    // A document still loading shows its text view only once read: focus it then.
    if (const std::shared_ptr<EditorDocument> document = model_->selectedDocument();
        document && document->loadState().kind != DocumentLoadState::Kind::ready)
        connect(
            document.get(), &EditorDocument::loadStateChanged, this,
            [this] { QTimer::singleShot(0, this, &ProjectFileList::focusEditor); }, Qt::SingleShotConnection);
}

// Skips the default-application and image checks of openNode(), so the menu can bring such files
// into the editor too.
void ProjectFileList::openInEditor(const QString& path) {
    if (!model_) return;
    const std::optional<ProjectFileNode> node = model_->node(path);
    if (!node || node->isFolder) return;
    model_->select(path);
    // Selecting may already have produced a document, and opening the file again is then
    // unnecessary.
    if (model_->selectedDocument()) return;
    // Only a regular file (or a link to one) is read: a FIFO would hold the reader.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return;
    model_->session()->openLocalFile(std::make_shared<const LocalDocumentBackend>(node->url), node->size);
}

void ProjectFileList::focusEditor() {
    QWidget* window = QApplication::activeWindow();
    // There is no active window while another application is in front, and the focus is then left
    // alone.
    if (!window) return;
    if (QWidget* text = firstEditableText(window)) text->setFocus(Qt::OtherFocusReason);
}

// Returns a menu in every case, an empty one when there is no model, path or known node. The
// caller must delete it or leave that to the parent.
QMenu* ProjectFileList::makeMenu(const QString& path, QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (!model_ || path.isEmpty()) return menu;
    const std::optional<ProjectFileNode> node = model_->node(path);
    if (!node) return menu;
    // The actions run after this method has returned, so they capture copies of the node, the URL
    // and the path instead of references.
    const ProjectFileNode n = *node;
    if (n.isFolder) {
        menu->addAction(model_->expanded().contains(path) ? QStringLiteral("Collapse") : QStringLiteral("Expand"), this,
                        [this, n] { toggle(n); });
    } else {
        menu->addAction(QStringLiteral("Open in Orvel"), this, [this, path] { openInEditor(path); });
        const QString name = appName(n.url);
        QAction* open =
            menu->addAction(name.isEmpty() ? QStringLiteral("Open in Default App") : QStringLiteral("Open in ") + name,
                            this, [url = n.url] {
                                if (mayLaunchFile(url)) ProjectFiles::launchInDefaultApp(url);
                            });
        // Checked here to grey out the entry, and once more in the action itself, because the file
        // can change while the menu is open.
        open->setEnabled(!name.isEmpty() && mayLaunchFile(n.url));
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Reveal in File Manager"), this,
                    [path] { FileRevealer::shared()->revealFile(path); });
    menu->addAction(QStringLiteral("Copy Path"), this, [path] { QGuiApplication::clipboard()->setText(path); });
    return menu;
}

bool ProjectFileList::handleArrow(int key) {
    if (!model_ || !model_->selection()) return false;
    const std::optional<ProjectFileNode> node = model_->node(*model_->selection());
    if (!node) return false;
    const bool expanded = model_->expanded().contains(node->id());
    if (key == Qt::Key_Right) {
        if (!node->isFolder || expanded) return false;
        model_->setExpanded(*node, true);
        return true;
    }
    if (node->isFolder && expanded) {
        model_->setExpanded(*node, false);
        return true;
    }
    const QString parent = QFileInfo(node->id()).path();
    // The root has no row of its own, so moving up stops at its direct children.
    if (parent == model_->rootPath()) return false;
    if (!model_->node(parent)) return false;
    model_->select(parent);
    return true;
}

bool ProjectFileList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Arrows with a modifier such as Shift or Ctrl are left to the view's own handling, as are
        // plain arrows that handleArrow() declines.
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && key->modifiers() == Qt::NoModifier &&
            handleArrow(key->key()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

#include "moc_ProjectFileList.cpp"
