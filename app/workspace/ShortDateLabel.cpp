#include "workspace/ShortDateLabel.h"

QString shortDateLabel(const QDateTime& date, const QDateTime& now, const QLocale& locale, const QCalendar& calendar) {
    // Days are compared in the zone of now, so both sides mean the same calendar day.
    const QDateTime when = date.toTimeZone(now.timeZone());
    const QDate day = when.date();
    const QDate today = now.date();
    if (day == today) return locale.toString(when.time(), QLocale::ShortFormat);
    if (const QDate yesterday = today.addDays(-1); yesterday.isValid() && day == yesterday)
        return QStringLiteral("Yesterday");
    const QDateTime weekStart(today.addDays(-6), QTime(0, 0), now.timeZone());
    if (weekStart.isValid() && when >= weekStart && when < now)
        return locale.dayName(calendar.dayOfWeek(day), QLocale::ShortFormat);
    if (calendar.partsFromDate(day).year == calendar.partsFromDate(today).year)
        return locale.toString(day, QStringLiteral("MMM d"), calendar);
    // The locale's short order, with the year written out in full.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return locale.toString(day, format, calendar);
}
