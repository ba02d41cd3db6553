/*
 * Shows a workspace's synced notes and the files of its notes folder in one tree, with an editor,
 * info card or placeholder beside it. Changes to the workspace, the model or the search text queue
 * a rebuild that makes the tree anew from their current state. A click goes from the view to the
 * model's selection, and the model's signal then updates the highlight and the detail side, with
 * syncing_ breaking the loop. While the pane is shown, a folder task reads the folder, watches it
 * and reads it again once changes settle. Edits to the store go through the context's save, and a
 * failure ends in an alert.
 */
#include "workspace/ui/ActionAlert.h"
#include "workspace/ui/WorkspaceNotesPane.h"
#include "workspace/ui/WorkspaceNotesPaneTesting.h"

#include "common/FileRevealer.h"
#include "common/HomePaths.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/FolderPanel.h"
#include "workspace/FileTypes.h"
#include "workspace/FolderWatcher.h"
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/NotesFolderSection.h"
#include "workspace/ui/NotesEditorDialogs.h"
#include "workspace/ui/NotesPaneAddControls.h"
#include "workspace/ui/NotesPaneRows.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// These keys do double duty: sectionIndex finds a section's row by them, and the model's collapsed
// set remembers closed sections under them.
const QString notesKey = QStringLiteral("notes");
const QString folderKey = QStringLiteral("folder");

// Plain text is forced because a QLabel otherwise guesses the format, and a folder name that looks
// like markup would be rendered instead of shown.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

// A window-modal question with one text field, its field's placeholder and the two buttons.
QInputDialog* nameDialog(QWidget* parent, const QString& title, const QString& message, const QString& placeholder,
                         const QString& text, const QString& okText) {
    auto* dialog = new QInputDialog(parent);
    // The dialog frees itself once closed. Deletion waits for the event loop, so a handler of
    // accepted can still read the typed text from it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(message);
    dialog->setOkButtonText(okText);
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    dialog->setTextValue(text);
    // QInputDialog has no setter for a placeholder, so the line edit is looked up among its
    // children. This has to follow the input mode and text calls, by which time the field exists.
    if (auto* field = dialog->findChild<QLineEdit*>()) field->setPlaceholderText(placeholder);
    return dialog;
}

// The replacement folder panel is shared by all panes of the process and made at first use. An
// empty one counts as none, and chooseFolder then opens the real dialog.
WorkspaceNotesPaneTesting::FolderPanel& installedNotesPanePanel() {
    static WorkspaceNotesPaneTesting::FolderPanel panel;
    return panel;
}

}  // namespace

namespace WorkspaceNotesPaneTesting {
void setFolderPanel(FolderPanel panel) { installedNotesPanePanel() = std::move(panel); }
}  // namespace WorkspaceNotesPaneTesting

// Builds the fixed layout first, then the connections, then the first contents. Workspace and
// model may each be null: their connections are skipped, and the methods that need them test
// again.
WorkspaceNotesPane::WorkspaceNotesPane(Workspace* workspace, WorkspaceNotesModel* model, ModelContext* context,
                                       const QString& searchText, UIState* ui, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      model_(model),
      context_(context),
      ui_(ui),
      searchText_(searchText),
      home_(realHomeFolder()),
      grants_(FolderGrants::shared()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    column_ = new QWidget(this);
    column_->setFixedWidth(columnWidth);
    auto* columnStack = new QVBoxLayout(column_);
    columnStack->setContentsMargins(0, 0, 0, 0);
    columnStack->setSpacing(0);
    view_ = new QTreeView(column_);
    items_ = new QStandardItemModel(this);
    view_->setModel(items_);
    view_->setHeaderHidden(true);
    // Rows differ in height, since forms, wrapped warnings and headers sit among the note and file
    // rows. Uniform heights would give them all the height of the first row.
    view_->setUniformRowHeights(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setExpandsOnDoubleClick(false);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setObjectName(QStringLiteral("notesList"));
    columnStack->addWidget(view_, 1);
    columnStack->addWidget(new Divider(Qt::Horizontal, column_));
    // The holder keeps its place and height in the column while setHomeFolder swaps the bar inside
    // it.
    barHolder_ = new QWidget(column_);
    barHolder_->setFixedHeight(32);
    auto* barRow = new QHBoxLayout(barHolder_);
    barRow->setContentsMargins(10, 0, 10, 0);
    barRow->setSpacing(8);
    columnStack->addWidget(barHolder_);
    row->addWidget(column_);
    row->addWidget(new Divider(Qt::Vertical, this));
    detailStack_ = new QStackedWidget(this);
    detailStack_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(detailStack_, 1);

    // The syncing_ test matters most during a search: rebuild then opens every section and group,
    // and without the test those expansions would erase the user's collapsed keys from the model.
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!syncing_) setDisclosureExpanded(index.data(keyRole).toString(), true);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!syncing_) setDisclosureExpanded(index.data(keyRole).toString(), false);
    });
    // Must follow setModel, which gives the view a new selection model. Note and file rows become
    // a selection; a click on a header, group or status row leaves the model's selection, and so
    // the open editor, as it was.
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (syncing_ || !model_) return;
        std::optional<WorkspaceNotesModel::Item> item;
        switch (RowKind(current.data(kindRole).toInt())) {
        case RowKind::note:
            item = WorkspaceNotesModel::Item::forNote(current.data(noteRole).toUuid());
            break;
        case RowKind::file:
            item = WorkspaceNotesModel::Item::forFile(current.data(pathRole).toString());
            break;
        default:
            return;
        }
        // Selecting the item that is already selected is skipped, so it does not ask the model for
        // a change that is none.
        if (model_->selection() != item) model_->select(item);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = view_->indexAt(at);
        const RowKind kind = RowKind(index.data(kindRole).toInt());
        // A click below the last row gives an invalid index, whose missing kind reads as 0 through
        // toInt. The note case therefore also asks for an id before it opens a menu.
        if (kind == RowKind::note && index.data(noteRole).isValid())
            showNoteMenu(index.data(noteRole).toUuid(), view_->viewport()->mapToGlobal(at));
        if (kind == RowKind::file) {
            // The menu is null when the model no longer lists the path, as can happen between a
            // rebuild and a fresh listing. Otherwise exec blocks until a choice is made, and the
            // menu is released afterwards.
            NotesFileMenu* menu = fileMenu(index.data(pathRole).toString(), this);
            if (!menu) return;
            menu->exec(view_->viewport()->mapToGlobal(at));
            menu->deleteLater();
        }
    });

    // Both timers fire once per start. The settle timer ends in one reload, which decides itself
    // whether another is due, and the search timer is started over by each new needle.
    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, &WorkspaceNotesPane::settleAndReload);
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, &WorkspaceNotesPane::runSearch);

    if (workspace_) {
        // New notes must be watched before anything else, or a later change of their titles would
        // not reorder the list. The detail side is placed again because the open note may be gone,
        // or the placeholder's empty state may have changed.
        connect(workspace_, &Workspace::notesChanged, this, [this] {
            watchNotes();
            scheduleRebuild();
            placeDetail();
        });
        // The placeholder shows the workspace's name, which is part of its key, so a rename
        // replaces the placeholder and leaves an open editor alone.
        connect(workspace_, &Workspace::nameChanged, this, &WorkspaceNotesPane::placeDetail);
        // The suggestions of the no-folder form come from the project folder.
        connect(workspace_, &Workspace::rootFolderPathChanged, this, &WorkspaceNotesPane::scheduleRebuild);
        // The bar is given its folder when made, so a new path needs a new bar. The folder task
        // restarts just when the path really differs from the one it runs for; while the pane is
        // hidden this is left to showEvent.
        connect(workspace_, &Workspace::notesFolderPathChanged, this, [this] {
            setHomeFolder(home_);
            scheduleRebuild();
            if (shown_ && folderPath() != folderTaskPath_) restartFolderTask();
        });
        watchNotes();
    }
    if (model_) {
        // The model can come with a selection already made. Taking it over here lets the first
        // change of selection know which note was left.
        lastSelection_ = model_->selection();
        // One reload can fire several of these signals, and scheduleRebuild folds them into one
        // pass. The signals in the list must share one member pointer type, or the loop does not
        // compile.
        for (auto signal : {&WorkspaceNotesModel::filesChanged, &WorkspaceNotesModel::contentMatchesChanged,
                            &WorkspaceNotesModel::contentMatchNeedleChanged, &WorkspaceNotesModel::isLoadingChanged,
                            &WorkspaceNotesModel::collapsedChanged, &WorkspaceNotesModel::problemChanged,
                            &WorkspaceNotesModel::listedFolderPathChanged})
            connect(model_, signal, this, &WorkspaceNotesPane::scheduleRebuild);
        // An info card shows size and date, so a new listing may call for a new card, and a
        // selected file may have left the listing.
        connect(model_, &WorkspaceNotesModel::filesChanged, this, &WorkspaceNotesPane::placeDetail);
        connect(model_, &WorkspaceNotesModel::listingVersionChanged, this, &WorkspaceNotesPane::restartSearch);
        connect(model_, &WorkspaceNotesModel::selectionChanged, this, &WorkspaceNotesPane::selectionChanged);
        EditorSession* session = model_->editorSession();
        connect(session, &EditorSession::activeDocumentIDChanged, this, &WorkspaceNotesPane::placeDetail);
        // The handler walks the full list on every change, so the unique connection is what stops
        // repeats from piling up on documents seen before. Qt can detect such repeats for a member
        // function but not for a lambda.
        connect(session, &EditorSession::documentsChanged, this, [this, session] {
            // Each document's unsaved state shows as its row's dot.
            for (const auto& document : session->documents())
                connect(document.get(), &EditorDocument::isDirtyChanged, this, &WorkspaceNotesPane::scheduleRebuild,
                        Qt::UniqueConnection);
            scheduleRebuild();
            placeDetail();
        });
        NotesEditorDialogs::attach(*session, this);
    }
    // The first fill is direct rather than queued, so the tree, bar and detail side are in place
    // when the constructor returns. Reading the folder waits for showEvent.
    setHomeFolder(home_);
    rebuild();
    placeDetail();
}

