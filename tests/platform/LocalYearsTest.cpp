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
        EXPECT_EQ(years.year(c.instant), c.expected);
        EXPECT_EQ(years.year(c.instant), c.instant.toLocalTime().date().year());
    }
}

} // namespace
