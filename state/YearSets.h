#pragma once

#include <QSet>
#include <QString>

// Year sets as the pages summarise and edit them.
namespace YearSets {

// The short label of a set of years: "" for none, "2021 年" for one, "2019–2021 年"
// for a run without gaps, else "已选 3 个年份". Years are never digit-grouped.
QString yearFilterLabel(const QSet<int>& years);

// Removes the value when the set holds it, else inserts it. Animating the rows
// that follow the set is the caller's business.
template <typename T>
void toggleSetMembership(const T& value, QSet<T>& set)
{
    if (!set.remove(value))
        set.insert(value);
}

} // namespace YearSets
