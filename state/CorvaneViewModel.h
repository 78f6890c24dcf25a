#pragma once

#include "platform/PreferenceKeys.h"
#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "records/CorvaneConfigBackup.h"
#include "state/CorvaneEnvironment.h"
#include "state/ArchiveAccountScope.h"
#include "state/ArchiveCandidates.h"
#include "state/ArchiveLibraryLoading.h"
#include "state/ArchiveRuns.h"
#include "state/CrossStoreOperations.h"
#include "state/presence/OriginalPresence.h"
#include "state/destinations/DestinationsStore.h"
#include "state/join/ArchivedJoin.h"
#include "state/overview/OverviewStore.h"
#include "state/library/LibraryStore.h"
#include "state/presence/PresenceStore.h"
#include "state/scan/ScanStore.h"
#include "state/runs/RunsStore.h"
#include "state/destinations/ConfigurationBackups.h"
#include "state/StateJobs.h"
#include "state/StateStores.h"
#include "state/VisibleMessages.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CandidateTreeStore;
class MailSearchIndex;

// The single application-state object: it owns the stores of the scan
// results, the archive library, the archive destination, the settings and
// every long-running job, wires them in its constructor and hands them out.
// It lives on the GUI thread and every member is used there only; jobs run on
// the application's pools with copies of what they need and hand their
// results back through StateJobs.
//
// Each concern is a store of its own (state/<concern>/), owning its fields,
// its jobs and its change signals: a page is built with the stores it shows
// and calls them, and what spans stores goes through CrossStoreOperations.
//   presence/PresenceStore            presence of archived originals in the mail client
//   scan/ScanStore                    owns and wires the scan side's stores:
//     scan/ScanRunStore               full-disk access, accounts, scanning (scan, cancel, full
//                                     refresh, state, summary), restore of the cached scan and
//                                     home snapshot, the scan cache written back
//     scan/ScanListStore              the scanned list, the visible list, its filters and selection
//     scan/ScanAvailabilityStore      local availability, message years, the index's counts
//     scan/ScanPreviewStore           previews
//     scan/ScanStatisticsStore        statistics
//     scan/DeletionSafetyStore        deletion safety
//   destinations/DestinationsStore    destination, roots, locations and their connection
//                                     states, drive watching, configuration backups
//   library/LibraryStore              the archive library: load, snapshot, search, delete,
//                                     forget, locate, body-text repair, account merge rules
//   join/ArchivedJoin                 which scanned messages the library archives
//   runs/RunsStore                    archive candidates, their count and tree, the
//                                     selection, capacity and the archiving runs
//   overview/OverviewStore            the archived overview's groups and figures
//   CrossStoreOperations              loading the library with its roots, configuration
//                                     backups, the list's scope and selection as the
//                                     archiving side follows them, pending figures
//
// The wiring is split by concern:
//   CorvaneViewModel.cpp              construction and the table of what one store learns of another
//   CorvaneViewModelCandidates.cpp    what the runs store learns of the list
//   CorvaneViewModelOverview.cpp      what the overview store is worked out from
class CorvaneViewModel final : public QObject {
    Q_OBJECT

public:
    explicit CorvaneViewModel(CorvaneEnvironment environment = CorvaneEnvironment::system(),
                              QObject* parent = nullptr);
    ~CorvaneViewModel() override;

    // Preference keys.
    static constexpr const char* transferDestinationKey = PreferenceKeys::transferDestination;
    static constexpr const char* knownLocationsKey = PreferenceKeys::knownLocations;
    static constexpr const char* forgottenLocationsKey = PreferenceKeys::forgottenLocations;
    static constexpr const char* archiveAccountMergeRulesKey = PreferenceKeys::accountMergeRules;
    static constexpr const char* selectedAccountPrefixesKey = PreferenceKeys::selectedAccountPrefixes;

    const QString& mailRootURL() const { return m_mailRootURL; }
    const CorvaneEnvironment& environment() const { return m_environment; }
    // The preferences this state object was given (the application's unless
    // a test gave its own); views keep their own settings there too.
    Platform::Preferences& preferences() const;
    // Jobs whose final result has not been applied or dropped yet, the
    // stores' included (tests wait on it).
    int runningJobCount() const;

    // The stores, for views that show one concern.
    PresenceStore& presenceStore() const { return *m_presence; }
    DestinationsStore& destinationsStore() const { return *m_destinations; }
    ScanStore& scanStore() const { return *m_scan; }
    ScanRunStore& scanRunStore() const { return m_scan->run(); }
    ScanListStore& scanListStore() const { return m_scan->list(); }
    ScanAvailabilityStore& scanAvailabilityStore() const { return m_scan->availability(); }
    ScanStatisticsStore& scanStatisticsStore() const { return m_scan->statistics(); }
    DeletionSafetyStore& deletionSafetyStore() const { return m_scan->safety(); }
    LibraryStore& libraryStore() const { return *m_library; }
    // Which scanned messages the library archives.
    ArchivedJoin& archivedJoin() const { return *m_join; }
    RunsStore& runsStore() const { return *m_runs; }
    // The archived overview's groups and figures, worked out off the GUI thread.
    OverviewStore& overviewStore() const { return *m_overview; }
    // What a page asks for that more than one store takes part in.
    CrossStoreOperations& operations() const { return *m_operations; }
    // Every store and the operations object, for the window that builds the pages.
    StateStores stores() const;

    // A list as a scan publishes it, without a match against the library;
    // public so tests and the bench can seed a list.
    void setMessages(const QList<MailMessageRecord>& messages);

private:
    QDateTime now() const;

    // ---- the stores (CorvaneViewModel.cpp)
    // Makes the stores and connects what one learns from another.
    void wireStores();
    // Feeds the overview store what it is worked out from (CorvaneViewModelOverview.cpp).
    void wireOverview();

    // ---- archive side
    // What depends on which messages are archived, worked out again after
    // the library published (new or not).
    void archivedBaseIDsPublished();
    // Hands the runs store a new list and what is known of its files
    // (CorvaneViewModelCandidates.cpp).
    void feedRunsList(const ScannedListHandOff& handOff);

    // =====================================================================
    // Stored state. Declared in the order the jobs and rules use them; the
    // job host comes first so that it is torn down after every slot.
    // =====================================================================
    CorvaneEnvironment m_environment;
    StateJobs::JobHost m_jobs{this};
    QString m_mailRootURL;

    // ---- the stores, each owning its fields, jobs and change signals
    std::unique_ptr<PresenceStore> m_presence;
    std::unique_ptr<DestinationsStore> m_destinations;
    std::unique_ptr<ScanStore> m_scan;
    // The join outlives the library store, whose jobs report to it.
    std::unique_ptr<ArchivedJoin> m_join;
    std::unique_ptr<LibraryStore> m_library;
    std::unique_ptr<RunsStore> m_runs;
    std::unique_ptr<OverviewStore> m_overview;
    std::unique_ptr<CrossStoreOperations> m_operations;
};
