// How much of the local mail is safe to delete: the index's counts on the
// stores of the scan side alone; the counts as the library's archived
// messages are worked in, on the state object.
#include "tests/state/StateTestSupport.h"

#include "archive/MailEmailArchiverIdentity.h"
#include "records/MessageYear.h"
#include "state/scan/DeletionSafetyStore.h"
#include "support/MailStoreBuilder.h"

#include <gtest/gtest.h>

using StateTests::ScanSideFixture;
using StateTests::settle;
using StateTests::settleUntil;
using StateTests::StateFixture;
using StateTests::utc;

namespace {

const QString accountA = QStringLiteral("5E5E5E5E-0000-4000-8000-00000000000A");
const QString accountB = QStringLiteral("5E5E5E5E-0000-4000-8000-00000000000B");

Fixtures::KitMessage kitMessage(const QString& subject, const QDateTime& date, const QString& messageID,
                                Fixtures::KitFileForm file = Fixtures::KitFileForm::full)
{
    Fixtures::KitMessage m;
    m.subject = subject;
    m.date = date;
    m.messageIdHeader = messageID;
    m.file = file;
    return m;
}

} // namespace

// The server warning counts what the index never downloaded: a local message
// in the junk folder (listed, yet left out of the indexed count) must not hide
// a message that is only on the server.
TEST(DeletionSafety, ServerOnlyIsTheIndexsUndownloadedCount)
{
    ScanSideFixture fixture;
    Fixtures::MailStoreBuilder(fixture.home.path())
        .account(accountA, {.emailAddress = QStringLiteral("anna@example.com")})
        .mailbox("INBOX")
        .message(kitMessage("On this machine", utc(2024, 3, 1), "<local@example.com>"))
        .message(kitMessage("Only on the server", utc(2024, 4, 1), "<server@example.com>", Fixtures::KitFileForm::none))
        .message(kitMessage("Also only on the server", utc(2023, 4, 1), "<server2@example.com>",
                            Fixtures::KitFileForm::none))
        .mailbox("Junk")
        .message(kitMessage("Win a prize", utc(2024, 5, 1), "<junk@example.com>"))
        .account(accountB, {.emailAddress = QStringLiteral("ben@example.com")})
        .mailbox("INBOX")
        .message(kitMessage("Ben's only copy", utc(2024, 6, 1), "<ben@example.com>", Fixtures::KitFileForm::none))
        .build();
    const auto scan = fixture.start();
    ASSERT_TRUE(settleUntil([&] { return scan->run().availableAccounts().size() == 2; }));
    settle(*scan);
    QSet<QString> all;
    for (const auto& account : scan->run().availableAccounts())
        all.insert(account.urlPrefix);
    scan->run().setSelectedAccountPrefixes(all);
    scan->run().scan();
    ASSERT_TRUE(settleUntil([&] { return !scan->run().state().isScanning(); }));
    settle(*scan);
    ASSERT_TRUE(settleUntil([&] { return !scan->availability().undownloadedYearCountsByAccount().isEmpty(); }));
    settle(*scan);

    const QString prefixA = QStringLiteral("imap://") + accountA;
    const QString prefixB = QStringLiteral("imap://") + accountB;
    struct Case {
        const char* name;
        QSet<QString> accounts;
        QSet<int> years;
        int local;
        int serverOnly;
        std::optional<int> lastYear = std::nullopt; // the scan range's
    };
    const Case cases[] = {
        {"every account, every year", {}, {}, 2, 3},
        {"every account, 2024", {}, {2024}, 2, 2},
        {"the first account", {prefixA}, {}, 2, 2},
        {"the first account, 2023", {prefixA}, {2023}, 0, 1},
        {"the second account", {prefixB}, {}, 0, 1},
        {"messages without account", {QStringLiteral("legacy-unclassified")}, {}, 0, 0},
        {"every account, up to 2023", {}, {}, 0, 1, 2023},
        {"every account, 2024, up to 2023", {}, {2024}, 0, 0, 2023},
        {"every account, up to 2024", {}, {}, 2, 3, 2024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scan->list().setFilterAccountPrefixes(c.accounts);
        settle(*scan);
        const DeletionSafetyStore::DeletionSafety safety = scan->safety().deletionSafety(c.years, c.lastYear);
        EXPECT_EQ(safety.local, c.local);
        EXPECT_EQ(safety.serverOnly, c.serverOnly);
    }
}

// The counts may be those of an older list, older local files or older
// archived messages while these are worked in: until they are, the state
// says so, and a verdict drawn from them could call originals safe to
// delete that are not archived.
TEST(DeletionSafety, CountsAreCurrentOnlyOnceTheListItsFilesAndTheArchivedMessagesAreWorkedIn)
{
    StateFixture fixture;
    auto model = fixture.make();
    settle(*model);
    const QString dir = fixture.home.path() + QStringLiteral("/m");
    MailMessageRecord one = StateTests::record(dir + "/1.emlx", "one", utc(2024, 1, 1));
    one.messageIdentifier = QStringLiteral("one@example.com");
    MailMessageRecord two = StateTests::record(dir + "/2.emlx", "two", utc(2024, 1, 2));
    two.messageIdentifier = QStringLiteral("two@example.com");
    model->setMessages({one, two});
    EXPECT_FALSE(model->deletionSafetyStore().deletionSafetyCurrent()) << "a new list, its files not yet looked at";
    settle(*model);
    ASSERT_TRUE(model->deletionSafetyStore().deletionSafetyCurrent());
    EXPECT_EQ(model->deletionSafetyStore().deletionSafety(QSet<int> {}),
              (DeletionSafetyStore::DeletionSafety {2, 0, 0}));

    // Both archived: the counts say so once worked in.
    QSet<QString> baseIDs;
    QList<ArchivedEntry> entries;
    for (const MailMessageRecord& message : {one, two}) {
        ArchivedEntry entry;
        entry.record.id = MailEmailArchiver::stableID(message);
        entry.record.messageIdentifier = message.messageIdentifier;
        entry.record.emlRelativePath = QStringLiteral("a/") + message.subject + QStringLiteral(".eml");
        entry.locationRootPath = QStringLiteral("/archive");
        entries.append(entry);
        baseIDs.insert(entry.record.id);
    }
    model->libraryStore().setArchivedEntries(entries);
    model->libraryStore().setArchivedEmailBaseIDs(baseIDs);
    settle(*model);
    ASSERT_TRUE(model->deletionSafetyStore().deletionSafetyCurrent());
    EXPECT_EQ(model->deletionSafetyStore().deletionSafety(QSet<int> {}),
              (DeletionSafetyStore::DeletionSafety {2, 2, 0}));

    // A new list with a third message, not archived: the old counts (all
    // archived) no longer hold, and are not current until worked out again.
    MailMessageRecord three = StateTests::record(dir + "/3.emlx", "three", utc(2024, 1, 3));
    three.messageIdentifier = QStringLiteral("three@example.com");
    QSignalSpy changes(&model->deletionSafetyStore(), &DeletionSafetyStore::deletionSafetyCurrentChanged);
    model->setMessages({one, two, three});
    EXPECT_FALSE(model->deletionSafetyStore().deletionSafetyCurrent());
    settle(*model);
    EXPECT_TRUE(model->deletionSafetyStore().deletionSafetyCurrent());
    EXPECT_EQ(model->deletionSafetyStore().deletionSafety(QSet<int> {}),
              (DeletionSafetyStore::DeletionSafety {3, 2, 0}));
    EXPECT_GE(changes.count(), 2);
}

// The messages downloaded only in part are counted in the scope of the local
// messages they were left out from: one whose date could not be read belongs
// to no chosen year, only to every year.
TEST(DeletionSafety, PartialMessagesCountInTheirAccountAndYearOnly)
{
    const QString prefixA = QStringLiteral("imap://") + accountA;
    const QString prefixB = QStringLiteral("imap://") + accountB;
    DeletionSafetyStore store;
    store.setPartialMessageCounts(
        {{prefixA, 2024, 2}, {prefixA, MessageYear::none, 1}, {prefixB, 2023, 4}, {std::nullopt, 2024, 8}});
    struct Case {
        const char* name;
        QSet<QString> accounts;
        QSet<int> years;
        int partial;
        std::optional<int> lastYear = std::nullopt; // the scan range's
    };
    const Case cases[] = {
        {"every account, every year", {}, {}, 15},
        {"every account, 2024", {}, {2024}, 10},
        {"every account, 2023 and 2024", {}, {2023, 2024}, 14},
        {"the first account, every year", {prefixA}, {}, 3},
        {"the first account, 2024", {prefixA}, {2024}, 2},
        {"the second account, 2024", {prefixB}, {2024}, 0},
        {"the first account, a year it has no partial message in", {prefixA}, {2023}, 0},
        {"the first account, 2024 with the unknown year asked for", {prefixA}, {2024, MessageYear::none}, 2},
        {"messages without account", {QStringLiteral("legacy-unclassified")}, {}, 8},
        // The range holds no message without a year.
        {"every account, up to 2023", {}, {}, 4, 2023},
        {"every account, 2023 and 2024, up to 2023", {}, {2023, 2024}, 4, 2023},
        {"the first account, up to 2024", {prefixA}, {}, 2, 2024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.setFilterAccountPrefixes(c.accounts);
        EXPECT_EQ(store.deletionSafety(c.years, c.lastYear).partial, c.partial);
    }
}

namespace {

MailMessageRecord onDisk(const ScanSideFixture& fixture, const QString& name, std::optional<QString> account)
{
    MailMessageRecord r = StateTests::record(fixture.home.path() + QStringLiteral("/m/") + name, name, utc(2024, 1, 1));
    r.accountIdentifier = std::move(account);
    return r;
}

} // namespace

// An account's counts are handed out only once they belong to the list, its
// files and the archived messages known now: while an availability pass or
// a count after a new library answer is under way, the counts of before
// could call the account archived whole ("都已归档") when it no longer is.
TEST(DeletionSafety, AnAccountsLocalCountsWaitForEveryCountUnderWay)
{
    ScanSideFixture fixture;
    const auto scan = fixture.make();
    settle(*scan);
    const QString work = QStringLiteral("imap://WORK");
    const QList<MailMessageRecord> list
        = {onDisk(fixture, "w1.emlx", work), onDisk(fixture, "w2.emlx", work), onDisk(fixture, "w3.emlx", work)};
    const DeletionSafetyStore& safety = scan->safety();
    struct Step {
        const char* name;
        std::function<void()> change;
        LocalCounts after;
    };
    const Step steps[] = {
        {"a new list, its files not yet looked at", [&] { scan->run().publishList(list, std::nullopt); }, {3, 0}},
        {"the library archives all of them",
         [&] {
             scan->safety().setArchived(ArchivedAnswers::make({list[0].id, list[1].id, list[2].id}));
         },
         {3, 3}},
        {"the library no longer holds one of them",
         [&] {
             scan->safety().setArchived(ArchivedAnswers::make({list[0].id, list[1].id}));
         },
         {3, 2}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_FALSE(safety.accountLocalCounts(work).has_value()) << "handed out while counting";
        settle(*scan);
        ASSERT_TRUE(safety.deletionSafetyCurrent());
        EXPECT_EQ(safety.accountLocalCounts(work), step.after);
    }
}

// The account of the space figures that holds mail of no known account
// ("未识别邮箱") takes every such message: one whose account is missing and
// one whose account is the empty text alike.
TEST(DeletionSafety, TheUnclassifiedAccountsLocalCountsTakeMailWithAnEmptyAccount)
{
    ScanSideFixture fixture;
    const auto scan = fixture.make();
    settle(*scan);
    const QList<MailMessageRecord> list
        = {onDisk(fixture, "none.emlx", std::nullopt), onDisk(fixture, "empty.emlx", QString()),
           onDisk(fixture, "also-empty.emlx", QString()), onDisk(fixture, "work.emlx", QStringLiteral("imap://WORK"))};
    scan->run().publishList(list, std::nullopt);
    scan->safety().setArchived(ArchivedAnswers::make({list[1].id, list[3].id}));
    settle(*scan);
    ASSERT_TRUE(scan->safety().deletionSafetyCurrent());
    struct Case {
        const char* account;
        LocalCounts counts;
    };
    const Case cases[] = {{"legacy-unclassified", {3, 1}}, {"imap://WORK", {1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        EXPECT_EQ(scan->safety().accountLocalCounts(QString::fromLatin1(c.account)), c.counts);
    }
}
