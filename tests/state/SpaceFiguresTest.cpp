// How much room each account's mail takes on this machine and whose mail
// takes it: the space figures by account and by sender.
#include "tests/state/StateTestSupport.h"

#include "state/ScanStatistics.h"
#include "state/scan/SpaceSendersModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <condition_variable>
#include <mutex>
#include <gtest/gtest.h>

namespace {

// A null account leaves accountIdentifier unset, which is how a test makes mail that belongs to no
// account. The id doubles as the file URL, so the availability sets can be written with the same
// strings.
MailMessageRecord message(const QString& id, const QString& account, const QString& sender, qint64 size)
{
    MailMessageRecord r;
    r.id = id;
    r.fileURL = id;
    r.sender = sender;
    r.mailbox = QStringLiteral("INBOX");
    if (!account.isNull())
        r.accountIdentifier = account;
    r.messageSize = size;
    return r;
}

MailDataScanner::MailAccount account(const QString& prefix, const QString& address, const QString& scheme)
{
    MailDataScanner::MailAccount a;
    a.urlPrefix = prefix;
    a.emailAddress = address;
    a.scheme = scheme;
    return a;
}

// The refs are a temporary that lives until spaceUsage returns, and the caller's records outlive
// the call.
QList<SpaceAccountUsage> spaceUsageOf(const QList<MailMessageRecord>& records,
                                      const std::optional<QSet<QString>>& locallyAvailableIDs,
                                      const QList<MailDataScanner::MailAccount>& accounts)
{
    return ScanStatistics::spaceUsage(ScanStatistics::refsOf(records), locallyAvailableIDs, accounts);
}

// The pointer leads into the caller's list, so it holds only while that list is alive and
// unchanged. A null result means that the account has no row.
const SpaceAccountUsage* find(const QList<SpaceAccountUsage>& usage, const QString& prefix)
{
    for (const SpaceAccountUsage& row : usage)
        if (row.accountPrefix == prefix)
            return &row;
    return nullptr;
}

} // namespace

