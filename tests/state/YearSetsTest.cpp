/*
 * Checks two helpers on sets: the label shown for a choice of years, and the toggle of one member.
 */
#include "state/YearSets.h"

#include <gtest/gtest.h>

namespace {

TEST(YearSets, LabelOfAYearSet)
{
    struct Case {
        QSet<int> years;
        const char* label;
    };
    // Years without a gap give a range whatever order they are listed in; 2019 and 2021 leave out
    // 2020, so that label gives the count, 2, instead.
    const Case cases[] = {
        {{}, ""},
        {{2021}, "2021 年"},
        {{2021, 2019, 2020}, "2019–2021 年"},
        {{2020, 2021}, "2020–2021 年"},
        {{2019, 2021}, "已选 2 个年份"},
        {{2019, 2020, 2022}, "已选 3 个年份"},
        {{12345}, "12345 年"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(YearSets::yearFilterLabel(c.years), QString::fromUtf8(c.label));
    }
}

TEST(YearSets, ToggleTwiceLeavesTheSetAsItWas)
{
    QSet<QString> set{QStringLiteral("a#2020")};
    YearSets::toggleSetMembership(QStringLiteral("b#2021"), set);
    EXPECT_EQ(set, (QSet<QString>{QStringLiteral("a#2020"), QStringLiteral("b#2021")}));
    YearSets::toggleSetMembership(QStringLiteral("b#2021"), set);
    EXPECT_EQ(set, QSet<QString>{QStringLiteral("a#2020")});
    // A member present from the start goes on its first toggle.
    YearSets::toggleSetMembership(QStringLiteral("a#2020"), set);
    EXPECT_TRUE(set.isEmpty());
}

} // namespace
