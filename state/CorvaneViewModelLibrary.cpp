// Loading the archive library: the snapshot at start-up and the live load of
// every location with its gate and generation.
#include "state/CorvaneViewModel.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailSearchIndex.h"
#include "platform/Tasks.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

#include <QElapsedTimer>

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

} // namespace

struct CorvaneViewModel::CachedLibrary {
    ArchiveLibrarySnapshot snapshot;
    QHash<QString, qsizetype> entryByBaseID;
    QString presenceSignature;
    QSet<QString> baseIDs;
    QSet<QString> archivedMessageIDs; // of the scanned list shown when it is applied
    QElapsedTimer elapsed;
};

void CorvaneViewModel::loadCachedArchiveLibraryIfNeeded()
{
    if (!m_archivedEntries.isEmpty()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache skipped archivedEntriesAlreadyLoaded=")
                                       + QString::number(m_archivedEntries.size()));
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
            cached->presenceSignature = archivedOriginalPresenceSignature(snapshot->entries);
            cached->baseIDs = QSet<QString>(snapshot->archivedBaseIDs.cbegin(), snapshot->archivedBaseIDs.cend());
            cached->snapshot = std::move(*snapshot);
            return cached;
        },
        [this](std::shared_ptr<CachedLibrary> cached) {
            if (!cached)
                return;
            // The object had no scanned list when the job started: the match
            // is worked out against the one it has now, if any.
            whenArchivedMessagesMatched(cached->snapshot.entries, cached->baseIDs, std::nullopt, &m_librarySnapshotTask,
                                        [this, cached](QSet<QString> archived) {
                                            cached->archivedMessageIDs = std::move(archived);
                                            applyCachedArchiveLibrary(cached);
                                        });
        });
}

void CorvaneViewModel::applyCachedArchiveLibrary(std::shared_ptr<CachedLibrary> cached)
{
    // A live load shows what the locations hold now; the snapshot is only
    // what they held when it was written.
    if (!m_archivedEntries.isEmpty() || m_lastArchiveIndexLoadFinishedAt.isValid()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache skipped archivedEntriesAlreadyLoaded=")
                                       + QString::number(m_archivedEntries.size()));
        return;
    }
    QElapsedTimer applying;
    applying.start();
    ArchiveLibrarySnapshot& snapshot = cached->snapshot;
    publishArchivedEntries(std::move(snapshot.entries), std::move(cached->entryByBaseID),
                           std::move(cached->presenceSignature), ArchivedStatusRebuild::withBaseIDs);
    m_destinations->setArchiveLocations(std::move(snapshot.locations));
    publishArchivedBaseIDs(std::move(cached->baseIDs), std::move(cached->archivedMessageIDs));
    publish(m_emailArchiveIndex, std::optional<EmailArchiveIndex>(), &CorvaneViewModel::emailArchiveIndexChanged);
    m_locationSearchIndexes.clear();
    publish(m_unindexedBodyCount, 0, &CorvaneViewModel::unindexedBodyCountChanged);
    const double seconds = applying.nsecsElapsed() / 1e9;
    ArchiveLibraryStartupLog::mark(QStringLiteral("cache applied entries=") + QString::number(m_archivedEntries.size())
                                   + QStringLiteral(" locations=") + QString::number(archiveLocations().size())
                                   + QStringLiteral(" elapsed=")
                                   + QString::asprintf("%.3f", cached->elapsed.nsecsElapsed() / 1e9) + QStringLiteral("s"));
    // Only the GUI thread's part: that is what the user waits for.
    if (seconds >= 0.02)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadCachedArchiveLibrary ") + QString::asprintf("%.3f", seconds)
                                 + QStringLiteral("s entries=") + QString::number(m_archivedEntries.size())
                                 + QStringLiteral(" locations=") + QString::number(archiveLocations().size()));
    // The drives of the snapshot's locations may have gone since it was written.
    refreshArchiveLocationConnectionStates();
}

void CorvaneViewModel::whenArchivedMessagesMatched(QList<ArchivedEntry> entries, QSet<QString> baseIDs,
                                                   std::optional<ArchivedMatch> match, StateJobs::JobSlot* slot,
                                                   std::function<void(QSet<QString>)> publish)
{
    if (match && match->messagesToken == m_messagesToken) {
        publish(std::move(match->archivedMessageIDs));
        return;
    }
    if (m_messages.isEmpty() || baseIDs.isEmpty()) {
        publish({});
        return;
    }
    const int token = m_messagesToken;
    StateJobs::start(
        m_jobs, slot, Tasks::userPool(),
        [messages = m_messages, entries, baseIDs](StateJobs::JobContext&) {
            return archivedMessageIDsOf(messages, entries, baseIDs);
        },
        [this, token, entries, baseIDs, slot, publish = std::move(publish)](QSet<QString> archived) {
            whenArchivedMessagesMatched(entries, baseIDs, ArchivedMatch{token, std::move(archived)}, slot, publish);
        });
}

