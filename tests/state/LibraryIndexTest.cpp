// The library index: its signature, orders, options and the derived cache file.
#include "LibraryFixtures.h"

#include "platform/Paths.h"
#include "records/CorvaneAppSupport.h"
#include "state/library/LibraryIndex.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using LibraryFixtures::entry;
using LibraryFixtures::entryID;

namespace {

ArchiveLocation location(const QString& root, const QString& name, ArchiveLocation::Kind kind, bool connected)
{
    ArchiveLocation made;
    made.rootPath = root;
    made.displayName = name;
    made.kind = kind;
    made.isConnected = connected;
    return made;
}

// Leaves the merge rules and the entry signature at their defaults; a test that needs them sets
// them on the result.
LibraryIndexInputs inputsOf(QList<ArchivedEntry> entries, QList<ArchiveLocation> locations = {})
{
    LibraryIndexInputs inputs;
    inputs.entries = std::move(entries);
    inputs.locations = std::move(locations);
    return inputs;
}

// Asks for the path by the index's own file name, so the tests remove, read and overwrite the same
// file that a build reads.
QString derivedCachePath()
{
    return CorvaneAppSupport::fileURL(QString::fromLatin1(LibraryIndex::derivedCacheFileName), true);
}

// A build that computed its derived part leaves it in the file, as the store does.
ArchiveLibraryIndex buildAndSave(QList<ArchivedEntry> entries, const QString& signature)
{
    // The last argument is true wherever a test expects the derived part to come from the file.
    // The signature is passed in as plain text here, so a test can give two different libraries
    // the same one.
    ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(std::move(entries)), signature, true);
    // An index that came from the file is not written back, so the file keeps the bytes it had.
    if (!index.derivedFromCache)
        LibraryIndex::saveDerivedCache(index);
    return index;
}

// Each test starts without a cache file.
class LibraryIndexFile : public ::testing::Test {
protected:
    // Removing the file beforehand makes the first build of a test compute its derived part, even
    // if an aborted run left a file behind. A file that does not exist is no error here, because
    // the result of remove() is ignored.
    void SetUp() override { QFile::remove(derivedCachePath()); }
    void TearDown() override { QFile::remove(derivedCachePath()); }
};

} // namespace

// Six separators follow the 0, one in front of each empty part. The test on sorting below shows
// the last two parts to be the merge rules and the locations. A change to this text makes files
// saved under the old signature no longer match.
TEST(LibraryIndexSignature, IsThePrefixAndSixEmptyPartsForNothing)
{
    LibraryIndexInputs inputs;
    inputs.entrySignature = QString();
    EXPECT_EQ(LibraryIndex::signature(inputs), QStringLiteral("derived-v4|0||||||"));
}

// Neither input holds any entries, so the two signatures can differ through the entry signature
// alone.
TEST(LibraryIndexSignature, ChangesWithTheEntrySignatureOfAChangeInTheMiddle)
{
    LibraryIndexInputs before;
    before.entrySignature = QStringLiteral("3|111");
    LibraryIndexInputs after = before;
    after.entrySignature = QStringLiteral("3|222"); // same count and ends, another entry in the middle
    EXPECT_NE(LibraryIndex::signature(before), LibraryIndex::signature(after));
}

TEST(LibraryIndexSignature, SortsRulesAndLocationsAndMarksTheConnection)
{
    LibraryIndexInputs inputs;
    // The rules are a QHash, whose iteration order may change from one run to the next. Without
    // sorting, the same rules could give another signature at the next start and the file would be
    // refused for no reason.
    inputs.mergeRules = {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}};
    inputs.locations = {location("/z", "Z", ArchiveLocation::Kind::cloud, false),
                        location("/a", "A", ArchiveLocation::Kind::local, true)};
    // Rules are written as key=value in key order, locations as root=name:kind:connected in root
    // order. The connection is part of the text, so plugging a drive in or out changes the
    // signature.
    EXPECT_EQ(LibraryIndex::signature(inputs), QStringLiteral("derived-v4|0|||||a=1|b=2|/a=A:local:true|/z=Z:cloud:false"));
}

