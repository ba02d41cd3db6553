#pragma once

#include "editor/EditorViewBridge.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"

#include <QPointer>

// The focused editor as the window's commands read it: the document the focused pane shows, its
// view bridge and the session that holds the document. The focused pane publishes it; each part
// is held weakly, so a pane that goes takes them with it. Equal when they hold the same document.
struct EditorFocusContext {
    QPointer<EditorDocument> document;
    QPointer<EditorViewBridge> bridge;
    QPointer<EditorSession> session;
    bool operator==(const EditorFocusContext& other) const { return document == other.document; }
};
