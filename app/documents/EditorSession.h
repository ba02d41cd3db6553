#pragma once

#include "connect/DocumentBackend.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

// One open document of an editor session: its source and, once loaded, its bytes.
struct EditorDocument {
    QUuid id;
    std::shared_ptr<const DocumentBackend> backend;
    DocumentIdentity identity;
    std::optional<QByteArray> loadedData;
    std::optional<DocumentError> loadError;
};

// The open documents of one connection, in the order they were opened, and which one is active.
class EditorSession : public QObject {
    Q_OBJECT
public:
    explicit EditorSession(QObject* parent = nullptr);

    // Opens a document for the backend: an open document of the same identity takes the new
    // backend, becomes the active one and is loaded again; otherwise a new one is appended, made
    // active and loaded. Returns the document's id.
    QUuid open(std::shared_ptr<const DocumentBackend> backend);

    const QList<EditorDocument>& documents() const { return documents_; }
    const std::optional<QUuid>& activeDocumentID() const { return activeDocumentID_; }
    const EditorDocument* document(const QUuid& id) const;

Q_SIGNALS:
    void documentsChanged();
    void activeDocumentIDChanged();
    // A document's load has ended (its bytes or its error are in place).
    void documentLoaded(const QUuid& id);

private:
    void setActiveDocumentID(const QUuid& id);
    void load(const QUuid& id);

    QList<EditorDocument> documents_;
    std::optional<QUuid> activeDocumentID_;
    QHash<QUuid, quint64> loadSerials_;
};
