#include "state/scan/RestoredScan.h"

#include "platform/Tasks.h"
#include "state/ScanStatistics.h"
#include "state/ScannedList.h"

#include <utility>
#include <vector>

namespace RestoredScan {

Figures workOut(const QList<MailMessageRecord>& messages, Inputs inputs)
{
    Figures figures;
    const bool localNamed = inputs.cachedLocalIDs.has_value();
    QSet<QString> cachedIDs;
    // Passes that need only the list, side by side. The years are needed
    // first only for a year limit; without one they are worked out with the
    // figures below.
    const bool yearsFirst = localNamed && inputs.maximumYear.has_value();
    Tasks::parallelFor(Tasks::userPool(), 4, [&](qsizetype step) {
        if (step == 0) {
            if (localNamed) {
                cachedIDs = QSet<QString>(inputs.cachedLocalIDs->cbegin(), inputs.cachedLocalIDs->cend());
                inputs.cachedLocalIDs.reset();
            }
        } else if (step == 1) {
            if (yearsFirst)
                figures.years = ScanStatistics::messageYears(messages);
        } else if (step == 2) {
            figures.positionsByID = ScannedList::positionsOf(messages);
        } else if (inputs.matchArchived) {
            figures.archivedMessageIDs = inputs.matchArchived(messages);
        }
    });
    if (!localNamed)
        return figures;

    // Which messages are on this Mac: looked up in pieces side by side (the
    // set is only read).
    const qsizetype count = messages.size();
    std::vector<char> local(size_t(count), 0);
    constexpr qsizetype perPiece = 8192;
    Tasks::parallelFor(Tasks::userPool(), (count + perPiece - 1) / perPiece, [&](qsizetype piece) {
        const qsizetype end = std::min(count, (piece + 1) * perPiece);
        for (qsizetype at = piece * perPiece; at < end; ++at)
            local[size_t(at)] = cachedIDs.contains(messages.at(at).id) ? 1 : 0;
    });
    // The file's copies of the ids are freed off the way.
    Tasks::releaseOnPool(std::move(cachedIDs));
    ScanStatistics::Refs candidates;
    qsizetype localCount = 0;
    for (qsizetype at = 0; at < count; ++at) {
        if (!local[size_t(at)])
            continue;
        ++localCount;
        const MailMessageRecord& record = messages.at(at);
        if (ScanStatistics::isLocalCandidate(record, figures.archivedMessageIDs, inputs.minimumSize, inputs.maximumYear,
                                             figures.years))
            candidates.push_back(&record);
    }

    // The set of local ids (holding the records' own id texts, not the
    // file's copies), the two tables of figures and the years.
    QSet<QString> localIDs;
    QList<YearStat> yearStats;
    QList<AccountYearStatGroup> accountStats;
    Tasks::parallelFor(Tasks::userPool(), 4, [&](qsizetype step) {
        if (step == 0) {
            localIDs.reserve(localCount);
            for (qsizetype at = 0; at < count; ++at)
                if (local[size_t(at)])
                    localIDs.insert(messages.at(at).id);
        } else if (step == 1) {
            yearStats = ScanStatistics::yearStats(candidates);
        } else if (step == 2) {
            accountStats = ScanStatistics::accountYearStats(candidates, inputs.accounts);
        } else if (!yearsFirst) {
            figures.years = ScanStatistics::messageYears(messages);
        }
    });
    figures.localIDs = std::move(localIDs);
    figures.localYearStats = std::move(yearStats);
    figures.localAccountYearStats = std::move(accountStats);
    return figures;
}

} // namespace RestoredScan
