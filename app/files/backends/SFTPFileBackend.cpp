/*
 * Opens SFTP sessions through the connection core and changes permissions on them. connect hands
 * the blocking work to the core-call executor, where connectBlocking opens a tunnel if the request
 * has one, looks up the pins for the server's host key and opens the session, with at most one
 * retry under another pin. The tunnel handle goes to the session on success and is closed when the
 * login fails.
 */
#include "files/backends/SFTPFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/HostKeyRules.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

namespace {

// The whole connect, tunnel included. Blocks: runs inside one job of the core-call executor,
// which has bound the caller read where the connect was asked for.
RemoteConnectOutcome connectBlocking(const ConnectorRequest& request, const std::optional<QString>& caller) {
    const CoreTransfer::SSHAuth auth = CoreTransfer::SSHAuth::from(request);
    // Comes first because the int casts below narrow these values, and because no tunnel is open
    // yet that an early return would have to close.
    if (const auto why = CoreTransfer::outOfRange(auth.port, auth.timeout)) return RemoteConnectOutcome::failure(*why);
    QString dialHost = auth.host;
    qint64 dialPort = auth.port;
    // Stays empty for a direct connection. Once set, the handle must end up either in the session
    // or in closeTunnel.
    std::optional<qint64> tunnel;
    if (request.tunnel) {
        const SSHTunnelPool::Result opened =
            CoreTransfer::openTunnel(*request.tunnel, auth.host, int(auth.port), int(auth.timeout), caller);
        // The jump host is trusted in its own editor, not here.
        if (std::holds_alternative<TrustChallenge>(opened))
            return RemoteConnectOutcome::failure(QStringLiteral("Tunnel host key not trusted"),
                                                 QStringLiteral("Open SSH Tunnels, edit \u201C") +
                                                     request.tunnel->host +
                                                     QStringLiteral("\u201D and Test it to trust its host key."));
        if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&opened))
            return RemoteConnectOutcome::failure(QStringLiteral("Tunnel: ") + failure->message, failure->hint);
        const auto& o = std::get<SSHTunnelPool::Opened>(opened);
        tunnel = o.handle;
        // From here the core dials the tunnel's local end, while auth.host and auth.port go on
        // naming the real server. With a server on port 22 and a local end on port 50000, the dial
        // goes to 50000 and the pins are looked up for 22.
        dialHost = o.localHost;
        dialPort = o.localPort;
    }
    debugLog(LogCategory::sftp, [&]() -> QString {
        return QStringLiteral("open session ") + auth.host + u':' + QString::number(auth.port);
    });
    // Pins of the real server, also through a tunnel.
    const KnownHosts::Pins pins = KnownHosts::pinSpec(
        auth.pin.isEmpty() ? std::nullopt : std::optional<QString>(auth.pin), auth.host, int(auth.port));
    CoreTransfer::Result reply = CoreTransfer::openSFTP(dialHost, pins.spec, auth, dialPort, request, tunnel);
    // A reply counts as open only with ok set and a handle other than 0; an ok reply with handle 0
    // takes the failure path.
    const auto isOpen = [](const CoreTransfer::Result& r) { return r.ok && r.handle && *r.handle != 0; };
    if (!isOpen(reply)) {
        // retryPin gets the key the server showed and whether the first pin came from known_hosts,
        // and gives none when no second attempt is due. The second reply replaces the first, so
        // the checks below judge the last attempt.
        const std::optional<QString> shown = reply.hostKey ? reply.hostKey->sha256 : std::nullopt;
        if (const auto retry =
                HostKeyRules::retryPin(reply.ok, reply.errorKind, pins.origin == KnownHosts::PinOrigin::knownHosts,
                                       shown, auth.host, int(auth.port)))
            reply = CoreTransfer::openSFTP(dialHost, *retry, auth, dialPort, request, tunnel);
    }
    // The session is given the tunnel handle along with its own, so the tunnel must stay open on
    // this path.
    if (isOpen(reply))
        return RemoteConnectOutcome::connected(std::make_shared<RemoteSession>(request, *reply.handle, tunnel));
    // A failed connect leaves nothing open.
    if (tunnel) CoreTransfer::closeTunnel(*tunnel);
    // Asked before the trust challenge, so a key the rules refuse ends as a plain failure and is
    // not offered for trust.
    if (const auto refused =
            HostKeyRules::refusal(reply.hostKey ? reply.hostKey->sha256 : std::nullopt, auth.host, int(auth.port)))
        return RemoteConnectOutcome::failure(*refused);
    if (const auto challenge = auth.trustChallenge(reply, pins, tunnel.has_value()))
        return RemoteConnectOutcome::needsTrust(*challenge);
    return RemoteConnectOutcome::failure(reply.errorOrDefault(), reply.hint);
}

}  // namespace

QFuture<RemoteConnectOutcome> SFTPFileBackend::connect(const ConnectorRequest& request) {
    const std::optional<QString> caller = ConnectionLog::taskCaller();
    // The job holds its own copy of the request, since it can run after the caller's reference has
    // ended.
    return CoreCallExecutor::shared().submit([request, caller] { return connectBlocking(request, caller); },
                                             CoreCallPriority::userInitiated, caller);
}

QFuture<RemoteOpResult> SFTPFileBackend::setPermissions(std::shared_ptr<RemoteSession> session, const QString& path,
                                                        qint32 mode) {
    // The path is the only text handed over, so the core call finds it as t[0]. The mode travels
    // as a plain number: octal 644 is 420.
    return change(std::move(session), {path},
                  [mode](qint64 h, const char* const* t) { return QXXferChmod(h, t[0], mode); });
}
