/*
 * Compares ArchiveIndexReader with the shared coder, which parses the whole document into a JSON
 * tree and converts that, on small handwritten documents. The helpers edit two sample records as
 * text to make one good or bad document per case; both readers get the same bytes and must agree
 * on whether they can be read and on the values. Other tests write an index and read it back,
 * check that repeated texts share storage, and check that a damaged index identity is dropped
 * without its record. The last part does the same comparison for library snapshots and holds the
 * store's writer to the shared coder's exact bytes.
 */
#include "records/ArchiveIndexReader.h"
#include "records/CorvaneModelsJson.h"
#include "records/CorvaneStores.h"
#include "records/JsonCoding.h"

#include <gtest/gtest.h>

namespace {

// What the shared coder reads from the same bytes: the reader must agree
// with it on every document, good or bad.
std::optional<EmailArchiveIndex> viaTree(const QByteArray& bytes)
{
    // Parse errors and conversion errors both become an empty optional, so the tests here compare
    // whether a document was read and not why it failed. Other exceptions pass through and fail
    // the test.
    try {
        return JsonCoding::parse(bytes).get<EmailArchiveIndex>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<EmailArchiveIndex> viaReader(const QByteArray& bytes)
{
    try {
        return ArchiveIndexReader::read(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

const QByteArray fullRecord = R"({
  "id" : "mid:a@x",
  "messageIdentifier" : "<a@x>",
  "referencedMessageIdentifiers" : ["<p@x>", "<q@x>"],
  "subject" : "季度 \"报告\" \u00e9\n",
  "sender" : "Anna <anna@example.com>",
  "recipients" : "me@example.com",
  "ccRecipients" : "cc@example.com",
  "date" : "2024-03-01T08:15:30+02:00",
  "mailbox" : "INBOX",
  "accountIdentifier" : "1A2B3C4D-0000-4000-8000-00000000000A",
  "accountName" : "Work",
  "sizeBytes" : 123456789012,
  "attachmentNames" : ["a.pdf", "图.png"],
  "emlRelativePath" : "2024\/Work\/a.eml",
  "archivedAt" : "2024-06-01T00:00:00Z",
  "sourceCopyCount" : 2,
  "sourceCopiesIdentical" : false,
  "indexDate" : 1709281530,
  "indexMessageID" : -7216334465187339777,
  "indexSender" : "Anna@Example.com",
  "indexSize" : 123456789999,
  "indexStore" : "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
  "indexSubject" : "Re: \ufffd\ufffd\u62a5\u544a"
})";

// Holds the required members and no others, so removing one of them or setting it to null must
// make the document unreadable. It is written without spaces around the colons, unlike fullRecord,
// and search texts have to follow that.
const QByteArray minimalRecord = R"({"id":"b","subject":"","sender":"","recipients":"","mailbox":"M","sizeBytes":0,
  "attachmentNames":[],"emlRelativePath":"b.eml","archivedAt":"2024-06-01T00:00:00Z","sourceCopyCount":1,
  "sourceCopiesIdentical":true})";

// extra is placed between createdAt and updatedAt as it stands, so it must be empty or end in a
// comma.
QByteArray document(const QByteArray& records, const QByteArray& extra = {})
{
    return R"({"createdAt":"2024-01-01T00:00:00Z",)" + extra + R"("updatedAt":"2024-02-01T00:00:00Z","records":[)"
        + records + "]}";
}

QByteArray withMember(QByteArray record, const QByteArray& member)
{
    // Puts the member first, before what the record already has. The added comma needs at least
    // one member after it. If the record already has that key, the key then occurs twice, with the
    // new value first.
    record.insert(record.indexOf('{') + 1, member + ",");
    return record;
}

QByteArray replaced(QByteArray record, const QByteArray& from, const QByteArray& to)
{
    // Changes each occurrence, and returns the record unchanged if there is none. The parameter is
    // a copy, so the shared sample records stay as they are.
    return record.replace(from, to);
}

} // namespace

TEST(ArchiveIndexReader, ReadsEveryDocumentAsTheSharedCoderDoes)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one:
    // as a size it fails the document, as an identity number it does not. 4294967296 is 2^32 and
    // would turn into 0 if cut to 32 bits, so a count must be checked against its range. A count
    // of 1.0 is refused although it is whole. In the case of null members, ccRecipients occurs
    // twice, null first and its text later, and both readers must settle on the same one.
    const QList<Case> cases = {
        {"full and minimal records", document(fullRecord + "," + minimalRecord), true},
        {"no records", document({}), true},
        {"unknown keys at every level, nested",
         document(withMember(minimalRecord, R"("extra":{"a":[1,{"b":null}],"c":"d"},"more":[[],{}])"),
                  R"("version":{"x":[1,2,{"y":true}]},"note":"n","n":1.5,)"),
         true},
        {"optional members null",
         document(withMember(replaced(fullRecord, R"("date" : "2024-03-01T08:15:30+02:00")", R"("date" : null)"),
                             R"("ccRecipients":null)")),
         true},
        {"the index's identity without its number",
         document(withMember(minimalRecord,
                             R"("indexStore":"s","indexSender":"a@x","indexSubject":"","indexDate":0,"indexSize":9)")),
         true},
        // A damaged identity is dropped alone: the record and its copy stay listed.
        {"an identity member of the wrong type",
         document(replaced(fullRecord, "\"indexSize\" : 123456789999", "\"indexSize\" : \"12\"")), true},
        {"an identity member null",
         document(replaced(fullRecord, "\"indexDate\" : 1709281530", "\"indexDate\" : null")), true},
        {"an identity member as an object",
         document(replaced(fullRecord, "\"indexDate\" : 1709281530", "\"indexDate\" : {\"a\":[1]}")), true},
        {"an identity member as a fraction",
         document(replaced(fullRecord, "\"indexDate\" : 1709281530", "\"indexDate\" : 1.5")), true},
        {"an identity number beyond 64 bits",
         document(replaced(fullRecord, "-7216334465187339777", "18446744073709551615")), true},
        {"an identity without its store",
         document(replaced(fullRecord, "\"indexStore\" : \"0f1e2d3c4b5a69788796a5b4c3d2e1f0\",", "")), true},
        {"negative size", document(replaced(minimalRecord, R"("sizeBytes":0)", R"("sizeBytes":-5)")), true},
        {"a year past 9999", document(replaced(minimalRecord, "2024-06-01T00:00:00Z", "12024-06-01T00:00:00Z")), true},
        {"required member missing", document(replaced(minimalRecord, R"("mailbox":"M",)", "")), false},
        {"required member null", document(replaced(minimalRecord, R"("mailbox":"M")", R"("mailbox":null)")), false},
        {"number as text", document(replaced(minimalRecord, R"("sizeBytes":0)", R"("sizeBytes":"0")")), false},
        {"fraction for a count",
         document(replaced(minimalRecord, R"("sourceCopyCount":1)", R"("sourceCopyCount":1.0)")), false},
        {"count beyond int",
         document(replaced(minimalRecord, R"("sourceCopyCount":1)", R"("sourceCopyCount":4294967296)")), false},
        {"size beyond int64",
         document(replaced(minimalRecord, R"("sizeBytes":0)", R"("sizeBytes":18446744073709551615)")), false},
        {"boolean as number",
         document(replaced(minimalRecord, R"("sourceCopiesIdentical":true)", R"("sourceCopiesIdentical":1)")), false},
        {"attachment name null",
         document(replaced(minimalRecord, R"("attachmentNames":[])", R"("attachmentNames":[null])")), false},
        {"attachment names as text",
         document(replaced(minimalRecord, R"("attachmentNames":[])", R"("attachmentNames":"a")")), false},
        {"date with a fraction", document(replaced(minimalRecord, "2024-06-01T00:00:00Z", "2024-06-01T00:00:00.5Z")),
         false},
        {"date without a zone", document(replaced(minimalRecord, "2024-06-01T00:00:00Z", "2024-06-01T00:00:00")),
         false},
        {"a record that is not an object", document(minimalRecord + ",null"), false},
        {"records not a list",
         R"({"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","records":{}})", false},
        {"no createdAt", R"({"updatedAt":"2024-01-01T00:00:00Z","records":[]})", false},
        {"createdAt null", R"({"createdAt":null,"updatedAt":"2024-01-01T00:00:00Z","records":[]})", false},
        {"a list as the document", "[]", false},
        {"truncated", document(minimalRecord).chopped(3), false},
        {"trailing text", document(minimalRecord) + " x", false},
        {"empty", "", false},
        {"bad escape", document(replaced(minimalRecord, R"("id":"b")", R"("id":"\x")")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<EmailArchiveIndex> expected = viaTree(c.bytes);
        const std::optional<EmailArchiveIndex> read = viaReader(c.bytes);
        // Checked first so that the flag in the table is confirmed by the shared coder. Two
        // readers that agreed with each other on a wrong expectation would otherwise pass.
        ASSERT_EQ(expected.has_value(), c.readable) << "the case itself is wrong";
        ASSERT_EQ(read.has_value(), c.readable);
        if (!read)
            continue;
        EXPECT_EQ(read->createdAt, expected->createdAt);
        EXPECT_EQ(read->updatedAt, expected->updatedAt);
        EXPECT_EQ(read->records, expected->records);
    }
}

TEST(ArchiveIndexReader, KeepsEveryFieldOfAWrittenIndex)
{
    EmailArchiveIndex index;
    index.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    index.updatedAt = index.createdAt.addDays(3);
    const std::optional<EmailArchiveIndex> full = viaTree(document(fullRecord));
    ASSERT_TRUE(full);
    index.records = full->records;
    // The second record differs in its id and has no date, so the round trip covers an optional
    // member both present and absent.
    index.records << full->records.first();
    index.records.last().id = QStringLiteral("mid:second");
    index.records.last().date.reset();
    const EmailArchiveIndex read = ArchiveIndexReader::read(JsonCoding::encode(nlohmann::json(index)));
    EXPECT_EQ(read.createdAt, index.createdAt);
    EXPECT_EQ(read.updatedAt, index.updatedAt);
    EXPECT_EQ(read.records, index.records);
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.records[0].subject, QStringLiteral("季度 \"报告\" é\n"));
    // 08:15:30 at +02:00 is 06:15:30 in UTC.
    EXPECT_EQ(read.records[0].date, QDateTime(QDate(2024, 3, 1), QTime(6, 15, 30), Qt::UTC));
    EXPECT_EQ(read.records[0].sizeBytes, 123456789012);
    ASSERT_TRUE(read.records[0].indexIdentity.has_value());
    // The values are given by position: store, message number, sender, subject, date, size. The
    // two replacement characters at the start of the subject are ordinary content here and must
    // come through unchanged.
    EXPECT_EQ(*read.records[0].indexIdentity,
              (MailIndexIdentity {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), -7216334465187339777LL,
                                  QStringLiteral("Anna@Example.com"), QStringLiteral("Re: \uFFFD\uFFFD报告"),
                                  1709281530, 123456789999}));
}

