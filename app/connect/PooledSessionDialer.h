#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "connect/RemoteSession.h"

#include <QFuture>
#include <QString>

#include <memory>

// How the automation session pool opens, probes and closes the sessions of one kind (SSH command
// sessions, remote file stores). The pool keeps the dialer next to every session it made and
// uses it again for that session. Every call returns at once; the work runs on the core-call
// executor and none of it fails by throwing.
class PooledSessionDialer {
public:
    virtual ~PooledSessionDialer() = default;

    // Fills in the request's secrets, then logs in.
    virtual QFuture<RemoteConnectOutcome> dial(const ConnectorRequest& request) const = 0;
    // Closes a session this dialer made, exactly once.
    virtual QFuture<void> close(std::shared_ptr<RemoteSession> session) const = 0;
    // Whether a session this dialer made can still be used.
    virtual QFuture<bool> isAlive(std::shared_ptr<RemoteSession> session) const = 0;
    // The digest of the request's credential once its secrets are filled in.
    virtual QFuture<QString> credentialDigest(const ConnectorRequest& request) const = 0;
};

namespace AutomationSessionPool {

// The digest by which the pool recognises a credential: lower-case hex SHA-256 of identity,
// secret, key passphrase and the credential id as upper-case UUID text (each "" when absent),
// joined by U+001F. Takes a request whose secrets are filled in. Every dialer answers with it,
// so a held credential is recognised whichever kind of session asks.
QString credentialDigest(const ConnectorRequest& filled);

}  // namespace AutomationSessionPool
