#include "archive/MailEmailArchiver.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverDeletes.h"
#include "archive/MailEmailArchiverExtraction.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverJournal.h"
#include "mailstore/HeaderDecoding.h"
#include "mailstore/MessageFile.h"
#include "platform/Localization.h"
#include "platform/RegularFileRead.h"
#include "platform/Volumes.h"
#include "records/ArchiveKeys.h"
#include "records/CorvaneFormatters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <new>
#include <sys/stat.h>

namespace MailEmailArchiver {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds the time spent in its scope to one of the run's timers.
class TimedScope {
public:
    explicit TimedScope(double& total)
        : m_total(total)
        , m_start(Clock::now())
    {
    }
    ~TimedScope() { m_total += secondsSince(m_start); }
    TimedScope(const TimedScope&) = delete;
    TimedScope& operator=(const TimedScope&) = delete;

private:
    double& m_total;
    Clock::time_point m_start;
};

struct Timers {
    double loop = 0, resolve = 0, read = 0, write = 0, verify = 0, progress = 0, group = 0, sync = 0;
};

// A problem of one message: its text becomes the failure reason.
struct MessageFailure {
    QString reason;
};

bool exists(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isSymbolicLink(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The message inside one copy's file, or why there is none: empty when the
// usual "cannot read" text fits, else the particular reason (an empty or cut
// message, a file too large to hold).
struct CopyRead {
    std::optional<QByteArray> message;
    QString reason;
};

CopyRead readMessageFile(const QString& path, qint64 byteLimit)
{
    // Only a regular file, and only up to the bound: a FIFO under a message's
    // name would block the run, a link to a device would fill the memory.
    RegularFileRead::Result read = RegularFileRead::read(path, byteLimit, RegularFileRead::Beyond::fail);
    if (!read.ok()) {
        const bool particular = read.status == RegularFileRead::Status::tooLarge
                                || read.status == RegularFileRead::Status::outOfMemory;
        return {std::nullopt, particular ? read.reason : QString()};
    }
    // The scan reads the byte-count line by the same rule, so a message it
    // lists as unreadable is never archived as a verified empty or short copy.
    const MailDataScanner::EmlxLayout layout = MailDataScanner::emlxLayout(read.bytes, read.fileSize);
    if (!layout.readable()) {
        if (layout.state == MailDataScanner::EmlxState::noByteCount)
            return {};
        return {std::nullopt, MailDataScanner::emlxStateReason(layout.state)};
    }
    // Cut in place: the file's buffer becomes the message's, with no second one.
    QByteArray message = std::move(read.bytes);
    message.truncate(layout.messageStart + qsizetype(layout.byteCount));
    message.remove(0, layout.messageStart);
    return {std::move(message), {}};
}

// A file already at the target counts as this copy only when it holds exactly
// these bytes: equal size alone would accept a file cut short by a write that
// timed out, or another message's copy.
bool holdsCopyAlready(const QString& target, const QByteArray& data)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(target).constData(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_size == data.size() && verifyOnDisk(data, target);
}

QString outsideTheLocation()
{
    return L("归档路径指向归档位置之外，已跳过该邮件。");
}

QString throughALink()
{
    return L("归档路径中有符号链接，为免覆盖其他文件，已跳过该邮件。");
}

QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(u'/'));
}

// A copy whose write or read-back failed is never recorded; what it left at
// its target would only look like an archived copy. Only a regular file is
// removed: a FIFO, a folder or a link at the target was never written.
void removePartialCopy(const QString& target)
{
    const QByteArray path = QFile::encodeName(target);
    struct stat info {};
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode))
        (void)::unlink(path.constData());
}

class ArchiveRun {
public:
    ArchiveRun(const QString& root, const ProgressCallback& progress, const RunOptions& options)
        : m_root(QDir::cleanPath(root))
        , m_progress(progress)
        , m_options(options)
        , m_journal(m_root)
    {
    }

    EmailArchiveRunResult run(const QList<MailMessageRecord>& messages, const Tasks::Control& control);

private:
    // Where one body group's copy goes, and whether it is there already.
    struct Placement {
        QString relativePath;
        QString target;
        QString folder;
        bool inPlace = false;
    };

