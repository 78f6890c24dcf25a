/*
 * Works out the figures of a scanned list by year, account and sender. There are two routes with
 * the same rules: the functions on Refs filter with countable() and group by hashing texts, while
 * listFacts() numbers accounts and message keys once, in parallel, and the ListFacts overloads
 * then count by array lookups. Facts are indexed by record position, so they belong to exactly the
 * list they were made from. The year, account and space figures leave out trash and junk and count
 * a message at its first appearance, once per list for years alone, once per account otherwise.
 */
#include "state/ScanStatistics.h"

#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "platform/Localization.h"
#include "platform/Tasks.h"
#include "records/MessageYear.h"
#include "state/ArchiveCandidates.h"
#include "state/StateText.h"

#include <QHash>

#include <algorithm>
#include <bit>

namespace ScanStatistics {

namespace {

QString unclassifiedName()
{
    return L("未识别邮箱");
}

// Plain text order of canonically normalized texts, letter case significant.
bool plainTextLess(const QString& a, const QString& b)
{
    // Normalizing first makes an accented letter equal to the same letter written with a combining
    // accent.
    return a.normalized(QString::NormalizationForm_C) < b.normalized(QString::NormalizationForm_C);
}

// The records grouped by account key (empty without account), groups in the
// order their first record appears, each group's list made countable.
struct AccountGroups {
    QStringList order;
    QHash<QString, Refs> lists;
};

AccountGroups groupByAccount(const Refs& records)
{
    // The order is kept beside the hash because a QHash iterates in no dependable order.
    AccountGroups groups;
    const QString none;
    for (const MailMessageRecord* record : records) {
        const QString& key = record->accountIdentifier ? *record->accountIdentifier : none;
        auto found = groups.lists.find(key);
        if (found == groups.lists.end()) {
            groups.order.append(key);
            found = groups.lists.insert(key, {});
        }
        found->push_back(record);
    }
    // Repeats are dropped within each account, so a message found in two accounts counts in both.
    // A group whose records all lie in trash or junk stays, with an empty list; users of the
    // groups have to expect that.
    for (auto it = groups.lists.begin(); it != groups.lists.end(); ++it)
        *it = countable(*it);
    return groups;
}

// One counted record in its year (a year before 1 counts in none).
void countInYear(QHash<int, YearStat>& byYear, int year, const MailMessageRecord& record)
{
    if (year < 1)
        return;
    // The first record of a year creates its entry with zero counts, which is why the year itself
    // is written each time.
    YearStat& stat = byYear[year];
    stat.year = year;
    ++stat.messageCount;
    if (!record.attachments.isEmpty())
        ++stat.withAttachmentCount;
    // An attachment without an estimated size is counted but adds no bytes: one of 300 bytes and
    // one of unknown size make two attachments and 300 bytes.
    stat.attachmentCount += int(record.attachments.size());
    stat.messageBytes += record.messageSize;
    for (const MailAttachmentRecord& attachment : record.attachments)
        stat.attachmentBytes += attachment.estimatedSize.value_or(0);
}

QList<YearStat> newestYearFirst(const QHash<int, YearStat>& byYear)
{
    QList<YearStat> stats = byYear.values();
    std::sort(stats.begin(), stats.end(), [](const YearStat& a, const YearStat& b) { return a.year > b.year; });
    return stats;
}

// Years of messages that are already countable.
QList<YearStat> yearStatsOfCountable(const Refs& records)
{
    const MessageYear::Reader years;
    QHash<int, YearStat> byYear;
    for (const MailMessageRecord* record : records)
        countInYear(byYear, years.of(record->date), *record);
    return newestYearFirst(byYear);
}

AccountYearStatGroup accountGroup(const QString& prefix, const QString& name, const Refs& list)
{
    AccountYearStatGroup group;
    group.accountPrefix = prefix;
    group.accountName = name;
    group.years = yearStatsOfCountable(list);
    // The totals come from the list, not from the years: a message whose year is below 1 is in
    // them but in no year. Five messages, one of them without a usable year, give a count of 5 and
    // years that add up to 4.
    group.messageCount = int(list.size());
    for (const MailMessageRecord* record : list)
        group.messageBytes += record->messageSize;
    return group;
}

void largestAccountFirst(QList<AccountYearStatGroup>& groups)
{
    // Stable, so that groups equal in both bytes and name keep the order in which
    // accountYearStats() appended them.
    std::stable_sort(groups.begin(), groups.end(), [](const AccountYearStatGroup& a, const AccountYearStatGroup& b) {
        if (a.messageBytes != b.messageBytes)
            return a.messageBytes > b.messageBytes;
        return plainTextLess(a.accountName, b.accountName);
    });
}

// Only the one record passed in is asked; a name made of blanks counts as missing and gives way to
// the fallback.
QString firstAccountName(const MailMessageRecord* first, const QString& fallback)
{
    if (first && first->accountName) {
        const QString name = first->accountName->trimmed();
        if (!name.isEmpty())
            return name;
    }
    return fallback;
}

QString firstAccountName(const Refs& list, const QString& fallback)
{
    return firstAccountName(list.empty() ? nullptr : list.front(), fallback);
}

} // namespace

// The pointers reach into the list's own storage, so the list must outlive the Refs and stay
// unchanged while they are used.
Refs refsOf(const QList<MailMessageRecord>& records)
{
    Refs refs;
    refs.reserve(size_t(records.size()));
    for (const MailMessageRecord& record : records)
        refs.push_back(&record);
    return refs;
}

// Keeps the input order and, of several records with one key, the first that is outside trash and
// junk.
Refs countable(const Refs& records)
{
    Refs kept;
    kept.reserve(records.size());
    QSet<QString> seen;
    seen.reserve(qsizetype(records.size()));
    // Mailbox names repeat: each distinct one is normalized once.
    QHash<QString, bool> trashOrJunk;
    const QSet<QString>& trashJunkNames = MailDataScanner::trashJunkMailboxNames();
    for (const MailMessageRecord* record : records) {
        auto known = trashOrJunk.constFind(record->mailbox);
        if (known == trashOrJunk.cend())
            known = trashOrJunk.insert(record->mailbox,
                                       trashJunkNames.contains(MailDataScanner::normalizedMailboxName(record->mailbox)));
        // Tested before the key is noted as seen, or a trashed copy would hide a kept one. With
        // copies of a message in trash, inbox and another folder, in that order, the inbox copy is
        // the one counted.
        if (*known)
            continue;
        // A record without a Message-ID falls back to its own id; an empty key would merge all
        // such records into one.
        const QString& key = record->messageIdentifier && !record->messageIdentifier->isEmpty() ? *record->messageIdentifier
                                                                                                 : record->id;
        // An insert that leaves the size unchanged met a repeat; this spares a separate lookup
        // before each insert.
        const qsizetype before = seen.size();
        seen.insert(key);
        if (seen.size() == before)
            continue;
        kept.push_back(record);
    }
    return kept;
}

QList<YearStat> yearStats(const Refs& records)
{
    if (records.empty())
        return {};
    // Repeats are dropped over all accounts together here, so these years can add up to less than
    // those of accountYearStats(), where a message in two accounts counts twice.
    return yearStatsOfCountable(countable(records));
}

QList<AccountYearStatGroup> accountYearStats(const Refs& records, const QList<MailDataScanner::MailAccount>& accounts)
{
    if (records.empty())
        return {};
    const AccountGroups groups = groupByAccount(records);
    QList<AccountYearStatGroup> result;
    QSet<QString> used;
    for (const MailDataScanner::MailAccount& account : accounts) {
        const auto list = groups.lists.constFind(account.urlPrefix);
        if (account.urlPrefix.isEmpty() || list == groups.lists.cend() || list->empty())
            continue;
        // Remembered so that the loop over the remaining groups below does not add the account a
        // second time.
        used.insert(account.urlPrefix);
        result.append(accountGroup(account.urlPrefix, account.distinguishedLabel(), *list));
    }
    // Records without an account were grouped under the empty key. Their row carries
    // unclassifiedAccountKey instead, which gives it a prefix of its own.
    const Refs unclassified = groups.lists.value(QString());
    if (!unclassified.empty())
        result.append(accountGroup(QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey), unclassifiedName(),
                                   unclassified));
    // Accounts that the account list does not name still get a row, labelled by their first
    // counted record or, failing that, by the key itself.
    for (const QString& key : groups.order) {
        if (key.isEmpty() || used.contains(key))
            continue;
        const Refs& list = *groups.lists.constFind(key);
        result.append(accountGroup(key, firstAccountName(list, key), list));
    }
    largestAccountFirst(result);
    return result;
}

