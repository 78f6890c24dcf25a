#include "state/runs/RunsStore.h"

#include "archive/MailEmailArchiver.h"
#include "platform/Tasks.h"
#include "state/ArchiveDestination.h"
#include "state/StoreField.h"
#include "state/runs/CandidateTreeStore.h"
#include "state/runs/OrganizeTreeModel.h"

#include <algorithm>
#include <utility>

namespace {

QString sortedJoined(const QSet<QString>& values)
{
    QStringList list(values.cbegin(), values.cend());
    std::sort(list.begin(), list.end());
    return list.join(u',');
}

QString sortedJoined(const QSet<int>& values)
{
    QList<int> list(values.cbegin(), values.cend());
    std::sort(list.begin(), list.end());
    QStringList texts;
    for (int value : list)
        texts << QString::number(value);
    return texts.join(u',');
}

// Large sets and lists are freed on the utility pool: freeing 100,000
// records holds the GUI thread for a visible moment.
template <typename T>
void freeOnPool(T old)
{
    Tasks::releaseOnPool(std::move(old));
}

} // namespace

RunsStore::RunsStore(QObject* parent)
    : QObject(parent)
    , m_library(LibrarySnapshots::empty(QString()))
{
    m_candidatesSignature = candidatesSignature();

    m_tree = new CandidateTreeStore(this);
    // The tree groups what this store publishes: it is fed when the
    // candidates are published and when another part of its key moves.
    connect(this, &RunsStore::archiveCandidateCountChanged, this, &RunsStore::scheduleTreeFeed);
    connect(m_tree, &CandidateTreeStore::candidatesWanted, this, &RunsStore::feedTree);
    connect(m_tree, &CandidateTreeStore::buildingChanged, this, &RunsStore::noteSettled);
    scheduleTreeFeed();
}

// Running jobs are asked to stop and never waited for; the lists free themselves on the pool.
RunsStore::~RunsStore()
{
    freeOnPool(std::move(m_candidateIDs));
}

int RunsStore::runningJobCount() const
{
    return m_jobs.runningCount() + (m_candidatesScheduled ? 1 : 0) + (m_treeFeedScheduled ? 1 : 0)
        + m_tree->runningJobCount();
}

// ---------------------------------------------------------------------------
// Inputs

void RunsStore::setScannedList(SharedScannedList list)
{
    // The candidates shown keep the list they point into until they are
    // worked out again; the list replaced frees itself on the pool.
    m_list = std::move(list);
    candidateInputsChanged();
}

void RunsStore::setAvailability(SharedAvailability availability)
{
    m_availability = std::move(availability);
    candidateInputsChanged();
}

void RunsStore::setArchived(SharedArchivedAnswer answer)
{
    // The answer it replaces frees itself on the pool.
    m_archived = std::move(answer);
    candidateInputsChanged();
}

void RunsStore::setLibrary(SharedLibrary library)
{
    // The library it replaces frees itself on the pool. The candidates are
    // worked out again for a new library, so until its answer settles the
    // archiving figures read as pending.
    m_library = std::move(library);
    candidateInputsChanged();
    scheduleTreeFeed();
}

void RunsStore::setFilterAccountPrefixes(QSet<QString> prefixes)
{
    if (prefixes == m_filterAccountPrefixes)
        return;
    m_filterAccountPrefixes = std::move(prefixes);
    candidateInputsChanged();
}

void RunsStore::setAccounts(QList<MailDataScanner::MailAccount> accounts)
{
    m_accounts = std::move(accounts);
    scheduleTreeFeed();
}

void RunsStore::setDestination(std::optional<QString> destination)
{
    m_destination = std::move(destination);
}

void RunsStore::setMailRoot(QString mailRoot)
{
    m_mailRoot = std::move(mailRoot);
}

// ---------------------------------------------------------------------------
// The candidates, worked out when their inputs change

ArchiveCandidates::Filters RunsStore::filters() const
{
    return {rawValue(m_transferMinimumSize), m_transferMaxYear, m_filterAccountPrefixes, m_archiveFilterYears};
}

