/*
 * Checks how mail records are built from two sources: a row of the mail client's index, and the
 * message file itself. Each test that needs files lays out a temporary mailbox folder, writes
 * messages and attachment files into it, then builds a locator index over them and calls the
 * functions under test. Expected values cover the record's fields, the attachment names that
 * survive merging and filtering, and the timing counters raised on the way. Attachment lookups go
 * from folder files to a scripted worker to the names in the message text, and the tests pin down
 * when each step ends the search.
 */
#include "mailstore/RecordBuilding.h"

#include "worker/MailWorkerClient.h"
#include "mailstore/MailAttachmentFileLocator.h"
#include "mailstore/MessageFile.h"
#include "support/FakeWorker.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace MailDataScanner;
using namespace std::chrono_literals;

namespace {

// Written in upper case on purpose: one test lower-cases it inside a mailbox URL and still expects
// this spelling back, and the account-name maps use it in their keys.
const QString account = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");

// A mailbox folder laid out as the mail client keeps it: messages in
// Data/Messages, their attachment files in Data/Attachments/<message>/<part>/.
class MailboxFolder {
public:
    MailboxFolder()
        : data_(dir_.path() + "/Mail/V10/" + account + "/INBOX.mbox/Data")
    {
        // The Attachments tree is left out here because writeAttachment creates the folders it
        // needs, so a message without attachments has no folder at all.
        QDir().mkpath(data_ + "/Messages");
    }

    // The Mail directory above the version folder, which the parse functions and the locator index
    // take as their starting point.
    QString root() const { return dir_.path() + "/Mail"; }

    // Writes the message under its row id and returns the full path. Padding adds spaces after the
    // finished content, so the file grows while the message in it stays the same. The file is
    // flushed and closed when it goes out of scope, so callers can read its size straight away. A
    // second call with the same row id overwrites the first file.
    QString writeMessage(int rowId, const QByteArray& rfc822, qint64 padding = 0) const
    {
        const QString path = data_ + QStringLiteral("/Messages/%1.emlx").arg(rowId);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns a QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Fixtures::emlxFile(rfc822, QDateTime::currentDateTimeUtc()));
        file.write(QByteArray(padding, ' '));
        return path;
    }

    // The row id must be that of the message, since it is the folder name that ties the two
    // together. Each attachment of one message gets its own part number here, as in the mail
    // client's layout. The size is exact to the byte, which the threshold tests rely on.
    QString writeAttachment(int rowId, const QString& name, qint64 size, int part = 2) const
    {
        const QString folder = data_ + QStringLiteral("/Attachments/%1/%2").arg(rowId).arg(part);
        QDir().mkpath(folder);
        QFile file(folder + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        return file.fileName();
    }

private:
    // Must stay declared before data_, whose initializer reads its path. The directory is deleted
    // with this object, so returned paths are good only while the MailboxFolder lives.
    QTemporaryDir dir_;
    QString data_;
};

// The headers must end with a line break of their own; the one added here then forms the blank
// line that separates headers from body.
QByteArray message(const QByteArray& headers, const QByteArray& body = "Body text.\r\n")
{
    return headers + "\r\n" + body;
}

// A message whose text names one attachment (the marker and the name).
QByteArray withNamedPart(const QByteArray& headers)
{
    // The caller's headers must end in a line break here too, or the MIME-Version header would be
    // glued to the last of them.
    return message(headers + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n",
        "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"contract.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"contract.pdf\"\r\n\r\nJVBERi0=\r\n--b--\r\n");
}

// Sorted so that tests do not depend on the order in which attachments are found. The sort is
// case-sensitive, so expected lists put capitals first: NOTES.TXT, Report.pdf, exact.gif.
QStringList namesOf(const QList<MailAttachmentRecord>& attachments)
{
    QStringList names;
    for (const MailAttachmentRecord& attachment : attachments)
        names << attachment.fileName;
    names.sort();
    return names;
}

// Compares names exactly, case included, so a hit also proves which spelling was kept. The pointer
// refers into the list passed in and is valid only while that list lives unchanged; null means no
// such name.
const MailAttachmentRecord* named(const QList<MailAttachmentRecord>& attachments, const QString& name)
{
    for (const MailAttachmentRecord& attachment : attachments) {
        if (attachment.fileName == name)
            return &attachment;
    }
    return nullptr;
}

} // namespace

