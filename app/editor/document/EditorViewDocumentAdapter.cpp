/*
 * Answers an editor view's questions about text, positions and state from the shared document, and
 * passes selection, dirty state and draft requests back to it. Nothing is cached here, so the
 * document stays the single source. A null document is allowed: reads then give empty or default
 * values and writes do nothing.
 */
#include "editor/document/EditorViewDocumentAdapter.h"

#include "editor/document/EditorFont.h"
#include "editor/TextLineIndex.h"

#include <QTextBlock>

#include <algorithm>

EditorViewDocumentAdapter::EditorViewDocumentAdapter(std::shared_ptr<EditorDocument> document, QObject* parent)
    : EditorViewDocument(parent), m_document(std::move(document)) {}

QString EditorViewDocumentAdapter::text() const { return m_document ? m_document->text() : QString(); }

qsizetype EditorViewDocumentAdapter::lineCount() const {
    TextLineIndex* index = m_document ? TextLineIndex::of(m_document->storage()) : nullptr;
    // Without a document or an index the answer is 1, as even an empty text has one line.
    return index ? index->lineCount() : 1;
}

EditorTextOperations::LineColumn EditorViewDocumentAdapter::lineAndColumn(qsizetype location) const {
    QTextDocument* storage = m_document ? m_document->storage() : nullptr;
    if (!storage) return {};
    // Blocks are the line-feed lines: the text has a line feed exactly where a block ends.
    const qsizetype length = std::max(storage->characterCount() - 1, 0);
    // The count above includes the last block's end, hence the 1 taken off: in "ab\ncd" a location
    // of 9 becomes 5.
    const qsizetype at = std::clamp<qsizetype>(location, 0, length);
    const QTextBlock block = storage->findBlock(int(at));
    if (!block.isValid()) return {};
    // In "ab\ncd", location 4 falls in block 1, which starts at 3, so only "cd" is searched, at
    // offset 1.
    const auto inBlock = EditorTextOperations::lineAndColumn(block.text(), at - block.position());
    return {qsizetype(block.blockNumber()) + inBlock.line, inBlock.column};
}

void EditorViewDocumentAdapter::setSelectedRange(TextRange range) {
    if (!m_document) return;
    m_document->selectionLocation = range.location;
    m_document->selectionLength = range.length;
}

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
    // Save As is enough: a local file without write permission can still be edited and stored
    // elsewhere.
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

// Without the leading :: the name would find this method, which would call itself without end.
QFont EditorViewDocumentAdapter::editorFont() const { return ::editorFont(); }
