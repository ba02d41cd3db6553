/*
 * Carries out remote file operations over WebDAV and turns the replies into the result types that
 * file browsing and transfers use. Most operations call one function of client_ and convert its
 * WebDAVResult in a continuation. The direct upload and the rename instead build a request with
 * WebDAVEngine and hand it to sendChecked, which sends it and checks the reply. The helpers at the
 * top do the conversions, so an operation holds little more than its arguments and its choice of
 * timeout.
 */
#include "files/backends/webdav/WebDAVFileBackend.h"

#include "files/backends/RemoteListingOrder.h"
#include "files/backends/RemoteNames.h"

#include <QFileInfo>

namespace {

using namespace HttpStoreBackend;

// An absent identity or secret becomes an empty string, so the configuration does not tell "not
// given" from "given but empty".
WebDAVConfig webdavSessionConfig(const RemoteSession& session) {
    const ConnectorRequest& r = session.request();
    return WebDAVConfig::from(r.fields, r.identity.value_or(QString()), r.secret.value_or(QString()));
}

QString webdavText(const WebDAVError& error) { return messageWithHint(error.message, error.hint); }

// For operations that move no file content: whatever value the result holds is ignored and the
// success counts 0 bytes.
template <typename T>
RemoteOpResult webdavDone(const WebDAVResult<T>& result) {
    return result.ok() ? RemoteOpResult::success(0) : RemoteOpResult::failure(webdavText(result.error), false);
}

// The value is dereferenced only after ok(), since a failed result carries its error instead of a
// byte count.
RemoteOpResult webdavBytes(const WebDAVResult<qint64>& result) {
    return result.ok() ? RemoteOpResult::success(*result.value)
                       : RemoteOpResult::failure(webdavText(result.error), false);
}

// Message and hint stay in separate fields here, whereas the other conversions join them into one
// text through webdavText.
RemoteListing webdavListing(const WebDAVResult<QList<WebDAVEntry>>& result, const QString& path) {
    RemoteListing listing;
    if (!result.ok()) {
        listing.errorMessage = result.error.message;
        listing.errorHint = result.error.hint;
        return listing;
    }
    // Normalising twice keeps separators single: "docs//a/" gives the parent "/docs/a" and the
    // child "/docs/a/x.txt". For the root, "/" + "/" + "x.txt" is "//x.txt" before it becomes
    // "/x.txt".
    const QString parent = normalizedWebDAVPath(path);
    for (const WebDAVEntry& member : *result.value) {
        // Built from the folder asked for, never the server's href.
        const QString child = normalizedWebDAVPath(parent + QLatin1Char('/') + member.name);
        // A directory is listed with size -1 whatever length its entry carries.
        listing.entries.append(
            {member.name, child, member.isDirectory, member.isDirectory ? -1 : member.size, member.modified});
    }
    // Filtering comes after the paths are built and before the sort. A member with an empty name
    // would have the listed folder itself as its child path, so such an entry must not reach the
    // caller.
    dropUnacceptableEntries(listing.entries, ConnectionKind::webdav, LogCategory::transfers);
    sortForListing(listing.entries);
    return listing;
}

}  // namespace

// The outcome is ready at once and no client_ function is called here, so a server that refuses
// the credentials shows up in the first operation that follows.
QFuture<RemoteConnectOutcome> WebDAVFileBackend::connect(const ConnectorRequest& request) {
    // A host that is absent and one that is empty are refused alike.
    if (request.fields.host.value_or(QString()).isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No server"), QStringLiteral("Enter the WebDAV server address.")));
    return QtFuture::makeReadyFuture(connected(request));
}

QFuture<RemoteListing> WebDAVFileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                               const std::optional<QString>&) {
    // The path is captured by value because the continuation can run after list has returned, when
    // the caller's string may be gone. The unnamed last argument is not used.
    return client_.list(webdavSessionConfig(*session), path, timeoutOf(*session, false))
        .then([path](const WebDAVResult<QList<WebDAVEntry>>& result) { return webdavListing(result, path); });
}

QFuture<RemoteOpResult> WebDAVFileBackend::download(std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                    const QString& localFile) {
    return client_.download(webdavSessionConfig(*session), remotePath, localFile, timeoutOf(*session, true))
        .then([](const WebDAVResult<qint64>& r) { return webdavBytes(r); });
}

