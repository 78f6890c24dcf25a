#pragma once

#include "records/CorvaneModels.h"

#include <QList>
#include <QString>

// The numbers of the yearly distribution sheet.
namespace YearlyDistributionRules {

inline constexpr int sheetWidth = 480;
// 148 points with no year, 44 more per year, at most 520.
int sheetHeight(qsizetype yearCount);
// The largest messageBytes, the scale of every bar; 1 without years.
qint64 maxBytes(const QList<YearStat>& stats);
// The filled length of a bar whose row leaves `barWidth` points: a 12-point
// gap, then at least a 2-point sliver, the fill proportional to the scale.
double barFillLength(qint64 bytes, qint64 maxBytes, double barWidth);

struct Totals {
    qint64 messages = 0;
    qint64 bytes = 0;
};
Totals totals(const QList<YearStat>& stats);

QString messageCountText(qint64 count); // "<n> 封"
// The sheet counts what the statistics count: trash and junk are left out and
// a message kept in several mailboxes counts once, so its total can be below
// the scan's. Says how many scanned messages the total leaves out; empty when
// it leaves none.
QString excludedNote(qint64 scannedMessages, const Totals& totals);
QString rowTooltip(int year);

} // namespace YearlyDistributionRules
