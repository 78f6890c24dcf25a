#include "state/ArchiveLibraryOperations.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverDeletes.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "mailstore/BodyPreviews.h"
#include "mailstore/HeaderDecoding.h"
#include "platform/CloudFiles.h"
#include "platform/Localization.h"
#include "platform/SystemErrors.h"
#include "platform/Volumes.h"
#include "state/ArchivedFiles.h"
#include "state/StateText.h"
#include "worker/MailWorkerClient.h"

#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace ArchiveLibraryOperations {

Tasks::Stoppable<QSet<QString>> searchAll(const QList<std::shared_ptr<MailSearchIndex>>& databases,
                                          const QString& query, const Tasks::Control& control)
{
    QSet<QString> result;
    for (const std::shared_ptr<MailSearchIndex>& database : databases) {
        // The ids of some locations only would read as "not found" in the others.
        if (control.stopRequested())
            return Tasks::Stoppable<QSet<QString>>::stopped();
        if (!database)
            continue;
        // Uniting copies every id of its argument: the larger answer is kept
        // as it is and the smaller one added to it.
        Tasks::Stoppable<QSet<QString>> answer = database->search(query, control);
        if (answer.wasStopped())
            return Tasks::Stoppable<QSet<QString>>::stopped();
        QSet<QString> found = *std::move(answer);
        if (found.size() > result.size())
            result.swap(found);
        result.unite(found);
    }
    return result;
}

std::optional<QString> bodyFromAny(const QList<std::shared_ptr<MailSearchIndex>>& databases, const QString& recordID)
{
    for (const std::shared_ptr<MailSearchIndex>& database : databases) {
        if (!database)
            continue;
        if (std::optional<QString> body = database->body(recordID))
            return body;
    }
    return std::nullopt;
}

