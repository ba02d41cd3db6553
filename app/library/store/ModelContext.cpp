/*
 * Keeps one live object per stored row of a container in memory, answers queries from those
 * objects alone, and writes their edits back to SQLite in a single transaction. Loading turns rows
 * into objects, links both sides of their relationships and takes snapshots; later edits are
 * gathered in changed_. A save compares the gathered objects with their snapshots and writes the
 * differences, while a rollback puts the snapshots back. Removed objects that have a row stay
 * listed, marked deleted_, until a save commits, so queries have to skip them. The row key ties
 * the parts together: zero means the object has no committed row yet.
 */
#include "library/store/ModelContext.h"

#include "library/store/ModelContainer.h"
#include "library/store/StoreLayout.h"

#include <QDateTime>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <utility>
#include <vector>

#include <sqlite3.h>

using namespace storelayout;

namespace {

// A row this save meant to change is gone: writing on would lose the edit without a word.
StoreError changedElsewhere(const EntityDescription& entity, const QString& what) {
    // The SQLite code is 0 because no statement failed: the caller found that its DELETE or UPDATE
    // matched no row.
    return StoreError{StoreErrorKind::changedElsewhere, 0,
                      QStringLiteral("changed elsewhere: a %1 record %2 by another process").arg(entity.name(), what)};
}

}  // namespace

// The QObject parent makes the container the owner of the context. Nothing is read here; the lists
// stay empty until load fills them.
ModelContext::ModelContext(ModelContainer* container) : QObject(container), container_(container) {}

// QObject deletes the children only after this body has run and the members are gone, so their way
// back is cut first. Walking children() instead of objects_ also reaches detached objects that
// still wait for deleteLater, since detach leaves the parent set.
ModelContext::~ModelContext() {
    // The objects are children and die with the context; they must not call back into it.
    for (QObject* child : children())
        if (auto* m = qobject_cast<PersistentModel*>(child)) m->context_ = nullptr;
    objects_.clear();
    rows_.clear();
    changed_.clear();
}

const Schema& ModelContext::schema() const { return container_->schema(); }

void ModelContext::assertMainThread() const {
    // Compares with the thread the QObject lives in, so the rule follows the context if it is
    // moved. Q_ASSERT_X vanishes in builds without assertions, where the rule rests on the
    // callers.
    Q_ASSERT_X(QThread::currentThread() == thread(), "ModelContext", "used off the thread that owns it");
}

std::optional<StoreError> ModelContext::load() {
    // Rows read ahead, where the container's opening did, are the file's as it was then.
    StoredRows stored;
    // The exchange empties rowsAhead_, so the rows are used once and their memory goes when this
    // function returns. On a failed read nothing has been adopted yet, and the context is left as
    // it was.
    if (container_->rowsAhead_)
        stored = std::move(*std::exchange(container_->rowsAhead_, nullptr));
    else if (auto e = readRows(container_->db_, schema(), &stored))
        return e;
    adopt(stored);
    return std::nullopt;
}

