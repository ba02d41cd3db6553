#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <optional>

class PersistentModel;

// What a stored property holds. Optional kinds keep a null QVariant for "none".
enum class AttributeType { uuid, text, optionalText, boolean, integer, date, optionalBytes };

// What deleting an object does to the objects on the other side of one of its relationships.
// A side that declares no rule unlinks them, like nullify.
enum class DeleteRule { none, nullify, cascade };

struct PropertyDescription {
    enum class Kind { attribute, toOne, toMany };

    QString name;
    Kind kind = Kind::attribute;

    // Attributes.
    AttributeType type = AttributeType::text;
    std::function<QVariant()> makeDefault;  // for every new object, and a restored one whose row leaves it unset

    // Relationships: the entity at the other end, the relationship there that mirrors this one,
    // and the rule this side declares.
    QString destination;
    QString inverse;
    DeleteRule rule = DeleteRule::none;

    bool isAttribute() const { return kind == Kind::attribute; }
    bool isRelationship() const { return kind != Kind::attribute; }
    bool isToMany() const { return kind == Kind::toMany; }
    // A constant default can be written into the table itself; generated ones (a new UUID, the
    // current time) cannot.
    std::optional<QVariant> constantDefault() const;

    static PropertyDescription uuid(const QString& name);  // default: a new random UUID
    static PropertyDescription text(const QString& name, const QString& defaultValue = QString());
    static PropertyDescription optionalText(const QString& name);
    static PropertyDescription boolean(const QString& name, bool defaultValue);
    static PropertyDescription integer(const QString& name, qint64 defaultValue);
    static PropertyDescription date(const QString& name);  // default: the current time
    static PropertyDescription optionalBytes(const QString& name);
    static PropertyDescription toOne(const QString& name, const QString& destination, const QString& inverse,
                                     DeleteRule rule = DeleteRule::none);
    static PropertyDescription toMany(const QString& name, const QString& destination, const QString& inverse,
                                      DeleteRule rule = DeleteRule::none);

private:
    bool constant_ = true;
};

// One persistent class: its stored properties in schema order, and how the store makes an
// object of it with every default applied (the restoration initialiser). Each property has a
// "<name>Changed()" signal on the class, which the store emits when the value changes.
class EntityDescription {
public:
    using Factory = std::function<PersistentModel*()>;

    EntityDescription(QString name, const QMetaObject* metaObject, QList<PropertyDescription> properties,
                      Factory factory);

    const QString& name() const { return name_; }
    const QMetaObject* metaObject() const { return metaObject_; }
    const QList<PropertyDescription>& properties() const { return properties_; }
    const PropertyDescription& property(int index) const { return properties_.at(index); }
    int indexOf(const QString& propertyName) const;  // -1 when there is none
    PersistentModel* make() const { return factory_(); }
    // The index of the property's change signal on the class; -1 when the class has none.
    int notifySignal(int index) const { return notifySignals_.value(index, -1); }
    // Where a relationship's objects are kept among the entity's relationships; -1 for an attribute.
    int relationSlot(int index) const { return relationSlots_.value(index, -1); }
    int relationshipCount() const { return relationshipCount_; }

private:
    QString name_;
    const QMetaObject* metaObject_;
    QList<PropertyDescription> properties_;
    Factory factory_;
    QList<int> notifySignals_;
    QList<int> relationSlots_;
    int relationshipCount_ = 0;
};

// A versioned list of entities. The entities are owned by their classes (one static
// description each) and outlive every schema.
class Schema {
public:
    Schema() = default;
    Schema(QString name, QVersionNumber version, QList<const EntityDescription*> entities);

    const QString& name() const { return name_; }
    const QVersionNumber& version() const { return version_; }
    const QList<const EntityDescription*>& entities() const { return entities_; }
    const EntityDescription* entity(const QString& name) const;
    int indexOf(const QString& entityName) const;
    bool isEmpty() const { return entities_.isEmpty(); }

    // Every relationship names an entity of the schema and an inverse there that points back
    // with the matching kind; empty when the schema is sound, else what is wrong.
    QString validate() const;

private:
    QString name_;
    QVersionNumber version_;
    QList<const EntityDescription*> entities_;
};

// Where each area puts its entity descriptions at start-up. The store layer never includes a
// model: the areas register theirs, and whoever opens the store asks for the schema in the
// order it names.
class SchemaRegistry {
public:
    // The process-wide registry the application fills at start-up.
    static SchemaRegistry& shared();

    // Adds (or replaces) the description under its name.
    void add(const EntityDescription& entity);
    bool contains(const QString& entityName) const;
    QStringList names() const;

    // The schema of the named entities in that order; none (with the missing names in error)
    // when one is not registered or the relationships do not fit together.
    std::optional<Schema> schema(const QString& name, const QVersionNumber& version, const QStringList& order,
                                 QString* error = nullptr) const;

private:
    QList<const EntityDescription*> entities_;
};