TEST(SpaceFigures, SenderTextsSplitIntoKeyAndName)
{
    struct Case {
        const char* sender;
        const char* key;
        const char* display;
    };
    const Case cases[] = {
        {"Anna Li <Anna@Example.com>", "anna@example.com", "Anna Li"},
        {"  \"Anna Li\" <anna@example.com>\n", "anna@example.com", "Anna Li"},
        {"'Bob' < BOB@example.com >", "bob@example.com", "Bob"},
        {"<carl@example.com>", "carl@example.com", "carl@example.com"},
        {"dora@example.com", "dora@example.com", "dora@example.com"},
        {"Eve <eve@a.com> via <list@b.com>", "list@b.com", "Eve <eve@a.com> via"},
        // Brackets without an address: the whole text names the sender.
        {"Frank <>", "frank <>", "Frank <>"},
        {"<  >", "<  >", "<  >"},
        {"Gina > x <", "gina > x <", "Gina > x <"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        const auto [key, display] = ScanStatistics::spaceSenderParts(QString::fromUtf8(c.sender));
        EXPECT_EQ(key, QString::fromUtf8(c.key));
        EXPECT_EQ(display, QString::fromUtf8(c.display));
    }
}

TEST(SpaceFigures, AccountsCountDownloadedAndServerOnlyMailApart)
{
    const QString work = QStringLiteral("imap://WORK");
    const QString home = QStringLiteral("ews://HOME");
    const QList<MailMessageRecord> messages = {
        message("/m/w1", work, "Anna <anna@example.com>", 1000),
        message("/m/w2", work, "Anna <anna@example.com>", 3000),
        message("/m/w3", work, "Bob <bob@example.com>", 500), // on the server only
        message("/m/h1", home, "Carl <carl@example.com>", 200),
        message("/m/n1", QString(), "Dora <dora@example.com>", 7000), // no account
    };
    const QSet<QString> local = {"/m/w1", "/m/w2", "/m/h1", "/m/n1"};
    const QList<SpaceAccountUsage> usage = spaceUsageOf(
        messages, local, {account(work, "work@example.com", "imap"), account(home, "home@example.com", "ews")});

    struct Case {
        const char* prefix;
        const char* name;
        bool imap;
        int localCount;
        qint64 localBytes;
        int cloudCount;
        qint64 cloudBytes;
    };
    // The rows stand in the order expected from the result, by downloaded bytes: 7000, then 1000 +
    // 3000 = 4000, then 200. The 500 bytes left on the server are counted apart and play no part
    // in the order.
    const Case cases[] = {
        {"legacy-unclassified", "未识别邮箱", false, 1, 7000, 0, 0},
        {"imap://WORK", "work@example.com", true, 2, 4000, 1, 500},
        {"ews://HOME", "home@example.com", false, 1, 200, 0, 0},
    };
    // This must stop the test on a mismatch, because the loop uses the same index for cases, which
    // has three entries.
    ASSERT_EQ(usage.size(), 3);
    for (qsizetype i = 0; i < usage.size(); ++i) {
        const Case& c = cases[i];
        const SpaceAccountUsage& row = usage.at(i);
        SCOPED_TRACE(c.prefix);
        // Largest downloaded size first.
        EXPECT_EQ(row.accountPrefix, QString::fromUtf8(c.prefix));
        EXPECT_EQ(row.accountName, QString::fromUtf8(c.name));
        EXPECT_EQ(row.isIMAP, c.imap);
        EXPECT_EQ(row.localCount, c.localCount);
        EXPECT_EQ(row.localBytes, c.localBytes);
        EXPECT_EQ(row.cloudOnlyCount, c.cloudCount);
        EXPECT_EQ(row.cloudOnlyBytes, c.cloudBytes);
    }
    // Only downloaded mail counts for a sender.
    const SpaceAccountUsage* workRow = find(usage, work);
    ASSERT_NE(workRow, nullptr);
    // Bob's one message is on the server only, so he gets no row at all instead of a row with
    // zeros.
    ASSERT_EQ(workRow->topSenders.size(), 1);
    EXPECT_EQ(workRow->topSenders.first(), (SpaceSenderStat{"anna@example.com", "Anna", 2, 4000}));
}

// A missing set means that availability is not known, and then both messages count as local, 10 +
// 20 = 30 bytes. With no accounts passed in, there is no address to name the row by.
TEST(SpaceFigures, WithoutAvailabilityEveryMessageCountsAsDownloaded)
{
    const QList<MailMessageRecord> messages = {message("/m/1", "imap://A", "a@example.com", 10),
                                               message("/m/2", "imap://A", "a@example.com", 20)};
    const QList<SpaceAccountUsage> usage = spaceUsageOf(messages, std::nullopt, {});
    ASSERT_EQ(usage.size(), 1);
    EXPECT_EQ(usage.first().localCount, 2);
    EXPECT_EQ(usage.first().localBytes, 30);
    EXPECT_EQ(usage.first().cloudOnlyCount, 0);
    // An unknown account is named by its messages, else by its key.
    EXPECT_EQ(usage.first().accountName, QStringLiteral("imap://A"));
    EXPECT_TRUE(spaceUsageOf({}, std::nullopt, {}).isEmpty());
}

// Account A has five messages and counts two of them: the first of the pair that shares a
// Message-ID, and the one without any Message-ID. That makes 2 * 100 bytes. Repeats are looked for
// within one account, so the message of B with the same Message-ID still counts there.
TEST(SpaceFigures, TrashJunkAndRepeatedMessagesAreLeftOut)
{
    QList<MailMessageRecord> messages;
    MailMessageRecord first = message("/m/1", "imap://A", "a@example.com", 100);
    first.messageIdentifier = QStringLiteral("<same@x>");
    MailMessageRecord copy = message("/m/2", "imap://A", "a@example.com", 100);
    copy.messageIdentifier = QStringLiteral("<same@x>");
    MailMessageRecord trash = message("/m/3", "imap://A", "a@example.com", 100);
    trash.mailbox = QStringLiteral("Deleted Messages");
    MailMessageRecord junk = message("/m/4", "imap://A", "a@example.com", 100);
    junk.mailbox = QStringLiteral("Junk");
    MailMessageRecord kept = message("/m/5", "imap://A", "a@example.com", 100);
    // Another account keeps its own copy of the same message.
    MailMessageRecord elsewhere = message("/m/6", "imap://B", "a@example.com", 100);
    elsewhere.messageIdentifier = QStringLiteral("<same@x>");
    // An account whose mail is all in the trash is left out.
    MailMessageRecord onlyTrash = message("/m/7", "imap://C", "a@example.com", 100);
    onlyTrash.mailbox = QStringLiteral("Trash");
    const QList<SpaceAccountUsage> usage
        = spaceUsageOf({first, copy, trash, junk, kept, elsewhere, onlyTrash}, std::nullopt, {});
    ASSERT_EQ(usage.size(), 2);
    EXPECT_EQ(find(usage, "imap://A")->localCount, 2);
    EXPECT_EQ(find(usage, "imap://A")->localBytes, 200);
    EXPECT_EQ(find(usage, "imap://B")->localCount, 1);
    EXPECT_EQ(find(usage, "imap://C"), nullptr);
}

TEST(SpaceFigures, TheTwoHundredLargestSendersAreKept)
{
    // Sender i totals 10 * (i + 1) bytes, so S249 reaches 2500 and ties with Alpha and Beta. With
    // these two there are 252 senders, and the 52 smallest, S000 to S051, have to drop out.
    QList<MailMessageRecord> messages;
    // 250 senders: sender i sends i + 1 messages of 10 bytes; two ties at the top.
    for (int i = 0; i < 250; ++i)
        for (int n = 0; n <= i; ++n)
            messages.append(message(QStringLiteral("/m/%1-%2").arg(i).arg(n), "imap://A",
                                    QStringLiteral("S%1 <s%1@example.com>").arg(i, 3, 10, QLatin1Char('0')), 10));
    messages.append(message("/m/tie-b", "imap://A", "Beta <beta@example.com>", 2500));
    messages.append(message("/m/tie-a", "imap://A", "Alpha <alpha@example.com>", 2500));
    const QList<SpaceAccountUsage> usage = spaceUsageOf(messages, std::nullopt, {});
    ASSERT_EQ(usage.size(), 1);
    const QList<SpaceSenderStat>& top = usage.first().topSenders;
    ASSERT_EQ(top.size(), 200);
    struct Case {
        qsizetype position;
        const char* display;
        qint64 bytes;
        int count;
    };
    // After the two extra senders, position p holds sender 251 - p. Position 199, the last one
    // kept, is therefore S052 with 53 messages of 10 bytes, 530 in all.
    const Case cases[] = {
        // Equal sizes go by name.
        {0, "Alpha", 2500, 1},
        {1, "Beta", 2500, 1},
        {2, "S249", 2500, 250},
        {3, "S248", 2490, 249},
        {199, "S052", 530, 53},
    };
    // The number in a sender's name is padded to three digits, so the expected names are S052 and
    // not S52.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(top.at(c.position).displayName, QString::fromUtf8(c.display));
        EXPECT_EQ(top.at(c.position).bytes, c.bytes);
        EXPECT_EQ(top.at(c.position).messageCount, c.count);
    }
    // The account's figures still count every sender.
    EXPECT_EQ(usage.first().localCount, 250 * 251 / 2 + 2);
}

