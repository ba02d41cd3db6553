#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class Connection;
class ControlService;
class ModelContext;
class Workspace;

// connection.list and workspace.list: what the library holds and what automation may do with
// each connection, without any secret, user name or key. Allowed to every caller; no audit entry.
namespace LibraryListings {

// name, workspace, engine, host, access, automationCanWrite, signIn, asksForLogin,
// automationCanExec. GUI thread.
nlohmann::ordered_json connectionRecord(const Connection& connection, const QDateTime& now);
// name, isDefault, connections, secrets. GUI thread.
nlohmann::ordered_json workspaceRecord(const Workspace& workspace);

// Any thread: the store is read on the GUI thread. A workspace text, even an empty one, keeps
// only the connections of a workspace of that name (letter case ignored). Always `ok` true.
QByteArray connectionList(ModelContext* context, const std::optional<QString>& workspace);
QByteArray workspaceList(ModelContext* context);

// Puts both handlers into the service, over its context.
void install(ControlService& service);

}  // namespace LibraryListings
