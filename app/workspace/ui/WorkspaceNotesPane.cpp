#include "workspace/ui/WorkspaceNotesPane.h"

#include "common/HomePaths.h"
#include "common/OrvelPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "library/Workspace.h"
#include "library/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/DocumentViewSlots.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/FolderWatcher.h"
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileInfoCard.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/NotesEditorDialogs.h"
#include "workspace/ui/NotesPaneAddControls.h"
#include "workspace/ui/NotesPaneRows.h"

#include <QCollator>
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

const QString notesKey = QStringLiteral("notes");
const QString folderKey = QStringLiteral("folder");

QString folderName(const std::optional<QString>& folderPath) {
    const QString name = folderPath ? QFileInfo(*folderPath).fileName() : QString();
    return name.isEmpty() ? QStringLiteral("Folder") : name;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, UiStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

// A window-modal question with one text field, its field's placeholder and the two buttons.
QInputDialog* nameDialog(QWidget* parent, const QString& title, const QString& message, const QString& placeholder,
                         const QString& text, const QString& okText) {
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(message);
    dialog->setOkButtonText(okText);
    dialog->setCancelButtonText(QStringLiteral("Cancel"));
    dialog->setTextValue(text);
    if (auto* field = dialog->findChild<QLineEdit*>()) field->setPlaceholderText(placeholder);
    return dialog;
}

}  // namespace

WorkspaceNotesPane::WorkspaceNotesPane(Workspace* workspace, WorkspaceNotesModel* model, ModelContext* context,
                                       const QString& searchText, UIState* ui, QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      model_(model),
      context_(context),
      ui_(ui),
      searchText_(searchText),
      home_(realHomeFolder()) {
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
    view_->setUniformRowHeights(false);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setExpandsOnDoubleClick(false);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setObjectName(QStringLiteral("notesList"));
    columnStack->addWidget(view_, 1);
    columnStack->addWidget(new Divider(Qt::Horizontal, column_));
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

    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!syncing_) setDisclosureExpanded(index.data(keyRole).toString(), true);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!syncing_) setDisclosureExpanded(index.data(keyRole).toString(), false);
    });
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
        if (model_->selection() != item) model_->select(item);
    });
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = view_->indexAt(at);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::note && index.data(noteRole).isValid())
            showNoteMenu(index.data(noteRole).toUuid(), view_->viewport()->mapToGlobal(at));
    });

    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, &WorkspaceNotesPane::settleAndReload);
    searchTimer_.setSingleShot(true);
    connect(&searchTimer_, &QTimer::timeout, this, &WorkspaceNotesPane::runSearch);

    if (workspace_) {
        connect(workspace_, &Workspace::notesChanged, this, [this] {
            watchNotes();
            scheduleRebuild();
            placeDetail();
        });
        connect(workspace_, &Workspace::nameChanged, this, &WorkspaceNotesPane::placeDetail);
        connect(workspace_, &Workspace::notesFolderPathChanged, this, [this] {
            setHomeFolder(home_);
            scheduleRebuild();
            if (shown_ && folderPath() != folderTaskPath_) restartFolderTask();
        });
        watchNotes();
    }
    if (model_) {
        lastSelection_ = model_->selection();
        for (auto signal : {&WorkspaceNotesModel::filesChanged, &WorkspaceNotesModel::contentMatchesChanged,
                            &WorkspaceNotesModel::contentMatchNeedleChanged, &WorkspaceNotesModel::isLoadingChanged,
                            &WorkspaceNotesModel::collapsedChanged, &WorkspaceNotesModel::problemChanged,
                            &WorkspaceNotesModel::listedFolderPathChanged})
            connect(model_, signal, this, &WorkspaceNotesPane::scheduleRebuild);
        connect(model_, &WorkspaceNotesModel::filesChanged, this, &WorkspaceNotesPane::placeDetail);
        connect(model_, &WorkspaceNotesModel::listingVersionChanged, this, &WorkspaceNotesPane::restartSearch);
        connect(model_, &WorkspaceNotesModel::selectionChanged, this, &WorkspaceNotesPane::selectionChanged);
        EditorSession* session = model_->editorSession();
        connect(session, &EditorSession::activeDocumentIDChanged, this, &WorkspaceNotesPane::placeDetail);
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
    setHomeFolder(home_);
    rebuild();
    placeDetail();
}

WorkspaceNotesPane::~WorkspaceNotesPane() { stopFolderTask(); }

// ---- Derived values ---------------------------------------------------------------------------

