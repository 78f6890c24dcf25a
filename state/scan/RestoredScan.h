#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What a scan cache read at start-up is worked out into before the list is
// shown: the position of every message, and, when the file names the
// messages that were on this Mac, their ids, the year of every message and
// the figures of the local candidates. The passes over a hundred thousand
// messages that do not need each other run side by side on the user pool,
// so the list waits for the longest of them, not for their sum.
namespace RestoredScan {

struct Inputs {
    // The ids the file names as on this Mac; none when it names none.
    std::optional<QStringList> cachedLocalIDs;
    // Which of the messages the library holds; none: none of them.
    std::function<QSet<QString>(const QList<MailMessageRecord>&)> matchArchived;
    // A local candidate's limits.
    qint64 minimumSize = 0;
    std::optional<int> maximumYear;
    QList<MailDataScanner::MailAccount> accounts;
};

struct Figures {
    QHash<QString, qsizetype> positionsByID;
    QSet<QString> archivedMessageIDs;
    // The rest only when the file named the messages on this Mac.
    std::optional<QSet<QString>> localIDs; // sharing the records' own id texts
    QHash<QString, int> years;
    std::optional<QList<YearStat>> localYearStats;
    std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
};

// The figures are those of ScanStatistics::localCandidates, yearStats and
// accountYearStats over the messages the file names as on this Mac.
Figures workOut(const QList<MailMessageRecord>& messages, Inputs inputs);

} // namespace RestoredScan
