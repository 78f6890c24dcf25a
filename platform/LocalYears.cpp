#include "platform/LocalYears.h"

#include <ctime>
#include <limits>

namespace Platform {

CivilDate utcCivilDate(qint64 secondsSinceEpoch)
{
    const qint64 days = secondsSinceEpoch >= 0 ? secondsSinceEpoch / 86400 : -((-secondsSinceEpoch + 86399) / 86400);
    // Days since 0000-03-01, in eras of 400 years that start with March.
    const qint64 sinceMarch = days + 719468;
    const qint64 era = (sinceMarch >= 0 ? sinceMarch : sinceMarch - 146096) / 146097;
    const qint64 dayOfEra = sinceMarch - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    CivilDate date;
    date.day = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    date.month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    date.year = int(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

LocalYears::LocalYears()
{
    ::tzset();
}

int LocalYears::year(const QDateTime& instant) const
{
    if (!instant.isValid())
        return instant.toLocalTime().date().year();
    const qint64 msecs = instant.toMSecsSinceEpoch();
    // Whole seconds toward the past, so an instant before 1970 keeps its second.
    const qint64 seconds = msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
    return yearOfSecond(seconds);
}

int LocalYears::yearOfSecond(qint64 seconds) const
{
    // A local date lies within a day of the UTC one (no zone is a day or
    // more off UTC), so away from New Year the UTC year is the local one;
    // two days of margin keep this true for any offset a zone rule can give.
    // The C library's conversion takes a process-wide lock: the years of a
    // list converted on several threads at once would wait on it in turn.
    constexpr qint64 firstSecondOfYear2 = -62104060800; // 0002-01-01T00:00:00Z
    if (seconds >= firstSecondOfYear2) {
        const CivilDate utc = utcCivilDate(seconds);
        if (!(utc.month == 12 && utc.day >= 30) && !(utc.month == 1 && utc.day <= 2))
            return utc.year;
    }
    const auto qtYear
        = [seconds] { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime().date().year(); };
    if (seconds < qint64(std::numeric_limits<time_t>::min()) || seconds > qint64(std::numeric_limits<time_t>::max()))
        return qtYear();
    const time_t at = time_t(seconds);
    tm local{};
    if (!localtime_r(&at, &local))
        return qtYear();
    return local.tm_year + 1900;
}

} // namespace Platform
