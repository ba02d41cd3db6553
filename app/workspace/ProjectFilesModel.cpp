/*
 * Holds the state of a project file tree: the root, listings and failures by folder path, expanded
 * folders, search results and the selection. Folder loads and searches run as futures whose
 * results come back on the model's thread, where generation numbers decide whether a result still
 * counts. While the model is active, the root and expanded folders are watched, and a change
 * signal leads to a reload of that folder. Selecting a file opens it in the editor session if it
 * can be edited. The setters at the end emit a signal only when the value differs.
 */
#include "workspace/ProjectFilesModel.h"

#include "common/SafeFile.h"
#include "editor/document/LocalDocumentBackend.h"
#include "workspace/FileTypes.h"
#include "workspace/FolderWatcher.h"
#include "common/threads/FutureDelivery.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <utility>

#include <sys/stat.h>

// Shared by the watcher map; a running reload holds it weakly and so can tell whether the folder
// is still watched by this same entry.
struct ProjectFilesModel::Watch {
    std::unique_ptr<FolderChangeStream> stream;
    bool reloading = false;
};

namespace {

// Moves the blocking listing to the global thread pool. Path and flag are captured by value
// because the task outlives this call.
ProjectFilesModel::Lister defaultLister() {
    return [](const QString& path, bool followLink) {
        return QtConcurrent::run(
            [path, followLink] { return ProjectFiles::list(QUrl::fromLocalFile(path), followLink); });
    };
}

// Passes no cancel flag: a search that has been replaced walks on to its end, and its result is
// dropped by the generation test in search().
ProjectFilesModel::Searcher defaultSearcher() {
    return [](const QString& root, const QString& needle) {
        return QtConcurrent::run([root, needle] { return ProjectFiles::search(QUrl::fromLocalFile(root), needle); });
    };
}

// Runs apply on the receiver's thread once the future ends with a value; nothing runs without
// one or after the receiver is gone.
template <typename T, typename Apply>
void whenFinished(QObject* receiver, QFuture<T> future, Apply apply) {
    deliverFuture(std::move(future), receiver, [apply = std::move(apply)](std::optional<T> value) mutable {
        if (value) apply(*value);
    });
}

// Spaces and tabs only: a line break in the query is kept.
QString trimmedQuery(const QString& query) {
    // With a query of space, tab, "ab c", line break, space, the result is "ab c" and the line
    // break. A query of blanks alone moves start up to end and gives an empty string.
    qsizetype start = 0;
    qsizetype end = query.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(query[start])) ++start;
    while (end > start && blank(query[end - 1])) --end;
    return query.mid(start, end - start);
}

}  // namespace

ProjectFilesModel::ProjectFilesModel(QObject* parent) : ProjectFilesModel(defaultLister(), defaultSearcher(), parent) {}

// Lister and searcher are passed in, so the model itself depends only on the futures they return.
ProjectFilesModel::ProjectFilesModel(Lister lister, Searcher searcher, QObject* parent)
    : TabModel(parent), lister_(std::move(lister)), searcher_(std::move(searcher)) {
    session_ = new EditorSession(this);
}

ProjectFilesModel::~ProjectFilesModel() = default;

QSet<QString> ProjectFilesModel::watchers() const {
    QSet<QString> out;
    for (auto it = watchers_.cbegin(); it != watchers_.cend(); ++it) out.insert(it.key());
    return out;
}

