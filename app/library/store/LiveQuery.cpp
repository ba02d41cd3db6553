/*
 * Keeps the arguments of one fetch so that the constructor and refresh() run the same query, with
 * the context's didChange deciding when to repeat it.
 */
#include "library/store/LiveQuery.h"

LiveQuery::LiveQuery(ModelContext* context, const QString& entity, const QList<SortDescriptor>& sortBy, qsizetype limit,
                     ModelContext::Predicate predicate, QObject* parent)
    : QObject(parent),
      context_(context),
      entity_(entity),
      sortBy_(sortBy),
      limit_(limit),
      predicate_(std::move(predicate)) {
    if (context) {
        connect(context, &ModelContext::didChange, this, [this](const QStringList& entities) {
            if (entities.contains(entity_)) refresh();
        });
    }
    // Filled without resultsChanged(), as nobody can be connected yet.
    if (context_) results_ = context_->fetch(entity_, predicate_, sortBy_, {}, 0, limit_);
}

void LiveQuery::refresh() {
    if (!context_) return;
    results_ = context_->fetch(entity_, predicate_, sortBy_, {}, 0, limit_);
    // Sent after every repeated fetch, even when the list is unchanged.
    Q_EMIT resultsChanged();
}

#include "moc_LiveQuery.cpp"
