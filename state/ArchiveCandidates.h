#pragma once

#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Which scanned messages may be archived, and the user's selection of them.
// Plain rules over snapshots of the state object's fields, so they run the
// same on the GUI thread (the memoised list) and in the background (the count).
namespace ArchiveCandidates {

inline constexpr const char* unclassifiedAccountKey = "legacy-unclassified";

// The message's accountIdentifier, or "legacy-unclassified" without one.
QString accountKey(const MailMessageRecord& message);
// An empty filter takes every account.
bool matchesAccountFilter(const MailMessageRecord& message, const QSet<QString>& filter);

struct Filters {
    qint64 minimumSize = 0;
    std::optional<int> maximumYear;
    QSet<QString> accounts;
    QSet<int> years;
};

// The candidate list in message order: local, at least the minimum size, not
// archived, within the year limit, of a filtered account and year.
QList<MailMessageRecord> candidates(const QList<MailMessageRecord>& messages, const QSet<QString>& locallyAvailable,
                                    const QSet<QString>& archivedMessageIDs, const QHash<QString, int>& yearByID,
                                    const Filters& filters);

// Everything the candidate list is worked out from, as shared copies taken on
// the state's thread, so the list can be worked out on any thread.
struct Inputs {
    QList<MailMessageRecord> messages;
    QSet<QString> locallyAvailable;
    QSet<QString> archivedMessageIDs;
    QHash<QString, int> yearByID;
    Filters filters;
};
inline QList<MailMessageRecord> candidates(const Inputs& inputs)
{
    return candidates(inputs.messages, inputs.locallyAvailable, inputs.archivedMessageIDs, inputs.yearByID,
                      inputs.filters);
}
// The ids of the candidates alone, without copying their records.
QSet<QString> candidateIDs(const Inputs& inputs);
// Whether one of the inputs' messages is in that list; lets a caller pick
// the candidates without copying them.
bool isCandidate(const MailMessageRecord& message, const QSet<QString>& locallyAvailable,
                 const QSet<QString>& archivedMessageIDs, const QHash<QString, int>& yearByID, const Filters& filters);
// The same with whether the message is here and its year already known.
bool isCandidate(const MailMessageRecord& message, bool locallyAvailable, std::optional<int> year,
                 const QSet<QString>& archivedMessageIDs, const Filters& filters);

// The background count of the same scope: years from the dates, archived
// messages decided from the archived entries by the shared key rules, local
// availability from the set when one is given, else from the file system.
Tasks::Stoppable<int> countCandidates(const QList<MailMessageRecord>& messages,
                                      const std::optional<QSet<QString>>& locallyAvailable,
                                      const QList<ArchivedEntry>& archivedEntries, const Filters& filters,
                                      const Tasks::Control& control = {});

// The selection after a range gesture from `anchor` to `target`: every
// candidate between the two added, ends included; only the target when either
// is not a candidate. Nothing is removed.
QSet<QString> rangeSelection(const QStringList& candidateIDs, const QSet<QString>& selection, const QString& anchor,
                             const QString& target);

} // namespace ArchiveCandidates
