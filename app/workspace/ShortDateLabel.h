#pragma once

#include <QCalendar>
#include <QDateTime>
#include <QLocale>
#include <QString>

// The short date at the end of a note or notes-folder row: the time for today, "Yesterday",
// the weekday within the last week, month and day within the year, else the numeric date.
// Now, the locale and the calendar are arguments so the label is the same whoever asks.
QString shortDateLabel(const QDateTime& date, const QDateTime& now, const QLocale& locale = QLocale(),
                       const QCalendar& calendar = QCalendar());