void CorvaneViewModel::saveLibrarySnapshot()
{
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = now();
    snapshot.entries = m_archivedEntries;
    snapshot.locations = archiveLocations();
    // Written off the GUI thread: a library of 100,000 entries is tens of
    // megabytes of JSON. Of two writes in flight, one that started earlier
    // never replaces the file after a later one. A job of the object, so
    // whoever waits for its jobs (a test, the bench) also waits for the file.
    static std::mutex writing;
    static quint64 started = 0;
    static QHash<QString, quint64> written; // by file
    const quint64 sequence = ++started;
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [snapshot = std::move(snapshot), baseIDs = m_archivedEmailBaseIDs, sequence,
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

std::optional<ArchivedEntry> CorvaneViewModel::archivedEntry(const MailMessageRecord& record) const
{
    // Messages sharing a content key are archived only as far as the copies
    // of that key cover them: a message the list does not show as archived
    // has no copy to show, whatever its key finds.
    if (!isArchived(record))
        return std::nullopt;
    const auto at = m_archivedEntryByBaseID.constFind(MailEmailArchiver::stableID(record));
    if (at == m_archivedEntryByBaseID.cend() || *at < 0 || *at >= m_archivedEntries.size())
        return std::nullopt;
    return m_archivedEntries.at(*at);
}

bool CorvaneViewModel::archiveLocationContentMissing(const QString& rootPath) const
{
    return ArchiveConnection::archiveLocationContentMissing(rootPath, m_archivedEntries);
}

void CorvaneViewModel::loadEmailArchiveIndex(bool force)
{
    const QDateTime perfStart = now();
    ArchiveRoots::RootList initial;
    const std::optional<QString>& destinationURL = transferDestinationURL();
    if (destinationURL)
        initial.add(*destinationURL);
    for (const QString& root : m_destinations->knownRoots())
        initial.add(root);
    std::optional<QString> destination;
    if (destinationURL)
        destination = ArchiveRoots::canonicalPath(*destinationURL);
    const QString signature = ArchiveLibraryLoading::rootSignature(destination, initial.roots());

    const ArchiveLibraryLoading::LoadGate::Skip skip = m_libraryLoadGate.check(signature, force, gateTime(now()));
    if (skip != ArchiveLibraryLoading::LoadGate::Skip::none) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("live index load skipped reason=") + ArchiveLibraryLoading::toString(skip));
        return;
    }
    const int generation = m_libraryLoadGate.start(signature);
    m_archiveIndexLoadSignature = signature;
    m_archiveIndexLoadGeneration = generation;
    ArchiveLibraryStartupLog::mark(QStringLiteral("live index load start"));

    ArchiveLibraryLoading::PassInputs inputs;
    inputs.roots = initial.roots();
    const QString home = m_environment.homeDirectory;
    inputs.discover = [home] { return ArchiveRoots::discoverArchiveRoots(home); };
    inputs.preferences = m_environment.preferences;
    // The library is built where it is read, and matched there against the
    // scanned messages: the GUI thread only swaps it in.
    struct Loaded {
        std::shared_ptr<ArchiveLibraryLoading::LoadResult> result;
        ArchivedMatch match;
    };
    StateJobs::start(
        m_jobs, &m_archiveIndexLoadTask, Tasks::userPool(),
        [inputs, destination, messages = m_messages, messagesToken = m_messagesToken](StateJobs::JobContext& job) {
            Loaded loaded;
            loaded.match.messagesToken = messagesToken;
            std::optional<ArchiveLibraryLoading::LoadResult> result = ArchiveLibraryLoading::load(
                inputs, destination, job.stopToken(), [&](const QList<ArchivedEntry>& entries) {
                    // The base ids are the entries' own, so the entries alone decide.
                    if (!messages.isEmpty() && !entries.isEmpty())
                        loaded.match.archivedMessageIDs = ArchiveKeys::ArchivedMessages(entries).archivedMessageIDs(messages);
                });
            if (!result || job.stopRequested())
                return Loaded();
            loaded.result = std::make_shared<ArchiveLibraryLoading::LoadResult>(std::move(*result));
            return loaded;
        },
        [this, perfStart, generation](Loaded loaded) {
            if (!loaded.result || !m_libraryLoadGate.isCurrent(generation))
                return;
            const std::shared_ptr<ArchiveLibraryLoading::LoadResult> result = loaded.result;
            whenArchivedMessagesMatched(result->contents.entries, result->contents.baseIDs, std::move(loaded.match),
                                        &m_archiveIndexLoadTask, [this, result, perfStart, generation](QSet<QString> archived) {
                                            applyLoadedArchiveIndex(std::move(*result), perfStart, generation,
                                                                    std::move(archived));
                                        });
        });
}

