/*
 * Builds small mail stores in a temporary folder, scans them, archives the scanned records into a
 * second folder and reads the result back from disk. Both tests go the same way: MailStoreBuilder
 * writes the store, scan() turns it into records, archive() writes the copies and the index, and
 * the checks compare these with what was put in. The time zone is set before anything is dated,
 * since year folders follow local time. Standard output is captured around each archive() call,
 * and one capture must end before the next begins.
 */
#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverExtraction.h"
#include "archive/MailEmailArchiverIndex.h"

#include "mailstore/ScanPipeline.h"
#include "records/CorvaneModels.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Fixtures::readFile;

using namespace MailEmailArchiver;

namespace {

const QString workAccount = QStringLiteral("1A2B3C4D-0000-4000-8000-0000000000A1");
const QString homeAccount = QStringLiteral("1A2B3C4D-0000-4000-8000-0000000000B2");

// Everything follows from i, so a failing message can be worked out from its number. For i = 1 the
// subject is "季度报告 1", the date 2022-02-02 09:30 UTC and the body two lines long, with neither cc
// nor attachment. The day stays within 1 to 27, which is valid in every month.
Fixtures::KitMessage kitMessage(int i)
{
    Fixtures::KitMessage message;
    // Even numbers put a colon and a slash into the subject, so the file name has to differ from
    // it; odd numbers bring in non-ASCII text.
    message.subject = i % 2 ? QStringLiteral("季度报告 %1").arg(i) : QStringLiteral("Status: week/%1").arg(i);
    message.date = QDateTime(QDate(2021 + i % 3, 1 + i % 12, 1 + i % 27), QTime(9, 30), Qt::UTC);
    // The repetition gives each message its own body length, so a copy filed under the wrong
    // record shows in the byte comparison.
    message.body = QStringLiteral("Body of message %1\n").repeated(1 + i);
    // Of the numbers used here, 0, 4, 8, 100 and 104 get a cc. The others leave it unset.
    if (i % 4 == 0)
        message.cc = {{QStringLiteral("陈静"), QStringLiteral("chen.jing@example.net")}};
    if (i % 5 == 0)
        message.attachments = {Fixtures::KitAttachment{}};
    return message;
}

// Reads the whole store into one list. The end-to-end test pairs this list with the index by
// position, so its order matters.
QList<MailMessageRecord> scan(const Fixtures::BuiltMailStore& store)
{
    MailDataScanner::ScanParameters parameters;
    parameters.rootURL = store.mailRoot;
    // The names given here become the account folders of the archive. One is not ASCII, so that
    // folder names are covered as well.
    parameters.accountNamesByPrefix = {{QStringLiteral("imap://") + workAccount, QStringLiteral("work@example.com")},
                                       {QStringLiteral("imap://") + homeAccount, QStringLiteral("家里")}};
    MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
    QList<MailMessageRecord> records;
    // next() hands out one batch at a time, and the loop ends when it returns no value.
    while (auto batch = stream.next())
        records.append(batch->records);
    return records;
}

} // namespace

