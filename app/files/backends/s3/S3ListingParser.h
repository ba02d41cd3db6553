#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One listed object.
struct S3Object {
    QString key;  // exactly as listed
    qint64 size = 0;
    std::optional<QDateTime> lastModified;

    bool operator==(const S3Object&) const = default;
};

// Reads one ListObjectsV2 reply into folders and objects.
class S3ListingParser {
public:
    struct Result {
        QStringList folders;  // CommonPrefixes, with their trailing delimiter
        QList<S3Object> objects;
        bool isTruncated = false;
        std::optional<QString> continuationToken;
        // The reply was not well-formed XML: what was read is a fragment and must not be acted on.
        bool malformed = false;
    };

    static Result parse(const QString& body);
    // "2024-05-01T12:34:56.000Z" or "2024-05-01T12:34:56Z"; a zone must be written.
    static std::optional<QDateTime> parseDate(const QString& text);
};
