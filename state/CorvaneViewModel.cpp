#include "state/CorvaneViewModel.h"


#include "archive/LocationPathKeys.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"
#include "state/RememberedRoots.h"
#include "state/StateText.h"
#include "state/runs/CandidateTreeStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QVariant>
#include <QtDebug>

#include <utility>

CorvaneEnvironment CorvaneEnvironment::system()
{
    CorvaneEnvironment environment;
    environment.homeDirectory = Platform::realUserHomeDirectory();
    environment.volumePollIntervalMs = 3000;
    return environment;
}

namespace {

QString elapsedText(const QElapsedTimer& timer)
{
    return QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3);
}


} // namespace

CorvaneViewModel::CorvaneViewModel(CorvaneEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_environment.homeDirectory.isEmpty())
        m_environment.homeDirectory = Platform::realUserHomeDirectory();
    if (!m_environment.applicationSupportDirectory.isEmpty())
        Platform::setApplicationSupportOverride(m_environment.applicationSupportDirectory);

    m_mailRootURL = QDir::cleanPath(m_environment.homeDirectory + QStringLiteral("/Library/Mail"));
    wireStores();
    wireOverview();

    QElapsedTimer elapsed;
    elapsed.start();
    ArchiveLibraryStartupLog::mark(QStringLiteral("viewModel init start"));

    m_destinations->restoreTransferDestination();
    m_scan->run().restoreSelectedAccountPrefixes();
    m_library->loadArchiveAccountMergeRules();

    m_scan->run().loadAccounts(false);
    ArchiveLibraryStartupLog::mark(QStringLiteral("viewModel after accounts elapsed=") + elapsedText(elapsed)
                                   + QStringLiteral("s accounts=")
                                   + QString::number(m_scan->run().availableAccounts().size()));

    m_library->loadCachedArchiveLibraryIfNeeded();
    ArchiveLibraryStartupLog::mark(QStringLiteral("viewModel init finish elapsed=") + elapsedText(elapsed)
                                   + QStringLiteral("s cachedEntries=")
                                   + QString::number(m_library->archivedEntries().size()));

    m_scan->run().refreshFullDiskAccess();
}

// Running jobs are asked to stop and never waited for; whatever they still
// deliver is dropped because the object is gone.
CorvaneViewModel::~CorvaneViewModel() = default;