TEST(RecordFromCandidate, FieldsFromTheIndexRow)
{
    MailboxFolder folder;
    const QString file = folder.writeMessage(7, message("Subject: x\r\n"));
    const qint64 fileSize = QFileInfo(file).size();
    const QMap<QString, QString> names{{"imap://" + account, "工作"}};

    struct Case {
        const char* name;
        IndexedMessageCandidate row;
        QString path;
        QString subject;
        QString sender;
        std::optional<QDateTime> date;
        qint64 size;
    };
    // A path with no file behind it, to show that a missing file gives size 0 and not an error.
    const QString gone = file + ".gone";
    // The row's size wins when it is positive (1234); a zero or absent size falls back to the
    // file's size. Timestamps 0 and -5 give no date, while 1 gives one second past the epoch. An
    // absent subject becomes the placeholder, but one of two spaces is kept as it is; a sender
    // whose name and address are both blank gets the unknown-sender text.
    const QList<Case> cases{
        {"full row", {.subject = "报告", .senderName = "张三", .senderAddress = "z@x.cn", .timestamp = 1700000000, .size = 1234},
            file, "报告", "张三 <z@x.cn>", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC), 1234},
        {"timestamp 0, size 0", {.senderAddress = "a@b.c", .timestamp = 0, .size = 0}, file, "无主题", "a@b.c",
            std::nullopt, fileSize},
        {"negative date, file gone", {.subject = "  ", .senderName = "Bee", .timestamp = -5}, gone, "  ", "Bee",
            std::nullopt, 0},
        {"blank sender", {.subject = "s", .senderName = " ", .senderAddress = " \t", .timestamp = 1}, file, "s",
            "发件人未知", QDateTime::fromSecsSinceEpoch(1, Qt::UTC), fileSize},
    };
    // Taken by value because the loop fills in further row fields, which a const list element
    // would not allow.
    for (Case test : cases) {
        SCOPED_TRACE(test.name);
        // A lower-case account and a nested, percent-encoded path: the record must still carry the
        // upper-case identifier, find the account name under it, and keep just the last folder,
        // Reports.
        test.row.mailboxURL = "imap://" + account.toLower() + "/%E5%B7%A5%E4%BD%9C/Reports";
        test.row.recipients = "r@x.cn, R <s@x.cn>";
        test.row.messageIDHeader = " <ID@Example.COM> ";
        const MailMessageRecord record = recordFromCandidate(test.row, test.path, {}, names);
        EXPECT_EQ(record.id, test.path);
        EXPECT_EQ(record.fileURL, test.path);
        EXPECT_EQ(record.relatedMessageFileURLs, QList<QString>{test.path});
        EXPECT_EQ(record.subject, test.subject);
        EXPECT_EQ(record.sender, test.sender);
        EXPECT_EQ(record.recipients, "r@x.cn, R <s@x.cn>");
        EXPECT_EQ(record.date, test.date);
        EXPECT_EQ(record.messageSize, test.size);
        EXPECT_EQ(record.mailbox, "Reports");
        EXPECT_EQ(record.accountIdentifier, "imap://" + account);
        EXPECT_EQ(record.accountName, "工作");
        EXPECT_EQ(record.messageIdentifier, "id@example.com");
        // Unset means not known from an index row, which differs from the false that parseMessage
        // reports for a message file.
        EXPECT_FALSE(record.isImportedMailbox.has_value());
        EXPECT_FALSE(record.referencedMessageIdentifiers.has_value());
        EXPECT_EQ(record.preview, "正在加载正文预览...");
        // A scan works the mailbox's facts out once and passes them in.
        const MailboxFacts facts = mailboxFacts(test.row.mailboxURL, names);
        EXPECT_EQ(recordFromCandidate(test.row, test.path, {}, names, &facts), record);
    }
    // An account missing from the names map leaves the name unset, while the mailbox is still
    // worked out from the URL.
    EXPECT_FALSE(recordFromCandidate({.mailboxURL = "imap://OTHER/INBOX"}, file, {}, names).accountName.has_value());
    const MailboxFacts none = mailboxFacts("imap://OTHER/INBOX", names);
    EXPECT_EQ(none.mailbox, "INBOX");
    EXPECT_FALSE(none.account.has_value());
}

