/*
 * Checks two helpers of a scan without running one: the text that sums up its timing figures, and
 * the rule that says when pending records go out as a batch. The summary is split at its separator
 * and its pieces are compared by position, so their order and number matter as much as their
 * wording. The batch rule reads its time from a local variable, so time passes only when the test
 * moves it.
 */
#include "mailstore/ScanTypes.h"

#include <gtest/gtest.h>

using namespace MailDataScanner;

TEST(ScanTimingMetrics, FreshSummaryHasThirteenZeroPieces)
{
    ScanTimingMetrics timing;
    const QStringList pieces = timing.summary(0, 0, 0).split(QChar(0xFF5C));
    ASSERT_EQ(pieces.size(), 13);
    EXPECT_TRUE(pieces[0].startsWith("总 "));
    EXPECT_EQ(pieces[1], "已访问 0");
    EXPECT_EQ(pieces[2], "已纳入 0");
    EXPECT_EQ(pieces[3], "含附件 0");
    EXPECT_EQ(pieces[4], "Mail索引 0.00s/0 封");
    EXPECT_EQ(pieces[5], "附件索引 0.00s/0 目录");
    EXPECT_EQ(pieces[6], "枚举循环 0.00s");
    EXPECT_EQ(pieces[7], "读 emlx 0.00s");
    EXPECT_EQ(pieces[8], "附件查表 0.00s/0 命中");
    EXPECT_EQ(pieces[9], "Python 0 次/0.00s");
    EXPECT_TRUE(pieces[10].endsWith(" 0.00s"));
    EXPECT_EQ(pieces[11], "无附件快跳 0");
    EXPECT_EQ(pieces[12], "年份跳过 0");
}

TEST(ScanTimingMetrics, SummaryShowsCountsAndUiSeconds)
{
    ScanTimingMetrics timing;
    timing.envelopeIndexSeconds = 1.234;
    timing.envelopeIndexedMessages = 5230;
    timing.pythonAttachmentRequests = 57;
    timing.pythonAttachmentSeconds = 1.9;
    timing.yearSkippedMessages = 130;
    // The arguments are included, visited and with attachments, while the text shows visited
    // first: 5230 lands in piece 1 and 5100 in piece 2. The fourth argument adds a piece at the
    // end, 14 instead of 13.
    const QStringList pieces = timing.summary(5100, 5230, 812, 0.5).split(QChar(0xFF5C));
    ASSERT_EQ(pieces.size(), 14);
    EXPECT_EQ(pieces[1], "已访问 5230");
    EXPECT_EQ(pieces[2], "已纳入 5100");
    EXPECT_EQ(pieces[3], "含附件 812");
    EXPECT_EQ(pieces[4], "Mail索引 1.23s/5230 封");
    EXPECT_EQ(pieces[9], "Python 57 次/1.90s");
    EXPECT_EQ(pieces[12], "年份跳过 130");
    EXPECT_EQ(pieces[13], "UI合并 0.50s");
}

TEST(BatchRule, SendsOnFortyRecordsHundredCountsOrOneSecond)
{
    double now = 100.0;
    BatchRule rule([&] { return now; });
    rule.start();

    // The 40th pending record sends at once.
    for (int i = 1; i <= 39; ++i) {
        rule.append(MailMessageRecord{});
        EXPECT_FALSE(rule.shouldSend(i)) << i;
    }
    rule.append(MailMessageRecord{});
    EXPECT_TRUE(rule.shouldSend(40));
    EXPECT_EQ(rule.take().size(), 40);

    // A tested count that is a multiple of 100 sends with nothing pending.
    EXPECT_FALSE(rule.shouldSend(99));
    EXPECT_TRUE(rule.shouldSend(100));
    EXPECT_TRUE(rule.shouldSend(200));

    // A second after the last batch sends; sending resets the clock.
    now += 0.999;
    EXPECT_FALSE(rule.shouldSend(101));
    now += 0.001;
    EXPECT_TRUE(rule.shouldSend(101));
    // Time alone can make a batch due, so take() may return no records. At this same moment a
    // count of 102 is no longer due, because the second is measured afresh.
    EXPECT_TRUE(rule.take().isEmpty());
    EXPECT_FALSE(rule.shouldSend(102));
}
