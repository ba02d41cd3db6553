#pragma once

#include "security/KnownHosts.h"
#include "security/TrustChallenge.h"

#include <QString>

#include <optional>

// The host-key rules every SSH opener shares: when a changed key earns one retry, and the
// trust challenge an untrusted or changed key becomes.
namespace HostKeyRules {

inline const QString untrustedCertificate = QStringLiteral("untrustedCertificate");
inline const QString certificateChanged = QStringLiteral("certificateChanged");
// What every opener ends with when the server shows a key that known_hosts revokes: no trust
// prompt, no retry.
inline const QString revokedKeyMessage =
    QStringLiteral("The server's key was revoked in ~/.ssh/known_hosts; Orvel will not connect with it.");

// The pins an attempt ran with.
struct AttemptPins {
    QString spec;
    QString expectedPin;
    bool fromKnownHosts = false;
};

// The `pin` argument alone when given and not revoked for the host in known_hosts; else the
// configured pin or the host's known_hosts keys (a revoked key never among them).
AttemptPins pinsFor(const std::optional<QString>& pin, const QString& pinnedHostKey, const QString& host, int port);

// revokedKeyMessage when the key a reply presented is revoked for the host and port in
// known_hosts; none otherwise. Reads the file: never on the GUI thread.
std::optional<QString> refusal(const std::optional<QString>& hostKey, const QString& host, int port);

// The fingerprint to retry with once: a failed "certificateChanged" reply against known_hosts
// pins whose presented key is itself a listed, non-revoked known_hosts key of the host.
std::optional<QString> retryPin(bool ok, const std::optional<QString>& errorKind, bool pinsFromKnownHosts,
                                const std::optional<QString>& hostKey, const QString& host, int port);

// The challenge for an untrusted or changed key with a presented fingerprint; none otherwise.
// Ask refusal() first: a revoked key must not reach a prompt.
std::optional<TrustChallenge> challenge(const QString& host, const std::optional<QString>& errorKind,
                                        const std::optional<QString>& hostKey, const std::optional<QString>& keyType,
                                        const AttemptPins& pins);

}  // namespace HostKeyRules
