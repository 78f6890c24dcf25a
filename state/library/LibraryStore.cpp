// The library's load from every location with its gate and generation, the
// snapshot shown at start-up, and what the store publishes.
#include "state/library/LibraryStore.h"

#include "archive/MailSearchIndex.h"
#include "platform/Preferences.h"
#include "platform/TaskWaits.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveRoots.h"
#include "state/StoreField.h"
#include "state/join/ArchivedJoin.h"
#include "state/library/LibraryIndex.h"
#include "state/presence/OriginalPresence.h"

#include <QElapsedTimer>

#include <algorithm>
#include <mutex>

namespace {

QString secondsSince(const QDateTime& start, const QDateTime& now)
{
    return QString::asprintf("%.3f", start.msecsTo(now) / 1000.0);
}

ArchiveLibraryLoading::LoadGate::Clock::time_point gateTime(const QDateTime& at)
{
    return ArchiveLibraryLoading::LoadGate::Clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
}

// Whether two destination indexes hold the same (the index has no equality of its own).
bool sameIndex(const std::optional<EmailArchiveIndex>& a, const std::optional<EmailArchiveIndex>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->createdAt == b->createdAt && a->updatedAt == b->updatedAt && a->records == b->records;
}

// Whether `b` is still the very index `a` was copied from (no pass over the records).
bool sharedIndex(const std::optional<EmailArchiveIndex>& a, const std::optional<EmailArchiveIndex>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->createdAt == b->createdAt && a->updatedAt == b->updatedAt && a->records.isSharedWith(b->records);
}

} // namespace

struct LibraryStore::CachedLibrary {
    ArchiveLibrarySnapshot snapshot;
    QHash<QString, qsizetype> entryByBaseID;
    QString presenceSignature;
    qint64 archivedBytes = 0;
    QSet<QString> baseIDs;
    QSet<QString> archivedMessageIDs; // of the scanned list shown when it is applied
    QElapsedTimer elapsed;
};

// A live load's result with the scanned messages it archives, and whether it
// holds what is shown already (compared where it was built, against the
// library and the index shown when it started).
struct LibraryStore::Loaded {
    ArchiveLibraryLoading::LoadResult result;
    ArchivedJoin::LibraryMatch match;
    SharedLibrary comparedLibrary;
    std::optional<EmailArchiveIndex> comparedIndex;
    bool sameEntries = false;
    bool sameBaseIDs = false;
    bool sameIndex = false;
};

