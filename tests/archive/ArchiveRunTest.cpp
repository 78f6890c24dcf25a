#include "ArchiveRunFixture.h"
#include "support/PythonEmailCorpus.h"

#include "archive/MailEmailArchiverExtraction.h"
#include "archive/MailEmailArchiverIdentity.h"
#include "records/ArchiveKeys.h"

#include <functional>

using namespace ArchiveRunFixtures;
using namespace std::chrono_literals;

namespace {

// The write deadline of runs with a stalled copy. Every copy of the run has
// it, so it stays far above what a small write and its flush take on a
// loaded machine.
constexpr std::chrono::milliseconds stallDeadline = 2s;

} // namespace

TEST_F(ArchiveRun, emptyListCreatesTheIndex)
{
    const EmailArchiveRunResult result = run({});
    EXPECT_EQ(result.archivedCount + result.skippedAlreadyArchived + result.failedCount, 0);
    EXPECT_EQ(result.archivedBytes, 0);
    EXPECT_FALSE(result.wasCancelled);
    EXPECT_EQ(result.indexURL, m_root + "/archive-index.json");
    EXPECT_TRUE(QFileInfo::exists(result.indexURL));
    EXPECT_TRUE(savedIndex().records.isEmpty());
    ASSERT_EQ(m_reports.size(), 2);
    EXPECT_EQ(m_reports[0], (EmailArchiveProgress{0, 0, std::nullopt, QStringLiteral("没有要归档的邮件")}));
    EXPECT_EQ(m_reports[1], (EmailArchiveProgress{0, 0, std::nullopt, QStringLiteral("归档完成")}));
}

TEST_F(ArchiveRun, archivesVerifiedCopiesAndRecordsThem)
{
    MailMessageRecord hi = message(QStringLiteral("Hi"), {rfc822("Hi", "Hello", "Cc: =?UTF-8?B?5byg5LiJ?= <z@x>\n")},
                                   QStringLiteral("<hi@x>"));
    hi.attachments = {MailAttachmentRecord{QUuid::createUuid(), QStringLiteral("a.pdf"), {}, {}, {}},
                      MailAttachmentRecord{QUuid::createUuid(), QStringLiteral("b.png"), {}, {}, {}}};
    const EmailArchiveRunResult result = run({hi});

    EXPECT_EQ(result.archivedCount, 1);
    EXPECT_EQ(result.failedCount, 0);
    const QString path = QStringLiteral("2024/Work/2024-05-01 Hi.eml");
    EXPECT_EQ(emlFiles(), QStringList{path});
    const QByteArray written = readFile(m_root + u'/' + path);
    EXPECT_EQ(written, *messageData(readFile(hi.fileURL)));
    EXPECT_EQ(result.archivedBytes, written.size());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(m_root + u'/' + path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0022, 0u);
    EXPECT_EQ(info.st_mode & 0444, 0444u);

    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 1);
    const ArchivedEmailRecord& record = index.records[0];
    EXPECT_EQ(record.id, QStringLiteral("mid:<hi@x>"));
    EXPECT_EQ(record.messageIdentifier, QStringLiteral("<hi@x>"));
    EXPECT_EQ(record.subject, QStringLiteral("Hi"));
    EXPECT_EQ(record.ccRecipients, QStringLiteral("张三 <z@x>"));
    EXPECT_EQ(record.date, mayFirst);
    EXPECT_EQ(record.accountName, QStringLiteral("Work"));
    EXPECT_EQ(record.sizeBytes, written.size());
    EXPECT_EQ(record.attachmentNames, (QStringList{"a.pdf", "b.png"}));
    EXPECT_EQ(record.emlRelativePath, path);
    EXPECT_EQ(record.sourceCopyCount, 1);
    EXPECT_TRUE(record.sourceCopiesIdentical);

    ASSERT_GE(m_reports.size(), 3);
    EXPECT_EQ(m_reports.first(), (EmailArchiveProgress{0, 1, std::nullopt, QStringLiteral("准备归档 1 封邮件...")}));
    EXPECT_EQ(m_reports[1], (EmailArchiveProgress{0, 1, QStringLiteral("Hi"), QStringLiteral("正在归档：Hi")}));
    EXPECT_EQ(m_reports.last(), (EmailArchiveProgress{1, 1, std::nullopt, QStringLiteral("归档完成")}));
}

TEST_F(ArchiveRun, skipsWhatTheIndexAlreadyHolds)
{
    MailMessageRecord vacation = simple(QStringLiteral("Plan #vacation"), {});
    vacation.date.reset();
    vacation.sender = QStringLiteral("Ann");

    EmailArchiveIndex index = EmailArchiveIndex::empty();
    const QStringList ids = {"mid:<known@x>", "mid:<variant@x>#v1", "ck:0|Ann|Plan #vacation"};
    for (const QString& id : ids) {
        ArchivedEmailRecord record;
        record.id = id;
        record.emlRelativePath = QStringLiteral("old/") + QString::number(index.records.size()) + ".eml";
        index.records.append(record);
    }
    // A content key is shared by distinct messages; its copy's length tells
    // this one apart.
    index.records[2].sizeBytes = messageData(readFile(vacation.fileURL))->size();
    QDir().mkpath(m_root);
    saveIndex(index, m_root);

    const EmailArchiveRunResult result = run({simple("Known", "<known@x>"), simple("Variant", "<variant@x>"),
                                              vacation, simple("New", "<new@x>"), simple("New again", "<new@x>")});
    EXPECT_EQ(result.skippedAlreadyArchived, 4);
    EXPECT_EQ(result.archivedCount, 1);
    EXPECT_EQ(emlFiles(), QStringList{"2024/Work/2024-05-01 New.eml"});
    EXPECT_EQ(savedIndex().records.size(), 4);
}