// Works in strict order: all objects of all entities, then to-one links, then join pairs, then
// snapshots. A link may lead to an entity that comes later in the list, so no link can be resolved
// before every object exists. The rows are consumed: their values are moved out.
void ModelContext::adopt(StoredRows& stored) {
    for (StoredEntity& entity : stored.entities) {
        const EntityDescription& description = *entity.entity;
        auto& list = objects_[description.name()];
        auto& rows = rows_[description.name()];
        list.reserve(list.size() + qsizetype(entity.rows.size()));
        rows.reserve(rows.size() + qsizetype(entity.rows.size()));
        std::vector<PersistentModel*> made;
        made.reserve(entity.rows.size());
        for (StoredRow& row : entity.rows) {
            // Restoration: what the row holds, then the class's defaults for what it left unset
            // (a default made first would mostly be overwritten, and a new id costs a system random).
            PersistentModel::restoringFromRows() = true;
            // The flag is shared by the whole class, so it is raised only around this one make()
            // and lowered before makeDefault or anything else can construct an object.
            PersistentModel* object = description.make();
            PersistentModel::restoringFromRows() = false;
            object->rowKey_ = row.rowKey;
            object->values_ = std::move(row.values);
            for (int index = 0; index < description.properties().size(); ++index) {
                const PropertyDescription& p = description.property(index);
                // Only an invalid variant counts as unset here; a valid one that holds null is
                // kept as the row had it.
                if (p.isAttribute() && p.makeDefault && !object->values_[index].isValid())
                    object->values_[index] = p.makeDefault();
            }
            object->context_ = this;
            object->setParent(this);
            list.append(object);
            rows.insert(object->rowKey_, object);
            made.push_back(object);
        }
        entity.rows.clear();
        // Kept in row order, because a StoredLink names its object by position in the row list and
        // not by row key.
        entity.made = std::move(made);
    }
    // To-one links, with the to-many side in the order of the rows that point at it. Where each
    // relationship leads is looked up once for all the rows that have it.
    struct Destination {
        // Points into rows_, which stays put while links are resolved because nothing is inserted
        // into it then. It remains null when the destination entity is unknown.
        const QHash<qint64, PersistentModel*>* rows = nullptr;
        int back = -1;
        bool toMany = false;
    };
    for (const StoredEntity& entity : std::as_const(stored.entities)) {
        const EntityDescription& description = *entity.entity;
        std::vector<std::optional<Destination>> destinations(size_t(description.properties().size()));
        for (const StoredLink& link : entity.links) {
            std::optional<Destination>& to = destinations[size_t(link.index)];
            // The entry is filled even when the lookup finds nothing, so a relationship that leads
            // nowhere is looked up once and not again for each row.
            if (!to) {
                const PropertyDescription& p = description.property(link.index);
                to.emplace();
                const auto found = rows_.constFind(p.destination);
                const EntityDescription* target = schema().entity(p.destination);
                if (found != rows_.cend() && target) {
                    to->rows = &found.value();
                    to->back = target->indexOf(p.inverse);
                    to->toMany = to->back >= 0 && target->property(to->back).isToMany();
                }
            }
            PersistentModel* target = to->rows ? to->rows->value(link.target) : nullptr;
            if (!target || to->back < 0) continue;  // a row that points nowhere reads as unlinked
            // For example, a link with row 2, index 4 and target 17 takes the third object made,
            // sets its relation 4 to the object with row key 17, and enters the third object on
            // that target's inverse side.
            PersistentModel* object = entity.made[size_t(link.row)];
            object->relations_[link.index] = {target};
            if (to->toMany)
                target->relations_[to->back].append(object);
            else
                target->relations_[to->back] = {object};
        }
    }
    const QList<JoinTable> joins = joinTables(schema());
    // joinPairs runs parallel to the list that joinTables gives for the schema, so position j must
    // mean the same join in both. Tables without stored pairs are passed over.
    for (qsizetype j = 0; j < joins.size() && j < qsizetype(stored.joinPairs.size()); ++j) {
        const JoinTable& join = joins.at(j);
        const auto& sources = rows_.value(join.source->name());
        const auto& targets = rows_.value(join.target->name());
        const std::vector<qint64>& pairs = stored.joinPairs[size_t(j)];
        // Pairs lie flat as source, target, source, target: 1, 5, 1, 6 links object 1 to 5 and to
        // 6. A pair with a missing end is dropped, and a repeated pair is linked once.
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            PersistentModel* a = sources.value(pairs[i]);
            PersistentModel* b = targets.value(pairs[i + 1]);
            if (!a || !b || a->relations_[join.sourceProperty].contains(b)) continue;
            a->relations_[join.sourceProperty].append(b);
            b->relations_[join.targetProperty].append(a);
        }
    }
    // Snapshots come last because writeChanges compares links as well as values with them; taken
    // before the linking, they would make freshly loaded objects look edited.
    for (const auto& list : std::as_const(objects_))
        for (PersistentModel* object : list) object->takeSnapshot();
}