// Drops the watch and the settle timer before the members go. A reload still under way finds its
// guarded pointer to the pane empty and does nothing here.
WorkspaceNotesPane::~WorkspaceNotesPane() { stopFolderTask(); }

// ---- Derived values ---------------------------------------------------------------------------

std::optional<QString> WorkspaceNotesPane::folderPath() const {
    // An empty path counts as no folder, so callers need to test just the optional and never meet
    // an empty string.
    if (!workspace_) return std::nullopt;
    const std::optional<QString> path = workspace_->notesFolderPath();
    if (!path || path->isEmpty()) return std::nullopt;
    return path;
}

// Strips spaces and tabs at the ends and lowercases the rest. For two spaces, "Foo bar" and a tab,
// start stops at 2 and end at 9, which gives "foo bar". Text of blanks alone leaves start equal to
// end and gives an empty needle, meaning no search. Inner blanks are kept and must match.
QString WorkspaceNotesPane::needleOf(const QString& searchText) {
    qsizetype start = 0, end = searchText.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(searchText[start])) ++start;
    while (end > start && blank(searchText[end - 1])) --end;
    return searchText.mid(start, end - start).toLower();
}

QString WorkspaceNotesPane::needle() const { return needleOf(searchText_); }

// Works on its own copy of the list and compares by the locale's rules without regard to case.
// Numeric mode is off, so "Note 10" sorts before "Note 2". The stable sort keeps notes with equal
// titles in the workspace's order, so they don't swap places between rebuilds.
QList<WorkspaceNote*> WorkspaceNotesPane::sortedNotes(QList<WorkspaceNote*> notes) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(notes.begin(), notes.end(), [&](const WorkspaceNote* a, const WorkspaceNote* b) {
        return collator.compare(a->displayTitle(), b->displayTitle()) < 0;
    });
    return notes;
}

// Whitespace counts as nothing. The answer has weight: a blank note is deleted without a question
// and removed when the selection leaves it.
bool WorkspaceNotesPane::isBlank(const WorkspaceNote& note) {
    return note.title().trimmed().isEmpty() && note.body().trimmed().isEmpty();
}

// Filters after sorting, so matches keep the order of the full list. The needle is already
// lowercase, so lowercasing title and body is enough to ignore case.
QList<WorkspaceNote*> WorkspaceNotesPane::visibleNotes() const {
    if (!workspace_) return {};
    const QList<WorkspaceNote*> sorted = sortedNotes(workspace_->notes());
    const QString n = needle();
    if (n.isEmpty()) return sorted;
    QList<WorkspaceNote*> kept;
    for (WorkspaceNote* note : sorted)
        if (note->title().toLower().contains(n) || note->body().toLower().contains(n)) kept.append(note);
    return kept;
}