TEST_F(ArchiveRun, differingCopiesBecomeNumberedVariants)
{
    const QByteArray a = rfc822("Report", "Body one");
    const QByteArray a2 = rfc822("Report", "Body one", "X-Extra: copy\n");
    const QByteArray b = rfc822("Report", "Body two, longer");
    const MailMessageRecord report = message(QStringLiteral("Report"), {a, b, a2}, QStringLiteral("<r@x>"));
    const MailMessageRecord same = message(QStringLiteral("Same"), {rfc822("Same", "x"), rfc822("Same", "x")});

    const EmailArchiveRunResult result = run({report, same});
    EXPECT_EQ(result.archivedCount, 3);
    // Two messages asked, three copies written: one message kept two copies.
    EXPECT_EQ(result.requestedCount, 2);
    EXPECT_EQ(result.extraVariantCopies, 1);
    EXPECT_EQ(result.variantMessageCount, 1);
    EXPECT_EQ(result.variantWarnings, QStringList{QStringLiteral("Report（2 个内容不一致的副本，已全部保留）")});
    EXPECT_EQ(emlFiles(), (QStringList{"2024/Work/2024-05-01 Report（变体1）.eml",
                                       "2024/Work/2024-05-01 Report（变体2）.eml", "2024/Work/2024-05-01 Same.eml"}));
    // The larger of two copies with one body is the one kept.
    EXPECT_EQ(readFile(m_root + "/2024/Work/2024-05-01 Report（变体1）.eml"), a2);
    EXPECT_EQ(readFile(m_root + "/2024/Work/2024-05-01 Report（变体2）.eml"), b);

    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 3);
    EXPECT_EQ(index.records[0].id, QStringLiteral("mid:<r@x>#v1"));
    EXPECT_EQ(index.records[1].id, QStringLiteral("mid:<r@x>#v2"));
    for (int i : {0, 1}) {
        EXPECT_EQ(index.records[i].sourceCopyCount, 3);
        EXPECT_FALSE(index.records[i].sourceCopiesIdentical);
    }
    EXPECT_EQ(index.records[2].id, stableID(same));
    EXPECT_EQ(index.records[2].sourceCopyCount, 2);
    EXPECT_TRUE(index.records[2].sourceCopiesIdentical);

    // Variants already archived skip the whole message next time.
    const EmailArchiveRunResult again = run({report, same});
    EXPECT_EQ(again.skippedAlreadyArchived, 2);
    EXPECT_EQ(again.archivedCount, 0);
}

TEST_F(ArchiveRun, distinctMessagesOfOneContentKeyAreAllArchived)
{
    // A mail merge: one second, one sender, one subject, three messages.
    const QList<QByteArray> bodies = {"Dear Bob", "Dear Carol, longer", "Dear Dave, longest of all"};
    QList<MailMessageRecord> messages;
    for (const QByteArray& body : bodies)
        messages.append(message(QStringLiteral("Hi"), {rfc822("Hi", body)}));
    // The first one again, from another mail file: the same message.
    messages.append(message(QStringLiteral("Hi"), {rfc822("Hi", bodies[0])}));
    const QString key = stableID(messages[0]);
    ASSERT_TRUE(key.startsWith(QStringLiteral("ck:")));

    const EmailArchiveRunResult result = run(messages);
    EXPECT_EQ(result.archivedCount, 3);
    EXPECT_EQ(result.skippedAlreadyArchived, 1);
    EXPECT_EQ(result.failedCount, 0);
    const QString warning = QStringLiteral("Hi（与另一封已归档邮件的日期、发件人和主题相同但内容不同，已另存一份）");
    EXPECT_EQ(result.variantWarnings, (QStringList{warning, warning}));
    EXPECT_EQ(emlFiles(), (QStringList{"2024/Work/2024-05-01 Hi-2.eml", "2024/Work/2024-05-01 Hi-3.eml",
                                       "2024/Work/2024-05-01 Hi.eml"}));

    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 3);
    const QStringList ids = {key, key + "#v2", key + "#v3"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(index.records[i].id, ids[i]);
        EXPECT_TRUE(index.records[i].sourceCopiesIdentical);
        EXPECT_EQ(readFile(m_root + u'/' + index.records[i].emlRelativePath), rfc822("Hi", bodies[i]));
        EXPECT_EQ(ArchiveKeys::stableKey(index.records[i]), key);
    }
    const ArchiveKeys::ArchivedMessages archived(index.records);
    EXPECT_EQ(archived.messageCount(key), 3);
    EXPECT_EQ(archived.baseIDs(), QSet<QString>(ids.begin(), ids.end()));
    QSet<QString> scannedIDs;
    for (const MailMessageRecord& m : messages.first(3))
        scannedIDs.insert(m.id);
    EXPECT_EQ(archived.archivedMessageIDs(messages.first(3)), scannedIDs);

    // Nothing new the next time.
    const EmailArchiveRunResult again = run(messages);
    EXPECT_EQ(again.archivedCount, 0);
    EXPECT_EQ(again.skippedAlreadyArchived, 4);
    EXPECT_EQ(savedIndex().records.size(), 3);
}

