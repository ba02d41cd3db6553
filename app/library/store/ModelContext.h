#pragma once

#include "library/store/EntityDescription.h"
#include "library/store/PersistentModel.h"
#include "library/store/StoreError.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class ModelContainer;
namespace storelayout {
struct StoredRows;
}

// One key of a fetch's order: a stored attribute by name.
struct SortDescriptor {
    QString property;
    bool ascending = true;
};

// What to fetch of one class: a filter, an order (attribute keys, or a comparison of its own
// that wins over them), and a window of the result.
template <typename T>
struct FetchDescriptor {
    std::function<bool(const T*)> predicate{};
    QList<SortDescriptor> sortBy{};
    std::function<bool(const T*, const T*)> less{};
    qsizetype offset = 0;
    qsizetype limit = -1;  // -1: no limit
};

// The objects of one container, one per stored row (the identity map), with the changes made
// since the last save. It belongs to the main thread. Fetches see the context's own state:
// unsaved inserts and changes included, deleted objects not. Without a sort, objects come in
// the store's order (row order, then inserts in the order they were made).
class ModelContext : public QObject {
    Q_OBJECT

public:
    ~ModelContext() override;

    ModelContainer* container() const { return container_; }
    const Schema& schema() const;

    // Takes the object (and every unattached object linked to it) into the context; it is
    // written by the next save. The context owns it from now on.
    void insert(PersistentModel* object);
    // Deletes the object with the delete rules of its relationships: cascade deletes the
    // objects on the other side, every other relationship is unlinked on both sides. An
    // unsaved insert is simply dropped.
    void remove(PersistentModel* object);
    // Drops one unsaved insert and unlinks it from the objects it was linked to; false when
    // the object is no unsaved insert of this context.
    bool discardInsert(PersistentModel* object);

    bool hasChanges() const { return !changed_.isEmpty(); }
    // Writes every change in one transaction. On failure nothing is written, the objects keep
    // their unsaved state and the error is returned; the caller rolls back or discards.
    std::optional<StoreError> save();
    // Puts every object back to its last saved state, brings back unsaved deletions and forgets
    // unsaved inserts.
    void rollback();
    // One change saved on its own: what the context already held unsaved is saved first (when
    // that fails the change is not made), then the change is made and saved, and when that
    // save fails the change alone is rolled back. The error is that of the save that failed.
    std::optional<StoreError> saveChange(const std::function<void()>& change);

    // Generic fetch of one entity by name.
    using Predicate = std::function<bool(const PersistentModel*)>;
    using Less = std::function<bool(const PersistentModel*, const PersistentModel*)>;
    QList<PersistentModel*> fetch(const QString& entity, const Predicate& predicate = {},
                                  const QList<SortDescriptor>& sortBy = {}, const Less& less = {}, qsizetype offset = 0,
                                  qsizetype limit = -1) const;
    qsizetype count(const QString& entity, const Predicate& predicate = {}) const;

    template <typename T>
    QList<T*> fetch(const FetchDescriptor<T>& d = {}) const {
        Predicate p;
        if (d.predicate) p = [&](const PersistentModel* m) { return d.predicate(static_cast<const T*>(m)); };
        Less l;
        if (d.less)
            l = [&](const PersistentModel* a, const PersistentModel* b) {
                return d.less(static_cast<const T*>(a), static_cast<const T*>(b));
            };
        const auto found = fetch(T::entityDescription().name(), p, d.sortBy, l, d.offset, d.limit);
        QList<T*> out;
        out.reserve(found.size());
        for (PersistentModel* m : found) out.append(static_cast<T*>(m));
        return out;
    }
    template <typename T>
    qsizetype count(const std::function<bool(const T*)>& predicate = {}) const {
        Predicate p;
        if (predicate) p = [&](const PersistentModel* m) { return predicate(static_cast<const T*>(m)); };
        return count(T::entityDescription().name(), p);
    }

    // The object of a stored row; none when the context holds no such row.
    PersistentModel* object(const QString& entity, qint64 rowKey) const;

    // Compares two stored values the way fetches sort them.
    static int compareValues(const QVariant& a, const QVariant& b);

Q_SIGNALS:
    // After a successful save, with the names of the entities that had changes.
    void didSave(const QStringList& entities);
    // After a save or a rollback changed objects of these entities.
    void didChange(const QStringList& entities);

private:
    friend class ModelContainer;
    friend class PersistentModel;

    explicit ModelContext(ModelContainer* container);
    std::optional<StoreError> load();
    // Makes the objects of rows read from the file and links them; takes their values.
    void adopt(storelayout::StoredRows& stored);
    void assertMainThread() const;
    void noteChanged(PersistentModel* object);
    void attach(PersistentModel* object);
    void detach(PersistentModel* object);
    void removeRecursive(PersistentModel* object, QList<PersistentModel*>& dropped);
    std::optional<StoreError> writeChanges(QStringList* entities);

    ModelContainer* container_;
    QHash<QString, QList<PersistentModel*>> objects_;
    QHash<QString, QHash<qint64, PersistentModel*>> rows_;
    QList<PersistentModel*> changed_;
};
