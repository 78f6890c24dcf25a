#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "platform/Stoppable.h"

struct MailMessageRecord;

// Per-year counts of the mail client's index (trash and junk left out), and
// how many of the listed messages have no message file on disk. Every failure
// gives the empty map; nothing is logged. Each call blocks on one SQLite shell
// session, each statement bounded by the pipe runs' deadline.
//
// The stoppable forms give the same maps, or Tasks::Stoppable::stopped() when
// control.stop was requested before the answer was complete (the shell child
// is ended at once).
namespace MailDataScanner {

// Year (MessageYear: the local calendar's, MessageYear::none for an undated
// message) -> distinct messages of the given accounts (all accounts for an
// empty list): by message id, a row without one (missing, 0 or not an
// integer) as a message of its own, as the scan lists it. A statement that
// fails gives its own map empty.
QHash<int, qint64> indexedYearDistinctCounts(const QString& rootPath, const QStringList& accountURLPrefixes);
// Progress: total unknown (0) until the index has answered, then one item.
Tasks::Stoppable<QHash<int, qint64>> indexedYearDistinctCounts(const QString& rootPath,
    const QStringList& accountURLPrefixes, const Tasks::Control& control);

// Year, as above -> distinct messages of which some index row has no whole
// message file on disk (only on the server, or downloaded only in part).
QHash<int, qint64> undownloadedYearCounts(const QString& rootPath, const QStringList& accountURLPrefixes);
// Progress: total unknown (0) until the index has answered, then its rows
// (each a file to look for) plus one for the query.
Tasks::Stoppable<QHash<int, qint64>> undownloadedYearCounts(const QString& rootPath,
    const QStringList& accountURLPrefixes, const Tasks::Control& control);

// Both kinds of counts for several sets of accounts, from one session of the
// shell: indexed[i] is what indexedYearDistinctCounts answers for
// indexedSets[i], undownloaded[i] what undownloadedYearCounts answers for
// undownloadedSets[i], and partial[i] how many of those the mail client
// downloaded in part: each of its rows without the whole file has its
// "<row id>.partial.emlx" (the rest lie only on the server). Progress as
// undownloadedYearCounts reports it, over the rows of every undownloaded set.
struct YearCountsOfAccountSets {
    std::vector<QHash<int, qint64>> indexed;
    std::vector<QHash<int, qint64>> undownloaded;
    std::vector<QHash<int, qint64>> partial;
    // scannedLocal[i]: what a scan of scanned[i] (AccountSets) lists, per
    // year, that the list given with the sets does not hold: distinct
    // messages, as above, in every mailbox the scan reads
    // (scannedMailboxesCondition: trash and junk included) of which some row
    // has its whole message file here (without a list: all of them).
    std::vector<QHash<int, qint64>> scannedLocal;
    // Whether scannedLocal[i] was counted: an empty map is also the answer
    // of a set whose mail the list holds whole.
    std::vector<char> scannedCounted;
};
Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath,
    const QList<QStringList>& indexedSets, const QList<QStringList>& undownloadedSets, const Tasks::Control& control);
// The same from the index's rows read before (a scan's report reads
// them at its start), when given; the shell is still asked for the sets'
// mailboxes.
class IndexDateRows;
Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath,
                                                                  const QList<QStringList>& indexedSets,
                                                                  const QList<QStringList>& undownloadedSets,
                                                                  const IndexDateRows* rows,
                                                                  const Tasks::Control& control);
// What a scanned list holds, by the index's own numbers: the rows whose
// message files its records name, and the index's message ids of its
// records. A message a scan lists again is one the list holds when one of
// its rows is, or its message id (a message moved to another mailbox comes
// back under a new row with its id).
struct ListedMessages {
    std::vector<qint64> rowIDs; // ascending, each once
    std::vector<qint64> messageIDs; // ascending, each once; never 0

    bool holdsRow(qint64 rowID) const;
    bool holdsMessage(qint64 messageID) const;
};
// Of records a scan made of the index: a file named other than
// "<row id>.emlx" names no row, a record without the index's own message id
// holds only its rows.
ListedMessages listedMessagesOf(const QList<MailMessageRecord>& records);

// The same with sets of accounts to count as a scan of them lists their
// mail, leaving out what `listed` holds (when given).
struct AccountSets {
    QList<QStringList> indexed;
    QList<QStringList> undownloaded;
    QList<QStringList> scanned;
    const ListedMessages* listed = nullptr;
};
Tasks::Stoppable<YearCountsOfAccountSets> yearCountsOfAccountSets(const QString& rootPath, const AccountSets& sets,
                                                                  const IndexDateRows* rows,
                                                                  const Tasks::Control& control);

struct MessageFilePresence {
    qint64 present = 0;
    qint64 missing = 0;
    qint64 checked = 0;
};

// How many of the given rows of one mailbox have their message file.
MessageFilePresence sampleMessageFilePresence(const QString& rootPath, const QString& mailboxURL,
                                              const QList<qint64>& rowIDs);
// The same for a mailbox whose data folder is known (none: every row is missing).
MessageFilePresence sampleMessageFilePresence(const std::optional<QString>& dataFolder, const QList<qint64>& rowIDs);

// "AND (mb.url LIKE '%<uuid>%' OR …)" for the prefixes, "" for none.
QString accountURLClause(const QStringList& accountURLPrefixes);

} // namespace MailDataScanner
