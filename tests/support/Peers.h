#pragma once

#include <map>
#include <optional>
#include <string>

namespace orveltest {

// What a peer helper wrote to $ORVEL_PEERS_DIR/<name>/env (host, port, user, password, ...).
struct Peer {
    std::map<std::string, std::string> values;
    std::string get(const std::string& key) const;
    int port() const;
};

// The running peer, or nothing when its fixture did not start it.
std::optional<Peer> peer(const std::string& name);

// Like peer(), but a test that needs it fails with a clear message when it is missing.
Peer requirePeer(const std::string& name);

// Points this process at the test keyring's private session bus (the keyring fixture's
// DBUS_SESSION_BUS_ADDRESS). Call before the first use of the Secret Service.
void useTestKeyring();

}  // namespace orveltest
