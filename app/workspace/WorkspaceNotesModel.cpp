#include "workspace/WorkspaceNotesModel.h"

#include "common/SafeFile.h"
#include "editor/document/LocalDocumentBackend.h"
#include "workspace/FileTypes.h"
#include "workspace/ProjectFiles.h"
#include "common/threads/FutureDelivery.h"

#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

#include <cerrno>
#include <utility>

namespace {

WorkspaceNotesModel::Lister notesFolderLister() {
    return [](const QString& path) {
        return QtConcurrent::run([path]() -> WorkspaceNotesModel::ListResult {
            auto result = NotesFolder::list(QUrl::fromLocalFile(path));
            if (auto* listing = std::get_if<NotesFolder::Listing>(&result)) return std::move(*listing);
            return std::get<NotesFolder::Problem>(result);
        });
    };
}

WorkspaceNotesModel::Searcher notesContentSearcher() {
    return [](const QString& needle, std::vector<NotesFolderFile> files) {
        return QtConcurrent::run(
            [](QPromise<QSet<QString>>& promise, const QString& needle, const std::vector<NotesFolderFile>& files) {
                promise.addResult(
                    NotesFolder::filesContaining(needle, files, [&promise] { return promise.isCanceled(); }));
            },
            needle, std::move(files));
    };
}

// White space other than line breaks: spaces of every width and tabs.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmedNeedle(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

}  // namespace

namespace NotesFolder {

std::optional<QByteArray> readForSearch(const QString& path) {
    // read(2) into memory, never a mapping: a file another program truncates while it is read
    // must not take the app down.
    SafeFile::Read read = SafeFile::read(path, searchByteLimit);
    if (!read.ok()) return std::nullopt;
    return std::move(read.bytes);
}

QSet<QString> filesContaining(const QString& needle, const std::vector<NotesFolderFile>& files,
                              const std::function<bool()>& cancelled, const ContentReader& read) {
    QSet<QString> matches;
    const QString trimmed = trimmedNeedle(needle);
    if (trimmed.isEmpty()) return matches;
    const QString key = ProjectFiles::matchKey(trimmed);
    for (const NotesFolderFile& file : files) {
        if (file.kind != NotesFolderFile::Kind::text || file.size > searchByteLimit) continue;
        if (cancelled && cancelled()) break;
        const QString path = file.id();
        const std::optional<QByteArray> bytes = read ? read(path) : readForSearch(path);
        if (!bytes) continue;
        if (ProjectFiles::matchKey(QString::fromUtf8(*bytes)).contains(key)) matches.insert(path);
    }
    return matches;
}

}  // namespace NotesFolder

QString WorkspaceNotesModel::FileOutcome::errorText() const {
    if (invalidFileName)
        return NotesFolder::FileActionError{NotesFolder::FileActionError::Case::invalidName, url.fileName()}
            .description();
    return failure ? failure->errorText() : QString();
}

WorkspaceNotesModel::WorkspaceNotesModel(QObject* parent)
    : WorkspaceNotesModel(notesFolderLister(), notesContentSearcher(), parent) {}

WorkspaceNotesModel::WorkspaceNotesModel(Lister lister, Searcher searcher, QObject* parent)
    : WorkspaceNotesTabModel(parent), lister_(std::move(lister)), searcher_(std::move(searcher)) {
    session_ = new EditorSession(this);
}

WorkspaceNotesModel::~WorkspaceNotesModel() { search_.cancel(); }

void WorkspaceNotesModel::setCollapsed(const QSet<QString>& value) {
    if (value == collapsed_) return;
    collapsed_ = value;
    Q_EMIT collapsedChanged();
}

std::shared_ptr<EditorDocument> WorkspaceNotesModel::selectedDocument() const {
    if (!selection_ || !selection_->isFile()) return nullptr;
    for (const auto& document : session_->documents())
        if (document->identity().path == selection_->path) return document;
    return nullptr;
}

QSet<QString> WorkspaceNotesModel::dirtyFilePaths() const {
    QSet<QString> out;
    for (const auto& document : session_->documents())
        if (document->isDirty()) out.insert(document->identity().path);
    return out;
}