namespace {

// `isLocal(record)`: whether the record's file is on this machine.
template <typename IsLocal>
QList<SpaceAccountUsage> spaceUsageOfGroups(const AccountGroups& groups, const IsLocal& isLocal,
                                            const QList<MailDataScanner::MailAccount>& accounts)
{
    constexpr qsizetype maximumSenders = 200;
    QHash<QString, const MailDataScanner::MailAccount*> accountByPrefix;
    for (const MailDataScanner::MailAccount& account : accounts)
        accountByPrefix.insert(account.urlPrefix, &account);
    // Senders repeat: each distinct sender text is split once.
    QHash<QString, std::pair<QString, QString>> senderParts;

    QList<SpaceAccountUsage> rows;
    for (const QString& key : groups.order) {
        const Refs& list = *groups.lists.constFind(key);
        // An account with nothing countable, for instance with trash alone, gets no row.
        if (list.empty())
            continue;
        SpaceAccountUsage row;
        QHash<QString, SpaceSenderStat> tally;
        for (const MailMessageRecord* record : list) {
            // Messages that are not on this machine enter the cloud-only sums and nothing else:
            // the sender tally below covers local mail.
            if (!isLocal(record)) {
                ++row.cloudOnlyCount;
                row.cloudOnlyBytes += record->messageSize;
                continue;
            }
            ++row.localCount;
            row.localBytes += record->messageSize;
            // The cache lives outside the account loop, so a sender who writes to several accounts
            // is split once for all of them.
            auto parts = senderParts.constFind(record->sender);
            if (parts == senderParts.cend())
                parts = senderParts.insert(record->sender, spaceSenderParts(record->sender));
            // These references point into senderParts and hold until its next insert, which cannot
            // come before the next record.
            const auto& [senderKey, display] = *parts;
            auto stat = tally.find(senderKey);
            if (stat == tally.end())
                stat = tally.insert(senderKey, SpaceSenderStat{senderKey, display, 0, 0});
            // A personal name, once seen, names the row instead of a bare address.
            if (stat->displayName.contains(QLatin1Char('@')) && !display.contains(QLatin1Char('@')))
                stat->displayName = display;
            ++stat->messageCount;
            stat->bytes += record->messageSize;
        }
        row.topSenders = tally.values();
        std::sort(row.topSenders.begin(), row.topSenders.end(), [](const SpaceSenderStat& a, const SpaceSenderStat& b) {
            if (a.bytes != b.bytes)
                return a.bytes > b.bytes;
            return plainTextLess(a.displayName, b.displayName);
        });
        // Cut after sorting, so the 200 largest senders stay. The row's local count and bytes
        // still include the senders cut off, so the listed ones may add up to less.
        if (row.topSenders.size() > maximumSenders)
            row.topSenders.resize(maximumSenders);

        QString name;
        if (const MailDataScanner::MailAccount* account = accountByPrefix.value(key)) {
            name = account->distinguishedLabel();
            row.isIMAP = account->isIMAP();
        } else {
            name = firstAccountName(list, key);
        }
        // The empty key stands for records without an account, and whatever name was found above
        // is not used for it. For other accounts an empty label gives way to the key, so the row
        // is never nameless.
        if (key.isEmpty()) {
            row.accountPrefix = QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey);
            row.accountName = unclassifiedName();
        } else {
            row.accountPrefix = key;
            row.accountName = name.isEmpty() ? key : name;
        }
        rows.append(row);
    }
    // Cloud-only bytes play no part in the order: an account with nothing on this machine comes
    // after every account with local bytes, however large its cloud share is.
    std::sort(rows.begin(), rows.end(), [](const SpaceAccountUsage& a, const SpaceAccountUsage& b) {
        if (a.localBytes != b.localBytes)
            return a.localBytes > b.localBytes;
        return plainTextLess(a.accountName, b.accountName);
    });
    return rows;
}