TEST(ArchiveEndToEnd, aScannedStoreArrivesByteForByteUnderYearAndAccount)
{
    // Must stand before the store is built and scanned, because the expected year is taken from
    // each date in local time.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    QTemporaryDir home;
    QTemporaryDir location;
    const Fixtures::BuiltMailStore store = Fixtures::MailStoreBuilder(home.path())
                                               .account(workAccount)
                                               .mailbox(QStringLiteral("INBOX"))
                                               .messages(12, kitMessage)
                                               .account(homeAccount)
                                               .mailbox(QStringLiteral("工作"))
                                               .messages(7, [](int i) { return kitMessage(100 + i); })
                                               .build();
    const QList<MailMessageRecord> messages = scan(store);
    // 12 messages of the work account and 7 of the home account. The latter are numbered 100 to
    // 106, so no subject occurs in both.
    ASSERT_EQ(messages.size(), 19);

    testing::internal::CaptureStdout();
    const EmailArchiveRunResult result = archive(messages, location.path(), {});
    // Ends the capture before the checks below: gtest prints failures to standard output too, and
    // they would vanish into the capture.
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(output.contains(QStringLiteral("[archive] 循环 "))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral(" · 归档 19 封 · 副本 19")));

    EXPECT_EQ(result.archivedCount, 19);
    EXPECT_EQ(result.failedCount, 0);
    const std::optional<EmailArchiveIndex> index = loadIndex(location.path());
    ASSERT_TRUE(index);
    // Guards the loop, which indexes both lists with the same i: record i must belong to message
    // i.
    ASSERT_EQ(index->records.size(), messages.size());
    qint64 bytes = 0;
    for (int i = 0; i < messages.size(); ++i) {
        const MailMessageRecord& message = messages[i];
        const ArchivedEmailRecord& record = index->records[i];
        SCOPED_TRACE(record.emlRelativePath.toStdString());
        const QString year = QString::number(message.date->toLocalTime().date().year());
        EXPECT_TRUE(record.emlRelativePath.startsWith(year + u'/' + *message.accountName + u'/'));
        const QByteArray archived = readFile(location.path() + u'/' + record.emlRelativePath);
        // The store's files open with a line that counts the message's bytes. The copy must hold
        // just those counted bytes, without the count line or anything that follows the message.
        EXPECT_EQ(archived, *messageData(readFile(message.fileURL)));
        EXPECT_EQ(record.sizeBytes, archived.size());
        EXPECT_EQ(record.subject, message.subject);
        EXPECT_EQ(record.attachmentNames.size(), message.attachments.size());
        // What the index held for the original goes with its copy, for the
        // presence check to ask that very row later.
        ASSERT_TRUE(message.indexIdentity.has_value());
        EXPECT_EQ(record.indexIdentity, message.indexIdentity);
        bytes += archived.size();
    }
    EXPECT_EQ(result.archivedBytes, bytes);
    for (const ArchivedEmailRecord& record : index->records) {
        // Number 0 is a multiple of 4 and so has the cc, which the index keeps as one text with
        // the address in angle brackets.
        if (record.subject == QStringLiteral("Status: week/0")) {
            EXPECT_EQ(record.ccRecipients, QStringLiteral("陈静 <chen.jing@example.net>"));
        }
        // Number 1 has no cc, and the index must give no value for it rather than an empty text.
        if (record.subject == QStringLiteral("季度报告 1")) {
            EXPECT_EQ(record.ccRecipients, std::nullopt);
        }
    }

    // The mail client's files are only read.
    for (const MailMessageRecord& message : messages)
        EXPECT_TRUE(readFile(message.fileURL).startsWith(QByteArray::number(messageData(readFile(message.fileURL))->size())));

    // A second run finds everything archived.
    testing::internal::CaptureStdout();
    // The same list goes to the same location, so the index must still hold 19 records afterwards,
    // not 38.
    const EmailArchiveRunResult again = archive(messages, location.path(), {});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.skippedAlreadyArchived, 19);
    EXPECT_EQ(again.archivedCount, 0);
    EXPECT_EQ(loadIndex(location.path())->records.size(), 19);
}

