#pragma once

// The plain value records every subsystem passes around. Kept free of JSON and
// file code so it stays cheap to include; their JSON forms are in
// records/CorvaneModelsJson.h.
//
// File URLs are held as absolute file-system paths (QString); their JSON form is
// a "file://" URL. Dates are QDateTime in UTC. Optional fields are std::optional
// so that "absent" and "empty" stay two different states.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace Platform {
class FolderListings;
}

// Raw-text enumerations share one spelling: toString(e) gives the raw value,
// fromString<E>(raw) the case for an exact, case-sensitive match, and
// allCases<E>() every case in declaration order.
template <typename E>
std::optional<E> fromString(const QString& raw);
template <typename E>
QList<E> allCases();

// ---------------------------------------------------------------------------
// Messages and attachments

struct MailAttachmentRecord {
    QUuid id;
    QString fileName;
    // A short kind label ("PDF 文档", "图片", a content type, "附件", or an
    // upper-cased extension), not a MIME type despite the name.
    QString mimeType;
    std::optional<qint64> estimatedSize;
    std::optional<QString> sourceFileURL;

    // The size through the shared byte-count formatter, or "大小待估算".
    QString displaySize() const;

    bool operator==(const MailAttachmentRecord&) const = default;
};
size_t qHash(const MailAttachmentRecord& record, size_t seed = 0) noexcept;

// What the mail client's index itself holds for a message, kept with its
// record so that the presence check can ask the index for that very row
// instead of for look-alikes: texts exactly as the index stores them, not
// as the scan read them from the file.
struct MailIndexIdentity {
    QString store; // the index these values came from (mailIndexStoreIdentity)
    // The index's own number of the message; none when it keeps 0 or no integer.
    std::optional<qint64> messageID;
    QString sender; // the sender's address
    QString subject; // the reply prefix and the subject
    qint64 date = 0; // seconds since 1970; 0 for an undated message
    qint64 size = 0;

    bool operator==(const MailIndexIdentity&) const = default;
};
size_t qHash(const MailIndexIdentity& identity, size_t seed = 0) noexcept;

// A record's MailIndexIdentity, or none, behind one pointer: a record without
// it (every record of a folder walk or of an older archive) pays one null
// pointer instead of the identity's whole width, and copies of a record (a
// list, its visible rows, a library snapshot) share one immutable identity.
// Used as a std::optional<MailIndexIdentity> is: tested as a flag, read with
// * and ->, set from an identity, an optional one or std::nullopt.
class SharedIndexIdentity {
public:
    SharedIndexIdentity() noexcept = default;
    SharedIndexIdentity(std::nullopt_t) noexcept {}
    SharedIndexIdentity(MailIndexIdentity identity)
        : m_box(new Box {{}, std::move(identity), {}})
    {
    }
    SharedIndexIdentity(std::optional<MailIndexIdentity> identity)
    {
        if (identity)
            m_box = new Box {{}, std::move(*identity), {}};
    }

    // The same identity, holding besides it the rows of the other message
    // files of its record (copies of one message the scan found in several
    // mailboxes and merged into one record), by path: each file was written
    // for a row of its own, which an archived copy of its bytes keeps.
    SharedIndexIdentity withCopies(QHash<QString, MailIndexIdentity> copies) const
    {
        SharedIndexIdentity result;
        if (m_box)
            result.m_box = new Box {{}, m_box->identity, std::move(copies)};
        return result;
    }
    // The rows of the other files of the record (see withCopies); empty
    // without them.
    const QHash<QString, MailIndexIdentity>& copies() const noexcept
    {
        static const QHash<QString, MailIndexIdentity> none;
        return m_box ? m_box->copies : none;
    }

    bool has_value() const noexcept { return m_box; }
    explicit operator bool() const noexcept { return has_value(); }
    const MailIndexIdentity& operator*() const noexcept { return m_box->identity; }
    const MailIndexIdentity* operator->() const noexcept { return &m_box->identity; }
    const MailIndexIdentity& value() const
    {
        if (!m_box)
            throw std::bad_optional_access();
        return m_box->identity;
    }
    void reset() noexcept { m_box.reset(); }

