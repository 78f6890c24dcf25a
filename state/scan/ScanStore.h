#pragma once

#include "state/scan/DeletionSafetyStore.h"
#include "state/scan/ScanAvailabilityStore.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanPreviewStore.h"
#include "state/scan/ScanRunStore.h"
#include "state/scan/ScanSpaceFigure.h"
#include "state/scan/ScanStatisticsStore.h"

#include <QList>
#include <QSet>

#include <memory>
#include <optional>

// Owns the stores of the scan side and wires them together, in one place
// (ScanStore.cpp): no store knows another, each takes its inputs from here
// and hands on what it works out by its signals.
//   ScanRunStore           full-disk access, accounts, the scan, the restore at launch, the scan cache
//   ScanListStore          the scanned list, the visible list, its filters, orders and selection
//   ScanAvailabilityStore  which messages are on this machine, their years, the mail index's counts
//   ScanPreviewStore       previews read on demand and stored in the list
//   ScanStatisticsStore    year and account statistics, the totals
//   ScanSpaceFigure        the space panel's figure: each account's mail here and on the server
//   DeletionSafetyStore    how much of the local mail is safe to delete
// It holds no value of its own and sends no signal: whoever shows or works
// from a value takes the store that holds it.
class ScanStore final {
public:
    using Setup = ScanRunStore::Setup;
    explicit ScanStore(Setup setup);
    ~ScanStore();
    ScanStore(const ScanStore&) = delete;
    ScanStore& operator=(const ScanStore&) = delete;

    ScanRunStore& run() const { return *m_run; }
    ScanListStore& list() const { return *m_list; }
    ScanAvailabilityStore& availability() const { return *m_availability; }
    ScanPreviewStore& previews() const { return *m_previews; }
    ScanStatisticsStore& statistics() const { return *m_statistics; }
    ScanSpaceFigure& space() const { return *m_space; }
    DeletionSafetyStore& safety() const { return *m_safety; }
    // Every store of the scan side, for whoever follows all of their changes.
    QList<const QObject*> stores() const;

    // Jobs under way in any of the stores, and a rebuild of the visible list that is due.
    int runningJobCount() const;

    // What the archiving side counts as a local candidate: the availability
    // pass and the restore count their figures so.
    void setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear);
    // The years of the message list (its filter) and of the archiving page,
    // as deletion safety counts them.
    void setSafetyYears(const QSet<int>& filterYears, QSet<int> archiveFilterYears);

    // The hand-offs inside the scan side that the state object makes, once,
    // before it connects anything of its own: an availability pass applied
    // filters the list again, and a new selection, the user's or the list's,
    // brings its preview.
    void connectHandOffs();

private:
    std::unique_ptr<ScanRunStore> m_run;
    std::unique_ptr<ScanListStore> m_list;
    std::unique_ptr<ScanAvailabilityStore> m_availability;
    std::unique_ptr<ScanPreviewStore> m_previews;
    std::unique_ptr<ScanStatisticsStore> m_statistics;
    std::unique_ptr<ScanSpaceFigure> m_space;
    std::unique_ptr<DeletionSafetyStore> m_safety;
};