LibraryStore::LibraryStore(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_library(LibrarySnapshots::empty(OriginalPresence::signature({})))
    , m_libraryIndex(std::make_shared<const ArchiveLibraryIndex>())
{
    Q_ASSERT(m_setup.join);
}

// Jobs under way are asked to stop and never waited for; the index can be
// the last reference to 100,000 records, freed on the pool (the library
// frees itself there).
LibraryStore::~LibraryStore()
{
    Tasks::releaseOnPool(std::move(m_emailArchiveIndex));
}

QDateTime LibraryStore::now() const
{
    return m_setup.clock ? m_setup.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

Platform::Preferences& LibraryStore::preferences() const
{
    return m_setup.preferences ? *m_setup.preferences : Platform::preferences();
}

// ---------------------------------------------------------------------------
// Inputs and published values

void LibraryStore::setTransferDestination(const std::optional<QString>& destination)
{
    m_transferDestination = destination;
}

void LibraryStore::setArchiveLocations(const QList<ArchiveLocation>& locations)
{
    m_archiveLocations = locations;
    scheduleLibraryIndex();
}

void LibraryStore::setKnownRoots(const QStringList& roots)
{
    m_knownRoots = roots;
}

void LibraryStore::setAvailableAccounts(const QList<MailDataScanner::MailAccount>& accounts)
{
    m_availableAccounts = accounts;
    scheduleLibraryIndex();
}

void LibraryStore::setLibraryLocationFilter(const std::optional<QString>& rootPath)
{
    StoreField::publish(this, m_libraryLocationFilter, rootPath, &LibraryStore::libraryLocationFilterChanged);
}

void LibraryStore::setLibraryAccountFilter(const std::optional<QString>& scopeKey)
{
    StoreField::publish(this, m_libraryAccountFilter, scopeKey, &LibraryStore::libraryAccountFilterChanged);
}

void LibraryStore::setLibraryMailboxFilter(const std::optional<QString>& mailbox)
{
    StoreField::publish(this, m_libraryMailboxFilter, mailbox, &LibraryStore::libraryMailboxFilterChanged);
}

void LibraryStore::setEmailArchiveIndex(std::optional<EmailArchiveIndex> index)
{
    const bool changed = !sameIndex(m_emailArchiveIndex, index);
    Tasks::releaseOnPool(std::exchange(m_emailArchiveIndex, std::move(index)));
    if (!changed)
        return;
    emit emailArchiveIndexChanged();
}

void LibraryStore::setBodyIndexProgress(const std::optional<EmailArchiveProgress>& progress)
{
    StoreField::publish(this, m_bodyIndexProgress, progress, &LibraryStore::bodyIndexProgressChanged);
}

void LibraryStore::setArchivedEntries(const QList<ArchivedEntry>& entries)
{
    if (entries == m_library->entries)
        return;
    publishLibrary({entries, ArchiveLibraryLoading::entriesByBaseID(entries), m_library->baseIDs,
                    OriginalPresence::signature(entries), ArchiveLibraryLoading::archivedBytes(entries)},
                   std::nullopt);
}

void LibraryStore::setUnindexedLocations(const QStringList& roots)
{
    StoreField::publish(this, m_unindexedLocations, roots, &LibraryStore::unindexedLocationsChanged);
}

void LibraryStore::setArchivedEmailBaseIDs(const QSet<QString>& ids)
{
    const bool changed = ids != m_library->baseIDs;
    LibrarySnapshot contents = *m_library;
    contents.baseIDs = ids;
    publishLibrary(std::move(contents), std::nullopt);
    announceLibrary(changed);
}

void LibraryStore::publishLibrary(LibrarySnapshot contents, std::optional<QSet<QString>> archivedMessageIDs)
{
    const bool entriesChanged = !contents.entries.isSharedWith(m_library->entries);
    // The library it replaces frees itself on the utility pool once its
    // last holder lets go of it.
    m_library = LibrarySnapshots::make(std::move(contents));
    m_setup.join->setLibrary(m_library, std::move(archivedMessageIDs));
    emit libraryChanged();
    if (entriesChanged) {
        scheduleLibraryIndex();
        emit archivedEntriesChanged();
    }
}

void LibraryStore::announceLibrary(bool baseIDsChanged)
{
    // What depends on the archived messages is worked out again before the
    // ids are announced, so an observer of the ids sees it under way.
    emit libraryPublished();
    if (baseIDsChanged)
        emit archivedEmailBaseIDsChanged();
}

std::optional<ArchivedEntry> LibraryStore::entryForBaseID(const QString& baseID) const
{
    return m_library->entryForBaseID(baseID);
}

// ---------------------------------------------------------------------------
// The snapshot

void LibraryStore::loadCachedArchiveLibraryIfNeeded()
{
    if (!m_library->entries.isEmpty()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache skipped archivedEntriesAlreadyLoaded=")
                                       + QString::number(m_library->entries.size()));
        return;
    }
    // The window and the library both ask at start: one read of the snapshot
    // serves them. After a live load the snapshot would not be shown anyway.
    if (m_librarySnapshotTask.isRunning() || m_lastArchiveIndexLoadFinishedAt.isValid())
        return;
    // Decoding the snapshot of 100,000 entries takes most of a second: the
    // window opens meanwhile and the library appears when it is ready.
    auto cached = std::make_shared<CachedLibrary>();
    cached->elapsed.start();
    StateJobs::start(
        m_jobs, &m_librarySnapshotTask, Tasks::userPool(),
        [cached](StateJobs::JobContext&) -> std::shared_ptr<CachedLibrary> {
            const QString path = ArchiveLibrarySnapshotStore::snapshotPathForDiagnostics();
            std::optional<ArchiveLibrarySnapshot> snapshot;
            try {
                snapshot = ArchiveLibrarySnapshotStore::load();
            } catch (const CacheStoreError& error) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("cache load failed error=") + error.description()
                                               + QStringLiteral(" path=") + path);
                return nullptr;
            }
            if (!snapshot) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("cache miss path=") + path);
                return nullptr;
            }
            if (snapshot->entries.isEmpty()) {
                ArchiveLibraryStartupLog::mark(QStringLiteral("cache empty path=") + path);
                return nullptr;
            }
            cached->entryByBaseID = ArchiveLibraryLoading::entriesByBaseID(snapshot->entries);
            cached->presenceSignature = OriginalPresence::signature(snapshot->entries);
            cached->archivedBytes = ArchiveLibraryLoading::archivedBytes(snapshot->entries);
            cached->baseIDs = QSet<QString>(snapshot->archivedBaseIDs.cbegin(), snapshot->archivedBaseIDs.cend());
            // Let go of here, not where the library is applied: a million ids
            // take the window's thread tens of milliseconds to free.
            snapshot->archivedBaseIDs = QStringList();
            cached->snapshot = std::move(*snapshot);
            return cached;
        },
        [this](std::shared_ptr<CachedLibrary> cached) {
            if (!cached)
                return;
            // There was no scanned list when the job started: the match is
            // worked out against the one there is now, if any.
            m_setup.join->whenMatched(m_jobs, &m_librarySnapshotTask, cached->snapshot.entries, cached->baseIDs,
                                      std::nullopt, [this, cached](QSet<QString> archived) {
                                          cached->archivedMessageIDs = std::move(archived);
                                          applyCachedArchiveLibrary(cached);
                                      });
        });
}