void CorvaneViewModel::wireStores()
{
    m_presence = std::make_unique<PresenceStore>(m_mailRootURL);
    PresenceStore* presence = m_presence.get();

    m_destinations = std::make_unique<DestinationsStore>(DestinationsStore::Setup {
        m_environment.homeDirectory, m_environment.preferences, m_environment.volumePollIntervalMs, m_mailRootURL});
    DestinationsStore* destinations = m_destinations.get();
    connect(destinations, &DestinationsStore::destinationFolderReady, this, [this] {
        m_operations->loadEmailArchiveIndex(false);
        m_operations->writeConfigBackupToArchiveFolders();
    });
    // The snapshot keeps the connection states the library was last seen with.
    connect(destinations, &DestinationsStore::connectionStatesRefreshed, this, [this] { m_library->saveLibrarySnapshot(); });
    connect(destinations, &DestinationsStore::driveMounted, this,
            [this] { m_operations->loadEmailArchiveIndex(false); });

    m_scan = std::make_unique<ScanStore>(ScanStore::Setup{m_mailRootURL, m_environment.clock, m_environment.preferences,
                                                          m_environment.scanner, m_environment.scanClock});
    ScanStore* scan = m_scan.get();
    scan->connectHandOffs();
    connect(&scan->statistics(), &ScanStatisticsStore::yearStatsListVersionChanged, this,
            [this] { m_operations->yearStatsPublished(); });

    m_join = std::make_unique<ArchivedJoin>();
    ArchivedJoin* join = m_join.get();
    // The scan side's figures count what the join decides is archived.
    connect(join, &ArchivedJoin::archivedMessageIDsChanged, &scan->safety(),
            [join, scan] { scan->safety().setArchived(join->answer()); });
    // A scan and a restore match their list against the library the join holds.
    scan->run().setLibrarySource({[join] { return join->library(); },
                                  [join](const ArchivedJoin::ListMatch& match) { return join->isCurrent(match); }});

    m_library = std::make_unique<LibraryStore>(LibraryStore::Setup{
        m_environment.homeDirectory, m_mailRootURL, m_environment.preferences, [this] { return now(); }, m_join.get()});
    LibraryStore* library = m_library.get();
    // What the library needs from the destinations and the scan side.
    library->setTransferDestination(destinations->transferDestinationURL());
    library->setArchiveLocations(destinations->archiveLocations());
    library->setKnownRoots(destinations->knownRoots());
    connect(destinations, &DestinationsStore::transferDestinationURLChanged, library,
            [library, destinations] { library->setTransferDestination(destinations->transferDestinationURL()); });
    connect(destinations, &DestinationsStore::archiveLocationsChanged, library,
            [library, destinations] { library->setArchiveLocations(destinations->archiveLocations()); });
    connect(destinations, &DestinationsStore::knownRootsChanged, library,
            [library, destinations] { library->setKnownRoots(destinations->knownRoots()); });
    library->setAvailableAccounts(scan->run().availableAccounts());
    connect(&scan->run(), &ScanRunStore::availableAccountsChanged, library,
            [scan, library] { library->setAvailableAccounts(scan->run().availableAccounts()); });
    // What others learn from the library. Presence hears of new entries
    // before anyone else does.
    connect(library, &LibraryStore::archivedEntriesChanged, presence,
            [library, presence] { presence->setArchivedEntries(library->archivedEntries(), library->presenceSignature()); });
    connect(library, &LibraryStore::rootsLoaded, destinations, &DestinationsStore::setKnownRoots);
    connect(library, &LibraryStore::locationsLoaded, destinations,
            [destinations](const QList<ArchiveLocation>& locations) { destinations->setArchiveLocations(locations); });
    connect(library, &LibraryStore::locationForgotten, destinations, &DestinationsStore::forgetRoot);
    connect(library, &LibraryStore::locationForgotten, presence, &PresenceStore::forgetLocation);
    connect(library, &LibraryStore::snapshotApplied, destinations, &DestinationsStore::refreshConnectionStates);
    connect(library, &LibraryStore::accountMergeRulesSaved, this,
            [this] { m_operations->writeConfigBackupToArchiveFolders(); });
    connect(library, &LibraryStore::libraryPublished, this, [this] { archivedBaseIDsPublished(); });

    m_runs = std::make_unique<RunsStore>();
    RunsStore* runs = m_runs.get();
    runs->setMailRoot(m_mailRootURL);
    m_operations = std::make_unique<CrossStoreOperations>(
        CrossStoreOperations::Stores {*scan, *destinations, *library, *join, *runs, m_mailRootURL},
        [this] { return now(); });
    CrossStoreOperations* operations = m_operations.get();
    // What the runs store is worked out from. The scanned list and its
    // availability come with the list's hand-off (feedRunsList) and with its
    // availability pass.
    runs->setDestination(destinations->transferDestinationURL());
    connect(destinations, &DestinationsStore::transferDestinationURLChanged, runs,
            [runs, destinations] { runs->setDestination(destinations->transferDestinationURL()); });
    connect(m_join.get(), &ArchivedJoin::archivedMessageIDsChanged, runs,
            [this, runs] { runs->setArchived(m_join->answer()); });
    runs->setLibrary(library->library());
    connect(library, &LibraryStore::libraryChanged, runs, [runs, library] { runs->setLibrary(library->library()); });
    connect(&scan->list(), &ScanListStore::filterAccountPrefixesChanged, runs,
            [scan, runs] { runs->setFilterAccountPrefixes(scan->list().filterAccountPrefixes()); });
    runs->setAccounts(scan->run().availableAccounts());
    connect(&scan->run(), &ScanRunStore::availableAccountsChanged, runs,
            [scan, runs] { runs->setAccounts(scan->run().availableAccounts()); });
    // The scan store's limits of a local candidate and its deletion safety's
    // years are the runs store's.
    const auto candidateLimits
        = [scan, runs] { scan->setCandidateLimits(rawValue(runs->transferMinimumSize()), runs->transferMaxYear()); };
    candidateLimits();
    connect(runs, &RunsStore::transferMinimumSizeChanged, &scan->availability(), candidateLimits);
    connect(runs, &RunsStore::transferMaxYearChanged, &scan->availability(), candidateLimits);
    connect(runs, &RunsStore::archiveFilterYearsChanged, &scan->safety(),
            [scan, runs] { scan->safety().setArchiveFilterYears(runs->archiveFilterYears()); });
    // A pass of the list's local availability: the runs store, the list shown
    // and the candidate count follow it.
    connect(&scan->availability(), &ScanAvailabilityStore::localAvailabilityChanged, runs,
            [scan, runs] { runs->setAvailability(scan->availability().availability()); });
    // The list shown has followed it already (the scan side's own hand-off).
    connect(&scan->availability(), &ScanAvailabilityStore::availabilityApplied, this,
            [this] { m_runs->refreshCandidateCount(); });
    // A new list, scanned or read back from the scan cache: the join takes
    // the match made with it (or matches it) and the runs store takes it.
    // Both happen before its availability pass starts: the scan side starts
    // the pass once everyone has heard of the list. The count of a list
    // whose local ids came with it is made at once; any other waits for its
    // pass (availabilityApplied counts then): counting would test every file
    // a second time beside the pass.
    connect(&scan->list(), &ScanListStore::messagesChanged, this, [this](const ScannedListHandOff& handOff) {
        m_join->setScannedList(handOff.list, handOff.match);
        feedRunsList(handOff);
        if (handOff.localIDsKnown())
            m_runs->recountCandidates();
        else if (!handOff.restored)
            m_runs->markCandidateCountStale();
    });
    // A scan's last list: its pass started as the scan's publishing ended
    // (at once for an empty list, whose count is known then).
    connect(&scan->availability(), &ScanAvailabilityStore::scanPublishingFinished, runs, [scan, runs] {
        if (scan->availability().availabilityKnown())
            runs->refreshCandidateCount();
    });
    connect(&scan->run(), &ScanRunStore::listSettled, operations, &CrossStoreOperations::pruneFilterYears);
    // The library may load once a list read back stands.
    connect(&scan->run(), &ScanRunStore::restoredListShown, this, [this](bool loadArchiveIndex) {
        if (loadArchiveIndex)
            m_operations->loadEmailArchiveIndex(false);
    });
    connect(&scan->run(), &ScanRunStore::homeSnapshotShown, runs,
            [runs](const MailHomeSnapshot& snapshot) { runs->showCandidateCount(snapshot.localMessageCount); });
    connect(&scan->run(), &ScanRunStore::homeSnapshotWithdrawn, runs, [runs] { runs->showCandidateCount(0); });
    connect(&scan->run(), &ScanRunStore::fullRefreshStarting, operations,
            &CrossStoreOperations::prepareFullMailDataRefresh);
    // Whether the figures of the archiving side still follow a change: each
    // of its parts announces its own end, and views hear of the whole once.
    const auto notePending = [operations] { operations->noteFiguresPending(); };
    connect(runs, &RunsStore::candidatesSettledChanged, operations, notePending);
    connect(runs, &RunsStore::archiveCandidateCountReadyChanged, operations, notePending);
    connect(&scan->availability(), &ScanAvailabilityStore::availabilityApplied, operations, notePending);
    connect(&scan->list(), &ScanListStore::messagesChanged, operations, notePending);
    operations->noteFiguresPending();
    // A run's end: the library shows what it wrote, and its bodies are indexed.
    connect(runs, &RunsStore::runFinished, this,
            [this](const QString& destination, const QStringList& selectedIDs, int archivedCount) {
                m_operations->noteRunFinished();
                m_operations->loadEmailArchiveIndex(true);
                if (archivedCount >= 1)
                    m_library->scheduleBodyTextIndexRepair({destination}, archivedCount,
                                                           ArchiveRuns::repairSignature(destination, selectedIDs));
            });
}

