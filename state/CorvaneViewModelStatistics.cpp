// Year, account-year and space statistics of scanned messages. The compute
// functions are pure and run in the background availability pass; the
// members here only hand out their memos.
#include "state/CorvaneViewModel.h"

#include "platform/Localization.h"
#include "state/StateText.h"

#include <algorithm>

namespace {

QString unclassifiedName()
{
    return L("未识别邮箱");
}

// Plain text order of canonically normalized texts, letter case significant.
bool plainTextLess(const QString& a, const QString& b)
{
    return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
}

int yearKey(const MailMessageRecord& record)
{
    return record.date ? record.date->toLocalTime().date().year() : 0;
}

// The records grouped by account key (empty without account), groups in the
// order their first record appears.
struct AccountGroups {
    QStringList order;
    QHash<QString, QList<MailMessageRecord>> lists;
};

AccountGroups groupByAccount(const QList<MailMessageRecord>& records)
{
    AccountGroups groups;
    for (const MailMessageRecord& record : records) {
        const QString key = record.accountIdentifier.value_or(QString());
        auto found = groups.lists.find(key);
        if (found == groups.lists.end()) {
            groups.order.append(key);
            found = groups.lists.insert(key, {});
        }
        found->append(record);
    }
    for (auto it = groups.lists.begin(); it != groups.lists.end(); ++it)
        *it = CorvaneViewModel::countableMessages(*it);
    return groups;
}

AccountYearStatGroup accountGroup(const QString& prefix, const QString& name, const QList<MailMessageRecord>& list)
{
    AccountYearStatGroup group;
    group.accountPrefix = prefix;
    group.accountName = name;
    group.years = CorvaneViewModel::computeYearStats(list);
    group.messageCount = int(list.size());
    for (const MailMessageRecord& record : list)
        group.messageBytes += record.messageSize;
    return group;
}

QString firstAccountName(const QList<MailMessageRecord>& list, const QString& fallback)
{
    if (!list.isEmpty() && list.first().accountName) {
        const QString name = list.first().accountName->trimmed();
        if (!name.isEmpty())
            return name;
    }
    return fallback;
}

} // namespace

QList<YearStat> CorvaneViewModel::computeYearStats(const QList<MailMessageRecord>& records)
{
    if (records.isEmpty())
        return {};
    QHash<int, YearStat> byYear;
    for (const MailMessageRecord& record : countableMessages(records)) {
        const int year = yearKey(record);
        if (year < 1)
            continue;
        YearStat& stat = byYear[year];
        stat.year = year;
        ++stat.messageCount;
        if (!record.attachments.isEmpty())
            ++stat.withAttachmentCount;
        stat.attachmentCount += int(record.attachments.size());
        stat.messageBytes += record.messageSize;
        for (const MailAttachmentRecord& attachment : record.attachments)
            stat.attachmentBytes += attachment.estimatedSize.value_or(0);
    }
    QList<YearStat> stats = byYear.values();
    std::sort(stats.begin(), stats.end(), [](const YearStat& a, const YearStat& b) { return a.year > b.year; });
    return stats;
}

