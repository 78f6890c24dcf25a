// What the home page shows of the last scan at start: the snapshot written
// with a scan's figures, on the stores of the scan side alone, and where the
// figures meet the library (which messages are archived), on the state object.
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "records/CorvaneAppSupport.h"
#include "records/CorvaneStores.h"

#include <gtest/gtest.h>

using StateTests::record;
using StateTests::ScanSideFixture;
using StateTests::settle;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

int countOf(const QList<AccountYearStatGroup>& groups)
{
    int count = 0;
    for (const AccountYearStatGroup& group : groups)
        for (const YearStat& year : group.years)
            count += year.messageCount;
    return count;
}

// A scan cache of these messages, all of them on this machine, as a finished
// scan leaves it in the application folder a first start made.
void saveScanCache(const QList<MailMessageRecord>& messages)
{
    CorvaneAppSupport::baseDirectory(true);
    QSet<QString> local;
    for (const MailMessageRecord& message : messages)
        local.insert(message.id);
    MailScanCacheStore::save(messages, ScanRunStore::makeSummary(messages, int(messages.size())), local);
}

} // namespace

// Messages read from the index alone carry no attachment list. The snapshot
// written for them must be the one shown at the next start, or the archiving
// page has no figures until the whole list is read.
TEST(HomeSnapshot, TheSnapshotOfMessagesWithoutAttachmentsIsShownAtTheNextStart)
{
    ScanSideFixture fixture;
    const QString root = fixture.home.path();
    QList<MailMessageRecord> messages = {record(root + "/m/1.emlx", "one", utc(2024, 1, 1)),
                                         record(root + "/m/2.emlx", "two", utc(2023, 1, 1))};
    for (MailMessageRecord& message : messages)
        message.preview = QStringLiteral("已有预览");
    saveScanCache(messages);
    {
        const auto scan = fixture.start();
        scan->run().loadCachedScanIfNeeded(false);
        settle(*scan);
        ASSERT_EQ(scan->list().messages().size(), 2);
        EXPECT_EQ(scan->statistics().localMessageSummary().count, 2);
    }
    const std::optional<MailHomeSnapshot> written = MailHomeSnapshotStore::load();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->localMessageCount, 2);
    EXPECT_TRUE(MailHomeSnapshotStore::isConsistent(*written));

    // Only the snapshot is left: its figures are what the next start shows
    // first, until it finds no list to follow them.
    ASSERT_TRUE(QFile::remove(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
    const auto next = fixture.start();
    std::optional<QDateTime> shownAt;
    qint64 shownScanned = -1;
    qint64 shownLocal = -1;
    QObject::connect(&next->run(), &ScanRunStore::homeSnapshotShown, [&] {
        shownAt = next->run().cacheLoadedAt();
        shownScanned = next->run().summary().scannedMessages;
        shownLocal = next->statistics().localMessageSummary().count;
    });
    next->run().loadCachedScanIfNeeded(false);
    settle(*next);
    EXPECT_EQ(shownAt, written->scannedAt);
    EXPECT_EQ(shownScanned, 2);
    EXPECT_EQ(shownLocal, 2);
    EXPECT_FALSE(next->run().cacheLoadedAt().has_value());
    EXPECT_EQ(next->statistics().localMessageSummary().count, 0);
}

TEST(HomeSnapshot, SnapshotsThatDisagreeWithThemselvesAreNotShown)
{
    YearStat year;
    year.year = 2024;
    year.messageCount = 3;
    year.withAttachmentCount = 0;
    year.messageBytes = 300;
    AccountYearStatGroup group;
    group.accountPrefix = QStringLiteral("imap://A");
    group.years = {year};
    group.messageCount = 3;
    const MailHomeSnapshot written =
        MailHomeSnapshotStore::snapshotOf(utc(2024, 2, 1), MailScanSummary::empty(), {year}, {group});
    struct Case {
        const char* name;
        std::function<void(MailHomeSnapshot&)> change;
        bool consistent;
    };
    const Case cases[] = {
        {"as written, no message with attachments", [](MailHomeSnapshot&) {}, true},
        {"a count that is not the sum of the years", [](MailHomeSnapshot& s) { s.localMessageCount = 4; }, false},
        {"bytes that are not the sum of the years", [](MailHomeSnapshot& s) { s.localMessageBytes = 1; }, false},
        {"more messages with attachments than messages",
         [](MailHomeSnapshot& s) { s.localAccountYearStats[0].years[0].withAttachmentCount = 4; }, false},
        {"an account whose years count more than it", [](MailHomeSnapshot& s) { s.localAccountYearStats[0].messageCount = 2; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailHomeSnapshot snapshot = written;
        c.change(snapshot);
        EXPECT_EQ(MailHomeSnapshotStore::isConsistent(snapshot), c.consistent);
    }
}

// Two messages without a Message-ID share one content key; the library holds
// a copy of one of them. Every figure calls that one archived and the other not.
TEST(HomeSnapshot, EveryFigureDecidesArchivedMessagesByOneRule)
{
    StateFixture fixture;
    const QString root = fixture.home.path();
    MailMessageRecord first = record(root + "/m/1.emlx", "Same", utc(2024, 1, 1));
    first.messageSize = 100;
    first.preview = QStringLiteral("已有预览");
    MailMessageRecord second = record(root + "/m/2.emlx", "Same", utc(2024, 1, 1));
    second.messageSize = 200;
    second.preview = QStringLiteral("已有预览");
    ASSERT_EQ(MailEmailArchiver::stableID(first), MailEmailArchiver::stableID(second));
    saveScanCache({first, second});

    ArchivedEntry copy;
    copy.record.id = MailEmailArchiver::stableID(first);
    copy.record.subject = first.subject;
    copy.record.sender = first.sender;
    copy.record.recipients = first.recipients;
    copy.record.date = first.date;
    copy.record.sizeBytes = first.messageSize;
    copy.record.sourceCopiesIdentical = true;
    copy.record.emlRelativePath = QStringLiteral("a/1.eml");
    copy.locationRootPath = root + "/archive";

    auto model = fixture.make();
    settle(*model);
    model->libraryStore().setArchivedEntries({copy});
    model->libraryStore().setArchivedEmailBaseIDs({copy.record.id});
    model->scanRunStore().loadCachedScanIfNeeded(false);
    settle(*model);
    ASSERT_EQ(model->scanListStore().messages().size(), 2);
    ASSERT_TRUE(model->archivedJoin().isArchived(first));
    ASSERT_FALSE(model->archivedJoin().isArchived(second));

    EXPECT_EQ(model->runsStore().archiveCandidateCount(), 1);
    EXPECT_EQ(model->runsStore().candidates().size(), 1);
    EXPECT_EQ(model->scanStatisticsStore().localMessageSummary().count, 1);
    EXPECT_EQ(countOf(model->scanStatisticsStore().accountYearStats()), 1);
    EXPECT_EQ(countOf(model->scanStatisticsStore().unbackedAccountYearStats()), 1);
    EXPECT_EQ(model->deletionSafetyStore().deletionSafety().archived, 1);
    const std::optional<MailHomeSnapshot> snapshot = MailHomeSnapshotStore::load();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->localMessageCount, 1);
}

// The figures shown with the list read at start-up, before the pass over the
// files replaces them, already leave out what the library holds: the figures
// do not jump when the pass lands.
TEST(HomeSnapshot, TheFiguresShownWithTheRestoredListLeaveOutArchivedMessages)
{
    StateFixture fixture;
    const QString root = fixture.home.path();
    MailMessageRecord kept = record(root + "/m/1.emlx", "Kept", utc(2024, 1, 1));
    kept.messageIdentifier = QStringLiteral("<kept@example.com>");
    kept.preview = QStringLiteral("已有预览");
    MailMessageRecord archived = record(root + "/m/2.emlx", "Archived", utc(2023, 1, 1));
    archived.messageIdentifier = QStringLiteral("<archived@example.com>");
    archived.preview = QStringLiteral("已有预览");
    saveScanCache({kept, archived});

    ArchivedEntry copy;
    copy.record.id = MailEmailArchiver::stableID(archived);
    copy.record.messageIdentifier = archived.messageIdentifier;
    copy.record.subject = archived.subject;
    copy.record.sender = archived.sender;
    copy.record.date = archived.date;
    copy.record.sizeBytes = archived.messageSize;
    copy.record.sourceCopiesIdentical = true;
    copy.record.emlRelativePath = QStringLiteral("a/2.eml");
    copy.locationRootPath = root + "/archive";

    auto model = fixture.make();
    settle(*model);
    model->libraryStore().setArchivedEntries({copy});
    model->libraryStore().setArchivedEmailBaseIDs({copy.record.id});
    std::optional<int> localShown;
    std::optional<int> accountsShown;
    const auto listShown = [&] {
        if (localShown || model->scanListStore().messages().isEmpty())
            return;
        localShown = model->scanStatisticsStore().localMessageSummary().count;
        accountsShown = countOf(model->scanStatisticsStore().accountYearStats());
    };
    QObject::connect(&model->scanListStore(), &ScanListStore::messagesChanged, model.get(), listShown);
    model->scanRunStore().loadCachedScanIfNeeded(false);
    settle(*model);
    ASSERT_TRUE(model->archivedJoin().isArchived(archived));
    ASSERT_TRUE(localShown);
    EXPECT_EQ(*localShown, 1);
    EXPECT_EQ(*accountsShown, 1);
}
