/*
 * Shows a workspace's notes as a list beside an editor and passes changes to the ModelContext. The
 * stored selection is a note id rather than a pointer; rebuildList makes the list match it and
 * placeEditor makes the right-hand side match it. User clicks arrive through select, which also
 * saves, while a notesChanged signal reruns both rebuild steps. While code moves the list's
 * current row itself, syncing_ is set so that those moves are not taken for clicks. Adding,
 * deleting and Done go through saveChange, and an error from it ends in the alert.
 */
#include "workspace/ui/ActionAlert.h"
#include "workspace/ui/WorkspaceNotesSheet.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/text/RelativeTime.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ui/NoteEditorPane.h"
#include "workspace/ui/WorkspaceNotesPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain text format makes markup in a workspace name appear literally. The parent may be null, as
// in placeEditor, where the stacked widget adopts the label later.
QLabel* secondaryText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    return label;
}

// List items carry the note's id under this role, so a handler looks the record up afresh and gets
// null when the note has gone.
constexpr int idRole = Qt::UserRole + 1;

}  // namespace

// A null note gives a row with two empty labels. Both texts are read once here, so a new title or
// a later relative time shows up when rebuildList makes a new row.
NoteRow::NoteRow(WorkspaceNote* note, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(4, 2, 4, 2);
    stack->setSpacing(2);
    title_ = new QLabel(note ? note->displayTitle() : QString(), this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(UiStyle::font(13, QFont::Medium));
    // The test is on the stored title, not on the displayed one, so whatever displayTitle supplies
    // for an untitled note is drawn in the secondary colour.
    if (note && note->title().isEmpty()) {
        UiStyle::setTextColor(title_, UiStyle::secondary(title_->palette()));
    }
    stack->addWidget(title_);
    date_ = secondaryText(note ? RelativeTime::sinceNow(note->modifiedAt()) : QString(), this);
    date_->setFont(UiStyle::font(11));
    stack->addWidget(date_);
}

QString NoteRow::titleText() const { return title_->text(); }
QColor NoteRow::titleColor() const { return title_->palette().color(QPalette::WindowText); }
QString NoteRow::dateText() const { return date_->text(); }

// Builds the widgets first, then the connections, then fills both sides. No note is selected yet
// at the end, so the editor side starts with a text; showEvent makes the first selection.
WorkspaceNotesSheet::WorkspaceNotesSheet(Workspace* workspace, ModelContext* context, QWidget* parent)
    : QDialog(parent), workspace_(workspace), context_(context) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(640, 460);
    setWindowTitle(QStringLiteral("Notes"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 14, 16, 6);
    auto* title = new QLabel(QStringLiteral("Notes"), header);
    title->setFont(UiStyle::font(13, QFont::DemiBold));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    headerRow->addWidget(secondaryText(workspace_ ? workspace_->name() : QString(), header));
    stack->addWidget(header);
    auto* explanation = secondaryText(
        QStringLiteral("Notes are kept in Orvel\u2019s library and are included in library exports. Agents using Orvel "
                       "can read and edit them; deleting one needs your approval. Keep passwords and keys in Secrets, "
                       "not here."),
        this);
    explanation->setWordWrap(true);
    explanation->setContentsMargins(16, 0, 16, 8);
    stack->addWidget(explanation);
    stack->addWidget(new Divider(Qt::Horizontal, this));

    auto* main = new QWidget(this);
    auto* mainRow = new QHBoxLayout(main);
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    // rebuildList casts the list's parent back to QStackedWidget, so the list has to remain a
    // direct child of this stack.
    auto* listBox = new QStackedWidget(main);
    listBox->setFixedWidth(210);
    list_ = new QListWidget(listBox);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    listBox->addWidget(list_);
    emptyList_ = secondaryText(QStringLiteral("No notes yet."), listBox);
    emptyList_->setAlignment(Qt::AlignCenter);
    listBox->addWidget(emptyList_);
    mainRow->addWidget(listBox);
    mainRow->addWidget(new Divider(Qt::Vertical, main));
    editor_ = new QStackedWidget(main);
    mainRow->addWidget(editor_, 1);
    stack->addWidget(main, 1);
    stack->addWidget(new Divider(Qt::Horizontal, this));

    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(12, 12, 12, 12);
    add_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("plus"), 12, palette().color(QPalette::ButtonText)),
                           QStringLiteral("Add Note"), buttons);
    // Push buttons in a dialog are auto-default, so Return could trigger whichever has the focus.
    // Turning that off here and for Delete leaves Return to Done.
    add_->setAutoDefault(false);
    buttonRow->addWidget(add_);
    delete_ = new QPushButton(SymbolCatalog::icon(QStringLiteral("trash"), 12, palette().color(QPalette::ButtonText)),
                              QStringLiteral("Delete"), buttons);
    delete_->setAutoDefault(false);
    delete_->setProperty("destructive", true);
    buttonRow->addWidget(delete_);
    buttonRow->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), buttons);
    done_->setDefault(true);
    buttonRow->addWidget(done_);
    stack->addWidget(buttons);

    connect(add_, &QPushButton::clicked, this, &WorkspaceNotesSheet::addNote);
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (selection_) requestDelete(noteWithID(*selection_));
    });
    connect(done_, &QPushButton::clicked, this, &WorkspaceNotesSheet::pressDone);
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Clearing the list reports a null current item, and that must not wipe the selection.
        if (syncing_ || !current) return;
        select(current->data(idRole).toUuid());
    });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = list_->itemAt(at);
        if (!item) return;
        // The id is copied before the menu opens: exec runs a nested event loop, in which a
        // notesChanged signal could rebuild the list and destroy the item.
        const QUuid id = item->data(idRole).toUuid();
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("Delete\u2026"));
        remove->setProperty("destructive", true);
        connect(remove, &QAction::triggered, this, [this, id] { requestDelete(noteWithID(id)); });
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    if (workspace_) {
        connect(workspace_, &Workspace::notesChanged, this, [this] {
            rebuildList();
            placeEditor();
        });
    }
    rebuildList();
    placeEditor();
}

