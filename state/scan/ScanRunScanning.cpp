// Scanning the mail store: the reader's batches are merged into one
// de-duplicated list, published at most once a second while the scan runs and
// sorted at its end; a full scan over all years is saved as the scan cache.
#include "state/scan/ScanRunStore.h"

#include "mailstore/AccountDetection.h"
#include "mailstore/AccountDuplication.h"
#include "mailstore/DiagnosticLogs.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexPreconditions.h"
#include "mailstore/MailClientDatabase.h"
#include "mailstore/MessageFile.h"
#include "mailstore/RestoreScanDiagnostics.h"
#include "mailstore/ScanPipeline.h"
#include "platform/ExistingFiles.h"
#include "platform/FullDiskAccess.h"
#include "platform/Localization.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneFormatters.h"
#include "records/CorvaneStores.h"
#include "state/ScanCacheGate.h"
#include "state/StoreField.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// What a scan puts back when it fails before publishing anything of its own.
struct ScanRunStore::ScanRestorePoint {
    SharedScannedList list;
    bool messagesAreCacheable = false;
    MailScanSummary summary;
    std::optional<QDateTime> cacheLoadedAt;
    bool storeChangedSinceScan = false;
    QHash<int, qint64> localMailSinceScan;
    std::optional<ScanResultNotSaved> scanResultNotSaved;
};

