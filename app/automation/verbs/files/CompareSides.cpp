/*
 * Turns two requested sides into an engine comparison. prepareSides only checks and resolves: it
 * yields labels plus one ComparisonSide per side, or a refusal. compareSides then takes those
 * sides, uses a local path as it is and sends a connection side through fetchSide, which runs
 * downloadSide inside a session from FileSession. From there on the engine sees two local paths,
 * and the scratch folders made on the way belong to the returned session. A refusal at any step
 * removes the folders made so far.
 */
#include "automation/verbs/files/CompareSides.h"

#include "automation/control/ControlReply.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/files/FileSession.h"
#include "common/HomePaths.h"
#include "compare/CompareEngine.h"
#include "compare/RemoteCompare.h"
#include "compare/ScratchFolder.h"
#include "files/backends/RemoteFileBackend.h"
#include "files/backends/RemoteNames.h"
#include "files/transfers/TransferWorkers.h"
#include "telemetry/sessions/CallerContext.h"

namespace CompareSides {
namespace {

bool isNetworkClient(const ControlCaller& caller) { return caller.isRemote || caller.source == AgentSource::network; }

// Names joined by ", " once each, the first spelling kept.
QString distinctJoined(const QStringList& names, Qt::CaseSensitivity sensitivity) {
    // A linear search per name is enough for the two entries passed here. With case ignored,
    // "Prod" and "prod" give "Prod"; empty names, which stand for local sides, leave no stray
    // separator.
    QStringList kept;
    for (const QString& name : names)
        if (!name.isEmpty() && !kept.contains(name, sensitivity)) kept.append(name);
    return kept.join(QStringLiteral(", "));
}

// The refusal for a side on this computer, or none.
std::optional<QString> localRefusal(const QString& sent, const ControlCaller& caller, const QString& verb) {
    // The tilde is expanded before the absolute test, so "~/a" passes while "a/b" is refused. The
    // messages and the policy get the path as sent.
    const QString expanded = expandingTilde(sent);
    if (!expanded.startsWith(QLatin1Char('/')))
        return verb + QStringLiteral(" needs absolute local paths (or ~); got ") + sent;
    // Only the local socket's own callers may compare scratch files without the folder policy.
    if (caller.source == AgentSource::localSocket && LocalFolderPolicy::isInTemporaryFolder(expanded))
        return std::nullopt;
    const QString refusal = LocalFolderPolicy::localRootRefusal(sent, verb);
    if (!refusal.isEmpty()) return refusal;
    return std::nullopt;
}

QByteArray failure(const QString& error) { return ControlReply::failure(error); }

}  // namespace

// The labels are filled in before the first check because DiffVerb::run audits refused requests
// with them too. A connection "web" with "/srv/a" is labelled "web:/srv/a"; a local side is just
// its path.
PreparedSides prepareSides(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                           const QString& verb) {
    PreparedSides prepared;
    const QString left = request.left.value_or(QString());
    const QString right = request.right.value_or(QString());
    const QString leftConnection = request.leftConnection.value_or(QString());
    const QString rightConnection = request.rightConnection.value_or(QString());
    prepared.leftLabel = leftConnection.isEmpty() ? left : leftConnection + QLatin1Char(':') + left;
    prepared.rightLabel = rightConnection.isEmpty() ? right : rightConnection + QLatin1Char(':') + right;
    // Connection names are folded without regard to case, while the workspace names further down
    // must match exactly to count as one.
    prepared.connectionLabel = distinctJoined({leftConnection, rightConnection}, Qt::CaseInsensitive);

    // Returns a copy of what has been gathered so far: the labels are kept, and sides stays empty
    // because it is assigned only after the last check.
    const auto refuse = [&prepared](const QString& text) {
        prepared.refusal = text;
        return prepared;
    };
    if (left.isEmpty() || right.isEmpty()) return refuse(verb + QStringLiteral(" needs two paths: left and right"));
    // The cores read paths as C strings: a NUL would cut the path a server sees short of the audited one.
    if (left.contains(QChar(u'\0')) || right.contains(QChar(u'\0')))
        return refuse(verb + QStringLiteral(" needs paths without NUL characters"));
    // This has to come before the local checks, so that a network client gets the same answer
    // whatever local path it names and no policy lookup is made for it.
    if (isNetworkClient(caller) && (leftConnection.isEmpty() || rightConnection.isEmpty()))
        return refuse(verb + QStringLiteral(" with a side on this computer is not available to network clients; both "
                                            "sides must be on connections"));
    if (leftConnection.isEmpty())
        if (const auto refusal = localRefusal(left, caller, verb)) return refuse(*refusal);
    if (rightConnection.isEmpty())
        if (const auto refusal = localRefusal(right, caller, verb)) return refuse(*refusal);

    // An entry left empty marks a local side; compareSides uses that to choose between expanding
    // the path and downloading.
    std::optional<FileTarget> targets[2];
    const QString* names[2] = {&leftConnection, &rightConnection};
    for (int side = 0; side < 2; ++side) {
        if (names[side]->isEmpty()) continue;
        // The lookup reads the library's model objects, hence the hop to the main thread. What
        // comes back is a FileTarget or the text of a refusal, and the first refusal ends the
        // preparation.
        const ResolvedFileTarget resolved =
            runOnMain([&] { return resolveFileTarget(context, *names[side], request.workspace); });
        if (const auto* refusal = std::get_if<QString>(&resolved)) return refuse(*refusal);
        targets[side] = std::get<FileTarget>(resolved);
    }
    // The order is a contract: compareSides reads index 0 as left and index 1 as right.
    prepared.sides = {{left, targets[0]}, {right, targets[1]}};
    QStringList workspaces;
    for (const auto& target : targets)
        if (target) workspaces.append(target->workspace);
    prepared.workspaceLabel = distinctJoined(workspaces, Qt::CaseSensitive);
    return prepared;
}

// "/srv/data/" loses its trailing slash and gives "data". "/" is trimmed to nothing and becomes
// "root". A path without any slash is taken whole, since lastIndexOf gives -1 and the cut starts
// at 0.
QString itemName(const QString& remotePath, ConnectionKind kind) {
    QString trimmed = remotePath;
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    const QString name = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
    // "." or ".." would land the download beside its folder, or in the scratch folder itself.
    return isAcceptableEntryName(name, kind) ? name : QStringLiteral("root");
}

// The returned bytes matter to fetchSide only on failure. Success is signalled by landed.path,
// which is therefore set last, after every way out with an error.
QByteArray downloadSide(const std::shared_ptr<RemoteSession>& session, RemoteFileBackend& backend,
                        const FileTarget& target, const QString& path, const QString& name, const QString& folder,
                        Landed& landed) {
    // A stat that ends without a value is turned into a failure outcome, so the code below has
    // just the outcome kinds to deal with.
    const RemoteStatOutcome stat = TransferWorkers::await(backend.stat(session, path))
                                       .value_or(RemoteStatOutcome::failure(operationFailedMessage(), false));
    if (stat.kind == RemoteStatOutcome::Kind::notFound)
        return failure(QStringLiteral("no such file or folder: ") + target.name + QLatin1Char(':') + path);
    if (stat.kind == RemoteStatOutcome::Kind::failure) return failure(stat.message);
    const QString destination = folder + QLatin1Char('/') + name;
    // The stat result decides whether a file or a whole folder is fetched. The result is read as
    // too large, then as an error message; neither of the two means the item has landed.
    const RemoteCompare::DownloadResult downloaded =
        RemoteCompare::downloadItem(backend, session, path, destination, stat.stat.isDirectory);
    if (const auto* tooLarge = std::get_if<RemoteCompare::FolderTooLarge>(&downloaded))
        return failure(RemoteCompare::tooLargeText(target.name + QLatin1Char(':') + path, tooLarge->total) +
                       QStringLiteral("; compare a folder further down"));
    if (const auto* message = std::get_if<QString>(&downloaded)) return failure(*message);
    landed.path = destination;
    nlohmann::ordered_json reply;
    reply["ok"] = true;
    return ControlReply::encode(reply);
}

// The scratch folder is made before the session is opened, so every failure after that point must
// remove it again.
SideSnapshot fetchSide(const FileTarget& target, const QString& path) {
    SideSnapshot snapshot;
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(target.kind);
    if (!backend) {
        snapshot.failure = failure(QStringLiteral("no remote file surface"));
        return snapshot;
    }
    const CompareEngine::ScratchSubfolder made = CompareEngine::makeScratchSubfolder();
    if (!made.path) {
        snapshot.failure = failure(QStringLiteral("couldn't make a folder for the download: ") + made.error);
        return snapshot;
    }
    const QString name = itemName(path, target.kind);
    Landed landed;
    const QByteArray reply =
        FileSession::withFileSession(backend, target, [&](const std::shared_ptr<RemoteSession>& session) {
            return downloadSide(session, *backend, target, path, name, *made.path, landed);
        });
    // The body may not have run at all, for instance when the connection was refused. An empty
    // landed.path covers that case and a failed download alike, and reply then holds the failure
    // to pass on. Removing the folder also discards a partial download.
    if (!landed.path) {
        CompareEngine::removeTemporaryCopies({*made.path});
        snapshot.failure = reply;
        return snapshot;
    }
    snapshot.item = *landed.path;
    snapshot.folder = *made.path;
    return snapshot;
}

// Ownership of the download folders moves with the result: they are listed in folders until the
// session is built, then in its temporaryRoots, which the caller must remove once it has finished
// reading the files.
Compared compareSides(const QList<ComparisonSide>& sides, const QString& leftLabel, const QString& rightLabel) {
    QStringList folders;
    QString paths[2];
    bool downloaded[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        const ComparisonSide& one = sides.at(side);
        if (!one.target) {
            paths[side] = expandingTilde(one.path);
            continue;
        }
        const SideSnapshot snapshot = fetchSide(*one.target, one.path);
        if (snapshot.failure) {
            // Matters when the left side was downloaded and the right one failed. The failing side
            // is not in the list, as fetchSide has already removed its folder.
            CompareEngine::removeTemporaryCopies(folders);
            return SideRefusal{*snapshot.failure};
        }
        folders.append(snapshot.folder);
        paths[side] = snapshot.item;
        downloaded[side] = true;
    }

    CompareEngine::SessionResult built = CompareEngine::session(paths[0], paths[1]);
    if (const auto* missing = std::get_if<CompareEngine::Failure>(&built)) {
        CompareEngine::removeTemporaryCopies(folders);
        // The engine reports a local path, which for a downloaded side lies in a scratch folder
        // that means nothing to the client. Such a path is swapped for the label, such as
        // "web:/srv/a"; a missing path on a local side is shown unchanged.
        const QString shown = downloaded[0] && missing->path.startsWith(paths[0])   ? leftLabel
                              : downloaded[1] && missing->path.startsWith(paths[1]) ? rightLabel
                                                                                    : missing->path;
        return SideRefusal{failure(QStringLiteral("no such file or folder: ") + shown)};
    }
    CompareSession session = std::get<CompareSession>(std::move(built));
    session.temporaryRoots = folders;
    // The session's left path is a scratch copy, so the label is shown in its place. It is
    // read-only because an edit would land in a copy that gets deleted and not on the connection.
    if (downloaded[0]) {
        session.leftDisplay = leftLabel;
        session.leftReadOnly = true;
    }
    if (downloaded[1]) {
        session.rightDisplay = rightLabel;
        session.rightReadOnly = true;
    }
    // The closure owns copies of the sides and labels, so it can run long after this call has
    // returned. The caller tag is captured here too, the task's own first, since the worker thread
    // that runs the rescan would not have it.
    if (!folders.isEmpty()) {
        // rescanSides: the whole comparison again, on a worker, with the caller tag of now.
        session.rescan = [sides, leftLabel, rightLabel,
                          caller = ConnectionLog::taskCaller() ? ConnectionLog::taskCaller()
                                                               : ConnectionLog::currentCaller()] {
            return TransferWorkers::run<std::optional<CompareSession>>(
                TransferWorkers::pool(), [sides, leftLabel, rightLabel, caller]() -> std::optional<CompareSession> {
                    ConnectionLog::TaskCallerScope scope(caller);
                    // Each rescan downloads again into new folders, and the fresh session carries
                    // its own temporaryRoots and rescan. A refusal is reduced to no session, its
                    // text dropped, with its folders already removed.
                    Compared again = compareSides(sides, leftLabel, rightLabel);
                    if (auto* fresh = std::get_if<CompareSession>(&again)) return std::move(*fresh);
                    return std::nullopt;
                });
        };
    }
    return session;
}

}  // namespace CompareSides