std::optional<QString> WorkspaceNotesPane::folderPath() const {
    if (!workspace_) return std::nullopt;
    const std::optional<QString> path = workspace_->notesFolderPath();
    if (!path || path->isEmpty()) return std::nullopt;
    return path;
}

QString WorkspaceNotesPane::needleOf(const QString& searchText) {
    qsizetype start = 0, end = searchText.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(searchText[start])) ++start;
    while (end > start && blank(searchText[end - 1])) --end;
    return searchText.mid(start, end - start).toLower();
}

QString WorkspaceNotesPane::needle() const { return needleOf(searchText_); }

QList<WorkspaceNote*> WorkspaceNotesPane::sortedNotes(QList<WorkspaceNote*> notes) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(notes.begin(), notes.end(), [&](const WorkspaceNote* a, const WorkspaceNote* b) {
        return collator.compare(a->displayTitle(), b->displayTitle()) < 0;
    });
    return notes;
}

bool WorkspaceNotesPane::isBlank(const WorkspaceNote& note) {
    return note.title().trimmed().isEmpty() && note.body().trimmed().isEmpty();
}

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

bool WorkspaceNotesPane::disclosureIsExpanded(const QString& key) const {
    if (!needle().isEmpty()) return true;
    return !model_ || !model_->collapsed().contains(key);
}

void WorkspaceNotesPane::setDisclosureExpanded(const QString& key, bool expanded) {
    if (!model_ || key.isEmpty()) return;
    QSet<QString> collapsed = model_->collapsed();
    if (expanded)
        collapsed.remove(key);
    else
        collapsed.insert(key);
    model_->setCollapsed(collapsed);
}

WorkspaceNote* WorkspaceNotesPane::noteWithID(const QUuid& id) const {
    if (!workspace_) return nullptr;
    for (WorkspaceNote* note : workspace_->notes())
        if (note->id() == id) return note;
    return nullptr;
}

// ---- The list ---------------------------------------------------------------------------------

void WorkspaceNotesPane::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    scheduleRebuild();
    restartSearch();
}

void WorkspaceNotesPane::setHomeFolder(const QString& home) {
    home_ = home;
    if (bar_) bar_->deleteLater();
    bar_ = new NotesPaneBottomBar(folderPath(), home_, barHolder_);
    connect(bar_, &NotesPaneBottomBar::addNoteRequested, this, &WorkspaceNotesPane::addSyncedNote);
    connect(bar_, &NotesPaneBottomBar::newFileRequested, this, &WorkspaceNotesPane::beginNewFile);
    connect(bar_, &NotesPaneBottomBar::rereadRequested, this, &WorkspaceNotesPane::rereadNotesFolder);
    barHolder_->layout()->addWidget(bar_);
}

void WorkspaceNotesPane::watchNotes() {
    if (!workspace_) return;
    for (WorkspaceNote* note : workspace_->notes()) {
        // Titles decide the order; bodies matter only to a search.
        connect(note, &WorkspaceNote::titleChanged, this, &WorkspaceNotesPane::scheduleRebuild, Qt::UniqueConnection);
        connect(note, &WorkspaceNote::bodyChanged, this, &WorkspaceNotesPane::scheduleRebuild, Qt::UniqueConnection);
    }
}

void WorkspaceNotesPane::scheduleRebuild() {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebuildQueued_) rebuild();
    });
}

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

void WorkspaceNotesPane::addStatus(QStandardItem* section, const QString& text, bool progress) {
    auto* item = new QStandardItem;
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(int(RowKind::status), kindRole);
    item->setData(text, textRole);
    section->appendRow(item);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    if (progress) {
        auto* bar = new QProgressBar(row);
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(16, 8);
        layout->addWidget(bar);
    }
    layout->addWidget(secondaryLabel(text, row), 1);
    item->setSizeHint(row->sizeHint());
    view_->setIndexWidget(item->index(), row);
}

