// Archive candidates, their background count and the archive selection.
#include "state/CorvaneViewModel.h"

#include "platform/Tasks.h"
#include "state/runs/CandidateTreeStore.h"

#include <algorithm>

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

} // namespace

ArchiveCandidates::Filters CorvaneViewModel::candidateFilters() const
{
    return {rawValue(m_transferMinimumSize), m_transferMaxYear, m_filterAccountPrefixes, m_archiveFilterYears};
}

QString CorvaneViewModel::candidatesSignature() const
{
    return QStringList{QString::number(m_messagesToken), QString::number(m_availabilityToken),
                       QString::number(m_locallyAvailableIDs.size()), QString::number(rawValue(m_transferMinimumSize)),
                       QString::number(m_transferMaxYear.value_or(-1)), sortedJoined(m_filterAccountPrefixes),
                       sortedJoined(m_archiveFilterYears), QString::number(m_join->baseIDsToken())}
        .join(u'|');
}

QString CorvaneViewModel::candidateCountScopeKey() const
{
    return QStringList{QString::number(m_messagesToken), QString::number(rawValue(m_transferMinimumSize)),
                       QString::number(m_transferMaxYear.value_or(-1)), sortedJoined(m_filterAccountPrefixes),
                       sortedJoined(m_archiveFilterYears), QString::number(m_join->baseIDsToken())}
        .join(u'|');
}

QList<MailMessageRecord> CorvaneViewModel::archiveCandidates()
{
    const QString signature = candidatesSignature();
    if (signature == m_archiveCandidatesSignature)
        return m_archiveCandidatesCache;
    m_archiveCandidatesSignature = signature;
    m_archiveCandidatesCache = ArchiveCandidates::candidates(m_messages, m_locallyAvailableIDs, m_join->archivedMessageIDs(),
                                                             m_messageYearByID, candidateFilters());
    return m_archiveCandidatesCache;
}

ArchiveCandidates::Inputs CorvaneViewModel::archiveCandidateInputs()
{
    return {m_messages, m_locallyAvailableIDs, m_join->archivedMessageIDs(), m_messageYearByID, candidateFilters()};
}

MailScanSummary CorvaneViewModel::archiveCandidateSummary()
{
    const QList<MailMessageRecord> candidates = archiveCandidates();
    return makeSummary(candidates, int(candidates.size()));
}

