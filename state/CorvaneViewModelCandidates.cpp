// Archive candidates, their background count and the archive selection.
// Owned by the archive side; what stands here is the minimum the scan side's
// change rules need until the full candidate rules land.
#include "state/CorvaneViewModel.h"

QList<MailMessageRecord> CorvaneViewModel::archiveCandidates()
{
    return m_archiveCandidatesCache;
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
}

void CorvaneViewModel::pruneArchiveSelection()
{
}

int CorvaneViewModel::cachedCandidateCount(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    if (m_availabilityToken != m_messagesToken)
        refreshAvailabilityCacheAsync(false);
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