    friend bool operator==(const SharedIndexIdentity& a, const SharedIndexIdentity& b) noexcept
    {
        return a.m_box == b.m_box || (a && b && *a == *b && a.copies() == b.copies());
    }
    friend bool operator==(const SharedIndexIdentity& a, std::nullopt_t) noexcept { return !a; }

private:
    struct Box : QSharedData {
        const MailIndexIdentity identity;
        const QHash<QString, MailIndexIdentity> copies;
    };
    QExplicitlySharedDataPointer<const Box> m_box;
};
static_assert(sizeof(SharedIndexIdentity) == sizeof(void*));
size_t qHash(const SharedIndexIdentity& identity, size_t seed = 0) noexcept;

struct MailMessageRecord {
    QString id; // the path of the message file the record was built from
    QString subject;
    QString sender;
    QString recipients;
    std::optional<QDateTime> date;
    QString mailbox;
    std::optional<QString> accountIdentifier;
    std::optional<QString> accountName;
    std::optional<bool> isImportedMailbox;
    QString fileURL;
    std::optional<QStringList> relatedMessageFileURLs;
    std::optional<QString> messageIdentifier;
    std::optional<QStringList> referencedMessageIdentifiers;
    qint64 messageSize = 0;
    QList<MailAttachmentRecord> attachments;
    QString preview;
    // Only for a record built from an index row.
    SharedIndexIdentity indexIdentity;

    // The row the index kept for one of the record's message files: the
    // record's own for its file, a merged copy's for that copy's file; none
    // for a file whose row the scan did not read.
    SharedIndexIdentity indexIdentityOfFile(const QString& path) const;

    // "yyyy-MM-dd HH:mm" (zh_CN, local time), or "日期未知".
    QString formattedDate() const;
    // The message's year (MessageYear) as "%lld 年", or "未知时间" without one.
    QString ageText() const;
    // fileURL and then the related files, each distinct path once, order kept.
    QStringList allMessageFileURLs() const;
    // Asks the file system on every call; do not call it in a loop on the main thread.
    bool isLocallyAvailable() const;
    // The same, from folder listings kept for many records.
    bool isLocallyAvailable(Platform::FolderListings& listings) const;
    qsizetype duplicateMessageFileCount() const;
    bool hasDuplicateMessageFiles() const;
    bool importedMailbox() const;
    bool hasMailVisibilityHints() const;
    qsizetype attachmentCount() const { return attachments.size(); }

    // Always leaves the field present, also for an empty list.
    MailMessageRecord replacingRelatedMessageFileURLs(const QStringList& urls) const;
    MailMessageRecord replacingPreview(const QString& preview) const;

    bool operator==(const MailMessageRecord&) const = default;
};
size_t qHash(const MailMessageRecord& record, size_t seed = 0) noexcept;
// Every member moves with its bytes (Qt's texts, lists and dates, and
// optionals of them): a list of 300,000 records grows by reallocating its
// block instead of moving each record into new memory.
Q_DECLARE_TYPEINFO(MailMessageRecord, Q_RELOCATABLE_TYPE);

// ---------------------------------------------------------------------------
// Archive records

struct ArchivedEmailRecord {
    QString id; // the stable message key, with "#v<n>" for a content variant
    std::optional<QString> messageIdentifier;
    std::optional<QStringList> referencedMessageIdentifiers;
    QString subject;
    QString sender;
    QString recipients;
    std::optional<QString> ccRecipients;
    std::optional<QDateTime> date;
    QString mailbox;
    std::optional<QString> accountIdentifier;
    std::optional<QString> accountName;
    qint64 sizeBytes = 0;
    QStringList attachmentNames;
    QString emlRelativePath;
    QDateTime archivedAt;
    int sourceCopyCount = 0;
    bool sourceCopiesIdentical = false;
    // The original's index row as it was when the copy was made; none for
    // records made before it was kept, or from mail found without an index.
    SharedIndexIdentity indexIdentity;
    // The digest of the copy's bytes as they were written and read back
    // (CopyDigest::of); empty for copies made before it was kept. What tells
    // two copies of one message apart without reading either again.
    QByteArray copyDigest;

