// Host-key pins and the algorithm lists of an SSH dial.
//
// A pin list is the text the application passes with every SSH open: comma-separated entries,
// each a fingerprint (64 lower-case hex digits of the SHA-256 of the key blob) or a key type,
// ":" and a fingerprint. The core trusts a host key only when its fingerprint is in the list;
// what it remembers across dials is just the key type of a pinned fingerprint, so the next dial
// asks the server for that key first.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qx::ssh {

struct HostKeyPins {
    std::map<std::string, bool> hexes;  // fingerprint -> true
    std::vector<std::string> types;     // distinct types named, in order of first appearance
    bool named = false;                 // some entry named a type

    bool empty() const { return hexes.empty(); }
    bool contains(const std::string& hex) const { return hexes.count(hex) != 0; }
    // When no entry named a type: the learned type of every pinned fingerprint, each once.
    HostKeyPins withLearnedTypes() const;
};

// Entries split at the last ":" (none, or a leading one: the whole entry is the fingerprint);
// both halves lower-cased; blank entries skipped.
HostKeyPins parsePinSpec(std::string_view spec);

// The learned map: fingerprint -> key type, for the life of the process.
void rememberPinType(const std::string& hex, const std::string& type);
std::string learnedPinType(const std::string& hex);

// "ssh-ed25519", ECDSA P-256/384/521, "rsa-sha2-512", "rsa-sha2-256".
const std::vector<std::string>& defaultHostKeyAlgorithms();
// The algorithms that ask for a key of this type (lower-cased first); none for an unknown type.
std::vector<std::string> algorithmsForKeyType(std::string_view type);
// "ed25519", "ecdsa", "rsa", or the type itself; compared as given.
std::string hostKeyFamily(std::string_view type);
// The types' algorithms in order without repeats, then the rest of the default list.
std::vector<std::string> hostKeyAlgorithms(const std::vector<std::string>& types);
// The list without every algorithm of the family.
std::vector<std::string> withoutFamily(const std::vector<std::string>& algorithms, std::string_view family);

// Transport lists offered on every dial (no SHA-1 key exchange, no CBC or RC4, no hmac-sha1-96).
const char* keyExchangeList();
const char* cipherList();
const char* macList();

std::string joinNames(const std::vector<std::string>& names, std::string_view sep);

}  // namespace qx::ssh
