#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The statistics of scanned messages, worked out over pointers into one
// message list: a hundred thousand messages are grouped, filtered and counted
// without copying a record. The list the pointers come from must outlive the
// call.
namespace ScanStatistics {

using Refs = std::vector<const MailMessageRecord*>;

Refs refsOf(const QList<MailMessageRecord>& records);
// Trash and junk left out; one record per Message-ID, else per id; first kept.
Refs countable(const Refs& records);
QList<YearStat> yearStats(const Refs& records);
QList<AccountYearStatGroup> accountYearStats(const Refs& records, const QList<MailDataScanner::MailAccount>& accounts);
QList<SpaceAccountUsage> spaceUsage(const Refs& records, const std::optional<QSet<QString>>& locallyAvailableIDs,
                                    const QList<MailDataScanner::MailAccount>& accounts);
// What the archiving page offers, as its statistics, its quick count and the
// home snapshot count it, for one message already known to be on this machine:
// not archived (`archivedMessageIDs`, decided by the shared key rules), of at
// least `minimumSize` bytes and, with a year limit, of a known year (`years`)
// not after it.
bool isLocalCandidate(const MailMessageRecord& record, const QSet<QString>& archivedMessageIDs, qint64 minimumSize,
                      std::optional<int> maximumYear, const QHash<QString, int>& years);
// The year (MessageYear) of every message that has one, by id.
QHash<QString, int> messageYears(const QList<MailMessageRecord>& records);
// A sender as the space figures tell senders apart: its key (the lower-cased
// address in the last angle brackets, else the whole text) and the name shown.
std::pair<QString, QString> spaceSenderParts(const QString& sender);

// What the figures of one list need of each record, worked out once, so that
// several figures over parts of the list share it instead of each hashing
// every record's account, mailbox and Message-ID again. Positions are those of
// the list the facts were worked out for.
struct ListFacts {
    // The message's year, MessageYear::none for one without.
    std::vector<int> years;
    // The record's account key (empty without account), as an index into accountKeys.
    std::vector<int> account;
    QStringList accountKeys;
    // The record's Message-ID (else id) among the list's, and that key within
    // its account; -1 for a record in trash or junk, which no figure counts.
    std::vector<int> key;
    std::vector<int> accountKey;
    int keyCount = 0;
    int accountKeyCount = 0;
};
// `years` as localYears gives them (one per record).
ListFacts listFacts(const QList<MailMessageRecord>& records, std::vector<int> years);
// Every record's year (MessageYear), worked out on the pool's free threads.
std::vector<int> localYears(const QList<MailMessageRecord>& records);
// yearStats and accountYearStats of the records at `positions` (ascending) of
// the list the facts belong to: the same figures, without hashing a text.
QList<YearStat> yearStats(const QList<MailMessageRecord>& records, const ListFacts& facts,
                          const std::vector<qsizetype>& positions);
QList<AccountYearStatGroup> accountYearStats(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                             const std::vector<qsizetype>& positions,
                                             const QList<MailDataScanner::MailAccount>& accounts);
// Per account key (the statistics' prefix: the account's URL prefix, the
// unclassified key for a record without one), every year of which the list
// holds a message: trash and junk included, MessageYear::none for undated mail.
QHash<QString, QSet<int>> scannedAccountYears(const QList<MailMessageRecord>& records, const ListFacts& facts);
// spaceUsage of the whole list the facts belong to.
QList<SpaceAccountUsage> spaceUsage(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                    const std::optional<QSet<QString>>& locallyAvailableIDs,
                                    const QList<MailDataScanner::MailAccount>& accounts);
// The same with whether each record is on this machine by its position in the
// list (`localAt`, one per record) instead of by id.
QList<SpaceAccountUsage> spaceUsage(const QList<MailMessageRecord>& records, const ListFacts& facts,
                                    const std::vector<char>& localAt,
                                    const QList<MailDataScanner::MailAccount>& accounts);

} // namespace ScanStatistics
