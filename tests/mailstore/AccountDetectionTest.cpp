#include "mailstore/AccountAddresses.h"
#include "mailstore/AccountDetection.h"
#include "mailstore/AccountDuplication.h"
#include "mailstore/FolderStatistics.h"
#include "mailstore/IndexAccess.h"
#include "mailstore/IndexQueryRunners.h"
#include "platform/Paths.h"
#include "support/FakeSqliteShell.h"
#include "support/MailStoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace MailDataScanner;
using Fixtures::KitAccount;
using Fixtures::KitAddress;
using Fixtures::KitMailbox;
using Fixtures::KitMessage;
using Fixtures::KitSystemAccount;
using Fixtures::MailStoreBuilder;

namespace {

// The four differ only in their last character, so the tests can name an account by that letter.
// They share the first eight characters, so a shortened form such as "1A2B3C4D…" cannot tell them
// apart. They are in upper case, the form the extraction returns.
const QString kA = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000B");
const QString kC = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000C");
const QString kD = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000D");

MailAccount account(const QString& uuid, const QString& address, bool local = false,
                    std::optional<QString> linked = std::nullopt)
{
    MailAccount result;
    result.urlPrefix = QStringLiteral("imap://") + uuid;
    result.emailAddress = address;
    result.isLocalStore = local;
    result.scheme = local ? QStringLiteral("local") : QStringLiteral("imap");
    result.linkedAccountEmail = linked;
    return result;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// addresses.
QStringList addressesOf(const QList<MailAccount>& accounts)
{
    QStringList addresses;
    for (const MailAccount& a : accounts)
        addresses << a.emailAddress;
    return addresses;
}

// The default sender belongs to no account in these tests. A test that wants an address found
// through sent mail must pass its own sender.
KitMessage to(const QString& recipient, const QString& sender = QStringLiteral("someone@example.org"))
{
    KitMessage message;
    message.from = {QString(), sender};
    message.to = {{QString(), recipient}};
    return message;
}

// The parent is the pk of another row in the same database, not an identifier. inAccounts3 puts
// the row into the older database, where pk values may repeat those of the newer one.
KitSystemAccount systemRow(qint64 pk, const QString& identifier, const QString& username,
                           const QString& description = QString(), std::optional<qint64> parent = std::nullopt,
                           bool inAccounts3 = false)
{
    KitSystemAccount row;
    row.pk = pk;
    row.identifier = identifier;
    row.username = username;
    row.description = description;
    row.parent = parent;
    row.inAccounts3 = inAccounts3;
    return row;
}

// Leaves everything but the scheme at the builder's defaults.
KitAccount localScheme()
{
    KitAccount options;
    options.scheme = QStringLiteral("local");
    return options;
}

// A temporary home with the kit's store; the reader's home points at it.
class StoreTest : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs against the real
    // home directory when the temporary one could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        Platform::setHomeDirectoryOverride(home_.path());
    }
    // googletest calls this even after a failed assertion in the body, so the override does not
    // outlive the directory that home_ removes on destruction.
    void TearDown() override { Platform::setHomeDirectoryOverride(QString()); }

    QString home() const { return home_.path(); }
    QString mailRoot() const { return home_.path() + QStringLiteral("/Library/Mail"); }

    // The pointer leads into the caller's list, which must stay alive and unchanged while it is
    // used. The comparison is case-sensitive, so pass the upper-case UUID; nullptr means that no
    // account has it.
    const MailAccount* find(const QList<MailAccount>& accounts, const QString& uuid)
    {
        for (const MailAccount& a : accounts) {
            if (a.uuid() == uuid)
                return &a;
        }
        return nullptr;
    }

private:
    // googletest creates a new fixture object for each test, so every test gets an empty directory
    // of its own and no store carries over to the next.
    QTemporaryDir home_;
};

} // namespace