    bool operator==(const ArchivedEmailRecord&) const = default;
};
size_t qHash(const ArchivedEmailRecord& record, size_t seed = 0) noexcept;

struct EmailArchiveIndex {
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<ArchivedEmailRecord> records;

    // A new index with no records, created now. Each call reads the clock anew:
    // two locations first written in one run must not share a createdAt, or the
    // library would take them for copies of one archive.
    static EmailArchiveIndex empty();
};

struct ArchivedEntry {
    ArchivedEmailRecord record;
    QString locationRootPath;

    // The root path, U+0001, the record id: unique across roots.
    QString id() const;
    // The same written over `into`, whose storage is reused: for looking up
    // many entries one after another without a new string each.
    void writeID(QString& into) const;

    bool operator==(const ArchivedEntry&) const = default;
};
size_t qHash(const ArchivedEntry& entry, size_t seed = 0) noexcept;

struct ArchiveLocation {
    enum class Kind { cloud, removable, local };

    QString rootPath;
    QString displayName;
    Kind kind = Kind::local;
    bool isConnected = false;
    int count = 0;

    QString id() const { return rootPath; }
    // The system symbol name the views use as the location's icon.
    QString symbol() const;

    bool operator==(const ArchiveLocation&) const = default;
};
size_t qHash(const ArchiveLocation& location, size_t seed = 0) noexcept;
QString toString(ArchiveLocation::Kind kind);
template <>
std::optional<ArchiveLocation::Kind> fromString<ArchiveLocation::Kind>(const QString& raw);
template <>
QList<ArchiveLocation::Kind> allCases<ArchiveLocation::Kind>();

struct ArchiveLibrarySnapshot {
    QDateTime cachedAt;
    QList<ArchivedEntry> entries;
    QList<ArchiveLocation> locations;
    QStringList archivedBaseIDs;

    // The distinct base ids of the entries (ArchiveKeys::baseID), each once,
    // in first-seen order.
    static QStringList baseIDs(const QList<ArchivedEntry>& entries);
};

// ---------------------------------------------------------------------------
// Scan statistics and caches

// How many messages downloaded only in part a folder walk left out, in one
// account and year.
struct PartialMessageCount {
    // None: the message's folder belongs to no known account.
    std::optional<QString> accountIdentifier;
    int year = 0; // MessageYear::none: the message's date could not be read
    int count = 0;
    bool operator==(const PartialMessageCount&) const = default;
};

// The mail client's index files as a scan found them before reading: the
// modification time (nanoseconds since the epoch) and size of the index and
// of its write-ahead log (both 0 while the log is absent or empty). The files
// are only looked at, never opened: a later stamp that differs means the mail
// client wrote to its index since (a message arrived, was downloaded, moved).
struct MailIndexStamp {
    qint64 indexModified = 0;
    qint64 indexSize = 0;
    qint64 logModified = 0;
    qint64 logSize = 0;
    bool operator==(const MailIndexStamp&) const = default;
};

// How many of the index's messages a scan lists in one year
// (MessageYear::none for the undated ones).
struct IndexedYearCount {
    int year = 0;
    qint64 count = 0;
    bool operator==(const IndexedYearCount&) const = default;
};

// What a scan read of the mail index, kept with its list so that a later
// start can tell what changed since in the accounts it read, and in them
// alone.
struct ScannedIndex {
    // The accounts the scan read, in text order; empty: every account.
    QStringList accountURLPrefixes;
    // The digest of what a scan of those accounts reads of the index, taken
    // as the scan began; none where the index could not be read.
    std::optional<QString> digest;
    // Per year, in year order, the messages of those accounts that a scan
    // lists (in every mailbox it reads, with a whole message file here) and
    // the scan's list does not hold (a file it could not read, one
    // downloaded while it ran), as counted after the scan: more of them
    // later are messages the mail client downloaded (or received) since,
    // which a new scan lists; messages of the list deleted since change
    // nothing here. None until counted, or where the index could not be
    // counted.
    std::optional<QList<IndexedYearCount>> unlistedYears;
    // Counts were kept but do not read whole (a damaged or hand-edited
    // file): what the scan left out is not known, so every message a scan
    // would list now and the list lacks may be one that came since. Written
    // back as such, so a later start knows it too.
    bool unlistedYearsUnread = false;
    bool operator==(const ScannedIndex&) const = default;
};

