#pragma once

#include <QString>
#include <QUuid>

#include <optional>

class SSHTunnel;

// The description of one jump host. It lives in the connect area with the tunnel pool and the
// shared tunnel leases (SSHTunnelPool.h, SSHTunnelLeases.h), which every area that connects
// through a jump host uses; every connector request carries it.
namespace SSHTunnelPool {

// One jump host as an opener needs it. A snapshot holds no secret: `secret` and `passphrase`
// are filled in from the keychain (under `secretRef`) just before the tunnel opens.
struct Config {
    QString host;
    int port = 22;
    QString username;
    bool usesKey = false;  // signs in with a private key
    QString secret;        // password or key text
    QString passphrase;
    QString pinnedHostKey;  // SHA-256 of the jump host's key; "" when none is pinned
    std::optional<QUuid> secretRef;

    bool operator==(const Config&) const = default;

    // Host, port and username of the jump host; usesKey exactly when its authRaw is
    // "privateKey"; its pinned host-key SHA-256; its id as secretRef; no secrets. Never fails.
    static Config fromTunnel(const SSHTunnel& tunnel);

    // A copy with the secrets from the keychain under secretRef ("" when missing), the key text
    // resolved when usesKey; unchanged without secretRef. Blocking; never fails.
    Config resolvingSecrets() const;
};

}  // namespace SSHTunnelPool