TEST(AccountDetectionHelpers, ExtractUUIDsAndIsUUID)
{
    // One lower-case UUID inside a URL, then two that touch without a separator. The expected list
    // shows that matches come back in upper case, in text order and with repeats kept.
    const QString text = QStringLiteral("imap://1a2b3c4d-0000-4000-8000-00000000000a/INBOX and ") + kB + kB;
    EXPECT_EQ(extractUUIDs(text), (QStringList{kA, kB, kB}));
    EXPECT_TRUE(extractUUIDs(QStringLiteral("no uuid here")).isEmpty());

    struct Case {
        QString text;
        bool expected;
    };
    // The whole string has to be a UUID, in either case. Text before it, text after it, or 35
    // characters instead of 36 is enough to refuse it.
    const std::vector<Case> cases = {
        {kA, true},
        {kA.toLower(), true},
        {QStringLiteral("x") + kA, false},
        {kA + QStringLiteral(".backup"), false},
        {kA.left(35), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(isUUID(c.text), c.expected);
    }
}

TEST(AccountDetectionHelpers, DisplayDomain)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"anna@example.com", "Example"},
        {"anna@mail.example.com", "Mail"},
        {"no address", "no address"},
        {"anna@.hidden.org", "Hidden"},
        {"anna@", ""},
        {"a@b@c.org", "B@c"},
        {"anna@qq", "Qq"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(displayDomain(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(AccountDetectionHelpers, SortAccountsGroupsLocalStoresAfterTheirOwner)
{
    // B and D have addresses that differ only in case, and C is linked to B's spelling, so C must
    // follow B and not D. E names an owner that is not in the list and therefore counts as
    // unlinked.
    const QList<MailAccount> input = {
        account(kA, QStringLiteral("本地邮箱（我的 Mac 上）"), true),
        account(kB, QStringLiteral("zed@example.com")),
        account(kC, QStringLiteral("Example · 本地归档"), true, QStringLiteral("zed@example.com")),
        account(kD, QStringLiteral("Zed@example.com")),
        account(QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000E"), QStringLiteral("Other · 本地归档"), true,
            QStringLiteral("nobody@example.com")),
    };
    const QList<MailAccount> sorted = sortAccounts(input);
    // A store whose owner is missing must move to the end, not drop out, so the size is checked
    // before the order.
    ASSERT_EQ(sorted.size(), input.size());
    QStringList uuids;
    // The last character of the UUID is enough to tell the five accounts apart.
    for (const MailAccount& a : sorted)
        uuids << a.uuid().right(1);
    // Upper case before lower case; linked store after its owner; unlinked
    // stores last in their given order.
    EXPECT_EQ(uuids, (QStringList{"D", "B", "C", "A", "E"}));
}

// Both A and B match C's link. The size of 3 shows that C is not repeated after each owner, and
// the order shows that it goes to the first of them.
TEST(AccountDetectionHelpers, SortAccountsListsAStoreOnceWhenTwoAccountsShareItsAddress)
{
    const QList<MailAccount> sorted = sortAccounts({
        account(kA, QStringLiteral("same@example.com")),
        account(kB, QStringLiteral("same@example.com")),
        account(kC, QStringLiteral("Example · 本地归档"), true, QStringLiteral("same@example.com")),
    });
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].uuid(), kA);
    EXPECT_EQ(sorted[1].uuid(), kC);
    EXPECT_EQ(sorted[2].uuid(), kB);
}

TEST(AccountDetectionHelpers, DuplicationNotesNeedSeventyPercentOfTheSmallerAccount)
{
    // The range is half open: ids(3, 23) holds 3 to 22, which is 20 ids.
    const auto ids = [](int from, int to) {
        QSet<qint64> set;
        for (int i = from; i < to; ++i)
            set.insert(i);
        return set;
    };
    const QList<MailAccount> accounts = {account(kA, QStringLiteral("a@example.com")),
        account(kB, QStringLiteral("b@example.com"))};
    struct Case {
        const char* name;
        QSet<qint64> a;
        QSet<qint64> b;
        std::optional<QString> noteA;
        std::optional<QString> noteB;
    };
    // The share is the common ids divided by the size of the account that gets the note. In the
    // first case 3 to 9 are common: 7 of A's 10 is 70% and earns a note, while 7 of B's 20 is 35%
    // and does not. In the third, 59 to 199 are common: 141 of 200 is 70.5%, shown as 71%. Equal
    // sets put a note on both sides, and an empty set gets none.
    const std::vector<Case> cases = {
        {"7 of 10", ids(0, 10), ids(3, 23), QStringLiteral("与「b@example.com」高度重复（70%），很可能是冗余副本"), std::nullopt},
        {"6 of 10", ids(0, 10), ids(4, 24), std::nullopt, std::nullopt},
        {"141 of 200 rounds up", ids(0, 200), ids(59, 400),
            QStringLiteral("与「b@example.com」高度重复（71%），很可能是冗余副本"), std::nullopt},
        {"identical sets", ids(0, 5), ids(0, 5), QStringLiteral("与「b@example.com」高度重复（100%），很可能是冗余副本"),
            QStringLiteral("与「a@example.com」高度重复（100%），很可能是冗余副本")},
        {"empty set of the smaller", {}, ids(0, 5), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<QString, QString> notes = duplicationNotes(accounts, {{kA, c.a}, {kB, c.b}});
        // value() returns a default string for a key that is absent, so contains() is asked first.
        // Otherwise a missing note and an empty one would look the same.
        EXPECT_EQ(notes.contains(kA) ? std::optional<QString>(notes.value(kA)) : std::nullopt, c.noteA);
        EXPECT_EQ(notes.contains(kB) ? std::optional<QString>(notes.value(kB)) : std::nullopt, c.noteB);
    }
}

TEST(AccountDetectionHelpers, DuplicationKeepsTheFirstOfEquallyGoodCandidates)
{
    const QList<MailAccount> accounts
        = {account(kA, QStringLiteral("a@example.com")), account(kB, QStringLiteral("b@example.com")),
           account(kC, QStringLiteral("c@example.com"))};
    // All three overlap by 100%, so only the order of the accounts can decide. A cannot be paired
    // with itself and names B; B and C both name A, the first in the list.
    const QSet<qint64> same = {1, 2, 3, 4};
    const QHash<QString, QString> notes = duplicationNotes(accounts, {{kA, same}, {kB, same}, {kC, same}});
    EXPECT_TRUE(notes.value(kA).contains(QStringLiteral("b@example.com")));
    EXPECT_TRUE(notes.value(kB).contains(QStringLiteral("a@example.com")));
    EXPECT_TRUE(notes.value(kC).contains(QStringLiteral("a@example.com")));
}

TEST(AccountAddressHelpers, ExtractEmail)
{
    // The address is cut out of the surrounding text, here without the brackets. Dots and a plus
    // sign before the "@" belong to it.
    EXPECT_EQ(extractEmail(QStringLiteral("Work (anna.b+x@mail.example.com) account")),
        std::optional<QString>(QStringLiteral("anna.b+x@mail.example.com")));
    // A domain without a dot is not accepted, so a bare host name gives no address.
    EXPECT_EQ(extractEmail(QStringLiteral("anna@localhost")), std::nullopt);
    EXPECT_EQ(extractEmail(QStringLiteral("iCloud")), std::nullopt);
    // Entries without an address are passed over. The second entry wins with just the address
    // inside it, and the third is not needed.
    EXPECT_EQ(firstEmail({QStringLiteral("anna"), QStringLiteral("see b@example.org"), QStringLiteral("c@example.org")}),
        std::optional<QString>(QStringLiteral("b@example.org")));
    EXPECT_EQ(firstEmail({}), std::nullopt);
}

TEST(FolderStatisticsHelpers, NormalizedMailboxName)
{
    // The outer blanks have to go first, or the name would not end in ".mbox" and the suffix would
    // stay.
    EXPECT_EQ(normalizedMailboxName(QStringLiteral("  Junk.mbox  ")), QStringLiteral("junk"));
    EXPECT_EQ(normalizedMailboxName(QStringLiteral("Archive.MBOX")), QStringLiteral("archive"));
    // Only one suffix is removed, so a mailbox whose own name ends in ".mbox" keeps that part.
    EXPECT_EQ(normalizedMailboxName(QStringLiteral("Old.mbox.mbox")), QStringLiteral("old.mbox"));
    // Removing the suffix can bare a blank that stood before it, so the name is trimmed again
    // afterwards.
    EXPECT_EQ(normalizedMailboxName(QStringLiteral("Name .mbox")), QStringLiteral("name"));
}

// The shell prints each URL in hexadecimal, so a "|" or a line break in one
// is its own text.
TEST(FolderStatisticsHelpers, FolderLinesSkipStandardMailboxesAndKeepRowOrderForTies)
{
    // Builds a row in the form the query prints: the URL's UTF-8 bytes as upper-case hexadecimal,
    // a "|", then the count as given, blanks included.
    const auto line = [](const QString& url, const QString& count) {
        return QString::fromLatin1(url.toUtf8().toHex().toUpper()) + QLatin1Char('|') + count;
    };
    // Standard mailboxes are recognised after percent-decoding and in any case, so "junk%20E-mail"
    // and "ARCHIVE" are left out. A row is also dropped when its count is no number, its URL has
    // no host, or its first field does not decode to text. Blanks around a count are accepted, as
    // in " 7 ".
    const QStringList lines = {
        line(QStringLiteral("imap://") + kA + QStringLiteral("/INBOX"), "40"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Sent%20Messages"), "4"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/junk%20E-mail"), "4"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Deleted%20Messages"), "4"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/ARCHIVE"), "4"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Notes"), "4"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Work"), "3"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Projects/Work"), "3"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/%E5%B7%A5%E4%BD%9C/"), "9"),
        line(QStringLiteral("imap://") + kA + QStringLiteral("/Broken"), " x"),
        line(QStringLiteral("no url"), "5"),
        line(QStringLiteral("imap:///NoHost"), "5"),
        line(QStringLiteral("local://") + kB + QStringLiteral("/Saved"), " 7 "),
        line(QStringLiteral("imap://") + kB + QStringLiteral("/Odd|99\nimap://") + kC + QStringLiteral("/Made"), "2"),
        QStringLiteral("not hex|5"),
        QStringLiteral("FF|5"), // not UTF-8
        QString(),
    };
    const QHash<QString, QList<FolderInfo>> folders = foldersFromQueryLines(lines);
    // Only A and B have entries. C's UUID occurs inside B's last URL, but as part of the path, so
    // it must not open an account of its own.
    EXPECT_EQ(folders.size(), 2);
    // A folder is named by the last part of its path, with a trailing slash ignored. "Work" and
    // "Projects/Work" therefore share a name, yet stay two entries of 3 and are not added up to 6.
    EXPECT_EQ(folders.value(kA), (QList<FolderInfo>{{QStringLiteral("工作"), 9}, {QStringLiteral("Work"), 3},
                                     {QStringLiteral("Work"), 3}}));
    // The path with the line break ends in "/Made", so that is the folder's name. Its count is the
    // 2 after the hexadecimal field, not the 99 inside the URL.
    EXPECT_EQ(folders.value(kB), (QList<FolderInfo> {{QStringLiteral("Saved"), 7}, {QStringLiteral("Made"), 2}}));
}

