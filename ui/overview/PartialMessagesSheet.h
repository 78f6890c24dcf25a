#pragma once

#include <QWidget>

class OverviewStore;
class PartialMessagesModel;
class QLabel;
class QListView;

// The sheet that names the messages downloaded only in part that hold an
// account's year back: subject, sender, date and mailbox of each, as the mail
// client's index lists them (the overview store reads them), and what to do
// so that the mail client downloads them in full.
class PartialMessagesSheet final : public QWidget {
    Q_OBJECT
public:
    PartialMessagesSheet(OverviewStore& store, const QString& accountTitle, int year, QWidget* parent = nullptr);

    const PartialMessagesModel& rows() const { return *m_rows; }

signals:
    void closeRequested();

private:
    void apply();

    OverviewStore& m_store;
    PartialMessagesModel* m_rows = nullptr;
    QLabel* m_status = nullptr;
    QListView* m_list = nullptr;
};