// Joins the names listed by the index with the files on disk. Report.pdf and report.PDF become one
// entry with the first spelling; notes.txt joins NOTES.TXT and takes the spelling on disk; the
// blank name and photo.JPG, an image of unknown size, are dropped. Of the image files, 600000 and
// 500000 bytes stay, while 400000 and 499999 go, which leaves five entries.
TEST(ParseIndexedMessage, NamedEntriesAndFilesMergeByNameIgnoringCase)
{
    MailboxFolder folder;
    const QString file = folder.writeMessage(7, message("Subject: x\r\n"));
    const QString scan = folder.writeAttachment(7, "scan.png", 600000);
    folder.writeAttachment(7, "thumb.png", 400000, 3);
    folder.writeAttachment(7, "exact.gif", 500000, 4);
    folder.writeAttachment(7, "under.gif", 499999, 5);
    const QString notes = folder.writeAttachment(7, "NOTES.TXT", 321, 6);
    const auto index = MailAttachmentFileLocator::makeIndex(QStringList{file});

    const ParseOutcome outcome = parseIndexedMessage(file, folder.root(), {.rowID = 7},
        QStringList{"Report.pdf", "report.PDF", "photo.JPG", "  ", "notes.txt", "合同.docx"}, index, {}, nullptr);
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::record);
    const QList<MailAttachmentRecord>& attachments = outcome.record->attachments;
    EXPECT_EQ(namesOf(attachments), (QStringList{"NOTES.TXT", "Report.pdf", "exact.gif", "scan.png", "合同.docx"}));

    const MailAttachmentRecord* report = named(attachments, "Report.pdf");
    ASSERT_NE(report, nullptr);
    // Known by name alone, so there is no size or path to give, and the type label has to come
    // from the file extension.
    EXPECT_FALSE(report->estimatedSize.has_value());
    EXPECT_FALSE(report->sourceFileURL.has_value());
    EXPECT_EQ(report->mimeType, "PDF 文档");
    const MailAttachmentRecord* fromDisk = named(attachments, "NOTES.TXT");
    ASSERT_NE(fromDisk, nullptr);
    EXPECT_EQ(fromDisk->estimatedSize, 321);
    EXPECT_EQ(fromDisk->sourceFileURL, notes);
    EXPECT_EQ(named(attachments, "scan.png")->estimatedSize, 600000);
    EXPECT_EQ(named(attachments, "scan.png")->sourceFileURL, scan);

    // A second build gives fresh attachment ids.
    const ParseOutcome again = parseIndexedMessage(file, folder.root(), {.rowID = 7},
        QStringList{"Report.pdf"}, index, {}, nullptr);
    // Ids differ between builds even for the same message and name, so they cannot be used to
    // match attachments across two scans.
    EXPECT_NE(named(again.record->attachments, "Report.pdf")->id, report->id);
}

// Covers both an unset name list and one holding just an image of unknown size. Either way the
// indexed route returns a record with an empty list, whereas parseMessage answers noAttachment for
// a message without any.
TEST(ParseIndexedMessage, NoAttachmentsStillGivesARecord)
{
    MailboxFolder folder;
    const QString file = folder.writeMessage(8, message("Subject: x\r\n"));
    const auto index = MailAttachmentFileLocator::makeIndex(QStringList{file});
    for (const std::optional<QStringList>& names : {std::optional<QStringList>(), std::optional<QStringList>(QStringList{"a.jpg"})}) {
        const ParseOutcome outcome = parseIndexedMessage(file, folder.root(), {.rowID = 8, .subject = "s"}, names,
            index, {}, nullptr);
        ASSERT_EQ(outcome.kind, ParseOutcome::Kind::record);
        EXPECT_TRUE(outcome.record->attachments.isEmpty());
        EXPECT_EQ(outcome.record->subject, "s");
    }
}