TEST_F(StoreTest, AccountsFromFoldersAndIndex)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    // B's mailbox url spells its UUID in lower case: still one account.
    KitAccount noFolder;
    noFolder.createFolder = false;
    KitMailbox lowerCaseUrl;
    lowerCaseUrl.url = QStringLiteral("imap://") + kB.toLower() + QStringLiteral("/INBOX");
    builder.account(kB, noFolder).mailbox(QStringLiteral("INBOX"), lowerCaseUrl)
        .message(to(QStringLiteral("b@example.com")));
    // A second mailbox for B, under the upper-case spelling. The count of 2 checked below is
    // reached only if both spellings are added together.
    builder.account(kB).mailbox(QStringLiteral("Work")).message(to(QStringLiteral("b@example.com")));
    // C has a folder and a mailbox but no message: no account.
    builder.account(kC).mailbox(QStringLiteral("INBOX"));
    const Fixtures::BuiltMailStore store = builder.build();
    // A folder named with a lower-case UUID of its own, a file named like a
    // UUID and a folder whose name only contains one: none has messages.
    QDir(store.versionFolder).mkdir(kD.toLower());
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. The file stays empty because only its name matters.
    QFile(store.versionFolder + QStringLiteral("/1A2B3C4D-0000-4000-8000-0000000000FF")).open(QIODevice::WriteOnly);

    // The index lists C because its mailbox has a row, even with no message in it. D exists only
    // as a folder on disk and does not appear here.
    EXPECT_EQ(accountUUIDsFromEnvelopeIndex(store.envelopeIndex, Tasks::Control{}), (QStringList{kA, kB, kC}));
    const QHash<QString, qint64> counts = queryMessageCountPerUUID({kA, kB, kC, kD}, store.envelopeIndex);
    EXPECT_EQ(counts.value(kA), 1);
    EXPECT_EQ(counts.value(kB), 2);
    EXPECT_EQ(counts.value(kC), 0);
    EXPECT_EQ(counts.value(kD), 0);
    // value() would give 0 for a missing key too. This shows that each UUID asked for gets an
    // entry, even one the index does not know.
    EXPECT_TRUE(counts.contains(kD));

    const QList<MailAccount> accounts = queryAccounts(store.mailRoot);
    // C and D have a count of 0 and are dropped, although C has a mailbox in the index and D a
    // folder.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[0].urlPrefix, QStringLiteral("imap://") + kA);
    EXPECT_EQ(accounts[1].urlPrefix, QStringLiteral("imap://") + kB);
    // queryAccounts leaves folders and duplication notes unset; queryFoldersByAccount and
    // analyzeDuplication deliver them separately.
    for (const MailAccount& a : accounts) {
        EXPECT_EQ(a.scheme, QStringLiteral("imap"));
        EXPECT_TRUE(a.folders.isEmpty());
        EXPECT_FALSE(a.duplicationNote.has_value());
        EXPECT_FALSE(a.isLocalStore);
    }
}

