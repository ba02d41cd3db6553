/*
 * Copies a tunnel record into a plain config; the secret itself is not read, only the record's id
 * is kept as its reference.
 */
#include "connect/SSHTunnelConfig.h"

#include "library/SSHTunnel.h"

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

}  // namespace SSHTunnelPool