bool WorkspaceNotesModel::opensInEditor(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(path);
    const std::optional<QString> type = ProjectFiles::contentType(url);
    if (type && type->startsWith(QLatin1String("image/"))) return true;
    return !ProjectFiles::opensInDefaultApp(url);
}

void WorkspaceNotesModel::select(const std::optional<Item>& item) {
    if (item != selection_) {
        selection_ = item;
        Q_EMIT selectionChanged();
    }
    const bool isFile = item && item->isFile();
    const QList<std::shared_ptr<EditorDocument>> documents = session_->documents();
    for (const auto& document : documents)
        if (!document->isDirty() && !(isFile && document->identity().path == item->path)) session_->close(document);
    if (!isFile || !opensInEditor(item->path)) {
        session_->setActiveDocumentID(std::nullopt);
        return;
    }
    qint64 size = -1;
    for (const NotesFolderFile& file : files_)
        if (file.id() == item->path) size = file.size;
    session_->openLocalFile(std::make_shared<const LocalDocumentBackend>(QUrl::fromLocalFile(item->path)), size);
}

void WorkspaceNotesModel::reload(const std::optional<QString>& folderPath, std::function<void()> done) {
    const qint64 token = ++generation_;
    Q_EMIT generationChanged();
    if (!folderPath || folderPath->isEmpty()) {
        clearListing();
        if (done) done();
        return;
    }
    const QString path = *folderPath;
    if (listedFolderPath_ != path) {
        // Another folder's files never show while this one loads.
        setFiles({});
        setProblem(std::nullopt);
    }
    setIsLoading(true);
    const QPointer<WorkspaceNotesModel> self(this);
    deliverFuture(lister_(path), this, [self, token, path, done = std::move(done)](std::optional<ListResult> result) {
        if (!self) return;
        if (self->generation_ == token) {
            self->applyListing(path,
                               result ? *result
                                      : ListResult(NotesFolder::Problem{NotesFolder::Problem::Case::unreadable,
                                                                        QStringLiteral("the listing was cancelled")}));
        }
        if (done) done();
    });
}

void WorkspaceNotesModel::applyListing(const QString& path, const ListResult& result) {
    setIsLoading(false);
    setListedFolderPath(path);
    if (const auto* listing = std::get_if<NotesFolder::Listing>(&result)) {
        setFiles(listing->files);
        setTruncated(listing->truncated);
        setSkippedFolders(listing->skippedFolders);
        setProblem(std::nullopt);
    } else {
        setFiles({});
        setTruncated(false);
        setSkippedFolders({});
        setProblem(std::get<NotesFolder::Problem>(result));
    }
    bumpListingVersion();
    reconcileSelection();
}

void WorkspaceNotesModel::clearListing() {
    setFiles({});
    setTruncated(false);
    setSkippedFolders({});
    bumpListingVersion();
    setProblem(std::nullopt);
    setListedFolderPath(std::nullopt);
    reconcileSelection();
}

void WorkspaceNotesModel::reconcileSelection() {
    if (!selection_ || !selection_->isFile()) return;
    const QString path = selection_->path;
    for (const NotesFolderFile& file : files_)
        if (file.id() == path) return;
    // Edits of a file that vanished can still be saved or thrown away.
    if (dirtyFilePaths().contains(path)) return;
    select(std::nullopt);
}

void WorkspaceNotesModel::searchContents(const QString& text) {
    const qint64 token = ++contentSearchGeneration_;
    Q_EMIT contentSearchGenerationChanged();
    // An older search's answer would be dropped anyway.
    search_.cancel();
    const QString needle = trimmedNeedle(text);
    if (needle.isEmpty()) {
        search_ = {};
        setContentMatches({});
        setContentMatchNeedle(std::nullopt);
        return;
    }
    search_ = searcher_(needle, files_);
    const QPointer<WorkspaceNotesModel> self(this);
    deliverFuture(search_, this, [self, token, needle](std::optional<QSet<QString>> matches) {
        if (!self || !matches || self->contentSearchGeneration_ != token) return;
        self->setContentMatches(*matches);
        self->setContentMatchNeedle(needle.toLower());
    });
}