ArchiveCandidates::Inputs RunsStore::candidateInputs() const
{
    return {m_list->messages, m_availability->localIDs, m_archived->messageIDs, m_availability->years, filters()};
}

QString RunsStore::candidatesSignature() const
{
    return QStringList {QString::number(m_list->version),
                        QString::number(m_availability->version),
                        QString::number(rawValue(m_transferMinimumSize)),
                        QString::number(m_transferMaxYear.value_or(-1)),
                        sortedJoined(m_filterAccountPrefixes),
                        sortedJoined(m_archiveFilterYears),
                        QString::number(m_archived->version),
                        QString::number(m_library->version)}
        .join(u'|');
}

QString RunsStore::countScopeKey() const
{
    return QStringList {QString::number(m_list->version),
                        QString::number(rawValue(m_transferMinimumSize)),
                        QString::number(m_transferMaxYear.value_or(-1)),
                        sortedJoined(m_filterAccountPrefixes),
                        sortedJoined(m_archiveFilterYears),
                        QString::number(m_library->version)}
        .join(u'|');
}

QList<MailMessageRecord> RunsStore::candidates() const
{
    QList<MailMessageRecord> list;
    list.reserve(candidateCount());
    for (const qsizetype at : m_candidatePositions)
        list << m_candidatesSource->messages.at(at);
    return list;
}

bool RunsStore::candidatesCurrent() const
{
    return !m_candidatesScheduled && !m_candidatesTask.isRunning() && m_candidatesSignature == candidatesSignature();
}

bool RunsStore::candidatesSettled() const
{
    return candidatesCurrent() && !m_treeFeedScheduled && !m_tree->isBuilding();
}

void RunsStore::noteSettled()
{
    const bool settled = candidatesSettled();
    if (std::exchange(m_settledShown, settled) != settled)
        emit candidatesSettledChanged();
}

void RunsStore::candidateInputsChanged()
{
    // A burst of input changes (a list, its availability, the library's
    // matches) is worked out once, after the current event.
    if (m_candidatesScheduled)
        return;
    m_candidatesScheduled = true;
    StateJobs::schedule(this, [](RunsStore* self) {
        self->m_candidatesScheduled = false;
        self->workOutCandidates();
        self->noteSettled();
    });
    noteSettled();
}

void RunsStore::workOutCandidates()
{
    const QString signature = candidatesSignature();
    if (signature == m_candidatesSignature) {
        // Back to the inputs of the candidates shown: whatever was under way
        // is moot, and a select-all waiting for it takes these.
        m_candidatesTask.cancel();
        if (std::exchange(m_selectAllPending, false))
            setSelectedArchiveMessageIDs(m_candidateIDs);
        feedTree();
        return;
    }
    struct WorkedOut {
        SharedScannedList source;
        QList<qsizetype> positions;
        QSet<QString> ids;
        bool changed = true;
    };
    // Working out the candidates of 100,000 messages holds the GUI thread a
    // visible moment: it runs on the user pool with shared copies of the inputs.
    StateJobs::start(
        m_jobs, &m_candidatesTask, Tasks::userPool(),
        [list = m_list, availability = m_availability, archived = m_archived, candidateFilters = filters(),
         shownIDs = m_candidateIDs](StateJobs::JobContext&) {
            WorkedOut out;
            out.source = list;
            // What the pass knew of each message, by position, when it is of this list.
            const bool byPosition = availability->positionsOf(*list);
            const auto candidate = [&](qsizetype at, const MailMessageRecord& message) {
                if (!byPosition)
                    return ArchiveCandidates::isCandidate(message, availability->localIDs, archived->messageIDs,
                                                          availability->years, candidateFilters);
                const int year = availability->yearAt[size_t(at)];
                return ArchiveCandidates::isCandidate(message, availability->localAt[size_t(at)] != 0,
                                                      year == LocalAvailability::noYear ? std::nullopt
                                                                                        : std::optional<int>(year),
                                                      archived->messageIDs, candidateFilters);
            };
            for (qsizetype at = 0; at < list->messages.size(); ++at)
                if (candidate(at, list->messages.at(at)))
                    out.positions << at;
            // Sized once: a set grown one id at a time hashes every id again
            // at each growth.
            out.ids.reserve(out.positions.size());
            for (const qsizetype at : std::as_const(out.positions))
                out.ids.insert(list->messages.at(at).id);
            out.changed = out.ids != shownIDs;
            return out;
        },
        [this, signature](WorkedOut out) {
            // Inputs that moved meanwhile have scheduled their own pass.
            if (signature != candidatesSignature()) {
                freeOnPool(std::move(out));
                return;
            }
            m_candidatesSignature = signature;
            m_candidatesSource = std::move(out.source);
            freeOnPool(std::exchange(m_candidatePositions, std::move(out.positions)));
            // The set not taken is as large as the one kept.
            freeOnPool(out.changed ? std::exchange(m_candidateIDs, std::move(out.ids)) : std::move(out.ids));
            if (std::exchange(m_selectAllPending, false))
                setSelectedArchiveMessageIDs(m_candidateIDs);
            else
                pruneSelection();
            if (out.changed)
                emit candidatesChanged();
            feedTree();
            noteSettled();
        });
}