struct MailScanSummary {
    int scannedMessages = 0;
    int matchedMessages = 0;
    int attachmentMessages = 0;
    int attachments = 0;
    qint64 bytes = 0;
    qint64 attachmentBytes = 0;
    QStringList accountNames;
    std::optional<QDateTime> newestDate;
    std::optional<QDateTime> oldestDate;
    // Messages downloaded only in part that the folder walk left out of the
    // list (their attachments are on the server); the index's scan leaves
    // such messages to the overview and counts none here.
    int partialMessages = 0;
    // The same messages by account and year, ordered by account, then year:
    // a date-based delete in the mail client would take them, and their
    // attachments on the server, with no copy kept.
    QList<PartialMessageCount> partialMessageCounts;
    // The index as the scan began; none without an index (a folder walk) or
    // from a version that kept none.
    std::optional<MailIndexStamp> indexStamp;
    // What the scan read of the index, and how many messages of it a scan
    // lists per year; none without an index (a folder walk), or from a
    // version that kept none.
    std::optional<ScannedIndex> scannedIndex;
    // When the scan finished; the scan cache's own time is that of its last
    // write, which comes later (a preview read, the window closed). None
    // from a version that kept none.
    std::optional<QDateTime> finishedAt;
    // The scan read only the index's main file (a copy taken while the mail
    // client wrote, of which no private copy could be made): what the mail
    // client wrote last may be missing from the list. False for a scan that
    // read it whole, walked the folders, or from a version that kept none.
    bool indexReadInPart = false;
    // The scan walked the mail folders for want of an index: it lists only
    // the messages with attachments. False for a scan that read the index,
    // or from a version that kept none.
    bool walkedFolders = false;

    static const MailScanSummary& empty();
    bool operator==(const MailScanSummary&) const = default;
};

struct YearStat {
    int year = 0; // MessageYear::none for the messages without a year
    int messageCount = 0;
    int withAttachmentCount = 0;
    int attachmentCount = 0;
    qint64 messageBytes = 0;
    qint64 attachmentBytes = 0;

    int id() const { return year; }
    // "%lld 年" with plain digits (no grouping), "未知年份" for none.
    QString displayYear() const;
    bool operator==(const YearStat&) const = default;
};

struct AccountYearStatGroup {
    QString accountPrefix;
    QString accountName;
    QList<YearStat> years;
    int messageCount = 0;
    qint64 messageBytes = 0;

    QString id() const { return accountPrefix; }
    bool operator==(const AccountYearStatGroup&) const = default;
};

struct MailScanCache {
    QDateTime scannedAt;
    MailScanSummary summary;
    QList<MailMessageRecord> messages;
    std::optional<QStringList> locallyAvailableMessageIDs;
    std::optional<QList<YearStat>> localYearStats;
    std::optional<QList<AccountYearStatGroup>> localAccountYearStats;
};

struct MailHomeSnapshot {
    QDateTime scannedAt;
    MailScanSummary summary;
    int localMessageCount = 0;
    qint64 localMessageBytes = 0;
    QList<YearStat> localYearStats;
    QList<AccountYearStatGroup> localAccountYearStats;
};

struct SpaceSenderStat {
    QString senderKey;
    QString displayName;
    int messageCount = 0;
    qint64 bytes = 0;

    QString id() const { return senderKey; }
    bool operator==(const SpaceSenderStat&) const = default;
};

struct SpaceAccountUsage {
    QString accountPrefix;
    QString accountName;
    bool isIMAP = false;
    int localCount = 0;
    qint64 localBytes = 0;
    int cloudOnlyCount = 0;
    qint64 cloudOnlyBytes = 0;
    QList<SpaceSenderStat> topSenders;

    QString id() const { return accountPrefix; }
    bool operator==(const SpaceAccountUsage&) const = default;
};

// ---------------------------------------------------------------------------
// Shared enumerations

