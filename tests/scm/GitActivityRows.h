#pragma once

// The activity rows a git tab wrote to a test's store, oldest first, as "action|detail|ok" and,
// when asked, "|reason".

#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"

#include <QStringList>

#include <algorithm>

namespace gittest {

inline QStringList activityRows(ModelContainer& container, bool withReason = false) {
    QList<ActivityEvent*> rows = container.mainContext()->fetch<ActivityEvent>();
    std::stable_sort(rows.begin(), rows.end(), [](ActivityEvent* a, ActivityEvent* b) { return a->at() < b->at(); });
    QStringList out;
    for (const ActivityEvent* r : rows) {
        QString row = r->action() + u'|' + r->detail() + u'|' + (r->succeeded() ? u'1' : u'0');
        if (withReason) row += u'|' + r->failureReason();
        out.append(row);
    }
    return out;
}

}  // namespace gittest