// Deliveries of one message without a Message-ID are often of one length. A
// run killed before the third was listed leaves it unlisted, with or without
// its copy; a later run must tell it from the two listed by their content.
TEST_F(ArchiveRun, aLaterRunTellsMessagesOfOneKeyAndOneLengthApartByContent)
{
    const QList<QByteArray> bodies = {"Delivery 1", "Delivery 2", "Delivery 3"};
    QList<MailMessageRecord> messages;
    for (const QByteArray& body : bodies)
        messages.append(message(QStringLiteral("Hi"), {rfc822("Hi", body)}));
    const QString key = stableID(messages[0]);
    ASSERT_TRUE(key.startsWith(QStringLiteral("ck:")));
    struct Case {
        const char* name;
        bool copyLeft; // the third one's copy lies at its path, unlisted
    };
    const Case cases[] = {{"no copy left", false}, {"its copy left unlisted", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        ASSERT_EQ(run(messages.first(2)).archivedCount, 2);
        const QString third = QStringLiteral("2024/Work/2024-05-01 Hi-3.eml");
        if (c.copyLeft)
            writeFile(m_root + u'/' + third, rfc822("Hi", bodies[2]));

        const EmailArchiveRunResult result = run(messages);
        EXPECT_EQ(result.failedCount, 0);
        // The two listed are skipped; the third is written, or its copy
        // found in place and registered.
        EXPECT_EQ(result.archivedCount, c.copyLeft ? 0 : 1);
        EXPECT_EQ(result.skippedAlreadyArchived, c.copyLeft ? 3 : 2);
        const EmailArchiveIndex index = savedIndex();
        ASSERT_EQ(index.records.size(), 3);
        EXPECT_EQ(index.records[2].id, key + "#v3");
        EXPECT_EQ(index.records[2].emlRelativePath, third);
        EXPECT_EQ(readFile(m_root + u'/' + third), rfc822("Hi", bodies[2]));
        EXPECT_EQ(emlFiles().size(), 3);
        // And nothing new after that, in one run or the next.
        const EmailArchiveRunResult again = run(messages + messages);
        EXPECT_EQ(again.archivedCount, 0);
        EXPECT_EQ(again.skippedAlreadyArchived, 6);
    }
}

TEST_F(ArchiveRun, aLaterRunArchivesANewMessageUnderAnEarlierKey)
{
    const MailMessageRecord first = message(QStringLiteral("Plan #vacation"), {rfc822("Plan #vacation", "To Bob")});
    const QString key = stableID(first);
    ASSERT_EQ(run({first}).archivedCount, 1);
    // Before the others are archived, the record vouches for one message of
    // its key at most, and only for the one it matches.
    MailMessageRecord scannedFirst = first;
    scannedFirst.recipients = QStringLiteral(" BOB@example.com");
    MailMessageRecord other = message(QStringLiteral("Plan #vacation"), {rfc822("Plan #vacation", "To Carol, longer")});
    other.recipients = QStringLiteral("carol@example.com");
    EXPECT_EQ(ArchiveKeys::ArchivedMessages(savedIndex().records).archivedMessageIDs({scannedFirst, other}),
              QSet<QString>{first.id});

    // The new message has two differing copies: its records carry the body
    // group after its own variant of the key.
    const MailMessageRecord split = message(
        QStringLiteral("Plan #vacation"),
        {rfc822("Plan #vacation", "To Dave"), rfc822("Plan #vacation", "To Dave, but another body")});
    const EmailArchiveRunResult result = run({first, other, split});
    EXPECT_EQ(result.skippedAlreadyArchived, 1);
    EXPECT_EQ(result.archivedCount, 3);
    EXPECT_EQ(result.variantWarnings.size(), 3);

    const EmailArchiveIndex index = savedIndex();
    QStringList ids;
    for (const ArchivedEmailRecord& record : index.records)
        ids.append(record.id);
    EXPECT_EQ(ids, (QStringList{key, key + "#v2", key + "#v3#v1", key + "#v3#v2"}));
    QList<ArchivedEntry> entries;
    for (const ArchivedEmailRecord& record : index.records)
        entries.append({record, m_root});
    EXPECT_EQ(ArchiveLibrarySnapshot::baseIDs(entries), (QStringList{key, key + "#v2", key + "#v3"}));
    const ArchiveKeys::ArchivedMessages archived(index.records);
    EXPECT_EQ(archived.messageCount(key), 3);
    EXPECT_EQ(archived.archivedMessageIDs({scannedFirst, other, split}), (QSet<QString>{first.id, other.id, split.id}));
}

TEST_F(ArchiveRun, aDistinctMessageWaitsForThePendingCopyOfItsKey)
{
    // Two messages of one content key: the second takes the plain key when
    // the first one's copy fails, and a variant of it when the copy is made.
    struct Case {
        const char* name;
        bool firstStalls;
        QStringList recordedBodies;
        QStringList idSuffixes;
    };
    const Case cases[] = {
        {"first copy made", false, {"First", "Second"}, {"", "#v2"}},
        {"first copy timed out", true, {"Second"}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        const QString fifo = c.firstStalls ? stall(QStringLiteral("Hi")) : QString();
        RunOptions options;
        options.writeTimeout = stallDeadline;
        const QList<MailMessageRecord> messages = {message(QStringLiteral("Hi"), {rfc822("Hi", "First")}),
                                                   message(QStringLiteral("Hi"), {rfc822("Hi", "Second")})};
        const EmailArchiveRunResult result = run(messages, options);
        EXPECT_EQ(result.failedCount, c.firstStalls ? 1 : 0);
        EXPECT_EQ(result.skippedAlreadyArchived, 0);
        const EmailArchiveIndex index = savedIndex();
        QStringList bodies, suffixes;
        for (const ArchivedEmailRecord& record : index.records) {
            bodies.append(QString::fromUtf8(readFile(m_root + u'/' + record.emlRelativePath)).section(u'\n', -2, -2));
            suffixes.append(record.id.mid(stableID(messages[0]).size()));
        }
        EXPECT_EQ(bodies, c.recordedBodies);
        EXPECT_EQ(suffixes, c.idSuffixes);
        if (c.firstStalls)
            release(fifo);
    }
}

TEST_F(ArchiveRun, unusableMessagesFailWithTheirReason)
{
    MailMessageRecord elsewhere = message(QStringLiteral("Elsewhere"), {});
    elsewhere.fileURL = m_base.filePath("Other/1.emlx");
    MailMessageRecord noLineFeed = message(QStringLiteral("No line feed"), {});
    writeFile(noLineFeed.fileURL, "garbage without a line feed");
    MailMessageRecord oneGood = message(QStringLiteral("One good"), {rfc822("One good", "ok")});
    const QString broken = m_mail + "/broken.emlx";
    writeFile(broken, "12a\nnot a count");
    oneGood.relatedMessageFileURLs = QStringList{broken};
    const MailMessageRecord notDownloaded = message(QStringLiteral("Not downloaded"), {});
    MailMessageRecord folderAsFile = message(QStringLiteral("Folder"), {});
    QDir().mkpath(folderAsFile.fileURL);

    const EmailArchiveRunResult result = run({notDownloaded, elsewhere, oneGood, noLineFeed, folderAsFile});
    struct Case {
        QString subject;
        QString reason;
    };
    const Case expected[] = {
        {"Not downloaded", "邮件未下载到本地。请在 Mail->设置->账户，将「下载附件」改为「全部」并同步后重试。"},
        {"Elsewhere", "邮件文件不存在，可能已被 Mail 重新索引，请重新扫描后再试。"},
        {"No line feed", "无法读取邮件内容，请重新扫描后再试。"},
        {"Folder", "无法读取邮件内容，请重新扫描后再试。"},
    };
    EXPECT_EQ(result.failedCount, 4);
    ASSERT_EQ(result.failures.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].subject.toStdString());
        EXPECT_EQ(result.failures[i].subject, expected[i].subject);
        EXPECT_EQ(result.failures[i].reason, expected[i].reason);
    }
    EXPECT_EQ(result.failures[1].messageFileURL, elsewhere.fileURL);
    EXPECT_NE(result.failures[0].id, result.failures[1].id);

    EXPECT_EQ(result.archivedCount, 1);
    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 1);
    EXPECT_EQ(index.records[0].sourceCopyCount, 1);
    EXPECT_TRUE(index.records[0].sourceCopiesIdentical);
}

