/*
 * Tests how archived mail is grouped by account and year, judged against its originals in the mail
 * client, and described in texts and in a deletion guide. Data takes one path: a short E becomes
 * an ArchivedEntry, buildGroups arranges entries as groups, years and folders, computeFigures
 * judges these from StatusInputs, and the text and guide functions read the Figures. StatusInputs
 * is matched by strings and numbers, namely entry id, account prefix and year, so a scene has to
 * fill it under the keys its entries yield. Groups come before figures, and both are snapshots of
 * what was set by then. Several text tests skip the first steps and fill Figures by hand.
 */
#include "records/CorvaneFormatters.h"
#include "records/CorvaneModels.h"
#include "records/MessageYear.h"
#include "state/overview/ArchivedOverview.h"
#include "state/overview/SmartMailboxGuide.h"

#include "support/ScopedMailApplication.h"
#include "support/ScopedTimeZone.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace ArchivedOverview;
using Presence = ArchivedOriginalPresenceStatus;

namespace {

// Decodes as UTF-8 because many expected texts are Chinese literals; a Latin-1 conversion would
// garble them and the comparisons would fail.
QString S(const char* text)
{
    return QString::fromUtf8(text);
}

// Mid-year noon, so the year is the same in every time zone.
QDateTime inYear(int year, int day = 1)
{
    // The month is fixed at June, so day may run from 1 to 30; 31 would make an invalid date and
    // the entry would count as undated.
    return QDateTime(QDate(year, 6, day), QTime(12, 0), Qt::UTC);
}

// A record in short form: a test names just the fields it is about and the rest take the defaults.
// Designated initializers must follow the order of declaration, so moving a field breaks the calls
// that name it together with its neighbours.
struct E {
    const char* id;
    // Null leaves the record's account name unset. With the prefix null as well, the entry lands
    // in the group "legacy-unclassified".
    const char* account = "Work";
    // Null leaves the account identifier unset while the name may stay, which is how a record gets
    // an account group but no statistics of its own.
    const char* prefix = "imap://W";
    const char* mailbox = "INBOX";
    // Zero stands for no date: the date is then not set, and the entry is expected in year 0.
    int year = 2020;
    // The round default makes totals easy to check: a count of 4 goes with 400 bytes.
    qint64 bytes = 100;
    const char* subject = "s";
    const char* root = "/a";
    int day = 1;
    const char* sender = "";
};

// Turns the short form into a full entry. Null strings and year 0 are skipped rather than
// converted, so those record fields keep their own defaults, just as a record that lacks the
// information would have them.
ArchivedEntry entry(const E& e)
{
    ArchivedEntry entry;
    entry.record.id = S(e.id);
    if (e.account)
        entry.record.accountName = S(e.account);
    if (e.prefix)
        entry.record.accountIdentifier = S(e.prefix);
    entry.record.mailbox = S(e.mailbox);
    if (e.year)
        entry.record.date = inYear(e.year, e.day);
    entry.record.sizeBytes = e.bytes;
    entry.record.subject = S(e.subject);
    entry.record.sender = S(e.sender);
    entry.locationRootPath = S(e.root);
    return entry;
}

// Keeps the order of the list. Tests rely on that: presence() pairs statuses with entries by
// position, and a group takes its title from the first entry.
QList<ArchivedEntry> entries(std::initializer_list<E> list)
{
    QList<ArchivedEntry> result;
    for (const E& e : list)
        result.append(entry(e));
    return result;
}

// Builds one account's statistics from pairs of year and count. A list of pairs, unlike a map, can
// hold the same year twice, which the test of yearMap needs.
AccountYearStatGroup stats(const char* prefix, QList<std::pair<int, int>> years)
{
    AccountYearStatGroup group;
    group.accountPrefix = S(prefix);
    for (const auto& [year, count] : years) {
        YearStat stat;
        stat.year = year;
        stat.messageCount = count;
        group.years.append(stat);
    }
    return group;
}

// Groups with no known accounts and no user rules, so the result follows from the records alone.
// Tests about rules or accounts call buildGroups directly.
QList<Group> build(const QList<ArchivedEntry>& list)
{
    return buildGroups(list, {}, {});
}

// Gives the first entry the first status, the second entry the second, and so on. Entries beyond
// the last status get no key at all, which differs from Presence::unknown stored under a key;
// surplus statuses are ignored.
QHash<QString, Presence> presence(const QList<ArchivedEntry>& list, std::initializer_list<Presence> statuses)
{
    QHash<QString, Presence> map;
    auto status = statuses.begin();
    for (const ArchivedEntry& e : list) {
        // Stops before the end iterator is dereferenced; with an empty status list this leaves the
        // map empty.
        if (status == statuses.end())
            break;
        // Reads the status and then advances, keeping both sequences in step. Two entries with the
        // same id would leave the later status.
        map.insert(e.id(), *status++);
    }
    return map;
}

TEST(ArchivedOverviewGroups, NoEntriesNoGroups)
{
    // Empty input has to pass through grouping and figures without reaching for a first element,
    // and give zero totals.
    EXPECT_TRUE(build({}).isEmpty());
    const Figures figures = computeFigures({}, {});
    EXPECT_EQ(figures.freeable, Totals{});
    EXPECT_EQ(figures.removed, Totals{});
}

TEST(ArchivedOverviewGroups, YearsDescendWithUndatedLastAndKeysNameGroupAndYear)
{
    // Four messages of 100 bytes: "b" and "d" fall in 2021, "a" in 2019 and "c" in no year. The
    // expected order is 2021, 2019, 0, so the undated year comes last by plain descending order.
    const QList<Group> groups = build(entries({{.id = "a", .year = 2019}, {.id = "b", .year = 2021},
                                               {.id = "c", .year = 0}, {.id = "d", .year = 2021, .subject = "t"}}));
    // ASSERT ends the test on a mismatch, so first() and at() below are not reached on a list that
    // is too short. The same guard stands before other indexed reads.
    ASSERT_EQ(groups.size(), 1);
    const Group& g = groups.first();
    // The key holds the account name in lower case while the title keeps its spelling, so "Work"
    // gives "mail-account:work".
    EXPECT_EQ(g.key, S("mail-account:work"));
    EXPECT_EQ(g.title, S("Work"));
    EXPECT_EQ(g.count, 4);
    EXPECT_EQ(g.bytes, 400);
    ASSERT_EQ(g.years.size(), 3);
    // A year key is the group key, "#" and the year. Figures::yearHolds is looked up by this key,
    // and later tests spell it out by hand.
    EXPECT_EQ(g.years.at(0).key, S("mail-account:work#2021"));
    EXPECT_EQ(g.years.at(0).count, 2);
    EXPECT_EQ(g.years.at(1).year, 2019);
    EXPECT_EQ(g.years.at(2).key, S("mail-account:work#0"));
    // A folder id starts with the account prefix, not the group key, then adds mailbox and year.
    // Two accounts merged into one group therefore keep separate folder ids.
    EXPECT_EQ(g.years.at(2).folders.first().id(), S("imap://W#INBOX#0"));
}

TEST(ArchivedOverviewGroups, AYearIsTheLocalCalendarYearAroundNewYear)
{
    // Shanghai is eight hours ahead of UTC, so both instants below lie on 31 December 2023 in UTC
    // and just a local reading parts them. The object is named so that it lives until the test
    // ends; a temporary would be gone before the grouping.
    const Fixtures::ScopedTimeZone zone("Asia/Shanghai");
    // The first two entries carry the helper's date in 2020 until the assignments below replace
    // it; the third keeps no date.
    QList<ArchivedEntry> list = entries({{.id = "eve"}, {.id = "newyear"}, {.id = "undated", .year = 0}});
    // 23:59:59 and 00:30 local time on either side of New Year 2024.
    list[0].record.date = QDateTime(QDate(2023, 12, 31), QTime(15, 59, 59), Qt::UTC);
    list[1].record.date = QDateTime(QDate(2023, 12, 31), QTime(16, 30), Qt::UTC);
    const QList<Group> groups = build(list);
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups.first().years.size(), 3);
    EXPECT_EQ(groups.first().years.at(0).year, 2024);
    EXPECT_EQ(groups.first().years.at(0).folders.first().entries.first().record.id, S("newyear"));
    EXPECT_EQ(groups.first().years.at(1).year, 2023);
    EXPECT_EQ(groups.first().years.at(1).folders.first().entries.first().record.id, S("eve"));
    EXPECT_EQ(groups.first().years.at(2).year, 0);
    // Checks MessageYear::of by itself against the same three years that the groups showed, so a
    // difference between that rule and the grouping would come to light here.
    for (const ArchivedEntry& e : list)
        EXPECT_EQ(MessageYear::of(e.record.date),
                  e.record.id == S("undated")   ? 0
                      : e.record.id == S("eve") ? 2023
                                                : 2024);
}

TEST(ArchivedOverviewGroups, FolderRowsAndTheirOrders)
{
    // Record 1 has neither account name nor prefix and forms a group of 10 bytes, while the others
    // sum to 50 + 30 + 30 + 5 + 5 + 1 = 121. The undated record 7 shares the INBOX of the others
    // but belongs to another year, so it is not in the 2020 row checked below.
    const QList<Group> groups = build(entries({
        {.id = "1", .account = nullptr, .prefix = nullptr, .mailbox = "Archive", .bytes = 10},
        {.id = "2", .mailbox = "INBOX", .bytes = 50},
        {.id = "3", .mailbox = "Sent", .bytes = 30},
        {.id = "4", .mailbox = "Drafts", .bytes = 30},
        {.id = "5", .mailbox = "INBOX", .bytes = 5, .subject = "alpha", .day = 2},
        {.id = "6", .mailbox = "INBOX", .bytes = 5, .subject = "Beta", .day = 2},
        {.id = "7", .mailbox = "INBOX", .year = 0, .bytes = 1},
    }));
    ASSERT_EQ(groups.size(), 2);
    // Bytes decide the order of groups: the work account holds 126 bytes.
    EXPECT_EQ(groups.at(0).key, S("mail-account:work"));
    // With no account to name, the group's own key takes the place of the prefix in the folder id.
    const Group& unclassified = groups.at(1);
    EXPECT_EQ(unclassified.key, S("legacy-unclassified"));
    EXPECT_EQ(unclassified.years.first().folders.first().id(), S("legacy-unclassified#Archive#2020"));

    // The first year is 2020, since the undated message of this group sorts behind it.
    const YearGroup& year = groups.at(0).years.first();
    QStringList order;
    for (const FolderRow& f : year.folders)
        order << f.mailbox;
    // INBOX 60 bytes; Drafts and Sent tie at 30 and go by display name in
    // scalar order (已发送 U+5DF2 before 草稿 U+8349).
    EXPECT_EQ(order, (QStringList{S("INBOX"), S("Sent"), S("Drafts")}));
    EXPECT_EQ(year.accountPrefix, S("imap://W"));
    // Records 5 and 6 are dated 2 June and record 2 is dated 1 June, so the date puts "s" last and
    // the subject decides between the other two.
    QStringList inbox;
    for (const ArchivedEntry& e : year.folders.first().entries)
        inbox << e.record.subject;
    // Newest first; equal dates by subject in scalar order ('B' before 'a').
    EXPECT_EQ(inbox, (QStringList{S("Beta"), S("alpha"), S("s")}));
}

