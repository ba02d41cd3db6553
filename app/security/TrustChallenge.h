#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// What a server presented that the person has not trusted yet.
enum class TrustSubject { certificate, sshHostKey };

// An SSH host key or a TLS certificate that needs the person's trust: new, or different from
// the pin trusted before. A connector that meets one hands it back instead of failing; a prompt
// or the automation queue puts it before the person. A plain value, never stored here.
struct TrustChallenge {
    // The server as the connector names it (for an SSH host key the same text as subject).
    QString host;
    // A certificate's subject; for an SSH host key the server as dialled (host, or host:port).
    QString subject;
    // A certificate's issuer; for an SSH host key its key type ("ssh-ed25519").
    QString issuer;
    // A certificate's expiry as text; empty for an SSH host key.
    QString expires;
    // 64 lower-case hex digits; also the pin that trusting it stores.
    QString fingerprintSHA256;
    // The pin trusted before that no longer matches; present only for a changed key.
    std::optional<QString> previousPin;
    // "~/.ssh/known_hosts" when the person's known_hosts supplied previousPin; absent for the
    // connection's own pin.
    std::optional<QString> previousPinSource;
    TrustSubject kind = TrustSubject::sshHostKey;

    bool operator==(const TrustChallenge&) const = default;

    // "Changed" when a pin was trusted before, "new" otherwise.
    bool isChanged() const { return previousPin.has_value(); }

    // The challenge as automation replies and audits carry it, keys in this order: host,
    // keyType, sha256, fingerprint, changed, kind, then previousSha256 and previousFingerprint
    // for a changed challenge and previousSource when its source is known. Defined with the
    // fingerprint forms in KnownHosts.cpp.
    nlohmann::ordered_json automationSummary() const;
};
