#include "connect/ssh/HostKeyRules.h"

namespace HostKeyRules {

AttemptPins pinsFor(const std::optional<QString>& pin, const QString& pinnedHostKey, const QString& host, int port) {
    // A key trusted once and revoked since is not handed to the core.
    if (pin && !KnownHosts::isRevoked(*pin, host, port)) return {*pin, *pin, false};
    const KnownHosts::Pins pins =
        KnownHosts::pinSpec(pinnedHostKey.isEmpty() ? std::nullopt : std::optional<QString>(pinnedHostKey), host, port);
    return {pins.spec, pins.previousPin, pins.origin == KnownHosts::PinOrigin::knownHosts};
}

std::optional<QString> retryPin(bool ok, const std::optional<QString>& errorKind, bool pinsFromKnownHosts,
                                const std::optional<QString>& hostKey, const QString& host, int port) {
    if (ok || !pinsFromKnownHosts || errorKind != certificateChanged || !hostKey || hostKey->isEmpty())
        return std::nullopt;
    return KnownHosts::listedFingerprint(*hostKey, host, port);
}

std::optional<QString> refusal(const std::optional<QString>& hostKey, const QString& host, int port) {
    if (!hostKey || hostKey->isEmpty() || !KnownHosts::isRevoked(*hostKey, host, port)) return std::nullopt;
    return revokedKeyMessage;
}

std::optional<TrustChallenge> challenge(const QString& host, const std::optional<QString>& errorKind,
                                        const std::optional<QString>& hostKey, const std::optional<QString>& keyType,
                                        const AttemptPins& pins) {
    if (errorKind != untrustedCertificate && errorKind != certificateChanged) return std::nullopt;
    if (!hostKey || hostKey->isEmpty()) return std::nullopt;
    TrustChallenge c;
    c.host = host;
    c.subject = host;
    c.issuer = keyType.value_or(QStringLiteral("SSH host key"));
    c.expires = QString();
    c.fingerprintSHA256 = *hostKey;
    if (errorKind == certificateChanged && !pins.expectedPin.isEmpty()) {
        c.previousPin = pins.expectedPin;
        if (pins.fromKnownHosts) c.previousPinSource = QStringLiteral("~/.ssh/known_hosts");
    }
    c.kind = TrustSubject::sshHostKey;
    return c;
}

}  // namespace HostKeyRules