// Matches on the relative path show at once, while matches in the contents join when the model has
// answered for this very needle. After "plan" is extended to "plans", the matches for "plan" are
// ignored until the new answer arrives and its signal queues a rebuild.
std::vector<NotesFolderFile> WorkspaceNotesPane::visibleFiles() const {
    if (!model_) return {};
    const QString n = needle();
    if (n.isEmpty()) return model_->files();
    // Matches found for another needle are never used.
    const bool answered = model_->contentMatchNeedle() == n;
    std::vector<NotesFolderFile> kept;
    for (const NotesFolderFile& file : model_->files())
        if (file.relativePath.toLower().contains(n) || (answered && model_->contentMatches().contains(file.id())))
            kept.push_back(file);
    return kept;
}

// A search opens everything so that no match stays hidden, without touching the stored set;
// clearing the search brings the old state back. A key the model does not hold counts as expanded,
// so new groups start open.
bool WorkspaceNotesPane::disclosureIsExpanded(const QString& key) const {
    if (!needle().isEmpty()) return true;
    return !model_ || !model_->collapsed().contains(key);
}

// The set holds the closed keys, so expanding removes one and collapsing adds one. An empty key is
// ignored, since a row without one has no state to store.
void WorkspaceNotesPane::setDisclosureExpanded(const QString& key, bool expanded) {
    if (!model_ || key.isEmpty()) return;
    QSet<QString> collapsed = model_->collapsed();
    if (expanded)
        collapsed.remove(key);
    else
        collapsed.insert(key);
    model_->setCollapsed(collapsed);
}

// Callers keep ids rather than pointers over time and look the note up when they need it. Null
// means it is no longer in the workspace, and they have to allow for that.
WorkspaceNote* WorkspaceNotesPane::noteWithID(const QUuid& id) const {
    if (!workspace_) return nullptr;
    for (WorkspaceNote* note : workspace_->notes())
        if (note->id() == id) return note;
    return nullptr;
}

// ---- The list ---------------------------------------------------------------------------------

void WorkspaceNotesPane::setSearchText(const QString& text) {
    // The list is filtered soon, by names and note texts, while the search through file contents
    // waits for its delay. If just outer blanks changed, the needle is the same and restartSearch
    // leaves a running delay alone.
    if (text == searchText_) return;
    searchText_ = text;
    scheduleRebuild();
    restartSearch();
}

// The bar takes its folder and home at construction, so a change of either means a new bar with
// its signals connected again. It relies on barHolder_ and its layout being there already.
void WorkspaceNotesPane::setHomeFolder(const QString& home) {
    home_ = home;
    if (bar_) bar_->deleteLater();
    bar_ = new NotesPaneBottomBar(folderPath(), home_, barHolder_);
    connect(bar_, &NotesPaneBottomBar::addNoteRequested, this, &WorkspaceNotesPane::addSyncedNote);
    connect(bar_, &NotesPaneBottomBar::newFileRequested, this, &WorkspaceNotesPane::beginNewFile);
    connect(bar_, &NotesPaneBottomBar::rereadRequested, this, &WorkspaceNotesPane::rereadNotesFolder);
    barHolder_->layout()->addWidget(bar_);
}

// Runs again after every change of the notes, so it meets notes it has already connected; the
// unique connections make that harmless.
void WorkspaceNotesPane::watchNotes() {
    if (!workspace_) return;
    for (WorkspaceNote* note : workspace_->notes()) {
        // Titles decide the order; bodies matter only to a search.
        connect(note, &WorkspaceNote::titleChanged, this, &WorkspaceNotesPane::scheduleRebuild, Qt::UniqueConnection);
        connect(note, &WorkspaceNote::bodyChanged, this, &WorkspaceNotesPane::scheduleRebuild, Qt::UniqueConnection);
    }
}

// Collects a burst of changes into one rebuild at the next turn of the event loop. A direct
// rebuild clears the flag, and the queued call then finds nothing left to do.
void WorkspaceNotesPane::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebuildQueued_) rebuild();
    });
}

// The row goes into the tree before its widget is set, because setIndexWidget needs a valid index;
// the view then owns the widget. A header is at least 26 high: a hint of 20 gives 26, and one of
// 30 stays 30.
QStandardItem* WorkspaceNotesPane::addSection(const QString& key, QWidget* header) {
    auto* item = new QStandardItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(int(RowKind::section), kindRole);
    item->setData(key, keyRole);
    items_->appendRow(item);
    item->setSizeHint(QSize(header->sizeHint().width(), std::max(26, header->sizeHint().height())));
    view_->setIndexWidget(item->index(), header);
    return item;
}

// The text is stored on the item as well as shown in the widget, so statusTexts can read it
// without knowing how the row is drawn.
void WorkspaceNotesPane::addStatus(QStandardItem* section, const QString& text, bool progress) {
    auto* item = new QStandardItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(int(RowKind::status), kindRole);
    item->setData(text, textRole);
    section->appendRow(item);
    QWidget* row = makeStatusRow(text, progress);
    item->setSizeHint(row->sizeHint());
    view_->setIndexWidget(item->index(), row);
}

// Builds the whole tree anew from the workspace and the model, so nothing may be kept in the rows
// alone: whatever should survive has to be in the model.
void WorkspaceNotesPane::rebuild() {
    rebuildQueued_ = false;
    syncing_ = true;
    // Clearing takes the rows, their widgets, their expansion and the current index with it. The
    // flag set above keeps that from reaching the model as if the user had done it.
    items_->clear();
    const QString n = needle();

    auto* notesHeader = new SyncedNotesHeader;
    connect(notesHeader, &SyncedNotesHeader::addNoteRequested, this, &WorkspaceNotesPane::addSyncedNote);
    QStandardItem* notes = addSection(notesKey, notesHeader);
    const QList<WorkspaceNote*> shownNotes = visibleNotes();
    if (shownNotes.isEmpty())
        addStatus(notes, n.isEmpty() ? QStringLiteral("No notes yet.") : QStringLiteral("No matching notes."), false);
    for (WorkspaceNote* note : shownNotes) {
        auto* item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(int(RowKind::note), kindRole);
        item->setData(note->id(), noteRole);
        notes->appendRow(item);
        auto* row = new NotesPaneNoteRow(note);
        item->setSizeHint(QSize(row->sizeHint().width(), std::max(24, row->sizeHint().height())));
        view_->setIndexWidget(item->index(), row);
    }

    const std::optional<QString> folder = folderPath();
    auto* folderHeader = new NotesFolderHeader(folder);
    connect(folderHeader, &NotesFolderHeader::revealRequested, this, &WorkspaceNotesPane::revealNotesFolder);
    connect(folderHeader, &NotesFolderHeader::changeRequested, this, &WorkspaceNotesPane::chooseNotesFolder);
    connect(folderHeader, &NotesFolderHeader::stopRequested, this, &WorkspaceNotesPane::stopShowingNotesFolder);
    buildFolderSection(addSection(folderKey, folderHeader));
    // Expansion is applied once the rows are in place, from the stored keys. Sections are at the
    // top level and groups one level below, so two loops cover every row with a disclosure state.
    for (int i = 0; i < items_->rowCount(); ++i) {
        const QModelIndex section = items_->index(i, 0);
        view_->setExpanded(section, disclosureIsExpanded(section.data(keyRole).toString()));
        for (int j = 0; j < items_->rowCount(section); ++j) {
            const QModelIndex group = items_->index(j, 0, section);
            if (RowKind(group.data(kindRole).toInt()) == RowKind::group)
                view_->setExpanded(group, disclosureIsExpanded(group.data(keyRole).toString()));
        }
    }
    // Lowered before syncSelection, which raises and lowers the flag itself. The highlight lost in
    // the clearing comes back from the model's selection.
    syncing_ = false;
    syncSelection();
}