TEST(ArchivedOverviewGroups, GroupsGoByBytesNotCount)
{
    QList<ArchivedEntry> list;
    // Integer division gives 3,333,333, and three of those fall just short of ten million; adding
    // 1 makes 3 × 3,333,334 = 10,000,002. The hundred small messages make 5,000,000, so an order
    // by count would put the wrong group first.
    for (int i = 0; i < 3; ++i)
        list.append(entry({.id = "big", .account = "Big", .prefix = "imap://B", .bytes = 10'000'000 / 3 + 1}));
    for (int i = 0; i < 100; ++i)
        list.append(entry({.id = "small", .account = "Small", .prefix = "imap://S", .bytes = 50'000}));
    const QList<Group> groups = build(list);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0).title, S("Big"));
}

TEST(ArchivedOverviewGroups, TitleIsThatOfTheFirstEntry)
{
    // The names differ in case alone and fold into one key, "mail-account:work". The title is not
    // folded, so it shows whose spelling was kept.
    const QList<Group> groups = build(entries({{.id = "1", .account = "Work"}, {.id = "2", .account = "WORK"}}));
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().title, S("Work"));
}

TEST(ArchivedOverviewGroups, MergedGroupKeepsEachFoldersOwnPrefix)
{
    // A rule maps a group key to the name of a user group. Both accounts map to the same name,
    // which merges them under a key that starts with "usergroup:".
    const QHash<QString, QString> rules{{S("mail-account:a"), S("家")}, {S("mail-account:b"), S("家")}};
    const QList<Group> groups = buildGroups(
        entries({{.id = "1", .account = "A", .prefix = "imap://A", .bytes = 10},
                 {.id = "2", .account = "B", .prefix = "imap://B", .bytes = 20}}),
        {}, rules);
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.first().key, S("usergroup:家"));
    // Both messages lie in an INBOX of 2020, yet two rows are expected, because the account prefix
    // is part of what separates folders.
    const YearGroup& year = groups.first().years.first();
    ASSERT_EQ(year.folders.size(), 2);
    // The year takes the prefix of the heavier folder, 20 bytes against 10, and not that of the
    // entry listed first.
    EXPECT_EQ(year.accountPrefix, S("imap://B"));
}

// The address rules hold for every record, as in the library's filter: two
// messages of one account's inbox go to the group of their own sender,
// whichever comes first.
TEST(ArchivedOverviewGroups, AddressRulesApplyToRecordsOfANamedAccount)
{
    const QHash<QString, QString> rules{{S("email:boss@x.com"), S("老板")}};
    // The rule holds the bare address while the sender has a display name and angle brackets, so
    // the address has to be taken out of the sender before it can match.
    const E boss{.id = "boss", .sender = "Boss <boss@x.com>"};
    const E other{.id = "other", .sender = "Other <other@y.com>"};
    const QList<QList<ArchivedEntry>> orders{entries({boss, other}), entries({other, boss})};
    for (const QList<ArchivedEntry>& order : orders) {
        SCOPED_TRACE(order.first().record.id.toStdString());
        QHash<QString, QString> groupOf;
        // Flattens groups, years, folders and entries into a map from record id to group key, so
        // the check does not depend on the order of the groups.
        for (const Group& group : buildGroups(order, {}, rules))
            for (const YearGroup& year : group.years)
                for (const FolderRow& folder : year.folders)
                    for (const ArchivedEntry& e : folder.entries)
                        groupOf.insert(e.record.id, group.key);
        EXPECT_EQ(groupOf.value(S("boss")), S("usergroup:老板"));
        EXPECT_EQ(groupOf.value(S("other")), S("mail-account:work"));
    }
}

TEST(ArchivedOverviewGroups, YearMapKeepsTheFirstCountOfAYear)
{
    // The year 2020 occurs twice, with 4 and then 9. The first count stays; a plain insert into a
    // hash would leave 9, and a sum would give 13.
    const auto map = yearMap({stats("imap://W", {{2020, 4}, {2020, 9}})}, S("imap://W"));
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value(2020), 4);
    // For an account without statistics the result converts to false, so callers have to test it
    // before reading a year.
    EXPECT_FALSE(yearMap({}, S("imap://W")));
}

// The status of one folder of the work account in 2020, by its originals
// and by what the scan counted of the account and year.
TEST(ArchivedOverviewStatus, FolderStatusTable)
{
    // All five share account, mailbox and year, so they form a single folder row and first()
    // reaches the whole of it.
    const QList<ArchivedEntry> five = entries({{.id = "1"}, {.id = "2"}, {.id = "3"}, {.id = "4"}, {.id = "5"}});
    const FolderRow folder = build(five).first().years.first().folders.first();
    // The 40 need not match the five archived messages: the cases below turn on whether the year
    // was counted, not on the size of the count.
    const auto scanned = stats("imap://W", {{2020, 40}});
    struct Case {
        const char* name;
        // Matched to the five entries by position. A shorter list leaves the remaining entries
        // without a presence result.
        QList<Presence> presences;
        QList<AccountYearStatGroup> scannedStats;
        QList<AccountYearStatGroup> unbacked;
        qint64 undownloaded;
        RowStatus expected;
    };
    using P = Presence;
    // Read together, the cases give the order of the rules. With no original present, one missing
    // original is enough for completed, even beside four unknown ones or unarchived mail; with
    // nothing known the row is pendingReview. Once an original is present, server-only mail
    // outranks unarchived mail, and a year absent from the account's statistics is pendingReview.
    // Cleanable needs a counted year with neither kind of mail left.
    const Case cases[] = {
        {"present and all archived", {P::present, P::present, P::present, P::missing, P::missing}, {scanned}, {},
         0, RowStatus::cleanable},
        {"an unbacked year entry of 0", {P::present}, {scanned}, {stats("imap://W", {{2020, 0}})}, 0,
         RowStatus::cleanable},
        {"all gone, though mail is unarchived", {P::missing, P::missing, P::missing, P::missing, P::missing},
         {scanned}, {stats("imap://W", {{2020, 3}})}, 0, RowStatus::completed},
        {"all gone but one unknown", {P::missing, P::unknown, P::unknown, P::unknown, P::unknown}, {}, {}, 0,
         RowStatus::completed},
        {"nothing known", {}, {scanned}, {}, 0, RowStatus::pendingReview},
        {"unarchived local mail", {P::present}, {scanned}, {stats("imap://W", {{2020, 3}})}, 0,
         RowStatus::incomplete},
        {"unarchived and server-only mail", {P::present}, {scanned}, {stats("imap://W", {{2020, 3}})}, 2,
         RowStatus::serverUnbacked},
        {"server-only mail alone", {P::present}, {scanned}, {}, 1, RowStatus::serverUnbacked},
        {"an account the scan never counted", {P::present}, {}, {}, 0, RowStatus::pendingReview},
        {"a year the scan never counted", {P::present}, {stats("imap://W", {{2019, 5}})}, {}, 0,
         RowStatus::pendingReview},
        {"another account's statistics", {P::present}, {stats("imap://X", {{2020, 5}})}, {}, 0,
         RowStatus::pendingReview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusInputs inputs;
        // The empty status list gives an empty map, so the entries a case names are the ones that
        // get a key.
        inputs.presenceByEntryID = presence(five, {});
        // The index also reads the five entries, so a case may hold at most five presences.
        for (qsizetype i = 0; i < c.presences.size(); ++i)
            inputs.presenceByEntryID.insert(five.at(i).id(), c.presences.at(i));
        inputs.mailAccountYearStats = c.scannedStats;
        inputs.unbackedAccountYearStats = c.unbacked;
        // Writing through operator[] creates the account and the year, so a case with zero must
        // skip it to keep the map without an entry.
        if (c.undownloaded)
            inputs.undownloadedYearCountsByAccount[S("imap://W")][2020] = c.undownloaded;
        const PresenceCounts counts = presenceCounts(folder, inputs.presenceByEntryID);
        EXPECT_EQ(folderStatus(folder, counts, inputs), c.expected);
    }
}

TEST(ArchivedOverviewStatus, RecordsWithoutAnAccountAreJudgedAsUnclassified)
{
    EXPECT_EQ(statisticsPrefix(S("mail-account:work")), S("legacy-unclassified"));
    EXPECT_EQ(statisticsPrefix(S("usergroup:家")), S("legacy-unclassified"));
    EXPECT_EQ(statisticsPrefix(S("")), S("legacy-unclassified"));
    EXPECT_EQ(statisticsPrefix(S("imap://W")), S("imap://W"));

    // This record has an account name but no prefix, so the folder shows the group key as its
    // prefix. Its statistics must still be looked up under the unclassified name.
    const QList<ArchivedEntry> list = entries({{.id = "1", .prefix = nullptr}});
    const FolderRow folder = build(list).first().years.first().folders.first();
    EXPECT_EQ(folder.accountPrefix, S("mail-account:work"));
    StatusInputs inputs;
    inputs.presenceByEntryID = presence(list, {Presence::present});
    const PresenceCounts counts = presenceCounts(folder, inputs.presenceByEntryID);
    // Statistics under the group key never exist: not judged, not cleanable.
    inputs.mailAccountYearStats = {stats("mail-account:work", {{2020, 1}})};
    EXPECT_EQ(folderStatus(folder, counts, inputs), RowStatus::pendingReview);
    // The presence stays as set above and just the statistics change, so the step from
    // pendingReview to cleanable comes from the prefix they are filed under.
    inputs.mailAccountYearStats = {stats("legacy-unclassified", {{2020, 1}})};
    EXPECT_EQ(folderStatus(folder, counts, inputs), RowStatus::cleanable);
    // One unbacked message under the unclassified name is enough to turn the same folder from
    // cleanable to incomplete.
    inputs.unbackedAccountYearStats = {stats("legacy-unclassified", {{2020, 1}})};
    EXPECT_EQ(folderStatus(folder, counts, inputs), RowStatus::incomplete);
}

// Bundles the entries and inputs of a scene with what is computed from them. Groups are kept
// because checks need a YearGroup to look up its statuses, holds and keys in the figures.
struct YearScene {
    QList<ArchivedEntry> list;
    StatusInputs inputs;
    QList<Group> groups;
    Figures figures;

    // Call this after the list and the inputs are complete; later changes to either do not reach
    // groups or figures. Groups are built first because computeFigures walks them.
    void compute()
    {
        groups = build(list);
        figures = computeFigures(groups, inputs);
    }
};

TEST(ArchivedOverviewStatus, AYearWithAnIncompleteFolderIsNotCleanable)
{
    YearScene s;
    // INBOX of the work account and Sent of a second account merged into one year.
    s.list = entries({{.id = "1", .mailbox = "INBOX"}, {.id = "2", .mailbox = "Sent", .bytes = 50}});
    // Just the prefix changes; the account name stays "Work", so both messages remain in one group
    // and one year. It is set before the presence map is made, so the map's keys come from the
    // final records.
    s.list[1].record.accountIdentifier = S("imap://X");
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present});
    // Both accounts have 2020 counted, so neither folder is pending. The 3 unbacked messages
    // belong to the second account and touch its folder alone.
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2020, 1}}), stats("imap://X", {{2020, 4}})};
    s.inputs.unbackedAccountYearStats = {stats("imap://X", {{2020, 3}})};
    s.compute();
    const YearGroup& year = s.groups.first().years.first();
    EXPECT_EQ(s.figures.folderStatus.value(S("imap://W#INBOX#2020")), RowStatus::cleanable);
    EXPECT_EQ(s.figures.folderStatus.value(S("imap://X#Sent#2020")), RowStatus::incomplete);
    // The flags mean, in order, that the figures are ready, that a check is running and that there
    // is no presence result. This combination lets the stored status through.
    const Gates ready{true, false, false};
    EXPECT_EQ(shownYearStatus(year, s.figures.folderStatus, ready), RowStatus::incomplete);
    EXPECT_FALSE(yearIsCleanable(year, s.figures.folderStatus));
    // Mail is offered by whole years, so the 100 bytes of the cleanable INBOX do not count as
    // freeable while Sent holds the year back.
    EXPECT_EQ(s.figures.groupFreeable.value(s.groups.first().key), Totals{});
    EXPECT_TRUE(s.figures.cleanableYears.value(s.groups.first().key).isEmpty());
}

