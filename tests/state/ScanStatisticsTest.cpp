// The figures over parts of one list from the facts worked out once for the
// list are those the figures over the records themselves give.
#include "StateTestSupport.h"

#include "records/MessageYear.h"
#include "state/ScanStatistics.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <functional>

using namespace StateTests;

namespace {

// A null account or message ID leaves the field unset, while an empty string sets it to an empty
// value. The lists below need both forms, since a record without an account and one with an empty
// account are different input.
MailMessageRecord message(const char* id, const char* account, std::optional<QDateTime> date, const char* messageID = nullptr,
                          const char* mailbox = "INBOX")
{
    // No file: the figures here never look at the disk.
    MailMessageRecord r = record(QStringLiteral("/mail/%1.emlx").arg(QLatin1String(id)), QLatin1String(id), date, false);
    if (account)
        r.accountIdentifier = QLatin1String(account);
    if (messageID)
        r.messageIdentifier = QLatin1String(messageID);
    r.mailbox = QLatin1String(mailbox);
    // The size follows the length of the id, so the long list holds records of different sizes: m5
    // and m10000 differ by four.
    r.messageSize = 100 + r.id.size();
    return r;
}

// Duplicates within an account and across accounts, trash and junk, undated
// messages, messages without an account (or with an empty one), an account
// nobody listed whose only message is in the trash, and attachments.
QList<MailMessageRecord> mixedList()
{
    // The order matters: the lines below the list and the cases of the first test pick records by
    // position, from a1 at 0 to u2 at 12. A record added anywhere but at the end shifts them. The
    // ids must stay unique too, because years and local files are looked up by id. The two dates
    // at hour 23 sit near the turn of a year: b3, at 23:00 UTC on 31 December 2023, already falls
    // in 2024 in a zone one hour east.
    QList<MailMessageRecord> list{
        message("a1", "imap://A", utc(2021, 3, 1), "<m1@x>"),
        message("a2", "imap://A", utc(2022, 3, 1), "<m1@x>"),
        message("b1", "imap://B", utc(2022, 5, 1), "<m1@x>"),
        message("a3", "imap://A", std::nullopt),
        message("t1", "imap://A", utc(2020, 1, 1), "<m2@x>", "Trash"),
        message("a4", "imap://A", utc(2020, 1, 2), "<m2@x>"),
        message("n1", nullptr, utc(2019, 7, 7)),
        message("e1", "", utc(2019, 8, 8), ""),
        message("u1", "imap://U", utc(2018, 1, 1)),
        message("j1", "imap://J", utc(2018, 2, 2), nullptr, "Junk"),
        message("b2", "imap://B", utc(2023, 1, 1, 23)),
        message("b3", "imap://B", utc(2023, 12, 31, 23), "<m3@x>"),
        message("u2", "imap://U", utc(2017, 4, 4), "<m3@x>"),
    };
    // The attachment goes to a2, the second copy of <m1@x> in account A, so the two copies do not
    // weigh the same.
    list[1].attachments = {MailAttachmentRecord{}};
    list[1].attachments.first().estimatedSize = 5000;
    // Only u1 carries this name, with spaces around it; u2 of the same account has none.
    list[8].accountName = QStringLiteral("  Unlisted  ");
    return list;
}

// The accounts U and J of the list are left out on purpose, so their records have no listed
// account to belong to.
QList<MailDataScanner::MailAccount> accounts()
{
    MailDataScanner::MailAccount a;
    a.urlPrefix = QStringLiteral("imap://A");
    a.emailAddress = QStringLiteral("a@example.com");
    a.scheme = QStringLiteral("imap");
    MailDataScanner::MailAccount b = a;
    b.urlPrefix = QStringLiteral("imap://B");
    b.emailAddress = QStringLiteral("b@example.com");
    MailDataScanner::MailAccount empty = a;
    // The copy keeps the address of A but loses its prefix, which gives e1 with its empty account
    // identifier a listed counterpart.
    empty.urlPrefix.clear();
    // Listed twice: each listing makes a group, as before.
    return {a, b, empty, b};
}

} // namespace

