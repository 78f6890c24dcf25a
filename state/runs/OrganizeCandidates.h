#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "platform/Stoppable.h"
#include "state/ArchiveCandidates.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The candidate tree of the archiving page (account, year, mailbox folder) and the
// user's ticks in it. Plain values and functions with no widget, so the tree
// can be built on a pool thread and the rules tested as tables.

// One folder of one year of one account.
struct OrganizeFolderRow {
    QString key;        // accountKey "#" year "#" mailbox
    QString accountKey;
    QString mailbox;    // as the scan stored it, not its display name
    int year = 0;       // 0 for messages without a date
    int count = 0;
    qint64 bytes = 0;
    QSet<QString> messageIDs;
};

// One year of one account.
struct OrganizeYearGroup {
    QString key;        // accountKey "#" year
    QString accountKey;
    int year = 0;
    int count = 0;
    qint64 bytes = 0;
    QList<OrganizeFolderRow> folders;

    // The year's messages are its folders' (each in exactly one): kept only
    // there, since a second set of every candidate cost as much as the first.
    QSet<QString> messageIDs() const;
    bool holdsAnyOf(const QSet<QString>& ids) const;
};

// One account of the tree.
struct OrganizeAccountYearSection {
    using YearGroup = OrganizeYearGroup;
    using FolderRow = OrganizeFolderRow;

    QString key;
    QString title;
    int count = 0;
    qint64 bytes = 0;
    QList<OrganizeYearGroup> years;
};

using OrganizeTree = QList<OrganizeAccountYearSection>;

namespace OrganizeCandidates {

struct AccountScope {
    QString key;
    QString title;
    bool operator==(const AccountScope&) const = default;
};

inline constexpr const char* unclassifiedKey = "legacy-unclassified";

// The account a scanned message is filed under: the available account whose
// urlPrefix is its accountIdentifier, else "name:" + its trimmed lower-cased
// account name, else "legacy-unclassified" ("未归类邮件").
AccountScope mailMessageAccountScope(const MailMessageRecord& message,
                                     const QList<MailDataScanner::MailAccount>& accounts);

// The tree of the candidates, every level in its order. Runs on any thread.
Tasks::Stoppable<OrganizeTree> computeOrganizeYearSections(const QList<MailMessageRecord>& candidates,
                                                           const QList<MailDataScanner::MailAccount>& accounts,
                                                           const Tasks::Control& control = {});
// The tree of the candidates at `positions` (ascending) of `list`, without
// copying a message: how the runs side groups the candidates it published.
// A position outside the list is skipped.
Tasks::Stoppable<OrganizeTree> computeOrganizeYearSectionsAt(const QList<MailMessageRecord>& list,
                                                             const QList<qsizetype>& positions,
                                                             const QList<MailDataScanner::MailAccount>& accounts,
                                                             const Tasks::Control& control = {});
// The tree of the candidates picked from the candidates' inputs, without
// copying a message.
Tasks::Stoppable<OrganizeTree> computeOrganizeYearSectionsFromInputs(const ArchiveCandidates::Inputs& inputs,
                                                                     const QList<MailDataScanner::MailAccount>& accounts,
                                                                     const Tasks::Control& control = {});

// The orders of the levels (stable sorts; ties in every compared field have no
// defined order).
bool sectionPrecedes(const OrganizeAccountYearSection& a, const OrganizeAccountYearSection& b);
bool yearPrecedes(const OrganizeYearGroup& a, const OrganizeYearGroup& b);
bool folderPrecedes(const OrganizeFolderRow& a, const OrganizeFolderRow& b);

QString yearKey(const QString& accountKey, int year);
QString folderKey(const QString& accountKey, int year, const QString& mailbox);

// What the cached tree depends on; the tree is built again when the text moves.
struct SignatureInputs {
    int archiveCandidateCount = 0;
    // The local availability the candidates were worked out with (a new pass, new figures).
    quint64 availabilityVersion = 0;
    QSet<QString> filterAccountPrefixes;
    QSet<int> archiveFilterYears;
    TransferSizePreset transferMinimumSize = TransferSizePreset::any;
    std::optional<int> transferMaxYear;
    qsizetype archivedEntryCount = 0;
};
// Seven parts joined by "|": count, revision, sorted prefixes, sorted years,
// minimum size in bytes, newest year or -1, archived entries.
QString organizeYearSectionsSignature(const SignatureInputs& inputs);

// ---------------------------------------------------------------------------
// Selection

struct OrganizeSelectionSummary {
    int count = 0;
    qint64 bytes = 0;
    void add(int c, qint64 b)
    {
        count += c;
        bytes += b;
    }
    bool isEmpty() const { return count == 0; }
    bool operator==(const OrganizeSelectionSummary&) const = default;
};

struct Selection {
    QSet<QString> yearKeys;
    QSet<QString> folderKeys;
    bool operator==(const Selection&) const = default;
};

struct YearSelectionState {
    bool selected = false;
    bool partial = false;
    bool operator==(const YearSelectionState&) const = default;
};

bool allOrganizeYearsSelected(const OrganizeTree& tree, const Selection& selection);
void toggleSelectAllOrganize(const OrganizeTree& tree, Selection& selection);
YearSelectionState organizeYearSelectionState(const OrganizeYearGroup& year, const Selection& selection);
void toggleOrganizeYearSelection(const OrganizeYearGroup& year, Selection& selection);
void toggleOrganizeFolderSelection(const OrganizeFolderRow& folder, Selection& selection);
// Toggling a whole account: every year of it selected, or none when all are.
void toggleOrganizeAccountSelection(const OrganizeAccountYearSection& section, Selection& selection);
bool organizeAccountSelected(const OrganizeAccountYearSection& section, const Selection& selection);
bool organizeAccountPartlySelected(const OrganizeAccountYearSection& section, const Selection& selection);

// The ids of the ticked messages of the current tree.
QSet<QString> organizeSelectedMessageIDs(const OrganizeTree& tree, const Selection& selection);
// Count and size of exactly those messages: a folder ticked on its own inside a
// ticked year is not added again.
OrganizeSelectionSummary organizeSelectionSummary(const OrganizeTree& tree, const Selection& selection);
// After a run over `ids`: every tick of the tree (a year's or a folder's) that
// stood for one of those messages is let go, so nothing archived stays ticked
// and a year that comes back later is not ticked again by itself. Ticks made
// for other messages stay. True when a tick was let go.
bool clearTicksOfMessages(const OrganizeTree& tree, Selection& selection, const QSet<QString>& ids);

} // namespace OrganizeCandidates
