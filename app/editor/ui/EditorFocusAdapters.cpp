/*
 * Forwards calls made on the shell's focus interfaces to the editor's own document, bridge and
 * session, and passes their change signals back the other way. The document and bridge adapters
 * share ownership of what they wrap, while the session adapter only watches its session and
 * tolerates its end. The session adapter also makes the document adapters and keeps them by
 * document id, so a document has the same adapter from one documents() call to the next.
 */
#include "editor/ui/EditorFocusAdapters.h"

#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/EditorViewBridge.h"

EditorFocusDocumentAdapter::EditorFocusDocumentAdapter(std::shared_ptr<EditorDocument> document, QObject* parent)
    : EditorFocusDocument(parent), m_document(std::move(document)) {
    // Four separate document signals fold into one stateChanged, so a listener reads the getters
    // again to learn what moved.
    if (EditorDocument* d = m_document.get()) {
        for (auto signal : {&EditorDocument::loadStateChanged, &EditorDocument::saveStateChanged,
                            &EditorDocument::isDirtyChanged, &EditorDocument::languageChanged})
            connect(d, signal, this, &EditorFocusDocument::stateChanged);
    }
}

QUuid EditorFocusDocumentAdapter::id() const { return m_document->id(); }
DocumentProvider EditorFocusDocumentAdapter::provider() const { return m_document->identity().provider; }
bool EditorFocusDocumentAdapter::canWrite() const { return m_document->capabilities().canWrite; }
bool EditorFocusDocumentAdapter::isReady() const {
    return m_document->loadState().kind == DocumentLoadState::Kind::ready;
}
bool EditorFocusDocumentAdapter::isSaving() const {
    return m_document->saveState().kind == DocumentSaveState::Kind::saving;
}
bool EditorFocusDocumentAdapter::isDirty() const { return m_document->isDirty(); }
QString EditorFocusDocumentAdapter::language() const { return m_document->language().rawValue(); }
QString EditorFocusDocumentAdapter::displayName() const { return m_document->displayName(); }
void EditorFocusDocumentAdapter::load() { m_document->load(); }
void EditorFocusDocumentAdapter::save(bool overwrite) { m_document->save(overwrite); }
void EditorFocusDocumentAdapter::setLanguage(const QString& language, bool overridden) {
    // A name that SyntaxLanguage doesn't know is ignored, and the document keeps its present
    // language.
    if (const std::optional<SyntaxLanguage> known = SyntaxLanguage::fromRawValue(language))
        m_document->setLanguage(*known, overridden);
}
bool EditorFocusDocumentAdapter::writeCopy(const QString& path) {
    m_document->saveCopy(path);
    return true;
}

// The bridge may be null. The methods below then do nothing, count zero matches and report no
// host.
EditorFocusBridgeAdapter::EditorFocusBridgeAdapter(std::shared_ptr<EditorViewBridge> bridge, QObject* parent)
    : EditorFocusBridge(parent), m_bridge(std::move(bridge)) {
    if (m_bridge) connect(m_bridge.get(), &EditorViewBridge::matchesChanged, this, &EditorFocusBridge::matchesChanged);
}

int EditorFocusBridgeAdapter::matchCount() const { return m_bridge ? int(m_bridge->matches().size()) : 0; }
void EditorFocusBridgeAdapter::showFind(bool replace) {
    if (m_bridge) m_bridge->showFindBar(replace);
}
void EditorFocusBridgeAdapter::findNext() {
    if (m_bridge) m_bridge->findNext();
}
void EditorFocusBridgeAdapter::findPrevious() {
    if (m_bridge) m_bridge->findPrevious();
}
void EditorFocusBridgeAdapter::replaceCurrent() {
    if (m_bridge) m_bridge->replaceCurrent();
}
void EditorFocusBridgeAdapter::replaceAll() {
    if (m_bridge) m_bridge->replaceAll();
}
void EditorFocusBridgeAdapter::shiftRight() {
    if (m_bridge) m_bridge->indentSelection();
}
void EditorFocusBridgeAdapter::shiftLeft() {
    if (m_bridge) m_bridge->outdentSelection();
}
bool EditorFocusBridgeAdapter::hasHost() const { return m_bridge && m_bridge->host(); }
void EditorFocusBridgeAdapter::applyPreferences() {
    if (m_bridge && m_bridge->host()) m_bridge->host()->applyPreferences();
}

EditorFocusSessionAdapter::EditorFocusSessionAdapter(EditorSession* session, QObject* parent)
    : EditorFocusSession(parent), m_session(session) {
    // m_session turns null by itself when the session is destroyed, which is why the methods below
    // test it on each call.
    if (!session) return;
    connect(session, &EditorSession::documentsChanged, this, &EditorFocusSession::documentsChanged);
    connect(session, &EditorSession::activeDocumentIDChanged, this, &EditorFocusSession::activeDocumentIDChanged);
}

// Reconciles the cached adapters with the session's list and returns them in the session's order.
// With A and B cached and the session now holding B and C, B's adapter is reused, C gets a new
// one, and A's is left over in m_documents for deletion.
QList<EditorFocusDocument*> EditorFocusSessionAdapter::documents() const {
    QList<EditorFocusDocument*> out;
    if (!m_session) return out;
    QHash<QUuid, EditorFocusDocumentAdapter*> kept;
    for (const std::shared_ptr<EditorDocument>& document : m_session->documents()) {
        // Taking the entry out, not just reading it, is what leaves only closed documents in
        // m_documents after the loop.
        EditorFocusDocumentAdapter* adapter = m_documents.take(document->id());
        if (!adapter)
            adapter = new EditorFocusDocumentAdapter(document, const_cast<EditorFocusSessionAdapter*>(this));
        kept.insert(document->id(), adapter);
        out.append(adapter);
    }
    // Adapters of closed documents go later, as a caller may still hold the last list.
    for (EditorFocusDocumentAdapter* gone : std::as_const(m_documents)) gone->deleteLater();
    m_documents = kept;
    return out;
}

std::optional<QUuid> EditorFocusSessionAdapter::activeDocumentID() const {
    return m_session ? m_session->activeDocumentID() : std::nullopt;
}

bool EditorFocusSessionAdapter::requestClose(EditorFocusDocument& document) {
    if (!m_session) return false;
    // The interface carries no shared pointer, so the document is found again by its id. One that
    // the session no longer holds gives false.
    const std::shared_ptr<EditorDocument> shared = m_session->sharedDocument(document.id());
    return shared ? m_session->requestClose(shared) : false;
}

void EditorFocusSessionAdapter::saveAll() {
    if (m_session) m_session->saveAll();
}

#include "moc_EditorFocusAdapters.cpp"
