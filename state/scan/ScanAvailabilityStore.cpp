// Which scanned messages still have a file on this machine, the figures the
// pass works out with them, and the mail index's own counts. Testing every message's file is slow, so it is done once
// per list in the background and published under the list's version; every figure is worked out when the list changes
// and published, never when it is read.
#include "state/scan/ScanAvailabilityStore.h"

#include "mailstore/IndexDateRows.h"
#include "mailstore/YearStatistics.h"
#include "platform/ExistingFiles.h"
#include "platform/Tasks.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"
#include "state/ScanStatistics.h"
#include "state/StoreField.h"

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include <QtDebug>

// What one availability pass works out for one message list.
struct AvailabilityFigures {
    QSet<QString> localIDs;
    QHash<QString, int> years;
    // The same by position in the list.
    std::vector<char> localAt;
    std::vector<int> yearAt;
    QList<MailDataScanner::MailAccount> accounts; // those the figures were counted for
    AvailabilityPassFigures figures;
};

namespace {

struct AvailabilityInputs {
    SharedScannedList list;
    std::optional<QSet<QString>> reusableIDs;
    // With the ids: the years of the same list, and the figures that follow
    // from the list, the ids and the accounts alone, from the pass before.
    std::optional<QHash<QString, int>> reusableYears;
    struct ListFigures {
        QList<AccountYearStatGroup> mailAccountYearStats;
        QHash<QString, QSet<int>> scannedAccountYears;
        QList<SpaceAccountUsage> spaceUsage;
    };
    std::optional<ListFigures> reusableListFigures;
    qint64 minimumSize = 0;
    // The scanned messages the library archives, as the message list and the
    // candidates decide them: one rule for every figure.
    SharedArchivedAnswer archived = ArchivedAnswers::none();
    std::optional<int> maxYear;
    QList<MailDataScanner::MailAccount> accounts;
};

// Tests every message's files, spread over the free threads of the pool.
Tasks::Stoppable<QSet<QString>> testLocalAvailability(const QList<MailMessageRecord>& messages,
                                                      const Tasks::Control& control)
{
    constexpr qsizetype perBatch = 512;
    std::vector<char> local(size_t(messages.size()), 0);
    Platform::FolderListings listings;
    const qsizetype batches = (messages.size() + perBatch - 1) / perBatch;
    Tasks::parallelFor(Tasks::utilityPool(), batches, [&](qsizetype batch) {
        const qsizetype last = std::min(messages.size(), (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i) {
            if (control.stopRequested())
                return;
            local[size_t(i)] = messages.at(i).isLocallyAvailable(listings) ? 1 : 0;
        }
    });
    if (control.stopRequested())
        return Tasks::Stoppable<QSet<QString>>::stopped();
    QSet<QString> ids;
    ids.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (local[size_t(i)])
            ids.insert(messages.at(i).id);
    return ids;
}

// Each message's year as the figures count it, by id.
QHash<QString, int> yearsByID(const QList<MailMessageRecord>& messages, const std::vector<int>& years)
{
    QHash<QString, int> byID;
    byID.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        if (messages.at(i).date)
            byID.insert(messages.at(i).id, years[size_t(i)]);
    return byID;
}

Tasks::Stoppable<AvailabilityFigures> computeAvailability(const AvailabilityInputs& in, const Tasks::Control& control)
{
    using Answer = Tasks::Stoppable<AvailabilityFigures>;
    const QList<MailMessageRecord>& messages = in.list->messages;
    const QSet<QString>& archivedIDs = in.archived->messageIDs;
    AvailabilityFigures out;
    AvailabilityPassFigures& figures = out.figures;
    out.accounts = in.accounts;
    // The files are tested while the years and the facts every figure shares
    // are worked out: neither needs the other.
    const ScanStatistics::ListFacts* listFacts = nullptr;
    std::optional<Tasks::Stoppable<QSet<QString>>> tested;
    Tasks::parallelFor(Tasks::utilityPool(), 2, [&](qsizetype part) {
        if (part == 1) {
            if (!in.reusableIDs)
                tested = testLocalAvailability(messages, control);
            return;
        }
        listFacts = &in.list->facts();
        const ScanStatistics::ListFacts& facts = *listFacts;
        out.years = in.reusableYears ? *in.reusableYears : yearsByID(messages, facts.years);
    });
    if (tested) {
        if (tested->wasStopped())
            return Answer::stopped();
        out.localIDs = std::move(**tested);
    } else {
        out.localIDs = *in.reusableIDs;
    }
    if (control.stopRequested())
        return Answer::stopped();
    const ScanStatistics::ListFacts& facts = *listFacts;

    static_assert(LocalAvailability::noYear == LocalCountTables::noYear);
    // Whether each message is here and archived, and its year, by position:
    // each id is looked up once here instead of once by every figure.
    const size_t count = size_t(messages.size());
    std::vector<char> localAt(count, 0);
    std::vector<char> archivedAt(count, 0);
    std::vector<int> yearAt(count, LocalAvailability::noYear);
    for (size_t i = 0; i < count; ++i) {
        const MailMessageRecord& record = messages.at(qsizetype(i));
        localAt[i] = out.localIDs.contains(record.id) ? 1 : 0;
        if (!archivedIDs.isEmpty())
            archivedAt[i] = archivedIDs.contains(record.id) ? 1 : 0;
        // The years are the pass's own by id; those of the pass before, when
        // it reuses them, are looked up.
        if (in.reusableYears)
            yearAt[i] = out.years.value(record.id, LocalAvailability::noYear);
        else if (record.date)
            yearAt[i] = facts.years[i];
    }
    std::vector<qsizetype> everyPosition(count);
    std::iota(everyPosition.begin(), everyPosition.end(), qsizetype(0));
    std::vector<qsizetype> candidatePositions;
    std::vector<qsizetype> unbackedPositions;
    unbackedPositions.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const MailMessageRecord& record = messages.at(qsizetype(i));
        // isLocalCandidate, by position.
        if (localAt[i] && record.messageSize >= in.minimumSize && !archivedAt[i]
            && (!in.maxYear || (yearAt[i] != LocalAvailability::noYear && yearAt[i] <= *in.maxYear))) {
            candidatePositions.push_back(qsizetype(i));
            ++figures.localSummary.count;
            figures.localSummary.bytes += record.messageSize;
        }
        if (!archivedAt[i])
            unbackedPositions.push_back(qsizetype(i));
    }
    if (control.stopRequested())
        return Answer::stopped();
    // Independent figures over one list: each on a free thread of the pool.
    std::vector<std::function<void()>> work = {
        [&] { figures.localYearStats = ScanStatistics::yearStats(messages, facts, candidatePositions); },
        [&] {
            figures.localAccountYearStats
                = ScanStatistics::accountYearStats(messages, facts, candidatePositions, in.accounts);
        },
        [&] {
            figures.unbackedAccountYearStats
                = ScanStatistics::accountYearStats(messages, facts, unbackedPositions, in.accounts);
        },
        [&] {
            figures.localCounts = out.localIDs.isEmpty()
                ? LocalCountTable()
                : LocalCountTables::countedByPosition(messages, localAt, yearAt, archivedAt);
            figures.archivedVersion = in.archived->version;
        },
    };
    if (in.reusableListFigures) {
        figures.mailAccountYearStats = in.reusableListFigures->mailAccountYearStats;
        figures.scannedAccountYears = in.reusableListFigures->scannedAccountYears;
        figures.spaceUsage = in.reusableListFigures->spaceUsage;
    } else {
        work.push_back([&] {
            figures.mailAccountYearStats
                = ScanStatistics::accountYearStats(messages, facts, everyPosition, in.accounts);
        });
        work.push_back([&] { figures.spaceUsage = ScanStatistics::spaceUsage(messages, facts, localAt, in.accounts); });
        work.push_back([&] { figures.scannedAccountYears = ScanStatistics::scannedAccountYears(messages, facts); });
    }
    Tasks::parallelFor(Tasks::utilityPool(), qsizetype(work.size()), [&](qsizetype i) { work[size_t(i)](); });
    if (control.stopRequested())
        return Answer::stopped();
    out.localAt = std::move(localAt);
    out.yearAt = std::move(yearAt);
    return Answer(std::move(out));
}

} // namespace

