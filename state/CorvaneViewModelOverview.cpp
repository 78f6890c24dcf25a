// What the archived overview is worked out from. The groups follow every
// change of the archived entries, not only of their number: a reload that
// replaces entries one for one would otherwise keep statuses of entries that
// are gone.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::wireOverview()
{
    m_overview = std::make_unique<OverviewStore>();
    OverviewStore* overview = m_overview.get();
    overview->setMailRootPath(m_mailRootURL);
    LibraryStore* library = m_library.get();
    ScanStore* scan = m_scan.get();
    PresenceStore* presence = m_presence.get();

    const auto groupInputs = [overview, library, scan] {
        overview->setGroupInputs(
            {library->library(), scan->run().availableAccounts(), library->archiveAccountMergeRules()});
    };
    // The mail not on this machine in full is judged by the counts the
    // deletion-safety banner judges by, whether the scan read the index or
    // walked the folders.
    const auto statusInputs = [overview, scan, presence] {
        const UndownloadedMail& undownloaded = scan->safety().undownloadedMail();
        overview->setStatusInputs({presence->statusesByEntryID(), scan->statistics().mailAccountYearStats(),
                                   scan->statistics().unbackedAccountYearStats(), undownloaded.undownloaded,
                                   scan->statistics().scannedAccountYears(), undownloaded.partial});
    };
    groupInputs();
    statusInputs();
    connect(library, &LibraryStore::archivedEntriesChanged, overview, groupInputs);
    connect(library, &LibraryStore::archiveAccountMergeRulesChanged, overview, groupInputs);
    connect(&scan->run(), &ScanRunStore::availableAccountsChanged, overview, groupInputs);
    connect(presence, &PresenceStore::revisionChanged, overview, statusInputs);
    connect(&scan->statistics(), &ScanStatisticsStore::statsRevisionChanged, overview, statusInputs);
    connect(&scan->statistics(), &ScanStatisticsStore::mailAccountYearStatsChanged, overview, statusInputs);
    connect(&scan->statistics(), &ScanStatisticsStore::unbackedAccountYearStatsChanged, overview, statusInputs);
    connect(&scan->statistics(), &ScanStatisticsStore::scannedAccountYearsChanged, overview, statusInputs);
    connect(&scan->safety(), &DeletionSafetyStore::undownloadedMailChanged, overview, statusInputs);
}
