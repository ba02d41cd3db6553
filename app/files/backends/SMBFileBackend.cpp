/*
 * Opens an SMB session in two stages. connect first checks the request on the calling thread and
 * answers a bad one with an already finished future. Otherwise a job on the core-call executor
 * makes the blocking open call and turns its reply into the connect outcome.
 */
#include "files/backends/SMBFileBackend.h"

#include "common/DebugLog.h"
#include "connect/CoreCallExecutor.h"
#include "qx.h"

QFuture<RemoteConnectOutcome> SMBFileBackend::connect(const ConnectorRequest& request) {
    const CoreTransfer::SMBAuth auth = CoreTransfer::SMBAuth::from(request);
    if (auth.host.isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No server"), QStringLiteral("Enter the SMB server address.")));
    if (auth.share.isEmpty())
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(
            QStringLiteral("No share"),
            QStringLiteral("Enter the share to open, for example \"Public\" from \\\\server\\Public.")));
    // Must precede the job, which narrows both values to int32_t.
    if (const auto why = CoreTransfer::outOfRange(auth.port, auth.timeout))
        return QtFuture::makeReadyFuture(RemoteConnectOutcome::failure(*why));
    // The line names host, port and share, and leaves out user, password and domain.
    debugLog(LogCategory::transfers, [&]() -> QString {
        return QStringLiteral("open smb session ") + auth.host + u':' + QString::number(auth.port) +
               QStringLiteral(" share=") + auth.share;
    });
    return CoreCallExecutor::shared().submit(
        [request, auth] {
            // The texts arrive as t[0] to t[4] in the order of the list after the lambda, so both
            // must change together: t[2] is the password, t[4] the share.
            const CoreTransfer::Result r = CoreTransfer::call(
                [port = int32_t(auth.port), timeout = int32_t(auth.timeout)](const char* const* t) {
                    return QXXferSMBOpen(t[0], t[1], t[2], t[3], t[4], port, timeout);
                },
                {auth.host, auth.user, auth.password, auth.domain, auth.share});
            return opened(r, request);
        },
        CoreCallPriority::userInitiated);
}
