#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "security/TrustChallenge.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// One open remote session, shared by every job that works on it: the request it was opened with
// (secrets filled in), the core's handle (a transfer handle for a file store, 0 for stores that
// keep no open connection, the exec-client handle for an SSH command session) and the jump-host
// tunnel it runs through. Whoever opened it closes it, client and tunnel together.
class RemoteSession {
public:
    RemoteSession(ConnectorRequest request, qint64 handle, std::optional<qint64> tunnelHandle = std::nullopt)
        : request_(std::move(request)), handle_(handle), tunnelHandle_(tunnelHandle) {}
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    const ConnectorRequest& request() const { return request_; }
    qint64 handle() const { return handle_; }
    std::optional<qint64> tunnelHandle() const { return tunnelHandle_; }

    // Set, and never cleared, once an operation learns that the server side is gone.
    bool isLost() const {
        std::lock_guard lock(lostLock_);
        return lost_;
    }
    void markLost() {
        std::lock_guard lock(lostLock_);
        lost_ = true;
    }

private:
    const ConnectorRequest request_;
    const qint64 handle_;
    const std::optional<qint64> tunnelHandle_;
    mutable std::mutex lostLock_;
    bool lost_ = false;
};

// What opening a remote session gave: a session, a server identity that needs the person's
// trust first, or a failure with its message and perhaps a hint.
struct RemoteConnectOutcome {
    enum class Kind { connected, needsTrust, failure };

    Kind kind = Kind::failure;
    std::shared_ptr<RemoteSession> session;
    std::optional<TrustChallenge> challenge;
    QString message;
    std::optional<QString> hint;

    static RemoteConnectOutcome connected(std::shared_ptr<RemoteSession> session) {
        RemoteConnectOutcome o;
        o.kind = Kind::connected;
        o.session = std::move(session);
        return o;
    }
    static RemoteConnectOutcome needsTrust(const TrustChallenge& challenge) {
        RemoteConnectOutcome o;
        o.kind = Kind::needsTrust;
        o.challenge = challenge;
        return o;
    }
    static RemoteConnectOutcome failure(const QString& message, const std::optional<QString>& hint = std::nullopt) {
        RemoteConnectOutcome o;
        o.kind = Kind::failure;
        o.message = message;
        o.hint = hint;
        return o;
    }
};