    // A message whose one copy is on its way to storage. Its record is made
    // only once the copy has been written and read back, and in message order.
    struct PendingCopy {
        const MailMessageRecord* message;
        QString key;
        QString messageKey;
        Placement placement;
        QByteArray data;
        int copyCount;
        BackgroundWrite write;
    };

    void report(int completed, int total, std::optional<QString> subject, QString status);
    void archiveMessage(const MailMessageRecord& message);
    // Picks the path of one body group, makes and checks its folder. Throws
    // MessageFailure or ArchiveLocationError.
    Placement place(const MailMessageRecord& message, const QByteArray& data, int number, int groupCount);
    // The index's identity of the row a variant's bytes came from.
    SharedIndexIdentity variantIdentity(const MailMessageRecord& message, const BodyGroup& group) const;
    // `digest`: the copy's, when its writer worked it out already; `identity`:
    // the index's row of the copy, when it is not the message's own.
    void record(const MailMessageRecord& message, const QString& messageKey, const Placement& placement,
                const QByteArray& data, int number, int groupCount, int copyCount, QByteArray digest = {},
                const SharedIndexIdentity* identity = nullptr);
    // `digest`: the copy's, for a record of this run.
    void noteRecord(const ArchivedEmailRecord& record, const QByteArray& digest = {});
    // Whether every body group's chosen copy is a copy already archived under
    // the content key: the same bytes (by digest, or read from the copy).
    bool archivedUnderKey(const QString& key, const QList<BodyGroup>& groups) const;
    // The key a message's records are made under: its stable key, or, when
    // that is taken, the first key + "#v" + n (n from 2) that no archived
    // message and no record id uses yet.
    QString freeMessageKey(const QString& key, int groupCount) const;
    void warnDistinctMessage(const MailMessageRecord& message);
    // Waits for a copy's write and read-back; the digest of the copy.
    // Throws ArchiveError.
    QByteArray awaitCopy(BackgroundWrite& write);
    // Records the oldest pending copy, or its failure, once its write and
    // read-back are over.
    void commitOldest();
    // Commits pending copies: all of them, or those already finished while
    // fewer than the limit remain.
    void commitPending(bool all);
    void fail(const MailMessageRecord& message, const QString& reason);
    // Waits for the location's lock; false when a stop request ended the
    // wait. Throws ArchiveLocationError when another run kept it too long.
    bool lockLocation(int total, const Tasks::Control& control);
    // Saves the index merged with what the file holds now: records another
    // writer added or removed meanwhile stay so, this run's own records win
    // for their ids. Throws ArchiveLocationError, also when the file can no
    // longer be read: an index that cannot be read is never overwritten.
    QString saveMerged();
    void mergeWithSavedIndex();
    EmailArchiveRunResult result(const QString& indexURL) const;
    void saveAtSafePoint();
    void flushFolders();

    QString m_root;
    const ProgressCallback& m_progress;
    RunOptions m_options;
    LocationLock m_lock;
    CopyJournal m_journal;

    EmailArchiveIndex m_index;
    // Ids of the records this run made; they are what its saves contribute.
    QSet<QString> m_ownIDs;
    bool m_indexOnDisk = false;
    bool m_unsaved = false;
    // Stable keys of every archived message of the location.
    QSet<QString> m_knownKeys;
    // A copy archived under a stable key: where it is, and its digest when
    // this run wrote or found it.
    struct KeyedCopy {
        qint64 size;
        QString relativePath;
        QByteArray digest;
    };
    bool holdsContent(const KeyedCopy& copy, const QByteArray& data, QByteArray& digest) const;
    QHash<QString, QList<KeyedCopy>> m_copiesByKey;
    QSet<QString> m_baseIDs;
    QSet<QString> m_recordIDs;
    UsedPaths m_usedPaths;
    QSet<QString> m_touchedFolders;
    QSet<QString> m_containedFolders;
    QSet<QString> m_unflushedFolders;
    std::deque<PendingCopy> m_pending;
    QSet<QString> m_pendingKeys;
    qint64 m_pendingBytes = 0;

