/*
 * Connects the session pool to SSHExec: dialling and digesting resolve the request's secrets
 * inside an executor job, while close and isAlive pass straight through.
 */
#include "ssh/SSHExecDialer.h"

#include "connect/CoreCallExecutor.h"
#include "ssh/SSHExec.h"

// Calls the blocking dialNow, as the job is already on the executor; SSHExec::dial would queue a
// second one.
QFuture<RemoteConnectOutcome> SSHExecDialer::dial(const ConnectorRequest& request) const {
    // One job: the pool hands over a snapshot, so the keychain's secrets are read first.
    return CoreCallExecutor::shared().submit([request] { return SSHExec::dialNow(request.resolveSecrets()); },
                                             CoreCallPriority::userInitiated);
}

QFuture<void> SSHExecDialer::close(std::shared_ptr<RemoteSession> session) const {
    return SSHExec::close(std::move(session));
}

QFuture<bool> SSHExecDialer::isAlive(std::shared_ptr<RemoteSession> session) const {
    return SSHExec::isAlive(std::move(session));
}

// Digests the request with its secrets resolved, as dial does.
QFuture<QString> SSHExecDialer::credentialDigest(const ConnectorRequest& request) const {
    return CoreCallExecutor::shared().submit(
        [request] { return AutomationSessionPool::credentialDigest(request.resolveSecrets()); },
        CoreCallPriority::userInitiated);
}
