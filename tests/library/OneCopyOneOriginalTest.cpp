#include "archive/MailEmailArchiver.h"
#include "archive/MailEmailArchiverIndex.h"
#include "mailstore/ScanPipeline.h"
#include "state/presence/LastCopyCheck.h"
#include "state/presence/OriginalPresence.h"
#include "state/presence/SameMessage.h"
#include "state/scan/ScanRunStore.h"
#include "support/MailStoreBuilder.h"
#include "mainwindow/PageStores.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// One archived copy answers for its own original, through the real scan,
// archive run and presence check: variants of one message each keep the row
// their bytes came from, records of one id in two locations are copies of
// one message only where they hold it, and twins that nothing tells apart
// read "cannot tell".
using Status = ArchivedOriginalPresenceStatus;
using Fixtures::KitMessage;

namespace {

const QString kAccount = QStringLiteral("7A7A7A7A-0000-4000-8000-000000000007");
const QDateTime kNoon(QDate(2002, 7, 23), QTime(12, 0, 0), Qt::UTC);

KitMessage mail(qint64 rowId, qint64 number, const QString& body)
{
    KitMessage m;
    m.rowId = rowId;
    m.messageIdHash = number;
    m.messageIdHeader = QStringLiteral("<%1@example.com>").arg(rowId);
    m.from = {QString(), QStringLiteral("offers@spam.example")};
    m.subject = QStringLiteral("The database that Bill Gates doesnt want you to know about!!!!!");
    m.date = kNoon;
    m.body = body;
    return m;
}

class OneCopyOneOriginal : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    // The store with its messages in INBOX (and "Archive" for those listed
    // there), scanned: one record per row, by row.
    void build(const QList<KitMessage>& inbox, const QList<KitMessage>& archive = {})
    {
        Fixtures::MailStoreBuilder builder(folder_.filePath(QStringLiteral("home")));
        builder.account(kAccount).mailbox(QStringLiteral("INBOX"));
        for (const KitMessage& m : inbox)
            builder.message(m);
        builder.mailbox(QStringLiteral("Archive"));
        for (const KitMessage& m : archive)
            builder.message(m);
        store_ = builder.build();
        MailDataScanner::ScanParameters parameters;
        parameters.rootURL = store_.mailRoot;
        MailDataScanner::ScanStream stream = MailDataScanner::scanBatches(parameters);
        while (auto batch = stream.next()) {
            for (const MailMessageRecord& record : batch->records)
                scanned_.insert(QFileInfo(record.fileURL).baseName().section(u'.', 0, 0).toLongLong(), record);
        }
        ASSERT_EQ(scanned_.size(), inbox.size() + archive.size());
    }

    // The scan's record of these rows as one message, merged as the scan
    // merges copies of one message: the first row's, holding the files of
    // all and the row of each.
    MailMessageRecord merged(const QList<qint64>& rows) const
    {
        QList<MailMessageRecord> records;
        for (const qint64 row : rows)
            records << scanned_.value(row);
        const QList<MailMessageRecord> one = ScanRunStore::deduplicatedRecords(records);
        EXPECT_EQ(one.size(), 1);
        return one.value(0);
    }

    MailMessageRecord withoutMessageID(qint64 row) const
    {
        MailMessageRecord record = scanned_.value(row);
        record.messageIdentifier.reset();
        return record;
    }

    // Archives into the location `name`; its entries in the index's order.
    QList<ArchivedEntry> archive(const QString& name, const QList<MailMessageRecord>& messages)
    {
        const QString root = folder_.filePath(name);
        const EmailArchiveRunResult result = MailEmailArchiver::archive(messages, root, {});
        EXPECT_TRUE(result.failures.isEmpty());
        const std::optional<EmailArchiveIndex> index = MailEmailArchiver::loadIndex(root);
        EXPECT_TRUE(index.has_value());
        QList<ArchivedEntry> entries;
        for (const ArchivedEmailRecord& record : index ? index->records : QList<ArchivedEmailRecord>())
            entries << ArchivedEntry {record, root};
        return entries;
    }

    void deleteRows(const QList<qint64>& rows) const
    {
        QStringList numbers;
        for (const qint64 row : rows)
            numbers << QString::number(row);
        Fixtures::changeIndex(store_.envelopeIndex,
                              QStringLiteral("DELETE FROM messages WHERE ROWID IN (%1);").arg(numbers.join(u',')));
    }

    OriginalPresence::Statuses check(const QList<ArchivedEntry>& entries) const
    {
        const std::unique_ptr<OriginalPresence::Source> source = OriginalPresence::makeMailStoreSource();
        const OriginalPresence::Outcome outcome
            = OriginalPresence::check(*source, store_.mailRoot, OriginalPresence::inputs(entries, {}));
        EXPECT_FALSE(outcome.failed());
        return outcome.statuses;
    }

