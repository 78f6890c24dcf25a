/*
 * Runs scanBatches over small mail stores in temporary folders and checks the batches that its
 * stream yields. The scan lists messages from the envelope index where there is one, and walks the
 * folders where a test has deleted the index or never made one. A scan that gets going first sends
 * a batch without records; later batches carry running totals together with the records that are
 * new since the batch before. Time can cut a batch too, so tests that compare exact cuts pass in a
 * clock of their own. Most tests drain the stream to its end, while those about errors and
 * cancelling pull it by hand.
 */
#include "mailstore/ScanPipeline.h"

#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "mailstore/MessageFile.h"
#include "records/MessageYear.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"
#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace MailDataScanner;

namespace {

const QString accountA = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");
const QString accountB = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000B");

// Holds the batches as they came and, beside them, their records joined in the same order, so a
// test can look at the cuts or at the whole list.
struct ScanResult {
    QList<Batch> batches;
    QList<MailMessageRecord> records;
};

// Takes the stream over and pulls it until it ends. An exception from next() passes straight
// through and the batches gathered so far are lost, so tests that expect an error call next()
// themselves.
ScanResult drain(ScanStream stream)
{
    ScanResult result;
    while (auto batch = stream.next()) {
        // The records are copied before the batch is moved away, because a moved-from batch can no
        // longer be relied on to hold them.
        result.records.append(batch->records);
        result.batches.append(std::move(*batch));
    }
    return result;
}

ScanParameters parametersFor(const Fixtures::BuiltMailStore& store)
{
    ScanParameters parameters;
    parameters.rootURL = store.mailRoot;
    return parameters;
}

Fixtures::KitMessage dated(const QDateTime& date, const QString& subject)
{
    Fixtures::KitMessage message;
    message.date = date;
    message.subject = subject;
    return message;
}

// An `.emlx` file whose message has one attachment in its MIME text.
QByteArray walkedMessageWithAttachment()
{
    // The part with the attachment disposition and a file name is what gets this message listed by
    // a walk; a message without one would only be counted.
    return Fixtures::emlxFile(
        "Subject: walked\r\nDate: Mon, 3 Jun 2024 10:00:00 +0000\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
        "--b\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nJVBERi0=\r\n--b--\r\n",
        QDateTime::currentDateTimeUtc());
}

} // namespace

TEST(ScanPipeline, EmptyIndexGivesTwoRecordlessBatches)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(accountA).mailbox("INBOX").build();
    // The scan-done line goes to standard output, so the capture has to span the whole drain.
    testing::internal::CaptureStdout();
    const ScanResult result = drain(scanBatches(parametersFor(store)));
    const std::string output = testing::internal::GetCapturedStdout();

    // The opening batch and the final one are sent even when there is nothing to report, and both
    // carry the timing text.
    ASSERT_EQ(result.batches.size(), 2);
    for (const Batch& batch : result.batches) {
        EXPECT_EQ(batch.scannedCount, 0);
        EXPECT_EQ(batch.visitedCount, 0);
        EXPECT_TRUE(batch.records.isEmpty());
        EXPECT_TRUE(batch.timingLog.startsWith("总 "));
    }
    // One summary line for the whole scan, not one for each batch.
    EXPECT_EQ(QString::fromStdString(output).count("[Tarnwick][scan-done] "), 1);
}

