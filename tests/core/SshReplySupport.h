// Shared by the exec and shell tests: core replies read as JSON, Base64 both ways, and the
// sshd peer's dial arguments.
#pragma once

#include "SshTestSupport.h"
#include "qx.h"
#include "reply.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace sshtest {

using Json = nlohmann::ordered_json;

// Takes the core's malloc'ed reply.
inline Json reply(char* text) {
    EXPECT_NE(text, nullptr);
    if (!text) return Json();
    const std::string s(text);
    std::free(text);
    return Json::parse(s);
}

inline std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

inline std::string b64(const std::string& bytes) { return qx::base64Encode(bytes); }

// The decoded Base64 of a field; "" when it is absent.
inline std::string bytesOf(const Json& j, const char* key) {
    if (!j.contains(key)) return {};
    const auto raw = qx::base64Decode(j[key].get<std::string>());
    EXPECT_TRUE(raw.has_value()) << key;
    return raw.value_or("");
}

inline std::string str(const Json& j, const char* key) { return j.contains(key) ? j[key].get<std::string>() : ""; }

inline bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& ok) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

// The process-wide SSH settings back at their defaults.
inline void resetSshSettings() {
    QXSetSSHKeepalive(30);
    QXSetSSHAgentSocket("");
    QXSetInteractiveHandler(nullptr);
}

// The dial arguments of an exported open against the sshd peer.
struct SshdArgs {
    std::string host, user, password, key, passphrase, pins;
    int port = 0;
    explicit SshdArgs(const orveltest::Peer& sshd)
        : host(sshd.get("host")),
          user(sshd.get("user")),
          password(sshd.get("password")),
          pins(fingerprintHex(sshd.get("host_ed25519"))),
          port(sshd.port()) {}
};

}  // namespace sshtest
