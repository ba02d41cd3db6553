/*
 * Turns property lists into descriptions the store can work from, and checks that they fit
 * together. The static makers fill in single properties, and an EntityDescription resolves each of
 * them to a change signal and a relationship slot. Entities are added to the registry first;
 * schema() then picks the requested ones in the caller's order and validates their relationships.
 * Schema and registry hold plain pointers, so a description must outlive both.
 */
#include "library/store/EntityDescription.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QUuid>

std::optional<QVariant> PropertyDescription::constantDefault() const {
    // An optional attribute passes this test and gives a present result holding a null QVariant.
    // Callers have to check both levels, as the table definition in ModelContainer does before it
    // writes a DEFAULT clause.
    if (!isAttribute() || !constant_ || !makeDefault) return std::nullopt;
    return makeDefault();
}

PropertyDescription PropertyDescription::uuid(const QString& name) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::uuid;
    p.makeDefault = [] { return QVariant::fromValue(QUuid::createUuid()); };
    // Were this constant, a column added to an existing table would get one generated UUID as its
    // DEFAULT, and all the old rows would share it.
    p.constant_ = false;
    return p;
}

PropertyDescription PropertyDescription::text(const QString& name, const QString& defaultValue) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::text;
    // A default of "" must read as an empty text, never as a null one.
    const QString value = defaultValue.isNull() ? QStringLiteral("") : defaultValue;
    // Captured by value, since the function runs whenever an object needs its default, long after
    // the arguments are gone.
    p.makeDefault = [value] { return QVariant(value); };
    return p;
}

PropertyDescription PropertyDescription::optionalText(const QString& name) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::optionalText;
    p.makeDefault = [] { return QVariant(); };
    return p;
}

PropertyDescription PropertyDescription::boolean(const QString& name, bool defaultValue) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::boolean;
    p.makeDefault = [defaultValue] { return QVariant(defaultValue); };
    return p;
}

PropertyDescription PropertyDescription::integer(const QString& name, qint64 defaultValue) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::integer;
    p.makeDefault = [defaultValue] { return QVariant(defaultValue); };
    return p;
}

PropertyDescription PropertyDescription::date(const QString& name) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::date;
    p.makeDefault = [] { return QVariant(QDateTime::currentDateTimeUtc()); };
    // As with uuid(), the value has to be made per object; a constant would freeze the moment the
    // table was defined into its DEFAULT clause.
    p.constant_ = false;
    return p;
}

PropertyDescription PropertyDescription::optionalBytes(const QString& name) {
    PropertyDescription p;
    p.name = name;
    p.type = AttributeType::optionalBytes;
    p.makeDefault = [] { return QVariant(); };
    return p;
}

PropertyDescription PropertyDescription::toOne(const QString& name, const QString& destination, const QString& inverse,
                                               DeleteRule rule) {
    // type and makeDefault keep their initial values, which mean nothing for a relationship:
    // constantDefault() stops at isAttribute() before it looks at them.
    PropertyDescription p;
    p.name = name;
    p.kind = Kind::toOne;
    p.destination = destination;
    p.inverse = inverse;
    p.rule = rule;
    return p;
}

PropertyDescription PropertyDescription::toMany(const QString& name, const QString& destination, const QString& inverse,
                                                DeleteRule rule) {
    PropertyDescription p = toOne(name, destination, inverse, rule);
    p.kind = Kind::toMany;
    return p;
}

EntityDescription::EntityDescription(QString name, const QMetaObject* metaObject, QList<PropertyDescription> properties,
                                     Factory factory)
    : name_(std::move(name)),
      metaObject_(metaObject),
      properties_(std::move(properties)),
      factory_(std::move(factory)) {
    // Reads the members, because the parameters have been moved from. Both lists gain one entry
    // per property in the same order, so one property index serves them and properties_ alike.
    for (const PropertyDescription& p : properties_) {
        // The property "title" needs the signal "titleChanged()"; a signal with parameters has
        // another signature and is not found.
        const QByteArray signature = p.name.toUtf8() + "Changed()";
        const int index = metaObject_ ? metaObject_->indexOfSignal(signature.constData()) : -1;
        // Where Qt's assertions are compiled out, a missing signal is recorded as -1 instead of
        // stopping the program.
        Q_ASSERT_X(index >= 0, "EntityDescription", qPrintable(name_ + QLatin1Char('.') + p.name + " has no signal"));
        notifySignals_.append(index);
        // Only relationships use up a slot: the five attributes of WorkspaceNote get -1, its
        // workspace gets 0, and relationshipCount_ ends at 1.
        relationSlots_.append(p.isRelationship() ? relationshipCount_++ : -1);
    }
}

