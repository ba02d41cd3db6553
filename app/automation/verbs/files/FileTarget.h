#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "library/records/ConnectionKind.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

class ModelContext;

// One library connection resolved for a file verb: its identity, stored name, workspace name
// ("" without one), kind and snapshot (secrets not filled in yet).
struct FileTarget {
    QUuid connectionID;
    QString name;
    QString workspace;
    ConnectionKind kind = ConnectionKind::postgres;
    ConnectorRequest request;
};

// The target, or the refusal text.
using ResolvedFileTarget = std::variant<FileTarget, QString>;

// GUI thread: the one connection named `connection` (letter case ignored), in `workspace` when
// one is given.
ResolvedFileTarget resolveFileTarget(ModelContext* context, const QString& connection,
                                     const std::optional<QString>& workspace);
// The same for a connection of any kind.
ResolvedFileTarget resolveConnectionTarget(ModelContext* context, const QString& connection,
                                           const std::optional<QString>& workspace);

// What usage analytics is told of the target's connection (any thread: it reads the snapshot).
ConnectionAnalyticsTarget analyticsTarget(const FileTarget& target);
