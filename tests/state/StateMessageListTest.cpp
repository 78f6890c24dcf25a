// The scanned list and what the scan side works out from it: the stores of
// the scan side on their own where the test is about them (with the
// operations object where a page asks it), the state object where the list
// meets the library, the candidates or the home page.
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "platform/Tasks.h"
#include "state/scan/ScanStore.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using StateTests::ids;
using StateTests::record;
using StateTests::settle;
using StateTests::settleStore;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

// The stores of the scan side, for the list on its own.
struct ScanListFixture : StateTests::ScanSideFixture {
    // The order of these members matters: the two references are bound from the owned store, so it
    // must be declared first. The base fixture is built before all three and destroyed after them,
    // so its home folder outlives the store.
    std::unique_ptr<ScanStore> owned = make();
    ScanStore& store = *owned;
    ScanListStore& list = store.list();

    QString path(const QString& name) { return home.path() + "/m/" + name; }
    // Returns without settling, so a test can look at the state between a new list and the results
    // worked out from it.
    void publish(const QList<MailMessageRecord>& messages) { store.run().publishList(messages, std::nullopt); }
    // A failed ASSERT_TRUE in a helper leaves only the helper: the test is marked as failed but
    // goes on after the call.
    void seed(const QList<MailMessageRecord>& messages)
    {
        publish(messages);
        ASSERT_TRUE(settleStore(store));
    }
};

// The state object, for the list as the library, the candidates and the home page meet it.
struct ListFixture : StateFixture {
    std::unique_ptr<CorvaneViewModel> model = make();
    QString path(const QString& name) { return home.path() + "/m/" + name; }

    void seed(const QList<MailMessageRecord>& messages)
    {
        // What make() started is finished first, so it cannot mix with the work for the new list,
        // and figures read after seed() belong to the seeded messages.
        settle(*model);
        model->setMessages(messages);
        ASSERT_TRUE(settle(*model));
    }
};

// The size is always 10, which lets a test tell from a byte total how many attachments were
// counted.
MailAttachmentRecord attachment(const QString& name)
{
    MailAttachmentRecord a;
    a.fileName = name;
    a.estimatedSize = 10;
    return a;
}

} // namespace

