/*
 * Opens an FTP or FTPS session from a connection request. Checks that need no network run on the
 * calling thread and fail at once through a ready future; the blocking open runs as a job on the
 * core-call executor. The reply then becomes a trust challenge when the server's certificate was
 * refused, and otherwise goes to the shared opened() step.
 */
#include "files/backends/FTPFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "connect/ssh/HostKeyRules.h"
#include "qx.h"

namespace {

TrustChallenge certificateChallenge(const CoreTransfer::FTPAuth& auth, const CoreTransfer::Cert& cert,
                                    const std::optional<QString>& errorKind) {
    TrustChallenge c;
    c.host = auth.host;
    c.subject = cert.subject.value_or(auth.host);
    c.issuer = cert.issuer.value_or(QString());
    c.expires = cert.expires.value_or(QString());
    c.fingerprintSHA256 = cert.sha256.value_or(QString());
    // The old pin goes along only when the certificate changed and a pin was stored, so a first
    // meeting carries no previous pin.
    if (errorKind == HostKeyRules::certificateChanged && !auth.pin.isEmpty()) c.previousPin = auth.pin;
    c.kind = TrustSubject::certificate;
    return c;
}

}  // namespace

std::optional<QString> FTPFileBackend::pathRefusal(const QString& path) const {
    // FTP ends a command at a line break, so "a\nb" is refused while "a b" passes.
    if (path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n')) || path.contains(QChar(u'\0')))
        return QStringLiteral("That path contains a line break or NUL character, which FTP cannot carry");
    return std::nullopt;
}

QFuture<RemoteConnectOutcome> FTPFileBackend::connect(const ConnectorRequest& request) {
    const CoreTransfer::FTPAuth auth = CoreTransfer::FTPAuth::from(request);
    if (auth.host.isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No server"), QStringLiteral("Enter the FTP server address.")));
    // This check must stay ahead of the int32_t casts below, which would otherwise cut a larger
    // value down without notice.
    if (const auto why = CoreTransfer::outOfRange(auth.port, auth.timeout))
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(*why));
    debugLog(LogCategory::ftp, [&]() -> QString {
        return QStringLiteral("open session ") + auth.host + u':' + QString::number(auth.port) +
               QStringLiteral(" mode=") + auth.mode;
    });
    return CoreCallExecutor::shared().submit(
        [request, auth] {
            const CoreTransfer::Result r = CoreTransfer::call(
                [port = int32_t(auth.port), timeout = int32_t(auth.timeout)](const char* const* t) {
                    // The indexes follow the argument list below: host, user, password, mode, pin.
                    return QXXferFTPOpen(t[0], t[1], t[2], t[3], t[4], port, timeout);
                },
                {auth.host, auth.user, auth.password, auth.mode, auth.pin});
            // A reply with both ok and a handle is an open session, even if it also carries a
            // certificate, so it skips the challenge.
            if (!(r.ok && r.handle) && r.hostKey &&
                (r.errorKind == HostKeyRules::untrustedCertificate || r.errorKind == HostKeyRules::certificateChanged))
                return RemoteConnectOutcome::needsTrust(certificateChallenge(auth, *r.hostKey, r.errorKind));
            return opened(r, request);
        },
        CoreCallPriority::userInitiated);
}