void LibraryStore::applyCachedArchiveLibrary(std::shared_ptr<CachedLibrary> cached)
{
    // A live load shows what the locations hold now; the snapshot is only
    // what they held when it was written.
    if (!m_library->entries.isEmpty() || m_lastArchiveIndexLoadFinishedAt.isValid()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache skipped archivedEntriesAlreadyLoaded=")
                                       + QString::number(m_library->entries.size()));
        return;
    }
    QElapsedTimer applying;
    applying.start();
    ArchiveLibrarySnapshot& snapshot = cached->snapshot;
    const bool baseIDsChanged = cached->baseIDs != m_library->baseIDs;
    publishLibrary({std::move(snapshot.entries), std::move(cached->entryByBaseID), std::move(cached->baseIDs),
                    std::move(cached->presenceSignature), cached->archivedBytes},
                   std::move(cached->archivedMessageIDs));
    emit locationsLoaded(snapshot.locations);
    announceLibrary(baseIDsChanged);
    setEmailArchiveIndex(std::nullopt);
    m_locationSearchIndexes.clear();
    const double seconds = applying.nsecsElapsed() / 1e9;
    ArchiveLibraryStartupLog::mark(
        QStringLiteral("cache applied entries=") + QString::number(m_library->entries.size())
        + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size()) + QStringLiteral(" elapsed=")
        + QString::asprintf("%.3f", cached->elapsed.nsecsElapsed() / 1e9) + QStringLiteral("s"));
    // Only the GUI thread's part: that is what the user waits for.
    if (seconds >= 0.02)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadCachedArchiveLibrary ") + QString::asprintf("%.3f", seconds)
                                 + QStringLiteral("s entries=") + QString::number(m_library->entries.size())
                                 + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size()));
    emit snapshotApplied();
}

void LibraryStore::saveLibrarySnapshot()
{
    // The file is for the next start; the index is what the user waits for
    // now. Encoding a large library beside the index's build took cores and
    // fresh memory from it, so the write waits until the index is published
    // (or found unneeded), and then writes the library as it is by then.
    if (m_libraryIndexScheduled || m_libraryIndexTask.isRunning()) {
        m_snapshotSaveWaiting = true;
        return;
    }
    writeLibrarySnapshot();
}

