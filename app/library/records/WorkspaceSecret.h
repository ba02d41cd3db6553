#pragma once

#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Workspace;

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_WORKSPACE_SECRET_PROPERTIES(X)                                                                           \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(service, text)                                                                                                   \
    X(envVar, text)                                                                                                    \
    X(isAgentReadable, boolean, false)                                                                                 \
    X(createdAt, date)                                                                                                 \
    X(workspace, toOne, "Workspace", "secrets", DeleteRule::none)

// A named secret (an access token and the like) of one workspace. The value lives in the
// keychain under the id text, never in the store.
class WorkspaceSecret : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new secret with a new id, not readable by agents; the caller inserts it.
    WorkspaceSecret(const QString& name, const QString& service, const QString& envVar, Workspace* workspace);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    QString service() const { return textValue(P_service); }
    void setService(const QString& value) { setTextValue(P_service, value); }
    QString envVar() const { return textValue(P_envVar); }
    void setEnvVar(const QString& value) { setTextValue(P_envVar, value); }
    bool isAgentReadable() const { return boolValue(P_isAgentReadable); }
    void setIsAgentReadable(bool value) { setValue(P_isAgentReadable, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    Workspace* workspace() const;
    void setWorkspace(Workspace* value);

    // The environment-variable name suggested for the secret, such as "GITHUB_TOKEN".
    QString suggestedEnvVarName() const;

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void serviceChanged();
    void envVarChanged();
    void isAgentReadableChanged();
    void createdAtChanged();
    void workspaceChanged();

private:
    enum Property : int { ORVEL_WORKSPACE_SECRET_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit WorkspaceSecret(Restore);
};
