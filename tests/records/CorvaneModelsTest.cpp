/*
 * Checks that the mail, archive and run records behave as plain values: what makes two of them
 * equal, what a changed copy keeps, and how missing values differ from empty ones. The tests build
 * records in memory through small helpers, then compare derived answers such as file lists, ids,
 * display texts and fractions with literal expectations. Tables of cases run under a scoped trace,
 * so a failure names its row. The tests share no mutable data of their own and need no order; only
 * the one on local availability creates a file.
 */
#include "records/CorvaneModels.h"
#include "support/ScopedTimeZone.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// Sets only the id, subject, file and related list, so the date, attachments and account stay at
// their defaults. The id equals the path, and a missing related list stays distinct from an empty
// one.
MailMessageRecord messageAt(const QString& fileURL, std::optional<QStringList> related = std::nullopt)
{
    MailMessageRecord record;
    record.id = fileURL;
    record.subject = QStringLiteral("周报");
    record.fileURL = fileURL;
    record.relatedMessageFileURLs = std::move(related);
    return record;
}

// The members each record had before it kept the index's identity, in
// their order: a record without an identity stays this size plus one pointer.
struct MessageMembersBeforeIdentity {
    // Only the size of this struct is used. Order and types matter because they decide the padding
    // that sizeof counts.
    QString id, subject, sender, recipients;
    std::optional<QDateTime> date;
    QString mailbox;
    std::optional<QString> accountIdentifier, accountName;
    std::optional<bool> isImportedMailbox;
    QString fileURL;
    std::optional<QStringList> relatedMessageFileURLs;
    std::optional<QString> messageIdentifier;
    std::optional<QStringList> referencedMessageIdentifiers;
    qint64 messageSize;
    QList<MailAttachmentRecord> attachments;
    QString preview;
};

// As above, a member added to the archived record needs its twin here at the same place, or the
// size bound may fail.
struct ArchivedMembersBeforeIdentity {
    QString id;
    std::optional<QString> messageIdentifier;
    std::optional<QStringList> referencedMessageIdentifiers;
    QString subject, sender, recipients;
    std::optional<QString> ccRecipients;
    std::optional<QDateTime> date;
    QString mailbox;
    std::optional<QString> accountIdentifier, accountName;
    qint64 sizeBytes;
    QStringList attachmentNames;
    QString emlRelativePath;
    QDateTime archivedAt;
    int sourceCopyCount;
    bool sourceCopiesIdentical;
    // Every record archived now keeps it (records made before keep it empty).
    QByteArray copyDigest;
};

// Builds a new value on every call, so two results are equal in content yet never the same object.
// The tests use this to tell equality from sharing.
MailIndexIdentity someIdentity()
{
    return MailIndexIdentity {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
                              7,
                              QStringLiteral("a@example.com"),
                              QStringLiteral("Re: 周报"),
                              1740816930,
                              5120};
}

} // namespace

// Most records hold no identity (a folder walk, anything archived before it
// was kept): one pointer is all it may cost them, in every copy of a list.
TEST(IndexIdentityTest, ARecordWithoutItKeepsItsSizeButOnePointer)
{
    EXPECT_EQ(sizeof(SharedIndexIdentity), sizeof(void*));
    // An upper bound, not an exact size: the extra pointer may fall into space that padding
    // already took.
    EXPECT_LE(sizeof(MailMessageRecord), sizeof(MessageMembersBeforeIdentity) + sizeof(void*));
    EXPECT_LE(sizeof(ArchivedEmailRecord), sizeof(ArchivedMembersBeforeIdentity) + sizeof(void*));
}

// Held and read as an optional identity; copies of a record share the one
// identity, and records compare and hash by what it holds.
TEST(IndexIdentityTest, IsHeldLikeAnOptionalAndSharedByCopies)
{
    MailMessageRecord record;
    EXPECT_FALSE(record.indexIdentity);
    EXPECT_EQ(record.indexIdentity, std::nullopt);
    // An empty identity throws the standard optional's exception, so code written for
    // std::optional keeps working.
    EXPECT_THROW(record.indexIdentity.value(), std::bad_optional_access);

    record.indexIdentity = someIdentity();
    ASSERT_TRUE(record.indexIdentity.has_value());
    EXPECT_EQ(*record.indexIdentity, someIdentity());
    EXPECT_EQ(record.indexIdentity->messageID, 7);

    const MailMessageRecord copy = record;
    // Compares addresses, not contents: copying a record must not allocate a second identity.
    EXPECT_EQ(&*copy.indexIdentity, &*record.indexIdentity);
    MailMessageRecord rebuilt = record;
    // Assigning a value makes a separate identity. The addresses now differ, yet equality and hash
    // must still agree, which rules out comparing by pointer.
    rebuilt.indexIdentity = std::optional<MailIndexIdentity>(someIdentity());
    EXPECT_NE(&*rebuilt.indexIdentity, &*record.indexIdentity);
    EXPECT_EQ(rebuilt, record);
    EXPECT_EQ(qHash(rebuilt), qHash(record));

    MailIndexIdentity other = someIdentity();
    other.size += 1;
    // A size of 5121 against 5120 is the only difference, so equality has to look inside the
    // identity.
    rebuilt.indexIdentity = other;
    EXPECT_NE(rebuilt, record);
    // Clearing one record drops only its own hold; the record copied earlier still reaches the
    // shared identity.
    rebuilt.indexIdentity = std::nullopt;
    EXPECT_FALSE(rebuilt.indexIdentity);
    EXPECT_NE(rebuilt, record);
    EXPECT_TRUE(copy.indexIdentity) << "a copy keeps its own";
}

