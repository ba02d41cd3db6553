/*
 * Presents a shared EditorDocument through the EditorViewDocument interface by forwarding calls to
 * it. The document may be null: reads then give empty, null, false or default values, and writes
 * do nothing. Selection and dirty state live in the document, not here, so they outlast the
 * adapter.
 */
#include "documents/EditorViewDocumentAdapter.h"

#include "documents/EditorFont.h"

EditorViewDocumentAdapter::EditorViewDocumentAdapter(std::shared_ptr<EditorDocument> document, QObject* parent)
    : EditorViewDocument(parent), m_document(std::move(document)) {}

QString EditorViewDocumentAdapter::text() const { return m_document ? m_document->text() : QString(); }

void EditorViewDocumentAdapter::setSelectedRange(TextRange range) {
    if (!m_document) return;
    m_document->selectionLocation = range.location;
    m_document->selectionLength = range.length;
}

// The document keeps ownership of the returned object, so the pointer must not be used after the
// document is gone.
QTextDocument* EditorViewDocumentAdapter::storage() const { return m_document ? m_document->storage() : nullptr; }

DocumentHighlighting* EditorViewDocumentAdapter::highlighting() const {
    return m_document ? &m_document->highlighter() : nullptr;
}

bool EditorViewDocumentAdapter::isDirty() const { return m_document && m_document->isDirty(); }

void EditorViewDocumentAdapter::setDirty(bool dirty) {
    if (m_document) m_document->setDirty(dirty);
}

void EditorViewDocumentAdapter::scheduleDirtyCheck() {
    if (m_document) m_document->scheduleDirtyCheck();
}

void EditorViewDocumentAdapter::scheduleDraftSave() {
    if (m_document) m_document->scheduleDraftSave();
}

bool EditorViewDocumentAdapter::isEditable() const {
    if (!m_document) return false;
    const DocumentCapabilities& capabilities = m_document->capabilities();
    // Being able to save a copy is enough: a source that cannot be written itself is still
    // editable when it supports saving elsewhere.
    return capabilities.canWrite || capabilities.supportsSaveAs;
}

bool EditorViewDocumentAdapter::isReducedFeatureMode() const {
    return m_document && m_document->isReducedFeatureMode();
}

TextRange EditorViewDocumentAdapter::selectedRange() const {
    if (!m_document) return {};
    return {m_document->selectionLocation, m_document->selectionLength};
}

QString EditorViewDocumentAdapter::displayName() const { return m_document ? m_document->displayName() : QString(); }

// The leading :: selects the free function; without it the member would call itself without end.
QFont EditorViewDocumentAdapter::editorFont() const { return ::editorFont(); }
