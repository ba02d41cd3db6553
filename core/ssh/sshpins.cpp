#include "ssh/sshpins.h"

#include "text.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace qx::ssh {

namespace {

struct LearnedTypes {
    std::shared_mutex mu;
    std::map<std::string, std::string> byHex;
};

LearnedTypes& learned() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* l = new LearnedTypes;
    return *l;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

HostKeyPins parsePinSpec(std::string_view spec) {
    HostKeyPins pins;
    size_t from = 0;
    while (from <= spec.size()) {
        size_t comma = spec.find(',', from);
        if (comma == std::string_view::npos) comma = spec.size();
        const std::string_view entry = text::trimSpace(spec.substr(from, comma - from));
        from = comma + 1;
        if (entry.empty()) continue;
        const size_t colon = entry.rfind(':');
        if (colon == std::string_view::npos || colon == 0) {
            pins.hexes[text::lower(entry)] = true;
            continue;
        }
        const std::string type = text::lower(entry.substr(0, colon));
        pins.hexes[text::lower(entry.substr(colon + 1))] = true;
        pins.named = true;
        if (std::find(pins.types.begin(), pins.types.end(), type) == pins.types.end()) pins.types.push_back(type);
    }
    return pins;
}

HostKeyPins HostKeyPins::withLearnedTypes() const {
    if (named) return *this;
    HostKeyPins out = *this;
    std::shared_lock lock(learned().mu);
    for (const auto& [hex, unused] : hexes) {
        const auto it = learned().byHex.find(hex);
        if (it == learned().byHex.end()) continue;
        if (std::find(out.types.begin(), out.types.end(), it->second) == out.types.end())
            out.types.push_back(it->second);
    }
    return out;
}

void rememberPinType(const std::string& hex, const std::string& type) {
    std::unique_lock lock(learned().mu);
    learned().byHex[hex] = type;
}

std::string learnedPinType(const std::string& hex) {
    std::shared_lock lock(learned().mu);
    const auto it = learned().byHex.find(hex);
    return it == learned().byHex.end() ? std::string() : it->second;
}

const std::vector<std::string>& defaultHostKeyAlgorithms() {
    static const std::vector<std::string> list{"ssh-ed25519",         "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                               "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256"};
    return list;
}

std::vector<std::string> algorithmsForKeyType(std::string_view type) {
    const std::string t = text::lower(type);
    if (t == "ssh-ed25519") return {"ssh-ed25519"};
    if (t == "ssh-rsa" || t == "rsa-sha2-256" || t == "rsa-sha2-512") return {"rsa-sha2-512", "rsa-sha2-256"};
    if (t == "ecdsa-sha2-nistp256" || t == "ecdsa-sha2-nistp384" || t == "ecdsa-sha2-nistp521") return {t};
    return {};
}

std::string hostKeyFamily(std::string_view type) {
    if (startsWith(type, "ssh-ed25519")) return "ed25519";
    if (startsWith(type, "ecdsa-")) return "ecdsa";
    if (startsWith(type, "rsa-") || startsWith(type, "ssh-rsa")) return "rsa";
    return std::string(type);
}

std::vector<std::string> hostKeyAlgorithms(const std::vector<std::string>& types) {
    std::vector<std::string> out;
    auto add = [&out](const std::string& a) {
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    };
    for (const auto& t : types)
        for (const auto& a : algorithmsForKeyType(t)) add(a);
    for (const auto& a : defaultHostKeyAlgorithms()) add(a);
    return out;
}

std::vector<std::string> withoutFamily(const std::vector<std::string>& algorithms, std::string_view family) {
    std::vector<std::string> out;
    for (const auto& a : algorithms)
        if (hostKeyFamily(a) != family) out.push_back(a);
    return out;
}

// libssh 0.10.6 has no mlkem768x25519-sha256; the rest is the secure set in the library's order.
const char* keyExchangeList() {
    return "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
           "ecdh-sha2-nistp521,diffie-hellman-group14-sha256,diffie-hellman-group16-sha512,"
           "diffie-hellman-group18-sha512,diffie-hellman-group-exchange-sha256";
}

const char* cipherList() {
    return "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,"
           "aes256-ctr";
}

const char* macList() {
    return "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,hmac-sha1";
}

std::string joinNames(const std::vector<std::string>& names, std::string_view sep) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += sep;
        out += n;
    }
    return out;
}

}  // namespace qx::ssh
