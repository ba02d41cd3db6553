#include "connect/ssh/SSHTunnelConfig.h"

#include "library/records/SSHTunnel.h"
#include "security/KeychainStore.h"
#include "security/SSHKeyField.h"

namespace SSHTunnelPool {

Config Config::fromTunnel(const SSHTunnel& tunnel) {
    Config config;
    config.host = tunnel.host();
    config.port = int(tunnel.port());
    config.username = tunnel.username();
    config.usesKey = readTunnelAuth(tunnel.authRaw()) == SSHTunnelAuth::privateKey;
    config.pinnedHostKey = tunnel.pinnedHostKeySHA256();
    config.secretRef = tunnel.id();
    return config;
}

Config Config::resolvingSecrets() const {
    Config copy = *this;
    if (!secretRef) return copy;
    copy.secret = KeychainStore::read(*secretRef, SecretSlot::secret).value_or(QString());
    copy.passphrase = KeychainStore::read(*secretRef, SecretSlot::passphrase).value_or(QString());
    if (usesKey) copy.secret = SSHKeyField::resolveKeyText(copy.secret).value_or(QString());
    return copy;
}

}  // namespace SSHTunnelPool
