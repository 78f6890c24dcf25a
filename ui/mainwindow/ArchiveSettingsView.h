#pragma once

#include "records/CorvaneModels.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ArchiveResultView;
class DestinationsStore;
class EmailArchiveProgressView;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class RunsStore;
class ScanListStore;
class SheetHost;

// The archiving sheet "确认归档": how many picked messages will be exported,
// how large they are and where to; the run's progress and its cancel; a
// failure alert; and, after a cancelled run, the result sheet over it. Its
// header's close button hides the sheet at any time (a run goes on); Escape
// and "关闭" only while no run is going.
class ArchiveSettingsView final : public QWidget {
    Q_OBJECT
public:
    // The sheet archives what the runs store has selected into the destination;
    // with nothing selected it starts from the list's years.
    struct Stores {
        RunsStore& runs;
        DestinationsStore& destinations;
        const ScanListStore& list;
        QString homeDirectory;
    };
    ArchiveSettingsView(Stores stores, std::function<void()> onDismiss,
                        std::function<void(const EmailArchiveRunResult&)> onArchiveFinished, bool compact,
                        QWidget* parent = nullptr);

    const std::optional<EmailArchiveRunResult>& result() const { return m_result; }

    // The archive action (the enabled archive button calls it).
    void startArchive();
    // Presents a run's result over the sheet, as after a cancelled run.
    void presentResult(const EmailArchiveRunResult& result);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void scheduleRefresh();
    void refreshRun(); // the progress views and buttons, from the last selection count
    void showFailure(const QString& text);

    const Stores m_stores;
    std::function<void()> m_onDismiss;
    std::function<void(const EmailArchiveRunResult&)> m_onArchiveFinished;
    bool m_compact;
    std::optional<EmailArchiveRunResult> m_result;
    bool m_refreshPending = false;
    int m_selectedCount = 0;
    SheetHost* m_resultSheet;

    QStackedWidget* m_main;
    QLabel* m_preparedCount;
    QLabel* m_preparedSize;
    QLabel* m_destinationIcon;
    QLabel* m_destinationName;
    QLabel* m_destinationPath;
    QLabel* m_destinationRefusal;
    QLabel* m_archivingCount;
    QProgressBar* m_archivingBar;
    QLabel* m_archivingSubject;
    QLabel* m_archivingDestination;
    QWidget* m_progressArea;
    EmailArchiveProgressView* m_progressCard;
    QPushButton* m_closeButton;
    QPushButton* m_cancelButton;
    QPushButton* m_archiveButton;
};
