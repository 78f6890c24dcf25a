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

template <typename Store, typename StoreSignal, typename OwnSignal>
void CorvaneViewModel::forward(Store* store, StoreSignal storeSignal, OwnSignal ownSignal)
{
    connect(store, storeSignal, this, ownSignal);
}

void CorvaneViewModel::wireStores()
{
    m_presence = std::make_unique<PresenceStore>(m_mailRootURL);
    PresenceStore* presence = m_presence.get();

    m_destinations = std::make_unique<DestinationsStore>(DestinationsStore::Setup{
        m_environment.homeDirectory, m_environment.preferences, m_environment.volumePollIntervalMs});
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
    forward(&scan->run(), &ScanRunStore::stateChanged, &CorvaneViewModel::stateChanged);
    forward(&scan->run(), &ScanRunStore::scanTimingLogChanged, &CorvaneViewModel::scanTimingLogChanged);
    forward(&scan->run(), &ScanRunStore::summaryChanged, &CorvaneViewModel::summaryChanged);
    forward(&scan->run(), &ScanRunStore::cacheLoadedAtChanged, &CorvaneViewModel::cacheLoadedAtChanged);
    forward(&scan->run(), &ScanRunStore::scanFailureIsYearRangeInfoChanged,
            &CorvaneViewModel::scanFailureIsYearRangeInfoChanged);
    forward(&scan->run(), &ScanRunStore::scanWasStoppedChanged, &CorvaneViewModel::scanWasStoppedChanged);
    forward(&scan->run(), &ScanRunStore::restoringScanChanged, &CorvaneViewModel::restoringScanChanged);
    forward(&scan->run(), &ScanRunStore::needsFullDiskAccessChanged, &CorvaneViewModel::needsFullDiskAccessChanged);
    forward(&scan->statistics(), &ScanStatisticsStore::statsRevisionChanged, &CorvaneViewModel::statsRevisionChanged);
    forward(&scan->safety(), &DeletionSafetyStore::deleteSafetyStatsReadyChanged,
            &CorvaneViewModel::deleteSafetyStatsReadyChanged);
    forward(&scan->availability(), &ScanAvailabilityStore::indexedYearCountsChanged,
            &CorvaneViewModel::indexedYearCountsChanged);
    forward(&scan->availability(), &ScanAvailabilityStore::indexedYearCountsByAccountChanged,
            &CorvaneViewModel::indexedYearCountsByAccountChanged);
    forward(&scan->availability(), &ScanAvailabilityStore::undownloadedYearCountsByAccountChanged,
            &CorvaneViewModel::undownloadedYearCountsByAccountChanged);
    forward(&scan->list(), &ScanListStore::visibleMessagesChanged, &CorvaneViewModel::visibleMessagesChanged);
    forward(&scan->list(), &ScanListStore::selectedMessageIDChanged, &CorvaneViewModel::selectedMessageIDChanged);
    // A new selection, the user's or the list's, brings its preview.
    connect(&scan->list(), &ScanListStore::selectedMessageIDChanged, this,
            [this] { refreshPreviewIfNeeded(selectedMessageID()); });
    forward(&scan->list(), &ScanListStore::searchTextChanged, &CorvaneViewModel::searchTextChanged);
    forward(&scan->list(), &ScanListStore::minimumAttachmentCountChanged,
            &CorvaneViewModel::minimumAttachmentCountChanged);
    forward(&scan->list(), &ScanListStore::yearCutoffChanged, &CorvaneViewModel::yearCutoffChanged);
    forward(&scan->list(), &ScanListStore::onlyBeforeCutoffChanged, &CorvaneViewModel::onlyBeforeCutoffChanged);
    forward(&scan->list(), &ScanListStore::sortModeChanged, &CorvaneViewModel::sortModeChanged);
    forward(&scan->list(), &ScanListStore::sortAscendingChanged, &CorvaneViewModel::sortAscendingChanged);
    forward(&scan->list(), &ScanListStore::filterYearsChanged, &CorvaneViewModel::filterYearsChanged);
    forward(&scan->list(), &ScanListStore::filterAccountPrefixesChanged,
            &CorvaneViewModel::filterAccountPrefixesChanged);
    forward(&scan->list(), &ScanListStore::migratedFilterChanged, &CorvaneViewModel::migratedFilterChanged);
    connect(&scan->statistics(), &ScanStatisticsStore::yearStatsListVersionChanged, this, [this] {
        if (m_filterYearPrunePending)
            pruneFilterYears();
    });

    m_join = std::make_unique<ArchivedJoin>();
    ArchivedJoin* join = m_join.get();
    // The scan side's figures count what the join decides is archived.
    connect(join, &ArchivedJoin::archivedMessageIDsChanged, &scan->safety(),
            [join, scan] { scan->safety().setArchivedMessageIDs(join->archivedMessageIDs()); });
    // A scan and a restore match their list against the library the join holds.
    scan->run().setLibrarySource({[join] { return join->library(); },
                                  [join](const ArchivedJoin::ListMatch& match) { return join->isCurrent(match); }});

    m_library = std::make_unique<LibraryStore>(LibraryStore::Setup{
        m_environment.homeDirectory, m_mailRootURL, m_environment.preferences, [this] { return now(); }, m_join.get()});
    LibraryStore* library = m_library.get();
    m_operations = std::make_unique<CrossStoreOperations>(CrossStoreOperations::Stores {*scan, *destinations, *library},
                                                          [this] { return now(); });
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
    connect(library, &LibraryStore::snapshotApplied, destinations, &DestinationsStore::refreshConnectionStates);
    connect(library, &LibraryStore::accountMergeRulesSaved, this,
            [this] { m_operations->writeConfigBackupToArchiveFolders(); });
    connect(library, &LibraryStore::libraryPublished, this, [this] { archivedBaseIDsPublished(); });

    m_runs = std::make_unique<RunsStore>();
    RunsStore* runs = m_runs.get();
    // What the runs store is worked out from. The scanned list and its
    // availability have no signal of their own: feedRunsList() hands them
    // over where they change.
    runs->setDestination(destinations->transferDestinationURL());
    connect(destinations, &DestinationsStore::transferDestinationURLChanged, runs,
            [runs, destinations] { runs->setDestination(destinations->transferDestinationURL()); });
    connect(m_join.get(), &ArchivedJoin::archivedMessageIDsChanged, runs,
            [this, runs] { runs->setArchivedMessageIDs(m_join->archivedMessageIDs()); });
    runs->setLibrary(library->library());
    connect(library, &LibraryStore::libraryChanged, runs, [runs, library] { runs->setLibrary(library->library()); });
    connect(&scan->list(), &ScanListStore::filterAccountPrefixesChanged, runs,
            [scan, runs] { runs->setFilterAccountPrefixes(scan->list().filterAccountPrefixes()); });
    runs->setAccounts(scan->run().availableAccounts());
    connect(&scan->run(), &ScanRunStore::availableAccountsChanged, runs,
            [scan, runs] { runs->setAccounts(scan->run().availableAccounts()); });
    // Views hear of the accounts once the library and the runs store have them.
    forward(&scan->run(), &ScanRunStore::availableAccountsChanged, &CorvaneViewModel::availableAccountsChanged);
    forward(&scan->run(), &ScanRunStore::accountLoadFailureMessageChanged,
            &CorvaneViewModel::accountLoadFailureMessageChanged);
    forward(&scan->run(), &ScanRunStore::selectedAccountPrefixesChanged,
            &CorvaneViewModel::selectedAccountPrefixesChanged);
    // The scan store's limits of a local candidate and its deletion safety's
    // years are the runs store's.
    const auto candidateLimits = [scan, runs] {
        scan->availability().setCandidateLimits(rawValue(runs->transferMinimumSize()), runs->transferMaxYear());
    };
    candidateLimits();
    connect(runs, &RunsStore::transferMinimumSizeChanged, &scan->availability(), candidateLimits);
    connect(runs, &RunsStore::transferMaxYearChanged, &scan->availability(), candidateLimits);
    connect(runs, &RunsStore::archiveFilterYearsChanged, &scan->safety(),
            [scan, runs] { scan->safety().setArchiveFilterYears(runs->archiveFilterYears()); });
    // A pass of the list's local availability: the runs store, the list shown
    // and the candidate count follow it.
    connect(&scan->availability(), &ScanAvailabilityStore::localAvailabilityChanged, runs,
            [scan, runs] { runs->setAvailability(scan->availability().availability()); });
    connect(&scan->availability(), &ScanAvailabilityStore::availabilityApplied, this, [this] {
        m_scan->list().rebuildVisibleMessages();
        m_runs->refreshCandidateCount();
    });
    // A new list: the join matches it (or takes the scan's match) before its
    // availability pass starts, and the runs store takes it; the count tests
    // files too, so while a scan publishes it waits for the scan's end.
    connect(&scan->run(), &ScanRunStore::listReplaced, this,
            [this](const std::optional<ArchivedJoin::ListMatch>& match) {
                m_join->setScannedList(m_scan->list().scanned(), match);
                feedRunsList();
                m_runs->markCandidateCountStale();
            });
    // The count needs to know which messages have their files here: until
    // the list's availability pass has told (availabilityApplied counts
    // then), counting would test every file a second time beside the pass.
    const auto countOnceAvailabilityKnown = [scan, runs] {
        if (scan->availability().availabilityKnown())
            runs->refreshCandidateCount();
    };
    connect(&scan->run(), &ScanRunStore::listPublished, this, [this, countOnceAvailabilityKnown] {
        if (!m_scan->availability().scanPublishing())
            countOnceAvailabilityKnown();
        emit messagesChanged();
    });
    connect(&scan->availability(), &ScanAvailabilityStore::scanPublishingFinished, runs, countOnceAvailabilityKnown);
    connect(&scan->run(), &ScanRunStore::listSettled, this, [this] { pruneFilterYears(); });
    // The scan cache's list comes with the archived messages and local ids
    // worked out where it was read: the join and the runs store take them as
    // they are, and the library may load once the list stands.
    connect(&scan->run(), &ScanRunStore::listRestored, this,
            [this](const ArchivedJoin::ListMatch& match, bool localIDsKnown) {
                m_join->setScannedList(m_scan->list().scanned(), match);
                emit messagesChanged();
                feedRunsList();
                if (localIDsKnown)
                    m_runs->recountCandidates();
            });
    connect(&scan->run(), &ScanRunStore::restoredListShown, this, [this](bool loadArchiveIndex) {
        if (loadArchiveIndex)
            m_operations->loadEmailArchiveIndex(false);
    });
    connect(&scan->run(), &ScanRunStore::homeSnapshotShown, runs,
            [runs](int localMessageCount) { runs->showCandidateCount(localMessageCount); });
    connect(&scan->run(), &ScanRunStore::fullRefreshStarting, this, [this] { prepareFullMailDataRefresh(); });
    // A preview read is kept beside the list, which everyone goes on sharing.
    connect(&scan->previews(), &ScanPreviewStore::previewStored, this, [this] { emit messagesChanged(); });
    // Whether the figures of the archiving side still follow a change: each
    // of its parts announces its own end, and views hear of the whole once.
    const auto notePending = [this] { noteFiguresPending(); };
    connect(runs, &RunsStore::candidatesSettledChanged, this, notePending);
    connect(runs, &RunsStore::archiveCandidateCountReadyChanged, this, notePending);
    connect(&scan->availability(), &ScanAvailabilityStore::availabilityApplied, this, notePending);
    connect(&scan->run(), &ScanRunStore::listPublished, this, notePending);
    connect(&scan->run(), &ScanRunStore::listRestored, this, notePending);
    m_figuresPendingShown = archiveFiguresPending();
    // A run's end: the library shows what it wrote, and its bodies are indexed.
    connect(runs, &RunsStore::runFinished, this,
            [this](const QString& destination, const QStringList& selectedIDs, int archivedCount) {
                // Until the library is read back the figures are those from
                // before the run: the page must not fall back to them.
                m_runLibraryDue = true;
                m_runFiguresPending = true;
                noteFiguresPending();
                m_operations->loadEmailArchiveIndex(true);
                if (archivedCount >= 1)
                    m_library->scheduleBodyTextIndexRepair({destination}, archivedCount,
                                                           ArchiveRuns::repairSignature(destination, selectedIDs));
            });
}

