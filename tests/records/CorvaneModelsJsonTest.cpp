/*
 * Pins down the JSON form of the scan and archive records: which keys are written, how dates,
 * paths and ids look as text, and which input the decoder takes. Builder functions make full and
 * minimal records, and the larger builders nest the smaller ones. The tests encode these, compare
 * keys and values, and decode them again. The damage tests change one spot of an encoded document
 * through a JSON pointer and decode the result. A bad required key makes decoding throw, while
 * certain optional keys of a scan are dropped alone. The pointers contain list positions, so the
 * order of entries in the builders matters.
 */
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"

#include <QSet>
#include <functional>
#include <gtest/gtest.h>

using JsonCoding::Json;

namespace {

// The parts are taken as UTC, so the expected texts do not depend on the time zone of the machine:
// utc(2025, 3, 1, 8, 15, 30) is written as 2025-03-01T08:15:30Z. Times made here have whole
// seconds only, which suits the decoder, as it refuses a date text with a fraction.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The file name and the path hold a space and characters outside ASCII, so the source path can
// only be written as a URL by percent-encoding both. The key test spells out the encoded result,
// so a change to this path has to be made there too.
MailAttachmentRecord fullAttachment()
{
    return { QUuid::fromString(QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")), QStringLiteral("报价 单.pdf"),
             QStringLiteral("PDF 文档"), 123456, QStringLiteral("/Users/me/Library/Mail/V10/a b/Attachments/1/2/报价 单.pdf") };
}

// Sets the optional fields as well, so the encoded message carries its whole set of 16 keys. The
// quotes in the subject and the line break in the preview need escaping in JSON, which the round
// trip covers along the way.
MailMessageRecord fullMessage()
{
    MailMessageRecord record;
    record.id = QStringLiteral("/Users/me/Library/Mail/V10/INBOX.mbox/Data/1/Messages/1.emlx");
    record.subject = QStringLiteral("季度报告 \"Q1\"");
    record.sender = QStringLiteral("张三 <zhang@example.com>");
    record.recipients = QStringLiteral("li@example.com, wang@example.com");
    record.date = utc(2025, 3, 1, 8, 15, 30);
    record.mailbox = QStringLiteral("INBOX");
    record.accountIdentifier = QStringLiteral("imap://6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    record.accountName = QStringLiteral("zhang@example.com");
    // False counts as a value here: the field is set, so its key is written. The minimal message
    // never sets it and has no such key.
    record.isImportedMailbox = false;
    record.fileURL = record.id;
    // The message's own path is listed first. Entry 1 is the one that the relative URL case
    // overwrites.
    record.relatedMessageFileURLs = QStringList { record.id, QStringLiteral("/Users/me/Library/Mail/V10/归档/2.emlx") };
    record.messageIdentifier = QStringLiteral("abc@example.com");
    record.referencedMessageIdentifiers = QStringList { QStringLiteral("root@example.com") };
    // This is more than 32 bits can hold (4,294,967,295 at most), so a size narrowed anywhere on
    // the way through JSON would come back as another number.
    record.messageSize = 5'000'000'000LL;
    record.attachments = { fullAttachment() };
    record.preview = QStringLiteral("您好，\n附件是报告。");
    return record;
}

// Leaves the optional fields unset to show which keys are written regardless. The file path still
// has to be given: the decoder refuses an empty fileURL, so without it a scan holding this message
// would not read back.
MailMessageRecord minimalMessage()
{
    MailMessageRecord record;
    record.id = QStringLiteral("/m/1.emlx");
    record.fileURL = QStringLiteral("/m/1.emlx");
    return record;
}

// Carries a value for the optional fields except indexIdentity, and the key test expects no key
// for that one. The named initializers have to follow the order in which the record declares its
// fields, so a new field goes in at its declared place.
ArchivedEmailRecord fullArchivedRecord()
{
    return ArchivedEmailRecord {
        .id = QStringLiteral("mid:abc@example.com#v2"),
        .messageIdentifier = QStringLiteral("abc@example.com"),
        .referencedMessageIdentifiers = QStringList {QStringLiteral("root@example.com")},
        .subject = QStringLiteral("季度报告"),
        .sender = QStringLiteral("zhang@example.com"),
        .recipients = QStringLiteral("li@example.com"),
        .ccRecipients = QStringLiteral("wang@example.com"),
        .date = utc(2025, 3, 1, 8, 15, 30),
        .mailbox = QStringLiteral("INBOX"),
        .accountIdentifier = QStringLiteral("imap://6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"),
        .accountName = QStringLiteral("zhang@example.com"),
        .sizeBytes = 4096,
        .attachmentNames = {QStringLiteral("a.pdf")},
        .emlRelativePath = QStringLiteral("2025/zhang@example.com/x.eml"),
        .archivedAt = utc(2025, 4, 2, 9, 0, 0),
        .sourceCopyCount = 2,
        .sourceCopiesIdentical = false,
        .indexIdentity = std::nullopt,
        .copyDigest = QByteArrayLiteral("5d1f0a9e"),
    };
}

ArchivedEmailRecord minimalArchivedRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("ck:0||");
    // The decoder refuses a null archivedAt, so even the smallest record is given one. The
    // message's own date is optional and stays unset.
    record.archivedAt = utc(2025, 4, 2, 9, 0, 0);
    return record;
}

// Every year gets the same numbers, which makes totals easy to follow: the account group below
// holds two years, so its 6 and 6000 are twice the 3 and 3000 given here.
YearStat yearStat(int year)
{
    return { year, 3, 1, 2, 3000, 1000 };
}

// Fields that are left out of the JSON when unset, zero or false get a real value here. Without
// one, a damaged key that reads as absent could not be told from a key that reads as written.
MailScanSummary fullSummary()
{
    MailScanSummary summary;
    summary.scannedMessages = 10;
    summary.matchedMessages = 2;
    summary.attachmentMessages = 1;
    summary.attachments = 1;
    summary.bytes = 5'000'000'100LL;
    summary.attachmentBytes = 123456;
    summary.accountNames = { QStringLiteral("zhang@example.com") };
    summary.newestDate = utc(2025, 3, 1, 8, 15, 30);
    summary.oldestDate = utc(2019, 1, 1, 0, 0, 0);
    // Equals the sum of the three counts that follow, 1 + 1 + 1.
    summary.partialMessages = 3;
    // The entries differ in what they know: an account with year 0, an account with a year, and a
    // year with no account. The damage tests address them by position, for example /1/year for
    // 2023.
    summary.partialMessageCounts
        = {{QStringLiteral("imap://A"), 0, 1}, {QStringLiteral("imap://A"), 2023, 1}, {std::nullopt, 2024, 1}};
    summary.indexStamp = MailIndexStamp {1740816930123456789, 58720256, 1740817000987654321, 4152};
    // The digest and the yearly counts are judged apart when read, but without the account list
    // the whole value is dropped. Year 0 stands for undated messages and has to be written out.
    // The years must differ: changing 2024 to 2023 would repeat the year of entry 1 and make the
    // list of counts read as absent.
    summary.scannedIndex
        = ScannedIndex {{QStringLiteral("imap://A"), QStringLiteral("imap://B")},
                        QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
                        QList<IndexedYearCount> {{0, 2}, {2023, 5532}, {2024, 183}}};
    summary.finishedAt = utc(2025, 5, 1, 11, 50, 0);
    summary.indexReadInPart = true;
    summary.walkedFolders = true;
    return summary;
}

// The full message comes first because the damage tests reach for its optional fields through
// /messages/0. In the same way /localAccountYearStats/0/years/1 means 2019. New entries therefore
// belong at the end of their lists. The one locally available id is that of the minimal message.
MailScanCache fullScanCache()
{
    return MailScanCache {
        .scannedAt = utc(2025, 5, 1, 12, 0, 0),
        .summary = fullSummary(),
        .messages = { fullMessage(), minimalMessage() },
        .locallyAvailableMessageIDs = QStringList { QStringLiteral("/m/1.emlx") },
        .localYearStats = QList<YearStat> { yearStat(2025) },
        .localAccountYearStats = QList<AccountYearStatGroup> {
            { QStringLiteral("imap://A"), QStringLiteral("a@x.com"), { yearStat(2025), yearStat(2019) }, 6, 6000 } },
    };
}

ArchiveLibrarySnapshot fullSnapshot()
{
    return ArchiveLibrarySnapshot {
        .cachedAt = utc(2025, 5, 1, 12, 0, 0),
        .entries = { { fullArchivedRecord(), QStringLiteral("/Volumes/U/归档") },
                     { minimalArchivedRecord(), QStringLiteral("/Users/me/Archive") } },
        .locations = { { QStringLiteral("/Volumes/U/归档"), QStringLiteral("U"), ArchiveLocation::Kind::removable, true, 1 },
                       { QStringLiteral("/Users/me/Archive"), QStringLiteral("Archive"), ArchiveLocation::Kind::local, false, 1 } },
        .archivedBaseIDs = { QStringLiteral("mid:abc@example.com"), QStringLiteral("ck:0||") },
    };
}

// Looks at the top level only, so nested objects are checked by passing them in themselves. A set
// has no order: the tests fix which keys are written, not their sequence.
QSet<QString> keysOf(const Json& object)
{
    QSet<QString> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(QString::fromStdString(key));
    return keys;
}

// A change at a JSON pointer: a new value, or (without one) the key removed.
struct Mutation {
    const char* name;
    // List entries are named by index from 0, so "/messages/0/date" is the date of the first
    // message.
    const char* pointer;
    // A JSON null is a value too. Json(nullptr) writes null at the pointer, whereas std::nullopt
    // takes the key away, and the tables use both.
    std::optional<Json> value;
    // True means that decoding must not throw. It makes no claim about the values that are then
    // read.
    bool accepted;
};

// The document with the value at `pointer` replaced, or (without a value) removed.
QByteArray mutated(Json document, const char* pointer, const std::optional<Json>& value)
{
    // The document is a copy, so the caller's valid JSON is untouched for the next case. Assigning
    // through the pointer adds a key that is not there yet, which is how unknown keys get in.
    // Removal erases by name from the parent, so it works for members of an object and not for
    // list entries. Erasing an absent key changes nothing, so the pointer must name a key that the
    // builders write.
    const Json::json_pointer at(pointer);
    if (value)
        document[at] = *value;
    else
        document[at.parent_pointer()].erase(at.back());
    return QByteArray::fromStdString(document.dump());
}

// T is the record type to decode and has to be named by the caller, as no argument reveals it.
// Each mutation starts again from the valid document, so a failure comes from that one change.
// Json::exception is the common base of the library's parse, type and range errors, so a refusal
// by any of these counts, but an exception of another kind fails the case.
template <typename T>
void checkMutations(const Json& valid, std::initializer_list<Mutation> mutations)
{
    for (const Mutation& m : mutations) {
        SCOPED_TRACE(m.name);
        const QByteArray bytes = mutated(valid, m.pointer, m.value);
        if (m.accepted)
            EXPECT_NO_THROW(JsonCoding::decode<T>(bytes));
        else
            EXPECT_THROW(JsonCoding::decode<T>(bytes), Json::exception);
    }
}

} // namespace

// Compares whole key sets, so both a key that goes missing and one that is newly written fail the
// test. A new field of the message has to be added to these lists on purpose.
TEST(RecordJsonTest, MessageRecordsWriteExactlyTheirPresentKeys)
{
    const Json full = JsonCoding::encodeValue(fullMessage());
    EXPECT_EQ(keysOf(full), (QSet<QString> { "id", "subject", "sender", "recipients", "date", "mailbox",
                                             "accountIdentifier", "accountName", "isImportedMailbox", "fileURL",
                                             "relatedMessageFileURLs", "messageIdentifier",
                                             "referencedMessageIdentifiers", "messageSize", "attachments", "preview" }));
    EXPECT_EQ(full["date"], "2025-03-01T08:15:30Z");
    // The record holds a plain path, and the encoder turns it into a file URL. The id has the same
    // text in the builder but is not a URL field.
    EXPECT_EQ(full["fileURL"], "file:///Users/me/Library/Mail/V10/INBOX.mbox/Data/1/Messages/1.emlx");
    EXPECT_EQ(full["messageSize"], 5'000'000'000LL);
    EXPECT_EQ(keysOf(full["attachments"][0]), (QSet<QString> { "id", "fileName", "mimeType", "estimatedSize", "sourceFileURL" }));
    EXPECT_EQ(full["attachments"][0]["id"], "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    // Spaces become %20 and other characters their UTF-8 bytes, so "a b" is written as "a%20b".
    // The slashes between the folders stay as they are.
    EXPECT_EQ(full["attachments"][0]["sourceFileURL"],
              "file:///Users/me/Library/Mail/V10/a%20b/Attachments/1/2/%E6%8A%A5%E4%BB%B7%20%E5%8D%95.pdf");

    // Seven of the 16 keys go: the date, the two account fields, the imported flag, the related
    // URLs and both kinds of message identifiers. Texts, the size and the attachments are written
    // even when they are empty or 0.
    const Json minimal = JsonCoding::encodeValue(minimalMessage());
    EXPECT_EQ(keysOf(minimal), (QSet<QString> { "id", "subject", "sender", "recipients", "mailbox", "fileURL",
                                                "messageSize", "attachments", "preview" }));
    EXPECT_TRUE(minimal["attachments"].is_array());

    // A list that is set but empty is written as [], unlike the unset list of the minimal message,
    // whose key is left out. The two states must stay apart in the JSON.
    const Json emptied = JsonCoding::encodeValue(minimalMessage().replacingRelatedMessageFileURLs({}));
    EXPECT_EQ(emptied["relatedMessageFileURLs"], Json::array());
}

// Goes through bytes and back for a full scan, then for one with its optional parts cleared, and
// last for the home snapshot built from the same values.
TEST(RecordJsonTest, ScanRecordsRoundTripThroughTheSharedCoder)
{
    const MailScanCache cache = fullScanCache();
    const MailScanCache read = JsonCoding::decode<MailScanCache>(JsonCoding::encode(cache));
    EXPECT_EQ(read.scannedAt, cache.scannedAt);
    EXPECT_EQ(read.messages, cache.messages);
    EXPECT_EQ(read.summary, cache.summary);
    // Comparing the two encoded forms also covers the fields that have no check of their own
    // above, such as the local statistics.
    EXPECT_EQ(JsonCoding::encodeValue(read), JsonCoding::encodeValue(cache));

    MailScanCache bare = cache;
    bare.locallyAvailableMessageIDs.reset();
    // Set to an empty list rather than reset, in contrast to its neighbours. It must come back as
    // present and empty, not as absent.
    bare.localYearStats = QList<YearStat> {};
    bare.localAccountYearStats.reset();
    bare.summary = MailScanSummary::empty();
    const Json bareJson = JsonCoding::encodeValue(bare);
    EXPECT_FALSE(bareJson.contains("locallyAvailableMessageIDs"));
    EXPECT_FALSE(bareJson["summary"].contains("newestDate"));
    // No partial messages: the summary is written as before they were counted.
    EXPECT_FALSE(bareJson["summary"].contains("partialMessages"));
    EXPECT_FALSE(bareJson["summary"].contains("partialMessageCounts"));
    EXPECT_FALSE(bareJson["summary"].contains("indexStamp"));
    EXPECT_FALSE(bareJson["summary"].contains("scannedIndex"));
    EXPECT_FALSE(bareJson["summary"].contains("finishedAt"));
    // An index read whole is written as before the reading was kept.
    EXPECT_FALSE(bareJson["summary"].contains("indexReadInPart"));
    // The flag is written when it is true, so the missing key above follows from its value and not
    // from a field that the encoder forgot.
    EXPECT_EQ(JsonCoding::encodeValue(cache)["summary"]["indexReadInPart"], true);
    // So is a scan that read the index rather than walk the folders.
    EXPECT_FALSE(bareJson["summary"].contains("walkedFolders"));
    EXPECT_EQ(JsonCoding::encodeValue(cache)["summary"]["walkedFolders"], true);
    const MailScanCache bareRead = JsonCoding::decode<MailScanCache>(JsonCoding::encode(bare));
    EXPECT_FALSE(bareRead.locallyAvailableMessageIDs.has_value());
    ASSERT_TRUE(bareRead.localYearStats.has_value());
    EXPECT_TRUE(bareRead.localYearStats->isEmpty());
    EXPECT_FALSE(bareRead.summary.newestDate.has_value());

    // The optional account statistics are dereferenced, which needs a cache that has them. That
    // holds for this one, because the fields were cleared on the copy only. The count 3 and the
    // size 3000 agree with the single year passed along.
    const MailHomeSnapshot home { cache.scannedAt, cache.summary, 3, 3000, { yearStat(2025) }, *cache.localAccountYearStats };
    const Json homeJson = JsonCoding::encodeValue(home);
    EXPECT_EQ(keysOf(homeJson), (QSet<QString> { "scannedAt", "summary", "localMessageCount", "localMessageBytes",
                                                 "localYearStats", "localAccountYearStats" }));
    EXPECT_EQ(JsonCoding::encodeValue(JsonCoding::decode<MailHomeSnapshot>(JsonCoding::encode(home))), homeJson);
}

// Sorts the keys of a scan into required ones, which throw when they are missing or null, and
// optional ones, which may be either. An optional key can still throw for a wrong type, as the
// attachment size given as text does.
TEST(RecordJsonTest, ScanRecordsRejectMissingNullAndMistypedValues)
{
    const Json valid = JsonCoding::encodeValue(fullScanCache());
    // Types are not converted: true, 1.5 and "12" are all refused as a size, and 1 is refused as a
    // flag. Dates need a zone and no fraction, but the zone may be an offset: 16:15:30+08:00 is
    // the same moment as 08:15:30Z. URLs must be absolute and of the file scheme. UUIDs are taken
    // in lower case too, although they are written in upper case. The unchanged case shows that
    // the document is valid before anything is done to it.
    checkMutations<MailScanCache>(
        valid,
        {
            {"unchanged", "/scannedAt", valid["scannedAt"], true},
            {"unknown key ignored", "/futureKey", Json(1), true},
            {"message without preview", "/messages/0/preview", std::nullopt, false},
            {"message without attachments", "/messages/0/attachments", std::nullopt, false},
            {"message without accountName", "/messages/0/accountName", std::nullopt, true},
            {"accountName null", "/messages/0/accountName", Json(nullptr), true},
            {"subject null", "/messages/0/subject", Json(nullptr), false},
            {"date with fraction", "/messages/0/date", Json("2025-03-01T08:15:30.250Z"), false},
            {"date without zone", "/messages/0/date", Json("2025-03-01T08:15:30"), false},
            {"date as a number", "/messages/0/date", Json(762567330), false},
            {"date with an offset", "/messages/0/date", Json("2025-03-01T16:15:30+08:00"), true},
            {"fileURL of another scheme", "/messages/0/fileURL", Json("https://example.com/1.emlx"), false},
            {"fileURL empty", "/messages/0/fileURL", Json(""), false},
            {"related URL relative", "/messages/0/relatedMessageFileURLs/1", Json("a/2.emlx"), false},
            {"related URLs null", "/messages/0/relatedMessageFileURLs", Json(nullptr), true},
            {"messageSize as boolean", "/messages/0/messageSize", Json(true), false},
            {"messageSize as fraction", "/messages/0/messageSize", Json(1.5), false},
            {"messageSize as text", "/messages/0/messageSize", Json("12"), false},
            {"isImportedMailbox as number", "/messages/0/isImportedMailbox", Json(1), false},
            {"referenced ids not all text", "/messages/0/referencedMessageIdentifiers/0", Json(3), false},
            {"messages as object", "/messages", Json::object(), false},
            {"attachment id not a UUID", "/messages/0/attachments/0/id", Json("not-a-uuid"), false},
            {"attachment id lower case", "/messages/0/attachments/0/id", Json("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"),
             true},
            {"attachment without size", "/messages/0/attachments/0/estimatedSize", std::nullopt, true},
            {"attachment size as text", "/messages/0/attachments/0/estimatedSize", Json("12"), false},
            {"attachment source not a URL", "/messages/0/attachments/0/sourceFileURL", Json("ftp://x/a"), false},
            {"summary without accountNames", "/summary/accountNames", std::nullopt, false},
            {"summary without scannedMessages", "/summary/scannedMessages", std::nullopt, false},
            {"summary without newestDate", "/summary/newestDate", std::nullopt, true},
            {"summary missing", "/summary", std::nullopt, false},
            {"no local year stats", "/localYearStats", std::nullopt, true},
            {"scannedAt missing", "/scannedAt", std::nullopt, false},
        });
    // Keys added after the rest: a file without them reads as before they were kept.
    checkMutations<MailScanCache>(
        valid,
        {
            {"summary without partialMessages", "/summary/partialMessages", std::nullopt, true},
            {"summary without partialMessageCounts", "/summary/partialMessageCounts", std::nullopt, true},
            {"a partial count without a year", "/summary/partialMessageCounts/1/year", std::nullopt, true},
            {"a partial count without an account", "/summary/partialMessageCounts/0/accountIdentifier", std::nullopt,
             true},
            {"summary without indexStamp", "/summary/indexStamp", std::nullopt, true},
            // An older version's sum of what a scan reads is passed over.
            {"an older version's indexContent", "/summary/indexContent", Json("5717:61815:1234567:7654321:12:98765"),
             true},
            {"summary without scannedIndex", "/summary/scannedIndex", std::nullopt, true},
            {"summary without finishedAt", "/summary/finishedAt", std::nullopt, true},
            {"summary without indexReadInPart", "/summary/indexReadInPart", std::nullopt, true},
            {"summary without walkedFolders", "/summary/walkedFolders", std::nullopt, true},
            // What an older version counted by another rule is not read.
            {"an older version's local counts", "/summary/localIndexedYears", Json::array({{{"count", -5}}}), true},
        });
    // A list at the top level is well-formed JSON of the wrong shape, while the next text breaks
    // off in the middle. Callers can catch both as the same exception type.
    EXPECT_THROW(JsonCoding::decode<MailScanCache>("[]"), Json::exception);
    EXPECT_THROW(JsonCoding::decode<MailScanCache>("{\"scannedAt\":"), Json::exception);
}

// A key added after the rest, or one worked out from the list, that does not
// read whole (hand-edited or damaged: a count below 0, a year missing or
// twice, a value of another type) is read as absent, alone: the rest of the
// file reads as written, and nothing is believed of that key.
TEST(RecordJsonTest, ScanRecordsReadAnOptionalKeyThatDoesNotReadWholeAsAbsentAlone)
{
    // Kept beside its JSON so that each damaged reading can be compared with the values that were
    // written.
    const MailScanCache written = fullScanCache();
    const Json valid = JsonCoding::encodeValue(written);
    using Check = std::function<bool(const MailScanCache&)>;
    // This field has no separate unset state: a key that does not read leaves 0. The written value
    // is 3, so the two cannot be confused.
    const Check noPartialCount = [](const MailScanCache& c) { return c.summary.partialMessages == 0; };
    const Check noPartialCounts = [](const MailScanCache& c) { return c.summary.partialMessageCounts.isEmpty(); };
    const Check noStamp = [](const MailScanCache& c) { return !c.summary.indexStamp; };
    const Check noScannedIndex = [](const MailScanCache& c) { return !c.summary.scannedIndex; };
    // The digest still tells a change where the counts do not read, and the other way round.
    // Counts that were kept but do not read are known as such.
    const Check noUnlistedYears = [&](const MailScanCache& c) {
        return c.summary.scannedIndex && !c.summary.scannedIndex->unlistedYears
            && c.summary.scannedIndex->unlistedYearsUnread
            && c.summary.scannedIndex->digest == written.summary.scannedIndex->digest;
    };
    // The digest is dropped alone, and the counts beside it must still equal the written ones.
    const Check noDigest = [&](const MailScanCache& c) {
        return c.summary.scannedIndex && !c.summary.scannedIndex->digest
            && c.summary.scannedIndex->unlistedYears == written.summary.scannedIndex->unlistedYears;
    };
    const Check noYearStats = [](const MailScanCache& c) { return !c.localYearStats; };
    const Check noAccountStats = [](const MailScanCache& c) { return !c.localAccountYearStats; };
    struct Case {
        const char* name;
        const char* pointer;
        std::optional<Json> value; // none: the key removed
        // Returns true when the damaged key reads as absent. What absent means differs by field:
        // no value, 0, an empty list or false.
        Check absent;
    };
    // Each case harms one spot, and the whole value around it is dropped rather than the bad entry
    // alone: one count of -5000 takes the full list of unlisted years with it. The count of
    // 1000000000000000000 fits a signed 64-bit integer, so it is refused for its size and not its
    // type. An unlisted count needs its year even when undated, whereas the previous test lets a
    // partial count go without one.
    const Case cases[] = {
        {"an unlisted count below 0", "/summary/scannedIndex/unlistedYears/1/count", Json(-5000), noUnlistedYears},
        {"an unlisted count beyond any store", "/summary/scannedIndex/unlistedYears/1/count",
         Json(1000000000000000000LL), noUnlistedYears},
        {"unlisted counts as text", "/summary/scannedIndex/unlistedYears", Json("2023"), noUnlistedYears},
        {"an unlisted count without a year", "/summary/scannedIndex/unlistedYears/2/year", std::nullopt,
         noUnlistedYears},
        {"the undated unlisted count without its year", "/summary/scannedIndex/unlistedYears/0/year", std::nullopt,
         noUnlistedYears},
        {"an unlisted count's year twice", "/summary/scannedIndex/unlistedYears/2/year", Json(2023), noUnlistedYears},
        {"an unlisted count's year below 1", "/summary/scannedIndex/unlistedYears/1/year", Json(-3), noUnlistedYears},
        {"an unlisted count without its count", "/summary/scannedIndex/unlistedYears/1/count", std::nullopt,
         noUnlistedYears},
        {"an unlisted count's year as text", "/summary/scannedIndex/unlistedYears/1/year", Json("2023"),
         noUnlistedYears},
        {"unlisted counts as an object", "/summary/scannedIndex/unlistedYears", Json::object(), noUnlistedYears},
        {"a digest as a number", "/summary/scannedIndex/digest", Json(5717), noDigest},
        {"a digest cut short", "/summary/scannedIndex/digest", Json("9f86d081"), noDigest},
        {"scanned accounts missing", "/summary/scannedIndex/accountURLPrefixes", std::nullopt, noScannedIndex},
        {"a scanned account as a number", "/summary/scannedIndex/accountURLPrefixes/0", Json(1), noScannedIndex},
        {"scannedIndex as text", "/summary/scannedIndex", Json("x"), noScannedIndex},
        {"finishedAt as a number", "/summary/finishedAt", Json(1746100200),
         [](const MailScanCache& c) { return !c.summary.finishedAt; }},
        {"partialMessages below 0", "/summary/partialMessages", Json(-3), noPartialCount},
        {"partialMessages as text", "/summary/partialMessages", Json("3"), noPartialCount},
        {"a partial count below 0", "/summary/partialMessageCounts/0/count", Json(-1), noPartialCounts},
        {"a partial count without its count", "/summary/partialMessageCounts/0/count", std::nullopt, noPartialCounts},
        {"a partial count's year as text", "/summary/partialMessageCounts/1/year", Json("2023"), noPartialCounts},
        {"an index stamp without its log's size", "/summary/indexStamp/logSize", std::nullopt, noStamp},
        {"an index stamp's time as text", "/summary/indexStamp/indexModified", Json("1740816930"), noStamp},
        {"an index stamp's size below 0", "/summary/indexStamp/indexSize", Json(-1), noStamp},
        {"indexReadInPart as text", "/summary/indexReadInPart", Json("true"),
         [](const MailScanCache& c) { return !c.summary.indexReadInPart; }},
        {"year stat without messageCount", "/localYearStats/0/messageCount", std::nullopt, noYearStats},
        {"year stat with a count below 0", "/localYearStats/0/messageCount", Json(-2), noYearStats},
        {"group without years", "/localAccountYearStats/0/years", std::nullopt, noAccountStats},
        {"group year with text year", "/localAccountYearStats/0/years/1/year", Json("2019"), noAccountStats},
        {"group bytes below 0", "/localAccountYearStats/0/messageBytes", Json(-6000), noAccountStats},
        {"an id that is a number", "/locallyAvailableMessageIDs/0", Json(7),
         [](const MailScanCache& c) { return !c.locallyAvailableMessageIDs; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailScanCache read;
        // The record is declared outside the macro so that the checks below can use it. The check
        // is fatal: after a throw there would be only a default record to compare.
        ASSERT_NO_THROW(read = JsonCoding::decode<MailScanCache>(mutated(valid, c.pointer, c.value)));
        EXPECT_TRUE(c.absent(read));
        // Everything else reads as written.
        EXPECT_EQ(read.scannedAt, written.scannedAt);
        EXPECT_EQ(read.messages, written.messages);
        EXPECT_EQ(read.summary.scannedMessages, written.summary.scannedMessages);
        EXPECT_EQ(read.summary.accountNames, written.summary.accountNames);
        // Nine fields are compared, and each equal one adds 1. A sum of 8 therefore means that
        // exactly one differs, and the check before has shown which. Damage inside scannedIndex
        // still counts once, since that value is compared as a whole. A further field added here
        // raises the expected sum by one and needs a value in the full scan that differs from its
        // absent reading.
        int sameKeys = 0;
        sameKeys += read.summary.partialMessages == written.summary.partialMessages;
        sameKeys += read.summary.partialMessageCounts == written.summary.partialMessageCounts;
        sameKeys += read.summary.indexStamp == written.summary.indexStamp;
        sameKeys += read.summary.scannedIndex == written.summary.scannedIndex;
        sameKeys += read.summary.finishedAt == written.summary.finishedAt;
        sameKeys += read.summary.indexReadInPart == written.summary.indexReadInPart;
        sameKeys += read.locallyAvailableMessageIDs == written.locallyAvailableMessageIDs;
        sameKeys += read.localYearStats == written.localYearStats;
        sameKeys += read.localAccountYearStats == written.localAccountYearStats;
        EXPECT_EQ(sameKeys, 8) << "only the damaged key reads otherwise";
    }
}

// Does for the archive what the message and scan tests do for a mailbox: exact key sets first,
// then round trips of the snapshot and the index.
TEST(RecordJsonTest, ArchiveRecordsWriteExactlyTheirPresentKeysAndRoundTrip)
{
    const Json full = JsonCoding::encodeValue(fullArchivedRecord());
    EXPECT_EQ(keysOf(full),
              (QSet<QString> {"id", "messageIdentifier", "referencedMessageIdentifiers", "subject", "sender",
                              "recipients", "ccRecipients", "date", "mailbox", "accountIdentifier", "accountName",
                              "sizeBytes", "attachmentNames", "emlRelativePath", "archivedAt", "sourceCopyCount",
                              "sourceCopiesIdentical", "copyDigest"}));
    // Here too seven keys go when unset: the message date, the copy recipients, the copy digest,
    // the two account fields and both kinds of message identifiers. The copy count and the flag
    // for identical copies are written regardless.
    const Json minimal = JsonCoding::encodeValue(minimalArchivedRecord());
    EXPECT_EQ(keysOf(minimal), (QSet<QString> { "id", "subject", "sender", "recipients", "mailbox", "sizeBytes",
                                                "attachmentNames", "emlRelativePath", "archivedAt", "sourceCopyCount",
                                                "sourceCopiesIdentical" }));
    EXPECT_EQ(minimal["attachmentNames"], Json::array());

    // The snapshot holds the full and the minimal record, so one round trip covers both set and
    // unset optional fields.
    const ArchiveLibrarySnapshot snapshot = fullSnapshot();
    const ArchiveLibrarySnapshot read = JsonCoding::decode<ArchiveLibrarySnapshot>(JsonCoding::encode(snapshot));
    EXPECT_EQ(read.entries, snapshot.entries);
    EXPECT_EQ(read.locations, snapshot.locations);
    EXPECT_EQ(read.archivedBaseIDs, snapshot.archivedBaseIDs);
    EXPECT_EQ(read.cachedAt, snapshot.cachedAt);
    const Json snapshotJson = JsonCoding::encodeValue(snapshot);
    EXPECT_EQ(keysOf(snapshotJson["entries"][0]), (QSet<QString> { "record", "locationRootPath" }));
    EXPECT_EQ(keysOf(snapshotJson["locations"][0]),
              (QSet<QString> { "rootPath", "displayName", "kind", "isConnected", "count" }));
    // The kind is written as a word, not as the number of the enumerator, so the order in which
    // the enumerators are declared does not reach the file.
    EXPECT_EQ(snapshotJson["locations"][0]["kind"], "removable");

    // The two times differ on purpose: if the encoder or decoder mixed up createdAt and updatedAt,
    // the comparisons below would fail.
    const EmailArchiveIndex index { utc(2024, 1, 1, 0, 0, 0), utc(2025, 4, 2, 9, 0, 0), { fullArchivedRecord() } };
    const EmailArchiveIndex indexRead = JsonCoding::decode<EmailArchiveIndex>(JsonCoding::encode(index));
    EXPECT_EQ(indexRead.createdAt, index.createdAt);
    EXPECT_EQ(indexRead.updatedAt, index.updatedAt);
    EXPECT_EQ(indexRead.records, index.records);
}

TEST(RecordJsonTest, ArchiveRecordsRejectMissingNullAndMistypedValues)
{
    const Json valid = JsonCoding::encodeValue(fullSnapshot());
    // The archive cases listed here all throw or pass, with no key dropped alone as in a scan. An
    // unknown kind makes the whole snapshot fail. A copy count of 1.0 is refused although its
    // value is whole, because it is written with a decimal point and read back as a floating-point
    // number. Unknown keys are passed over inside a record as well.
    checkMutations<ArchiveLibrarySnapshot>(valid, {
        { "unchanged", "/cachedAt", valid["cachedAt"], true },
        { "unknown kind", "/locations/0/kind", Json("Cloud"), false },
        { "kind as number", "/locations/0/kind", Json(0), false },
        { "isConnected as text", "/locations/0/isConnected", Json("true"), false },
        { "location without count", "/locations/0/count", std::nullopt, false },
        { "record without attachmentNames", "/entries/0/record/attachmentNames", std::nullopt, false },
        { "record without ccRecipients", "/entries/0/record/ccRecipients", std::nullopt, true },
        { "record without Message-ID", "/entries/0/record/messageIdentifier", std::nullopt, true },
        { "record archivedAt null", "/entries/0/record/archivedAt", Json(nullptr), false },
        { "record copy count fractional", "/entries/0/record/sourceCopyCount", Json(1.0), false },
        { "record copies identical missing", "/entries/0/record/sourceCopiesIdentical", std::nullopt, false },
        { "entry without root", "/entries/0/locationRootPath", std::nullopt, false },
        { "entry record as text", "/entries/0/record", Json("x"), false },
        { "base ids missing", "/archivedBaseIDs", std::nullopt, false },
        { "unknown key in record", "/entries/0/record/futureKey", Json::array(), true },
    });

    // An index without records is valid, but the list has to be there: [] is accepted and a
    // missing key is not.
    const Json index = JsonCoding::encodeValue(EmailArchiveIndex { utc(2024, 1, 1, 0, 0, 0), utc(2025, 1, 1, 0, 0, 0), {} });
    checkMutations<EmailArchiveIndex>(index, {
        { "empty records", "/records", Json::array(), true },
        { "records missing", "/records", std::nullopt, false },
        { "createdAt missing", "/createdAt", std::nullopt, false },
        { "updatedAt null", "/updatedAt", Json(nullptr), false },
    });
}

// Works on JSON values directly instead of bytes, since a status is a single string and not a
// document of its own.
TEST(RecordJsonTest, PresenceStatusIsItsRawValueString)
{
    // Runs over the enumeration's own list of cases, so a status added to that list is tested
    // without a change here. Its JSON has to be exactly the text that toString gives.
    for (ArchivedOriginalPresenceStatus status : allCases<ArchivedOriginalPresenceStatus>()) {
        const Json json = JsonCoding::encodeValue(status);
        EXPECT_EQ(json, toString(status).toStdString());
        ArchivedOriginalPresenceStatus read {};
        JsonCoding::decodeValue(json, read);
        EXPECT_EQ(read, status);
    }
    // Neither a number nor null stands in for a status, and a text has to match one of the known
    // statuses: "Missing" with a capital letter is refused. The bad value is dumped into the trace
    // so that a failure names it.
    for (const Json& bad : { Json("Missing"), Json(""), Json(1), Json(nullptr) }) {
        SCOPED_TRACE(bad.dump());
        ArchivedOriginalPresenceStatus read {};
        EXPECT_THROW(JsonCoding::decodeValue(bad, read), Json::exception);
    }
}
