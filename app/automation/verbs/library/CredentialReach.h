#pragma once

#include "automation/approvals/AutomationRequestCenter.h"
#include "connect/credentials/SecretGate.h"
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

// The destinations and strictness are the secret gate's (connect/credentials/SecretGate.h).
using SecretGate::Destination;
using SecretGate::destinationOf;
using SecretGate::Login;
using SecretGate::loginOf;
using SecretGate::serverText;
using SecretGate::stricter;
using SecretGate::strictestFor;
using SecretGate::tighten;
using SecretGate::usedAt;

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