// Does not look for duplicates. detach takes out one entry, and only when dirty_ is set, so the
// flag and the list have to change together.
void ModelContext::noteChanged(PersistentModel* object) { changed_.append(object); }

void ModelContext::attach(PersistentModel* object) {
    object->context_ = this;
    object->setParent(this);
    objects_[object->entity().name()].append(object);
    // Clearing the flag first lets markDirty treat the object as newly changed in this context,
    // whatever state it arrived in.
    object->dirty_ = false;
    object->markDirty();
}

// Takes the object out of every list but leaves its QObject parent and its links alone. Callers
// unlink it where needed and schedule its deletion themselves.
void ModelContext::detach(PersistentModel* object) {
    objects_[object->entity().name()].removeOne(object);
    if (object->rowKey_ != 0) {
        auto& rows = rows_[object->entity().name()];
        // The entry goes only if it still names this object, so another object registered under
        // the same key is not lost from the index.
        if (rows.value(object->rowKey_) == object) rows.remove(object->rowKey_);
    }
    if (object->dirty_) changed_.removeOne(object);
    object->dirty_ = false;
    object->context_ = nullptr;
}

// Inserting an object that is already here does nothing. One that belongs to another context, was
// deleted, or has an entity unknown to the schema is refused with a warning.
void ModelContext::insert(PersistentModel* object) {
    assertMainThread();
    if (!object || object->context_ == this) return;
    if (object->context_ || object->deleted_ || !schema().entity(object->entity().name())) {
        qWarning("Refusing to insert an object that belongs elsewhere or is not in the schema");
        return;
    }
    // Attaching before following the links is what ends the recursion on cycles. With A and B
    // linked to each other, A gets its context, B is inserted, and B's link back to A is skipped
    // because A already has one.
    attach(object);
    // Whatever it is linked to joins it, so a save never leaves a link to an unsaved object.
    for (const auto& list : std::as_const(object->relations_))
        for (PersistentModel* other : list)
            if (!other->context_) insert(other);
}

// Marks the object and whatever its cascade rules reach, and cuts their links on both sides.
// Objects without a row are only collected in dropped; those with one wait in changed_ for save to
// delete the row or rollback to revive them.
void ModelContext::removeRecursive(PersistentModel* object, QList<PersistentModel*>& dropped) {
    if (object->deleted_) return;
    // Set before the relationships are walked, so a cascade that leads back here returns at once
    // instead of running forever.
    object->deleted_ = true;
    object->markDirty();
    const EntityDescription& entity = object->entity();
    for (int i = 0; i < entity.properties().size(); ++i) {
        const PropertyDescription& p = entity.property(i);
        if (!p.isRelationship()) continue;
        // A copy, because unlinking changes the list being walked, and the cascade below still
        // needs the former partners after the links are cut.
        const QList<PersistentModel*> others = object->relations_[i];
        for (PersistentModel* other : others) {
            object->unlinkOneSide(i, other);
            other->unlinkOneSide(object->inverseIndex(i, other), object);
        }
        if (p.rule == DeleteRule::cascade)
            for (PersistentModel* other : others) removeRecursive(other, dropped);
    }
    if (object->rowKey_ == 0) dropped.append(object);
}

void ModelContext::remove(PersistentModel* object) {
    assertMainThread();
    if (!object || object->context_ != this || object->deleted_) return;
    QList<PersistentModel*> dropped;
    removeRecursive(object, dropped);
    // An unsaved insert has no row to delete: it simply leaves.
    for (PersistentModel* m : dropped) {
        // Detaching waits until the whole cascade is done. deleteLater leaves the object alive
        // until the event loop runs, so callers further up the stack can still hold it.
        detach(m);
        m->deleteLater();
    }
}