void WorkspaceNotesPane::rebuild() {
    rebuildQueued_ = false;
    syncing_ = true;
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
    auto* folderHeader = new QWidget;
    auto* headerRow = new QHBoxLayout(folderHeader);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    auto* name = new QLabel(shownFileName(folderName(folder)), folderHeader);
    name->setTextFormat(Qt::PlainText);
    headerRow->addWidget(name, 1);
    QStandardItem* files = addSection(folderKey, folderHeader);
    if (folder && model_) {
        const std::vector<NotesFolderFile> shownFiles = visibleFiles();
        if (shownFiles.empty()) {
            if (model_->isLoading())
                addStatus(files, QStringLiteral("Reading ") + shownFileName(folderName(folder)) + QStringLiteral("\u2026"),
                          true);
            else
                addStatus(files,
                          n.isEmpty() ? QStringLiteral("No files in this folder yet.")
                                      : QStringLiteral("No matching files."),
                          false);
        }
        const QSet<QString> dirty = model_->dirtyFilePaths();
        for (const NotesFolderFile& file : shownFiles) {
            auto* item = new QStandardItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setData(int(RowKind::file), kindRole);
            item->setData(file.id(), pathRole);
            files->appendRow(item);
            auto* row = new NotesPaneFileRow(file, dirty.contains(file.id()));
            item->setSizeHint(QSize(row->sizeHint().width(), std::max(24, row->sizeHint().height())));
            view_->setIndexWidget(item->index(), row);
        }
    }
    for (int i = 0; i < items_->rowCount(); ++i) {
        const QModelIndex section = items_->index(i, 0);
        view_->setExpanded(section, disclosureIsExpanded(section.data(keyRole).toString()));
    }
    syncing_ = false;
    syncSelection();
}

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

QModelIndex WorkspaceNotesPane::sectionIndex(const QString& key) const {
    for (int i = 0; i < items_->rowCount(); ++i)
        if (items_->item(i)->data(keyRole).toString() == key) return items_->index(i, 0);
    return {};
}

QModelIndex WorkspaceNotesPane::noteIndex(const QUuid& id) const {
    const QModelIndex section = sectionIndex(notesKey);
    for (int i = 0; i < items_->rowCount(section); ++i) {
        const QModelIndex index = items_->index(i, 0, section);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::note && index.data(noteRole).toUuid() == id)
            return index;
    }
    return {};
}

QModelIndex WorkspaceNotesPane::fileIndex(const QString& path) const {
    const QModelIndex section = sectionIndex(folderKey);
    for (int i = 0; i < items_->rowCount(section); ++i) {
        const QModelIndex index = items_->index(i, 0, section);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::file && index.data(pathRole).toString() == path)
            return index;
    }
    return {};
}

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

QStringList WorkspaceNotesPane::fileRowPaths() const {
    QStringList out;
    const QModelIndex parent = sectionIndex(folderKey);
    for (int i = 0; i < items_->rowCount(parent); ++i) {
        const QModelIndex index = items_->index(i, 0, parent);
        if (RowKind(index.data(kindRole).toInt()) == RowKind::file) out << index.data(pathRole).toString();
    }
    return out;
}

void WorkspaceNotesPane::showNoteMenu(const QUuid& id, const QPoint& at) {
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Delete\u2026"));
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, this, [this, id] { requestDelete(noteWithID(id)); });
    menu.exec(at);
}

// ---- Detail area ------------------------------------------------------------------------------

void WorkspaceNotesPane::placeDetail() {
    if (!model_) return;
    QString key;
    QWidget* next = nullptr;
    const std::optional<WorkspaceNotesModel::Item>& selected = model_->selection();
    if (selected && selected->isFile()) {
        if (const std::shared_ptr<EditorDocument> document = model_->selectedDocument()) {
            const QUuid id = document->id();
            key = QStringLiteral("document:") + id.toString();
            if (detailContent_ && key == detailKey_) return;
            EditorSession* session = model_->editorSession();
            // Kept while the document stays open, so its find state survives reselecting it.
            std::shared_ptr<EditorViewBridge> bridge = session->bridge(id);
            if (!bridge) {
                bridge = std::make_shared<EditorViewBridge>(id);
                session->setBridge(id, bridge);
            }
            const DocumentViewSlots slots = DocumentViewSlots::installed();
            next = slots.editorPane ? slots.editorPane(*session, id, bridge, ui_) : nullptr;
            if (!next) next = new QLabel(shownFileName(document->displayName()));
        } else {
            for (const NotesFolderFile& file : model_->files()) {
                if (file.id() != selected->path) continue;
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
    if (!next) {
        const bool empty = (!workspace_ || workspace_->notes().isEmpty()) && model_->files().empty();
        const QString name = workspace_ ? workspace_->name() : QString();
        key = QStringLiteral("placeholder:") + (empty ? QLatin1Char('1') : QLatin1Char('0')) + name;
        if (detailContent_ && key == detailKey_) return;
        auto* placeholder = new EmptySelectionPlaceholder(empty, name);
        connect(placeholder, &EmptySelectionPlaceholder::addNoteRequested, this, &WorkspaceNotesPane::addSyncedNote);
        next = placeholder;
    }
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
    const std::optional<WorkspaceNotesModel::Item> left = lastSelection_;
    lastSelection_ = model_->selection();
    syncSelection();
    placeDetail();
    if (quietSelection_ || !context_) return;
    // A note added and left empty goes; edits to notes are stored at each change of selection.
    WorkspaceNote* blank = nullptr;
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
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        message->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete Note"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        confirmation_ = nullptr;
        QPointer<WorkspaceNote> note = pendingDelete_;
        pendingDelete_ = nullptr;
        if (box->clickedButton() == remove && note) deleteNote(note);
    });
    box->open();
}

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
    if (newFileDialog_) return;
    const QString title = QStringLiteral("New File in \u201C") + shownFileName(folderName(folderPath())) +
                          QStringLiteral("\u201D");
    newFileDialog_ = nameDialog(this, title, QStringLiteral("A name without an extension gets .md."),
                                QStringLiteral("Untitled"), QString(), QStringLiteral("Create"));
    QInputDialog* dialog = newFileDialog_;
    connect(dialog, &QInputDialog::accepted, this, [this, dialog] { createFile(dialog->textValue()); });
    dialog->open();
}