TEST(MailMessageRecordTest, MessageFilesAreListedOncePerPathWithTheRecordsOwnFirst)
{
    struct Case {
        const char* name;
        std::optional<QStringList> related;
        std::optional<bool> imported;
        QStringList expectedFiles;
        bool expectedHints;
    };
    const QString own = QStringLiteral("/m/1.emlx");
    const QString other = QStringLiteral("/m/2.emlx");
    // In the second row {2, 1, 2} becomes {1, 2}: the own file moves to the front and the repeated
    // 2 is dropped. Hints appear with a second file or with an imported flag that is true; a flag
    // set to false counts like no flag.
    const Case cases[] = {
        { "no related list", std::nullopt, std::nullopt, { own }, false },
        { "related repeats own file", QStringList { other, own, other }, std::nullopt, { own, other }, true },
        { "empty related list", QStringList {}, std::nullopt, { own }, false },
        { "imported mailbox alone", std::nullopt, true, { own }, true },
        { "imported false", QStringList { own }, false, { own }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessageRecord record = messageAt(own, c.related);
        record.isImportedMailbox = c.imported;
        EXPECT_EQ(record.allMessageFileURLs(), c.expectedFiles);
        // The count includes the record's own file, so a message without copies gives 1, not 0,
        // and duplicates start at 2.
        EXPECT_EQ(record.duplicateMessageFileCount(), c.expectedFiles.size());
        EXPECT_EQ(record.hasDuplicateMessageFiles(), c.expectedFiles.size() >= 2);
        EXPECT_EQ(record.hasMailVisibilityHints(), c.expectedHints);
    }
}

TEST(MailMessageRecordTest, IsLocallyAvailableWhenOnlyARelatedCopyExists)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.emlx"));
    const QString gone = dir.filePath(QStringLiteral("gone.emlx"));
    MailMessageRecord record = messageAt(gone);
    EXPECT_FALSE(record.isLocallyAvailable());
    // The replacing call returns a new record and leaves its source alone, so the result has to be
    // assigned back.
    record = record.replacingRelatedMessageFileURLs({ gone, copy });
    EXPECT_FALSE(record.isLocallyAvailable());
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The same record answered false before the file was created, so the disk is looked at on each
    // call and not remembered.
    EXPECT_TRUE(record.isLocallyAvailable());
}

TEST(MailMessageRecordTest, ReplacingMakesChangedCopiesThatCompareUnequal)
{
    const MailMessageRecord original = messageAt(QStringLiteral("/m/1.emlx"));
    // An empty list is stored as a present value, not as a missing one, and that alone makes the
    // copy unequal.
    const MailMessageRecord emptied = original.replacingRelatedMessageFileURLs({});
    ASSERT_TRUE(emptied.relatedMessageFileURLs.has_value());
    EXPECT_TRUE(emptied.relatedMessageFileURLs->isEmpty());
    EXPECT_NE(emptied, original);

    const MailMessageRecord previewed = original.replacingPreview(QStringLiteral("正文"));
    EXPECT_EQ(previewed.preview, QStringLiteral("正文"));
    EXPECT_EQ(previewed.id, original.id);
    EXPECT_NE(previewed, original);
    EXPECT_EQ(original.replacingPreview(original.preview), original);
    // Equal records must hash alike, or hashed sets and maps would hold the same message twice.
    EXPECT_EQ(qHash(original.replacingPreview(original.preview)), qHash(original));
}