// Without a set, availability is not known and every record counts as local. The returned function
// refers to the caller's set and must not be kept beyond it; spaceUsage() uses it up within the
// same call.
auto localByID(const std::optional<QSet<QString>>& locallyAvailableIDs)
{
    return [&locallyAvailableIDs](const MailMessageRecord* record) {
        return !locallyAvailableIDs || locallyAvailableIDs->contains(record->id);
    };
}

// groupByAccount's groups of the whole list, from the facts' indexes instead
// of hashing every record's account and Message-ID again.
AccountGroups groupsOfFacts(const QList<MailMessageRecord>& records, const ListFacts& facts)
{
    std::vector<Refs> lists(size_t(facts.accountKeys.size()));
    std::vector<char> present(lists.size(), 0);
    std::vector<char> seen(size_t(facts.accountKeyCount), 0);
    AccountGroups groups;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const int account = facts.account[size_t(i)];
        // Noted before the key is looked at, so that an account with nothing but trash still
        // appears, with an empty list, as it does in groupByAccount().
        if (!present[size_t(account)]) {
            present[size_t(account)] = 1;
            groups.order.append(facts.accountKeys.at(account));
        }
        // The number stands for a pair of account and message key, so one `seen` array serves all
        // accounts: the same message in two accounts has two numbers and is kept in both. A
        // negative number marks trash or junk.
        const int key = facts.accountKey[size_t(i)];
        if (key < 0 || seen[size_t(key)])
            continue;
        seen[size_t(key)] = 1;
        lists[size_t(account)].push_back(&records.at(i));
    }
    for (size_t account = 0; account < lists.size(); ++account)
        if (present[account])
            groups.lists.insert(facts.accountKeys.at(qsizetype(account)), std::move(lists[account]));
    return groups;
}

} // namespace