namespace {

// A store copied while the mail client wrote is read from a private copy of
// its index and log, made before the first read: a log of 2 GB takes seconds
// to copy. The page says so meanwhile, then names the step it was at again.
void prepareIndexCopy(const QString& root, const QString& stepAfter, const std::function<void(const QString&)>& say)
{
    const QString index = MailDataScanner::envelopeIndexPath(root);
    const std::optional<qint64> bytes = MailDataScanner::privateCopyPending(index);
    if (!bytes)
        return;
    say(L("正在准备 Mail 索引：把 %@ 的索引复制到临时文件夹...", CorvaneFormatters::byteCount(*bytes)));
    (void)MailDataScanner::mailClientDatabaseOpening(index);
    say(stepAfter);
}

// A copy of a list, made on the free threads of the user pool.
QList<MailMessageRecord> copiedOnPool(const QList<MailMessageRecord>& list)
{
    constexpr qsizetype perBatch = 4096;
    QList<MailMessageRecord> copy(list.size());
    MailMessageRecord* target = copy.data();
    Tasks::parallelFor(Tasks::userPool(), (list.size() + perBatch - 1) / perBatch, [&](qsizetype batch) {
        const qsizetype last = std::min(list.size(), (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i)
            target[i] = list.at(i);
    });
    return copy;
}

struct ScanInputs {
    MailDataScanner::ScanParameters parameters;
    QList<MailDataScanner::MailAccount> accounts;
    QStringList accountNames;
    std::function<MailDataScanner::ScanStream(const MailDataScanner::ScanParameters&)> scanner;
    std::function<double()> clock;
    // Now, in UTC: when the scan finished.
    std::function<QDateTime()> now;
    // The library as the scan starts: each published list is matched
    // against it on the scan's thread.
    QList<ArchivedEntry> archivedEntries;
    QSet<QString> archivedBaseIDs;
    quint64 libraryVersion = 0;
};

// Newest first; a dated message before an undated one; undated ones by subject.
// Each date is turned into its instant once: comparing QDateTimes converts
// both at every step, which is most of sorting a hundred thousand messages.
// `fileFound`, one flag per record, is put in the same order.
QList<MailMessageRecord> inScanOrder(QList<MailMessageRecord> list, std::vector<char>& fileFound)
{
    struct Key {
        bool dated = false;
        bool valid = false; // an invalid date is older than every valid one
        qint64 instant = 0;
        qsizetype position = 0;
    };
    std::vector<Key> keys(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::optional<QDateTime>& date = list.at(i).date;
        Key& key = keys[size_t(i)];
        key.position = i;
        key.dated = date.has_value();
        key.valid = date && date->isValid();
        key.instant = key.valid ? date->toMSecsSinceEpoch() : 0;
    }
    std::stable_sort(keys.begin(), keys.end(), [&list](const Key& a, const Key& b) {
        if (a.dated && b.dated) {
            if (a.valid != b.valid)
                return a.valid;
            return a.instant > b.instant;
        }
        if (a.dated != b.dated)
            return a.dated;
        return list.at(a.position).subject < list.at(b.position).subject;
    });
    std::vector<char> foundInOrder(keys.size(), 0);
    for (size_t at = 0; at < keys.size(); ++at)
        foundInOrder[at] = fileFound[size_t(keys[at].position)];
    fileFound = std::move(foundInOrder);
    // In place, one cycle of the permutation at a time: each record is moved
    // once and no second list is made (a list still shared with the last one
    // published is copied once, in order).
    std::vector<bool> placed(keys.size(), false);
    for (size_t start = 0; start < keys.size(); ++start) {
        if (placed[start] || size_t(keys[start].position) == start)
            continue;
        MailMessageRecord first = std::move(list[qsizetype(start)]);
        size_t at = start;
        while (size_t(keys[at].position) != start) {
            const size_t from = size_t(keys[at].position);
            list[qsizetype(at)] = std::move(list[qsizetype(from)]);
            placed[at] = true;
            at = from;
        }
        list[qsizetype(at)] = std::move(first);
        placed[at] = true;
    }
    return list;
}

// Whether a file of each merged record is here, tested on the user pool
// beside the merge instead of between two batches. A record merged with a
// duplicate holds the files of both, so its answer is whether a file of
// either is here: each incoming record is tested on its own and the answers
// for one position are joined.
class PresenceTests {
public:
    explicit PresenceTests(const Tasks::Control& control)
        : m_shared(std::make_shared<Shared>())
    {
        m_shared->control = control;
    }

    // The files of a batch's records, taken before the merge moves them, and
    // the positions they were merged at, in the batch's order. A batch whose
    // reader found every record's file has nothing to test: its positions
    // are found as they stand.
    void add(const MailDataScanner::Batch& batch)
    {
        m_batchFound = batch.filesFound;
        if (m_batchFound)
            return;
        for (const MailMessageRecord& record : batch.records) {
            MailMessageRecord& probe = m_pending.emplace_back();
            probe.fileURL = record.fileURL;
            probe.relatedMessageFileURLs = record.relatedMessageFileURLs;
        }
    }
    void place(const std::vector<qsizetype>& positions)
    {
        if (m_batchFound) {
            std::lock_guard lock(m_shared->mutex);
            m_shared->found.insert(m_shared->found.end(), positions.cbegin(), positions.cend());
            return;
        }
        m_pendingPositions.insert(m_pendingPositions.end(), positions.cbegin(), positions.cend());
        dispatch();
    }

    // Hands the records added since the last call to a task of the pool once there are enough.
    void dispatch(bool evenFew = false)
    {
        constexpr size_t perTask = 256;
        if (m_pending.empty() || (!evenFew && m_pending.size() < perTask))
            return;
        {
            std::lock_guard lock(m_shared->mutex);
            ++m_shared->running;
        }
        Tasks::start(Tasks::userPool(),
                     [shared = m_shared, probes = std::exchange(m_pending, {}),
                      positions = std::exchange(m_pendingPositions, {})]() {
                         std::vector<qsizetype> found;
                         for (size_t i = 0; i < probes.size() && !shared->control.stopRequested(); ++i)
                             if (probes[i].isLocallyAvailable(shared->listings))
                                 found.push_back(positions[i]);
                         std::lock_guard lock(shared->mutex);
                         shared->found.insert(shared->found.end(), found.cbegin(), found.cend());
                         --shared->running;
                         shared->done.notify_all();
                     });
    }

    // Waits for every test: one flag per position of the merged list of `count` records.
    std::vector<char> flags(qsizetype count)
    {
        dispatch(true);
        std::unique_lock lock(m_shared->mutex);
        m_shared->done.wait(lock, [this] { return m_shared->running == 0; });
        std::vector<char> flags(size_t(count), 0);
        for (qsizetype position : m_shared->found)
            flags[size_t(position)] = 1;
        return flags;
    }

private:
    // Shared with the tasks, which may outlive a scan that was stopped.
    struct Shared {
        Tasks::Control control;
        // A folder of a thousand message files is read once, not asked about a thousand times.
        Platform::FolderListings listings;
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
        std::vector<qsizetype> found;
    };
    std::shared_ptr<Shared> m_shared;
    std::vector<MailMessageRecord> m_pending;
    std::vector<qsizetype> m_pendingPositions;
    bool m_batchFound = false;
};

QString progressText(const MailDataScanner::Batch& batch, qsizetype merged, std::optional<int> maximumYear)
{
    // One number per localized text, so each count goes through one substitution.
    if (!maximumYear)
        return L("已扫描 %lld 封邮件，", {CorvaneFormatters::groupedCount(batch.scannedCount)})
            + L("发现 %lld 封含附件邮件", {CorvaneFormatters::groupedCount(merged)});
    return L("正在检查 %lld 年及以前邮件：", {QString::number(*maximumYear)})
        + L("已访问 %lld 条索引，", {CorvaneFormatters::groupedCount(batch.visitedCount)})
        + L("纳入 %lld 封邮件，", {CorvaneFormatters::groupedCount(batch.scannedCount)})
        + L("发现 %lld 封含附件邮件", {CorvaneFormatters::groupedCount(merged)});
}

// The index as a scan found it before reading: its files' stamp, and what it
// reads of the index.
struct IndexAsFound {
    std::optional<MailIndexStamp> stamp;
    ScannedIndex read;
};

// The index as found, taken before the scan's first read. The digest of what
// the scan reads is fixed at that moment too, but read on the utility pool
// beside the scan: on a large index it takes a good part of a second, which
// the shell's own run leaves room for. Whoever needs it first and finds it
// not yet started reads it there and then, so no wait depends on the pool.
class IndexFinding {
public:
    explicit IndexFinding(const MailDataScanner::ScanParameters& parameters)
        : m_shared(std::make_shared<Shared>())
    {
        const QString indexPath = MailDataScanner::envelopeIndexPath(parameters.rootURL);
        m_found.stamp = MailDataScanner::indexStamp(indexPath);
        m_found.read.accountURLPrefixes = parameters.accountURLPrefixes;
        m_found.read.accountURLPrefixes.sort();
        if (!m_found.stamp)
            return;
        m_shared->reading
            = std::make_unique<MailDataScanner::IndexContentDigestReading>(indexPath, parameters.accountURLPrefixes);
        m_digestPending = true;
        Tasks::start(Tasks::utilityPool(), [shared = m_shared] { shared->read(); });
    }

    // A scan that ends without asking for the digest (stopped, failed) leaves
    // it unread, unless its reading has already begun, and lets the index go
    // at once: a reading that waits for the pool holds its transaction open.
    ~IndexFinding()
    {
        std::unique_ptr<MailDataScanner::IndexContentDigestReading> unread;
        std::lock_guard lock(m_shared->mutex);
        if (!std::exchange(m_shared->started, true))
            unread = std::move(m_shared->reading);
    }
    IndexFinding(const IndexFinding&) = delete;
    IndexFinding& operator=(const IndexFinding&) = delete;

    // With its digest, read once.
    const IndexAsFound& found()
    {
        if (!std::exchange(m_digestPending, false))
            return m_found;
        m_shared->read();
        std::unique_lock lock(m_shared->mutex);
        m_shared->done.wait(lock, [this] { return m_shared->finished; });
        m_found.read.digest = std::move(m_shared->digest);
        return m_found;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool started = false;
        bool finished = false;
        std::unique_ptr<MailDataScanner::IndexContentDigestReading> reading;
        std::optional<QString> digest;

        void read()
        {
            {
                std::lock_guard lock(mutex);
                if (std::exchange(started, true))
                    return;
            }
            std::optional<QString> read = reading->finish();
            reading.reset();
            std::lock_guard lock(mutex);
            digest = std::move(read);
            finished = true;
            done.notify_all();
        }
    };
    IndexAsFound m_found;
    std::shared_ptr<Shared> m_shared;
    bool m_digestPending = false;
};

MailScanSummary summaryFor(const QList<MailMessageRecord>& list, int scanned, const MailDataScanner::Batch& partial,
                           const QStringList& accountNames, const IndexAsFound& index)
{
    MailScanSummary summary = ScanRunStore::makeSummary(list, scanned);
    summary.partialMessages = partial.partialCount;
    summary.partialMessageCounts = partial.partialCounts;
    summary.accountNames = accountNames;
    summary.indexStamp = index.stamp;
    // Without an index there is nothing a later start could compare.
    if (index.stamp)
        summary.scannedIndex = index.read;
    summary.indexReadInPart = !partial.indexReadInPartNote.isEmpty();
    summary.walkedFolders = partial.walkedFolders;
    return summary;
}

} // namespace

void ScanRunStore::scan()
{
    m_scanTask.cancel();
    auto previous = std::make_shared<ScanRestorePoint>();
    previous->list = m_list;
    previous->messagesAreCacheable = m_messagesAreCacheable;
    previous->summary = m_summary;
    previous->cacheLoadedAt = m_cacheLoadedAt;
    previous->storeChangedSinceScan = m_storeChangedSinceScan;
    previous->localMailSinceScan = m_localMailSinceScan;
    previous->scanResultNotSaved = m_scanResultNotSaved;

    m_scanPublishing = true;
    emit scanPublishingBegins();
    m_messagesAreCacheable = false;
    publishList({}, std::nullopt);
    emit scanStarted();
    setSummary(MailScanSummary::empty());
    setCacheLoadedAt(std::nullopt);
    setScanWasStopped(false);
    setStoreChangedSinceScan(false);
    setLocalMailSinceScan({});
    setScanResultNotSaved(std::nullopt);
    setLastScanUnread(std::nullopt);
    m_indexCountsAwaited = IndexCountsAwaited::none;
    // A full refresh still listing its accounts starts no scan after this one.
    ++m_fullRefreshGeneration;
    setState(MailScanState::scanning(L("正在准备扫描...")));

    ScanInputs inputs;
    inputs.parameters.rootURL = m_setup.mailRootPath;
    inputs.parameters.maximumYear = m_scanYearLimit;
    const QSet<QString>& selected = m_selectedAccountPrefixes;
    inputs.parameters.accountURLPrefixes = QList<QString>(selected.cbegin(), selected.cend());
    // No chosen account scans every account, so every account must be able
    // to claim its messages; otherwise they would all read as unclassified.
    const bool everyAccount = selected.isEmpty();
    for (const MailDataScanner::MailAccount& account : std::as_const(m_accounts)) {
        if (!everyAccount && !selected.contains(account.urlPrefix))
            continue;
        if (!everyAccount)
            inputs.accountNames.append(account.emailAddress);
        inputs.parameters.accountNamesByPrefix.insert(account.urlPrefix,
                                                      account.linkedAccountEmail.value_or(account.emailAddress));
    }
    inputs.accounts = m_accounts;
    if (m_librarySource.library) {
        const SharedLibrary library = m_librarySource.library();
        inputs.archivedEntries = library->entries;
        inputs.archivedBaseIDs = library->baseIDs;
        inputs.libraryVersion = library->version;
    }
    inputs.clock = m_setup.scanClock ? m_setup.scanClock : MailDataScanner::steadyScanClock();
    inputs.now = [setupNow = m_setup.now] { return setupNow ? setupNow().toUTC() : QDateTime::currentDateTimeUtc(); };
    inputs.scanner = m_setup.scanner;
    if (!inputs.scanner) {
        const auto clock = inputs.clock;
        inputs.scanner = [clock](const MailDataScanner::ScanParameters& parameters) {
            return MailDataScanner::scanBatches(parameters, clock);
        };
    }

    StateJobs::start(
        m_jobs, &m_scanTask, Tasks::userPool(),
        [inputs = std::move(inputs), previous](StateJobs::JobContext& job) {
            const MailDataScanner::ScanParameters& parameters = inputs.parameters;
            if (!QFileInfo::exists(parameters.rootURL)) {
                job.post<ScanRunStore>([root = parameters.rootURL](ScanRunStore* self) {
                    self->failWith(missingMailFolderMessage(root), false);
                    self->endScanPublishing();
                });
                return;
            }
            MailDataScanner::beginRestoredMailDiagnostics(parameters.accountURLPrefixes);
            prepareIndexCopy(parameters.rootURL, L("正在准备扫描..."), [&job](const QString& text) {
                job.post<ScanRunStore>([text](ScanRunStore* self) { self->setState(MailScanState::scanning(text)); });
            });

            // Matching a list of 100,000 messages against the library takes
            // the GUI thread a visible moment at every publish: it is done
            // here, with the library's keys read once.
            std::optional<ArchiveKeys::ArchivedMessages> archivedIndex;
            const auto matchOf = [&](const QList<MailMessageRecord>& list) {
                ArchivedJoin::ListMatch match {inputs.libraryVersion, {}};
                if (list.isEmpty() || inputs.archivedBaseIDs.isEmpty())
                    return match;
                if (inputs.archivedEntries.isEmpty()) {
                    match.archivedMessageIDs
                        = ArchivedJoin::archivedMessageIDsOf(list, inputs.archivedEntries, inputs.archivedBaseIDs);
                    return match;
                }
                if (!archivedIndex)
                    archivedIndex.emplace(inputs.archivedEntries);
                match.archivedMessageIDs = archivedIndex->archivedMessageIDs(list);
                return match;
            };
            // The list grows in first-sight order; each publish takes a copy
            // of it, made on the free threads of the pool.
            DuplicatePositions keyPositions;
            QList<MailMessageRecord> merged;
            // Whether a file of each merged record is here, tested as the
            // records come in: the availability pass after the scan takes it
            // instead of testing every file again once the list is complete.
            PresenceTests presence(job.control());
            std::vector<qsizetype> landed;
            double lastPublish = -std::numeric_limits<double>::infinity();
            // A publish costs in proportion to the list (its copy, its summary
            // and its match with the library). With 300,000 messages on a busy
            // machine that is more than the second between publishes, and
            // publishing at every batch then makes the scan quadratic: the
            // next publish waits at least twice as long as the last one cost.
            QElapsedTimer sincePublished;
            qint64 publishCost = 0;
            int lastScanned = 0;
            int lastVisited = 0;
            MailDataScanner::Batch lastPartial;
            std::shared_ptr<const MailDataScanner::IndexDateRows> indexRows;
            // Taken before the first read: whatever the mail client writes
            // from here on may be missing from the list, and a later start
            // that finds the index changed says so.
            IndexFinding indexFound(parameters);
            try {
                MailDataScanner::ScanStream stream = inputs.scanner(parameters);
                // The accounts' part of the report asks the index too: it is
                // written while the reader reads the index for its first batch.
                // The index's rows it reads serve the year counts after the scan.
                if (std::optional<MailDataScanner::IndexDateRows> rows
                    = MailDataScanner::logRestoredMailAccounts(parameters.rootURL, inputs.accounts))
                    indexRows = std::make_shared<const MailDataScanner::IndexDateRows>(std::move(*rows));
                // A cancel wakes the reader's consumer at once instead of at its next batch.
                std::stop_callback wake(job.control().stop, [&stream]() { stream.cancel(); });
                while (auto batch = stream.next()) {
                    // Room for every key and record at once, once the index has
                    // told how many messages there are, instead of rehashing
                    // the table and moving the list (into fresh pages each
                    // time) as they double. Room never used is never touched.
                    if (keyPositions.isEmpty() && batch->totalCount > 0) {
                        keyPositions.reserve(batch->totalCount);
                        merged.reserve(batch->totalCount);
                    }
                    lastScanned = batch->scannedCount;
                    lastVisited = batch->visitedCount;
                    lastPartial.partialCount = batch->partialCount;
                    lastPartial.partialCounts = batch->partialCounts;
                    lastPartial.indexReadInPartNote = batch->indexReadInPartNote;
                    lastPartial.walkedFolders = batch->walkedFolders;
                    if (job.stopRequested())
                        return;
                    landed.clear();
                    presence.add(*batch);
                    mergeDeduplicatedRecords(std::move(batch->records), keyPositions, merged, landed);
                    presence.place(landed);
                    const double now = inputs.clock();
                    if (now - lastPublish < 1.0)
                        continue;
                    // The last tenth comes within moments: publishing nearly
                    // the whole list costs more than showing it early is worth.
                    if (batch->totalCount > 0 && qint64(batch->visitedCount) * 10 >= qint64(batch->totalCount) * 9)
                        continue;
                    if (sincePublished.isValid() && sincePublished.nsecsElapsed() < 2 * publishCost)
                        continue;
                    lastPublish = now;
                    QElapsedTimer publishing;
                    publishing.start();
                    QList<MailMessageRecord> list = copiedOnPool(merged);
                    const MailScanSummary summary
                        = summaryFor(list, batch->scannedCount, *batch, inputs.accountNames, indexFound.found());
                    const QString progress = progressText(*batch, list.size(), parameters.maximumYear);
                    MailDataScanner::printLine(QStringLiteral("[Tarnwick][scan-ui] ") + batch->timingLog);
                    ArchivedJoin::ListMatch match = matchOf(list);
                    job.post<ScanRunStore>([list = std::move(list), match = std::move(match), summary,
                                            progress](ScanRunStore* self) mutable {
                        self->publishScanProgress(list, summary, progress, std::move(match));
                    });
                    publishCost = publishing.nsecsElapsed();
                    sincePublished.start();
                }
            } catch (const std::exception& error) {
                QString description;
                if (const auto* query = dynamic_cast<const MailDataScanner::MailIndexQueryError*>(&error))
                    description = query->description();
                else if (const auto* read = dynamic_cast<const MailDataScanner::MessageFileReadError*>(&error))
                    description = read->description();
                else
                    description = QString::fromLocal8Bit(error.what());
                job.post<ScanRunStore>(
                    [description, previous](ScanRunStore* self) { self->failScan(description, *previous); });
                return;
            }
            if (job.stopRequested())
                return;

            // The merge keeps one record per duplicate key, so the list is
            // free of duplicates as it stands.
            keyPositions = DuplicatePositions();
            std::vector<char> fileFound = presence.flags(merged.size());
            QList<MailMessageRecord> list = inScanOrder(std::exchange(merged, {}), fileFound);
            QSet<QString> localIDs;
            localIDs.reserve(list.size());
            for (qsizetype i = 0; i < list.size(); ++i)
                if (fileFound[size_t(i)])
                    localIDs.insert(list.at(i).id);
            fileFound = {};
            MailScanSummary summary
                = summaryFor(list, lastScanned, lastPartial, inputs.accountNames, indexFound.found());
            // The scan's own time, kept with it: the file is written again
            // later (previews read, the window closed) under the time of writing.
            if (lastVisited >= 1)
                summary.finishedAt = inputs.now();
            // The list is written once, by the availability pass that follows
            // the scan's end, with the ids of the messages on this machine and
            // the local figures; a hundred thousand messages make over a hundred
            // megabytes of JSON. An empty list starts no pass: it is written here.
            if (lastVisited >= 1 && !parameters.maximumYear && list.isEmpty()) {
                ScanCacheGate::shared().write(ScanCacheGate::shared().ticket(), [&] {
                    try {
                        MailScanCacheStore::save(list, summary);
                    } catch (const CacheStoreError& error) {
                        qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                        job.post<ScanRunStore>([reason = error.description()](ScanRunStore* self) {
                            self->setScanResultNotSaved(ScanResultNotSaved {reason, true});
                        });
                    } catch (const std::exception& error) {
                        qWarning("[Tarnwick][state] scan cache not saved: %s", error.what());
                    }
                });
            }
            EmptyScanDiagnosis diagnosis;
            if (lastVisited < 1)
                diagnosis = emptyScanFailureMessage(parameters.rootURL, parameters.maximumYear);
            ArchivedJoin::ListMatch match = matchOf(list);
            job.post<ScanRunStore>([list = std::move(list), match = std::move(match), summary, lastVisited,
                                    maximumYear = parameters.maximumYear, diagnosis, localIDs = std::move(localIDs),
                                    indexRows = std::move(indexRows),
                                    partNote = lastPartial.indexReadInPartNote](ScanRunStore* self) mutable {
                // What the list was read from, as the account query says it for the accounts.
                if (lastVisited >= 1)
                    self->setIndexReadInPartNote(partNote);
                self->finishScan(list, std::move(match), summary, lastVisited, maximumYear, diagnosis.message,
                                 diagnosis.isYearRangeInfo, std::move(localIDs), std::move(indexRows));
            });
        },
        []() {});
}

void ScanRunStore::publishScanProgress(QList<MailMessageRecord> list, const MailScanSummary& summary,
                                       const QString& progress, ArchivedJoin::ListMatch match)
{
    publishList(std::move(list), std::move(match));
    setSummary(summary);
    setState(MailScanState::scanning(progress));
}

void ScanRunStore::finishScan(QList<MailMessageRecord> list, ArchivedJoin::ListMatch match,
                              const MailScanSummary& summary, int lastVisited, std::optional<int> maximumYear,
                              const QString& failure, bool failureIsYearRangeInfo, QSet<QString> localIDs,
                              std::shared_ptr<const MailDataScanner::IndexDateRows> indexRows)
{
    // Only the list of a full scan that reached the index may later be written
    // back as the scan cache; a year-limited list must never replace it.
    m_messagesAreCacheable = lastVisited >= 1 && !maximumYear;
    ScannedListHandOff handOff;
    handOff.list = ScannedLists::make(std::move(list));
    handOff.match = std::move(match);
    // The list's availability pass starts when the scan's publishing ends,
    // below, with the files the scan found.
    handOff.scanTestedLocalIDs = std::move(localIDs);
    emit listMade(handOff);
    setSummary(summary);
    if (lastVisited >= 1) {
        setCacheLoadedAt(summary.finishedAt.value_or(now()));
        setState(MailScanState::finished());
        emit listSettled();
        emit previewsDue(true);
        // The list written back as the scan cache keeps the index's counts
        // that follow, so that a later start can tell what came since.
        std::optional<QStringList> scanned;
        if (m_messagesAreCacheable && summary.scannedIndex) {
            m_indexCountsAwaited = IndexCountsAwaited::afterScan;
            scanned = summary.scannedIndex->accountURLPrefixes;
        }
        emit indexedYearCountsDue(std::move(indexRows), scanned);
    } else {
        failWith(failure, failureIsYearRangeInfo);
    }
    endScanPublishing();
}

void ScanRunStore::failScan(const QString& description, const ScanRestorePoint& previous)
{
    const bool putBack = m_list->messages.isEmpty() && !previous.list->messages.isEmpty();
    if (putBack) {
        m_messagesAreCacheable = previous.messagesAreCacheable;
        publishList(previous.list->messages, std::nullopt);
        setSummary(previous.summary);
        setCacheLoadedAt(previous.cacheLoadedAt);
        setStoreChangedSinceScan(previous.storeChangedSinceScan);
        setLocalMailSinceScan(previous.localMailSinceScan);
        setScanResultNotSaved(previous.scanResultNotSaved);
        emit listPutBack();
    }
    failWith(description, false);
    // Once the scan no longer runs, the list put back may read its preview.
    if (putBack)
        emit previewsDue(false);
    endScanPublishing();
}

void ScanRunStore::cancelScan()
{
    const bool wasScanning = m_scanTask.isRunning();
    m_scanTask.cancel();
    // Also a full refresh stopped while it lists the accounts, before its scan.
    if (wasScanning || m_state.isScanning())
        setScanWasStopped(true);
    ++m_fullRefreshGeneration;
    setState(MailScanState::idle());
    // The list keeps what the scan published last; its availability is due now.
    if (wasScanning || m_scanPublishing)
        endScanPublishing();
}

void ScanRunStore::refreshAllMailData()
{
    if (m_scanTask.isRunning())
        m_scanTask.cancel();
    setScanWasStopped(false);
    setState(MailScanState::scanning(L("正在读取 Mail 邮箱列表...")));
    const QString root = m_setup.mailRootPath;
    const quint64 refresh = ++m_fullRefreshGeneration;
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [root, refresh](StateJobs::JobContext& job) {
            prepareIndexCopy(root, L("正在读取 Mail 邮箱列表..."), [&job, refresh](const QString& text) {
                job.post<ScanRunStore>([text, refresh](ScanRunStore* self) {
                    if (refresh == self->m_fullRefreshGeneration && self->m_state.isScanning())
                        self->setState(MailScanState::scanning(text));
                });
            });
            const Tasks::Stoppable<AccountQuery> query = queryAccountsWithFolders(root, job.control());
            if (query.wasStopped())
                return QHash<QString, QString>();
            const QList<MailDataScanner::MailAccount>& accounts = query->accounts;
            const QString scanFailure = query->scanFailure.isEmpty() ? query->failure : query->scanFailure;
            job.post<ScanRunStore>([accounts, failure = query->failure, scanFailure,
                                    unreadable = query->indexUnreadable, partNote = query->indexReadInPartNote,
                                    needsNewStart = query->failureNeedsNewStart, refresh](ScanRunStore* self) {
                if (!unreadable) {
                    self->setIndexReadInPartNote(partNote);
                    self->m_accountsReadInPart = !partNote.isEmpty();
                }
                // Stopped (or replaced) while the accounts were listed: the
                // list is kept, but no scan starts after the user stopped it.
                const bool stopped = refresh != self->m_fullRefreshGeneration;
                if (!accounts.isEmpty()) {
                    self->setAccountLoadFailureMessage(std::nullopt);
                    self->setAvailableAccounts(accounts);
                    if (stopped)
                        return;
                    emit self->fullRefreshStarting();
                    self->scan();
                    return;
                }
                // An index that could not be read says nothing about the
                // accounts: the ones shown stay, beside the reason.
                if (!unreadable)
                    self->setAvailableAccounts({});
                self->setAccountLoadFailureMessage(failure, needsNewStart);
                if (stopped)
                    return;
                // With no account shown no scan can start again: the text
                // then says what the card beside it says.
                const QString said = self->m_accounts.isEmpty() ? failure : scanFailure;
                self->failWith(said.isEmpty() ? L("没有找到可读取的 Mail 邮箱。") : said, false);
            });
            if (accounts.isEmpty())
                return QHash<QString, QString>();
            ScanRunStore::saveAccountCache(accounts, root, !query->indexReadInPartNote.isEmpty());
            return accounts.size() >= 2 ? MailDataScanner::analyzeDuplication(accounts, root)
                                        : QHash<QString, QString>();
        },
        [this](QHash<QString, QString> notes) { applyDuplicationNotes(notes); });
}