TEST(ScanPipeline, IndexModeRecordsKeepIndexOrderAcrossChunks)
{
    QTemporaryDir home;
    const QDateTime newest(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    // Each message is a minute older than the one before it, so newest first is also the order of
    // i, and record i must carry the subject i.
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .messages(161, [&](int i) { return dated(newest.addSecs(-60LL * i), QString::number(i)); })
                           .build();
    const ScanResult result = drain(scanBatches(parametersFor(store)));

    ASSERT_EQ(result.records.size(), 161);
    for (int i = 0; i < 161; ++i)
        EXPECT_EQ(result.records[i].subject, QString::number(i)) << i;
    EXPECT_EQ(result.batches.last().scannedCount, 161);
    EXPECT_EQ(result.batches.first().scannedCount, 0);
    EXPECT_TRUE(result.batches.first().records.isEmpty());
    for (const Batch& batch : result.batches)
        EXPECT_FALSE(batch.walkedFolders) << "read from the index";
}

TEST(ScanPipeline, IndexModeFillsRecordsFromTheIndexRow)
{
    QTemporaryDir home;
    Fixtures::KitMessage message = dated(QDateTime(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC), "季度报告");
    message.from = {"张三", "zhang@example.cn"};
    message.to = {{"", "a@example.com"}, {"Bee", "b@example.com"}};
    message.messageIdHeader = "<abc@example.cn>";
    message.attachments = {Fixtures::KitAttachment{}};
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(accountA).mailbox("工作").message(message).build();

    ScanParameters parameters = parametersFor(store);
    parameters.accountNamesByPrefix.insert("imap://" + accountA, "工作邮箱");
    const ScanResult result = drain(scanBatches(parameters));
    ASSERT_EQ(result.records.size(), 1);
    const MailMessageRecord& record = result.records.first();
    EXPECT_EQ(record.subject, "季度报告");
    EXPECT_EQ(record.sender, "张三 <zhang@example.cn>");
    EXPECT_EQ(record.recipients, "a@example.com, Bee <b@example.com>");
    EXPECT_EQ(record.mailbox, "工作");
    EXPECT_EQ(record.accountIdentifier, "imap://" + accountA);
    EXPECT_EQ(record.accountName, "工作邮箱");
    EXPECT_EQ(record.date, QDateTime(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC));
    // The angle brackets of the Message-ID header are not part of the identifier.
    EXPECT_EQ(record.messageIdentifier, "abc@example.cn");
    // The path of the message file doubles as the record's id.
    EXPECT_EQ(record.fileURL, record.id);
    EXPECT_TRUE(QFile::exists(record.fileURL));
    ASSERT_EQ(record.attachments.size(), 1);
    EXPECT_EQ(record.attachments.first().fileName, "report.pdf");
    // The scan leaves a placeholder here, saying that the preview is being loaded, and puts in no
    // text from the body.
    EXPECT_EQ(record.preview, "正在加载正文预览...");
    EXPECT_GT(record.messageSize, 0);
}

TEST(ScanPipeline, MissingIndexWalksTheFolders)
{
    QTemporaryDir home;
    Fixtures::KitMessage withAttachment = dated(QDateTime(QDate(2022, 1, 2), QTime(3, 4), Qt::UTC), "walked");
    withAttachment.attachments = {Fixtures::KitAttachment{}};
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountB)
                           .mailbox("INBOX")
                           .message(withAttachment)
                           .message(dated(QDateTime(QDate(2022, 1, 3), QTime(3, 4), Qt::UTC), "no attachment"))
                           .build();
    // Removing the index is what turns this scan into a walk of the folders.
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));

    const ScanResult result = drain(scanBatches(parametersFor(store)));
    ASSERT_EQ(result.records.size(), 1);
    EXPECT_EQ(result.records.first().subject, "walked");
    EXPECT_EQ(result.records.first().isImportedMailbox, false);
    // Both files are visited and scanned, though only the one with an attachment became a record:
    // these counts are about files looked at, not about the length of the list.
    EXPECT_EQ(result.batches.last().scannedCount, 2);
    EXPECT_EQ(result.batches.last().visitedCount, 2);
    // A walked file was read to make its record: its batch says so. Every
    // batch says the folders were walked: the list holds only the messages
    // with attachments, never the whole store.
    for (const Batch& batch : result.batches) {
        EXPECT_TRUE(batch.filesFound);
        EXPECT_TRUE(batch.walkedFolders);
    }
    EXPECT_TRUE(result.records.first().isLocallyAvailable());
}

