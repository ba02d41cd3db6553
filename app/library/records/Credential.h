#pragma once

#include "library/records/LibraryEnums.h"
#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"
#include <QColor>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Connection;
class Workspace;

// The colour lists draw for a credential of the type.
QColor tint(CredentialType type);

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_CREDENTIAL_PROPERTIES(X)                                                                                 \
    X(id, uuid)                                                                                                        \
    X(label, text)                                                                                                     \
    X(typeRaw, text, "usernamePassword")                                                                               \
    X(identity, text)                                                                                                  \
    X(notes, text)                                                                                                     \
    X(colorIndex, integer, 0)                                                                                          \
    X(createdAt, date)                                                                                                 \
    X(connections, toMany, "Connection", "credential", DeleteRule::nullify)                                            \
    X(workspaces, toMany, "Workspace", "credentials", DeleteRule::nullify)

// A reusable login that connections point to. The secret itself lives in the keychain under
// the id text (and ".passphrase" for a key's passphrase), never in the store.
class Credential : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new credential with a new id; the caller inserts it.
    Credential(const QString& label, CredentialType type, const QString& identity, const QString& notes,
               qint64 colorIndex);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString label() const { return textValue(P_label); }
    void setLabel(const QString& value) { setTextValue(P_label, value); }
    QString typeRaw() const { return textValue(P_typeRaw); }
    void setTypeRaw(const QString& value) { setTextValue(P_typeRaw, value); }
    QString identity() const { return textValue(P_identity); }
    void setIdentity(const QString& value) { setTextValue(P_identity, value); }
    QString notes() const { return textValue(P_notes); }
    void setNotes(const QString& value) { setTextValue(P_notes, value); }
    qint64 colorIndex() const { return integerValue(P_colorIndex); }
    void setColorIndex(qint64 value) { setValue(P_colorIndex, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    QList<Connection*> connections() const;
    void setConnections(const QList<Connection*>& value);
    void addToConnections(Connection* value);
    void removeFromConnections(Connection* value);
    QList<Workspace*> workspaces() const;
    void setWorkspaces(const QList<Workspace*>& value);
    void addToWorkspaces(Workspace* value);
    void removeFromWorkspaces(Workspace* value);

    // label, then " · " and identity when identity is not empty.
    QString displayTitle() const;
    qint64 usageCount() const;
    // Exactly "sshKey".
    bool isSSHKey() const;
    // The tint of the stored type; an unknown type counts as usernamePassword.
    QColor tint() const;

Q_SIGNALS:
    void idChanged();
    void labelChanged();
    void typeRawChanged();
    void identityChanged();
    void notesChanged();
    void colorIndexChanged();
    void createdAtChanged();
    void connectionsChanged();
    void workspacesChanged();

private:
    enum Property : int { ORVEL_CREDENTIAL_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit Credential(Restore);
};