    int m_requested = 0;
    int m_archived = 0;
    int m_extraCopies = 0;
    int m_extraCopiesSkipped = 0;
    int m_variantMessages = 0;
    qint64 m_archivedBytes = 0;
    int m_skipped = 0;
    int m_failed = 0;
    int m_copiesRead = 0;
    bool m_cancelled = false;
    QList<EmailArchiveFailure> m_failures;
    QStringList m_variantWarnings;
    Timers m_timers;

    Clock::time_point m_lastSave;
    Clock::duration m_lastSaveDuration{};
    bool m_savedDuringRun = false;
    bool m_listNow = false;
    // What the last save of this run wrote to the index file.
    QByteArray m_savedBytes;
};

void ArchiveRun::report(int completed, int total, std::optional<QString> subject, QString status)
{
    if (m_progress)
        m_progress(EmailArchiveProgress{completed, total, std::move(subject), std::move(status)});
}

void ArchiveRun::fail(const MailMessageRecord& message, const QString& reason)
{
    ++m_failed;
    m_failures.append(EmailArchiveFailure{QUuid::createUuid(), message.subject, message.fileURL, reason});
}

void ArchiveRun::archiveMessage(const MailMessageRecord& message)
{
    const QString key = stableID(message);
    // Whether the key is known depends on how its pending copy ends.
    if (m_pendingKeys.contains(key))
        commitPending(true);
    // A Message-ID names one message. A content key can be shared by distinct
    // messages, so it is decided below, by their copies.
    const bool keyTaken = m_knownKeys.contains(key);
    if (keyTaken && !ArchiveKeys::isContentKey(key)) {
        ++m_skipped;
        return;
    }
    // Failures are listed in message order, after those of earlier messages
    // whose copies are still pending.
    auto failInOrder = [&](const QString& reason) {
        commitPending(true);
        fail(message, reason);
    };

    QStringList existing;
    {
        TimedScope timed(m_timers.resolve);
        for (const QString& url : message.allMessageFileURLs()) {
            if (exists(url))
                existing.append(url);
        }
    }
    if (existing.isEmpty()) {
        failInOrder(isLikelyNotDownloaded(message.fileURL)
                        ? L("邮件未下载到本地。请在 Mail->设置->账户，将「下载附件」改为「全部」并同步后重试。")
                        : L("邮件文件不存在，可能已被 Mail 重新索引，请重新扫描后再试。"));
        return;
    }

    // Copies are grouped as they are read, so only one copy of each body is
    // held, not every copy of the message.
    CopyGroups grouping;
    QString unreadableReason;
    for (const QString& url : existing) {
        CopyRead read;
        {
            TimedScope timed(m_timers.read);
            read = readMessageFile(url, m_options.messageFileByteLimit);
        }
        if (!read.message) {
            if (unreadableReason.isEmpty())
                unreadableReason = read.reason;
            continue;
        }
        TimedScope timed(m_timers.group);
        grouping.add(Copy{url, std::move(*read.message)});
    }
    m_copiesRead += grouping.copyCount();
    if (grouping.isEmpty()) {
        failInOrder(unreadableReason.isEmpty() ? L("无法读取邮件内容，请重新扫描后再试。") : unreadableReason);
        return;
    }

    const QList<BodyGroup>& groups = grouping.groups();
    if (keyTaken && archivedUnderKey(key, groups)) {
        ++m_skipped;
        return;
    }
    const int groupCount = int(groups.size());
    const int copyCount = grouping.copyCount();
    const QString messageKey = freeMessageKey(key, groupCount);
    try {
        if (groupCount == 1) {
            // The usual case: one copy to write, which goes to storage while
            // the next messages are read and placed.
            const QByteArray& data = groups.first().chosen.data;
            const Placement placement = place(message, data, 1, 1);
            if (!placement.inPlace) {
                m_pending.push_back(PendingCopy{&message, key, messageKey, placement, data, copyCount,
                                                BackgroundWrite(data, placement.target, m_options.writeTimeout, true,
                                                                m_options.beforeReadBack)});
                m_pendingKeys.insert(key);
                m_pendingBytes += data.size();
                return;
            }
            commitPending(true);
            record(message, messageKey, placement, data, 1, 1, copyCount);
            if (messageKey != key)
                warnDistinctMessage(message);
            return;
        }
        // Variants are written one after the other: a failing one ends the
        // message before the next is placed or written.
        commitPending(true);
        for (int n = 1; n <= groupCount; ++n) {
            const QByteArray& data = groups[n - 1].chosen.data;
            const Placement placement = place(message, data, n, groupCount);
            QByteArray digest;
            if (!placement.inPlace) {
                BackgroundWrite write(data, placement.target, m_options.writeTimeout, true, m_options.beforeReadBack);
                try {
                    digest = awaitCopy(write);
                } catch (const ArchiveError&) {
                    removePartialCopy(placement.target);
                    throw;
                }
            }
            const SharedIndexIdentity identity = variantIdentity(message, groups[n - 1]);
            record(message, messageKey, placement, data, n, groupCount, copyCount, std::move(digest), &identity);
        }
    } catch (const MessageFailure& failure) {
        failInOrder(failure.reason);
        return;
    } catch (const ArchiveError& error) {
        failInOrder(error.description());
        return;
    } catch (const ArchiveLocationError& error) {
        failInOrder(error.description());
        return;
    }
    if (groupCount > 1) {
        ++m_variantMessages;
        m_variantWarnings.append(message.subject + L("（%lld 个内容不一致的副本，已全部保留）", qsizetype(groupCount)));
    }
    if (messageKey != key)
        warnDistinctMessage(message);
}