// Returns null for an unknown id or a missing workspace; callers rely on this to notice that a
// selected note no longer exists.
WorkspaceNote* WorkspaceNotesSheet::noteWithID(const QUuid& id) const {
    if (!workspace_) return nullptr;
    for (WorkspaceNote* note : workspace_->notes())
        if (note->id() == id) return note;
    return nullptr;
}

QList<QUuid> WorkspaceNotesSheet::listedIDs() const {
    QList<QUuid> out;
    for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->data(idRole).toUuid();
    return out;
}

// Recreates the rows from the record and highlights the one matching selection_. It leaves
// selection_ itself alone, so an id that is not listed stays stored with no row highlighted.
void WorkspaceNotesSheet::rebuildList() {
    // clear and setCurrentItem both emit currentItemChanged; without the flag a rebuild would call
    // select and so trigger a save.
    syncing_ = true;
    list_->clear();
    const QList<WorkspaceNote*> notes =
        WorkspaceNotesPane::sortedNotes(workspace_ ? workspace_->notes() : QList<WorkspaceNote*>());
    for (WorkspaceNote* note : notes) {
        auto* item = new QListWidgetItem(list_);
        item->setData(idRole, note->id());
        auto* row = new NoteRow(note);
        item->setSizeHint(row->sizeHint());
        // The row was made without a parent; setItemWidget hands it to the list, which destroys it
        // along with its item.
        list_->setItemWidget(item, row);
        // The order and the title follow the record.
        connect(note, &WorkspaceNote::titleChanged, this, &WorkspaceNotesSheet::rebuildList, Qt::UniqueConnection);
        if (selection_ == note->id()) list_->setCurrentItem(item);
    }
    static_cast<QStackedWidget*>(list_->parentWidget())
        ->setCurrentWidget(notes.isEmpty() ? static_cast<QWidget*>(emptyList_) : list_);
    syncing_ = false;
}

// Brings the right-hand side in line with selection_. It can be called at any time, since it
// returns early when the proper content is already there.
void WorkspaceNotesSheet::placeEditor() {
    WorkspaceNote* note = selection_ ? noteWithID(*selection_) : nullptr;
    delete_->setEnabled(note != nullptr);
    const std::optional<QUuid> shown = note ? std::optional(note->id()) : std::nullopt;
    // Keeping the pane for an unchanged note preserves the cursor and focus when a notesChanged
    // signal arrives during typing.
    if (editorContent_ && shown && shown == editorNote_) return;
    QWidget* next = nullptr;
    if (note) {
        next = new NoteEditorPane(note);
    } else {
        const bool none = !workspace_ || workspace_->notes().isEmpty();
        // The property records which of the two texts is up. With one unselected note it is false
        // and "Select a note." shows; once that note is deleted, none becomes true, the values
        // differ and the text is replaced.
        if (editorContent_ && !editorNote_ && editorContent_->property("none").toBool() == none) return;
        auto* text = secondaryText(none ? QStringLiteral("Add a note to keep something with this workspace.")
                                        : QStringLiteral("Select a note."),
                                   nullptr);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setProperty("none", none);
        next = text;
    }
    if (editorContent_) {
        editor_->removeWidget(editorContent_);
        // Deletion waits for the event loop, so a pane that is still handling an event is not
        // destroyed under it.
        editorContent_->deleteLater();
    }
    editorContent_ = next;
    editorNote_ = shown;
    editor_->addWidget(next);
    editor_->setCurrentWidget(next);
}