    static const ArchivedEntry& byID(const QList<ArchivedEntry>& entries, const QString& id)
    {
        for (const ArchivedEntry& entry : entries) {
            if (entry.record.id == id)
                return entry;
        }
        ADD_FAILURE() << "no record " << id.toStdString();
        static const ArchivedEntry none;
        return none;
    }

    // As the window's confirmation asks it, every location connected.
    static bool lastCopy(const ArchivedEntry& entry, const QList<ArchivedEntry>& all, Status status)
    {
        if (status == Status::present)
            return false;
        QList<LastCopy::Location> locations;
        for (const ArchivedEntry& other : all) {
            if (std::none_of(locations.cbegin(), locations.cend(),
                             [&](const LastCopy::Location& l) { return l.root == other.locationRootPath; }))
                locations << LastCopy::Location {other.locationRootPath, other.locationRootPath};
        }
        LastCopyCheck check(entry, all, locations, std::chrono::seconds(60));
        EXPECT_TRUE(StateTests::settleUntil([&] { return check.verdict().has_value(); }));
        return !check.verdict() || check.verdict()->lastCopy;
    }

    QTemporaryDir folder_;
    Fixtures::BuiltMailStore store_;
    QHash<qint64, MailMessageRecord> scanned_;
};

} // namespace

// Three messages of one sender, second and subject: two with one body (in
// INBOX and Archive), one with another. The run archives two variants; each
// reads by its own rows.
TEST_F(OneCopyOneOriginal, EachVariantReadsByTheRowsOfItsOwnBytes)
{
    const KitMessage first = mail(5001, 9001, QStringLiteral("Click here."));
    KitMessage again = first;
    again.rowId = 5002;
    again.messageIdHash = 9002;
    KitMessage other = mail(5003, 9003, QStringLiteral("Click here, now with a longer pitch."));
    other.messageIdHeader = first.messageIdHeader;
    again.messageIdHeader = first.messageIdHeader;
    build({first, other}, {again});
    const QList<ArchivedEntry> entries = archive(QStringLiteral("usb"), {merged({5001, 5003, 5002})});
    ASSERT_EQ(entries.size(), 2);
    const ArchivedEntry& one = entries.at(0);
    const ArchivedEntry& two = entries.at(1);
    ASSERT_TRUE(one.record.indexIdentity && two.record.indexIdentity);
    EXPECT_EQ(one.record.indexIdentity->messageID, 9001);
    EXPECT_EQ(two.record.indexIdentity->messageID, 9003) << "the second variant kept the first one's row";

    struct Case {
        const char* name;
        QList<qint64> deleted;
        Status one;
        Status two;
    };
    const Case cases[] = {
        {"nothing deleted", {}, Status::present, Status::present},
        {"the second variant's row deleted", {5003}, Status::present, Status::missing},
        {"the first body's other row deleted", {5002}, Status::present, Status::present},
        // A record keeps the one row its copy was read from: with that row
        // gone it reads deleted though Archive still holds the same body
        // (the safe direction).
        {"the first body's own row deleted", {5001}, Status::missing, Status::present},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString saved = store_.envelopeIndex + QStringLiteral(".saved");
        QFile::remove(saved);
        ASSERT_TRUE(QFile::copy(store_.envelopeIndex, saved));
        if (!c.deleted.isEmpty())
            deleteRows(c.deleted);
        const OriginalPresence::Statuses statuses = check(entries);
        EXPECT_EQ(statuses.value(one.id()), c.one);
        EXPECT_EQ(statuses.value(two.id()), c.two);
        ASSERT_TRUE(QFile::remove(store_.envelopeIndex) && QFile::rename(saved, store_.envelopeIndex));
    }
}

// A variant none of whose files brought its row with the record (the scan
// did not read one for it) keeps no row: never the first variant's, which
// would read it present while that message is there.
TEST_F(OneCopyOneOriginal, AVariantWhoseFilesBroughtNoRowKeepsNone)
{
    const KitMessage first = mail(5101, 9101, QStringLiteral("Click here."));
    KitMessage other = mail(5102, 9101, QStringLiteral("Click here, now with a longer pitch."));
    other.messageIdHeader = first.messageIdHeader;
    build({first, other});
    const MailMessageRecord withoutRows = scanned_.value(5101).replacingRelatedMessageFileURLs(
        {scanned_.value(5101).fileURL, scanned_.value(5102).fileURL});
    ASSERT_TRUE(withoutRows.indexIdentity.copies().isEmpty());
    const QList<ArchivedEntry> entries = archive(QStringLiteral("usb"), {withoutRows});
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).record.indexIdentity, scanned_.value(5101).indexIdentity);
    EXPECT_FALSE(entries.at(1).record.indexIdentity.has_value());

    // Merged as the scan merges them, each keeps the row of its own file.
    const QList<ArchivedEntry> again = archive(QStringLiteral("cloud"), {merged({5101, 5102})});
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again.at(0).record.indexIdentity, scanned_.value(5101).indexIdentity);
    EXPECT_EQ(again.at(1).record.indexIdentity, scanned_.value(5102).indexIdentity);
    EXPECT_TRUE(again.at(1).record.indexIdentity.copies().isEmpty());
}

