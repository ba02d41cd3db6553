#pragma once

#include "library/records/Workspace.h"
#include "workspace/ui/ActionAlert.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>

#include <optional>

class ModelContext;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class WorkspaceNote;

// One synced note in the notes sheet's list: its display title over how long ago it changed.
class NoteRow : public QWidget {
    Q_OBJECT
public:
    explicit NoteRow(WorkspaceNote* note, QWidget* parent = nullptr);

    QString titleText() const;
    QColor titleColor() const;
    QString dateText() const;

private:
    QLabel* title_ = nullptr;
    QLabel* date_ = nullptr;
};

// A window-modal sheet that edits one workspace's synced notes: the list on the left, the note
// editor on the right, Add Note, Delete and Done. Its selection lives while it is open. Each
// change is saved at once; a save that fails is reported in the sheet's alert and taken back,
// except that typed text stays in the note for the next save.
class WorkspaceNotesSheet : public QDialog {
    Q_OBJECT
public:
    WorkspaceNotesSheet(Workspace* workspace, ModelContext* context, QWidget* parent = nullptr);

    Workspace* workspace() const { return workspace_; }
    std::optional<QUuid> selection() const { return selection_; }
    void select(const std::optional<QUuid>& id);
    // The ids of the listed notes, in order, and the shown notes' rows.
    QList<QUuid> listedIDs() const;
    QListWidget* list() const { return list_; }
    // The editor, or the text shown without a selected note.
    QWidget* editorArea() const { return editorContent_; }
    QLabel* emptyListLabel() const { return emptyList_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* doneButton() const { return done_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    QMessageBox* alert() const { return alerts_.box(); }
    std::optional<QString> actionError() const { return alerts_.text(); }

    void addNote();
    void requestDelete(WorkspaceNote* note);
    void deleteNote(WorkspaceNote* note);
    // Done: blank notes go, the rest is saved, the sheet closes.
    void pressDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildList();
    void placeEditor();
    WorkspaceNote* noteWithID(const QUuid& id) const;
    void showError(const QString& text);

    QPointer<Workspace> workspace_;
    ModelContext* context_;
    std::optional<QUuid> selection_;
    QPointer<WorkspaceNote> pendingDelete_;
    bool appeared_ = false;
    bool syncing_ = false;

    QListWidget* list_ = nullptr;
    QLabel* emptyList_ = nullptr;
    QStackedWidget* editor_ = nullptr;
    QPointer<QWidget> editorContent_;
    std::optional<QUuid> editorNote_;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* done_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    ActionAlert alerts_{this};
};
