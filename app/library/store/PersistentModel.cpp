/*
 * Keeps an object's values and links, and turns edits into dirty marks and signals. Setters
 * compare first, so an edit that changes nothing stays silent; a real one stores, marks the object
 * dirty, then announces. Link setters check the target and bring both objects into one context
 * before they touch a list, then update each side through linkOneSide and unlinkOneSide. Restoring
 * a snapshot and destruction write the lists directly, without marks or signals.
 */
#include "library/store/PersistentModel.h"

#include "library/store/ModelContext.h"

#include <QMetaMethod>

// The lists are made at their size: growing them there would round each up to the next power of
// two, about half again the room for every record a library loads. A restored record gets the
// values its row was read into, so it makes none of its own.
PersistentModel::PersistentModel(const EntityDescription& entity)
    : entity_(&entity), values_(restoringFromRows() ? 0 : entity.properties().size()), relations_(entity) {
    const auto& properties = entity.properties();
    if (restoringFromRows()) return;
    // Relationships and attributes without a makeDefault keep an invalid QVariant in their slot,
    // so a value's index is the property's index.
    for (int i = 0; i < properties.size(); ++i)
        if (properties[i].isAttribute() && properties[i].makeDefault) values_[i] = properties[i].makeDefault();
}

// Returned by reference so that the caller can switch it. Being thread_local, it leaves objects
// made on other threads with their defaults.
bool& PersistentModel::restoringFromRows() {
    thread_local bool on = false;
    return on;
}

PersistentModel::~PersistentModel() {
    // Leave no pointer to this object behind in the objects it was linked to.
    for (int i = 0; i < entity_->properties().size(); ++i) {
        for (PersistentModel* other : relations_.at(i)) {
            // The lists are edited directly, so the objects left behind are neither marked dirty
            // nor told of the change.
            const int back = inverseIndex(i, other);
            if (back >= 0) other->relations_[back].removeAll(this);
        }
    }
    if (context_) context_->detach(this);
}

void PersistentModel::setValue(int index, const QVariant& value) {
    if (deleted_) return;
    const QVariant& current = values_.at(index);
    // Equality alone is too loose: QVariant compares numbers across types, so an int 1 equals a
    // double 1.0. Null state and type must match too before the write is skipped.
    if (current.isNull() == value.isNull() && current.metaType() == value.metaType() && current == value) return;
    values_[index] = value;
    markDirty();
    announce(index);
}

