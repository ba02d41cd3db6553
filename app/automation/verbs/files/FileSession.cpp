/*
 * Runs a verb's body with an open remote session and hands back the reply bytes. withFileSession
 * first refuses targets that automation cannot log in to, then takes either the pooled route,
 * where a lease is acquired and released around the body, or the direct one, which connects and
 * closes for this one call. On both routes a trust question or a failed connection becomes the
 * reply and the body is not run. The calling thread blocks throughout, with await and awaitVoid
 * turning futures into plain waits.
 */
#include "automation/verbs/files/FileSession.h"

#include "automation/pool/BackendSessionDialer.h"
#include "automation/control/ControlReply.h"
#include "automation/pool/PoolAdmission.h"
#include "automation/approvals/TrustRefusal.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/LibraryRules.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDateTime>

#include <cmath>

namespace FileSession {
namespace {

using OJson = nlohmann::ordered_json;

// "hint" is always present, empty when there is none, while "retryAfterSeconds" appears only for a
// pool pause.
QByteArray failureReply(const QString& message, const std::optional<QString>& hint,
                        std::optional<double> retryAfter = std::nullopt) {
    OJson reply;
    reply["ok"] = false;
    reply["error"] = message.toStdString();
    reply["hint"] = hint.value_or(QString()).toStdString();
    if (retryAfter) reply["retryAfterSeconds"] = retryAfterSeconds(*retryAfter);
    return ControlReply::encode(reply);
}

bool poolDisabled() { return OrvelPreferences::shared().readBool(QString::fromLatin1(poolDisabledKey), true); }

// The lease must outlast the body, which uses its session, and is released only after the reply
// has been built.
QByteArray pooled(const std::shared_ptr<AutomationSessionPool::Pool>& pool,
                  const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target, const Body& body,
                  const QDateTime& started) {
    auto dialer = std::make_shared<BackendSessionDialer>(backend);
    AutomationSessionPool::Acquisition acquired =
        pool->acquire(target.connectionID, AutomationSessionPool::signature(target.request), target.request, dialer);
    switch (acquired.kind) {
    case AutomationSessionPool::Acquisition::Kind::lease: {
        // A fresh lease is recorded with its start time. A reused one passes none, because no
        // connection was made during this call and the elapsed time would say nothing about
        // dialing.
        const bool fresh = acquired.lease.fresh();
        analyticsTarget(target).trackConnected(fresh ? std::optional<QDateTime>(started) : std::nullopt,
                                               ConnectTrigger::automation);
        QByteArray reply = body(acquired.lease.session());
        acquired.lease.release();
        return reply;
    }
    // The challenge goes to the client as a refusal and is not tracked as a failed connection; the
    // direct route does the same.
    case AutomationSessionPool::Acquisition::Kind::needsTrust:
        return ControlReply::encode(trustRefusalReply(*acquired.challenge));
    case AutomationSessionPool::Acquisition::Kind::failure:
        break;
    }
    // A paused dial is the pool holding back, not a new failure of the connection.
    if (!acquired.retryAfter)
        analyticsTarget(target).trackFailed(
            {acquired.message, acquired.hint, std::nullopt, ConnectionFailureStage::target}, started,
            ConnectTrigger::automation);
    return failureReply(acquired.message, acquired.hint, acquired.retryAfter);
}

QByteArray direct(const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target, const Body& body,
                  const QDateTime& started) {
    // If looking up the secrets ends without a value, the connection is tried with the request as
    // it stood, and the backend's outcome decides.
    const ConnectorRequest resolved = await(target.request.withSecrets(), target.request);
    const RemoteConnectOutcome outcome =
        await(backend->connect(resolved), RemoteConnectOutcome::failure(QStringLiteral("Connection failed")));
    switch (outcome.kind) {
    case RemoteConnectOutcome::Kind::connected: {
        analyticsTarget(target).trackConnected(started, ConnectTrigger::automation);
        QByteArray reply = body(outcome.session);
        // The close is waited for, so the session has ended before the reply goes out.
        awaitVoid(backend->close(outcome.session));
        return reply;
    }
    case RemoteConnectOutcome::Kind::needsTrust:
        return ControlReply::encode(trustRefusalReply(*outcome.challenge));
    case RemoteConnectOutcome::Kind::failure:
        break;
    }
    analyticsTarget(target).trackFailed({outcome.message, outcome.hint, std::nullopt, ConnectionFailureStage::target},
                                        started, ConnectTrigger::automation);
    return failureReply(outcome.message, outcome.hint);
}

}  // namespace

// Rounding up keeps a client from coming back too early: 1.2 becomes 2, and 3.0 stays 3.
qint64 retryAfterSeconds(double seconds) { return static_cast<qint64>(std::ceil(seconds)); }

// The semaphore is shared with the callback because this function can wake and return while
// release() is still finishing on the other thread. A semaphore on this stack could be gone by
// then.
void awaitVoid(QFuture<void> future) {
    auto done = std::make_shared<std::binary_semaphore>(0);
    whenSettled(std::move(future), [done] { done->release(); });
    done->acquire();
}

QByteArray withFileSession(const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target,
                           const Body& body) {
    return withFileSession(nullptr, backend, target, body);
}

QByteArray withFileSession(const std::shared_ptr<AutomationSessionPool::Pool>& pool,
                           const std::shared_ptr<RemoteFileBackend>& backend, const FileTarget& target,
                           const Body& body) {
    // Both credential checks come before the start time is taken and before any connection
    // attempt, so these refusals leave no trace in the analytics.
    if (target.request.asksForLogin)
        return ControlReply::failure(
            QStringLiteral("\u201C") + target.name +
            QStringLiteral("\u201D asks for a username and password each time it connects, and automation cannot "
                           "answer that. Ask the person to open it in Orvel, or to attach a saved credential to it."));
    if (requiresCredential(target.kind, target.request.fields) && !target.request.credentialID)
        return ControlReply::failure(missingCredentialMessage(target.name, target.kind));
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // Only SFTP can use the pool. A null pool, which the shorter overload passes, stands for the
    // shared one.
    if (target.kind == ConnectionKind::sftp && !poolDisabled())
        return pooled(pool ? pool : AutomationSessionPool::shared(), backend, target, body, started);
    return direct(backend, target, body, started);
}

}  // namespace FileSession