// One store holds an account for each step of the search for an address: the accounts database,
// the sender in a sent mailbox, the recipient in the inbox, the most frequent recipient in the
// other mailboxes, and last a label made from the UUID. A shows that an earlier step beats a later
// one.
TEST_F(StoreTest, AddressPriorityChain)
{
    MailStoreBuilder builder(home());
    // A: the accounts database wins over sent mail naming another address.
    builder.account(kA).mailbox(QStringLiteral("Sent Messages"))
        .message(to(QStringLiteral("x@example.org"), QStringLiteral("sent-a@example.com")));
    builder.systemAccount(systemRow(0, kA, QStringLiteral("db-a@example.com")));
    // B: no database row; its sent mailbox names the sender.
    builder.account(kB).mailbox(QStringLiteral("Sent Messages"))
        .message(to(QStringLiteral("x@example.org"), QStringLiteral("sent-b@example.com")))
        .message(to(QStringLiteral("y@example.org"), QStringLiteral("sent-b@example.com")));
    // C: only an inbox; the inbox's To address.
    builder.account(kC).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("inbox-c@example.com")));
    // D: no sent or inbox mailbox; its most frequent recipient anywhere.
    builder.account(kD).mailbox(QStringLiteral("Work"))
        .message(to(QStringLiteral("dom-d@example.com")))
        .message(to(QStringLiteral("dom-d@example.com")))
        .message(to(QStringLiteral("rare@example.com")));
    // E: nothing with an "@": the fallback label.
    const QString kE = QStringLiteral("EEEEEEEE-0000-4000-8000-00000000000E");
    // The recipient has no "@". The default sender does have one, but a sender is considered only
    // in a sent mailbox, so nothing is left but the label.
    builder.account(kE).mailbox(QStringLiteral("Work")).message(to(QStringLiteral("nobody")));
    const Fixtures::BuiltMailStore store = builder.build();

    const QList<MailAccount> accounts = queryAccounts(store.mailRoot);
    ASSERT_EQ(accounts.size(), 5);
    EXPECT_EQ(find(accounts, kA)->emailAddress, QStringLiteral("db-a@example.com"));
    EXPECT_EQ(find(accounts, kB)->emailAddress, QStringLiteral("sent-b@example.com"));
    EXPECT_EQ(find(accounts, kC)->emailAddress, QStringLiteral("inbox-c@example.com"));
    EXPECT_EQ(find(accounts, kD)->emailAddress, QStringLiteral("dom-d@example.com"));
    // The label shows the first eight characters of the UUID and an ellipsis.
    EXPECT_EQ(find(accounts, kE)->emailAddress, QStringLiteral("账户 EEEEEEEE…"));
    // Sorted by address: the label's capital "账" sorts after ASCII.
    EXPECT_EQ(addressesOf(accounts), (QStringList{"db-a@example.com", "dom-d@example.com", "inbox-c@example.com",
                                         "sent-b@example.com", "账户 EEEEEEEE…"}));
}