// Switches the whole model to another folder; none or an empty path clears it. A relative path is
// resolved against the current directory, so with "/home" current, "x/../notes" becomes
// "/home/notes". Setting the root it already has does nothing, not even a reload.
void ProjectFilesModel::setRoot(const std::optional<QString>& path) {
    std::optional<QString> normalized;
    if (path && !path->isEmpty()) normalized = QDir::cleanPath(QDir::current().absoluteFilePath(*path));
    if (normalized == rootPath_) return;
    stopWatching();
    // Set before the state is cleared and loaded, since load() and isUnderRoot() judge by it.
    // After a change from "/p" to "/p/sub", a late listing of "/p/other" is thrown away.
    rootPath_ = normalized;
    Q_EMIT rootPathChanged();
    setListings({});
    setFailures({});
    setLoading({});
    setExpandedSet({});
    setSearchResults({});
    setSearchNeedle(std::nullopt);
    // Closes the unmodified documents of the old root; those with unsaved changes stay open in the
    // session.
    select(std::nullopt);
    // A walk of the old root applies nothing, so nothing else would end the spinner.
    ++searchGeneration_;
    setIsSearching(false);
    if (!rootPath_) return;
    load(*rootPath_);
    if (isActive_) startWatching();
}

// Watching starts before the refresh, so that a change made while the folders are being listed is
// not lost between the two. The streams are new here, hence no restart.
void ProjectFilesModel::activate() {
    setIsActive(true);
    startWatching();
    refresh(false);
}

// Listings, expansion and selection stay for the next activation, and loads already running still
// apply.
void ProjectFilesModel::deactivate() {
    setIsActive(false);
    stopWatching();
}

// Reloads the root, then the expanded folders one after another, and calls done after the last.
// Without a root done runs at once; if the model is destroyed meanwhile it does not run.
void ProjectFilesModel::refresh(bool restartWatchers, std::function<void()> done) {
    if (!rootPath_) {
        if (done) done();
        return;
    }
    if (restartWatchers && isActive_) {
        // watch() leaves a folder that already has a stream alone, so the old streams must go
        // first.
        stopWatching();
        startWatching();
    }
    const QString root = *rootPath_;
    const QPointer<ProjectFilesModel> self(this);
    load(root, [self, done = std::move(done)]() mutable {
        if (!self) return;
        // Read only after the root has been listed, so folders expanded in the meantime are
        // included.
        const QSet<QString> expanded = self->expanded_;
        self->loadInOrder(QStringList(expanded.cbegin(), expanded.cend()), std::move(done));
    });
}

// Keeps one listing of the chain in flight: with folders a and b it loads a, calls itself with b,
// then with an empty list, which runs done. A folder that fails does not break the chain, as
// load() calls back in that case too.
void ProjectFilesModel::loadInOrder(QStringList paths, std::function<void()> done) {
    if (paths.isEmpty()) {
        if (done) done();
        return;
    }
    const QString next = paths.takeFirst();
    const QPointer<ProjectFilesModel> self(this);
    load(next, [self, paths = std::move(paths), done = std::move(done)]() mutable {
        if (self) self->loadInOrder(std::move(paths), std::move(done));
    });
}

// Collapsing keeps the folder's listing and the expanded state of folders below it, so expanding
// it again brings back the same subtree. Only this folder's own watcher is dropped.
void ProjectFilesModel::setExpanded(const ProjectFileNode& node, bool expand) {
    if (!node.isFolder) return;
    const QString path = node.id();
    if (!expand) {
        QSet<QString> next = expanded_;
        next.remove(path);
        setExpandedSet(std::move(next));
        if (watchers_.remove(path)) Q_EMIT watchersChanged();
        return;
    }
    QSet<QString> next = expanded_;
    next.insert(path);
    setExpandedSet(std::move(next));
    // A folder whose listing failed has an empty listing stored and counts as listed here; a
    // refresh is what tries it again.
    if (!listings_.contains(path)) load(path);
    if (isActive_) watch(path);
}

QList<ProjectFilesModel::Row> ProjectFilesModel::rows() const {
    QList<Row> out;
    if (rootPath_) appendRows(*rootPath_, 0, out);
    return out;
}

// Parents come directly before their children. If the root holds an expanded folder a with file x,
// and a file b, the rows are a at 0, x at 1, b at 0. An expanded folder without a listing yet adds
// nothing below itself.
void ProjectFilesModel::appendRows(const QString& folder, int depth, QList<Row>& out) const {
    const auto listing = listings_.constFind(folder);
    if (listing == listings_.cend()) return;
    for (const ProjectFileNode& node : *listing) {
        out.append(Row{node, depth});
        if (node.isFolder && expanded_.contains(node.id())) appendRows(node.id(), depth + 1, out);
    }
}

