#pragma once

#include "connect/DocumentBackend.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

// A cell's value opened as a document: a read-only copy of its bytes in memory. The person
// changes the value in the results grid, never through this document.
class SQLValueDocumentBackend final : public DocumentBackend {
public:
    // origin: where the value was read from, as the person reads it; path: the value within the
    // connection (the result's table, or "results", and the cell's key).
    SQLValueDocumentBackend(QByteArray data, QString origin, std::optional<QUuid> connectionID, QString path);

    const QByteArray& data() const { return m_data; }
    const QString& origin() const { return m_origin; }

    DocumentIdentity identity() const override;
    DocumentCapabilities capabilities() const override;
    QFuture<LoadResult> load() const override;
    QFuture<StatResult> stat() const override;
    // Always refused: the copy cannot be written back.
    QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                             const DocumentPayload& payload, bool overwrite) const override;

private:
    DocumentStamp stamp() const;

    const QByteArray m_data;
    const QString m_origin;
    const std::optional<QUuid> m_connectionID;
    const QString m_path;
};
