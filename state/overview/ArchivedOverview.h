#pragma once

#include "records/CorvaneModels.h"
#include "records/MailAccount.h"
#include "state/ArchiveAccountScope.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace Tasks {
struct Control;
}

// The archived overview: every archived message grouped by account, year and
// mail folder, whether each folder and year may be cleaned out of the mail
// client, and what a clean-up would free. Plain values and pure functions,
// safe on any thread; the overview store runs them on the utility pool.
namespace ArchivedOverview {

// The scope under which the overview shows a record: the owner account of a
// local archive folder first (never joined into a merged group), else the
// scope with the user's merge rules applied.
ArchiveScope scope(const ArchivedEmailRecord& record, const QList<MailDataScanner::MailAccount>& accounts,
                   const QHash<QString, QString>& mergeRules);

// The entries of one folder, in their order: positions in the list they were
// grouped from, which they hold on to. Copying every entry of a large library
// into its folder was most of the grouping's work, done again at each load.
class FolderEntries {
public:
    FolderEntries() = default;
    FolderEntries(std::shared_ptr<const QList<ArchivedEntry>> all, std::vector<qsizetype> positions)
        : m_all(std::move(all))
        , m_positions(std::move(positions))
    {
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ArchivedEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const ArchivedEntry*;
        using reference = const ArchivedEntry&;

        const_iterator() = default;
        const_iterator(const QList<ArchivedEntry>* all, std::vector<qsizetype>::const_iterator at)
            : m_all(all)
            , m_at(at)
        {
        }
        reference operator*() const { return (*m_all)[*m_at]; }
        pointer operator->() const { return &(*m_all)[*m_at]; }
        const_iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

    private:
        const QList<ArchivedEntry>* m_all = nullptr;
        std::vector<qsizetype>::const_iterator m_at;
    };

    qsizetype size() const { return qsizetype(m_positions.size()); }
    bool isEmpty() const { return m_positions.empty(); }
    const ArchivedEntry& at(qsizetype i) const { return (*m_all)[m_positions[size_t(i)]]; }
    const ArchivedEntry& first() const { return at(0); }
    const_iterator begin() const { return {m_all.get(), m_positions.cbegin()}; }
    const_iterator end() const { return {m_all.get(), m_positions.cend()}; }

private:
    std::shared_ptr<const QList<ArchivedEntry>> m_all;
    std::vector<qsizetype> m_positions;
};

struct FolderRow {
    QString accountPrefix; // the records' accountIdentifier, or the group key when they have none
    QString mailbox;       // as stored, not the display name
    int year = 0;
    qint64 count = 0;
    qint64 bytes = 0;
    FolderEntries entries; // newest first

    // accountPrefix "#" mailbox "#" year: the key of every per-folder figure.
    QString id() const;
};

struct YearGroup {
    QString key; // group key "#" year
    QString accountPrefix; // that of the largest folder
    int year = 0;
    qint64 count = 0;
    qint64 bytes = 0;
    QList<FolderRow> folders;
};

struct Group {
    QString key;
    QString title;
    qint64 count = 0;
    qint64 bytes = 0;
    QList<YearGroup> years;
};

// Groups in bytes descending (ties by key, so the display does not move
// between runs), years descending with 0 last, folders by bytes descending
// then display name. Empty when stopped.
// The folders point into `entries`, which they keep alive.
QList<Group> buildGroups(std::shared_ptr<const QList<ArchivedEntry>> entries,
                         const QList<MailDataScanner::MailAccount>& accounts, const QHash<QString, QString>& mergeRules,
                         const Tasks::Control* control = nullptr);
// The same over a list of the caller's (shared, not copied).
QList<Group> buildGroups(const QList<ArchivedEntry>& entries, const QList<MailDataScanner::MailAccount>& accounts,
                         const QHash<QString, QString>& mergeRules, const Tasks::Control* control = nullptr);

// ---------------------------------------------------------------------------
// Statuses and statistics

// undated: originals of mail without a date, which no smart mailbox that
// selects by date reaches.
enum class RowStatus {
    checking,
    unavailable,
    cleanable,
    incomplete,
    serverUnbacked,
    pendingReview,
    completed,
    undated
};

QString title(RowStatus status);
// The title a row's chip shows, with the mail of its account and year that
// is not on this machine in full: a row held by mail downloaded in part, and
// none only on the server, reads "只下载了一部分" rather than "只在服务器上".
QString title(RowStatus status, qint64 serverOnly, qint64 partial);
// The symbol name the kit maps to an icon.
QString symbol(RowStatus status);
// "secondary", "orange", "green" or "red": the kit's tone names.
QString tone(RowStatus status);

struct PresenceCounts {
    qint64 present = 0;
    qint64 missing = 0;
    qint64 unknown = 0;