TEST(MailMessageRecordTest, SameMessageScannedTwiceDiffersByAttachmentIds)
{
    MailAttachmentRecord attachment { QUuid::createUuid(), QStringLiteral("a.pdf"), QStringLiteral("PDF 文档"),
                                      1200, std::nullopt };
    MailMessageRecord first = messageAt(QStringLiteral("/m/1.emlx"));
    first.attachments = { attachment };
    MailMessageRecord second = first;
    EXPECT_EQ(first, second);
    // Writing through the index detaches the list shared with the first record, so only the second
    // one gets the new id.
    second.attachments[0].id = QUuid::createUuid();
    EXPECT_NE(first, second);
}

TEST(MailMessageRecordTest, DisplayTextsUseLocalTimeAndFallBackWithoutValues)
{
    // Fixes the zone for the whole test; otherwise the expected texts would depend on the machine.
    Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    MailMessageRecord record = messageAt(QStringLiteral("/m/1.emlx"));
    EXPECT_EQ(record.ageText(), QStringLiteral("未知时间"));
    EXPECT_EQ(record.formattedDate(), QStringLiteral("日期未知"));
    // Shanghai is eight hours ahead of UTC, so 16:07 on 31 December 2019 becomes 00:07 on 1
    // January 2020. Both the day and the year change, which shows up any text made from UTC.
    record.date = QDateTime(QDate(2019, 12, 31), QTime(16, 7), Qt::UTC);
    EXPECT_EQ(record.ageText(), QStringLiteral("2020 年"));
    EXPECT_EQ(record.formattedDate(), QStringLiteral("2020-01-01 00:07"));

    MailAttachmentRecord attachment { QUuid::createUuid(), QStringLiteral("a.pdf"), QStringLiteral("PDF 文档"),
                                      std::nullopt, std::nullopt };
    EXPECT_EQ(attachment.displaySize(), QStringLiteral("大小待估算"));
    // Units are decimal: 1,500,000 / 1,000,000 gives 1.5, where 1024-based units would give about
    // 1.43.
    attachment.estimatedSize = 1'500'000;
    EXPECT_EQ(attachment.displaySize(), QStringLiteral("1.5 MB"));
    EXPECT_EQ((YearStat { .year = 2019 }).displayYear(), QStringLiteral("2019 年"));
}

TEST(ArchiveRecordsTest, EveryNewEmptyIndexTakesTheTimeItIsCreated)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const EmailArchiveIndex first = EmailArchiveIndex::empty();
    EXPECT_TRUE(first.records.isEmpty());
    EXPECT_GE(first.createdAt, before);
    EXPECT_GE(first.updatedAt, first.createdAt);
    // Sets the two creation times clearly apart, since the clock counts in milliseconds and the
    // check below needs a strictly later time.
    QThread::msleep(20);
    const EmailArchiveIndex second = EmailArchiveIndex::empty();
    EXPECT_GT(second.createdAt, first.createdAt);
}

TEST(ArchiveRecordsTest, EntryIdsJoinRootAndRecordAndBaseIdsFoldVariants)
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("mid:a@b");
    const ArchivedEntry one { record, QStringLiteral("/Volumes/U/归档") };
    const ArchivedEntry two { record, QStringLiteral("/Users/me/归档") };
    // The separator is the control character U+0001. Because the root is part of the id, the same
    // record in two archives gives two entries.
    EXPECT_EQ(one.id(), QStringLiteral("/Volumes/U/归档") + QChar(1) + QStringLiteral("mid:a@b"));
    EXPECT_NE(one.id(), two.id());
    EXPECT_NE(one, two);

    QList<ArchivedEntry> entries;
    for (const char* id : { "mid:x#v1", "mid:x#v2", "ck:0|a|b", "mid:x" }) {
        ArchivedEmailRecord r;
        r.id = QString::fromUtf8(id);
        entries.append({ r, QStringLiteral("/r") });
    }
    // Both #v variants and the plain id fold into one "mid:x". Results keep the order of first
    // appearance, not alphabetical order, and an id without a variant suffix passes unchanged.
    EXPECT_EQ(ArchiveLibrarySnapshot::baseIDs(entries), (QStringList { "mid:x", "ck:0|a|b" }));
}