// Old mail with its subject and sender's name in raw 8-bit bytes, declared
// only for the body; the index holds those bytes too. Whether the scan reads
// the index or walks the folders, the record names them as written.
TEST(ScanPipeline, RawEightBitSubjectsAndNamesReadInTheBodysCharset)
{
    struct Case {
        const char* charset;
        QString subject;
        QString name;
    };
    const Case cases[] = {
        {"gb2312", u"7000  万明月刊"_qs, u"张三"_qs},
        {"big5", u"會議通知"_qs, u"陳大文"_qs},
        {"euc-kr", u"안녕하세요 회의 안내"_qs, u"김철수"_qs},
        {"iso-8859-1", u"Houses rise £1,100 a week"_qs, u"Zoë Müller"_qs},
        {"windows-1254", u"Günaydın, şirket toplantısı"_qs, u"Ayşe Yıldız"_qs},
    };
    for (const Case& c : cases) {
        for (const bool walk : {false, true}) {
            SCOPED_TRACE(std::string(c.charset) + (walk ? " walked" : " indexed"));
            // Each of the ten runs (five charsets, indexed and walked) gets a store of its own.
            // With a shared one, the index removed for a walked run would be missing for the next
            // indexed run, which would then walk as well.
            QTemporaryDir home;
            Fixtures::KitMessage message = dated(QDateTime(QDate(2002, 7, 25), QTime(8, 0), Qt::UTC), c.subject);
            message.from = {c.name, "sender@example.com"};
            message.headerCharset = QString::fromLatin1(c.charset);
            message.rawHeaders = true;
            message.body = c.subject + u"; "_qs + c.name;
            message.attachments = {Fixtures::KitAttachment {}};
            const auto store
                = Fixtures::MailStoreBuilder(home.path()).account(accountA).mailbox("INBOX").message(message).build();
            if (walk) {
                ASSERT_TRUE(QFile::remove(store.envelopeIndex));
            }
            const ScanResult result = drain(scanBatches(parametersFor(store)));
            ASSERT_EQ(result.records.size(), 1);
            EXPECT_EQ(result.records.first().subject, c.subject);
            EXPECT_EQ(result.records.first().sender, c.name + u" <sender@example.com>"_qs);
        }
    }
}

TEST(ScanPipeline, IndexTimeOutEndsTheStreamBeforeAnyBatch)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path()).account(accountA).mailbox("INBOX").message({}).build();
    // The shell sleeps 1.5 seconds against a deadline of 0.2, so the query is bound to run over.
    // The fake is declared before the stream and is therefore destroyed after it.
    Fixtures::FakeSqliteShell shell({.sleepSeconds = 1.5});
    shell.setDeadline(std::chrono::milliseconds(200));

    ScanStream stream = scanBatches(parametersFor(store));
    try {
        stream.next();
        // Reached if next() returns at all. Even the opening batch without records would be a
        // failure, since the time-out has to come out of the very first call.
        FAIL() << "expected a time-out";
    } catch (const MailIndexQueryError& error) {
        EXPECT_EQ(error.errorCase(), MailIndexQueryError::Case::timedOut);
        EXPECT_EQ(error.description(), MailIndexQueryError::timedOut().description());
    }
}

// An index that is there and a SQLite shell that is not: the scan ends with
// the text that names the program, before any batch, instead of walking the
// folders for the messages with attachments and passing for the whole store.
TEST(ScanPipeline, WithoutTheShellTheScanEndsWithTheMissingProgramAndWalksNothing)
{
    QTemporaryDir home;
    Fixtures::KitMessage withAttachment = dated(QDateTime(QDate(2022, 1, 2), QTime(3, 4), Qt::UTC), "attached");
    withAttachment.attachments = {Fixtures::KitAttachment {}};
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .message(withAttachment)
                           .message(dated(QDateTime(QDate(2022, 1, 3), QTime(3, 4), Qt::UTC), "plain"))
                           .build();
    // Declared ahead of the stream, so that it is still in place when the stream is destroyed.
    Fixtures::MissingSqliteShell missing;
    ScanStream stream = scanBatches(parametersFor(store));
    try {
        const std::optional<Batch> batch = stream.next();
        // The number of records in this text tells an empty opening batch from a list gathered by
        // walking.
        FAIL() << "expected the missing program, got " << (batch ? batch->records.size() : 0) << " records";
    } catch (const MailIndexQueryError& error) {
        EXPECT_EQ(error, MailIndexQueryError::shellMissing(IndexShell::shellPath()));
        EXPECT_TRUE(error.description().contains(IndexShell::shellPath())) << qPrintable(error.description());
    }
}