// Search results are looked at as well because a match may lie in a folder that was never
// expanded. They come first, so their values win when a path is in both.
std::optional<ProjectFileNode> ProjectFilesModel::node(const QString& path) const {
    for (const ProjectFileNode& node : searchResults_)
        if (node.id() == path) return node;
    for (const auto& listing : listings_)
        for (const ProjectFileNode& node : listing)
            if (node.id() == path) return node;
    return std::nullopt;
}

bool ProjectFilesModel::isUnderRoot(const QString& path) const {
    if (!rootPath_) return false;
    if (path == *rootPath_) return true;
    // The slash keeps "/p/notes-old" from counting as part of "/p/notes". The test is on text
    // alone and resolves no links, so both paths must be clean.
    const QString prefix = rootPath_->endsWith(QLatin1Char('/')) ? *rootPath_ : *rootPath_ + QLatin1Char('/');
    return path.startsWith(prefix);
}

// Lists one folder in the background and stores the outcome. Several loads of one folder may
// overlap: the first gets number 1, the second 2, and whichever ends first, only number 2 is
// stored and clears the loading mark.
void ProjectFilesModel::load(const QString& path, std::function<void()> done) {
    const quint64 generation = ++loadGeneration_[path];
    // The setters compare the new value with the member, so changes are made on a copy; editing
    // the member in place would leave nothing to compare and no signal.
    QSet<QString> nowLoading = loading_;
    nowLoading.insert(path);
    setLoading(std::move(nowLoading));
    // Only the root may be reached through a link: a folder below it that became one is refused.
    const bool followLink = rootPath_ && path == *rootPath_;
    whenFinished(this, lister_(path, followLink),
                 [this, path, generation, done = std::move(done)](const ListResult& result) {
                     // A newer load of the folder ran meanwhile: its result, not this older one, stands.
                     if (loadGeneration_.value(path) == generation) {
                         QSet<QString> nowLoading = loading_;
                         nowLoading.remove(path);
                         setLoading(std::move(nowLoading));
                         // The root may have changed while the listing ran.
                         if (isUnderRoot(path)) {
                             QMap<QString, QList<ProjectFileNode>> listings = listings_;
                             QMap<QString, QString> failures = failures_;
                             if (const auto* error = std::get_if<ProjectFiles::ListError>(&result)) {
                                 // An unreadable folder gets an empty listing beside its message,
                                 // which removes any rows from an earlier success.
                                 listings.insert(path, {});
                                 failures.insert(path, error->text);
                             } else {
                                 const auto& nodes = std::get<std::vector<ProjectFileNode>>(result);
                                 listings.insert(path, QList<ProjectFileNode>(nodes.cbegin(), nodes.cend()));
                                 failures.remove(path);
                             }
                             setListings(std::move(listings));
                             setFailures(std::move(failures));
                         }
                     }
                     // Runs for an outdated result too; otherwise a refresh chain or a watcher's
                     // reload waiting on this load would never go on.
                     if (done) done();
                 });
}

void ProjectFilesModel::search(const QString& query) {
    // Raised even for an empty query, so that clearing the search also discards a walk still
    // running.
    const quint64 generation = ++searchGeneration_;
    const QString needle = trimmedQuery(query);
    if (needle.isEmpty() || !rootPath_) {
        setSearchNeedle(std::nullopt);
        setSearchResults({});
        setSearchTruncated(false);
        setIsSearching(false);
        return;
    }
    const QString root = *rootPath_;
    // The previous results and needle stay in place until the new ones arrive.
    setIsSearching(true);
    whenFinished(this, searcher_(root, needle),
                 [this, generation, root, needle](const ProjectFiles::SearchResult& found) {
                     // Returns without ending the busy state, which by now belongs to whatever
                     // raised the generation.
                     if (generation != searchGeneration_) return;  // a newer query or root took its place
                     if (!rootPath_ || *rootPath_ != root) return;
                     setSearchResults(QList<ProjectFileNode>(found.matches.cbegin(), found.matches.cend()));
                     setSearchTruncated(found.truncated);
                     // Set after the results, so a listener told of a new needle already finds the
                     // matches for it.
                     setSearchNeedle(needle);
                     setIsSearching(false);
                 });
}