TEST_F(ArchiveRun, aFileInPlaceCountsOnlyWithTheSameBytes)
{
    const MailMessageRecord hi = simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"));
    const QByteArray content = *messageData(readFile(hi.fileURL));
    QByteArray sameSize = content;
    sameSize[sameSize.size() - 2] = '#';
    struct Case {
        const char* name;
        QByteArray inPlace;
        bool rewritten;
    };
    const Case cases[] = {
        {"same bytes", content, false},
        {"same size, other bytes", sameSize, true},
        {"cut short", content.left(10), true},
        {"longer", content + "tail", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        const QString target = m_root + "/2024/Work/2024-05-01 Hi.eml";
        writeFile(target, c.inPlace);
        const EmailArchiveRunResult result = run({hi});
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(result.archivedCount, c.rewritten ? 1 : 0);
        EXPECT_EQ(result.skippedAlreadyArchived, c.rewritten ? 0 : 1);
        ASSERT_EQ(savedIndex().records.size(), 1);
        EXPECT_EQ(savedIndex().records[0].emlRelativePath, QStringLiteral("2024/Work/2024-05-01 Hi.eml"));
    }
}

TEST_F(ArchiveRun, anotherRecordsFileIsNeverReplaced)
{
    EmailArchiveIndex index = EmailArchiveIndex::empty();
    ArchivedEmailRecord other;
    other.id = QStringLiteral("mid:<other@x>");
    other.emlRelativePath = QStringLiteral("2024/WORK/2024-05-01 hi.eml");
    index.records.append(other);
    QDir().mkpath(m_root);
    saveIndex(index, m_root);
    writeFile(m_root + "/2024/Work/2024-05-01 Hi.eml", "someone else's copy");

    const EmailArchiveRunResult result = run({simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))});
    EXPECT_EQ(result.archivedCount, 1);
    EXPECT_EQ(readFile(m_root + "/2024/Work/2024-05-01 Hi.eml"), "someone else's copy");
    EXPECT_EQ(savedIndex().records.last().emlRelativePath, QStringLiteral("2024/Work/2024-05-01 Hi-2.eml"));
}