// The file's id serves as its path throughout: as the row's stored role, in the set of unsaved
// files and in the model's selection. The dirty set is passed in so that one listing asks the
// model for it once.
void WorkspaceNotesPane::addFileRow(QStandardItem* parent, const NotesFolderFile& file, const QSet<QString>& dirty) {
    auto* item = new QStandardItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(int(RowKind::file), kindRole);
    item->setData(file.id(), pathRole);
    parent->appendRow(item);
    auto* row = new NotesPaneFileRow(file, dirty.contains(file.id()));
    item->setSizeHint(QSize(row->sizeHint().width(), std::max(24, row->sizeHint().height())));
    view_->setIndexWidget(item->index(), row);
}

// Without a folder the section holds just the form, and without a model it stays empty under its
// header. Otherwise a problem, a progress line or an empty notice comes first, then the files, and
// last the notes on what the listing left out.
void WorkspaceNotesPane::buildFolderSection(QStandardItem* section) {
    const std::optional<QString> folder = folderPath();
    const auto addWidgetRow = [&](QStandardItem* parent, RowKind kind, const QString& text, QWidget* widget) {
        auto* item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(int(kind), kindRole);
        item->setData(text, textRole);
        parent->appendRow(item);
        item->setSizeHint(widget->sizeHint());
        view_->setIndexWidget(item->index(), widget);
    };
    if (!folder) {
        auto* form = new NoNotesFolderForm(
            NotesFolderSection::notesFolderSuggestions(workspace_ ? workspace_->rootFolderPath() : std::nullopt));
        connect(form, &NoNotesFolderForm::useRequested, this, &WorkspaceNotesPane::useNotesFolder);
        connect(form, &NoNotesFolderForm::chooseRequested, this, &WorkspaceNotesPane::chooseNotesFolder);
        addWidgetRow(section, RowKind::form, QString(), form);
        return;
    }
    if (!model_) return;
    const std::vector<NotesFolderFile> shownFiles = visibleFiles();
    // A problem of another folder than the chosen one is no longer this section's.
    if (model_->problem() && model_->listedFolderPath() == folder) {
        // The item keeps the bare problem text, which statusTexts returns, while the label puts a
        // warning sign before it. The button below is a form row and so stays out of the status
        // texts.
        const QString text = NotesFolderSection::problemText(*model_->problem());
        auto* box = new QWidget;
        auto* stack = new QVBoxLayout(box);
        stack->setContentsMargins(4, 4, 4, 4);
        auto* label = new QLabel(QStringLiteral("\u26A0 ") + shownFileName(text), box);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(UiStyle::font(11.5));
        UiStyle::setTextColor(label, UiStyle::orange());
        stack->addWidget(label);
        addWidgetRow(section, RowKind::status, text, box);
        auto* again = new QPushButton(QStringLiteral("Choose Another Folder\u2026"));
        again->setObjectName(QStringLiteral("chooseAnotherNotesFolder"));
        connect(again, &QPushButton::clicked, this, &WorkspaceNotesPane::chooseNotesFolder);
        addWidgetRow(section, RowKind::form, QString(), again);
    } else if (shownFiles.empty()) {
        // Progress is shown just when there are no rows to show, so a re-read of a listed folder
        // keeps its files on screen instead of flashing a notice.
        if (model_->isLoading())
            addStatus(section,
                      QStringLiteral("Reading ") + shownFileName(NotesFolderSection::folderName(folder)) +
                          QStringLiteral("\u2026"),
                      true);
        else
            addStatus(section,
                      needle().isEmpty() ? QStringLiteral("No files in this folder yet.")
                                         : QStringLiteral("No matching files."),
                      false);
    }
    const QSet<QString> dirty = model_->dirtyFilePaths();
    for (const NotesFolderFile& file : NotesFolderSection::rootFiles(shownFiles)) addFileRow(section, file, dirty);
    for (const NotesFolderSection::Group& group : NotesFolderSection::subfolderGroups(shownFiles)) {
        auto* item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled);
        item->setData(int(RowKind::group), kindRole);
        // Two names are stored for two uses: the group key for the collapsed set, and the raw
        // folder name for groupIndex. The label shows the name through shownFileName, so a lookup
        // must not compare against the label.
        item->setData(NotesFolderSection::groupKey(group.name), keyRole);
        item->setData(group.name, textRole);
        section->appendRow(item);
        auto* label = new QWidget;
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 4, 0);
        row->setSpacing(7);
        auto* symbol = new QLabel(label);
        symbol->setFixedWidth(16);
        symbol->setPixmap(SymbolCatalog::pixmap(
            QStringLiteral("folder"), 14, label->palette().color(QPalette::Highlight), label->devicePixelRatioF()));
        row->addWidget(symbol);
        auto* name = new QLabel(shownFileName(group.name), label);
        name->setTextFormat(Qt::PlainText);
        row->addWidget(name, 1);
        auto* count = secondaryLabel(QString::number(group.files.size()), label);
        count->setFont(UiStyle::font(11.5));
        row->addWidget(count);
        label->setToolTip(UiStyle::plainToolTip(shownFileName(group.name)));
        item->setSizeHint(QSize(label->sizeHint().width(), std::max(24, label->sizeHint().height())));
        view_->setIndexWidget(item->index(), label);
        for (const NotesFolderFile& file : group.files) addFileRow(item, file, dirty);
    }
    if (model_->truncated()) addStatus(section, NotesFolderSection::truncatedNote(), false);
    if (!model_->skippedFolders().isEmpty()) {
        const QString text = NotesFolderSection::skippedFoldersNote(model_->skippedFolders());
        auto* note = secondaryLabel(text, nullptr);
        note->setWordWrap(true);
        // A wrapped label's height depends on its width, and the row takes its height from the
        // size hint, so the width is fixed before the row is added.
        note->setFixedWidth(220);
        note->setFont(UiStyle::font(11));
        note->setToolTip(model_->skippedFolders().join(QLatin1Char('\n')));
        addWidgetRow(section, RowKind::status, text, note);
    }
}