TEST(ParseMessage, YearLimitUsesLocalTime)
{
    // Set before any message is parsed, because the year is compared in local time and the results
    // would otherwise vary with the machine's zone.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    MailboxFolder folder;
    struct Case {
        const char* date; // the Date header; none when null
        std::optional<int> maximumYear;
        ParseOutcome::Kind expected;
    };
    // The second row is 16:10 UTC on 31 December 2020, so comparing in UTC would wrongly keep it
    // under a limit of 2020. With a limit set, a missing or unreadable date is skipped too;
    // without one, a message with no date still gives a record.
    const Case cases[]{
        {"Thu, 31 Dec 2020 23:30:00 +0800", 2020, ParseOutcome::Kind::record},
        {"Fri, 01 Jan 2021 00:10:00 +0800", 2020, ParseOutcome::Kind::skippedByYear},
        // 16:30 UTC on 31 December is already 2021 in Shanghai.
        {"Thu, 31 Dec 2020 16:30:00 +0000", 2020, ParseOutcome::Kind::skippedByYear},
        {nullptr, 2020, ParseOutcome::Kind::skippedByYear},
        {"not a date", 2020, ParseOutcome::Kind::skippedByYear},
        {nullptr, std::nullopt, ParseOutcome::Kind::record},
        {"Fri, 01 Jan 2021 00:10:00 +0800", std::nullopt, ParseOutcome::Kind::record},
    };
    int rowId = 1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.date ? test.date : "no Date header");
        QByteArray headers = "Subject: =?UTF-8?B?5bm05bqm5oql5ZGK?=\r\nFrom: A <a@b.c>\r\n";
        if (test.date)
            headers += QByteArray("Date: ") + test.date + "\r\n";
        const QString file = folder.writeMessage(rowId++, withNamedPart(headers));
        // New for each case, so the counters below can be checked as absolute numbers.
        ScanTimingMetrics timing;
        const ParseOutcome outcome
            = parseMessage(file, folder.root(), test.maximumYear, nullptr, std::nullopt, {}, &timing, nullptr);
        EXPECT_EQ(outcome.kind, test.expected);
        // Counted even when the year rules the message out, since its headers must be read before
        // the date is known.
        EXPECT_EQ(timing.parsedMessages, 1);
        EXPECT_EQ(timing.yearSkippedMessages, test.expected == ParseOutcome::Kind::skippedByYear ? 1 : 0);
        if (outcome.kind == ParseOutcome::Kind::record) {
            EXPECT_EQ(outcome.record->subject, "年度报告");
            EXPECT_EQ(outcome.record->date.has_value(), test.date != nullptr);
            EXPECT_EQ(namesOf(outcome.record->attachments), QStringList{"contract.pdf"});
        }
    }
}

TEST(ParseMessage, RecordFromTheMessageHead)
{
    MailboxFolder folder;
    // There is no Subject header, so the placeholder subject is expected. The 4000 bytes of
    // padding push the file's size well past the message's own length, so the size check below can
    // tell the two apart.
    const QString file = folder.writeMessage(12,
        withNamedPart("From: =?UTF-8?B?5byg5LiJ?= <z@x.cn>\r\nTo: a@b.c, B <b@b.c>\r\nDate: Mon, 3 Jun 2024 10:00:00 +0000\r\n"
                      "Message-ID: <Abc@X.cn>\r\nIn-Reply-To: <p@x.cn>\r\nReferences: <q@x.cn> <p@x.cn>\r\n"),
        4000);
    const QMap<QString, QString> names{{"imap://" + account, "工作"}};
    ScanTimingMetrics timing;
    const ParseOutcome outcome = parseMessage(file, folder.root(), std::nullopt, nullptr, std::nullopt, names, &timing, nullptr);
    ASSERT_EQ(outcome.kind, ParseOutcome::Kind::record);
    const MailMessageRecord& record = *outcome.record;
    EXPECT_EQ(record.subject, "无主题");
    EXPECT_EQ(record.sender, "张三 <z@x.cn>");
    EXPECT_EQ(record.recipients, "a@b.c, B <b@b.c>");
    EXPECT_EQ(record.date, QDateTime(QDate(2024, 6, 3), QTime(10, 0), Qt::UTC));
    // No index row is involved here: mailbox and account both come from the file's path, where
    // INBOX.mbox loses its suffix and the account folder is matched to the imap key in the names
    // map.
    EXPECT_EQ(record.mailbox, "INBOX");
    EXPECT_EQ(record.accountName, "工作");
    EXPECT_EQ(record.messageIdentifier, "abc@x.cn");
    EXPECT_TRUE(record.referencedMessageIdentifiers.has_value());
    // Set to false, not left unset, because the path shows where the message lies.
    EXPECT_EQ(record.isImportedMailbox, false);
    // No attachment has a size: the file's size on disk.
    EXPECT_EQ(record.messageSize, QFileInfo(file).size());
    EXPECT_EQ(timing.matchedMessages, 1);
    EXPECT_EQ(timing.embeddedAttachmentCandidates, 1);
}

