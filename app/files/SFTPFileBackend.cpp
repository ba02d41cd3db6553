/*
 * Opens, lists and closes SFTP sessions through the connection core. A connect runs as one job on
 * the executor: the request becomes a plain login, the jump host's tunnel is opened if there is
 * one, the core dials with the pins of the real host, and the reply becomes a session or a
 * failure. The session then carries the transfer handle and the tunnel handle together, and close
 * gives both back. Until a session exists, the connect itself has to close a tunnel it opened.
 */
#include "files/SFTPFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "connect/HostKeyRules.h"
#include "connect/SSHTunnelPool.h"
#include "files/CoreXferSession.h"
#include "qx.h"
#include "telemetry/ConnectionLog.h"

#include <algorithm>

namespace {

struct SFTPLogin {
    QString host, user, password, key, passphrase;
    std::optional<QString> pin;
    int port = 22;
    int timeout = 15;
};

// A user named in the host field wins over the identity: "root@box" gives user root and host box.
// The secret goes to one place, the key for an SSH key credential and the password for the rest.
SFTPLogin loginOf(const ConnectorRequest& request) {
    SFTPLogin l;
    l.host = request.fields.host.value_or(QString());
    const QString identity = request.identity.value_or(QString());
    if (const qsizetype at = l.host.indexOf(QLatin1Char('@')); at >= 0) {
        l.user = l.host.left(at);
        l.host = l.host.mid(at + 1);
    } else {
        l.user = identity.isEmpty() ? QStringLiteral("anonymous") : identity;
    }
    const bool usesKey = request.credentialType == CredentialType::sshKey;
    l.password = usesKey ? QString() : request.secret.value_or(QString());
    l.key = usesKey ? request.secret.value_or(QString()) : QString();
    l.passphrase = usesKey ? request.keyPassphrase.value_or(QString()) : QString();
    const QString stored = request.fields.pinnedCertSHA256.value_or(QString());
    // An empty stored pin counts as no pin at all.
    if (!stored.isEmpty()) l.pin = stored;
    l.port = request.fields.port.value_or(22);
    // Keeps the time-out within what the core's 32-bit parameter can take: 5 becomes 15, and
    // 3000000000 becomes 2147483647.
    l.timeout = int(std::clamp<qint64>(request.timeoutSeconds, 15, INT32_MAX));
    return l;
}

std::optional<XferReply> sftpOpen(const SFTPLogin& l, const QString& dialHost, int dialPort, const QString& pins) {
    // Names the real host and port, also when a tunnel's local end is dialled.
    debugLog(LogCategory::sftp, [&]() -> QString {
        return QStringLiteral("open session ") + l.host + u':' + QString::number(l.port);
    });
    return XferReply::decode(CoreText::call(QXXferSFTPOpen, dialHost.toUtf8(), l.user.toUtf8(), l.password.toUtf8(),
                                            l.key.toUtf8(), l.passphrase.toUtf8(), pins.toUtf8(), int32_t(dialPort),
                                            int32_t(l.timeout)));
}

// The whole connect, tunnel included. Blocks: runs on the executor.
RemoteConnectOutcome connectBlocking(const ConnectorRequest& request, const std::optional<QString>& caller) {
    const SFTPLogin l = loginOf(request);
    QString dialHost = l.host;
    int dialPort = l.port;
    std::optional<qint64> tunnel;
    if (request.tunnel) {
        const SSHTunnelPool::Result opened =
            SSHTunnelPool::open(*request.tunnel, l.host, l.port, l.timeout, std::nullopt, caller);
        // The question whether to trust the jump host's key cannot be answered from here, so it
        // becomes a failure that says where to answer it.
        if (std::holds_alternative<TrustChallenge>(opened))
            return RemoteConnectOutcome::failure(QStringLiteral("Tunnel host key not trusted"),
                                                 QStringLiteral("Open SSH Tunnels, edit \u201C") + request.tunnel->host +
                                                     QStringLiteral("\u201D and Test it to trust its host key."));
        if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&opened))
            return RemoteConnectOutcome::failure(QStringLiteral("Tunnel: ") + failure->message, failure->hint);
        const auto& o = std::get<SSHTunnelPool::Opened>(opened);
        // From here on this function owns the tunnel. The login keeps the real host, and just the
        // dialled address changes.
        tunnel = o.handle;
        dialHost = o.localHost;
        dialPort = o.localPort;
    }
    // The pins of the real host and port, also through a tunnel.
    const HostKeyRules::AttemptPins pins = HostKeyRules::pinsFor(std::nullopt, l.pin.value_or(QString()), l.host, l.port);
    std::optional<XferReply> reply = sftpOpen(l, dialHost, dialPort, pins.spec);
    // Skipped when the reply is missing, as there is no error kind to judge then. The retry runs
    // at most once and its reply replaces the first, so the code below sees the last attempt
    // alone.
    if (reply && !reply->ok) {
        const std::optional<QString> shown =
            reply->hostKey ? std::optional<QString>(reply->hostKey->sha256) : std::nullopt;
        if (const auto retry =
                HostKeyRules::retryPin(reply->ok, reply->errorKind, pins.fromKnownHosts, shown, l.host, l.port))
            reply = sftpOpen(l, dialHost, dialPort, *retry);
    }
    // Without a transfer handle no session will take over the tunnel, so it is closed here. The
    // reset keeps the closed handle from being passed on below.
    if (tunnel && !(reply && reply->ok && reply->handle)) {
        CoreText::callPlain(SSHTunnelPool::coreFunctions().close, int64_t(*tunnel));
        tunnel.reset();
    }
    // The lambda reads the reply's host key without a check, so it may be called just for a reply
    // that has one.
    return CoreXferSession::openOutcome(reply, request, tunnel, [&](const XferReply& r) {
        TrustChallenge c;
        c.host = r.hostKey->subject.isEmpty() ? l.host : r.hostKey->subject;
        c.subject = c.host;
        c.issuer = r.hostKey->issuer;
        c.fingerprintSHA256 = r.hostKey->sha256;
        // The pin expected for the attempt comes before the stored one. It is shown as the
        // previous pin when the key has changed, not when the key is merely unknown.
        const QString previous = pins.expectedPin.isEmpty() ? l.pin.value_or(QString()) : pins.expectedPin;
        if (r.errorKind == HostKeyRules::certificateChanged && !previous.isEmpty()) {
            c.previousPin = previous;
            if (pins.fromKnownHosts) c.previousPinSource = QStringLiteral("~/.ssh/known_hosts");
        }
        c.kind = TrustSubject::sshHostKey;
        return c;
    });
}

}  // namespace