TEST_F(ArchiveRun, cancellationEndsAfterTheCurrentMessage)
{
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= 10; ++i)
        messages.append(simple(QStringLiteral("Message %1").arg(i), QStringLiteral("<%1@x>").arg(i)));
    RunOptions options;
    options.progressInterval = 0ms;
    m_reports.clear();
    const EmailArchiveRunResult result = archive(
        messages, m_root,
        [this](const EmailArchiveProgress& p) {
            m_reports.append(p);
            if (p.currentSubject == QStringLiteral("Message 5"))
                m_stop.request_stop();
        },
        Tasks::Control{m_stop.get_token()}, options);
    EXPECT_TRUE(result.wasCancelled);
    EXPECT_EQ(result.archivedCount, 5);
    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 5);
    EXPECT_EQ(index.records.last().subject, QStringLiteral("Message 5"));
    EXPECT_EQ(m_reports.last(), (EmailArchiveProgress{10, 10, std::nullopt, QStringLiteral("归档完成")}));
}

TEST_F(ArchiveRun, progressIsReportedAboutOncePerSecond)
{
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= 100; ++i)
        messages.append(simple(QStringLiteral("M%1").arg(i), QStringLiteral("<%1@x>").arg(i)));
    run(messages);
    const qsizetype perMessage = m_reports.size() - 2;
    EXPECT_GE(perMessage, 1);
    EXPECT_LT(perMessage, 50);
    EXPECT_EQ(m_reports[1].completed, 0);
}

TEST_F(ArchiveRun, theIndexIsSavedDuringTheRun)
{
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= 6; ++i)
        messages.append(simple(QStringLiteral("Message %1").arg(i), QStringLiteral("<%1@x>").arg(i)));
    RunOptions options;
    options.progressInterval = 0ms;
    options.minimumSaveInterval = 0ms;
    qsizetype recordsOnDiskAtSix = -1;
    archive(
        messages, m_root,
        [&](const EmailArchiveProgress& p) {
            if (p.currentSubject == QStringLiteral("Message 6")) {
                const std::optional<EmailArchiveIndex> index = loadIndex(m_root);
                recordsOnDiskAtSix = index ? index->records.size() : 0;
                for (const ArchivedEmailRecord& record : index ? index->records : QList<ArchivedEmailRecord>{})
                    EXPECT_EQ(QFileInfo(m_root + u'/' + record.emlRelativePath).size(), record.sizeBytes);
            }
        },
        {}, options);
    EXPECT_GE(recordsOnDiskAtSix, 1);
    EXPECT_LE(recordsOnDiskAtSix, 5);
    EXPECT_EQ(savedIndex().records.size(), 6);
}

TEST_F(ArchiveRun, aCorruptIndexStopsTheRunUntouched)
{
    const QByteArray corrupt = "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"records\":[";
    writeFile(m_root + "/archive-index.json", corrupt);
    EXPECT_THROW(run({simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))}), ArchiveLocationError);
    EXPECT_EQ(readFile(m_root + "/archive-index.json"), corrupt);
    EXPECT_TRUE(emlFiles().isEmpty());
    EXPECT_TRUE(m_reports.isEmpty());
}

TEST_F(ArchiveRun, aRootThatCannotBeMadeThrowsBeforeAnyReport)
{
    writeFile(m_root, "a file where the location should be");
    EXPECT_THROW(run({simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))}), ArchiveLocationError);
    EXPECT_TRUE(m_reports.isEmpty());
    EXPECT_EQ(readFile(m_root), "a file where the location should be");
}

TEST_F(ArchiveRun, writeProblemsFailOneMessageAndTheRunGoesOn)
{
    // A FIFO nobody reads stalls the write; a file where the account folder
    // belongs stops the folder and everything in it.
    const QString fifo = stall(QStringLiteral("Stalled"));
    writeFile(m_root + "/2024/Blocked", "not a folder");
    auto blocked = [&](const QString& subject) {
        MailMessageRecord record = simple(subject, {});
        record.accountName = QStringLiteral("Blocked");
        return record;
    };

    RunOptions options;
    options.writeTimeout = stallDeadline;
    const EmailArchiveRunResult result = run(
        {simple("Stalled", "<s@x>"), blocked("B1"), blocked("B2"), simple("Fine", "<f@x>")}, options);

    EXPECT_EQ(result.failedCount, 3);
    ASSERT_EQ(result.failures.size(), 3);
    EXPECT_TRUE(result.failures[0].reason.startsWith(QStringLiteral("写入超时（")));
    EXPECT_TRUE(result.failures[1].reason.contains(QStringLiteral("2024/Blocked")));
    EXPECT_EQ(result.failures[2].reason, QStringLiteral("写入文件失败"));
    EXPECT_EQ(result.archivedCount, 1);
    ASSERT_EQ(savedIndex().records.size(), 1);
    EXPECT_EQ(savedIndex().records[0].subject, QStringLiteral("Fine"));
    release(fifo);
}

