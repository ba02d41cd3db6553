/*
 * Adapts the S3 client to the remote store interface: an operation turns the session's request
 * into a fresh configuration, calls client_ and maps the S3Result to the outcome type the
 * interface returns. Configuration, bucket and time-out are worked out before the call, and the
 * continuations capture copies, so they do not touch the session or the backend when they run.
 * Folder operations work on marker keys that end in a slash. A rename is the one operation that
 * chains two client calls, and the second depends on the first.
 */
#include "files/backends/s3/S3FileBackend.h"

#include "common/DebugLog.h"
#include "files/backends/RemoteListingOrder.h"
#include "files/backends/RemoteNames.h"

namespace {

using namespace HttpStoreBackend;

// A missing identity or secret becomes an empty string here rather than an error.
S3Config s3SessionConfig(const RemoteSession& session) {
    const ConnectorRequest& r = session.request();
    return S3Config::from(r, r.identity.value_or(QString()), r.secret.value_or(QString()));
}

// Used as stored: only the connect check trims it.
QString s3SessionBucket(const RemoteSession& session) { return session.request().fields.bucket.value_or(QString()); }

// Both "photos" and "photos/" give "photos/", so makeDirectory and removeDirectory address the
// same marker object however the caller writes the path.
QString s3MarkerKey(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Keeps only the message; the hint and the HTTP status of the S3Error are dropped. s3Listing does
// pass the hint on.
RemoteOpResult s3Failure(const S3Error& error) { return RemoteOpResult::failure(error.message, false); }

// For operations that move no bytes to report, hence the 0 on success.
template <typename T>
RemoteOpResult s3Done(const S3Result<T>& result) {
    return result.ok() ? RemoteOpResult::success(0) : s3Failure(result.error);
}

// Maps one page. For path "a/" with folder "a/b/" and objects "a/" and "a/c.txt", the entries are
// "a/b/" and "a/c.txt"; each keeps its full key as the path for later operations. A failed result
// gives a listing with an error and no entries.
RemoteListing s3Listing(const S3Result<S3ListingParser::Result>& result, const QString& path) {
    RemoteListing listing;
    if (!result.ok()) {
        listing.errorMessage = result.error.message;
        listing.errorHint = result.error.hint;
        return listing;
    }
    const S3ListingParser::Result& page = *result.value;
    // A prefix has neither a size nor a date, so -1 and none take their places.
    for (const QString& prefix : page.folders)
        listing.entries.append({entryName(prefix), prefix, true, -1, std::nullopt});
    for (const S3Object& object : page.objects) {
        // The folder's own marker.
        if (object.key == path) continue;
        listing.entries.append({entryName(object.key), object.key, false, object.size, object.lastModified});
    }
    // Folders and objects were appended as two separate runs, so they are put in order here. The
    // order holds within this page only; the next page is sorted by itself.
    dropDotEntries(listing.entries, LogCategory::s3);
    sortForListing(listing.entries);
    // Passed on unchanged: the caller hands the token back to list to get the next page.
    listing.isTruncated = page.isTruncated;
    listing.continuationToken = page.continuationToken;
    return listing;
}

}  // namespace

// 67108864 bytes is 64 MiB, the size from which an upload goes in parts. With no part size set,
// S3Engine::plan starts from 8 MiB, so four parts in flight hold about 32 MiB of file data.
S3Engine S3FileBackend::engine() {
    S3Engine e;
    e.multipartThreshold = 67108864;
    e.multipartPartSize = std::nullopt;
    e.multipartConcurrency = 4;
    return e;
}

// Checks only that a bucket is named and makes no client call, so a wrong key or bucket name shows
// up in a later operation.
QFuture<RemoteConnectOutcome> S3FileBackend::connect(const ConnectorRequest& request) {
    QString bucket = request.fields.bucket.value_or(QString());
    qsizetype from = 0, to = bucket.size();
    const auto blank = [&bucket](qsizetype i) {
        return bucket.at(i) == QLatin1Char(' ') || bucket.at(i) == QLatin1Char('\t');
    };
    while (from < to && blank(from)) ++from;
    while (to > from && blank(to - 1)) --to;
    // True for an empty name and for one made of blanks: with two spaces, from moves up to 2,
    // which is also to.
    if (from == to)
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No bucket chosen"),
            QStringLiteral(
                "Set the bucket in the connection's settings. Fetch there lists the buckets this key can see.")));
    return QtFuture::makeReadyFuture(connected(request));
}

// Fetches one page per call; without a token it is the first page. Here and in the other small
// requests timeoutOf gets false, while transfers and the rename pass true.
QFuture<RemoteListing> S3FileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                           const std::optional<QString>& continuationToken) {
    const QString bucket = s3SessionBucket(*session);
    debugLog(LogCategory::s3,
             [&]() -> QString { return QStringLiteral("list s3://") + bucket + QLatin1Char('/') + path; });
    return client_.listObjects(s3SessionConfig(*session), bucket, path, continuationToken, timeoutOf(*session, false))
        .then([path](const S3Result<S3ListingParser::Result>& result) { return s3Listing(result, path); });
}