std::optional<QString> prepareIndexedBody(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(rootPath, record.emlRelativePath);
    if (!path)
        return std::nullopt;
    const std::unique_ptr<MailSearchIndex> database = MailSearchIndex::open(rootPath);
    if (!database)
        return std::nullopt;
    if (std::optional<QString> body = database->body(record.id))
        return body;
    QString text;
    try {
        text = MailWorkerClient::bodyTextBatch({*path}, 2097152).value(*path).trimmed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (text.isEmpty() || text == QStringLiteral("暂无正文预览") || text == MailDataScanner::emptyBodyPreviewPlaceholder())
        return std::nullopt;
    database->bulkInsert({MailSearchIndex::Row{record.id, record.subject, record.sender, record.recipients,
                                               record.attachmentNames.join(u' '), text}});
    return database->body(record.id);
}

std::optional<QString> ccRecipients(const ArchivedEmailRecord& record, const QString& rootPath)
{
    const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(rootPath, record.emlRelativePath);
    if (!path)
        return std::nullopt;
    // A cloud copy that is not on this machine has no allocated bytes; reading
    // it would start a download.
    struct stat info {};
    if (::stat(QFile::encodeName(*path).constData(), &info) != 0 || info.st_blocks < 1)
        return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(65536);
    if (head.isEmpty())
        return std::nullopt;
    return MailDataScanner::decodedHeaderField(QStringLiteral("cc"), head);
}

namespace {

RenameCall renameCall = &::rename;
UnlinkCall unlinkCall = &::unlink;
std::function<void(DeleteStep)> stepHook;

void reached(DeleteStep step)
{
    if (stepHook)
        stepHook(step);
}

// What stands at a record's path inside its location.
struct CopyAtPath {
    std::optional<QString> path; // a regular ".eml" file: the copy
    std::optional<QString> refusal; // something no delete may remove, or leave unlisted
};

CopyAtPath copyAtPath(const QString& root, const QString& relativePath)
{
    if (const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(root, relativePath))
        return {path, std::nullopt};
    // A path outside the location, or one no copy was ever written to (not
    // an ".eml"), names nothing of the location's.
    if (!relativePath.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive))
        return {};
    const std::optional<QString> contained = MailEmailArchiver::containedPath(root, relativePath);
    if (!contained)
        return {};
    struct stat info {};
    if (::lstat(QFile::encodeName(*contained).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // A cloud drive that freed the space keeps the copy in the cloud and
        // only its placeholder here: the copy is not gone (the library counts
        // it so too), and a record dropped over it would leave it listed
        // nowhere. A placeholder cannot be set aside as a copy is (moving it
        // moves the copy in the cloud), so the copy must come back first.
        // Only the cloud drive that made the placeholder brings the copy
        // back; where the system has none (a location copied or synced from
        // a Mac), opening the message here never will.
        const QString placeholder = Platform::CloudFile::placeholderPath(*contained);
        if (::lstat(QFile::encodeName(placeholder).constData(), &info) != 0)
            return {};
        if (Platform::CloudFile::hasCloudDrive())
            return {std::nullopt,
                    L("归档副本“%@"
                      "”已由云盘移到云端，这台电脑上只有它的占位文件。请先打开这封邮件，等副本下载到这台电脑后再删除。"
                      "未删除该邮件。",
                      *contained)};
        return {std::nullopt,
                L("归档副本“%@"
                  "”只在云端，这台电脑上只有它的占位文件，也没有能把它下载回来的云盘。请在同步这个归档位置的 Mac "
                  "上删除这封邮件。未删除该邮件。",
                  *contained)};
    }
    return {std::nullopt, L("归档副本“%@”不是普通文件（可能是文件夹或管道），无法删除，未删除该邮件。", *contained)};
}

// A copy moved to a hidden name of the delete's own beside it, with the
// location's note naming it: from here until the delete is whole or undone,
// the next holder of the location's lock can tell where the copy is and
// whether it must go back.
struct SetAside {
    QString root;
    QString path;
    QString aside; // empty once the copy is back at its name, or gone
    int failure = 0; // errno of the note or the move; 0 when it was moved
    bool noteFailed = false; // the note beside the index could not be written
};

SetAside setAside(const QString& root, const QString& relativePath, const QString& path)
{
    SetAside moved {root, path, MailEmailArchiver::setAsideNameFor(path), 0};
    const qsizetype slash = relativePath.lastIndexOf(u'/');
    const QString asideName = moved.aside.mid(moved.aside.lastIndexOf(u'/') + 1);
    moved.failure = MailEmailArchiver::writeDeleteNote(root, relativePath.left(slash + 1) + asideName);
    if (moved.failure) {
        moved.noteFailed = true;
        moved.aside.clear();
        return moved;
    }
    reached(DeleteStep::noted);
    // The move is what a read-only folder or an immutable copy refuses;
    // nothing has changed when it fails.
    if (renameCall(QFile::encodeName(path).constData(), QFile::encodeName(moved.aside).constData()) != 0) {
        moved.failure = errno ? errno : EIO;
        moved.aside.clear();
        MailEmailArchiver::removeDeleteNote(root);
        return moved;
    }
    reached(DeleteStep::setAside);
    return moved;
}

// The copy back at its name and the note gone; false leaves both to the next
// holder of the lock, who puts the copy back while its record is listed.
bool putBack(SetAside& copy)
{
    if (renameCall(QFile::encodeName(copy.aside).constData(), QFile::encodeName(copy.path).constData()) != 0)
        return false;
    copy.aside.clear();
    MailEmailArchiver::removeDeleteNote(copy.root);
    return true;
}

} // namespace

void setRenameForTests(RenameCall call)
{
    renameCall = call ? call : &::rename;
}

void setUnlinkForTests(UnlinkCall call)
{
    unlinkCall = call ? call : &::unlink;
}

void setDeleteStepHookForTests(std::function<void(DeleteStep)> hook)
{
    stepHook = std::move(hook);
}

DeleteOutcome deleteArchivedEntry(const ArchivedEntry& entry, const IndexSaver& saveIndex,
                                  std::chrono::milliseconds lockWait, const Tasks::Control& control)
{
    DeleteOutcome outcome;
    const QString root = entry.locationRootPath;
    if (MailEmailArchiver::passesThroughLink(root, entry.record.emlRelativePath)) {
        outcome.refusal = L("归档路径中有符号链接，为免删除其他文件，未删除该邮件。");
        return outcome;
    }
    // A run into the location rewrites its index from what it read: an edit
    // saved meanwhile would be lost, or the run's records would be.
    MailEmailArchiver::LocationLock lock;
    const MailEmailArchiver::LocationLock::Outcome locked = lock.acquire(root, lockWait, control);
    if (locked != MailEmailArchiver::LocationLock::Outcome::held) {
        outcome.refusal = MailEmailArchiver::LocationLock::refusal(locked, root);
        return outcome;
    }
    // Nothing is changed unless the record leaves the index on disk: a copy
    // or search row gone while the index still lists it would show the
    // original as safe to delete with no copy behind it.
    // A drive mounted read-only lends its lock file for reading, so the lock
    // alone does not tell: the mount is asked as a run asks it.
    const bool readOnlyMount = Platform::volumes().mountedReadOnly(root).value_or(false);
    if (readOnlyMount) {
        outcome.refusal = L("归档位置“%@”所在的磁盘是以只读方式挂载的，无法删除其中的邮件。", root);
        return outcome;
    }
    if (lock.readOnly()) {
        outcome.refusal = L("归档位置“%@”是只读的，无法删除其中的邮件。", root);
        return outcome;
    }
    // A delete that ended half way (a crash) is whole or undone first.
    (void)MailEmailArchiver::finishInterruptedDeleteHoldingLock(root);
    std::optional<EmailArchiveIndex> index;
    try {
        index = MailEmailArchiver::loadIndex(root);
    } catch (const MailEmailArchiver::ArchiveLocationError& error) {
        outcome.refusal = error.description() + L("未删除该邮件。");
        return outcome;
    }
    if (!index) {
        outcome.refusal = L("归档位置“%@”中没有归档索引文件，未删除该邮件。", root);
        return outcome;
    }
    const EmailArchiveIndex listed = *index;
    index->records.removeIf([&](const ArchivedEmailRecord& record) { return record.id == entry.record.id; });
    index->updatedAt = QDateTime::currentDateTimeUtc();
    const bool stillListed
        = std::any_of(index->records.cbegin(), index->records.cend(),
                      [&](const ArchivedEmailRecord& r) { return r.emlRelativePath == entry.record.emlRelativePath; });
    // The copy is set aside before its record leaves the index, and removed
    // only once it has: a crash at any step leaves a note from which the next
    // holder of the lock puts the copy back (its record still listed) or
    // removes it (its record gone), so a record never stays without its copy
    // nor a possibly private copy without a record.
    std::optional<SetAside> copy;
    if (!stillListed) {
        const CopyAtPath found = copyAtPath(root, entry.record.emlRelativePath);
        if (found.refusal) {
            outcome.refusal = *found.refusal;
            return outcome;
        }
        if (found.path) {
            copy = setAside(root, entry.record.emlRelativePath, *found.path);
            if (copy->failure) {
                // The note goes where the index goes: a folder that takes no
                // note takes no index either.
                outcome.refusal
                    = Platform::withSystemReason(
                          copy->noteFailed ? L("无法写入归档索引文件“%@”。", MailEmailArchiver::indexPath(root))
                                           : L("无法删除归档副本“%@”。", *found.path),
                          copy->failure)
                    + L("未删除该邮件。");
                return outcome;
            }
        }
    }
    auto save = [&](const EmailArchiveIndex& next) {
        if (saveIndex)
            saveIndex(next, root);
        else
            MailEmailArchiver::saveIndex(next, root);
    };
    try {
        save(*index);
        outcome.indexSaved = true;
    } catch (const MailEmailArchiver::ArchiveLocationError& error) {
        outcome.refusal = error.description() + L("未删除该邮件。");
        if (copy && !putBack(*copy))
            outcome.refusal += L("归档副本暂存在“%@”，下次载入归档库时会放回原处。", copy->aside);
        return outcome;
    }
    reached(DeleteStep::indexSaved);
    if (copy) {
        if (unlinkCall(QFile::encodeName(copy->aside).constData()) == 0) {
            outcome.fileRemoved = true;
            reached(DeleteStep::copyRemoved);
            MailEmailArchiver::removeDeleteNote(root);
        } else {
            // The record comes back first, then its copy: the index as it was.
            const int failure = errno;
            try {
                save(listed);
                outcome.indexSaved = false;
            } catch (const MailEmailArchiver::ArchiveLocationError&) {
            }
            outcome.refusal = Platform::withSystemReason(L("无法删除归档副本“%@”。", copy->path), failure);
            if (outcome.indexSaved) {
                // The record is gone; the copy stays under its hidden name, and
                // the next holder of the lock tries again to remove it.
                outcome.refusal
                    += L("它已不在归档索引中，归档副本暂存在“%@”，下次载入归档库时会再次删除。", copy->aside);
            } else if (!putBack(*copy)) {
                outcome.refusal
                    += L("归档副本暂存在“%@”，下次载入归档库时会放回原处。", copy->aside) + L("未删除该邮件。");
            } else {
                outcome.refusal += L("未删除该邮件。");
            }
            return outcome;
        }
    }
    if (const std::unique_ptr<MailSearchIndex> database = MailSearchIndex::open(root)) {
        database->deleteRecord(entry.record.id);
        outcome.searchRowRemoved = true;
    }
    return outcome;
}

std::optional<QString> messageURL(const QString& messageIDHeader)
{
    const QString trimmed = StateText::trimmedOf(messageIDHeader, u"<> \r\n\t");
    if (trimmed.isEmpty())
        return std::nullopt;
    QString encoded;
    const QList<uint> codePoints = trimmed.toUcs4();
    for (const uint codePoint : codePoints) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        if (QChar::isLetterOrNumber(codePoint) || (codePoint < 0x80 && QStringLiteral("@._-+=~").contains(character)))
            encoded += character;
        else
            encoded += QString::fromLatin1(QUrl::toPercentEncoding(character));
    }
    const QString text = QStringLiteral("message://%3C") + encoded + QStringLiteral("%3E");
    // A link must be plain ASCII; a letter of another script left unencoded
    // makes no valid link (the mail client would not find the message).
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return std::nullopt;
    }
    return text;
}

} // namespace ArchiveLibraryOperations