TEST(SpaceFigures, MessagesWithoutSizesCountWithoutBytes)
{
    // Mail whose size is unknown (and attachments without a size) count as
    // messages and add nothing to the sizes.
    MailMessageRecord sizeless = message("/m/1", "imap://A", "Anna <anna@example.com>", 0);
    MailAttachmentRecord attachment;
    attachment.fileName = QStringLiteral("scan.pdf");
    sizeless.attachments = {attachment};
    MailMessageRecord sized = message("/m/2", "imap://A", "Anna <anna@example.com>", 300);
    sized.attachments = {attachment};
    const QList<MailMessageRecord> onlySizeless = {sizeless};
    const QList<MailMessageRecord> both = {sizeless, sized};

    struct Case {
        const char* name;
        // A reference, so the lists must outlive the cases; both are named locals declared before
        // them.
        const QList<MailMessageRecord>& messages;
        int count;
        qint64 bytes;
    };
    const Case cases[] = {
        {"only sizeless mail", onlySizeless, 1, 0},
        {"sizeless beside sized mail", both, 2, 300},
    };
    // The account row and its single sender row must agree, since all the mail here comes from one
    // address. In the second case the message without a size raises the count to 2 and leaves the
    // bytes at 300.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SpaceAccountUsage> usage = spaceUsageOf(c.messages, std::nullopt, {});
        ASSERT_EQ(usage.size(), 1);
        EXPECT_EQ(usage.first().localCount, c.count);
        EXPECT_EQ(usage.first().localBytes, c.bytes);
        ASSERT_EQ(usage.first().topSenders.size(), 1);
        EXPECT_EQ(usage.first().topSenders.first().messageCount, c.count);
        EXPECT_EQ(usage.first().topSenders.first().bytes, c.bytes);
    }
}