ScanAvailabilityStore::ScanAvailabilityStore(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
}

// Running jobs are asked to stop and never waited for; the ids free themselves on the pool.
ScanAvailabilityStore::~ScanAvailabilityStore()
{
    Tasks::releaseOnPool(std::exchange(m_scanTestedLocalIDs, std::nullopt));
}

bool ScanAvailabilityStore::availabilityKnown() const
{
    return m_availability->isOf(*m_list);
}

bool ScanAvailabilityStore::availabilityPassRunning() const
{
    return m_passListVersion == m_list->version;
}

const QSet<QString>* ScanAvailabilityStore::scanTestedLocalIDs() const
{
    return m_scanTestedLocalIDs && m_scanTestedLocalIDs->first == m_list->version ? &m_scanTestedLocalIDs->second
                                                                                  : nullptr;
}

void ScanAvailabilityStore::setCandidateLimits(qint64 minimumSize, std::optional<int> maximumYear)
{
    m_minimumSize = minimumSize;
    m_maximumYear = maximumYear;
}

void ScanAvailabilityStore::followList(const ScannedListHandOff& handOff)
{
    m_list = handOff.list;
    m_passListVersion.reset();
    m_availabilityTask.cancel();
    m_availability = handOff.availability;
    Tasks::releaseOnPool(std::exchange(m_scanTestedLocalIDs, std::nullopt));
    if (handOff.scanTestedLocalIDs)
        m_scanTestedLocalIDs.emplace(m_list->version, *handOff.scanTestedLocalIDs);
}