enum class MailSortMode { newest, messageSize };
QString toString(MailSortMode mode);
QString title(MailSortMode mode);
template <>
std::optional<MailSortMode> fromString<MailSortMode>(const QString& raw);
template <>
QList<MailSortMode> allCases<MailSortMode>();

enum class MigratedFilter { all, notMigrated, onlyMigrated };
QString toString(MigratedFilter filter);
QString title(MigratedFilter filter);
template <>
std::optional<MigratedFilter> fromString<MigratedFilter>(const QString& raw);
template <>
QList<MigratedFilter> allCases<MigratedFilter>();

// Minimum message size of archive candidates, in decimal megabytes.
enum class TransferSizePreset : qint64 {
    any = 0,
    tenMB = 10000000,
    fiftyMB = 50000000,
    hundredMB = 100000000,
};
constexpr qint64 rawValue(TransferSizePreset preset) { return static_cast<qint64>(preset); }
std::optional<TransferSizePreset> transferSizePresetFromRawValue(qint64 raw);
template <>
QList<TransferSizePreset> allCases<TransferSizePreset>();

enum class ArchivedOriginalPresenceStatus { unknown, present, missing };
QString toString(ArchivedOriginalPresenceStatus status);
template <>
std::optional<ArchivedOriginalPresenceStatus> fromString<ArchivedOriginalPresenceStatus>(const QString& raw);
template <>
QList<ArchivedOriginalPresenceStatus> allCases<ArchivedOriginalPresenceStatus>();

class MailScanState {
public:
    enum class Case { idle, scanning, finished, failed };

    MailScanState() = default;
    static MailScanState idle() { return {}; }
    static MailScanState scanning(const QString& text) { return MailScanState(Case::scanning, text); }
    static MailScanState finished() { return MailScanState(Case::finished, {}); }
    static MailScanState failed(const QString& text) { return MailScanState(Case::failed, text); }

    Case kind() const { return m_case; }
    // The progress line of scanning or the message of failed; empty otherwise.
    const QString& text() const { return m_text; }
    bool isScanning() const { return m_case == Case::scanning; }

    bool operator==(const MailScanState&) const = default;

private:
    MailScanState(Case kind, const QString& text) : m_case(kind), m_text(text) { }

    Case m_case = Case::idle;
    QString m_text; // always empty for idle and finished, so equality ignores it there
};

// ---------------------------------------------------------------------------
// Archive runs (in memory only)

struct EmailArchiveProgress {
    int completed = 0;
    int total = 0;
    std::optional<QString> currentSubject;
    QString statusText;

    // completed / total, 0 when total is below 1; not clamped.
    double fraction() const { return total < 1 ? 0.0 : double(completed) / double(total); }

    bool operator==(const EmailArchiveProgress&) const = default;
};

struct EmailArchiveFailure {
    QUuid id;
    QString subject;
    QString messageFileURL;
    QString reason;

    bool operator==(const EmailArchiveFailure&) const = default;
};
size_t qHash(const EmailArchiveFailure& failure, size_t seed = 0) noexcept;

struct EmailArchiveRunResult {
    // Messages the run was asked to archive.
    int requestedCount = 0;
    // Copies written, counting every kept copy of a message whose copies in
    // the mail client differ in content.
    int archivedCount = 0;
    // Of archivedCount (and of skippedAlreadyArchived), the copies beyond a
    // message's first: why a run can archive more copies than it was asked
    // messages.
    int extraVariantCopies = 0;
    int extraVariantCopiesSkipped = 0;
    // Messages whose differing copies were all kept.
    int variantMessageCount = 0;
    int skippedAlreadyArchived = 0;
    int failedCount = 0;
    qint64 archivedBytes = 0;
    QString indexURL;
    bool wasCancelled = false;
    QStringList variantWarnings;
    QList<EmailArchiveFailure> failures;
    // Set when the run's copies were written and verified but the location's
    // index could not be saved at the end: why, for the user. The copies stay
    // and a later run into the location records them again.
    std::optional<QString> indexSaveFailure;

    // Failures are counted by failedCount; the list is not consulted.
    bool hasIssues() const { return failedCount > 0 || !variantWarnings.isEmpty() || indexSaveFailure.has_value(); }
};
