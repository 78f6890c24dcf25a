#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Stoppable.h"

// Per-year counts of the mail client's index (trash and junk left out), and
// how many of the listed messages have no message file on disk. Every failure
// gives the empty map; nothing is logged. Each call blocks on one SQLite shell
// process, bounded by the pipe runs' deadline.
//
// The stoppable forms give the same maps, or Tasks::Stoppable::stopped() when
// control.stop was requested before the answer was complete (the shell child
// is ended at once).
namespace MailDataScanner {

// Local-time year -> distinct message ids of the given accounts (all accounts
// for an empty list).
QHash<int, qint64> indexedYearDistinctCounts(const QString& rootPath, const QStringList& accountURLPrefixes);
// Progress: one item, the query.
Tasks::Stoppable<QHash<int, qint64>> indexedYearDistinctCounts(const QString& rootPath,
    const QStringList& accountURLPrefixes, const Tasks::Control& control);

// Local-time year -> distinct message ids of which some index row has no
// message file on disk.
QHash<int, qint64> undownloadedYearCounts(const QString& rootPath, const QStringList& accountURLPrefixes);
// Progress: total unknown (0) until the index has answered, then its rows
// (each a file to look for) plus one for the query.
Tasks::Stoppable<QHash<int, qint64>> undownloadedYearCounts(const QString& rootPath,
    const QStringList& accountURLPrefixes, const Tasks::Control& control);

struct MessageFilePresence {
    qint64 present = 0;
    qint64 missing = 0;
    qint64 checked = 0;
};

// How many of the given rows of one mailbox have their message file.
MessageFilePresence sampleMessageFilePresence(const QString& rootPath, const QString& mailboxURL,
                                              const QList<qint64>& rowIDs);

// "AND (mb.url LIKE '%<uuid>%' OR …)" for the prefixes, "" for none.
QString accountURLClause(const QStringList& accountURLPrefixes);

} // namespace MailDataScanner
