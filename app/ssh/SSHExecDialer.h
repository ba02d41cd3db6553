#pragma once

#include "connect/PooledSessionDialer.h"

// The session pool's dialer for SSH command sessions: fills in the request's secrets and hands
// the work to SSHExec. No state; any instance serves any number of pool operations at once.
class SSHExecDialer final : public PooledSessionDialer {
public:
    QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) const override;
    QFuture<void> close(std::shared_ptr<RemoteSession> session) const override;
    QFuture<bool> isAlive(std::shared_ptr<RemoteSession> session) const override;
    QFuture<QString> credentialDigest(const ConnectorRequest& request) const override;
};
