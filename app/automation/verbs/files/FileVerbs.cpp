// fs.list, fs.stat, fs.get, fs.put, fs.mkdir, fs.rm and fs.sync: one entry with the checks they
// share, then each verb's remote work through a session lease, its audit entry and change note.
#include "automation/verbs/files/FileVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/MainHop.h"
#include "automation/staging/StagingArea.h"
#include "automation/verbs/files/FileSession.h"
#include "automation/verbs/files/FileTarget.h"
#include "automation/verbs/files/FileVerbCall.h"
#include "automation/verbs/files/LocalWalk.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/RemoteChangeCenter.h"
#include "library/records/ExecGrants.h"
#include "library/records/LibraryEnums.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

namespace FileVerbs {
namespace {

using OJson = nlohmann::ordered_json;

// Converted to UTC before formatting, so the text ends in Z and names the same instant whatever
// the computer's time zone. Qt::ISODate has no milliseconds: 12:00:00.750 is sent as 12:00:00Z.
QString modifiedText(const QDateTime& date) { return date.toUTC().toString(Qt::ISODate); }

// `listed` is an output: it is set before the remote work starts, so run can audit the path that
// was tried even when the listing fails.
QByteArray listVerb(const Context& c, QString& listed) {
    // Only an absent path falls back to the backend's starting folder; a path that is present but
    // empty is passed on as it is.
    listed = c.request.path ? *c.request.path : c.backend->initialPath(c.target.request.fields);
    const QString path = listed;
    return runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        const RemoteListing listing = FileSession::await(c.backend->list(session, path, std::nullopt), RemoteListing{});
        // An error message decides the reply by itself: entries that came with it are dropped
        // rather than sent as a partial list.
        if (listing.errorMessage) return failure(*listing.errorMessage, listing.errorHint.value_or(QString()));
        OJson entries = OJson::array();
        for (const RemoteEntry& entry : listing.entries) {
            OJson item;
            item["name"] = entry.name.toStdString();
            item["path"] = entry.path.toStdString();
            item["isDirectory"] = entry.isDirectory;
            item["size"] = entry.size;
            // The key is left out when the store gives no date, so clients must treat it as
            // optional.
            if (entry.modified) item["modified"] = modifiedText(*entry.modified).toStdString();
            entries.push_back(std::move(item));
        }
        OJson reply;
        reply["ok"] = true;
        reply["path"] = path.toStdString();
        reply["entries"] = std::move(entries);
        reply["truncated"] = listing.isTruncated;
        return ControlReply::encode(reply);
    });
}

// Shared by statVerb and rmVerb. The value handed to await is marked failure and not notFound, so
// if it comes back, neither verb claims that the path does not exist.
RemoteStatOutcome statOf(const Context& c, const std::shared_ptr<RemoteSession>& session, const QString& path) {
    RemoteStatOutcome failed;
    failed.kind = RemoteStatOutcome::Kind::failure;
    failed.message = QStringLiteral("The operation failed");
    return FileSession::await(c.backend->stat(session, path), failed);
}

QByteArray statVerb(const Context& c, const QString& path) {
    return runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        const RemoteStatOutcome outcome = statOf(c, session, path);
        if (outcome.kind == RemoteStatOutcome::Kind::failure) return ControlReply::failure(outcome.message);
        if (outcome.kind == RemoteStatOutcome::Kind::notFound)
            return ControlReply::failure(QStringLiteral("no such path: ") + path);
        OJson reply;
        reply["ok"] = true;
        reply["path"] = path.toStdString();
        reply["size"] = outcome.stat.size;
        reply["isDirectory"] = outcome.stat.isDirectory;
        // Date, tag and mode are each written only when the backend filled them in; size and
        // isDirectory are always there on success.
        if (outcome.stat.modified) reply["modified"] = modifiedText(*outcome.stat.modified).toStdString();
        if (outcome.stat.entityTag) reply["etag"] = outcome.stat.entityTag->toStdString();
        if (outcome.stat.mode) reply["mode"] = *outcome.stat.mode;
        return ControlReply::encode(reply);
    });
}