// ---------------------------------------------------------------------------
// The candidate tree, fed with what this store published

OrganizeCandidates::SignatureInputs RunsStore::treeKey() const
{
    OrganizeCandidates::SignatureInputs key;
    key.archiveCandidateCount = m_count;
    key.availabilityVersion = m_availability->version;
    key.filterAccountPrefixes = m_filterAccountPrefixes;
    key.archiveFilterYears = m_archiveFilterYears;
    key.transferMinimumSize = m_transferMinimumSize;
    key.transferMaxYear = m_transferMaxYear;
    key.archivedEntryCount = m_library->entries.size();
    return key;
}

void RunsStore::scheduleTreeFeed()
{
    // A burst of changes of the key (the statistics, the library, the count)
    // is handed over once, after the current event.
    if (m_treeFeedScheduled)
        return;
    m_treeFeedScheduled = true;
    StateJobs::schedule(this, [](RunsStore* self) {
        self->m_treeFeedScheduled = false;
        self->feedTree();
        self->noteSettled();
    });
    noteSettled();
}

void RunsStore::feedTree()
{
    // Candidates on their way feed the tree when they are published.
    if (!candidatesCurrent())
        return;
    m_tree->setCandidates({treeKey(), m_candidatesSource->messages, m_candidatePositions, m_accounts});
}

void RunsStore::pruneSelection()
{
    if (m_selected.isEmpty())
        return;
    // Matching a selection of 100,000 against the candidates also runs on the
    // pool. Archiving picks the current candidates itself, so a selection
    // pruned a moment late never archives a message that is no longer one.
    const int revision = m_selectionRevision;
    const QString signature = m_candidatesSignature;
    StateJobs::start(
        m_jobs, &m_pruneTask, Tasks::userPool(),
        [ids = m_candidateIDs, selection = m_selected](StateJobs::JobContext&) -> std::optional<QSet<QString>> {
            QSet<QString> kept;
            for (const QString& id : selection)
                if (ids.contains(id))
                    kept.insert(id);
            if (kept.size() == selection.size())
                return std::nullopt;
            return kept;
        },
        [this, revision, signature](std::optional<QSet<QString>> kept) {
            if (signature != m_candidatesSignature) {
                freeOnPool(std::move(kept));
                return; // newer candidates prune for themselves
            }
            if (revision != m_selectionRevision) {
                freeOnPool(std::move(kept));
                pruneSelection();
                return;
            }
            if (kept) {
                QSet<QString> old = m_selected;
                setSelectedArchiveMessageIDs(*kept);
                freeOnPool(std::move(old));
            }
        });
}

// ---------------------------------------------------------------------------
// The candidates' filters and the selection

