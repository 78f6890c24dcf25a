// The stores of the scan side, made and wired together: every input a store
// takes from another is handed over here, so the stores know none of their
// siblings. Where several stores follow one signal, the order of the
// connections below is the order they follow it in.
#include "state/scan/ScanStore.h"

ScanStore::ScanStore(Setup setup)
{
    const QDateTime now = setup.now ? setup.now().toUTC() : QDateTime::currentDateTimeUtc();
    ScanAvailabilityStore::Setup availabilitySetup {setup.mailRootPath};
    m_run = std::make_unique<ScanRunStore>(std::move(setup));
    m_list = std::make_unique<ScanListStore>(now.toLocalTime().date().year() - 3);
    m_availability = std::make_unique<ScanAvailabilityStore>(std::move(availabilitySetup));
    m_previews = std::make_unique<ScanPreviewStore>();
    m_statistics = std::make_unique<ScanStatisticsStore>();
    m_space = std::make_unique<ScanSpaceFigure>();
    m_safety = std::make_unique<DeletionSafetyStore>();

    ScanRunStore* run = m_run.get();
    ScanListStore* list = m_list.get();
    ScanAvailabilityStore* availability = m_availability.get();
    ScanPreviewStore* previews = m_previews.get();
    ScanStatisticsStore* statistics = m_statistics.get();
    ScanSpaceFigure* space = m_space.get();
    DeletionSafetyStore* safety = m_safety.get();

    // A new list, scanned or read back: the list store publishes it, and
    // every store lets go of what it knew of the old one before anyone
    // outside the scan side hears of it.
    QObject::connect(run, &ScanRunStore::listMade, list, &ScanListStore::takeList);
    QObject::connect(list, &ScanListStore::messagesChanged, run, &ScanRunStore::followList);
    QObject::connect(list, &ScanListStore::messagesChanged, previews, &ScanPreviewStore::followList);
    QObject::connect(list, &ScanListStore::messagesChanged, availability, &ScanAvailabilityStore::followList);
    QObject::connect(list, &ScanListStore::messagesChanged, safety, &DeletionSafetyStore::followList);
    QObject::connect(list, &ScanListStore::messagesChanged, statistics, &ScanStatisticsStore::followList);
    QObject::connect(list, &ScanListStore::messagesChanged, space, &ScanSpaceFigure::followList);
    // Then, once everyone who follows messagesChanged has the list (the
    // join above all: the migrated filter and the pass count with its
    // answer for the new list), the list is shown at once when its local ids
    // came with it, and its availability pass starts: again for a list read
    // back, whose figures are worked out anew from the ids it came with.
    QObject::connect(run, &ScanRunStore::listMade, availability,
                     [list, availability](const ScannedListHandOff& handOff) {
                         if (handOff.localIDsKnown())
                             list->rebuildVisibleMessages();
                         availability->refreshAvailability(handOff.restored.has_value());
                     });

    // What an availability pass hands on: the local ids to whoever filters
    // or counts with them, its figures to the statistics and deletion safety.
    QObject::connect(availability, &ScanAvailabilityStore::localAvailabilityChanged, list,
                     [list, availability] { list->setAvailability(availability->availability()); });
    QObject::connect(availability, &ScanAvailabilityStore::localAvailabilityChanged, safety,
                     [safety, availability] { safety->setAvailability(availability->availability()); });
    QObject::connect(availability, &ScanAvailabilityStore::localAvailabilityChanged, space,
                     [space, availability] { space->setAvailability(availability->availability()); });
    QObject::connect(availability, &ScanAvailabilityStore::passStarted, safety,
                     [safety] { safety->setDeleteSafetyStatsReady(false); });
    QObject::connect(availability, &ScanAvailabilityStore::passFiguresReady, statistics,
                     [statistics, space, safety](const AvailabilityPassFigures& figures) {
                         statistics->applyPassFigures(figures);
                         space->applyPassUsage(figures.spaceUsage);
                         safety->applyPassCounts(figures.archivedVersion, figures.localCounts);
                         safety->setDeleteSafetyStatsReady(true);
                         statistics->countPass();
                     });
    QObject::connect(availability, &ScanAvailabilityStore::emptyListPassed, statistics,
                     &ScanStatisticsStore::applyEmptyPass);
    QObject::connect(availability, &ScanAvailabilityStore::reconciliationDue, statistics, [statistics, availability] {
        statistics->writeReconciliationLines(availability->indexedYearCounts(),
                                             availability->indexedYearCountsByAccount());
    });
    // Deletion safety is current before anyone else hears of the counts.
    const auto undownloaded = [safety, availability] {
        safety->setIndexUndownloadedCounts(availability->undownloadedYearCountsByAccount(),
                                           availability->partialYearCountsByAccount());
    };
    QObject::connect(availability, &ScanAvailabilityStore::undownloadedYearCountsByAccountChanged, safety,
                     undownloaded);
    QObject::connect(availability, &ScanAvailabilityStore::partialYearCountsByAccountChanged, safety, undownloaded);
    QObject::connect(run, &ScanRunStore::summaryChanged, safety,
                     [safety, run] { safety->setPartialMessageCounts(run->summary().partialMessageCounts); });
    // After everyone who follows the pass's end: the list's rebuild it
    // starts is one more thing the scan cache waits for.
    QObject::connect(availability, &ScanAvailabilityStore::passSettled, run, &ScanRunStore::saveScanCache);

    // The join's answer, as deletion safety is given it: the list's migrated
    // filter and the availability pass count with it too.
    QObject::connect(safety, &DeletionSafetyStore::archivedChanged, list, [list, availability, safety] {
        list->setArchived(safety->archived());
        availability->setArchived(safety->archived());
    });

    // The list's filters: deletion safety over them is current before
    // anyone else hears of them; a scan reads the year limit.
    QObject::connect(list, &ScanListStore::filterYearsChanged, safety,
                     [safety, list] { safety->setFilterYears(list->filterYears()); });
    QObject::connect(list, &ScanListStore::filterAccountPrefixesChanged, safety,
                     [safety, list] { safety->setFilterAccountPrefixes(list->filterAccountPrefixes()); });
    const auto scanYearLimit = [run, list] {
        run->setScanYearLimit(list->onlyBeforeCutoff() ? std::optional<int>(list->yearCutoff()) : std::nullopt);
    };
    scanYearLimit();
    QObject::connect(list, &ScanListStore::yearCutoffChanged, run, scanYearLimit);
    QObject::connect(list, &ScanListStore::onlyBeforeCutoffChanged, run, scanYearLimit);
    QObject::connect(list, &ScanListStore::availabilityWanted, availability,
                     [availability] { availability->refreshAvailability(false); });
    QObject::connect(list, &ScanListStore::visibleMessagesRebuildEnded, run, &ScanRunStore::writeScanCacheIfDue);

    // The previews read: kept beside the list, and written back with the scan cache.
    QObject::connect(previews, &ScanPreviewStore::previewsChanged, list, [list, run, previews] {
        list->setPreviews(previews->previews());
        run->noteScanCacheWriteDue();
    });
    QObject::connect(previews, &ScanPreviewStore::previewReadEnded, run, &ScanRunStore::writeScanCacheIfDue);

    // The scan run's accounts, its state and its steps.
    const auto accounts = [run, availability, statistics, space] {
        availability->setAccounts(run->availableAccounts());
        statistics->setAccounts(run->availableAccounts());
        space->setAccounts(run->availableAccounts());
    };
    accounts();
    QObject::connect(run, &ScanRunStore::availableAccountsChanged, availability, accounts);
    const auto chosenAccounts = [run, availability, safety] {
        safety->setSelectedAccountPrefixes(run->selectedAccountPrefixes());
        availability->setSelectedAccountPrefixes(run->selectedAccountPrefixes());
    };
    chosenAccounts();
    QObject::connect(run, &ScanRunStore::selectedAccountPrefixesChanged, safety, chosenAccounts);
    const auto scanning = [run, previews] { previews->setScanning(run->state().isScanning()); };
    scanning();
    QObject::connect(run, &ScanRunStore::stateChanged, previews, scanning);
    QObject::connect(run, &ScanRunStore::scanPublishingBegins, availability,
                     &ScanAvailabilityStore::beginScanPublishing);
    QObject::connect(run, &ScanRunStore::scanPublishingEnds, availability,
                     &ScanAvailabilityStore::finishScanPublishing);
    QObject::connect(run, &ScanRunStore::scanStarted, list, [list, availability] {
        availability->clearIndexedYearCountsForScan();
        list->setSelectedMessageID(std::nullopt);
    });
    QObject::connect(run, &ScanRunStore::listPutBack, list, [list, availability] {
        availability->putBackIndexedYearCounts();
        list->rebuildVisibleMessages();
    });
    QObject::connect(run, &ScanRunStore::previewsDue, previews, [list, availability, previews](bool prefetchFirst) {
        if (const std::optional<QString>& selected = list->selectedMessageID()) {
            previews->refreshPreviewIfNeeded(*selected);
        } else if (prefetchFirst) {
            const QSet<QString>* scanTested = availability->scanTestedLocalIDs();
            previews->prefetchFirstPreview(scanTested ? list->firstListedSearchBeforeYearsKnown(*scanTested)
                                                      : FirstListedSearch());
        }
    });
    QObject::connect(run, &ScanRunStore::indexedYearCountsDue, availability,
                     [availability](std::shared_ptr<const MailDataScanner::IndexDateRows> rows,
                                    std::optional<QStringList> scannedAccounts) {
                         availability->refreshIndexedYearCounts(std::move(rows), std::move(scannedAccounts));
                     });
    QObject::connect(run, &ScanRunStore::homeSnapshotShown, statistics, &ScanStatisticsStore::applyHomeSnapshot);
    QObject::connect(run, &ScanRunStore::homeSnapshotWithdrawn, statistics,
                     [statistics] { statistics->applyHomeSnapshot(MailHomeSnapshot()); });
    QObject::connect(availability, &ScanAvailabilityStore::unlistedLocalMailRead, run,
                     &ScanRunStore::takeUnlistedLocalMail);
    run->setScanCacheSource({
        [list, availability, previews] {
            return availability->availabilityPassRunning() || list->visibleMessagesRebuildPending()
                || previews->readingPreviews();
        },
        [availability, previews, statistics] {
            ScanRunStore::ScanCacheContent content;
            content.previews = previews->previews();
            content.previewsStored = previews->previewsStored();
            if (availability->availabilityKnown()) {
                content.localIDs = availability->locallyAvailableIDs();
                content.localYearStats = statistics->localYearStats();
                content.localAccountYearStats = statistics->accountYearStats();
            }
            return content;
        },
    });
}

