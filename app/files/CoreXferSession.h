#pragma once

#include "connect/RemoteSession.h"
#include "files/RemoteRecords.h"
#include "files/XferReply.h"
#include "library/ConnectionKind.h"

#include <QFuture>
#include <QString>

#include <memory>

// What the core-backed file stores (SFTP, FTP) share once a session is open.
namespace CoreXferSession {

// The open reply as an outcome: a session on its handle, a trust challenge made by `challenge`
// when the reply refused an identity, else the reply's failure ("The operation failed" when it
// names none or there is no reply).
template <typename MakeChallenge>
RemoteConnectOutcome openOutcome(const std::optional<XferReply>& reply, const ConnectorRequest& request,
                                 std::optional<qint64> tunnel, MakeChallenge&& challenge);

// QXXferList of one folder on the executor: every entry under its child path, folders with size
// -1, unacceptable names dropped, sorted for listing; or the reply's failure.
QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> session, const QString& path, ConnectionKind kind);

QString failureMessage(const std::optional<XferReply>& reply);

}  // namespace CoreXferSession

template <typename MakeChallenge>
RemoteConnectOutcome CoreXferSession::openOutcome(const std::optional<XferReply>& reply,
                                                  const ConnectorRequest& request, std::optional<qint64> tunnel,
                                                  MakeChallenge&& challenge) {
    if (reply && reply->ok && reply->handle)
        return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, *reply->handle, tunnel));
    if (reply && reply->hostKey &&
        (reply->errorKind == QLatin1String("untrustedCertificate") ||
         reply->errorKind == QLatin1String("certificateChanged")))
        return RemoteConnectOutcome::needsTrust(challenge(*reply));
    return RemoteConnectOutcome::failure(failureMessage(reply), reply ? reply->hint : std::nullopt);
}