void RunsStore::setTransferMinimumSize(TransferSizePreset preset)
{
    if (!StoreField::publish(this, m_transferMinimumSize, preset, &RunsStore::transferMinimumSizeChanged))
        return;
    markCandidateCountStale();
    candidateInputsChanged();
    refreshCandidateCount();
}

void RunsStore::setTransferMaxYear(const std::optional<int>& year)
{
    if (!StoreField::publish(this, m_transferMaxYear, year, &RunsStore::transferMaxYearChanged))
        return;
    markCandidateCountStale();
    candidateInputsChanged();
    refreshCandidateCount();
}

void RunsStore::setArchiveFilterYears(const QSet<int>& years)
{
    if (!StoreField::publish(this, m_archiveFilterYears, years, &RunsStore::archiveFilterYearsChanged))
        return;
    markCandidateCountStale();
    candidateInputsChanged();
    refreshCandidateCount();
}

void RunsStore::applyHomeScope(const QSet<QString>& accountPrefixes, const QSet<int>& years,
                               const QList<AccountYearStatGroup>& localAccountYearStats)
{
    m_filterAccountPrefixes = accountPrefixes;
    StoreField::publish(this, m_archiveFilterYears, years, &RunsStore::archiveFilterYearsChanged);
    candidateInputsChanged();
    const std::optional<QString> account
        = accountPrefixes.size() == 1 ? std::optional<QString>(*accountPrefixes.cbegin()) : std::nullopt;
    m_countTask.cancel();
    setCount(cachedCandidateCount(localAccountYearStats, account, years));
    setCountReady(true);
    m_countSignature.clear();
}

int RunsStore::cachedCandidateCount(const QList<AccountYearStatGroup>& localAccountYearStats,
                                    const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    int count = 0;
    for (const AccountYearStatGroup& group : localAccountYearStats) {
        if (accountPrefix && group.accountPrefix != *accountPrefix)
            continue;
        if (years.isEmpty()) {
            count += group.messageCount;
            continue;
        }
        for (const YearStat& stat : group.years)
            if (years.contains(stat.year))
                count += stat.messageCount;
    }
    return count;
}

void RunsStore::setSelectedArchiveMessageIDs(const QSet<QString>& ids)
{
    m_selectAllPending = false;
    ++m_selectionRevision;
    StoreField::publish(this, m_selected, ids, &RunsStore::selectedArchiveMessageIDsChanged);
}

