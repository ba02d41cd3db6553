/*
 * Loads, stats and saves one S3 object as an editable document, with the blocking work done on the
 * transfer pool. Content passes through a staged local file in both directions, and a guard object
 * removes that file on every return. A load hands out a stamp and the object's metadata; a save
 * takes them back, the stamp to detect a change made meanwhile and the metadata to send with the
 * new content. Saving tries a conditional PUT first and falls back to compare-then-write when the
 * endpoint lacks that feature.
 */
#include "files/backends/s3/S3DocumentBackend.h"

#include "common/SafeFile.h"
#include "connect/DocumentStaging.h"
#include "files/backends/PosixRemoteDocumentBackend.h"
#include "files/backends/RemoteRecords.h"
#include "files/transfers/TransferWorkers.h"
#include "files/backends/s3/S3Engine.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

DocumentError s3DocumentError(DocumentError::Kind kind, const QString& message,
                              const std::optional<QString>& hint = std::nullopt) {
    return PosixRemoteDocumentBackend::error(kind, message, hint);
}

QString s3ChangedText(const QString& key) {
    return QStringLiteral("\u201C") + PosixRemoteDocumentBackend::fileName(key) +
           QStringLiteral("\u201D changed in the bucket since it was opened.");
}

// An S3 future that ended without a value (it never does unless cancelled).
template <typename T>
S3Result<T> s3Awaited(const QFuture<S3Result<T>>& future) {
    // Blocks the calling thread until the future ends, so it belongs on a pool thread, where
    // loadNow, statWith and saveNow run.
    return TransferWorkers::await(future).value_or(
        S3Result<T>::failure({operationFailedMessage(), std::nullopt, std::nullopt}));
}

// Clamped before narrowing, so a huge 64-bit value cannot wrap to a negative int; negative input
// becomes 0.
int s3Seconds(qint64 seconds) { return int(std::clamp<qint64>(seconds, 0, std::numeric_limits<int>::max())); }

// Removes the staged file however the operation ends.
struct S3StagedFile {
    // Each path needs a single owner: a copy of this struct would delete the file as soon as the
    // first of the two ends.
    QString path;
    ~S3StagedFile() {
        if (!path.isEmpty()) removeStagedFile(QUrl::fromLocalFile(path));
    }
};

}  // namespace

// Added to the receipt only when saveNow had to take the fallback, so the user learns which kind
// of check protected the save.
const QString S3DocumentBackend::fallbackWarning = QStringLiteral(
    "This endpoint doesn't support conditional writes, so the change was checked before saving rather than by the server.");

S3DocumentBackend::S3DocumentBackend(DocumentIdentity identity, ConnectorRequest request)
    : identity_(std::move(identity)), request_(std::move(request)) {}

// Answers from the access mode alone, without a request.
DocumentCapabilities S3DocumentBackend::capabilities() const {
    const bool readOnly = request_.accessMode == ConnectionAccessMode::readOnly;
    DocumentCapabilities c;
    c.canWrite = !readOnly;
    c.conflictDetection = DocumentConflictDetection::entityTag;
    c.atomicReplacement = true;
    // States what the first attempt uses; whether the endpoint supports it shows only in the reply
    // to saveNow's PUT.
    c.serverSideConditionalWrite = true;
    c.preservesPermissions = false;
    c.preservesMetadata = true;
    c.supportsSaveAs = c.canWrite;
    if (readOnly) c.readOnlyReason = PosixRemoteDocumentBackend::readOnlyConnectionText();
    return c;
}

// Secrets are resolved anew for each operation and not kept in a field. The callers run it inside
// the pool task, so the resolving does not hold up the thread that asked.
S3Config S3DocumentBackend::makeConfig() const {
    const ConnectorRequest resolved = request_.resolveSecrets();
    return S3Config::from(resolved, resolved.identity.value_or(QString()), resolved.secret.value_or(QString()));
}