QFuture<RemoteConnectOutcome> SFTPFileBackend::connect(const ConnectorRequest& request) {
    // Read before the job is queued, since the job runs on an executor thread and not in the
    // calling task.
    const std::optional<QString> caller = ConnectionLog::taskCaller();
    return CoreCallExecutor::shared().submit([request, caller] { return connectBlocking(request, caller); },
                                             CoreCallPriority::userInitiated);
}

QFuture<RemoteListing> SFTPFileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                             const std::optional<QString>&) {
    return CoreXferSession::list(std::move(session), path, ConnectionKind::sftp);
}

QFuture<void> SFTPFileBackend::close(std::shared_ptr<RemoteSession> session) {
    if (!session) return QtFuture::makeReadyFuture();
    // The job gets copies of the handles, so it does not keep the session alive.
    const qint64 handle = session->handle();
    const std::optional<qint64> tunnel = session->tunnelHandle();
    if (handle == 0 && !tunnel) return QtFuture::makeReadyFuture();
    const auto closeTunnel = SSHTunnelPool::coreFunctions().close;
    return CoreCallExecutor::shared().submit(
        [handle, tunnel, closeTunnel] {
            // The transfer connection may run inside the tunnel, so it ends first, while its path
            // still stands.
            if (handle != 0) CoreText::callPlain(QXXferClose, int64_t(handle));
            if (tunnel) CoreText::callPlain(closeTunnel, int64_t(*tunnel));
        },
        CoreCallPriority::utility);
}
