/*
 * Runs the file operations of a core-backed store as jobs on the core-call executor. Arguments are
 * checked first, on the caller's thread, and a refusal comes back as a finished future without a
 * job. A job then makes one blocking core call on the session's handle and hands the reply to code
 * that builds the outcome and marks a lost session. Jobs that judge a reply capture the session,
 * so it lives until they are done, but they do not capture the backend object; what they need from
 * it is copied or static.
 */
#include "files/backends/CoreFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "files/backends/RemoteListingOrder.h"
#include "files/backends/RemoteNames.h"
#include "qx.h"

#include <QDateTime>

namespace {

// Used for listings and transfers, where an abort also costs the session. Changes test for
// "sessionLost" by themselves.
bool isLostOrCancelled(const CoreTransfer::Result& r) {
    return r.errorKind == QLatin1String("sessionLost") || r.errorKind == QLatin1String("cancelled");
}

}  // namespace

RemoteOpResult CoreFileBackend::changeOutcome(const CoreTransfer::Result& reply, RemoteSession& session) {
    // A change moves no file content, so its success reports 0 bytes.
    if (reply.ok) return RemoteOpResult::success(0);
    const bool lost = reply.errorKind == QLatin1String("sessionLost");
    if (lost) session.markLost();
    return RemoteOpResult::failure(reply.errorOrDefault(), lost);
}

RemoteOpResult CoreFileBackend::transferOutcome(const CoreTransfer::Result& reply, RemoteSession& session) {
    if (reply.ok) return RemoteOpResult::success(reply.bytes.value_or(0));
    // Failures leave here in three forms: "sessionLost" gives the error alone and lost,
    // "cancelled" gives error plus hint and lost, and the rest give error plus hint and not lost.
    const bool lost = isLostOrCancelled(reply);
    if (lost) session.markLost();
    // A transfer that lost its session ends: the browser's "Reconnecting…" is no promise of its.
    if (reply.errorKind == QLatin1String("sessionLost")) return RemoteOpResult::failure(reply.errorOrDefault(), true);
    return RemoteOpResult::failure(reply.failureMessage(), lost);
}

// The result doubles as a test: a value ends the listing, none means that the entries can be read.
std::optional<RemoteListing> CoreFileBackend::listingFailure(const CoreTransfer::Result& reply,
                                                             RemoteSession& session) {
    if (reply.ok) return std::nullopt;
    RemoteListing listing;
    listing.errorMessage = reply.errorOrDefault();
    listing.errorHint = reply.hint;
    if (isLostOrCancelled(reply)) {
        session.markLost();
        listing.sessionLost = true;
    }
    return listing;
}

// The default refuses nothing. An override runs on the caller's thread before a job is queued, so
// it must not make a core call, which has to stay off the GUI thread.
std::optional<QString> CoreFileBackend::pathRefusal(const QString&) const { return std::nullopt; }

RemoteConnectOutcome CoreFileBackend::opened(const CoreTransfer::Result& reply, const ConnectorRequest& request,
                                             std::optional<qint64> tunnel) {
    // A handle of 0 counts as no handle, as it does in close, so a reply with ok and handle 0 is a
    // failure, with the default text if the core gave none. On failure the tunnel is left alone
    // and stays with the caller.
    if (reply.ok && reply.handle && *reply.handle != 0)
        return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, *reply.handle, tunnel));
    return RemoteConnectOutcome::failure(reply.errorOrDefault(), reply.hint);
}

QFuture<RemoteListing> CoreFileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                             const std::optional<QString>&) {
    RemoteListing refused;
    // When both checks fail, the path's reason replaces the general one.
    if (!session) refused.errorMessage = operationFailedMessage();
    if (const auto why = pathRefusal(path)) refused.errorMessage = *why;
    if (refused.errorMessage) return QtFuture::makeReadyFuture(refused);
    // Copies for the job, which must not reach back to this object: it may be gone by the time the
    // job runs.
    const ConnectionKind kind = this->kind();
    const LogCategory category = category_;
    const KindFileBackend conventions(kind);
    return CoreCallExecutor::shared().submit(
        [session, path, kind, category, conventions] {
            const qint64 handle = session->handle();
            // The lambda receives the texts in the order of the list, so t[0] is the path. The
            // pointers end with the call, so they must not be kept.
            const CoreTransfer::Result r =
                CoreTransfer::call([handle](const char* const* t) { return QXXferList(handle, t[0]); }, {path});
            if (std::optional<RemoteListing> failed = listingFailure(r, *session)) return *failed;
            RemoteListing listing;
            // A success without entries gives an empty listing, not an error.
            for (const CoreTransfer::Entry& e : r.entries.value_or(QList<CoreTransfer::Entry>())) {
                RemoteEntry entry;
                entry.name = e.name;
                // The path holds the name's own bytes, so it reaches the file also when the
                // shown name does not.
                entry.path = conventions.childPath(path, e.rawName.isEmpty() ? e.name : remoteText(e.rawName), e.isDir);
                entry.isDirectory = e.isDir;
                // A directory gets -1, which keeps it apart from an empty file of size 0.
                entry.size = e.isDir ? -1 : e.size;
                // Times below 1 leave the date unset: 0 gives no date, while 1 gives one second
                // past midnight on 1 January 1970, UTC.
                if (e.modified >= 1) entry.modified = QDateTime::fromSecsSinceEpoch(e.modified, Qt::UTC);
                listing.entries.append(entry);
            }
            // Filtered before sorting, so dropped entries take no part in the order.
            dropUnacceptableEntries(listing.entries, kind, category);
            sortForListing(listing.entries);
            return listing;
        },
        CoreCallPriority::userInitiated);
}

