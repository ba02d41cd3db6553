#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class EditorMessageView;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

// The small pieces of the notes pane that add content and tell where notes are kept: the
// synced-notes section's header, the bottom bar (add control, notes-folder path, re-read button)
// and the placeholder of an empty selection. There is no cloud sync here, so the wording is the
// one for a library kept on this computer.
namespace NotesPaneAddControls {

// The storage label of the synced-notes header and its tooltip.
QString storageLabel();
QString storageToolTip();
// How the placeholder says where notes are kept.
QString storagePhrase();
// The placeholder's texts: empty means no synced notes and no listed files.
QString placeholderTitle(bool empty);
QString placeholderDescription(bool empty, const QString& workspaceName);
// The notes folder's path as the bar shows it: home written as "~".
QString shownFolderPath(const QString& folderPath, const QString& home);

}  // namespace NotesPaneAddControls

// "Notes", the storage label and the plus button of the synced-notes section.
class SyncedNotesHeader : public QWidget {
    Q_OBJECT
public:
    explicit SyncedNotesHeader(QWidget* parent = nullptr);

    QLabel* storage() const { return storage_; }
    QToolButton* addButton() const { return add_; }

Q_SIGNALS:
    void addNoteRequested();

private:
    QLabel* storage_ = nullptr;
    QToolButton* add_ = nullptr;
};

// The bottom bar's content. With a notes folder: the add menu, the folder's path and the re-read
// button; without one only a plus button that adds a note.
class NotesPaneBottomBar : public QWidget {
    Q_OBJECT
public:
    NotesPaneBottomBar(const std::optional<QString>& folderPath, const QString& home, QWidget* parent = nullptr);

    QToolButton* addButton() const { return add_; }
    // None without a notes folder.
    QMenu* addMenu() const { return menu_; }
    QLabel* pathLabel() const { return path_; }
    QToolButton* rereadButton() const { return reread_; }
    // The path the label shows, before eliding.
    QString shownPath() const { return shownPath_; }

Q_SIGNALS:
    void addNoteRequested();
    void newFileRequested();
    // With the folder path of the moment the bar was built.
    void rereadRequested(const QString& folderPath);

private:
    QToolButton* add_ = nullptr;
    QMenu* menu_ = nullptr;
    QLabel* path_ = nullptr;
    QToolButton* reread_ = nullptr;
    QString shownPath_;
};

// What the detail area shows when nothing is selected.
class EmptySelectionPlaceholder : public QWidget {
    Q_OBJECT
public:
    EmptySelectionPlaceholder(bool empty, const QString& workspaceName, QWidget* parent = nullptr);

    bool isEmptyForm() const { return empty_; }
    QString title() const;
    QString description() const;
    // None unless empty.
    QPushButton* addButton() const { return add_; }

Q_SIGNALS:
    void addNoteRequested();

private:
    bool empty_ = false;
    EditorMessageView* view_ = nullptr;
    QPushButton* add_ = nullptr;
};
