#pragma once

#include "telemetry/activity/ActivityCategory.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class ActivityEvent;
class PersistentModel;

// One line of the Activity window: an activity event or an automation audit entry, as a plain
// value. The id's prefix ("event-", "audit-") keeps the two sources apart in one list.
struct ActivityRow {
    QString id;
    QDateTime at;
    // The symbol name of the row's icon: the category's symbol, or "sparkles" for audit rows.
    QString icon;
    QString action;
    QString detail;
    QString connectionName;
    QString trailing;
    bool succeeded = true;
    QString failureReason;
    bool isAgent = false;
    QString agentLabel = QStringLiteral("agent");
    // The category an event row is listed under (unknown stored text counts as file); none for
    // audit rows.
    std::optional<ActivityCategory> category;

    static ActivityRow fromEvent(const ActivityEvent& event);

    // The summary of an event: "<n> row(s)" for a query with a count above 0, else "<n> items"
    // for a count of 2 or more, then the formatted byte count when bytes is above 0; the parts
    // joined by " · ".
    static QString trailingText(qint64 count, qint64 bytes, ActivityCategory category);
};

// Where the automation audit log's rows come from. The audit entries belong to the automation
// area, which sits above this one, so that area registers its source at start-up. Until then
// the source is empty and the feed lists no audit rows.
struct AuditRowSource {
    // The audit entity's name in the store, and its date attribute (newest first by it).
    QString entity;
    QString dateProperty;
    std::function<ActivityRow(const PersistentModel*)> makeRow;

    bool isValid() const { return !entity.isEmpty() && !dateProperty.isEmpty() && makeRow != nullptr; }
};

namespace ActivityAuditRows {
// Main thread, at start-up (tests register it themselves); an invalid source removes it.
void registerSource(const AuditRowSource& source);
const AuditRowSource& source();
}  // namespace ActivityAuditRows
