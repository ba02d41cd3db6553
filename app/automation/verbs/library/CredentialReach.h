#pragma once

#include "automation/approvals/AutomationRequestCenter.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QString>
#include <QUuid>

#include <optional>

class Connection;
class Credential;
class ModelContext;
class SSHTunnel;
struct ControlCaller;

// Where automation may send a stored login, and how strict a connection it makes or relinks must
// be. A stored secret goes only to a server the person already uses it with: linking it anywhere
// else waits for their approval. And a copy never gets a less strict access mode than the
// strictest connection to the same server with the same login.
namespace CredentialReach {

// What a connection's login is sent to: its kind, host and port (or its file, or its cloud
// endpoint and region), through its tunnel if it has one.
struct Destination {
    QString kind;
    QString host;
    std::optional<int> port;
    QString file;
    QString endpoint;
    QString region;
    QUuid tunnel;

    bool operator==(const Destination&) const = default;
};
Destination destinationOf(ConnectionKind kind, const QString& kindRaw, const ConnectionFields& fields,
                          const SSHTunnel* tunnel);
Destination destinationOf(const Connection& connection);
// "postgres server 127.0.0.1:5432", "sqlite file /x.db"; "… through the jump host “name”".
QString serverText(const Connection& connection);
// The same for the connection routed through `through` (none: directly).
QString serverText(const Connection& connection, const SSHTunnel* through);

// GUI thread: whether a connection other than `except` already uses the credential with that
// destination.
bool usedAt(ModelContext* context, const Credential& credential, const Destination& destination,
            const Connection* except = nullptr);

// Who signs in: a credential, or only a user name (a credential about to be made), or nobody.
struct Login {
    std::optional<QUuid> credential;
    QString identity;
};
Login loginOf(const Credential* credential);
// GUI thread: the strictest access mode among the connections other than `except` with that
// destination and the same login (the same credential, or the same user name); none when there is
// no such connection.
std::optional<ConnectionAccessMode> strictestFor(ModelContext* context, const Destination& destination,
                                                 const Login& login, const Connection* except = nullptr);
ConnectionAccessMode stricter(ConnectionAccessMode a, ConnectionAccessMode b);
// GUI thread: makes the connection at least as strict as its peers; the old mode when it changed.
std::optional<ConnectionAccessMode> tighten(ModelContext* context, Connection& connection);

// GUI thread: files (or finds the pending) request to link the credential to the connection,
// with a consequence text that names the server. The request, for the reply.
AutomationRequestCenter::Request fileLinkRequest(Connection& connection, Credential& credential,
                                                 const ControlCaller& caller);
// GUI thread: the same for routing the connection, whose credential is `credential`, through the
// jump host `tunnel`, which would send its login to a server no connection sends it to.
AutomationRequestCenter::Request fileRouteRequest(Connection& connection, Credential& credential, SSHTunnel& tunnel,
                                                  const ControlCaller& caller);
// The words the verbs add to a reply whose link waits for approval.
QString waitingMessage(const QString& credentialTitle);

}  // namespace CredentialReach