void ScanRunStore::publishList(QList<MailMessageRecord> messages, std::optional<ArchivedJoin::ListMatch> match)
{
    ScannedListHandOff handOff;
    handOff.list = ScannedLists::make(std::move(messages));
    handOff.match = std::move(match);
    emit listMade(handOff);
}

void ScanRunStore::endScanPublishing()
{
    m_scanPublishing = false;
    emit scanPublishingEnds();
}

// ---------------------------------------------------------------------------
// Published values of the scan

void ScanRunStore::setState(const MailScanState& state)
{
    StoreField::publish(this, m_state, state, &ScanRunStore::stateChanged);
}

void ScanRunStore::setSummary(const MailScanSummary& summary)
{
    StoreField::publish(this, m_summary, summary, &ScanRunStore::summaryChanged);
}

void ScanRunStore::setCacheLoadedAt(const std::optional<QDateTime>& at)
{
    StoreField::publish(this, m_cacheLoadedAt, at, &ScanRunStore::cacheLoadedAtChanged);
}

void ScanRunStore::setScanFailureIsYearRangeInfo(bool info)
{
    StoreField::publish(this, m_scanFailureIsYearRangeInfo, info, &ScanRunStore::scanFailureIsYearRangeInfoChanged);
}

void ScanRunStore::setStoreChangedSinceScan(bool changed)
{
    StoreField::publish(this, m_storeChangedSinceScan, changed, &ScanRunStore::storeChangedSinceScanChanged);
}

