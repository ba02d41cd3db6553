/*
 * Turns an activity event into a plain row for display and holds the one registered source of
 * audit rows, which the feed model copies when it is built.
 */
#include "telemetry/activity/ActivityRow.h"

#include "common/text/ByteCount.h"
#include "common/text/UuidText.h"
#include "telemetry/activity/ActivityEvent.h"

namespace {

AuditRowSource& registered() {
    static AuditRowSource source;
    return source;
}

}  // namespace

ActivityRow ActivityRow::fromEvent(const ActivityEvent& event) {
    ActivityRow row;
    const ActivityCategory category = event.category();
    row.id = QStringLiteral("event-") + uuidText(event.id());
    row.at = event.at();
    row.icon = symbolName(category);
    row.action = event.action();
    row.detail = event.detail();
    row.connectionName = event.connectionName();
    row.trailing = trailingText(event.count(), event.bytes(), category);
    row.succeeded = event.succeeded();
    row.failureReason = event.failureReason();
    row.isAgent = false;
    row.category = category;
    return row;
}

QString ActivityRow::trailingText(qint64 count, qint64 bytes, ActivityCategory category) {
    QStringList parts;
    // A query counts from 1 ("1 row", "3 rows"), other categories from 2 ("3 items"), so a single
    // item adds no text. A zero count and zero bytes give an empty string.
    if (category == ActivityCategory::query && count > 0)
        parts.append(QString::number(count) + (count == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")));
    else if (count >= 2)
        parts.append(QString::number(count) + QStringLiteral(" items"));
    if (bytes > 0) parts.append(formatByteCount(bytes));
    return parts.join(QStringLiteral(" · "));
}

namespace ActivityAuditRows {

// An invalid source is stored as an empty one, so source() returns either a complete source or an
// empty one.
void registerSource(const AuditRowSource& source) { registered() = source.isValid() ? source : AuditRowSource{}; }

const AuditRowSource& source() { return registered(); }

}  // namespace ActivityAuditRows