// Returns the path itself if the editor session may open it. It must be an entry the model knows,
// from a listing or a search, and not a folder.
std::optional<QString> ProjectFilesModel::editablePath(const std::optional<QString>& path) const {
    if (!path) return std::nullopt;
    const std::optional<ProjectFileNode> found = node(*path);
    if (!found || found->isFolder) return std::nullopt;
    // A FIFO, socket or device would hold whoever reads it; stat never opens it.
    struct stat st {};
    // stat follows links, unlike the listing, so a link is judged by its target: one that leads to
    // a folder or to nothing gives none.
    if (::stat(QFile::encodeName(*path).constData(), &st) != 0 || SafeFile::kindOf(st) != SafeFile::Kind::regular)
        return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(*path);
    const std::optional<QString> type = ProjectFiles::contentType(url);
    // Asked before the default application test, so an image is accepted whatever that test would
    // say.
    if (type && type->startsWith(QLatin1String("image/"))) return path;
    if (!ProjectFiles::opensInDefaultApp(url)) return path;
    return std::nullopt;
}

// Records the selection even for a path that cannot be edited, then brings the session in line
// with it. Selecting the same path again sends no signal but still goes through the documents.
void ProjectFilesModel::select(const std::optional<QString>& path) {
    if (path != selection_) {
        selection_ = path;
        Q_EMIT selectionChanged();
    }
    const std::optional<QString> editable = editablePath(path);
    // A list of its own, so closing documents does not disturb the loop. Documents with unsaved
    // changes stay open whatever is selected; unmodified ones close unless they are the file being
    // selected.
    const QList<std::shared_ptr<EditorDocument>> documents = session_->documents();
    for (const auto& document : documents)
        if (!document->isDirty() && (!editable || document->identity().path != *editable)) session_->close(document);
    if (!editable) {
        session_->setActiveDocumentID(std::nullopt);
        return;
    }
    // The size comes from the last listing or search and may be -1 for unknown.
    const std::optional<ProjectFileNode> found = node(*editable);
    session_->openLocalFile(std::make_shared<const LocalDocumentBackend>(QUrl::fromLocalFile(*editable)),
                            found ? found->size : -1);
}

// Null when nothing is selected or when the session has no document for the selected path, as with
// a folder.
std::shared_ptr<EditorDocument> ProjectFilesModel::selectedDocument() const {
    if (!selection_) return nullptr;
    for (const auto& document : session_->documents())
        if (document->identity().path == *selection_) return document;
    return nullptr;
}

// Covers documents that are no longer selected, since select() leaves modified ones open.
QSet<QString> ProjectFilesModel::dirtyPaths() const {
    QSet<QString> out;
    for (const auto& document : session_->documents())
        if (document->isDirty()) out.insert(document->identity().path);
    return out;
}

void ProjectFilesModel::shutdown() {
    // Cleared first, so an expansion from now on starts no new watcher.
    setIsActive(false);
    stopWatching();
}

// May be called repeatedly: watch() returns early for a folder that already has a stream.
void ProjectFilesModel::startWatching() {
    if (rootPath_) watch(*rootPath_);
    for (const QString& path : expanded_) watch(path);
}

// Sends one signal for the whole set. A reload still running finds its weak reference empty and
// asks for no further one.
void ProjectFilesModel::stopWatching() {
    if (watchers_.isEmpty()) return;
    watchers_.clear();
    Q_EMIT watchersChanged();
}