void ScanRunStore::setScanResultNotSaved(std::optional<ScanResultNotSaved> notSaved)
{
    StoreField::publish(this, m_scanResultNotSaved, std::move(notSaved), &ScanRunStore::scanResultNotSavedChanged);
}

void ScanRunStore::setLastScanUnread(std::optional<QString> reason)
{
    StoreField::publish(this, m_lastScanUnread, std::move(reason), &ScanRunStore::lastScanUnreadChanged);
}

void ScanRunStore::setLocalMailSinceScan(QHash<int, qint64> counts)
{
    StoreField::publish(this, m_localMailSinceScan, std::move(counts), &ScanRunStore::localMailSinceScanChanged);
}

void ScanRunStore::takeUnlistedLocalMail(const UnlistedLocalMail& unlisted)
{
    // Counts of other accounts than those the list was scanned from, or
    // counted against another list (a reading started for the one before),
    // are no measure of it: the reading asked for it follows.
    if (m_indexCountsAwaited == IndexCountsAwaited::none || !m_summary.scannedIndex
        || unlisted.accounts != m_summary.scannedIndex->accountURLPrefixes || unlisted.listVersion != m_list->version)
        return;
    switch (std::exchange(m_indexCountsAwaited, IndexCountsAwaited::none)) {
    case IndexCountsAwaited::none:
        return;
    case IndexCountsAwaited::afterScan: {
        // Counts that could not be read are no measure of anything later.
        if (unlisted.byYear) {
            QList<IndexedYearCount> years;
            for (auto year = unlisted.byYear->cbegin(); year != unlisted.byYear->cend(); ++year)
                years.append({year.key(), year.value()});
            std::sort(years.begin(), years.end(),
                      [](const IndexedYearCount& a, const IndexedYearCount& b) { return a.year < b.year; });
            MailScanSummary summary = m_summary;
            summary.scannedIndex->unlistedYears = std::move(years);
            setSummary(summary);
        }
        writeScanCacheIfDue();
        return;
    }
    case IndexCountsAwaited::afterRestore: {
        // Not counted (the index could not be read): the next counts may tell.
        if (!unlisted.byYear) {
            m_indexCountsAwaited = IndexCountsAwaited::afterRestore;
            return;
        }
        if (!m_summary.scannedIndex->unlistedYears) {
            // Without what the scan itself left out, no count of new mail is
            // true; that a scan lists messages the list lacks still is a change.
            if (m_summary.scannedIndex->unlistedYearsUnread
                && std::any_of(unlisted.byYear->cbegin(), unlisted.byYear->cend(),
                               [](qint64 count) { return count > 0; }))
                setStoreChangedSinceScan(true);
            return;
        }
        // What the scan could not list (a file it could not read) was left
        // out right after it too: only what is left out beyond that is new.
        QHash<int, qint64> then;
        for (const IndexedYearCount& year : std::as_const(*m_summary.scannedIndex->unlistedYears))
            then.insert(year.year, year.count);
        QHash<int, qint64> more;
        for (auto year = unlisted.byYear->cbegin(); year != unlisted.byYear->cend(); ++year)
            if (const qint64 added = year.value() - then.value(year.key(), 0); added > 0)
                more.insert(year.key(), added);
        setLocalMailSinceScan(std::move(more));
        return;
    }
    }
}