TEST(SpaceFigures, APersonalNameNamesASenderSeenFirstAsABareAddress)
{
    const QList<MailMessageRecord> messages = {
        message("/m/1", "imap://A", "anna@example.com", 10),
        message("/m/2", "imap://A", "Anna Li <anna@example.com>", 10),
        message("/m/3", "imap://A", "A. Li <anna@example.com>", 10),
    };
    const QList<SpaceAccountUsage> usage = spaceUsageOf(messages, std::nullopt, {});
    ASSERT_EQ(usage.first().topSenders.size(), 1);
    EXPECT_EQ(usage.first().topSenders.first().displayName, QStringLiteral("Anna Li"));
    EXPECT_EQ(usage.first().topSenders.first().messageCount, 3);
}

TEST(SpaceFigures, TheStatePublishesTheFiguresAndTheirTotal)
{
    StateTests::OperationsFixture fixture;
    ScanStore& scan = *fixture.scan;
    ASSERT_TRUE(StateTests::settle(scan));
    const QString dir = fixture.home.path() + "/m/";
    MailMessageRecord here = StateTests::record(dir + "1.emlx", "a", StateTests::utc(2024, 1, 1));
    here.accountIdentifier = QStringLiteral("imap://A");
    // The last argument makes this a message whose file is not on this machine, so its 4000 bytes
    // must end up in the server-only figure.
    MailMessageRecord gone = StateTests::record(dir + "2.emlx", "b", StateTests::utc(2024, 1, 1), false);
    gone.accountIdentifier = QStringLiteral("imap://A");
    gone.messageSize = 4000;
    MailMessageRecord other = StateTests::record(dir + "3.emlx", "c", StateTests::utc(2024, 1, 1));
    other.messageSize = 2500;
    // The spy is attached before the list is published, so that no signal of this publication is
    // missed.
    QSignalSpy changed(&scan.space(), &ScanSpaceFigure::usageChanged);
    scan.run().publishList({here, gone, other}, std::nullopt);
    ASSERT_TRUE(StateTests::settle(scan));
    // A lower bound, because a first figure may be published before the one of the availability
    // pass, each with its own signal.
    EXPECT_GE(changed.count(), 1);
    const QList<SpaceAccountUsage> usage = scan.space().usage();
    ASSERT_EQ(usage.size(), 2);
    // The mail without an account leads with 2500 local bytes. Account A has 5000 bytes in all,
    // but only 1000 of them are local, and the order goes by local bytes.
    EXPECT_EQ(usage.at(0).accountPrefix, QStringLiteral("legacy-unclassified"));
    EXPECT_EQ(usage.at(1).localBytes, 1000);
    EXPECT_EQ(usage.at(1).cloudOnlyBytes, 4000);
    // The total adds up the local bytes of the accounts, 2500 + 1000, and leaves out the 4000 on
    // the server.
    EXPECT_EQ(scan.space().localTotalBytes(), 3500);
    // The ids of one sender's downloaded mail of one account.
    EXPECT_EQ(fixture.operations.localMessageIDs("imap://A", "anna@example.com"), QSet<QString> {dir + "1.emlx"});
    // Mail without an account is asked for by the same key that its usage row carries, so a row's
    // prefix can be passed on as it is.
    EXPECT_EQ(fixture.operations.localMessageIDs("legacy-unclassified", "anna@example.com"),
              QSet<QString> {dir + "3.emlx"});
    EXPECT_TRUE(fixture.operations.localMessageIDs("imap://A", "bob@example.com").isEmpty());
}

