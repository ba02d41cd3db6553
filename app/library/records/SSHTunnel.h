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

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_SSH_TUNNEL_PROPERTIES(X)                                                                                 \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(host, text)                                                                                                      \
    X(port, integer, 22)                                                                                               \
    X(username, text)                                                                                                  \
    X(authRaw, text, "password")                                                                                       \
    X(pinnedHostKeySHA256, text)                                                                                       \
    X(colorIndex, integer, 0)                                                                                          \
    X(createdAt, date)                                                                                                 \
    X(connections, toMany, "Connection", "tunnel", DeleteRule::nullify)

// A reusable SSH jump host that connections are reached through. Its password or key (and the
// key's passphrase) live in the keychain under the id text, never in the store.
class SSHTunnel : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new jump host with a new id and nothing pinned; the caller inserts it.
    SSHTunnel(const QString& name, const QString& host, qint64 port, const QString& username, SSHTunnelAuth auth,
              qint64 colorIndex);

    // The five colours of jump hosts, built once.
    static const QList<QColor>& palette();

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    QString host() const { return textValue(P_host); }
    void setHost(const QString& value) { setTextValue(P_host, value); }
    qint64 port() const { return integerValue(P_port); }
    void setPort(qint64 value) { setValue(P_port, value); }
    QString username() const { return textValue(P_username); }
    void setUsername(const QString& value) { setTextValue(P_username, value); }
    QString authRaw() const { return textValue(P_authRaw); }
    void setAuthRaw(const QString& value) { setTextValue(P_authRaw, value); }
    QString pinnedHostKeySHA256() const { return textValue(P_pinnedHostKeySHA256); }
    void setPinnedHostKeySHA256(const QString& value) { setTextValue(P_pinnedHostKeySHA256, value); }
    qint64 colorIndex() const { return integerValue(P_colorIndex); }
    void setColorIndex(qint64 value) { setValue(P_colorIndex, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    QList<Connection*> connections() const;
    void setConnections(const QList<Connection*>& value);
    void addToConnections(Connection* value);
    void removeFromConnections(Connection* value);

    // "user@host", with ":port" after the host unless the port is 22; nothing trimmed.
    QString displayAddress() const;
    qint64 usageCount() const;
    // The palette colour at the magnitude of colorIndex modulo 5.
    QColor color() const;

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void hostChanged();
    void portChanged();
    void usernameChanged();
    void authRawChanged();
    void pinnedHostKeySHA256Changed();
    void colorIndexChanged();
    void createdAtChanged();
    void connectionsChanged();

private:
    enum Property : int { ORVEL_SSH_TUNNEL_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit SSHTunnel(Restore);
};