// Brings the highlight in line with the model, never the reverse. A selected item without a row,
// for example one filtered out by a search, loses its highlight but stays selected, so its editor
// stays open while the user types in the search field.
void WorkspaceNotesPane::syncSelection() {
    if (!model_) return;
    syncing_ = true;
    QModelIndex found;
    if (const std::optional<WorkspaceNotesModel::Item>& selected = model_->selection())
        found = selected->isFile() ? fileIndex(selected->path) : noteIndex(selected->note);
    if (found.isValid())
        view_->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    else
        view_->selectionModel()->clearSelection();
    syncing_ = false;
}

// An invalid index comes back for an unknown key. Qt's item models read an invalid parent as the
// top level, which is why the row lookups also test the kind of what they find.
QModelIndex WorkspaceNotesPane::sectionIndex(const QString& key) const {
    for (int i = 0; i < items_->rowCount(); ++i)
        if (items_->item(i)->data(keyRole).toString() == key) return items_->index(i, 0);
    return {};
}

QModelIndex WorkspaceNotesPane::noteIndex(const QUuid& id) const {
    const QModelIndex section = sectionIndex(notesKey);
    for (int i = 0; i < items_->rowCount(section); ++i) {
        const QModelIndex index = items_->index(i, 0, section);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::note && index.data(noteRole).toUuid() == id) return index;
    }
    return {};
}

// Files of the root folder sit directly in the section, others one level down in a group. Groups
// hold nothing but file rows, so the inner loop compares paths alone; for rows without children it
// does not run.
QModelIndex WorkspaceNotesPane::fileIndex(const QString& path) const {
    const QModelIndex section = sectionIndex(folderKey);
    for (int i = 0; i < items_->rowCount(section); ++i) {
        const QModelIndex index = items_->index(i, 0, section);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::file && index.data(pathRole).toString() == path)
            return index;
        for (int j = 0; j < items_->rowCount(index); ++j) {
            const QModelIndex inGroup = items_->index(j, 0, index);
            if (inGroup.data(pathRole).toString() == path) return inGroup;
        }
    }
    return {};
}

QModelIndex WorkspaceNotesPane::groupIndex(const QString& folder) const {
    const QModelIndex section = sectionIndex(folderKey);
    for (int i = 0; i < items_->rowCount(section); ++i) {
        const QModelIndex index = items_->index(i, 0, section);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::group && index.data(textRole).toString() == folder)
            return index;
    }
    return {};
}

QStringList WorkspaceNotesPane::groupFilePaths(const QString& folder) const {
    QStringList out;
    const QModelIndex group = groupIndex(folder);
    for (int i = 0; i < items_->rowCount(group); ++i) out << items_->index(i, 0, group).data(pathRole).toString();
    return out;
}

QWidget* WorkspaceNotesPane::rowWidget(const QModelIndex& index) const { return view_->indexWidget(index); }

QStringList WorkspaceNotesPane::statusTexts(const QString& section) const {
    QStringList out;
    const QModelIndex parent = sectionIndex(section);
    for (int i = 0; i < items_->rowCount(parent); ++i) {
        const QModelIndex index = items_->index(i, 0, parent);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::status) out << index.data(textRole).toString();
    }
    return out;
}

QList<QUuid> WorkspaceNotesPane::noteRowIDs() const {
    QList<QUuid> out;
    const QModelIndex parent = sectionIndex(notesKey);
    for (int i = 0; i < items_->rowCount(parent); ++i) {
        const QModelIndex index = items_->index(i, 0, parent);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::note) out << index.data(noteRole).toUuid();
    }
    return out;
}

// Gives the paths in the order of the tree, root files before the groups' files. Files in a
// collapsed group are included, since collapsing hides rows without removing them.
QStringList WorkspaceNotesPane::fileRowPaths() const {
    QStringList out;
    const QModelIndex parent = sectionIndex(folderKey);
    for (int i = 0; i < items_->rowCount(parent); ++i) {
        const QModelIndex index = items_->index(i, 0, parent);
        const RowKind kind = RowKind(index.data(kindRole).toInt());
        if (kind == RowKind::file) out << index.data(pathRole).toString();
        if (kind == RowKind::group)
            for (int j = 0; j < items_->rowCount(index); ++j)
                out << items_->index(j, 0, index).data(pathRole).toString();
    }
    return out;
}

// The action keeps the note's id, not its pointer, because the note can disappear while the menu
// is open. The lookup then gives null, which requestDelete ignores.
void WorkspaceNotesPane::showNoteMenu(const QUuid& id, const QPoint& at) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Delete\u2026"));
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, this, [this, id] { requestDelete(noteWithID(id)); });
    menu.exec(at);
}

// ---- Detail area ------------------------------------------------------------------------------

