#pragma once

#include "library/store/ModelContext.h"
#include "library/store/StoreError.h"

#include <QDateTime>

#include <optional>

// The trim that the activity feed and the audit log share: every object of T whose `at` lies
// before the cut-off (none when the cut-off is invalid), then all but the newest `keep` by
// `at`, are deleted and saved at once. A failed save is rolled back (left pending, the
// deletions would go out with someone else's next save) and its error returned. Changes the
// context held before are saved first; when they cannot be, nothing is trimmed (no error).
template <typename T>
std::optional<StoreError> trimByAgeAndCount(ModelContext* context, const QDateTime& cutoff, qsizetype keep) {
    if (!context) return std::nullopt;
    if (context->hasChanges() && context->save()) return std::nullopt;
    if (cutoff.isValid()) {
        FetchDescriptor<T> old;
        old.predicate = [&](const T* object) { return object->at() < cutoff; };
        for (T* object : context->fetch(old)) context->remove(object);
    }
    FetchDescriptor<T> beyondCap;
    beyondCap.sortBy = {SortDescriptor{QStringLiteral("at"), false}};
    beyondCap.offset = keep;
    for (T* object : context->fetch(beyondCap)) context->remove(object);
    std::optional<StoreError> error = context->save();
    if (error) context->rollback();
    return error;
}