// The orders hold positions in the entry list: u is 0, a is 1, b is 2 and c is 3. Newest first
// gives c (day 9), then a and b (both day 3, in list order), then the undated u. Oldest first is
// the exact reverse, so there the undated entry leads and b comes before a.
TEST(LibraryIndexOrders, UndatedLastNewestFirstAndEqualDatesKeepModelOrder)
{
    const QList<ArchivedEntry> entries{entry({"u", "U", std::nullopt}), entry({"a", "A", 3}), entry({"b", "B", 3}),
                                       entry({"c", "C", 9})};
    const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(entries), QStringLiteral("s"), false);
    EXPECT_EQ(index.newestFirst, (QList<int>{3, 1, 2, 0}));
    EXPECT_EQ(index.oldestFirst, (QList<int>{0, 2, 1, 3}));
}

TEST(LibraryIndexOrders, AccountOptionsByCountThenOrdinalTitle)
{
    // Zoe and adam tie at 2, so the title decides. By code unit 'Z' (0x5A) comes before 'a'
    // (0x61); a comparison that ignores case or follows the locale would put adam first.
    QList<LibraryAccountFilterOption> options{{"k1", "adam", 2}, {"k2", "Zoe", 2}, {"k3", "bob", 5}};
    LibraryIndex::sortAccountOptions(options);
    EXPECT_EQ(options.at(0).title, QStringLiteral("bob"));
    EXPECT_EQ(options.at(1).title, QStringLiteral("Zoe"));
    EXPECT_EQ(options.at(2).title, QStringLiteral("adam"));
}

TEST(LibraryIndexOrders, LocationOptionsConnectedFirstAndUnknownRootsByTheirLastComponent)
{
    // The disconnected drive gets the highest count, five entries, so that its last place can come
    // from the connection alone.
    QList<ArchivedEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries << entry({QStringLiteral("d%1").arg(i), "S", 1, QStringLiteral("/usb")});
    entries << entry({"c1", "S", 1, QStringLiteral("/cloud")});
    // No location is given for this root. Its title must come from the path, and the trailing
    // slash must not make that title empty.
    entries << entry({"x1", "S", 1, QStringLiteral("/somewhere/else/")});
    entries << entry({"x2", "S", 1, QStringLiteral("/somewhere/else/")});
    const QList<ArchiveLocation> locations{location("/usb", "U 盘", ArchiveLocation::Kind::removable, false),
                                           location("/cloud", "云盘", ArchiveLocation::Kind::cloud, true)};
    const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(entries, locations), QStringLiteral("s"), false);
    ASSERT_EQ(index.locationOptions.size(), 3);
    // The members are root, title, count, icon and connection. A root without a location gets the
    // folder icon and counts as connected, so it stands among the connected ones, ahead of the
    // drive with more entries.
    EXPECT_EQ(index.locationOptions.at(0), (LibraryLocationFilterOption{"/somewhere/else/", "else", 2, "folder", true}));
    EXPECT_EQ(index.locationOptions.at(1), (LibraryLocationFilterOption{"/cloud", "云盘", 1, "icloud", true}));
    EXPECT_EQ(index.locationOptions.at(2), (LibraryLocationFilterOption{"/usb", "U 盘", 5, "externaldrive", false}));
}

