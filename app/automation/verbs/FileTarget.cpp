/*
 * Turns a connection name, with an optional workspace, into a filled target for the file verbs or
 * into a refusal text. Exactly one connection must match, and its kind must have a remote file
 * backend.
 */
#include "automation/verbs/FileTarget.h"

#include "automation/LibraryWriteFrame.h"
#include "files/RemoteFileBackend.h"
#include "library/Connection.h"
#include "library/Workspace.h"

ResolvedFileTarget resolveFileTarget(ModelContext* context, const QString& connection,
                                     const std::optional<QString>& workspace) {
    const QList<Connection*> found = LibraryWriteFrame::connectionsNamed(context, connection, workspace);
    if (found.isEmpty()) return QStringLiteral("no connection named ") + connection;
    if (found.size() > 1) return connection + QStringLiteral(" is ambiguous; pass a workspace");
    const Connection& c = *found.first();
    const ConnectionKind kind = c.kind();
    if (!remoteFileBackend(kind))
        return c.name() + QStringLiteral(" is a ") + displayName(kind) +
               QStringLiteral(" connection, which has no remote file surface");
    FileTarget target;
    target.connectionID = c.id();
    target.name = c.name();
    // A connection outside any workspace gets an empty workspace name, which is not an error.
    target.workspace = c.workspace() ? c.workspace()->name() : QString();
    target.kind = kind;
    target.request = ConnectorRequest::fromConnection(c);
    return target;
}
