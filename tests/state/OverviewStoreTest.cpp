#include "tests/state/StateTestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using StateTests::StateFixture;
using StateTests::settle;

namespace {

ArchivedEntry archivedEntry(const char* id, const char* account)
{
    ArchivedEntry entry;
    entry.record.id = QString::fromUtf8(id);
    entry.record.accountName = QString::fromUtf8(account);
    entry.record.accountIdentifier = QStringLiteral("imap://") + QString::fromUtf8(account);
    entry.record.mailbox = QStringLiteral("INBOX");
    entry.record.date = QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC);
    entry.record.sizeBytes = 10;
    entry.locationRootPath = QStringLiteral("/archive");
    return entry;
}

TEST(OverviewStore, FollowsTheArchivedEntriesAndTheMergeRules)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    OverviewStore& overview = model->overviewStore();
    EXPECT_TRUE(overview.groups().isEmpty());

    int published = 0;
    QObject::connect(&overview, &OverviewStore::overviewChanged, [&] { ++published; });
    model->setArchivedEntries({archivedEntry("1", "a"), archivedEntry("2", "b")});
    settle(*model);
    ASSERT_EQ(overview.groups().size(), 2);
    EXPECT_GE(published, 1);

    // Entries replaced one for one: the groups follow, though the count stays.
    model->setArchivedEntries({archivedEntry("1", "a"), archivedEntry("3", "c")});
    settle(*model);
    QStringList keys;
    for (const ArchivedOverview::Group& g : overview.groups())
        keys << g.key;
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("mail-account:a"), QStringLiteral("mail-account:c")}));

    model->saveArchiveAccountMergeRules({{QStringLiteral("mail-account:a"), QStringLiteral("家")},
                                         {QStringLiteral("mail-account:c"), QStringLiteral("家")}});
    settle(*model);
    ASSERT_EQ(overview.groups().size(), 1);
    EXPECT_EQ(overview.groups().first().key, QStringLiteral("usergroup:家"));
    EXPECT_EQ(overview.groups().first().count, 2);
    // Without presence results every folder waits for review.
    EXPECT_EQ(overview.figures().folderStatus.value(QStringLiteral("imap://a#INBOX#2020")),
              ArchivedOverview::RowStatus::pendingReview);
}

} // namespace