// Downloads and both kinds of upload meet here; the direction picks the core call and the order of
// its two paths. Just remotePath is put to pathRefusal, since the local file is not sent as a
// server path.
QFuture<RemoteOpResult> CoreFileBackend::transfer(std::shared_ptr<RemoteSession> session, Direction direction,
                                                  const QString& remotePath, const QString& localFile) {
    if (!session) return QtFuture::makeReadyFuture(RemoteOpResult::failure(operationFailedMessage(), false));
    if (const auto why = pathRefusal(remotePath))
        return QtFuture::makeReadyFuture(RemoteOpResult::failure(*why, false));
    return CoreCallExecutor::shared().submit(
        [session, direction, remotePath, localFile] {
            const bool isDownload = direction == Direction::download;
            // Both uploads share one verb, so the log does not tell them apart.
            const QString verb = isDownload ? QStringLiteral("download") : QStringLiteral("upload");
            debugLog(LogCategory::transfers, [&]() -> QString {
                return isDownload ? verb + u' ' + remotePath + QStringLiteral(" -> ") + localFile
                                  : verb + u' ' + localFile + QStringLiteral(" -> ") + remotePath;
            });
            const qint64 handle = session->handle();
            CoreTransfer::Result r;
            // The core writes a download into a sibling and renames it over the target only
            // once it is whole.
            switch (direction) {
            case Direction::download:
                // The source comes first, then the target: a download passes remote and local, the
                // two uploads local and remote. Both are plain strings, so a swapped pair would
                // still compile.
                r = CoreTransfer::call([handle](const char* const* t) { return QXXferDownload(handle, t[0], t[1]); },
                                       {remotePath, localFile});
                break;
            case Direction::upload:
                r = CoreTransfer::call([handle](const char* const* t) { return QXXferUpload(handle, t[0], t[1]); },
                                       {localFile, remotePath});
                break;
            case Direction::uploadInPlace:
                r = CoreTransfer::call(
                    [handle](const char* const* t) { return QXXferUploadInPlace(handle, t[0], t[1]); },
                    {localFile, remotePath});
                break;
            }
            if (!r.ok)
                debugLog(LogCategory::transfers, [&]() -> QString {
                    return verb + QStringLiteral(" failed ") + remotePath + QStringLiteral(": ") + r.errorOrDefault();
                });
            return transferOutcome(r, *session);
        },
        CoreCallPriority::userInitiated);
}

QFuture<RemoteOpResult> CoreFileBackend::download(std::shared_ptr<RemoteSession> session, const QString& remotePath,
                                                  const QString& localFile) {
    return transfer(std::move(session), Direction::download, remotePath, localFile);
}

QFuture<RemoteOpResult> CoreFileBackend::upload(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                const QString& remotePath) {
    return transfer(std::move(session), Direction::upload, remotePath, localFile);
}

QFuture<RemoteOpResult> CoreFileBackend::uploadInPlace(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                       const QString& remotePath) {
    return transfer(std::move(session), Direction::uploadInPlace, remotePath, localFile);
}

// Asks the core where a write to this path has to land and by which route. The target comes from
// the reply's entry, not from the path passed in.
QFuture<RemoteWriteTarget> CoreFileBackend::writeTarget(std::shared_ptr<RemoteSession> session, const QString& path) {
    if (!session) return QtFuture::makeReadyFuture(RemoteWriteTarget::failure(operationFailedMessage(), false));
    if (const auto why = pathRefusal(path)) return QtFuture::makeReadyFuture(RemoteWriteTarget::failure(*why, false));
    return CoreCallExecutor::shared().submit(
        [session, path] {
            const qint64 handle = session->handle();
            const CoreTransfer::Result r =
                CoreTransfer::call([handle](const char* const* t) { return QXXferWriteTarget(handle, t[0]); }, {path});
            // The raw bytes come before the shown name, because a name that is not valid UTF-8
            // cannot be restored from its shown form. Just the route "inPlace" selects writing in
            // place; a missing or unknown route means replace. A success without an entry falls
            // through to the failure at the end.
            if (r.ok && r.entry) {
                const QString target = r.entry->rawName.isEmpty() ? r.entry->name : remoteText(r.entry->rawName);
                return r.route == QLatin1String("inPlace") ? RemoteWriteTarget::inPlaceAt(target)
                                                           : RemoteWriteTarget::replaceAt(target);
            }
            // A missing file is an answer of its own, so the caller can tell it from a real
            // failure. It does not mark the session.
            if (r.errorKind == QLatin1String("notFound")) return RemoteWriteTarget::notFound();
            const bool lost = r.errorKind == QLatin1String("sessionLost");
            if (lost) session->markLost();
            return RemoteWriteTarget::failure(r.errorOrDefault(), lost);
        },
        CoreCallPriority::userInitiated);
}