void CorvaneViewModel::applyLoadedArchiveIndex(ArchiveLibraryLoading::LoadResult result, QDateTime perfStart, int generation,
                                               QSet<QString> archivedMessageIDs)
{
    if (!m_libraryLoadGate.isCurrent(generation))
        return;
    m_destinations->setKnownRoots(result.roots);
    ArchiveLibraryLoading::LibraryContents& contents = result.contents;
    MailSearchIndex::pruneOrphans(result.roots);

    publish(m_emailArchiveIndex, std::move(contents.destinationIndex), &CorvaneViewModel::emailArchiveIndexChanged);
    publishArchivedEntries(std::move(contents.entries), std::move(contents.entryByBaseID),
                           std::move(contents.presenceSignature), ArchivedStatusRebuild::withBaseIDs);
    m_destinations->setArchiveLocations(std::move(contents.locations));
    m_locationSearchIndexes = std::move(contents.searchIndexes);
    // A first search reads the record ids of every row on its connection;
    // read them now, on the pool, not while the user waits for an answer.
    StateJobs::start(
        m_jobs, nullptr, Tasks::userPool(),
        [databases = openSearchIndexes()](StateJobs::JobContext&) {
            Tasks::parallelFor(Tasks::userPool(), databases.size(),
                               [&](qsizetype i) { databases.at(i)->prepareForSearch(); });
        },
        []() {});
    publish(m_bodyIndexEpoch, m_bodyIndexEpoch + 1, &CorvaneViewModel::bodyIndexEpochChanged);
    publish(m_unindexedBodyCount, 0, &CorvaneViewModel::unindexedBodyCountChanged);
    if (m_libraryLocationFilter && !location(*m_libraryLocationFilter))
        setLibraryLocationFilter(std::nullopt);
    if (m_libraryMailboxFilter) {
        const QString mailbox = *m_libraryMailboxFilter;
        const bool listed = std::any_of(m_archivedEntries.cbegin(), m_archivedEntries.cend(),
                                        [&](const ArchivedEntry& entry) { return entry.record.mailbox == mailbox; });
        if (!listed)
            setLibraryMailboxFilter(std::nullopt);
    }
    publishArchivedBaseIDs(std::move(contents.baseIDs), std::move(archivedMessageIDs));
    saveLibrarySnapshot();

    const QDateTime finishedAt = now();
    m_libraryLoadGate.finish(generation, gateTime(finishedAt));
    m_lastArchiveIndexLoadSignature = m_archiveIndexLoadSignature;
    m_lastArchiveIndexLoadFinishedAt = finishedAt;
    const QString elapsed = secondsSince(perfStart, finishedAt);
    ArchiveLibraryStartupLog::mark(QStringLiteral("live index load finish entries=") + QString::number(m_archivedEntries.size())
                                   + QStringLiteral(" locations=") + QString::number(archiveLocations().size())
                                   + QStringLiteral(" roots=") + QString::number(result.roots.size())
                                   + QStringLiteral(" elapsed=") + elapsed + QStringLiteral("s"));
    if (perfStart.msecsTo(finishedAt) >= 50)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadEmailArchiveIndex ") + elapsed + QStringLiteral("s roots=")
                                 + QString::number(result.roots.size()) + QStringLiteral(" entries=")
                                 + QString::number(m_archivedEntries.size()) + QStringLiteral(" locations=")
                                 + QString::number(archiveLocations().size()) + QStringLiteral(" unindexed=deferred"));
}

QList<std::shared_ptr<MailSearchIndex>> CorvaneViewModel::openSearchIndexes() const
{
    QList<std::shared_ptr<MailSearchIndex>> databases;
    databases.reserve(m_locationSearchIndexes.size());
    for (const std::shared_ptr<MailSearchIndex>& database : m_locationSearchIndexes)
        databases << database;
    return databases;
}
