#pragma once

#include "platform/Stoppable.h"
#include "records/CorvaneModels.h"
#include "state/ScannedList.h"
#include "state/join/ArchivedJoin.h"
#include "state/scan/LocalCountTables.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The plain values the stores of the scan side hand one another. Which store
// hands what to whom is wired in ScanStore.cpp, in one place: a store knows
// these values and its own inputs, never another store.

// A number of messages and their bytes.
struct ScanTotals {
    int count = 0;
    qint64 bytes = 0;
    bool operator==(const ScanTotals&) const = default;
};

// Of the local messages in a scope: how many there are, how many of them are
// archived; and of the mail that is not on this machine in full, two groups
// that never overlap: the messages never downloaded (only on the server), and
// those downloaded only in part (their attachments still on the server). The
// scan lists neither group.
struct DeletionSafety {
    int local = 0;
    int archived = 0;
    int serverOnly = 0;
    int partial = 0;
    bool operator==(const DeletionSafety&) const = default;
};

// By account prefix and year, the messages the mail client holds but not in
// full on this machine (`undownloaded`), and of those the ones it downloaded
// in part (`partial`, never more than `undownloaded` of the same account and
// year): the counts the deletion-safety banner and the overview both judge
// by. The rest of `undownloaded` lie only on the server.
struct UndownloadedMail {
    QHash<QString, QHash<int, qint64>> undownloaded;
    QHash<QString, QHash<int, qint64>> partial;
    bool operator==(const UndownloadedMail&) const = default;

    // The mail index's counts; where the index gave none at all (it could not
    // be read, and the scan walked the folders), the messages downloaded in
    // part that the walk counted. The index's are never added to the walk's:
    // the walk also counts trash and dates by the header, so the two differ.
    static UndownloadedMail of(const QHash<QString, QHash<int, qint64>>& indexUndownloaded,
                               const QHash<QString, QHash<int, qint64>>& indexPartial,
                               const QList<PartialMessageCount>& walked);
};

// What a reading of the mail index found that a scan of `accounts` lists
// and the list of `listVersion` does not hold: per year, messages of theirs
// in every mailbox the scan reads (trash and junk included) with a whole
// message file here. None where the index could not be counted.
struct UnlistedLocalMail {
    QStringList accounts;
    quint64 listVersion = 0;
    std::optional<QHash<int, qint64>> byYear;
};

// A new list of scanned messages, made by a scan (or put in by hand) or read
// back from the scan cache, and what came with it from where it was made.
// The list store publishes it once, and whoever works from the list takes it
// from there: everything worked out from the list before it no longer holds.
struct ScannedListHandOff {
    SharedScannedList list = ScannedLists::empty();
    // Which of its messages the library archives, matched where the list was
    // made (against the library of match->libraryVersion).
    std::optional<ArchivedJoin::ListMatch> match;
    // Its local ids and years, when they came with it (the scan cache held
    // them); else nothing is known of its files yet.
    SharedAvailability availability = ScannedLists::unknownAvailability();
    // The last list of a finished scan: the ids of its messages whose files
    // the scan found as it read them. Its availability pass, which follows
    // once the scan ends, takes them instead of testing every file again.
    std::optional<QSet<QString>> scanTestedLocalIDs;
    // Read back from the scan cache rather than scanned: with the local
    // figures the file held, or those worked out from its local ids.
    struct Restored {
        std::optional<QList<YearStat>> localYearStats;
        std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
    };
    std::optional<Restored> restored;

    bool localIDsKnown() const { return availability->isOf(*list); }
};

// What an availability pass worked out beside the local ids: the figures of
// the statistics and of deletion safety, handed over as the pass is applied.
struct AvailabilityPassFigures {
    QList<YearStat> localYearStats;
    QList<AccountYearStatGroup> localAccountYearStats;
    QList<AccountYearStatGroup> mailAccountYearStats;
    // Per account key (as in the statistics), every year the scan listed a
    // message of: junk and trash included, MessageYear::none for undated mail.
    QHash<QString, QSet<int>> scannedAccountYears;
    QList<AccountYearStatGroup> unbackedAccountYearStats;
    QList<SpaceAccountUsage> spaceUsage;
    ScanTotals localSummary;
    LocalCountTable localCounts;
    // The version of the join's answer the counts were worked out with.
    quint64 archivedVersion = 0;
};

// The first message the scan-results list would show, worked out on a pool
// from a copy of the list's filters and order: what a preview can be read for
// before the list itself is shown.
using FirstListedSearch
    = std::function<Tasks::Stoppable<std::optional<MailMessageRecord>>(const Tasks::Control& control)>;