// Two attachment files give a record sized by their sum, and messages left with no usable
// attachment give an outcome without a record. One timing object runs through all the calls, so
// its counters add up.
TEST(ParseMessage, SizeFromAttachmentFilesAndNoAttachmentOutcome)
{
    MailboxFolder folder;
    const QString withFiles = folder.writeMessage(20, message("Subject: files\r\n"));
    folder.writeAttachment(20, "a.pdf", 1000);
    folder.writeAttachment(20, "b.doc", 2500, 3);
    const QString plain = folder.writeMessage(21, message("Subject: plain\r\n"));
    const QString smallImage = folder.writeMessage(22, message("Subject: image\r\n"));
    folder.writeAttachment(22, "logo.png", 20000);
    // Built from the root instead of a list of message files, and after every file has been
    // written.
    const auto index = MailAttachmentFileLocator::makeIndex(folder.root());

    ScanTimingMetrics timing;
    const ParseOutcome files = parseMessage(withFiles, folder.root(), std::nullopt, &index, std::nullopt, {}, &timing, nullptr);
    ASSERT_EQ(files.kind, ParseOutcome::Kind::record);
    // 1000 + 2500 bytes from the two attachment files, used in place of the message file's own
    // size.
    EXPECT_EQ(files.record->messageSize, 3500);
    EXPECT_EQ(namesOf(files.record->attachments), (QStringList{"a.pdf", "b.doc"}));
    // One hit for two files: the counter goes up per message, not per attachment.
    EXPECT_EQ(timing.externalAttachmentHits, 1);

    for (const QString& file : {plain, smallImage}) {
        // The 20000-byte logo is below the image threshold, so its message ends up like the plain
        // one: nothing left from the folder and no attachment marker in the text, hence two marker
        // skips.
        EXPECT_EQ(parseMessage(file, folder.root(), std::nullopt, &index, std::nullopt, {}, &timing, nullptr),
            ParseOutcome::noAttachment());
    }
    EXPECT_EQ(timing.noAttachmentMessages, 2);
    EXPECT_EQ(timing.markerSkippedMessages, 2);
    EXPECT_EQ(timing.matchedMessages, 1);

    // An unreadable file is reported by exception, not as an outcome, so callers have to handle it
    // apart from the skip results.
    EXPECT_THROW(parseMessage(folder.root() + "/missing.emlx", folder.root(), std::nullopt, &index, std::nullopt, {},
                     &timing, nullptr),
        MessageFileReadError);
}

