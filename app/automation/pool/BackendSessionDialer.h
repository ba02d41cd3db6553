#pragma once

#include "connect/PooledSessionDialer.h"
#include "files/backends/RemoteFileBackend.h"

#include <memory>

// The session pool's dialer for remote file stores: logs in through the store's backend once the
// request's secrets are filled in, and probes a parked session with a stat of its first folder.
class BackendSessionDialer final : public PooledSessionDialer {
public:
    explicit BackendSessionDialer(std::shared_ptr<RemoteFileBackend> backend) : backend_(std::move(backend)) {}

    const std::shared_ptr<RemoteFileBackend>& backend() const { return backend_; }

    QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) const override;
    QFuture<void> close(std::shared_ptr<RemoteSession> session) const override;
    // Lost, or a stat that reports the session lost: dead. Any other answer leaves it alive,
    // unless the lost flag was set meanwhile.
    QFuture<bool> isAlive(std::shared_ptr<RemoteSession> session) const override;
    QFuture<QString> credentialDigest(const ConnectorRequest& request) const override;

private:
    std::shared_ptr<RemoteFileBackend> backend_;
};
