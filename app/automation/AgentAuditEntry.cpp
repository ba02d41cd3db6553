/*
 * Describes the audit record to the store, converts its source to text and back, and builds the
 * size text of a transfer. The full constructor first runs the default one, which sets up the
 * record from the shared entity description, and then overwrites the values it was given. The
 * source is kept as text, so storedForm and agentSourceFromStored must stay each other's inverse.
 */
#include "automation/AgentAuditEntry.h"

#include "common/ByteCount.h"

const EntityDescription& AgentAuditEntry::entityDescription() {
    static const EntityDescription description(
        QStringLiteral("AgentAuditEntry"), &AgentAuditEntry::staticMetaObject,
        {ORVEL_AGENT_AUDIT_ENTRY_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
        [] { return new AgentAuditEntry(); });
    return description;
}

AgentAuditEntry::AgentAuditEntry() : PersistentModel(entityDescription()) {}

QString storedForm(AgentSource source) {
    switch (source) {
    case AgentSource::localSocket: return QStringLiteral("localSocket");
    case AgentSource::network: return QStringLiteral("network");
    case AgentSource::mcp: return QStringLiteral("mcp");
    }
    // Reached only by a number outside the enum's cases, for example after a cast; it is then
    // stored as the local socket.
    return QStringLiteral("localSocket");
}

std::optional<AgentSource> agentSourceFromStored(const QString& text) {
    // The search compares against storedForm, so each spelling lives in one place. A new source
    // must join this list too, or its text reads back as none.
    for (const AgentSource s : {AgentSource::localSocket, AgentSource::network, AgentSource::mcp})
        if (storedForm(s) == text) return s;
    return std::nullopt;
}

template <>
std::optional<AgentSource> fromStored<AgentSource>(const QString& text) {
    return agentSourceFromStored(text);
}

AgentAuditEntry::AgentAuditEntry(AgentSource source, const QString& caller, const QString& command,
                                 const QString& connectionName, const QString& path, qint64 bytes, qint64 fileCount,
                                 bool succeeded, const QString& outcome)
    : AgentAuditEntry() {
    setSourceRaw(storedForm(source));
    setCaller(caller);
    setCommand(command);
    setConnectionName(connectionName);
    setPath(path);
    setBytes(bytes);
    setFileCount(fileCount);
    setSucceeded(succeeded);
    setOutcome(outcome);
}

void AgentAuditEntry::registerModel(SchemaRegistry& registry) {
    registry.add(entityDescription());
}

QString AgentAuditEntry::transferSummary() const {
    // One file of 0 bytes still gets a size text; only two or more files add the count in front.
    if (bytes() < 1 && fileCount() < 1) return QString();
    const QString size = formatByteCount(bytes());
    if (fileCount() >= 2) return QString::number(fileCount()) + QStringLiteral(" files \u00B7 ") + size;
    return size;
}
