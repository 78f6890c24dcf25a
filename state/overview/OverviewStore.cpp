/*
 * Works out the archived overview away from the event loop and publishes each result whole. New
 * inputs only mark a computation as due; when it starts, it takes copies of the inputs, builds
 * groups or reuses those shown, judges their figures, and hands back an overview that replaces the
 * old one before any signal goes out. What the published groups and figures were built from is
 * recorded with them, which lets figuresCurrent() tell whether they still match. Listings of
 * partly downloaded messages run through a job slot of their own and leave the overview alone.
 */
#include "state/overview/OverviewStore.h"

#include "platform/Tasks.h"

namespace {

// The library's entries, shared with the snapshot that holds them: the
// folders point into them.
std::shared_ptr<const QList<ArchivedEntry>> entriesOf(const SharedLibrary& library)
{
    // Aliasing constructor: the pointer leads to the entries but shares ownership of the whole
    // library, so the list lives as long as anything built from it holds this pointer.
    return {library, &library->entries};
}

} // namespace

OverviewStore::OverviewStore(QObject* parent) : QObject(parent) { }

OverviewStore::~OverviewStore() = default;

void OverviewStore::setGroupInputs(GroupInputs inputs)
{
    m_groupInputs = std::move(inputs);
    scheduleCompute();
}

void OverviewStore::setStatusInputs(ArchivedOverview::StatusInputs inputs)
{
    m_statusInputs = std::move(inputs);
    // The status inputs are not compared with the old ones, so even an equal set counts as a
    // change and is computed again.
    ++m_statusGeneration;
    scheduleCompute();
}

void OverviewStore::scheduleCompute()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    StateJobs::schedule(this, [](OverviewStore* self) {
        // Cleared before the start, so that inputs set from here on schedule a computation of
        // their own instead of being taken for part of this one.
        self->m_scheduled = false;
        self->startCompute();
    });
}

void OverviewStore::startCompute()
{
    // Read before the job goes into the slot that computing() asks; afterwards it could no longer
    // tell a fresh start from a restart.
    const bool wasComputing = computing();
    // The groups are built again only when what they are built from moved;
    // new presence results or statistics only judge the same groups anew.
    std::optional<GroupInputs> groupInputs;
    // Compared with what the published groups were built from, not with the inputs last tried: a
    // build that was stopped left no record, so the next computation builds again.
    if (!m_builtGroupInputs || !m_builtGroupInputs->sameAs(m_groupInputs))
        groupInputs = m_groupInputs;
    // Taken with the copies the job works on. If it starts at generation 5 and new status inputs
    // make it 6 meanwhile, 5 is recorded on publishing and figuresCurrent() stays false.
    const quint64 statusGeneration = m_statusGeneration;
    StateJobs::start(
        m_jobs, &m_compute, Tasks::utilityPool(),
        [groupInputs = std::move(groupInputs), groups = m_overview.groups,
         statusInputs = m_statusInputs](StateJobs::JobContext& job) -> std::optional<Overview> {
            Overview overview;
            if (groupInputs)
                overview.groups = ArchivedOverview::buildGroups(entriesOf(groupInputs->library), groupInputs->accounts,
                                                                groupInputs->mergeRules, &job.control());
            else
                overview.groups = groups;
            overview.figures = ArchivedOverview::computeFigures(overview.groups, statusInputs, &job.control(),
                                                                ArchivedOverview::copiesOnDisk());
            // A stopped computation may have left groups or figures incomplete, so it yields
            // nothing and the overview shown stays.
            if (job.stopRequested())
                return std::nullopt;
            return overview;
        },
        [this, builtFrom = m_groupInputs, statusGeneration](std::optional<Overview> overview) {
            if (overview) {
                m_builtGroupInputs = builtFrom;
                m_builtStatusGeneration = statusGeneration;
                // The overview it replaces can hold 100,000 entries: freed on the pool.
                Tasks::releaseOnPool(std::exchange(m_overview, std::move(*overview)));
                ++m_revision;
                qint64 archivedCount = 0;
                for (const ArchivedOverview::Group& group : m_overview.groups)
                    archivedCount += group.count;
                const bool countMoved = archivedCount != m_archivedCount;
                m_archivedCount = archivedCount;
                // Emitted only once the overview, its records, the revision and the count have all
                // moved, so a slot reading the store sees one consistent state.
                emit overviewChanged();
                if (countMoved)
                    emit archivedCountChanged();
            }
            // Sent without a result too, since the end of a stopped job also changes computing().
            emit computingChanged();
        });
    if (!wasComputing)
        emit computingChanged();
}

void OverviewStore::readPartialMessages(QStringList accountPrefixes, int year)
{
    // Replaces the previous listing at once, messages included, so that rows of another account or
    // year are not shown under the new heading while the read runs.
    m_partialMessages = {accountPrefixes, year, PartialMessageListing::State::reading, {}};
    emit partialMessagesChanged();
    StateJobs::start(
        m_jobs, &m_partialRead, Tasks::userPool(),
        [root = m_mailRootPath, accountPrefixes, year](StateJobs::JobContext& job) {
            return MailDataScanner::partialMessages(root, accountPrefixes, year, job.control());
        },
        [this](Tasks::Stoppable<std::optional<QList<MailDataScanner::PartialMessage>>> answer) {
            // A stopped read leaves the listing as it is: its state may already belong to a later
            // request.
            if (answer.wasStopped())
                return;
            // The inner optional tells a failed read (no value) from a successful one that found
            // no messages (an empty list).
            if (*answer) {
                m_partialMessages.state = PartialMessageListing::State::read;
                m_partialMessages.messages = std::move(**answer);
            } else {
                m_partialMessages.state = PartialMessageListing::State::failed;
            }
            emit partialMessagesChanged();
        });
}