TEST(ArchiveRecordsTest, LocationKindsHaveRawValuesAndSymbols)
{
    struct Case {
        ArchiveLocation::Kind kind;
        const char* raw;
        const char* symbol;
    };
    const Case cases[] = {
        { ArchiveLocation::Kind::cloud, "cloud", "icloud" },
        { ArchiveLocation::Kind::removable, "removable", "externaldrive" },
        { ArchiveLocation::Kind::local, "local", "folder" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        ArchiveLocation location { QStringLiteral("/r"), QStringLiteral("r"), c.kind, true, 3 };
        EXPECT_EQ(toString(c.kind), QString::fromUtf8(c.raw));
        EXPECT_EQ(fromString<ArchiveLocation::Kind>(QString::fromUtf8(c.raw)), c.kind);
        EXPECT_EQ(location.symbol(), QString::fromUtf8(c.symbol));
        EXPECT_EQ(location.id(), QStringLiteral("/r"));
    }
    // Matching is case-sensitive, and unknown text gives no value instead of a default kind.
    EXPECT_FALSE(fromString<ArchiveLocation::Kind>(QStringLiteral("Cloud")));
}

TEST(SharedEnumerationsTest, RawValuesRoundTripExactlyAndInOrder)
{
    EXPECT_EQ(allCases<MailSortMode>(), (QList<MailSortMode> { MailSortMode::newest, MailSortMode::messageSize }));
    EXPECT_EQ(toString(MailSortMode::messageSize), QStringLiteral("messageSize"));
    EXPECT_EQ(title(MailSortMode::newest), QStringLiteral("最新"));
    EXPECT_EQ(fromString<MailSortMode>(QStringLiteral("newest")), MailSortMode::newest);
    EXPECT_FALSE(fromString<MailSortMode>(QStringLiteral("Newest")));

    EXPECT_EQ(allCases<MigratedFilter>().size(), 3);
    EXPECT_EQ(title(MigratedFilter::notMigrated), QStringLiteral("未归档"));
    EXPECT_EQ(fromString<MigratedFilter>(QStringLiteral("onlyMigrated")), MigratedFilter::onlyMigrated);

    EXPECT_EQ(transferSizePresetFromRawValue(10000000), TransferSizePreset::tenMB);
    EXPECT_EQ(transferSizePresetFromRawValue(0), TransferSizePreset::any);
    // 10 × 1024 × 1024 is no preset, since ten megabytes here means 10,000,000. Only exact raw
    // values match; nothing is rounded to the nearest one.
    EXPECT_FALSE(transferSizePresetFromRawValue(10485760));
    EXPECT_EQ(rawValue(TransferSizePreset::hundredMB), 100000000);

    // Goes through the listed cases, so a status added to that list is checked here without a
    // change to the test.
    for (ArchivedOriginalPresenceStatus status : allCases<ArchivedOriginalPresenceStatus>())
        EXPECT_EQ(fromString<ArchivedOriginalPresenceStatus>(toString(status)), status);
    EXPECT_FALSE(fromString<ArchivedOriginalPresenceStatus>(QStringLiteral("Missing")));
}

TEST(SharedEnumerationsTest, ScanStatesCompareByCaseAndText)
{
    // The text belongs to the state: two scans in progress with different texts are unequal, so a
    // change of text alone can be noticed.
    EXPECT_NE(MailScanState::scanning(QStringLiteral("a")), MailScanState::scanning(QStringLiteral("b")));
    EXPECT_NE(MailScanState::idle(), MailScanState::finished());
    EXPECT_EQ(MailScanState::failed(QStringLiteral("x")), MailScanState::failed(QStringLiteral("x")));
    EXPECT_EQ(MailScanState(), MailScanState::idle());
    EXPECT_TRUE(MailScanState::scanning({}).isScanning());
    EXPECT_FALSE(MailScanState::failed(QStringLiteral("x")).isScanning());
}

TEST(ArchiveRunRecordsTest, FractionAndIssues)
{
    // A total of zero gives 0.0 instead of a division by zero.
    EXPECT_EQ((EmailArchiveProgress { 0, 0, std::nullopt, {} }).fraction(), 0.0);
    EXPECT_EQ((EmailArchiveProgress { 3, 4, std::nullopt, {} }).fraction(), 0.75);
    // The fraction is not capped: 5 of 4 gives 1.25, so code that needs at most 1 has to limit it
    // itself.
    EXPECT_EQ((EmailArchiveProgress { 5, 4, std::nullopt, {} }).fraction(), 1.25);
    // A missing text and a present but null string are different values here.
    EXPECT_NE((EmailArchiveProgress { 1, 2, std::nullopt, {} }), (EmailArchiveProgress { 1, 2, QString(), {} }));

    EmailArchiveRunResult result;
    EXPECT_FALSE(result.hasIssues());
    result.variantWarnings = { QStringLiteral("变体") };
    EXPECT_TRUE(result.hasIssues());
    result.variantWarnings.clear();
    result.failures = { { QUuid::createUuid(), {}, {}, {} } };
    // The failure list alone raises no issue. The answer follows the failed count, so whoever
    // fills the list must set the count too.
    EXPECT_FALSE(result.hasIssues());
    result.failedCount = 1;
    EXPECT_TRUE(result.hasIssues());
}