// Positions 0 and 1 belong to the default account and one conversation; position 2 has its own
// root, account and subject. That gives two accounts, two subject groups and 3 x 1000 bytes.
TEST(LibraryIndexBuild, HoldsEveryEntryOnceWithCountsThatAddUp)
{
    const QList<ArchivedEntry> entries{
        entry({"a", "Hi", 1}), entry({"b", "Re: hi", 2}),
        entry({"c", "Other", 3, QStringLiteral("/archive/b"), std::nullopt, std::nullopt, "Sent", QStringLiteral("you@example.com")})};
    const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(entries), QStringLiteral("sig"), false);
    EXPECT_EQ(index.signature, QStringLiteral("sig"));
    EXPECT_EQ(index.count(), 3);
    EXPECT_EQ(index.entryByID.size(), 3);
    EXPECT_EQ(index.totalBytes, 3000);
    int accountTotal = 0;
    // The counts of the options must add up to the number of entries: an entry left out or counted
    // under two accounts would change the sum.
    for (const LibraryAccountFilterOption& option : index.accountOptions)
        accountTotal += option.count;
    EXPECT_EQ(accountTotal, 3);
    EXPECT_EQ(index.accountOptions.size(), 2);
    // Each account key in use needs a title, or the filter would have an account it cannot name.
    for (const QString& key : index.accountKeyAt)
        EXPECT_TRUE(index.accountTitleByKey.contains(key)) << key.toStdString();
    EXPECT_EQ(index.newestSubjectGroups.size(), 2);
    // Neither entry has a Message-ID or references, so "Hi" and "Re: hi" are joined by subject.
    // The thread is named after a, the earlier of the two.
    EXPECT_EQ(index.threadKey(entryID("/archive/a", "b")), QStringLiteral("thread:") + entryID("/archive/a", "a"));
    const QString accountOfC = index.accountKey(entryID("/archive/b", "c"));
    ASSERT_TRUE(index.accountEntries(accountOfC, false));
    // The list holds positions in the whole library, not positions within the account, hence 2 for
    // the account's single entry.
    EXPECT_EQ(*index.accountEntries(accountOfC, false), QList<int>{2});
    ASSERT_TRUE(index.accountSubjectGroups(accountOfC, false));
    EXPECT_EQ(index.accountSubjectGroups(accountOfC, false)->size(), 1);
    // An unknown account gives no list at all, which a caller must check before dereferencing.
    EXPECT_FALSE(index.accountEntries(QStringLiteral("mail-account:nobody"), false));
}

// Both entries share root and id, hence one entry ID. The list keeps both, while looking the ID up
// gives the first position, 0, even though the entry at position 1 is newer.
TEST(LibraryIndexBuild, ToleratesADuplicateEntryID)
{
    const QList<ArchivedEntry> entries{entry({"a", "One", 1}), entry({"a", "One", 2})};
    const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(entries), QStringLiteral("s"), false);
    EXPECT_EQ(index.count(), 2);
    EXPECT_EQ(index.position(entryID("/archive/a", "a")), 0);
}

TEST_F(LibraryIndexFile, ASecondBuildWithTheSameSignatureTakesTheDerivedPartFromTheFile)
{
    const QList<ArchivedEntry> entries{entry({"a", "Hi", 1}), entry({"b", "Re: hi", 2}), entry({"c", "x", 3})};
    const ArchiveLibraryIndex first = buildAndSave(entries, QStringLiteral("sig"));
    // The fixture removed the file, so this build had nothing to read and its values serve as the
    // reference for the second one.
    EXPECT_FALSE(first.derivedFromCache);
    ASSERT_TRUE(QFile::exists(derivedCachePath()));
    const ArchiveLibraryIndex second = *LibraryIndex::build(inputsOf(entries), QStringLiteral("sig"), true);
    EXPECT_TRUE(second.derivedFromCache);
    EXPECT_EQ(second.accountKeyAt, first.accountKeyAt);
    for (const QString& id : first.entryIDs)
        EXPECT_EQ(second.subjectKey(id), first.subjectKey(id));
    EXPECT_EQ(second.newestSubjectGroups, first.newestSubjectGroups);
    EXPECT_EQ(second.accountOptions, first.accountOptions);
    EXPECT_EQ(second.locationOptions, first.locationOptions);
    EXPECT_EQ(second.totalBytes, first.totalBytes);

    // The entries are the same and the file is still there; the different signature is enough to
    // refuse it.
    const ArchiveLibraryIndex other = *LibraryIndex::build(inputsOf(entries), QStringLiteral("other"), true);
    EXPECT_FALSE(other.derivedFromCache);
}

// The maps in this file are empty because there are no entries. Empty maps must not be mistaken
// for missing ones, or an empty library would be computed anew at each start.
TEST_F(LibraryIndexFile, AnEmptyLibraryWritesAFileTheNextBuildAccepts)
{
    buildAndSave({}, QStringLiteral("empty"));
    EXPECT_TRUE((*LibraryIndex::build(inputsOf({}), QStringLiteral("empty"), true)).derivedFromCache);
}