void WorkspaceNotesPane::placeDetail() {
    // Picks the widget for the selection and names it by a key. An unchanged key keeps the widget
    // in place, which is what allows so many signals to call this: a fresh editor each time would
    // lose the cursor in the middle of typing.
    if (!model_) return;
    QString key;
    QWidget* next = nullptr;
    const std::optional<WorkspaceNotesModel::Item>& selected = model_->selection();
    if (selected && selected->isFile()) {
        if (const std::shared_ptr<EditorDocument> document = model_->selectedDocument()) {
            const QUuid id = document->id();
            key = QStringLiteral("document:") + id.toString();
            // The key counts only while its widget still exists; a widget deleted elsewhere is
            // made again even under the same key.
            if (detailContent_ && key == detailKey_) return;
            EditorSession* session = model_->editorSession();
            std::shared_ptr<EditorViewBridge> bridge = session->paneBridge(id);
            const DocumentViewSlots slots = DocumentViewSlots::installed();
            // The editor comes from a slot installed by other code. When no slot is set, or it
            // returns null, a label with the document's name stands in, so the stack still gets a
            // widget.
            next = slots.editorPane ? slots.editorPane(*session, id, bridge, ui_) : nullptr;
            if (!next) next = new QLabel(shownFileName(document->displayName()));
        } else {
            for (const NotesFolderFile& file : model_->files()) {
                if (file.id() != selected->path) continue;
                // Size and date are in the key so that a file changed on disk gets a new card. A
                // file "/n/a.pdf" of 120 bytes without a date gives "card:/n/a.pdf|120|".
                key = QStringLiteral("card:") + file.id() + QLatin1Char('|') + QString::number(file.size) +
                      QLatin1Char('|') + (file.modified ? file.modified->toString(Qt::ISODateWithMs) : QString());
                if (detailContent_ && key == detailKey_) return;
                next = new FileInfoCard(ProjectFileNode{file.url, false, file.size, file.modified});
                break;
            }
        }
    } else if (selected) {
        if (WorkspaceNote* note = noteWithID(selected->note)) {
            key = QStringLiteral("note:") + note->id().toString();
            if (detailContent_ && key == detailKey_) return;
            next = new NoteEditorPane(note);
        }
    }
    // Reached with nothing selected, but also when the selected note is gone or the selected file
    // has neither a document nor a place in the listing. An empty workspace named "Ideas" gives
    // the key "placeholder:1Ideas", and the first note or file turns the 1 into 0.
    if (!next) {
        const bool empty = (!workspace_ || workspace_->notes().isEmpty()) && model_->files().empty();
        const QString name = workspace_ ? workspace_->name() : QString();
        key = QStringLiteral("placeholder:") + (empty ? QLatin1Char('1') : QLatin1Char('0')) + name;
        if (detailContent_ && key == detailKey_) return;
        auto* placeholder = new EmptySelectionPlaceholder(empty, name);
        connect(placeholder, &EmptySelectionPlaceholder::addNoteRequested, this, &WorkspaceNotesPane::addSyncedNote);
        next = placeholder;
    }
    // The old widget is released later, not deleted here, because it may be the sender: the
    // placeholder's add button leads through addSyncedNote and the selection back to this point
    // while its signal is still running.
    if (detailContent_) {
        detailStack_->removeWidget(detailContent_);
        detailContent_->deleteLater();
    }
    detailContent_ = next;
    detailKey_ = key;
    detailStack_->addWidget(next);
    detailStack_->setCurrentWidget(next);
}

// ---- Selection changes and saving -------------------------------------------------------------

void WorkspaceNotesPane::selectionChanged() {
    // The item being left is noted before lastSelection_ moves on. The detail side changes before
    // the save below, so a blank note's editor is already off the stack when the note is removed.
    const std::optional<WorkspaceNotesModel::Item> left = lastSelection_;
    lastSelection_ = model_->selection();
    syncSelection();
    placeDetail();
    if (quietSelection_ || !context_) return;
    // A note added and left empty goes; edits to notes are stored at each change of selection.
    WorkspaceNote* blank = nullptr;
    // A note left with a title of two spaces and no body is removed, while one with the title "x"
    // is saved. Leaving a file never removes anything but still saves pending edits to notes.
    if (left && !left->isFile())
        if (WorkspaceNote* note = noteWithID(left->note); note && isBlank(*note)) blank = note;
    if (blank)
        reportSaveError(context_->saveChange([this, blank] { context_->remove(blank); }));
    else
        // A failed save keeps what was typed; the next change of selection tries again.
        reportSaveError(context_->save());
}

void WorkspaceNotesPane::reportSaveError(const std::optional<StoreError>& error) {
    if (error) setActionError(error->description());
}

// The note is made inside the saved change, so a failed save covers it too, and made is used just
// after the error test. Selecting the new note also leaves the previous one, so adding twice in a
// row without typing drops the first blank note.
void WorkspaceNotesPane::addSyncedNote() {
    if (!workspace_ || !context_ || !model_) return;
    WorkspaceNote* made = nullptr;
    const std::optional<StoreError> error = context_->saveChange([&] {
        made = new WorkspaceNote(QString(), QString(), workspace_);
        context_->insert(made);
    });
    if (error) return setActionError(error->description());
    model_->select(WorkspaceNotesModel::Item::forNote(made->id()));
}

void WorkspaceNotesPane::rereadNotesFolder(const QString& folderPath) {
    if (model_) model_->reload(folderPath);
}

// A blank note, or a preference that turns confirmation off, skips the question. Otherwise one
// question is open at a time, and a second request is ignored rather than queued.
void WorkspaceNotesPane::requestDelete(WorkspaceNote* note) {
    if (!note) return;
    if (isBlank(*note) || !OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting")))
        return deleteNote(note);
    if (confirmation_) return;
    pendingDelete_ = note;
    const QString title = QStringLiteral("Delete \u201C") + note->displayTitle() + QStringLiteral("\u201D?");
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("The note is removed on every device. This can\u2019t be undone."));
    // The message box's text format covers the main text but not this label, which is found by the
    // object name Qt gives it. The test lets the box work without it.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete Note"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Escape and Return both land on Cancel, so a stray key press cannot delete a note.
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // The members are cleared before deleteNote runs, so whatever the deletion sets off finds
        // no question open.
        confirmation_ = nullptr;
        QPointer<WorkspaceNote> note = pendingDelete_;
        pendingDelete_ = nullptr;
        if (box->clickedButton() == remove && note) deleteNote(note);
    });
    // Opens without blocking, so control returns at once and the answer arrives in the finished
    // handler above.
    box->open();
}

// Deselects the note first, so that its editor leaves the detail side, and then removes it in a
// saved change. The guarded pointer is needed because the change of selection runs other handlers
// in between, and the id is copied so the note can be looked up afterwards.
void WorkspaceNotesPane::deleteNote(WorkspaceNote* note) {
    if (!note || !context_ || !model_) return;
    const QPointer<WorkspaceNote> target(note);
    const QUuid id = note->id();
    const bool wasSelected = model_->selection() == WorkspaceNotesModel::Item::forNote(id);
    // Deleting saves what was pending first, so the change of selection saves nothing itself.
    quietSelection_ = true;
    if (wasSelected) model_->select(std::nullopt);
    quietSelection_ = false;
    const std::optional<StoreError> error = context_->saveChange([&] {
        if (target) context_->remove(target);
    });
    if (!error) return;
    // Rolled back: the note is still there, and selected again when it was.
    quietSelection_ = true;
    if (wasSelected && noteWithID(id)) model_->select(WorkspaceNotesModel::Item::forNote(id));
    quietSelection_ = false;
    setActionError(error->description());
}

// ---- New File and Rename ----------------------------------------------------------------------