QFuture<RemoteOpResult> S3FileBackend::download(std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                const QString& localFile) {
    return client_
        .downloadObject(s3SessionConfig(*session), s3SessionBucket(*session), remotePath, localFile,
                        timeoutOf(*session, true))
        .then(
            [](const S3Result<qint64>& r) { return r.ok() ? RemoteOpResult::success(*r.value) : s3Failure(r.error); });
}

// uploadFile is a non-static member, so the engine goes in as the first argument. That engine is a
// temporary that is gone when this statement ends; the upload task must not refer to it.
QFuture<RemoteOpResult> S3FileBackend::upload(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                              const QString& remotePath) {
    return client_
        .uploadFile(engine(), s3SessionConfig(*session), s3SessionBucket(*session), remotePath, localFile,
                    timeoutOf(*session, true))
        .then(
            [](const S3Result<qint64>& r) { return r.ok() ? RemoteOpResult::success(*r.value) : s3Failure(r.error); });
}

QFuture<RemoteOpResult> S3FileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                     const QString& remotePath, const std::optional<QString>& ifMatch) {
    // Without a tag there is no condition to send, so this becomes an ordinary upload, which may
    // go in parts.
    if (!ifMatch) return upload(std::move(session), localFile, remotePath);
    // One PUT whatever the file's size, since the tag is checked in that request. No metadata is
    // passed along.
    return client_
        .putObject(s3SessionConfig(*session), s3SessionBucket(*session), remotePath, localFile, std::nullopt, ifMatch,
                   timeoutOf(*session, true))
        .then([](const S3Result<S3Engine::PutResult>& r) {
            return r.ok() ? RemoteOpResult::success(r.value->bytes) : s3Failure(r.error);
        });
}

QFuture<RemoteOpResult> S3FileBackend::makeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_
        .createFolderMarker(s3SessionConfig(*session), s3SessionBucket(*session), s3MarkerKey(path),
                            timeoutOf(*session, false))
        .then([](const S3Result<S3Engine::Done>& r) { return s3Done(r); });
}

QFuture<RemoteStatOutcome> S3FileBackend::stat(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.headObject(s3SessionConfig(*session), s3SessionBucket(*session), path, timeoutOf(*session, false))
        .then([path](const S3Result<std::optional<S3ObjectMetadata>>& r) {
            if (!r.ok()) return RemoteStatOutcome::failure(r.error.message, false);
            // Two layers: the S3Result says whether the request worked, the inner optional whether
            // the object exists. Absence is therefore an answer of its own and not a failure.
            if (!*r.value) return RemoteStatOutcome::notFound();
            const S3ObjectMetadata& m = **r.value;
            RemoteStat s;
            s.size = m.contentLength;
            s.modified = m.lastModified;
            // Judged from the path alone. A folder that exists only as a prefix of other keys,
            // with no marker object, is reported as not found.
            s.isDirectory = path.endsWith(QLatin1Char('/'));
            s.entityTag = m.entityTag;
            s.versionID = m.versionID;
            return RemoteStatOutcome::found(s);
        });
}

QFuture<RemoteOpResult> S3FileBackend::rename(std::shared_ptr<RemoteSession> session, const QString& from,
                                              const QString& to) {
    if (from.endsWith(QLatin1Char('/')))
        return QtFuture::makeReadyFuture(RemoteOpResult::failure(
            QStringLiteral("S3 has no folders to rename. A folder is just a prefix on each object's name, so renaming "
                           "it means copying every object inside it."),
            false));
    const S3Config config = s3SessionConfig(*session);
    const QString bucket = s3SessionBucket(*session);
    const int timeout = timeoutOf(*session, true);
    // Copied so that the delete can still be sent if the backend is gone by the time the copy
    // finishes.
    const Client client = client_;
    return client_.copyObject(config, bucket, from, to, timeout)
        .then([client, config, bucket, from, timeout](const S3Result<S3Engine::Done>& copied) {
            // The original is deleted only after a successful copy, so a failed copy leaves it in
            // place. Both branches must return a future, hence the ready one; unwrap then flattens
            // the nested result.
            if (!copied.ok()) return QtFuture::makeReadyFuture(s3Failure(copied.error));
            return client.deleteObject(config, bucket, from, timeout).then([](const S3Result<S3Engine::Done>& deleted) {
                if (deleted.ok()) return RemoteOpResult::success(0);
                // At this point the object exists under both names, and the message has to say so.
                return RemoteOpResult::failure(
                    QStringLiteral("Copied to the new name, but the original could not be deleted: ") +
                        deleted.error.message,
                    false);
            });
        })
        .unwrap();
}

QFuture<RemoteOpResult> S3FileBackend::remove(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.deleteObject(s3SessionConfig(*session), s3SessionBucket(*session), path, timeoutOf(*session, false))
        .then([](const S3Result<S3Engine::Done>& r) { return s3Done(r); });
}

// Objects under the prefix stay, so the folder still appears in listings while any of them exists.
QFuture<RemoteOpResult> S3FileBackend::removeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_
        .deleteObject(s3SessionConfig(*session), s3SessionBucket(*session), s3MarkerKey(path),
                      timeoutOf(*session, false))
        .then([](const S3Result<S3Engine::Done>& r) { return s3Done(r); });
}
