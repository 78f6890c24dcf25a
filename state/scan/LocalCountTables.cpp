// The local and archived counts by account and year that deletion safety reads.
#include "state/scan/LocalCountTables.h"

#include "state/ArchiveCandidates.h"

namespace {

// The single counting pass behind both public functions, which differ only in how they look a
// message up. Each callable gets position and record and uses the one it needs. The year and
// archived lookups are made only for local messages.
template <typename IsLocal, typename YearOf, typename IsArchived>
LocalCountTable countLocal(const QList<MailMessageRecord>& messages, const IsLocal& isLocal, const YearOf& yearOf,
                           const IsArchived& isArchived)
{
    LocalCountTable table;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessageRecord& record = messages.at(i);
        if (!isLocal(i, record))
            continue;
        // An empty account is its own key here, as the list's account filter reads it.
        const QString account = record.accountIdentifier
            ? *record.accountIdentifier
            : QString::fromLatin1(ArchiveCandidates::unclassifiedAccountKey);
        // Indexing creates a missing account or year with zeros, so a cell exists only where a
        // local message was found, and archived can't exceed local. Three local messages of 2020,
        // one of them archived, give 3 and 1.
        LocalCounts& cell = table[account][yearOf(i, record)];
        ++cell.local;
        if (isArchived(i, record))
            ++cell.archived;
    }
    return table;
}

} // namespace

namespace LocalCountTables {

LocalCountTable countedByID(const QList<MailMessageRecord>& messages, const QSet<QString>& localIDs,
                            const QHash<QString, int>& years, const QSet<QString>& archivedIDs)
{
    // With no local ids no message could be counted, so the walk over the list is spared.
    if (localIDs.isEmpty())
        return {};
    return countLocal(
        messages, [&](qsizetype, const MailMessageRecord& record) { return localIDs.contains(record.id); },
        [&](qsizetype, const MailMessageRecord& record) { return years.value(record.id, noYear); },
        [&](qsizetype, const MailMessageRecord& record) { return archivedIDs.contains(record.id); });
}

// The three vectors run parallel to the messages and must be at least as long, since indexing them
// checks no bounds.
LocalCountTable countedByPosition(const QList<MailMessageRecord>& messages, const std::vector<char>& localAt,
                                  const std::vector<int>& yearAt, const std::vector<char>& archivedAt)
{
    return countLocal(
        messages, [&](qsizetype i, const MailMessageRecord&) { return localAt[size_t(i)] != 0; },
        [&](qsizetype i, const MailMessageRecord&) { return yearAt[size_t(i)]; },
        [&](qsizetype i, const MailMessageRecord&) { return archivedAt[size_t(i)] != 0; });
}

} // namespace LocalCountTables
