/*
 * Shows a workspace's project files: either a notice saying why the folder can't be browsed, or a
 * browser with the file tree, a resize handle and a detail area. render() is the centre: it works
 * out path and access again, picks the page and tells the model about a new root, and changes to
 * the workspace, the grants or the model's root lead back to it. placeDetail() follows the
 * selection and the open documents. The model is rooted, activated and searched only while the
 * pane is shown, which shown_ tracks between showEvent and hideEvent. Searches wait on a timer and
 * are keyed by text and root, so repeats are dropped.
 */
#include "workspace/ui/WorkspaceFilesPane.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/FileRevealer.h"
#include "common/HomePaths.h"
#include "editor/document/EditorSession.h"
#include "editor/EditorViewBridge.h"
#include "library/records/Workspace.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "widgets/ui/FolderPanel.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/RailResizeHandle.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ProjectFilesModel.h"
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/NotesEditorDialogs.h"
#include "workspace/ui/ProjectFileList.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Built without a parent when placeDetail calls it; the detail stack takes ownership once it is
// added.
QWidget* selectAFileNotice(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* stack = new QVBoxLayout(box);
    stack->addStretch(1);
    auto* symbol = new QLabel(box);
    symbol->setPixmap(SymbolCatalog::pixmap(QStringLiteral("folder"), 40, UiStyle::secondary(box->palette()),
                                            box->devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignHCenter);
    stack->addWidget(symbol);
    auto* title = new QLabel(QStringLiteral("Select a File"), box);
    title->setObjectName(QStringLiteral("selectAFile"));
    title->setFont(UiStyle::font(17, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title);
    auto* text =
        new QLabel(QStringLiteral("Text and code open here. Anything with its own app, a drawing or a PDF, opens "
                                  "in that app when you double-click it."),
                   box);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    stack->addWidget(text);
    stack->addStretch(1);
    return box;
}

}  // namespace

// buildBrowser comes before the connections and the first render because render uses the footer,
// the column and the handle without checking them. shown_ is still false here, so that first
// render leaves the model's root alone.
WorkspaceFilesPane::WorkspaceFilesPane(Workspace* workspace, ProjectFilesModel* model, ModelContext* context,
                                       DefaultsSuite& suite, const QString& searchText, UIState* ui, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      model_(model),
      context_(context),
      suite_(suite),
      ui_(ui),
      searchText_(searchText),
      grants_(FolderGrants::shared()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);
    buildBrowser();
    // Starting it again replaces the pending timeout, so a burst of typing ends in one search.
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, &WorkspaceFilesPane::runSearch);
    if (workspace_) connect(workspace_, &Workspace::rootFolderPathChanged, this, &WorkspaceFilesPane::render);
    connect(&GrantedFoldersStore::shared(), &GrantedFoldersStore::foldersChanged, this, &WorkspaceFilesPane::render);
    if (model_) {
        // A new root changes the footer and the search key, so the same text is searched again
        // under the new folder.
        connect(model_, &ProjectFilesModel::rootPathChanged, this, [this] {
            render();
            restartSearch();
        });
        connect(model_, &ProjectFilesModel::selectionChanged, this, &WorkspaceFilesPane::placeDetail);
        connect(model_, &ProjectFilesModel::listingsChanged, this, &WorkspaceFilesPane::placeDetail);
        connect(model_->session(), &EditorSession::documentsChanged, this, &WorkspaceFilesPane::placeDetail);
        connect(model_->session(), &EditorSession::activeDocumentIDChanged, this, &WorkspaceFilesPane::placeDetail);
        NotesEditorDialogs::attach(*model_->session(), this);
    }
    render();
}

// A pane destroyed while shown gets no call to its own hideEvent, so the model is deactivated
// here. After a normal hide shown_ is false and this does nothing.
WorkspaceFilesPane::~WorkspaceFilesPane() {
    if (shown_ && model_) model_->deactivate();
}

void WorkspaceFilesPane::setFolderGrants(FolderGrants grants) {
    grants_ = std::move(grants);
    render();
}

std::optional<QString> WorkspaceFilesPane::projectPath() const {
    return workspace_ ? ProjectFolderAccess::projectPath(*workspace_) : std::nullopt;
}