QList<SpaceAccountUsage> spaceUsage(const Refs& records, const std::optional<QSet<QString>>& locallyAvailableIDs,
                                    const QList<MailDataScanner::MailAccount>& accounts)
{
    if (records.empty())
        return {};
    return spaceUsageOfGroups(groupByAccount(records), localByID(locallyAvailableIDs), accounts);
}

QList<SpaceAccountUsage> spaceUsage(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                    const std::optional<QSet<QString>>& locallyAvailableIDs,
                                    const QList<MailDataScanner::MailAccount>& accounts)
{
    if (records.isEmpty())
        return {};
    return spaceUsageOfGroups(groupsOfFacts(records, facts), localByID(locallyAvailableIDs), accounts);
}

QList<SpaceAccountUsage> spaceUsage(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                    const std::vector<char>& localAt,
                                    const QList<MailDataScanner::MailAccount>& accounts)
{
    if (records.isEmpty())
        return {};
    // groupsOfFacts() returns pointers into this list's contiguous storage, so the distance from
    // the first record is the record's position, the index that localAt uses. localAt therefore
    // needs one entry per record, in list order.
    const MailMessageRecord* first = records.constData();
    return spaceUsageOfGroups(
        groupsOfFacts(records, facts),
        [first, &localAt](const MailMessageRecord* record) { return localAt[size_t(record - first)] != 0; }, accounts);
}

// Both limits are inclusive: a message of exactly minimumSize passes, and with a maximumYear of
// 2015 one from 2015 passes while one from 2016 does not. A message missing from `years` fails
// once a year limit is set and passes without one.
bool isLocalCandidate(const MailMessageRecord& record, const QSet<QString>& archivedMessageIDs, qint64 minimumSize,
                      std::optional<int> maximumYear, const QHash<QString, int>& years)
{
    if (record.messageSize < minimumSize || archivedMessageIDs.contains(record.id))
        return false;
    if (maximumYear) {
        const auto year = years.constFind(record.id);
        if (year == years.cend() || *year > *maximumYear)
            return false;
    }
    return true;
}

