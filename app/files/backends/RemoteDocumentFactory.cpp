/*
 * Turns a library connection and a path into a document backend. The connection's kind picks the
 * provider and the field that names the place: the host for SFTP, FTP, WebDAV and SMB, the
 * container or bucket for the object stores. S3 returns its own backend from inside the switch,
 * while the other handled kinds leave it and wrap their kind's file store together with the
 * request.
 */
#include "files/backends/RemoteDocumentFactory.h"

#include "connect/engines/ConnectorRequest.h"
#include "files/backends/PosixRemoteDocumentBackend.h"
#include "files/backends/RemoteFileBackend.h"
#include "files/backends/s3/S3DocumentBackend.h"
#include "library/records/Connection.h"

namespace {

// A user name typed into the host field is no part of where the document lives.
QString factoryHostAuthority(const ConnectionFields& fields) {
    const QString host = fields.host.value_or(QString());
    // Cuts after the last "@", so "ann@nas" gives "nas". With no "@" the index is -1 and the cut
    // starts at 0, which keeps the whole text.
    return host.mid(host.lastIndexOf(QLatin1Char('@')) + 1);
}

}  // namespace

std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(const Connection& connection, const QString& path) {
    const ConnectorRequest request = ConnectorRequest::fromConnection(connection);
    const ConnectionFields fields = connection.fields();
    const ConnectionKind kind = readKind(connection.kindRaw());

    DocumentIdentity identity;
    identity.connectionID = connection.id();
    identity.path = path;
    switch (kind) {
    case ConnectionKind::sftp:
        identity.provider = DocumentProvider::sftp;
        identity.authority = factoryHostAuthority(fields);
        identity.port = fields.port;
        break;
    case ConnectionKind::ftp:
        identity.provider = DocumentProvider::ftp;
        identity.authority = factoryHostAuthority(fields);
        identity.port = fields.port;
        break;
    case ConnectionKind::webdav:
        identity.provider = DocumentProvider::webdav;
        identity.authority = factoryHostAuthority(fields);
        identity.port = fields.port;
        break;
    case ConnectionKind::smb:
        identity.provider = DocumentProvider::smb;
        identity.authority = factoryHostAuthority(fields);
        // The share is part of the place: host "nas" with share "docs" gives "nas/docs", so equal
        // paths on two shares keep different identities.
        if (fields.share && !fields.share->isEmpty()) identity.authority += QLatin1Char('/') + *fields.share;
        identity.port = fields.port;
        break;
    case ConnectionKind::azureBlob:
        identity.provider = DocumentProvider::azureBlob;
        identity.authority = fields.container.value_or(QString());
        break;
    case ConnectionKind::s3:
        identity.provider = DocumentProvider::s3;
        identity.authority = fields.bucket.value_or(QString());
        return std::make_shared<S3DocumentBackend>(std::move(identity), request);
    default:
        return nullptr;
    }
    // Reached by every handled kind except S3; a kind without a store gives null, as an unhandled
    // kind does.
    std::shared_ptr<RemoteFileBackend> store = remoteFileBackend(kind);
    if (!store) return nullptr;
    return std::make_shared<PosixRemoteDocumentBackend>(std::move(identity), std::move(store), request);
}
