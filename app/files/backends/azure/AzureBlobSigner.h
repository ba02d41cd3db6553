#pragma once

#include "files/backends/azure/AzureBlobConfig.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Shared Key: HMAC-SHA256 with the account key over a 14-line string.
namespace AzureBlobSigner {

// Header names exactly as given, in order; values as they will be sent.
using Headers = QList<QPair<QString, QString>>;

// "/" + account + the URL's path as sent; then, for a query, its pairs one per line with lower-cased
// names and unencoded values, sorted by name. Never the SAS token.
QString canonicalizedResource(const QString& account, const QUrl& url, const AzureQuery& query);
QString stringToSign(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 contentLength,
                     const QString& account, const AzureQuery& query);
// Base64 of the HMAC; empty when the key is not strict Base64.
QString sharedKeySignature(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 contentLength,
                           const QString& account, const QString& accountKey, const AzureQuery& query);

}  // namespace AzureBlobSigner