QHash<QString, int> messageYears(const QList<MailMessageRecord>& records)
{
    const MessageYear::Reader years;
    QHash<QString, int> byID;
    byID.reserve(records.size());
    // Messages without a year are left out instead of being stored with a marker;
    // isLocalCandidate() takes a missing id as an unknown year.
    for (const MailMessageRecord& record : records)
        if (const int year = years.of(record.date); year != MessageYear::none)
            byID.insert(record.id, year);
    return byID;
}

std::vector<int> localYears(const QList<MailMessageRecord>& records)
{
    constexpr qsizetype perBatch = 4096;
    std::vector<int> years(size_t(records.size()), 0);
    // The batch count is rounded up: 10,000 records make 3 batches, the last with 1,808. Each
    // batch writes its own stretch of `years` and has its own reader, so no lock is needed, but
    // parallelFor must not return before the last batch is done.
    Tasks::parallelFor(Tasks::utilityPool(), (records.size() + perBatch - 1) / perBatch, [&](qsizetype batch) {
        const MessageYear::Reader local;
        const qsizetype last = std::min(records.size(), (batch + 1) * perBatch);
        for (qsizetype i = batch * perBatch; i < last; ++i)
            years[size_t(i)] = local.of(records.at(i).date);
    });
    return years;
}

namespace {

// A key text with the hash it was sharded by, so that the shard's table does
// not hash the text a second time. The shard's keys share their hash modulo
// the shard count, so the table takes the hash's high half first.
struct HashedText {
    // A view, not a copy: the record that owns the text has to outlive the table.
    QStringView text;
    size_t hash = 0;
    // Comparing the hashes first settles most unequal keys without reading the texts.
    bool operator==(const HashedText& other) const { return hash == other.hash && text == other.text; }
};

size_t qHash(const HashedText& key, size_t seed)
{
    // Rotating by 32 bits swaps the halves of a 64-bit hash. With 64 shards, for example, the
    // hashes in one shard agree in their lowest six bits, which would crowd the table if they were
    // used as they are.
    return std::rotr(key.hash, 32) ^ seed;
}

} // namespace

