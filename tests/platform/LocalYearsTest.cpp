/*
 * Checks the year Platform::LocalYears gives for an instant, and the date Platform::utcCivilDate
 * gives for a count of seconds, against Qt's calendar. The local-time tests put a zone in place,
 * then build LocalYears and let Qt convert under that same zone. A few chosen instants carry a
 * written-out year; the wide sweeps rely on Qt alone.
 */
#include "platform/LocalYears.h"

#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalYears, agreeWithQtsLocalTimeAroundNewYear)
{
    struct Case {
        const char* zone;
        QDateTime instant;
        int expected;
    };
    // Shanghai is eight hours ahead, so 16:30 UTC is 00:30 on 1 January 2024, while 15:59:59 is
    // the last second of 2023. The instants before 1970 have negative epoch seconds.
    const Case cases[] = {
        {"Asia/Shanghai", QDateTime(QDate(2023, 12, 31), QTime(16, 30), Qt::UTC), 2024},
        {"Asia/Shanghai", QDateTime(QDate(2023, 12, 31), QTime(15, 59, 59), Qt::UTC), 2023},
        {"America/New_York", QDateTime(QDate(2024, 1, 1), QTime(3, 0), Qt::UTC), 2023},
        {"UTC", QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC), 1969},
        {"Asia/Shanghai", QDateTime(QDate(1969, 12, 31), QTime(16, 0), Qt::UTC), 1970},
        {"Europe/Berlin", QDateTime(QDate(1901, 6, 1), QTime(12, 0), Qt::UTC), 1901},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.instant.toString(Qt::ISODate).toStdString());
        const Fixtures::ScopedTimeZone zone(c.zone);
        const Platform::LocalYears years;
        // The written-out year matters: had the zone not taken effect, both conversions could
        // still agree with each other.
        EXPECT_EQ(years.year(c.instant), c.expected);
        EXPECT_EQ(years.year(c.instant), c.instant.toLocalTime().date().year());
    }
}

} // namespace

namespace {

// Every day from year 1 to 2400 (and the seconds at both ends of some): the
// civil date is QDate's.
TEST(LocalYears, utcCivilDatesAreQDatesDates)
{
    const QDate first(1, 1, 1);
    const QDate last(2400, 12, 31);
    const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
    for (qint64 julian = first.toJulianDay(); julian <= last.toJulianDay(); ++julian) {
        const QDate day = QDate::fromJulianDay(julian);
        // Negative before 1970: 31 December 1969 runs from -86400 to -1, so rounding towards zero
        // would put its last second in 1970.
        const qint64 start = (julian - epochDay) * 86400;
        for (const qint64 second : {start, start + 86399}) {
            const Platform::CivilDate civil = Platform::utcCivilDate(second);
            ASSERT_EQ(QDate(civil.year, civil.month, civil.day), day) << second;
        }
    }
}

// Instants every few hours over two centuries, and every half hour around
// each New Year, in zones far east and far west of UTC: the year is Qt's.
TEST(LocalYears, agreeWithQtsLocalTimeOverManyYearsInZonesFarFromUtc)
{
    for (const char* name : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Manila", "America/St_Johns"}) {
        SCOPED_TRACE(name);
        const Fixtures::ScopedTimeZone zone(name);
        const Platform::LocalYears years;
        std::vector<QDateTime> instants;
        // The step of 25213 seconds does not divide a day, so the time of day shifts along the
        // sweep.
        for (qint64 at = QDateTime(QDate(1890, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
             at < QDateTime(QDate(2090, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch(); at += 7 * 3600 + 13)
            instants.push_back(QDateTime::fromSecsSinceEpoch(at, Qt::UTC));
        // Every seventh year, three days either side of New Year in UTC, wider than any zone's
        // offset. These instants start again at 1890, so years is also asked to go back in time.
        for (int year = 1890; year < 2090; year += 7) {
            const qint64 newYear = QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
            for (qint64 at = newYear - 3 * 86400; at <= newYear + 3 * 86400; at += 1800)
                instants.push_back(QDateTime::fromSecsSinceEpoch(at, Qt::UTC));
        }
        // Counted, so that a wrong zone gives one failure instead of thousands.
        int differing = 0;
        for (const QDateTime& instant : instants)
            differing += years.year(instant) != instant.toLocalTime().date().year() ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