// Lays out the column, the handle and the detail area from left to right. Only the detail area
// stretches; layoutColumn gives the column a fixed width.
void WorkspaceFilesPane::buildBrowser() {
    browser_ = new QWidget(stack_);
    auto* row = new QHBoxLayout(browser_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    column_ = new QWidget(browser_);
    auto* columnStack = new QVBoxLayout(column_);
    columnStack->setContentsMargins(0, 0, 0, 0);
    columnStack->setSpacing(0);
    list_ = new ProjectFileList(model_, column_);
    list_->setSearchText(searchText_);
    connect(list_, &ProjectFileList::chooseFolderRequested, this, [this] { chooseProjectFolder(); });
    columnStack->addWidget(list_, 1);
    auto* divider = new Divider(Qt::Horizontal, column_);
    columnStack->addWidget(divider);

    footer_ = new QWidget(column_);
    footer_->setFixedHeight(32);
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(10, 0, 10, 0);
    footer->setSpacing(8);
    auto* options = new QToolButton(footer_);
    options->setIcon(QIcon(SymbolCatalog::pixmap(QStringLiteral("ellipsis.circle"), 14, UiStyle::secondary(palette()),
                                                 devicePixelRatioF())));
    options->setAutoRaise(true);
    options->setPopupMode(QToolButton::InstantPopup);
    options->setToolTip(QStringLiteral("Project folder options"));
    options->setAccessibleName(QStringLiteral("Project Folder Options"));
    options->setObjectName(QStringLiteral("projectFolderOptions"));
    auto* menu = new QMenu(options);
    // The root is read when the action is triggered, so the menu need not be rebuilt when the
    // folder changes.
    menu->addAction(QStringLiteral("Reveal in File Manager"), this, [this] {
        if (model_ && model_->rootPath()) FileRevealer::shared()->revealFolder(*model_->rootPath());
    });
    menu->addAction(QStringLiteral("Change Folder\u2026"), this, [this] { chooseProjectFolder(); });
    options->setMenu(menu);
    footer->addWidget(options);
    footerPath_ = new MiddleElidedLabel(footer_);
    QFont mono = UiStyle::font(10.5);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    footerPath_->setFont(mono);
    footerPath_->setObjectName(QStringLiteral("projectFolderPath"));
    footer->addWidget(footerPath_, 1);
    auto* reread = new QToolButton(footer_);
    reread->setIcon(QIcon(SymbolCatalog::pixmap(QStringLiteral("arrow.clockwise"), 14, UiStyle::secondary(palette()),
                                                devicePixelRatioF())));
    reread->setAutoRaise(true);
    reread->setToolTip(QStringLiteral("Re-read the folder"));
    reread->setAccessibleName(QStringLiteral("Refresh"));
    reread->setObjectName(QStringLiteral("rereadFolder"));
    connect(reread, &QToolButton::clicked, this, &WorkspaceFilesPane::rereadFolder);
    footer->addWidget(reread);
    columnStack->addWidget(footer_);
    row->addWidget(column_);

    handle_ = new RailResizeHandle(suite_, QString::fromLatin1(treeWidthKey), browser_, defaultTreeWidth);
    connect(handle_, &RailResizeHandle::railWidthChanged, this, &WorkspaceFilesPane::layoutColumn);
    row->addWidget(handle_);

    detail_ = new QStackedWidget(browser_);
    detail_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(detail_, 1);
    stack_->addWidget(browser_);
}

// notice_ is kept when the browser comes back, so a non-null pointer does not mean it is on show;
// the current page decides.
ProjectFolderNotice* WorkspaceFilesPane::notice() const {
    return stack_->currentWidget() == browser_ ? nullptr : notice_.data();
}

QWidget* WorkspaceFilesPane::detail() const { return detailContent_.data(); }

// May run at any time and any number of times: with the same path and access it keeps the notice
// and neither re-roots nor re-reads. While the pane is hidden it still updates the page and
// shownPath_ but leaves the model alone.
void WorkspaceFilesPane::render() {
    const std::optional<QString> path = projectPath();
    const RootAccess access = ProjectFolderAccess::rootAccess(path, grants_);
    // Kept so the code below can tell access that has just become readable from access that
    // already was.
    const RootAccess before = access_;
    access_ = access;
    std::optional<ProjectFolderNotice::Kind> kind;
    // Tested before the access, because rootAccess also reports missing when there is no path, and
    // that would show the wrong notice.
    if (!path)
        kind = ProjectFolderNotice::Kind::noFolder;
    else if (access == RootAccess::needsGrant)
        kind = ProjectFolderNotice::Kind::needsGrant;
    else if (access == RootAccess::missing)
        kind = ProjectFolderNotice::Kind::notFound;
    if (kind) {
        // Reused while kind and path are the same, so repeated renders don't replace a button the
        // user is about to press. The path it was built for is kept in a dynamic property.
        if (!notice_ || notice_->kind() != *kind || notice_->property("path").toString() != path.value_or(QString())) {
            // Deferred because render can run inside a click on this notice's own button, where
            // deleting it at once would destroy the sender.
            if (notice_) notice_->deleteLater();
            notice_ = new ProjectFolderNotice(*kind, path.value_or(QString()), stack_);
            connect(notice_, &ProjectFolderNotice::chooseRequested, this, [this] { chooseProjectFolder(); });
            connect(notice_, &ProjectFolderNotice::grantRequested, this, [this] { grantProjectAccess(); });
            notice_->setProperty("path", path.value_or(QString()));
            stack_->addWidget(notice_);
        }
        stack_->setCurrentWidget(notice_);
    } else {
        stack_->setCurrentWidget(browser_);
    }
    // Compared before shownPath_ is overwritten. If a grant makes the same path readable, newPath
    // is false and the model is refreshed; if the path changed as well, setRoot alone runs.
    const bool newPath = path != shownPath_;
    // Set first: re-rooting the model renders again.
    shownPath_ = path;
    if (shown_ && model_) {
        // A new folder re-roots the model once; access that became readable reads it again.
        if (newPath)
            model_->setRoot(path);
        else if (access != before && access == RootAccess::readable)
            model_->refresh(true);
    }
    // The footer describes the model's root, not the workspace's path, and the two can differ
    // before the pane is first shown. Without a root its widgets are hidden, but the bar keeps its
    // fixed height.
    const std::optional<QString> root = model_ ? model_->rootPath() : std::nullopt;
    footer_->setEnabled(root.has_value());
    // The footer's own widgets only: the options button's menu is a window of its own.
    for (QWidget* child : footer_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow()) child->setVisible(root.has_value());
    if (root) {
        static_cast<MiddleElidedLabel*>(footerPath_)->setFullText(shownFileName(abbreviatingHome(*root)));
        footerPath_->setToolTip(UiStyle::plainToolTip(shownFileName(*root)));
    }
    layoutColumn();
    placeDetail();
}

// Leaves 320 pixels for the handle and the detail area, but never makes the limit less than 200.
// At a width of 1000 the limit is 680, so a rail width of 800 is cut to 680 and one of 280 stays.
// At 400 the limit is 200, which keeps the handle's range valid. At 1400 the limit is 1080, but
// the handle's range stops at 900.
void WorkspaceFilesPane::layoutColumn() {
    const double upper = std::max(double(width()) - 320, 200.0);
    const double stored = handle_->railWidth();
    column_->setFixedWidth(int(std::lround(std::min(upper, stored))));
    handle_->setRange(200, std::min(upper, 900.0));
}

// Picks the first that applies: the selected document's editor, a card for the selected node, or
// the "Select a File" notice. Cards and notices are rebuilt on each call; an editor is kept while
// its document stays selected.
void WorkspaceFilesPane::placeDetail() {
    if (!model_) return;
    QWidget* next = nullptr;
    QUuid documentID;
    if (const std::shared_ptr<EditorDocument> document = model_->selectedDocument()) {
        documentID = document->id();
        // Listing and document signals also arrive while a file is being edited; without this
        // return each one would replace the editor and take its focus away.
        if (detailContent_ && detailDocument_ == documentID) return;
        EditorSession* session = model_->session();
        std::shared_ptr<EditorViewBridge> bridge = session->paneBridge(documentID);
        const DocumentViewSlots slots = DocumentViewSlots::installed();
        // The slot may be empty or return nothing; a plain label with the document's name then
        // stands in.
        next = slots.editorPane ? slots.editorPane(*session, documentID, bridge, ui_) : nullptr;
        if (!next) next = new QLabel(shownFileName(document->displayName()));
    } else if (model_->selection()) {
        // A selected path can have no node in the model; next then stays null and the notice is
        // used.
        if (const std::optional<ProjectFileNode> node = model_->node(*model_->selection())) {
            std::optional<int> count;
            // Asking contains first separates a folder not listed, which gets no count, from one
            // listed as empty, which gets 0.
            if (model_->listings().contains(node->id())) count = int(model_->listings().value(node->id()).size());
            next = new FileInfoCard(*node, count);
        }
    }
    if (!next) next = selectAFileNotice(nullptr);
    if (detailContent_) {
        // Removing a page from the stack doesn't delete it. The deletion is deferred because the
        // signal that led here may come from inside the old widget.
        detail_->removeWidget(detailContent_);
        detailContent_->deleteLater();
    }
    detailContent_ = next;
    // A null id for cards and notices, so opening a document later never matches a leftover id.
    detailDocument_ = documentID;
    detail_->addWidget(next);
    detail_->setCurrentWidget(next);
}

// The list gets the text as typed; restartSearch trims it before building its key.
void WorkspaceFilesPane::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    list_->setSearchText(text);
    restartSearch();
}