// `years` holds one year per record in list order, as localYears() returns them. The passes build
// on each other: chunks number their accounts, one thread merges those numbers, shards number the
// keys, and the last pass turns all of them into numbers for the whole list.
ListFacts listFacts(const QList<MailMessageRecord>& records, std::vector<int> years)
{
    ListFacts facts;
    facts.years = std::move(years);
    const qsizetype count = records.size();
    // Until pass 4 these arrays hold provisional numbers: accounts count within their chunk, keys
    // and account keys within their shard.
    facts.account.resize(size_t(count));
    facts.key.resize(size_t(count));
    facts.accountKey.resize(size_t(count));
    constexpr qsizetype perChunk = 8192;
    // Rounded up, so 20,000 records make 3 chunks and an empty list makes none.
    const qsizetype chunks = (count + perChunk - 1) / perChunk;

    // 1. Each chunk of records, on its own: its accounts in the order they
    // appear, each record's account among them, whether it lies in trash or
    // junk (then its key is -1) and a hash of its Message-ID (else id).
    std::vector<QStringList> chunkAccounts(static_cast<size_t>(chunks));
    std::vector<size_t> keyHashes(size_t(count), 0);
    const QSet<QString>& trashJunkNames = MailDataScanner::trashJunkMailboxNames();
    const QString none;
    // The reference return type matters: pass 3 keeps views of these texts in its tables, and a
    // returned copy would be gone before they are read.
    const auto keyText = [&records](qsizetype i) -> const QString& {
        const MailMessageRecord& record = records.at(i);
        return record.messageIdentifier && !record.messageIdentifier->isEmpty() ? *record.messageIdentifier : record.id;
    };
    Tasks::parallelFor(Tasks::utilityPool(), chunks, [&](qsizetype chunk) {
        QHash<QString, int> accountIndex;
        QHash<QString, bool> trashOrJunk; // mailbox names repeat: each is normalized once
        QStringList& accounts = chunkAccounts[size_t(chunk)];
        const qsizetype last = std::min(count, (chunk + 1) * perChunk);
        for (qsizetype i = chunk * perChunk; i < last; ++i) {
            const MailMessageRecord& record = records.at(i);
            const QString& accountText = record.accountIdentifier ? *record.accountIdentifier : none;
            auto account = accountIndex.constFind(accountText);
            if (account == accountIndex.cend()) {
                account = accountIndex.insert(accountText, int(accounts.size()));
                accounts.append(accountText);
            }
            facts.account[size_t(i)] = *account;
            auto known = trashOrJunk.constFind(record.mailbox);
            if (known == trashOrJunk.cend())
                known = trashOrJunk.insert(record.mailbox,
                                           trashJunkNames.contains(MailDataScanner::normalizedMailboxName(record.mailbox)));
            // The 0 holds the place until pass 3 numbers the key; the -1 is final.
            facts.key[size_t(i)] = *known ? -1 : 0;
            // The seed is fixed because records with one key may be hashed by different chunks and
            // still have to land in the same shard.
            if (!*known)
                keyHashes[size_t(i)] = qHash(QStringView(keyText(i)), size_t(0));
        }
    });

    // 2. The accounts in the order of their first records, across chunks.
    std::vector<std::vector<int>> chunkToList(static_cast<size_t>(chunks));
    QHash<QString, int> accountIndex;
    for (qsizetype chunk = 0; chunk < chunks; ++chunk) {
        // If chunk 0 met accounts A and B and chunk 1 met B and C, the list's accounts become A,
        // B, C and chunk 1's table becomes 1, 2. Going through the chunks in order, on one thread,
        // is what gives the order of first appearance.
        for (const QString& accountText : std::as_const(chunkAccounts[size_t(chunk)])) {
            auto account = accountIndex.constFind(accountText);
            if (account == accountIndex.cend()) {
                account = accountIndex.insert(accountText, int(facts.accountKeys.size()));
                facts.accountKeys.append(accountText);
            }
            chunkToList[size_t(chunk)].push_back(*account);
        }
    }

    // 3. Keys, and keys within their account, numbered in shards by hash: a
    // key's records all fall in one shard, which numbers them on its own.
    // The numbers only tell keys apart; no figure depends on their order.
    const qsizetype shards = std::max<qsizetype>(1, std::min<qsizetype>(64, count / 4096));
    // There are between 1 and 64 shards: 1,000 records give one, 20,000 give four, and from
    // 262,144 records on it stays at 64.
    std::vector<int> shardKeys(size_t(shards), 0);
    std::vector<int> shardPairs(size_t(shards), 0);
    Tasks::parallelFor(Tasks::utilityPool(), shards, [&](qsizetype shard) {
        QHash<HashedText, int> keyIndex;
        keyIndex.reserve(count / shards + 16);
        QHash<qint64, int> pairIndex;
        pairIndex.reserve(count / shards + 16);
        for (qsizetype i = 0; i < count; ++i) {
            // The shard first: a record of another shard is that shard's to write.
            if (qsizetype(keyHashes[size_t(i)] % size_t(shards)) != shard || facts.key[size_t(i)] < 0)
                continue;
            const HashedText text {QStringView(keyText(i)), keyHashes[size_t(i)]};
            auto key = keyIndex.constFind(text);
            if (key == keyIndex.cend())
                key = keyIndex.insert(text, int(keyIndex.size()));
            facts.key[size_t(i)] = *key;
            // The account number is still the chunk's own at this point and is translated for the
            // pair without being stored. Pass 4 must not run earlier, or it would be translated
            // twice.
            const int account = chunkToList[size_t(i / perChunk)][size_t(facts.account[size_t(i)])];
            // The account fills the upper 32 bits and the key the lower ones, so different pairs
            // never collide. The key is the shard's own number, which is enough because pairIndex
            // belongs to this shard too.
            const qint64 pair = (qint64(account) << 32) | quint32(*key);
            auto accountKey = pairIndex.constFind(pair);
            if (accountKey == pairIndex.cend())
                accountKey = pairIndex.insert(pair, int(pairIndex.size()));
            facts.accountKey[size_t(i)] = *accountKey;
        }
        shardKeys[size_t(shard)] = int(keyIndex.size());
        shardPairs[size_t(shard)] = int(pairIndex.size());
    });
    std::vector<int> keyOffset(size_t(shards), 0);
    std::vector<int> pairOffset(size_t(shards), 0);
    for (qsizetype shard = 1; shard < shards; ++shard) {
        // Each shard's numbers begin where those of the shard before end. Shards with 3, 5 and 2
        // keys start at 0, 3 and 8, so key 4 of the second shard becomes 7, and there are 10 keys
        // in all.
        keyOffset[size_t(shard)] = keyOffset[size_t(shard - 1)] + shardKeys[size_t(shard - 1)];
        pairOffset[size_t(shard)] = pairOffset[size_t(shard - 1)] + shardPairs[size_t(shard - 1)];
    }
    // back() needs at least one shard, which the lower limit of 1 ensures even for an empty list.
    facts.keyCount = keyOffset.back() + shardKeys.back();
    facts.accountKeyCount = pairOffset.back() + shardPairs.back();

    // 4. Every record's numbers within the whole list.
    Tasks::parallelFor(Tasks::utilityPool(), chunks, [&](qsizetype chunk) {
        const std::vector<int>& toList = chunkToList[size_t(chunk)];
        const qsizetype last = std::min(count, (chunk + 1) * perChunk);
        for (qsizetype i = chunk * perChunk; i < last; ++i) {
            facts.account[size_t(i)] = toList[size_t(facts.account[size_t(i)])];
            if (facts.key[size_t(i)] < 0) {
                // Pass 3 skipped this record and left the initial 0, which would pass for a real
                // pair.
                facts.accountKey[size_t(i)] = -1;
                continue;
            }
            // Hash and shard count are those of pass 3, so this is the shard that numbered the
            // record.
            const size_t shard = keyHashes[size_t(i)] % size_t(shards);
            facts.key[size_t(i)] += keyOffset[shard];
            facts.accountKey[size_t(i)] += pairOffset[shard];
        }
    });
    return facts;
}

