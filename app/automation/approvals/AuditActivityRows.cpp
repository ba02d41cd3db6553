/*
 * Turns a stored audit entry into the row the Activity window shows, and hands that conversion to
 * the activity feed together with the entity name and the date property it belongs to.
 */
#include "automation/approvals/AuditActivityRows.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "common/text/UuidText.h"

namespace AuditActivityRows {

ActivityRow makeRow(const AgentAuditEntry& entry) {
    ActivityRow row;
    row.id = QStringLiteral("audit-") + uuidText(entry.id());
    row.at = entry.at();
    row.icon = QStringLiteral("sparkles");
    row.action = entry.command();
    row.detail = entry.path();
    row.connectionName = entry.connectionName();
    row.trailing = entry.transferSummary();
    row.succeeded = entry.succeeded();
    row.failureReason = entry.succeeded() ? QString() : entry.outcome();
    row.isAgent = true;
    // Compares the stored text itself, so an unknown source text gives "agent" here.
    row.agentLabel = entry.sourceRaw() == storedForm(AgentSource::mcp) ? entry.caller() : QStringLiteral("agent");
    return row;
}

void registerWithActivityFeed() {
    AuditRowSource source;
    source.entity = AgentAuditEntry::entityDescription().name();
    source.dateProperty = QStringLiteral("at");
    // The cast is unchecked and relies on the feed passing only models of the entity named above.
    source.makeRow = [](const PersistentModel* m) { return makeRow(*static_cast<const AgentAuditEntry*>(m)); };
    ActivityAuditRows::registerSource(source);
}

}  // namespace AuditActivityRows