void LibraryStore::writeWaitingLibrarySnapshot()
{
    if (!std::exchange(m_snapshotSaveWaiting, false))
        return;
    writeLibrarySnapshot();
}

void LibraryStore::writeLibrarySnapshot()
{
    m_snapshotSaveWaiting = false;
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = now();
    snapshot.entries = m_library->entries;
    snapshot.locations = m_archiveLocations;
    // Written off the GUI thread: a library of 100,000 entries is tens of
    // megabytes of JSON. Of two writes in flight, one that started earlier
    // never replaces the file after a later one. A job of the store, so
    // whoever waits for its jobs (a test, the bench) also waits for the file.
    static std::mutex writing;
    static quint64 started = 0;
    static QHash<QString, quint64> written; // by file
    const quint64 sequence = ++started;
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [snapshot = std::move(snapshot), baseIDs = m_library->baseIDs, sequence,
         path = ArchiveLibrarySnapshotStore::snapshotPathForDiagnostics()](StateJobs::JobContext&) mutable {
            snapshot.archivedBaseIDs = QStringList(baseIDs.cbegin(), baseIDs.cend());
            const std::lock_guard lock(writing);
            if (sequence < written.value(path))
                return;
            try {
                ArchiveLibrarySnapshotStore::save(snapshot);
                written.insert(path, sequence);
            } catch (const CacheStoreError&) {
            }
        },
        []() {});
}

// ---------------------------------------------------------------------------
// The live load

void LibraryStore::loadEmailArchiveIndex(bool force)
{
    const QDateTime perfStart = now();
    ArchiveRoots::RootList initial;
    if (m_transferDestination)
        initial.add(*m_transferDestination);
    for (const QString& root : std::as_const(m_knownRoots))
        initial.add(root);
    std::optional<QString> destination;
    if (m_transferDestination)
        destination = ArchiveRoots::canonicalPath(*m_transferDestination);
    const QString signature = ArchiveLibraryLoading::rootSignature(destination, initial.roots());

    const ArchiveLibraryLoading::LoadGate::Skip skip = m_libraryLoadGate.check(signature, force, gateTime(now()));
    if (skip != ArchiveLibraryLoading::LoadGate::Skip::none) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("live index load skipped reason=") + ArchiveLibraryLoading::toString(skip));
        return;
    }
    const int generation = m_libraryLoadGate.start(signature);
    ArchiveLibraryStartupLog::mark(QStringLiteral("live index load start"));

    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = initial.roots();
    const QString home = m_setup.homeDirectory;
    inputs.discover = [home] { return ArchiveRoots::discoverArchiveRoots(home); };
    inputs.discoveryKey = home;
    inputs.preferences = m_setup.preferences;
    inputs.mailRoot = m_setup.mailRootPath;
    inputs.deadline = m_setup.locationDeadline;
    // The library is built where it is read, matched there against the
    // scanned messages, and compared there with the library shown: the GUI
    // thread only swaps it in, or keeps what it shows.
    StateJobs::start(
        m_jobs, &m_archiveIndexLoadTask, Tasks::userPool(),
        [inputs, destination, scanned = m_setup.join->scanned(), shown = m_library,
         shownIndex = m_emailArchiveIndex](StateJobs::JobContext& job) -> std::shared_ptr<Loaded> {
            const QList<MailMessageRecord>& messages = scanned->messages;
            auto loaded = std::make_shared<Loaded>();
            loaded->match.listVersion = scanned->version;
            Tasks::Stoppable<ArchiveLibraryLoading::LoadResult> result = ArchiveLibraryLoading::load(
                inputs, destination, job.control(), [&](const QList<ArchivedEntry>& entries) {
                    // The base ids are the entries' own, so the entries alone decide.
                    if (!messages.isEmpty() && !entries.isEmpty())
                        loaded->match.archivedMessageIDs = ArchiveKeys::ArchivedMessages(entries).archivedMessageIDs(messages);
                });
            if (result.wasStopped() || job.stopRequested())
                return nullptr;
            const ArchiveLibraryLoading::LibraryContents& contents = result->contents;
            loaded->comparedLibrary = shown;
            loaded->comparedIndex = shownIndex;
            loaded->sameEntries = contents.entries == shown->entries;
            loaded->sameBaseIDs = contents.baseIDs == shown->baseIDs;
            loaded->sameIndex = sameIndex(contents.destinationIndex, shownIndex);
            loaded->result = std::move(*result);
            return loaded;
        },
        [this, perfStart, generation](std::shared_ptr<Loaded> loaded) {
            if (!loaded || !m_libraryLoadGate.isCurrent(generation))
                return;
            const ArchiveLibraryLoading::LibraryContents& contents = loaded->result.contents;
            m_setup.join->whenMatched(m_jobs, &m_archiveIndexLoadTask, contents.entries, contents.baseIDs,
                                      std::move(loaded->match),
                                      [this, loaded, perfStart, generation](QSet<QString> archived) {
                                          applyLoadedArchiveIndex(loaded, perfStart, generation, std::move(archived));
                                      });
        });
}

