/*
 * Turns a set of years into a short label, sorting it first because a QSet has no order.
 */
#include "state/YearSets.h"

#include "platform/Localization.h"
#include "records/MessageYear.h"

#include <QList>

#include <algorithm>

namespace YearSets {

QString yearFilterLabel(const QSet<int>& years)
{
    if (years.isEmpty())
        return {};
    QList<int> sorted(years.cbegin(), years.cend());
    std::sort(sorted.begin(), sorted.end());
    const int first = sorted.first();
    const int last = sorted.last();
    if (sorted.size() == 1)
        return MessageYear::text(first);
    // The years are distinct, so 2019, 2020 and 2021 form a run: 2021 - 2019 + 1 = 3, their count.
    // The qint64 keeps the subtraction from overflowing.
    if (static_cast<qint64>(last) - first + 1 == sorted.size())
        return L("%lld–%lld 年", {QString::number(first), QString::number(last)});
    return L("已选 %lld 个年份", static_cast<long long>(sorted.size()));
}

} // namespace YearSets