TEST_F(StoreTest, LocalStoresLinkToTheRealAccountOfTheirDominantRecipient)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("anna@mail.example.com")));
    builder.systemAccount(systemRow(0, kA, QStringLiteral("anna@mail.example.com")));
    builder.account(kB, localScheme()).mailbox(QStringLiteral("Saved"))
        .message(to(QStringLiteral("anna@mail.example.com")));
    // Its recipient is no real account's address: not linked.
    builder.account(kC, localScheme()).mailbox(QStringLiteral("Old"))
        .message(to(QStringLiteral("stranger@example.com")));
    builder.account(kD).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("zoe@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();

    testing::internal::CaptureStdout();
    const QList<MailAccount> accounts = queryAccounts(store.mailRoot);
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_EQ(accounts.size(), 4);
    EXPECT_EQ(accounts[0].uuid(), kA);
    EXPECT_EQ(accounts[1].uuid(), kB);
    EXPECT_EQ(accounts[1].emailAddress, QStringLiteral("Mail · 本地归档"));
    EXPECT_EQ(accounts[1].linkedAccountEmail, std::optional<QString>(QStringLiteral("anna@mail.example.com")));
    EXPECT_TRUE(accounts[1].isLocalStore);
    EXPECT_EQ(accounts[1].scheme, QStringLiteral("local"));
    EXPECT_EQ(accounts[1].urlPrefix, QStringLiteral("imap://") + kB);
    EXPECT_EQ(accounts[2].uuid(), kD);
    EXPECT_EQ(accounts[3].uuid(), kC);
    EXPECT_EQ(accounts[3].emailAddress, QStringLiteral("本地邮箱（我的 Mac 上）"));
    EXPECT_FALSE(accounts[3].linkedAccountEmail.has_value());

    // The path is taken from the built store, so this also shows that detection picked the index
    // below the mail root it was given.
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] Envelope Index: ") + store.envelopeIndex
        + QStringLiteral(" exists=true readable=true\n")));
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] 本地 store 1A2B3C4D… 最高频收件人: anna@mail.example.com\n")));
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] 最终 4 个账户\n")));
}

TEST_F(StoreTest, AccountsDatabaseParentsAndTheOlderDatabase)
{
    MailStoreBuilder builder(home());
    const QString kE = QStringLiteral("1A2B3C4D-0000-4000-8000-00000000000E");
    for (const QString& uuid : {kA, kB, kC, kD})
        builder.account(uuid).mailbox(QStringLiteral("Work")).message(to(QStringLiteral("nobody")));
    // A: address inside the description. B: only its parent has one.
    builder.systemAccount(systemRow(1, kA, QStringLiteral("anna"), QStringLiteral("Work account (anna@corp.example.com)")));
    // This row's identifier is no UUID and matches no account. It is reached only through its pk,
    // 2, which B's row names as its parent.
    builder.systemAccount(systemRow(2, QStringLiteral("PARENT"), QStringLiteral("parent@example.com")));
    builder.systemAccount(systemRow(3, kB, QStringLiteral("child"), QString(), 2));
    // A grandparent is never consulted.
    builder.systemAccount(systemRow(5, QStringLiteral("GRANDPARENT"), QStringLiteral("grand@example.com")));
    builder.systemAccount(systemRow(6, QStringLiteral("MIDDLE"), QStringLiteral("middle"), QString(), 5));
    builder.systemAccount(systemRow(7, kE, QStringLiteral("grandchild"), QString(), 6));
    // C differs from its row only in case: not found in either database.
    builder.systemAccount(systemRow(4, kC.toLower(), QStringLiteral("c4@example.com")));
    // The older database: D is open, so it is read; A is already resolved.
    builder.systemAccount(systemRow(1, kD, QStringLiteral("d3@example.com"), QString(), std::nullopt, true));
    builder.systemAccount(systemRow(2, kA, QStringLiteral("old-a@example.com"), QString(), std::nullopt, true));
    builder.build();

    testing::internal::CaptureStdout();
    // The UUIDs are passed in and not looked up in the store, so E can be asked for although it
    // has no mailbox. Accounts without an address are absent from the result, which is why C and E
    // are checked with contains().
    const QHash<QString, QString> found = queryEmailsFromAccountsDB({kA, kB, kC, kD, kE}, Tasks::Control{});
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(found.value(kA), QStringLiteral("anna@corp.example.com"));
    EXPECT_EQ(found.value(kB), QStringLiteral("parent@example.com"));
    EXPECT_FALSE(found.contains(kC));
    EXPECT_FALSE(found.contains(kE));
    EXPECT_EQ(found.value(kD), QStringLiteral("d3@example.com"));
    // The log marks an address that came from the parent row, so it can be told from one found in
    // the account's own row.
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts]   ") + kB + QStringLiteral(" → parent@example.com (父账号)\n")));
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] AccountsDB Accounts4.sqlite 返回 ")));
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] AccountsDB Accounts3.sqlite 返回 ")));
}