// Every year that is not cleanable says what holds it, with the number of
// messages behind each reason, and what to do: mail held only on the server
// keeps a year back even when every message on this machine is archived,
// since deleting the year in the mail client takes those messages too.
TEST(ArchivedOverviewStatus, AHeldYearNamesItsReasonsWithTheirCounts)
{
    struct Case {
        const char* name;
        QList<Presence> presences;
        // Pairs of year and count handed to stats() as the account's unbacked statistics; an empty
        // list leaves those statistics out.
        QList<std::pair<int, int>> unarchived;
        qint64 serverOnly; // never downloaded in full: only on the server or in part
        bool scanned;
        YearHold hold;
        const char* reason;
        const char* wayOutHas;
        // Already included in serverOnly, not added to it: with 5 and 3 the expected hold has 2
        // messages on the server and 3 in part.
        qint64 partial = 0;
        int year = 2020;
        // A control character that the texts do not contain, so cases with nothing to forbid pass
        // the negative check. An empty string would not do, because every string contains it.
        const char* wayOutHasNot = "\x01";
    };
    // A year may have several reasons, listed in a fixed order and joined by a full-width
    // semicolon. The counts for undated and unscanned mail cover originals still present: with one
    // present and one missing the expected count is 1, not 2. Undated outranks unscanned, since a
    // new scan would not let a date filter reach such mail, and so its way out must not advise
    // one.
    const Case cases[] = {
        {"a single message only on the server",
         {Presence::present, Presence::present},
         {},
         1,
         true,
         {.serverOnly = 1},
         "1 封只在服务器上，Mail 还没有下载",
         "先让 Mail 把它们下载到这台电脑，再重新扫描、归档，这一年就可以清理了。"},
        {"messages downloaded in part: their own reason and way out",
         {Presence::present, Presence::present},
         {},
         59,
         true,
         {.partial = 59},
         "59 封只下载了一部分，附件还在服务器上",
         "在 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，Mail "
         "就会把它们完整下载到这台电脑；再重新扫描、归档，这一年就可以清理了。",
         59,
         2020,
         "先让 Mail 把它们下载"},
        {"a single message downloaded in part",
         {Presence::present, Presence::present},
         {},
         1,
         true,
         {.partial = 1},
         "1 封只下载了一部分，附件还在服务器上",
         "在 Mail 里打开这些邮件",
         1},
        {"some only on the server, some in part, one not archived: each its way out",
         {Presence::present, Presence::present},
         {{2020, 1}},
         5,
         true,
         {.serverOnly = 2, .partial = 3, .unarchived = 1},
         "2 封只在服务器上，Mail 还没有下载；3 封只下载了一部分，附件还在服务器上；1 封还没有归档",
         "先让 Mail 把只在服务器上的邮件下载到这台电脑，并在 Mail "
         "里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载，再重新扫描、归档，这一年就可以"
         "清理了。",
         3},
        {"one message only on the server beside one downloaded in part: both ways out",
         {Presence::present, Presence::present},
         {},
         2,
         true,
         {.serverOnly = 1, .partial = 1},
         "1 封只在服务器上，Mail 还没有下载；1 封只下载了一部分，附件还在服务器上",
         "先让 Mail 把只在服务器上的邮件下载到这台电脑，并在 Mail "
         "里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载，再重新扫描、归档，这一年就可以"
         "清理了。",
         1},
        {"a single message not archived",
         {Presence::present, Presence::present},
         {{2020, 1}},
         0,
         true,
         {.unarchived = 1},
         "1 封还没有归档",
         "归档这些邮件后，这一年就可以清理了。"},
        {"undated mail, whether or not the scan counted its year: no smart mailbox reaches it",
         {Presence::present, Presence::present},
         {},
         0,
         false,
         {.undated = 2},
         "2 封没有日期，按日期筛选的智能邮箱选不到它们",
         "按日期筛选的智能邮箱选不到没有日期的邮件，这一年不能用智能邮箱清理；删除其他年份时，它们会留在 Mail 里。",
         0,
         0,
         "重新扫描"},
        {"a single undated message the scan counted",
         {Presence::present, Presence::missing},
         {},
         0,
         true,
         {.undated = 1},
         "1 封没有日期，按日期筛选的智能邮箱选不到它们",
         "选不到没有日期的邮件",
         0,
         0,
         "重新"},
        {"every local message archived, some only on the server",
         {Presence::present, Presence::present},
         {},
         150,
         true,
         {.serverOnly = 150},
         "150 封只在服务器上，Mail 还没有下载",
         "下载到这台电脑，再重新扫描、归档"},
        {"some not archived",
         {Presence::present, Presence::present},
         {{2020, 12}},
         0,
         true,
         {.unarchived = 12},
         "12 封还没有归档",
         "归档这些邮件后"},
        {"both, with a large count",
         {Presence::present, Presence::present},
         {{2020, 1234}},
         2,
         true,
         {.serverOnly = 2, .unarchived = 1234},
         "2 封只在服务器上，Mail 还没有下载；1,234 封还没有归档",
         "下载到这台电脑"},
        {"a single message in a year the scan did not count",
         {Presence::present, Presence::missing},
         {},
         0,
         false,
         {.unscanned = 1},
         "1 封所在的账号或年份还没有扫描过",
         "重新扫描后再来查看这一年。"},
        {"a year the scan did not count",
         {Presence::present, Presence::present},
         {},
         0,
         false,
         {.unscanned = 2},
         "2 封所在的账号或年份还没有扫描过",
         "重新扫描"},
        {"nothing matched with the mail client",
         {Presence::unknown, Presence::unknown},
         {},
         0,
         true,
         {.unconfirmed = 2},
         "2 封还没能和 Mail 里的原件对上",
         "重新检查"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YearScene s;
        // Two mailboxes make two folder rows in the same account and year. The counts of that
        // account and year apply to both rows, yet the hold must take them once: 150 messages on
        // the server stay 150 and do not become 300.
        s.list = entries(
            {{.id = "1", .mailbox = "INBOX", .year = c.year}, {.id = "2", .mailbox = "Sent", .year = c.year}});
        // The iterator has no end check, so a case must list one presence for each of the two
        // entries.
        auto presences = c.presences.cbegin();
        for (const ArchivedEntry& e : s.list)
            s.inputs.presenceByEntryID.insert(e.id(), *presences++);
        if (c.scanned) {
            // The statistics leave undated mail out; the years the scan listed hold it.
            s.inputs.mailAccountYearStats = {stats("imap://W", {{c.year, 2}})};
            s.inputs.scannedAccountYears[S("imap://W")] = {c.year};
        }
        // Wrapped in one account's statistics only when there is something to report; otherwise
        // the list stays empty, as for an account with nothing left to archive.
        if (!c.unarchived.isEmpty())
            s.inputs.unbackedAccountYearStats = {stats("imap://W", c.unarchived)};
        if (c.serverOnly)
            s.inputs.undownloadedYearCountsByAccount[S("imap://W")][c.year] = c.serverOnly;
        // Stored beside the undownloaded total and not subtracted from it; splitting the two is
        // left to the code under test.
        if (c.partial)
            s.inputs.partialYearCountsByAccount[S("imap://W")][c.year] = c.partial;
        s.compute();
        const YearGroup& year = s.groups.first().years.first();
        EXPECT_FALSE(yearIsCleanable(year, s.figures.folderStatus, s.figures.unjudgedFolders));
        // value() returns a default YearHold for an unknown key, so a year that was not held at
        // all fails here against the expected counts.
        EXPECT_EQ(s.figures.yearHolds.value(year.key), c.hold);
        EXPECT_EQ(holdReason(s.figures.yearHolds.value(year.key)), S(c.reason));
        // The reason above is compared in full and the way out by fragments, so a case can also
        // forbid advice that belongs to another reason.
        const QString wayOut = holdWayOut(s.figures.yearHolds.value(year.key));
        EXPECT_TRUE(wayOut.contains(S(c.wayOutHas))) << wayOut.toStdString();
        EXPECT_FALSE(wayOut.contains(S(c.wayOutHasNot))) << wayOut.toStdString();
        // An undated year has a status of its own, whatever its folders say, and it is kept out of
        // the cleanable years and the freeable total.
        if (c.year == MessageYear::none) {
            EXPECT_EQ(shownYearStatus(year, s.figures.folderStatus, {true, false, false}), RowStatus::undated);
            EXPECT_EQ(title(RowStatus::undated), S("无日期"));
            EXPECT_TRUE(s.figures.cleanableYears.value(s.groups.first().key).isEmpty());
            EXPECT_EQ(s.figures.freeable, Totals {});
        }
    }

    // A cleanable year and a year with no original left are held by nothing.
    YearScene s;
    // In 2019 the archived original is missing, so that year is completed although 3 of its
    // messages are unarchived; 2020 is cleanable. Neither may appear among the holds.
    s.list = entries({{.id = "1", .year = 2019}, {.id = "2", .year = 2020}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::missing, Presence::present});
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2019, 3}, {2020, 1}})};
    s.inputs.unbackedAccountYearStats = {stats("imap://W", {{2019, 3}})};
    s.compute();
    EXPECT_TRUE(s.figures.yearHolds.isEmpty());
    EXPECT_TRUE(holdReason({}).isEmpty());
}

