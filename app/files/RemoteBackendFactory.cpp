/*
 * Holds what the remote file stores have in common and hands out the backend for a kind. The
 * naming and path methods of KindFileBackend switch on its kind, while its operations are defaults
 * that answer with a finished future, mostly a "not available" failure, until a store overrides
 * them. remoteFileBackend() asks the registered factories first and otherwise returns one built-in
 * object per kind. A kind without a file store gets a null pointer, an empty name or a plain
 * default.
 */
#include "files/RemoteBackendFactory.h"

#include "files/AzureBlobFileBackend.h"
#include "files/FTPFileBackend.h"
#include "files/SFTPFileBackend.h"
#include "files/SMBFileBackend.h"
#include "files/S3FileBackend.h"
#include "files/WebDAVFileBackend.h"

#include "connect/KindRegistry.h"

#include <QFuture>

#include <algorithm>
#include <climits>

namespace {

// These kinds address objects by key, so they share paging, prefix handling and the trailing "/"
// on folder paths.
bool isObjectStore(ConnectionKind kind) {
    return kind == ConnectionKind::s3 || kind == ConnectionKind::azureBlob;
}

// A field that is present counts as stored, even empty; only an absent one falls back.
QString presentOr(const std::optional<QString>& field, const char* fallback) {
    return field ? *field : QString::fromLatin1(fallback);
}

// Makes absent and empty the same. A non-empty result also proves the field is set, which is why
// callers may dereference it afterwards.
QString nonEmpty(const std::optional<QString>& field) {
    return field ? *field : QString();
}

// The endpoint as a host: every "https://", then every "http://", gone, "/" trimmed off both ends.
QString endpointHost(QString endpoint) {
    endpoint.remove(QStringLiteral("https://"));
    endpoint.remove(QStringLiteral("http://"));
    // The two indexes close in from the ends: "/store:9000//" stops at 1 and 11 and gives
    // "store:9000". Text made only of slashes lets them meet and gives an empty host.
    qsizetype from = 0, to = endpoint.size();
    while (from < to && endpoint.at(from) == QLatin1Char('/')) ++from;
    while (to > from && endpoint.at(to - 1) == QLatin1Char('/')) --to;
    return endpoint.mid(from, to - from);
}

// Only one leading "/" is dropped, so "/a/b" becomes the key "a/b". Without a bucket no URI can be
// built, and the key is the only form returned.
QList<RemotePathForm> s3PathForms(const QString& path, const ConnectionFields& fields) {
    const QString key = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QString bucket = nonEmpty(fields.bucket);
    if (bucket.isEmpty()) return {{QStringLiteral("Key"), key}};
    QString base;
    const QString endpoint = nonEmpty(fields.endpoint);
    if (!endpoint.isEmpty()) {
        const QString host = endpointHost(endpoint);
        // With host "store" and bucket "b", path style gives "store/b" and the default gives
        // "b.store".
        base = fields.pathStyleAddressing.value_or(false) ? host + QLatin1Char('/') + bucket
                                                          : bucket + QLatin1Char('.') + host;
    } else {
        // The bucket's virtual-hosted name on the public regional endpoint.
        const QString region = nonEmpty(fields.region).isEmpty() ? QStringLiteral("us-east-1") : *fields.region;
        base = bucket + QStringLiteral(".s3.") + region + QStringLiteral(".amazonaws.com");
    }
    return {{QStringLiteral("Key"), key},
            {QStringLiteral("S3 URI"), QStringLiteral("s3://") + bucket + QLatin1Char('/') + key},
            {QStringLiteral("Object URL"), QStringLiteral("https://") + base + QLatin1Char('/') + key}};
}

// Built on first use, so a registration made during static initialisation does not depend on the
// order in which source files are initialised.
KindRegistry<RemoteFileBackendFactory>& replacedBackends() {
    static KindRegistry<RemoteFileBackendFactory> replaced;
    return replaced;
}

}  // namespace

// "logs" and "2024" give "logs/2024/" for a folder and "logs/2024" for a file. An empty parent is
// the top level and adds no leading "/", which would become part of the key.
QString objectStoreChildPath(const QString& parent, const QString& name, bool isDirectory) {
    QString child = parent;
    if (!child.isEmpty() && !child.endsWith(QLatin1Char('/'))) child += QLatin1Char('/');
    child += name;
    if (isDirectory) child += QLatin1Char('/');
    return child;
}

namespace HttpStoreBackend {

// Makes the session at once with handle 0 and contacts no server, so a wrong address or secret
// shows only in a later request.
RemoteConnectOutcome connected(const ConnectorRequest& request) {
    return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 0));
}

