#pragma once

#include "workspace/NotesFolder.h"

#include <QMenu>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QPushButton;
class QToolButton;

// The notes-folder section of the notes pane: what it derives from the listing (files at the
// top, one flat group per subfolder, where files may move), its texts, the header with the
// folder's options, the form shown while no folder is chosen, and each file's menu. The pane
// places them in its list and runs the actions they ask for.
namespace NotesFolderSection {

struct Group {
    QString name;  // the whole folder path, such as work/2024
    std::vector<NotesFolderFile> files;
};

// The visible files directly in the notes folder, in listing order.
std::vector<NotesFolderFile> rootFiles(const std::vector<NotesFolderFile>& visible);
// The other visible files, one group per folder that directly holds one, in file-manager order.
std::vector<Group> subfolderGroups(const std::vector<NotesFolderFile>& visible);
// The folders that directly hold a listed file, in file-manager order.
QStringList moveDestinations(const std::vector<NotesFolderFile>& files);
QString skippedFoldersNote(const QStringList& skipped);
QString problemText(const NotesFolder::Problem& problem);
QString truncatedNote();
QString grantRefusedText(const QString& path);
// Up to three folders at the top of the project folder whose names hold "note" (links and hidden
// entries are passed over), in file-manager order.
QStringList notesFolderSuggestions(const std::optional<QString>& projectFolder);
// The last path component, or "Folder" without a folder.
QString folderName(const std::optional<QString>& folderPath);
// The disclosure key of a subfolder group.
QString groupKey(const QString& folder);

}  // namespace NotesFolderSection

// The section's header: the folder's name, and while one is chosen its options menu.
class NotesFolderHeader : public QWidget {
    Q_OBJECT
public:
    NotesFolderHeader(const std::optional<QString>& folderPath, QWidget* parent = nullptr);

    // None without a folder.
    QToolButton* optionsButton() const { return options_; }
    QMenu* optionsMenu() const { return menu_; }

Q_SIGNALS:
    void revealRequested();
    void changeRequested();
    void stopRequested();

private:
    QToolButton* options_ = nullptr;
    QMenu* menu_ = nullptr;
};

// The explanation, one button per suggested folder and "Choose Folder…".
class NoNotesFolderForm : public QWidget {
    Q_OBJECT
public:
    NoNotesFolderForm(const QStringList& suggestions, QWidget* parent = nullptr);

    QList<QPushButton*> suggestionButtons() const { return suggestions_; }
    QPushButton* chooseButton() const { return choose_; }

Q_SIGNALS:
    void useRequested(const QString& folderPath);
    void chooseRequested();

private:
    QList<QPushButton*> suggestions_;
    QPushButton* choose_ = nullptr;
};

// A file row's menu. Renaming, moving and trashing are refused while the file has unsaved
// changes; "Open in Default App" only for a file that cannot run code.
class NotesFileMenu : public QMenu {
    Q_OBJECT
public:
    NotesFileMenu(const NotesFolderFile& file, bool isDirty, const QStringList& destinations,
                  const std::optional<QString>& folderPath, QWidget* parent = nullptr);

    QAction* action(const QString& text) const;
    QMenu* moveMenu() const { return move_; }

Q_SIGNALS:
    void revealRequested(const NotesFolderFile& file);
    void openRequested(const NotesFolderFile& file);
    void renameRequested(const NotesFolderFile& file);
    // The destination is relative to the notes folder; none for its top.
    void moveRequested(const NotesFolderFile& file, const std::optional<QString>& destination);
    void trashRequested(const NotesFolderFile& file);

private:
    QMenu* move_ = nullptr;
};
