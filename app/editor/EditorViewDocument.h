#pragma once

#include "editor/BridgedDocument.h"
#include "editor/syntax/TextLines.h"

#include <QFont>
#include <QString>

class DocumentHighlighting;
class QTextDocument;

// What a code editor view needs of the document it shows. The documents area implements it over
// its document, so this area never includes that one. The text storage and its highlighter belong
// to the document and outlive every view; a view only borrows the storage while it is on screen.
class EditorViewDocument : public BridgedDocument {
public:
    using BridgedDocument::BridgedDocument;

    // None once the document is gone.
    virtual QTextDocument* storage() const = 0;
    virtual DocumentHighlighting* highlighting() const = 0;
    virtual bool isDirty() const = 0;
    virtual void setDirty(bool dirty) = 0;
    // The delayed comparison with the saved text, then the delayed recovery draft.
    virtual void scheduleDirtyCheck() = 0;
    virtual void scheduleDraftSave() = 0;
    // It can be saved in place or under another name.
    virtual bool isEditable() const = 0;
    virtual bool isReducedFeatureMode() const = 0;
    // The selection to restore when the document is shown again.
    virtual TextRange selectedRange() const = 0;
    virtual QString displayName() const = 0;
    // The editor font as the preferences give it now.
    virtual QFont editorFont() const = 0;
};
