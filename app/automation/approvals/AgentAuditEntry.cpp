/*
 * Describes the audit record to the store, converts its enums to text and back, sorts commands
 * into verb classes and shortens long outcomes. The full constructor joins these: it starts from a
 * default record, stores the source as text, derives the verb class from the command instead of
 * taking it as an argument, and caps the outcome before setting it. The class table is made once,
 * from the verb catalogue and a few names added here.
 */
#include "automation/approvals/AgentAuditEntry.h"

#include "automation/control/VerbCatalogue.h"
#include "common/text/ByteCount.h"

#include <QHash>
#include <QTextBoundaryFinder>

const EntityDescription& AgentAuditEntry::entityDescription() {
    // Built on the first call and shared from then on, because each new record passes it to the
    // base class. The property list expands here into the descriptions, so their order is the
    // order of that list.
    static const EntityDescription description(QStringLiteral("AgentAuditEntry"), &AgentAuditEntry::staticMetaObject,
                                               {ORVEL_AGENT_AUDIT_ENTRY_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new AgentAuditEntry(); });
    return description;
}

AgentAuditEntry::AgentAuditEntry() : PersistentModel(entityDescription()) {}

QString storedForm(AgentSource source) {
    switch (source) {
    case AgentSource::localSocket:
        return QStringLiteral("localSocket");
    case AgentSource::network:
        return QStringLiteral("network");
    case AgentSource::mcp:
        return QStringLiteral("mcp");
    }
    // Reached only by a number outside the enum's cases; it is stored as the local socket.
    return QStringLiteral("localSocket");
}

std::optional<AgentSource> agentSourceFromStored(const QString& text) {
    // Compares against storedForm, so each spelling lives in one place; a source left out of this
    // list would read back as none.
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
    case AgentVerbClass::read:
        return QStringLiteral("read");
    case AgentVerbClass::write:
        return QStringLiteral("write");
    case AgentVerbClass::delete_:
        return QStringLiteral("delete");
    case AgentVerbClass::query:
        return QStringLiteral("query");
    case AgentVerbClass::exec:
        return QStringLiteral("exec");
    case AgentVerbClass::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

AgentVerbClass agentVerbClassFromStored(const QString& text) {
    // A class left out of this list would still be written correctly but would read back as other.
    for (const AgentVerbClass c : {AgentVerbClass::read, AgentVerbClass::write, AgentVerbClass::delete_,
                                   AgentVerbClass::query, AgentVerbClass::exec, AgentVerbClass::other})
        if (storedForm(c) == text) return c;
    return AgentVerbClass::other;
}

AgentVerbClass agentVerbClass(const QString& verb) {
    // Filled during the first call and only read afterwards, so later callers need no lock.
    static const QHash<QString, AgentVerbClass> table = [] {
        QHash<QString, AgentVerbClass> t;
        for (const VerbCatalogue::Entry& entry : VerbCatalogue::entries) {
            AgentVerbClass c = AgentVerbClass::other;
            // The two enums are matched case by case, not by a cast, so the order of cases in
            // either one may change freely.
            switch (entry.verbClass) {
            case VerbCatalogue::VerbClass::read:
                c = AgentVerbClass::read;
                break;
            case VerbCatalogue::VerbClass::write:
                c = AgentVerbClass::write;
                break;
            case VerbCatalogue::VerbClass::delete_:
                c = AgentVerbClass::delete_;
                break;
            case VerbCatalogue::VerbClass::query:
                c = AgentVerbClass::query;
                break;
            case VerbCatalogue::VerbClass::exec:
                c = AgentVerbClass::exec;
                break;
            case VerbCatalogue::VerbClass::other:
                c = AgentVerbClass::other;
                break;
            }
            t.insert(QString::fromLatin1(entry.verb), c);
        }
        // What an approved request records: no verb, the change the person allowed.
        t.insert(QStringLiteral("grant.exec"), AgentVerbClass::write);
        // insert replaces an entry that has the same key, so the names added here win over the
        // catalogue's.
        for (const char* v : {"delete.connection", "delete.tunnel", "delete.credential", "delete.workspace",
                              "delete.secret", "delete.note"})
            t.insert(QString::fromLatin1(v), AgentVerbClass::delete_);
        return t;
    }();
    // A lookup with value adds nothing to the table when the verb is missing.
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
    // The class is worked out when the entry is made, so a later change to the table leaves
    // existing records as they are.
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
    // Texts that get here have more than 500 UTF-16 units, yet may hold fewer characters, since
    // one emoji takes two units or more.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, outcome);
    qsizetype end = 0;
    for (qsizetype count = 0; count < maximumOutcomeLength; ++count) {
        end = finder.toNextBoundary();
        // Reaching the end within 500 steps means the text fits. For 300 emoji of two units each,
        // the size is 600, but step 300 lands on 600 and the text comes back whole.
        if (end < 0 || end >= outcome.size()) return outcome;
    }
    // Here end is the boundary after character 500, with more text behind it. The ellipsis comes
    // on top of the 500, and capping the result again gives the same text.
    return outcome.left(end) + QChar(0x2026);
}

void AgentAuditEntry::registerModel(SchemaRegistry& registry) { registry.add(entityDescription()); }

QString AgentAuditEntry::transferSummary() const {
    // With 0 bytes and one file the result is the size text alone; with 0 bytes and two files it
    // starts with the file count.
    if (bytes() < 1 && fileCount() < 1) return QString();
    const QString size = formatByteCount(bytes());
    if (fileCount() >= 2) return QString::number(fileCount()) + QStringLiteral(" files \u00B7 ") + size;
    return size;
}

#include "moc_AgentAuditEntry.cpp"