// Negative seconds become 0 and the cap is 2147483. With atLeastSixty, 30 becomes 60; without it,
// 30 stays.
int timeoutOf(const RemoteSession& session, bool atLeastSixty) {
    // Kept where seconds still fit a millisecond int.
    qint64 t = std::clamp<qint64>(session.request().timeoutSeconds, 0, INT_MAX / 1000);
    if (atLeastSixty) t = std::max<qint64>(t, 60);
    return int(t);
}

// Skipping empty parts makes the folder key "a/b/" give "b" and not an empty name. A key made only
// of slashes, or an empty one, comes back unchanged.
QString entryName(const QString& key) {
    const QStringList pieces = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? key : pieces.last();
}

// The hint goes on a line of its own; an absent or empty one leaves no trailing line break.
QString messageWithHint(const QString& message, const std::optional<QString>& hint) {
    return hint && !hint->isEmpty() ? message + QLatin1Char('\n') + *hint : message;
}

}  // namespace HttpStoreBackend

QString KindFileBackend::displayName() const {
    switch (kind_) {
    case ConnectionKind::sftp: return QStringLiteral("SFTP");
    case ConnectionKind::ftp: return QStringLiteral("FTP");
    case ConnectionKind::webdav: return QStringLiteral("WebDAV");
    case ConnectionKind::smb: return QStringLiteral("SMB");
    case ConnectionKind::s3: return QStringLiteral("Amazon S3");
    case ConnectionKind::azureBlob: return QStringLiteral("Azure Blob Storage");
    default: return QString();
    }
}

bool KindFileBackend::supportsPaging() const {
    return isObjectStore(kind_);
}

QString KindFileBackend::initialPath(const ConnectionFields& fields) const {
    switch (kind_) {
    // "." lets the server choose the starting directory, usually the login folder. childPath()
    // knows this value and leaves it out of the paths it builds.
    case ConnectionKind::sftp: return nonEmpty(fields.path).isEmpty() ? QStringLiteral(".") : *fields.path;
    case ConnectionKind::ftp: return nonEmpty(fields.path).isEmpty() ? QStringLiteral("/") : *fields.path;
    case ConnectionKind::s3:
    case ConnectionKind::azureBlob: {
        // Object stores match prefixes as plain text, so "logs" would also find "logs-old/"; the
        // added "/" limits it to the folder. An empty prefix stays empty, meaning the whole bucket
        // or container.
        const QString prefix = nonEmpty(fields.prefix);
        return prefix.isEmpty() || prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
    }
    default: return QStringLiteral("/");
    }
}

QString KindFileBackend::authorityLabel(const ConnectionFields& fields) const {
    switch (kind_) {
    case ConnectionKind::s3: return presentOr(fields.bucket, "s3");
    case ConnectionKind::sftp: return presentOr(fields.host, "sftp");
    case ConnectionKind::ftp: return presentOr(fields.host, "ftp");
    case ConnectionKind::webdav: return presentOr(fields.host, "webdav");
    case ConnectionKind::smb:
        // An SMB share counts only when it has text, so an empty one falls through to the host.
        // The other fields here are shown as stored, even when empty.
        if (!nonEmpty(fields.share).isEmpty()) return *fields.share;
        return presentOr(fields.host, "smb");
    case ConnectionKind::azureBlob: return presentOr(fields.container, "container");
    default: return QString();
    }
}

// isDirectory matters only to the object stores, where a folder's path ends in "/"; the other
// kinds build the same path for files and folders.
QString KindFileBackend::childPath(const QString& parent, const QString& name, bool isDirectory) const {
    if (isObjectStore(kind_)) return objectStoreChildPath(parent, name, isDirectory);
    // The parent is normalised before the join and the whole path again after it, so callers may
    // pass either in a loose form.
    if (kind_ == ConnectionKind::webdav)
        return normalizedWebDAVPath(normalizedWebDAVPath(parent) + QLatin1Char('/') + name);
    // From ".", "docs" gives "docs", and a child "a" of that gives "docs/a". The parent "/"
    // already ends in a slash, so it gives "/docs" without a double one.
    if (parent.isEmpty() || parent == QLatin1String(".")) return name;
    return parent.endsWith(QLatin1Char('/')) ? QString(parent + name) : QString(parent + QLatin1Char('/') + name);
}

QList<RemotePathForm> KindFileBackend::pathForms(const QString& path, const ConnectionFields& fields) const {
    if (kind_ == ConnectionKind::s3) return s3PathForms(path, fields);
    return {{QStringLiteral("Path"), path}};
}

// The flags are positional, so a change to the member order of RemoteFeatures has to be repeated
// in each row here.
RemoteFeatures KindFileBackend::features() const {
    switch (kind_) {
    case ConnectionKind::sftp: return {true, false, true};
    case ConnectionKind::webdav: return {true, true, false};
    case ConnectionKind::s3:
    case ConnectionKind::azureBlob: return {false, true, false};
    default: return {true, false, false};  // FTP, SMB
    }
}