TEST_F(ArchiveRun, aCopyFailingAmongPendingOnesFailsAloneAndInOrder)
{
    struct Case {
        const char* name;
        bool stalled;
        QString reasonStart;
    };
    const Case cases[] = {
        {"write times out", true, QStringLiteral("写入超时（")},
        {"target cannot be opened", false, QStringLiteral("写入文件失败")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        QList<MailMessageRecord> messages;
        for (int i = 1; i <= 6; ++i)
            messages.append(simple(QStringLiteral("M%1").arg(i), QStringLiteral("<%1@x>").arg(i)));
        QString fifo;
        if (c.stalled)
            fifo = stall(QStringLiteral("M3"));
        else
            QDir().mkpath(m_root + "/2024/Work/2024-05-01 M3.eml");
        RunOptions options;
        options.writeTimeout = stallDeadline;
        options.writesInFlight = 4;

        const EmailArchiveRunResult result = run(messages, options);
        EXPECT_EQ(result.archivedCount, 5);
        ASSERT_EQ(result.failures.size(), 1);
        EXPECT_EQ(result.failures[0].subject, QStringLiteral("M3"));
        EXPECT_TRUE(result.failures[0].reason.startsWith(c.reasonStart)) << result.failures[0].reason.toStdString();
        EXPECT_EQ(recordedSubjects(), (QStringList{"M1", "M2", "M4", "M5", "M6"}));
        if (c.stalled)
            release(fifo);
    }
}

TEST_F(ArchiveRun, aCopyThatReadsBackDifferentFailsAndLeavesNothing)
{
    // The disk hands back other bytes than were written: the copy changes
    // between its write and its read-back, size unchanged.
    auto spoil = [](const QString& path) {
        if (!path.contains(QStringLiteral("Bad")))
            return;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(file.size() - 2));
        ASSERT_EQ(file.write("?"), 1);
    };
    struct Case {
        const char* name;
        MailMessageRecord bad;
    };
    const Case cases[] = {
        {"a single copy", simple(QStringLiteral("Bad"), QStringLiteral("<bad@x>"))},
        {"a variant", message(QStringLiteral("Bad"), {rfc822("Bad", "one"), rfc822("Bad", "two, longer")},
                              QStringLiteral("<bad@x>"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        RunOptions options;
        options.beforeReadBack = spoil;
        const QList<MailMessageRecord> messages{simple(QStringLiteral("Before"), QStringLiteral("<before@x>")), c.bad,
                                                simple(QStringLiteral("After"), QStringLiteral("<after@x>"))};

        const EmailArchiveRunResult result = run(messages, options);
        EXPECT_EQ(result.archivedCount, 2);
        EXPECT_EQ(result.failedCount, 1);
        ASSERT_EQ(result.failures.size(), 1);
        EXPECT_EQ(result.failures[0].subject, QStringLiteral("Bad"));
        EXPECT_EQ(result.failures[0].reason, QStringLiteral("写入后从磁盘校验内容不一致（数据未真正落盘）"));
        EXPECT_EQ(recordedSubjects(), (QStringList{"Before", "After"}));
        EXPECT_EQ(emlFiles(), (QStringList{"2024/Work/2024-05-01 After.eml", "2024/Work/2024-05-01 Before.eml"}));
    }
}

TEST_F(ArchiveRun, cancellingWithCopiesPendingRecordsOnlyVerifiedOnes)
{
    QList<MailMessageRecord> messages;
    for (int i = 1; i <= 6; ++i)
        messages.append(simple(QStringLiteral("M%1").arg(i), QStringLiteral("<%1@x>").arg(i)));
    const QString fifo = stall(QStringLiteral("M2"));
    RunOptions options;
    options.progressInterval = 0ms;
    options.writeTimeout = stallDeadline;
    options.writesInFlight = 4;

    const EmailArchiveRunResult result = archive(
        messages, m_root,
        [this](const EmailArchiveProgress& p) {
            m_reports.append(p);
            if (p.currentSubject == QStringLiteral("M3"))
                m_stop.request_stop();
        },
        Tasks::Control{m_stop.get_token()}, options);
    EXPECT_TRUE(result.wasCancelled);
    EXPECT_EQ(result.archivedCount, 2);
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0].subject, QStringLiteral("M2"));
    EXPECT_EQ(recordedSubjects(), (QStringList{"M1", "M3"}));
    EXPECT_EQ(emlFiles(), (QStringList{"2024/Work/2024-05-01 M1.eml", "2024/Work/2024-05-01 M3.eml"}));
    EXPECT_EQ(m_reports.last(), (EmailArchiveProgress{6, 6, std::nullopt, QStringLiteral("归档完成")}));
    release(fifo);
}

TEST_F(ArchiveRun, aMessageWhoseKeyIsPendingWaitsForItsOutcome)
{
    // The same message twice (in two mailboxes, under two subjects): the
    // second is skipped only when the first one's copy made it. The first
    // copy fails on a folder in its place: no deadline is involved, so a
    // loaded machine cannot make the other copy miss one.
    struct Case {
        const char* name;
        bool firstFails;
        QStringList recorded;
        int skipped;
    };
    const Case cases[] = {
        {"first copy made", false, {"First"}, 1},
        {"first copy failed", true, {"Second"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        if (c.firstFails)
            QDir().mkpath(m_root + "/2024/Work/2024-05-01 First.eml");
        const EmailArchiveRunResult result = run({simple(QStringLiteral("First"), QStringLiteral("<same@x>")),
                                                  simple(QStringLiteral("Second"), QStringLiteral("<same@x>"))});
        EXPECT_EQ(result.skippedAlreadyArchived, c.skipped);
        EXPECT_EQ(result.failedCount, c.firstFails ? 1 : 0);
        EXPECT_EQ(recordedSubjects(), c.recorded);
        EXPECT_EQ(savedIndex().records.value(0).id, QStringLiteral("mid:<same@x>"));
    }
}

TEST_F(ArchiveRun, linksInsideTheLocationCannotLeadOut)
{
    const QString outside = m_base.filePath("outside");
    QDir().mkpath(outside);
    writeFile(outside + "/victim.eml", "not to be touched");
    QDir().mkpath(m_root + "/2024/Work");
    QDir().mkpath(m_root + "/2023");
    auto link = [](const QString& target, const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    };
    link(outside, m_root + "/2023/Work");
    link(outside + "/victim.eml", m_root + "/2024/Work/2024-05-01 Existing.eml");
    link(outside + "/created.eml", m_root + "/2024/Work/2024-05-01 Dangling.eml");
    MailMessageRecord older = simple(QStringLiteral("Folder"), QStringLiteral("<f@x>"));
    older.date = mayFirst.addYears(-1);

    const EmailArchiveRunResult result = run({older, simple(QStringLiteral("Existing"), QStringLiteral("<e@x>")),
                                              simple(QStringLiteral("Dangling"), QStringLiteral("<d@x>"))});
    EXPECT_EQ(result.failedCount, 3);
    for (const EmailArchiveFailure& failure : result.failures)
        EXPECT_EQ(failure.reason, QStringLiteral("归档路径指向归档位置之外，已跳过该邮件。"));
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{"victim.eml"});
    EXPECT_EQ(readFile(outside + "/victim.eml"), "not to be touched");
    EXPECT_TRUE(savedIndex().records.isEmpty());
}

TEST_F(ArchiveRun, linksInsideTheLocationAreNeverWrittenThrough)
{
    const MailMessageRecord first = simple(QStringLiteral("A"), QStringLiteral("<a@x>"));
    ASSERT_EQ(run({first}).archivedCount, 1);
    const QString firstCopy = m_root + "/2024/Work/2024-05-01 A.eml";
    const QByteArray firstBytes = readFile(firstCopy);
    ASSERT_FALSE(firstBytes.isEmpty());
    // A file link onto the archived copy, and a year folder that is a link to another year.
    ASSERT_EQ(::symlink("2024-05-01 A.eml", QFile::encodeName(m_root + "/2024/Work/2024-05-01 B.eml").constData()), 0);
    ASSERT_EQ(::symlink("2024", QFile::encodeName(m_root + "/2023").constData()), 0);
    MailMessageRecord lastYear = message(QStringLiteral("A"), {rfc822("A", "another body")}, QStringLiteral("<old@x>"));
    lastYear.date = mayFirst.addYears(-1);

    const EmailArchiveRunResult result = run({simple(QStringLiteral("B"), QStringLiteral("<b@x>")), lastYear});
    EXPECT_EQ(result.archivedCount, 0);
    ASSERT_EQ(result.failures.size(), 2);
    for (const EmailArchiveFailure& failure : result.failures)
        EXPECT_EQ(failure.reason, QStringLiteral("归档路径中有符号链接，为免覆盖其他文件，已跳过该邮件。"));
    EXPECT_EQ(readFile(firstCopy), firstBytes);
    ASSERT_EQ(savedIndex().records.size(), 1);
}

TEST_F(ArchiveRun, aRefusedMessageMakesNoFolder)
{
    const QString outside = m_base.filePath("outside");
    QDir().mkpath(outside);
    QDir().mkpath(m_root);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(m_root + "/2024").constData()), 0);

    const EmailArchiveRunResult result = run({simple(QStringLiteral("Hi"), QStringLiteral("<hi@x>"))});
    ASSERT_EQ(result.failures.size(), 1);
    EXPECT_EQ(result.failures[0].reason, QStringLiteral("归档路径指向归档位置之外，已跳过该邮件。"));
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
}

