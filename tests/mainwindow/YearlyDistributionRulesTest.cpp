/*
 * Checks the sizing, bar-scaling and wording functions of the yearly distribution against fixed
 * inputs and results. No widget is created and the tests share no state, so each can run alone.
 */
#include "ui/mainwindow/YearlyDistributionRules.h"

#include <gtest/gtest.h>

namespace {

using namespace YearlyDistributionRules;

TEST(YearlyDistributionRules, SheetHeightGrowsPerYearUpToItsCap)
{
    struct Case {
        int years;
        int height;
    };
    // Each year adds 44 to a base of 148: 8 years give 148 + 352 = 500, while 9 would give 544 and
    // are held at 520.
    for (const Case c : {Case {0, 148}, Case {1, 192}, Case {8, 500}, Case {9, 520}, Case {30, 520}}) {
        SCOPED_TRACE(c.years);
        EXPECT_EQ(sheetHeight(c.years), c.height);
    }
}

TEST(YearlyDistributionRules, BarsScaleToTheLargestYearWithASliverForZero)
{
    const QList<YearStat> stats {{.year = 2024, .messageCount = 3, .messageBytes = 400},
                                 {.year = 2023, .messageCount = 1, .messageBytes = 100},
                                 {.year = 2022, .messageCount = 0, .messageBytes = 0}};
    EXPECT_EQ(maxBytes(stats), 400);
    EXPECT_EQ(maxBytes({}), 1);
    // The largest year fills 200 of the 212, and the others take their share of that: 100 of 400
    // gives 50. Nothing falls below 2, and an empty list has a maximum of 1, so it is no zero
    // divisor.
    EXPECT_DOUBLE_EQ(barFillLength(400, 400, 212), 200.0);
    EXPECT_DOUBLE_EQ(barFillLength(100, 400, 212), 50.0);
    EXPECT_DOUBLE_EQ(barFillLength(0, 400, 212), 2.0);
    EXPECT_DOUBLE_EQ(barFillLength(0, 0, 212), 2.0); // every year empty: no scale
    const Totals sum = totals(stats);
    EXPECT_EQ(sum.messages, 4);
    EXPECT_EQ(sum.bytes, 500);
    EXPECT_EQ(rowTooltip(2021), QStringLiteral("点击将截止年份设为 2021 年，可筛选此年份及以前的邮件"));
}

TEST(YearlyDistributionRules, MessageCountsAreGroupedByThousands)
{
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {{0, "0 封"}, {999, "999 封"}, {10120, "10,120 封"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(messageCountText(c.count), QString::fromUtf8(c.text));
    }
}

TEST(YearlyDistributionRules, TheNoteSaysHowManyScannedMessagesTheTotalLeavesOut)
{
    struct Case {
        qint64 scanned;
        qint64 counted;
        const char* note;
    };
    // The note counts scanned minus counted, grouped by thousands: 12120 - 2000 gives 10,120. A
    // difference of zero or less gives an empty note.
    const Case cases[] = {
        {85, 83, "另有 2 封未计入\n（废纸篓、垃圾邮件、重复副本）"},
        {12120, 2000, "另有 10,120 封未计入\n（废纸篓、垃圾邮件、重复副本）"},
        {83, 83, ""},
        {0, 0, ""},
        {1, 2, ""}, // a stale count never gives a negative note
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        EXPECT_EQ(excludedNote(c.scanned, Totals {c.counted, 0}), QString::fromUtf8(c.note));
    }
}

} // namespace
