#pragma once

#include "telemetry/activity/ActivityCategory.h"
#include "telemetry/activity/ActivityRow.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class LiveQuery;
class ModelContext;

// What the Activity window shows: the newest activity events merged with the automation audit
// log (when its source is registered), filtered by category, failures and a search, newest
// first. Both sources are live queries of at most 1,000 rows each, and the search covers only
// those. The filters live as long as the model. Main thread only; no widgets.
class ActivityFeedModel : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype queryLimit = 1000;

    explicit ActivityFeedModel(ModelContext* context, QObject* parent = nullptr);
    ~ActivityFeedModel() override;

    // The picker's choices: "Everything", then the categories' display texts in their order.
    // Choice 0 is no category, choice n the n-th category.
    static QStringList categoryChoices();
    static std::optional<ActivityCategory> categoryOfChoice(int index);
    static int choiceOf(const std::optional<ActivityCategory>& category);

    std::optional<ActivityCategory> category() const { return category_; }
    void setCategory(const std::optional<ActivityCategory>& category);
    bool failuresOnly() const { return failuresOnly_; }
    void setFailuresOnly(bool on);
    // Keeps its value while a category is chosen; it only counts without one.
    bool includeAgents() const { return includeAgents_; }
    void setIncludeAgents(bool on);
    bool includeAgentsEnabled() const { return !category_.has_value(); }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);

    // Computed afresh from the two queries and the filters.
    QList<ActivityRow> rows() const;
    // The text shown when rows() is empty.
    QString emptyMessage() const;
    // Whether the feed query holds any event (audit rows do not count).
    bool canClear() const;

    // Deletes every activity event of the shared container, those beyond the 1,000 shown too,
    // and saves; audit entries stay. Nothing happens without a shared container. A failed save
    // is rolled back and its description returned.
    std::optional<QString> clearFeed();

Q_SIGNALS:
    // The rows, the empty message or whether the feed can be cleared may have changed.
    void rowsChanged();
    void filtersChanged();

private:
    QPointer<ModelContext> context_;
    LiveQuery* events_ = nullptr;
    LiveQuery* audit_ = nullptr;
    AuditRowSource auditSource_;
    std::optional<ActivityCategory> category_;
    bool failuresOnly_ = false;
    bool includeAgents_ = true;
    QString searchText_;
};