// A year the scan listed mail of was scanned, though its only mail lies in
// junk (which the statistics leave out): it is judged like any other year,
// cleanable once its mail is archived and confirmed. A year the scan listed
// nothing of is still unscanned.
TEST(ArchivedOverviewStatus, AYearOfJunkMailOnlyIsAScannedYear)
{
    YearScene s;
    s.list = entries({{.id = "1", .mailbox = "Junk", .year = 2018},
                      {.id = "2", .mailbox = "Junk", .year = 2017},
                      {.id = "3", .mailbox = "INBOX", .year = 2020}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present, Presence::present});
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2020, 1}})};
    // The year 2018 is listed here but not in the statistics, and 2017 is in neither. The pair
    // shows that either source is enough to count a year as scanned.
    s.inputs.scannedAccountYears[S("imap://W")] = {2018, 2020};
    s.compute();
    const Group& group = s.groups.first();
    EXPECT_EQ(s.figures.folderStatus.value(S("imap://W#Junk#2018")), RowStatus::cleanable);
    EXPECT_FALSE(s.figures.yearHolds.contains(group.key + S("#2018")));
    // The years come in ascending order, the reverse of the order in which a group lists them.
    EXPECT_EQ(s.figures.cleanableYears.value(group.key), (QList<int> {2018, 2020}));
    EXPECT_EQ(s.figures.yearHolds.value(group.key + S("#2017")), YearHold {.unscanned = 1});
    // Messages 1 and 3 at 100 bytes each; the one of 2017 is held back and left out.
    EXPECT_EQ(s.figures.freeable, (Totals {2, 200}));
}

// A copy that is gone holds its year back, counted per original.
TEST(ArchivedOverviewStatus, OriginalsWithoutACopyHoldTheirYear)
{
    YearScene s;
    s.list = entries({{.id = "1"}, {.id = "2"}, {.id = "3"}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present, Presence::present});
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2020, 3}})};
    // The figures are computed by hand here because compute() passes no check for copies. The
    // function given as the last argument says which entries still have their copy: just "1", so
    // two of the three originals have none.
    s.groups = build(s.list);
    s.figures = computeFigures(s.groups, s.inputs, nullptr,
                               [](const ArchivedEntry& entry) { return entry.record.id == S("1"); });
    const YearGroup& year = s.groups.first().years.first();
    EXPECT_EQ(s.figures.yearHolds.value(year.key), YearHold {.copiesGone = 2});
    EXPECT_EQ(holdReason(s.figures.yearHolds.value(year.key)), S("2 封的归档副本现在找不到"));
}

// The headline names what holds the years back, summed over them, and the
// way out, instead of blaming mail that is not archived.
TEST(ArchivedOverviewTexts, TheHeadlineNamesWhatHoldsTheYearsBack)
{
    const Gates checked {true, false, false};
    Figures figures;
    // The counts are present, missing and unknown, in that order. With 2597 present and none
    // freeable, the headline has to explain why nothing can be deleted.
    figures.presence = {2597, 0, 0};
    figures.yearHolds.insert(S("g#2002"), YearHold {.serverOnly = 150});
    figures.yearHolds.insert(S("g#2003"), YearHold {.serverOnly = 10});
    // Figures are filled directly, with no groups behind them: the note sums the holds, 150 + 10 =
    // 160, and takes the number of years from their keys.
    Headline line = headline(figures, checked, false);
    EXPECT_TRUE(line.note.contains(S("160 封只在服务器上，Mail 还没有下载"))) << line.note.toStdString();
    EXPECT_TRUE(line.note.contains(S("下载到这台电脑，再重新扫描、归档"))) << line.note.toStdString();
    EXPECT_FALSE(line.note.contains(S("没归档或待确认"))) << line.note.toStdString();

    // Beside a year that can be cleaned, the years held back are named too.
    figures.freeable = {5, 4096};
    // With 5 messages free the note opens with what is backed up and then adds the two held years,
    // instead of replacing one statement by the other.
    line = headline(figures, checked, false);
    EXPECT_TRUE(line.note.contains(S("都已备份好"))) << line.note.toStdString();
    EXPECT_TRUE(line.note.contains(S("另有 2 个年份还不能清理：160 封只在服务器上"))) << line.note.toStdString();
}

// Several held years: every reason with its count, each with its own way
// out, worded for several years (never "this year").
TEST(ArchivedOverviewTexts, TheHeadlineGivesEachReasonItsWayOutForSeveralYears)
{
    const Gates checked {true, false, false};
    struct Case {
        const char* name;
        QList<YearHold> holds;
        const char* reason;
        const char* wayOut;
    };
    // Counts are summed by reason over the years, such as 150 + 1 = 151, and the reasons keep
    // their fixed order whichever year they come from. When mail must be downloaded, its advice
    // already ends in archiving, so unarchived mail adds no sentence of its own. The promise that
    // the years can then be cleaned is left out once undated mail is among them, because no step
    // makes that part cleanable.
    const Case cases[] = {
        {"one reason over several years",
         {YearHold {.serverOnly = 150}, YearHold {.serverOnly = 1}},
         "151 封只在服务器上，Mail 还没有下载",
         "先让 Mail 把它们下载到这台电脑，再重新扫描、归档，这些年份就可以清理了。"},
        {"every reason",
         {YearHold {.serverOnly = 3, .unarchived = 4}, YearHold {.partial = 59, .copiesGone = 1},
          YearHold {.unscanned = 2, .unconfirmed = 5}, YearHold {.undated = 3}},
         "3 封只在服务器上，Mail 还没有下载；59 封只下载了一部分，附件还在服务器上；4 封还没有归档；1 "
         "封的归档副本现在找不到；2 封所在的账号或年份还没有扫描过；5 封还没能和 Mail 里的原件对上；3 "
         "封没有日期，按日期筛选的智能邮箱选不到它们",
         "先让 Mail 把只在服务器上的邮件下载到这台电脑，并在 Mail "
         "里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载，再重新扫描、归档。"
         "接上存放这些归档的磁盘，或重新归档找不到副本的邮件。"
         "重新扫描后再来查看这些年份。"
         "点「重新检查」再对照一次 Mail。"
         "按日期筛选的智能邮箱选不到没有日期的邮件，它们不能用智能邮箱清理，删除其他年份时会留在 Mail 里。"},
        {"mail to download and copies gone",
         {YearHold {.partial = 2}, YearHold {.copiesGone = 1}},
         "2 封只下载了一部分，附件还在服务器上；1 封的归档副本现在找不到",
         "先在 Mail 里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载，再重新扫描、归档。"
         "接上存放这些归档的磁盘，或重新归档找不到副本的邮件。都做完后，这些年份就可以清理了。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Figures figures;
        figures.presence = {2597, 0, 0};
        int year = 2000;
        // Counting the year up gives every hold its own key; a repeated key would replace an
        // earlier hold and lower both the sums and the number of years.
        for (const YearHold& hold : c.holds)
            figures.yearHolds.insert(S("g#") + QString::number(year++), hold);
        Headline line = headline(figures, checked, false);
        // The whole note is compared, so a wrong joint between opening, reason and way out fails
        // as well as a wrong part.
        EXPECT_EQ(line.note,
                  S("Mail 里还有这些邮件的原件，但暂时没有可以安全删除的：") + S(c.reason) + S("。") + S(c.wayOut));
        figures.freeable = {5, 4096};
        line = headline(figures, checked, false);
        EXPECT_EQ(line.note,
                  S("这些邮件都已备份好，从 Mail 里删掉也不会丢。另有 %1 个年份还不能清理：").arg(c.holds.size())
                      + S(c.reason) + S("。") + S(c.wayOut));
        EXPECT_FALSE(line.note.contains(S("这一年"))) << line.note.toStdString();
    }
}

TEST(ArchivedOverviewStatus, CompletedAndPendingMakeAPendingYearThatIsNotCleanable)
{
    // One folder is completed because its original is missing, the other has an unknown original.
    // The open question decides the year, while the 100 bytes of the first folder still count as
    // removed.
    YearScene s;
    s.list = entries({{.id = "1", .mailbox = "INBOX"}, {.id = "2", .mailbox = "Sent"}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::missing, Presence::unknown});
    s.compute();
    const YearGroup& year = s.groups.first().years.first();
    EXPECT_EQ(shownYearStatus(year, s.figures.folderStatus, {true, false, false}), RowStatus::pendingReview);
    EXPECT_FALSE(yearIsCleanable(year, s.figures.folderStatus));
    EXPECT_EQ(s.figures.removed, (Totals{1, 100}));
}

TEST(ArchivedOverviewStatus, FreeableCountsEachMessageOnceAndYearZeroIsNeverOffered)
{
    // The same message "m" is archived under two roots, so adding up entries would give 2 messages
    // and 200 bytes. Its original can be freed once, hence 1 and 100; the 7 undated bytes are not
    // added.
    YearScene s;
    s.list = entries({{.id = "m", .root = "/a"}, {.id = "m", .root = "/b"}, {.id = "u", .year = 0, .bytes = 7}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present, Presence::present});
    // Year 0 is counted in the statistics on purpose: even a counted undated year must not be
    // offered.
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2020, 2}, {0, 1}})};
    s.compute();
    // The undated message is held back, not freed: no smart mailbox that
    // selects by date reaches it.
    EXPECT_EQ(s.figures.freeable, (Totals {1, 100}));
    EXPECT_EQ(s.figures.cleanableYears.value(S("mail-account:work")), QList<int>{2020});
    EXPECT_EQ(s.figures.yearHolds.value(S("mail-account:work#0")), YearHold {.undated = 1});
}