ScanStore::~ScanStore() = default;

void ScanStore::connectHandOffs()
{
    ScanListStore* list = m_list.get();
    QObject::connect(m_availability.get(), &ScanAvailabilityStore::availabilityApplied, list,
                     [list] { list->rebuildVisibleMessages(); });
    ScanPreviewStore* previews = m_previews.get();
    QObject::connect(list, &ScanListStore::selectedMessageIDChanged, previews, [list, previews] {
        if (const std::optional<QString>& id = list->selectedMessageID())
            previews->refreshPreviewIfNeeded(*id);
    });
}

void ScanStore::setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear)
{
    m_availability->setCandidateLimits(minimumSize, maximumYear);
    m_run->setCandidateLimits(minimumSize, maximumYear);
}

void ScanStore::setSafetyYears(const QSet<int>& filterYears, QSet<int> archiveFilterYears)
{
    // Each year set has a figure of its own: the list's filter carries the
    // first to deletion safety (and to the list shown).
    m_safety->setArchiveFilterYears(std::move(archiveFilterYears));
    m_list->setFilterYears(filterYears);
}

QList<const QObject*> ScanStore::stores() const
{
    return {m_run.get(),        m_list.get(),  m_availability.get(), m_previews.get(),
            m_statistics.get(), m_space.get(), m_safety.get()};
}

int ScanStore::runningJobCount() const
{
    return m_run->runningJobCount() + m_list->runningJobCount() + m_availability->runningJobCount()
        + m_previews->runningJobCount() + m_statistics->runningJobCount() + m_space->runningJobCount()
        + m_safety->runningJobCount();
}