// Undoes an insert that was never saved. Unlike remove, it follows no cascade rule: linked objects
// lose the link and stay. The answer is false, with nothing changed, for an object that has a row,
// is already deleted or belongs elsewhere.
bool ModelContext::discardInsert(PersistentModel* object) {
    assertMainThread();
    if (!object || object->context_ != this || object->rowKey_ != 0 || object->deleted_) return false;
    const EntityDescription& entity = object->entity();
    for (int i = 0; i < entity.properties().size(); ++i) {
        if (!entity.property(i).isRelationship()) continue;
        const QList<PersistentModel*> others = object->relations_[i];
        for (PersistentModel* other : others) {
            object->unlinkOneSide(i, other);
            other->unlinkOneSide(object->inverseIndex(i, other), object);
        }
    }
    object->deleted_ = true;
    detach(object);
    object->deleteLater();
    return true;
}

// Must run inside the transaction that save opens. It gives row keys to new objects as it goes and
// does not take them back on failure; save does that. The entities list is filled only on success,
// in schema order.
std::optional<StoreError> ModelContext::writeChanges(QStringList* entities) {
    sqlite3* db = container_->db_;
    const Schema& s = schema();
    const QString pk = QString::fromLatin1(rowKeyColumn);
    QSet<QString> touched;

    // Also reports a failed prepare, which is why several statements below bind their values
    // without checking first: binding to a null statement only returns an error code.
    auto step = [&](Statement& st) -> std::optional<StoreError> {
        if (st.prepareCode() != SQLITE_OK) return errorOf(db, st.prepareCode());
        const int rc = sqlite3_step(st.get());
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) return errorOf(db, rc);
        return std::nullopt;
    };

    // New rows first, so every link below has a row key to point at.
    for (PersistentModel* object : std::as_const(changed_)) {
        if (object->deleted_ || object->rowKey_ != 0) continue;
        const EntityDescription& e = object->entity();
        QStringList names, marks;
        QList<int> attributes;
        // Only attributes are written here. Two new objects that point at each other could not
        // both be inserted with their links, so the second pass sets links by UPDATE once both
        // have keys.
        for (int index : columns(s, e)) {
            if (!e.property(index).isAttribute()) continue;
            attributes.append(index);
            names.append(quoted(e.property(index).name));
            marks.append(QStringLiteral("?"));
        }
        Statement insert(db, QStringLiteral("INSERT INTO ") + quoted(ModelContainer::tableName(e)) + QLatin1Char('(') +
                                 names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES(") +
                                 marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
        if (insert.prepareCode() != SQLITE_OK) return errorOf(db, insert.prepareCode());
        for (int k = 0; k < attributes.size(); ++k)
            bindValue(insert.get(), k + 1, e.property(attributes[k]).type, object->values_[attributes[k]]);
        if (auto err = step(insert)) return err;
        // Has to be read before the next INSERT on this connection replaces it.
        object->rowKey_ = sqlite3_last_insert_rowid(db);
        touched.insert(e.name());
    }

    // A to-one relation is a list of at most one object. An empty list, or a partner without a
    // row, gives an invalid variant, which is bound as NULL.
    auto keyOf = [](const QList<PersistentModel*>& list) -> QVariant {
        return list.isEmpty() || list.first()->rowKey_ == 0 ? QVariant() : QVariant(list.first()->rowKey_);
    };

    const QList<JoinTable> joins = joinTables(s);
    for (PersistentModel* object : std::as_const(changed_)) {
        const EntityDescription& e = object->entity();
        const QString table = quoted(ModelContainer::tableName(e));
        if (object->deleted_) {
            if (object->rowKey_ == 0) continue;
            Statement del(db, QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + quoted(pk) +
                                  QStringLiteral("=?"));
            sqlite3_bind_int64(del.get(), 1, object->rowKey_);
            if (auto err = step(del)) return err;
            // The count belongs to the latest DELETE, so it is read before the join tables are
            // cleaned, whose own count may well be zero.
            if (sqlite3_changes(db) == 0) return changedElsewhere(e, QStringLiteral("was already deleted"));
            for (const JoinTable& join : joins) {
                const bool isSource = join.source == &e, isTarget = join.target == &e;
                if (!isSource && !isTarget) continue;
                Statement unjoin(db, QStringLiteral("DELETE FROM ") + quoted(join.table) + QStringLiteral(" WHERE ") +
                                         (isSource ? QStringLiteral("source") : QStringLiteral("target")) +
                                         QStringLiteral("=?"));
                sqlite3_bind_int64(unjoin.get(), 1, object->rowKey_);
                if (auto err = step(unjoin)) return err;
            }
            touched.insert(e.name());
            continue;
        }
        // Only the columns that differ from the last saved state are written, so a column that
        // another writer changed meanwhile is not put back to what this context last read.
        QList<int> cols;
        for (int index : columns(s, e)) {
            // An object inserted in the first pass has no snapshot, so all its columns count as
            // different and its links are written now. The separate isNull test is needed because
            // QVariant finds a null integer equal to 0, and a change between the two would
            // otherwise be missed.
            const bool differs = !object->snapshot_ ||
                                 object->relations_.at(index) != object->snapshot_->relations.at(index) ||
                                 object->values_[index] != object->snapshot_->values[index] ||
                                 object->values_[index].isNull() != object->snapshot_->values[index].isNull();
            if (differs) cols.append(index);
        }
        QStringList sets;
        for (int index : cols) sets.append(quoted(e.property(index).name) + QStringLiteral("=?"));
        // With nothing to write the statement still tells whether the row is there.
        if (sets.isEmpty()) sets.append(quoted(pk) + QLatin1Char('=') + quoted(pk));
        Statement update(db, QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
                                 sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") + quoted(pk) +
                                 QStringLiteral("=?"));
        if (update.prepareCode() != SQLITE_OK) return errorOf(db, update.prepareCode());
        // Parameters follow the order of cols and the row key takes the one after them: with two
        // columns to write, they are bound at 1 and 2 and the key at 3.
        int position = 1;
        for (int index : cols) {
            const PropertyDescription& p = e.property(index);
            if (p.isAttribute()) {
                bindValue(update.get(), position++, p.type, object->values_[index]);
            } else {
                const QVariant key = keyOf(object->relations_[index]);
                if (key.isValid())
                    sqlite3_bind_int64(update.get(), position++, key.toLongLong());
                else
                    sqlite3_bind_null(update.get(), position++);
            }
        }
        sqlite3_bind_int64(update.get(), position, object->rowKey_);
        if (auto err = step(update)) return err;
        if (sqlite3_changes(db) == 0) return changedElsewhere(e, QStringLiteral("was deleted"));
        // Join rows are written from the source side only, by deleting all of the object's pairs
        // and adding the current ones. This runs for every updated object on that side, even when
        // its links did not change.
        for (const JoinTable& join : joins) {
            if (join.source != &e) continue;
            Statement clear(db,
                            QStringLiteral("DELETE FROM ") + quoted(join.table) + QStringLiteral(" WHERE source=?"));
            sqlite3_bind_int64(clear.get(), 1, object->rowKey_);
            if (auto err = step(clear)) return err;
            for (PersistentModel* target : std::as_const(object->relations_[join.sourceProperty])) {
                // A partner without a row key, or one about to be deleted, gets no pair, so the
                // table does not name a row that is not there.
                if (target->rowKey_ == 0 || target->deleted_) continue;
                Statement add(db, QStringLiteral("INSERT INTO ") + quoted(join.table) +
                                      QStringLiteral("(source, target) VALUES(?, ?)"));
                sqlite3_bind_int64(add.get(), 1, object->rowKey_);
                sqlite3_bind_int64(add.get(), 2, target->rowKey_);
                if (auto err = step(add)) return err;
            }
        }
        touched.insert(e.name());
    }
    for (const EntityDescription* e : s.entities())
        if (touched.contains(e->name())) entities->append(e->name());
    return std::nullopt;
}

// With nothing changed this succeeds without touching the database, on a read-only container too.
// On failure the objects keep their edits and stay in changed_, so the caller may try again or
// call rollback.
std::optional<StoreError> ModelContext::save() {
    assertMainThread();
    if (changed_.isEmpty()) return std::nullopt;
    // Nothing is tried: the objects keep their unsaved state for the caller to roll back.
    if (container_->isReadOnly()) return ModelContainer::readOnlyError();
    sqlite3* db = container_->db_;
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here, before any
    // row key has been handed out.
    int rc = exec(db, QStringLiteral("BEGIN IMMEDIATE"));
    if (rc != SQLITE_OK) return errorOf(db, rc);

    // Row keys handed out inside the transaction count only once it commits.
    QList<PersistentModel*> inserted;
    // Gathered beforehand because writeChanges fills in the keys, after which new objects can no
    // longer be told from saved ones.
    for (PersistentModel* object : std::as_const(changed_))
        if (!object->deleted_ && object->rowKey_ == 0) inserted.append(object);

    QStringList entities;
    std::optional<StoreError> error = writeChanges(&entities);
    if (!error) {
        rc = exec(db, QStringLiteral("COMMIT"));
        if (rc != SQLITE_OK) error = errorOf(db, rc);
    }
    if (error) {
        // SQLite ends the transaction by itself on some errors. Autocommit is off, and reads 0,
        // only while one is open, so ROLLBACK is sent only then.
        if (sqlite3_get_autocommit(db) == 0) exec(db, QStringLiteral("ROLLBACK"));
        // The rows were undone, so a key such as 12 given a moment ago names nothing; left in
        // place, the next save would try to update row 12 instead of inserting.
        for (PersistentModel* object : std::as_const(inserted)) object->rowKey_ = 0;
        return error;
    }

    const QList<PersistentModel*> changed = changed_;
    // The list is emptied and each dirty_ flag lowered before the objects are handled, so detach
    // has no entry to search for.
    changed_.clear();
    for (PersistentModel* object : changed) {
        object->dirty_ = false;
        if (object->deleted_) {
            detach(object);
            object->snapshot_.reset();
            object->deleteLater();
            continue;
        }
        // New objects can be found by row key from here on; for those already saved this puts back
        // the same entry.
        rows_[object->entity().name()].insert(object->rowKey_, object);
        object->takeSnapshot();
    }
    if (!entities.isEmpty()) {
        // Sent after lists, flags and snapshots all agree with the file, so a slot may query or
        // edit the context.
        Q_EMIT didSave(entities);
        Q_EMIT didChange(entities);
    }
    return std::nullopt;
}

// Earlier edits are saved first, so a failure of change can be rolled back without losing them. If
// that first save fails, change is not run and the earlier edits stay pending.
std::optional<StoreError> ModelContext::saveChange(const std::function<void()>& change) {
    if (hasChanges())
        if (auto error = save()) return error;
    if (change) change();
    std::optional<StoreError> error = save();
    if (error) rollback();
    return error;
}

// Returns every changed object to its last saved state without reading the database. Removed
// objects come back because they never left objects_ and rows_. Listeners get didChange but no
// didSave.
void ModelContext::rollback() {
    assertMainThread();
    if (changed_.isEmpty()) return;
    const QList<PersistentModel*> changed = changed_;
    changed_.clear();
    QSet<QString> touched;
    QList<QPair<PersistentModel*, QList<int>>> announcements;
    for (PersistentModel* object : changed) {
        touched.insert(object->entity().name());
        object->dirty_ = false;
        if (object->rowKey_ == 0) {
            // Never saved: it leaves. The saved objects it was linked to get their own
            // saved links back below.
            for (auto& list : object->relations_) list.clear();
            object->deleted_ = true;
            detach(object);
            object->deleteLater();
            continue;
        }
        object->deleted_ = false;
        announcements.append({object, object->restoreSnapshot()});
    }
    // Announced only after every object is restored, so a listener that follows a link does not
    // meet a partner still in its edited state.
    for (const auto& [object, indexes] : announcements)
        for (int index : indexes) object->announce(index);
    QStringList entities;
    for (const EntityDescription* e : schema().entities())
        if (touched.contains(e->name())) entities.append(e->name());
    Q_EMIT didChange(entities);
}

// Returns -1, 0 or 1 in most cases, but string and byte comparisons may give other magnitudes, so
// only the sign counts. The type of a chooses the comparison and b is converted to it.
int ModelContext::compareValues(const QVariant& a, const QVariant& b) {
    const bool an = !a.isValid() || a.isNull(), bn = !b.isValid() || b.isNull();
    // Null sorts before any value and equals another null. A descending sort turns the sign round,
    // which puts nulls last.
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    switch (a.metaType().id()) {
    case QMetaType::QString:
        return a.toString().compare(b.toString());
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Int: {
        const qint64 x = a.toLongLong(), y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case QMetaType::QByteArray:
        return a.toByteArray().compare(b.toByteArray());
    case QMetaType::QUuid:
        return a.toUuid().toString().compare(b.toUuid().toString(), Qt::CaseInsensitive);
    default:
        break;
    }
    // Reached by types without a case above, such as doubles. Values that have no order between
    // them count as equal.
    const auto order = QVariant::compare(a, b);
    if (order == QPartialOrdering::Less) return -1;
    if (order == QPartialOrdering::Greater) return 1;
    return 0;
}

// Unsaved inserts are included and removed objects left out. A given less takes precedence over
// sortBy, and an unknown entity gives an empty list.
QList<PersistentModel*> ModelContext::fetch(const QString& entity, const Predicate& predicate,
                                            const QList<SortDescriptor>& sortBy, const Less& less, qsizetype offset,
                                            qsizetype limit) const {
    assertMainThread();
    QList<PersistentModel*> out;
    const auto it = objects_.constFind(entity);
    if (it == objects_.cend()) return out;
    for (PersistentModel* m : *it)
        if (!m->deleted_ && (!predicate || predicate(m))) out.append(m);
    // Objects are kept in the order their rows were made, which is often the order asked for: a
    // list already in order stays as it is, as a stable sort would leave it, without the sort's
    // many comparisons.
    const auto sortIn = [&out](const auto& before) {
        if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
    };
    if (less) {
        sortIn(less);
    } else if (!sortBy.isEmpty()) {
        const EntityDescription* e = schema().entity(entity);
        QList<QPair<int, bool>> keys;
        for (const SortDescriptor& d : sortBy) {
            const int index = e ? e->indexOf(d.property) : -1;
            // Names that are unknown or belong to a relationship are dropped. If none remain, the
            // comparison finds no difference and the list keeps its order.
            if (index >= 0 && e->property(index).isAttribute()) keys.append({index, d.ascending});
        }
        sortIn([&](const PersistentModel* a, const PersistentModel* b) {
            for (const auto& [index, ascending] : keys) {
                const int c = compareValues(a->values_[index], b->values_[index]);
                if (c != 0) return ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // Paging comes after filtering and sorting. With 10 matches, offset 8 and limit 5, the last 2
    // are returned; an offset of 10 gives none. A negative limit means no limit, while 0 gives an
    // empty list.
    if (offset > 0) out = offset >= out.size() ? QList<PersistentModel*>() : out.mid(offset);
    if (limit >= 0 && out.size() > limit) out.resize(limit);
    return out;
}

// Uses the same filter as fetch, so the number matches an unpaged fetch with the same predicate.
qsizetype ModelContext::count(const QString& entity, const Predicate& predicate) const {
    assertMainThread();
    qsizetype n = 0;
    const auto it = objects_.constFind(entity);
    if (it == objects_.cend()) return 0;
    for (PersistentModel* m : *it)
        if (!m->deleted_ && (!predicate || predicate(m))) ++n;
    return n;
}

// Gives null for an unknown entity or key. Unsaved inserts are not found, since they enter rows_
// at save, while a removed object is still found until its removal is saved.
PersistentModel* ModelContext::object(const QString& entity, qint64 rowKey) const {
    return rows_.value(entity).value(rowKey);
}

#include "moc_ModelContext.cpp"