// The identity's texts cost nothing beyond the record's own where they
// repeat: its subject is the record's, its store that of every record of
// the run, its sender's address one of a few.
TEST(ArchiveIndexReader, AnIdentitySharesTheTextsItRepeats)
{
    EmailArchiveIndex index;
    index.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    index.updatedAt = index.createdAt;
    const std::optional<EmailArchiveIndex> full = viaTree(document(fullRecord));
    ASSERT_TRUE(full);
    ArchivedEmailRecord record = full->records.first();
    MailIndexIdentity identity = *record.indexIdentity;
    // The sample's identity has a subject of its own, so it is set to the record's subject to
    // create the repetition under test.
    identity.subject = record.subject;
    record.indexIdentity = identity;
    index.records << record << record;
    index.records.last().id = QStringLiteral("mid:second");
    // Going through bytes matters: the two records in index are copies that already share their
    // texts, and only text decoded anew shows that the reader itself brings equal ones together.
    const EmailArchiveIndex read = ArchiveIndexReader::read(JsonCoding::encode(nlohmann::json(index)));
    ASSERT_EQ(read.records.size(), 2);
    ASSERT_TRUE(read.records[0].indexIdentity && read.records[1].indexIdentity);
    const MailIndexIdentity& first = *read.records[0].indexIdentity;
    const MailIndexIdentity& second = *read.records[1].indexIdentity;
    EXPECT_EQ(first, identity);
    // The first check is within one record, between the identity and the record that holds it. The
    // next two are across records, where store and sender repeat.
    EXPECT_TRUE(first.subject.isSharedWith(read.records[0].subject));
    EXPECT_TRUE(first.store.isSharedWith(second.store));
    EXPECT_TRUE(first.sender.isSharedWith(second.sender));
}

