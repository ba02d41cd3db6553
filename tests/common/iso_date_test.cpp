// The one ISO date helper: the two internet date-time forms with a required zone, the calendar
// date meaning midnight UTC, and the two written forms in UTC.

#include "common/text/IsoDate.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace iso_date_test {

namespace {
const QDateTime fourteen(QDate(2026, 9, 11), QTime(14, 0), QTimeZone::utc());
}

TEST(IsoDate, ReadsTheThreeFormsAndNothingElse) {
    struct Case {
        QString text;
        std::optional<QDateTime> dateTime;
        std::optional<QDateTime> calendar;
    };
    const Case cases[] = {
        {QStringLiteral("2026-09-11T14:00:00Z"), fourteen, std::nullopt},
        {QStringLiteral("2026-09-11T14:00:00.250Z"), fourteen.addMSecs(250), std::nullopt},
        {QStringLiteral("2026-09-11T16:00:00+02:00"), fourteen, std::nullopt},
        {QStringLiteral("2026-09-11"), std::nullopt, QDateTime(QDate(2026, 9, 11), QTime(0, 0), QTimeZone::utc())},
        // A text without a zone is not read as local time.
        {QStringLiteral("2026-09-11T14:00:00"), std::nullopt, std::nullopt},
        {QStringLiteral("2026-02-30"), std::nullopt, std::nullopt},
        {QStringLiteral("2026-9-11"), std::nullopt, std::nullopt},
        {QStringLiteral(" 2026-09-11"), std::nullopt, std::nullopt},
        {QStringLiteral("２０２６-09-11"), std::nullopt, std::nullopt},
        {QStringLiteral("2026-09-11Z"), std::nullopt, std::nullopt},
        {QString(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsoDate::parse(c.text), c.dateTime) << c.text.toStdString();
        EXPECT_EQ(IsoDate::parseCalendarDate(c.text), c.calendar) << c.text.toStdString();
    }
}

TEST(IsoDate, WritesUtcEndingInZ) {
    const QDateTime local = fourteen.addMSecs(7).toOffsetFromUtc(5 * 3600);
    EXPECT_EQ(IsoDate::formatSeconds(local), QStringLiteral("2026-09-11T14:00:00Z"));
    EXPECT_EQ(IsoDate::formatMillis(local), QStringLiteral("2026-09-11T14:00:00.007Z"));
    EXPECT_EQ(IsoDate::formatMillis(fourteen), QStringLiteral("2026-09-11T14:00:00.000Z"));
    EXPECT_EQ(IsoDate::parse(IsoDate::formatMillis(local)), fourteen.addMSecs(7));
}

}  // namespace iso_date_test
