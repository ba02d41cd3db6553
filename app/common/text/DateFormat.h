#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A moment as listings show it: "Today at 2:05 PM", "Yesterday at 2:05 PM", else the locale's
// medium date and short time ("Mar 7, 2025 at 2:05 PM" under en_US). Qt has no medium date
// format nor a relative day formatter. Days are calendar days in local time; `now` is passed in
// so a list and its tests read the same moment.
namespace DateFormat {

QString format(const QDateTime& moment, const QDateTime& now, const QLocale& locale = QLocale());

// The same moment without the relative day ("Mar 7, 2025 at 2:05 PM"), for a text that is
// stored and shown later as it stands.
QString absolute(const QDateTime& moment, const QLocale& locale = QLocale());

// The locale's date with an abbreviated month and no weekday ("MMM d, yyyy" under en_US), made
// from its long format.
QString mediumDatePattern(const QLocale& locale);

}  // namespace DateFormat
