/*
 * Words a moment as a relative day or as a date whose pattern is cut down from the locale's long
 * one. Both public formatters convert to local time before taking the date.
 */
#include "common/text/DateFormat.h"

#include <QRegularExpression>

namespace DateFormat {

QString mediumDatePattern(const QLocale& locale) {
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the separators that tie it to the rest.
    static const QRegularExpression weekday(QStringLiteral("^dddd[,.\\s]*|[,\\s]*dddd$"));
    // Under en_US "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" after the
    // next step.
    pattern.remove(weekday);
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

QString format(const QDateTime& moment, const QDateTime& now, const QLocale& locale) {
    const QDateTime local = moment.toLocalTime();
    const QDate day = local.date();
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    if (day == today) return QStringLiteral("Today at ") + time;
    // Calendar days count, not hours: 23:59 seen at 00:01 is yesterday. Future days get the
    // absolute form.
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday at ") + time;
    return absolute(moment, locale);
}

QString absolute(const QDateTime& moment, const QLocale& locale) {
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), mediumDatePattern(locale)) + QStringLiteral(" at ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace DateFormat
