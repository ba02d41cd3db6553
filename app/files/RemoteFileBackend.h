#pragma once

#include "connect/ConnectorRequest.h"
#include "connect/RemoteSession.h"
#include "library/ConnectionFields.h"
#include "library/ConnectionKind.h"
#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One listed item of a remote folder.
struct RemoteEntry {
    // The last path component as shown.
    QString name;
    // The full path in the backend's own path form.
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    bool operator==(const RemoteEntry&) const = default;
};

// One page of a folder's entries, or why it could not be read. A success has neither an
// errorMessage nor a trustChallenge.
struct RemoteListing {
    QList<RemoteEntry> entries;
    // More entries follow (paging stores only).
    bool isTruncated = false;
    std::optional<QString> continuationToken;
    // The listing stopped because the server's identity needs the person's trust.
    std::optional<TrustChallenge> trustChallenge;
    std::optional<QString> errorMessage;
    std::optional<QString> errorHint;
    // The failure means the session is gone.
    bool sessionLost = false;
};

// A remote file store of one kind. A backend holds no connection state (that lives in the
// session), so one value may be shared freely and from any thread. The asynchronous operations
// never throw into their futures' readers on purpose: a failure is a value.
class RemoteFileBackend {
public:
    virtual ~RemoteFileBackend() = default;

    // The store kind's name for messages ("SMB").
    virtual QString displayName() const = 0;
    // The folder shown first for a connection's fields.
    virtual QString initialPath(const ConnectionFields& fields) const = 0;
    // The store's top level for the person: the host, or the backend's own word without one.
    virtual QString authorityLabel(const ConnectionFields& fields) const = 0;

    virtual QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) = 0;
    // One page of a folder, from the start when there is no continuation token.
    virtual QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path,
                                        const std::optional<QString>& continuationToken) = 0;
    // Ends the session and frees what it holds. It starts its work as a utility job on
    // CoreCallExecutor that holds only the session, and returns at once: the caller may drop
    // the future and go on.
    virtual QFuture<void> close(std::shared_ptr<RemoteSession> session) = 0;
};

// Makes a kind's backend.
using RemoteFileBackendFactory = std::function<std::shared_ptr<RemoteFileBackend>()>;

// Each file store's owner registers its kind's backend at start-up. Safe from any thread.
namespace RemoteFileBackends {
// Replaces an earlier factory of the kind; an empty factory removes it.
void registerFactory(ConnectionKind kind, RemoteFileBackendFactory factory);
}  // namespace RemoteFileBackends

// The backend of a kind; none for kinds without a file backend, and for the ones whose
// backend has not been registered.
std::shared_ptr<RemoteFileBackend> remoteFileBackend(ConnectionKind kind);
