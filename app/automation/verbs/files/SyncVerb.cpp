// fs.sync: both trees listed, planned, and the plan carried out on one leased session.
#include "automation/control/ControlReply.h"
#include "automation/verbs/files/FileVerbCall.h"
#include "automation/verbs/files/LocalWalk.h"
#include "automation/verbs/files/SyncSteps.h"
#include "compare/SyncPlan.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/ConnectionKind.h"

#include <sys/stat.h>

namespace FileVerbs {
namespace {

using OJson = nlohmann::ordered_json;

// The request's own exclude list is appended to these, so a caller can add patterns but cannot
// drop one of these four.
const QStringList defaultSyncExclusions{QStringLiteral(".git"), QStringLiteral(".DS_Store"), QStringLiteral(".env"),
                                        QStringLiteral(".env.*")};

// Folders do not count: an empty listing and one made only of folders both give false, which is
// what the delete guard in syncBody tests for.
bool holdsFile(const QList<SyncEntry>& listing) {
    return std::any_of(listing.begin(), listing.end(), [](const SyncEntry& e) { return !e.isDirectory; });
}

// Filled in by syncVerb before the session is leased, then only read by syncBody. localListing
// stays empty when the local folder does not exist yet, which only a down sync lets through.
struct Sync {
    QString local;
    QString remote;
    bool down = false;
    bool dryRun = false;
    bool deletes = false;
    QStringList exclusions;
    QList<SyncEntry> localListing;
};

// Runs inside runRemote with the leased session. Until the apply step a problem returns a plain
// failure; from there on the reply carries the counts of what was done, even when it ends in an
// error.
QByteArray syncBody(const Context& c, const Sync& s, const std::shared_ptr<RemoteSession>& session) {
    // Filled in by the remote listing and handed on only to applySyncUp; a down sync never looks
    // at it.
    bool rootMissing = false;
    const SyncSteps::RemoteListingResult listed =
        SyncSteps::remoteSyncListing(*c.backend, session, s.remote, c.target.kind, &rootMissing);
    if (const auto* error = std::get_if<QString>(&listed)) return ControlReply::failure(*error);
    const QList<SyncSteps::RemoteItem>& items = std::get<QList<SyncSteps::RemoteItem>>(listed);
    // The same items are needed in two forms: bare entries for the planner, and the map that the
    // apply step takes beside the plan.
    QList<SyncEntry> remoteListing;
    remoteListing.reserve(items.size());
    for (const SyncSteps::RemoteItem& item : items) remoteListing.append(item.entry);
    const SyncSteps::RemoteEntryMap entries = SyncSteps::entryMap(items);

    // SyncPlan::make takes the source first and the destination second, so the two listings swap
    // places with the direction. `source` must follow the same choice, or the delete guard would
    // test the wrong side.
    const QList<SyncEntry>& source = s.down ? remoteListing : s.localListing;
    const SyncPlan plan = s.down ? SyncPlan::make(remoteListing, s.localListing, s.deletes, s.exclusions)
                                 : SyncPlan::make(s.localListing, remoteListing, s.deletes, s.exclusions);
    // An empty or wrong source must not wipe the destination; the source counts as listed.
    if (s.deletes && !holdsFile(source) && !plan.deletions.isEmpty())
        return ControlReply::failure(QStringLiteral("the source has no files and delete would remove ") +
                                     QString::number(plan.deletions.size()) +
                                     QStringLiteral(" entries from the destination; refusing. Check the paths, or "
                                                    "sync without delete"));
    // The refusal above comes before the dry run exit, so a dry run gets it too. With delete on, a
    // source of two empty folders and five planned deletions, the caller reads "would remove 5
    // entries" and no plan.
    OJson reply;
    reply["ok"] = true;
    reply["direction"] = s.down ? "down" : "up";
    reply["dryRun"] = s.dryRun;
    reply["delete"] = s.deletes;
    reply["localPath"] = s.local.toStdString();
    reply["remotePath"] = s.remote.toStdString();
    reply["plan"] = SyncSteps::syncPlanSummary(plan);
    reply["unchanged"] = plan.unchanged;
    // A dry run ends with the plan alone: its reply has no transferred, bytes or deleted keys.
    if (s.dryRun) return ControlReply::encode(reply);

    const SyncSteps::SyncApplyResult applied =
        s.down ? SyncSteps::applySyncDown(plan, *c.backend, session, s.local, entries)
               : SyncSteps::applySyncUp(plan, *c.backend, session, s.local, s.remote, entries, rootMissing);
    reply["transferred"] = applied.transferred;
    reply["bytes"] = applied.bytes;
    reply["deleted"] = applied.deleted;
    // The counts are already in the reply, so an error only overwrites `ok` and adds its text.
    // Three files sent before the error give transferred 3 and partial true; an error before
    // anything was sent or deleted gives partial false.
    if (applied.error) {
        reply["ok"] = false;
        reply["error"] = applied.error->toStdString();
        reply["partial"] = applied.transferred > 0 || applied.deleted > 0;
    }
    return ControlReply::encode(reply);
}

}  // namespace

// Refuses what can be judged from the request, the local disk and the connection's abilities
// first, so that a session is leased only for a sync that can start. The outcome is then read back
// from the encoded reply for the record and the change notice.
QByteArray syncVerb(const Context& c, const QElapsedTimer& timer) {
    const ControlRequest& request = c.request;
    if (!request.localPath || request.localPath->isEmpty())
        return ControlReply::failure(QStringLiteral("missing localPath"));
    // `path` stands in only when remotePath is absent. A remotePath that is present but empty is
    // refused, not replaced by `path`.
    const std::optional<QString> remote = request.remotePath ? request.remotePath : request.path;
    if (!remote || remote->isEmpty()) return ControlReply::failure(QStringLiteral("missing remotePath"));
    // The match is exact, so "Up" is refused; only a missing direction means up.
    const QString direction = request.direction.value_or(QStringLiteral("up"));
    if (direction != QLatin1String("up") && direction != QLatin1String("down"))
        return ControlReply::failure(QStringLiteral("direction must be up (local to the connection) or down (the "
                                                    "connection to local); got ") +
                                     direction);
    Sync s;
    s.down = direction == QLatin1String("down");
    s.remote = *remote;
    s.dryRun = request.dryRun.value_or(false);
    s.deletes = request.delete_.value_or(false);
    s.exclusions = defaultSyncExclusions + request.exclude.value_or(QStringList());
    // Already absolute for a local path (the common checks), the stage folder for a stage.
    s.local = LocalWalk::absoluteLocalPath(*request.localPath);

    // stat follows symbolic links, so a link to a folder passes as a folder. A failed call for
    // whatever reason, a denied parent folder included, counts as "does not exist".
    struct stat info {};
    const bool exists = ::stat(QFile::encodeName(s.local).constData(), &info) == 0;
    const bool isFolder = exists && S_ISDIR(info.st_mode);
    // An up sync needs an existing folder to read from. A down sync may name a local path that
    // does not exist, which is planned as an empty destination, and is refused only when something
    // other than a folder is there.
    if (!s.down) {
        if (!exists) return ControlReply::failure(QStringLiteral("no such local path: ") + s.local);
        if (!isFolder)
            return ControlReply::failure(
                s.local + QStringLiteral(" is a file; sync takes a folder on each side (use fs.put for one file)"));
        if (!c.backend->supportsUpload())
            return ControlReply::failure(displayName(c.target.kind) +
                                         QStringLiteral(" connections cannot receive uploads through Orvel"));
        if (s.deletes && !c.backend->supportsFileManagement())
            return ControlReply::failure(
                displayName(c.target.kind) +
                QStringLiteral(" connections cannot delete through Orvel; sync without delete"));
    } else if (exists && !isFolder) {
        return ControlReply::failure(s.local + QStringLiteral(" is a file; sync takes a folder on each side"));
    }
    if (isFolder) s.localListing = LocalWalk::localSyncListing(s.local);

    const QByteArray reply =
        runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) { return syncBody(c, s, session); });
    // Leaving here keeps a dry run out of the record and sends no change notice.
    if (s.dryRun) return reply;
    // The local path is on the left in both directions and the arrow shows the flow: "up /a ->
    // /b", "down /a <- /b".
    const QString label = direction + QLatin1Char(' ') + s.local +
                          (s.down ? QStringLiteral(" <- ") : QStringLiteral(" -> ")) + s.remote +
                          (s.deletes ? QStringLiteral(" (delete)") : QString());
    // A refusal from syncBody has no counts and reads as 0, yet the run is still recorded.
    const qint64 transferred = LocalWalk::replyInteger(reply, "transferred").value_or(0);
    record(c, {label, LocalWalk::replyInteger(reply, "bytes").value_or(0), transferred}, reply, timer);
    // The test is on the counts and not on `ok`, because a sync that failed halfway has still
    // changed its destination. Only the side written to is notified.
    if (transferred > 0 || LocalWalk::replyInteger(reply, "deleted").value_or(0) > 0) {
        if (s.down)
            LocalChangeCenter::noteChange(s.local);
        else
            RemoteChangeCenter::noteChange(c.target.connectionID, s.remote);
    }
    return reply;
}

}  // namespace FileVerbs
