// Year, account-year and space statistics of scanned messages. The compute
// functions are pure and run in the background availability pass, which every
// change of the list starts; the members here only hand out what it published
// (statsRevisionChanged), and reading them never starts a pass.
#include "state/CorvaneViewModel.h"

#include "state/ScanStatistics.h"
#include "state/StateText.h"

QList<YearStat> CorvaneViewModel::computeYearStats(const QList<MailMessageRecord>& records)
{
    return ScanStatistics::yearStats(ScanStatistics::refsOf(records));
}

QList<AccountYearStatGroup> CorvaneViewModel::computeAccountYearStats(const QList<MailMessageRecord>& records,
                                                                      const QList<MailDataScanner::MailAccount>& accounts)
{
    return ScanStatistics::accountYearStats(ScanStatistics::refsOf(records), accounts);
}

QList<YearStat> CorvaneViewModel::yearStats()
{
    if (m_yearStatsToken != m_messagesToken) {
        m_yearStatsToken = m_messagesToken;
        m_cachedYearStats = computeYearStats(m_messages);
    }
    return m_cachedYearStats;
}

QList<YearStat> CorvaneViewModel::localYearStats()
{
    return m_cachedLocalYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::accountYearStats()
{
    return m_cachedAccountYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::unbackedAccountYearStats()
{
    return m_cachedUnbackedAccountYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::mailAccountYearStats()
{
    return m_cachedMailAccountYearStats;
}

CorvaneViewModel::MessageTotals CorvaneViewModel::localMessageSummary()
{
    return m_cachedLocalMessageSummary;
}

CorvaneViewModel::MessageTotals CorvaneViewModel::mailMessageSummary()
{
    return m_cachedMailMessageSummary;
}

std::pair<QString, QString> CorvaneViewModel::spaceSenderParts(const QString& sender)
{
    const QString text = sender.trimmed();
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open) {
        const QString address = StateText::trimmedOf(text.mid(open + 1, close - open - 1), u" \t").toLower();
        const QString name = StateText::trimmedOf(text.left(open), u" \"'");
        const QString display = name.isEmpty() ? address : name;
        if (!address.isEmpty())
            return {address, display};
        return {display.toLower(), display};
    }
    return {text.toLower(), text};
}

QList<SpaceAccountUsage> CorvaneViewModel::computeSpaceUsage(const QList<MailMessageRecord>& records,
                                                             const std::optional<QSet<QString>>& locallyAvailableIDs,
                                                             const QList<MailDataScanner::MailAccount>& accounts)
{
    return ScanStatistics::spaceUsage(ScanStatistics::refsOf(records), locallyAvailableIDs, accounts);
}

QList<SpaceAccountUsage> CorvaneViewModel::spaceUsage()
{
    const QString signature = QString::number(m_messagesToken) + QLatin1Char('|') + QString::number(m_availabilityToken);
    if (signature == m_spaceUsageSignature)
        return m_cachedSpaceUsage;
    m_spaceUsageSignature = signature;
    const std::optional<QSet<QString>> ids = m_availabilityToken == m_messagesToken
        ? std::optional<QSet<QString>>(m_locallyAvailableIDs)
        : std::nullopt;
    m_cachedSpaceUsage = computeSpaceUsage(m_messages, ids, m_availableAccounts);
    return m_cachedSpaceUsage;
}

qint64 CorvaneViewModel::spaceUsageLocalTotalBytes()
{
    qint64 total = 0;
    for (const SpaceAccountUsage& row : spaceUsage())
        total += row.localBytes;
    return total;
}
