#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// The one reader of internet date-times: "yyyy-MM-ddTHH:mm:ss", then optionally a fraction of
// a second, then "Z" or a numeric offset "+HH:mm"/"-HH:mm". ASCII digits only, nothing before
// or after. The result is in UTC; digits of a fraction past the milliseconds are dropped.
namespace IsoDate {

enum class Fraction { allowed, refused };

std::optional<QDateTime> parse(QStringView text, Fraction fraction = Fraction::allowed);

}  // namespace IsoDate
