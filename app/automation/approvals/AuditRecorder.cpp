/*
 * Wraps the run of a control verb: the body runs on the calling thread, the outcome is read from
 * its reply, and one audit entry is stored on the main thread before the reply goes back. The same
 * facts then go to the debug log.
 */
#include "automation/approvals/AuditRecorder.h"

#include "automation/approvals/AuditLog.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/MainHop.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"

#include <QElapsedTimer>

void AuditRecorder::recordAudit(ModelContext* context, AgentSource source, const QString& caller,
                                const QString& command, const QString& connectionName, const QString& workspaceName,
                                const QString& path, qint64 bytes, qint64 fileCount, qint64 durationMS, bool succeeded,
                                const QString& outcome) {
    // Checked before the allocation, because AuditLog::insert returns on a null context without
    // taking the entry.
    if (context == nullptr) return;
    auto* entry = new AgentAuditEntry(source, caller, command, connectionName, workspaceName, path, bytes, fileCount,
                                      durationMS, succeeded, outcome);
    AuditLog::insert(entry, context);
}

QByteArray AuditRecorder::runRecorded(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                                      const QString& label, const std::function<QByteArray()>& body) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray reply = body();

    // With connection "db" and label "/tmp/a" the entry gets "db" and the path "/tmp/a"; without a
    // connection the label becomes the connection name and the path stays empty.
    const QString connectionName = request.connection.value_or(label);
    const QString workspaceName = request.workspace.value_or(QString());
    const QString path = request.connection ? label : QString();
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    // Read before the hop, so waiting for the main thread does not count towards the verb's time.
    const qint64 durationMS = timer.elapsed();

    // The lambda captures locals by reference, so it has to finish before runOnMain returns. Bytes
    // and file count are recorded as 0 on this route.
    runOnMain([&] {
        recordAudit(context, caller.source, caller.name, request.cmd, connectionName, workspaceName, path, 0, 0,
                    durationMS, succeeded, outcome);
    });
    debugCommand(request.cmd, connectionName, path, outcome, durationMS);
    return reply;
}

void AuditRecorder::debugCommand(const QString& command, const QString& connection, const QString& path,
                                 const QString& outcome, qint64 durationMS) {
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + command + QLatin1Char(' ') + connection + QLatin1Char(':') + path +
               QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(durationMS) +
               QStringLiteral("ms)");
    });
}
