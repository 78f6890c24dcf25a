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

int of(const std::optional<QDateTime>& date)
{
    return Reader().of(date);
}

QString text(int year)
{
    return year >= 1 ? L("%lld 年", {QString::number(year)}) : L("未知年份");
}

} // namespace MessageYear