void WorkspaceNotesPane::beginNewFile() {
    // One such dialog at a time; asking again while it is open does nothing.
    if (newFileDialog_) return;
    const QString title = QStringLiteral("New File in \u201C") +
                          shownFileName(NotesFolderSection::folderName(folderPath())) + QStringLiteral("\u201D");
    newFileDialog_ = nameDialog(this, title, QStringLiteral("A name without an extension gets .md."),
                                QStringLiteral("Untitled"), QString(), QStringLiteral("Create"));
    QInputDialog* dialog = newFileDialog_;
    // The dialog is the sender of this signal, so it still exists when its text is read.
    connect(dialog, &QInputDialog::accepted, this, [this, dialog] { createFile(dialog->textValue()); });
    dialog->open();
}

void WorkspaceNotesPane::beginRename(const NotesFolderFile& file) {
    if (renameDialog_) return;
    const QString name = file.url.fileName();
    renameDialog_ = nameDialog(this, QStringLiteral("Rename \u201C") + shownFileName(name) + QStringLiteral("\u201D"),
                               QStringLiteral("A name without an extension keeps the file\u2019s own."),
                               QStringLiteral("Name"), name, QStringLiteral("Rename"));
    QInputDialog* dialog = renameDialog_;
    // The file is captured by value, since the listing it came from can be replaced while the
    // dialog is open.
    connect(dialog, &QInputDialog::accepted, this, [this, dialog, file] { renameFile(file, dialog->textValue()); });
    dialog->open();
}

void WorkspaceNotesPane::createFile(const QString& typed) {
    const std::optional<QString> folder = folderPath();
    if (!folder || !model_) return;
    // Outer blanks go and nothing typed means "Untitled", the name the field shows as its
    // placeholder: "  plan " asks for "plan". The alert below quotes the text as it was typed.
    QString name = typed.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Untitled");
    // The model finishes the work after the pane is gone; only the alert needs the pane.
    const QPointer<WorkspaceNotesPane> self(this);
    model_->createFile(name, *folder, [self, typed](const WorkspaceNotesModel::FileOutcome& outcome) {
        if (outcome.ok() || !self) return;
        if (!NotesFolder::newFileName(typed))
            self->setActionError(QStringLiteral("\u201C") + typed +
                                 QStringLiteral("\u201D isn\u2019t a file name Orvel can use here. Leave out "
                                                "slashes, colons and a leading dot."));
        else
            self->setActionError(outcome.errorText());
    });
}

void WorkspaceNotesPane::renameFile(const NotesFolderFile& file, const QString& typed) {
    const std::optional<QString> folder = folderPath();
    if (!folder || !model_) return;
    const QUrl url = file.url;
    const QPointer<WorkspaceNotesPane> self(this);
    // The renaming is handed over as a function holding its own copies, for the model to run as
    // part of relocating the file. Neither copy refers to the pane, so the work can outlast it.
    model_->relocateFile(
        url, *folder, [url, typed] { return NotesFolder::rename(url, typed); },
        [self](const WorkspaceNotesModel::FileOutcome& outcome) {
            if (!outcome.ok() && self) self->setActionError(outcome.errorText());
        });
}

void WorkspaceNotesPane::setActionError(const QString& text) { alerts_.show(text); }

// ---- The folder task and the content search ---------------------------------------------------

void WorkspaceNotesPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A second show event without a hide between them changes nothing, so a running folder task is
    // not thrown away.
    if (shown_ || !model_) return;
    shown_ = true;
    // Documents of the folder may have changed on disk while the pane was away.
    model_->editorSession()->checkAllForExternalChanges();
    restartFolderTask();
    searchKey_.reset();
    restartSearch();
}

// Undoes what showEvent began: the watch, the settle delay and a search still waiting for its
// delay. The listing and the selection stay with the model for the next time.
void WorkspaceNotesPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!shown_) return;
    shown_ = false;
    stopFolderTask();
    stopSearch();
}

// Reads the folder first and starts the watch when that is done. It also runs without a folder, in
// which case the model is told so and no watch is made.
void WorkspaceNotesPane::restartFolderTask() {
    stopFolderTask();
    if (!model_) return;
    const std::optional<QString> path = folderPath();
    folderTaskPath_ = path;
    // Tells this run's callback from later ones. If this run holds 4 and the folder changes,
    // stopFolderTask makes it 5, so the late callback returns before it can put a watch on the old
    // folder.
    const qint64 token = folderTask_;
    reloading_ = true;
    const QPointer<WorkspaceNotesPane> self(this);
    model_->reload(path, [self, token, path] {
        if (!self || self->folderTask_ != token) return;
        self->reloading_ = false;
        if (!path) return;
        self->stream_ = watchFolderChanges(*path);
        connect(self->stream_.get(), &FolderChangeStream::lookAgain, self, &WorkspaceNotesPane::folderEvent);
        // Looks at the new stream once by hand, so a change it already holds does not have to wait
        // for the next signal.
        self->folderEvent();
    });
}

// Raising the counter makes any reload under way stale. Its callback will then not clear
// reloading_, so that is done here, or the next folder events would be held back for good.
void WorkspaceNotesPane::stopFolderTask() {
    ++folderTask_;
    settleTimer_.stop();
    stream_.reset();
    reloading_ = false;
}

// The change is taken from the stream just when a pass can start. Changes that come during the
// delay or the reload stay there, and the call at the end of settleAndReload picks them up
// together, so a long burst of writes costs few reloads.
void WorkspaceNotesPane::folderEvent() {
    // One pass at a time; what came meanwhile waits in the stream's slot.
    if (reloading_ || settleTimer_.isActive() || !stream_) return;
    if (stream_->take()) settleTimer_.start(folderSettleMs);
}

// Reloads the path the task was started for, not the workspace's current one, so that the listing
// and the watch stay on the same folder.
void WorkspaceNotesPane::settleAndReload() {
    if (!model_ || !folderTaskPath_) return;
    const qint64 token = folderTask_;
    reloading_ = true;
    const QPointer<WorkspaceNotesPane> self(this);
    model_->reload(folderTaskPath_, [self, token] {
        if (!self || self->folderTask_ != token) return;
        self->reloading_ = false;
        self->folderEvent();
    });
}

void WorkspaceNotesPane::restartSearch() {
    if (!shown_ || !model_) return;
    // A re-read folder is searched again: the key holds the listing's version.
    const std::pair<QString, qint64> key{needle(), model_->listingVersion()};
    if (searchKey_ == key) return;
    searchKey_ = key;
    searchTimer_.stop();
    // An empty needle goes to the model at once. Any other waits out the delay, counted from the
    // last change: typing "a", "ab" and "abc" in quick succession searches file contents once, for
    // "abc".
    if (key.first.isEmpty())
        runSearch();
    else
        searchTimer_.start(searchDelayMs);
}

