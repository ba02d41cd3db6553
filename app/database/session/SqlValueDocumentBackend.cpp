/*
 * Serves a cell's bytes held in memory through the asynchronous document interface. No call here
 * waits for anything: load, stat and save each hand back a future that is already finished. The
 * stamp carries just the byte count, and as the members are const, load and stat report the same
 * size for the object's whole life.
 */
#include "database/session/SqlValueDocumentBackend.h"

#include <QFuture>

SQLValueDocumentBackend::SQLValueDocumentBackend(QByteArray data, QString origin, std::optional<QUuid> connectionID,
                                                 QString path)
    : m_data(std::move(data)), m_origin(std::move(origin)), m_connectionID(connectionID), m_path(std::move(path)) {}

DocumentIdentity SQLValueDocumentBackend::identity() const {
    return DocumentIdentity{DocumentProvider::cellValue, m_connectionID, m_origin, std::nullopt, m_path};
}

DocumentCapabilities SQLValueDocumentBackend::capabilities() const {
    return DocumentCapabilities{};  // nothing is written, so every flag is off
}

DocumentStamp SQLValueDocumentBackend::stamp() const {
    DocumentStamp s;
    s.size = m_data.size();
    return s;
}

QFuture<DocumentBackend::LoadResult> SQLValueDocumentBackend::load() const {
    return QtFuture::makeReadyFuture(LoadResult(LoadedDocument{m_data, stamp(), DocumentPayload{}}));
}

QFuture<DocumentBackend::StatResult> SQLValueDocumentBackend::stat() const {
    return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>(stamp())));
}

// The arguments are ignored, the overwrite flag included, so forcing a save is refused as well.
// The refusal travels as a value inside the finished future, not as an exception.
QFuture<DocumentBackend::SaveResult> SQLValueDocumentBackend::save(const QByteArray&,
                                                                   const std::optional<DocumentStamp>&,
                                                                   const DocumentPayload&, bool) const {
    DocumentError refused;
    refused.kind = DocumentError::Kind::readOnly;
    refused.message = QStringLiteral("This is a copy of a value read from ") + m_origin + u'.';
    refused.hint =
        QStringLiteral("Editing binary columns isn't supported yet; the cell itself is the place to change it.");
    return QtFuture::makeReadyFuture(SaveResult(refused));
}
