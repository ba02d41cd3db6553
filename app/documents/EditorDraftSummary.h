#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// Where a document lives.
enum class DocumentProvider { local, ftp, sftp, s3, webdav, smb, azureBlob, cellValue };

struct DocumentIdentity {
    DocumentProvider provider = DocumentProvider::local;
    std::optional<QUuid> connectionID;
    QString authority;
    std::optional<int> port;
    QString path;
    bool operator==(const DocumentIdentity&) const = default;
};

// One stored draft as the drafts list shows it.
struct EditorDraftSummary {
    DocumentIdentity identity;
    QDateTime savedAt;
    qint64 byteCount = 0;
    bool operator==(const EditorDraftSummary&) const = default;
};