namespace {

// A clock that stands still: only the count and record rules send batches.
ScanClock frozenClock()
{
    // The value itself does not matter. Two readings are never any time apart, so the rule that
    // sends a batch after a second cannot fire.
    return [] { return 1000.0; };
}

// Gives the running total at each batch, so the list shows where the scan cut.
QList<int> scannedCounts(const ScanResult& result)
{
    QList<int> counts;
    for (const Batch& batch : result.batches)
        counts << batch.scannedCount;
    return counts;
}

// Gives the new records of each batch, not a running total: 40, 40 and 20 here go with scanned
// counts of 40, 80 and 100.
QList<qsizetype> recordCounts(const ScanResult& result)
{
    QList<qsizetype> counts;
    for (const Batch& batch : result.batches)
        counts << batch.records.size();
    return counts;
}

// Makes the folders on the way to the file. WriteOnly on its own also empties a file that is
// already there. As the assertion returns from this helper only, the test carries on after a
// failure to open.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(ScanPipeline, IndexModeBatchesAtFortyRecordsAndEveryHundredFiles)
{
    QTemporaryDir home;
    const QDateTime newest(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .messages(250, [&](int i) { return dated(newest.addSecs(-60LL * i), QString::number(i)); })
                           .build();
    const ScanResult result = drain(scanBatches(parametersFor(store), frozenClock()));
    // A batch goes out once 40 records have gathered, and also at each full hundred files. After
    // 40 and 80 the hundred comes first, with only 20 new records, and the gathering starts
    // afresh, which puts the next cut at 140 and not at 120. The final batch brings the 10 left
    // after 240.
    EXPECT_EQ(scannedCounts(result), (QList<int>{0, 40, 80, 100, 140, 180, 200, 240, 250}));
    EXPECT_EQ(recordCounts(result), (QList<qsizetype>{0, 40, 40, 20, 40, 40, 20, 40, 10}));
    // The first batch already shows the index lookup.
    EXPECT_TRUE(result.batches.first().timingLog.contains("/250 封")) << qPrintable(result.batches.first().timingLog);
}

TEST(ScanPipeline, ASecondSinceTheLastBatchSendsOne)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .messages(5, [](int i) { return dated(QDateTime(QDate(2024, 1, 1 + i), QTime(9, 0), Qt::UTC), "m"); })
                           .build();
    auto now = std::make_shared<double>(0);
    // Each reading moves the time on by a full second, so a batch is due at each message. The time
    // sits behind a shared pointer so that copies of the lambda go on counting together.
    const ScanResult result = drain(scanBatches(parametersFor(store), [now] { return *now += 1.0; }));
    // The 5 stands twice: once for the batch after the fifth message, and once for the final
    // batch, which is sent although nothing new has come.
    EXPECT_EQ(scannedCounts(result), (QList<int>{0, 1, 2, 3, 4, 5, 5}));
}

TEST(ScanPipeline, CancellingStopsBeforeTheNextChunkWithoutAFinalBatch)
{
    QTemporaryDir home;
    const QDateTime newest(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountA)
                           .mailbox("INBOX")
                           .messages(400, [&](int i) { return dated(newest.addSecs(-60LL * i), QString::number(i)); })
                           .build();
    // The producer is held inside its first chunk until the consumer has gone.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The first two readings return at once, which lets the opening batch out; from the third on,
    // the caller spins until released is set. Without this hold all 400 messages could be through
    // before the test cancels. Both variables are shared pointers, so they live as long as any
    // copy of the clock. They are atomic because the producer and the test use them from different
    // threads.
    ScanClock holdingClock = [calls, released] {
        if (++*calls > 2) {
            while (!*released)
                std::this_thread::yield();
        }
        return 0.0;
    };
    testing::internal::CaptureStdout();
    {
        ScanStream stream = scanBatches(parametersFor(store), holdingClock);
        const std::optional<Batch> first = stream.next();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->scannedCount, 0);
        // The cancel has to come before the release. The other way round, the producer could run
        // on and send another batch before it learned that nobody wants it.
        stream.cancel();
        *released = true;
        EXPECT_FALSE(stream.next().has_value());
    }
    const std::string output = testing::internal::GetCapturedStdout();
    // The summary line belongs to a scan that ran to its end, so a cancelled one must not print
    // it.
    EXPECT_EQ(output.find("[Tarnwick][scan-done]"), std::string::npos);
}

TEST(ScanPipeline, WalkModeReportsProgressEveryHundredFiles)
{
    QTemporaryDir home;
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountB)
                           .mailbox("INBOX")
                           .messages(250, [](int i) { return dated(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addDays(i), "plain"); })
                           .build();
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));
    const ScanResult result = drain(scanBatches(parametersFor(store), frozenClock()));
    // None of these messages has an attachment, so no records gather and the rule of 40 never
    // applies. Only the full hundreds cut, and the final batch closes at 250.
    EXPECT_EQ(scannedCounts(result), (QList<int>{0, 100, 200, 250}));
    EXPECT_TRUE(result.records.isEmpty());
    EXPECT_EQ(result.batches.last().visitedCount, 250);
}

