#include "automation/approvals/AgentAuditEntry.h"

#include "common/ByteCount.h"

#include <QHash>
#include <QTextBoundaryFinder>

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
    return QStringLiteral("localSocket");
}

std::optional<AgentSource> agentSourceFromStored(const QString& text) {
    for (const AgentSource s : {AgentSource::localSocket, AgentSource::network, AgentSource::mcp})
        if (storedForm(s) == text) return s;
    return std::nullopt;
}

template <>
std::optional<AgentSource> fromStored<AgentSource>(const QString& text) {
    return agentSourceFromStored(text);
}

QString storedForm(AgentVerbClass verbClass) {
    switch (verbClass) {
    case AgentVerbClass::read: return QStringLiteral("read");
    case AgentVerbClass::write: return QStringLiteral("write");
    case AgentVerbClass::delete_: return QStringLiteral("delete");
    case AgentVerbClass::query: return QStringLiteral("query");
    case AgentVerbClass::exec: return QStringLiteral("exec");
    case AgentVerbClass::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

AgentVerbClass agentVerbClassFromStored(const QString& text) {
    for (const AgentVerbClass c : {AgentVerbClass::read, AgentVerbClass::write, AgentVerbClass::delete_,
                                   AgentVerbClass::query, AgentVerbClass::exec, AgentVerbClass::other})
        if (storedForm(c) == text) return c;
    return AgentVerbClass::other;
}

AgentVerbClass agentVerbClass(const QString& verb) {
    static const QHash<QString, AgentVerbClass> table = [] {
        QHash<QString, AgentVerbClass> t;
        const auto add = [&t](AgentVerbClass c, std::initializer_list<const char*> verbs) {
            for (const char* v : verbs) t.insert(QString::fromLatin1(v), c);
        };
        add(AgentVerbClass::read, {"fs.list", "fs.stat", "fs.get", "fs.diff", "secret.get", "note.get"});
        add(AgentVerbClass::write,
            {"fs.put", "fs.mkdir", "host.trust", "connection.create", "credential.create", "workspace.create",
             "workspace.icon", "connection.move", "connection.credential", "secret.set", "tunnel.create",
             "connection.tunnel", "note.set", "web.navigate", "web.click", "web.type", "web.press", "web.select",
             "web.back", "ui.git.stage", "ui.git.unstage", "ui.git.hunk", "ui.git.commit", "ui.git.branch",
             "ui.git.pull", "ui.git.push", "ui.svn.add", "ui.svn.resolve", "ui.svn.commit", "ui.svn.update",
             "grant.exec", "request.create", "request.cancel"});
        add(AgentVerbClass::delete_, {"ui.git.discard", "fs.rm", "delete.connection", "delete.tunnel",
                                      "delete.credential", "delete.workspace", "delete.secret", "delete.note"});
        add(AgentVerbClass::query, {"query"});
        add(AgentVerbClass::exec, {"ssh.exec"});
        return t;
    }();
    return table.value(verb, AgentVerbClass::other);
}

AgentAuditEntry::AgentAuditEntry(AgentSource source, const QString& caller, const QString& command,
                                 const QString& connectionName, const QString& workspaceName, const QString& path,
                                 qint64 bytes, qint64 fileCount, qint64 durationMS, bool succeeded,
                                 const QString& outcome)
    : AgentAuditEntry() {
    setSourceRaw(storedForm(source));
    setCaller(caller);
    setCommand(command);
    setVerbClassRaw(storedForm(agentVerbClass(command)));
    setConnectionName(connectionName);
    setWorkspaceName(workspaceName);
    setPath(path);
    setBytes(bytes);
    setFileCount(fileCount);
    setDurationMS(durationMS);
    setSucceeded(succeeded);
    setOutcome(cappedOutcome(outcome));
}

QString AgentAuditEntry::cappedOutcome(const QString& outcome) {
    // Counted in user-perceived characters: an emoji or a letter with its marks stays whole.
    if (outcome.size() <= maximumOutcomeLength) return outcome;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, outcome);
    qsizetype end = 0;
    for (qsizetype count = 0; count < maximumOutcomeLength; ++count) {
        end = finder.toNextBoundary();
        if (end < 0 || end >= outcome.size()) return outcome;
    }
    return outcome.left(end) + QChar(0x2026);
}

void AgentAuditEntry::registerModel(SchemaRegistry& registry) {
    registry.add(entityDescription());
}

QString AgentAuditEntry::transferSummary() const {
    if (bytes() < 1 && fileCount() < 1) return QString();
    const QString size = formatByteCount(bytes());
    if (fileCount() >= 2) return QString::number(fileCount()) + QStringLiteral(" files \u00B7 ") + size;
    return size;
}

#include "moc_AgentAuditEntry.cpp"
