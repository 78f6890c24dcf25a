// Loading the archive library: the snapshot at start-up, the live load of
// every location with its gate and generation, and the connection states of
// the listed locations.
#include "state/CorvaneViewModel.h"

#include "archive/MailSearchIndex.h"
#include "platform/Tasks.h"
#include "platform/VolumeWatcher.h"
#include "records/CorvaneLogs.h"
#include "records/CorvaneStores.h"
#include "state/ArchiveConnection.h"
#include "state/ArchiveRoots.h"
#include "state/RememberedRoots.h"

#include <QElapsedTimer>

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

void CorvaneViewModel::loadCachedArchiveLibraryIfNeeded()
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (!m_archivedEntries.isEmpty()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache skipped archivedEntriesAlreadyLoaded=")
                                       + QString::number(m_archivedEntries.size()));
        return;
    }
    const QString path = ArchiveLibrarySnapshotStore::snapshotPathForDiagnostics();
    std::optional<ArchiveLibrarySnapshot> snapshot;
    try {
        snapshot = ArchiveLibrarySnapshotStore::load();
    } catch (const CacheStoreError& error) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache load failed error=") + error.description()
                                       + QStringLiteral(" path=") + path);
        return;
    }
    if (!snapshot) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache miss path=") + path);
        return;
    }
    if (snapshot->entries.isEmpty()) {
        ArchiveLibraryStartupLog::mark(QStringLiteral("cache empty path=") + path);
        return;
    }
    publishArchivedEntries(snapshot->entries, ArchiveLibraryLoading::entriesByBaseID(snapshot->entries),
                           archivedOriginalPresenceSignature(snapshot->entries), ArchivedStatusRebuild::withBaseIDs);
    publish(m_archiveLocations, snapshot->locations, &CorvaneViewModel::archiveLocationsChanged);
    setArchivedEmailBaseIDs(QSet<QString>(snapshot->archivedBaseIDs.cbegin(), snapshot->archivedBaseIDs.cend()));
    publish(m_emailArchiveIndex, std::optional<EmailArchiveIndex>(), &CorvaneViewModel::emailArchiveIndexChanged);
    m_locationSearchIndexes.clear();
    publish(m_unindexedBodyCount, 0, &CorvaneViewModel::unindexedBodyCountChanged);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    ArchiveLibraryStartupLog::mark(QStringLiteral("cache applied entries=") + QString::number(m_archivedEntries.size())
                                   + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size())
                                   + QStringLiteral(" elapsed=") + QString::asprintf("%.3f", seconds) + QStringLiteral("s"));
    if (seconds >= 0.02)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadCachedArchiveLibrary ") + QString::asprintf("%.3f", seconds)
                                 + QStringLiteral("s entries=") + QString::number(m_archivedEntries.size())
                                 + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size()));
}

void CorvaneViewModel::saveLibrarySnapshot()
{
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = now();
    snapshot.entries = m_archivedEntries;
    snapshot.locations = m_archiveLocations;
    snapshot.archivedBaseIDs = QStringList(m_archivedEmailBaseIDs.cbegin(), m_archivedEmailBaseIDs.cend());
    // Written off the GUI thread: a library of 100,000 entries is tens of
    // megabytes of JSON. Two writes in flight replace the file atomically
    // each, and the later start carries the newer library. A job of the
    // object, so whoever waits for its jobs (a test, the bench) also waits
    // for the file.
    StateJobs::start(
        m_jobs, nullptr, Tasks::utilityPool(),
        [snapshot = std::move(snapshot)](StateJobs::JobContext&) {
            try {
                ArchiveLibrarySnapshotStore::save(snapshot);
            } catch (const CacheStoreError&) {
            }
        },
        []() {});
}

void CorvaneViewModel::refreshArchiveLocationConnectionStates()
{
    if (m_archiveLocations.isEmpty())
        return;
    std::optional<QList<ArchiveLocation>> refreshed = ArchiveConnection::refreshedLocations(m_archiveLocations);
    if (!refreshed)
        return;
    publish(m_archiveLocations, std::move(*refreshed), &CorvaneViewModel::archiveLocationsChanged);
    saveLibrarySnapshot();
    ArchiveLibraryStartupLog::mark(QStringLiteral("archive location connection states refreshed locations=")
                                   + QString::number(m_archiveLocations.size()));
}

void CorvaneViewModel::watchVolumes()
{
    if (m_environment.volumePollIntervalMs <= 0)
        return;
    auto* watcher = new Platform::VolumeWatcher(std::chrono::milliseconds(m_environment.volumePollIntervalMs), this);
    connect(watcher, &Platform::VolumeWatcher::volumeMounted, this, [this] { volumeMounted(); });
    connect(watcher, &Platform::VolumeWatcher::volumeUnmounted, this, [this] { volumeUnmounted(); });
}