TEST(ScanStatisticsFacts, FiguresOverPartsOfAListAreThoseOfTheRecordsThemselves)
{
    const QList<MailMessageRecord> list = mixedList();
    // The facts are worked out once over the whole list and shared by all cases; each case then
    // picks positions from them.
    const ScanStatistics::ListFacts facts = ScanStatistics::listFacts(list, ScanStatistics::localYears(list));
    struct Case {
        const char* name;
        // Decides by position in the list, not by record.
        std::function<bool(qsizetype)> keeps;
    };
    const Case cases[] = {
        {"every record", [](qsizetype) { return true; }},
        {"none", [](qsizetype) { return false; }},
        {"every other", [](qsizetype at) { return at % 2 == 1; }},
        {"the first of each duplicate left out", [](qsizetype at) { return at != 0 && at != 4 && at != 11; }},
        {"only trash and junk", [](qsizetype at) { return at == 4 || at == 9; }},
        {"only the unlisted account", [](qsizetype at) { return at == 8 || at == 12; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qsizetype> positions;
        ScanStatistics::Refs refs;
        // Positions and references are filled in the same pass, so both describe the same records
        // in the same order. The references point into the list, which must stay unchanged while
        // they are used.
        for (qsizetype at = 0; at < list.size(); ++at) {
            if (c.keeps(at)) {
                positions.push_back(at);
                refs.push_back(&list.at(at));
            }
        }
        EXPECT_EQ(ScanStatistics::yearStats(list, facts, positions), ScanStatistics::yearStats(refs));
        EXPECT_EQ(ScanStatistics::accountYearStats(list, facts, positions, accounts()),
                  ScanStatistics::accountYearStats(refs, accounts()));
    }
}

// Enough records for the facts to be worked out in several chunks and
// shards: duplicates far apart in the list, in other accounts and in trash,
// accounts that first appear late.
TEST(ScanStatisticsFacts, FiguresOverALongListAreThoseOfTheRecordsThemselves)
{
    QList<MailMessageRecord> list;
    const char* accountNames[] = {"imap://A", "imap://B", nullptr, "imap://U"};
    // Message IDs repeat every 11000 records: <5@x> is at 5, 11005 and 22005, without an account
    // the first time and in B the other two.
    for (int n = 0; n < 30000; ++n) {
        const QByteArray id = "m" + QByteArray::number(n);
        const QByteArray messageID = "<" + QByteArray::number(n % 11000) + "@x>";
        const char* account = n < 20000 ? accountNames[n % 3] : accountNames[n % 4];
        // Days stop at 28 so that each month has them. Every seventh record has no message ID, and
        // every thirteenth is in the trash.
        list.append(message(id.constData(), account, utc(2000 + n % 25, 1 + n % 12, 1 + n % 28),
                            n % 7 == 0 ? nullptr : messageID.constData(), n % 13 == 0 ? "Trash" : "INBOX"));
    }
    const ScanStatistics::ListFacts facts = ScanStatistics::listFacts(list, ScanStatistics::localYears(list));
    std::vector<qsizetype> every;
    std::vector<qsizetype> lastThird;
    for (qsizetype at = 0; at < list.size(); ++at) {
        every.push_back(at);
        // The same bound as where the account pattern changes, and as the start of the tail below;
        // the three must move together.
        if (at >= 20000)
            lastThird.push_back(at);
    }
    const ScanStatistics::Refs all = ScanStatistics::refsOf(list);
    const ScanStatistics::Refs tail(all.begin() + 20000, all.end());
    EXPECT_EQ(ScanStatistics::yearStats(list, facts, every), ScanStatistics::yearStats(all));
    EXPECT_EQ(ScanStatistics::accountYearStats(list, facts, every, accounts()), ScanStatistics::accountYearStats(all, accounts()));
    EXPECT_EQ(ScanStatistics::accountYearStats(list, facts, lastThird, accounts()),
              ScanStatistics::accountYearStats(tail, accounts()));
    EXPECT_EQ(ScanStatistics::spaceUsage(list, facts, std::nullopt, accounts()),
              ScanStatistics::spaceUsage(all, std::nullopt, accounts()));
    // One number per distinct key outside trash, and one per key in each account.
    QSet<QString> keys;
    QSet<QString> accountKeys;
    for (const MailMessageRecord& record : std::as_const(list)) {
        if (record.mailbox == QLatin1String("Trash"))
            continue;
        // A record without a message ID is its own key, by its id.
        const QString key = record.messageIdentifier ? *record.messageIdentifier : record.id;
        keys.insert(key);
        // The dash stands for no account. <5@x> thus adds one key but two account keys, one under
        // the dash and one under B.
        accountKeys.insert(record.accountIdentifier.value_or(QStringLiteral("-")) + QLatin1Char(' ') + key);
    }
    EXPECT_EQ(facts.keyCount, keys.size());
    EXPECT_EQ(facts.accountKeyCount, accountKeys.size());
    std::vector<char> seen(size_t(facts.keyCount), 0);
    for (qsizetype at = 0; at < list.size(); ++at) {
        const int key = facts.key[size_t(at)];
        // Stops the test at once, because a key beyond the count would be written past the end of
        // the vector below. Negative keys are passed over as holding no number.
        ASSERT_LT(key, facts.keyCount);
        if (key >= 0)
            seen[size_t(key)] = 1;
    }
    // Every number from 0 up to the count must be in use, with no gaps.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), facts.keyCount);
}

TEST(ScanStatisticsFacts, EveryRecordsYearIsItsLocalYearAndAnUndatedOneHasNone)
{
    const QList<MailMessageRecord> list = mixedList();
    const std::vector<int> years = ScanStatistics::localYears(list);
    const QHash<QString, int> byID = ScanStatistics::messageYears(list);
    // The loop indexes the years by list position, so a different length has to end the test
    // first.
    ASSERT_EQ(years.size(), size_t(list.size()));
    for (qsizetype at = 0; at < list.size(); ++at) {
        SCOPED_TRACE(list.at(at).id.toStdString());
        // An undated record such as a3 is expected to be missing from the hash, whose default of 0
        // is then the year the vector must hold.
        EXPECT_EQ(years[size_t(at)], byID.value(list.at(at).id, 0));
    }
}

TEST(ScanStatisticsFacts, SpaceUsageOfTheWholeListIsThatOfTheRecordsThemselves)
{
    QList<MailMessageRecord> list = mixedList();
    const char* senders[] = {"Ann <ann@x.org>", "ann@x.org", "bob@y.org", "Bob <bob@y.org>"};
    // The senders are set before the facts are worked out, so that facts and records see the same
    // ones. Two addresses each come with and without a display name.
    for (qsizetype at = 0; at < list.size(); ++at)
        list[at].sender = QLatin1String(senders[at % 4]);
    const ScanStatistics::ListFacts facts = ScanStatistics::listFacts(list, ScanStatistics::localYears(list));
    QSet<QString> everyOther;
    for (qsizetype at = 0; at < list.size(); at += 2)
        everyOther.insert(list.at(at).id);
    // No set at all and an empty set are different input: the first says nothing about local
    // files, the second says none is local. The third holds the seven even positions.
    const std::optional<QSet<QString>> localSets[] = {std::nullopt, QSet<QString>{}, everyOther};
    for (const std::optional<QSet<QString>>& local : localSets) {
        // Shows -1 for no set, otherwise the set's size: 0 or 7.
        SCOPED_TRACE(local ? local->size() : -1);
        const QList<SpaceAccountUsage> fromFacts = ScanStatistics::spaceUsage(list, facts, local, accounts());
        EXPECT_EQ(fromFacts, ScanStatistics::spaceUsage(ScanStatistics::refsOf(list), local, accounts()));
        // Keeps two empty results from passing as equal.
        EXPECT_FALSE(fromFacts.isEmpty());
    }
    // Listed accounts alone make no usage entry when there are no records.
    EXPECT_TRUE(ScanStatistics::spaceUsage({}, ScanStatistics::listFacts({}, {}), std::nullopt, accounts()).isEmpty());
}

// The years the scan listed mail of, per account key: junk and trash mail
// counts (the statistics leave it out), an undated message counts under
// MessageYear::none, and a message without an account under the unclassified
// key, as the statistics name it.
TEST(ScanStatisticsFacts, TheScannedYearsOfEachAccountHoldJunkTrashAndUndatedMail)
{
    // The expected years are written out, so the zone is fixed: east of UTC, b3 would add 2024 to
    // account B.
    const Fixtures::ScopedTimeZone zone("UTC");
    const QList<MailMessageRecord> list = mixedList();
    const ScanStatistics::ListFacts facts = ScanStatistics::listFacts(list, ScanStatistics::localYears(list));
    // The 2019 of the unclassified key comes from both n1, without an account, and e1, with an
    // empty one. The 2018 of J comes from its single junk message.
    const QHash<QString, QSet<int>> expected {
        {QStringLiteral("imap://A"), {2021, 2022, MessageYear::none, 2020}},
        {QStringLiteral("imap://B"), {2022, 2023}},
        {QStringLiteral("legacy-unclassified"), {2019}},
        {QStringLiteral("imap://U"), {2018, 2017}},
        {QStringLiteral("imap://J"), {2018}},
    };
    EXPECT_EQ(ScanStatistics::scannedAccountYears(list, facts), expected);
    // The statistics count no year of the junk account's.
    for (const AccountYearStatGroup& group :
         ScanStatistics::accountYearStats(ScanStatistics::refsOf(list), accounts())) {
        // The junk account need not have a group here, but if it has one, that group must hold no
        // years.
        if (group.accountPrefix == QStringLiteral("imap://J")) {
            EXPECT_TRUE(group.years.isEmpty());
        }
    }
}
