#pragma once

#include "library/records/ConnectionKind.h"
#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class SchemaRegistry;

// Where an automation request came from; stored as the case name.
enum class AgentSource { localSocket, network, mcp };

QString storedForm(AgentSource source);
// Exact; none for a text that names no source.
std::optional<AgentSource> agentSourceFromStored(const QString& text);
template <>
std::optional<AgentSource> fromStored<AgentSource>(const QString& text);

// JSON: the stored form as a string, decoded strictly.
namespace nlohmann {
template <>
struct adl_serializer<AgentSource> : StoredEnumSerializer<AgentSource> {};
}  // namespace nlohmann

// The class of a verb in the audit log; stored as the case name.
// "delete" is a C++ keyword, so its case carries a trailing underscore; it is stored as "delete".
enum class AgentVerbClass { read, write, delete_, query, exec, other };

QString storedForm(AgentVerbClass verbClass);
// Exact; a text that names no class reads as other.
AgentVerbClass agentVerbClassFromStored(const QString& text);
// The class of a command by the fixed verb table (exact, case-sensitive); other for any verb
// the table does not list, the empty one included.
AgentVerbClass agentVerbClass(const QString& verb);

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_AGENT_AUDIT_ENTRY_PROPERTIES(X)                                                                          \
    X(id, uuid)                                                                                                        \
    X(at, date)                                                                                                        \
    X(sourceRaw, text, "localSocket")                                                                                  \
    X(caller, text)                                                                                                    \
    X(command, text)                                                                                                   \
    X(verbClassRaw, text, "other")                                                                                     \
    X(connectionName, text)                                                                                            \
    X(workspaceName, text)                                                                                             \
    X(path, text)                                                                                                      \
    X(bytes, integer, 0)                                                                                               \
    X(fileCount, integer, 0)                                                                                           \
    X(durationMS, integer, 0)                                                                                          \
    X(succeeded, boolean, false)                                                                                       \
    X(outcome, text)

// The record of one automation command in the audit log, kept in the library store.
class AgentAuditEntry : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new AgentAuditEntry with every default.
    AgentAuditEntry();
    // A new entry with a new id, recorded now; its verb class is that of the command, and the
    // outcome is capped (cappedOutcome).
    AgentAuditEntry(AgentSource source, const QString& caller, const QString& command, const QString& connectionName,
                    const QString& workspaceName, const QString& path, qint64 bytes, qint64 fileCount,
                    qint64 durationMS, bool succeeded, const QString& outcome);

    // Outcome texts longer than 500 user-perceived characters keep their first 500 and end in "…".
    static constexpr qsizetype maximumOutcomeLength = 500;
    static QString cappedOutcome(const QString& outcome);

    // Puts the entity into the registry the store's schema is assembled from.
    static void registerModel(SchemaRegistry& registry);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QDateTime at() const { return dateValue(P_at); }
    void setAt(const QDateTime& value) { setValue(P_at, value.toUTC()); }
    QString sourceRaw() const { return textValue(P_sourceRaw); }
    void setSourceRaw(const QString& value) { setTextValue(P_sourceRaw, value); }
    QString caller() const { return textValue(P_caller); }
    void setCaller(const QString& value) { setTextValue(P_caller, value); }
    QString command() const { return textValue(P_command); }
    void setCommand(const QString& value) { setTextValue(P_command, value); }
    QString verbClassRaw() const { return textValue(P_verbClassRaw); }
    void setVerbClassRaw(const QString& value) { setTextValue(P_verbClassRaw, value); }
    QString connectionName() const { return textValue(P_connectionName); }
    void setConnectionName(const QString& value) { setTextValue(P_connectionName, value); }
    QString workspaceName() const { return textValue(P_workspaceName); }
    void setWorkspaceName(const QString& value) { setTextValue(P_workspaceName, value); }
    QString path() const { return textValue(P_path); }
    void setPath(const QString& value) { setTextValue(P_path, value); }
    qint64 bytes() const { return integerValue(P_bytes); }
    void setBytes(qint64 value) { setValue(P_bytes, value); }
    qint64 fileCount() const { return integerValue(P_fileCount); }
    void setFileCount(qint64 value) { setValue(P_fileCount, value); }
    qint64 durationMS() const { return integerValue(P_durationMS); }
    void setDurationMS(qint64 value) { setValue(P_durationMS, value); }
    bool succeeded() const { return boolValue(P_succeeded); }
    void setSucceeded(bool value) { setValue(P_succeeded, value); }
    QString outcome() const { return textValue(P_outcome); }
    void setOutcome(const QString& value) { setTextValue(P_outcome, value); }

    // The size text of the entry: "" when bytes and fileCount are both below 1; otherwise
    // the formatted size, after "<n> files · " when fileCount is 2 or more.
    QString transferSummary() const;
    // The class of verbClassRaw; an unknown text reads as other.
    AgentVerbClass verbClass() const { return agentVerbClassFromStored(verbClassRaw()); }

Q_SIGNALS:
    void idChanged();
    void atChanged();
    void sourceRawChanged();
    void callerChanged();
    void commandChanged();
    void verbClassRawChanged();
    void connectionNameChanged();
    void workspaceNameChanged();
    void pathChanged();
    void bytesChanged();
    void fileCountChanged();
    void durationMSChanged();
    void succeededChanged();
    void outcomeChanged();

private:
    enum Property : int { ORVEL_AGENT_AUDIT_ENTRY_PROPERTIES(ORVEL_PROPERTY_INDEX) };
};
