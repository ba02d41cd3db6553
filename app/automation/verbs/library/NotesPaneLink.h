#pragma once

#include <QString>
#include <QUuid>

#include <memory>

class UIState;

// What the note verbs ask of the person's notes pane about a notes-folder file: whether it holds
// unsaved edits there, and to reload it after a write. Start-up installs the window's; the
// default finds no open document. GUI thread only.
class NotesPaneLink {
public:
    virtual ~NotesPaneLink() = default;
    // Whether the pane of the workspace has the file open with unsaved edits.
    virtual bool hasUnsavedEdits(const QString& path, const QUuid& workspaceID) const;
    // Queues a reload from disk of the file's open document when it has no unsaved edits.
    virtual void reload(const QString& path, const QUuid& workspaceID);

    static void install(std::shared_ptr<NotesPaneLink> link);
    // The link over the window's state: the documents of a workspace's notes model, when the
    // pane was ever opened (no model is made by asking).
    static std::shared_ptr<NotesPaneLink> overWindow(UIState* ui);
    static std::shared_ptr<NotesPaneLink> current();
};
