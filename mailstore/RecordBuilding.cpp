/*
 * Builds message records in two ways: parseIndexedMessage starts from a row of the mail client's
 * index, parseMessage from the bytes of a message file met on a folder walk. The index way fills
 * the record through recordFromCandidate and opens the message only when a text field came out
 * unreadable; it returns a record even when there are no attachments. The walk reads a prefix,
 * checks the layout, then the year, then looks for attachments through resolvedAttachments, and
 * drops a message that has none. The only state kept between calls is the per-mailbox cache in
 * importedMailboxFlag, guarded by a mutex.
 */
#include "mailstore/RecordBuilding.h"

#include "worker/MailWorkerClient.h"
#include "mailstore/AttachmentNames.h"
#include "mailstore/BodyPreviews.h"
#include "mailstore/HeaderDecoding.h"
#include "mailstore/MailAttachmentFileLocator.h"
#include "mailstore/MessageFile.h"
#include "mailstore/PropertyList.h"
#include "platform/Localization.h"
#include "records/MessageYear.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <mutex>


namespace MailDataScanner {
namespace {

// 512 KiB. A prefix shorter than this is taken to be the whole file, so the same constant must be
// used for the read and for the size test that follows it.
constexpr qint64 walkReadLimit = 524288;
// Bytes, compared with a strict less-than: an image of 499999 bytes is dropped, one of 500000 is
// kept.
constexpr qint64 inlineImageThreshold = 500000;
// 8 * 1024 * 1024, passed to the worker with each request.
constexpr qint64 workerAttachmentBudget = 8388608;

// The id is a new random one on every call, so parsing the same message twice gives attachments
// with different ids; compare by name or source instead. An empty source marks an attachment known
// only by name, with no file of its own on disk.
MailAttachmentRecord attachment(const QString& fileName, const QString& kind, std::optional<qint64> size,
    std::optional<QString> source)
{
    MailAttachmentRecord record;
    record.id = QUuid::createUuid();
    record.fileName = fileName;
    record.mimeType = kind;
    record.estimatedSize = size;
    record.sourceFileURL = std::move(source);
    return record;
}

// A file of a message's attachment folder; nothing when its name cleans to
// nothing or it is a small inline image (a signature logo, a smiley).
std::optional<MailAttachmentRecord> attachmentFromFile(const QString& file)
{
    const QString name = cleanAttachmentName(QFileInfo(file).fileName());
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<qint64> size = fileSizeOnDisk(file);
    if (isSmallInlineImage(name, size))
        return std::nullopt;
    return attachment(name, mimeTypeGuess(name, std::nullopt), size, file);
}

// The mail client's index keeps a raw 8-bit subject or name as the bytes it
// was given, which read as UTF-8 hold replacement characters; the message's
// own header, read in its charset, gives the text. Only such rows cost a read.
MailMessageRecord withHeadersReadAgain(MailMessageRecord record)
{
    // The record is returned untouched when all three fields read well, which keeps the index path
    // free of file reads for ordinary rows.
    if (!holdsReplacementCharacter(record.subject) && !holdsReplacementCharacter(record.sender)
        && !holdsReplacementCharacter(record.recipients))
        return record;
    constexpr qint64 headerLimit = 65536;
    QByteArray bytes;
    try {
        bytes = readMessagePrefix(record.fileURL, headerLimit);
    } catch (const MessageFileReadError&) {
        // The reading again is only an improvement: when the message can't be read, the index's
        // own text stays and the record is still listed.
        return record;
    }
    const EmlxLayout layout = emlxLayout(bytes);
    // The header text starts at messageStart, past whatever the file holds before the message. The
    // three fields are handed over together so that one read serves them all.
    readAgainWhereUnreadable(bytes.mid(layout.messageStart), record.subject, record.sender, record.recipients);
    return record;
}

// Dividing by a double keeps the fraction: 2500000 ns gives 0.0025, where whole seconds or
// milliseconds would lose most of a short step.
double secondsSince(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e9;
}

// The header from the file's bytes: a message whose text is not UTF-8 as a
// whole is read as Latin-1 by the text's decoding, which would garble a raw
// 8-bit subject in any other charset (and a UTF-8 one beside a body in
// another).
QHash<QString, QString> walkedHeaders(const QByteArray& bytes, const EmlxLayout& layout)
{
    // Without a readable layout the first line is skipped and the rest is taken as the message.
    // When there is no line break, indexOf gives -1, so the start becomes 0 and all the bytes are
    // used.
    const qsizetype messageStart = layout.readable() ? layout.messageStart : bytes.indexOf('\n') + 1;
    // A length of -1 means up to the end. A byteCount larger than the prefix does no harm, since
    // mid() stops at the end of the bytes held.
    return headerTextOfRawMessage(
        bytes.mid(messageStart, layout.readable() ? qsizetype(layout.byteCount) : qsizetype(-1)));
}

} // namespace

// An image of unknown size counts as small, so an image gets into a record only when its size is
// known to reach the threshold.
bool isSmallInlineImage(const QString& fileName, std::optional<qint64> fileSize)
{
    return isImageAttachment(fileName) && (!fileSize || *fileSize < inlineImageThreshold);
}

// Nothing means that the path does not exist; an empty file gives 0. Callers rely on the
// difference when they choose a fallback with value_or.
std::optional<qint64> fileSizeOnDisk(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return info.size();
}

// Merges two sources of attachments: the names the index lists, which carry no size or path, and
// the files found in the message's attachment folder. Both may be empty, and the message still
// gets its record.
ParseOutcome parseIndexedMessage(const QString& fileURL, const QString&, const IndexedMessageCandidate& candidate,
    const std::optional<QStringList>& indexedAttachmentNames, const MailAttachmentFileLocator::Index& attachmentIndex,
    const QMap<QString, QString>& accountNamesByPrefix, ScanTimingMetrics*, const MailboxFacts* mailbox)
{
    QList<MailAttachmentRecord> named;
    QSet<QString> taken;
    for (const QString& rawName : indexedAttachmentNames.value_or(QStringList())) {
        const QString name = cleanAttachmentName(rawName);
        // Images are skipped by name here because the index gives no size to tell a logo from a
        // photo. A large image still comes in below, through its file on disk.
        if (name.isEmpty() || isImageAttachment(name))
            continue;
        // Names that differ only in case are one attachment: of "Report.pdf" and "report.pdf" the
        // first is kept, with its spelling.
        const QString key = name.toLower();
        if (taken.contains(key))
            continue;
        taken.insert(key);
        named.append(attachment(name, mimeTypeGuess(name, std::nullopt), std::nullopt, std::nullopt));
    }

    const QStringList files = attachmentIndex.attachmentFiles(fileURL);
    if (named.isEmpty() && files.isEmpty())
        return ParseOutcome::made(
            withHeadersReadAgain(recordFromCandidate(candidate, fileURL, {}, accountNamesByPrefix, mailbox)));

    // Keyed by the lower-cased name: a file on disk replaces a named entry of
    // the same name, since it knows the size and where the bytes are.
    QList<QString> order;
    QHash<QString, MailAttachmentRecord> byName;
    // A key enters `order` only the first time, while its record is overwritten each time. So with
    // a.pdf and b.doc named by the index and A.PDF on disk, the list is A.PDF with its size, then
    // b.doc: the file takes over the place of the name it replaces.
    auto put = [&](const QString& key, MailAttachmentRecord record) {
        if (!byName.contains(key))
            order.append(key);
        byName.insert(key, std::move(record));
    };
    for (const MailAttachmentRecord& record : named)
        put(record.fileName.toLower(), record);
    for (const QString& file : files) {
        if (std::optional<MailAttachmentRecord> record = attachmentFromFile(file)) {
            const QString key = record->fileName.toLower();
            put(key, std::move(*record));
        }
    }
    QList<MailAttachmentRecord> attachments;
    attachments.reserve(order.size());
    // QHash has no fixed order, so the list is rebuilt from `order`.
    for (const QString& key : order)
        attachments.append(byName.value(key));
    return ParseOutcome::made(withHeadersReadAgain(
        recordFromCandidate(candidate, fileURL, std::move(attachments), accountNamesByPrefix, mailbox)));
}

QString noSubjectPlaceholder()
{
    return L("无主题");
}

// The index store is left empty here, so a record built from these facts gets no index identity;
// only facts passed in by a caller can carry one.
MailboxFacts mailboxFacts(const QString& mailboxURL, const QMap<QString, QString>& accountNamesByPrefix)
{
    return {mailboxName(mailboxURL), accountInfoForMailboxURL(mailboxURL, accountNamesByPrefix), QString()};
}

MailMessageRecord recordFromCandidate(const IndexedMessageCandidate& candidate, const QString& fileURL,
    QList<MailAttachmentRecord> attachments, const QMap<QString, QString>& accountNamesByPrefix,
    const MailboxFacts* mailbox)
{
    // Holds the facts when the caller gave none. It must live as long as the reference taken
    // below, so it can't move into the if block. A caller with many messages of one mailbox can
    // pass the facts once and save working them out per row.
    std::optional<MailboxFacts> own;
    if (!mailbox)
        own = mailboxFacts(candidate.mailboxURL, accountNamesByPrefix);
    const MailboxFacts& facts = mailbox ? *mailbox : *own;
    MailMessageRecord record;
    record.id = fileURL;
    record.subject = candidate.subject.isEmpty() ? noSubjectPlaceholder() : candidate.subject;
    const QString sender = formattedAddress(candidate.senderName, candidate.senderAddress);
    record.sender = sender.isEmpty() ? L("发件人未知") : sender;
    record.recipients = candidate.recipients;
    // The UTC time spec, not a UTC zone: such a date keeps its seconds in
    // place (no shared zone data to allocate and count references to), and
    // reading them back (every list order, year and key does) is a read,
    // not a zone lookup.
    if (candidate.timestamp >= 1)
        record.date = QDateTime::fromSecsSinceEpoch(candidate.timestamp, Qt::UTC);
    record.mailbox = facts.mailbox;
    if (facts.account) {
        record.accountIdentifier = facts.account->first;
        record.accountName = facts.account->second;
    }
    record.fileURL = fileURL;
    record.relatedMessageFileURLs = QList<QString>{fileURL};
    record.messageIdentifier = normalizedMessageIdentifier(candidate.messageIDHeader);
    // A size below 1 in the index counts as unknown; the file's size on disk stands in, or 0 when
    // the file is gone.
    record.messageSize = candidate.size >= 1 ? candidate.size : fileSizeOnDisk(fileURL).value_or(0);
    record.attachments = std::move(attachments);
    record.preview = lazyPreviewPlaceholder();
    if (!facts.indexStore.isEmpty()) {
        MailIndexIdentity identity;
        identity.store = facts.indexStore;
        if (candidate.indexMessageID != 0)
            identity.messageID = candidate.indexMessageID;
        // The identity takes the candidate's raw values, not the record's: the placeholders set
        // above, and the texts withHeadersReadAgain puts in later, would no longer match what the
        // index holds.
        identity.sender = candidate.senderAddress;
        identity.subject = candidate.subject;
        identity.date = candidate.timestamp;
        identity.size = candidate.size;
        record.indexIdentity = std::move(identity);
    }
    return record;
}

// Gives just the date and account, without looking for attachments. The account comes from the
// path alone and is set before the read, so it is there even when the message itself can't be
// used.
MessageDateAndAccount messageDateAndAccount(const QString& fileURL, const QMap<QString, QString>& accountNamesByPrefix)
{
    MessageDateAndAccount facts;
    if (const auto account = accountInfo(fileURL, accountNamesByPrefix))
        facts.accountIdentifier = account->first;
    QByteArray bytes;
    try {
        bytes = readMessagePrefix(fileURL, walkReadLimit);
    } catch (const MessageFileReadError& error) {
        if (error.status() == RegularFileRead::Status::notRegular
            || error.status() == RegularFileRead::Status::outOfMemory)
            return facts;
        // Other read failures go to the caller rather than pass for a message without a date.
        throw;
    }
    const qint64 fileSize = bytes.size() < walkReadLimit ? bytes.size() : fileSizeOnDisk(fileURL).value_or(-1);
    const EmlxLayout layout = emlxLayout(bytes, fileSize);
    // Only an empty message stops here. One cut short goes on, unlike in parseMessage, since its
    // header may still give the date.
    if (layout.state == EmlxState::emptyMessage)
        return facts;
    const QHash<QString, QString> headers = walkedHeaders(bytes, layout);
    const auto date = headers.constFind(QStringLiteral("date"));
    if (date != headers.cend())
        facts.date = parseMailDate(*date);
    return facts;
}

ParseOutcome parseMessage(const QString& fileURL, const QString& rootURL, std::optional<int> maximumYear,
    const MailAttachmentFileLocator::Index* attachmentIndex, const std::optional<QStringList>&,
    const QMap<QString, QString>& accountNamesByPrefix, ScanTimingMetrics* timing, MailWorkerClient::Session* mailWorker)
{
    if (timing)
        timing->parsedMessages += 1;
    QElapsedTimer clock;
    clock.start();
    QByteArray bytes;
    try {
        bytes = readMessagePrefix(fileURL, walkReadLimit);
    } catch (const MessageFileReadError& error) {
        // A FIFO, device or folder under a message's name holds no message,
        // and a message whose bytes cannot be held fails alone: the walk goes
        // on with the next file either way.
        if (error.status() == RegularFileRead::Status::notRegular
            || error.status() == RegularFileRead::Status::outOfMemory)
            return ParseOutcome::noAttachment();
        throw;
    }
    if (timing)
        timing->readMessageSeconds += secondsSince(clock);

    // An empty message, or one cut short of its byte count, is one the archive
    // refuses; listing it would offer what can never be archived.
    const qint64 fileSize = bytes.size() < walkReadLimit ? bytes.size() : fileSizeOnDisk(fileURL).value_or(-1);
    const EmlxLayout layout = emlxLayout(bytes, fileSize);
    if (layout.state == EmlxState::emptyMessage || layout.state == EmlxState::truncated)
        return ParseOutcome::noAttachment();

    const std::optional<QString> text = decodeEmlx(bytes);
    if (!text)
        return ParseOutcome::noAttachment();
    const QHash<QString, QString> headers = walkedHeaders(bytes, layout);
    // Tells a missing header (nothing) from an empty one. The lookup is exact, so names are passed
    // in lower case.
    auto header = [&](const char* name) -> std::optional<QString> {
        const auto it = headers.constFind(QString::fromLatin1(name));
        if (it == headers.cend())
            return std::nullopt;
        return *it;
    };

    // The date is checked before the attachments because the lookup after it may search folders
    // and ask the worker; a message outside the year limit costs none of that.
    const std::optional<QDateTime> date = parseMailDate(header("date"));
    if (maximumYear) {
        // The limit is the user's calendar year, so the year is taken in the
        // local time zone here, unlike the index query's UTC cut-off.
        if (const int year = MessageYear::of(date); year == MessageYear::none || year > *maximumYear) {
            if (timing)
                timing->yearSkippedMessages += 1;
            return ParseOutcome::skippedByYear();
        }
    }

    QList<MailAttachmentRecord> attachments = resolvedAttachments(fileURL, *text, attachmentIndex, timing, mailWorker);
    if (attachments.isEmpty()) {
        if (timing)
            timing->noAttachmentMessages += 1;
        return ParseOutcome::noAttachment();
    }
    if (timing)
        timing->matchedMessages += 1;

    qint64 estimated = 0;
    for (const MailAttachmentRecord& attachmentRecord : attachments)
        estimated += attachmentRecord.estimatedSize.value_or(0);

    MailMessageRecord record;
    record.id = fileURL;
    const QString subject = decodeHeaderValue(header("subject").value_or(noSubjectPlaceholder()));
    // Checked again after decoding, because a header that is present can still be empty or decode
    // to nothing.
    record.subject = subject.isEmpty() ? noSubjectPlaceholder() : subject;
    const QString sender = decodeHeaderValue(header("from").value_or(L("发件人未知")));
    record.sender = sender.isEmpty() ? L("发件人未知") : sender;
    record.recipients = decodeHeaderValue(header("to").value_or(QString()));
    record.date = date;
    record.mailbox = mailboxName(fileURL, rootURL);
    if (const auto account = accountInfo(fileURL, accountNamesByPrefix)) {
        record.accountIdentifier = account->first;
        record.accountName = account->second;
    }
    record.isImportedMailbox = importedMailboxFlag(fileURL);
    record.fileURL = fileURL;
    record.relatedMessageFileURLs = QList<QString>{fileURL};
    record.messageIdentifier = normalizedMessageIdentifier(header("message-id"));
    record.referencedMessageIdentifiers
        = normalizedReferencedMessageIdentifiers(header("references"), header("in-reply-to"));
    // The sum of the known attachment sizes comes first: 300000 plus one of unknown size gives
    // 300000. Only when the sum is 0 is the message file's size used, and then the count of bytes
    // read. This differs from recordFromCandidate, which uses the message's own size.
    record.messageSize = estimated > 0 ? estimated : fileSizeOnDisk(fileURL).value_or(bytes.size());
    record.attachments = std::move(attachments);
    record.preview = lazyPreviewPlaceholder();
    return ParseOutcome::made(std::move(record));
}

// Tries the sources from cheap to costly and stops at the first that answers: files in the
// attachment folder, then the worker, then the text itself. `timing` and `mailWorker` may be null,
// and so may the index, which then counts as no files.
QList<MailAttachmentRecord> resolvedAttachments(const QString& fileURL, const QString& mimeText,
    const MailAttachmentFileLocator::Index* attachmentIndex, ScanTimingMetrics* timing,
    MailWorkerClient::Session* mailWorker)
{
    QElapsedTimer clock;
    clock.start();
    const QStringList files = attachmentIndex ? attachmentIndex->attachmentFiles(fileURL) : QStringList();
    if (timing)
        timing->externalAttachmentLookupSeconds += secondsSince(clock);

    QList<MailAttachmentRecord> fromFolders;
    for (const QString& file : files) {
        if (std::optional<MailAttachmentRecord> record = attachmentFromFile(file))
            fromFolders.append(std::move(*record));
    }
    // The test is on what is left after filtering: a folder that holds only small inline images
    // does not count as a hit, and the message text is still searched.
    if (!fromFolders.isEmpty()) {
        if (timing)
            timing->externalAttachmentHits += 1;
        return fromFolders;
    }

    // A quick look at the text that spares most plain messages the worker request and the
    // extraction.
    if (!mayContainEmbeddedAttachment(mimeText)) {
        if (timing)
            timing->markerSkippedMessages += 1;
        return {};
    }
    if (timing)
        timing->embeddedAttachmentCandidates += 1;

    if (mailWorker) {
        clock.restart();
        QList<MailWorkerClient::Attachment> answer;
        try {
            answer = mailWorker->attachments(fileURL, workerAttachmentBudget);
        } catch (const std::exception&) {
            // A failed request is treated as an empty answer, so the text extraction below takes
            // over and the walk goes on. It still counts as a request in the timing.
            answer.clear();
        }
        if (timing) {
            timing->pythonAttachmentSeconds += secondsSince(clock);
            timing->pythonAttachmentRequests += 1;
        }
        // Any entry in the answer settles the matter, even if the filter below leaves none; the
        // text is read only when the answer was empty.
        if (!answer.isEmpty()) {
            QList<MailAttachmentRecord> fromWorker;
            for (const MailWorkerClient::Attachment& entry : answer) {
                const QString name = cleanAttachmentName(entry.fileName);
                if (name.isEmpty() || isImageAttachment(name))
                    continue;
                fromWorker.append(attachment(name, mimeTypeGuess(name, entry.contentType), entry.estimatedSize, std::nullopt));
            }
            return fromWorker;
        }
    }

    clock.restart();
    QList<MailAttachmentRecord> fromText = extractAttachments(mimeText);
    if (timing)
        timing->textAttachmentExtractSeconds += secondsSince(clock);
    return fromText;
}

// A message outside any .mbox folder, or one whose mailbox has no readable Info.plist, counts as
// not imported.
bool importedMailboxFlag(const QString& fileURL)
{
    const std::optional<QString> mailbox = mailboxURL(fileURL);
    if (!mailbox)
        return false;
    const QString plistPath = *mailbox + QStringLiteral("/Info.plist");

    // A folder walk asks once per message file; the answer is kept per
    // mailbox and read again only when its Info.plist changes.
    struct Cached {
        QDateTime modified;
        qint64 size = -1;
        bool imported = false;
    };
    static std::mutex cacheMutex;
    static QHash<QString, Cached> cache;
    const QFileInfo plistInfo(plistPath);
    // A missing file is stored as an invalid date and size -1. Invalid dates compare equal, so
    // that answer is cached as well and holds until the file appears. Date and size are taken
    // before the file is read: if it changes in between, the older stamp is stored and the next
    // call reads again.
    const QDateTime modified = plistInfo.exists() ? plistInfo.lastModified() : QDateTime();
    const qint64 size = plistInfo.exists() ? plistInfo.size() : -1;
    {
        // The lock covers only the lookup, not the parsing below, so one slow read does not hold
        // up other mailboxes. Two threads may then both read the same file, and the later insert
        // replaces the earlier.
        std::lock_guard lock(cacheMutex);
        const auto it = cache.constFind(plistPath);
        if (it != cache.cend() && it->modified == modified && it->size == size)
            return it->imported;
    }

    bool imported = false;
    if (const std::optional<QVariantMap> info = readPropertyListDictionary(plistPath)) {
        const QVariant value = info->value(QStringLiteral("MailboxHasBeenImported"));
        // Only a boolean or the string "yes" in any case counts; a value of another type, such as
        // the integer 1, leaves the flag false.
        if (value.typeId() == QMetaType::Bool)
            imported = value.toBool();
        else if (value.typeId() == QMetaType::QString)
            imported = value.toString().compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0;
    }
    std::lock_guard lock(cacheMutex);
    cache.insert(plistPath, Cached{modified, size, imported});
    return imported;
}

// Climbs from the file's folder and returns the nearest .mbox folder: for
// A.mbox/B.mbox/Messages/1.emlx that is A.mbox/B.mbox.
std::optional<QString> mailboxURL(const QString& fileURL)
{
    QString current = QFileInfo(fileURL).absolutePath();
    while (true) {
        if (QFileInfo(current).suffix().compare(QStringLiteral("mbox"), Qt::CaseInsensitive) == 0)
            return current;
        const QString parent = QFileInfo(current).absolutePath();
        // The root is its own parent, which ends the climb when no .mbox folder was met.
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

} // namespace MailDataScanner
