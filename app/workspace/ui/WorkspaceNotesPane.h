#pragma once

#include "library/records/Workspace.h"
#include "workspace/ui/ActionAlert.h"
#include "security/FolderAccess.h"
#include "security/GrantedFoldersStore.h"
#include "workspace/NotesFolder.h"
#include "workspace/WorkspaceNotesModel.h"

#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class FolderChangeStream;
class ModelContext;
class NotesFileMenu;
class NotesPaneBottomBar;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;
class UIState;
class WorkspaceNote;
struct StoreError;

// The notes pane of one workspace: a list column with the synced notes and the notes folder's
// files, a bottom bar to add either and re-read the folder, and a detail area that edits the
// selection. Every lasting state is the model's; the pane keeps the listing current while shown
// (it reloads the folder and watches it) and searches file contents after a pause in typing.
// Changes to synced notes are saved at once; a save that fails is reported in the pane's alert.
class WorkspaceNotesPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 280;
    static constexpr int searchDelayMs = 250;
    static constexpr int folderSettleMs = 300;
    // The data of the list's rows.
    static constexpr int kindRole = Qt::UserRole + 1;  // RowKind
    static constexpr int keyRole = Qt::UserRole + 2;   // a section's disclosure key
    static constexpr int noteRole = Qt::UserRole + 3;  // a note row's id
    static constexpr int pathRole = Qt::UserRole + 4;  // a file row's absolute path
    static constexpr int textRole = Qt::UserRole + 5;  // a status row's text
    enum class RowKind { section, note, file, status, group, form };

    WorkspaceNotesPane(Workspace* workspace, WorkspaceNotesModel* model, ModelContext* context,
                       const QString& searchText, UIState* ui = nullptr, QWidget* parent = nullptr);
    ~WorkspaceNotesPane() override;

    // The library search field's text, handed in again as it changes.
    void setSearchText(const QString& text);
    // The home folder the bar writes as "~"; the person's own unless a test says otherwise.
    void setHomeFolder(const QString& home);

    Workspace* workspace() const { return workspace_; }
    WorkspaceNotesModel* model() const { return model_; }
    // The workspace's notes folder; none when unset or empty.
    std::optional<QString> folderPath() const;
    // The search text without spaces and tabs around it, lower-cased; empty: no search.
    QString needle() const;
    static QString needleOf(const QString& searchText);
    // The notes the list shows, in order, and the files.
    QList<WorkspaceNote*> visibleNotes() const;
    std::vector<NotesFolderFile> visibleFiles() const;
    // Sorted by display title, letter case ignored, equal titles in their stored order.
    static QList<WorkspaceNote*> sortedNotes(QList<WorkspaceNote*> notes);
    static bool isBlank(const WorkspaceNote& note);
    // Whether a section ("notes", "folder") or group shows expanded.
    bool disclosureIsExpanded(const QString& key) const;
    void setDisclosureExpanded(const QString& key, bool expanded);

    QTreeView* list() const { return view_; }
    QWidget* listColumn() const { return column_; }
    NotesPaneBottomBar* bottomBar() const { return bar_; }
    // What the detail area shows now.
    QWidget* detail() const { return detailContent_.data(); }
    // The texts of the status rows under a section, in order.
    QStringList statusTexts(const QString& section) const;
    // The ids of the note rows and the paths of the file rows, in order.
    QList<QUuid> noteRowIDs() const;
    QStringList fileRowPaths() const;
    QModelIndex sectionIndex(const QString& key) const;
    QModelIndex noteIndex(const QUuid& id) const;
    QModelIndex fileIndex(const QString& path) const;
    // Rebuilds the list now rather than on the next turn.
    void rebuild();

    // The open dialogs; none when not shown.
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    QInputDialog* newFileDialog() const { return newFileDialog_; }
    QInputDialog* renameDialog() const { return renameDialog_; }
    QMessageBox* alert() const { return alerts_.box(); }
    std::optional<QString> actionError() const { return alerts_.text(); }

    // Adds a blank synced note, saves and selects it.
    void addSyncedNote();
    // Lists the notes folder again.
    void rereadNotesFolder(const QString& folderPath);
    // A blank note goes at once; another after the confirmation while the setting asks for one.
    void requestDelete(WorkspaceNote* note);
    void deleteNote(WorkspaceNote* note);
    // Opens the New File dialog with an empty name, and the Rename dialog for a listed file.
    void beginNewFile();
    void beginRename(const NotesFolderFile& file);
    // The dialogs' buttons.
    void createFile(const QString& typed);
    void renameFile(const NotesFolderFile& file, const QString& typed);
    // Shows the pane's one alert with text.
    void setActionError(const QString& text);

    // The notes folder: chosen in a panel (or one of the suggestions), checked for lasting access
    // and stored; shown in the file manager; forgotten.
    void setFolderGrants(FolderGrants grants) { grants_ = std::move(grants); }
    void chooseNotesFolder();
    void useNotesFolder(const QString& folderPath);
    void revealNotesFolder();
    void stopShowingNotesFolder();
    // Moves a file into a folder of the notes folder (its top when none), or to the trash.
    void moveFile(const NotesFolderFile& file, const std::optional<QString>& destination);
    void trashFile(const NotesFolderFile& file);
    // A listed file's menu, owned by parent; none for a path not listed.
    NotesFileMenu* fileMenu(const QString& path, QWidget* parent);
    // The row of a subfolder group, and the paths of its file rows.
    QModelIndex groupIndex(const QString& folder) const;
    QStringList groupFilePaths(const QString& folder) const;
    // The widget a row shows.
    QWidget* rowWidget(const QModelIndex& index) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRebuild();
    void watchNotes();
    void syncSelection();
    void placeDetail();
    void selectionChanged();
    void reportSaveError(const std::optional<StoreError>& error);
    void restartFolderTask();
    void stopFolderTask();
    void folderEvent();
    void settleAndReload();
    void restartSearch();
    void stopSearch();
    void runSearch();
    QStandardItem* addSection(const QString& key, QWidget* header);
    void addStatus(QStandardItem* section, const QString& text, bool progress);
    void showNoteMenu(const QUuid& id, const QPoint& at);
    WorkspaceNote* noteWithID(const QUuid& id) const;

    // The folder panel's answer: the test's panel when one is installed, else the desktop's.
    std::optional<QString> chooseFolder(const FolderPanelRequest& request);
    void buildFolderSection(QStandardItem* section);
    void addFileRow(QStandardItem* parent, const NotesFolderFile& file, const QSet<QString>& dirty);

    QPointer<Workspace> workspace_;
    QPointer<WorkspaceNotesModel> model_;
    ModelContext* context_;
    UIState* ui_;
    QString searchText_;
    QString home_;
    bool shown_ = false;
    FolderGrants grants_;

    QWidget* column_ = nullptr;
    QTreeView* view_ = nullptr;
    QStandardItemModel* items_ = nullptr;
    QWidget* barHolder_ = nullptr;
    NotesPaneBottomBar* bar_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QPointer<QWidget> detailContent_;
    QString detailKey_;
    bool rebuildQueued_ = false;
    bool syncing_ = false;
    bool quietSelection_ = false;
    std::optional<WorkspaceNotesModel::Item> lastSelection_;

    QPointer<WorkspaceNote> pendingDelete_;
    QPointer<QMessageBox> confirmation_;
    QPointer<QInputDialog> newFileDialog_;
    QPointer<QInputDialog> renameDialog_;
    ActionAlert alerts_{this};

    // The folder task: its folder, its watch, the settle timer and whether a reload runs.
    std::optional<QString> folderTaskPath_;
    qint64 folderTask_ = 0;
    std::unique_ptr<FolderChangeStream> stream_;
    QTimer settleTimer_;
    bool reloading_ = false;
    // The content-search task's key: the needle and the listing version it was started for.
    std::optional<std::pair<QString, qint64>> searchKey_;
    QTimer searchTimer_;
};
