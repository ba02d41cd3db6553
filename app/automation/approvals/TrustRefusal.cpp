/*
 * Builds the JSON reply for a server identity that is not trusted, choosing its error and hint by
 * whether an earlier pin exists. A changed key is sent to the person, while a first-seen key may
 * also be confirmed through host.trust.
 */
#include "automation/approvals/TrustRefusal.h"

#include "security/KnownHosts.h"

nlohmann::ordered_json trustRefusalReply(const TrustChallenge& challenge) {
    QString fingerprint;
    // A fingerprint that does not parse leaves this text empty, and the reply is still built.
    // Base64 padding is removed to match OpenSSH's form: a 32-byte digest encodes to 44
    // characters, and 43 remain.
    if (const std::optional<QByteArray> bytes = KnownHosts::bytes(challenge.fingerprintSHA256))
        fingerprint = QStringLiteral("SHA256:") + QString::fromLatin1(bytes->toBase64()).remove(QLatin1Char('='));
    const QString kind =
        challenge.kind == TrustSubject::sshHostKey ? QStringLiteral("SSH host key") : QStringLiteral("TLS certificate");
    QString error;
    QString hint;
    if (challenge.previousPin) {
        error = QStringLiteral("the server's ") + kind + QStringLiteral(" has changed since it was trusted (now ") +
                fingerprint + QStringLiteral("); review it in Orvel");
        hint = QStringLiteral(
            "A changed key is either a rebuilt server or an interception, and only a person can tell which. "
            "host.trust_request (orvel_host_trust_request) puts the comparison in front of the user in Orvel's "
            "window; automation cannot re-pin a changed key itself.");
    } else {
        error = QStringLiteral("the server's ") + kind + QStringLiteral(" is not yet trusted: ") + challenge.issuer +
                QLatin1Char(' ') + fingerprint + QStringLiteral(" for ") + challenge.host;
        hint = QStringLiteral(
            "Show the user that fingerprint. If they confirm it matches what the server's administrator published "
            "(or `ssh-keygen -lf` on the server, or `ssh-keyscan`), call host.trust (orvel_host_trust) with it. "
            "To ask them inside Orvel instead, call host.trust_request (orvel_host_trust_request). A key listed "
            "in ~/.ssh/known_hosts is trusted automatically, so this one is not there.");
    }
    // ordered_json keeps insertion order, so keys the verb adds later follow these four.
    nlohmann::ordered_json reply;
    reply["ok"] = false;
    reply["hostKey"] = challenge.automationSummary();
    reply["error"] = error.toStdString();
    reply["hint"] = hint.toStdString();
    return reply;
}
