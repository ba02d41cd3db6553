#pragma once

#include "library/store/EntityDescription.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUuid>
#include <QVariant>

#include <optional>

class ModelContext;

// The base of every persistent model class. It keeps the stored values in schema order, keeps
// both sides of each relationship in step, and announces each change through the class's
// "<property>Changed()" signal. Identity is the object itself: a context holds one object per
// stored row, so pointer equality is the store's identity (two objects with equal fields, or
// with one id, are still two).
//
// Belongs to the main thread, like the context that holds it.
class PersistentModel;

// The linked objects of an object's relationships, by property index: only the relationships
// keep a list (an object has many more attributes, and every stored object holds one of these).
class RelationLists {
public:
    explicit RelationLists(const EntityDescription& entity) : entity_(&entity), lists_(entity.relationshipCount()) {}

    // None for an attribute.
    const QList<PersistentModel*>& at(int index) const {
        const int slot = entity_->relationSlot(index);
        return slot >= 0 ? lists_.at(slot) : none();
    }
    // A relationship's list.
    QList<PersistentModel*>& operator[](int index) {
        Q_ASSERT(entity_->relationSlot(index) >= 0);
        return lists_[entity_->relationSlot(index)];
    }
    // The relationships' lists, in property order.
    auto begin() { return lists_.begin(); }
    auto end() { return lists_.end(); }
    auto begin() const { return lists_.begin(); }
    auto end() const { return lists_.end(); }

private:
    static const QList<PersistentModel*>& none() {
        static const QList<PersistentModel*> empty;
        return empty;
    }
    const EntityDescription* entity_;
    QList<QList<PersistentModel*>> lists_;
};

class PersistentModel : public QObject {
    Q_OBJECT

public:
    ~PersistentModel() override;

    const EntityDescription& entity() const { return *entity_; }
    // The context the object was inserted into; none while it is new and unattached.
    ModelContext* modelContext() const { return context_; }
    // The hidden row key of the stored row; 0 until the object was saved.
    qint64 rowKey() const { return rowKey_; }
    bool isInserted() const { return context_ != nullptr && rowKey_ == 0; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return dirty_; }

    // Generic access by property index (schema order).
    QVariant value(int index) const { return values_.at(index); }
    void setValue(int index, const QVariant& value);
    PersistentModel* toOne(int index) const;
    void setToOne(int index, PersistentModel* target);
    const QList<PersistentModel*>& toMany(int index) const { return relations_.at(index); }
    void setToMany(int index, const QList<PersistentModel*>& targets);
    void addToMany(int index, PersistentModel* target);
    void removeFromMany(int index, PersistentModel* target);

    // Text of a stored value by property name, for sorting and diagnostics; invalid when none.
    QVariant valueNamed(const QString& name) const;

Q_SIGNALS:
    // After any stored property of this object changed (besides the property's own signal).
    void changed();

protected:
    // Every property gets its default; the object belongs to no context.
    explicit PersistentModel(const EntityDescription& entity);

    QString textValue(int index) const { return values_.at(index).toString(); }
    // Stored texts are never null: a null text is stored as the empty one.
    void setTextValue(int index, const QString& value) { setValue(index, value.isNull() ? QStringLiteral("") : value); }
    qint64 integerValue(int index) const { return values_.at(index).toLongLong(); }
    bool boolValue(int index) const { return values_.at(index).toBool(); }
    QDateTime dateValue(int index) const { return values_.at(index).toDateTime(); }
    QUuid uuidValue(int index) const { return values_.at(index).toUuid(); }
    std::optional<QString> optionalTextValue(int index) const;
    std::optional<QByteArray> optionalBytesValue(int index) const;
    void setOptionalText(int index, const std::optional<QString>& text);
    void setOptionalBytes(int index, const std::optional<QByteArray>& bytes);

    template <typename T>
    T* toOneAs(int index) const {
        return static_cast<T*>(toOne(index));
    }
    template <typename T>
    QList<T*> toManyAs(int index) const {
        QList<T*> out;
        const auto& list = relations_.at(index);
        out.reserve(list.size());
        for (PersistentModel* m : list) out.append(static_cast<T*>(m));
        return out;
    }

private:
    friend class ModelContext;

    // While on, objects made on this thread take no defaults: the store fills each value from its
    // row first and gives a default only to the values the row left unset.
    static bool& restoringFromRows();

    struct Snapshot {
        QList<QVariant> values;
        RelationLists relations;
    };

    void announce(int index);
    void markDirty();
    // Changes one side only; the caller keeps the other side in step.
    void linkOneSide(int index, PersistentModel* target);
    void unlinkOneSide(int index, PersistentModel* target);
    int inverseIndex(int index, const PersistentModel* other) const;
    // Joins the other object's context when one of the two has none.
    bool adoptContextOf(PersistentModel* other);
    void takeSnapshot();
    // Puts the saved state back; returns the indexes that changed.
    QList<int> restoreSnapshot();

    const EntityDescription* entity_;
    QList<QVariant> values_;
    RelationLists relations_;
    ModelContext* context_ = nullptr;
    qint64 rowKey_ = 0;
    bool deleted_ = false;
    bool dirty_ = false;
    std::optional<Snapshot> snapshot_;
};
