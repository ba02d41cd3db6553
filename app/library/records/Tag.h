#pragma once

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

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_TAG_PROPERTIES(X)                                                                                        \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(colorIndex, integer, 0)                                                                                          \
    X(colorHex, text)                                                                                                  \
    X(createdAt, date)                                                                                                 \
    X(connections, toMany, "Connection", "tags", DeleteRule::nullify)                                                  \
    X(workspaces, toMany, "Workspace", "tags", DeleteRule::nullify)

// A coloured label put on connections and workspaces.
class Tag : public PersistentModel {
    Q_OBJECT

public:
    static const EntityDescription& entityDescription();

    // A new tag with a new id; the caller inserts it.
    Tag(const QString& name, qint64 colorIndex);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    qint64 colorIndex() const { return integerValue(P_colorIndex); }
    void setColorIndex(qint64 value) { setValue(P_colorIndex, value); }
    QString colorHex() const { return textValue(P_colorHex); }
    void setColorHex(const QString& value) { setTextValue(P_colorHex, value); }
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

    // colorHex when it reads as a colour, else the palette colour of the index.
    QColor color() const;
    // Whether the connection carries the tag itself or through its workspace (by id).
    bool appliesTo(const Connection* connection) const;

Q_SIGNALS:
    void idChanged();
    void nameChanged();
    void colorIndexChanged();
    void colorHexChanged();
    void createdAtChanged();
    void connectionsChanged();
    void workspacesChanged();

private:
    enum Property : int { ORVEL_TAG_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    struct Restore {};
    explicit Tag(Restore);
};
