#pragma once

#include "records/CorvaneModels.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;
class SpaceSendersModel;

// One account's space sheet: the senders of its downloaded mail, largest
// first, each ticked with a click on its row; the footer sums up the ticks,
// and "备份选中" hands the ticked senders' message ids to the owner, who
// archives them. The sheet changes no data and starts with nothing ticked.
// For an account whose downloaded mail is all archived already it lists the
// senders with their room alone: nothing can be ticked, and the footer says
// that nothing is left to archive, or names the mail downloaded only in part
// (`partial`), which cannot be archived until the mail client downloads it.
class SpaceAccountDetailView final : public QWidget {
    Q_OBJECT
public:
    // The ids of one sender's downloaded mail of this account, looked up when
    // "备份选中" is pressed.
    using MessageIDs = std::function<QStringList(const QString& senderKey)>;

    SpaceAccountDetailView(SpaceAccountUsage account, MessageIDs messageIDs, bool allArchived = false,
                           qint64 partial = 0, QWidget* parent = nullptr);

    const SpaceAccountUsage& account() const { return m_account; }
    SpaceSendersModel* sendersModel() const { return m_senders; }
    QListView* senderList() const { return m_list; }
    // The senders ticked and their size as the statistics counted it.
    const QSet<QString>& selected() const;
    qint64 selectedBytes() const;

signals:
    // "备份选中": the ticked senders' ids, each once (possibly none).
    void backupRequested(const QSet<QString>& messageIDs);
    void closeRequested();

private:
    void showSelection();

    SpaceAccountUsage m_account;
    MessageIDs m_messageIDs;
    SpaceSendersModel* m_senders = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_backup = nullptr;
};
