#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

// The one reader of internet date-times: "yyyy-MM-ddTHH:mm:ss", then optionally a fraction of
// a second, then "Z" or a numeric offset "+HH:mm"/"-HH:mm". ASCII digits only, nothing before
// or after. The result is in UTC; digits of a fraction past the milliseconds are dropped.
namespace IsoDate {

enum class Fraction { allowed, refused };

std::optional<QDateTime> parse(QStringView text, Fraction fraction = Fraction::allowed);

// A calendar date alone, "yyyy-MM-dd" in ASCII digits: midnight UTC of that day.
std::optional<QDateTime> parseCalendarDate(QStringView text);

// The moment in UTC ending in "Z": to the second ("2026-09-11T14:00:00Z"), or with three
// fractional digits ("2026-09-11T14:00:00.000Z").
QString formatSeconds(const QDateTime& at);
QString formatMillis(const QDateTime& at);

}  // namespace IsoDate
