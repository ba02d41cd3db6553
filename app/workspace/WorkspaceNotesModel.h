#pragma once

#include "connect/TabModel.h"
#include "editor/document/EditorSession.h"
#include "workspace/NotesFolder.h"

#include <QFuture>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace NotesFolder {
// Reads one file for the content search: its bytes, or none to pass it over.
using ContentReader = std::function<std::optional<QByteArray>(const QString& path)>;
// Regular files only, no link, no FIFO wait, at most the search's byte limit; a file that grew
// past it since the listing is passed over.
std::optional<QByteArray> readForSearch(const QString& path);
inline constexpr qint64 searchByteLimit = 2'000'000;
// The URL paths of the text files (at most 2,000,000 bytes) whose contents hold the needle,
// ignoring case and diacritics. Stops between files once cancelled says so, with what it found.
QSet<QString> filesContaining(const QString& needle, const std::vector<NotesFolderFile>& files,
                              const std::function<bool()>& cancelled = {}, const ContentReader& read = readForSearch);
}  // namespace NotesFolder

// The state behind one workspace's notes pane: the selection, its own editor session for
// notes-folder files, the last listing of the notes folder, the content search and the
// collapsed groups. It creates files and guards renames and moves against unsaved changes.
// Lives on the GUI thread; listing, search and renames run on workers.
class WorkspaceNotesModel : public WorkspaceNotesTabModel {
    Q_OBJECT
public:
    // The selection: a synced note by id, or a notes-folder file by its absolute path.
    struct Item {
        enum class Kind { note, file };
        Kind kind = Kind::note;
        QUuid note;
        QString path;
        static Item forNote(const QUuid& id) { return {Kind::note, id, {}}; }
        static Item forFile(const QString& path) { return {Kind::file, {}, path}; }
        bool isFile() const { return kind == Kind::file; }
        bool operator==(const Item&) const = default;
    };

    using ListResult = std::variant<NotesFolder::Listing, NotesFolder::Problem>;
    using Lister = std::function<QFuture<ListResult>(const QString& path)>;
    using Searcher = std::function<QFuture<QSet<QString>>(const QString& needle, std::vector<NotesFolderFile> files)>;
    using Operation = std::function<NotesFolder::ActionResult()>;

    // What createFile and relocateFile give back: the file's URL, or why not.
    struct FileOutcome {
        QUrl url;
        bool invalidFileName = false;  // the typed name is not one a new file may have
        std::optional<NotesFolder::ActionResult> failure;
        bool ok() const { return !invalidFileName && !failure; }
        QString errorText() const;
    };
    using Done = std::function<void(const FileOutcome&)>;

    explicit WorkspaceNotesModel(QObject* parent = nullptr);
    // Tests hold listings and searches back with their own.
    WorkspaceNotesModel(Lister lister, Searcher searcher, QObject* parent = nullptr);
    ~WorkspaceNotesModel() override;

    const std::optional<Item>& selection() const { return selection_; }
    EditorSession* editorSession() const { return session_; }
    EditorSessionModel* session() const override { return session_; }
    int listedFileCount() const override { return int(files_.size()); }
    const std::vector<NotesFolderFile>& files() const { return files_; }
    bool truncated() const { return truncated_; }
    const QStringList& skippedFolders() const { return skippedFolders_; }
    qint64 listingVersion() const { return listingVersion_; }
    const QSet<QString>& contentMatches() const { return contentMatches_; }
    const std::optional<QString>& contentMatchNeedle() const { return contentMatchNeedle_; }
    qint64 contentSearchGeneration() const { return contentSearchGeneration_; }
    const std::optional<NotesFolder::Problem>& problem() const { return problem_; }
    const std::optional<QString>& listedFolderPath() const { return listedFolderPath_; }
    bool isLoading() const { return isLoading_; }
    const QSet<QString>& collapsed() const { return collapsed_; }
    void setCollapsed(const QSet<QString>& value);
    qint64 generation() const { return generation_; }

    std::shared_ptr<EditorDocument> selectedDocument() const;
    QSet<QString> dirtyFilePaths() const;
    // Makes item the selection: clean documents other than its file close, and its file opens
    // (or is activated) when the editor shows it; otherwise no document is active.
    void select(const std::optional<Item>& item);
    // Images and files not meant for their default application open in the editor.
    static bool opensInEditor(const QString& path);
    // Lists the folder again, or clears the listing when there is no path. Never fails: a
    // problem is kept in problem(). done runs once this reload's result was applied or dropped.
    void reload(const std::optional<QString>& folderPath, std::function<void()> done = {});
    // Searches the listed text files' contents; blanks alone clear the search.
    void searchContents(const QString& text);
    // Creates an empty file under the typed name (".md" added when it has no extension),
    // relists the folder and selects the file.
    void createFile(const QString& typed, const QString& folderPath, Done done = {});
    // Renames or moves a file with operation, run off the GUI thread; refused while the file has
    // unsaved changes. The folder is relisted after a success.
    void relocateFile(const QUrl& file, const QString& folderPath, Operation operation, Done done = {});

    void shutdown() override;

Q_SIGNALS:
    void selectionChanged();
    void sessionChanged();
    void filesChanged();
    void truncatedChanged();
    void skippedFoldersChanged();
    void listingVersionChanged();
    void contentMatchesChanged();
    void contentMatchNeedleChanged();
    void contentSearchGenerationChanged();
    void problemChanged();
    void listedFolderPathChanged();
    void isLoadingChanged();
    void collapsedChanged();
    void generationChanged();

private:
    void applyListing(const QString& path, const ListResult& result);
    void clearListing();
    void reconcileSelection();
    void setFiles(std::vector<NotesFolderFile> value);
    void setTruncated(bool value);
    void setSkippedFolders(const QStringList& value);
    void bumpListingVersion();
    void setContentMatches(const QSet<QString>& value);
    void setContentMatchNeedle(const std::optional<QString>& value);
    void setProblem(const std::optional<NotesFolder::Problem>& value);
    void setListedFolderPath(const std::optional<QString>& value);
    void setIsLoading(bool value);

    Lister lister_;
    Searcher searcher_;
    EditorSession* session_ = nullptr;
    std::optional<Item> selection_;
    std::vector<NotesFolderFile> files_;
    bool truncated_ = false;
    QStringList skippedFolders_;
    qint64 listingVersion_ = 0;
    QSet<QString> contentMatches_;
    std::optional<QString> contentMatchNeedle_;
    qint64 contentSearchGeneration_ = 0;
    std::optional<NotesFolder::Problem> problem_;
    std::optional<QString> listedFolderPath_;
    bool isLoading_ = false;
    QSet<QString> collapsed_;
    qint64 generation_ = 0;
    QFuture<QSet<QString>> search_;
};