void ScanRunStore::setScanWasStopped(bool stopped)
{
    StoreField::publish(this, m_scanWasStopped, stopped, &ScanRunStore::scanWasStoppedChanged);
}

void ScanRunStore::failWith(const QString& description, bool isYearRangeInfo)
{
    // The log tells how a scan ended also when it failed, with the words the
    // window shows.
    if (!isYearRangeInfo)
        MailDataScanner::printLine(QStringLiteral("[Tarnwick][scan-failed] ") + description);
    setScanFailureIsYearRangeInfo(isYearRangeInfo);
    setState(MailScanState::failed(description));
}

MailScanSummary ScanRunStore::makeSummary(const QList<MailMessageRecord>& records, int scannedCount)
{
    MailScanSummary summary;
    summary.scannedMessages = scannedCount;
    summary.matchedMessages = int(records.size());
    std::optional<qint64> newest;
    std::optional<qint64> oldest;
    for (const MailMessageRecord& record : records) {
        if (!record.attachments.isEmpty())
            ++summary.attachmentMessages;
        summary.attachments += int(record.attachments.size());
        summary.bytes += record.messageSize;
        for (const MailAttachmentRecord& attachment : record.attachments)
            summary.attachmentBytes += attachment.estimatedSize.value_or(0);
        if (record.date) {
            const qint64 at = record.date->toMSecsSinceEpoch();
            if (!newest || at > *newest) {
                newest = at;
                summary.newestDate = record.date;
            }
            if (!oldest || at < *oldest) {
                oldest = at;
                summary.oldestDate = record.date;
            }
        }
    }
    return summary;
}