TEST(ArchivedOverviewStatus, ShownStatusFollowsTheGates)
{
    struct Case {
        const char* name;
        std::optional<RowStatus> stored;
        Gates gates;
        RowStatus expected;
    };
    // The order of the gates is what matters. Figures that are not ready or a running check give
    // checking, even beside a failed result; next comes unavailable, and then the stored status.
    // Without a stored status the answer is checking, so a row does not show a verdict that was
    // not reached.
    const Case cases[] = {
        {"figures not ready", RowStatus::cleanable, {false, false, false}, RowStatus::checking},
        {"a check runs", RowStatus::cleanable, {true, true, false}, RowStatus::checking},
        {"no presence result", RowStatus::cleanable, {true, false, true}, RowStatus::unavailable},
        {"not ready beats unavailable", RowStatus::cleanable, {false, false, true}, RowStatus::checking},
        {"the stored status", RowStatus::incomplete, {true, false, false}, RowStatus::incomplete},
        {"no stored status", std::nullopt, {true, false, false}, RowStatus::checking},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownStatus(c.stored, c.gates), c.expected);
    }
}

TEST(ArchivedOverviewStatus, DetailListsUpToTwentyPresentOriginals)
{
    // The two sides of the limit. At 21 the list is expected empty, not cut to the first 20, so a
    // partial list cannot pass for the whole.
    for (int count : {20, 21}) {
        SCOPED_TRACE(count);
        QList<ArchivedEntry> list;
        QHash<QString, Presence> map;
        for (int i = 0; i < count; ++i) {
            // The remainder keeps the day between 1 and 28, inside June, however far the count is
            // raised.
            list.append(entry({.id = "x", .root = "/r", .day = 1 + i % 28}));
            // The number is set on the record because E takes a char pointer and the literal "x"
            // is the same for all. It has to happen before id() is read for the map.
            list.last().record.id = QString::number(i);
            map.insert(list.last().id(), Presence::present);
        }
        // With 20 present originals the folder holds 21 entries and must still list 20, so the
        // limit counts present originals and a missing one is neither listed nor counted.
        list.append(entry({.id = "gone"}));
        map.insert(list.last().id(), Presence::missing);
        const FolderRow folder = build(list).first().years.first().folders.first();
        EXPECT_EQ(detailEntries(folder, map).size(), count == 20 ? 20 : 0);
    }
}