bool ArchiveRun::archivedUnderKey(const QString& key, const QList<BodyGroup>& groups) const
{
    const auto found = m_copiesByKey.constFind(key);
    if (found == m_copiesByKey.cend())
        return false;
    return std::all_of(groups.begin(), groups.end(), [&](const BodyGroup& group) {
        const QByteArray& data = group.chosen.data;
        QByteArray digest;
        return std::any_of(found->begin(), found->end(),
                           [&](const KeyedCopy& copy) { return holdsContent(copy, data, digest); });
    });
}

// Messages of one content key are often of one length (a mail merge, one
// message delivered again): one whose copy is missing from the location (a
// kill came before it was listed) must not pass for one that is there.
// `digest` is the data's, worked out once when first needed.
bool ArchiveRun::holdsContent(const KeyedCopy& copy, const QByteArray& data, QByteArray& digest) const
{
    if (copy.size != data.size())
        return false;
    if (!copy.digest.isEmpty()) {
        if (digest.isEmpty())
            digest = copyDigest(data);
        return copy.digest == digest;
    }
    const std::optional<QString> path = containedPath(m_root, copy.relativePath);
    if (!path)
        return true;
    // A copy that cannot be read here (gone, kept only in the cloud) is told
    // by its length alone, as before: it is never archived twice for that.
    struct stat info {};
    if (::lstat(QFile::encodeName(*path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size != data.size() || (info.st_blocks == 0 && info.st_size > 0))
        return true;
    return verifyOnDisk(data, *path);
}

QString ArchiveRun::freeMessageKey(const QString& key, int groupCount) const
{
    auto isFree = [&](const QString& candidate) {
        if (m_baseIDs.contains(candidate) || m_recordIDs.contains(candidate))
            return false;
        for (int n = 1; groupCount > 1 && n <= groupCount; ++n) {
            if (m_recordIDs.contains(ArchiveKeys::variantID(candidate, n)))
                return false;
        }
        return true;
    };
    if (!m_knownKeys.contains(key) && isFree(key))
        return key;
    for (int n = 2;; ++n) {
        QString candidate = ArchiveKeys::variantID(key, n);
        if (isFree(candidate))
            return candidate;
    }
}

void ArchiveRun::warnDistinctMessage(const MailMessageRecord& message)
{
    m_variantWarnings.append(message.subject + L("（与另一封已归档邮件的日期、发件人和主题相同但内容不同，已另存一份）"));
}

ArchiveRun::Placement ArchiveRun::place(const MailMessageRecord& message, const QByteArray& data, int number,
                                        int groupCount)
{
    Placement placement;
    const QString suffix = groupCount == 1 ? QString() : L("（变体%lld）", {QString::number(number)});
    placement.relativePath = uniqueRelativePath(message, suffix, m_usedPaths);
    placement.target = m_root + u'/' + placement.relativePath;

    placement.folder = folderOf(placement.target);
    // Links inside the location must not carry a copy out of it, nor onto
    // another record's copy inside it; nothing is made before that is known.
    // A folder is checked once per run, the file itself every time.
    if (!m_containedFolders.contains(placement.folder)) {
        const QString relativeFolder = folderOf(placement.relativePath);
        if (!containedPath(m_root, relativeFolder))
            throw MessageFailure{outsideTheLocation()};
        if (passesThroughLink(m_root, relativeFolder))
            throw MessageFailure{throughALink()};
        m_containedFolders.insert(placement.folder);
    }
    if (!m_touchedFolders.contains(placement.folder)) {
        m_touchedFolders.insert(placement.folder);
        createFolder(placement.folder);
    }
    if (isSymbolicLink(placement.target))
        throw MessageFailure{containedPath(m_root, placement.relativePath) ? throughALink() : outsideTheLocation()};

    placement.inPlace = holdsCopyAlready(placement.target, data);
    return placement;
}

QByteArray ArchiveRun::awaitCopy(BackgroundWrite& write)
{
    {
        TimedScope timed(m_timers.write);
        write.awaitWrite();
    }
    TimedScope timed(m_timers.verify);
    QByteArray digest;
    if (!write.awaitVerify(&digest))
        throw ArchiveError(ArchiveError::Case::writeVerificationFailed);
    return digest;
}

void ArchiveRun::commitOldest()
{
    PendingCopy pending = std::move(m_pending.front());
    m_pending.pop_front();
    m_pendingKeys.remove(pending.key);
    m_pendingBytes -= pending.data.size();
    QByteArray digest;
    try {
        digest = awaitCopy(pending.write);
    } catch (const ArchiveError& error) {
        removePartialCopy(pending.placement.target);
        fail(*pending.message, error.description());
        return;
    }
    record(*pending.message, pending.messageKey, pending.placement, pending.data, 1, 1, pending.copyCount,
           std::move(digest));
    if (pending.messageKey != pending.key)
        warnDistinctMessage(*pending.message);
}

void ArchiveRun::commitPending(bool all)
{
    // The bytes in flight are bounded as well as their count: a few very large
    // messages must not all be held at once while the next one is read.
    while (!m_pending.empty()
           && (all || m_pending.size() >= size_t(m_options.writesInFlight) || m_pendingBytes > m_options.bytesInFlight
               || m_pending.front().write.finished()))
        commitOldest();
}

// A variant's copy is the row its bytes came from, not the row the scan kept
// for the message: each variant is found in the mail client by its own row,
// and reads deleted only when that row is gone. The scan carried each file's
// row through its merging of copies; a variant none of whose files brought
// one is left without the index's identity (it is then found by its
// Message-ID or its content), never given another variant's.
SharedIndexIdentity ArchiveRun::variantIdentity(const MailMessageRecord& message, const BodyGroup& group) const
{
    if (!message.indexIdentity || group.files.contains(message.fileURL))
        return message.indexIdentity;
    for (const QString& file : QStringList {group.chosen.url} + group.files) {
        SharedIndexIdentity own = message.indexIdentityOfFile(file);
        if (own && own->store == message.indexIdentity->store)
            return own;
    }
    return std::nullopt;
}

void ArchiveRun::record(const MailMessageRecord& message, const QString& messageKey, const Placement& placement,
                        const QByteArray& data, int number, int groupCount, int copyCount, QByteArray digest,
                        const SharedIndexIdentity* identity)
{
    m_unflushedFolders.insert(placement.folder);

    ArchivedEmailRecord record;
    record.id = groupCount == 1 ? messageKey : ArchiveKeys::variantID(messageKey, number);
    record.messageIdentifier = message.messageIdentifier;
    record.referencedMessageIdentifiers = message.referencedMessageIdentifiers;
    record.subject = message.subject;
    record.sender = message.sender;
    record.recipients = message.recipients;
    // Only the header section holds the field; decoding the whole body as text
    // would cost more than writing the copy.
    record.ccRecipients = MailDataScanner::decodedHeaderField(QStringLiteral("cc"), data.first(bodyStartIndex(data)));
    record.date = message.date;
    record.mailbox = message.mailbox;
    record.accountIdentifier = message.accountIdentifier;
    record.accountName = message.accountName;
    record.sizeBytes = data.size();
    for (const MailAttachmentRecord& attachment : message.attachments)
        record.attachmentNames.append(attachment.fileName);
    record.emlRelativePath = placement.relativePath;
    record.archivedAt = QDateTime::currentDateTimeUtc();
    record.sourceCopyCount = copyCount;
    record.sourceCopiesIdentical = groupCount == 1;
    // What the index held for the original when it was copied: what the
    // presence check later asks the index for.
    const SharedIndexIdentity& row = identity ? *identity : message.indexIdentity;
    // The rows of the message's other files stay with the scan's record.
    record.indexIdentity = row.copies().isEmpty() ? row : SharedIndexIdentity(*row);
    if (digest.isEmpty())
        digest = copyDigest(data);
    record.copyDigest = digest;
    noteRecord(record, digest);
    m_ownIDs.insert(record.id);
    // A copy the journal could not note is listed by the index at once.
    if (!m_journal.append(record, placement.target, digest))
        m_listNow = true;
    m_index.records.append(std::move(record));
    m_unsaved = true;

    if (placement.inPlace) {
        ++m_skipped;
        if (number > 1)
            ++m_extraCopiesSkipped;
    } else {
        ++m_archived;
        m_archivedBytes += data.size();
        if (number > 1)
            ++m_extraCopies;
    }
}

void ArchiveRun::noteRecord(const ArchivedEmailRecord& record, const QByteArray& digest)
{
    const QString key = ArchiveKeys::stableKey(record);
    m_knownKeys.insert(key);
    m_copiesByKey[key].append(KeyedCopy {record.sizeBytes, record.emlRelativePath, digest});
    m_baseIDs.insert(ArchiveKeys::baseID(record));
    m_recordIDs.insert(record.id);
}

void ArchiveRun::flushFolders()
{
    // Records in a saved index must not name files whose folder entries a
    // power loss could still take away.
    m_unflushedFolders.insert(m_root);
    syncDirectories(m_unflushedFolders);
    m_unflushedFolders.clear();
}

bool ArchiveRun::lockLocation(int total, const Tasks::Control& control)
{
    const LocationLock::Outcome first = m_lock.acquire(m_root, std::chrono::milliseconds(0));
    if (first == LocationLock::Outcome::held)
        return true;
    if (first == LocationLock::Outcome::unavailable)
        throw ArchiveLocationError(LocationLock::refusal(first, m_root));
    report(0, total, std::nullopt, L("同一归档位置上另一个归档任务正在进行，正在等待它结束..."));
    const LocationLock::Outcome waited = m_lock.acquire(m_root, m_options.locationLockWait, control);
    if (waited == LocationLock::Outcome::held)
        return true;
    if (waited == LocationLock::Outcome::stopped)
        return false;
    throw ArchiveLocationError(LocationLock::refusal(waited, m_root));
}

void ArchiveRun::mergeWithSavedIndex()
{
    // A file that holds exactly what this run saved last has nothing of
    // another writer's; this run's records since are appended to it as they
    // stand. Reading it back would cost as much as the save, every save.
    bool unchanged = false;
    std::optional<EmailArchiveIndex> onDisk
        = m_savedBytes.isEmpty() ? loadIndex(m_root) : loadIndexUnlessHolding(m_root, m_savedBytes, unchanged);
    if (unchanged || !onDisk)
        return;
    QHash<QString, qsizetype> own;
    for (qsizetype i = 0; i < m_index.records.size(); ++i) {
        if (m_ownIDs.contains(m_index.records[i].id))
            own.insert(m_index.records[i].id, i);
    }
    QList<ArchivedEmailRecord> merged;
    merged.reserve(onDisk->records.size() + own.size());
    QSet<QString> placed;
    for (ArchivedEmailRecord& record : onDisk->records) {
        if (const auto found = own.constFind(record.id); found != own.cend()) {
            if (!placed.contains(record.id)) {
                merged.append(m_index.records[*found]);
                placed.insert(record.id);
            }
            continue;
        }
        // Another writer's record: the rest of the run skips its message and
        // keeps off its path.
        if (!m_recordIDs.contains(record.id)) {
            noteRecord(record);
            m_usedPaths.insert(record.emlRelativePath);
        }
        merged.append(std::move(record));
    }
    for (const ArchivedEmailRecord& record : m_index.records) {
        if (own.contains(record.id) && !placed.contains(record.id))
            merged.append(record);
    }
    m_index.createdAt = onDisk->createdAt;
    m_index.records = std::move(merged);
}

QString ArchiveRun::saveMerged()
{
    mergeWithSavedIndex();
    if (m_options.beforeIndexReplaced)
        m_options.beforeIndexReplaced();
    m_index.updatedAt = QDateTime::currentDateTimeUtc();
    m_savedBytes.clear();
    const QString path = saveIndex(m_index, m_root, &m_savedBytes);
    m_journal.clear();
    m_indexOnDisk = true;
    m_unsaved = false;
    return path;
}

void ArchiveRun::saveAtSafePoint()
{
    if (!m_unsaved)
        return;
    // The first verified copies are saved at once: a run that ends early (a
    // crash, a kill) leaves copies the library lists, not copies nobody sees
    // until the same messages are archived again.
    const Clock::duration sinceSave = Clock::now() - m_lastSave;
    if (m_savedDuringRun && !m_listNow
        && (sinceSave < m_options.minimumSaveInterval
            || (sinceSave < 20 * m_lastSaveDuration && sinceSave < m_options.maximumSaveInterval)))
        return;
    m_savedDuringRun = true;
    m_listNow = false;
    const Clock::time_point start = Clock::now();
    flushFolders();
    try {
        saveMerged();
    } catch (const ArchiveLocationError&) {
        // The save at the end reports a location that cannot take the index;
        // until then the copies go on.
    }
    m_lastSave = Clock::now();
    m_lastSaveDuration = m_lastSave - start;
}

EmailArchiveRunResult ArchiveRun::run(const QList<MailMessageRecord>& messages, const Tasks::Control& control)
{
    const int total = int(messages.size());
    m_requested = total;
    createFolder(m_root);
    if (!lockLocation(total, control)) {
        // Stopped while another run held the location: nothing was read or written.
        m_cancelled = true;
        report(total, total, std::nullopt, L("归档完成"));
        return result(indexPath(m_root));
    }
    // Messages go nowhere in a location nothing can be written to; said as
    // what it is before anything is read, not as the journal or each copy
    // failing for causes that are not the case.
    if (total > 0) {
        const bool readOnlyMount = Platform::volumes().mountedReadOnly(m_root).value_or(false);
        if (readOnlyMount || m_lock.readOnly())
            throw ArchiveLocationError(LocationLock::readOnlyReason(m_root, readOnlyMount));
    }
    // A delete that ended half way is finished or undone before the run
    // decides what the location holds.
    if (!m_lock.readOnly())
        (void)finishInterruptedDeleteHoldingLock(m_root);
    removeStaleIndexTemporaries(m_root);
    // Copies an ended run verified but never listed are the location's
    // before this run decides what it holds.
    registerJournaledCopiesHoldingLock(m_root);
    if (std::optional<EmailArchiveIndex> loaded = loadIndex(m_root)) {
        m_index = std::move(*loaded);
        m_indexOnDisk = true;
    } else {
        m_index = EmailArchiveIndex::empty();
    }
    for (const ArchivedEmailRecord& record : m_index.records) {
        noteRecord(record);
        m_usedPaths.insert(record.emlRelativePath);
    }
    // Treated as the lock is: without its journal a kill would leave this
    // run's newest copies unlisted, so a name that cannot be one refuses the
    // run. Nothing is written where nothing can be.
    if (!m_lock.readOnly()) {
        if (const std::optional<QString> refusal = m_journal.open())
            throw ArchiveLocationError(*refusal);
    }

    if (total > 0)
        report(0, total, std::nullopt, L("准备归档 %lld 封邮件...", {CorvaneFormatters::groupedCount(total)}));
    else
        report(0, 0, std::nullopt, L("没有要归档的邮件"));

    const Clock::time_point loopStart = Clock::now();
    m_lastSave = loopStart;
    std::optional<Clock::time_point> lastReport;
    for (int position = 0; position < total; ++position) {
        if (control.stopRequested()) {
            m_cancelled = true;
            break;
        }
        const MailMessageRecord& message = messages[position];
        if (!lastReport || Clock::now() - *lastReport >= m_options.progressInterval) {
            lastReport = Clock::now();
            TimedScope timed(m_timers.progress);
            report(position, total, message.subject, L("正在归档：") + message.subject);
        }
        try {
            archiveMessage(message);
        } catch (const std::bad_alloc&) {
            // One message too large for the memory left fails alone.
            commitPending(true);
            fail(message, L("内存不足，无法读取这封邮件。"));
        }
        commitPending(false);
        saveAtSafePoint();
    }
    // Cancelled or not, copies already on their way are finished and recorded.
    commitPending(true);
    m_timers.loop = secondsSince(loopStart);

    // An unchanged index is not written again: a location that cannot be
    // written to is fine when nothing new goes into it. A new location gets
    // its index even from an empty run, which makes it one the library finds.
    QString indexURL = indexPath(m_root);
    std::optional<QString> saveFailure;
    if (m_unsaved || !m_indexOnDisk) {
        try {
            indexURL = saveMerged();
        } catch (const ArchiveLocationError& error) {
            // The copies are on disk and verified; the results of the run are
            // still the user's to see, and a later run records the copies.
            saveFailure = L("归档索引未能保存：%@ 本次已写入并校验的 %lld 个邮件副本仍在归档位置，再次归档到这里时会自动登记。",
                            {error.description(), CorvaneFormatters::groupedCount(m_archived)});
        }
    }
    // Everything the journal noted is listed now; after a failed save it is
    // what lists the copies for the next run or library load.
    if (!saveFailure)
        m_journal.remove();

    {
        TimedScope timed(m_timers.sync);
        QSet<QString> folders = m_touchedFolders;
        folders.insert(m_root);
        folders.insert(QFileInfo(m_root).absolutePath());
        syncDirectories(folders);
    }
    const double other = std::max(0.0, m_timers.loop - m_timers.read - m_timers.write - m_timers.verify
                                           - m_timers.progress - m_timers.resolve - m_timers.group);
    const QString line = QString::asprintf(
        "[archive] 循环 %.1fs · 读 %.1fs · 写 %.1fs · 校验 %.1fs · 进度 %.1fs · 解析副本 %.1fs · 分组 %.1fs · "
        "其他 %.1fs · 同步目录 %.1fs · 归档 %d 封 · 副本 %d",
        m_timers.loop, m_timers.read, m_timers.write, m_timers.verify, m_timers.progress, m_timers.resolve,
        m_timers.group, other, m_timers.sync, m_archived, m_copiesRead);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    report(total, total, std::nullopt, L("归档完成"));

    EmailArchiveRunResult outcome = result(indexURL);
    outcome.indexSaveFailure = std::move(saveFailure);
    return outcome;
}

EmailArchiveRunResult ArchiveRun::result(const QString& indexURL) const
{
    EmailArchiveRunResult result;
    result.requestedCount = m_requested;
    result.archivedCount = m_archived;
    result.extraVariantCopies = m_extraCopies;
    result.extraVariantCopiesSkipped = m_extraCopiesSkipped;
    result.variantMessageCount = m_variantMessages;
    result.skippedAlreadyArchived = m_skipped;
    result.failedCount = m_failed;
    result.archivedBytes = m_archivedBytes;
    result.indexURL = indexURL;
    result.wasCancelled = m_cancelled;
    result.variantWarnings = m_variantWarnings;
    result.failures = m_failures;
    return result;
}

} // namespace

EmailArchiveRunResult archive(const QList<MailMessageRecord>& messages, const QString& root,
                              const ProgressCallback& progress, const Tasks::Control& control, const RunOptions& options)
{
    ArchiveRun run(root, progress, options);
    return run.run(messages, control);
}

} // namespace MailEmailArchiver
