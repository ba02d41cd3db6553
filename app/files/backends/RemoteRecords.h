#pragma once

#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The values that cross the remote file store interface.

// One listed item of a remote folder.
struct RemoteEntry {
    // The last path component as shown.
    QString name;
    // The full path in the backend's own path form (an object store's folder ends with "/").
    // A name that is not UTF-8 stands in it byte for byte (remoteText), so the path reaches
    // the item when `name` shows U+FFFD.
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    bool operator==(const RemoteEntry&) const = default;
};
size_t qHash(const RemoteEntry& entry, size_t seed = 0) noexcept;

// One page of a folder's entries, or why it could not be read. A success has neither an
// errorMessage nor a trustChallenge.
struct RemoteListing {
    QList<RemoteEntry> entries;
    // More entries follow (paging stores only).
    bool isTruncated = false;
    std::optional<QString> continuationToken;
    // The listing stopped because the server's identity needs the person's trust.
    std::optional<TrustChallenge> trustChallenge;
    std::optional<QString> errorMessage;
    std::optional<QString> errorHint;
    // The failure means the session is gone.
    bool sessionLost = false;

    bool succeeded() const { return !errorMessage && !trustChallenge; }
};

// What stat learns of one path.
struct RemoteStat {
    qint64 size = 0;
    std::optional<QDateTime> modified;
    // POSIX permission bits; the core-backed kinds only.
    std::optional<qint32> mode;
    bool isDirectory = false;
    // Exactly as the store sent it, quotes included (S3, Azure Blob, WebDAV).
    std::optional<QString> entityTag;
    // S3 only.
    std::optional<QString> versionID;

    bool operator==(const RemoteStat&) const = default;
};
size_t qHash(const RemoteStat& stat, size_t seed = 0) noexcept;

// The file a save of a path writes: the path itself or the final target of its link
// (`replace`: through a temporary sibling of `path`), or the path written over in place because
// the server could not resolve its link (`inPlace`).
struct RemoteWriteTarget {
    enum class Kind { replace, inPlace, notFound, failure };

    Kind kind = Kind::failure;
    QString path;
    QString message;
    bool sessionLost = false;

    static RemoteWriteTarget replaceAt(const QString& path) { return {Kind::replace, path, {}, false}; }
    static RemoteWriteTarget inPlaceAt(const QString& path) { return {Kind::inPlace, path, {}, false}; }
    static RemoteWriteTarget failure(const QString& message, bool sessionLost) {
        return {Kind::failure, {}, message, sessionLost};
    }
    static RemoteWriteTarget notFound() { return {Kind::notFound, {}, {}, false}; }
    bool operator==(const RemoteWriteTarget&) const = default;
};

// A missing path is notFound, not a failure.
struct RemoteStatOutcome {
    enum class Kind { found, failure, notFound };

    Kind kind = Kind::notFound;
    RemoteStat stat;
    QString message;
    bool sessionLost = false;

    static RemoteStatOutcome found(const RemoteStat& stat) { return {Kind::found, stat, {}, false}; }
    static RemoteStatOutcome failure(const QString& message, bool sessionLost) {
        return {Kind::failure, {}, message, sessionLost};
    }
    static RemoteStatOutcome notFound() { return {}; }
    bool operator==(const RemoteStatOutcome&) const = default;
};

// The result of every operation that moves or changes something. `bytes` counts what a download
// or upload moved, 0 for the rest; sessionLost means the whole session is gone, not just this
// operation.
// The message of a failure that brought none of its own.
inline QString operationFailedMessage() { return QStringLiteral("The operation failed"); }

struct RemoteOpResult {
    bool succeeded = false;
    qint64 bytes = 0;
    QString message;
    bool sessionLost = false;

    static RemoteOpResult success(qint64 bytes = 0) { return {true, bytes, {}, false}; }
    static RemoteOpResult failure(const QString& message, bool sessionLost) { return {false, 0, message, sessionLost}; }
    bool operator==(const RemoteOpResult&) const = default;
};

struct RemoteFeatures {
    // An existing file can be replaced safely by uploading beside it and renaming over it.
    bool atomicReplacement = false;
    // The store checks an expected entity tag on uploadIfMatch: every backend that says so
    // sends the tag, so a change made elsewhere is refused rather than overwritten.
    bool serverSideConditionalWrite = false;
    // setPermissions works, so permission bits can be restored after a replace.
    bool preservesPermissions = false;

    bool operator==(const RemoteFeatures&) const = default;
};

// One way to write a path for copying ("Path", "Key", "S3 URI", "Object URL").
struct RemotePathForm {
    QString label;
    QString value;

    // Label and value run together.
    QString id() const { return label + value; }
    bool operator==(const RemotePathForm&) const = default;
};
size_t qHash(const RemotePathForm& form, size_t seed = 0) noexcept;
