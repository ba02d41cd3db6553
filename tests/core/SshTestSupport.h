// Shared by the SSH dial tests: the peers' values, key files and fingerprints as ssh-keygen
// prints them.
#pragma once

#include "reply.h"
#include "ssh/sshdial.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace sshtest {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The SHA-256 fingerprint of a public key file, from `ssh-keygen -lf`, as lower-case hex.
inline std::string fingerprintHex(const std::string& pubPath) {
    const std::string cmd = "ssh-keygen -E sha256 -lf '" + pubPath + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    char line[1024] = {0};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    if (!got) return {};
    std::string text(line);
    const size_t at = text.find("SHA256:");
    if (at == std::string::npos) return {};
    std::string b64 = text.substr(at + 7, text.find(' ', at) - at - 7);
    while (b64.size() % 4) b64 += '=';
    const auto raw = qx::base64Decode(b64);
    if (!raw) return {};
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : *raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline qx::ssh::DialRequest sshdRequest(const orveltest::Peer& sshd) {
    qx::ssh::DialRequest r;
    r.host = sshd.get("host");
    r.port = sshd.port();
    r.user = sshd.get("user");
    r.password = sshd.get("password");
    r.pinSpec = fingerprintHex(sshd.get("host_ed25519"));
    r.timeout = std::chrono::seconds(10);
    return r;
}

inline std::string errorText(const qx::ssh::DialResult& r) { return r.error ? r.error->message() : std::string(); }

// Asks `ok` again every 20 ms until it holds or `limit` passes; answers its last answer.
inline bool waitFor(std::chrono::milliseconds limit, const std::function<bool()>& ok) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ok();
}

}  // namespace sshtest