TEST(ScanPipeline, WalkModeSkipsAttachmentsFoldersAndReadsAnyCaseOfEmlx)
{
    QTemporaryDir home;
    const QString root = home.path() + "/Library/Mail";
    const QString data = root + "/V10/" + accountB + "/INBOX.mbox/Data";
    const QByteArray withAttachment = walkedMessageWithAttachment();
    writeFile(data + "/Messages/1.emlx", withAttachment);
    // Neither the capitals of the suffix nor a name that is not a number keeps a file from being
    // listed.
    writeFile(data + "/Messages/X.EMLX", withAttachment);
    // The folder name is matched with its capital letter: files at any depth below Attachments are
    // left out, while the one in lower-case attachments is listed.
    writeFile(data + "/Attachments/1/2/inner.emlx", withAttachment);
    writeFile(data + "/attachments/3.emlx", withAttachment);
    writeFile(data + "/Messages/.hidden.emlx", withAttachment);
    writeFile(data + "/Messages/notes.txt", "x");

    ScanParameters parameters;
    parameters.rootURL = root;
    parameters.accountURLPrefixes = {"imap://SOME-OTHER-ACCOUNT"}; // no effect when walking
    const ScanResult result = drain(scanBatches(parameters, frozenClock()));
    QStringList files;
    for (const MailMessageRecord& record : result.records)
        files << record.fileURL.mid(data.size());
    // The test makes no demand on the order in which a walk meets the files, so the paths are
    // sorted before they are compared.
    files.sort();
    EXPECT_EQ(files, (QStringList{"/Messages/1.emlx", "/Messages/X.EMLX", "/attachments/3.emlx"}));
    // Three of the six files: one under Attachments, a hidden one or one with another suffix is
    // not even counted as visited.
    EXPECT_EQ(result.batches.last().visitedCount, 3);
}

