/*
 * Carries out the operations that need more than one of the destinations, library and scan stores,
 * which stay the owners of their data. A configuration backup is gathered from the three and, when
 * applied, checked in the background and handed back to each before the archive index is loaded
 * again. Changes of the selection or the message list lead to a lookup of the selected original.
 */
#include "state/CrossStoreOperations.h"

#include "platform/Tasks.h"
#include "state/destinations/DestinationsStore.h"
#include "state/library/LibraryStore.h"
#include "state/scan/ScanListStore.h"
#include "state/scan/ScanRunStore.h"
#include "state/scan/ScanStatisticsStore.h"
#include "state/scan/ScanStore.h"

#include <utility>

CrossStoreOperations::CrossStoreOperations(Stores stores, std::function<QDateTime()> now, QObject* parent)
    : QObject(parent)
    , m_stores(stores)
    , m_now(std::move(now))
{
    // The list is watched as well as the selection, because a new list may bring or drop the
    // message the selected ID stands for.
    ScanListStore* list = &m_stores.scan.list();
    connect(list, &ScanListStore::selectedMessageIDChanged, this, &CrossStoreOperations::lookForSelectedOriginal);
    connect(list, &ScanListStore::messagesChanged, this, &CrossStoreOperations::lookForSelectedOriginal);
}

CrossStoreOperations::~CrossStoreOperations() = default;

// The known roots are refreshed first, so the library does not load its index against an outdated
// set.
void CrossStoreOperations::loadEmailArchiveIndex(bool force)
{
    m_stores.destinations.refreshKnownRoots();
    m_stores.library.loadEmailArchiveIndex(force);
}

// Built anew on each call, with the time taken from the clock passed to the constructor.
CorvaneConfigBackup CrossStoreOperations::currentConfigBackup() const
{
    return m_stores.destinations.configBackup(m_stores.library.archiveAccountMergeRules(),
                                              m_stores.scan.run().selectedAccountPrefixes(), m_now());
}

bool CrossStoreOperations::exportConfigBackup(const QString& path,
                                              std::function<void(const std::optional<QString>&)> done)
{
    return m_stores.destinations.exportConfigBackup(path, currentConfigBackup(), std::move(done));
}

void CrossStoreOperations::writeConfigBackupToArchiveFolders()
{
    m_stores.destinations.writeConfigBackup(currentConfigBackup());
}

// Returns false without confirmation, and done is then not called. True means only that the job
// was started; nothing is adopted until it reports back.
bool CrossStoreOperations::applyConfigBackup(const CorvaneConfigBackup& backup, bool confirmed,
                                             std::function<void(const ConfigurationBackups::Application&)> done)
{
    if (!confirmed)
        return false;
    // Every root is asked of the file system, and a drive that does not
    // answer must not stall the window.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [backup](StateJobs::JobContext&) { return ConfigurationBackups::application(backup, {}); },
        [this, done = std::move(done)](const ConfigurationBackups::Application& application) {
            // The roots, rules and account selection are adopted before the forced load, so the
            // index is read under the restored configuration. The caller is told last, when that
            // load has been requested.
            m_stores.destinations.adoptConfigBackup(application);
            m_stores.library.adoptArchiveAccountMergeRules(application.rules);
            m_stores.scan.run().setSelectedAccountPrefixes(application.selectedAccountPrefixes);
            loadEmailArchiveIndex(true);
            if (done)
                done(application);
        });
    return true;
}

// One source is enough: statistics or a summary restored from the home snapshot count while the
// message list is still empty.
bool CrossStoreOperations::hasScanDisplayData() const
{
    const ScanStore& scan = m_stores.scan;
    return !scan.list().messages().isEmpty() || !scan.statistics().accountYearStats().isEmpty()
        || !scan.statistics().localYearStats().isEmpty() || scan.run().summary().scannedMessages > 0;
}

// Existing merge rules are reported along, as a sign that this setup is already in use.
void CrossStoreOperations::offerConfigBackupOnFreshLaunch(
    std::function<void(CorvaneConfigBackup, const ConfigurationBackups::Application&)> onFound)
{
    m_stores.destinations.offerConfigBackupOnFreshLaunch(!m_stores.library.archiveAccountMergeRules().isEmpty(),
                                                         std::move(onFound));
}