QString S3DocumentBackend::bucket() const { return request_.fields.bucket.value_or(QString()); }

// Transfers get at least a minute, however short the connection's timeout: 15 becomes 60, while
// 300 stays 300.
int S3DocumentBackend::transferTimeout() const { return s3Seconds(std::max<qint64>(request_.timeoutSeconds, 60)); }

// A HEAD carries no content, so the connection's own timeout applies without that minimum.
int S3DocumentBackend::headTimeout() const { return s3Seconds(request_.timeoutSeconds); }

// Copies the values as reported. The length can be negative here, which loadNow replaces with the
// real size.
DocumentStamp S3DocumentBackend::stampOf(const S3ObjectMetadata& metadata) {
    DocumentStamp stamp;
    stamp.size = metadata.contentLength;
    stamp.modified = metadata.lastModified;
    stamp.entityTag = metadata.entityTag;
    stamp.versionID = metadata.versionID;
    return stamp;
}

// Sorts an engine error by the most reliable evidence first: a transport failure, then the status
// code, then the wording of the message. A 412 from a save does not come through here, because
// saveNow turns it into a conflict beforehand.
DocumentError S3DocumentBackend::documentError(const S3Error& error) {
    // The request never completed: the network's problem, not the bucket's answer.
    if (error.transport)
        return s3DocumentError(DocumentError::Kind::connectivity, QStringLiteral("Couldn't reach the bucket."),
                               error.hint);
    // With no status there is only the text to classify by; Kind::server is the fallback passed
    // along.
    if (!error.statusCode) return DocumentError::classified(error.message, error.hint, DocumentError::Kind::server);
    switch (*error.statusCode) {
    case 401:
        return s3DocumentError(DocumentError::Kind::authentication, error.message, error.hint);
    // The general permission hint fills in only when the engine gave none of its own.
    case 403:
        return s3DocumentError(DocumentError::Kind::authorization, error.message,
                               error.hint ? error.hint
                                          : std::optional<QString>(QStringLiteral(
                                                "The credential may not have permission for this object.")));
    case 404:
        return s3DocumentError(DocumentError::Kind::notFound, QStringLiteral("That object no longer exists."),
                               error.hint);
    case 507:
        return s3DocumentError(DocumentError::Kind::quota, error.message, error.hint);
    default:
        break;
    }
    return DocumentError::classified(error.message, error.hint, DocumentError::Kind::server);
}

QFuture<DocumentBackend::LoadResult> S3DocumentBackend::load() const {
    // The task works on a copy of the backend, so this object may be destroyed while the load is
    // still running.
    return TransferWorkers::run<LoadResult>(TransferWorkers::pool(), [self = *this] { return self.loadNow(); });
}

// The configuration is made inside the task as well, since it resolves secrets.
QFuture<DocumentBackend::StatResult> S3DocumentBackend::stat() const {
    return TransferWorkers::run<StatResult>(TransferWorkers::pool(),
                                            [self = *this] { return self.statWith(self.makeConfig()); });
}

QFuture<DocumentBackend::SaveResult> S3DocumentBackend::save(const QByteArray& data,
                                                             const std::optional<DocumentStamp>& expected,
                                                             const DocumentPayload& payload, bool overwrite) const {
    // Refused before any request, whoever asks: the editor is not the only caller.
    if (request_.accessMode == ConnectionAccessMode::readOnly)
        return QtFuture::makeReadyFuture<SaveResult>(
            s3DocumentError(DocumentError::Kind::readOnly, PosixRemoteDocumentBackend::readOnlyConnectionText()));
    // Everything is captured by value: the reference parameters may be gone by the time the task
    // starts.
    return TransferWorkers::run<SaveResult>(TransferWorkers::pool(),
                                            [self = *this, data, expected, payload, overwrite] {
                                                return self.saveNow(data, expected, payload, overwrite);
                                            });
}

