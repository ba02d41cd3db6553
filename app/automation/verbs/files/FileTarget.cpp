/*
 * Looks up a connection by name and turns it into a FileTarget, or into a text that says why not.
 * The target carries its own copies of name, workspace and request, so later steps on a worker
 * need not go back to the library's objects. resolveFileTarget adds the demand for a file backend,
 * and analyticsTarget derives the tracking data from the result.
 */
#include "automation/verbs/files/FileTarget.h"

#include "automation/verbs/library/LibraryWriteFrame.h"
#include "files/backends/RemoteFileBackend.h"
#include "library/records/Connection.h"
#include "library/archive/SampleLibrary.h"
#include "library/records/Workspace.h"

ResolvedFileTarget resolveConnectionTarget(ModelContext* context, const QString& connection,
                                           const std::optional<QString>& workspace) {
    const QList<Connection*> found = LibraryWriteFrame::connectionsNamed(context, connection, workspace);
    if (found.isEmpty()) return QStringLiteral("no connection named ") + connection;
    // Names need not be unique across workspaces, so several matches are refused instead of
    // picking the first.
    if (found.size() > 1) return connection + QStringLiteral(" is ambiguous; pass a workspace");
    const Connection& c = *found.first();
    FileTarget target;
    target.connectionID = c.id();
    target.name = c.name();
    // A connection without a workspace gets an empty name, which distinctJoined later leaves out.
    target.workspace = c.workspace() ? c.workspace()->name() : QString();
    target.kind = c.kind();
    target.request = ConnectorRequest::fromConnection(c);
    return target;
}

ResolvedFileTarget resolveFileTarget(ModelContext* context, const QString& connection,
                                     const std::optional<QString>& workspace) {
    ResolvedFileTarget resolved = resolveConnectionTarget(context, connection, workspace);
    // A refusal from the lookup is not a FileTarget, so it skips this test and is returned as it
    // is.
    if (const auto* target = std::get_if<FileTarget>(&resolved); target && !remoteFileBackend(target->kind))
        return target->name + QStringLiteral(" is a ") + displayName(target->kind) +
               QStringLiteral(" connection, which has no remote file surface");
    return resolved;
}

ConnectionAnalyticsTarget analyticsTarget(const FileTarget& target) {
    ConnectionAnalyticsTarget analytics;
    analytics.kind = target.kind;
    analytics.host = target.request.fields.host;
    analytics.endpoint = target.request.fields.endpoint;
    analytics.hasTunnel = target.request.tunnel.has_value();
    // Worked out from the connection's ID and fields, as the target itself has no such flag.
    analytics.isSample = SampleLibrary::isSample(target.request.connectionID, target.request.fields);
    analytics.connectionID = target.request.connectionID;
    return analytics;
}