// One number the mail client gave two rows of different content (a sent copy
// and the copy a list sends back): each record is found by the row of its own
// size and date.
TEST_F(OneCopyOneOriginal, OneNumberOnTwoRowsGoesToTheRowOfTheSameSize)
{
    KitMessage sent = mail(6001, 7777, QStringLiteral("Minutes of Tuesday."));
    sent.from = {QStringLiteral("Me"), QStringLiteral("me@home.example")};
    sent.subject = QStringLiteral("Minutes");
    KitMessage echoed = sent;
    echoed.rowId = 6002;
    echoed.body = sent.body + QStringLiteral("\n--\nlist footer: unsubscribe at lists.example");
    build({echoed}, {sent});
    const QList<ArchivedEntry> entries = archive(QStringLiteral("usb"), {merged({6002, 6001})});
    ASSERT_EQ(entries.size(), 2);
    deleteRows({6001});
    const OriginalPresence::Statuses statuses = check(entries);
    const bool firstIsSent = entries.at(0).record.sizeBytes < entries.at(1).record.sizeBytes;
    const ArchivedEntry& sentCopy = entries.at(firstIsSent ? 0 : 1);
    const ArchivedEntry& echoedCopy = entries.at(firstIsSent ? 1 : 0);
    EXPECT_EQ(statuses.value(sentCopy.id()), Status::missing);
    EXPECT_EQ(statuses.value(echoedCopy.id()), Status::present);
}

// Twins the index keeps alike (sender, subject, second, size, no number):
// with one of them deleted, neither is confirmed and neither is called
// deleted; with both kept, both are there.
TEST_F(OneCopyOneOriginal, TwinsThatNothingTellsApartReadCannotTell)
{
    KitMessage one = mail(7001, 0, QStringLiteral("Backup done."));
    one.inGlobalData = false;
    KitMessage two = mail(7002, 0, QStringLiteral("Backup done."));
    two.inGlobalData = false;
    build({one, two});
    const QList<ArchivedEntry> entries
        = archive(QStringLiteral("usb"), {withoutMessageID(7001), withoutMessageID(7002)});
    ASSERT_EQ(entries.size(), 2);
    OriginalPresence::Statuses statuses = check(entries);
    EXPECT_EQ(statuses.value(entries.at(0).id()), Status::present);
    EXPECT_EQ(statuses.value(entries.at(1).id()), Status::present);
    deleteRows({7002});
    statuses = check(entries);
    for (const ArchivedEntry& entry : entries) {
        EXPECT_EQ(statuses.value(entry.id()), Status::unknown);
        EXPECT_TRUE(lastCopy(entry, entries, Status::unknown));
    }
}

