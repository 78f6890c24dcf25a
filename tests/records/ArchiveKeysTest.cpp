/*
 * Pins how the ids of archived records lead back to the messages they stand for. An id begins with
 * a stable key, made from the Message-ID ("mid:") or from date, sender and subject ("ck:"). It can
 * gain "#v" + n twice: first to tell apart messages that share a content key, then to number a
 * body group when the source copies differ. The earlier tests take ids apart one record at a time;
 * the later ones give whole lists to ArchivedMessages, which counts messages and decides which
 * scanned ones are already archived.
 */
#include "records/ArchiveKeys.h"

#include "records/CorvaneModels.h"

#include <gtest/gtest.h>

using namespace ArchiveKeys;

namespace {

const QDateTime mayFirst = QDateTime(QDate(2024, 5, 1), QTime(2, 0), Qt::UTC);
// Must stay below mayFirst: objects at namespace scope in one file are initialised in the order of
// their definitions, and this one reads the date.
const QString mayFirstKey = QStringLiteral("ck:%1|Ann|").arg(mayFirst.toSecsSinceEpoch());

// Sender and date are fixed, so without a Message-ID two of these messages share a content key
// exactly when their subjects are equal. The size is not part of the key.
MailMessageRecord scanned(const QString& id, const QString& subject, qint64 size,
                          std::optional<QString> messageID = std::nullopt)
{
    MailMessageRecord message;
    message.id = id;
    message.subject = subject;
    message.sender = QStringLiteral("Ann");
    message.date = mayFirst;
    message.messageIdentifier = messageID;
    message.messageSize = size;
    return message;
}

// A record as the archive run makes it for that message.
ArchivedEmailRecord archived(const MailMessageRecord& message, const QString& id, qint64 size, bool identical = true)
{
    ArchivedEmailRecord record;
    record.id = id;
    record.messageIdentifier = message.messageIdentifier;
    record.subject = message.subject;
    record.sender = message.sender;
    record.date = message.date;
    record.sizeBytes = size;
    record.sourceCopiesIdentical = identical;
    return record;
}

} // namespace