void LibraryStore::applyLoadedArchiveIndex(std::shared_ptr<Loaded> loaded, QDateTime perfStart, int generation,
                                           QSet<QString> archivedMessageIDs)
{
    if (!m_libraryLoadGate.isCurrent(generation))
        return;
    ArchiveLibraryLoading::LoadResult& result = loaded->result;
    emit rootsLoaded(result.roots);
    ArchiveLibraryLoading::LibraryContents& contents = result.contents;
    MailSearchIndex::pruneOrphans(result.roots);

    // What the load found equal to what is shown stays as it is: nothing is
    // signalled, and whoever holds the lists keeps them.
    const bool libraryUnchanged = loaded->comparedLibrary == m_library;
    const bool sameEntries = libraryUnchanged && loaded->sameEntries;
    const bool sameBaseIDs = sameEntries && loaded->sameBaseIDs;
    if (!(sharedIndex(loaded->comparedIndex, m_emailArchiveIndex) && loaded->sameIndex))
        setEmailArchiveIndex(std::move(contents.destinationIndex));
    const bool baseIDsChanged = libraryUnchanged ? !loaded->sameBaseIDs : contents.baseIDs != m_library->baseIDs;
    if (!sameBaseIDs) {
        LibrarySnapshot published = sameEntries
            ? LibrarySnapshot {m_library->entries, m_library->entryByBaseID, std::move(contents.baseIDs),
                               m_library->presenceSignature, m_library->archivedBytes}
            : LibrarySnapshot {std::move(contents.entries), std::move(contents.entryByBaseID),
                               std::move(contents.baseIDs), std::move(contents.presenceSignature),
                               contents.archivedBytes};
        publishLibrary(std::move(published), std::move(archivedMessageIDs));
    }
    emit locationsLoaded(contents.locations);
    const QStringList unanswered(contents.unansweredRoots.cbegin(), contents.unansweredRoots.cend());
    setLocationStates(std::move(contents.unansweredRoots), std::move(contents.contentMissingRoots));
    watchForLateAnswers(unanswered, !result.discoveryAnswered);
    m_locationSearchIndexes = std::move(contents.searchIndexes);
    m_connectedRoots.clear();
    // A location that did not answer is not searched for missing rows: its
    // files would be read on a drive that hangs.
    for (const ArchiveLocation& location : std::as_const(contents.locations)) {
        if (location.isConnected && !m_unansweredLocations.contains(location.rootPath))
            m_connectedRoots << location.rootPath;
    }
    // A first search reads the record ids of every row on its connection;
    // read them now, on the pool, not while the user waits for an answer.
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [databases = openSearchIndexes()](StateJobs::JobContext&) {
            Tasks::parallelFor(Tasks::userPool(), databases.size(),
                               [&](qsizetype i) { databases.at(i)->prepareForSearch(); });
        },
        []() {});
    // A short-query index that does not cover every row (a file of an older
    // version or layout) leaves queries of one or two characters reading
    // every row until it does: it is completed now, a few thousand rows per
    // transaction, while searches go on. A newer load takes over.
    StateJobs::start(
        m_jobs, &m_shortQueryIndexTask, Tasks::utilityPool(),
        [databases = openSearchIndexes()](StateJobs::JobContext& job) {
            for (const std::shared_ptr<MailSearchIndex>& database : databases) {
                if (job.stopRequested())
                    return;
                if (!database->shortQueryIndexComplete())
                    (void)database->completeShortQueryIndex(job.control());
            }
        },
        []() {});
    StoreField::publish(this, m_bodyIndexEpoch, m_bodyIndexEpoch + 1, &LibraryStore::bodyIndexEpochChanged);
    if (m_libraryLocationFilter && !ArchiveConnection::location(m_archiveLocations, *m_libraryLocationFilter))
        setLibraryLocationFilter(std::nullopt);
    if (m_libraryMailboxFilter) {
        const QString mailbox = *m_libraryMailboxFilter;
        const bool listed = std::any_of(m_library->entries.cbegin(), m_library->entries.cend(),
                                        [&](const ArchivedEntry& entry) { return entry.record.mailbox == mailbox; });
        if (!listed)
            setLibraryMailboxFilter(std::nullopt);
    }
    // When nothing was published the join holds this very library: its
    // answer for the list shown stands.
    Tasks::releaseOnPool(std::move(archivedMessageIDs));
    announceLibrary(baseIDsChanged);
    saveLibrarySnapshot();
    checkSearchCoverage();

    const QDateTime finishedAt = now();
    m_libraryLoadGate.finish(generation, gateTime(finishedAt));
    m_lastArchiveIndexLoadFinishedAt = finishedAt;
    const QString elapsed = secondsSince(perfStart, finishedAt);
    ArchiveLibraryStartupLog::mark(
        QStringLiteral("live index load finish entries=") + QString::number(m_library->entries.size())
        + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size()) + QStringLiteral(" roots=")
        + QString::number(result.roots.size()) + QStringLiteral(" elapsed=") + elapsed + QStringLiteral("s"));
    if (perfStart.msecsTo(finishedAt) >= 50)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadEmailArchiveIndex ") + elapsed + QStringLiteral("s roots=")
                                 + QString::number(result.roots.size()) + QStringLiteral(" entries=")
                                 + QString::number(m_library->entries.size()) + QStringLiteral(" locations=")
                                 + QString::number(m_archiveLocations.size()) + QStringLiteral(" unindexed=deferred"));
    // What the load held and the store did not take (a library equal to the
    // one shown) goes on the pool.
    Tasks::releaseOnPool(std::move(loaded->result));
}