// Changes the selection, the highlighted row and the editor together, then saves. An empty id
// deselects, and repeating the current id does nothing, not even a save.
void WorkspaceNotesSheet::select(const std::optional<QUuid>& id) {
    if (id == selection_) return;
    selection_ = id;
    syncing_ = true;
    // Clearing the row first means that an id without a row leaves nothing highlighted instead of
    // the previous note.
    list_->setCurrentRow(-1);
    for (int i = 0; i < list_->count(); ++i)
        if (id && list_->item(i)->data(idRole).toUuid() == *id) list_->setCurrentRow(i);
    syncing_ = false;
    placeEditor();
    // Edits are stored at each change of selection; a failure keeps what was typed.
    if (context_)
        if (const std::optional<StoreError> error = context_->save()) showError(error->description());
}

void WorkspaceNotesSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Show events can come again, and a later one must not override the user's choice. A selection
    // made before the first show is kept too.
    if (appeared_) return;
    appeared_ = true;
    if (!selection_ && list_->count() > 0) select(list_->item(0)->data(idRole).toUuid());
}

void WorkspaceNotesSheet::addNote() {
    if (!workspace_ || !context_) return;
    WorkspaceNote* made = nullptr;
    const std::optional<StoreError> error = context_->saveChange([&] {
        made = new WorkspaceNote(QString(), QString(), workspace_);
        context_->insert(made);
    });
    // The error is checked before made is used, because a failed change is taken back and the new
    // note may be gone with it.
    if (error) return showError(error->description());
    // If the list has no row for the note yet, the next rebuildList highlights it, as selection_
    // already holds its id.
    select(made->id());
}

// Deletes at once when the note is blank or the preference is off; otherwise it asks first and
// returns before the answer is known.
void WorkspaceNotesSheet::requestDelete(WorkspaceNote* note) {
    if (!note) return;
    if (WorkspaceNotesPane::isBlank(*note) ||
        !OrvelPreferences::shared().readBool(QStringLiteral("confirmBeforeDeleting")))
        return deleteNote(note);
    // One question at a time: a second request would replace pendingDelete_ under a box that names
    // another note.
    if (confirmation_) return;
    pendingDelete_ = note;
    const QString title = QStringLiteral("Delete \u201C") + note->displayTitle() + QStringLiteral("\u201D?");
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("The note is removed on every device. This can\u2019t be undone."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Note"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Both members are cleared before deleteNote runs, so a new request can be made from then
        // on. The QPointer turns null if the note was destroyed while the box was open, and then
        // nothing is deleted.
        confirmation_ = nullptr;
        QPointer<WorkspaceNote> note = pendingDelete_;
        pendingDelete_ = nullptr;
        if (box->clickedButton() == remove && note) deleteNote(note);
    });
    box->open();
}

void WorkspaceNotesSheet::deleteNote(WorkspaceNote* note) {
    if (!note || !context_) return;
    const QPointer<WorkspaceNote> target(note);
    // The id is kept because the note may no longer exist after the save, and a restored note is
    // looked up by id rather than through the old pointer.
    const QUuid id = note->id();
    const bool wasSelected = selection_ == id;
    // The editor lets go of the note before it is removed. After a successful delete no neighbour
    // is selected in its place.
    if (wasSelected) {
        selection_.reset();
        placeEditor();
    }
    const std::optional<StoreError> error = context_->saveChange([&] {
        if (target) context_->remove(target);
    });
    if (!error) return;
    // Taken back: the note is there again, selected when it was.
    if (wasSelected && noteWithID(id)) {
        selection_ = id;
        rebuildList();
        placeEditor();
    }
    showError(error->description());
}

void WorkspaceNotesSheet::pressDone() {
    // Without a workspace or context there is nothing to store, so the sheet just closes.
    if (!workspace_ || !context_) return accept();
    const std::optional<StoreError> error = context_->saveChange([this] {
        for (WorkspaceNote* note : workspace_->notes())
            if (WorkspaceNotesPane::isBlank(*note)) context_->remove(note);
    });
    // The sheet stays open: closing it would pretend the notes were stored.
    if (error) return showError(error->description());
    accept();
}

void WorkspaceNotesSheet::showError(const QString& text) { alerts_.show(text); }

#include "moc_WorkspaceNotesSheet.cpp"
