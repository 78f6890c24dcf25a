// What the state object keeps of the message list: its rules that need other
// stores (the home scope, the filter-year prune) and static helpers. The list
// itself, its filters, orders and selection are the scan store's
// (state/scan/ScanStoreMessageList.cpp).
#include "state/CorvaneViewModel.h"

#include "state/scan/OriginalMessageFile.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Workspace.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneLogs.h"

bool CorvaneViewModel::compareByDate(const MailMessageRecord& a, const MailMessageRecord& b, bool ascending)
{
    if (a.date && b.date && *a.date != *b.date)
        return ascending ? *a.date < *b.date : *a.date > *b.date;
    if (bool(a.date) != bool(b.date))
        return bool(a.date);
    return a.subject < b.subject;
}

bool CorvaneViewModel::hasScanDisplayData() const
{
    return m_operations->hasScanDisplayData();
}

void CorvaneViewModel::applyHomeScope(const std::optional<QString>& accountPrefix, const QSet<int>& years)
{
    m_scan->list().applyHomeScope(accountPrefix, years);
    // The candidates take the scope in one step, their count from the statistics.
    m_runs->applyHomeScope(filterAccountPrefixes(), years, m_scan->statistics().accountYearStats());
}

void CorvaneViewModel::pruneFilterYears()
{
    // Nothing to prune in the usual case of no year filter: spare the year
    // statistics of the whole list.
    const QSet<int>& archiveYears = m_runs->archiveFilterYears();
    const QSet<int>& filterYears = m_scan->list().filterYears();
    if (filterYears.isEmpty() && archiveYears.isEmpty())
        return;
    // The years are those of the list shown: until the store has published
    // them, the prune waits (the store signals the list they belong to).
    m_filterYearPrunePending = m_scan->statistics().yearStatsListVersion() != m_scan->list().scanned()->version;
    if (m_filterYearPrunePending)
        return;
    QSet<int> available;
    for (const YearStat& stat : m_scan->statistics().yearStats())
        available.insert(stat.year);
    if (!filterYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(filterYears).intersect(available);
        if (kept != filterYears)
            setFilterYears(kept);
    }
    if (!archiveYears.isEmpty()) {
        const QSet<int> kept = QSet<int>(archiveYears).intersect(available);
        if (kept != archiveYears)
            setArchiveFilterYears(kept);
    }
}

QHash<QString, qsizetype> CorvaneViewModel::messagePositions(const QList<MailMessageRecord>& messages)
{
    return ScannedList::positionsOf(messages);
}

bool CorvaneViewModel::openOriginalMessage(const MailMessageRecord& record) const
{
    // The path comes from the scan cache, which anything may have written:
    // only a message file of the mail folder is handed to the desktop.
    const std::optional<QString> path = OriginalMessageFile::resolved(m_mailRootURL, record.fileURL);
    return path && Platform::workspace().openFile(*path);
}

void CorvaneViewModel::prepareFullMailDataRefresh()
{
    QSet<QString> every;
    for (const MailDataScanner::MailAccount& account : m_scan->run().availableAccounts())
        every.insert(account.urlPrefix);
    setSelectedAccountPrefixes(every);
    setFilterAccountPrefixes({});
    setFilterYears({});
    setArchiveFilterYears({});
    setOnlyBeforeCutoff(false);
    m_runs->setTransferMaxYear(std::nullopt);
}
