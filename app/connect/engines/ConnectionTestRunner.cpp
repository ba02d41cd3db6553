/*
 * Runs a connection test from the form and writes the answer back into it. testConnection() builds
 * the request and hands it to runChain(), which fills in the secrets on a worker, calls the engine
 * and reports the outcome to analytics; the answer is then delivered to the runner. A trust
 * challenge becomes a prompt on the form instead of a result, and trustOnce() or trustAlways()
 * answers it by starting a new test with the accepted fingerprint. The two prompt members remember
 * whether that challenge came from the jump host and which tunnel was used.
 */
#include "connect/engines/ConnectionTestRunner.h"

#include "common/DebugLog.h"
#include "connect/forms/ConnectionForm.h"
#include "connect/engines/ConnectionTestRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/SettledFuture.h"
#include "library/records/SSHTunnel.h"
#include "library/store/ModelContext.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QDateTime>

namespace {

QString trustKindName(TrustSubject kind) {
    return kind == TrustSubject::certificate ? QStringLiteral("certificate") : QStringLiteral("sshHostKey");
}

// The filled request's test, ending in a result whatever happens on the way.
QFuture<ConnectionTestResult> runChain(const ConnectorRequest& request, std::shared_ptr<ConnectorEngine> engine,
                                       const ConnectionAnalyticsTarget& target, const QDateTime& startedAt) {
    // The callbacks below hold copies of this answer, so the future can be returned at once and is
    // completed later by whichever callback ends the chain.
    ChainedAnswer<ConnectionTestResult> answer;
    // Filling the secrets can block on the keychain, on key files and on the person typing a
    // login, so it runs on the executor and not on the calling thread.
    QFuture<ConnectorRequest> filled = CoreCallExecutor::shared().submit([request] { return request.resolveSecrets(); },
                                                                         CoreCallPriority::userInitiated);
    whenSettled(filled, [answer, engine, target, startedAt](std::optional<ConnectorRequest> ready) {
        // Every path ends here. An empty `got` means a step settled without a value, and it
        // becomes a plain failure so that the form still gets an answer.
        auto report = [answer, target, startedAt](std::optional<ConnectionTestResult> got) {
            const ConnectionTestResult result = got.value_or(
                ConnectionTestResult::failed(QStringLiteral("The connection test ended without an answer.")));
            // A trust question is not yet an outcome, so it is not tracked; the test started after
            // the person accepts reports its own.
            if (!result.trustChallenge) {
                std::optional<ConnectionFailureDetail> failure;
                if (!result.success) failure = ConnectionFailureDetail{result.message, result.hint, std::nullopt};
                target.trackTested(failure, startedAt);
            }
            answer(result);
        };
        if (!ready) return report(std::nullopt);
        try {
            whenSettled(engine->test(*ready), report);
        } catch (...) {
            report(std::nullopt);
        }
    });
    return answer.future();
}

}  // namespace

ConnectionTestRunner::ConnectionTestRunner(ConnectionForm* form) : QObject(form), form_(form) {
    setObjectName(QStringLiteral("connectionTestRunner"));
}

std::shared_ptr<ConnectorEngine> ConnectionTestRunner::engine() const { return connectorEngine(form_->kind()); }

QString ConnectionTestRunner::unavailableText(ConnectionKind kind) {
    if (const auto reason = availability(kind).reason) return *reason;
    return QStringLiteral("Testing isn't available for ") + displayName(kind) + QStringLiteral(" here");
}

void ConnectionTestRunner::testConnection(const std::optional<QString>& pinOverride,
                                          const std::optional<QString>& tunnelPinOverride) {
    // Without an engine the form is left untouched and finished() is not sent, so a caller must
    // not wait for it.
    std::shared_ptr<ConnectorEngine> tester = engine();
    if (!tester) return;
    // A host of blanks alone counts as missing. This check comes before setIsTesting(true), so the
    // early return has no flag to clear.
    if (ConnectionTestRequest::hostRequiredKinds().contains(form_->kind()) &&
        ConnectionForm::trimmedBlanks(form_->host()).isEmpty()) {
        form_->setTestResult(ConnectionTestResult::failed(noHostMessage(), noHostHint()));
        form_->setIsShowingTestResult(true);
        return;
    }
    form_->setIsTesting(true);
    form_->setTestResult(std::nullopt);

    ConnectorRequest request = form_->makeTestRequest();
    // Both overrides change this request only; the form and the tunnel record keep their pins. A
    // tunnel pin has no effect when the request has no tunnel.
    if (pinOverride) request.fields.pinnedCertSHA256 = *pinOverride;
    if (tunnelPinOverride && request.tunnel) request.tunnel->pinnedHostKey = *tunnelPinOverride;

    ConnectionAnalyticsTarget target;
    target.kind = request.kind;
    target.host = request.fields.host;
    target.endpoint = request.fields.endpoint;
    target.hasTunnel = request.tunnel.has_value();
    target.isSample = false;
    target.connectionID = std::nullopt;

    const QFuture<ConnectionTestResult> done = runChain(request, tester, target, QDateTime::currentDateTimeUtc());
    // The runner is the form's child: a closed sheet takes the delivery with it.
    const std::optional<QUuid> tunnelID = request.tunnel ? form_->tunnelID() : std::nullopt;
    // The tunnel's id was taken when the test started, so choosing another tunnel in the form
    // meanwhile cannot put the accepted key on the wrong record.
    CoreCallExecutor::deliver(done, this, [this, tunnelID](ConnectionTestResult result) {
        form_->setIsTesting(false);
        if (result.trustChallenge) {
            // Both members are set before the prompt appears on the form, because trustOnce() and
            // trustAlways() read them to decide where the fingerprint belongs.
            promptForTunnel_ = result.forTunnel;
            promptTunnelID_ = tunnelID;
            form_->setTrustPrompt(*result.trustChallenge);
        } else {
            form_->setTestResult(result);
            form_->setIsShowingTestResult(true);
        }
        Q_EMIT finished();
    });
}