void WorkspaceNotesModel::createFile(const QString& typed, const QString& folderPath, Done done) {
    const std::optional<QString> name = NotesFolder::newFileName(typed);
    if (!name) {
        FileOutcome outcome;
        outcome.invalidFileName = true;
        outcome.url = QUrl::fromLocalFile(folderPath + QLatin1Char('/') + typed);
        if (done) done(outcome);
        return;
    }
    // A single empty file: written here, on the GUI thread.
    const NotesFolder::ActionResult created = NotesFolder::createFile(*name, QUrl::fromLocalFile(folderPath));
    if (!created.ok()) {
        if (done) done(FileOutcome{{}, false, created});
        return;
    }
    const QPointer<WorkspaceNotesModel> self(this);
    reload(folderPath, [self, url = created.url, done = std::move(done)] {
        if (self) self->select(Item::forFile(url.toLocalFile()));
        if (done) done(FileOutcome{url, false, std::nullopt});
    });
}

void WorkspaceNotesModel::relocateFile(const QUrl& file, const QString& folderPath, Operation operation, Done done) {
    const QString path = file.toLocalFile();
    if (dirtyFilePaths().contains(path)) {
        NotesFolder::ActionResult refused;
        refused.url = file;
        refused.refusal =
            NotesFolder::FileActionError{NotesFolder::FileActionError::Case::unsavedChanges, file.fileName()};
        if (done) done(FileOutcome{{}, false, refused});
        return;
    }
    const bool wasSelected = selection_ == Item::forFile(path);
    // Its clean document closes before the file moves.
    if (wasSelected) select(std::nullopt);
    const QPointer<WorkspaceNotesModel> self(this);
    deliverFuture(
        QtConcurrent::run(std::move(operation)), this,
        [self, path, folderPath, wasSelected, done = std::move(done)](std::optional<NotesFolder::ActionResult> result) {
            if (!self) return;
            if (!result || !result->ok()) {
                if (wasSelected) self->select(Item::forFile(path));
                NotesFolder::ActionResult failed = result.value_or(NotesFolder::ActionResult{});
                if (!result) failed.systemError = ECANCELED;
                if (done) done(FileOutcome{{}, false, failed});
                return;
            }
            const QUrl moved = result->url;
            self->reload(folderPath, [self, moved, wasSelected, done] {
                if (self && wasSelected) self->select(Item::forFile(moved.toLocalFile()));
                if (done) done(FileOutcome{moved, false, std::nullopt});
            });
        });
}

void WorkspaceNotesModel::shutdown() {
    search_.cancel();
    session_->shutdown();
}

void WorkspaceNotesModel::setFiles(std::vector<NotesFolderFile> value) {
    if (value == files_) return;
    files_ = std::move(value);
    Q_EMIT filesChanged();
}

void WorkspaceNotesModel::setTruncated(bool value) {
    if (value == truncated_) return;
    truncated_ = value;
    Q_EMIT truncatedChanged();
}

void WorkspaceNotesModel::setSkippedFolders(const QStringList& value) {
    if (value == skippedFolders_) return;
    skippedFolders_ = value;
    Q_EMIT skippedFoldersChanged();
}

void WorkspaceNotesModel::bumpListingVersion() {
    ++listingVersion_;
    Q_EMIT listingVersionChanged();
}

void WorkspaceNotesModel::setContentMatches(const QSet<QString>& value) {
    if (value == contentMatches_) return;
    contentMatches_ = value;
    Q_EMIT contentMatchesChanged();
}

void WorkspaceNotesModel::setContentMatchNeedle(const std::optional<QString>& value) {
    if (value == contentMatchNeedle_) return;
    contentMatchNeedle_ = value;
    Q_EMIT contentMatchNeedleChanged();
}

void WorkspaceNotesModel::setProblem(const std::optional<NotesFolder::Problem>& value) {
    if (value == problem_) return;
    problem_ = value;
    Q_EMIT problemChanged();
}

void WorkspaceNotesModel::setListedFolderPath(const std::optional<QString>& value) {
    if (value == listedFolderPath_) return;
    listedFolderPath_ = value;
    Q_EMIT listedFolderPathChanged();
}

void WorkspaceNotesModel::setIsLoading(bool value) {
    if (value == isLoading_) return;
    isLoading_ = value;
    Q_EMIT isLoadingChanged();
}

#include "moc_WorkspaceNotesModel.cpp"