    void add(const PresenceCounts& other);
    bool operator==(const PresenceCounts&) const = default;
};

struct Totals {
    qint64 count = 0;
    qint64 bytes = 0;
    bool operator==(const Totals&) const = default;
};

// What the statuses are judged from, copied from the application state.
struct StatusInputs {
    QHash<QString, ArchivedOriginalPresenceStatus> presenceByEntryID;
    // Per account prefix: year statistics of every scanned message, and of
    // the scanned messages that are not archived yet.
    QList<AccountYearStatGroup> mailAccountYearStats;
    QList<AccountYearStatGroup> unbackedAccountYearStats;
    // Per account prefix and year: messages the mail client indexes but
    // never downloaded in full (only on the server, or in part).
    QHash<QString, QHash<int, qint64>> undownloadedYearCountsByAccount;
    // Per account prefix: every year the scan listed mail of, junk, trash and
    // undated mail (MessageYear::none) included.
    QHash<QString, QSet<int>> scannedAccountYears;
    // Per account prefix and year: of the undownloaded messages, those the
    // mail client downloaded in part (their attachments still on the server).
    QHash<QString, QHash<int, qint64>> partialYearCountsByAccount;
};

// The prefix under which a folder's account is counted in the statistics: a
// folder of records without an account carries its group key (a
// "mail-account:", "usergroup:" or unclassified key, or an empty
// identifier), and those messages are counted as unclassified.
QString statisticsPrefix(const QString& accountPrefix);

// Year to count from a statistics list; the first entry of a year wins.
std::optional<QHash<int, qint64>> yearMap(const QList<AccountYearStatGroup>& stats, const QString& accountPrefix);

// Messages of an account prefix and year that the mail client never downloaded
// in full.
qint64 indexedOnlyCount(const StatusInputs& inputs, const QString& accountPrefix, int year);
// Of those, the ones it downloaded in part.
qint64 partialCount(const StatusInputs& inputs, const QString& accountPrefix, int year);

PresenceCounts presenceCounts(const FolderRow& folder, const QHash<QString, ArchivedOriginalPresenceStatus>& presence);

// The stored status of one folder. A folder of undated mail whose originals
// are still in the mail client is undated: no clean-up by date reaches it.
// A folder whose originals are still in the mail client is cleanable only
// when the scan saw its account and year (in any mailbox, junk included),
// every scanned message of them is archived, and the mail client holds none
// of them only on the server; whatever is not known is pending review.
RowStatus folderStatus(const FolderRow& folder, const PresenceCounts& counts, const StatusInputs& inputs);

// Whether folderStatus could judge the folder at all: false for a folder with
// originals in the mail client whose account and year the scan listed no
// mail of.
bool statisticsKnown(const FolderRow& folder, const PresenceCounts& counts, const StatusInputs& inputs);

// A year whose folders are all known, none incomplete or server-only, and at
// least one cleanable. A folder without a status counts as checking; a
// folder in `unjudged` (statisticsKnown false) keeps the year back.
bool yearIsCleanable(const YearGroup& year, const QHash<QString, RowStatus>& folderStatus,
                     const QSet<QString>& unjudged = {});

// What keeps a year whose originals are still in the mail client from being
// cleaned, each reason with the number of messages behind it. Deleting a
// year in the mail client takes every message of the account and dates, so
// each of these would be lost or deleted unconfirmed.
struct YearHold {
    qint64 serverOnly = 0; // indexed by the mail client, never downloaded to this machine
    qint64 partial = 0; // downloaded in part: the attachments are still on the server
    qint64 unarchived = 0; // on this machine, not archived
    qint64 copiesGone = 0; // archived, but no copy of them is there now
    qint64 unscanned = 0; // in an account or year the scan did not count
    qint64 unconfirmed = 0; // archived, not yet matched with the mail client
    qint64 undated = 0; // without a date: no smart mailbox that selects by date reaches them

