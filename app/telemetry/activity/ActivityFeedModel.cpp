/*
 * Merges two live queries, the activity events and, when registered, the audit entries, into one
 * filtered list sorted by time. The setters store a filter and emit signals without computing
 * anything; rows() rebuilds the whole list from the queries on each call. A change in either query
 * is passed on as rowsChanged, the same signal a filter change sends, so a view can listen to that
 * one and ask again. clearFeed works on the store, not on the list.
 */
#include "telemetry/activity/ActivityFeedModel.h"

#include "common/text/SearchTokens.h"
#include "library/store/LiveQuery.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityEvent.h"

#include <QCoreApplication>

#include <algorithm>

// The audit source is copied here, so a source registered later reaches only models built after
// that.
ActivityFeedModel::ActivityFeedModel(ModelContext* context, QObject* parent)
    : QObject(parent), context_(context), auditSource_(ActivityAuditRows::source()) {
    // The sort order also decides which rows the limit keeps: with 1,200 stored events, the newest
    // 1,000 are read.
    const auto newestFirst = [](const QString& property) { return QList<SortDescriptor>{{property, false}}; };
    events_ = new LiveQuery(context, ActivityEvent::entityDescription().name(), newestFirst(QStringLiteral("at")),
                            queryLimit, {}, this);
    connect(events_, &LiveQuery::resultsChanged, this, &ActivityFeedModel::rowsChanged);
    // With no valid source, or an entity the context's schema lacks, audit_ stays null and rows()
    // lists events alone.
    if (auditSource_.isValid() && context && context->schema().entity(auditSource_.entity)) {
        audit_ =
            new LiveQuery(context, auditSource_.entity, newestFirst(auditSource_.dateProperty), queryLimit, {}, this);
        connect(audit_, &LiveQuery::resultsChanged, this, &ActivityFeedModel::rowsChanged);
    }
}

ActivityFeedModel::~ActivityFeedModel() = default;

QStringList ActivityFeedModel::categoryChoices() {
    QStringList out{QCoreApplication::translate("ActivityFeedModel", "Everything")};
    for (ActivityCategory c : allCases<ActivityCategory>()) out.append(displayName(c));
    return out;
}

// With N categories, indexes 1 to N map to positions 0 to N-1; a negative index or one past N
// means no category, just as 0 does.
std::optional<ActivityCategory> ActivityFeedModel::categoryOfChoice(int index) {
    const auto& all = allCases<ActivityCategory>();
    if (index < 1 || index > all.size()) return std::nullopt;
    return all.at(index - 1);
}

// indexOf gives -1 for a value outside the list, which the + 1 turns into 0, "Everything".
int ActivityFeedModel::choiceOf(const std::optional<ActivityCategory>& category) {
    return category ? int(allCases<ActivityCategory>().indexOf(*category)) + 1 : 0;
}

// The value is stored before the signals, so a slot calling rows() sees the new filter. The early
// return stops a control that writes back the value it was just given from going round in circles.
// The other setters follow the same pattern.
void ActivityFeedModel::setCategory(const std::optional<ActivityCategory>& category) {
    if (category == category_) return;
    category_ = category;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void ActivityFeedModel::setFailuresOnly(bool on) {
    if (on == failuresOnly_) return;
    failuresOnly_ = on;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void ActivityFeedModel::setIncludeAgents(bool on) {
    if (on == includeAgents_) return;
    includeAgents_ = on;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void ActivityFeedModel::setSearchText(const QString& text) {
    if (text == searchText_) return;
    searchText_ = text;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

QList<ActivityRow> ActivityFeedModel::rows() const {
    QList<ActivityRow> out;
    if (!context_) return out;
    for (PersistentModel* m : events_->results()) {
        if (m->isDeleted()) continue;
        ActivityRow row = ActivityRow::fromEvent(*static_cast<ActivityEvent*>(m));
        if (category_ && row.category != category_) continue;
        out.append(row);
    }
    // Audit rows have no category, so choosing one leaves them out whatever includeAgents_ says.
    if (audit_ && includeAgents_ && !category_) {
        for (PersistentModel* m : audit_->results())
            if (!m->isDeleted()) out.append(auditSource_.makeRow(m));
    }
    if (failuresOnly_) out.removeIf([](const ActivityRow& r) { return r.succeeded; });

    const QStringList terms = searchTokens(searchText_);
    if (!terms.isEmpty()) {
        out.removeIf([&](const ActivityRow& r) {
            // agentLabel defaults to "agent" in event rows too, so it is searched in agent rows
            // only; otherwise the word "agent" would match the whole feed.
            QStringList texts{r.action, r.detail, r.connectionName, r.failureReason, r.trailing};
            if (r.isAgent) texts.append(r.agentLabel);
            return !matchesSearchTokens(terms, texts);
        });
    }
    // Needed because the audit rows were appended behind the events. Being stable, the sort keeps
    // an event ahead of an audit entry with the same time.
    std::stable_sort(out.begin(), out.end(), [](const ActivityRow& a, const ActivityRow& b) { return a.at > b.at; });
    return out;
}

QString ActivityFeedModel::emptyMessage() const {
    // Uses the same token test as rows(), so text that yields no tokens counts as no search. The
    // 1,000 in the message below repeats queryLimit by hand and must change with it.
    if (searchTokens(searchText_).isEmpty())
        return failuresOnly_ ? QStringLiteral("No failures.")
                             : QStringLiteral("Nothing yet. Actions the app performs will appear here.");
    return QStringLiteral("No activity matches “") + searchText_.trimmed() +
           QStringLiteral("”. Search covers the most recent 1,000 entries.");
}

// Ignores the filters, so this can be true while rows() is empty.
bool ActivityFeedModel::canClear() const { return context_ && !events_->results().isEmpty(); }

// Works on the shared container's main context, not on context_. An empty result means either
// success or no container.
std::optional<QString> ActivityFeedModel::clearFeed() {
    ModelContainer* container = ActivityEvent::sharedContainer();
    if (!container) return std::nullopt;
    ModelContext* context = container->mainContext();
    // Changes someone else left unsaved are saved first, so a failure rolls back only the clear.
    const auto error = context->saveChange([&] {
        for (ActivityEvent* e : context->fetch<ActivityEvent>()) context->remove(e);
    });
    if (error) return error->description();
    return std::nullopt;
}

#include "moc_ActivityFeedModel.cpp"
