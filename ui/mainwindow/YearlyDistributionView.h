#pragma once

#include "records/CorvaneModels.h"

#include <QWidget>

#include <functional>

// The yearly distribution sheet: messages and bytes per year with a bar each,
// scaled to the largest year, and a total row. A click on a year hands it to
// the host; the sheet never closes itself (the host shows it inside the main
// window, see SheetHost).
class YearlyDistributionView final : public QWidget {
    Q_OBJECT
public:
    YearlyDistributionView(const QList<YearStat>& stats, std::function<void(int year)> onSelectYear,
                           std::function<void()> onDismiss, QWidget* parent = nullptr);

    // The number of messages the scan found, for the note on what the total
    // leaves out; no note before it is given.
    void setScannedMessageCount(qint64 count);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onDismiss;
    qint64 m_totalMessages = 0;
    class QLabel* m_excludedNote = nullptr;
};
