/*
 * Carries the file store's operations over to the blob client and turns its results into the
 * shared remote outcome types. Each operation derives a fresh configuration from the session,
 * calls the matching function of client_ and attaches a continuation that converts the answer.
 * Failures keep the engine's message and hint but not its status code. Paths are full blob names,
 * and a trailing "/" is what marks a folder. Only rename chains two client calls, and their order
 * keeps the source until the copy is done.
 */
#include "files/backends/azure/AzureBlobFileBackend.h"

#include "files/backends/RemoteListingOrder.h"
#include "files/backends/RemoteNames.h"

namespace {

using namespace HttpStoreBackend;

AzureBlobConfig azureSessionConfig(const RemoteSession& session) {
    return AzureBlobFileBackend::configFor(session.request());
}

RemoteOpResult azureFailure(const AzureBlobError& error) {
    return RemoteOpResult::failure(messageWithHint(error.message, error.hint), false);
}

template <typename T>
RemoteOpResult azureDone(const AzureResult<T>& result) {
    return result.ok() ? RemoteOpResult::success(0) : azureFailure(result.error);
}

RemoteOpResult azureBytes(const AzureResult<qint64>& result) {
    return result.ok() ? RemoteOpResult::success(*result.value) : azureFailure(result.error);
}

// Must add the slash the way the engine's makeDirectory does, or removeDirectory would ask for a
// blob that was never made and, as a 404 counts as deleted, report success.
QString azureMarkerPath(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

RemoteListing azureListing(const AzureResult<AzureBlobListPage>& result) {
    RemoteListing listing;
    if (!result.ok()) {
        listing.errorMessage = result.error.message;
        listing.errorHint = result.error.hint;
        return listing;
    }
    const AzureBlobListPage& page = *result.value;
    // A prefix becomes a folder entry with no date and -1 for its size. Its path keeps the
    // trailing slash, so "docs/a/" can go straight back into list as the prefix and rename can
    // tell it is a folder.
    for (const QString& prefix : page.prefixes)
        listing.entries.append({entryName(prefix), prefix, true, -1, std::nullopt});
    for (const AzureBlobItem& blob : page.blobs)
        listing.entries.append({entryName(blob.name), blob.name, false, blob.size, blob.modified});
    dropDotEntries(listing.entries, LogCategory::transfers);
    sortForListing(listing.entries);
    listing.isTruncated = page.nextMarker && !page.nextMarker->isEmpty();
    listing.continuationToken = page.nextMarker;
    return listing;
}

}  // namespace

AzureBlobConfig AzureBlobFileBackend::configFor(const ConnectorRequest& request) {
    AzureBlobConfig c;
    c.account = request.identity.value_or(QString());
    const QString secret = request.secret.value_or(QString());
    // Just one of the two is filled, because a non-empty sasToken is what switches the engine from
    // Shared Key to SAS.
    if (request.credentialType == CredentialType::apiToken)
        c.sasToken = secret;
    else
        c.accountKey = secret;
    c.container = request.fields.container.value_or(QString());
    // An empty field stays unset and so means the public endpoint; passed on as text, it would be
    // taken for a custom endpoint.
    if (request.fields.endpoint && !request.fields.endpoint->isEmpty()) c.endpoint = *request.fields.endpoint;
    return c;
}

// Checks the fields and calls no client function, so a wrong key or container name shows up only
// in an operation that follows.
QFuture<RemoteConnectOutcome> AzureBlobFileBackend::connect(const ConnectorRequest& request) {
    if (request.identity.value_or(QString()).isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No storage account"), QStringLiteral("Enter the account name the container belongs to.")));
    if (request.fields.container.value_or(QString()).isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No container chosen"), QStringLiteral("Set the container in the connection's settings.")));
    return QtFuture::makeReadyFuture(connected(request));
}

QFuture<RemoteListing> AzureBlobFileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                                  const std::optional<QString>& continuationToken) {
    // The path is sent as the name prefix exactly as given: "docs/" lists what is in the folder,
    // while "docs" would list the prefix "docs/" itself and names such as "docs2.txt".
    return client_.list(azureSessionConfig(*session), path, continuationToken, timeoutOf(*session, false))
        .then([](const AzureResult<AzureBlobListPage>& result) { return azureListing(result); });
}

QFuture<RemoteOpResult> AzureBlobFileBackend::download(std::shared_ptr<RemoteSession> session,
                                                       const QString& remotePath, const QString& localFile) {
    return client_.download(azureSessionConfig(*session), remotePath, localFile, timeoutOf(*session, true))
        .then([](const AzureResult<qint64>& r) { return azureBytes(r); });
}

QFuture<RemoteOpResult> AzureBlobFileBackend::upload(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                     const QString& remotePath) {
    return uploadIfMatch(std::move(session), localFile, remotePath, std::nullopt);
}

QFuture<RemoteOpResult> AzureBlobFileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session,
                                                            const QString& localFile, const QString& remotePath,
                                                            const std::optional<QString>& ifMatch) {
    // The client takes the remote path first, the reverse of this method; both are strings, so a
    // swap would compile.
    return client_.upload(azureSessionConfig(*session), remotePath, localFile, ifMatch, timeoutOf(*session, true))
        .then([](const AzureResult<qint64>& r) { return azureBytes(r); });
}

QFuture<RemoteOpResult> AzureBlobFileBackend::makeDirectory(std::shared_ptr<RemoteSession> session,
                                                            const QString& path) {
    return client_.makeDirectory(azureSessionConfig(*session), path, timeoutOf(*session, false))
        .then([](const AzureResult<AzureDone>& r) { return azureDone(r); });
}

QFuture<RemoteStatOutcome> AzureBlobFileBackend::stat(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.stat(azureSessionConfig(*session), path, timeoutOf(*session, false))
        .then([path](const AzureResult<std::optional<AzureBlobItem>>& r) {
            if (!r.ok()) return RemoteStatOutcome::failure(messageWithHint(r.error.message, r.error.hint), false);
            // Two layers: the outer value says the request worked, the inner one whether the blob
            // exists.
            if (!*r.value) return RemoteStatOutcome::notFound();
            RemoteStat s;
            s.size = (*r.value)->size;
            s.modified = (*r.value)->modified;
            // Judged by the path asked for, not by the reply: a found "docs/" is a folder marker,
            // and "docs" is looked up as a blob of that exact name.
            s.isDirectory = path.endsWith(QLatin1Char('/'));
            s.entityTag = (*r.value)->entityTag;
            return RemoteStatOutcome::found(s);
        });
}

QFuture<RemoteOpResult> AzureBlobFileBackend::rename(std::shared_ptr<RemoteSession> session, const QString& from,
                                                     const QString& to) {
    if (from.endsWith(QLatin1Char('/')))
        return QtFuture::makeReadyFuture(RemoteOpResult::failure(
            QStringLiteral("Azure has no folders to rename. A folder is just a prefix on each blob's name, so renaming "
                           "it means copying every blob inside it."),
            false));
    const AzureBlobConfig config = azureSessionConfig(*session);
    const int timeout = timeoutOf(*session, true);
    // A copy of its own, since the continuation may run after this backend is gone and must not
    // reach client_ through this.
    const Client client = client_;
    // The client's copy answers only once the service reports it succeeded, so the source is
    // never deleted under a copy still pending.
    return client_.copy(config, from, to, timeout)
        .then([client, config, from, timeout](const AzureResult<AzureDone>& copied) {
            // Wrapped in a finished future so that both branches return the same type; unwrap then
            // flattens the future of a future.
            if (!copied.ok()) return QtFuture::makeReadyFuture(azureFailure(copied.error));
            return client.remove(config, from, timeout).then([](const AzureResult<AzureDone>& deleted) {
                if (deleted.ok()) return RemoteOpResult::success(0);
                return RemoteOpResult::failure(
                    QStringLiteral("Copied to the new name, but the original could not be deleted: ") +
                        messageWithHint(deleted.error.message, deleted.error.hint),
                    false);
            });
        })
        .unwrap();
}

QFuture<RemoteOpResult> AzureBlobFileBackend::remove(std::shared_ptr<RemoteSession> session, const QString& path) {
    return client_.remove(azureSessionConfig(*session), path, timeoutOf(*session, false))
        .then([](const AzureResult<AzureDone>& r) { return azureDone(r); });
}

QFuture<RemoteOpResult> AzureBlobFileBackend::removeDirectory(std::shared_ptr<RemoteSession> session,
                                                              const QString& path) {
    // One blob goes, "docs/" for "docs"; the blobs below the prefix stay and keep the folder
    // visible in listings.
    return client_.remove(azureSessionConfig(*session), azureMarkerPath(path), timeoutOf(*session, false))
        .then([](const AzureResult<AzureDone>& r) { return azureDone(r); });
}
