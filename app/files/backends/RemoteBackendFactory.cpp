/*
 * Ties each file-store connection kind to its fixed facts and to the backend object that serves
 * it. A lookup through remoteFileBackend asks the registry of replaced factories first and then
 * falls back to one shared object per row of kFileStores. KindFileBackend reads the same rows,
 * through its kind_, for start paths, labels, child paths and features. Its connect, listing and
 * file operations answer at once with finished futures, mostly failures. Adding a kind therefore
 * starts with a table row, which both the lookup and the path logic pick up.
 */
#include "files/backends/RemoteBackendFactory.h"

#include "files/backends/azure/AzureBlobFileBackend.h"
#include "files/backends/FTPFileBackend.h"
#include "files/backends/SFTPFileBackend.h"
#include "files/backends/SMBFileBackend.h"
#include "files/backends/s3/S3FileBackend.h"
#include "files/backends/webdav/WebDAVFileBackend.h"

#include "connect/forms/KindRegistry.h"

#include <QFuture>

#include <algorithm>
#include <array>
#include <climits>

namespace {

// Gives every backend type the same plain function signature, so a table row can hold a pointer to
// it. The type must be default constructible and convert to RemoteFileBackend.
template <typename Backend>
std::shared_ptr<RemoteFileBackend> makeStore() {
    return std::make_shared<Backend>();
}

// What is fixed for each file-store kind; a kind that is not here is no file store.
struct FileStoreFacts {
    ConnectionKind kind;
    std::shared_ptr<RemoteFileBackend> (*make)();
    // The rows below fill this by position, so reordering the members of RemoteFeatures would
    // silently change what each store claims to support.
    RemoteFeatures features;
    // Paths are keys, folders are prefixes, and listings come in pages.
    bool objectStore = false;
    // The stored path opens first when there is one; else the start folder.
    bool opensAtStoredPath = false;
    // Not read for object stores: initialPath answers from their stored prefix before it gets
    // here.
    const char* startFolder = "/";
    // The field that names the top level, and what stands for it when the field is absent.
    std::optional<QString> ConnectionFields::*authority;
    const char* authorityFallback;
};

// Keep one row per kind, since the lookup stops at the first match. Each row must set authority,
// because authorityLabel dereferences that member pointer without a check. Row order is free: the
// shared objects are built from the same array and follow it.
const FileStoreFacts kFileStores[] = {
    {.kind = ConnectionKind::sftp,
     .make = &makeStore<SFTPFileBackend>,
     .features = {true, false, true},
     .opensAtStoredPath = true,
     .startFolder = ".",
     .authority = &ConnectionFields::host,
     .authorityFallback = "sftp"},
    {.kind = ConnectionKind::ftp,
     .make = &makeStore<FTPFileBackend>,
     .features = {true, false, false},
     .opensAtStoredPath = true,
     .authority = &ConnectionFields::host,
     .authorityFallback = "ftp"},
    {.kind = ConnectionKind::webdav,
     .make = &makeStore<WebDAVFileBackend>,
     .features = {true, true, false},
     .authority = &ConnectionFields::host,
     .authorityFallback = "webdav"},
    {.kind = ConnectionKind::smb,
     .make = &makeStore<SMBFileBackend>,
     .features = {true, false, false},
     .authority = &ConnectionFields::host,
     .authorityFallback = "smb"},
    {.kind = ConnectionKind::s3,
     .make = &makeStore<S3FileBackend>,
     .features = {false, true, false},
     .objectStore = true,
     .authority = &ConnectionFields::bucket,
     .authorityFallback = "s3"},
    {.kind = ConnectionKind::azureBlob,
     .make = &makeStore<AzureBlobFileBackend>,
     .features = {false, true, false},
     .objectStore = true,
     .authority = &ConnectionFields::container,
     .authorityFallback = "container"},
};

// The result points into kFileStores itself, not at a copy; remoteFileBackend relies on that to
// turn the pointer back into a row index. Null means the kind is no file store, and callers must
// check for it.
const FileStoreFacts* fileStoreFacts(ConnectionKind kind) {
    for (const FileStoreFacts& facts : kFileStores)
        if (facts.kind == kind) return &facts;
    return nullptr;
}

bool isObjectStore(ConnectionKind kind) {
    const FileStoreFacts* facts = fileStoreFacts(kind);
    return facts && facts->objectStore;
}

// A field that is present counts as stored, even empty; only an absent one falls back.
QString presentOr(const std::optional<QString>& field, const char* fallback) {
    return field ? *field : QString::fromLatin1(fallback);
}

// Folds an absent field and an empty one into the same empty string, where presentOr keeps them
// apart. A non-empty result also proves that the optional holds a value, so callers may
// dereference the field afterwards.
QString nonEmpty(const std::optional<QString>& field) { return field ? *field : QString(); }

// The endpoint as a host: every "https://", then every "http://", gone, "/" trimmed off both ends.
QString endpointHost(QString endpoint) {
    endpoint.remove(QStringLiteral("https://"));
    endpoint.remove(QStringLiteral("http://"));
    // The two ends stop where they meet, so an endpoint of slashes alone, such as "///", gives
    // from = to = 3 and an empty host. A port or an inner path survives.
    qsizetype from = 0, to = endpoint.size();
    while (from < to && endpoint.at(from) == QLatin1Char('/')) ++from;
    while (to > from && endpoint.at(to - 1) == QLatin1Char('/')) --to;
    return endpoint.mid(from, to - from);
}

QList<RemotePathForm> s3PathForms(const QString& path, const ConnectionFields& fields) {
    // Only one leading slash is dropped: "/a/b" becomes "a/b", while "//a" keeps its second slash,
    // which can be part of a key.
    const QString key = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QString bucket = nonEmpty(fields.bucket);
    // Without a bucket neither the URI nor the URL can be formed, so the key is the only form
    // offered.
    if (bucket.isEmpty()) return {{QStringLiteral("Key"), key}};
    QString base;
    const QString endpoint = nonEmpty(fields.endpoint);
    if (!endpoint.isEmpty()) {
        const QString host = endpointHost(endpoint);
        // For host "h" and bucket "b", path style gives "h/b" and the virtual-hosted style gives
        // "b.h". An unset flag counts as virtual-hosted.
        base = fields.pathStyleAddressing.value_or(false) ? host + QLatin1Char('/') + bucket
                                                          : bucket + QLatin1Char('.') + host;
    } else {
        // The bucket's virtual-hosted name on the public regional endpoint.
        const QString region = nonEmpty(fields.region).isEmpty() ? QStringLiteral("us-east-1") : *fields.region;
        // Bucket "b" with no region gives "b.s3.us-east-1.amazonaws.com". The path-style flag is
        // not consulted on this branch.
        base = bucket + QStringLiteral(".s3.") + region + QStringLiteral(".amazonaws.com");
    }
    return {{QStringLiteral("Key"), key},
            {QStringLiteral("S3 URI"), QStringLiteral("s3://") + bucket + QLatin1Char('/') + key},
            {QStringLiteral("Object URL"), QStringLiteral("https://") + base + QLatin1Char('/') + key}};
}

// Being local to the function, the registry is built at first use, so a factory can be registered
// even while other static objects are still being initialised.
KindRegistry<RemoteFileBackendFactory>& replacedBackends() {
    static KindRegistry<RemoteFileBackendFactory> replaced;
    return replaced;
}

}  // namespace

