// What the runs store learns of the scanned list, and the candidates'
// members that answer from what it published.
#include "state/CorvaneViewModel.h"

void CorvaneViewModel::feedRunsList()
{
    m_runs->setScannedList(m_scan->list().messages(), m_scan->list().positionsByID(), m_scan->list().messagesToken());
    m_runs->setAvailability(m_scan->availability().locallyAvailableIDs(), m_scan->availability().messageYears(),
                            m_scan->availability().availabilityToken());
}

MailScanSummary CorvaneViewModel::archiveCandidateSummary()
{
    const QList<MailMessageRecord> candidates = m_runs->candidates();
    return makeSummary(candidates, int(candidates.size()));
}

QList<MailMessageRecord> CorvaneViewModel::selectedArchiveMessages()
{
    return m_runs->selectedArchiveMessages();
}

CorvaneViewModel::MessageTotals CorvaneViewModel::selectedArchiveTotals()
{
    const RunsStore::Totals totals = m_runs->selectedArchiveTotals();
    return {totals.count, totals.bytes};
}

MailScanSummary CorvaneViewModel::selectedArchiveSummary()
{
    const QList<MailMessageRecord> selected = selectedArchiveMessages();
    return makeSummary(selected, int(selected.size()));
}