DocumentBackend::LoadResult S3DocumentBackend::loadNow() const {
    const QString unreadable = QStringLiteral("The downloaded object couldn't be read.");
    const std::optional<QUrl> url = stagedFileURL(identity_, StagedFileLabel::download);
    if (!url) return s3DocumentError(DocumentError::Kind::localCache, unreadable);
    // Set up before the download starts, so a partial file left by a failed transfer is removed
    // too.
    const S3StagedFile staged{url->toLocalFile()};
    // A bucket that sends more than the editor opens is cut off, on disk as in memory.
    const qint64 ceiling = PosixRemoteDocumentBackend::maximumLoadSize;
    const auto got = s3Awaited(S3Engine::downloadObjectWithMetadata(makeConfig(), bucket(), identity_.path, staged.path,
                                                                    transferTimeout(), ceiling));
    // Tested ahead of the general case, because documentError would report any transport error as
    // an unreachable bucket.
    if (!got.ok() && got.error.transport == HttpTransportError::tooLarge)
        return PosixRemoteDocumentBackend::tooLargeError(PosixRemoteDocumentBackend::fileName(identity_.path));
    if (!got.ok()) return documentError(got.error);
    // The ceiling applies a second time when the file is read back, so memory use stays bounded
    // independently of the download's own limit.
    const SafeFile::Read read = SafeFile::read(staged.path, ceiling);
    if (read.failure == SafeFile::Failure::tooLarge)
        return PosixRemoteDocumentBackend::tooLargeError(PosixRemoteDocumentBackend::fileName(identity_.path));
    if (!read.ok()) return s3DocumentError(DocumentError::Kind::localCache, unreadable);
    const S3ObjectMetadata& metadata = got.value->second;
    LoadedDocument loaded;
    loaded.data = read.bytes;
    loaded.stamp = stampOf(metadata);
    // A negative length means the reply gave no usable one. With -1 and 1200 bytes read, the
    // stamp's size becomes 1200.
    if (metadata.contentLength < 0) loaded.stamp.size = read.bytes.size();
    // The whole metadata goes along with the document, as saveNow later needs it for the PUT.
    loaded.payload = DocumentPayload::s3Object(std::make_shared<const S3DocumentPayload>(metadata));
    return loaded;
}

DocumentBackend::StatResult S3DocumentBackend::statWith(const S3Config& config) const {
    const auto head = s3Awaited(S3Engine::headObject(config, bucket(), identity_.path, headTimeout()));
    if (!head.ok()) return documentError(head.error);
    // A HEAD that succeeds without a value means the object is absent. That is returned as an
    // empty stamp, not as an error, and saveNow relies on the difference.
    if (!*head.value) return std::optional<DocumentStamp>();
    return std::optional<DocumentStamp>(stampOf(**head.value));
}