// Both builds of a case use the signature "sig", so the signature cannot tell the libraries apart
// and the file has to be refused by its entry IDs.
TEST_F(LibraryIndexFile, IsTakenOnlyWhenEveryEntryIDIsAKeyOfEveryMap)
{
    const QList<ArchivedEntry> before{entry({"a", "A", 1}), entry({"b", "B", 2}), entry({"c", "C", 3})};
    struct Case {
        const char* name;
        QList<ArchivedEntry> after;
        // Id of the entry that the saved file knows nothing about.
        QString added;
    };
    const Case cases[] = {
        // Same count, same ends: a file of equal size maps is still not this library's.
        {"another entry in the middle", {entry({"a", "A", 1}), entry({"n", "New", 2}), entry({"c", "C", 3})}, "n"},
        // Every pair the file holds matches, but ids are missing at its end.
        {"one entry more at the end", {before[0], before[1], before[2], entry({"n", "New", 4})}, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(derivedCachePath());
        buildAndSave(before, QStringLiteral("sig"));
        const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(c.after), QStringLiteral("sig"), true);
        EXPECT_FALSE(index.derivedFromCache);
        // The subject "New" gives the key "new", which the file does not hold, so a right answer
        // shows that the derived part was computed for the new list.
        EXPECT_EQ(index.subjectKey(entryID("/archive/a", c.added)), QStringLiteral("new"));
    }
}

TEST(LibraryDerivedCache, RoundTripsThroughItsJsonForm)
{
    LibraryIndex::DerivedCache cache;
    // Whole seconds, as the written form below carries no fraction and the time must compare equal
    // after reading.
    cache.cachedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30), Qt::UTC);
    cache.signature = QStringLiteral("derived-v4|1|/a\u0001x|/a\u0001x||||");
    const QString id = QStringLiteral("/a\u0001x");
    cache.accountKeyByEntryID = {{id, QStringLiteral("mail-account:me")}};
    // Quotes, a backslash and a slash have to be escaped on writing and restored on reading.
    cache.accountTitleByKey = {{QStringLiteral("mail-account:me"), QStringLiteral("me \"quoted\" \\ /")}};
    cache.accountOptions = {{"mail-account:me", "me", 1}};
    cache.locationOptions = {{"/a", "A", 1, "folder", true}};
    // Too large for 32 bits, so a narrower type on either side would change the sum.
    cache.totalBytes = 1234567890123;
    // Text outside ASCII and a line break inside a value must survive as well.
    cache.subjectKeyByEntryID = {{id, QStringLiteral("主题\n#")}};
    cache.threadKeyByEntryID = {{id, QStringLiteral("single:") + id}};
    const QByteArray json = LibraryIndex::encodeDerivedCache(cache);
    EXPECT_TRUE(json.startsWith("{\"cachedAt\":\"2025-03-01T08:15:30Z\",\"signature\":\"derived-v4|1|\\/a\\u0001x"));
    const std::optional<LibraryIndex::DerivedCache> read = LibraryIndex::decodeDerivedCache(json);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->cachedAt, cache.cachedAt);
    EXPECT_EQ(read->signature, cache.signature);
    EXPECT_EQ(read->accountKeyByEntryID, cache.accountKeyByEntryID);
    EXPECT_EQ(read->accountTitleByKey, cache.accountTitleByKey);
    EXPECT_EQ(read->accountOptions, cache.accountOptions);
    EXPECT_EQ(read->locationOptions, cache.locationOptions);
    EXPECT_EQ(read->totalBytes, cache.totalBytes);
    EXPECT_EQ(read->subjectKeyByEntryID, cache.subjectKeyByEntryID);
    EXPECT_EQ(read->threadKeyByEntryID, cache.threadKeyByEntryID);
}

// A record with nothing but its time set is complete and readable. Each variant then changes one
// thing in it, so a refusal can be traced to that change.
TEST(LibraryDerivedCache, RefusesARecordWithAMissingKeyOrAWrongType)
{
    LibraryIndex::DerivedCache cache;
    cache.cachedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
    const QByteArray good = LibraryIndex::encodeDerivedCache(cache);
    ASSERT_TRUE(LibraryIndex::decodeDerivedCache(good));
    QByteArray missing = good;
    // The comma goes with the member, so the text stays valid JSON and it is the absent key that
    // gets refused.
    missing.replace("\"totalBytes\":0,", "");
    EXPECT_FALSE(LibraryIndex::decodeDerivedCache(missing));
    QByteArray wrong = good;
    // The number becomes a string of the same digits; it must be refused, not converted.
    wrong.replace("\"totalBytes\":0", "\"totalBytes\":\"0\"");
    EXPECT_FALSE(LibraryIndex::decodeDerivedCache(wrong));
    QByteArray extra = good;
    // A member the reader does not know is skipped, including an array as its value, so an added
    // member does not make the file unreadable.
    extra.replace("{\"cachedAt\"", "{\"unknown\":[1,2],\"cachedAt\"");
    EXPECT_TRUE(LibraryIndex::decodeDerivedCache(extra));
    EXPECT_FALSE(LibraryIndex::decodeDerivedCache("not json"));
    // Valid JSON, but the map holds a number where a string belongs and the other members are
    // absent.
    EXPECT_FALSE(LibraryIndex::decodeDerivedCache("{\"accountKeyByEntryID\":{\"a\":1}}"));
}

