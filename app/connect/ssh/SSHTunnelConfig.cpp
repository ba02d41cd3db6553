/*
 * Describes a jump host in two stages: fromTunnel copies the plain fields and a reference to the
 * keychain items, and resolvingSecrets later fills the secrets into a copy, so the original never
 * gains them.
 */
#include "connect/ssh/SSHTunnelConfig.h"

#include "connect/credentials/SecretGate.h"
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
    // Its keychain items are its own only while no record of another kind has its id.
    if (SecretGate::ownsItems(tunnel, tunnel.id())) config.secretRef = tunnel.id();
    return config;
}

Config Config::resolvingSecrets() const {
    Config copy = *this;
    // Without a reference, secrets the config already carries stay as they are.
    if (!secretRef) return copy;
    copy.secret = KeychainStore::read(*secretRef, SecretSlot::secret).value_or(QString());
    copy.passphrase = KeychainStore::read(*secretRef, SecretSlot::passphrase).value_or(QString());
    // Works on the stored value just read; one that yields no key text leaves the secret empty.
    if (usesKey) copy.secret = SSHKeyField::resolveKeyText(copy.secret).value_or(QString());
    return copy;
}

}  // namespace SSHTunnelPool
