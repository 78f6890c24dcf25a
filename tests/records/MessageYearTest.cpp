/*
 * Checks how dates map to calendar years in the local time zone, how a year maps back to its first
 * second, and how a year is shown as text. The date tests set the process's zone for one case at a
 * time and build the reader within it.
 */
#include "records/MessageYear.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// The year is the local calendar's, so New Year falls at the zone's
// midnight; what has no year in a calendar the user reads counts as none.
TEST(MessageYear, TheLocalCalendarYearOrNone)
{
    struct Case {
        const char* name;
        const char* zone;
        std::optional<QDateTime> date;
        int year;
    };
    // Shanghai is eight hours ahead, so 16:30 UTC on 31 December is 00:30 on New Year's Day there.
    // New York is five behind in January, so 03:00 UTC on 1 January is still 22:00 on 31 December.
    // The same shift takes the first hours of year 1 back into a year that counts as none.
    const Case cases[] = {
        {"no date", "UTC", std::nullopt, MessageYear::none},
        {"a date that does not hold", "UTC", QDateTime(), MessageYear::none},
        {"a date in the middle of a year", "UTC", utc(2020, 6, 1, 12), 2020},
        {"just after New Year east of UTC", "Asia/Shanghai", utc(2023, 12, 31, 16, 30), 2024},
        {"just before New Year east of UTC", "Asia/Shanghai", utc(2023, 12, 31, 15, 59, 59), 2023},
        {"early on New Year's Day in UTC, still the old year west of it", "America/New_York", utc(2024, 1, 1, 3), 2023},
        {"New Year's Day west of UTC", "America/New_York", utc(2024, 1, 1, 5), 2024},
        {"the first day of year 1", "UTC", utc(1, 1, 1, 0), 1},
        {"year 1 in UTC but the year before locally", "America/New_York", utc(1, 1, 1, 3), MessageYear::none},
        {"before year 1", "UTC", utc(-44, 3, 15, 12), MessageYear::none},
        {"far ahead", "UTC", utc(9999, 6, 1, 12), 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone has to be set before the reader is made, so that whatever the reader takes from
        // the local zone belongs to this case.
        const Fixtures::ScopedTimeZone zone(c.zone);
        const MessageYear::Reader years;
        EXPECT_EQ(years.of(c.date), c.year);
        // The free function and the reader must give the same year.
        EXPECT_EQ(MessageYear::of(c.date), c.year);
    }
}

// A year limit in seconds means what the years mean: the first second of a
// year is the first whose year it is, at the local New Year's midnight.
TEST(MessageYear, FirstSecondOfAYearIsLocalNewYear)
{
    struct Case {
        const char* zone;
        int year;
        QDateTime first;
    };
    // Kiritimati is 14 hours ahead, so its New Year begins at 10:00 UTC the day before. For 1970
    // in UTC the first second is 0 and the one before it is -1, which must still give 1969.
    const Case cases[] = {
        {"UTC", 2021, utc(2021, 1, 1, 0)},
        {"Asia/Shanghai", 2024, utc(2023, 12, 31, 16)},
        {"America/New_York", 2024, utc(2024, 1, 1, 5)},
        {"Pacific/Kiritimati", 2024, utc(2023, 12, 31, 10)},
        {"UTC", 1970, utc(1970, 1, 1, 0)},
        {"UTC", 9999, utc(9999, 1, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year));
        const Fixtures::ScopedTimeZone zone(c.zone);
        const MessageYear::Reader years;
        const qint64 first = years.firstSecondOf(c.year);
        EXPECT_EQ(first, c.first.toSecsSinceEpoch());
        EXPECT_EQ(years.ofSeconds(first), c.year);
        EXPECT_EQ(years.ofSeconds(first - 1), c.year - 1);
        EXPECT_EQ(years.of(QDateTime::fromSecsSinceEpoch(first - 1, Qt::UTC)), c.year - 1);
    }
}

TEST(MessageYear, Text)
{
    struct Case {
        int year;
        const char* text;
    };
    // The number is written without padding or digit grouping. A negative year gets the same text
    // as no year at all.
    const Case cases[] = {
        {2021, "2021 年"}, {1, "1 年"}, {12345, "12345 年"}, {MessageYear::none, "未知年份"}, {-1, "未知年份"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_EQ(MessageYear::text(c.year), QString::fromUtf8(c.text));
    }
}

} // namespace