TEST(LibraryIndexBuild, EachEntrysAccountFollowsTheRulesByAddressAndByAccount)
{
    // Three entries of one account; the second one's sender is grouped by address.
    QList<ArchivedEntry> entries{entry({"a", "A", 1}), entry({"b", "B", 2}), entry({"c", "C", 3})};
    // Replaces the sender shared by the fixtures, so that the address rule can match b and leave a
    // and c alone.
    entries[1].record.sender = QStringLiteral("Boss <boss@example.com>");
    struct Case {
        const char* name;
        QHash<QString, QString> rules;
        QStringList keys; // of a, b, c
    };
    // The key of an account without a rule. The same text serves as the key of a rule that covers
    // the whole account, while a rule for one address starts with "email:".
    const QString own = QStringLiteral("mail-account:me@example.com");
    const QList<Case> cases{
        {"no rules", {}, {own, own, own}},
        {"a rule for the account", {{own, QStringLiteral("工作")}},
         {QStringLiteral("usergroup:工作"), QStringLiteral("usergroup:工作"), QStringLiteral("usergroup:工作")}},
        {"a rule by address", {{QStringLiteral("email:boss@example.com"), QStringLiteral("老板")}},
         {own, QStringLiteral("usergroup:老板"), own}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryIndexInputs inputs = inputsOf(entries);
        inputs.mergeRules = c.rules;
        const ArchiveLibraryIndex index = *LibraryIndex::build(inputs, QStringLiteral("sig"), false);
        QStringList keys;
        for (const char* id : {"a", "b", "c"})
            keys << index.accountKey(entryID(QStringLiteral("/archive/a"), QString::fromLatin1(id)));
        EXPECT_EQ(keys, c.keys);
        // Rules move entries between accounts but must not lose or double one: with the address
        // rule the counts are 2 and 1, still 3 together.
        int counted = 0;
        for (const LibraryAccountFilterOption& option : index.accountOptions)
            counted += option.count;
        EXPECT_EQ(counted, 3);
    }
}

namespace {

// Three accounts, two locations, threads by reference and by subject,
// equal dates and an undated entry.
QList<ArchivedEntry> mixedLibrary()
{
    using LibraryFixtures::EntrySpec;
    // The default account has m1, m2 and m7, work has m3, m4 and m6, and old has m5 and m8. By
    // date, newest first, the positions are 5, 3, 1, 2, 7, 0, 6, 4: three entries share day 5 and
    // m5 has no date.
    const QString work = QStringLiteral("work@example.com");
    const QString old = QStringLiteral("old@example.com");
    const QString b = QStringLiteral("/archive/b");
    return {
        entry({"m1", "Plan", 3, "/archive/a", QStringLiteral("<m1>")}),
        entry({"m2", "Re: Plan", 5, "/archive/a", QStringLiteral("<m2>"), QStringList{"<m1>"}}),
        entry({"m3", "Budget", 5, b, std::nullopt, std::nullopt, "INBOX", work}),
        entry({"m4", "Re: Budget", 7, b, std::nullopt, std::nullopt, "INBOX", work}),
        entry({"m5", "Trip", std::nullopt, "/archive/a", std::nullopt, std::nullopt, "Sent", old}),
        entry({"m6", "Re: Plan", 9, b, std::nullopt, QStringList{"<m1>"}, "INBOX", work}),
        entry({"m7", "", 2, "/archive/a"}),
        entry({"m8", "Budget", 5, "/archive/a", std::nullopt, std::nullopt, "INBOX", old}),
    };
}

// Picks an account's positions out of a given order and keeps that order. In the mixed library the
// default account, newest first, gives 1, 0, 6. It works from accountKeyAt alone, so it can check
// accountEntries() independently.
QList<int> ofAccount(const ArchiveLibraryIndex& index, const QList<int>& order, const QString& key)
{
    QList<int> list;
    for (int position : order) {
        if (index.accountKeyAt.at(position) == key)
            list << position;
    }
    return list;
}

} // namespace

TEST(LibraryIndexLaterGroupings, GiveWhatGroupingTheirListsAtOnceGives)
{
    const ArchiveLibraryIndex index = *LibraryIndex::build(inputsOf(mixedLibrary()), QStringLiteral("s"), false);
    // The cases below are made from these options; with fewer accounts the loop would pass while
    // checking less.
    ASSERT_EQ(index.accountOptions.size(), 3);
    struct Case {
        QString name;
        std::optional<QString> account;
        bool oldestFirst;
    };
    QList<Case> cases{{"library, newest first", std::nullopt, false}, {"library, oldest first", std::nullopt, true}};
    for (const LibraryAccountFilterOption& option : index.accountOptions) {
        cases.append({option.key + " newest first", option.key, false});
        cases.append({option.key + " oldest first", option.key, true});
    }
    // Eight cases run twice: the two orders of the library and of three accounts, first with
    // groups made on request, then after prepareLaterGroupings().
    for (bool preparedFirst : {false, true}) {
        // A copy shares what either made; one prepared beforehand answers alike.
        const ArchiveLibraryIndex copy = index;
        if (preparedFirst)
            copy.prepareLaterGroupings();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name.toStdString() + (preparedFirst ? " (prepared)" : ""));
            const QList<int>& order = c.oldestFirst ? copy.oldestFirst : copy.newestFirst;
            const QList<int> list = c.account ? ofAccount(copy, order, *c.account) : order;
            if (c.account) {
                ASSERT_TRUE(copy.accountEntries(*c.account, c.oldestFirst));
                EXPECT_EQ(*copy.accountEntries(*c.account, c.oldestFirst), list);
                ASSERT_TRUE(copy.accountSubjectGroups(*c.account, c.oldestFirst));
                // The expected value groups the filtered list directly, with the threads and date
                // keys of the same index, so just the way of getting there differs.
                EXPECT_EQ(*copy.accountSubjectGroups(*c.account, c.oldestFirst),
                          LibraryIndex::makeSubjectGroups(list, copy.entries, copy.threads, copy.dateKeyAt));
            } else {
                EXPECT_EQ(copy.subjectGroups(c.oldestFirst),
                          LibraryIndex::makeSubjectGroups(list, copy.entries, copy.threads, copy.dateKeyAt));
            }
        }
    }
    EXPECT_FALSE(index.accountSubjectGroups(QStringLiteral("mail-account:nobody"), true));
}