TEST_F(StoreTest, OlderDatabaseIsNotReadWhenTheNewerResolvesEverything)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("Work")).message(to(QStringLiteral("nobody")));
    builder.systemAccount(systemRow(0, kA, QStringLiteral("a4@example.com")));
    // Same account and same pk as above, but in the older database and with another address, so
    // the value returned tells which database was used.
    builder.systemAccount(systemRow(0, kA, QStringLiteral("a3@example.com"), QString(), std::nullopt, true));
    builder.build();
    testing::internal::CaptureStdout();
    EXPECT_EQ(queryEmailsFromAccountsDB({kA}, Tasks::Control{}).value(kA), QStringLiteral("a4@example.com"));
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Reading a database prints its file name, as the test before this one checks. The missing
    // name therefore shows that the older one was not opened at all, not just that its row lost.
    EXPECT_FALSE(output.contains(QStringLiteral("Accounts3.sqlite")));
}

// No system account rows are added, so the databases leave both accounts open and the property
// lists have to answer.
TEST_F(StoreTest, PropertyListsResolveWhatTheDatabasesLeaveOpen)
{
    MailStoreBuilder builder(home());
    KitAccount plistA;
    plistA.emailAddress = QStringLiteral(" a-plist@example.com (work)");
    plistA.plistFileName = QStringLiteral("Account.plist");
    plistA.plistKey = QStringLiteral("Username");
    builder.account(kA, plistA).mailbox(QStringLiteral("Work")).message(to(QStringLiteral("nobody")));
    KitAccount plistB;
    // Without an "@" the value is refused, and the search goes on to the property list inside B's
    // mailbox.
    plistB.emailAddress = QStringLiteral("not an address");
    plistB.plistKey = QStringLiteral("EmailAddress");
    KitMailbox mailboxB;
    mailboxB.infoPlistEmail = QStringLiteral("b-mbox@example.com");
    builder.account(kB, plistB).mailbox(QStringLiteral("INBOX"), mailboxB).message(to(QStringLiteral("nobody")));
    builder.build();
    testing::internal::CaptureStdout();
    const QHash<QString, QString> found = queryEmailsFromAccountsDB({kA, kB}, Tasks::Control{});
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    // Taken whole, blanks and extra text included.
    EXPECT_EQ(found.value(kA), QStringLiteral(" a-plist@example.com (work)"));
    EXPECT_EQ(found.value(kB), QStringLiteral("b-mbox@example.com"));
    // The log names the kind of source, so an address from an account's property list can be told
    // from one found in a mailbox's.
    EXPECT_TRUE(output.contains(QStringLiteral("(plist:Account.plist)\n")));
    EXPECT_TRUE(output.contains(QStringLiteral(" → b-mbox@example.com (mbox plist)\n")));
}

