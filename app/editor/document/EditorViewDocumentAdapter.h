#pragma once

#include "editor/document/EditorDocument.h"
#include "editor/EditorViewDocument.h"

#include <memory>

// An open document as its code editor view and view bridge see it. Holds the document by the
// session's pointer, so a view on screen keeps a valid document after its session closed it.
class EditorViewDocumentAdapter : public EditorViewDocument {
public:
    explicit EditorViewDocumentAdapter(std::shared_ptr<EditorDocument> document, QObject* parent = nullptr);

    const std::shared_ptr<EditorDocument>& editorDocument() const { return m_document; }

    QString text() const override;
    void setSelectedRange(TextRange range) override;
    // From the storage's blocks and its line index, without copying the text.
    qsizetype lineCount() const override;
    EditorTextOperations::LineColumn lineAndColumn(qsizetype location) const override;
    QTextDocument* storage() const override;
    DocumentHighlighting* highlighting() const override;
    bool isDirty() const override;
    void setDirty(bool dirty) override;
    void scheduleDirtyCheck() override;
    void scheduleDraftSave() override;
    bool isEditable() const override;
    bool isReducedFeatureMode() const override;
    TextRange selectedRange() const override;
    QString displayName() const override;
    QFont editorFont() const override;

private:
    std::shared_ptr<EditorDocument> m_document;
};
