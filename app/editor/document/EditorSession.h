#pragma once

#include "connect/DocumentBackend.h"
#include "connect/TabModel.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/EditorViewBridge.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class LocalDocumentBackend;

// The labels that name a document's source in tab titles and accessibility texts ("Local",
// "SFTP", "Amazon S3", "Value").
QString documentProviderLabel(DocumentProvider provider);

// The documents open beside one browser pane, in tab order, and which one is shown. The window's
// state keeps one per connection tab (made on first use) for as long as the tab is open. Every
// prompt travels as a record that the host presents while it is set: closing one dirty document,
// closing several when the tab closes, restoring a recovery draft. GUI thread only.
class EditorSession : public EditorSessionModel {
    Q_OBJECT
public:
    // A close of one dirty document waiting for the person's answer; a new id is a new prompt.
    struct PendingClose {
        QUuid id;
        std::shared_ptr<EditorDocument> document;
    };
    // A recovery draft that differs from what its document loaded.
    struct RecoveryOffer {
        QUuid id;
        std::shared_ptr<EditorDocument> document;
        EditorDraft draft;
    };

    explicit EditorSession(QObject* parent = nullptr);
    ~EditorSession() override;

    // Activates the open document of the same identity (the backend is dropped and the source is
    // checked for changes), else appends a new document, activates it and starts loading it with
    // the size the caller knows (-1: none). Returns before the load ends.
    std::shared_ptr<EditorDocument> open(std::shared_ptr<const DocumentBackend> backend, qint64 byteSize = -1);
    // The same for a file on this computer.
    std::shared_ptr<EditorDocument> openLocalFile(std::shared_ptr<const LocalDocumentBackend> backend, qint64 byteSize);
    // Closes at once, without asking: the document's tasks stop, a clean one's draft goes, its
    // bridge goes. Closing the active document activates its right-hand neighbour, else the new
    // last one, else none (the browser).
    void close(const std::shared_ptr<EditorDocument>& document);
    // A clean document closes (true); a dirty one stays and sets pendingClose (false).
    bool requestClose(const std::shared_ptr<EditorDocument>& document);
    // Closes every document without saving and removes all their drafts, those of dirty
    // documents too: for the prompt's Discard answers only.
    void closeAll();
    // Saves the documents dirty now, one at a time; the ones that were not saved.
    QFuture<QList<std::shared_ptr<EditorDocument>>> saveAll();
    void checkAllForExternalChanges();
    // Offers the document's stored draft when it differs from its text; an equal one is removed.
    QFuture<void> checkForDraft(const std::shared_ptr<EditorDocument>& document);
    // The display name, lengthened by the parent folder (or the source) when several open
    // documents share the file name.
    QString tabTitle(const EditorDocument& document) const;

    const QList<std::shared_ptr<EditorDocument>>& documents() const { return documents_; }
    EditorDocument* document(const QUuid& id) const;
    std::shared_ptr<EditorDocument> sharedDocument(const QUuid& id) const;
    const std::optional<QUuid>& activeDocumentID() const { return activeDocumentID_; }
    // A document of the session, or none for the browser pane.
    void setActiveDocumentID(const std::optional<QUuid>& id);

    const std::optional<PendingClose>& pendingClose() const { return pendingClose_; }
    void setPendingClose(std::optional<PendingClose> value);
    const std::optional<RecoveryOffer>& recoveryOffer() const { return recoveryOffer_; }
    void setRecoveryOffer(std::optional<RecoveryOffer> value);

    // The bridge of an open document's editor pane, filled by the view that shows the pane; none
    // until then. The session only removes bridges.
    std::shared_ptr<EditorViewBridge> bridge(const QUuid& documentID) const { return bridges_.value(documentID); }
    void setBridge(const QUuid& documentID, std::shared_ptr<EditorViewBridge> bridge);
    // The bridge for a pane of the document: the one kept for it, else a new one, kept while the
    // document is open, so its find state outlives the pane.
    std::shared_ptr<EditorViewBridge> paneBridge(const QUuid& documentID);
    const QHash<QUuid, std::shared_ptr<EditorViewBridge>>& bridges() const { return bridges_; }

    // The window's questions and answers.
    QList<EditorDocumentState> documentStates() const override;
    bool closesTabWhenResolved() const override { return closesTabWhenResolved_; }
    void setClosesTabWhenResolved(bool value) override;
    std::optional<PendingBulkClose> pendingBulkClose() const override { return pendingBulkClose_; }
    void setPendingBulkClose(const std::optional<PendingBulkClose>& value) override;
    // Closing the tab without a prompt: every document's tasks stop, a dirty document keeps its
    // draft (offered when it is opened again), a clean one's goes; the session is left empty.
    void requestCloseAll() override;
    void shutdown() override;

Q_SIGNALS:
    void documentsChanged();
    void activeDocumentIDChanged();
    void pendingCloseChanged();
    void pendingBulkCloseChanged();
    void closesTabWhenResolvedChanged();
    void recoveryOfferChanged();

private:
    void clearDocuments();

    QList<std::shared_ptr<EditorDocument>> documents_;
    std::optional<QUuid> activeDocumentID_;
    QHash<QUuid, std::shared_ptr<EditorViewBridge>> bridges_;
    std::optional<PendingClose> pendingClose_;
    std::optional<PendingBulkClose> pendingBulkClose_;
    bool closesTabWhenResolved_ = false;
    std::optional<RecoveryOffer> recoveryOffer_;
};
