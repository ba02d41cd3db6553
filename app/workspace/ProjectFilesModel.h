#pragma once

#include "connect/TabModel.h"
#include "editor/document/EditorSession.h"
#include "workspace/ProjectFiles.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FolderChangeStream;

// The state behind one workspace's project files pane: the project folder listed one level at a
// time as folders open, the visible rows, per-folder failures, change watchers while the pane is
// shown, and the name search. Lives on the GUI thread; it only reads the folder.
class ProjectFilesModel : public TabModel {
    Q_OBJECT
public:
    using ListResult = std::variant<std::vector<ProjectFileNode>, ProjectFiles::ListError>;
    // Reads one folder level off the GUI thread; the path is a folder below the root, or the
    // root (followLink true only for it).
    using Lister = std::function<QFuture<ListResult>(const QString& path, bool followLink)>;
    using Searcher = std::function<QFuture<ProjectFiles::SearchResult>(const QString& root, const QString& needle)>;

    struct Row {
        ProjectFileNode node;
        int depth = 0;
        QString id() const { return node.id(); }
        bool operator==(const Row&) const = default;
    };

    explicit ProjectFilesModel(QObject* parent = nullptr);
    // Tests hold listings and walks back with their own.
    ProjectFilesModel(Lister lister, Searcher searcher, QObject* parent = nullptr);
    ~ProjectFilesModel() override;

    const std::optional<QString>& rootPath() const { return rootPath_; }
    // The documents opened from the project folder; made with the model, never replaced.
    EditorSession* session() const { return session_; }
    const std::optional<QString>& selection() const { return selection_; }
    const QMap<QString, QList<ProjectFileNode>>& listings() const { return listings_; }
    const QMap<QString, QString>& failures() const { return failures_; }
    const QSet<QString>& loading() const { return loading_; }
    const QSet<QString>& expanded() const { return expanded_; }
    const QList<ProjectFileNode>& searchResults() const { return searchResults_; }
    bool searchTruncated() const { return searchTruncated_; }
    const std::optional<QString>& searchNeedle() const { return searchNeedle_; }
    bool isSearching() const { return isSearching_; }
    // The folders watched now.
    QSet<QString> watchers() const;
    bool isActive() const { return isActive_; }

    // Shows another project folder: "" and none clear it; the path is made absolute and clean.
    void setRoot(const std::optional<QString>& path);
    // The pane came on screen: watch and read everything again.
    void activate();
    // The pane left the screen: watchers stop, nothing is read on its own.
    void deactivate();
    // Reads the root, then every expanded folder, one after the other; done runs at the end.
    void refresh(bool restartWatchers, std::function<void()> done = {});
    void setExpanded(const ProjectFileNode& node, bool expand);
    // Depth-first rows of the expanded tree from the cached listings.
    QList<Row> rows() const;
    std::optional<ProjectFileNode> node(const QString& path) const;
    // Reads one folder level into listings or failures; done runs when the read ended.
    void load(const QString& path, std::function<void()> done = {});
    // Searches the names below the root; spaces and tabs around the query are ignored.
    void search(const QString& query);
    // The path when it names a file the editor session shows: a regular file (or a link to one)
    // that is an image or is not meant for its default application.
    std::optional<QString> editablePath(const std::optional<QString>& path) const;
    // Selects an entry: clean documents other than it close, and it opens (or is activated) in
    // the session when the editor shows it; otherwise no document is active.
    void select(const std::optional<QString>& path);
    // The open document of the selected file, if any.
    std::shared_ptr<EditorDocument> selectedDocument() const;
    // The paths of the session's documents with unsaved changes.
    QSet<QString> dirtyPaths() const;

    void shutdown() override;

Q_SIGNALS:
    void rootPathChanged();
    void selectionChanged();
    void listingsChanged();
    void failuresChanged();
    void loadingChanged();
    void expandedChanged();
    void searchResultsChanged();
    void searchTruncatedChanged();
    void searchNeedleChanged();
    void isSearchingChanged();
    void watchersChanged();
    void isActiveChanged();

private:
    struct Watch;

    void startWatching();
    void stopWatching();
    void watch(const QString& path);
    void onLookAgain(const QString& path);
    bool isUnderRoot(const QString& path) const;
    void appendRows(const QString& folder, int depth, QList<Row>& out) const;
    void loadInOrder(QStringList paths, std::function<void()> done);

    void setListings(QMap<QString, QList<ProjectFileNode>> value);
    void setFailures(QMap<QString, QString> value);
    void setLoading(QSet<QString> value);
    void setExpandedSet(QSet<QString> value);
    void setSearchResults(QList<ProjectFileNode> value);
    void setSearchTruncated(bool value);
    void setSearchNeedle(std::optional<QString> value);
    void setIsSearching(bool value);
    void setIsActive(bool value);

    Lister lister_;
    Searcher searcher_;
    std::optional<QString> rootPath_;
    std::optional<QString> selection_;
    EditorSession* session_ = nullptr;
    QMap<QString, QList<ProjectFileNode>> listings_;
    QMap<QString, QString> failures_;
    QSet<QString> loading_;
    QSet<QString> expanded_;
    QList<ProjectFileNode> searchResults_;
    bool searchTruncated_ = false;
    std::optional<QString> searchNeedle_;
    bool isSearching_ = false;
    QMap<QString, std::shared_ptr<Watch>> watchers_;
    bool isActive_ = false;
    // Every load of a path gets the next number; only the newest may apply its result.
    QHash<QString, quint64> loadGeneration_;
    quint64 searchGeneration_ = 0;
};
