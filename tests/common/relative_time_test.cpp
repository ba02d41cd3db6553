/*
 * Checks the wording of relative times by fixing the clock at one moment and formatting moments
 * set before and after it. The clock is shared by the whole process, so the test gives back the
 * real one at its end.
 */
#include "common/text/RelativeTime.h"

#include <gtest/gtest.h>

namespace relative_time_test {

TEST(RelativeTime, EachUnitSingularAndPluralAgainstTheInjectedClock) {
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    RelativeTime::setClock([now] { return now; });
    constexpr qint64 minute = 60, hour = 3600, day = 86400;
    // Counts are cut down, not rounded: 359 seconds give 5 min., 29 days give 4 wk. (29 / 7), and
    // 364 days still give 12 mo. (364 / 30).
    const struct {
        qint64 secondsAgo;
        const char* text;
    } cases[] = {
        {0, "0 sec. ago"},
        {1, "1 sec. ago"},
        {59, "59 sec. ago"},
        {minute, "1 min. ago"},
        {5 * minute + 59, "5 min. ago"},
        {hour, "1 hr. ago"},
        {23 * hour + 59 * minute, "23 hr. ago"},
        {day, "1 day ago"},
        {2 * day, "2 days ago"},
        {6 * day + 23 * hour, "6 days ago"},
        {7 * day, "1 wk. ago"},
        {29 * day, "4 wk. ago"},
        {30 * day, "1 mo. ago"},
        {364 * day, "12 mo. ago"},
        {365 * day, "1 yr. ago"},
        {3 * 365 * day, "3 yr. ago"},
        {-5 * minute, "in 5 min."},
        {-1 * day, "in 1 day"},
    };
    for (const auto& c : cases) {
        // A negative age lands in the future: -300 becomes now plus 300 seconds, "in 5 min."
        const QDateTime moment = now.addSecs(-c.secondsAgo);
        EXPECT_EQ(RelativeTime::sinceNow(moment).toStdString(), c.text) << c.secondsAgo;
        EXPECT_EQ(RelativeTime::format(moment, now).toStdString(), c.text) << c.secondsAgo;
    }
    // The same moment in another time zone is the same moment.
    EXPECT_EQ(RelativeTime::sinceNow(now.addSecs(-2 * hour).toOffsetFromUtc(5 * 3600)), QStringLiteral("2 hr. ago"));
    RelativeTime::setClock({});
    // The real clock moves on slightly between the two readings, which only makes the age a little
    // over three days.
    EXPECT_EQ(RelativeTime::sinceNow(QDateTime::currentDateTimeUtc().addSecs(-3 * day)), QStringLiteral("3 days ago"));
}

}  // namespace relative_time_test
