#pragma once

#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_SERVER_USER_PROPERTIES(X)                                                                                \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(isEnabled, boolean, true)                                                                                        \
    X(canReadSecrets, boolean, false)                                                                                  \
    X(canWriteLibrary, boolean, false)                                                                                 \
    X(createdAt, date)

// A named network client of the automation listener. Its bearer token lives in the keychain
// under the id text, never in the store.
class ServerUser : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new client with a new id; the caller inserts it.
    ServerUser(const QString& name, bool isEnabled, bool canReadSecrets, bool canWriteLibrary);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    bool isEnabled() const { return boolValue(P_isEnabled); }
    void setIsEnabled(bool value) { setValue(P_isEnabled, value); }
    bool canReadSecrets() const { return boolValue(P_canReadSecrets); }
    void setCanReadSecrets(bool value) { setValue(P_canReadSecrets, value); }
    bool canWriteLibrary() const { return boolValue(P_canWriteLibrary); }
    void setCanWriteLibrary(bool value) { setValue(P_canWriteLibrary, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void isEnabledChanged();
    void canReadSecretsChanged();
    void canWriteLibraryChanged();
    void createdAtChanged();

private:
    enum Property : int { ORVEL_SERVER_USER_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit ServerUser(Restore);
};
