#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// A moment said relative to now in short units: "5 sec. ago", "1 min. ago", "3 hr. ago",
// "1 day ago", "2 days ago", "1 wk. ago", "4 mo. ago", "1 yr. ago"; a future moment reads
// "in 5 min.". Qt has no such formatter. Each unit is the largest one that counts at least one,
// whole units truncated. The clock is injectable so lists and tests read the same "now".
namespace RelativeTime {

using Clock = std::function<QDateTime()>;

// The moment relative to `now`.
QString format(const QDateTime& moment, const QDateTime& now);
// The moment relative to the clock's now.
QString sinceNow(const QDateTime& moment);

// Replaces the clock (the system clock again when empty). Meant for tests; not thread-safe
// against a concurrent format.
void setClock(Clock clock);
QDateTime now();

}  // namespace RelativeTime
