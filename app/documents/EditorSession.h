#pragma once

#include "connect/DocumentBackend.h"
#include "connect/TabModel.h"
#include "editor/EditorViewBridge.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

// One open document of an editor session: its source and, once loaded, its bytes.
struct OpenEditorDocument {
    QUuid id;
    std::shared_ptr<const DocumentBackend> backend;
    DocumentIdentity identity;
    std::optional<QByteArray> loadedData;
    std::optional<DocumentError> loadError;
};

// The open documents of one connection, in the order they were opened, and which one is active.
// The window's state keeps one per connection (made on first use) for as long as the tab is open.
class EditorSession : public EditorSessionModel {
    Q_OBJECT
public:
    explicit EditorSession(QObject* parent = nullptr);

    // Opens a document for the backend: an open document of the same identity takes the new
    // backend, becomes the active one and is loaded again; otherwise a new one is appended, made
    // active and loaded. Returns the document's id.
    QUuid open(std::shared_ptr<const DocumentBackend> backend);

    const QList<OpenEditorDocument>& documents() const { return documents_; }
    const std::optional<QUuid>& activeDocumentID() const { return activeDocumentID_; }
    const OpenEditorDocument* document(const QUuid& id) const;

    // The bridge of an open document's editor pane, filled by the view that shows the pane; none
    // until then. It stays while the document is open.
    std::shared_ptr<EditorViewBridge> bridge(const QUuid& documentID) const { return bridges_.value(documentID); }
    void setBridge(const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge);
    const QHash<QUuid, std::shared_ptr<EditorViewBridge>>& bridges() const { return bridges_; }

    // The window's questions. The documents here are read-only copies: none has unsaved changes,
    // so closing them all needs no answer.
    QList<EditorDocumentState> documentStates() const override;
    bool closesTabWhenResolved() const override { return closesTabWhenResolved_; }
    void setClosesTabWhenResolved(bool value) override { closesTabWhenResolved_ = value; }
    std::optional<PendingBulkClose> pendingBulkClose() const override { return pendingBulkClose_; }
    void setPendingBulkClose(const std::optional<PendingBulkClose>& value) override { pendingBulkClose_ = value; }
    void requestCloseAll() override;

Q_SIGNALS:
    void documentsChanged();
    void activeDocumentIDChanged();
    // A document's load has ended (its bytes or its error are in place).
    void documentLoaded(const QUuid& id);

private:
    void setActiveDocumentID(const QUuid& id);
    void load(const QUuid& id);

    QList<OpenEditorDocument> documents_;
    std::optional<QUuid> activeDocumentID_;
    QHash<QUuid, quint64> loadSerials_;
    QHash<QUuid, std::shared_ptr<EditorViewBridge>> bridges_;
    bool closesTabWhenResolved_ = false;
    std::optional<PendingBulkClose> pendingBulkClose_;
};
