#pragma once

#include "telemetry/ConnectionLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

class ActivityEvent;
class AgentAuditEntry;
class ControlService;
class ModelContext;
struct ControlCaller;
struct ControlRequest;

// activity.list (the app's activity feed and the automation audit log, merged newest first) and
// connection.log (the daily connection log). Both answer only callers on this computer, and each
// call, refusals included, leaves one audit entry labelled with its filters.
namespace LogVerbs {

// A date (internet date-time with a zone, with or without fractional seconds, or a calendar
// date meaning midnight UTC) or a duration back from `now`: ASCII digits with at most one "."
// between digits, then one of s, m, h, d, w; at most 100 years. Blanks and tabs around it are
// ignored. None for anything else.
std::optional<QDateTime> parseSince(const QString& text, const QDateTime& now);

// The entry objects; GUI thread for the stored rows.
nlohmann::ordered_json auditEntryJSON(const AgentAuditEntry& entry);
nlohmann::ordered_json activityEntryJSON(const ActivityEvent& event);
nlohmann::ordered_json connectionLogEntryJSON(const ConnectionLog::Entry& entry);

// Any thread: the store is read, and the audit entry written, on the GUI thread.
QByteArray activityList(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
// Reads `folder` on the connection log's queue; records into `context`.
QByteArray connectionLog(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                         const QString& folder);

// Puts both handlers into the service, over its context and the log's directory.
void install(ControlService& service);

}  // namespace LogVerbs