DocumentBackend::SaveResult S3DocumentBackend::saveNow(const QByteArray& data,
                                                       const std::optional<DocumentStamp>& expected,
                                                       const DocumentPayload& payload, bool overwrite) const {
    const std::optional<QUrl> url = stagedFileURL(identity_, StagedFileLabel::upload);
    if (!url)
        return s3DocumentError(DocumentError::Kind::localCache,
                               QStringLiteral("The edit couldn't be staged for upload."),
                               QStringLiteral("The private staging folder couldn't be used."));
    // Lives until the function returns, because the fallback uploads the same file a second time.
    const S3StagedFile staged{url->toLocalFile()};
    if (const std::optional<QString> failed = PosixRemoteDocumentBackend::writeStaged(staged.path, data))
        return s3DocumentError(DocumentError::Kind::localCache,
                               QStringLiteral("The edit couldn't be staged for upload."), *failed);

    // A PUT replaces an object's metadata together with its content, so what load carried is sent
    // again. A payload of another kind, or one without S3 data, leaves this empty.
    std::optional<S3ObjectMetadata> metadata;
    if (payload.kind == DocumentPayload::Kind::s3)
        if (const auto* carried = dynamic_cast<const S3DocumentPayload*>(payload.s3.get()))
            metadata = carried->metadata;
    // No condition is sent when the caller chose to overwrite, gave no stamp, or gave a stamp
    // without an entity tag. The PUT then replaces whatever is there.
    const std::optional<QString> ifMatch = overwrite || !expected ? std::nullopt : expected->entityTag;
    const S3Config config = makeConfig();
    const QString key = identity_.path;

    QStringList warnings;
    // Captures by reference, so a warning appended after this point still reaches a receipt made
    // later.
    const auto receiptOf = [&](const S3Engine::PutResult& put) {
        SaveReceipt receipt;
        receipt.stamp.size = put.bytes;
        receipt.stamp.entityTag = put.entityTag;
        receipt.stamp.versionID = put.versionID;
        // This computer's clock, not the bucket's: the next check must not compare it.
        receipt.stamp.modified = QDateTime::currentDateTimeUtc();
        receipt.stamp.modifiedIsGuess = true;
        // The same payload goes back to the caller, so the next save sends the same metadata
        // again.
        receipt.payload = payload;
        // S3 puts the new object in place as a whole; readers see the old content or the new, not
        // a mixture.
        receipt.wasAtomic = true;
        receipt.warnings = warnings;
        return receipt;
    };

    const auto put =
        s3Awaited(S3Engine::putObject(config, bucket(), key, staged.path, metadata, ifMatch, transferTimeout()));
    if (put.ok()) return receiptOf(*put.value);
    const S3Error& refused = put.error;

    // Precondition failed: the entity tag no longer matches, and nothing was written. The HEAD
    // that follows only fetches the newer object's stamp for the conflict.
    if (refused.statusCode == 412) {
        DocumentError conflict =
            s3DocumentError(DocumentError::Kind::conflict, s3ChangedText(key),
                            QStringLiteral("The server refused the write rather than overwriting the newer object."));
        // The conflict stands whatever the HEAD says; its failure only leaves the stamp out.
        const auto head = s3Awaited(S3Engine::headObject(config, bucket(), key, headTimeout()));
        if (head.ok() && *head.value) conflict.remoteStamp = stampOf(**head.value);
        return conflict;
    }

    // Endpoints report the missing feature as 501, or as 400 with this exact message; any other
    // 400 is an ordinary error.
    const bool unsupported =
        refused.statusCode == 501 || (refused.statusCode == 400 && refused.message == QLatin1String("NotImplemented"));
    // If no condition was sent, the refusal cannot be about it, and repeating the same PUT would
    // gain nothing.
    if (!ifMatch || !unsupported) return documentError(refused);

    // An endpoint without conditional writes: compare first, then write without the condition.
    warnings << fallbackWarning;
    const StatResult checked = statWith(config);
    // If the comparison cannot be made, the save ends here and the object stays as it was.
    if (const auto* failed = std::get_if<DocumentError>(&checked)) return *failed;
    const std::optional<DocumentStamp>& current = std::get<std::optional<DocumentStamp>>(checked);
    // An absent object is no conflict here, so the PUT below creates it anew. Since ifMatch was
    // set, expected holds a stamp with an entity tag at this point.
    if (current && expected && !expected->matches(*current, DocumentConflictDetection::entityTag)) {
        DocumentError conflict = s3DocumentError(DocumentError::Kind::conflict, s3ChangedText(key));
        conflict.remoteStamp = *current;
        return conflict;
    }
    // Same file and metadata as before, now without the condition the endpoint refused. Its
    // receipt carries the fallback warning.
    const auto again =
        s3Awaited(S3Engine::putObject(config, bucket(), key, staged.path, metadata, std::nullopt, transferTimeout()));
    if (!again.ok()) return documentError(again.error);
    return receiptOf(*again.value);
}
