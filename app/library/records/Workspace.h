/*
 * Declares the stored record that groups connections and holds their shared notes, secrets, tags
 * and credentials. One property list drives the schema: it expands once into the property indexes
 * here and once into the entity description, while accessors and change signals are written by
 * hand and must be kept in line with it. Accessors go through PersistentModel by index, and the
 * class also serves as an IconCustomizable for its symbol, image and colour. New objects come from
 * the public constructor, and the description's factory uses a private one.
 */
#pragma once

#include "library/records/IconCustomizable.h"
#include "library/store/PersistentModel.h"
#include "library/store/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// Forward declarations are enough because the header only handles pointers to these types; the
// inline code never looks inside them.
class Connection;
class Credential;
class Tag;
class WorkspaceNote;
class WorkspaceSecret;

// The fixed identifier every default workspace is created with.
const QUuid& defaultWorkspaceID();

// Stored properties, in schema order: the property indexes and the entity description both
// come from this list.
#define ORVEL_WORKSPACE_PROPERTIES(X)                                                                                  \
    X(id, uuid)                                                                                                        \
    X(name, text)                                                                                                      \
    X(isDefault, boolean, false)                                                                                       \
    X(colorIndex, integer, 0)                                                                                          \
    X(colorHex, text)                                                                                                  \
    X(iconSymbol, text)                                                                                                \
    X(iconImageData, optionalBytes)                                                                                    \
    X(createdAt, date)                                                                                                 \
    X(rootFolderPath, optionalText)                                                                                    \
    X(notesFolderPath, optionalText)                                                                                   \
    X(connections, toMany, "Connection", "workspace", DeleteRule::nullify)                                             \
    X(secrets, toMany, "WorkspaceSecret", "workspace", DeleteRule::cascade)                                            \
    X(notes, toMany, "WorkspaceNote", "workspace", DeleteRule::cascade)                                                \
    X(tags, toMany, "Tag", "workspaces", DeleteRule::none)                                                             \
    X(credentials, toMany, "Credential", "workspaces", DeleteRule::none)

// A named, coloured group of connections with its own notes, secrets, tags and credentials.
class Workspace : public PersistentModel, public IconCustomizable {
    Q_OBJECT

public:
    // Built on first use and shared by all workspaces; each constructor passes it to the base.
    static const EntityDescription& entityDescription();

    // How one credential is used in one workspace. Its identifier is its credential's id.
    struct CredentialUse {
        // Set in each entry that credentialUses returns; null only in a default-constructed value.
        Credential* credential = nullptr;
        // The workspace's connections that sign in with it, in the library order by name.
        QList<Connection*> connections;
        // Whether the credential is in the workspace's credentials list.
        bool isAdded = false;
        // Read from the credential on each call, so it is not a copy that could differ from it.
        QUuid id() const;
    };

    // A new workspace with every other property at its default; the caller inserts it.
    Workspace(const QUuid& id, const QString& name, bool isDefault, qint64 colorIndex);