// Takes the result of building a request, not the request itself, so upload and rename can pass on
// a failed build unchecked and its error becomes the operation's. `operation` goes to
// checkResponse along with the reply. An empty localFile means that no file was sent, and the
// success then counts 0 bytes.
QFuture<RemoteOpResult> WebDAVFileBackend::sendChecked(const WebDAVResult<HttpRequest>& made, const QString& operation,
                                                       const QString& localFile) {
    if (!made.ok()) return QtFuture::makeReadyFuture(RemoteOpResult::failure(webdavText(made.error), false));
    // Both strings are captured by value, as the reply arrives after the caller's references may
    // have ended. The file size is read at that moment, not when the request was made.
    return client_.send(*made.value).then([operation, localFile](const HttpReply& reply) {
        if (const auto error = WebDAVEngine::checkResponse(reply, operation))
            return RemoteOpResult::failure(webdavText(*error), false);
        // QFileInfo answers 0 for a file it cannot read.
        return RemoteOpResult::success(localFile.isEmpty() ? 0 : QFileInfo(localFile).size());
    });
}

QFuture<RemoteOpResult> WebDAVFileBackend::upload(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                  const QString& remotePath) {
    // A request that could not be built skips the body step and goes to sendChecked as it is,
    // which reports its error without sending anything.
    WebDAVResult<HttpRequest> made =
        WebDAVEngine::makeRequest(webdavSessionConfig(*session), remotePath, "PUT", timeoutOf(*session, true));
    if (made.ok()) {
        // The request only names the local file; none of its content is read here.
        made.value->body = HttpRequest::Body::file;
        made.value->bodyFile = localFile;
    }
    return sendChecked(made, QStringLiteral("Upload"), localFile);
}

QFuture<RemoteOpResult> WebDAVFileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session,
                                                         const QString& localFile, const QString& remotePath,
                                                         const std::optional<QString>& ifMatch) {
    // The tag is passed on as received, an absent one included, and the byte count in the result
    // is the client's own instead of a local file size.
    return client_.upload(webdavSessionConfig(*session), remotePath, localFile, ifMatch, timeoutOf(*session, true))
        .then([](const WebDAVResult<qint64>& r) { return webdavBytes(r); });
}

QFuture<RemoteOpResult> WebDAVFileBackend::makeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.makeDirectory(webdavSessionConfig(*session), path, timeoutOf(*session, false))
        .then([](const WebDAVResult<WebDAVDone>& r) { return webdavDone(r); });
}

QFuture<RemoteStatOutcome> WebDAVFileBackend::stat(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.stat(webdavSessionConfig(*session), path, timeoutOf(*session, false))
        .then([](const WebDAVResult<std::optional<WebDAVEntry>>& r) {
            // Two layers are checked in turn: the result may have failed, and a successful one may
            // still hold no entry. A missing resource is therefore an answer of its own
            // (notFound), not a failure, and only after both checks may the entry be read.
            if (!r.ok()) return RemoteStatOutcome::failure(webdavText(r.error), false);
            if (!*r.value) return RemoteStatOutcome::notFound();
            RemoteStat s;
            s.size = (*r.value)->size;
            s.modified = (*r.value)->modified;
            s.isDirectory = (*r.value)->isDirectory;
            s.entityTag = (*r.value)->entityTag;
            return RemoteStatOutcome::found(s);
        });
}

QFuture<RemoteOpResult> WebDAVFileBackend::rename(std::shared_ptr<RemoteSession> session, const QString& from,
                                                  const QString& to) {
    // One configuration serves both the source URL and the destination, so both are built for the
    // same server settings.
    const WebDAVConfig config = webdavSessionConfig(*session);
    WebDAVResult<HttpRequest> made = WebDAVEngine::makeRequest(config, from, "MOVE", timeoutOf(*session, false));
    if (made.ok()) {
        // The destination is worked out before anything is sent, so a target that gives no URL
        // ends the rename with nothing changed on the server.
        const std::optional<QUrl> destination = WebDAVEngine::resourceURL(config, to);
        if (!destination)
            return QtFuture::makeReadyFuture(
                RemoteOpResult::failure(QStringLiteral("Invalid destination path"), false));
        // The header needs the percent-encoded URL, because a raw blank or a non-ASCII letter does
        // not belong in a header value.
        made.value->setHeader("Destination", destination->toEncoded());
        // Document saves rely on replacing an existing target.
        made.value->setHeader("Overwrite", "T");
    }
    return sendChecked(made, QStringLiteral("Rename"), QString());
}

QFuture<RemoteOpResult> WebDAVFileBackend::remove(std::shared_ptr<RemoteSession> session, const QString& path) {
    // The client gets only the path and is not told whether it is a file or a folder, which is why
    // removeDirectory can forward here unchanged.
    return client_.remove(webdavSessionConfig(*session), path, timeoutOf(*session, true))
        .then([](const WebDAVResult<WebDAVDone>& r) { return webdavDone(r); });
}

QFuture<RemoteOpResult> WebDAVFileBackend::removeDirectory(std::shared_ptr<RemoteSession> session,
                                                           const QString& path) {
    return remove(std::move(session), path);
}