TEST(StateMessageList, FiltersAndOrders)
{
    ScanListFixture f;
    MailMessageRecord invoice = record(f.path("1.emlx"), "Re: INVOICE 2023", utc(2021, 3, 1));
    MailMessageRecord report = record(f.path("2.emlx"), "weekly", utc(2022, 6, 1));
    report.attachments = {attachment("Report.PDF")};
    report.messageSize = 5000;
    MailMessageRecord undatedB = record(f.path("3.emlx"), "b", std::nullopt);
    MailMessageRecord undatedA = record(f.path("4.emlx"), "a", std::nullopt);
    // This record has no file on disk, and its date is the newest of all. If missing files were
    // listed, it would come first in the default order.
    MailMessageRecord gone = record(f.path("5.emlx"), "gone", utc(2023, 1, 1), false);
    MailMessageRecord other = record(f.path("6.emlx"), "other account", utc(2020, 1, 1));
    // The one message with an account of its own; the others name none and are found under the key
    // legacy-unclassified.
    other.accountIdentifier = "imap://B";
    other.messageSize = 5000;
    f.seed({invoice, report, undatedB, undatedA, gone, other});

    struct Case {
        const char* name;
        std::function<void(ScanListStore&)> set;
        QStringList expected;
    };
    // Turns short file names into message ids, which are the full paths here. The list is taken by
    // value, so the loop rewrites a copy.
    const auto names = [&](QStringList files) {
        for (QString& file : files)
            file = f.path(file);
        return files;
    };
    // By date the dated messages run 2022, 2021, 2020, and the undated ones follow by subject, "a"
    // (4.emlx) before "b" (3.emlx). Ascending turns round the dated part and leaves the undated
    // tail where it is.
    const QList<Case> cases = {
        {"newest first, undated last by subject, missing file never listed", [](ScanListStore&) {},
         names({"2.emlx", "1.emlx", "6.emlx", "4.emlx", "3.emlx"})},
        {"newest ascending keeps undated last", [](ScanListStore& m) { m.setSortAscending(true); },
         names({"6.emlx", "1.emlx", "2.emlx", "4.emlx", "3.emlx"})},
        {"size descending, equal sizes newer first", [](ScanListStore& m) { m.setSortMode(MailSortMode::messageSize); },
         names({"2.emlx", "6.emlx", "1.emlx", "4.emlx", "3.emlx"})},
        {"size ascending, equal sizes older first",
         [](ScanListStore& m) {
             // Here the tie-break turns with the direction. The small messages come first, 1.emlx
             // with its date before the undated pair, then the two of 5000 bytes with 2020
             // (6.emlx) before 2022 (2.emlx).
             m.setSortMode(MailSortMode::messageSize);
             m.setSortAscending(true);
         },
         names({"1.emlx", "4.emlx", "3.emlx", "6.emlx", "2.emlx"})},
        {"query trimmed and case-blind", [](ScanListStore& m) { m.setSearchText("Invoice "); }, names({"1.emlx"})},
        {"query with inner blank does not match", [](ScanListStore& m) { m.setSearchText("in voice"); }, {}},
        {"blank query is no filter", [](ScanListStore& m) { m.setSearchText("   "); },
         names({"2.emlx", "1.emlx", "6.emlx", "4.emlx", "3.emlx"})},
        {"attachment name found", [](ScanListStore& m) { m.setSearchText("report.pdf"); }, names({"2.emlx"})},
        {"minimum attachments", [](ScanListStore& m) { m.setMinimumAttachmentCount(1); }, names({"2.emlx"})},
        {"negative minimum is no filter", [](ScanListStore& m) { m.setMinimumAttachmentCount(-1); },
         names({"2.emlx", "1.emlx", "6.emlx", "4.emlx", "3.emlx"})},
        {"year filter drops undated", [](ScanListStore& m) { m.setFilterYears({2022}); }, names({"2.emlx"})},
        {"cutoff keeps its own year",
         [](ScanListStore& m) {
             // The cutoff year filters nothing until the switch is on. 2021 then keeps 2021 and
             // 2020 and drops 2022 and the undated messages. The loop resets the switch but not
             // the year, and the last case lists 2.emlx of 2022 again.
             m.setYearCutoff(2021);
             m.setOnlyBeforeCutoff(true);
         },
         names({"1.emlx", "6.emlx"})},
        {"account filter", [](ScanListStore& m) { m.setFilterAccountPrefixes({"imap://B"}); }, names({"6.emlx"})},
        {"unclassified account key", [](ScanListStore& m) { m.setFilterAccountPrefixes({"legacy-unclassified"}); },
         names({"2.emlx", "1.emlx", "4.emlx", "3.emlx"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanListStore& m = f.list;
        // One store serves all the cases, so each filter and the order go back to neutral before
        // the case sets its own; otherwise a search text would narrow the cases after it.
        m.setSearchText({});
        m.setMinimumAttachmentCount(0);
        m.setFilterYears({});
        m.setOnlyBeforeCutoff(false);
        m.setFilterAccountPrefixes({});
        m.setSortMode(MailSortMode::newest);
        m.setSortAscending(false);
        c.set(m);
        // Filters take effect through background work, so the visible list is compared only after
        // settling.
        ASSERT_TRUE(settleStore(f.store));
        EXPECT_EQ(ids(m.visibleMessages()), c.expected);
        // The message listed first, as the preview read ahead after a scan
        // finds it (it reads none under a year filter).
        if (m.filterYears().isEmpty() && !m.onlyBeforeCutoff()) {
            // The search is a function to be run elsewhere; here it runs directly on the test's
            // thread. Its answer has two layers: whether it was stopped, then whether a message
            // was found. The first must be checked before the second is read.
            const auto first = m.firstListedSearch(f.store.availability().locallyAvailableIDs())(Tasks::Control {});
            ASSERT_FALSE(first.wasStopped());
            // Taking at most one expected id also covers the case that matches nothing: both sides
            // are then empty lists.
            EXPECT_EQ(*first ? QStringList {(*first)->id} : QStringList {}, c.expected.mid(0, 1));
        }
    }
}

TEST(StateMessageList, EqualDatesOrderBySubjectInBothDirections)
{
    ScanListFixture f;
    const QDateTime d = utc(2024, 1, 1);
    // Paths, subjects and expected order all disagree, so neither the input order nor the path can
    // pass for the tie-break. Subjects compare with case, which puts "B" (3.emlx) before "a"
    // (2.emlx) and "b" (1.emlx).
    f.seed({record(f.path("1.emlx"), "b", d), record(f.path("2.emlx"), "a", d), record(f.path("3.emlx"), "B", d)});
    EXPECT_EQ(ids(f.list.visibleMessages()), (QStringList {f.path("3.emlx"), f.path("2.emlx"), f.path("1.emlx")}));
    f.list.setSortAscending(true);
    settleStore(f.store);
    // With equal dates the direction has nothing to turn round, and the subject order stays as it
    // was.
    EXPECT_EQ(ids(f.list.visibleMessages()), (QStringList {f.path("3.emlx"), f.path("2.emlx"), f.path("1.emlx")}));
    // The search for the first message must break ties just as the list does, or the preview read
    // ahead would belong to a message that is not on top.
    const auto first = f.list.firstListedSearch(f.store.availability().locallyAvailableIDs())(Tasks::Control {});
    ASSERT_TRUE(!first.wasStopped() && *first);
    EXPECT_EQ((*first)->id, f.path("3.emlx"));
}

TEST(StateMessageList, SelectionFollowsTheList)
{
    ScanListFixture f;
    f.seed({record(f.path("1.emlx"), "new", utc(2024, 1, 1)), record(f.path("2.emlx"), "old", utc(2020, 1, 1))});
    // Nobody chose a message yet: the list selects its first one by itself.
    EXPECT_EQ(f.list.selectedMessageID(), f.path("1.emlx"));
    f.list.setSelectedMessageID(f.path("2.emlx"));
    // The search leaves out the chosen 2.emlx, so the selection falls back to the first message
    // still listed.
    f.list.setSearchText("new");
    settleStore(f.store);
    EXPECT_EQ(f.list.selectedMessageID(), f.path("1.emlx"));
    f.list.setSearchText("nothing at all");
    settleStore(f.store);
    // With nothing listed there is nothing to fall back to, and both the id and the record are
    // empty.
    EXPECT_FALSE(f.list.selectedMessageID());
    EXPECT_FALSE(f.list.selectedMessage());
}

// The user's choice, like the list's own, brings the message's preview.
TEST(StateMessageList, ChoosingAMessageReadsItsPreview)
{
    ScanListFixture f;
    f.seed({record(f.path("1.emlx"), "new", utc(2024, 1, 1)), record(f.path("2.emlx"), "old", utc(2020, 1, 1))});
    // The older message is used because the list selects 1.emlx by itself, so the preview of
    // 2.emlx has to come from the explicit choice below.
    const QByteArray message = "Subject: old\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe older body\r\n";
    QFile file(f.path("2.emlx"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An .emlx file starts with a line holding the message's length in bytes, then the message,
    // then a property list. The length is taken from the message itself so the two stay in step
    // when the text is edited.
    file.write(QByteArray::number(message.size()) + "\n" + message
               + "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    // Closed before the choice is made, so the buffered bytes are on disk when the preview is
    // read.
    file.close();
    f.list.setSelectedMessageID(f.path("2.emlx"));
    ASSERT_TRUE(settleStore(f.store));
    ASSERT_TRUE(f.list.selectedMessage());
    EXPECT_TRUE(f.list.selectedMessage()->preview.contains(QStringLiteral("The older body")))
        << f.list.selectedMessage()->preview.toStdString();
}

TEST(StateMessageList, TwoChangesInOneTurnBothApply)
{
    ScanListFixture f;
    f.seed({record(f.path("1.emlx"), "alpha", utc(2024, 1, 1)), record(f.path("2.emlx"), "beta", utc(2020, 1, 1))});
    f.list.setSelectedMessageID(f.path("2.emlx"));
    // Nothing is settled between the two searches. The last text must win: a late result for
    // "alpha" would list 1.emlx instead of 2.emlx.
    f.list.setSearchText("alpha");
    f.list.setSearchText("beta");
    settleStore(f.store);
    EXPECT_EQ(ids(f.list.visibleMessages()), QStringList {f.path("2.emlx")});
    EXPECT_EQ(f.list.selectedMessageID(), f.path("2.emlx"));
}

TEST(StateMessageList, NewMessagesEmptyTheListUntilTheirAvailabilityIsKnown)
{
    ScanListFixture f;
    f.seed({record(f.path("1.emlx"), "one", utc(2024, 1, 1))});
    ASSERT_EQ(f.list.visibleMessages().size(), 1);
    // Published without settling, to see the state in between. The old rows must go at once, since
    // they are no longer in the list, and the safety figures must say they are not ready rather
    // than show the old ones.
    f.publish({record(f.path("2.emlx"), "two", utc(2024, 1, 2))});
    EXPECT_TRUE(f.list.visibleMessages().isEmpty());
    EXPECT_FALSE(f.store.safety().deleteSafetyStatsReady());
    settleStore(f.store);
    EXPECT_EQ(ids(f.list.visibleMessages()), QStringList {f.path("2.emlx")});
    EXPECT_TRUE(f.store.safety().deleteSafetyStatsReady());
}

TEST(StateMessageList, EmptyMessagesNeedNoJob)
{
    ScanListFixture f;
    f.seed({});
    // Even after settling, the figures are not ready and the revision is still 0: an empty list
    // runs no statistics pass.
    EXPECT_FALSE(f.store.safety().deleteSafetyStatsReady());
    EXPECT_TRUE(f.list.visibleMessages().isEmpty());
    EXPECT_EQ(f.store.statistics().statsRevision(), 0);
}

TEST(StateMessageList, ForcedRefreshReusesTheKnownFilesAndRecountsArchived)
{
    ListFixture f;
    MailMessageRecord kept = record(f.path("1.emlx"), "kept", utc(2024, 1, 1));
    kept.messageIdentifier = "<kept@x>";
    f.seed({kept, record(f.path("2.emlx"), "other", utc(2024, 1, 2))});
    // Seeding has already raised the revision, so the check below is made against this value: one
    // more pass, not two.
    const int revision = f.model->scanStatisticsStore().statsRevision();
    ASSERT_EQ(f.model->scanStatisticsStore().localMessageSummary().count, 2);
    // The file goes, but the list did not change: a forced pass (a new
    // archived set) recomputes the figures from the known files.
    QFile::remove(f.path("1.emlx"));
    // The key is "mid:" followed by the message identifier, which ties this entry to the kept
    // message and not to the other.
    f.model->libraryStore().setArchivedEmailBaseIDs({"mid:<kept@x>"});
    settle(*f.model);
    EXPECT_EQ(f.model->scanStatisticsStore().statsRevision(), revision + 1);
    // The removed file is still taken as available, which shows that the disk was not looked at
    // again. A new look would drop it here and lower the local figure of the deletion safety below
    // 2.
    EXPECT_TRUE(f.model->scanAvailabilityStore().locallyAvailableIDs().contains(f.path("1.emlx")));
    // The count falls from 2 to 1 because the kept message is archived now and no longer a
    // candidate, not because its file is gone.
    EXPECT_EQ(f.model->scanStatisticsStore().localMessageSummary().count, 1);
    EXPECT_TRUE(f.model->archivedJoin().isArchived(kept));
    EXPECT_EQ(f.model->deletionSafetyStore().deletionSafety(), (DeletionSafetyStore::DeletionSafety {2, 1, 0}));
}

// The list and the candidate totals need a file on disk, while the yearly statistics count the
// scanned record: the same message gives 0 in the first and 1 in the second.
TEST(StateMessageList, DeletedFileIsNoCandidateButStillCounts)
{
    ScanListFixture f;
    MailMessageRecord a = record(f.path("1.emlx"), "a", utc(2024, 1, 1), false);
    a.accountIdentifier = "imap://A";
    f.seed({a});
    EXPECT_TRUE(f.list.visibleMessages().isEmpty());
    EXPECT_EQ(f.store.statistics().localMessageSummary().count, 0);
    ASSERT_EQ(f.store.statistics().mailAccountYearStats().size(), 1);
    EXPECT_EQ(f.store.statistics().mailAccountYearStats().first().messageCount, 1);
    ASSERT_EQ(f.store.statistics().unbackedAccountYearStats().size(), 1);
}

TEST(StateMessageList, CandidateLimitsOfTheLocalStatistics)
{
    ListFixture f;
    MailMessageRecord undated = record(f.path("1.emlx"), "undated", std::nullopt);
    MailMessageRecord exact = record(f.path("2.emlx"), "ten", utc(2019, 1, 1));
    exact.messageSize = 10000000;
    f.seed({undated, exact});
    // Without limits both count: a missing date excludes a message only once a year limit is set.
    EXPECT_EQ(f.model->scanStatisticsStore().localMessageSummary().count, 2);
    f.model->runsStore().setTransferMinimumSize(TransferSizePreset::tenMB);
    // Setting the same list again starts a new pass, which takes up the changed limit.
    f.model->setMessages(f.model->scanListStore().messages());
    settle(*f.model);
    // The size limit includes its own value: 10000000 bytes passes ten megabytes exactly, and the
    // small undated message drops out.
    EXPECT_EQ(f.model->scanStatisticsStore().localMessageSummary().count, 1);
    // The size limit is lifted again so the year alone decides. 2019 is within 2020; the undated
    // message has no year to compare and is left out.
    f.model->runsStore().setTransferMinimumSize(TransferSizePreset::any);
    f.model->runsStore().setTransferMaxYear(2020);
    f.model->setMessages(f.model->scanListStore().messages());
    settle(*f.model);
    EXPECT_EQ(f.model->scanStatisticsStore().localMessageSummary(), (ScanStatisticsStore::Totals {1, 10000000}));
}

TEST(StateMessageList, DeletionSafetyAgainstTheIndexCounts)
{
    ScanListFixture f;
    f.seed({record(f.path("1.emlx"), "a", utc(2024, 1, 1)), record(f.path("2.emlx"), "b", std::nullopt)});
    // Without index counts the server-only figure never goes below zero.
    EXPECT_EQ(f.store.safety().deletionSafety(), (DeletionSafetyStore::DeletionSafety {2, 0, 0}));
    // The figures follow the list's year filter: the undated message belongs to no year, so the
    // local figure goes from 2 to 1.
    f.list.setFilterYears({2024});
    settleStore(f.store);
    EXPECT_EQ(f.store.safety().deletionSafety(), (DeletionSafetyStore::DeletionSafety {1, 0, 0}));
}

TEST(StateMessageList, LocalMessagesOfOneSender)
{
    StateTests::OperationsFixture f;
    const auto path = [&f](const QString& name) { return f.home.path() + "/m/" + name; };
    MailMessageRecord here = record(path("1.emlx"), "a", utc(2024, 1, 1));
    MailMessageRecord away = record(path("2.emlx"), "b", utc(2024, 1, 1), false);
    MailMessageRecord stranger = record(path("3.emlx"), "c", utc(2024, 1, 1));
    // Same account, different sender, so the address alone keeps this message out of both answers.
    stranger.sender = "Bob <bob@example.com>";
    f.scan->run().publishList({here, away, stranger}, std::nullopt);
    // Before the availability pass every message of the sender counts.
    EXPECT_EQ(f.operations.localMessageIDs("legacy-unclassified", "anna@example.com"),
              (QSet<QString> {path("1.emlx"), path("2.emlx")}));
    // Settling completes the availability pass, and the message without a file drops out of the
    // answer.
    settle(*f.scan);
    EXPECT_EQ(f.operations.localMessageIDs("legacy-unclassified", "anna@example.com"), QSet<QString> {path("1.emlx")});
}

TEST(StateMessageList, HomeScopeSetsFiltersWithoutRebuilding)
{
    ListFixture f;
    f.seed({record(f.path("1.emlx"), "a", utc(2024, 1, 1)), record(f.path("2.emlx"), "b", utc(2023, 1, 1))});
    // A copy of the rows, to compare the contents after the scope has been set.
    const QList<MailMessageRecord> before = f.model->scanListStore().visibleMessages().toList();
    f.model->operations().applyHomeScope(std::nullopt, {2024});
    settle(*f.model);
    EXPECT_EQ(f.model->scanListStore().filterYears(), QSet<int> {2024});
    EXPECT_EQ(f.model->runsStore().archiveFilterYears(), QSet<int> {2024});
    // The 2023 message is still listed although the filter now says 2024. Applying the scope
    // records the years on both stores without running the list again, unlike setFilterYears().
    EXPECT_EQ(f.model->scanListStore().visibleMessages().toList(), before);
    EXPECT_TRUE(f.model->runsStore().archiveCandidateCountReady());
}

// The summary comes from the records and the scanned count passed in, so neither the state nor
// real files are needed. The scanned count is passed through, even for an empty list.
TEST(StateMessageList, SummaryOfAList)
{
    const MailScanSummary empty = ScanRunStore::makeSummary({}, 5);
    EXPECT_EQ(empty.scannedMessages, 5);
    EXPECT_EQ(empty.matchedMessages, 0);
    EXPECT_FALSE(empty.newestDate);
    MailMessageRecord a = record("/nowhere/1", "a", utc(2020, 1, 1), false);
    a.attachments = {attachment("x"), attachment("y")};
    // An attachment of unknown size still counts as an attachment but adds no bytes: two
    // attachments in one message, 10 bytes in all.
    a.attachments[1].estimatedSize.reset();
    MailMessageRecord b = record("/nowhere/2", "b", utc(2024, 1, 1), false);
    const MailScanSummary summary = ScanRunStore::makeSummary({a, b}, 9);
    EXPECT_EQ(summary.matchedMessages, 2);
    EXPECT_EQ(summary.attachmentMessages, 1);
    EXPECT_EQ(summary.attachments, 2);
    EXPECT_EQ(summary.attachmentBytes, 10);
    EXPECT_EQ(summary.bytes, 2000);
    EXPECT_EQ(summary.newestDate, utc(2024, 1, 1));
    EXPECT_EQ(summary.oldestDate, utc(2020, 1, 1));
}