// The trailing slash is what marks a folder prefix: parent "a/b" with folder "c" gives "a/b/c/".
// An empty parent is the top level and adds no slash, because a leading one would become part of
// the key.
QString objectStoreChildPath(const QString& parent, const QString& name, bool isDirectory) {
    QString child = parent;
    if (!child.isEmpty() && !child.endsWith(QLatin1Char('/'))) child += QLatin1Char('/');
    child += name;
    if (isDirectory) child += QLatin1Char('/');
    return child;
}

namespace HttpStoreBackend {

// Contacts no server: the session merely carries the request. A wrong host or refused credentials
// can therefore only show up in a later operation, not here.
RemoteConnectOutcome connected(const ConnectorRequest& request) {
    return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, 0));
}

// A negative timeout becomes 0 and the upper bound is 2147483 seconds. With atLeastSixty, 30
// becomes 60; raising the value after the clamp cannot pass the bound.
int timeoutOf(const RemoteSession& session, bool atLeastSixty) {
    // Kept where seconds still fit a millisecond int.
    qint64 t = std::clamp<qint64>(session.request().timeoutSeconds, 0, INT_MAX / 1000);
    if (atLeastSixty) t = std::max<qint64>(t, 60);
    return int(t);
}

// Skipping empty parts lets a folder key name itself: "a/b/" gives "b". A key with no parts, such
// as "/", is returned whole.
QString entryName(const QString& key) {
    const QStringList pieces = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? key : pieces.last();
}

QString messageWithHint(const QString& message, const std::optional<QString>& hint) {
    return hint && !hint->isEmpty() ? message + QLatin1Char('\n') + *hint : message;
}

}  // namespace HttpStoreBackend

// The leading :: selects the free function; without it the name would resolve to this member.
QString KindFileBackend::displayName() const { return fileStoreFacts(kind_) ? ::displayName(kind_) : QString(); }

bool KindFileBackend::supportsPaging() const { return isObjectStore(kind_); }

