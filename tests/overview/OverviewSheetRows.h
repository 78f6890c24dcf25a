#pragma once

#include "state/overview/OverviewSheetModel.h"
#include "ui/overview/OverviewAccountSheet.h"

#include <QHash>
#include <QString>

// A year row of an open account sheet, as the user reads it: its status chip
// and the two lines that say what holds it back and what to do.
struct SheetYearLine {
    QString status;
    QString hold;
    QString wayOut;
};

// Every year row of the sheet, by year key.
inline QHash<QString, SheetYearLine> sheetYearLines(const OverviewAccountSheet& sheet)
{
    QHash<QString, SheetYearLine> lines;
    const OverviewSheetModel& rows = sheet.rows();
    for (int row = 0; row < rows.rowCount(); ++row) {
        const QModelIndex year = rows.index(row, 0);
        lines.insert(year.data(OverviewSheetModel::KeyRole).toString(),
                     {year.data(OverviewSheetModel::StatusTitleRole).toString(),
                      year.data(OverviewSheetModel::HoldRole).toString(),
                      year.data(OverviewSheetModel::HoldWayOutRole).toString()});
    }
    return lines;
}
