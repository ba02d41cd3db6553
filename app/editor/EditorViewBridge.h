#pragma once

#include <QUuid>

// The state an editor pane shares with its text view (find bar, status line), made for one
// document and kept by the document's editor session while the document stays open, so that
// switching between documents keeps it. The editor's views add what they share.
class EditorViewBridge {
public:
    explicit EditorViewBridge(const QUuid& documentID) : documentID_(documentID) {}

    const QUuid& documentID() const { return documentID_; }

private:
    QUuid documentID_;
};
