#include "state/ArchiveLibraryOperations.h"

#include "archive/ArchiveLocationLock.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"
#include "archive/MailSearchIndex.h"
#include "mailstore/BodyPreviews.h"
#include "mailstore/HeaderDecoding.h"
#include "platform/Localization.h"
#include "state/ArchivedFiles.h"
#include "state/StateText.h"
#include "worker/MailWorkerClient.h"

#include <QFile>
#include <QUrl>

#include <sys/stat.h>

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
    if (lock.readOnly()) {
        outcome.refusal = L("归档位置“%@”是只读的，无法删除其中的邮件。", root);
        return outcome;
    }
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
    index->records.removeIf([&](const ArchivedEmailRecord& record) { return record.id == entry.record.id; });
    index->updatedAt = QDateTime::currentDateTimeUtc();
    try {
        if (saveIndex)
            saveIndex(*index, root);
        else
            MailEmailArchiver::saveIndex(*index, root);
        outcome.indexSaved = true;
    } catch (const MailEmailArchiver::ArchiveLocationError& error) {
        outcome.refusal = error.description() + L("未删除该邮件。");
        return outcome;
    }
    const bool stillListed = std::any_of(index->records.cbegin(), index->records.cend(), [&](const ArchivedEmailRecord& r) {
        return r.emlRelativePath == entry.record.emlRelativePath;
    });
    const std::optional<QString> path = ArchivedFiles::resolvedArchivedEmail(root, entry.record.emlRelativePath);
    if (!stillListed && path)
        outcome.fileRemoved = QFile::remove(*path);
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
