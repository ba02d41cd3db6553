#pragma once

#include "library/records/WorkspaceNote.h"
#include "workspace/NotesFolder.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class ElidedLabel;
class MiddleElidedLabel;
class QLabel;

// One synced note in the notes pane's list: its symbol, its title and the short date of its last
// change, drawn again when the record changes. Display only; the list owns selection and menus.
class NotesPaneNoteRow : public QWidget {
    Q_OBJECT
public:
    explicit NotesPaneNoteRow(WorkspaceNote* note, QWidget* parent = nullptr);

    QString titleText() const;
    QColor titleColor() const;
    QString dateText() const;

private:
    void refresh();

    QPointer<WorkspaceNote> note_;
    ElidedLabel* title_ = nullptr;
    QLabel* date_ = nullptr;
};

// One file of the notes folder: its kind's symbol, its name, a dot while it has unsaved changes
// and the short date of its last change.
class NotesPaneFileRow : public QWidget {
    Q_OBJECT
public:
    NotesPaneFileRow(const NotesFolderFile& file, bool isDirty, QWidget* parent = nullptr);

    static QString symbolName(NotesFolderFile::Kind kind);
    // The icon's colour: by extension for text files, secondary for images and binaries.
    static QColor iconColor(const NotesFolderFile& file, const QPalette& palette);
    // The row's tooltip: the relative path, and for images and binaries what the file is.
    static QString helpText(const NotesFolderFile& file);

    QString symbol() const { return symbol_; }
    QColor shownIconColor() const { return iconColor_; }
    QString nameText() const;
    QColor nameColor() const;
    // The unsaved-changes dot; none when the file is clean.
    QWidget* dirtyDot() const { return dot_; }
    // The date label; none when the file has no date.
    QLabel* dateLabel() const { return date_; }

private:
    QString symbol_;
    QColor iconColor_;
    MiddleElidedLabel* name_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* date_ = nullptr;
};