// Three messages of one content key, archived as K, K#v2 and K#v3; the first
// is deleted in the mail client and the two left go to a second location,
// where they are K and K#v2. A third location took the three in another
// order. The deleted message's only copy is the last one; every kept
// original reads present wherever it is.
TEST_F(OneCopyOneOriginal, TheSameIdInTwoLocationsIsTheSameMessageOnlyWhereItHoldsIt)
{
    QList<KitMessage> three;
    for (int i = 0; i < 3; ++i) {
        // Bodies of three lengths: the index tells the three apart by size.
        KitMessage m = mail(8001 + i, 8801 + i, QStringLiteral("Offer%1, only today.").arg(QString(i + 1, u'!')));
        m.to = {{QString(), QStringLiteral("list%1@home.example").arg(i + 1)}};
        three << m;
    }
    build(three);
    const QList<MailMessageRecord> records {withoutMessageID(8001), withoutMessageID(8002), withoutMessageID(8003)};
    const QList<ArchivedEntry> first = archive(QStringLiteral("cloud"), records);
    const QList<ArchivedEntry> reversed
        = archive(QStringLiteral("local"), {records.at(2), records.at(1), records.at(0)});
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(reversed.size(), 3);

    // Nothing deleted: every original is there, in both orders.
    OriginalPresence::Statuses statuses = check(first + reversed);
    for (const ArchivedEntry& entry : first + reversed)
        EXPECT_EQ(statuses.value(entry.id()), Status::present) << entry.id().toStdString();

    deleteRows({8001});
    const QList<ArchivedEntry> second = archive(QStringLiteral("usb"), {records.at(1), records.at(2)});
    ASSERT_EQ(second.size(), 2);
    const QList<ArchivedEntry> all = first + second + reversed;
    statuses = check(all);
    const ArchivedEntry& gone = byID(first, first.at(0).record.id);
    EXPECT_EQ(statuses.value(gone.id()), Status::missing);
    for (const ArchivedEntry& entry : all) {
        if (entry.record.indexIdentity->messageID != 8801) {
            EXPECT_EQ(statuses.value(entry.id()), Status::present) << entry.id().toStdString();
        }
    }
    // The second location's K is another message: the deleted one's copy in
    // the first location is its last, though the third location holds one.
    EXPECT_TRUE(lastCopy(gone, first + second, Status::missing));
    EXPECT_FALSE(lastCopy(gone, all, Status::missing));

    // Records archived before the index's row was kept: the copies' bytes
    // tell which records of other locations hold the same message.
    QList<ArchivedEntry> old = all;
    for (ArchivedEntry& entry : old)
        entry.record.indexIdentity.reset();
    const QStringList messages = SameMessage::messagesOf(old);
    for (qsizetype i = 0; i < old.size(); ++i) {
        for (qsizetype j = 0; j < old.size(); ++j) {
            const bool same = all.at(i).record.indexIdentity->messageID == all.at(j).record.indexIdentity->messageID;
            EXPECT_EQ(messages.at(i) == messages.at(j), same) << i << " " << j;
        }
    }
    EXPECT_TRUE(lastCopy(old.at(0), old.mid(0, 5), Status::missing));
    statuses = check(old);
    for (qsizetype i = 0; i < old.size(); ++i) {
        if (all.at(i).record.indexIdentity->messageID != 8801) {
            EXPECT_EQ(statuses.value(old.at(i).id()), Status::present) << old.at(i).id().toStdString();
        }
    }
}

// Three messages of one sender, second and subject whose copies are all as
// long, archived into two locations in opposite orders by an earlier
// version (no index row, no digest kept): only their bytes tell which
// records of the other location hold the same message, and a damaged copy
// in the other location leaves the deleted message's copy the last one.
TEST_F(OneCopyOneOriginal, CopiesOfOneLengthAreToldApartByTheirBytes)
{
    QList<KitMessage> three;
    for (int i = 0; i < 3; ++i) {
        KitMessage m = mail(8101 + i, 8901 + i, QStringLiteral("Offer %1, only today.").arg(QChar(u'A' + i)));
        m.to = {{QString(), QStringLiteral("list%1@home.example").arg(i + 1)}};
        three << m;
    }
    build(three);
    const QList<MailMessageRecord> records {withoutMessageID(8101), withoutMessageID(8102), withoutMessageID(8103)};
    QList<ArchivedEntry> all = archive(QStringLiteral("cloud"), records)
        + archive(QStringLiteral("local"), {records.at(2), records.at(1), records.at(0)});
    ASSERT_EQ(all.size(), 6);
    for (const ArchivedEntry& entry : std::as_const(all))
        ASSERT_EQ(entry.record.sizeBytes, all.first().record.sizeBytes) << "the copies must be as long";
    QList<qint64> numbers;
    for (ArchivedEntry& entry : all) {
        numbers << *entry.record.indexIdentity->messageID;
        entry.record.indexIdentity.reset();
        entry.record.copyDigest.clear();
    }
    const QStringList messages = SameMessage::messagesOf(all);
    ASSERT_EQ(messages.size(), all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        for (qsizetype j = 0; j < all.size(); ++j)
            EXPECT_EQ(messages.at(i) == messages.at(j), numbers.at(i) == numbers.at(j)) << i << " " << j;
    }
    // A record keeps its copy's digest now: what it was archived with.
    const QList<ArchivedEntry> kept = archive(QStringLiteral("usb"), {records.at(1), records.at(0)});
    ASSERT_EQ(kept.size(), 2);
    EXPECT_FALSE(kept.at(0).record.copyDigest.isEmpty());
    EXPECT_NE(kept.at(0).record.copyDigest, kept.at(1).record.copyDigest);

    const ArchivedEntry& first = all.at(0); // 8101's copy in the cloud
    const ArchivedEntry& itsOther = all.at(5); // and in the local folder
    ASSERT_EQ(numbers.at(5), 8901);
    EXPECT_FALSE(lastCopy(first, all, Status::missing));
    // The local copy is rewritten with another message's bytes of its length.
    QFile::remove(itsOther.locationRootPath + u'/' + itsOther.record.emlRelativePath);
    ASSERT_TRUE(QFile::copy(all.at(4).locationRootPath + u'/' + all.at(4).record.emlRelativePath,
                            itsOther.locationRootPath + u'/' + itsOther.record.emlRelativePath));
    EXPECT_TRUE(lastCopy(first, all, Status::missing));
}