QString KindFileBackend::initialPath(const ConnectionFields& fields) const {
    const FileStoreFacts* facts = fileStoreFacts(kind_);
    if (!facts) return QStringLiteral("/");
    if (facts->objectStore) {
        const QString prefix = nonEmpty(fields.prefix);
        // Prefix "logs" opens as "logs/", so that sibling keys such as "logs-old" fall outside it.
        // An empty prefix stays empty and means the top of the store.
        return prefix.isEmpty() || prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
    }
    // Applies to SFTP and FTP only. With no stored path, SFTP starts at "." and FTP at "/".
    if (facts->opensAtStoredPath && !nonEmpty(fields.path).isEmpty()) return *fields.path;
    return QString::fromLatin1(facts->startFolder);
}

QString KindFileBackend::authorityLabel(const ConnectionFields& fields) const {
    const FileStoreFacts* facts = fileStoreFacts(kind_);
    if (!facts) return QString();
    // A share names an SMB store's top level better than its host does.
    if (kind_ == ConnectionKind::smb && !nonEmpty(fields.share).isEmpty()) return *fields.share;
    // A host that is stored but empty yields an empty label; the fallback stands in only for an
    // absent field.
    return presentOr(fields.*(facts->authority), facts->authorityFallback);
}

QString KindFileBackend::childPath(const QString& parent, const QString& name, bool isDirectory) const {
    // Only object stores use isDirectory; the other kinds give files and folders the same form of
    // path.
    if (isObjectStore(kind_)) return objectStoreChildPath(parent, name, isDirectory);
    if (kind_ == ConnectionKind::webdav)
        return normalizedWebDAVPath(normalizedWebDAVPath(parent) + QLatin1Char('/') + name);
    // Under "." the child "notes" stays the relative path "notes". Under "/" it becomes "/notes",
    // since the slash already there is not doubled.
    if (parent.isEmpty() || parent == QLatin1String(".")) return name;
    return parent.endsWith(QLatin1Char('/')) ? QString(parent + name) : QString(parent + QLatin1Char('/') + name);
}

QList<RemotePathForm> KindFileBackend::pathForms(const QString& path, const ConnectionFields& fields) const {
    if (kind_ == ConnectionKind::s3) return s3PathForms(path, fields);
    return {{QStringLiteral("Path"), path}};
}

RemoteFeatures KindFileBackend::features() const {
    const FileStoreFacts* facts = fileStoreFacts(kind_);
    return facts ? facts->features : RemoteFeatures{true, false, false};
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

QFuture<RemoteOpResult> KindFileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                       const QString& remotePath, const std::optional<QString>&) {
    // A store that claims conditional writes must override this method, or its saves fail here
    // rather than overwrite unchecked. For the others the entity tag is ignored and the upload is
    // unconditional, so the caller has to compare versions beforehand.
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

QFuture<RemoteOpResult> KindFileBackend::setPermissions(std::shared_ptr<RemoteSession>, const QString&, qint32) {
    // SFTP gets the general unavailable answer, whereas every other kind is told that its store
    // cannot set permissions at all.
    if (kind_ == ConnectionKind::sftp) return unavailable();
    return QtFuture::makeReadyFuture(
        RemoteOpResult::failure(displayName() + QStringLiteral(" cannot set permissions."), false));
}

QFuture<qint64> KindFileBackend::transferredBytes(std::shared_ptr<RemoteSession>) {
    return QtFuture::makeReadyFuture(qint64(0));
}

void KindFileBackend::abort(std::shared_ptr<RemoteSession>) {}

QFuture<void> KindFileBackend::close(std::shared_ptr<RemoteSession>) { return QtFuture::makeReadyFuture(); }

namespace RemoteFileBackends {

// Takes effect at the next lookup. Backends already handed out stay in use by their holders.
void registerFactory(ConnectionKind kind, RemoteFileBackendFactory factory) {
    replacedBackends().set(kind, std::move(factory));
}

}  // namespace RemoteFileBackends

std::shared_ptr<RemoteFileBackend> remoteFileBackend(ConnectionKind kind) {
    // The factory runs on every lookup, so whether callers share one object is up to the factory.
    // It also takes precedence for kinds that have no table row.
    if (const RemoteFileBackendFactory replaced = replacedBackends().get(kind)) return replaced();
    // One immutable object per kind, shared by every caller.
    static const auto shared = [] {
        // All built-in backends are made together, once, at the first lookup that finds no
        // replacement. The language makes that initialisation safe across threads, but callers on
        // different threads then share the same objects, so a backend must keep per-connection
        // state in its session.
        std::array<std::shared_ptr<RemoteFileBackend>, std::size(kFileStores)> made;
        for (size_t i = 0; i < made.size(); ++i) made[i] = kFileStores[i].make();
        return made;
    }();
    const FileStoreFacts* facts = fileStoreFacts(kind);
    // The distance from the start of the table is the row number, so WebDAV, the third row, takes
    // shared[2].
    return facts ? shared[size_t(facts - kFileStores)] : nullptr;
}
