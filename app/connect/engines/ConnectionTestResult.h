#pragma once

#include "security/TrustChallenge.h"

#include <QString>

#include <optional>

// The answer of a connection test of any kind: a success with a one-line summary, a failure
// with what went wrong and perhaps a hint, or a server identity that needs the person's trust
// first (then success is false).
struct ConnectionTestResult {
    bool success = false;
    // One line for the person: the summary of a success, or what went wrong.
    QString message;
    // What the person can do about a failure.
    std::optional<QString> hint;
    std::optional<TrustChallenge> trustChallenge;
    // The challenge is the jump host's, not the target's: its pin belongs on the tunnel.
    bool forTunnel = false;

    bool operator==(const ConnectionTestResult&) const = default;

    static ConnectionTestResult succeeded(const QString& summary) {
        return {true, summary, std::nullopt, std::nullopt};
    }
    static ConnectionTestResult failed(const QString& message, const std::optional<QString>& hint = std::nullopt) {
        return {false, message, hint, std::nullopt};
    }
    // The fixed message with the challenge attached.
    static ConnectionTestResult needsTrust(const TrustChallenge& challenge) {
        return {false, trustNeededMessage(), std::nullopt, challenge};
    }
    static QString trustNeededMessage() { return QStringLiteral("The server's identity needs to be trusted first"); }
};