TEST(ArchiveKeys, baseIDDropsOnlyTheBodyGroupSuffix)
{
    struct Case {
        const char* id;
        bool identical;
        const char* base;
    };
    // A final "#v" + digits is dropped only when the copies are not identical, and only once:
    // "ck:1|Ann|Hi#v2#v1" becomes "ck:1|Ann|Hi#v2". With identical copies the same ending belongs
    // to the subject or to the message number and stays. "#v" without digits, or with text after
    // them, is no suffix, and an id that is nothing but a suffix leaves an empty base.
    const Case cases[] = {
        {"mid:a@b#v1", false, "mid:a@b"},
        {"mid:a@b#v12", false, "mid:a@b"},
        {"mid:a@b", false, "mid:a@b"},
        {"mid:a@b", true, "mid:a@b"},
        {"ck:1|Ann|Plan #vacation", true, "ck:1|Ann|Plan #vacation"},
        {"ck:1|Ann|Plan #vacation", false, "ck:1|Ann|Plan #vacation"},
        {"ck:1|Ann|Plan #vacation#v2", false, "ck:1|Ann|Plan #vacation"},
        {"ck:1|Ann|Plan #v3 draft", false, "ck:1|Ann|Plan #v3 draft"},
        {"ck:1|Ann|Release #v3", true, "ck:1|Ann|Release #v3"},
        {"ck:1|Ann|Hi#v2", true, "ck:1|Ann|Hi#v2"},
        {"ck:1|Ann|Hi#v2#v1", false, "ck:1|Ann|Hi#v2"},
        {"mid:x#v", false, "mid:x#v"},
        {"#v1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ArchivedEmailRecord record;
        record.id = QString::fromUtf8(c.id);
        record.sourceCopiesIdentical = c.identical;
        EXPECT_EQ(baseID(record), QString::fromUtf8(c.base));
    }
    // The opposite direction: the number is put back behind a base id.
    EXPECT_EQ(variantID(QStringLiteral("mid:a"), 2), QStringLiteral("mid:a#v2"));
}

// The body group a record holds is the number its copy's file name gives
// ("（变体2）"); the "#v" + n that tells messages of one content key apart, or
// that a subject holds, is none.
TEST(ArchiveKeys, bodyVariantIsTheBodyGroupsNumber)
{
    struct Case {
        const char* id;
        bool identical;
        std::optional<int> variant;
    };
    // Group numbers start at 1, so "#v0" gives none. 99999999999 is beyond the int maximum of
    // 2147483647 and must give none too, not a wrapped number. In "Hi#v2#v1" the last suffix is
    // the group, hence 1.
    const Case cases[] = {
        {"mid:a@b#v1", false, 1},
        {"mid:a@b#v2", false, 2},
        {"mid:a@b#v12", false, 12},
        {"ck:1|Ann|Hi#v2#v1", false, 1},
        {"mid:a@b", true, std::nullopt},
        {"mid:a@b", false, std::nullopt},
        {"ck:1|Ann|Hi#v2", true, std::nullopt},
        {"ck:1|Ann|Release #v3", true, std::nullopt},
        {"ck:1|Ann|Plan #v3 draft", false, std::nullopt},
        {"mid:x#v", false, std::nullopt},
        {"mid:x#v0", false, std::nullopt},
        {"mid:x#v99999999999", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ArchivedEmailRecord record;
        record.id = QString::fromUtf8(c.id);
        record.sourceCopiesIdentical = c.identical;
        EXPECT_EQ(bodyVariant(record), c.variant);
    }
}

// The id alone cannot settle the key. "...|Release #v3" and "...|Hi#v2" both end like a suffix and
// both have identical copies, yet the first must stay whole and the second must fold to "...|Hi".
// Only the record's other fields, here the subject, tell them apart.
TEST(ArchiveKeys, aRecordsStableKeyFoldsTheMessagesOfOneContentKey)
{
    const MailMessageRecord hi = scanned(QStringLiteral("/m/1.emlx"), QStringLiteral("Hi"), 10);
    const MailMessageRecord release = scanned(QStringLiteral("/m/2.emlx"), QStringLiteral("Release #v3"), 10);
    const MailMessageRecord withID = scanned(QStringLiteral("/m/3.emlx"), QStringLiteral("Hi"), 10, "<a@b>");
    struct Case {
        const char* name;
        ArchivedEmailRecord record;
        QString key;
    };
    // This record has no Message-ID, date, sender or subject, so its fields cannot rebuild the
    // key; the key then has to come from the id itself.
    ArchivedEmailRecord byHand;
    byHand.id = QStringLiteral("mid:<known@x>");
    const Case cases[] = {
        {"one message", archived(hi, stableKey(hi), 1), stableKey(hi)},
        {"second message of the key", archived(hi, stableKey(hi) + "#v2", 1), stableKey(hi)},
        {"body group of the second message", archived(hi, stableKey(hi) + "#v2#v1", 1, false), stableKey(hi)},
        {"subject ending in a variant-like text", archived(release, stableKey(release), 1), stableKey(release)},
        {"its body group", archived(release, stableKey(release) + "#v1", 1, false), stableKey(release)},
        {"Message-ID body group", archived(withID, "mid:<a@b>#v2", 1, false), QStringLiteral("mid:<a@b>")},
        {"fields that do not give the id", byHand, QStringLiteral("mid:<known@x>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stableKey(c.record), c.key);
    }
    // Spells the content key out once, because the cases above compare stableKey only with itself:
    // seconds since the epoch, sender and subject, joined by "|".
    EXPECT_EQ(stableKey(release), mayFirstKey + "Release #v3");
}

TEST(ArchiveKeys, theLibraryCountsEachMessageOfAContentKeyOnce)
{
    const MailMessageRecord plan = scanned(QStringLiteral("/m/1.emlx"), QStringLiteral("Plan #vacation"), 10);
    const QString key = stableKey(plan);
    // Five entries make three messages: the plain key, "#v2" with its two body groups, and "#v3".
    // The entry under "/other" repeats the first id and adds nothing.
    QList<ArchivedEntry> entries;
    for (const ArchivedEmailRecord& record :
         {archived(plan, key, 10), archived(plan, key + "#v2#v1", 20, false), archived(plan, key + "#v2#v2", 30, false),
          archived(plan, key + "#v3", 40)})
        entries.append({record, QStringLiteral("/r")});
    entries.append({archived(plan, key, 10), QStringLiteral("/other")});

    const QStringList bases = {key, key + "#v2", key + "#v3"};
    // Both functions return lists, so the order of the ids is checked as well; the set from
    // ArchivedMessages below has no order.
    EXPECT_EQ(ArchiveLibrarySnapshot::baseIDs(entries), bases);
    EXPECT_EQ(baseIDs(entries), bases);
    const ArchivedMessages messages(entries);
    EXPECT_EQ(messages.baseIDs(), QSet<QString>(bases.begin(), bases.end()));
    EXPECT_EQ(messages.messageCount(key), 3);
    EXPECT_TRUE(messages.holdsKey(key));
    // holdsKey takes a stable key. "#v2" names one message of that key, so it is a base id but not
    // a key.
    EXPECT_FALSE(messages.holdsKey(key + "#v2"));
    EXPECT_EQ(messages.archivedMessageIDs({plan}), QSet<QString>{plan.id});
}

TEST(ArchiveKeys, scannedMessagesAreArchivedOnlyAsFarAsTheRecordsCover)
{
    const QString x = QStringLiteral("/m/x.emlx");
    const QString y = QStringLiteral("/m/y.emlx");
    const QString z = QStringLiteral("/m/z.emlx");
    auto message = [](const QString& id, qint64 size) { return scanned(id, QStringLiteral("Hi"), size); };
    // One key serves x, y and z, because they differ only in path and size.
    const QString key = stableKey(message(x, 0));
    const MailMessageRecord hi = message(x, 0);
    struct Case {
        const char* name;
        QList<ArchivedEmailRecord> records;
        QList<MailMessageRecord> scan;
        QSet<QString> archivedIDs;
    };
    // If a key has at least as many archived messages as scanned ones, the scanned ones all count
    // as archived, whatever their sizes: a record of 100 covers a lone message of 999. With fewer
    // archived messages the sizes decide. A record of 100 picks x out of 100 and 200, but picks
    // nothing out of 100 and 100, where it could be either. In the last case both sizes match, yet
    // the two groups are one message, so only x is covered.
    const Case cases[] = {
        {"no record", {}, {message(x, 100)}, {}},
        {"one message, one record", {archived(hi, key, 100)}, {message(x, 999)}, {x}},
        {"two messages, the record matches one by size",
         {archived(hi, key, 100)},
         {message(x, 100), message(y, 200)},
         {x}},
        {"two messages of one size, one record", {archived(hi, key, 100)}, {message(x, 100), message(y, 100)}, {}},
        {"two messages, a record matching neither", {archived(hi, key, 100)}, {message(x, 300), message(y, 400)}, {}},
        {"two messages, two archived messages",
         {archived(hi, key, 100), archived(hi, key + "#v2", 200)},
         {message(x, 150), message(y, 250)},
         {x, y}},
        {"three messages, two archived ones matching by size",
         {archived(hi, key, 100), archived(hi, key + "#v2", 200)},
         {message(x, 100), message(y, 200), message(z, 300)},
         {x, y}},
        {"one archived message with two body groups vouches for one",
         {archived(hi, key + "#v1", 100, false), archived(hi, key + "#v2", 120, false)},
         {message(x, 100), message(y, 120)},
         {x}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchivedMessages(c.records).archivedMessageIDs(c.scan), c.archivedIDs);
    }

    // A Message-ID names one message: every scanned copy of it is archived.
    const MailMessageRecord first = scanned(x, QStringLiteral("Hi"), 1, "<a@b>");
    const MailMessageRecord second = scanned(y, QStringLiteral("Hi"), 2, "<a@b>");
    // The archived size 5 fits neither 1 nor 2, and there is one record for two scanned copies;
    // with a Message-ID neither fact matters.
    EXPECT_EQ(ArchivedMessages({archived(first, QStringLiteral("mid:<a@b>"), 5)}).archivedMessageIDs({first, second}),
              (QSet<QString>{x, y}));
}

// A long scan is keyed in pieces side by side: messages of one content key
// that lie in different pieces still compete for the same records.
TEST(ArchiveKeys, aLongScanDecidesAsAShortOneDoes)
{
    QList<MailMessageRecord> scan;
    QList<ArchivedEmailRecord> records;
    QSet<QString> expected;
    // Each message has its own Message-ID, and one in three is archived, which gives 10000
    // expected ids before the special messages go in.
    for (int i = 0; i < 30000; ++i) {
        const QString id = QStringLiteral("/m/%1.emlx").arg(i);
        const MailMessageRecord message = scanned(id, QStringLiteral("S%1").arg(i), 10, QStringLiteral("<%1@x>").arg(i));
        scan << message;
        if (i % 3 == 0) {
            records << archived(message, QStringLiteral("mid:<%1@x>").arg(i), 10);
            expected.insert(id);
        }
    }
    // Three messages of one content key, far apart; two archived ones, told
    // apart by size: the third is not archived.
    const QList<qsizetype> at{5, 12000, 29000};
    const QList<qint64> sizes{100, 200, 300};
    const MailMessageRecord hi = scanned(QStringLiteral("/m/hi.emlx"), QStringLiteral("Hi"), 0);
    const QString key = stableKey(hi);
    for (int k = 0; k < 3; ++k) {
        // Replacing a message takes its old id out of the scan, so it can no longer be expected.
        // Of the three places only 12000 is a multiple of 3, so only that removal changes the set;
        // its record stays in the list and matches nothing scanned.
        scan[at[k]] = scanned(QStringLiteral("/m/hi-%1.emlx").arg(k), QStringLiteral("Hi"), sizes[k]);
        expected.remove(QStringLiteral("/m/%1.emlx").arg(at[k]));
    }
    // Archived sizes 100 and 300 stand against scanned sizes 100, 200 and 300, so hi-0 and hi-2
    // are covered and hi-1 is not. If each piece decided alone, one scanned message would face two
    // archived ones, and hi-1 would wrongly count as covered too.
    records << archived(hi, key, 100) << archived(hi, key + "#v2", 300);
    expected << QStringLiteral("/m/hi-0.emlx") << QStringLiteral("/m/hi-2.emlx");

    EXPECT_EQ(ArchivedMessages(records).archivedMessageIDs(scan), expected);
    EXPECT_EQ(ArchivedMessages(records).messageCount(key), 2);
}