QFuture<RemoteOpResult> CoreFileBackend::uploadIfMatch(std::shared_ptr<RemoteSession> session, const QString& localFile,
                                                       const QString& remotePath, const std::optional<QString>&) {
    return upload(std::move(session), localFile, remotePath);
}

// core gets the texts in the order of paths, so paths must hold at least as many items as core
// indexes: a rename reads t[0] and t[1] and passes two.
QFuture<RemoteOpResult> CoreFileBackend::change(std::shared_ptr<RemoteSession> session, const QList<QString>& paths,
                                                std::function<char*(qint64, const char* const*)> core) {
    if (!session) return QtFuture::makeReadyFuture(RemoteOpResult::failure(operationFailedMessage(), false));
    // Every path is checked before the job is queued, so a rename with one refused name sends
    // nothing.
    for (const QString& path : paths) {
        if (const auto why = pathRefusal(path)) return QtFuture::makeReadyFuture(RemoteOpResult::failure(*why, false));
    }
    return CoreCallExecutor::shared().submit(
        [session, paths, core = std::move(core)] {
            const qint64 handle = session->handle();
            // Capturing by reference holds because call runs the lambda before it returns.
            const CoreTransfer::Result r =
                CoreTransfer::call([&](const char* const* t) { return core(handle, t); }, paths);
            return changeOutcome(r, *session);
        },
        CoreCallPriority::userInitiated);
}

QFuture<RemoteOpResult> CoreFileBackend::makeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) {
    return change(std::move(session), {path}, [](qint64 h, const char* const* t) { return QXXferMkdir(h, t[0]); });
}

QFuture<RemoteOpResult> CoreFileBackend::rename(std::shared_ptr<RemoteSession> session, const QString& from,
                                                const QString& to) {
    // The old path is t[0] and the new one t[1], so the order of this list decides the direction
    // of the rename.
    return change(std::move(session), {from, to},
                  [](qint64 h, const char* const* t) { return QXXferRename(h, t[0], t[1]); });
}

QFuture<RemoteOpResult> CoreFileBackend::remove(std::shared_ptr<RemoteSession> session, const QString& path) {
    return change(std::move(session), {path}, [](qint64 h, const char* const* t) { return QXXferRemove(h, t[0]); });
}

QFuture<RemoteOpResult> CoreFileBackend::removeDirectory(std::shared_ptr<RemoteSession> session, const QString& path) {
    return change(std::move(session), {path}, [](qint64 h, const char* const* t) { return QXXferRemoveDir(h, t[0]); });
}

QFuture<RemoteStatOutcome> CoreFileBackend::stat(std::shared_ptr<RemoteSession> session, const QString& path) {
    // There is no test for a missing session here, as CoreTransfer::stat makes it. A refused path
    // is therefore reported first.
    if (const auto why = pathRefusal(path)) return QtFuture::makeReadyFuture(RemoteStatOutcome::failure(*why, false));
    return CoreTransfer::stat(std::move(session), path);
}

QFuture<qint64> CoreFileBackend::transferredBytes(std::shared_ptr<RemoteSession> session) {
    // No session and no handle both answer 0 at once, without a job.
    const qint64 handle = session ? session->handle() : 0;
    if (handle == 0) return QtFuture::makeReadyFuture(qint64(0));
    return CoreTransfer::progress(handle);
}

// Does not mark the session itself. That happens when the aborted call comes back as "cancelled"
// and passes through transferOutcome or listingFailure.
void CoreFileBackend::abort(std::shared_ptr<RemoteSession> session) {
    const qint64 handle = session ? session->handle() : 0;
    if (handle == 0) return;
    CoreCallExecutor::shared().submit([handle] { CoreTransfer::abort(handle); }, CoreCallPriority::userInitiated);
}

QFuture<void> CoreFileBackend::close(std::shared_ptr<RemoteSession> session) {
    const qint64 handle = session ? session->handle() : 0;
    const std::optional<qint64> tunnel = session ? session->tunnelHandle() : std::nullopt;
    // A session may hold a tunnel without a transfer handle, so both must be missing before the
    // work is skipped.
    if (handle == 0 && !tunnel) return QtFuture::makeReadyFuture();
    // Holds the handles only: the caller may drop the session and the future.
    return CoreCallExecutor::shared().submit(
        [handle, tunnel] {
            if (handle != 0) CoreTransfer::close(handle);
            if (tunnel) CoreTransfer::closeTunnel(*tunnel);
        },
        CoreCallPriority::utility);
}
