#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

// The source of a document the editor opens: a local file, a remote file, a cell value. Plain
// records and one abstract interface; each kind of source implements it in its own area.

enum class DocumentProvider { local, ftp, sftp, s3, webdav, smb, azureBlob, cellValue };

// Where a document lives; equal identities are the same document (one tab, one draft).
struct DocumentIdentity {
    DocumentProvider provider = DocumentProvider::local;
    std::optional<QUuid> connectionID;
    QString authority;
    std::optional<int> port;
    QString path;

    bool operator==(const DocumentIdentity&) const = default;
};

// One text per identity: equal identities give equal keys, so drafts and open documents match
// up, and different ones never share a key: the free-text parts have their separator escaped.
inline QString documentKey(const DocumentIdentity& identity) {
    const auto part = [](QString text) {
        return text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('|'), QLatin1String("\\|"));
    };
    return QString::number(int(identity.provider)) + QLatin1Char('|') +
           (identity.connectionID ? identity.connectionID->toString(QUuid::WithoutBraces) : QString()) +
           QLatin1Char('|') + part(identity.authority) + QLatin1Char('|') +
           (identity.port ? QString::number(*identity.port) : QString()) + QLatin1Char('|') + part(identity.path);
}

enum class DocumentConflictDetection { entityTag, modificationDate, none };

struct DocumentCapabilities {
    bool canWrite = false;
    DocumentConflictDetection conflictDetection = DocumentConflictDetection::none;
    bool atomicReplacement = false;
    bool serverSideConditionalWrite = false;
    bool preservesPermissions = false;
    bool preservesMetadata = false;
    bool supportsSaveAs = false;
    std::optional<QString> readOnlyReason;

    bool operator==(const DocumentCapabilities&) const = default;
};

// The version facts of a document, compared to tell whether it changed at its source.
struct DocumentStamp {
    qint64 size = 0;
    std::optional<QDateTime> modified;
    std::optional<QString> entityTag;
    std::optional<QString> versionID;
    std::optional<qint32> mode;
    std::optional<quint64> fileIdentifier;

    bool operator==(const DocumentStamp&) const = default;
};

// Source-specific data carried from a load to the save that follows it.
struct DocumentPayload {
    enum class Kind { none, s3, posix };
    Kind kind = Kind::none;
    QMap<QString, QString> s3Metadata;  // kind s3
    std::optional<quint32> posixMode;   // kind posix

    bool operator==(const DocumentPayload&) const = default;
};

struct LoadedDocument {
    QByteArray data;
    DocumentStamp stamp;
    DocumentPayload payload;
};

struct DocumentError {
    enum class Kind {
        authentication,
        authorization,
        untrustedHost,
        connectivity,
        notFound,
        conflict,
        quota,
        readOnly,
        server,
        localCache,
        encoding,
        tooLarge,
        cancelled,
        unsupported,
        unknown,
    };
    Kind kind = Kind::unknown;
    QString message;
    std::optional<QString> hint;
    std::optional<DocumentStamp> remoteStamp;
};

struct SaveReceipt {
    DocumentStamp stamp;
    DocumentPayload payload;
    bool wasAtomic = false;
    QStringList warnings;
};

class DocumentBackend {
public:
    using LoadResult = std::variant<LoadedDocument, DocumentError>;
    // None: the source cannot tell (the document is not there, or it has no stamp).
    using StatResult = std::variant<std::optional<DocumentStamp>, DocumentError>;
    using SaveResult = std::variant<SaveReceipt, DocumentError>;

    virtual ~DocumentBackend() = default;

    virtual DocumentIdentity identity() const = 0;
    virtual DocumentCapabilities capabilities() const = 0;
    virtual QFuture<LoadResult> load() const = 0;
    virtual QFuture<StatResult> stat() const = 0;
    virtual QFuture<SaveResult> save(const QByteArray& data, const std::optional<DocumentStamp>& expected,
                                     const DocumentPayload& payload, bool overwrite) const = 0;
    // The fraction done of a running save; none when there is nothing to report.
    virtual std::optional<double> saveProgress() const { return std::nullopt; }
};
