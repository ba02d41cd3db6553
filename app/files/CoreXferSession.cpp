/*
 * Lists a remote folder through the core and turns the reply into a RemoteListing. Bad arguments
 * are answered at once with a finished future; the rest runs as a job on the shared executor.
 * Failures travel inside the listing as a message, so callers check that and not the future.
 */
#include "files/CoreXferSession.h"

#include "common/LogCategory.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "files/RemoteBackendFactory.h"
#include "files/RemoteListingOrder.h"
#include "files/RemoteNames.h"
#include "qx.h"

#include <QDateTime>

namespace CoreXferSession {

// A missing reply, a missing error and an empty error share one general text, so a failed listing
// has a message to show.
QString failureMessage(const std::optional<XferReply>& reply) {
    if (!reply || !reply->error || reply->error->isEmpty()) return QStringLiteral("The operation failed");
    return *reply->error;
}

QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path, ConnectionKind kind) {
    if (!session) {
        RemoteListing failed;
        failed.errorMessage = QStringLiteral("The operation failed");
        return QtFuture::makeReadyFuture(failed);
    }
    // The core reads a C text: a NUL would cut the path short and list another folder.
    if (path.contains(QChar(u'\0'))) {
        RemoteListing refused;
        refused.errorMessage = QStringLiteral("The path contains a NUL character.");
        return QtFuture::makeReadyFuture(refused);
    }
    // The job holds its own shared pointer, so the session outlives the wait in the executor even
    // if the caller lets go of it.
    return CoreCallExecutor::shared().submit(
        [session, path, kind] {
            const std::optional<XferReply> reply =
                XferReply::decode(CoreText::call(QXXferList, int64_t(session->handle()), path.toUtf8()));
            RemoteListing listing;
            if (!reply || !reply->ok) {
                listing.errorMessage = failureMessage(reply);
                listing.errorHint = reply ? reply->hint : std::nullopt;
                // These two kinds end the session's use as well as this call; other failures, a
                // missing reply among them, do not mark it lost.
                if (reply && (reply->errorKind == QLatin1String("sessionLost") ||
                              reply->errorKind == QLatin1String("cancelled"))) {
                    session->markLost();
                    listing.sessionLost = true;
                }
                return listing;
            }
            for (const XferReply::Entry& e : reply->entries) {
                RemoteEntry entry;
                entry.name = e.name;
                entry.path = KindFileBackend(kind).childPath(path, e.name, e.isDir);
                entry.isDirectory = e.isDir;
                // -1 keeps a folder apart from an empty file, whose size is 0.
                entry.size = e.isDir ? -1 : e.size;
                // A time of 0 or less leaves the date unset instead of showing 1970.
                if (e.modified >= 1) entry.modified = QDateTime::fromSecsSinceEpoch(e.modified, Qt::UTC);
                listing.entries.append(entry);
            }
            // Runs before the sort, so dropped entries take no part in the ordering.
            dropUnacceptableEntries(listing.entries, kind,
                                    kind == ConnectionKind::ftp ? LogCategory::ftp : LogCategory::sftp);
            sortForListing(listing.entries);
            return listing;
        },
        CoreCallPriority::userInitiated);
}

}  // namespace CoreXferSession
