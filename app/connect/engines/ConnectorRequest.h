#pragma once

#include "connect/ssh/SSHTunnelConfig.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QFuture>
#include <QString>
#include <QUuid>

#include <optional>

class Connection;
class OnceTrustedKeys;
class OrvelPreferences;

// Everything needed to reach one server, copied out of the library at one moment: the value
// every opener and connection test works on. A plain value, copied freely and never written
// anywhere (not to disk, the store, an export or a log). A snapshot holds no secret; the secrets
// are filled into a copy just before the connection opens, off the GUI thread.
struct ConnectorRequest {
    ConnectionKind kind = ConnectionKind::postgres;
    ConnectionFields fields;
    // User name, access key id or key user of the credential, or the login typed for a
    // connection that asks each time.
    std::optional<QString> identity;
    // Password, secret access key, API token or private-key text; absent in a snapshot.
    std::optional<QString> secret;
    // Passphrase of the private key; absent in a snapshot.
    std::optional<QString> keyPassphrase;
    std::optional<CredentialType> credentialType;
    // How long an opener or a test waits for the server, as the setting says (no bounds here).
    qint64 timeoutSeconds = 10;
    std::optional<SSHTunnelPool::Config> tunnel;
    // The credential's id, which is also its keychain identity.
    std::optional<QUuid> credentialID;
    ConnectionAccessMode accessMode = ConnectionAccessMode::readWrite;
    QString connectionName;
    // Absent only for a request built from a form that was never saved.
    std::optional<QUuid> connectionID;
    bool asksForLogin = false;
    // Why no login could be had for a connection that asks each time; absent otherwise.
    std::optional<QString> askedLoginProblem;

    bool operator==(const ConnectorRequest&) const = default;

    // The snapshot of a library connection. It reads model objects, so it runs on the GUI
    // thread; it never touches the keychain, files or the network, and never fails. The
    // preference source and the once-trusted pins are the process's unless given.
    static ConnectorRequest fromConnection(const Connection& connection);
    static ConnectorRequest fromConnection(const Connection& connection, const OrvelPreferences& preferences,
                                           const OnceTrustedKeys& onceTrusted);

    // A copy with the secrets filled in, in this order: the credential's secret and passphrase
    // from the keychain (absent when missing or locked, replacing what the request held), a key
    // file read into key text, the jump host's secrets, and, for a connection that asks each
    // time and has no credential, the login the person types (or askedLoginProblem). Blocks on
    // the keychain, files and the person; on the GUI thread the asked login is refused.
    ConnectorRequest resolveSecrets() const;
    // The same on a core-call worker, carrying the caller tag bound now; the caller never waits.
    QFuture<ConnectorRequest> withSecrets() const;
};