bool CorvaneViewModel::archiveFiguresPending() const
{
    // A pass forced by a new library keeps the list's token, yet the sizes it
    // works out are the ones the archiving card shows beside the new count.
    const bool availabilityDue = !m_scan->list().messages().isEmpty()
        && (!m_scan->availability().availabilityKnown() || m_scan->availability().availabilityPassRunning());
    return m_runLibraryDue || availabilityDue || !m_runs->candidatesSettled() || !m_runs->archiveCandidateCountReady();
}

void CorvaneViewModel::noteFiguresPending()
{
    const bool pending = archiveFiguresPending();
    // A run's figures stand once everything its library read-back started
    // has been worked out.
    if (!pending)
        m_runFiguresPending = false;
    if (std::exchange(m_figuresPendingShown, pending) != pending)
        emit archiveFiguresPendingChanged();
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

QString CorvaneViewModel::canonicalPath(const QString& path)
{
    return LocationPathKeys::canonicalPath(path);
}

QString CorvaneViewModel::stableHash(const QString& text)
{
    return LocationPathKeys::stableHash(text);
}

QStringList CorvaneViewModel::normalizedArchiveEmailAddresses(const QStringList& addresses)
{
    return ArchiveAccountScope::normalizedAddresses(addresses);
}

QString CorvaneViewModel::extractEmailAddress(const QString& text)
{
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        return StateText::trimmedOf(text.mid(open + 1, close - open - 1), u" \t").toLower();
    const QString whole = StateText::trimmedOf(text, u" \t");
    return whole.contains(QLatin1Char('@')) ? whole.toLower() : QString();
}

// ---------------------------------------------------------------------------
// Published fields of the scan side and their change rules

void CorvaneViewModel::setMessages(const QList<MailMessageRecord>& messages)
{
    m_scan->run().publishList(messages, std::nullopt);
}

void CorvaneViewModel::setSelectedMessageID(const std::optional<QString>& id)
{
    // A new selection brings its preview through the store's signal; the
    // same one chosen again still asks for a preview that may be missing.
    if (!m_scan->list().setSelectedMessageID(id))
        refreshPreviewIfNeeded(selectedMessageID());
}

void CorvaneViewModel::setFilterAccountPrefixes(const QSet<QString>& prefixes)
{
    // The store rebuilds the list; the candidate count follows the new scope.
    if (!m_scan->list().setFilterAccountPrefixes(prefixes))
        return;
    m_runs->markCandidateCountStale();
    m_runs->refreshCandidateCount();
}

void CorvaneViewModel::setArchiveFilterYears(const QSet<int>& years)
{
    m_runs->setArchiveFilterYears(years);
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
    // The library a run's result waits for is here; what it changes is
    // under way now (or nothing changed).
    if (std::exchange(m_runLibraryDue, false))
        noteFiguresPending();
}

// ---------------------------------------------------------------------------
// The library as the scanned list sees it

std::optional<ArchivedEntry> CorvaneViewModel::archivedEntry(const MailMessageRecord& record) const
{
    // Messages sharing a content key are archived only as far as the copies
    // of that key cover them: a message the list does not show as archived
    // has no copy to show, whatever its key finds.
    if (!m_join->isArchived(record))
        return std::nullopt;
    return m_library->entryForBaseID(MailEmailArchiver::stableID(record));
}
