#include "automation/pool/BackendSessionDialer.h"

#include "connect/SettledFuture.h"

QFuture<RemoteConnectOutcome> BackendSessionDialer::dial(const ConnectorRequest& request) const {
    ChainedAnswer<RemoteConnectOutcome> answer;
    whenSettled(request.withSecrets(), [backend = backend_, request, answer](std::optional<ConnectorRequest> filled) {
        whenSettled(backend->connect(filled.value_or(request)), [answer](std::optional<RemoteConnectOutcome> outcome) {
            answer(
                outcome.value_or(RemoteConnectOutcome::failure(QStringLiteral("The login ended without an answer"))));
        });
    });
    return answer.future();
}

QFuture<void> BackendSessionDialer::close(std::shared_ptr<RemoteSession> session) const {
    return backend_->close(std::move(session));
}

QFuture<bool> BackendSessionDialer::isAlive(std::shared_ptr<RemoteSession> session) const {
    if (session->isLost()) return QtFuture::makeReadyFuture(false);
    ChainedAnswer<bool> answer;
    const QString path = backend_->initialPath(session->request().fields);
    whenSettled(backend_->stat(session, path), [session, answer](std::optional<RemoteStatOutcome> stat) {
        if (stat && stat->kind == RemoteStatOutcome::Kind::failure && stat->sessionLost)
            answer(false);
        else if (stat && stat->kind != RemoteStatOutcome::Kind::failure)
            answer(true);
        else
            answer(!session->isLost());
    });
    return answer.future();
}

QFuture<QString> BackendSessionDialer::credentialDigest(const ConnectorRequest& request) const {
    ChainedAnswer<QString> answer;
    whenSettled(request.withSecrets(), [request, answer](std::optional<ConnectorRequest> filled) {
        answer(AutomationSessionPool::credentialDigest(filled.value_or(request)));
    });
    return answer.future();
}
