// What the state object adds to the scan store's statistics: the static rules
// shared with the bench and tests, and the local messages of one sender. The
// figures themselves are worked out and published by the store.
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

std::pair<QString, QString> CorvaneViewModel::spaceSenderParts(const QString& sender)
{
    const QString text = sender.trimmed();
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open) {
        const QString address = text.mid(open + 1, close - open - 1).trimmed().toLower();
        // "Name <>" has no address to tell senders apart: the whole text names
        // the sender, as a text without brackets does, so such senders never
        // share one row under an empty key.
        if (!address.isEmpty()) {
            const QString name = StateText::trimmedOf(text.left(open), u" \t\"'");
            return {address, name.isEmpty() ? address : name};
        }
    }
    return {text.toLower(), text};
}

QList<SpaceAccountUsage> CorvaneViewModel::computeSpaceUsage(const QList<MailMessageRecord>& records,
                                                             const std::optional<QSet<QString>>& locallyAvailableIDs,
                                                             const QList<MailDataScanner::MailAccount>& accounts)
{
    return ScanStatistics::spaceUsage(ScanStatistics::refsOf(records), locallyAvailableIDs, accounts);
}

qint64 CorvaneViewModel::spaceUsageLocalTotalBytes() const
{
    qint64 total = 0;
    for (const SpaceAccountUsage& row : m_scan->statistics().spaceUsage())
        total += row.localBytes;
    return total;
}

QSet<QString> CorvaneViewModel::localMessageIDs(const QString& accountPrefix, const QString& senderKey)
{
    const bool known = m_scan->availability().availabilityKnown();
    const QSet<QString>& local = m_scan->availability().locallyAvailableIDs();
    QSet<QString> ids;
    for (const MailMessageRecord& record : m_scan->list().messages()) {
        const QString key = record.accountIdentifier && !record.accountIdentifier->isEmpty()
            ? *record.accountIdentifier
            : QString::fromLatin1(unclassifiedAccountKey);
        if (key != accountPrefix || spaceSenderParts(record.sender).first != senderKey)
            continue;
        if (known && !local.contains(record.id))
            continue;
        ids.insert(record.id);
    }
    return ids;
}
