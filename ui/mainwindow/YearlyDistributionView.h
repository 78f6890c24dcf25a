#pragma once

#include "records/CorvaneModels.h"

#include <QDialog>

#include <functional>

// The yearly distribution sheet: messages and bytes per year with a bar each,
// scaled to the largest year, and a total row. A click on a year hands it to
// the host; the sheet never closes itself.
class YearlyDistributionView final : public QDialog {
    Q_OBJECT
public:
    YearlyDistributionView(const QList<YearStat>& stats, std::function<void(int year)> onSelectYear,
                           std::function<void()> onDismiss, QWidget* parent = nullptr);

protected:
    void reject() override;

private:
    std::function<void()> m_onDismiss;
};
