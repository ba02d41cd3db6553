#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class EditorSession;
class EditorViewBridge;
class QWidget;
class UIState;

// The views of an editor session that every host of one shows (a database tab, a file-store tab,
// the notes and project files panes): the document strip, the editor pane and the session's
// questions. They belong to the documents and editor areas, which a host's views cannot include,
// so start-up installs them here once. An empty slot leaves its place to the host's stand-in.
// Start-up seam: filled by registerEditorArea (window/areas/EditorArea.cpp).
struct DocumentViewSlots {
    std::function<QWidget*(EditorSession& session, const QString& browserTitle, const QString& browserSymbol)>
        documentStrip;
    // The pane gets its document's id, to look the document up when it needs it (the session's
    // list moves as documents open), and a share of its bridge, which the session drops when the
    // document closes, before the pane is gone.
    std::function<QWidget*(EditorSession& session, const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge,
                           UIState* ui)>
        editorPane;
    // The questions the session asks (closing a dirty document, restoring a draft), made as
    // children of `host`; `closeTab` closes the host's tab, empty for a pane that is no tab.
    std::function<void(EditorSession& session, QWidget* host, std::function<void()> closeTab)> sessionPrompts;

    static void install(const DocumentViewSlots& slots);
    static DocumentViewSlots installed();

    // A connection tab's strip of its session's documents (an empty stand-in without a session or
    // an installed strip), with the session's questions made as children of `host`.
    static QWidget* tabStrip(EditorSession* session, QWidget* host, const QString& browserTitle,
                             const QString& browserSymbol, std::function<void()> closeTab);
};
