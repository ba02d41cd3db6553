#include "common/text/DateFormat.h"

#include <gtest/gtest.h>

namespace date_format_test {

QDateTime at(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

TEST(DateFormat, TodayYesterdayAndMediumDatesUnderEnUS) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(DateFormat::mediumDatePattern(us), "MMM d, yyyy");
    const struct {
        QDateTime moment;
        QDateTime now;
        const char* text;
    } cases[] = {
        {at(2025, 3, 7, 14, 5), at(2025, 3, 7, 18, 0), "Today at 2:05 PM"},
        {at(2025, 3, 7, 0, 0), at(2025, 3, 7, 23, 59), "Today at 12:00 AM"},
        {at(2025, 3, 6, 23, 59), at(2025, 3, 7, 0, 0), "Yesterday at 11:59 PM"},
        {at(2025, 3, 6, 0, 0), at(2025, 3, 7, 23, 59), "Yesterday at 12:00 AM"},
        {at(2025, 3, 5, 23, 59), at(2025, 3, 7, 0, 0), "Mar 5, 2025 at 11:59 PM"},
        {at(2025, 3, 7, 14, 5), at(2025, 3, 9, 9, 0), "Mar 7, 2025 at 2:05 PM"},
        // Across the year boundary: yesterday is still yesterday, the day before has its year.
        {at(2025, 12, 31, 23, 30), at(2026, 1, 1, 0, 10), "Yesterday at 11:30 PM"},
        {at(2025, 12, 30, 9, 0), at(2026, 1, 1, 0, 10), "Dec 30, 2025 at 9:00 AM"},
        // A moment after now on another day is a date, never "Tomorrow".
        {at(2025, 3, 8, 8, 0), at(2025, 3, 7, 12, 0), "Mar 8, 2025 at 8:00 AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(DateFormat::format(c.moment, c.now, us), QString::fromUtf8(c.text)) << c.text;
}

// The weekday leaves from either end of the long format with its separators; the month shortens.
TEST(DateFormat, MediumPatternFromTheLongFormat) {
    const struct {
        const char* locale;
        const char* pattern;
    } cases[] = {
        {"en_GB", "d MMM yyyy"},
        {"de_DE", "d. MMM yyyy"},
        {"ja_JP", "yyyy年M月d日"},
        {"hu_HU", "yyyy. MMM d."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateFormat::mediumDatePattern(QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.pattern))
            << c.locale;
}

}  // namespace date_format_test
