#include "connect/engines/ConnectorRequest.h"

#include "common/prefs/OrvelPreferences.h"
#include "connect/credentials/SecretGate.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "security/OnceTrustedKeys.h"

ConnectorRequest ConnectorRequest::fromConnection(const Connection& connection) {
    return fromConnection(connection, OrvelPreferences::shared(), OnceTrustedKeys::shared());
}

ConnectorRequest ConnectorRequest::fromConnection(const Connection& connection, const OrvelPreferences& preferences,
                                                  const OnceTrustedKeys& onceTrusted) {
    ConnectorRequest request;
    request.kind = connection.kind();
    request.fields = connection.fields();
    request.connectionName = connection.name();

    // A pin trusted once stands in only where the connection has none of its own.
    if (request.fields.pinnedCertSHA256.value_or(QString()).isEmpty()) {
        if (std::optional<QString> pin = onceTrusted.pin(connection.id())) request.fields.pinnedCertSHA256 = *pin;
    }

    // The model's reader: an unknown text reads as readOnly (and is logged), "" as readWrite.
    request.accessMode = connection.accessMode();
    request.connectionID = connection.id();

    if (const Credential* credential = connection.credential()) {
        request.identity = credential->identity();
        // A keychain item is the credential's only while no record of another kind has its id.
        if (SecretGate::ownsItems(*credential, credential->id())) request.credentialID = credential->id();
        request.credentialType = readCredentialType(credential->typeRaw());
        request.asksForLogin = false;
    } else {
        request.asksForLogin = request.fields.asksForLogin.value_or(false);
    }

    request.timeoutSeconds = preferences.readInteger(QStringLiteral("testConnectionTimeout"), false);

    if (const SSHTunnel* tunnel = connection.tunnel()) request.tunnel = SSHTunnelPool::Config::fromTunnel(*tunnel);
    return request;
}