// Until a list's availability pass is in, the panel counts every message as
// on this machine; the pass's figure, with the files it found, replaces it.
TEST(SpaceFigures, TheFirstFigureCountsEveryMessageAsLocalUntilThePassReplacesIt)
{
    StateTests::ScanSideFixture fixture;
    const std::unique_ptr<ScanStore> scan = fixture.make();
    const QString dir = fixture.home.path() + "/m/";
    MailMessageRecord here = StateTests::record(dir + "1.emlx", "a", StateTests::utc(2024, 1, 1));
    MailMessageRecord gone = StateTests::record(dir + "2.emlx", "b", StateTests::utc(2024, 1, 1), false);
    gone.messageSize = 4000;
    // The pass waits while a scan publishes: the first figure stands meanwhile.
    scan->availability().beginScanPublishing();
    // Both messages go into the first figure although the file of the second is missing.
    scan->run().publishList({here, gone}, std::nullopt);
    ASSERT_TRUE(StateTests::settleStore(*scan));
    ASSERT_EQ(scan->space().usage().size(), 1);
    // 1000 + 4000: the missing file still counts as local here.
    EXPECT_EQ(scan->space().usage().first().localBytes, 5000);
    EXPECT_EQ(scan->space().localTotalBytes(), 5000);

    // Ending the publishing lets the waiting pass run. It finds one file, so 4000 bytes move from
    // the local to the server-only figure and the total falls from 5000 to 1000.
    scan->availability().finishScanPublishing();
    ASSERT_TRUE(StateTests::settleStore(*scan));
    ASSERT_EQ(scan->space().usage().size(), 1);
    EXPECT_EQ(scan->space().usage().first().localBytes, 1000);
    EXPECT_EQ(scan->space().usage().first().cloudOnlyBytes, 4000);
    EXPECT_EQ(scan->space().localTotalBytes(), 1000);
}