TEST_F(LibraryIndexFile, AFileReadAnyWayItMayBeWrittenGivesTheIndexBuiltFromNothing)
{
    const QList<ArchivedEntry> entries = mixedLibrary();
    const ArchiveLibraryIndex fresh = buildAndSave(entries, QStringLiteral("sig"));
    QFile file(derivedCachePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // These bytes are the base of each variant below, which changes the spelling or one detail of
    // a file the index wrote itself.
    const QByteArray written = file.readAll();
    file.close();
    // The entry ID of m5 as it stands in the file, with escaped slashes and separator.
    const QByteArray m5Json = "\"\\/archive\\/a\\u0001m5\"";

    // Cuts out a member whose value is an object, from the quote of its name to the matching
    // closing brace. The 3 stands for two quotes and the colon, so the scan starts at the opening
    // brace. It counts braces inside strings too, so ids and keys in the library must not contain
    // any.
    auto memberOf = [&written](const QByteArray& key) {
        const qsizetype from = written.indexOf("\"" + key + "\":");
        qsizetype to = from + key.size() + 3;
        int depth = 0;
        for (; to < written.size(); ++to) {
            if (written.at(to) == '{')
                ++depth;
            else if (written.at(to) == '}' && --depth == 0)
                break;
        }
        return written.mid(from, to + 1 - from);
    };
    struct Case {
        const char* name;
        QByteArray file;
        bool taken;
    };
    // The map is removed together with the comma before it and put in right after the opening
    // brace, which keeps the JSON valid.
    QByteArray threadsFirst = written;
    const QByteArray threads = memberOf("threadKeyByEntryID");
    threadsFirst.replace("," + threads, "");
    threadsFirst.replace("{\"cachedAt\"", "{" + threads + ",\"cachedAt\"");
    QByteArray escapedForms = written;
    escapedForms.replace("\"single:", "\"\\u0073ingle:");
    escapedForms.replace("\"thread:", "\"t\\u0068read:");
    QByteArray spaced = written;
    spaced.replace("\",\"", "\" , \"");
    // The name of a map now also appears inside the first option, with an empty object. The reader
    // must take the map at the top level, not this one.
    QByteArray nestedMarker = written;
    nestedMarker.replace("\"accountOptions\":[{", "\"accountOptions\":[{\"x\":1,\"subjectKeyByEntryID\":{},");
    // m5 and m7 lose their single threads and get one common key that matches no entry.
    QByteArray otherThread = written;
    otherThread.replace("\"single:\\/archive\\/a\\u0001m5\"", "\"thread:\\/nowhere\"");
    otherThread.replace("\"single:\\/archive\\/a\\u0001m7\"", "\"thread:\\/nowhere\"");
    QByteArray twice = written;
    twice.replace("{\"cachedAt\"", "{" + memberOf("subjectKeyByEntryID") + ",\"cachedAt\"");
    // Among the maps only the thread map has values starting with "single:", so m5 disappears
    // there and stays in the others. The size of the map is unchanged, so comparing sizes would
    // not notice it.
    QByteArray missingEntry = written;
    missingEntry.replace(m5Json + ":\"single:", "\"\\/archive\\/a\\u0001gone\":\"single:");
    const QList<Case> cases{
        {"as written", written, true},
        {"the thread map first", threadsFirst, true},
        {"the forms spelled with escapes", escapedForms, true},
        {"blanks between members and values", spaced, true},
        {"a map's name inside an option", nestedMarker, true},
        {"two entries of a thread that names no entry", otherThread, true},
        {"a map twice (the record's reader decides: the last one counts)", twice, true},
        {"an entry missing from one map", missingEntry, false},
    };
    // replace() does nothing when it finds no match. These checks make sure that the edits took
    // place and the cases do not just test the file as written.
    ASSERT_NE(escapedForms, written);
    ASSERT_NE(otherThread, written);
    ASSERT_NE(missingEntry, written);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating matters because a shorter variant would otherwise keep the tail of the one
        // before.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        const ArchiveLibraryIndex read = *LibraryIndex::build(inputsOf(entries), QStringLiteral("sig"), true);
        EXPECT_EQ(read.derivedFromCache, c.taken);
        if (!c.taken)
            continue;
        EXPECT_EQ(read.accountKeyAt, fresh.accountKeyAt);
        for (const QString& id : fresh.entryIDs)
            EXPECT_EQ(read.subjectKey(id), fresh.subjectKey(id));
        EXPECT_EQ(read.accountOptions, fresh.accountOptions);
        EXPECT_EQ(read.locationOptions, fresh.locationOptions);
        EXPECT_EQ(read.totalBytes, fresh.totalBytes);
        // The thread keys must be those of the file, which shows that they were read and not
        // computed again. Groups follow the threads, so comparing them with the fresh index makes
        // no sense for this case.
        if (c.file == otherThread) {
            const QString m5 = entryID(QStringLiteral("/archive/a"), QStringLiteral("m5"));
            const QString m7 = entryID(QStringLiteral("/archive/a"), QStringLiteral("m7"));
            EXPECT_EQ(read.threadKey(m5), QStringLiteral("thread:/nowhere"));
            EXPECT_EQ(read.threadKey(m7), QStringLiteral("thread:/nowhere"));
            continue;
        }
        EXPECT_EQ(read.newestSubjectGroups, fresh.newestSubjectGroups);
        // Oldest first is asked for as well, so groupings made on request must also come out right
        // from threads that were read from the file.
        EXPECT_EQ(read.subjectGroups(true), fresh.subjectGroups(true));
        for (const QString& id : fresh.entryIDs)
            EXPECT_EQ(read.threadKey(id), fresh.threadKey(id));
    }
}