QString KindFileBackend::unavailableMessage() const {
    return displayName() + QStringLiteral(" is not available in this build yet.");
}

QFuture<RemoteOpResult> KindFileBackend::unavailable() const {
    return QtFuture::makeReadyFuture(RemoteOpResult::failure(unavailableMessage(), false));
}

QFuture<RemoteConnectOutcome> KindFileBackend::connect(const ConnectorRequest&) {
    return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(unavailableMessage()));
}

QFuture<RemoteListing> KindFileBackend::list(std::shared_ptr<RemoteSession>, const QString&,
                                             const std::optional<QString>&) {
    // Only the error is set: with no entries, no token and isTruncated false, a caller that reads
    // page by page ends here.
    RemoteListing failed;
    failed.errorMessage = unavailableMessage();
    return QtFuture::makeReadyFuture(failed);
}

QFuture<RemoteOpResult> KindFileBackend::download(std::shared_ptr<RemoteSession>, const QString&, const QString&) {
    return unavailable();
}

QFuture<RemoteOpResult> KindFileBackend::upload(std::shared_ptr<RemoteSession>, const QString&, const QString&) {
    return unavailable();
}

// A kind that promises conditional writes must not silently overwrite, so it answers unavailable
// until it has its own version. For the other kinds the condition is ignored and this is a plain
// upload.
QFuture<RemoteOpResult> KindFileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                       const QString& remotePath, const std::optional<QString>&) {
    if (features().serverSideConditionalWrite) return unavailable();
    return upload(std::move(session), localFile, remotePath);
}

QFuture<RemoteOpResult> KindFileBackend::makeDirectory(std::shared_ptr<RemoteSession>, const QString&) {
    return unavailable();
}

QFuture<RemoteStatOutcome> KindFileBackend::stat(std::shared_ptr<RemoteSession>, const QString&) {
    return QtFuture::makeReadyFuture(RemoteStatOutcome::failure(unavailableMessage(), false));
}

QFuture<RemoteOpResult> KindFileBackend::rename(std::shared_ptr<RemoteSession>, const QString&, const QString&) {
    return unavailable();
}

QFuture<RemoteOpResult> KindFileBackend::remove(std::shared_ptr<RemoteSession>, const QString&) {
    return unavailable();
}

QFuture<RemoteOpResult> KindFileBackend::removeDirectory(std::shared_ptr<RemoteSession>, const QString&) {
    return unavailable();
}

// The two texts differ on purpose: for SFTP the operation is merely not available yet, while the
// other kinds cannot do it at all.
QFuture<RemoteOpResult> KindFileBackend::setPermissions(std::shared_ptr<RemoteSession>, const QString&, qint32) {
    if (kind_ == ConnectionKind::sftp) return unavailable();
    return QtFuture::makeReadyFuture(
        RemoteOpResult::failure(displayName() + QStringLiteral(" cannot set permissions."), false));
}

// Answers 0 without looking at the session, so 0 may also mean that the kind does not measure its
// traffic.
QFuture<qint64> KindFileBackend::transferredBytes(std::shared_ptr<RemoteSession>) {
    return QtFuture::makeReadyFuture(qint64(0));
}

void KindFileBackend::abort(std::shared_ptr<RemoteSession>) {}

QFuture<void> KindFileBackend::close(std::shared_ptr<RemoteSession>) {
    return QtFuture::makeReadyFuture();
}

namespace RemoteFileBackends {

void registerFactory(ConnectionKind kind, RemoteFileBackendFactory factory) {
    replacedBackends().set(kind, std::move(factory));
}

}  // namespace RemoteFileBackends

std::shared_ptr<RemoteFileBackend> remoteFileBackend(ConnectionKind kind) {
    // get() hands over a copy of the factory, and that copy is called on every request, so whether
    // callers share one backend is up to the factory. An empty function means no replacement.
    if (const RemoteFileBackendFactory replaced = replacedBackends().get(kind)) return replaced();
    // One immutable object per kind, shared by every caller.
    static const auto sftp = std::make_shared<SFTPFileBackend>();
    // The first call that gets past the replacements builds all six objects, whatever kind it
    // asked for. C++ runs each static's initialisation once, even with several threads arriving
    // together.
    static const auto ftp = std::make_shared<FTPFileBackend>();
    static const auto webdav = std::make_shared<WebDAVFileBackend>();
    static const auto smb = std::make_shared<SMBFileBackend>();
    static const auto s3 = std::make_shared<S3FileBackend>();
    static const auto azure = std::make_shared<AzureBlobFileBackend>();
    switch (kind) {
    case ConnectionKind::sftp: return sftp;
    case ConnectionKind::ftp: return ftp;
    case ConnectionKind::webdav: return webdav;
    case ConnectionKind::smb: return smb;
    case ConnectionKind::s3: return s3;
    case ConnectionKind::azureBlob: return azure;
    default: return nullptr;
    }
}