// The first figure's job may end after the availability pass has published
// its own: the pass's figure, with the files it found, stands.
TEST(SpaceFigures, AFirstFigureEndingAfterThePassLeavesThePasssFigure)
{
    StateTests::ScanSideFixture fixture;
    const std::unique_ptr<ScanStore> scan = fixture.make();
    const QString dir = fixture.home.path() + "/m/";
    MailMessageRecord here = StateTests::record(dir + "1.emlx", "a", StateTests::utc(2024, 1, 1));
    MailMessageRecord gone = StateTests::record(dir + "2.emlx", "b", StateTests::utc(2024, 1, 1), false);
    gone.messageSize = 4000;

    // The mutex guards held and released, which the first figure's job and the test's thread
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    // Holds the first figure's job at its start. It reports that it has arrived, then waits until
    // the test lets it go. The wait checks released itself, so a wake-up without cause does not
    // end it, and a call that comes after the release passes straight through.
    ScanSpaceFigure::setFirstFigureStartHookForTests([&] {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    // The lock is given up before the notification, so the woken job can take the mutex at once.
    // Calling this twice does no harm: the flag is simply set again.
    const auto release = [&] {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    };
    // A failed ASSERT returns from the test early, and the held job would then wait forever on
    // locals that are gone. This destructor lets the job go and takes the hook away. It has to be
    // declared after the mutex, the condition and the flags, and after scan: locals die in reverse
    // order, so the job is free before any of them is destroyed.
    struct Unhook {
        std::function<void()> release;
        ~Unhook()
        {
            release();
            ScanSpaceFigure::setFirstFigureStartHookForTests(nullptr);
        }
    } unhook {release};
    int passes = 0;
    QObject::connect(&scan->availability(), &ScanAvailabilityStore::passFiguresReady, &scan->availability(),
                     [&passes] { ++passes; });

    scan->run().publishList({here, gone}, std::nullopt);
    // The job must be known to be waiting before the pass is awaited; otherwise the first figure
    // could end early and the test would prove nothing. The lock is needed because the job's
    // thread writes held.
    ASSERT_TRUE(StateTests::settleUntil([&] {
        const std::lock_guard lock(mutex);
        return held;
    }));
    // The pass has to deliver its figures while the first job is still held. Only then does the
    // release make the first figure the later of the two to end.
    ASSERT_TRUE(StateTests::settleUntil([&] { return passes > 0; }));
    release();
    ASSERT_TRUE(StateTests::settleStore(*scan));
    // Had the late first figure replaced the pass's, the local bytes would read 5000 and the
    // server-only bytes 0.
    ASSERT_EQ(scan->space().usage().size(), 1);
    EXPECT_EQ(scan->space().usage().first().localBytes, 1000);
    EXPECT_EQ(scan->space().usage().first().cloudOnlyBytes, 4000);
    EXPECT_EQ(scan->space().localTotalBytes(), 1000);
}

TEST(SpaceSendersModel, TicksFollowClicksAndSumTheSizes)
{
    SpaceSendersModel senders({{"a@x", "Anna", 3, 3000}, {"b@x", "Bob", 2, 500}, {"c@x", "Carl", 1, 20}});
    // Checks the model's signals and indexes during all the changes below and aborts the test on
    // the first violation.
    QAbstractItemModelTester tester(&senders, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy selection(&senders, &SpaceSendersModel::selectionChanged);
    EXPECT_EQ(senders.rowCount(), 3);
    EXPECT_EQ(senders.index(1).data().toString(), QStringLiteral("Bob"));
    EXPECT_EQ(senders.index(1).data(SpaceSendersModel::CountTextRole).toString(), QStringLiteral("2 封"));
    EXPECT_EQ(senders.index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);

    struct Step {
        int row;
        qsizetype ticked;
        qint64 bytes;
    };
    // The steps build on each other: 3000, then 3000 + 20, then row 0 is unticked and 20 remain,
    // then row 2 is unticked and nothing is left. A second click on a row must take back exactly
    // what the first one added.
    const Step steps[] = {{0, 1, 3000}, {2, 2, 3020}, {0, 1, 20}, {2, 0, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        senders.toggle(step.row);
        EXPECT_EQ(senders.selected().size(), step.ticked);
        EXPECT_EQ(senders.selectedBytes(), step.bytes);
    }
    // One signal for each of the four toggles. This is checked before setData, which changes the
    // selection again.
    EXPECT_EQ(selection.count(), 4);
    // Ticking through the check state role, as a view does, changes the same selection as toggle,
    // which is kept by sender key and not by row.
    EXPECT_TRUE(senders.setData(senders.index(1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(senders.selected(), QSet<QString>{"b@x"});
    EXPECT_EQ(senders.index(1).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    // A row past the end is ignored, so Bob's tick from before must still be the only one.
    senders.toggle(7); // no such row
    EXPECT_EQ(senders.selected().size(), 1);
}
