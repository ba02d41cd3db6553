#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/IconCustomizable.h"
#include "library/records/LibraryEnums.h"
#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Credential;
class SSHTunnel;
class Tag;
class Workspace;

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_CONNECTION_PROPERTIES(X)                                                                                 \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(detail, text)                                                                                                    \
    X(kindRaw, text, "postgres")                                                                                       \
    X(isFavorite, boolean, false)                                                                                      \
    X(lastUsed, text)                                                                                                  \
    X(createdAt, date)                                                                                                 \
    X(workspace, toOne, "Workspace", "connections", DeleteRule::none)                                                  \
    X(credential, toOne, "Credential", "connections", DeleteRule::none)                                                \
    X(tunnel, toOne, "SSHTunnel", "connections", DeleteRule::none)                                                     \
    X(tags, toMany, "Tag", "connections", DeleteRule::none)                                                            \
    X(iconSymbol, text)                                                                                                \
    X(iconColorIndex, integer, -1)                                                                                     \
    X(iconColorHex, text)                                                                                              \
    X(iconImageData, optionalBytes)                                                                                    \
    X(fieldsJSON, text, "{}")                                                                                          \
    X(accessModeRaw, text, "readWrite")

// One saved target of any connection kind, with its per-kind settings, icon, access mode and
// links to a workspace, a credential, a jump host and tags.
class Connection : public PersistentModel, public IconCustomizable {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new connection with every other property at its default (no jump host, no tags, no
    // icon choice, fields "{}", access mode readWrite); the caller inserts it.
    Connection(const QUuid& id, const QString& name, const QString& detail, ConnectionKind kind, bool isFavorite,
               const QString& lastUsed, Workspace* workspace, Credential* credential);

    // In memory only: never stored and never a change to save. "idle" and "" on every creation
    // and restore; the code that opens the connection in a tab moves them on. A change emits
    // statusChanged, so rows and the footer follow.
    QString statusRaw() const { return statusRaw_; }
    void setStatusRaw(const QString& value);
    QString statusDetail() const { return statusDetail_; }
    void setStatusDetail(const QString& value);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    QString detail() const { return textValue(P_detail); }
    void setDetail(const QString& value) { setTextValue(P_detail, value); }
    QString kindRaw() const { return textValue(P_kindRaw); }
    void setKindRaw(const QString& value) { setTextValue(P_kindRaw, value); }
    bool isFavorite() const { return boolValue(P_isFavorite); }
    void setIsFavorite(bool value) { setValue(P_isFavorite, value); }
    QString lastUsed() const { return textValue(P_lastUsed); }
    void setLastUsed(const QString& value) { setTextValue(P_lastUsed, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    Workspace* workspace() const;
    void setWorkspace(Workspace* value);
    Credential* credential() const;
    void setCredential(Credential* value);
    SSHTunnel* tunnel() const;
    void setTunnel(SSHTunnel* value);
    QList<Tag*> tags() const;
    void setTags(const QList<Tag*>& value);
    void addToTags(Tag* value);
    void removeFromTags(Tag* value);
    QString iconSymbol() const { return textValue(P_iconSymbol); }
    void setIconSymbol(const QString& value) { setTextValue(P_iconSymbol, value); }
    qint64 iconColorIndex() const { return integerValue(P_iconColorIndex); }
    void setIconColorIndex(qint64 value) { setValue(P_iconColorIndex, value); }
    QString iconColorHex() const { return textValue(P_iconColorHex); }
    void setIconColorHex(const QString& value) { setTextValue(P_iconColorHex, value); }
    std::optional<QByteArray> iconImageData() const override { return optionalBytesValue(P_iconImageData); }
    void setIconImageData(const std::optional<QByteArray>& value) { setOptionalBytes(P_iconImageData, value); }
    QString fieldsJSON() const { return textValue(P_fieldsJSON); }
    void setFieldsJSON(const QString& value) { setTextValue(P_fieldsJSON, value); }
    QString accessModeRaw() const { return textValue(P_accessModeRaw); }
    void setAccessModeRaw(const QString& value) { setTextValue(P_accessModeRaw, value); }

    // A kind text that names no kind reads as postgres.
    ConnectionKind kind() const;
    // An access text that names no mode reads as readOnly, so a damaged record never widens
    // what automation may do; such a text is logged once per object.
    ConnectionAccessMode accessMode() const;
    void setAccessMode(ConnectionAccessMode mode);
    ConnectionStatus status() const;
    QString statusText() const;
    QString displayName() const;
    // The typed view of fieldsJSON; setting keeps the previous text when the value cannot be
    // encoded.
    ConnectionFields fields() const;
    void setFields(const ConnectionFields& fields);

    QString iconSymbolName() const override;
    QColor iconColor() const override;

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void detailChanged();
    void kindRawChanged();
    void isFavoriteChanged();
    void lastUsedChanged();
    void createdAtChanged();
    void workspaceChanged();
    void credentialChanged();
    void tunnelChanged();
    void tagsChanged();
    void iconSymbolChanged();
    void iconColorIndexChanged();
    void iconColorHexChanged();
    void iconImageDataChanged();
    void fieldsJSONChanged();
    void accessModeRawChanged();
    // statusRaw or statusDetail changed (not stored).
    void statusChanged();

private:
    enum Property : int { ORVEL_CONNECTION_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit Connection(Restore);
    QString statusRaw_ = QStringLiteral("idle");
    QString statusDetail_ = QStringLiteral("");
    mutable bool accessModeLogged_ = false;
};

// Every connection's status change in one place, for views that follow the status of
// thousands of connections: one watch there instead of one on each connection. On the thread
// of the records, like their own signal.
class ConnectionStatusFeed : public QObject {
    Q_OBJECT
public:
    static ConnectionStatusFeed& shared();

Q_SIGNALS:
    // After the connection's own statusChanged.
    void statusChanged(Connection* connection);

private:
    ConnectionStatusFeed() = default;
};
