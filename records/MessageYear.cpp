#include "records/MessageYear.h"

#include "platform/Localization.h"

namespace MessageYear {

int Reader::of(const std::optional<QDateTime>& date) const
{
    if (!date || !date->isValid())
        return none;
    // QDate counts the year before year 1 as -1, the C library as 0: either
    // way no year a message was written in.
    const int year = m_local.year(*date);
    return year >= 1 ? year : none;
}

int Reader::ofSeconds(qint64 secondsSinceEpoch) const
{
    const int year = m_local.yearOfSecond(secondsSinceEpoch);
    return year >= 1 ? year : none;
}

qint64 Reader::firstSecondOf(int year) const
{
    // New Year lies within a day of UTC's in every zone: the first second of
    // the year is searched for in the two days around UTC's, by the very
    // conversion that gives every message its year.
    const qint64 utcNewYear = QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    qint64 before = utcNewYear - 2 * 86400; // a second of an earlier year
    qint64 from = utcNewYear + 2 * 86400; // a second of the year or later
    while (from - before > 1) {
        const qint64 middle = before + (from - before) / 2;
        (m_local.yearOfSecond(middle) >= year ? from : before) = middle;
    }
    return from;
}

int of(const std::optional<QDateTime>& date)
{
    return Reader().of(date);
}

QString text(int year)
{
    return year >= 1 ? L("%lld 年", {QString::number(year)}) : L("未知年份");
}

} // namespace MessageYear
