#pragma once

#include "records/CorvaneModels.h"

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

// A metric tile: a symbol, a value and its label on a rounded card.
class ResultMetricTile final : public QFrame {
    Q_OBJECT
public:
    ResultMetricTile(const QString& value, const QString& label, const QString& symbol, const QColor& color,
                     QWidget* parent = nullptr);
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