QList<qsizetype> RunsStore::selectedCandidatePositions() const
{
    const ArchiveCandidates::Filters candidateFilters = filters();
    QList<qsizetype> positions;
    positions.reserve(m_selected.size());
    const QList<MailMessageRecord>& messages = m_list->messages;
    for (const QString& id : std::as_const(m_selected)) {
        const auto at = m_list->positionsByID.constFind(id);
        if (at == m_list->positionsByID.cend() || *at < 0 || *at >= messages.size())
            continue;
        if (ArchiveCandidates::isCandidate(messages.at(*at), m_availability->localIDs, m_archived->messageIDs,
                                           m_availability->years, candidateFilters))
            positions << *at;
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

QList<MailMessageRecord> RunsStore::selectedArchiveMessages() const
{
    QList<MailMessageRecord> selected;
    const QList<qsizetype> positions = selectedCandidatePositions();
    selected.reserve(positions.size());
    for (const qsizetype at : positions)
        selected << m_list->messages.at(at);
    return selected;
}

RunsStore::Totals RunsStore::selectedArchiveTotals() const
{
    Totals totals;
    for (const qsizetype at : selectedCandidatePositions()) {
        ++totals.count;
        totals.bytes += m_list->messages.at(at).messageSize;
    }
    return totals;
}

void RunsStore::selectAllArchiveCandidates()
{
    // A scene staged on the candidate tree stands for the candidates.
    if (const auto& staged = m_tree->stagedCandidates()) {
        QSet<QString> ids;
        for (const MailMessageRecord& message : *staged)
            ids.insert(message.id);
        setSelectedArchiveMessageIDs(ids);
        return;
    }
    if (candidatesCurrent()) {
        setSelectedArchiveMessageIDs(m_candidateIDs);
        return;
    }
    // The candidates of the inputs of this moment are on their way: the
    // selection takes them when they are published, not the ones before.
    m_selectAllPending = true;
}

void RunsStore::toggleArchiveSelection(const MailMessageRecord& record)
{
    QSet<QString> ids = m_selected;
    if (!ids.remove(record.id))
        ids.insert(record.id);
    setSelectedArchiveMessageIDs(ids);
}

void RunsStore::clearArchiveSelection()
{
    setSelectedArchiveMessageIDs({});
}

// ---------------------------------------------------------------------------
// The quick count

void RunsStore::setCount(int count)
{
    StoreField::publish(this, m_count, count, &RunsStore::archiveCandidateCountChanged);
}

void RunsStore::setCountReady(bool ready)
{
    StoreField::publish(this, m_countReady, ready, &RunsStore::archiveCandidateCountReadyChanged);
}

void RunsStore::markCandidateCountStale()
{
    const bool empty = m_list->messages.isEmpty();
    setCountReady(empty);
    if (empty)
        setCount(0);
    m_countSignature.clear();
}

void RunsStore::recountCandidates()
{
    m_countSignature.clear();
    refreshCandidateCount();
}

void RunsStore::showCandidateCount(int count)
{
    setCount(count);
    setCountReady(true);
}

void RunsStore::refreshCandidateCount()
{
    const QString key = countScopeKey();
    if (key == m_countSignature)
        return;
    m_countSignature = key;
    setCountReady(m_list->messages.isEmpty());
    m_countTask.cancel();
    if (m_list->messages.isEmpty()) {
        setCount(0);
        return;
    }
    // Not known yet for this list: the count tests the files itself.
    const SharedAvailability local = m_availability->isOf(*m_list) ? m_availability : nullptr;
    StateJobs::start(
        m_jobs, &m_countTask, Tasks::utilityPool(),
        [list = m_list, local, library = m_library, candidateFilters = filters()](StateJobs::JobContext& job) {
            return ArchiveCandidates::countCandidates(
                list->messages, local ? std::optional<QSet<QString>>(local->localIDs) : std::nullopt, library->entries,
                candidateFilters, job.control());
        },
        [this, key](Tasks::Stoppable<int> count) {
            if (!count || m_countSignature != key)
                return;
            setCount(*count);
            setCountReady(true);
        });
}

// ---------------------------------------------------------------------------
// Runs

void RunsStore::setEmailArchiveProgress(const std::optional<EmailArchiveProgress>& progress)
{
    StoreField::publish(this, m_progress, progress, &RunsStore::emailArchiveProgressChanged);
}

void RunsStore::archiveSelectedEmails(std::function<void(RunOutcome)> done)
{
    const auto refuse = [&done](ArchiveRunError error) { done(RunOutcome{std::nullopt, std::move(error)}); };
    if (m_runs.isActive())
        return refuse(ArchiveRunError(ArchiveRunError::Case::alreadyRunning));
    if (!m_destination)
        return refuse(ArchiveRunError(ArchiveRunError::Case::noDestination));
    const QList<MailMessageRecord> selection = selectedArchiveMessages();
    if (selection.isEmpty())
        return refuse(ArchiveRunError(ArchiveRunError::Case::nothingSelected));
    const QString destination = *m_destination;

    const int run = *m_runs.begin();
    setLastRunEnd(std::nullopt);
    setEmailArchiveProgress(EmailArchiveProgress{0, int(selection.size()), std::nullopt,
                                                 ArchiveRuns::preparingText(selection.size())});
    QStringList selectedIDs;
    for (const MailMessageRecord& message : selection)
        selectedIDs << message.id;

    // The run keeps no slot: a cancel must not drop its end, which is what
    // frees the archive action again. Its own stop source is what a cancel
    // and the store's tear-down both reach.
    auto stop = std::make_shared<std::stop_source>();
    m_runStop = stop;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [selection, destination, mailRoot = m_mailRoot, run, stop](StateJobs::JobContext& job) -> RunOutcome {
            std::stop_callback forward(job.control().stop, [stop] { stop->request_stop(); });
            // The last guard of the mail store: a destination set inside it
            // before such a folder was refused is never written into.
            if (ArchiveDestination::insideMailStore(destination, mailRoot))
                return {std::nullopt,
                        ArchiveRunError(ArchiveRunError::Case::insideMailStore,
                                        ArchiveDestination::insideMailStoreText(mailRoot))};
            // The free space is asked of the destination's drive, which may
            // hang: here, not on the window's thread. A shortfall ends the run
            // before anything is written, the way a writer's failure does.
            if (const std::optional<QString> shortfall
                = ArchiveCapacity::archiveCapacityShortfall(selection, destination))
                return {std::nullopt, ArchiveRunError(ArchiveRunError::Case::insufficientSpace, *shortfall)};
            try {
                const EmailArchiveRunResult result = MailEmailArchiver::archive(
                    selection, destination,
                    [&job, run](const EmailArchiveProgress& progress) {
                        job.post<RunsStore>([run, progress](RunsStore* self) {
                            if (self->m_runs.accepts(run))
                                self->setEmailArchiveProgress(progress);
                        });
                    },
                    Tasks::Control{stop->get_token()});
                return {result, std::nullopt};
            } catch (const MailEmailArchiver::ArchiveLocationError& error) {
                return {std::nullopt, ArchiveRunError(ArchiveRunError::Case::writerFailed, error.description())};
            } catch (const MailEmailArchiver::ArchiveError& error) {
                return {std::nullopt, ArchiveRunError(ArchiveRunError::Case::writerFailed, error.description())};
            }
        },
        [this, run, destination, selectedIDs, done = std::move(done)](RunOutcome outcome) {
            finishRun(run, destination, selectedIDs, std::move(outcome), done);
        });
}

void RunsStore::finishRun(int run, const QString& destination, const QStringList& selectedIDs, RunOutcome outcome,
                          const std::function<void(RunOutcome)>& done)
{
    // Only this run's progress is cleared: after a cancel the card is gone
    // already, and nothing of another run is shown while this one is active.
    const bool accepted = m_runs.accepts(run);
    const bool progressShown = accepted && m_progress;
    m_runs.end(run);
    m_runStop.reset();
    if (accepted)
        setEmailArchiveProgress(std::nullopt);
    // The archive action depends on isArchivingEmails, which just changed
    // even where no progress was shown any more (a cancelled run).
    if (!progressShown)
        emit emailArchiveProgressChanged();
    if (outcome.result) {
        // The ticks that sent these messages go with the result: left to the
        // tree built without them, a ticked year and "归档选中" would stand
        // for a few seconds after a run (the library is read back first).
        // A cancelled run leaves them: what it did not reach is still wanted.
        // The result is announced first, so the figures count as pending
        // before the ticks go and the page never shows the pre-run totals.
        emit runFinished(destination, selectedIDs, outcome.result->archivedCount);
        if (!outcome.result->wasCancelled)
            m_tree->model()->clearTicksOf(selectedIDs);
        pruneSelection();
    }
    // What the window says about the run after its sheet has closed.
    setLastRunEnd(RunEnd {outcome.result,
                          outcome.error ? std::optional<QString>(outcome.error->description()) : std::nullopt,
                          destination});
    if (done)
        done(std::move(outcome));
}

void RunsStore::setLastRunEnd(std::optional<RunEnd> end)
{
    if (!end && !m_lastRunEnd)
        return;
    m_lastRunEnd = std::move(end);
    emit lastRunEndChanged();
}

void RunsStore::dismissLastRunEnd()
{
    setLastRunEnd(std::nullopt);
}

void RunsStore::cancelEmailArchive()
{
    if (!m_runs.isActive())
        return;
    m_runs.cancel();
    if (m_runStop)
        m_runStop->request_stop();
    setEmailArchiveProgress(std::nullopt);
}