void ScanAvailabilityStore::clearIndexedYearCountsForScan()
{
    m_indexedYearCountsBeforeScan = m_indexedYearCounts;
    m_indexedYearCountsByAccountBeforeScan = m_indexedYearCountsByAccount;
    setIndexedYearCounts({});
    setIndexedYearCountsByAccount({});
}

void ScanAvailabilityStore::putBackIndexedYearCounts()
{
    setIndexedYearCounts(std::exchange(m_indexedYearCountsBeforeScan, {}));
    setIndexedYearCountsByAccount(std::exchange(m_indexedYearCountsByAccountBeforeScan, {}));
}

void ScanAvailabilityStore::setIndexedYearCounts(QHash<int, qint64> counts)
{
    StoreField::publish(this, m_indexedYearCounts, std::move(counts), &ScanAvailabilityStore::indexedYearCountsChanged);
}

void ScanAvailabilityStore::setIndexedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    StoreField::publish(this, m_indexedYearCountsByAccount, std::move(counts),
                        &ScanAvailabilityStore::indexedYearCountsByAccountChanged);
}

void ScanAvailabilityStore::setUndownloadedYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    StoreField::publish(this, m_undownloadedYearCountsByAccount, std::move(counts),
                        &ScanAvailabilityStore::undownloadedYearCountsByAccountChanged);
}

void ScanAvailabilityStore::setPartialYearCountsByAccount(QHash<QString, QHash<int, qint64>> counts)
{
    StoreField::publish(this, m_partialYearCountsByAccount, std::move(counts),
                        &ScanAvailabilityStore::partialYearCountsByAccountChanged);
}

void ScanAvailabilityStore::refreshAvailability(bool force)
{
    // A scan republishes its growing list about once a second; testing every
    // file again each time would keep a pass running for the whole scan. The
    // one pass due runs when the scan ends (finishScanPublishing).
    if (m_scanPublishing) {
        m_availabilityForcePending = m_availabilityForcePending || force;
        return;
    }
    const SharedScannedList list = m_list;
    const quint64 version = list->version;
    if (!force && (m_availability->isOf(*list) || m_passListVersion == version))
        return;
    m_availabilityTask.cancel();
    m_passListVersion = version;
    emit passStarted();

    if (list->messages.isEmpty()) {
        m_availability = ScannedLists::availability(version, {}, {});
        m_passListVersion.reset();
        emit localAvailabilityChanged();
        emit emptyListPassed();
        if (std::exchange(m_reconcileAfterPass, false))
            emit reconciliationDue();
        return;
    }

    AvailabilityInputs inputs;
    inputs.list = list;
    if (m_availability->isOf(*list) && !m_availability->localIDs.isEmpty()) {
        inputs.reusableIDs = m_availability->localIDs;
        inputs.reusableYears = m_availability->years;
        if (m_listFiguresListVersion == version && m_listFiguresAccounts == m_accounts)
            inputs.reusableListFigures = AvailabilityInputs::ListFigures {m_listMailAccountYearStats,
                                                                          m_listScannedAccountYears, m_listSpaceUsage};
    } else if (const QSet<QString>* tested = scanTestedLocalIDs()) {
        inputs.reusableIDs = *tested;
    }
    inputs.minimumSize = m_minimumSize;
    inputs.archived = m_archived;
    inputs.maxYear = m_maximumYear;
    inputs.accounts = m_accounts;

    // The figures are handed over as soon as they are known; the scan cache
    // is written after that, so nobody waits for a hundred megabytes of JSON.
    StateJobs::start(
        m_jobs, &m_availabilityTask, Tasks::utilityPool(),
        [inputs = std::move(inputs), version](StateJobs::JobContext& job) {
            Tasks::Stoppable<AvailabilityFigures> result = computeAvailability(inputs, job.control());
            if (result.wasStopped())
                return;
            job.post<ScanAvailabilityStore>(
                [version, figures = std::move(*result)](ScanAvailabilityStore* self) mutable {
                    self->applyAvailability(version, std::move(figures));
                });
        },
        []() {});
}