// Without the SQLite shell an index that is there cannot be read: the
// detection says so, naming the missing program (never an empty or
// incomplete store), and prints it. Without an index there is nothing to
// read and nothing to say.
TEST_F(StoreTest, NoShellIsNamedAndPrintedAndNoIndexGivesNoAccountsQuietly)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();
    {
        Fixtures::MissingSqliteShell missing;
        const QString shell = IndexShell::shellPath();
        testing::internal::CaptureStdout();
        const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
        const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
        // A failed read is reported inside the result, not in place of it: the result is there,
        // with no accounts and with indexError set.
        ASSERT_TRUE(detection);
        EXPECT_TRUE(detection->accounts.isEmpty());
        EXPECT_EQ(detection->indexError, std::optional(MailIndexQueryError::shellMissing(shell)));
        // EXPECT_EQ does not end the test, so this line can be reached without an error. The check
        // avoids dereferencing an empty optional.
        const QString said = detection->indexError ? detection->indexError->description() : QString();
        EXPECT_TRUE(said.startsWith(QStringLiteral("找不到 sqlite3 程序（%1）。").arg(shell))) << qPrintable(said);
        EXPECT_TRUE(printed.contains(QStringLiteral("[Accounts] 索引读取失败: ") + said)) << qPrintable(printed);
    }
    QFile::remove(store.envelopeIndex);
    for (const bool shellThere : {true, false}) {
        SCOPED_TRACE(shellThere ? "no index" : "no index, no shell");
        std::optional<Fixtures::MissingSqliteShell> missing;
        if (!shellThere)
            missing.emplace();
        testing::internal::CaptureStdout();
        const auto detection = detectAccounts(store.mailRoot, Tasks::Control {});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(detection);
        EXPECT_TRUE(detection->accounts.isEmpty());
        EXPECT_FALSE(detection->indexError.has_value());
    }
}

// queryAccounts returns a plain list with no room for an error, so a failed read looks like a
// store without accounts. Callers that must tell the two apart need detectAccounts and its
// indexError.
TEST_F(StoreTest, FailingShellDropsEveryAccount)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();
    Fixtures::FakeShellBehaviour locked;
    locked.standardError = "Error: database is locked";
    locked.exitStatus = 1;
    Fixtures::FakeSqliteShell shell(locked);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(queryAccounts(store.mailRoot).isEmpty());
    const QString output = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(output.contains(QStringLiteral("[Accounts] 最终 0 个账户")));
}

TEST_F(StoreTest, AnIndexThatCannotBeReadIsAnErrorNotAnEmptyList)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();
    struct Case {
        const char* name;
        Fixtures::FakeShellBehaviour shell;
        MailIndexQueryError::Case expected;
    };
    // The shell's error text and exit status decide which case is reported, so a locked index can
    // be told from a query that was refused.
    const Case cases[] = {
        {"locked past the busy timeout",
         {.standardError = "Error: database is locked", .exitStatus = 5},
         MailIndexQueryError::Case::indexLocked},
        {"rejected",
         {.standardError = "Error: no such table: mailboxes", .exitStatus = 1},
         MailIndexQueryError::Case::queryFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass only, so each case runs against its own behaviour and the real shell
        // is back after the loop.
        Fixtures::FakeSqliteShell shell(c.shell);
        testing::internal::CaptureStdout();
        const auto detected = detectAccounts(store.mailRoot, {});
        // The text is not needed, but the capture has to be ended: googletest allows only one
        // capture of standard output at a time.
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(detected.wasStopped());
        EXPECT_TRUE(detected->accounts.isEmpty());
        ASSERT_TRUE(detected->indexError.has_value());
        EXPECT_EQ(detected->indexError->errorCase(), c.expected);
    }
    {
        // The mail client's own lock, held for the whole deadline. The shell
        // counts its wait for the lock in the sleeps it asks for, and a busy
        // machine wakes it late from each: the deadline leaves a second
        // beyond the wait for that, so only a lock read as something else
        // fails here.
        SCOPED_TRACE("real lock");
        Fixtures::IndexWriteLock lock(store.envelopeIndex);
        IndexShell::setDeadlineOverride(std::chrono::milliseconds(4000));
        testing::internal::CaptureStdout();
        const auto detected = detectAccounts(store.mailRoot, {});
        testing::internal::GetCapturedStdout();
        // Set back before the assertions, because a failing ASSERT leaves the test at once and the
        // short deadline would then apply to later tests.
        IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
        ASSERT_FALSE(detected.wasStopped());
        ASSERT_TRUE(detected->indexError.has_value());
        EXPECT_EQ(detected->indexError->errorCase(), MailIndexQueryError::Case::indexLocked);
    }
    {
        SCOPED_TRACE("readable index");
        testing::internal::CaptureStdout();
        const auto detected = detectAccounts(store.mailRoot, {});
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(detected->indexError.has_value());
        EXPECT_EQ(detected->accounts.size(), 1);
    }
}

TEST_F(StoreTest, AShortLockOfTheMailClientIsWaitedOut)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();
    // The lock lasts 300 milliseconds and the deadline 20 seconds, so even a slow machine has time
    // to wait for the release and finish reading.
    IndexShell::setDeadlineOverride(std::chrono::seconds(20));
    const Fixtures::BriefIndexWriteLock lock(store.envelopeIndex, std::chrono::milliseconds(300));
    testing::internal::CaptureStdout();
    const auto detected = detectAccounts(store.mailRoot, {});
    testing::internal::GetCapturedStdout();
    IndexShell::setDeadlineOverride(std::chrono::milliseconds(0));
    ASSERT_FALSE(detected.wasStopped());
    EXPECT_FALSE(detected->indexError.has_value());
    ASSERT_EQ(detected->accounts.size(), 1);
    EXPECT_EQ(detected->accounts.first().emailAddress, QStringLiteral("a@example.com"));
}