TEST(ScanPipeline, WalkModePassesOverFifosAndDevicesUnderAMessageName)
{
    QTemporaryDir home;
    const QString root = home.path() + "/Library/Mail";
    const QString messages = root + "/V10/" + accountB + "/INBOX.mbox/Data/Messages";
    const QByteArray withAttachment = walkedMessageWithAttachment();
    writeFile(messages + "/1.emlx", withAttachment);
    // A FIFO would hold the walk for ever, a device would fill the memory.
    ASSERT_EQ(::mkfifo(QFile::encodeName(messages + "/2.emlx").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", messages + "/3.emlx"));

    ScanParameters parameters;
    parameters.rootURL = root;
    const ScanResult result = drain(scanBatches(parameters, frozenClock()));
    ASSERT_EQ(result.records.size(), 1);
    EXPECT_EQ(result.records.first().fileURL, messages + "/1.emlx");
    // Passed over does not mean uncounted. The FIFO and the link to the device still count as
    // visited, although neither makes a record.
    EXPECT_EQ(result.batches.last().visitedCount, 3);
}

TEST(ScanPipeline, WalkModePassesOverEmptyAndCutMessagesAsTheArchiveRefusesThem)
{
    QTemporaryDir home;
    const QString root = home.path() + "/Library/Mail";
    const QString messages = root + "/V10/" + accountB + "/INBOX.mbox/Data/Messages";
    const QByteArray withAttachment = walkedMessageWithAttachment();
    // Drops the first line of the file, which gives the length of the message in bytes. The two
    // files below put a wrong length before the same text.
    const QByteArray message = withAttachment.mid(withAttachment.indexOf('\n') + 1);
    writeFile(messages + "/1.emlx", withAttachment);
    // A length of 0 declares an empty message, whatever text follows it.
    writeFile(messages + "/2.emlx", "0\n" + message);
    // The declared length runs 100 bytes past the end of the file, as it does when the end of a
    // message is cut off.
    writeFile(messages + "/3.emlx", QByteArray::number(message.size() + 100) + "\n" + message);

    ScanParameters parameters;
    parameters.rootURL = root;
    const ScanResult result = drain(scanBatches(parameters, frozenClock()));
    ASSERT_EQ(result.records.size(), 1);
    EXPECT_EQ(result.records.first().fileURL, messages + "/1.emlx");
    EXPECT_EQ(result.batches.last().visitedCount, 3);
}

TEST(ScanPipeline, WalkModeUnreadableMessageEndsTheScanWithItsError)
{
    QTemporaryDir home;
    const QString root = home.path() + "/Library/Mail";
    // A message file that cannot be opened: a link to nothing.
    const QString messages = root + "/V10/" + accountB + "/INBOX.mbox/Data/Messages";
    QDir().mkpath(messages);
    // Opening the file fails because the target of the link does not exist. Unlike a FIFO or a cut
    // message, which the walk passes over, this ends the scan.
    ASSERT_TRUE(QFile::link(messages + "/nowhere", messages + "/7.emlx"));
    ScanParameters parameters;
    parameters.rootURL = root;
    ScanStream stream = scanBatches(parameters, frozenClock());
    // The opening batch is sent before the walk meets the bad file, so the error comes out of a
    // later call.
    ASSERT_TRUE(stream.next().has_value());
    EXPECT_THROW(while (stream.next()) {}, MessageFileReadError);
}

TEST(ScanPipeline, WalkOfAMissingMailFolderEndsWithAReadError)
{
    QTemporaryDir home;
    ScanParameters parameters;
    // The test never creates this folder, so there is no index to read and the walk already fails
    // at its root.
    parameters.rootURL = home.path() + "/Library/Mail";
    ScanStream stream = scanBatches(parameters, frozenClock());
    ASSERT_TRUE(stream.next().has_value());
    try {
        while (stream.next()) {
        }
        FAIL() << "expected a read error";
    } catch (const MessageFileReadError& error) {
        // The text names only the last part of the path, Mail, and gives as the reason that it
        // does not exist.
        EXPECT_EQ(error.description(), "未能打开文件“Mail”，因为它不存在。");
    }
}

TEST(ScanPipeline, WalkModeYearLimitCountsVisitsButNotScans)
{
    // The year limit goes by the local year, so the zone must be fixed for the dates below, which
    // lie within hours of New Year, to fall on known sides of it.
    Fixtures::ScopedTimeZone zone("America/New_York");
    QTemporaryDir home;
    const QString messages = home.path() + "/Library/Mail/V10/" + accountB + "/INBOX.mbox/Data/Messages/";
    const auto write = [&](const QString& name, const QByteArray& date) {
        writeFile(messages + name,
            Fixtures::emlxFile("Subject: s\r\nDate: " + date + "\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nx",
                QDateTime::currentDateTimeUtc()));
    };
    write("1.emlx", "Thu, 31 Dec 2020 23:30:00 -0500"); // 2021 in UTC, 2020 here: kept
    // Ten minutes into 2021 in the local zone, so past the limit.
    write("2.emlx", "Fri, 01 Jan 2021 00:10:00 -0500");
    write("3.emlx", "Fri, 01 Jan 2021 04:00:00 +0000"); // still 2020 here: kept
    // Without a date no year can be shown to lie within the limit, so the message is left out.
    write("4.emlx", "no date at all");

    ScanParameters parameters;
    parameters.rootURL = home.path() + "/Library/Mail";
    parameters.maximumYear = 2020;
    const ScanResult result = drain(scanBatches(parameters, frozenClock()));
    EXPECT_EQ(result.batches.last().visitedCount, 4);
    // Four files are visited but only the two within the limit count as scanned. The other two,
    // one too late and one undated, are the 2 that the timing text reports as skipped for their
    // year.
    EXPECT_EQ(result.batches.last().scannedCount, 2);
    QStringList kept;
    for (const MailMessageRecord& record : result.records)
        kept << QFileInfo(record.fileURL).fileName();
    kept.sort();
    EXPECT_EQ(kept, (QStringList{"1.emlx", "3.emlx"}));
    EXPECT_TRUE(result.batches.last().timingLog.endsWith("年份跳过 2"));
}

// A message whose attachments stayed on the server ("<row id>.partial.emlx")
// is no message to archive: its copy would hold only the attachments'
// headers. The walk leaves it out and counts it, as the index's scan leaves
// out the rows without a whole file; a whole file of the same row beside it
// (downloaded later) is the message, listed once.
TEST(ScanPipeline, WalkModeLeavesOutMessagesDownloadedOnlyInPart)
{
    enum class Files {
        whole,
        partial,
        partialAndWhole,
        partialWithAttachmentsFolder,
        partialWithinYearLimit,
        partialAfterYearLimit
    };
    // For each arrangement of files, the names that the walk must list and the number it must
    // report as partial. A partial file counts only when no whole file of its row stands beside it
    // and its year is within the limit.
    const struct {
        const char* name;
        Files files;
        QStringList listed;
        int partial;
    } cases[] = {
        {"whole only", Files::whole, {"61815.emlx"}, 0},
        {"partial only", Files::partial, {}, 1},
        {"partial and whole of one row", Files::partialAndWhole, {"61815.emlx"}, 0},
        {"partial with its Attachments folder", Files::partialWithAttachmentsFolder, {}, 1},
        {"partial within the year limit", Files::partialWithinYearLimit, {}, 1},
        {"partial after the year limit", Files::partialAfterYearLimit, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        Fixtures::KitMessage message = dated(QDateTime(QDate(2022, 1, 2), QTime(3, 4), Qt::UTC), "in part");
        message.rowId = 61815;
        message.attachments = {Fixtures::KitAttachment {}};
        // The attachment is put on disk in this one case, to show that a filled Attachments folder
        // beside a partial message does not make it whole.
        message.attachments.first().onDisk = c.files == Files::partialWithAttachmentsFolder;
        // The fixture message takes one form only. For the case with both files it is built whole,
        // and its partial twin is written by hand further down.
        message.file = c.files == Files::whole || c.files == Files::partialAndWhole ? Fixtures::KitFileForm::full
                                                                                    : Fixtures::KitFileForm::partial;
        const auto store
            = Fixtures::MailStoreBuilder(home.path()).account(accountB).mailbox("INBOX").message(message).build();
        ASSERT_TRUE(QFile::remove(store.envelopeIndex));
        // The partial twin has to lie in the same folder as the whole file, so the folder is taken
        // from the path that the builder reports.
        const QString folder = QFileInfo(store.messageFiles.value(61815)).absolutePath();
        if (c.files == Files::partialAndWhole)
            writeFile(folder + "/61815.partial.emlx",
                      Fixtures::emlxFile(Fixtures::rfc822Message(message, true), QDateTime::currentDateTimeUtc()));
        if (c.files == Files::partialWithAttachmentsFolder) {
            ASSERT_TRUE(QDir(folder + "/../Attachments/61815").exists());
        }

        ScanParameters parameters = parametersFor(store);
        // The message dates from 2022: a limit of 2022 takes it in, and a limit of 2021 shuts it
        // out. Shut out, it is missing from the partial count as well, which is then 0 and not 1.
        if (c.files == Files::partialWithinYearLimit || c.files == Files::partialAfterYearLimit)
            parameters.maximumYear = c.files == Files::partialWithinYearLimit ? 2022 : 2021;
        const ScanResult result = drain(scanBatches(parameters, frozenClock()));
        QStringList listed;
        for (const MailMessageRecord& record : result.records)
            listed << QFileInfo(record.fileURL).fileName();
        EXPECT_EQ(listed, c.listed);
        ASSERT_FALSE(result.batches.isEmpty());
        EXPECT_EQ(result.batches.last().partialCount, c.partial);
        // A partial message is not scanned, so this count matches the list even where partialCount
        // is 1.
        EXPECT_EQ(result.batches.last().scannedCount, c.listed.size());
    }
}

// The messages downloaded only in part are counted by account and year, the
// year and account taken as a listed message's are (its Date header in the
// local zone, its folder's account): a date-based delete of their year would
// take them. One whose date cannot be read is counted under no year; a scan
// limited to years leaves it out, as it leaves out an undated whole message.
TEST(ScanPipeline, WalkModeCountsMessagesDownloadedOnlyInPartByAccountAndYear)
{
    QTemporaryDir home;
    const auto partial = [](const QDateTime& date, const QString& subject) {
        Fixtures::KitMessage message = dated(date, subject);
        message.attachments = {Fixtures::KitAttachment {}};
        message.file = Fixtures::KitFileForm::partial;
        return message;
    };
    // The date given here does not reach the message text: the raw message set below has no Date
    // header, so the walk finds no year for it.
    Fixtures::KitMessage undated = partial(QDateTime(QDate(2022, 1, 2), QTime(3, 4), Qt::UTC), "undated");
    undated.rawMessage = QByteArray("From: a@example.com\r\nSubject: undated\r\nMessage-ID: <undated@example.com>\r\n"
                                    "Content-Type: text/plain\r\n\r\nhi\r\n");
    const auto store = Fixtures::MailStoreBuilder(home.path())
                           .account(accountB)
                           .mailbox("INBOX")
                           .message(partial(QDateTime(QDate(2022, 6, 1), QTime(12, 0), Qt::UTC), "one"))
                           .message(partial(QDateTime(QDate(2022, 7, 1), QTime(12, 0), Qt::UTC), "two"))
                           .message(partial(QDateTime(QDate(2020, 7, 1), QTime(12, 0), Qt::UTC), "three"))
                           .message(undated)
                           .message(dated(QDateTime(QDate(2021, 7, 1), QTime(12, 0), Qt::UTC), "whole"))
                           .build();
    ASSERT_TRUE(QFile::remove(store.envelopeIndex));
    const QString prefix = QStringLiteral("imap://") + accountB;
    // Messages one and two share the line for 2022, and three has 2020 to itself. The undated one
    // comes first, ahead of the years in rising order, and the whole message of 2021 appears in no
    // line. With the limit of 2021, the line for 2022 and the undated one both drop out.
    const struct {
        const char* name;
        std::optional<int> maximumYear;
        QList<PartialMessageCount> counts;
    } cases[] = {
        {"every year", std::nullopt, {{prefix, MessageYear::none, 1}, {prefix, 2020, 1}, {prefix, 2022, 2}}},
        {"up to 2021", 2021, {{prefix, 2020, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanParameters parameters = parametersFor(store);
        // The counts are expected under the URL prefix even though a display name is known for the
        // account.
        parameters.accountNamesByPrefix = {{prefix, QStringLiteral("ben@example.com")}};
        parameters.maximumYear = c.maximumYear;
        const ScanResult result = drain(scanBatches(parameters, frozenClock()));
        ASSERT_FALSE(result.batches.isEmpty());
        EXPECT_EQ(result.batches.last().partialCounts, c.counts);
        // The single total must agree with the lines it is made of: 1 + 1 + 2 = 4 without a limit,
        // and 1 with it.
        int total = 0;
        for (const PartialMessageCount& count : c.counts)
            total += count.count;
        EXPECT_EQ(result.batches.last().partialCount, total);
    }
}

// A message the index holds without a usable date is scanned all the same,
// undated (the list shows it under the unknown year): none drops out.
TEST(ScanPipeline, IndexModeScansUndatedMessagesWithoutADate)
{
    QTemporaryDir home;
    Fixtures::MailStoreBuilder builder(home.path());
    builder.account(accountA).mailbox("INBOX").message(
        dated(QDateTime(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC), "dated"));
    const char* const undated[] = {"nothing", "negative", "text"};
    for (const char* subject : undated) {
        Fixtures::KitMessage message = dated(QDateTime(QDate(2023, 3, 4), QTime(5, 6, 7), Qt::UTC), subject);
        // All three dates are cleared, so that none of them can supply a date. One message stays
        // like that, one gets a negative date and one gets text in a date column.
        message.displayDate = Fixtures::kNullDate;
        message.dateReceived = Fixtures::kNullDate;
        message.dateSent = Fixtures::kNullDate;
        // A day before the start of 1970, which is a number but must not pass for a usable date.
        if (QByteArray(subject) == "negative")
            message.dateReceived = -86400;
        builder.message(message);
    }
    const auto store = builder.build();
    // Puts text in place of a number straight into the finished index, so it has to run after
    // build() and before the scan. The row is found by way of the subjects table, because
    // messages.subject holds a row id and not the text.
    Fixtures::changeIndex(store.envelopeIndex,
                          "UPDATE messages SET date_sent = 'last week' WHERE subject = "
                          "(SELECT ROWID FROM subjects WHERE subject = 'text');");

    const ScanResult result = drain(scanBatches(parametersFor(store)));
    ASSERT_EQ(result.records.size(), 4);
    EXPECT_EQ(result.batches.last().scannedCount, 4);
    // The dated message comes ahead of the undated ones. The order among those three is left open,
    // so their subjects are sorted before they are compared.
    EXPECT_EQ(result.records.first().subject, "dated");
    EXPECT_TRUE(result.records.first().date.has_value());
    QStringList undatedSubjects;
    for (qsizetype i = 1; i < result.records.size(); ++i) {
        EXPECT_FALSE(result.records[i].date.has_value()) << result.records[i].subject.toStdString();
        undatedSubjects << result.records[i].subject;
    }
    undatedSubjects.sort();
    EXPECT_EQ(undatedSubjects, (QStringList {"negative", "nothing", "text"}));
}
