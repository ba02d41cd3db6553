#pragma once

#include "library/store/ModelContext.h"

#include <QList>
#include <QObject>
#include <QPointer>

// The result of one fetch kept current: it runs when made and again whenever the context
// saves or rolls back changes of its entity, and then announces the new result.
class LiveQuery : public QObject {
    Q_OBJECT

public:
    LiveQuery(ModelContext* context, const QString& entity, const QList<SortDescriptor>& sortBy = {},
              qsizetype limit = -1, ModelContext::Predicate predicate = {}, QObject* parent = nullptr);

    const QList<PersistentModel*>& results() const { return results_; }
    template <typename T>
    QList<T*> resultsAs() const {
        QList<T*> out;
        out.reserve(results_.size());
        for (PersistentModel* m : results_) out.append(static_cast<T*>(m));
        return out;
    }
    const QString& entity() const { return entity_; }

    // Runs the fetch now.
    void refresh();

Q_SIGNALS:
    void resultsChanged();

private:
    QPointer<ModelContext> context_;
    QString entity_;
    QList<SortDescriptor> sortBy_;
    qsizetype limit_;
    ModelContext::Predicate predicate_;
    QList<PersistentModel*> results_;
};