QList<qsizetype> CorvaneViewModel::selectedCandidatePositions()
{
    const ArchiveCandidates::Filters filters = candidateFilters();
    QList<qsizetype> positions;
    positions.reserve(m_selectedArchiveMessageIDs.size());
    for (const QString& id : std::as_const(m_selectedArchiveMessageIDs)) {
        const auto at = m_messageByID.constFind(id);
        if (at == m_messageByID.cend())
            continue;
        if (ArchiveCandidates::isCandidate(m_messages.at(*at), m_locallyAvailableIDs, m_join->archivedMessageIDs(),
                                           m_messageYearByID, filters))
            positions << *at;
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

QList<MailMessageRecord> CorvaneViewModel::selectedArchiveMessages()
{
    QList<MailMessageRecord> selected;
    const QList<qsizetype> positions = selectedCandidatePositions();
    selected.reserve(positions.size());
    for (const qsizetype at : positions)
        selected << m_messages.at(at);
    return selected;
}

CorvaneViewModel::MessageTotals CorvaneViewModel::selectedArchiveTotals()
{
    MessageTotals totals;
    for (const qsizetype at : selectedCandidatePositions()) {
        ++totals.count;
        totals.bytes += m_messages.at(at).messageSize;
    }
    return totals;
}

MailScanSummary CorvaneViewModel::selectedArchiveSummary()
{
    const QList<MailMessageRecord> selected = selectedArchiveMessages();
    return makeSummary(selected, int(selected.size()));
}

void CorvaneViewModel::selectAllArchiveCandidates()
{
    // A scene staged on the candidate tree stands for the candidates.
    const auto& staged = m_candidateTree->stagedCandidates();
    QSet<QString> ids;
    for (const MailMessageRecord& message : staged ? *staged : archiveCandidates())
        ids.insert(message.id);
    setSelectedArchiveMessageIDs(ids);
}

void CorvaneViewModel::toggleArchiveSelection(const MailMessageRecord& record)
{
    QSet<QString> ids = m_selectedArchiveMessageIDs;
    if (!ids.remove(record.id))
        ids.insert(record.id);
    setSelectedArchiveMessageIDs(ids);
}

void CorvaneViewModel::selectArchiveRange(const QString& anchorID, const QString& targetID)
{
    QStringList ids;
    for (const MailMessageRecord& message : archiveCandidates())
        ids << message.id;
    setSelectedArchiveMessageIDs(ArchiveCandidates::rangeSelection(ids, m_selectedArchiveMessageIDs, anchorID, targetID));
}

void CorvaneViewModel::clearArchiveSelection()
{
    setSelectedArchiveMessageIDs({});
}

void CorvaneViewModel::markArchiveCandidateCountStale()
{
    const bool empty = m_messages.isEmpty();
    publish(m_archiveCandidateCountReady, empty, &CorvaneViewModel::archiveCandidateCountReadyChanged);
    if (empty)
        publish(m_archiveCandidateCount, 0, &CorvaneViewModel::archiveCandidateCountChanged);
    m_archiveCandidateCountSignature.clear();
}

void CorvaneViewModel::refreshArchiveCandidateCountAsync()
{
    const QString key = candidateCountScopeKey();
    if (key == m_archiveCandidateCountSignature)
        return;
    m_archiveCandidateCountSignature = key;
    publish(m_archiveCandidateCountReady, m_messages.isEmpty(), &CorvaneViewModel::archiveCandidateCountReadyChanged);
    m_archiveCandidateCountTask.cancel();
    if (m_messages.isEmpty()) {
        publish(m_archiveCandidateCount, 0, &CorvaneViewModel::archiveCandidateCountChanged);
        return;
    }
    const QList<MailMessageRecord> messages = m_messages;
    const std::optional<QSet<QString>> local = m_availabilityToken == m_messagesToken
        ? std::optional<QSet<QString>>(m_locallyAvailableIDs) : std::nullopt;
    const QList<ArchivedEntry> archived = archivedEntries();
    const ArchiveCandidates::Filters filters = candidateFilters();
    StateJobs::start(
        m_jobs, &m_archiveCandidateCountTask, Tasks::utilityPool(),
        [messages, local, archived, filters](StateJobs::JobContext& job) {
            return ArchiveCandidates::countCandidates(messages, local, archived, filters, job.control());
        },
        [this, key](Tasks::Stoppable<int> count) {
            if (!count || m_archiveCandidateCountSignature != key)
                return;
            publish(m_archiveCandidateCount, *count, &CorvaneViewModel::archiveCandidateCountChanged);
            publish(m_archiveCandidateCountReady, true, &CorvaneViewModel::archiveCandidateCountReadyChanged);
        });
}

void CorvaneViewModel::pruneArchiveSelection()
{
    if (m_selectedArchiveMessageIDs.isEmpty())
        return;
    const QString signature = candidatesSignature();
    // Working out the candidates of 100,000 messages, and even matching a
    // selection of that size against them, holds the GUI thread a visible
    // moment: both run on the pool, and the candidates' ids are kept for the
    // next prune when they arrive. Archiving reads the current candidates
    // itself, so a selection pruned a moment late never archives a message
    // that is no longer one.
    struct Pruned {
        std::optional<QSet<QString>> candidateIDs; // worked out anew
        std::optional<QSet<QString>> kept;         // only when the selection shrinks
    };
    const int selectionRevision = m_selectedArchiveMessageIDsRevision;
    std::optional<ArchiveCandidates::Inputs> inputs; // none while the memo is current
    if (signature != m_archiveCandidateIDsSignature)
        inputs = archiveCandidateInputs();
    StateJobs::start(
        m_jobs, &m_archiveCandidatesTask, Tasks::userPool(),
        [inputs = std::move(inputs), memoIDs = m_archiveCandidateIDsCache,
         selection = m_selectedArchiveMessageIDs](StateJobs::JobContext&) {
            Pruned pruned;
            if (inputs)
                pruned.candidateIDs = ArchiveCandidates::candidateIDs(*inputs);
            const QSet<QString>& ids = pruned.candidateIDs ? *pruned.candidateIDs : memoIDs;
            QSet<QString> kept;
            for (const QString& id : selection)
                if (ids.contains(id))
                    kept.insert(id);
            if (kept.size() != selection.size())
                pruned.kept = std::move(kept);
            return pruned;
        },
        [this, signature, selectionRevision](Pruned pruned) {
            // What the candidates depend on changed meanwhile: once more.
            if (signature != candidatesSignature()) {
                pruneArchiveSelection();
                return;
            }
            if (pruned.candidateIDs) {
                m_archiveCandidateIDsSignature = signature;
                // The set it replaces is freed on the utility pool, as a library is.
                Tasks::utilityPool().start(
                    [old = std::exchange(m_archiveCandidateIDsCache, std::move(*pruned.candidateIDs))]() {});
            }
            if (selectionRevision != m_selectedArchiveMessageIDsRevision) {
                pruneArchiveSelection();
                return;
            }
            if (pruned.kept) {
                QSet<QString> old = m_selectedArchiveMessageIDs;
                setSelectedArchiveMessageIDs(*pruned.kept);
                Tasks::utilityPool().start([old = std::move(old)]() {});
            }
        });
}

int CorvaneViewModel::cachedCandidateCount(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    int count = 0;
    for (const AccountYearStatGroup& group : std::as_const(m_cachedAccountYearStats)) {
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
