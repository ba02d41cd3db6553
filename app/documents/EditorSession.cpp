/*
 * Keeps the list of open documents of a session, loads their bytes asynchronously and signals when
 * each load ends. Opening goes through open, which reuses an entry with an equal identity or
 * appends one, makes it active and starts load. Loads are matched to entries by document id and a
 * per-document serial, so results that arrive late or after closing are discarded.
 */
#include "documents/EditorSession.h"

#include <QFutureWatcher>
#include <QPointer>

EditorSession::EditorSession(QObject* parent) : EditorSessionModel(parent) {}

void EditorSession::setBridge(const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge) {
    // A bridge for an id that is not open is ignored, so bridges_ gains no entries for closed
    // documents.
    if (!document(documentID)) return;
    bridges_.insert(documentID, std::move(bridge));
}

QList<EditorDocumentState> EditorSession::documentStates() const {
    QList<EditorDocumentState> states;
    for (const OpenEditorDocument& document : documents_) {
        states.append({documentKey(document.identity), false});
    }
    return states;
}

void EditorSession::requestCloseAll() {
    bridges_.clear();
    // Dropping the serials also cancels pending results: a load still running carries serial 1 or
    // more, while the lookup now returns 0.
    loadSerials_.clear();
    if (!documents_.isEmpty()) {
        documents_.clear();
        Q_EMIT documentsChanged();
    }
    if (activeDocumentID_) {
        activeDocumentID_.reset();
        Q_EMIT activeDocumentIDChanged();
    }
}

QUuid EditorSession::open(std::shared_ptr<const DocumentBackend> backend) {
    if (!backend) return {};
    const DocumentIdentity identity = backend->identity();
    for (OpenEditorDocument& document : documents_) {
        if (document.identity == identity) {
            // Opened again: the source may hold newer bytes (a cell value after an edit), so it
            // replaces the old one and the document is read again.
            const QUuid id = document.id;
            document.backend = std::move(backend);
            setActiveDocumentID(id);
            load(id);
            return id;
        }
    }
    OpenEditorDocument document;
    document.id = QUuid::createUuid();
    document.backend = std::move(backend);
    document.identity = identity;
    documents_.append(document);
    Q_EMIT documentsChanged();
    setActiveDocumentID(document.id);
    load(document.id);
    return document.id;
}

// The pointer refers into documents_ and holds only until the list is next changed; null means the
// id is not open.
const OpenEditorDocument* EditorSession::document(const QUuid& id) const {
    for (const OpenEditorDocument& document : documents_)
        if (document.id == id) return &document;
    return nullptr;
}

void EditorSession::setActiveDocumentID(const QUuid& id) {
    if (activeDocumentID_ == id) return;
    activeDocumentID_ = id;
    Q_EMIT activeDocumentIDChanged();
}

void EditorSession::load(const QUuid& id) {
    const OpenEditorDocument* document = this->document(id);
    if (!document) return;
    // Only the latest load of a document lands: an earlier one ending late is dropped.
    const quint64 serial = ++loadSerials_[id];
    auto* watcher = new QFutureWatcher<DocumentBackend::LoadResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id, serial] {
        watcher->deleteLater();
        if (loadSerials_.value(id) != serial) return;
        const QFuture<DocumentBackend::LoadResult> future = watcher->future();
        // A load that was cancelled or gave no result leaves the earlier bytes or error in place
        // and emits no documentLoaded. Asking such a future for its result would not be valid.
        if (future.isCanceled() || future.resultCount() == 0) return;
        const DocumentBackend::LoadResult outcome = future.result();
        // The entry is looked up again by id, because the list may have changed while the load
        // ran.
        for (OpenEditorDocument& document : documents_) {
            if (document.id != id) continue;
            if (const auto* loaded = std::get_if<LoadedDocument>(&outcome)) {
                // Bytes and error exclude each other: setting one clears the other, so a reload
                // that fails also removes the old bytes.
                document.loadedData = loaded->data;
                document.loadError.reset();
            } else {
                document.loadedData.reset();
                document.loadError = std::get<DocumentError>(outcome);
            }
            Q_EMIT documentLoaded(id);
            return;
        }
    });
    // Set after the connection is made, so that the finished signal of a future that is already
    // complete is not missed.
    watcher->setFuture(document->backend->load());
}