TEST(ResolvedAttachments, FolderFilesByThresholdThenWorkerThenText)
{
    MailboxFolder folder;
    const QString file = folder.writeMessage(30, withNamedPart("Subject: x\r\n"));
    folder.writeAttachment(30, "exact.png", 500000);
    folder.writeAttachment(30, "under.PNG", 499999, 3);
    const auto index = MailAttachmentFileLocator::makeIndex(folder.root());

    ScanTimingMetrics timing;
    const QList<MailAttachmentRecord> found = resolvedAttachments(file, QStringLiteral("filename=x.pdf"), &index, &timing, nullptr);
    EXPECT_EQ(namesOf(found), QStringList{"exact.png"});
    EXPECT_EQ(found.first().estimatedSize, 500000);
    EXPECT_EQ(timing.externalAttachmentHits, 1);

    // Without folder files and without a worker: the names in the text.
    const QList<MailAttachmentRecord> fromText
        = resolvedAttachments(folder.root() + "/other.emlx", "Content-Disposition: attachment; filename=\"a.zip\"", &index,
            &timing, nullptr);
    EXPECT_EQ(namesOf(fromText), QStringList{"a.zip"});
    // Still one after both calls, which shows that the first call, answered from the folder, did
    // not count the names in its text.
    EXPECT_EQ(timing.embeddedAttachmentCandidates, 1);
    EXPECT_EQ(timing.pythonAttachmentRequests, 0);
}

TEST(ResolvedAttachments, WorkerAnswersDecideOverTheText)
{
    // The worker answers by the requested path: only images, an empty list,
    // a mixed list, or it hangs past the session's read time-out.
    FakeWorker fake(QStringLiteral(R"PY(
import json, sys, time
for raw in sys.stdin.buffer:
    request = json.loads(raw)
    if request['command'] == 'shutdown':
        print('{"ok":true}', flush=True)
        break
    path = request.get('file_path', '')
    if path.endswith('hang.emlx'):
        time.sleep(30)
    elif path.endswith('images.emlx'):
        items = [{'file_name': 'a.JPG', 'estimated_size': 900000}, {'file_name': 'b.heic'}]
    elif path.endswith('empty.emlx'):
        items = []
    else:
        items = [{'file_name': ' 报价单.xlsx ', 'content_type': 'application/vnd.ms-excel', 'estimated_size': 2048},
                 {'file_name': 'c.png'}, {'file_name': '  '}]
    print(json.dumps({'ok': True, 'attachments': items, 'max_bytes': request.get('max_bytes')}), flush=True)
)PY"));
    // Far shorter than the script's 30-second sleep, so the hanging case times out quickly.
    // Declared after the fake worker, the session is also destroyed before it.
    MailWorkerClient::Session session(500ms);
    const QString text = QStringLiteral("Content-Disposition: attachment; filename=\"from-text.pdf\"");

    struct Case {
        // These paths need not exist: the text is passed in directly, and the script looks only at
        // how the path ends.
        const char* file;
        QStringList names;
    };
    const Case cases[]{
        {"/m/images.emlx", {}},
        {"/m/empty.emlx", {"from-text.pdf"}},
        {"/m/mixed.emlx", {"报价单.xlsx"}},
        {"/m/hang.emlx", {"from-text.pdf"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        ScanTimingMetrics timing;
        const QList<MailAttachmentRecord> found = resolvedAttachments(test.file, text, nullptr, &timing, &session);
        EXPECT_EQ(namesOf(found), test.names);
        // One request is counted in every case, including the one that times out, and the time
        // spent waiting is recorded as well.
        EXPECT_EQ(timing.pythonAttachmentRequests, 1);
        EXPECT_GT(timing.pythonAttachmentSeconds, 0);
        if (QString::fromLatin1(test.file).contains("mixed")) {
            EXPECT_EQ(found.first().estimatedSize, 2048);
            // The worker reports a name and a size but no file on disk, so there is no source
            // path.
            EXPECT_FALSE(found.first().sourceFileURL.has_value());
        }
    }
    session.close();
}

// The limit itself is not small: 500000 stays and 499999 goes. An image of unknown size counts as
// small, a PDF does not, and a bare "png" has no extension, so it is not treated as an image even
// at 10 bytes.
TEST(InlineImages, ThresholdIsFiveHundredThousandBytes)
{
    EXPECT_FALSE(isSmallInlineImage("scan.png", 500000));
    EXPECT_TRUE(isSmallInlineImage("scan.PNG", 499999));
    EXPECT_TRUE(isSmallInlineImage("scan.svg", std::nullopt));
    EXPECT_FALSE(isSmallInlineImage("report.pdf", std::nullopt));
    EXPECT_FALSE(isSmallInlineImage("png", 10));
}