QList<AccountYearStatGroup> CorvaneViewModel::computeAccountYearStats(const QList<MailMessageRecord>& records,
                                                                      const QList<MailDataScanner::MailAccount>& accounts)
{
    if (records.isEmpty())
        return {};
    const AccountGroups groups = groupByAccount(records);
    QList<AccountYearStatGroup> result;
    QSet<QString> used;
    for (const MailDataScanner::MailAccount& account : accounts) {
        const auto list = groups.lists.constFind(account.urlPrefix);
        if (account.urlPrefix.isEmpty() || list == groups.lists.cend() || list->isEmpty())
            continue;
        used.insert(account.urlPrefix);
        result.append(accountGroup(account.urlPrefix, account.distinguishedLabel(), *list));
    }
    const QList<MailMessageRecord> unclassified = groups.lists.value(QString());
    if (!unclassified.isEmpty())
        result.append(accountGroup(QString::fromLatin1(unclassifiedAccountKey), unclassifiedName(), unclassified));
    for (const QString& key : groups.order) {
        if (key.isEmpty() || used.contains(key))
            continue;
        const QList<MailMessageRecord>& list = groups.lists[key];
        result.append(accountGroup(key, firstAccountName(list, key), list));
    }
    std::stable_sort(result.begin(), result.end(), [](const AccountYearStatGroup& a, const AccountYearStatGroup& b) {
        if (a.messageBytes != b.messageBytes)
            return a.messageBytes > b.messageBytes;
        return plainTextLess(a.accountName, b.accountName);
    });
    return result;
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
    refreshAvailabilityCacheIfNeeded();
    return m_cachedLocalYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::accountYearStats()
{
    refreshAvailabilityCacheIfNeeded();
    return m_cachedAccountYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::unbackedAccountYearStats()
{
    refreshAvailabilityCacheIfNeeded();
    return m_cachedUnbackedAccountYearStats;
}

QList<AccountYearStatGroup> CorvaneViewModel::mailAccountYearStats()
{
    refreshAvailabilityCacheIfNeeded();
    return m_cachedMailAccountYearStats;
}

CorvaneViewModel::MessageTotals CorvaneViewModel::localMessageSummary()
{
    refreshAvailabilityCacheIfNeeded();
    return m_cachedLocalMessageSummary;
}

CorvaneViewModel::MessageTotals CorvaneViewModel::mailMessageSummary()
{
    if (m_mailMessageSummaryToken != m_messagesToken) {
        m_mailMessageSummaryToken = m_messagesToken;
        MessageTotals totals;
        totals.count = int(m_messages.size());
        for (const MailMessageRecord& record : std::as_const(m_messages))
            totals.bytes += record.messageSize;
        m_cachedMailMessageSummary = totals;
    }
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
    if (records.isEmpty())
        return {};
    constexpr qsizetype maximumSenders = 200;
    const AccountGroups groups = groupByAccount(records);
    QHash<QString, const MailDataScanner::MailAccount*> accountByPrefix;
    for (const MailDataScanner::MailAccount& account : accounts)
        accountByPrefix.insert(account.urlPrefix, &account);

    QList<SpaceAccountUsage> rows;
    for (const QString& key : groups.order) {
        const QList<MailMessageRecord>& list = groups.lists[key];
        if (list.isEmpty())
            continue;
        SpaceAccountUsage row;
        QHash<QString, SpaceSenderStat> tally;
        for (const MailMessageRecord& record : list) {
            if (locallyAvailableIDs && !locallyAvailableIDs->contains(record.id)) {
                ++row.cloudOnlyCount;
                row.cloudOnlyBytes += record.messageSize;
                continue;
            }
            ++row.localCount;
            row.localBytes += record.messageSize;
            const auto [senderKey, display] = spaceSenderParts(record.sender);
            auto stat = tally.find(senderKey);
            if (stat == tally.end())
                stat = tally.insert(senderKey, SpaceSenderStat{senderKey, display, 0, 0});
            // A personal name, once seen, names the row instead of a bare address.
            if (stat->displayName.contains(QLatin1Char('@')) && !display.contains(QLatin1Char('@')))
                stat->displayName = display;
            ++stat->messageCount;
            stat->bytes += record.messageSize;
        }
        row.topSenders = tally.values();
        std::sort(row.topSenders.begin(), row.topSenders.end(), [](const SpaceSenderStat& a, const SpaceSenderStat& b) {
            if (a.bytes != b.bytes)
                return a.bytes > b.bytes;
            return plainTextLess(a.displayName, b.displayName);
        });
        if (row.topSenders.size() > maximumSenders)
            row.topSenders.resize(maximumSenders);

        QString name;
        if (const MailDataScanner::MailAccount* account = accountByPrefix.value(key)) {
            name = account->distinguishedLabel();
            row.isIMAP = account->isIMAP();
        } else {
            name = firstAccountName(list, key);
        }
        if (key.isEmpty()) {
            row.accountPrefix = QString::fromLatin1(unclassifiedAccountKey);
            row.accountName = unclassifiedName();
        } else {
            row.accountPrefix = key;
            row.accountName = name.isEmpty() ? key : name;
        }
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end(), [](const SpaceAccountUsage& a, const SpaceAccountUsage& b) {
        if (a.localBytes != b.localBytes)
            return a.localBytes > b.localBytes;
        return plainTextLess(a.accountName, b.accountName);
    });
    return rows;
}

QList<SpaceAccountUsage> CorvaneViewModel::spaceUsage()
{
    if (m_availabilityToken != m_messagesToken)
        refreshAvailabilityCacheAsync(false);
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
