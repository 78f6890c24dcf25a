#pragma once

#include "records/CorvaneModels.h"
#include "ui/kit/Components.h"

#include <QFrame>

#include <functional>

class QLabel;
class QProgressBar;

// The card that follows an archiving run: spinner, status, count, bar and the
// current subject.
class EmailArchiveProgressView final : public QFrame {
    Q_OBJECT
public:
    explicit EmailArchiveProgressView(QWidget* parent = nullptr);
    void setProgress(const EmailArchiveProgress& progress);

private:
    QLabel* m_status;
    QLabel* m_count;
    QProgressBar* m_bar;
    QLabel* m_subject;
};

// A figure of the result: the kit's metric tile.
class ResultMetricTile final : public MetricTile {
    Q_OBJECT
public:
    ResultMetricTile(const QString& value, const QString& label, const QString& symbol, const QColor& color,
                     QWidget* parent = nullptr)
        : MetricTile(value, label, symbol, color, MetricTile::Size::tile, parent)
    {
    }
};

// The sheet that sums up a finished or cancelled run. "完成", its close button
// and Escape call onDismiss; its creator closes it.
class ArchiveResultView final : public QWidget {
    Q_OBJECT
public:
    ArchiveResultView(const EmailArchiveRunResult& result, std::function<void()> onDismiss, QWidget* parent = nullptr);

    static constexpr int sheetWidth = 460;
    static constexpr int shownWarnings = 5;

    void dismiss();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_onDismiss;
};