// Nothing is stored here: the fingerprint travels as an override of the one test started below.
// Without a prompt on the form the call does nothing.
void ConnectionTestRunner::trustOnce() {
    const std::optional<TrustChallenge> challenge = form_->trustPrompt();
    if (!challenge) return;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust once ") + challenge->subject + QLatin1Char(' ') + trustKindName(challenge->kind) +
               QStringLiteral(" sha256=") + challenge->fingerprintSHA256;
    });
    // `challenge` is a copy, so it outlives the cleared prompt. Clearing comes before the new
    // test, which may put up a prompt of its own.
    form_->setTrustPrompt(std::nullopt);
    if (promptForTunnel_) return testConnection(std::nullopt, challenge->fingerprintSHA256);
    testConnection(challenge->fingerprintSHA256);
}

void ConnectionTestRunner::trustAlways() {
    const std::optional<TrustChallenge> challenge = form_->trustPrompt();
    if (!challenge) return;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("pin ") + challenge->subject + QLatin1Char(' ') + trustKindName(challenge->kind) +
               QStringLiteral(" sha256=") + challenge->fingerprintSHA256;
    });
    form_->setTrustPrompt(std::nullopt);
    if (!promptForTunnel_) {
        // The form now holds the pin and makeTestRequest() reads it from there, so the new test
        // needs no override.
        form_->setPinnedCertSHA256(challenge->fingerprintSHA256);
        return testConnection();
    }
    // The jump host's key goes on its tunnel record, saved at once as the database tab does; a
    // pin that did not reach the library must not look trusted.
    SSHTunnel* tunnel = nullptr;
    if (promptTunnelID_)
        for (SSHTunnel* t : form_->tunnels())
            if (t->id() == *promptTunnelID_) tunnel = t;
    std::optional<QString> failure;
    // The pin can only be saved through the record's own context. A tunnel that has left the
    // form's list, or that belongs to no context, is reported as a failure.
    if (!tunnel || !tunnel->modelContext()) {
        failure = QStringLiteral("the tunnel is not in the library.");
    } else {
        const QString fingerprint = challenge->fingerprintSHA256;
        if (const auto error = tunnel->modelContext()->saveChange([&] { tunnel->setPinnedHostKeySHA256(fingerprint); }))
            failure = error->message;
    }
    // A failed save shows its reason and starts no new test, for example "The host key could not
    // be saved: the tunnel is not in the library."
    if (failure) {
        form_->setTestResult(
            ConnectionTestResult::failed(QStringLiteral("The host key could not be saved: ") + *failure));
        form_->setIsShowingTestResult(true);
        return;
    }
    testConnection();
}

// Only the prompt is removed. The earlier result was cleared when the test began, so declining
// leaves the form with no result to show.
void ConnectionTestRunner::declineTrust() {
    const std::optional<TrustChallenge> challenge = form_->trustPrompt();
    if (!challenge) return;
    debugLog(LogCategory::trust, [&]() -> QString {
        return QStringLiteral("trust declined ") + challenge->subject + QLatin1Char(' ') +
               trustKindName(challenge->kind);
    });
    form_->setTrustPrompt(std::nullopt);
}

// An absent result is titled as a failure too, while alertText() gives empty text for it.
QString ConnectionTestRunner::alertTitle(const std::optional<ConnectionTestResult>& result) {
    return result && result->success ? QStringLiteral("Connection Succeeded") : QStringLiteral("Connection Failed");
}

// The hint follows the message after an empty line: a missing host reads "No host entered.", a
// gap, then the advice to fill in the Host field.
QString ConnectionTestRunner::alertText(const std::optional<ConnectionTestResult>& result) {
    if (!result) return QString();
    if (!result->hint) return result->message;
    return result->message + QStringLiteral("\n\n") + *result->hint;
}

#include "moc_ConnectionTestRunner.cpp"