TEST(ArchiveIndexReader, DropsADamagedIndexIdentityAloneAndKeepsTheRecord)
{
    struct Case {
        const char* name;
        QByteArray record;
        bool identity;
    };
    // The message number is the one identity member that may be missing; without the sender the
    // whole identity is gone. A number that is present with the wrong type drops the identity too,
    // and true or false must not pass for 1 or 0.
    const Case cases[] = {
        {"whole", fullRecord, true},
        {"older record without it", minimalRecord, false},
        {"size as text", replaced(fullRecord, "\"indexSize\" : 123456789999", "\"indexSize\" : \"12\""), false},
        {"date null", replaced(fullRecord, "\"indexDate\" : 1709281530", "\"indexDate\" : null"), false},
        {"sender missing", replaced(fullRecord, "\"indexSender\" : \"Anna@Example.com\",", ""), false},
        {"number missing", replaced(fullRecord, "\"indexMessageID\" : -7216334465187339777,", ""), true},
        {"size true", replaced(fullRecord, "\"indexSize\" : 123456789999", "\"indexSize\" : true"), false},
        {"number false",
         replaced(fullRecord, "\"indexMessageID\" : -7216334465187339777", "\"indexMessageID\" : false"), false},
        {"sender true", replaced(fullRecord, "\"indexSender\" : \"Anna@Example.com\"", "\"indexSender\" : true"),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers are held to the same fixed expectation, not just to each other. The
        // reader's result comes first, then the shared coder's.
        for (const std::optional<EmailArchiveIndex>& read :
             {viaReader(document(c.record)), viaTree(document(c.record))}) {
            ASSERT_TRUE(read.has_value());
            ASSERT_EQ(read->records.size(), 1);
            EXPECT_EQ(read->records[0].indexIdentity.has_value(), c.identity);
            // The id shows that the record itself was read and not replaced by an empty one.
            EXPECT_FALSE(read->records[0].id.isEmpty());
        }
    }
}

namespace {

// The counterpart of viaTree for snapshots, with the same rule that a failure of either kind gives
// an empty optional.
std::optional<ArchiveLibrarySnapshot> snapshotViaTree(const QByteArray& bytes)
{
    try {
        return JsonCoding::parse(bytes).get<ArchiveLibrarySnapshot>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<ArchiveLibrarySnapshot> snapshotViaReader(const QByteArray& bytes)
{
    try {
        return ArchiveIndexReader::readLibrarySnapshot(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

ArchiveLibrarySnapshot sampleSnapshot()
{
    const std::optional<EmailArchiveIndex> full = viaTree(document(fullRecord + "," + minimalRecord));
    ArchiveLibrarySnapshot snapshot;
    snapshot.cachedAt = QDateTime(QDate(2025, 3, 1), QTime(8, 15, 30), Qt::UTC);
    // The first root has quotes and characters outside ASCII and both have slashes, so the written
    // text needs escapes. Each entry's root is also the root of one of the locations below.
    snapshot.entries = {ArchivedEntry{full->records[0], QStringLiteral("/Volumes/USB/邮件 \"归档\"")},
                        ArchivedEntry{full->records[1], QStringLiteral("/home/a/Archive")}};
    ArchiveLocation usb;
    usb.rootPath = QStringLiteral("/Volumes/USB/邮件 \"归档\"");
    usb.displayName = QStringLiteral("USB");
    usb.kind = ArchiveLocation::Kind::removable;
    usb.isConnected = true;
    usb.count = 1;
    // Starts as a copy, so the second location keeps the display name, connection state and count
    // of the first and differs in its root and kind alone.
    ArchiveLocation local = usb;
    local.rootPath = QStringLiteral("/home/a/Archive");
    local.kind = ArchiveLocation::Kind::local;
    snapshot.locations = {usb, local};
    snapshot.archivedBaseIDs = {QStringLiteral("mid:a@x"), QStringLiteral("b")};
    return snapshot;
}

} // namespace

TEST(ArchiveLibrarySnapshotCoding, WrittenPieceByPieceWithTheSharedCodersBytes)
{
    // Has nothing but its date, so the lists are written with no elements, where a writer that
    // works piece by piece must not leave a stray separator.
    ArchiveLibrarySnapshot empty;
    empty.cachedAt = QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
    for (const ArchiveLibrarySnapshot& snapshot : {sampleSnapshot(), empty}) {
        SCOPED_TRACE(snapshot.entries.size());
        const QByteArray bytes = ArchiveLibrarySnapshotStore::encoded(snapshot);
        // Byte equality covers the order of keys, the escapes and the spacing, which reading the
        // text back could not show.
        EXPECT_EQ(bytes, JsonCoding::encode(snapshot));
        const ArchiveLibrarySnapshot read = ArchiveIndexReader::readLibrarySnapshot(bytes);
        EXPECT_EQ(read.cachedAt, snapshot.cachedAt);
        EXPECT_EQ(read.entries, snapshot.entries);
        EXPECT_EQ(read.locations, snapshot.locations);
        EXPECT_EQ(read.archivedBaseIDs, snapshot.archivedBaseIDs);
    }
}

TEST(ArchiveLibrarySnapshotCoding, ReadsEveryDocumentAsTheSharedCoderDoes)
{
    // The edits below search the encoder's own output: no spaces, slashes written as \/, and
    // locationRootPath before record. A change to that format means changing the search texts as
    // well.
    const QByteArray good = JsonCoding::encode(sampleSnapshot());
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    // Where a member has to go missing, the edit keeps the JSON well formed, so the failure comes
    // from the content and not the syntax. The null record is followed by the old one under the
    // unknown key "r", and "locations" is renamed to "elsewhere", which leaves its list in place
    // as an unknown member. The unknown keys in the second case stand right before the entries and
    // inside the first entry.
    const QList<Case> cases = {
        {"as written", good, true},
        {"unknown keys in the document and an entry",
         QByteArray(good).replace(R"("entries":[{)", R"("x":[{"y":1}],"entries":[{"note":{"a":[]},)"), true},
        {"an entry without its root", QByteArray(good).replace(R"("locationRootPath":"\/home\/a\/Archive",)", ""), false},
        {"an entry whose record is null", QByteArray(good).replace(R"({"locationRootPath":"\/home\/a\/Archive","record":{)", R"({"locationRootPath":"\/home\/a\/Archive","record":null,"r":{)"), false},
        {"a location of no known kind", QByteArray(good).replace(R"("kind":"local")", R"("kind":"floppy")"), false},
        {"a base id that is null", QByteArray(good).replace(R"(["mid:a@x","b"])", R"(["mid:a@x",null])"), false},
        {"no locations", QByteArray(good).replace(R"(,"locations":)", R"(,"elsewhere":)"), false},
        {"an index instead", document(minimalRecord), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ArchiveLibrarySnapshot> expected = snapshotViaTree(c.bytes);
        const std::optional<ArchiveLibrarySnapshot> read = snapshotViaReader(c.bytes);
        // Prints the first 300 bytes, enough to recognise the document without filling the log.
        ASSERT_EQ(expected.has_value(), c.readable) << "the case itself is wrong: " << c.bytes.left(300).toStdString();
        ASSERT_EQ(read.has_value(), c.readable);
        if (!read)
            continue;
        EXPECT_EQ(read->cachedAt, expected->cachedAt);
        EXPECT_EQ(read->entries, expected->entries);
        EXPECT_EQ(read->locations, expected->locations);
        EXPECT_EQ(read->archivedBaseIDs, expected->archivedBaseIDs);
    }
}
