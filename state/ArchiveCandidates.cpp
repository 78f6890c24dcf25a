/*
 * Decides which messages are archive candidates, and works out counts and selections from that.
 * Both forms of isCandidate feed passesCandidateRules, one looking up availability and year in
 * tables, the other taking them as given; candidates and candidateIDs use the table form.
 * countCandidates applies the same rules in a loop of its own, because it finds the archived ids,
 * years and availability itself. A change to a rule therefore has to be made in both places, or
 * the count and the list disagree.
 */
#include "state/ArchiveCandidates.h"

#include "records/ArchiveKeys.h"
#include "records/MessageYear.h"

#include <algorithm>

namespace ArchiveCandidates {

// An empty identifier counts as a missing one, so a filter on the unclassified key takes both
// kinds.
QString accountKey(const MailMessageRecord& message)
{
    if (message.accountIdentifier && !message.accountIdentifier->isEmpty())
        return *message.accountIdentifier;
    return QString::fromLatin1(unclassifiedAccountKey);
}

bool matchesAccountFilter(const MailMessageRecord& message, const QSet<QString>& filter)
{
    return filter.isEmpty() || filter.contains(accountKey(message));
}

QList<MailMessageRecord> candidates(const QList<MailMessageRecord>& messages, const QSet<QString>& locallyAvailable,
                                    const QSet<QString>& archivedMessageIDs, const QHash<QString, int>& yearByID,
                                    const Filters& filters)
{
    // Growing the list step by step moves every record already in it again
    // and again, which doubles the time of a large scan; room for all of them
    // is taken at once and given back when few are left.
    QList<MailMessageRecord> result;
    result.reserve(messages.size());
    for (const MailMessageRecord& message : messages) {
        if (isCandidate(message, locallyAvailable, archivedMessageIDs, yearByID, filters))
            result << message;
    }
    // With a capacity of 1000, a result of 400 records gives its spare room back, while one of 600
    // keeps it and avoids another move.
    if (result.size() < result.capacity() / 2)
        result.squeeze();
    return result;
}

QSet<QString> candidateIDs(const Inputs& inputs)
{
    QSet<QString> ids;
    for (const MailMessageRecord& message : inputs.messages)
        if (isCandidate(message, inputs.locallyAvailable, inputs.archivedMessageIDs, inputs.yearByID, inputs.filters))
            ids.insert(message.id);
    return ids;
}

namespace {

// `isLocal()` and `yearOf()` (the message's year, or none) are asked only
// when the rules before them pass.
template <typename IsLocal, typename YearOf>
bool passesCandidateRules(const MailMessageRecord& message, const IsLocal& isLocal, const YearOf& yearOf,
                          const QSet<QString>& archivedMessageIDs, const Filters& filters)
{
    if (message.messageSize < filters.minimumSize || !isLocal() || archivedMessageIDs.contains(message.id))
        return false;
    if (!matchesAccountFilter(message, filters.accounts))
        return false;
    // Without a year limit the year is never asked for, so messages that have none can still be
    // candidates.
    if (!filters.maximumYear && filters.years.isEmpty())
        return true;
    const std::optional<int> year = yearOf();
    // A message without a year fails either year rule, and both must pass. With a maximum of 2020
    // and the years 2019 and 2021 selected, 2021 fails here, 2020 fails the next test and 2019
    // passes.
    if (filters.maximumYear && (!year || *year > *filters.maximumYear))
        return false;
    if (!filters.years.isEmpty() && (!year || !filters.years.contains(*year)))
        return false;
    return true;
}

} // namespace

// An id missing from yearByID means no year, which excludes the message only while a year rule is
// set.
bool isCandidate(const MailMessageRecord& message, const QSet<QString>& locallyAvailable,
                 const QSet<QString>& archivedMessageIDs, const QHash<QString, int>& yearByID, const Filters& filters)
{
    return passesCandidateRules(
        message, [&] { return locallyAvailable.contains(message.id); },
        [&]() -> std::optional<int> {
            const auto year = yearByID.constFind(message.id);
            return year == yearByID.cend() ? std::nullopt : std::optional<int>(*year);
        },
        archivedMessageIDs, filters);
}

bool isCandidate(const MailMessageRecord& message, bool locallyAvailable, std::optional<int> year,
                 const QSet<QString>& archivedMessageIDs, const Filters& filters)
{
    return passesCandidateRules(
        message, [locallyAvailable] { return locallyAvailable; }, [year] { return year; }, archivedMessageIDs, filters);
}

Tasks::Stoppable<int> countCandidates(const QList<MailMessageRecord>& messages,
                                      const std::optional<QSet<QString>>& locallyAvailable,
                                      const QList<ArchivedEntry>& archivedEntries, const Filters& filters,
                                      const Tasks::Control& control)
{
    // Messages sharing a content key compete for its records: decided for
    // the whole scan at once, as the message list decides them.
    const QSet<QString> archived = ArchiveKeys::ArchivedMessages(archivedEntries).archivedMessageIDs(messages);
    const MessageYear::Reader messageYears;
    const bool byYear = filters.maximumYear || !filters.years.isEmpty();
    int count = 0;
    for (const MailMessageRecord& message : messages) {
        // Asked before each message, so a stop gives up the partial count instead of returning it
        // as a result. The archived ids above are worked out before the first check.
        if (control.stopRequested())
            return Tasks::Stoppable<int>::stopped();
        if (message.messageSize < filters.minimumSize)
            continue;
        // A set that is given but empty makes no message local; only a missing set leads to asking
        // each message. The size test comes first and spares small messages that question.
        const bool local = locallyAvailable ? locallyAvailable->contains(message.id) : message.isLocallyAvailable();
        if (!local)
            continue;
        if (archived.contains(message.id))
            continue;
        if (!matchesAccountFilter(message, filters.accounts))
            continue;
        if (!byYear) {
            ++count;
            continue;
        }
        // MessageYear::none is an ordinary int here, so both year tests check for it explicitly
        // before they use the value as a year.
        const int year = messageYears.of(message.date);
        if (filters.maximumYear && (year == MessageYear::none || year > *filters.maximumYear))
            continue;
        if (!filters.years.isEmpty() && (year == MessageYear::none || !filters.years.contains(year)))
            continue;
        ++count;
    }
    return count;
}

QSet<QString> rangeSelection(const QStringList& candidateIDs, const QSet<QString>& selection, const QString& anchor,
                             const QString& target)
{
    QSet<QString> result = selection;
    const qsizetype from = candidateIDs.indexOf(anchor);
    const qsizetype to = candidateIDs.indexOf(target);
    // An anchor that is no longer in the list, for instance after a filter change, has no position
    // to count from. The target is then added even if it is not a candidate itself.
    if (from < 0 || to < 0) {
        result.insert(target);
        return result;
    }
    // The smaller index starts the loop, so the direction of the gesture does not matter: in a, b,
    // c, d, going from d to b adds b, c and d.
    for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i)
        result.insert(candidateIDs.at(i));
    return result;
}

} // namespace ArchiveCandidates