QList<YearStat> yearStats(const QList<MailMessageRecord>& records, const ListFacts& facts,
                          const std::vector<qsizetype>& positions)
{
    QHash<int, YearStat> byYear;
    // One flag per key of the whole list. Which copy of a message counts depends on `positions`:
    // the first one among them does, even if an earlier copy in the list was not chosen.
    std::vector<char> seen(size_t(facts.keyCount), 0);
    for (const qsizetype at : positions) {
        const int key = facts.key[size_t(at)];
        if (key < 0 || seen[size_t(key)])
            continue;
        seen[size_t(key)] = 1;
        countInYear(byYear, facts.years[size_t(at)], records.at(at));
    }
    return newestYearFirst(byYear);
}

QHash<QString, QSet<int>> scannedAccountYears(const QList<MailMessageRecord>& records, const ListFacts& facts)
{
    std::vector<QSet<int>> byAccount(size_t(facts.accountKeys.size()));
    // Unlike the counts, this takes in trash, junk and repeated messages. Years below
    // MessageYear::none are folded into it, so they make one entry in the set.
    for (qsizetype i = 0; i < records.size(); ++i)
        byAccount[size_t(facts.account[size_t(i)])].insert(std::max(facts.years[size_t(i)], MessageYear::none));
    QHash<QString, QSet<int>> result;
    for (qsizetype a = 0; a < facts.accountKeys.size(); ++a) {
        const QString& key = facts.accountKeys.at(a);
        // United instead of assigned, so that an account whose own key equals
        // unclassifiedAccountKey shares the entry and neither set of years is lost.
        result[key.isEmpty() ? QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey) : key].unite(
            byAccount[size_t(a)]);
    }
    return result;
}

