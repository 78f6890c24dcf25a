#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ScannedList.h"
#include "state/StateJobs.h"
#include "state/scan/ScanSideValues.h"

#include <QList>
#include <QObject>

#include <functional>

// The space panel's figure, in one place: how much of each account's mail is
// on this machine and how much only on the server, largest first, and the
// bytes on this machine over every account. It is written here alone, from
// two sources in turn:
//   - when a list comes, before its availability pass, every message is
//     counted as local (worked out on the utility pool), so the panel has a
//     figure at once; a scan's last list waits for its pass instead (the scan
//     tested the files as it read them), and an empty list has none;
//   - the availability pass counts the files it found, and its figure
//     replaces the first.
// The list, what is known of its files, the accounts and the pass's figure
// are handed over by ScanStore. Each value signals only a real change;
// reading never starts a job. GUI thread only.
class ScanSpaceFigure final : public QObject {
    Q_OBJECT

public:
    explicit ScanSpaceFigure(QObject* parent = nullptr);
    ~ScanSpaceFigure() override;
    int runningJobCount() const { return m_jobs.runningCount(); }

    const QList<SpaceAccountUsage>& usage() const { return m_usage; }
    // The bytes on this machine over every account of usage().
    qint64 localTotalBytes() const { return m_localTotalBytes; }

    // ---- inputs from the rest of the scan side
    // A new list: its first figure, unless its pass comes with it.
    void followList(const ScannedListHandOff& handOff);
    // What is known of the list's files, as the availability pass published it.
    void setAvailability(SharedAvailability availability) { m_availability = std::move(availability); }
    void setAccounts(QList<MailDataScanner::MailAccount> accounts) { m_accounts = std::move(accounts); }
    // The figure of the availability pass being applied.
    void applyPassUsage(QList<SpaceAccountUsage> usage) { setUsage(std::move(usage)); }

    // Tests only: runs on the pool as each first figure's job starts, where a
    // test holds it to let a pass overtake it. Null removes it.
    static void setFirstFigureStartHookForTests(std::function<void()> hook);

signals:
    void usageChanged();

private:
    bool availabilityKnown() const { return m_availability->isOf(*m_list); }
    void setUsage(QList<SpaceAccountUsage> usage);

    // The job host comes first so that it is torn down after every slot.
    StateJobs::JobHost m_jobs {this};

    SharedScannedList m_list = ScannedLists::empty();
    SharedAvailability m_availability = ScannedLists::unknownAvailability();
    QList<MailDataScanner::MailAccount> m_accounts;
    QList<SpaceAccountUsage> m_usage;
    qint64 m_localTotalBytes = 0;

    StateJobs::JobSlot m_firstFigureTask;
};