std::optional<QString> PersistentModel::optionalTextValue(int index) const {
    const QVariant& v = values_.at(index);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> PersistentModel::optionalBytesValue(int index) const {
    const QVariant& v = values_.at(index);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toByteArray();
}

void PersistentModel::setOptionalText(int index, const std::optional<QString>& text) {
    // Only nullopt becomes an invalid variant, which optionalTextValue reads back as nullopt. A
    // null QString is replaced first, so a text that was given stays a present one.
    setValue(index, text ? QVariant(text->isNull() ? QStringLiteral("") : *text) : QVariant());
}

void PersistentModel::setOptionalBytes(int index, const std::optional<QByteArray>& bytes) {
    setValue(index, bytes ? QVariant(bytes->isNull() ? QByteArray("") : *bytes) : QVariant());
}

PersistentModel* PersistentModel::toOne(int index) const {
    const auto& list = relations_.at(index);
    return list.isEmpty() ? nullptr : list.first();
}

int PersistentModel::inverseIndex(int index, const PersistentModel* other) const {
    return other->entity().indexOf(entity_->property(index).inverse);
}

// Two unattached objects also pass, as both contexts are null, and stay unattached. Once the
// contexts differ and one is null, the other can't be, so the insert calls have a context to work
// on.
bool PersistentModel::adoptContextOf(PersistentModel* other) {
    if (deleted_ || other->deleted_) return false;
    if (context_ == other->context_) return true;
    if (!context_) {
        other->context_->insert(this);
        return true;
    }
    if (!other->context_) {
        context_->insert(other);
        return true;
    }
    qWarning("Refusing to link objects of two different model contexts");
    return false;
}

void PersistentModel::setToOne(int index, PersistentModel* target) {
    Q_ASSERT(entity_->property(index).kind == PropertyDescription::Kind::toOne);
    if (deleted_) return;
    PersistentModel* current = toOne(index);
    if (current == target) return;
    // The entity is compared first, so a target of the wrong class is not inserted into the
    // context as a side effect. A refusal here leaves the current link as it was.
    if (target && (target->entity().name() != entity_->property(index).destination || !adoptContextOf(target))) return;
    if (current) {
        unlinkOneSide(index, current);
        current->unlinkOneSide(inverseIndex(index, current), this);
    }
    if (!target) return;
    const int back = inverseIndex(index, target);
    // With A linked to X and B to Y, setting A's target to Y has already parted A from X; here Y
    // and B let go of each other, and then A and Y are linked. Without this B would still point to
    // Y.
    if (!target->entity().property(back).isToMany()) {
        // One to one: the target leaves its previous partner.
        if (PersistentModel* old = target->toOne(back)) {
            target->unlinkOneSide(back, old);
            old->unlinkOneSide(target->inverseIndex(back, old), target);
        }
    }
    linkOneSide(index, target);
    target->linkOneSide(back, this);
}

void PersistentModel::addToMany(int index, PersistentModel* target) {
    Q_ASSERT(entity_->property(index).isToMany());
    if (deleted_ || !target || relations_.at(index).contains(target)) return;
    if (target->entity().name() != entity_->property(index).destination || !adoptContextOf(target)) return;
    const int back = inverseIndex(index, target);
    if (!target->entity().property(back).isToMany()) {
        // The to-one side does the work, since setToOne also takes the target out of its previous
        // owner's list before it links both sides.
        target->setToOne(back, this);
        return;
    }
    linkOneSide(index, target);
    target->linkOneSide(back, this);
}

void PersistentModel::removeFromMany(int index, PersistentModel* target) {
    Q_ASSERT(entity_->property(index).isToMany());
    if (deleted_ || !target || !relations_.at(index).contains(target)) return;
    const int back = inverseIndex(index, target);
    if (!target->entity().property(back).isToMany()) {
        target->setToOne(back, nullptr);
        return;
    }
    unlinkOneSide(index, target);
    target->unlinkOneSide(back, this);
}

void PersistentModel::setToMany(int index, const QList<PersistentModel*>& targets) {
    if (deleted_) return;
    // A copy, because removeFromMany changes the list during the loop.
    const QList<PersistentModel*> current = relations_.at(index);
    for (PersistentModel* m : current)
        if (!targets.contains(m)) removeFromMany(index, m);
    for (PersistentModel* m : targets) addToMany(index, m);
    // Keep the order the caller gave.
    QList<PersistentModel*> ordered;
    for (PersistentModel* m : targets)
        if (relations_.at(index).contains(m) && !ordered.contains(m)) ordered.append(m);
    // Linking appends, so going from [A, B] to [B, C] by way of [B] needs no reordering, while [A,
    // B] to [B, A] does. Unequal sizes mean the list holds something the targets don't, and
    // replacing it would drop that object from one side only.
    if (ordered != relations_.at(index) && ordered.size() == relations_.at(index).size()) {
        relations_[index] = ordered;
        markDirty();
        announce(index);
    }
}

void PersistentModel::linkOneSide(int index, PersistentModel* target) {
    auto& list = relations_[index];
    if (entity_->property(index).isToMany()) {
        if (list.contains(target)) return;
        list.append(target);
    } else {
        list = {target};
    }
    markDirty();
    announce(index);
}

void PersistentModel::unlinkOneSide(int index, PersistentModel* target) {
    if (!relations_[index].removeOne(target)) return;
    markDirty();
    announce(index);
}

void PersistentModel::markDirty() {
    // The context is told once, at the first change; later ones find the flag set. An unattached
    // object has nobody to tell and stays unmarked.
    if (dirty_ || !context_) return;
    dirty_ = true;
    context_->noteChanged(this);
}

void PersistentModel::announce(int index) {
    const int signal = entity_->notifySignal(index);
    // Direct invocation runs the slots connected directly before the setter goes on. A negative
    // index means the property has no signal of its own, and only changed() is emitted.
    if (signal >= 0) metaObject()->method(signal).invoke(this, Qt::DirectConnection);
    Q_EMIT changed();
}

QVariant PersistentModel::valueNamed(const QString& name) const {
    const int index = entity_->indexOf(name);
    return index >= 0 ? values_.at(index) : QVariant();
}

void PersistentModel::takeSnapshot() { snapshot_ = Snapshot{values_, relations_}; }

QList<int> PersistentModel::restoreSnapshot() {
    QList<int> changed;
    if (!snapshot_) return changed;
    for (int i = 0; i < values_.size(); ++i) {
        // Attributes have an empty link list on both sides, so for them the values decide. For
        // relationships a different order counts as a change too.
        if (values_[i] != snapshot_->values[i] || values_[i].isNull() != snapshot_->values[i].isNull() ||
            relations_.at(i) != snapshot_->relations.at(i))
            changed.append(i);
    }
    // Neither signals nor the dirty flag are touched here; the returned indexes tell the caller
    // which properties differ. Without a snapshot the object stays as it is.
    values_ = snapshot_->values;
    relations_ = snapshot_->relations;
    return changed;
}

#include "moc_PersistentModel.cpp"
