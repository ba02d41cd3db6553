#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// What the window's state asks of the models behind connection tabs and workspace panes. The
// feature areas implement these (they cannot include the shell); the shell's factory table
// makes them, and the window's state owns each one from its first request until its tab closes.

// A tab's model: database, DynamoDB, git, Subversion, terminal, file browser, editor session,
// workspace notes, project files.
class TabModel : public QObject {
public:
    using QObject::QObject;

    // Tears down what the model holds open: cancels its transfers and background work, closes
    // its sessions and tunnels. Returns at once (the closing runs off the GUI thread) and
    // reports nothing. Called once, when the tab closes; the model is deleted afterwards.
    virtual void shutdown() = 0;
};

// One open document of an editor session: its identity's key (equal identities, equal keys)
// and whether it has unsaved changes.
struct EditorDocumentState {
    QString key;
    bool isDirty = false;
    bool operator==(const EditorDocumentState&) const = default;
};

// A close of all documents waiting for the person's answer about the unsaved ones.
struct PendingBulkClose {
    QUuid id;
    QList<EditorDocumentState> documents;
    bool operator==(const PendingBulkClose&) const = default;
};

// The open documents of one connection's editor, or of a workspace's notes.
class EditorSessionModel : public TabModel {
public:
    using TabModel::TabModel;

    // The open documents in their order in the session.
    virtual QList<EditorDocumentState> documentStates() const = 0;
    // The tab is to close once the pending bulk close is answered.
    virtual bool closesTabWhenResolved() const = 0;
    virtual void setClosesTabWhenResolved(bool value) = 0;
    virtual std::optional<PendingBulkClose> pendingBulkClose() const = 0;
    virtual void setPendingBulkClose(const std::optional<PendingBulkClose>& value) = 0;
    // Stops the documents' background tasks, deletes the drafts of the documents without unsaved
    // changes (those of the others stay), and sets pendingBulkClose when some have them.
    virtual void requestCloseAll() = 0;

    void shutdown() override { requestCloseAll(); }
};

enum class TransferJobState { queued, running, done, failed };

// A connection's dual file browser: its local pane and its transfer queue.
class FileBrowserTabModel : public TabModel {
public:
    using TabModel::TabModel;

    // The label of the transfer queue.
    virtual void setContextLabel(const QString& label) = 0;
    // Shows the folder in the local pane and lists it.
    virtual void setLocalFolder(const QString& path) = 0;
    // The state of every job of the transfer queue, in queue order.
    virtual QList<TransferJobState> transferJobStates() const = 0;
};

// A workspace's notes pane.
class WorkspaceNotesTabModel : public TabModel {
public:
    using TabModel::TabModel;

    // The editor session of its open notes; owned by the notes model.
    virtual EditorSessionModel* session() const = 0;
    // How many files of the workspace's notes folder it lists now; the notes pane's label
    // counts them while the workspace has a notes folder.
    virtual int listedFileCount() const { return 0; }
};