// The headline never says the mail is safely backed up with nothing to free
// when the check could not confirm a single original.
TEST(ArchivedOverviewTexts, TheHeadlineSaysWhatTheCheckCouldConfirm)
{
    struct Case {
        const char* name;
        PresenceCounts counts;
        qint64 freeable;
        Gates gates;
        bool failed;
        const char* figure; // null: the size freed
        const char* noteHas;
        bool confirmed;
    };
    // The cases without a presence result set the third flag instead; the failed flag then tells
    // an index that could not be read from a check that was not run.
    const Gates checked{true, false, false};
    // The figure is a size when at least one original was found or found gone, even if that size
    // is zero. When nothing could be confirmed it is words, so that "0 bytes" is not taken for a
    // result.
    const Case cases[] = {
        {"the index could not be read", {}, 0, {true, false, true}, true, "无法确认", "没能读取 Mail 的索引", false},
        {"never checked", {}, 0, {true, false, true}, false, "未检查", "重新检查", false},
        {"no original matched", {0, 0, 3}, 0, checked, false, "无法确认", "没能确认", false},
        {"originals confirmed, a year cleanable", {3, 0, 0}, 2048, checked, false, nullptr, "都已备份好", true},
        {"every original gone", {0, 3, 0}, 0, checked, false, nullptr, "找不到", true},
        {"originals there, no year cleanable", {3, 0, 0}, 0, checked, false, nullptr, "暂时没有可以安全删除", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Figures figures;
        figures.presence = c.counts;
        figures.freeable = {c.counts.present, c.freeable};
        const Headline line = headline(figures, c.gates, c.failed);
        // The expected size comes from the application's own formatter, so this test does not fix
        // how sizes are written.
        EXPECT_EQ(line.figure, c.figure ? S(c.figure) : CorvaneFormatters::byteCount(c.freeable));
        EXPECT_TRUE(line.note.contains(S(c.noteHas))) << line.note.toStdString();
        EXPECT_EQ(line.confirmed, c.confirmed);
        EXPECT_FALSE(!c.confirmed && line.note.contains(S("都已备份好")));
    }
}

// The held year keys are the years of each mailbox, which the page lists and
// cleans apart: the headline counts those, names the mailboxes when they are
// several, and says "this year" or "these years" by the same count.
TEST(ArchivedOverviewTexts, TheHeadlineCountsTheYearsHeldInEachMailbox)
{
    const Gates checked {true, false, false};
    const struct {
        const char* name;
        QStringList keys;
        const char* count;
        const char* wayOut;
    } cases[] = {
        {"one year in one mailbox", {S("a#2002")}, "另有 1 个年份还不能清理", "这一年就可以清理了"},
        {"two years in one mailbox", {S("a#2001"), S("a#2002")}, "另有 2 个年份还不能清理", "这些年份就可以清理了"},
        {"one year in two mailboxes",
         {S("a#2002"), S("b#2002")},
         "另有 2 个邮箱的 2 个年份还不能清理",
         "这些年份就可以清理了"},
        {"two years in two mailboxes each",
         {S("a#2001"), S("b#2001"), S("a#2002"), S("b#2002")},
         "另有 2 个邮箱的 4 个年份还不能清理",
         "这些年份就可以清理了"},
        {"a year and the undated mail of another mailbox",
         {S("a#2002"), S("b#0")},
         "另有 2 个邮箱的 2 个年份还不能清理",
         "这些年份就可以清理了"},
        {"mailbox keys that hold \"#\"",
         {S("imap://W#x#2001"), S("imap://W#x#2002"), S("imap://W#y#2002")},
         "另有 2 个邮箱的 3 个年份还不能清理",
         "这些年份就可以清理了"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Figures figures;
        figures.presence = {2597, 0, 0};
        for (const QString& key : c.keys)
            figures.yearHolds.insert(key, YearHold {.partial = 1});
        // Without freeable mail the note does not count years, so just the closing words are
        // checked; the second headline has both.
        const Headline none = headline(figures, checked, false);
        EXPECT_TRUE(none.note.contains(S(c.wayOut))) << none.note.toStdString();
        figures.freeable = {5, 4096};
        const Headline some = headline(figures, checked, false);
        EXPECT_TRUE(some.note.contains(S(c.count))) << some.note.toStdString();
        EXPECT_TRUE(some.note.contains(S(c.wayOut))) << some.note.toStdString();
    }
}

// Off the Mac the store is a copy of a Mac's: the way out says to let the
// mail client there download the mail and to copy the store again, never
// that the mail comes down to this machine.
TEST(ArchivedOverviewTexts, TheWayOutOffTheMacGoesByWayOfTheMac)
{
    const struct {
        const char* name;
        YearHold hold;
        bool severalYears;
        const char* wayOut;
    } cases[] = {
        {"in part",
         {.partial = 3},
         false,
         "在 Mac 上的 Mail 里打开这些邮件，或在账号设置里选择下载全部附件，让 Mail "
         "把它们完整下载；再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档，这一年就可以清理了。"},
        {"only on the server",
         {.serverOnly = 2},
         true,
         "先在 Mac 上让 Mail 把它们下载下来，再把 Mac 上的 Mail 数据目录重新复制到这里，重新扫描、归档，"
         "这些年份就可以清理了。"},
        {"both",
         {.serverOnly = 2, .partial = 1},
         false,
         "先在 Mac 上让 Mail 把只在服务器上的邮件下载下来，并在 Mac 上的 Mail "
         "里打开只下载了一部分的邮件（或在账号设置里选择下载全部附件），让它们完整下载，再把 Mac 上的 Mail "
         "数据目录重新复制到这里，重新扫描、归档，这一年就可以清理了。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument false asks for the wording off the Mac; the middle one chooses between
        // "this year" and "these years".
        const QString wayOut = holdWayOut(c.hold, c.severalYears, false);
        EXPECT_EQ(wayOut, S(c.wayOut));
        EXPECT_FALSE(wayOut.contains(S("这台电脑"))) << wayOut.toStdString();
    }
    Figures figures;
    figures.presence = {10, 0, 0};
    figures.yearHolds.insert(S("a#2002"), YearHold {.partial = 3});
    // The third argument says that the check did not fail, the fourth that this is not a Mac. The
    // headline has to hand the latter on to the way out.
    const Headline line = headline(figures, {true, false, false}, false, false);
    EXPECT_TRUE(line.note.contains(S("再把 Mac 上的 Mail 数据目录重新复制到这里"))) << line.note.toStdString();
}

// The mail not on this machine in full is two groups, each with one name on
// every line: never downloaded is "只在服务器上", downloaded in part "只下载了一部分",
// and neither is counted under the other's name.
TEST(ArchivedOverviewTexts, MailNotDownloadedInFullIsNamedByItsTwoGroups)
{
    // The first count is the total of mail not here in full and the second the part of it that was
    // downloaded in part: 124 and 59 leave 65 on the server. With 59 and 59 nothing is left for
    // the server, so its text is dropped altogether.
    const struct {
        const char* name;
        qint64 undownloaded;
        qint64 partial;
        const char* chip;
        QStringList secondary;
    } cases[] = {
        {"none", 0, 0, "12,345 在 Mail · 4 待确认", {}},
        {"only on the server",
         2,
         0,
         "12,345 在 Mail · 4 待确认 · 2 只在服务器上·删会丢",
         {S("2 封只在服务器上,暂不能清理(在 Mail 里下载后才可备份)")}},
        {"all in part",
         59,
         59,
         "12,345 在 Mail · 4 待确认 · 59 只下载了一部分·删会丢",
         {S("59 封只下载了一部分,暂不能清理(在 Mail 里完整下载后才可备份)")}},
        {"both",
         124,
         59,
         "12,345 在 Mail · 4 待确认 · 65 只在服务器上·删会丢 · 59 只下载了一部分·删会丢",
         {S("65 封只在服务器上,暂不能清理(在 Mail 里下载后才可备份)"),
          S("59 封只下载了一部分,暂不能清理(在 Mail 里完整下载后才可备份)")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(presenceText({12345, 0, 4}, c.undownloaded, c.partial), S(c.chip));
        // All presence counts are zero, so the help has just the lines about mail not downloaded
        // in full.
        const QString help = presenceHelp({0, 0, 0}, c.undownloaded, c.partial);
        // The server line appears when the total exceeds the partial count, not whenever the total
        // is above zero.
        EXPECT_EQ(help.contains(S("只在服务器上的邮件")), c.undownloaded > c.partial) << help.toStdString();
        EXPECT_EQ(help.contains(S("只下载了一部分的邮件")), c.partial >= 1) << help.toStdString();
        Figures figures;
        figures.undownloaded = c.undownloaded;
        figures.partial = c.partial;
        EXPECT_EQ(undownloadedLines(figures), c.secondary);
        QStringList texts = undownloadedLines(figures);
        texts << presenceText({1, 0, 0}, c.undownloaded, c.partial);
        for (const QString& text : texts)
            EXPECT_FALSE(text.contains(S("云端未下载"))) << text.toStdString();
    }
}

// Off the Mac the store is a copy: the mail is downloaded in the mail client
// on the Mac, and a new copy brings it here.
TEST(ArchivedOverviewTexts, TheOtherLinesOffTheMacNameTheMailOnTheMac)
{
    // The total and its partial share, as in the test before: 124 - 59 = 65 messages are on the
    // server alone.
    Figures figures;
    figures.undownloaded = 124;
    figures.partial = 59;
    EXPECT_EQ(undownloadedLines(figures, false),
              (QStringList {S("65 封只在服务器上,暂不能清理(在 Mac 上的 Mail 里下载、再把 Mail "
                              "数据目录重新复制到这里后才可备份)"),
                            S("59 封只下载了一部分,暂不能清理(在 Mac 上的 Mail 里完整下载、再把 Mail "
                              "数据目录重新复制到这里后才可备份)")}));
    // Leaving the flag out must give the same lines as asking for the Mac.
    EXPECT_EQ(undownloadedLines(figures, true), undownloadedLines(figures));
    // A function rather than a stored text, because presenceHelp takes no flag for the machine:
    // each call must run while the right ScopedMailApplication is alive.
    const auto serverOnlyHelp = [] { return presenceHelp({0, 0, 0}, 2, 0); };
    {
        // The inner block ends this object's life before the one for the Mac is made, so the two
        // settings do not overlap.
        Fixtures::ScopedMailApplication elsewhere(false);
        EXPECT_TRUE(serverOnlyHelp().contains(S("但内容没下载到 Mac 上，App 无法备份它们。")));
        EXPECT_TRUE(serverOnlyHelp().contains(S("需要保留请先在 Mac 上的 Mail 里下载")));
        EXPECT_FALSE(serverOnlyHelp().contains(S("本机")));
    }
    Fixtures::ScopedMailApplication mac(true);
    EXPECT_TRUE(serverOnlyHelp().contains(S("但内容没下载到本机，App 无法备份它们。")));
}

TEST(ArchivedOverviewTexts, PresenceSummaryAndHelp)
{
    // Parts with a count of zero are left out, except the first: with nothing to report the text
    // still says 0 in the mail client.
    EXPECT_EQ(presenceText({3, 2, 0}, 0, 0), S("3 在 Mail · 2 已删"));
    EXPECT_EQ(presenceText({0, 0, 0}, 0, 0), S("0 在 Mail"));
    // Help has one line for each part with a count, so all zeros give an empty text; the next
    // check joins two lines with a line break.
    EXPECT_EQ(presenceHelp({0, 0, 0}, 0, 0), QString());
    EXPECT_EQ(presenceHelp({1, 1, 0}, 0, 0),
              S("已归档，但 Mail 里还找得到这些原件。\n已归档，并且 Mail 正常邮箱里已经找不到这些原件。"));
    EXPECT_EQ(sidebarSubtitle(0), S("归档后在此查看"));
    EXPECT_EQ(sidebarSubtitle(12345), S("12,345 封已备份"));
    EXPECT_EQ(title(RowStatus::serverUnbacked), S("只在服务器上"));
    EXPECT_EQ(tone(RowStatus::cleanable), S("green"));
}

// A row held by mail not on this machine in full names that mail as every
// other text does: "只在服务器上", or "只下载了一部分" when all of it was
// downloaded in part. No status has a name of its own for it.
TEST(ArchivedOverviewTexts, TheHeldChipNamesTheMailThatHoldsIt)
{
    struct Case {
        const char* name;
        RowStatus status;
        qint64 serverOnly;
        qint64 partial;
        const char* title;
    };
    // Here the two counts stand apart and the first is not a total: 0 and 2 means that all the
    // mail was downloaded in part. Any mail on the server alone brings back the general name, and
    // a status other than serverUnbacked ignores both counts.
    const Case cases[] = {
        {"only on the server", RowStatus::serverUnbacked, 3, 0, "只在服务器上"},
        {"downloaded in part", RowStatus::serverUnbacked, 0, 2, "只下载了一部分"},
        {"both", RowStatus::serverUnbacked, 1, 2, "只在服务器上"},
        {"another status beside such mail", RowStatus::incomplete, 0, 2, "待归档"},
        {"cleanable", RowStatus::cleanable, 0, 0, "可清理"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(title(c.status, c.serverOnly, c.partial), S(c.title));
    }
    // The statuses are listed by hand, so a new one has to be added here to be covered.
    for (const RowStatus status :
         {RowStatus::checking, RowStatus::unavailable, RowStatus::cleanable, RowStatus::incomplete,
          RowStatus::serverUnbacked, RowStatus::pendingReview, RowStatus::completed, RowStatus::undated})
        EXPECT_FALSE(title(status).contains(S("云端"))) << title(status).toStdString();
}

// 2018 and 2020 may be cleaned, 2019 still holds unarchived mail: the guide
// never gives one range that takes 2019 along.
TEST(ArchivedOverviewGuide, GapYearsGetAConditionPerRunAndTheGapIsNamed)
{
    YearScene s;
    s.list = entries({{.id = "a", .year = 2018}, {.id = "b", .year = 2019}, {.id = "c", .year = 2020}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present, Presence::present});
    // The scan counted all three years, so none is pending. The 2 unbacked messages of 2019 are
    // what holds it, and they open the gap.
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2018, 1}, {2019, 3}, {2020, 1}})};
    s.inputs.unbackedAccountYearStats = {stats("imap://W", {{2019, 2}})};
    s.compute();
    const QList<int> years = s.figures.cleanableYears.value(S("mail-account:work"));
    ASSERT_EQ(years, (QList<int>{2018, 2020}));

    // Consecutive years join into one run. As 2019 is absent, 2018 and 2020 give two runs of one
    // year, and a date condition is written for each.
    const QList<SmartMailboxGuide::Run> runs = SmartMailboxGuide::runs(years);
    ASSERT_EQ(runs, (QList<SmartMailboxGuide::Run>{{2018, 2018}, {2020, 2020}}));
    EXPECT_EQ(SmartMailboxGuide::yearsLeftOut(years), QList<int>{2019});
    const SmartMailboxGuide::Target target{S("Work"), years};
    const QList<SmartMailboxGuide::Step> steps = SmartMailboxGuide::steps(target);
    ASSERT_EQ(steps.size(), 5);
    const QString conditions = steps.at(2).detail;
    // A range opens on 1 January of its first year and closes on 1 January after its last one, so
    // 2018 ends where 2019 begins. The two negative checks below rule out a merged range and a
    // range that starts in the gap.
    EXPECT_TRUE(conditions.contains(S("在 2018 年 1 月 1 日之后、在 2019 年 1 月 1 日之前")));
    EXPECT_TRUE(conditions.contains(S("在 2020 年 1 月 1 日之后、在 2021 年 1 月 1 日之前")));
    EXPECT_FALSE(conditions.contains(S("在 2018 年 1 月 1 日之后、在 2021 年")));
    EXPECT_FALSE(conditions.contains(S("在 2019 年 1 月 1 日之后")));
    EXPECT_EQ(
        SmartMailboxGuide::leftOutNotice(years, SmartMailboxGuide::yearHolds(s.groups.first(), s.figures, s.inputs)),
        S("2019 年不在范围内：这一年还有没归档的邮件，不要在 Mail 里删除它们。"));
}

// Years between the guide's runs are named only when the mail client holds
// mail of the account in them (scanned, only on the server, or archived with
// the original still there); a year without any mail needs no warning.
TEST(ArchivedOverviewGuide, TheGapNoticeNamesOnlyYearsThatHoldMail)
{
    YearScene s;
    // 2010 and 2020 cleanable; between them 2012 holds unarchived mail, 2014
    // mail only on the server, 2016 an original whose year cannot be judged,
    // and every other year nothing at all.
    s.list = entries({{.id = "a", .year = 2010}, {.id = "b", .year = 2016}, {.id = "c", .year = 2020}});
    s.inputs.presenceByEntryID = presence(s.list, {Presence::present, Presence::present, Presence::present});
    // The year 2016 is absent although its original is present, which makes it unscanned. The year
    // 2012 has mail but no archived entry, so it is in no group and can be learnt from these
    // statistics alone.
    s.inputs.mailAccountYearStats = {stats("imap://W", {{2010, 1}, {2012, 4}, {2020, 1}})};
    s.inputs.unbackedAccountYearStats = {stats("imap://W", {{2012, 4}})};
    s.inputs.undownloadedYearCountsByAccount[S("imap://W")][2014] = 7;
    s.compute();
    const QList<int> years = s.figures.cleanableYears.value(S("mail-account:work"));
    ASSERT_EQ(years, (QList<int> {2010, 2020}));
    // Every year from 2011 to 2019, whether it holds mail or not; the notice further down names
    // just three of them.
    EXPECT_EQ(SmartMailboxGuide::yearsLeftOut(years).size(), 9);
    const QSet<int> withMail = SmartMailboxGuide::yearsWithMail(s.groups.first(), s.figures, s.inputs);
    EXPECT_EQ(withMail, (QSet<int> {2010, 2012, 2014, 2016, 2020}));
    // The keys cover the cleanable years too, not just held ones, so the presence of a key means
    // that the year has mail and the hold says whether something keeps it back.
    const QHash<int, YearHold> holds = SmartMailboxGuide::yearHolds(s.groups.first(), s.figures, s.inputs);
    EXPECT_EQ(QSet<int>(holds.keyBegin(), holds.keyEnd()), withMail);
    EXPECT_EQ(SmartMailboxGuide::leftOutNotice(years, holds),
              S("2012、2014、2016 年不在范围内：2012 年还有没归档的邮件；2014 年还有只在服务器上的邮件；2016 "
                "年还有没扫描过的邮件，不要在 Mail 里删除这些年份的邮件。"));
    // Gaps that hold no mail at all: nothing to warn of.
    EXPECT_TRUE(SmartMailboxGuide::leftOutNotice({2010, 2020}, {{2010, {}}, {2020, {}}}).isEmpty());
}

// The notice names what really holds each year left out, from the figures
// and from the mail the mail client holds in years with nothing archived;
// years held for the same reasons share one clause.
TEST(ArchivedOverviewGuide, TheGapNoticeNamesWhatHoldsEachYear)
{
    struct Held {
        int year;
        bool archived; // an archived original still in the mail client
        qint64 partial = 0;
        // Kept apart from the partial count here; the sum of both is what goes into the inputs
        // below.
        qint64 serverOnly = 0;
        int unarchived = 0;
    };
    struct Case {
        const char* name;
        QList<Held> held;
        const char* notice;
    };
    // Reasons shared by all years are told once; otherwise years are gathered by equal reasons, as
    // 2001 and 2004 around 2002, and the clauses go by the first year of each. The closing words
    // change with that, from "them" to the mail of "these years".
    const Case cases[] = {
        {"archived years held only by mail downloaded in part",
         {{2001, true, 3}, {2002, true, 1}},
         "2001、2002 年不在范围内：这些年份还有只下载了一部分的邮件，不要在 Mail 里删除它们。"},
        {"a year with nothing archived, its mail only on the server and not archived",
         {{2001, false, 0, 2, 5}},
         "2001 年不在范围内：这一年还有只在服务器上或没归档的邮件，不要在 Mail 里删除它们。"},
        {"years that share their reasons share a clause, in the order of their first year",
         {{2001, true, 2}, {2002, false, 0, 0, 4}, {2004, false, 1}},
         "2001、2002、2004 年不在范围内：2001、2004 年还有只下载了一部分的邮件；2002 "
         "年还有没归档的邮件，不要在 Mail 里删除这些年份的邮件。"},
        {"every kind of mail the mail client would take with the year",
         {{2002, true, 1, 2, 3}},
         "2002 年不在范围内：这一年还有只在服务器上、只下载了一部分或没归档的邮件，不要在 Mail 里删除它们。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YearScene s;
        // 2000 and 2005 cleanable around the years held.
        QList<std::pair<int, int>> scanned {{2000, 1}, {2005, 1}};
        QList<std::pair<int, int>> unbacked;
        s.list = entries({{.id = "first", .year = 2000}, {.id = "last", .year = 2005}});
        for (const Held& h : c.held) {
            if (h.archived) {
                s.list.append(entry({.id = "held", .year = h.year}));
                // Each held year needs a record id of its own, as the literal in the helper would
                // be the same for all of them.
                s.list.last().record.id = S("held") + QString::number(h.year);
            }
            // Counts the year as the scan would: the unarchived messages plus one for an archived
            // original. For the last case that is 3 + 1 = 4, with 3 of them unbacked.
            if (h.archived || h.unarchived >= 1)
                scanned.append({h.year, h.unarchived + (h.archived ? 1 : 0)});
            if (h.unarchived >= 1)
                unbacked.append({h.year, h.unarchived});
            // The undownloaded count has to be the total, so the two kinds are added: 1 in part
            // and 2 on the server give 3, beside a partial count of 1.
            if (h.partial + h.serverOnly >= 1)
                s.inputs.undownloadedYearCountsByAccount[S("imap://W")][h.year] = h.partial + h.serverOnly;
            if (h.partial >= 1)
                s.inputs.partialYearCountsByAccount[S("imap://W")][h.year] = h.partial;
        }
        // Runs after the list is complete, so the bordering and the held entries all get a present
        // original.
        for (const ArchivedEntry& e : std::as_const(s.list))
            s.inputs.presenceByEntryID.insert(e.id(), Presence::present);
        s.inputs.mailAccountYearStats = {stats("imap://W", scanned)};
        s.inputs.unbackedAccountYearStats = {stats("imap://W", unbacked)};
        s.compute();
        const QList<int> years = s.figures.cleanableYears.value(S("mail-account:work"));
        // Makes sure that the held years really are left out and the two at the ends offered;
        // otherwise the notice would be tested on the wrong gap.
        ASSERT_EQ(years, (QList<int> {2000, 2005}));
        const QString notice = SmartMailboxGuide::leftOutNotice(
            years, SmartMailboxGuide::yearHolds(s.groups.first(), s.figures, s.inputs));
        EXPECT_EQ(notice, S(c.notice));
        EXPECT_FALSE(notice.contains(S("还没确认"))) << notice.toStdString();
    }
}

// The years of the account's mail that the guide does not take are named
// with what holds them, not only those between its runs: one held before the
// first year or after the last that the sheet shows beside the guide is named
// too, and a year whose archived originals are not matched yet holds mail
// that may still be there.
TEST(ArchivedOverviewGuide, EveryYearOfMailLeftOutIsNamed)
{
    struct Case {
        const char* name;
        QList<int> archived; // years with an archived original in the mail client
        QList<int> unmatched; // years whose only archived originals are not matched yet
        QList<std::pair<int, qint64>> serverOnly;
        // Compared with the years the figures yield before they are used, so a case cannot assume
        // a selection that the code would not make.
        QList<int> offered;
        const char* notice;
    };
    const Case cases[] = {
        {"held before the first year",
         {2002, 2003, 2004},
         {},
         {{2002, 47}},
         {2003, 2004},
         "2002 年不在范围内：这一年还有只在服务器上的邮件，不要在 Mail 里删除它们。"},
        {"held after the last year",
         {2003, 2004, 2005},
         {},
         {{2005, 2}},
         {2003, 2004},
         "2005 年不在范围内：这一年还有只在服务器上的邮件，不要在 Mail 里删除它们。"},
        {"held on both sides and between",
         {2001, 2002, 2003, 2004, 2005},
         {},
         {{2001, 1}, {2003, 4}, {2005, 2}},
         {2002, 2004},
         "2001、2003、2005 年不在范围内：这些年份还有只在服务器上的邮件，不要在 Mail 里删除它们。"},
        {"originals not matched yet, between the runs",
         {2000, 2002},
         {2001},
         {},
         {2000, 2002},
         "2001 年不在范围内：这一年还有没能和 Mail 里的原件对上的邮件，不要在 Mail 里删除它们。"},
        // Before the first year only what the sheet shows: a year with
        // nothing archived is on no row beside the guide.
        {"mail before the first year the sheet does not show", {2003, 2004}, {}, {{2001, 5}}, {2003, 2004}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        YearScene s;
        QList<std::pair<int, int>> scanned;
        for (const int year : c.archived) {
            s.list.append(entry({.id = "held", .year = year}));
            s.list.last().record.id = S("archived") + QString::number(year);
            s.inputs.presenceByEntryID.insert(s.list.last().id(), Presence::present);
            scanned.append({year, 1});
        }
        // These years get an unknown original and no entry in the statistics. The notice is still
        // expected to speak of originals not matched, not of a year that was not scanned.
        for (const int year : c.unmatched) {
            s.list.append(entry({.id = "held", .year = year}));
            s.list.last().record.id = S("unmatched") + QString::number(year);
            s.inputs.presenceByEntryID.insert(s.list.last().id(), Presence::unknown);
        }
        for (const auto& [year, count] : c.serverOnly)
            s.inputs.undownloadedYearCountsByAccount[S("imap://W")][year] = count;
        s.inputs.mailAccountYearStats = {stats("imap://W", scanned)};
        s.compute();
        const QList<int> years = s.figures.cleanableYears.value(S("mail-account:work"));
        ASSERT_EQ(years, c.offered);
        // The shown years are what extends the notice beyond the first and last year offered.
        // Without that argument, as in the tests before, just the years between them are named.
        EXPECT_EQ(SmartMailboxGuide::leftOutNotice(years,
                                                   SmartMailboxGuide::yearHolds(s.groups.first(), s.figures, s.inputs),
                                                   SmartMailboxGuide::shownYears(s.groups.first())),
                  S(c.notice));
    }
    // Mail without a date is in no year a smart mailbox takes by date.
    EXPECT_TRUE(SmartMailboxGuide::leftOutNotice({2020}, {{MessageYear::none, {.undated = 3}}, {2020, {}}}).isEmpty());
}

// Off the Mac the mail client, and the room it frees, are the Mac's: the
// guide says so where it speaks of the room; on the Mac it stays as it is.
TEST(ArchivedOverviewGuide, OffTheMacTheGuideFreesTheRoomOnTheMac)
{
    // Two separate years give two runs, so the steps checked below include the wording for several
    // conditions.
    const SmartMailboxGuide::Target target {S("Work"), {2019, 2021}};
    struct Case {
        bool onMac;
        const char* intro;
        const char* erase;
    };
    const Case cases[] = {
        {true,
         "这些邮件都已备份到归档库。在 Apple Mail 里建一个「智能邮箱」把它们集中起来，就能一次全选删除、清空废纸篓，"
         "把本机空间释放出来。",
         "菜单「邮箱」→「清除已删除的邮件」，本机空间就释放了。"},
        {false,
         "这些邮件都已备份到归档库。在 Mac 上的 Apple Mail 里建一个「智能邮箱」把它们集中起来，就能一次全选删除、"
         "清空废纸篓，把 Mac 上的空间释放出来。",
         "菜单「邮箱」→「清除已删除的邮件」，Mac 上的空间就释放了。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onMac ? "on the Mac" : "off the Mac");
        EXPECT_EQ(SmartMailboxGuide::intro(c.onMac), S(c.intro));
        const QList<SmartMailboxGuide::Step> steps = SmartMailboxGuide::steps(target, c.onMac);
        ASSERT_EQ(steps.size(), 5);
        EXPECT_TRUE(steps.at(4).detail.startsWith(S(c.erase))) << steps.at(4).detail.toStdString();
        // On the Mac the words ruled out below are the right ones, as the expected introduction
        // shows, so the check is for the other case alone.
        if (c.onMac)
            continue;
        QStringList texts {SmartMailboxGuide::intro(false)};
        for (const SmartMailboxGuide::Step& step : steps)
            texts << step.title << step.detail;
        for (const QString& text : std::as_const(texts))
            EXPECT_FALSE(text.contains(S("本机")) || text.contains(S("这台电脑"))) << text.toStdString();
    }
}

// The guide's Chinese sentences take full-width punctuation, whichever of
// its texts a user meets: one run or several, on the Mac or off it, the years
// it leaves out, the reason it names no account.
TEST(ArchivedOverviewGuide, TheGuidesSentencesTakeFullWidthPunctuation)
{
    // Matches a half-width mark directly after a Han character, a closing bracket or a full stop,
    // or directly before a Han character or an opening bracket. Marks among Latin letters or
    // digits are left alone. The raw string keeps the backslashes, and S() decodes the Chinese
    // characters in the classes.
    const QRegularExpression halfWidth(S(R"([\p{Han}」。][,:;()?]|[,:;()?][\p{Han}「])"));
    QStringList texts;
    for (const bool onMac : {true, false}) {
        texts << SmartMailboxGuide::intro(onMac);
        // One year gives a single condition and two years with a gap give two, which are worded
        // differently.
        for (const QList<int>& years : {QList<int> {2021}, QList<int> {2018, 2020}})
            for (const SmartMailboxGuide::Step& step : SmartMailboxGuide::steps({S("Work"), years}, onMac))
                texts << step.title << step.detail;
    }
    texts << SmartMailboxGuide::leftOutNotice({2018, 2020}, {{2018, {}}, {2019, {.unarchived = 2}}, {2020, {}}})
          << SmartMailboxGuide::leftOutNotice(
                 {2017, 2021}, {{2017, {}}, {2018, {.unarchived = 2}}, {2019, {.serverOnly = 1}}, {2021, {}}})
          << SmartMailboxGuide::openMailButton(false).reason;
    // Filled by hand with a user group's key, which is enough to be refused and so to get a
    // refusal text.
    ArchivedOverview::Group group;
    group.key = S("usergroup:家");
    group.title = S("家");
    texts << SmartMailboxGuide::eligibility(group, {}).refusal;
    for (const QString& text : std::as_const(texts)) {
        // An empty text would pass the punctuation check without testing anything, so each one
        // collected must have content.
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(halfWidth)) << text.toStdString();
    }
}

TEST(ArchivedOverviewGuide, ContiguousYearsGetOneCondition)
{
    const SmartMailboxGuide::Target one{S("Work"), {2021}};
    // The id joins the account name and the years, so a guide for the same account with other
    // years is told apart, as the last check of this test shows.
    EXPECT_EQ(one.id(), S("Work#2021"));
    EXPECT_EQ(SmartMailboxGuide::suggestedName(SmartMailboxGuide::runs(one.years).first()), S("可删除·2021"));
    QList<SmartMailboxGuide::Step> steps = SmartMailboxGuide::steps(one);
    // A single year still needs two dates, the upper one being the first day of the year after.
    EXPECT_EQ(steps.at(2).detail,
              S("「账号」是「Work」；并「收到日期」在 2021 年 1 月 1 日之后、在 2022 年 1 月 1 日之前。"));
    const SmartMailboxGuide::Target three{S("Work"), {2019, 2020, 2021}};
    steps = SmartMailboxGuide::steps(three);
    // A run of several years is named by its ends, while yearsText lists every year.
    EXPECT_EQ(steps.at(1).detail, S("名字随意，比如「可删除·2019–2021」。"));
    EXPECT_EQ(SmartMailboxGuide::yearsText(three.years), S("2019 · 2020 · 2021"));
    EXPECT_TRUE(SmartMailboxGuide::leftOutNotice(three.years, {{2019, {}}, {2020, {}}, {2021, {}}}).isEmpty());
    EXPECT_NE(three.id(), (SmartMailboxGuide::Target{S("Work"), {2019, 2020}}.id()));
}

// Erasing the deleted mail takes every deleted message of the mail client,
// not only this smart mailbox's: the step says so right where it asks for it,
// one run or several.
TEST(ArchivedOverviewGuide, TheLastStepSaysEveryDeletedMessageGoesArchivedOrNot)
{
    for (const QList<int>& years : {QList<int> {2021}, QList<int> {2018, 2020}}) {
        SCOPED_TRACE(years.size());
        const QList<SmartMailboxGuide::Step> steps = SmartMailboxGuide::steps({S("Work"), years});
        ASSERT_EQ(steps.size(), 5);
        const SmartMailboxGuide::Step& last = steps.at(4);
        // Step numbers start at 1, so the step at index 4 carries 5.
        EXPECT_EQ(last.number, 5);
        EXPECT_TRUE(last.detail.startsWith(S("菜单「邮箱」→「清除已删除的邮件」"))) << last.detail.toStdString();
        EXPECT_TRUE(last.detail.contains(S("所有已删除的邮件"))) << last.detail.toStdString();
        EXPECT_TRUE(last.detail.contains(S("不论归档与否"))) << last.detail.toStdString();
    }
}

TEST(ArchivedOverviewGuide, OnlyAGroupOfOneRealMailAccount)
{
    MailDataScanner::MailAccount work;
    work.urlPrefix = S("imap://W");
    work.emailAddress = S("work@example.com");
    // Copied from the first account and then changed, so what sets it apart is the prefix and the
    // mark of a local store.
    MailDataScanner::MailAccount store = work;
    store.urlPrefix = S("local://S");
    store.isLocalStore = true;
    struct Case {
        const char* name;
        QList<ArchivedEntry> list;
        QHash<QString, QString> rules;
        bool eligible;
    };
    // A guide needs one prefix in the group, and it must belong to a listed account that is not a
    // local store. The last case gives both accounts the name "Work": they fall into one group
    // with two prefixes, and a filter by account could not stand for both.
    const Case cases[] = {
        {"one account", entries({{.id = "1"}}), {}, true},
        {"an account the mail client does not list", entries({{.id = "1", .prefix = "imap://Gone"}}), {}, false},
        {"a local store", entries({{.id = "1", .prefix = "local://S"}}), {}, false},
        {"records without an account prefix", entries({{.id = "1", .prefix = nullptr}}), {}, false},
        {"the unclassified group", entries({{.id = "1", .account = nullptr, .prefix = nullptr}}), {}, false},
        {"a user group", entries({{.id = "1"}}), {{S("mail-account:work"), S("家")}}, false},
        {"two prefixes under one name", entries({{.id = "1"}, {.id = "2", .prefix = "local://S"}}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Group> groups = buildGroups(c.list, {work, store}, c.rules);
        // Rules and names are chosen so that every case ends in one group, the one whose
        // eligibility is asked for.
        ASSERT_EQ(groups.size(), 1);
        const SmartMailboxGuide::Eligibility answer = SmartMailboxGuide::eligibility(groups.first(), {work, store});
        // The answer holds either an account name or a reason for refusing, not both and not
        // neither, so both sides are checked against the same flag.
        EXPECT_EQ(answer.accountName.has_value(), c.eligible);
        EXPECT_EQ(answer.refusal.isEmpty(), c.eligible);
    }
}

} // namespace
