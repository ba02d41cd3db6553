/*
 * Implements the workspace record: its entity description, its constructors, its icon and the
 * typed access to its five link lists. Those lists are all read and written through the base's
 * to-many helpers, which work on PersistentModel pointers. The two derived views, sorted secrets
 * and credential uses, are rebuilt on each call from the current lists, so they hold no state that
 * could go stale.
 */
#include "library/records/Workspace.h"

#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibraryOrder.h"
#include "library/LibraryRules.h"
#include "library/records/Tag.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include <QHash>

const EntityDescription& Workspace::entityDescription() {
    static const EntityDescription description(QStringLiteral("Workspace"), &Workspace::staticMetaObject,
                                               {ORVEL_WORKSPACE_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new Workspace(Restore{}); });
    return description;
}

// The factory in the entity description creates objects through this, with no id, name or creation
// time assigned.
Workspace::Workspace(Restore) : PersistentModel(entityDescription()) {}

// Parsed once, on first call; the returned reference stays valid until static objects are
// destroyed at exit.
const QUuid& defaultWorkspaceID() {
    static const QUuid id(QStringLiteral("D0000000-0000-4000-A000-000000000001"));
    return id;
}

// The id comes from the caller and is not generated here, which lets a default workspace take the
// fixed identifier.
Workspace::Workspace(const QUuid& id, const QString& name, bool isDefault, qint64 colorIndex)
    : PersistentModel(entityDescription()) {
    setId(id);
    setName(name);
    setIsDefault(isDefault);
    setColorIndex(colorIndex);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}

// A use without a credential has the null id.
QUuid Workspace::CredentialUse::id() const { return credential ? credential->id() : QUuid(); }

QString Workspace::iconSymbolName() const { return workspaceIconSymbolName(iconSymbol(), isDefault()); }

QColor Workspace::iconColor() const { return workspaceIconColor(colorHex(), colorIndex()); }

// Sorts a local list, leaving the stored order of the secrets as it was.
QList<WorkspaceSecret*> Workspace::sortedSecrets() const {
    QList<WorkspaceSecret*> list = secrets();
    LibraryOrder::sort(list, [](const WorkspaceSecret* s) { return s->name(); });
    return list;
}

// Works in three passes: added credentials, then those reached through connections, then sorting.
// With A added, connection c1 using B and c2 using A, the result holds A with c2, marked as added,
// and B with c1, not marked.
QList<Workspace::CredentialUse> Workspace::credentialUses() const {
    QList<CredentialUse> uses;
    // Maps a credential id to a position in uses. Positions stay right while the list grows,
    // whereas pointers to elements could dangle after an append.
    QHash<QUuid, qsizetype> byId;
    for (Credential* credential : credentials()) {
        const auto found = byId.constFind(credential->id());
        if (found != byId.cend()) {
            // A repeated id replaces the earlier entry in place, so the last credential wins; no
            // connection is lost, as none has been collected yet.
            uses[*found] = CredentialUse{credential, {}, true};
        } else {
            byId.insert(credential->id(), uses.size());
            uses.append(CredentialUse{credential, {}, true});
        }
    }
    for (Connection* connection : connections()) {
        Credential* credential = connection->credential();
        // Connections without a credential contribute nothing.
        if (!credential) continue;
        auto found = byId.constFind(credential->id());
        if (found == byId.cend()) {
            // The size taken before the append is the index the new entry will get, so the insert
            // has to come first. The iterator is reassigned because it still points at the end.
            found = byId.insert(credential->id(), uses.size());
            uses.append(CredentialUse{credential, {}, false});
        }
        // When the id was already known, the entry keeps the Credential object it was created
        // with.
        uses[*found].connections.append(connection);
    }
    for (CredentialUse& use : uses) LibraryOrder::sort(use.connections, [](const Connection* c) { return c->name(); });
    // Must come after the collecting loops: sorting moves the entries, and the positions in byId
    // no longer match.
    LibraryOrder::sort(uses, [](const CredentialUse& u) { return u.credential->label(); });
    return uses;
}

QList<Connection*> Workspace::connections() const { return toManyAs<Connection>(P_connections); }

// The list is copied into base class pointers because the to-many helper is not typed; the other
// list setters below do the same.
void Workspace::setConnections(const QList<Connection*>& value) {
    setToMany(P_connections, QList<PersistentModel*>(value.begin(), value.end()));
}

void Workspace::addToConnections(Connection* value) { addToMany(P_connections, value); }

void Workspace::removeFromConnections(Connection* value) { removeFromMany(P_connections, value); }

QList<WorkspaceSecret*> Workspace::secrets() const { return toManyAs<WorkspaceSecret>(P_secrets); }

void Workspace::setSecrets(const QList<WorkspaceSecret*>& value) {
    setToMany(P_secrets, QList<PersistentModel*>(value.begin(), value.end()));
}

void Workspace::addToSecrets(WorkspaceSecret* value) { addToMany(P_secrets, value); }

void Workspace::removeFromSecrets(WorkspaceSecret* value) { removeFromMany(P_secrets, value); }

QList<WorkspaceNote*> Workspace::notes() const { return toManyAs<WorkspaceNote>(P_notes); }

void Workspace::setNotes(const QList<WorkspaceNote*>& value) {
    setToMany(P_notes, QList<PersistentModel*>(value.begin(), value.end()));
}

void Workspace::addToNotes(WorkspaceNote* value) { addToMany(P_notes, value); }

void Workspace::removeFromNotes(WorkspaceNote* value) { removeFromMany(P_notes, value); }

QList<Tag*> Workspace::tags() const { return toManyAs<Tag>(P_tags); }

void Workspace::setTags(const QList<Tag*>& value) {
    setToMany(P_tags, QList<PersistentModel*>(value.begin(), value.end()));
}

void Workspace::addToTags(Tag* value) { addToMany(P_tags, value); }

void Workspace::removeFromTags(Tag* value) { removeFromMany(P_tags, value); }

QList<Credential*> Workspace::credentials() const { return toManyAs<Credential>(P_credentials); }

void Workspace::setCredentials(const QList<Credential*>& value) {
    setToMany(P_credentials, QList<PersistentModel*>(value.begin(), value.end()));
}

void Workspace::addToCredentials(Credential* value) { addToMany(P_credentials, value); }

void Workspace::removeFromCredentials(Credential* value) { removeFromMany(P_credentials, value); }

#include "moc_Workspace.cpp"
