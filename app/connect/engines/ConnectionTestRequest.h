#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "library/records/ConnectionKind.h"

#include <QList>

class ConnectionForm;
class Credential;
class SSHTunnel;

namespace ConnectionTestRequest {

// The ten kinds whose test cannot run without a host.
const QList<ConnectionKind>& hostRequiredKinds();

// The unsaved request of a test of the form's values: the credential and the jump host are
// looked up by id in the given lists; no connection id or name, readWrite, no startup command
// and no exec flag; the host as the save stores it.
ConnectorRequest makeTestRequest(const ConnectionForm& form, const QList<Credential*>& credentials,
                                 const QList<SSHTunnel*>& tunnels, qint64 timeoutSeconds);

}  // namespace ConnectionTestRequest