StateStores CorvaneViewModel::stores() const
{
    return {*m_scan,      *m_presence, *m_destinations, *m_library,    *m_join,
            *m_runs,      *m_overview, *m_operations,   preferences(), m_environment.homeDirectory,
            m_mailRootURL};
}

int CorvaneViewModel::runningJobCount() const
{
    return m_jobs.runningCount() + m_presence->runningJobCount() + m_destinations->runningJobCount()
        + m_library->runningJobCount() + m_runs->runningJobCount() + m_scan->runningJobCount()
        + m_overview->runningJobCount() + m_operations->runningJobCount();
}

QDateTime CorvaneViewModel::now() const
{
    return m_environment.clock ? m_environment.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

Platform::Preferences& CorvaneViewModel::preferences() const
{
    return m_environment.preferences ? *m_environment.preferences : Platform::preferences();
}

// ---------------------------------------------------------------------------
// Published fields of the scan side and their change rules

void CorvaneViewModel::setMessages(const QList<MailMessageRecord>& messages)
{
    m_scan->run().publishList(messages, std::nullopt);
}

// ---------------------------------------------------------------------------
// Published fields of the archive side and their change rules

void CorvaneViewModel::archivedBaseIDsPublished()
{
    // A new library changes the count's scope (its version is part of it)
    // even when the scanned messages it archives stay the same.
    m_runs->markCandidateCountStale();
    StateJobs::schedule(this, [](CorvaneViewModel* self) {
        if (self->m_scan->list().migratedFilter() != MigratedFilter::all)
            self->m_scan->list().rebuildVisibleMessages();
    });
    m_scan->availability().refreshAvailability(true);
    m_runs->refreshCandidateCount();
    m_operations->noteLibraryPublished();
}
