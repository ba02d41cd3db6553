#pragma once

#include "common/http/HttpClient.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

// What an object's reply headers say about it, kept between loading and saving so a save keeps
// the object's content headers, storage class, encryption and user metadata. Texts are kept
// exactly as the reply gave them (the ETag with its quotes, as If-Match wants it back).
struct S3ObjectMetadata {
    std::optional<QString> entityTag;
    std::optional<QString> versionID;
    std::optional<QDateTime> lastModified;
    qint64 contentLength = -1;  // -1: the reply stated no length
    std::optional<QString> contentType;
    std::optional<QString> contentEncoding;
    std::optional<QString> cacheControl;
    std::optional<QString> contentDisposition;
    std::optional<QString> contentLanguage;
    std::optional<QString> storageClass;
    std::optional<QString> serverSideEncryption;
    std::optional<QString> kmsKeyID;
    // Keyed by the header name after "x-amz-meta-", in the case the reply reported it.
    QMap<QString, QString> userMetadata;

    bool operator==(const S3ObjectMetadata&) const = default;

    // Never fails: what is missing or unreadable stays absent.
    static S3ObjectMetadata fromReply(const HttpReply& reply);
    // A header's value, names compared without case; none when absent or empty.
    static std::optional<QString> headerValue(const QByteArray& name, const HttpReply& reply);
    // An HTTP date ("Wed, 01 May 2024 12:34:56 GMT") in UTC; none when it does not parse.
    static std::optional<QDateTime> parseHttpDate(const QString& text);

    // The writable fields as PUT headers. A user entry with an empty value is written but the
    // signer leaves blank headers out, and S3 wants x-amz-meta-* signed, so it is not stored.
    QList<QPair<QString, QString>> requestHeaders() const;
};