    // Stored properties, in schema order.
    QUuid id() const { return uuidValue(P_id); }
    // Nothing here checks that the id is unique or non-null.
    void setId(const QUuid& value) { setValue(P_id, QVariant::fromValue(value)); }
    QString name() const { return textValue(P_name); }
    void setName(const QString& value) { setTextValue(P_name, value); }
    // Also affects the icon: iconSymbolName passes it along with the stored symbol.
    bool isDefault() const { return boolValue(P_isDefault); }
    void setIsDefault(bool value) { setValue(P_isDefault, value); }
    // Handed to workspaceIconColor together with colorHex, so a change to either can alter the
    // icon colour.
    qint64 colorIndex() const { return integerValue(P_colorIndex); }
    void setColorIndex(qint64 value) { setValue(P_colorIndex, value); }
    QString colorHex() const { return textValue(P_colorHex); }
    void setColorHex(const QString& value) { setTextValue(P_colorHex, value); }
    QString iconSymbol() const { return textValue(P_iconSymbol); }
    void setIconSymbol(const QString& value) { setTextValue(P_iconSymbol, value); }
    // An empty optional means that no image is set, which the type keeps apart from an image of
    // zero bytes.
    std::optional<QByteArray> iconImageData() const override { return optionalBytesValue(P_iconImageData); }
    void setIconImageData(const std::optional<QByteArray>& value) { setOptionalBytes(P_iconImageData, value); }
    QDateTime createdAt() const { return dateValue(P_createdAt); }
    // Converted to UTC before storing, so a time of 10:00 at UTC+2 is stored as 08:00 UTC and
    // values from different zones share one form.
    void setCreatedAt(const QDateTime& value) { setValue(P_createdAt, value.toUTC()); }
    // Both folder paths are optional, so callers must handle a missing value and not just an empty
    // string.
    std::optional<QString> rootFolderPath() const { return optionalTextValue(P_rootFolderPath); }
    void setRootFolderPath(const std::optional<QString>& value) { setOptionalText(P_rootFolderPath, value); }
    std::optional<QString> notesFolderPath() const { return optionalTextValue(P_notesFolderPath); }
    void setNotesFolderPath(const std::optional<QString>& value) { setOptionalText(P_notesFolderPath, value); }
    // The other side is the connection's single workspace, and the property list gives this link
    // the nullify rule, not the cascade rule of secrets and notes.
    QList<Connection*> connections() const;
    void setConnections(const QList<Connection*>& value);
    void addToConnections(Connection* value);
    void removeFromConnections(Connection* value);
    // Secrets are declared with the cascade delete rule, so they are treated as belonging to the
    // workspace and not as shared records.
    QList<WorkspaceSecret*> secrets() const;
    void setSecrets(const QList<WorkspaceSecret*>& value);
    void addToSecrets(WorkspaceSecret* value);
    void removeFromSecrets(WorkspaceSecret* value);
    // Declared like secrets: the inverse is the note's workspace, with the cascade rule.
    QList<WorkspaceNote*> notes() const;
    void setNotes(const QList<WorkspaceNote*>& value);
    void addToNotes(WorkspaceNote* value);
    void removeFromNotes(WorkspaceNote* value);
    // Many-to-many: a tag lists its workspaces in turn. The rule on this side is none, while Tag
    // declares nullify for the same link. Tag::appliesTo reads this list, so a tag added here also
    // reaches the connections of the workspace.
    QList<Tag*> tags() const;
    void setTags(const QList<Tag*>& value);
    void addToTags(Tag* value);
    void removeFromTags(Tag* value);
    // Holds only credentials added explicitly. One that is merely used by a connection is absent
    // here but does appear in credentialUses, with isAdded false.
    QList<Credential*> credentials() const;
    void setCredentials(const QList<Credential*>& value);
    void addToCredentials(Credential* value);
    void removeFromCredentials(Credential* value);

    // Derived from the symbol text and the default flag, so it can differ from what iconSymbol
    // returns.
    QString iconSymbolName() const override;
    QColor iconColor() const override;

    // The secrets in the library order by name.
    QList<WorkspaceSecret*> sortedSecrets() const;
    // Every credential the workspace added or its connections use, once each, by label.
    QList<CredentialUse> credentialUses() const;

Q_SIGNALS:
    // One signal for each stored property, named after it with "Changed" added; a new property in
    // the list needs its signal and accessors added here as well.
    void idChanged();
    void nameChanged();
    void isDefaultChanged();
    void colorIndexChanged();
    void colorHexChanged();
    void iconSymbolChanged();
    void iconImageDataChanged();
    void createdAtChanged();
    void rootFolderPathChanged();
    void notesFolderPathChanged();
    void connectionsChanged();
    void secretsChanged();
    void notesChanged();
    void tagsChanged();
    void credentialsChanged();

private:
    // Produces the P_ names that the accessors pass to the base, so an accessor for a property
    // missing from the list does not compile.
    enum Property : int { ORVEL_WORKSPACE_PROPERTIES(ORVEL_PROPERTY_INDEX) };
    // An empty type whose only job is to select the constructor below. Being private, it keeps
    // that constructor for the class's own code, including the factory lambda inside
    // entityDescription.
    struct Restore {};
    // Skips the setters that the public constructor runs, so a restored object does not receive a
    // fresh creation time.
    explicit Workspace(Restore);
};