TEST_F(ArchiveRun, subjectsWithNulNeverShareAFile)
{
    const QString a = QStringLiteral("Invoice") + QChar(0) + QStringLiteral("A");
    const QString b = QStringLiteral("Invoice") + QChar(0) + QStringLiteral("B");
    const MailMessageRecord first = message(a, {rfc822("=?utf-8?q?Invoice=00A?=", "first body")}, QStringLiteral("<a@x>"));
    const MailMessageRecord second = message(b, {rfc822("=?utf-8?q?Invoice=00B?=", "second body")}, QStringLiteral("<b@x>"));

    const EmailArchiveRunResult result = run({first, second});
    EXPECT_EQ(result.archivedCount, 2);
    EXPECT_EQ(emlFiles(), (QStringList{"2024/Work/2024-05-01 Invoice-A.eml", "2024/Work/2024-05-01 Invoice-B.eml"}));
    EXPECT_TRUE(readFile(m_root + "/2024/Work/2024-05-01 Invoice-A.eml").contains("first body"));
    EXPECT_TRUE(readFile(m_root + "/2024/Work/2024-05-01 Invoice-B.eml").contains("second body"));
}

TEST_F(ArchiveRun, brokenOrHostileMessageFilesFailWithTheirReason)
{
    const QByteArray whole = rfc822("Whole", "a body");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        QString reason;
    };
    const Case cases[] = {
        {"byte count 0", [&](const QString& path) { writeFile(path, "0\n" + whole); },
         QStringLiteral("邮件文件中的邮件内容为空。")},
        {"byte count beyond the file",
         [&](const QString& path) { writeFile(path, QByteArray::number(whole.size() + 500) + "\n" + whole); },
         QStringLiteral("邮件文件不完整，比其中标明的长度短。")},
        {"a FIFO", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         QStringLiteral("无法读取邮件内容，请重新扫描后再试。")},
        {"a link to a device",
         [](const QString& path) { ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path).constData()), 0); },
         QStringLiteral("无法读取邮件内容，请重新扫描后再试。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_root).removeRecursively();
        MailMessageRecord broken = message(QStringLiteral("Broken"), {}, QStringLiteral("<broken@x>"));
        c.make(broken.fileURL);
        const EmailArchiveRunResult result = run({broken});
        EXPECT_EQ(result.archivedCount, 0);
        ASSERT_EQ(result.failures.size(), 1);
        EXPECT_EQ(result.failures[0].reason, c.reason);
        EXPECT_TRUE(emlFiles().isEmpty());
        EXPECT_TRUE(savedIndex().records.isEmpty());
    }

    // A file over the bound fails with its own reason; a good copy beside a cut one is archived alone.
    QDir(m_root).removeRecursively();
    RunOptions small;
    small.messageFileByteLimit = 64;
    const EmailArchiveRunResult tooLarge = run({simple(QStringLiteral("Large"), QStringLiteral("<large@x>"))}, small);
    ASSERT_EQ(tooLarge.failures.size(), 1);
    EXPECT_TRUE(tooLarge.failures[0].reason.contains(QStringLiteral("未能读取文件"))) << tooLarge.failures[0].reason.toStdString();

    MailMessageRecord mixed = message(QStringLiteral("Mixed"), {whole}, QStringLiteral("<mixed@x>"));
    const QString cut = m_mail + "/cut.emlx";
    writeFile(cut, QByteArray::number(whole.size() + 10) + "\n" + whole);
    mixed.relatedMessageFileURLs = QStringList{cut};
    const EmailArchiveRunResult result = run({mixed});
    EXPECT_EQ(result.archivedCount, 1);
    ASSERT_EQ(savedIndex().records.size(), 1);
    EXPECT_EQ(savedIndex().records[0].sourceCopyCount, 1);
    EXPECT_EQ(savedIndex().records[0].sizeBytes, whole.size());
}