void WorkspaceNotesPane::beginRename(const NotesFolderFile& file) {
    if (renameDialog_) return;
    const QString name = file.url.fileName();
    renameDialog_ =
        nameDialog(this, QStringLiteral("Rename \u201C") + shownFileName(name) + QStringLiteral("\u201D"),
                   QStringLiteral("A name without an extension keeps the file\u2019s own."), QStringLiteral("Name"),
                   name, QStringLiteral("Rename"));
    QInputDialog* dialog = renameDialog_;
    connect(dialog, &QInputDialog::accepted, this, [this, dialog, file] { renameFile(file, dialog->textValue()); });
    dialog->open();
}

void WorkspaceNotesPane::createFile(const QString& typed) {
    const std::optional<QString> folder = folderPath();
    if (!folder || !model_) return;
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
    model_->relocateFile(
        url, *folder, [url, typed] { return NotesFolder::rename(url, typed); },
        [self](const WorkspaceNotesModel::FileOutcome& outcome) {
            if (!outcome.ok() && self) self->setActionError(outcome.errorText());
        });
}

void WorkspaceNotesPane::setActionError(const QString& text) {
    actionError_ = text;
    // One alert serves every failure: a newer one takes the place of the shown one's text.
    if (alert_) {
        alert_->setText(text);
        return;
    }
    alert_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn\u2019t Do That"), text, QMessageBox::Ok, this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setEscapeButton(QMessageBox::Ok);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert_, &QMessageBox::finished, this, [this] {
        actionError_.reset();
        alert_ = nullptr;
    });
    alert_->open();
}

// ---- The folder task and the content search ---------------------------------------------------

void WorkspaceNotesPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_ || !model_) return;
    shown_ = true;
    // Documents of the folder may have changed on disk while the pane was away.
    model_->editorSession()->checkAllForExternalChanges();
    restartFolderTask();
    searchKey_.reset();
    restartSearch();
}

void WorkspaceNotesPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!shown_) return;
    shown_ = false;
    stopFolderTask();
    stopSearch();
}

void WorkspaceNotesPane::restartFolderTask() {
    stopFolderTask();
    if (!model_) return;
    const std::optional<QString> path = folderPath();
    folderTaskPath_ = path;
    const qint64 token = folderTask_;
    reloading_ = true;
    const QPointer<WorkspaceNotesPane> self(this);
    model_->reload(path, [self, token, path] {
        if (!self || self->folderTask_ != token) return;
        self->reloading_ = false;
        if (!path) return;
        self->stream_ = watchFolderChanges(*path);
        connect(self->stream_.get(), &FolderChangeStream::lookAgain, self, &WorkspaceNotesPane::folderEvent);
        self->folderEvent();
    });
}

void WorkspaceNotesPane::stopFolderTask() {
    ++folderTask_;
    settleTimer_.stop();
    stream_.reset();
    reloading_ = false;
}

void WorkspaceNotesPane::folderEvent() {
    // One pass at a time; what came meanwhile waits in the stream's slot.
    if (reloading_ || settleTimer_.isActive() || !stream_) return;
    if (stream_->take()) settleTimer_.start(folderSettleMs);
}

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

#include "moc_WorkspaceNotesPane.cpp"
