/*
 * Holds the open documents in tab order, the active one, a view bridge for each that has one, and
 * the questions waiting for the user. Opening either activates a document already held or adds a
 * new one, loads it and then looks for a recovery draft. Closing goes through requestClose, which
 * asks first when there are unsaved edits, or straight through close. Asynchronous steps continue
 * on the application object's thread; they hold the document strongly and the session weakly, so a
 * session may go away while a load is running.
 */
#include "editor/document/EditorSession.h"

#include "editor/document/LocalDocumentBackend.h"

#include <QCoreApplication>
#include <QPointer>
#include <QPromise>

namespace {

// The path without its last component: "/" when only the root is left, "" without a slash.
QString removingLastPathComponent(const QString& path) {
    // Trailing slashes are skipped first: "/a/b/" is cut to "/a/b", whose last slash is at 2,
    // giving "/a". "/b" gives "/", and "b" gives an empty string.
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
    if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.left(end).lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString();
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Falls back to the whole path, so that tabTitle never compares documents by an empty name.
QString fileNameOf(const DocumentIdentity& identity) {
    const QString last = lastPathComponent(identity.path);
    return last.isEmpty() ? identity.path : last;
}

// saveAll's walk through its list, one save at a time.
struct SaveAllRun {
    // The run keeps its documents alive, so closing a tab midway does not destroy one that is
    // still to be saved.
    QList<std::shared_ptr<EditorDocument>> dirty;
    QList<std::shared_ptr<EditorDocument>> failed;
    QPromise<QList<std::shared_ptr<EditorDocument>>> done;
    qsizetype next = 0;
};

// Each save's continuation calls this again, so no two saves of a run overlap. A failure is noted
// and the walk goes on: if the second of three fails, the third is still tried and the result
// holds just the second.
void saveNext(const std::shared_ptr<SaveAllRun>& run) {
    if (run->next == run->dirty.size()) {
        run->done.addResult(run->failed);
        run->done.finish();
        return;
    }
    // The index moves on before the save starts, so the continuation finds the next document, or
    // the end of the list.
    const std::shared_ptr<EditorDocument> document = run->dirty.at(run->next++);
    document->save(false).then(QCoreApplication::instance(), [run, document](bool saved) {
        if (!saved) run->failed.append(document);
        saveNext(run);
    });
}

}  // namespace

QString documentProviderLabel(DocumentProvider provider) {
    switch (provider) {
    case DocumentProvider::local:
        return QStringLiteral("Local");
    case DocumentProvider::ftp:
        return QStringLiteral("FTP");
    case DocumentProvider::sftp:
        return QStringLiteral("SFTP");
    case DocumentProvider::s3:
        return QStringLiteral("Amazon S3");
    case DocumentProvider::webdav:
        return QStringLiteral("WebDAV");
    case DocumentProvider::smb:
        return QStringLiteral("SMB");
    case DocumentProvider::azureBlob:
        return QStringLiteral("Azure Blob Storage");
    case DocumentProvider::cellValue:
        return QStringLiteral("Value");
    }
    return QString();
}

EditorSession::EditorSession(QObject* parent) : EditorSessionModel(parent) {}

EditorSession::~EditorSession() = default;

std::shared_ptr<EditorDocument> EditorSession::open(std::shared_ptr<const DocumentBackend> backend, qint64 byteSize) {
    if (!backend) return nullptr;
    // Taken before the backend is moved into a new document below.
    const DocumentIdentity identity = backend->identity();
    // Field by field, exactly: no case folding, no path normalisation.
    for (const std::shared_ptr<EditorDocument>& document : documents_) {
        if (document->identity() != identity) continue;
        setActiveDocumentID(document->id());
        (void)document->checkForExternalChange();
        // The tab that is already open wins: the new backend and byteSize are dropped, and the
        // document checks its file for outside changes instead.
        return document;
    }
    auto document = std::make_shared<EditorDocument>(std::move(backend));
    // Added and announced before it becomes active, so whoever reacts to the new active id can
    // already find its document.
    documents_.append(document);
    Q_EMIT documentsChanged();
    setActiveDocumentID(document->id());
    // The document is held until its load ends; the session only weakly.
    const QPointer<EditorSession> session(this);
    // The draft check has to wait for the load, since checkForDraft gives up on a document that is
    // not ready.
    document->open(byteSize, false).then(QCoreApplication::instance(), [session, document] {
        if (session) (void)session->checkForDraft(document);
    });
    return document;
}

std::shared_ptr<EditorDocument> EditorSession::openLocalFile(std::shared_ptr<const LocalDocumentBackend> backend,
                                                             qint64 byteSize) {
    return open(std::move(backend), byteSize);
}

// Closes without asking, even when there are unsaved edits; requestClose is the way in that
// checks. The id is copied first and identifies the document from then on.
void EditorSession::close(const std::shared_ptr<EditorDocument>& document) {
    if (!document) return;
    const QUuid id = document->id();
    document->prepareForClose();
    bridges_.remove(id);
    const auto at = std::find_if(documents_.cbegin(), documents_.cend(),
                                 [&id](const std::shared_ptr<EditorDocument>& d) { return d->id() == id; });
    if (at == documents_.cend()) return;
    const qsizetype index = at - documents_.cbegin();
    documents_.removeAt(index);
    Q_EMIT documentsChanged();
    if (activeDocumentID_ != id) return;
    if (documents_.isEmpty()) return setActiveDocumentID(std::nullopt);
    // The tab that moves into the gap becomes active, or the new last one. In A, B, C, closing B
    // activates C, while closing C gives min(2, 1) = 1 and activates B.
    setActiveDocumentID(documents_.at(qMin(index, documents_.size() - 1))->id());
}

// True only when the document was closed at once. False means either no document or a question now
// waiting in pendingClose, with nothing closed yet.
bool EditorSession::requestClose(const std::shared_ptr<EditorDocument>& document) {
    if (!document) return false;
    if (document->isDirty()) {
        setPendingClose(PendingClose{QUuid::createUuid(), document});
        return false;
    }
    close(document);
    return true;
}

// Discards the recovery drafts as well, so these edits will not be offered again. shutdown differs
// in exactly this: it does not discard them.
void EditorSession::closeAll() {
    for (const std::shared_ptr<EditorDocument>& document : documents_) {
        document->prepareForClose();
        document->discardDraft();
    }
    clearDocuments();
    setPendingBulkClose(std::nullopt);
}

void EditorSession::shutdown() {
    for (const std::shared_ptr<EditorDocument>& document : documents_) document->prepareForClose();
    clearDocuments();
}

void EditorSession::requestCloseAll() { shutdown(); }

// The active id is cleared after the list, and documentsChanged is emitted only when there was
// something to remove.
void EditorSession::clearDocuments() {
    bridges_.clear();
    if (!documents_.isEmpty()) {
        documents_.clear();
        Q_EMIT documentsChanged();
    }
    setActiveDocumentID(std::nullopt);
}

QFuture<QList<std::shared_ptr<EditorDocument>>> EditorSession::saveAll() {
    auto run = std::make_shared<SaveAllRun>();
    // The dirty documents are picked once, up front; one edited after this point is not part of
    // the run.
    for (const std::shared_ptr<EditorDocument>& document : documents_)
        if (document->isDirty()) run->dirty.append(document);
    // Started before saveNext, which finishes the promise right away when nothing is dirty. An
    // empty result means that no save failed.
    run->done.start();
    QFuture<QList<std::shared_ptr<EditorDocument>>> future = run->done.future();
    saveNext(run);
    return future;
}

void EditorSession::checkAllForExternalChanges() {
    for (const std::shared_ptr<EditorDocument>& document : documents_) (void)document->checkForExternalChange();
}

QFuture<void> EditorSession::checkForDraft(const std::shared_ptr<EditorDocument>& document) {
    // A document with edits is skipped, because its text no longer shows what the file holds and
    // the comparison with the draft would mean nothing.
    if (!document || document->loadState().kind != DocumentLoadState::Kind::ready || document->isDirty())
        return QtFuture::makeReadyFuture();
    const QPointer<EditorSession> session(this);
    return EditorDraftStore::shared()
        .load(document->identity())
        .then(QCoreApplication::instance(), [session, document](const std::optional<EditorDraft>& draft) {
            if (!draft || !session) return;
            // Only the text decides: the draft's baseline, encoding and language play no part.
            if (draft->text == document->text()) {
                (void)EditorDraftStore::shared().remove(document->identity());
                return;
            }
            // A new offer replaces one still waiting. Its fresh id tells it apart from an earlier
            // offer for the same document.
            session->setRecoveryOffer(RecoveryOffer{QUuid::createUuid(), document, *draft});
        });
}

QString EditorSession::tabTitle(const EditorDocument& document) const {
    const DocumentIdentity& identity = document.identity();
    const QString name = fileNameOf(identity);
    // Names are compared exactly, and the document itself is left out by address, so a file name
    // used once keeps its plain title.
    const auto sharing =
        std::count_if(documents_.cbegin(), documents_.cend(), [&](const std::shared_ptr<EditorDocument>& d) {
            return d.get() != &document && fileNameOf(d->identity()) == name;
        });
    if (sharing == 0) return document.displayName();
    // With /srv/a/x.conf and /srv/b/x.conf open, the titles start with "a/" and "b/". A file
    // directly under the root has no usable parent and gets its authority or provider label
    // instead.
    const QString parent = lastPathComponent(removingLastPathComponent(identity.path));
    if (!parent.isEmpty() && parent != QLatin1String("/")) return parent + QLatin1Char('/') + document.displayName();
    const QString source = identity.authority.isEmpty() ? documentProviderLabel(identity.provider) : identity.authority;
    return source + QStringLiteral(" -- ") + document.displayName();
}

// The pointer is borrowed from the session's list and is good only while the document is held; use
// sharedDocument to keep it longer.
EditorDocument* EditorSession::document(const QUuid& id) const { return sharedDocument(id).get(); }

std::shared_ptr<EditorDocument> EditorSession::sharedDocument(const QUuid& id) const {
    for (const std::shared_ptr<EditorDocument>& document : documents_)
        if (document->id() == id) return document;
    return nullptr;
}

// Emits only on a real change, so opening a file whose tab is already active sends no signal.
void EditorSession::setActiveDocumentID(const std::optional<QUuid>& id) {
    if (activeDocumentID_ == id) return;
    activeDocumentID_ = id;
    Q_EMIT activeDocumentIDChanged();
}

// Emits on every call without comparing, unlike the setter for the active id; so does
// setRecoveryOffer.
void EditorSession::setPendingClose(std::optional<PendingClose> value) {
    pendingClose_ = std::move(value);
    Q_EMIT pendingCloseChanged();
}

void EditorSession::setRecoveryOffer(std::optional<RecoveryOffer> value) {
    recoveryOffer_ = std::move(value);
    Q_EMIT recoveryOfferChanged();
}

void EditorSession::setClosesTabWhenResolved(bool value) {
    if (closesTabWhenResolved_ == value) return;
    closesTabWhenResolved_ = value;
    Q_EMIT closesTabWhenResolvedChanged();
}

void EditorSession::setPendingBulkClose(const std::optional<PendingBulkClose>& value) {
    pendingBulkClose_ = value;
    Q_EMIT pendingBulkCloseChanged();
}

void EditorSession::setBridge(const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge) {
    // Bridges are kept only for open documents. A late call for a closed one would otherwise leave
    // an entry that close no longer removes.
    if (!document(documentID)) return;
    bridges_.insert(documentID, std::move(bridge));
}

// For an id that is not open, setBridge keeps nothing: the caller still gets a working bridge, but
// the next call makes another.
std::shared_ptr<EditorViewBridge> EditorSession::paneBridge(const QUuid& documentID) {
    std::shared_ptr<EditorViewBridge> kept = bridge(documentID);
    if (kept) return kept;
    auto made = std::make_shared<EditorViewBridge>(documentID);
    setBridge(documentID, made);
    return made;
}

// A snapshot in tab order; later edits do not change it.
QList<EditorDocumentState> EditorSession::documentStates() const {
    QList<EditorDocumentState> states;
    for (const std::shared_ptr<EditorDocument>& document : documents_)
        states.append({documentKey(document->identity()), document->isDirty()});
    return states;
}

#include "moc_EditorSession.cpp"
