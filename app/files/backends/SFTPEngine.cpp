/*
 * Tests a file server as a chain of asynchronous steps: connect, list the starting folder, close
 * the session, then answer. Each step is started from the callback of the one before it, and the
 * outcome goes into one ChainedAnswer whose future test returns. Failures carry the backend's own
 * message where it gave one and operationFailedMessage otherwise.
 */
#include "files/backends/SFTPEngine.h"

#include "connect/SettledFuture.h"
#include "files/backends/RemoteFileBackend.h"

#include <QElapsedTimer>

#include <chrono>

namespace {

// Two pairs of message and hint: one for an identity that differs from a trusted one, one for an
// identity with no earlier pin.
struct TrustTexts {
    const char* changed;
    const char* changedHint;
    const char* untrusted;
    const char* untrustedHint;
};

TrustTexts trustTexts(ConnectionKind kind) {
    if (kind == ConnectionKind::ftp)
        return {"Certificate has changed", "The server presented a different certificate than the one you trusted.",
                "Certificate not trusted", "The server's certificate is not trusted by the system."};
    return {"Host key has changed", "The server presented a different host key than the one you trusted.",
            "Host key not trusted", "The server's SSH host key has not been trusted yet."};
}

}  // namespace

QFuture<ConnectionTestResult> FileServerEngine::test(const ConnectorRequest& request) {
    ChainedAnswer<ConnectionTestResult> answer;
    // Kind, path, detail and identity are copied to locals, so the callbacks, which capture by
    // value, do not reach back into the engine or the request. The captured backend pointer keeps
    // the backend alive through the listing and the start of the close.
    const ConnectionKind kind = m_kind;
    const std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(kind);
    if (!backend) {
        answer(ConnectionTestResult::failed(operationFailedMessage()));
        return answer.future();
    }
    const QString path = backend->initialPath(request.fields);
    // Only the stored value "plain" is unencrypted; anything else signs in over TLS.
    std::optional<QString> detail;
    if (kind == ConnectionKind::ftp)
        detail = request.fields.ftpSecurity == QStringLiteral("plain") ? QStringLiteral("unencrypted")
                                                                       : QStringLiteral("TLS");
    const std::optional<QString> identity = request.identity;
    // Shared, so the listing callback's copy reads the same clock that is started here, before the
    // connect.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    try {
        whenSettled(backend->connect(request), [=](std::optional<RemoteConnectOutcome> opened) {
            if (!opened) return answer(ConnectionTestResult::failed(operationFailedMessage()));
            if (opened->kind == RemoteConnectOutcome::Kind::needsTrust) {
                if (!opened->challenge) return answer(ConnectionTestResult::failed(operationFailedMessage()));
                const TrustTexts t = trustTexts(kind);
                // A previous pin means another identity was trusted before, so this is a change;
                // without one the server is simply not trusted yet. For SFTP that picks "Host key
                // has changed" or "Host key not trusted".
                const bool changed = opened->challenge->previousPin.has_value();
                ConnectionTestResult r;
                r.message = QString::fromUtf8(changed ? t.changed : t.untrusted);
                r.hint = QString::fromUtf8(changed ? t.changedHint : t.untrustedHint);
                r.trustChallenge = opened->challenge;
                return answer(r);
            }
            // Past this check the session is not null, which the list and close calls below rely
            // on. An outcome that is no failure but has no session gets the general message.
            if (opened->kind == RemoteConnectOutcome::Kind::failure || !opened->session)
                return answer(ConnectionTestResult::failed(
                    opened->kind == RemoteConnectOutcome::Kind::failure ? opened->message : operationFailedMessage(),
                    opened->hint));
            const std::shared_ptr<RemoteSession> session = opened->session;
            whenSettled(backend->list(session, path, std::nullopt), [=](std::optional<RemoteListing> listed) {
                // Read before the close starts, so the close cannot add to it. 1500000000 ns
                // becomes 1.5 s.
                const std::chrono::duration<double> took(double(clock->nsecsElapsed()) / 1e9);
                ConnectionTestResult result;
                // An errorMessage is tested before a trustChallenge, so a listing that has both is
                // reported as a failure and not as a request for trust.
                if (!listed)
                    result = ConnectionTestResult::failed(operationFailedMessage());
                else if (listed->errorMessage)
                    result = ConnectionTestResult::failed(*listed->errorMessage, listed->errorHint);
                else if (listed->trustChallenge)
                    result = ConnectionTestResult::needsTrust(*listed->trustChallenge);
                else
                    result = ConnectionTestResult::succeeded(signedInSummary(identity, detail, took));
                // The session is closed before the answer, also after a failed listing.
                QFuture<void> closing;
                // The result is already decided here, so an exception from close does not alter
                // it; it only means there is nothing to wait for.
                try {
                    closing = backend->close(session);
                } catch (...) {
                    return answer(result);
                }
                // How the close went is not looked at: a failed close does not turn a good test
                // into a bad one.
                whenSettled(closing, [answer, result] { answer(result); });
            });
        });
    } catch (...) {
        // An exception while the connect is being started becomes a failed result, so the caller
        // has one way to learn of failures.
        answer(ConnectionTestResult::failed(operationFailedMessage()));
    }
    return answer.future();
}