// Does nothing while hidden, since showEvent calls it again. Going from "foo" to "foo " trims to
// the same key, so the pending or finished search stands and the delay is not restarted.
void WorkspaceFilesPane::restartSearch() {
    if (!shown_ || !model_) return;
    const QString needle = ProjectFileList::trimmedSearch(searchText_);
    // Keyed by the root too: the same text under a new folder is a new search.
    const std::pair<QString, std::optional<QString>> key{needle, model_->rootPath()};
    if (searchKey_ == key) return;
    searchKey_ = key;
    searchTimer_.stop();
    // Clearing the field takes effect at once; only real text waits for the delay. The stop above
    // keeps an older timeout from searching a second time.
    if (needle.isEmpty())
        runSearch();
    else
        searchTimer_.start(searchDelayMs);
}

// Uses the key current when the timer fires rather than text captured at its start. Hiding the
// pane clears the key, and then there is nothing to search for.
void WorkspaceFilesPane::runSearch() {
    if (model_ && searchKey_) model_->search(searchKey_->first);
}

void WorkspaceFilesPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show after a hide does the work; repeats return here.
    if (shown_ || !model_) return;
    shown_ = true;
    // Set before setRoot, so a render triggered by the root change sees no new path and doesn't
    // root the model again. For the same reason the render below won't set the root, which is why
    // it is done here.
    shownPath_ = projectPath();
    model_->setRoot(shownPath_);
    model_->activate();
    // An empty key equals no new key, so the search below runs even when text and root are the
    // same as before.
    searchKey_.reset();
    render();
    restartSearch();
}

void WorkspaceFilesPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!shown_ || !model_) return;
    shown_ = false;
    // Stopped before the model is deactivated, so a late timeout can't start a search in a hidden
    // pane.
    searchTimer_.stop();
    searchKey_.reset();
    model_->deactivate();
}

void WorkspaceFilesPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutColumn();
}

// The actions are built for each call from the current workspace and grants. Cancelling returns no
// text, so no alert opens.
void WorkspaceFilesPane::chooseProjectFolder() {
    const ProjectFolderAccess::Actions actions{workspace_.data(), context_, this, grants_};
    setActionError(actions.chooseProjectFolder());
}

void WorkspaceFilesPane::grantProjectAccess() {
    const ProjectFolderAccess::Actions actions{workspace_.data(), context_, this, grants_};
    setActionError(actions.grantProjectAccess());
    // Granting the same folder writes no path, so the workspace's path signal can't be relied on
    // to update the page.
    render();
}

void WorkspaceFilesPane::rereadFolder() {
    if (model_) model_->refresh(false);
}

// No text means success or a cancelled panel, and leaves an alert that is already open alone. A
// new failure replaces the earlier alert, so at most one is tracked.
void WorkspaceFilesPane::setActionError(const std::optional<QString>& text) {
    if (!text) return;
    actionError_ = text;
    if (alert_) alert_->deleteLater();
    alert_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn\u2019t Do That"), *text, QMessageBox::Ok, this);
    // The text can contain a folder name, which must not be read as markup.
    alert_->setTextFormat(Qt::PlainText);
    alert_->setEscapeButton(QMessageBox::Ok);
    // However it is dismissed, the same failure can be reported again.
    connect(alert_, &QMessageBox::finished, this, [this] { actionError_.reset(); });
    // open() returns at once instead of blocking, so the box has to outlive this call; it belongs
    // to the pane.
    alert_->open();
}

#include "moc_WorkspaceFilesPane.cpp"