const RemoteOpResult failedOp = RemoteOpResult::failure(QStringLiteral("The operation failed"), false);

// Expects `local` as run leaves it: checked for being present, made absolute and passed by the
// folder policy. The "bytes" in the reply is also what run reads back for the audit entry.
QByteArray getVerb(const Context& c, const QString& remote, const QString& local) {
    return runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        const RemoteOpResult moved = FileSession::await(c.backend->download(session, remote, local), failedOp);
        if (!moved.succeeded) return ControlReply::failure(moved.message);
        OJson reply;
        reply["ok"] = true;
        reply["bytes"] = moved.bytes;
        reply["localPath"] = local.toStdString();
        return ControlReply::encode(reply);
    });
}

QByteArray mkdirVerb(const Context& c, const QString& path) {
    // The reply carries this folder form, which can differ from the path in the request: for an
    // object store, "logs" can come back as "logs/".
    const QString folder = LocalWalk::directoryPath(path, *c.backend);
    return runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        const RemoteOpResult made = FileSession::await(c.backend->makeDirectory(session, folder), failedOp);
        // The hint is text, as in every other reply that carries one.
        if (!made.succeeded) return failure(made.message, QString());
        OJson reply;
        reply["ok"] = true;
        reply["path"] = folder.toStdString();
        return ControlReply::encode(reply);
    });
}

// The stat comes first because its answer picks between refusing, deleting one entry and deleting
// a tree. A path that is already gone is a failure here, not a silent success.
QByteArray rmVerb(const Context& c, const QString& path, bool recursive) {
    return runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        const RemoteStatOutcome outcome = statOf(c, session, path);
        if (outcome.kind == RemoteStatOutcome::Kind::failure) return ControlReply::failure(outcome.message);
        if (outcome.kind == RemoteStatOutcome::Kind::notFound)
            return ControlReply::failure(QStringLiteral("no such path: ") + path);
        // Kept from before the deletion, since the reply reports it once the path can no longer be
        // asked about.
        const bool isDirectory = outcome.stat.isDirectory;
        // A folder is refused without `recursive` even when it is empty, as its contents are not
        // looked at here. For a file the flag makes no difference.
        if (isDirectory && !recursive)
            return ControlReply::failure(
                path + QStringLiteral(" is a directory; pass recursive to delete it and everything in it"));
        const RemoteOpResult removed =
            isDirectory ? FileSession::await(removeRecursively(c.backend, session, path, true), failedOp)
                        : FileSession::await(c.backend->remove(session, path), failedOp);
        if (!removed.succeeded) return ControlReply::failure(removed.message);
        OJson reply;
        reply["ok"] = true;
        reply["removed"] = path.toStdString();
        reply["wasDirectory"] = isDirectory;
        return ControlReply::encode(reply);
    });
}

// Takes the timer because it writes its own audit entry: the file count and the bytes are known
// here, and run returns its reply directly.
QByteArray putVerb(const Context& c, const QElapsedTimer& timer) {
    const ControlRequest& request = c.request;
    if (!request.localPath || request.localPath->isEmpty())
        return ControlReply::failure(QStringLiteral("missing localPath"));
    // remotePath wins when both are given; path is the fallback. fs.get in run chooses in the same
    // order.
    const std::optional<QString> destination = request.remotePath ? request.remotePath : request.path;
    if (!destination) return ControlReply::failure(QStringLiteral("missing remotePath"));
    // Planned before a session is leased, so a bad local path is refused without any remote work.
    const PutPlan plan =
        LocalWalk::planPut(*request.localPath, *destination, request.recursive.value_or(false), *c.backend);
    if (const auto* refusal = std::get_if<QString>(&plan)) return ControlReply::failure(*refusal);
    const QList<PutStep>& steps = std::get<QList<PutStep>>(plan);
    // A folder put into a store with real folders makes its destination when it is missing;
    // object stores have none to make.
    std::optional<QString> root;
    const bool objectStore = c.target.kind == ConnectionKind::s3 || c.target.kind == ConnectionKind::azureBlob;
    // The root stays unset for a single file, since `destination` is then the file's own remote
    // path and must not be made as a folder. Making the local path absolute again leaves one that
    // run already converted unchanged.
    if (!objectStore && request.recursive.value_or(false) &&
        QFileInfo(LocalWalk::absoluteLocalPath(*request.localPath)).isDir())
        root = LocalWalk::directoryPath(*destination, *c.backend);
    const QByteArray reply = runRemote(c, [&](const std::shared_ptr<RemoteSession>& session) {
        return FileVerbs::uploadSteps(*c.backend, session, steps, root);
    });
    // The counts exist only in the reply text. A reply without them, such as the one for a root
    // folder that could not be made, counts as 0.
    const qint64 files = LocalWalk::replyInteger(reply, "files").value_or(0);
    record(c, {*destination, LocalWalk::replyInteger(reply, "bytes").value_or(0), files}, reply, timer);
    // Depends on the files sent, not on success: if the third of three uploads fails, the reply
    // says ok false with files 2, and the remote folder has still changed.
    if (files >= 1) RemoteChangeCenter::noteChange(c.target.connectionID, *destination);
    return reply;
}

