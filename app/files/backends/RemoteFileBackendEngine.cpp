/*
 * Tests a connection by chaining connect, a listing of the starting folder and a close, each step
 * continuing when the previous future settles, so the calling thread does not wait. Every outcome
 * is turned into one ConnectionTestResult and delivered through a shared promise. The file also
 * registers the engine factory of each file-store kind, which has to happen before those engines
 * are asked for.
 */
#include "files/backends/RemoteFileBackendEngine.h"

#include "connect/SettledFuture.h"
#include "files/backends/FTPEngine.h"
#include "files/backends/SFTPEngine.h"
#include "files/backends/s3/S3ConnectionTest.h"

#include <QPromise>

#include <atomic>
#include <memory>

QString RemoteFileBackendEngine::summary(const QString& displayName, qsizetype count, const QString& authority) {
    // For example, "SMB", 1 and "nas/docs" give "Connected to SMB · 1 item in nas/docs"; a count
    // of 0 or 2 takes "items".
    return QStringLiteral("Connected to ") + displayName + QStringLiteral(" \u00B7 ") + QString::number(count) +
           (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")) + QStringLiteral(" in ") + authority;
}

QFuture<ConnectionTestResult> RemoteFileBackendEngine::test(const ConnectorRequest& request) {
    // Shared because QPromise cannot be copied, while `respond` is copied into both continuations.
    auto promise = std::make_shared<QPromise<ConnectionTestResult>>();
    promise->start();
    QFuture<ConnectionTestResult> answer = promise->future();
    const auto respond = [promise](const ConnectionTestResult& result) {
        promise->addResult(result);
        promise->finish();
    };
    // The continuations capture this copy and not `this`, so the engine may be destroyed while a
    // test is still running.
    const std::shared_ptr<RemoteFileBackend> backend = backend_;
    if (!backend) {
        respond(ConnectionTestResult::failed(operationFailedMessage()));
        return answer;
    }
    try {
        whenSettled(backend->connect(request), [backend, request, respond](std::optional<RemoteConnectOutcome> opened) {
            // An empty optional means that connecting ended without a result, which is reported as
            // a general failure.
            if (!opened) return respond(ConnectionTestResult::failed(operationFailedMessage()));
            switch (opened->kind) {
            case RemoteConnectOutcome::Kind::needsTrust:
                // Without a challenge there is nothing to show the person for a decision, so the
                // outcome counts as a failure.
                if (opened->challenge) return respond(ConnectionTestResult::needsTrust(*opened->challenge));
                return respond(ConnectionTestResult::failed(operationFailedMessage()));
            case RemoteConnectOutcome::Kind::failure:
                return respond(ConnectionTestResult::failed(opened->message, opened->hint));
            case RemoteConnectOutcome::Kind::connected:
                break;
            }
            std::shared_ptr<RemoteSession> session = opened->session;
            if (!session) return respond(ConnectionTestResult::failed(operationFailedMessage()));
            // Both the path and the labels come from the request's fields, so they can be worked
            // out before the listing starts.
            const QString path = backend->initialPath(request.fields);
            const QString summaryHead = backend->displayName();
            const QString authority = backend->authorityLabel(request.fields);
            QFuture<RemoteListing> listing;
            try {
                listing = backend->list(session, path, std::nullopt);
            } catch (...) {
                // The session is already open here, and the continuation that would close it is
                // never attached, so it is closed on this path too.
                backend->close(session);
                return respond(ConnectionTestResult::failed(operationFailedMessage()));
            }
            whenSettled(
                listing, [backend, session, summaryHead, authority, respond](std::optional<RemoteListing> listed) {
                    // Started, not awaited: the backend's close holds only the session, and the
                    // answer does not wait for the server to say goodbye.
                    try {
                        // Closed before the result is looked at, so each branch below leaves the
                        // session closing. A throw from close does not change the test's answer.
                        backend->close(session);
                    } catch (...) {
                    }
                    if (!listed) return respond(ConnectionTestResult::failed(operationFailedMessage()));
                    // Checked before the error message: a listing that carries both asks for trust
                    // instead of reporting a failure.
                    if (listed->trustChallenge)
                        return respond(ConnectionTestResult::needsTrust(*listed->trustChallenge));
                    if (listed->errorMessage)
                        return respond(ConnectionTestResult::failed(*listed->errorMessage, listed->errorHint));
                    // The count covers the one page that was requested; a truncated listing is not
                    // followed further.
                    respond(ConnectionTestResult::succeeded(summary(summaryHead, listed->entries.size(), authority)));
                });
        });
    } catch (...) {
        respond(ConnectionTestResult::failed(operationFailedMessage()));
    }
    return answer;
}

void RemoteFileBackendEngine::registerEngines() {
    for (const ConnectionKind kind : {ConnectionKind::webdav, ConnectionKind::smb, ConnectionKind::azureBlob}) {
        ConnectorEngines::registerFactory(kind, [](ConnectionKind asked) -> std::shared_ptr<ConnectorEngine> {
            // The backend is looked up when an engine is made, not at registration. A kind without
            // one gets an engine that stands for unavailability, never a null pointer.
            if (std::shared_ptr<RemoteFileBackend> backend = remoteFileBackend(asked))
                return std::make_shared<RemoteFileBackendEngine>(std::move(backend));
            return std::make_shared<UnavailableConnectorEngine>();
        });
    }
    S3ConnectionTest::registerEngine();
    ConnectorEngines::registerFactory(ConnectionKind::sftp, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<SFTPEngine>();
    });
    ConnectorEngines::registerFactory(ConnectionKind::ftp, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<FTPEngine>();
    });
}