// Old mail writes a subject's one 8-bit sign (a pound sign) as a raw byte and
// declares no charset; the mail client's index keeps such a subject with a
// replacement character, as text or as the bytes it cannot read as UTF-8.
// The scan reads the byte as Windows-1252, and neither the records, the
// location's index nor the copies' names hold a replacement character.
TEST(ArchiveEndToEnd, anUndeclaredEightBitSignReadsAsWindows1252InRecordsIndexAndNames)
{
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    struct Case {
        const char* name;
        QString indexSubject; // what the index row holds
        bool indexHoldsTheBytes; // written in Windows-1252, read back as U+FFFD
        QByteArray rawSubject;
        QByteArray body;
        QString expected;
    };
    // "\243" is the pound sign in Windows-1252, in octal so that the digits
    // after it stay digits.
    const Case cases[] = {
        {"the index holds a replacement character, the body plain ASCII",
         QStringLiteral("Save \uFFFD5.00 on Creamfields tickets"), false, "Save \2435.00 on Creamfields tickets",
         "Tickets for the weekend are on sale now.\n", QStringLiteral("Save £5.00 on Creamfields tickets")},
        {"the index holds the byte, the body plain ASCII", QStringLiteral("Houses rise £1,100 a week"), true,
         "Houses rise \2431,100 a week", "House prices in the region rose again.\n",
         QStringLiteral("Houses rise £1,100 a week")},
        {"the index holds the byte, the body 8-bit too", QStringLiteral("Houses rise £1,100 a week"), true,
         "Houses rise \2431,100 a week", "Prices rose by \2431,100 a week in the capital.\n",
         QStringLiteral("Houses rise £1,100 a week")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixtures::KitMessage message;
        message.subject = c.indexSubject;
        // Set for the last two cases, whose index row holds the subject as Windows-1252 bytes. In
        // the first case the row holds text that already contains U+FFFD.
        message.rawHeaders = c.indexHoldsTheBytes;
        message.headerCharset = QStringLiteral("windows-1252");
        message.from = {QStringLiteral("Offers"), QStringLiteral("offers@example.co.uk")};
        // No header names a charset, so the reading of the raw byte cannot come from the message
        // itself.
        message.rawMessage = "From: Offers <offers@example.co.uk>\nTo: me@example.com\nSubject: " + c.rawSubject
            + "\nDate: Sat, 01 May 2004 08:15:30 +0000\nMessage-Id: <pound@example.co.uk>\nMIME-Version: 1.0\n"
              "Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n"
            + c.body;
        // Fresh folders for each case keep the index at one record, on which the count of two
        // index texts below depends.
        QTemporaryDir home;
        QTemporaryDir location;
        const Fixtures::BuiltMailStore store = Fixtures::MailStoreBuilder(home.path())
                                                   .account(workAccount)
                                                   .mailbox(QStringLiteral("INBOX"))
                                                   .message(message)
                                                   .build();
        const QList<MailMessageRecord> messages = scan(store);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].subject, c.expected);

        testing::internal::CaptureStdout();
        const EmailArchiveRunResult result = archive(messages, location.path(), {});
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.archivedCount, 1);
        // Read as plain text and not through loadIndex(), so that the checks see the characters as
        // they stand in the file.
        QString written = QString::fromUtf8(readFile(location.path() + u'/' + QString::fromLatin1(indexFileName)));
        // The index's own texts are kept as the index holds them, replacement
        // characters and all: they are what the presence check asks it for,
        // and no one reads them.
        const QRegularExpression indexTexts(QStringLiteral("\n *\"index(Subject|Sender)\" : \"[^\n]*"));
        // One record has one indexSubject line and one indexSender line. The count also proves
        // that the pattern fits the file's layout before the lines are removed; left in, they
        // could bring U+FFFD into the search below.
        EXPECT_EQ(written.count(indexTexts), 2);
        written.remove(indexTexts);
        EXPECT_TRUE(written.contains(c.expected));
        EXPECT_FALSE(written.contains(QChar(QChar::ReplacementCharacter)));
        // JSON may also spell the character as an escape, with hex digits in either letter case,
        // which the search for the character itself would miss.
        EXPECT_FALSE(written.contains(QStringLiteral("\\ufffd"), Qt::CaseInsensitive));
        // Copies lie in folders for year and account, so the search has to go into subfolders.
        QDirIterator copies(location.path(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(copies.hasNext());
        const QString copy = QFileInfo(copies.next()).fileName();
        EXPECT_TRUE(copy.contains(QStringLiteral("£"))) << copy.toStdString();
        EXPECT_FALSE(copy.contains(QChar(QChar::ReplacementCharacter))) << copy.toStdString();
    }
}
