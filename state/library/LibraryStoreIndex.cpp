// The library store's index: rebuilt on the user pool whenever the entries,
// the accounts, the merge rules or the locations change, and published whole.

#include "state/library/LibraryStore.h"

#include "platform/Tasks.h"
#include "records/CorvaneLogs.h"
#include "state/library/LibraryIndex.h"

namespace {

LibraryIndexInputs indexInputs(const QList<ArchivedEntry>& entries, const QList<MailDataScanner::MailAccount>& accounts,
                               const QHash<QString, QString>& rules, const QList<ArchiveLocation>& locations,
                               const QString& entrySignature)
{
    return {entries, accounts, rules, locations, entrySignature};
}

} // namespace

QString LibraryStore::libraryIndexSignature() const
{
    const QList<ArchivedEntry>& entries = m_library->entries;
    const bool empty = entries.isEmpty();
    return LibraryIndex::signature(entries.size(), empty ? QString() : entries.constFirst().id(),
                                   empty ? QString() : entries.constLast().id(), m_library->presenceSignature,
                                   m_availableAccounts, m_archiveAccountMergeRules, m_archiveLocations);
}

void LibraryStore::scheduleLibraryIndex()
{
    if (m_libraryIndexScheduled)
        return;
    m_libraryIndexScheduled = true;
    StateJobs::schedule(this, [](LibraryStore* self) {
        self->m_libraryIndexScheduled = false;
        self->rebuildLibraryIndexIfNeeded();
    });
}

void LibraryStore::rebuildLibraryIndexIfNeeded()
{
    const QString signature = libraryIndexSignature();
    if (m_libraryIndex->signature == signature) {
        if (m_libraryIndexTask.isRunning()) {
            // The inputs went back to what is shown: the build under way is moot.
            m_libraryIndexTask.cancel();
            m_libraryIndexBuildingSignature.clear();
        }
        writeWaitingLibrarySnapshot();
        return;
    }
    if (m_libraryIndexTask.isRunning() && m_libraryIndexBuildingSignature == signature)
        return;
    ArchiveLibraryStartupLog::mark(QStringLiteral("ArchiveLibrary rebuild task fired signature=") + signature);
    m_libraryIndexBuildingSignature = signature;
    // Taken with the inputs: a location forgotten while this build runs
    // removes the cache file after this ticket, and the write below then
    // never lands.
    const quint64 cacheTicket = LibraryIndex::derivedCacheTicket();
    StateJobs::start(
        m_jobs, &m_libraryIndexTask, Tasks::userPool(),
        [inputs = indexInputs(m_library->entries, m_availableAccounts, m_archiveAccountMergeRules, m_archiveLocations,
                              m_library->presenceSignature),
         signature](StateJobs::JobContext& job) mutable {
            Tasks::Stoppable<ArchiveLibraryIndex> built =
                LibraryIndex::build(std::move(inputs), signature, true, job.control());
            if (built.wasStopped())
                return std::shared_ptr<const ArchiveLibraryIndex>();
            return std::make_shared<const ArchiveLibraryIndex>(std::move(*built));
        },
        [this, signature, cacheTicket](std::shared_ptr<const ArchiveLibraryIndex> index) {
            m_libraryIndexBuildingSignature.clear();
            if (!index) {
                writeWaitingLibrarySnapshot();
                return; // stopped part way
            }
            // An empty library has nothing worth keeping, and its file would
            // replace the one of the library that the next start publishes.
            if (!index->derivedFromCache && !index->isEmpty()) {
                // Written on the upkeep pool: the file of a large library takes
                // longer to write than the index took to build.
                Tasks::start(Tasks::utilityPool(),
                             [index, cacheTicket]() { LibraryIndex::saveDerivedCache(*index, cacheTicket); });
            }
            // The groupings of the other order and of each account, ready
            // before the user asks for them.
            Tasks::start(Tasks::utilityPool(), [index]() { index->prepareLaterGroupings(); });
            std::shared_ptr<const ArchiveLibraryIndex> old = std::exchange(m_libraryIndex, std::move(index));
            // The old index can be the last reference to a whole library.
            Tasks::releaseOnPool(std::move(old));
            emit libraryIndexChanged();
            writeWaitingLibrarySnapshot();
        });
}