TEST_F(StoreTest, FoldersByAccountLeaveStandardMailboxesOut)
{
    MailStoreBuilder builder(home());
    builder.account(kA).mailbox(QStringLiteral("INBOX")).message(to(QStringLiteral("a@example.com")));
    // Without a call to account() first, the mailbox goes to the account named last, here A.
    builder.mailbox(QStringLiteral("Junk")).message(to(QStringLiteral("a@example.com")));
    builder.mailbox(QStringLiteral("Work")).message(to(QStringLiteral("a@example.com")));
    // A nested mailbox: only the last part, "报告", becomes the folder's name. Its two messages put
    // it ahead of "Work", which has one.
    builder.mailbox(QStringLiteral("工作/报告")).message(to(QStringLiteral("a@example.com")))
        .message(to(QStringLiteral("a@example.com")));
    builder.account(kB).mailbox(QStringLiteral("Sent Messages")).message(to(QStringLiteral("b@example.com")));
    const Fixtures::BuiltMailStore store = builder.build();

    const QHash<QString, QList<FolderInfo>> folders = queryFoldersByAccount(store.mailRoot);
    EXPECT_EQ(folders.value(kA), (QList<FolderInfo>{{QStringLiteral("报告"), 2}, {QStringLiteral("Work"), 1}}));
    // B has nothing but a sent mailbox, so it gets no entry at all, not an empty list.
    EXPECT_FALSE(folders.contains(kB));
    // A mail root that does not exist gives an empty result, not a failure.
    EXPECT_TRUE(queryFoldersByAccount(home() + QStringLiteral("/nowhere")).isEmpty());
}

TEST_F(StoreTest, DuplicationOverTheIndex)
{
    MailStoreBuilder builder(home());
    // A's ids run from 1000 to 1009. The function is called with 0 to 9, and the base number sets
    // where each account's range begins.
    builder.account(kA).mailbox(QStringLiteral("INBOX")).messages(10, [](int i) {
        KitMessage m;
        m.messageIdHash = 1000 + i;
        return m;
    });
    // Copies of five of A's messages in a second mailbox: an id counts once.
    builder.mailbox(QStringLiteral("Archive")).messages(5, [](int i) {
        KitMessage m;
        m.messageIdHash = 1005 + i;
        return m;
    });
    // B's ids run from 1003 to 1022. The common ones are 1003 to 1009, so 7 of A's 10 is 70%,
    // while 7 of B's 20 is 35% and earns B no note.
    builder.account(kB).mailbox(QStringLiteral("INBOX")).messages(20, [](int i) {
        KitMessage m;
        m.messageIdHash = 1003 + i;  // shares 7 of A's 10
        return m;
    });
    // C's one message id is a text of A's ids one per line: it is no id, and
    // printed as it stands it would make C a copy of A.
    builder.account(kC).mailbox(QStringLiteral("INBOX")).messages(1, [](int) {
        KitMessage m;
        // Only marks the row, so that the UPDATE below can find it and replace the id.
        m.messageIdHash = 77;
        return m;
    });
    const Fixtures::BuiltMailStore store = builder.build();
    // Done after build(), when the index exists. The ten numbers are exactly A's ids; if the lines
    // were read as ids of their own, C would match A by 100% and both would get a different
    // result.
    Fixtures::changeIndex(store.envelopeIndex,
                          QStringLiteral("UPDATE messages SET message_id = '1000\n1001\n1002\n1003\n1004\n1005\n1006\n"
                                         "1007\n1008\n1009' WHERE message_id = 77;"));
    const QList<MailAccount> accounts
        = {account(kA, QStringLiteral("a@example.com")), account(kB, QStringLiteral("b@example.com")),
           account(kC, QStringLiteral("c@example.com"))};
    const QHash<QString, QString> notes = analyzeDuplication(accounts, store.mailRoot);
    EXPECT_EQ(notes.size(), 1);
    // A has 15 rows but 10 distinct ids. Counting rows in place of ids would change the
    // percentage, so 70% also shows that the copies in "Archive" are ignored.
    EXPECT_EQ(notes.value(kA), QStringLiteral("与「b@example.com」高度重复（70%），很可能是冗余副本"));

    // A single account has nothing to be compared with, so there can be no note.
    EXPECT_TRUE(analyzeDuplication({accounts.first()}, store.mailRoot).isEmpty());
    // An account prefix that is not a UUID (from a tampered cache) is never
    // put into SQL; it simply has no ids.
    QList<MailAccount> tampered = accounts.first(2);
    // A and B are the pair that gave the note above. Only B's prefix has changed, so the empty
    // result shows that B contributes no ids and the condition in the prefix does not match other
    // rows.
    tampered[1].urlPrefix = QStringLiteral("imap://%' OR 1=1 --");
    EXPECT_TRUE(analyzeDuplication(tampered, store.mailRoot).isEmpty());
}
