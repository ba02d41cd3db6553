#include "common/text/RelativeTime.h"

namespace {

RelativeTime::Clock& installedClock() {
    static RelativeTime::Clock clock;
    return clock;
}

QString unitText(qint64 count, const char* unit, const char* units) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(count == 1 ? unit : units);
}

}  // namespace

namespace RelativeTime {

QString format(const QDateTime& moment, const QDateTime& now) {
    const qint64 delta = moment.secsTo(now);
    const bool future = delta < 0;
    const qint64 s = future ? -delta : delta;
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    QString amount;
    if (s < minute)
        amount = unitText(s, "sec.", "sec.");
    else if (s < hour)
        amount = unitText(s / minute, "min.", "min.");
    else if (s < day)
        amount = unitText(s / hour, "hr.", "hr.");
    else if (s < 7 * day)
        amount = unitText(s / day, "day", "days");
    else if (s < 30 * day)
        amount = unitText(s / (7 * day), "wk.", "wk.");
    else if (s < 365 * day)
        amount = unitText(s / (30 * day), "mo.", "mo.");
    else
        amount = unitText(s / (365 * day), "yr.", "yr.");
    return future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

QString sinceNow(const QDateTime& moment) { return format(moment, now()); }

void setClock(Clock clock) { installedClock() = std::move(clock); }

QDateTime now() {
    const Clock& clock = installedClock();
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

}  // namespace RelativeTime
