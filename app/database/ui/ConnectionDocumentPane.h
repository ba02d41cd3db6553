#pragma once

#include "editor/document/EditorSession.h"

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVBoxLayout>

#include <functional>

class Connection;
class QObject;
class QWidget;
class UIState;

// A connection tab's documents: the connection's editor session (one per connection, kept by the
// window's state), the strip of its documents, and the editor pane of the active one, which
// stands in the tab's column in place of the tab's own content while a document is active.
class ConnectionDocumentPane {
public:
    // Follows the connection's session: `changed` runs, while `host` lives, whenever its active
    // document or its documents change.
    ConnectionDocumentPane(Connection* connection, UIState& ui, QObject* host, std::function<void()> changed);
    ConnectionDocumentPane(const ConnectionDocumentPane&) = delete;
    ConnectionDocumentPane& operator=(const ConnectionDocumentPane&) = delete;

    EditorSession* session() const { return session_; }
    QWidget* pane() const { return pane_; }

    // The strip of the session's documents, with the session's questions made as children of
    // `host`; closing from it closes the connection's tab.
    QWidget* tabStrip(QWidget* host, const QString& browserTitle, const QString& browserSymbol) const;

    // Puts the active document's pane into `column` (stretch 1), in place of one shown for another
    // document; `retireContent` runs just before a new pane goes in. False, with no pane left in
    // the column, when no document is active or no pane could be made.
    bool place(QVBoxLayout* column, const std::function<void()>& retireContent);
    // The same, the tab's content (a widget with retire()) leaving the column as a pane comes in.
    template <typename Content>
    bool place(QVBoxLayout* column, Content*& content) {
        return place(column, [column, &content] {
            if (!content) return;
            column->removeWidget(content);
            content->retire();
            content = nullptr;
        });
    }

private:
    QPointer<UIState> ui_;
    QUuid connectionID_;
    QPointer<EditorSession> session_;
    // The document the pane shows.
    QUuid document_;
    QWidget* pane_ = nullptr;
};