// Either sign is enough to count as a network client, so both have to be absent for a caller to
// use local paths freely.
bool isNetworkClient(const ControlCaller& caller) { return caller.isRemote || caller.source == AgentSource::network; }

// A one-time write grant is used up by the write it let through.
void useWriteGrant(const FileTarget& target, const QDateTime& now) {
    // In the other access modes a write does not rest on a grant, so none is used up.
    if (target.request.accessMode != ConnectionAccessMode::agentsReadOnly) return;
    // Held across both the lookup and the end, so no other holder of this lock can change the
    // grant between the two.
    QMutexLocker locker(&TemporaryGrants::lock());
    const auto table = TemporaryGrants::table();
    const TemporaryGrants::Scope scope = TemporaryGrants::Scope::write(target.connectionID);
    const std::optional<TemporaryGrants::Grant> grant = table->liveGrant(scope, now);
    // Only a grant marked `once` ends; a longer-lasting one stays in the table for later writes.
    if (grant && grant->once) table->end(scope);
}

}  // namespace

// The hint key is written even when the text is empty, so readers find a string there and need not
// test for it.
QByteArray failure(const QString& error, const QString& hint) {
    OJson reply;
    reply["ok"] = false;
    reply["error"] = error.toStdString();
    reply["hint"] = hint.toStdString();
    return ControlReply::encode(reply);
}

// Success and outcome are read from the encoded reply itself, so the audit entry and the answer to
// the client cannot disagree.
void record(const Context& c, const Record& entry, const QByteArray& reply, const QElapsedTimer& timer) {
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    // Taken before the hop to the main thread, so time spent waiting for that thread is not
    // counted as the verb's.
    const qint64 durationMS = timer.elapsed();
    runOnMain([&] {
        AuditRecorder::recordAudit(c.store, c.caller.source, c.caller.name, c.request.cmd, c.target.name,
                                   c.target.workspace, entry.path, entry.bytes, entry.files, durationMS, succeeded,
                                   outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + c.request.cmd + QLatin1Char(' ') + c.target.name + QLatin1Char(':') +
               entry.path + QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(durationMS) +
               QStringLiteral("ms)");
    });
}

// The verbs pass lambdas that capture their locals by reference. That holds because this returns
// only with the body's reply, while those locals are still alive.
QByteArray runRemote(const Context& c, const FileSession::Body& body) {
    return waitForReply([&] { return FileSession::withFileSession(c.backend, c.target, body); });
}

}  // namespace FileVerbs

void FileVerbs::install(ControlService& service) {
    ModelContext* context = service.context();
    // The handler keeps only the context pointer, so the context has to outlive the service's use
    // of this handler.
    service.setHandler(ControlService::Verb::fileVerbs,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return run(context, request, caller);
                       });
}

