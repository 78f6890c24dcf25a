/*
 * Builds the immutable snapshots that readers hold by pointer: a message list and, separately,
 * what is known of that list's local files. Published snapshots take their version from one
 * counter per kind, and an availability also carries its list's version, by which
 * LocalAvailability::isOf pairs the two. Facts about a list wait until first asked for.
 */
#include "state/ScannedList.h"

#include "state/SharedSnapshot.h"

#include <atomic>

QHash<QString, qsizetype> ScannedList::positionsOf(const QList<MailMessageRecord>& messages)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        positions.insert(messages.at(i).id, i);
    return positions;
}

const ScanStatistics::ListFacts& ScannedList::facts() const
{
    // Writable in a const method because only the pointer is const; if the computation throws, the
    // next caller retries.
    std::call_once(m_facts->once, [this] {
        m_facts->facts = ScanStatistics::listFacts(messages, ScanStatistics::localYears(messages));
    });
    return m_facts->facts;
}

namespace ScannedLists {

SharedScannedList make(QList<MailMessageRecord> messages, QHash<QString, qsizetype> positionsByID)
{
    // Pre-increment makes the first list 1, leaving 0 to empty().
    static std::atomic<quint64> lastVersion {0};
    return SharedSnapshots::share(ScannedList {std::move(messages), std::move(positionsByID), ++lastVersion});
}

SharedScannedList make(QList<MailMessageRecord> messages)
{
    // Must run before messages is moved from, so not inside the call below.
    QHash<QString, qsizetype> positions = ScannedList::positionsOf(messages);
    return make(std::move(messages), std::move(positions));
}

const SharedScannedList& empty()
{
    static const SharedScannedList none = std::make_shared<const ScannedList>();
    return none;
}

namespace {
std::atomic<quint64> lastAvailabilityVersion {0};
} // namespace

SharedAvailability availability(quint64 listVersion, QSet<QString> localIDs, QHash<QString, int> years)
{
    // Without vectors, positionsOf(list) is false for a non-empty list.
    return availability(listVersion, std::move(localIDs), std::move(years), {}, {});
}

SharedAvailability availability(quint64 listVersion, QSet<QString> localIDs, QHash<QString, int> years,
                                std::vector<char> localAt, std::vector<int> yearAt)
{
    return SharedSnapshots::share(LocalAvailability {std::move(localIDs), std::move(years), listVersion,
                                                     ++lastAvailabilityVersion, std::move(localAt), std::move(yearAt)});
}

const SharedAvailability& unknownAvailability()
{
    // Version 0 keeps isOf false even for empty(), whose version equals this listVersion.
    static const SharedAvailability none = std::make_shared<const LocalAvailability>();
    return none;
}

} // namespace ScannedLists