void ProjectFilesModel::watch(const QString& path) {
    if (watchers_.contains(path)) return;
    auto entry = std::make_shared<Watch>();
    entry->stream = watchFolderChanges(path);
    FolderChangeStream* stream = entry->stream.get();
    connect(stream, &FolderChangeStream::lookAgain, this, [this, path] { onLookAgain(path); });
    // A stream that ends on its own gives its place up, so a later expansion or refresh may
    // watch the folder again; a cancelled one is gone before it could say so.
    connect(stream, &FolderChangeStream::finished, this, [this, path, stream] {
        const auto it = watchers_.constFind(path);
        // The folder may have been unwatched and watched again since; removing by path alone would
        // then drop the newer stream.
        if (it != watchers_.cend() && (*it)->stream.get() == stream) {
            watchers_.remove(path);
            Q_EMIT watchersChanged();
        }
    });
    watchers_.insert(path, entry);
    Q_EMIT watchersChanged();
}

void ProjectFilesModel::onLookAgain(const QString& path) {
    const auto it = watchers_.constFind(path);
    if (it == watchers_.cend()) return;
    // Holds the entry for the rest of this call, even if a listener to the signals sent by load()
    // removes the watcher.
    const std::shared_ptr<Watch> entry = *it;
    // While a reload runs the signal is not taken, so it stays pending for the check at the end. A
    // first change starts a load; a second and third during it together lead to one more load.
    if (entry->reloading || !entry->stream->take()) return;
    entry->reloading = true;
    const std::weak_ptr<Watch> weak = entry;
    // One reload at a time per folder: changes during it leave one pending signal for the next.
    load(path, [this, weak, path] {
        const std::shared_ptr<Watch> held = weak.lock();
        if (!held) return;
        held->reloading = false;
        if (held->stream->hasPending()) onLookAgain(path);
    });
}

// Nodes compare by URL, kind, size and date, so a reload that finds the folder as it was sends no
// signal, while a file that grew does.
void ProjectFilesModel::setListings(QMap<QString, QList<ProjectFileNode>> value) {
    if (value == listings_) return;
    listings_ = std::move(value);
    Q_EMIT listingsChanged();
}

// A folder has an entry here while its latest applied listing is a failure; the next success
// removes it.
void ProjectFilesModel::setFailures(QMap<QString, QString> value) {
    if (value == failures_) return;
    failures_ = std::move(value);
    Q_EMIT failuresChanged();
}

// Holds the folders with a load under way; overlapping loads of one folder share a single entry.
void ProjectFilesModel::setLoading(QSet<QString> value) {
    if (value == loading_) return;
    loading_ = std::move(value);
    Q_EMIT loadingChanged();
}

void ProjectFilesModel::setExpandedSet(QSet<QString> value) {
    if (value == expanded_) return;
    expanded_ = std::move(value);
    Q_EMIT expandedChanged();
}

void ProjectFilesModel::setSearchResults(QList<ProjectFileNode> value) {
    if (value == searchResults_) return;
    searchResults_ = std::move(value);
    Q_EMIT searchResultsChanged();
}

void ProjectFilesModel::setSearchTruncated(bool value) {
    if (value == searchTruncated_) return;
    searchTruncated_ = value;
    Q_EMIT searchTruncatedChanged();
}

// None means that no search is in effect, which differs from a needle whose search found nothing.
void ProjectFilesModel::setSearchNeedle(std::optional<QString> value) {
    if (value == searchNeedle_) return;
    searchNeedle_ = std::move(value);
    Q_EMIT searchNeedleChanged();
}

void ProjectFilesModel::setIsSearching(bool value) {
    if (value == isSearching_) return;
    isSearching_ = value;
    Q_EMIT isSearchingChanged();
}

// Changes the flag and nothing else; callers start or stop the watchers themselves.
void ProjectFilesModel::setIsActive(bool value) {
    if (value == isActive_) return;
    isActive_ = value;
    Q_EMIT isActiveChanged();
}

#include "moc_ProjectFilesModel.cpp"
