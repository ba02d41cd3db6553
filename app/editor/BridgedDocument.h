#pragma once

#include "editor/EditorTextOperations.h"
#include "editor/syntax/TextLines.h"

#include <QObject>
#include <QString>

// What an editor view bridge needs of its document: the text it searches and numbers, and a place
// to keep the selection to restore when the document is shown again. The documents area's
// document implements it, so this area never includes that one.
class BridgedDocument : public QObject {
public:
    using QObject::QObject;

    // The text as the editor shows it, in UTF-16 units; a break between blocks reads as a line feed.
    virtual QString text() const = 0;
    virtual void setSelectedRange(TextRange range) = 0;
    // The number of platform lines, and a location's line (by line feeds) and column. These read
    // the whole text; a document that can answer from its storage does so instead, since the
    // bridge asks at every keystroke.
    virtual qsizetype lineCount() const { return EditorTextOperations::lineCount(text()); }
    virtual EditorTextOperations::LineColumn lineAndColumn(qsizetype location) const {
        return EditorTextOperations::lineAndColumn(text(), location);
    }
};
