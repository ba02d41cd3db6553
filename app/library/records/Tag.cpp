/*
 * Implements a coloured label linked to both connections and workspaces. The scalar values sit in
 * the base's property storage, and the two link lists go through its to-many helpers, converting
 * between typed lists and PersistentModel lists. On top of that, the code resolves the colour to
 * show and decides whether the tag reaches a connection directly or through its workspace.
 */
#include "library/records/Tag.h"

#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"

const EntityDescription& Tag::entityDescription() {
    static const EntityDescription description(QStringLiteral("Tag"), &Tag::staticMetaObject,
                                               {ORVEL_TAG_PROPERTIES(ORVEL_PROPERTY_DESCRIPTION)},
                                               [] { return new Tag(Restore{}); });
    return description;
}

// Used by the factory in the entity description; it assigns no id, name or creation time.
Tag::Tag(Restore) : PersistentModel(entityDescription()) {}

Tag::Tag(const QString& name, qint64 colorIndex) : PersistentModel(entityDescription()) {
    setId(QUuid::createUuid());
    setName(name);
    setColorIndex(colorIndex);
    setCreatedAt(QDateTime::currentDateTimeUtc());
}

QColor Tag::color() const {
    // Text that colorFromHex cannot read is not an error: control falls through to the palette,
    // just as for an empty colorHex.
    if (!colorHex().isEmpty())
        if (const auto c = colorFromHex(colorHex())) return *c;
    return workspacePaletteColor(colorIndex());
}

// A null connection gives false, and a connection without a workspace is judged by its own tags
// alone.
bool Tag::appliesTo(const Connection* connection) const {
    if (!connection) return false;
    // Matching by id rather than by pointer means that two Tag objects with the same id count as
    // one tag.
    const QUuid mine = id();
    for (const Tag* tag : connection->tags())
        if (tag->id() == mine) return true;
    if (const Workspace* workspace = connection->workspace())
        for (const Tag* tag : workspace->tags())
            if (tag->id() == mine) return true;
    return false;
}

QList<Connection*> Tag::connections() const { return toManyAs<Connection>(P_connections); }

void Tag::setConnections(const QList<Connection*>& value) {
    setToMany(P_connections, QList<PersistentModel*>(value.begin(), value.end()));
}

void Tag::addToConnections(Connection* value) { addToMany(P_connections, value); }

void Tag::removeFromConnections(Connection* value) { removeFromMany(P_connections, value); }

QList<Workspace*> Tag::workspaces() const { return toManyAs<Workspace>(P_workspaces); }

void Tag::setWorkspaces(const QList<Workspace*>& value) {
    setToMany(P_workspaces, QList<PersistentModel*>(value.begin(), value.end()));
}

void Tag::addToWorkspaces(Workspace* value) { addToMany(P_workspaces, value); }

void Tag::removeFromWorkspaces(Workspace* value) { removeFromMany(P_workspaces, value); }

#include "moc_Tag.cpp"
