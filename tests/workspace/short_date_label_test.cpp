/*
 * Checks the short label for a date against a fixed present moment and an explicit locale, so
 * neither the clock nor the system language matters. The label goes from a time of day through
 * Yesterday and a weekday to a date without and then with its year.
 */
#include "workspace/ShortDateLabel.h"

#include <gtest/gtest.h>

namespace short_date_label_test {

// Now is Thursday 12 March 2026, 14:00 local time.
TEST(ShortDateLabel, EachRuleInTurn) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QDateTime now(QDate(2026, 3, 12), QTime(14, 0));
    const struct {
        QDate day;
        QTime time;
        const char* label;
    } cases[] = {
        {{2026, 3, 12}, {9, 41}, "9:41 AM"},    {{2026, 3, 12}, {15, 0}, "3:00 PM"},  // later today
        {{2026, 3, 11}, {23, 59}, "Yesterday"}, {{2026, 3, 11}, {0, 0}, "Yesterday"},
        {{2026, 3, 6}, {0, 0}, "Fri"},      // six days back at midnight
        {{2026, 3, 5}, {12, 0}, "Mar 5"},   // seven days back
        {{2026, 3, 20}, {9, 0}, "Mar 20"},  // a later day never shows a weekday
        {{2026, 3, 13}, {9, 0}, "Mar 13"},      {{2025, 3, 4}, {9, 0}, "3/4/2025"},
        {{2027, 1, 2}, {9, 0}, "1/2/2027"},     {{2026, 1, 1}, {0, 0}, "Jan 1"},
    };
    // The date and time are printed on failure, since all cases share this one check.
    for (const auto& c : cases)
        EXPECT_EQ(shortDateLabel(QDateTime(c.day, c.time), now, us), QString::fromUtf8(c.label))
            << c.day.toString(Qt::ISODate).toStdString() << ' ' << c.time.toString().toStdString();
}

TEST(ShortDateLabel, YesterdayIsNotTranslatedButTheRestFollowsTheLocale) {
    const QLocale de(QLocale::German, QLocale::Germany);
    const QDateTime now(QDate(2026, 3, 12), QTime(14, 0));
    EXPECT_EQ(shortDateLabel(QDateTime(QDate(2026, 3, 11), QTime(8, 0)), now, de), QStringLiteral("Yesterday"));
    EXPECT_EQ(shortDateLabel(QDateTime(QDate(2026, 3, 12), QTime(9, 41)), now, de), QStringLiteral("09:41"));
    // Qt numbers weekdays from Monday as 1, so 5 is Friday, the day 6 March 2026 falls on. The
    // expected name comes from the locale itself.
    EXPECT_EQ(shortDateLabel(QDateTime(QDate(2026, 3, 6), QTime(0, 0)), now, de), de.dayName(5, QLocale::ShortFormat));
    EXPECT_EQ(shortDateLabel(QDateTime(QDate(2025, 3, 4), QTime(0, 0)), now, de), QStringLiteral("04.03.2025"));
}

}  // namespace short_date_label_test
