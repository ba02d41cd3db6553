#pragma once

#include "telemetry/activity/ActivityRow.h"

class AgentAuditEntry;

// How the automation audit log appears in the Activity window.
namespace AuditActivityRows {

// "audit-<id>", the "sparkles" icon, the command as action and the path as detail, the entry's
// transfer summary, its outcome only when it failed, and as label the caller of an MCP client
// or "agent" for every other source.
ActivityRow makeRow(const AgentAuditEntry& entry);

// Registers the audit log as the activity feed's source of audit rows (start-up).
void registerWithActivityFeed();

}  // namespace AuditActivityRows
