/*
 * Implements the stored credential record on top of PersistentModel: its schema description,
 * creation, display helpers and its links to connections and workspaces. Values and links are held
 * by the base class under property indexes, and the methods here add types to them. The
 * description is built once and handed to the base by both constructors.
 */
#include "library/records/Credential.h"

#include "library/records/Connection.h"
#include "library/records/Workspace.h"

const EntityDescription& Credential::entityDescription() {
    static const EntityDescription description(QStringLiteral("Credential"), &Credential::staticMetaObject,
                                               {ORVEL_CREDENTIAL_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new Credential(Restore{}); });
    return description;
}

// Sets no id or creation time, unlike the public constructor, so a record made through the
// description's factory does not get a fresh identity.
Credential::Credential(Restore) : PersistentModel(entityDescription()) {}

QColor tint(CredentialType type) {
    switch (type) {
    case CredentialType::usernamePassword:
        return QColor::fromRgbF(0.33f, 0.45f, 0.60f);
    case CredentialType::sshKey:
        return QColor::fromRgbF(0.36f, 0.37f, 0.96f);
    case CredentialType::accessKeySecret:
        return QColor::fromRgbF(0.85f, 0.51f, 0.17f);
    case CredentialType::apiToken:
        return QColor::fromRgbF(0.11f, 0.60f, 0.42f);
    }
    // A value outside the enum gets the usernamePassword colour.
    return QColor::fromRgbF(0.33f, 0.45f, 0.60f);
}

Credential::Credential(const QString& label, CredentialType type, const QString& identity, const QString& notes,
                       qint64 colorIndex)
    : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setLabel(label);
    setTypeRaw(storedForm(type));
    setIdentity(identity);
    setNotes(notes);
    setColorIndex(colorIndex);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}

// Label "Prod" with identity "deploy" reads "Prod · deploy"; without an identity it is just
// "Prod".
QString Credential::displayTitle() const {
    const QString who = identity();
    return who.isEmpty() ? label() : label() + QStringLiteral(" \u00B7 ") + who;
}

// Counts linked connections only; workspaces using the credential are not included.
qint64 Credential::usageCount() const { return toMany(P_connections).size(); }

// Compares the stored text exactly, without readCredentialType, so unrecognised text is not an SSH
// key.
bool Credential::isSSHKey() const { return typeRaw() == QLatin1String("sshKey"); }

// The leading :: is needed because the member of the same name hides the free function.
QColor Credential::tint() const { return ::tint(readCredentialType(typeRaw())); }

QList<Connection*> Credential::connections() const { return toManyAs<Connection>(P_connections); }

void Credential::setConnections(const QList<Connection*>& value) {
    // A list of Connection pointers does not convert to a list of base pointers, so it is copied
    // element by element.
    setToMany(P_connections, QList<PersistentModel*>(value.begin(), value.end()));
}

void Credential::addToConnections(Connection* value) { addToMany(P_connections, value); }

void Credential::removeFromConnections(Connection* value) { removeFromMany(P_connections, value); }

QList<Workspace*> Credential::workspaces() const { return toManyAs<Workspace>(P_workspaces); }

void Credential::setWorkspaces(const QList<Workspace*>& value) {
    setToMany(P_workspaces, QList<PersistentModel*>(value.begin(), value.end()));
}

void Credential::addToWorkspaces(Workspace* value) { addToMany(P_workspaces, value); }

void Credential::removeFromWorkspaces(Workspace* value) { removeFromMany(P_workspaces, value); }

#include "moc_Credential.cpp"