QList<AccountYearStatGroup> accountYearStats(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                             const std::vector<qsizetype>& positions,
                                             const QList<MailDataScanner::MailAccount>& accounts)
{
    if (positions.empty())
        return {};
    // The groups of groupByAccount: every record makes its account's group
    // appear, in the order of their first records; countable() picks what
    // each group counts.
    struct Group {
        bool present = false;
        const MailMessageRecord* first = nullptr;
        QHash<int, YearStat> years;
        int count = 0;
        qint64 bytes = 0;
    };
    std::vector<Group> groups(size_t(facts.accountKeys.size()));
    std::vector<int> order;
    std::vector<char> seen(size_t(facts.accountKeyCount), 0);
    for (const qsizetype at : positions) {
        Group& group = groups[size_t(facts.account[size_t(at)])];
        if (!group.present) {
            group.present = true;
            order.push_back(facts.account[size_t(at)]);
        }
        // Read after the group was marked present: a chosen record in trash or junk makes its
        // account appear but adds nothing to the figures.
        const int key = facts.accountKey[size_t(at)];
        if (key < 0 || seen[size_t(key)])
            continue;
        seen[size_t(key)] = 1;
        const MailMessageRecord& record = records.at(at);
        // The first counted record, not the first one met, names the group, like the front of a
        // countable list on the other route.
        if (!group.first)
            group.first = &record;
        ++group.count;
        group.bytes += record.messageSize;
        countInYear(group.years, facts.years[size_t(at)], record);
    }
    QHash<QString, int> indexOfKey;
    for (qsizetype i = 0; i < facts.accountKeys.size(); ++i)
        indexOfKey.insert(facts.accountKeys.at(i), int(i));
    const auto made = [](const QString& prefix, const QString& name, const Group& group) {
        AccountYearStatGroup out;
        out.accountPrefix = prefix;
        out.accountName = name;
        out.years = newestYearFirst(group.years);
        out.messageCount = group.count;
        out.messageBytes = group.bytes;
        return out;
    };
    const auto groupOf = [&](const QString& key) -> const Group* {
        const auto index = indexOfKey.constFind(key);
        // The facts number the accounts of the whole list, so a known account may have no record
        // among the chosen positions; that reads as no group.
        if (index == indexOfKey.cend() || !groups[size_t(*index)].present)
            return nullptr;
        return &groups[size_t(*index)];
    };
    QList<AccountYearStatGroup> result;
    QSet<QString> used;
    for (const MailDataScanner::MailAccount& account : accounts) {
        const Group* group = groupOf(account.urlPrefix);
        if (account.urlPrefix.isEmpty() || !group || group->count == 0)
            continue;
        used.insert(account.urlPrefix);
        result.append(made(account.urlPrefix, account.distinguishedLabel(), *group));
    }
    if (const Group* unclassified = groupOf(QString()); unclassified && unclassified->count > 0)
        result.append(
            made(QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey), unclassifiedName(), *unclassified));
    // Lists the groups met among the positions, in order of appearance, so ties in
    // largestAccountFirst() come out the same each time.
    for (const int index : order) {
        const QString& key = facts.accountKeys.at(index);
        if (key.isEmpty() || used.contains(key))
            continue;
        const Group& group = groups[size_t(index)];
        result.append(made(key, firstAccountName(group.first, key), group));
    }
    largestAccountFirst(result);
    return result;
}

// Returns the key that tells senders apart and the text shown for them.
// CrossStoreOperations::localMessageIDs() compares its sender key with this function's first
// value, so both sides have to keep using the same splitting.
std::pair<QString, QString> spaceSenderParts(const QString& sender)
{
    const QString text = sender.trimmed();
    // The last pair of brackets counts, so brackets inside the name stay part of it: "A <b> <C>"
    // gives the key "c" and the name "A <b>".
    const qsizetype open = text.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open) {
        const QString address = text.mid(open + 1, close - open - 1).trimmed().toLower();
        // "Name <>" has no address to tell senders apart: the whole text names
        // the sender, as a text without brackets does, so such senders never
        // share one row under an empty key.
        if (!address.isEmpty()) {
            // Quotes and blanks around the name are dropped. If nothing is left, the lower-cased
            // address is shown instead.
            const QString name = StateText::trimmedOf(text.left(open), u" \t\"'");
            return {address, name.isEmpty() ? address : name};
        }
    }
    // Lower case in the key alone: spellings that differ in letter case share a row, while the
    // shown text keeps its own.
    return {text.toLower(), text};
}

} // namespace ScanStatistics
