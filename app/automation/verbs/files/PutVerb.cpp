// fs.put's upload: the plan's folders first, then its files, stopping at the first failed file.
#include "automation/control/ControlReply.h"
#include "automation/verbs/files/FileSession.h"
#include "automation/verbs/files/LocalWalk.h"

namespace FileVerbs {

QByteArray uploadSteps(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                       const QList<PutStep>& steps, const std::optional<QString>& root) {
    qint64 bytes = 0;
    qint64 files = 0;
    nlohmann::ordered_json reply;
    // A destination folder that is not there yet is made, as fs.sync makes its root: every
    // missing level of it, from the deepest one that exists down.
    if (root) {
        RemoteStatOutcome unknown;
        unknown.kind = RemoteStatOutcome::Kind::failure;
        QStringList missing;
        for (QString at = *root; !at.isEmpty();) {
            if (FileSession::await(backend.stat(session, at), unknown).kind != RemoteStatOutcome::Kind::notFound) break;
            missing.prepend(at);
            QString trimmed = at;
            while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
            const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0) break;
            at = LocalWalk::directoryPath(trimmed.left(slash), backend);
        }
        for (const QString& level : missing) {
            const RemoteOpResult made =
                FileSession::await(backend.makeDirectory(session, level),
                                   RemoteOpResult::failure(QStringLiteral("The operation failed"), false));
            if (!made.succeeded)
                return ControlReply::failure(QStringLiteral("could not create the remote folder ") + level +
                                             QStringLiteral(": ") + made.message);
        }
    }
    for (const PutStep& step : steps) {
        if (step.isDirectory) {
            // A folder that is there already is fine; a real failure shows in the uploads after it.
            FileSession::await(backend.makeDirectory(session, step.remote), RemoteOpResult{});
            continue;
        }
        const RemoteOpResult sent =
            FileSession::await(backend.upload(session, step.local, step.remote),
                               RemoteOpResult::failure(QStringLiteral("The operation failed"), false));
        if (!sent.succeeded) {
            reply["ok"] = false;
            reply["error"] = QString(step.remote + QStringLiteral(": ") + sent.message).toStdString();
            reply["bytes"] = bytes;
            reply["files"] = files;
            reply["partial"] = files > 0;
            return ControlReply::encode(reply);
        }
        bytes += sent.bytes;
        ++files;
    }
    reply["ok"] = true;
    reply["bytes"] = bytes;
    reply["files"] = files;
    return ControlReply::encode(reply);
}

}  // namespace FileVerbs
