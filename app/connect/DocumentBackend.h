#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The source of a document the editor opens: a local file, a remote file, a cell value. Plain
// records and one abstract interface; each kind of source implements it in its own area.

enum class DocumentProvider { local, ftp, sftp, s3, webdav, smb, azureBlob, cellValue };

// Stored spellings of the providers ("azureBlob"); any other text reads as none.
QString providerName(DocumentProvider provider);
std::optional<DocumentProvider> providerFromName(const QString& name);

// Where a document lives; equal identities are the same document (one tab, one draft).
struct DocumentIdentity {
    using Provider = DocumentProvider;

    DocumentProvider provider = DocumentProvider::local;
    std::optional<QUuid> connectionID;
    QString authority;
    std::optional<int> port;
    QString path;

    bool operator==(const DocumentIdentity&) const = default;

    // One line saying where the document lives: "sftp://server1:2222/var/www", "s3://bucket/",
    // a cell value's origin, or a local folder with the home folder written "~". The second form
    // takes the home folder (without a trailing slash) to replace.
    QString locationDescription() const;
    QString locationDescription(const QString& homeFolder) const;
    // The file-name key of the document's recovery draft: the lower-case hexadecimal SHA-256 of
    // provider, connection id (or "-"), authority, port (or "-") and path joined by U+0001.
    QString draftKey() const;
};

size_t qHash(const DocumentIdentity& identity, size_t seed = 0);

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
using ConflictDetection = DocumentConflictDetection;

QString conflictDetectionName(DocumentConflictDetection rule);
std::optional<DocumentConflictDetection> conflictDetectionFromName(const QString& name);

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

size_t qHash(const DocumentCapabilities& capabilities, size_t seed = 0);

// The version facts of a document, compared to tell whether it changed at its source.
struct DocumentStamp {
    qint64 size = -1;  // -1: the source does not say
    std::optional<QDateTime> modified;
    std::optional<QString> entityTag;
    std::optional<QString> versionID;
    std::optional<qint32> mode;
    std::optional<quint64> fileIdentifier;
    // Set by a backend that could not read the stamp back after a write, so `modified` is this
    // computer's guess (or absent): the date then decides nothing. Neither stored nor compared.
    bool modifiedIsGuess = false;

    // All six stored fields; `modifiedIsGuess` takes no part.
    bool operator==(const DocumentStamp& other) const;

    // Whether the two denote the same stored version under the rule: `none` always; equal
    // entity tags when both carry one (else as `modificationDate`); under `modificationDate`
    // differing file identifiers or sizes never match, and the dates decide to within one
    // second unless either is a guess.
    bool matches(const DocumentStamp& other, DocumentConflictDetection rule) const;
};

// The payload of an S3 object's load, which only the S3 document backend reads; declared here
// empty so that the records need not know the files area's metadata type.
struct DocumentPayloadData {
    virtual ~DocumentPayloadData() = default;
};

// Source-specific data carried from a load to the save that follows it.
struct DocumentPayload {
    enum class Kind { none, s3, posix };
    Kind kind = Kind::none;
    std::shared_ptr<const DocumentPayloadData> s3;  // kind s3
    std::optional<qint32> mode;                     // kind posix: the permission bits to restore

    static DocumentPayload posix(std::optional<qint32> mode) { return {Kind::posix, nullptr, mode}; }
    static DocumentPayload s3Object(std::shared_ptr<const DocumentPayloadData> data) {
        return {Kind::s3, std::move(data), std::nullopt};
    }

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

    // Kind and message decide; hint and remote stamp take no part.
    bool operator==(const DocumentError& other) const { return kind == other.kind && message == other.message; }

    // The heading shown over a failure ("Changed elsewhere").
    static QString userTitle(Kind kind);
    // A raw server or library message sorted into a kind by the words it holds, in any letter
    // case; the fallback kind when none is found. Message and hint are kept as they are.
    static DocumentError classified(const QString& message, const std::optional<QString>& hint, Kind fallback);
};

QString kindName(DocumentError::Kind kind);
// The analytics class of a document failure ("too-large"); none for a cancelled one, which is
// not reported. Also known as documentErrorAnalyticsClass.
std::optional<QString> documentErrorClass(DocumentError::Kind kind);
// Sends "FeatureFailed" for a document feature ("file-open", "file-save") with its provider and
// class; nothing for a cancelled operation.
void sendDocumentFeatureFailure(const QString& feature, const QString& provider, DocumentError::Kind kind);
size_t qHash(DocumentError::Kind kind, size_t seed = 0);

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
    // The bytes a running save has written so far; none when there is nothing to report.
    virtual std::optional<qint64> saveProgress() const { return std::nullopt; }
};

// JSON forms, as a recovery draft stores them. Dates are written and read by the enclosing
// file's own encoder; without one they are ISO 8601 UTC with milliseconds. Readers give none when
// a required key is missing or a value has the wrong type or is no listed name.
using DocumentDateWriter = std::function<nlohmann::ordered_json(const QDateTime&)>;
using DocumentDateReader = std::function<std::optional<QDateTime>(const nlohmann::ordered_json&)>;
nlohmann::ordered_json toJson(const DocumentIdentity& identity);
std::optional<DocumentIdentity> identityFromJson(const nlohmann::ordered_json& json);
nlohmann::ordered_json toJson(const DocumentStamp& stamp, const DocumentDateWriter& writeDate = {});
std::optional<DocumentStamp> stampFromJson(const nlohmann::ordered_json& json, const DocumentDateReader& readDate = {});
nlohmann::ordered_json toJson(DocumentConflictDetection rule);
std::optional<DocumentConflictDetection> conflictDetectionFromJson(const nlohmann::ordered_json& json);