void ScanAvailabilityStore::applyAvailability(quint64 listVersion, AvailabilityFigures result)
{
    if (listVersion != m_list->version)
        return;
    m_availability = ScannedLists::availability(listVersion, std::move(result.localIDs), std::move(result.years),
                                                std::move(result.localAt), std::move(result.yearAt));
    Tasks::releaseOnPool(std::exchange(m_scanTestedLocalIDs, std::nullopt));
    m_listFiguresListVersion = listVersion;
    m_listFiguresAccounts = std::move(result.accounts);
    m_listMailAccountYearStats = result.figures.mailAccountYearStats;
    m_listScannedAccountYears = result.figures.scannedAccountYears;
    m_listSpaceUsage = result.figures.spaceUsage;
    m_passListVersion.reset();
    emit localAvailabilityChanged();
    emit passFiguresReady(result.figures);
    if (std::exchange(m_reconcileAfterPass, false))
        emit reconciliationDue();
    emit availabilityApplied();
    emit passSettled();
}

void ScanAvailabilityStore::finishScanPublishing()
{
    m_scanPublishing = false;
    const bool force = std::exchange(m_availabilityForcePending, false);
    refreshAvailability(force);
    emit scanPublishingFinished();
}

// ---------------------------------------------------------------------------
// The mail index's own counts

void ScanAvailabilityStore::refreshIndexedYearCounts(std::shared_ptr<const MailDataScanner::IndexDateRows> rows,
                                                     std::optional<QStringList> scannedAccounts)
{
    const QString root = m_setup.mailRootPath;
    const QSet<QString>& chosen = m_selectedAccountPrefixes;
    const QStringList selected(chosen.cbegin(), chosen.cend());
    QStringList prefixes;
    for (const MailDataScanner::MailAccount& account : std::as_const(m_accounts))
        prefixes.append(account.urlPrefix);

    struct Counts {
        QHash<int, qint64> total;
        QHash<QString, QHash<int, qint64>> byAccount;
        QHash<QString, QHash<int, qint64>> undownloaded;
        QHash<QString, QHash<int, qint64>> partial;
        std::optional<UnlistedLocalMail> unlisted;
    };
    // What the list holds is left out of what a scan lists: the rest is what
    // a new scan would add to it.
    const SharedScannedList list = scannedAccounts ? m_list : SharedScannedList();
    // Not kept and not cancelled: two runs may overlap and the last to finish wins.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [root, selected, prefixes, rows = std::move(rows), scannedAccounts = std::move(scannedAccounts),
         list](StateJobs::JobContext&) {
            // One session of the shell for every account's counts.
            MailDataScanner::AccountSets sets;
            sets.indexed.append(selected);
            for (const QString& prefix : prefixes) {
                sets.indexed.append({prefix});
                sets.undownloaded.append({prefix});
            }
            MailDataScanner::ListedMessages listed;
            if (scannedAccounts) {
                sets.scanned.append(*scannedAccounts);
                listed = MailDataScanner::listedMessagesOf(list->messages);
                sets.listed = &listed;
            }
            Tasks::Stoppable<MailDataScanner::YearCountsOfAccountSets> answer
                = MailDataScanner::yearCountsOfAccountSets(root, sets, rows.get(), Tasks::Control {});
            Counts counts;
            if (scannedAccounts) {
                UnlistedLocalMail& unlisted = counts.unlisted.emplace();
                unlisted.accounts = *scannedAccounts;
                unlisted.listVersion = list->version;
                if (answer->scannedCounted.front())
                    unlisted.byYear = std::move(answer->scannedLocal.front());
            }
            counts.total = std::move(answer->indexed[0]);
            for (qsizetype i = 0; i < prefixes.size(); ++i) {
                counts.byAccount.insert(prefixes[i], std::move(answer->indexed[size_t(i) + 1]));
                counts.undownloaded.insert(prefixes[i], std::move(answer->undownloaded[size_t(i)]));
                counts.partial.insert(prefixes[i], std::move(answer->partial[size_t(i)]));
            }
            return counts;
        },
        [this](Counts counts) {
            setIndexedYearCounts(std::move(counts.total));
            setIndexedYearCountsByAccount(std::move(counts.byAccount));
            // The part of the undownloaded mail first: whoever follows the
            // undownloaded counts reads both as one answer.
            setPartialYearCountsByAccount(std::move(counts.partial));
            setUndownloadedYearCountsByAccount(std::move(counts.undownloaded));
            if (m_scanPublishing || m_passListVersion)
                m_reconcileAfterPass = true;
            else
                emit reconciliationDue();
            if (counts.unlisted)
                emit unlistedLocalMailRead(*counts.unlisted);
        });
}
