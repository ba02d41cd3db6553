#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct AzureBlobItem {
    QString name;  // the full name in a listing, the last component in a stat; kept exactly
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::optional<QString> entityTag;  // as the service sends it, quotes kept

    bool operator==(const AzureBlobItem&) const = default;
};

struct AzureBlobListPage {
    QStringList prefixes;  // the folders of this level, each ending in "/"
    QList<AzureBlobItem> blobs;
    std::optional<QString> nextMarker;  // opaque, kept exactly
};

namespace AzureBlobListParser {
// Reads a List Blobs reply whatever its element prefixes. `readable` says whether the body was
// whole and well-formed.
AzureBlobListPage parse(const QByteArray& body, bool* readable = nullptr);
}  // namespace AzureBlobListParser

// The last non-empty piece of the text split at the separator; the whole text without one.
QString lastComponent(const QString& text, QChar separator);
// "Sun, 06 Nov 1994 08:49:37 GMT"; none otherwise.
std::optional<QDateTime> parseLastModified(const QString& text);