void CorvaneViewModel::volumeMounted()
{
    refreshArchiveLocationConnectionStates();
    loadEmailArchiveIndex(false);
}

void CorvaneViewModel::volumeUnmounted()
{
    refreshArchiveLocationConnectionStates();
}

std::optional<ArchiveLocation> CorvaneViewModel::location(const QString& rootPath) const
{
    return ArchiveConnection::location(m_archiveLocations, rootPath);
}

bool CorvaneViewModel::archiveLocationContentMissing(const QString& rootPath) const
{
    return ArchiveConnection::archiveLocationContentMissing(rootPath, m_archivedEntries);
}

void CorvaneViewModel::loadEmailArchiveIndex(bool force)
{
    const QDateTime perfStart = now();
    ArchiveRoots::RootList initial;
    if (m_transferDestinationURL)
        initial.add(*m_transferDestinationURL);
    for (const QString& root : RememberedRoots::knownLocationRoots(&preferences()))
        initial.add(root);
    std::optional<QString> destination;
    if (m_transferDestinationURL)
        destination = ArchiveRoots::canonicalPath(*m_transferDestinationURL);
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
    // The library is built where it is read: the GUI thread only swaps it in.
    StateJobs::start(
        m_jobs, &m_archiveIndexLoadTask, Tasks::userPool(),
        [inputs, destination](StateJobs::JobContext& job) {
            return ArchiveLibraryLoading::load(inputs, destination, job.stopToken());
        },
        [this, perfStart, generation](std::optional<ArchiveLibraryLoading::LoadResult> result) {
            if (result)
                applyLoadedArchiveIndex(std::move(*result), perfStart, generation);
        });
}

void CorvaneViewModel::applyLoadedArchiveIndex(ArchiveLibraryLoading::LoadResult result, QDateTime perfStart, int generation)
{
    if (!m_libraryLoadGate.isCurrent(generation))
        return;
    RememberedRoots::setKnownLocationRoots(result.roots, &preferences());
    ArchiveLibraryLoading::LibraryContents& contents = result.contents;
    MailSearchIndex::pruneOrphans(result.roots);

    publish(m_emailArchiveIndex, std::move(contents.destinationIndex), &CorvaneViewModel::emailArchiveIndexChanged);
    publishArchivedEntries(std::move(contents.entries), std::move(contents.entryByBaseID),
                           std::move(contents.presenceSignature), ArchivedStatusRebuild::withBaseIDs);
    publish(m_archiveLocations, std::move(contents.locations), &CorvaneViewModel::archiveLocationsChanged);
    m_locationSearchIndexes = std::move(contents.searchIndexes);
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
    setArchivedEmailBaseIDs(std::move(contents.baseIDs));
    saveLibrarySnapshot();

    const QDateTime finishedAt = now();
    m_libraryLoadGate.finish(generation, gateTime(finishedAt));
    m_lastArchiveIndexLoadSignature = m_archiveIndexLoadSignature;
    m_lastArchiveIndexLoadFinishedAt = finishedAt;
    const QString elapsed = secondsSince(perfStart, finishedAt);
    ArchiveLibraryStartupLog::mark(QStringLiteral("live index load finish entries=") + QString::number(m_archivedEntries.size())
                                   + QStringLiteral(" locations=") + QString::number(m_archiveLocations.size())
                                   + QStringLiteral(" roots=") + QString::number(result.roots.size())
                                   + QStringLiteral(" elapsed=") + elapsed + QStringLiteral("s"));
    if (perfStart.msecsTo(finishedAt) >= 50)
        MailPerformanceLog::mark(QStringLiteral("[Perf] loadEmailArchiveIndex ") + elapsed + QStringLiteral("s roots=")
                                 + QString::number(result.roots.size()) + QStringLiteral(" entries=")
                                 + QString::number(m_archivedEntries.size()) + QStringLiteral(" locations=")
                                 + QString::number(m_archiveLocations.size()) + QStringLiteral(" unindexed=deferred"));
}

QList<std::shared_ptr<MailSearchIndex>> CorvaneViewModel::openSearchIndexes() const
{
    QList<std::shared_ptr<MailSearchIndex>> databases;
    databases.reserve(m_locationSearchIndexes.size());
    for (const std::shared_ptr<MailSearchIndex>& database : m_locationSearchIndexes)
        databases << database;
    return databases;
}