// The order of the checks matters. Request text and stage rules come first and need no connection;
// then the connection is resolved, write permission is checked, and the local folder policy is
// applied. Only after that does a verb start remote work. A new verb has to be placed in the
// `writes`, `movesLocalFiles` and `manages` tests where they apply, or it passes without those
// checks.
QByteArray FileVerbs::run(ModelContext* context, const ControlRequest& original, const ControlCaller& caller) {
    // A copy of its own, because localPath is rewritten below. The Context made later refers to
    // this copy, so the verbs see the rewritten path.
    ControlRequest request = original;
    const QString& cmd = request.cmd;
    if (!request.connection || request.connection->isEmpty())
        return ControlReply::failure(QStringLiteral("missing connection"));
    // The SFTP and SMB cores read these as C strings: a NUL would cut the name the store sees
    // short of the one the audit shows.
    for (const auto& [key, value] : {std::pair{"path", &request.path}, std::pair{"remotePath", &request.remotePath},
                                     std::pair{"localPath", &request.localPath}})
        if (*value && value->value().contains(QChar(u'\0')))
            return ControlReply::failure(QLatin1String(key) + QStringLiteral(" holds a NUL character"));

    const bool isSync = cmd == QLatin1String("fs.sync");
    // A missing direction counts as up, and so does any text other than "down", so such a sync has
    // to pass the write check.
    const bool syncsDown = isSync && request.direction.value_or(QString()) == QLatin1String("down");
    // Has to be worked out before the stage reference is replaced by a real path, which no longer
    // carries the prefix.
    const bool fromStage = request.localPath && request.localPath->startsWith(StagingArea::referencePrefix);
    if (fromStage && !(cmd == QLatin1String("fs.put") || (isSync && !syncsDown)))
        return ControlReply::failure(QStringLiteral(
            "a stage is a source: fs.put and fs.sync (direction up) can read one, nothing else can write to it"));
    const bool movesLocalFiles = cmd == QLatin1String("fs.get") || cmd == QLatin1String("fs.put") || isSync;
    // For network clients a stage is the only way in: fs.get is refused outright, and fs.put
    // without a stage reference is refused even when localPath is missing.
    if (isNetworkClient(caller) && movesLocalFiles && !fromStage)
        return ControlReply::failure(
            cmd +
            QStringLiteral(" with a path moves files between this computer's disk and a connection and is not "
                           "available to network clients. To publish your own files, send them with stage.create "
                           "and stage.put, then pass the stage:<id> it returns as localPath to fs.sync or fs.put"));
    if (fromStage) {
        if (!caller.canUpload)
            return ControlReply::failure(cmd +
                                         QStringLiteral(" refused: this client may not upload files. The person can "
                                                        "turn on \"Can upload files\" for it in Settings > "
                                                        "Automation > Clients"));
        // The caller's owner key goes along with the reference, so the lookup is made on behalf of
        // this caller and not by the stage's id alone.
        const StagingArea::Resolved resolved =
            StagingArea::resolve(*request.localPath, StagingArea::ownerKey(caller), QDateTime::currentDateTimeUtc());
        if (const auto* error = std::get_if<StagingArea::StageError>(&resolved))
            return ControlReply::failure(error->message);
        // From here on a stage looks like any local path to the verbs; only `fromStage` still
        // tells them apart.
        request.localPath = std::get<QString>(resolved);
    }

    // The library is read on the main thread, and the result is a snapshot that the rest of the
    // verb uses from this thread.
    const ResolvedFileTarget resolved =
        runOnMain([&] { return resolveFileTarget(context, *request.connection, request.workspace); });
    if (const auto* refusal = std::get_if<QString>(&resolved)) return ControlReply::failure(*refusal);
    // A reference into `resolved`. The Context below refers to it, to `request` and to `caller`,
    // so all three must live until run returns.
    const FileTarget& target = std::get<FileTarget>(resolved);
    const Context c{context, request, caller, target, remoteFileBackend(target.kind)};
    if (!c.backend) return ControlReply::failure(QStringLiteral("no remote file surface"));

    // fs.get and a sync down are not writes here: they change the local disk, which the folder
    // policy below covers, and leave the connection as it was.
    const bool writes = cmd == QLatin1String("fs.put") || cmd == QLatin1String("fs.mkdir") ||
                        cmd == QLatin1String("fs.rm") || (isSync && !syncsDown);
    if (writes) {
        QElapsedTimer timer;
        timer.start();
        // One instant serves both the permission check and the using up of the grant, so the two
        // judge expiry by the same clock reading.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!TemporaryGrants::allowsWrite(target.connectionID, target.request.accessMode, now)) {
            const QByteArray reply =
                ControlReply::failure(accessModeExplanation(target.name, target.request.accessMode, true));
            record(c, {request.path ? *request.path : request.remotePath.value_or(QString())}, reply, timer);
            return reply;
        }
        // Done before the remote work, so a one-time grant covers one request whether or not its
        // upload or deletion then succeeds.
        useWriteGrant(target, now);
    }
    // Applies to whichever verb carries a localPath. A stage is left out because its path came
    // from the staging area and not from the caller.
    if (request.localPath && !request.localPath->isEmpty() && !fromStage) {
        QElapsedTimer timer;
        timer.start();
        // Keeps the caller's own wording for the audit entry of a refusal, as the request's text
        // is replaced next.
        const QString sent = *request.localPath;
        // The policy, the walk and the download all see this one absolute text.
        request.localPath = LocalWalk::absoluteLocalPath(sent);
        const QString refusal = LocalFolderPolicy::localRootRefusal(*request.localPath, cmd);
        if (!refusal.isEmpty()) {
            const QByteArray reply = ControlReply::failure(refusal);
            record(c, {sent}, reply, timer);
            return reply;
        }
    }

    // Started after the checks, so the recorded duration covers the verb's own work.
    QElapsedTimer timer;
    timer.start();
    if (cmd == QLatin1String("fs.put")) return putVerb(c, timer);
    const bool manages = cmd == QLatin1String("fs.mkdir") || cmd == QLatin1String("fs.rm");
    if (manages && !c.backend->supportsFileManagement())
        return ControlReply::failure(displayName(target.kind) +
                                     QStringLiteral(" connections cannot create or delete through Orvel"));
    // Sync leaves before the `path` test further down, so it is not held to having one.
    if (isSync) return syncVerb(c, timer);

    if (cmd == QLatin1String("fs.list")) {
        QString listed;
        const QByteArray reply = listVerb(c, listed);
        record(c, {listed}, reply, timer);
        return reply;
    }
    if (cmd == QLatin1String("fs.get")) {
        const std::optional<QString> remote = request.remotePath ? request.remotePath : request.path;
        if (!remote) return ControlReply::failure(QStringLiteral("missing remotePath"));
        if (!request.localPath || request.localPath->isEmpty())
            return ControlReply::failure(QStringLiteral("missing localPath"));
        const QByteArray reply = getVerb(c, *remote, *request.localPath);
        // One file is recorded for each attempt, while the bytes are 0 when the download failed,
        // since that reply has no such key.
        record(c, {*remote, LocalWalk::replyInteger(reply, "bytes").value_or(0), 1}, reply, timer);
        // The note names the folder that holds the new file: a download to /tmp/out/a.csv reports
        // /tmp/out.
        if (LocalWalk::replySucceeded(reply)) LocalChangeCenter::noteChange(QFileInfo(*request.localPath).path());
        return reply;
    }
    // fs.stat, fs.mkdir and fs.rm get this far, and so does an unknown command, which hears about
    // a missing path first.
    if (!request.path) return ControlReply::failure(QStringLiteral("missing path"));
    const QString path = *request.path;
    QByteArray reply;
    if (cmd == QLatin1String("fs.stat"))
        reply = statVerb(c, path);
    else if (cmd == QLatin1String("fs.mkdir"))
        reply = mkdirVerb(c, path);
    else if (cmd == QLatin1String("fs.rm"))
        reply = rmVerb(c, path, request.recursive.value_or(false));
    else
        return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
    record(c, {path}, reply, timer);
    // `manages` keeps fs.stat out, since it changes nothing. Only a reply with ok true sends the
    // note.
    if (manages && LocalWalk::replySucceeded(reply)) RemoteChangeCenter::noteChange(target.connectionID, path);
    return reply;
}