TEST_F(ArchiveRun, copiesThatDifferAfterTheirStartAreAllKept)
{
    const QByteArray head(200, 'h');
    const MailMessageRecord record = message(QStringLiteral("Long"),
        {rfc822("Long", head + "first ending"), rfc822("Long", head + "other ending")}, QStringLiteral("<long@x>"));
    const EmailArchiveRunResult result = run({record});
    EXPECT_EQ(result.archivedCount, 2);
    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), 2);
    EXPECT_FALSE(index.records[0].sourceCopiesIdentical);
    EXPECT_EQ(index.records[0].sourceCopyCount, 2);
}

TEST_F(ArchiveRun, realMessagesArriveByteForByte)
{
    const QString corpus = Fixtures::pythonEmailCorpus();
    if (corpus.isEmpty())
        GTEST_SKIP() << "no mail corpus on this machine";
    QList<MailMessageRecord> messages;
    QDirIterator it(corpus, {QStringLiteral("msg_*.txt")}, QDir::Files);
    while (it.hasNext()) {
        const QString source = it.next();
        MailMessageRecord record = message(QFileInfo(source).fileName(), {readFile(source)});
        record.messageIdentifier = QFileInfo(source).fileName();
        messages.append(record);
    }
    ASSERT_FALSE(messages.isEmpty());
    const EmailArchiveRunResult result = run(messages);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_EQ(result.archivedCount, messages.size());
    const EmailArchiveIndex index = savedIndex();
    ASSERT_EQ(index.records.size(), messages.size());
    for (int i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].subject.toStdString());
        const QByteArray archived = readFile(m_root + u'/' + index.records[i].emlRelativePath);
        EXPECT_EQ(archived, *messageData(readFile(messages[i].fileURL)));
        EXPECT_EQ(index.records[i].sizeBytes, archived.size());
    }
}
