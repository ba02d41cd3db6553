#pragma once

// The two sides of a comparison verb: each a path on this computer or on a library connection.
// Preparation checks and resolves them; the comparison downloads the connection sides into
// scratch folders through leased sessions and compares them with the engine. Used by fs.diff
// and by the verb that opens the same comparison in a window.
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/files/FileTarget.h"
#include "compare/CompareModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

class ModelContext;
class RemoteFileBackend;
class RemoteSession;

// One side: the path as the request sent it and, for a connection side, its target.
struct ComparisonSide {
    QString path;
    std::optional<FileTarget> target;
};

struct PreparedSides {
    QList<ComparisonSide> sides;  // left, right; empty with a refusal
    QString leftLabel;
    QString rightLabel;
    QString connectionLabel;
    QString workspaceLabel;
    std::optional<QString> refusal;
};

// A complete refusal reply, handed to the client unchanged.
struct SideRefusal {
    QByteArray data;
};

// Where a leased download put its item; none until it succeeded.
struct Landed {
    std::optional<QString> path;
};

// One connection side downloaded: the item and the scratch folder that holds it; or the reply
// bytes of the failure.
struct SideSnapshot {
    QString item;
    QString folder;
    std::optional<QByteArray> failure;
};

namespace CompareSides {

// Labels first, then the checks in order: two paths, no NUL, the network rule, the left local
// path, the right local path, then the connection sides (left first) on the GUI thread. Runs on
// the endpoint thread.
PreparedSides prepareSides(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                           const QString& verb);

using Compared = std::variant<CompareSession, SideRefusal>;

// Blocking, on a worker: the sides fetched one after the other, then the engine's session. The
// session's temporaryRoots hold the download folders, which the caller deletes; on a refusal
// nothing is left behind.
Compared compareSides(const QList<ComparisonSide>& sides, const QString& leftLabel, const QString& rightLabel);

// One connection side into a new scratch sub-folder through a session lease.
SideSnapshot fetchSide(const FileTarget& target, const QString& path);

// The lease's body: stat, then the file or the folder (measured first) into folder/name.
QByteArray downloadSide(const std::shared_ptr<RemoteSession>& session, RemoteFileBackend& backend,
                        const FileTarget& target, const QString& path, const QString& name, const QString& folder,
                        Landed& landed);

// The name a download takes in its folder: the remote path's last component, "root" where that
// is empty or not a name a local file can have.
QString itemName(const QString& remotePath, ConnectionKind kind);

}  // namespace CompareSides