void LibraryStore::setLocationStates(QSet<QString> unanswered, QSet<QString> contentMissing)
{
    if (unanswered == m_unansweredLocations && contentMissing == m_contentMissingLocations)
        return;
    m_unansweredLocations = std::move(unanswered);
    m_contentMissingLocations = std::move(contentMissing);
    emit locationStatesChanged();
}

void LibraryStore::watchForLateAnswers(const QStringList& roots, bool discovery)
{
    if (roots.isEmpty() && !discovery) {
        m_lateAnswerWatch.cancel();
        return;
    }
    const QString discoveryKey = discovery ? m_setup.homeDirectory : QString();
    StateJobs::start(
        m_jobs, &m_lateAnswerWatch, Tasks::userPool(),
        [roots, discoveryKey](StateJobs::JobContext& job) {
            bool answered = false;
            Tasks::waitingOutside(Tasks::userPool(), [&] {
                answered = ArchiveLibraryLoading::waitForLateAnswer(roots, discoveryKey, job.control());
            });
            return answered;
        },
        [this](bool answered) {
            if (!answered)
                return;
            ArchiveLibraryStartupLog::mark(QStringLiteral("live index load after a late answer"));
            loadEmailArchiveIndex(true);
        });
}

QList<std::shared_ptr<MailSearchIndex>> LibraryStore::openSearchIndexes() const
{
    QList<std::shared_ptr<MailSearchIndex>> databases;
    databases.reserve(m_locationSearchIndexes.size());
    for (const std::shared_ptr<MailSearchIndex>& database : m_locationSearchIndexes)
        databases << database;
    return databases;
}