    bool isEmpty() const { return *this == YearHold {}; }
    void add(const YearHold& other);
    bool operator==(const YearHold&) const = default;
};

// "150 封只在服务器上，Mail 还没有下载；12 封还没有归档": every reason with its
// count; empty when nothing holds.
QString holdReason(const YearHold& hold);
// What the user can do about each reason, so that the year (or, for the sum
// of several years' holds, those years) becomes cleanable; for undated mail,
// that no clean-up by date reaches it. Without the mail client on this
// machine (`onMac` false: the store is a copy of a Mac's) the mail is
// downloaded on the Mac and the store copied here again.
QString holdWayOut(const YearHold& hold, bool severalYears = false, bool onMac = true);

// What the overview shows, computed in one pass off the GUI thread.
struct Figures {
    QHash<QString, RowStatus> folderStatus;
    QSet<QString> unjudgedFolders;
    QHash<QString, PresenceCounts> folderPresence; // by folder id
    QHash<QString, PresenceCounts> yearPresence;   // by year key
    QHash<QString, Totals> groupFreeable;          // by group key
    QHash<QString, QList<int>> cleanableYears;     // by group key, ascending, no 0
    // By year key: why a year that is not cleanable is held back; only years
    // where something holds it.
    QHash<QString, YearHold> yearHolds;
    Totals freeable;
    Totals removed;
    // Mail of the shown accounts and years not on this machine in full, and
    // of it the messages downloaded in part (the rest lie only on the server).
    qint64 undownloaded = 0;
    qint64 partial = 0;
    PresenceCounts presence; // of every entry shown
};

// Whether an archived entry's copy is there now; none counts every copy.
using CopyCheck = std::function<bool(const ArchivedEntry&)>;

// A folder whose originals are in the mail client is cleanable only when
// every one of them has a copy that is there now (in any location): a copy
// whose file or folder is gone archives nothing.
Figures computeFigures(const QList<Group>& groups, const StatusInputs& inputs, const Tasks::Control* control = nullptr,
                       const CopyCheck& copyExists = {});

// The copy check against the disk, for one computation: each folder of
// copies is listed once. A relative path that leaves its root is no copy.
CopyCheck copiesOnDisk();

// The status a folder shows: checking until the scan's figures are ready and
// while a presence check runs, unavailable without any presence result.
struct Gates {
    bool ready = false;            // scan data, candidate count and safety statistics are ready
    bool presenceChecking = false;
    bool presenceUnavailable = false;
};
RowStatus shownStatus(const std::optional<RowStatus>& stored, const Gates& gates);
// The first of checking, unavailable, serverUnbacked, incomplete, undated,
// cleanable, pendingReview, completed among the shown statuses of its folders.
RowStatus shownYearStatus(const YearGroup& year, const QHash<QString, RowStatus>& folderStatus, const Gates& gates);

// The overview's headline: the space a clean-up frees, and a note that says
// in plain words what stands behind it (nothing checked yet, nothing
// confirmed, nothing left, or nothing safe yet).
struct Headline {
    QString figure;
    QString note;
    bool confirmed = true; // false: the originals could not be confirmed
};
Headline headline(const Figures& figures, const Gates& gates, bool checkFailed, bool onMac = true);

// A folder's present originals, newest first; none when more than 20.
QList<ArchivedEntry> detailEntries(const FolderRow& folder,
                                   const QHash<QString, ArchivedOriginalPresenceStatus>& presence);

// "3 在 Mail · 2 已删 · …" and its help lines; the mail not on this machine in
// full in its two groups, each under its own name: `indexedOnly` holds every
// one of them, `partial` those downloaded in part.
QString presenceText(const PresenceCounts& counts, qint64 indexedOnly, qint64 partial);
QString presenceHelp(const PresenceCounts& counts, qint64 indexedOnly, qint64 partial);
// The lines of the overview's "其他" about the mail not on this machine in
// full: one for the messages only on the server, one for those downloaded in
// part, each when there are any, with how they can be archived: without the
// mail client on this machine (`onMac` false) by way of the Mac and a new
// copy of its store.
QStringList undownloadedLines(const Figures& figures, bool onMac = true);
// The subtitle of the overview's sidebar row.
QString sidebarSubtitle(qint64 archivedCount);

} // namespace ArchivedOverview
