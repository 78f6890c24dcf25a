/*
 * Works out the sheet's height, bar lengths, sums and texts from the values passed in and keeps no
 * state; maxBytes gives the scale that barFillLength divides by.
 */
#include "ui/mainwindow/YearlyDistributionRules.h"

#include "platform/Localization.h"
#include "records/CorvaneFormatters.h"

#include <algorithm>

namespace YearlyDistributionRules {

int sheetHeight(qsizetype yearCount)
{
    // Eight years give 500; nine would give 544 and are held at 520.
    return int(std::min<qsizetype>(yearCount * 44 + 148, 520));
}

qint64 maxBytes(const QList<YearStat>& stats)
{
    if (stats.isEmpty())
        return 1;
    qint64 largest = stats.front().messageBytes;
    for (const auto& stat : stats)
        largest = std::max(largest, stat.messageBytes);
    return largest;
}

double barFillLength(qint64 bytes, qint64 maxBytes, double barWidth)
{
    const double track = std::max(0.0, barWidth - 12.0);
    // The test avoids dividing by 0 when every year has 0 bytes. For 25 of 100 bytes and a width
    // of 112, the track is 100 and the fill 25.
    const double fraction = maxBytes >= 1 ? double(bytes) / double(maxBytes) : 0.0;
    return std::max(fraction * track, 2.0);
}

Totals totals(const QList<YearStat>& stats)
{
    Totals sum;
    for (const auto& stat : stats) {
        sum.messages += stat.messageCount;
        sum.bytes += stat.messageBytes;
    }
    return sum;
}

QString messageCountText(qint64 count)
{
    return L("%lld 封", {CorvaneFormatters::groupedCount(count)});
}

QString excludedNote(qint64 scannedMessages, const Totals& totals)
{
    if (scannedMessages <= totals.messages)
        return {};
    return L("另有 %lld 封未计入\n（废纸篓、垃圾邮件、重复副本）", {CorvaneFormatters::groupedCount(scannedMessages - totals.messages)});
}

QString rowTooltip(int year)
{
    return L("点击将截止年份设为 %lld 年，可筛选此年份及以前的邮件", {QString::number(year)});
}

} // namespace YearlyDistributionRules