int EntityDescription::indexOf(const QString& propertyName) const {
    for (int i = 0; i < properties_.size(); ++i)
        if (properties_[i].name == propertyName) return i;
    return -1;
}

// Takes the list unchecked; validate() is a separate call, which SchemaRegistry::schema() makes
// before it hands a schema out.
Schema::Schema(QString name, QVersionNumber version, QList<const EntityDescription*> entities)
    : name_(std::move(name)), version_(std::move(version)), entities_(std::move(entities)) {}

const EntityDescription* Schema::entity(const QString& name) const {
    for (const EntityDescription* e : entities_)
        if (e->name() == name) return e;
    return nullptr;
}

int Schema::indexOf(const QString& entityName) const {
    for (int i = 0; i < entities_.size(); ++i)
        if (entities_[i]->name() == entityName) return i;
    return -1;
}

QString Schema::validate() const {
    for (const EntityDescription* e : entities_) {
        for (const PropertyDescription& p : e->properties()) {
            if (!p.isRelationship()) continue;
            const QString where = e->name() + QLatin1Char('.') + p.name;
            const EntityDescription* destination = entity(p.destination);
            if (!destination) return where + QStringLiteral(" names no entity of the schema");
            const int inverse = destination->indexOf(p.inverse);
            if (inverse < 0) return where + QStringLiteral(" has no inverse");
            const PropertyDescription& back = destination->property(inverse);
            // WorkspaceNote.workspace names "Workspace" and "notes", so Workspace.notes must be a
            // relationship naming "WorkspaceNote" and "workspace". The first mismatch ends the
            // check.
            if (!back.isRelationship() || back.destination != e->name() || back.inverse != p.name)
                return where + QStringLiteral(" and its inverse do not point at each other");
        }
    }
    return QString();
}

SchemaRegistry& SchemaRegistry::shared() {
    // Made on the first call, so code that registers during static initialisation already finds it
    // constructed.
    static SchemaRegistry registry;
    return registry;
}

void SchemaRegistry::add(const EntityDescription& entity) {
    for (auto& e : entities_) {
        if (e->name() == entity.name()) {
            // Replacing in place keeps one entry per name and leaves its position in names()
            // unchanged.
            e = &entity;
            return;
        }
    }
    entities_.append(&entity);
}

bool SchemaRegistry::contains(const QString& entityName) const { return names().contains(entityName); }

QStringList SchemaRegistry::names() const {
    QStringList out;
    for (const EntityDescription* e : entities_) out.append(e->name());
    return out;
}

std::optional<Schema> SchemaRegistry::schema(const QString& name, const QVersionNumber& version,
                                             const QStringList& order, QString* error) const {
    QList<const EntityDescription*> entities;
    QStringList missing;
    for (const QString& entityName : order) {
        const EntityDescription* found = nullptr;
        // The loop can run on after a match, since add() keeps the names unique.
        for (const EntityDescription* e : entities_)
            if (e->name() == entityName) found = e;
        if (found)
            entities.append(found);
        else
            missing.append(entityName);
    }
    // Reported after the whole order has been looked up, so one call names all the missing
    // entities.
    if (!missing.isEmpty()) {
        if (error) *error = QStringLiteral("models not registered: ") + missing.join(QStringLiteral(", "));
        return std::nullopt;
    }
    // An empty order gets through and yields an empty schema, which ModelContainer refuses when a
    // store is opened.
    Schema schema(name, version, entities);
    const QString problem = schema.validate();
    if (!problem.isEmpty()) {
        if (error) *error = problem;
        return std::nullopt;
    }
    return schema;
}
