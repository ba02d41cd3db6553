#pragma once

#include "automation/approvals/AgentAuditEntry.h"

#include <QByteArray>
#include <QString>

#include <functional>

class ModelContext;
struct ControlCaller;
struct ControlRequest;

// Times control verbs and writes their entries into the automation audit log.
namespace AuditRecorder {

// Stores one entry through the audit log's shared insert step. GUI thread only; a null context
// records nothing.
void recordAudit(ModelContext* context, AgentSource source, const QString& caller, const QString& command,
                 const QString& connectionName, const QString& workspaceName, const QString& path, qint64 bytes,
                 qint64 fileCount, qint64 durationMS, bool succeeded, const QString& outcome);

// The debug line of a finished verb (category app): "control <verb> <connection>:<path> -> <outcome> (<n>ms)".
void debugCommand(const QString& command, const QString& connection, const QString& path, const QString& outcome,
                  qint64 durationMS);

// Runs the body, records it (on the GUI thread, through runOnMain) and returns its reply
// unchanged. The entry names the request's connection, else the label; the path carries the
// label only when the request names a connection.
QByteArray runRecorded(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                       const QString& label, const std::function<QByteArray()>& body);

}  // namespace AuditRecorder
