/*
 * Opens FTP and FTPS sessions through a replaceable open function and lists their folders.
 * connect() settles the request's optional fields into plain values first, then submits a job that
 * calls the core, decodes the reply and turns it into a session, a trust challenge or a failure.
 * Listing goes straight to the code shared with the other core-backed store. The object itself
 * keeps only the open function.
 */
#include "files/FTPFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "files/CoreXferSession.h"
#include "qx.h"

#include <algorithm>

FTPFileBackend::FTPFileBackend(OpenFunction open)
    : KindFileBackend(ConnectionKind::ftp), m_open(open ? std::move(open) : OpenFunction(QXXferFTPOpen)) {}

// Unknown, empty or absent text gives explicit FTPS, so only the exact word "plain" asks for a
// session without TLS.
QString FTPFileBackend::modeOf(const ConnectionFields& fields) {
    const QString stored = fields.ftpSecurity.value_or(QString());
    if (stored == QLatin1String("plain") || stored == QLatin1String("ftpsImplicit")) return stored;
    return QStringLiteral("ftpsExplicit");
}

QFuture<RemoteConnectOutcome> FTPFileBackend::connect(const ConnectorRequest& request) {
    const QString host = request.fields.host.value_or(QString());
    if (host.isEmpty())
        return QtFuture::makeReadyFuture(
            RemoteConnectOutcome::failure(QStringLiteral("No server"), QStringLiteral("Enter the FTP server address.")));
    const QString identity = request.identity.value_or(QString());
    const QString user = identity.isEmpty() ? QStringLiteral("anonymous") : identity;
    // A secret that is present wins even when empty. Without one, "anonymous" gets the
    // placeholder, also when it was typed as the identity, and a user such as "bob" gets an empty
    // password.
    const QString password = request.secret ? *request.secret
                             : user == QLatin1String("anonymous") ? QStringLiteral("anonymous@")
                                                                  : QString();
    const QString mode = modeOf(request.fields);
    const QString pin = request.fields.pinnedCertSHA256.value_or(QString());
    // A stored port wins in every mode; otherwise implicit FTPS uses 990 and the other two modes
    // 21.
    const int port = request.fields.port.value_or(mode == QLatin1String("ftpsImplicit") ? 990 : 21);
    // At least 15 seconds, so 5 becomes 15; the upper bound keeps the value within the int32_t it
    // is cast to below.
    const int timeout = int(std::clamp<qint64>(request.timeoutSeconds, 15, INT32_MAX));
    debugLog(LogCategory::ftp, [&]() -> QString {
        return QStringLiteral("open session ") + host + u':' + QString::number(port) + QStringLiteral(" mode=") + mode;
    });
    // The job captures this copy and not the object, which need not outlive the call.
    const OpenFunction open = m_open;
    return CoreCallExecutor::shared().submit(
        [open, request, host, user, password, mode, pin, port, timeout] {
            const auto reply = XferReply::decode(CoreText::call(open, host.toUtf8(), user.toUtf8(), password.toUtf8(),
                                                                mode.toUtf8(), pin.toUtf8(), int32_t(port),
                                                                int32_t(timeout)));
            // openOutcome calls the lambda only when the reply has a hostKey, so it is
            // dereferenced without a check.
            return CoreXferSession::openOutcome(reply, request, std::nullopt, [&](const XferReply& r) {
                TrustChallenge c;
                c.host = host;
                c.subject = r.hostKey->subject.isEmpty() ? host : r.hostKey->subject;
                c.issuer = r.hostKey->issuer;
                c.expires = r.hostKey->expires;
                c.fingerprintSHA256 = r.hostKey->sha256;
                // The old pin is passed on only for a changed certificate, and only when one was
                // stored to compare with.
                if (r.errorKind == QLatin1String("certificateChanged") && !pin.isEmpty()) c.previousPin = pin;
                c.kind = TrustSubject::certificate;
                return c;
            });
        },
        CoreCallPriority::userInitiated);
}

QFuture<RemoteListing> FTPFileBackend::list(std::shared_ptr<RemoteSession> session, const QString& path,
                                            const std::optional<QString>&) {
    return CoreXferSession::list(std::move(session), path, ConnectionKind::ftp);
}