void WorkspaceNotesPane::stopSearch() {
    searchTimer_.stop();
    searchKey_.reset();
}

void WorkspaceNotesPane::runSearch() {
    if (model_ && searchKey_) model_->searchContents(searchKey_->first);
}

// ---- The notes folder ------------------------------------------------------------------------

void WorkspaceNotesPane::chooseNotesFolder() {
    if (!workspace_) return;
    // The panel opens at the current notes folder, or else at the project folder with its tilde
    // expanded. With neither, the start is left to the panel. Cancelling gives no path and changes
    // nothing.
    FolderPanelRequest request;
    request.message = QStringLiteral("Choose a folder of notes to show in this workspace.");
    request.acceptTitle = QStringLiteral("Choose");
    if (const std::optional<QString> folder = folderPath())
        request.startFolder = *folder;
    else if (const std::optional<QString> root = workspace_->rootFolderPath(); root && !root->isEmpty())
        request.startFolder = expandingTilde(*root);
    if (const std::optional<QString> chosen = chooseFolder(request)) useNotesFolder(*chosen);
}

std::optional<QString> WorkspaceNotesPane::chooseFolder(const FolderPanelRequest& request) {
    if (const auto& installed = installedNotesPanePanel()) return installed(request);
    return chooseFolderPanel(request, this);
}

void WorkspaceNotesPane::useNotesFolder(const QString& folderPath) {
    if (!workspace_ || folderPath.isEmpty()) return;
    // Stores one absolute spelling, so "/a/b/../notes/" becomes "/a/notes". Folder paths are
    // compared as plain text elsewhere in this class, and the access test below must see the same
    // path that is stored.
    const QString path = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    if (!FolderAccess::hasFolderAccess(path, grants_))
        return setActionError(NotesFolderSection::grantRefusedText(path));
    // Without a context the path is set on the workspace with no save; with one, the same change
    // runs inside saveChange.
    const auto change = [this, path] { workspace_->setNotesFolderPath(path); };
    if (!context_) return change();
    // A failed save takes the choice back, so the next launch shows what this one does.
    if (const std::optional<StoreError> error = context_->saveChange(change)) setActionError(error->description());
}

void WorkspaceNotesPane::revealNotesFolder() {
    if (const std::optional<QString> folder = folderPath()) FileRevealer::shared()->revealFolder(*folder);
}

void WorkspaceNotesPane::stopShowingNotesFolder() {
    if (!workspace_ || !model_) return;
    if (const std::optional<WorkspaceNotesModel::Item>& selected = model_->selection();
        selected && selected->isFile()) {
        const std::shared_ptr<EditorDocument> document = model_->selectedDocument();
        // A file with unsaved edits stays selected, so its editor remains open after the folder is
        // gone from the list. A selected note is not touched.
        if (!document || !document->isDirty()) model_->select(std::nullopt);
    }
    const auto change = [this] { workspace_->setNotesFolderPath(std::nullopt); };
    if (!context_) return change();
    if (const std::optional<StoreError> error = context_->saveChange(change)) setActionError(error->description());
}

void WorkspaceNotesPane::moveFile(const NotesFolderFile& file, const std::optional<QString>& destination) {
    const std::optional<QString> folder = folderPath();
    if (!folder || !model_) return;
    const QUrl url = file.url;
    const QUrl root = QUrl::fromLocalFile(*folder);
    // No destination means the top of the notes folder. With the folder "/n", the destination
    // "Work" gives "/n/Work".
    const QUrl target = destination ? QUrl::fromLocalFile(*folder + QLatin1Char('/') + *destination) : root;
    const QPointer<WorkspaceNotesPane> self(this);
    // The move renames the entry itself: a link put in the file's place moves as a link.
    model_->relocateFile(
        url, *folder, [url, target, root] { return NotesFolder::move(url, target, root); },
        [self](const WorkspaceNotesModel::FileOutcome& outcome) {
            if (!outcome.ok() && self) self->setActionError(outcome.errorText());
        });
}

void WorkspaceNotesPane::trashFile(const NotesFolderFile& file) {
    if (!model_) return;
    // The entry is renamed into the trash: a link goes there as a link, its target stays.
    QFile entry(file.id());
    // A failure returns before the selection is touched, so the file that is still there stays
    // open.
    if (!entry.moveToTrash()) return setActionError(entry.errorString());
    if (model_->selection() == WorkspaceNotesModel::Item::forFile(file.id())) model_->select(std::nullopt);
    const QPointer<WorkspaceNotesModel> model(model_);
    const QPointer<Workspace> workspace(workspace_);
    // The timer belongs to the model, so the folder is re-read even if the pane is dropped in the
    // meantime. The path is read when the timer fires, which picks up a folder changed since, and
    // an empty one counts as none, as in folderPath.
    QTimer::singleShot(0, model_, [model, workspace] {
        if (!model || !workspace) return;
        const std::optional<QString> path = workspace->notesFolderPath();
        model->reload(path && !path->isEmpty() ? path : std::nullopt);
    });
}

// Returns null without a model or for a path not in the listing, so callers must test it. The menu
// gets the file's entry, its unsaved state and the possible destinations as they are now; it is
// made for one use and the caller releases it.
NotesFileMenu* WorkspaceNotesPane::fileMenu(const QString& path, QWidget* parent) {
    if (!model_) return nullptr;
    const auto at = std::find_if(model_->files().begin(), model_->files().end(),
                                 [&](const NotesFolderFile& f) { return f.id() == path; });
    if (at == model_->files().end()) return nullptr;
    auto* menu = new NotesFileMenu(*at, model_->dirtyFilePaths().contains(path),
                                   NotesFolderSection::moveDestinations(model_->files()), folderPath(), parent);
    connect(menu, &NotesFileMenu::revealRequested, this,
            [](const NotesFolderFile& f) { FileRevealer::shared()->revealFile(f.id()); });
    connect(menu, &NotesFileMenu::openRequested, this,
            [](const NotesFolderFile& f) { ProjectFiles::launchInDefaultApp(f.url); });
    connect(menu, &NotesFileMenu::renameRequested, this, &WorkspaceNotesPane::beginRename);
    connect(menu, &NotesFileMenu::moveRequested, this, &WorkspaceNotesPane::moveFile);
    connect(menu, &NotesFileMenu::trashRequested, this, &WorkspaceNotesPane::trashFile);
    return menu;
}

#include "moc_WorkspaceNotesPane.cpp"
