#pragma once

#include "state/overview/OverviewSheetModel.h"
#include "ui/overview/OverviewAccountSheet.h"
#include "ui/overview/OverviewSheetDelegate.h"

#include <QHash>
#include <QString>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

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

// Clicks the button under a held year's way out that lists the messages
// downloaded in part that hold it.
inline void clickPartialListButton(OverviewAccountSheet& sheet, const QString& yearKey)
{
    auto* tree = sheet.findChild<QTreeView*>(QStringLiteral("overviewYearList"));
    ASSERT_NE(tree, nullptr);
    auto* delegate = qobject_cast<OverviewSheetDelegate*>(tree->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const QModelIndex year = sheet.rows().yearIndex(yearKey);
    ASSERT_TRUE(year.isValid());
    tree->scrollTo(year);
    QStyleOptionViewItem option;
    option.rect = tree->visualRect(year);
    option.widget = tree;
    const QRect button = delegate->layoutRow(option, year).partialList;
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, button.center());
}
