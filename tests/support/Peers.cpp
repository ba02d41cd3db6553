#include "support/Peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orveltest {

namespace {

// A peer that runs only as root marks itself skipped for anyone else; a test program that asks for
// it ends there as skipped (CTest reads the line), since nothing it does without the peer counts.
void endIfSkipped(const char* dir, const std::string& name) {
    std::ifstream skipped(std::string(dir) + "/" + name + "/skipped");
    std::string why;
    if (!skipped || !std::getline(skipped, why)) return;
    std::fflush(nullptr);
    std::printf("\norvel-test-skip: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

std::string Peer::get(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

int Peer::port() const { return std::atoi(get("port").c_str()); }

std::optional<Peer> peer(const std::string& name) {
    const char* dir = std::getenv("ORVEL_PEERS_DIR");
    if (!dir) return std::nullopt;
    std::ifstream in(std::string(dir) + "/" + name + "/env");
    if (!in) {
        endIfSkipped(dir, name);
        return std::nullopt;
    }
    Peer p;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) p.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return p;
}

Peer requirePeer(const std::string& name) {
    auto p = peer(name);
    if (p) return *p;
    throw std::runtime_error("peer " + name + " is not running (start it through its CTest fixture)");
}

void useTestKeyring() {
    const Peer k = requirePeer("keyring");
    setenv("DBUS_SESSION_BUS_ADDRESS", k.get("DBUS_SESSION_BUS_ADDRESS").c_str(), 1);
}

}  // namespace orveltest
