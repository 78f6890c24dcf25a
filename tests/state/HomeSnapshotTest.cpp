#include "tests/state/StateTestSupport.h"

#include "records/CorvaneStores.h"

#include <gtest/gtest.h>

using StateTests::StateFixture;
using StateTests::record;
using StateTests::settle;
using StateTests::utc;

namespace {

// A scan cache of these messages, all of them on this machine, as a finished
// scan leaves it; the application folder is made by a first object.
void saveScanCache(StateFixture& fixture, const QList<MailMessageRecord>& messages)
{
    {
        auto writer = fixture.make();
        settle(*writer);
    }
    QSet<QString> local;
    for (const MailMessageRecord& message : messages)
        local.insert(message.id);
    MailScanCacheStore::save(messages, CorvaneViewModel::makeSummary(messages, int(messages.size())), local);
}

} // namespace

// Messages read from the index alone carry no attachment list. The snapshot
// written for them must be the one shown at the next start, or the archiving
// page has no figures until the whole list is read.
TEST(HomeSnapshot, TheSnapshotOfMessagesWithoutAttachmentsIsShownAtTheNextStart)
{
    StateFixture fixture;
    const QString root = fixture.home.path();
    QList<MailMessageRecord> messages = {record(root + "/m/1.emlx", "one", utc(2024, 1, 1)),
                                         record(root + "/m/2.emlx", "two", utc(2023, 1, 1))};
    for (MailMessageRecord& message : messages)
        message.preview = QStringLiteral("已有预览");
    saveScanCache(fixture, messages);
    {
        auto model = fixture.make();
        model->loadCachedScanIfNeeded(false);
        settle(*model);
        ASSERT_EQ(model->messages().size(), 2);
        EXPECT_EQ(model->localMessageSummary().count, 2);
    }
    const std::optional<MailHomeSnapshot> written = MailHomeSnapshotStore::load();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->localMessageCount, 2);
    EXPECT_TRUE(MailHomeSnapshotStore::isConsistent(*written));

    // Only the snapshot is left: its figures are what the next start shows.
    ASSERT_TRUE(QFile::remove(fixture.appSupport.appFolder() + "/last-scan-cache.json"));
    auto next = fixture.make();
    next->loadCachedScanIfNeeded(false);
    settle(*next);
    EXPECT_EQ(next->cacheLoadedAt(), written->scannedAt);
    EXPECT_EQ(next->summary().scannedMessages, 2);
    EXPECT_EQ(next->localMessageSummary().count, 2);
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
