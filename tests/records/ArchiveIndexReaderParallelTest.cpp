/*
 * Checks that ArchiveIndexReader's parallel paths give the same result as its serial ones on
 * documents with thousands of generated records, and that broken documents fail with the same
 * exception type and text. Generators build a record or entry from its number, join them into a
 * list and place that list first, in the middle or last among the document's members. Except for
 * the test on shared texts, the tests take the serial outcome as the expected one and compare the
 * other readings with it. Broken documents are made by finding one generated record's exact text
 * and replacing it, so a generator must return the same bytes whenever it gets the same number.
 */
#include "records/ArchiveIndexReader.h"
#include "records/CorvaneModelsJson.h"
#include "records/JsonCoding.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// One archived record as JSON text, varied by n: members in a rotating order,
// optional members present, null or missing, unknown members holding nested
// values, and texts with escapes, brackets and commas that the cut must read
// over.
QByteArray generatedRecord(int n)
{
    // Picked by n % 5. The raw strings let the backslashes reach the JSON as written. The fourth
    // text ends in an escaped backslash right before its closing quote, which a scan that looked
    // back only one byte would take for an escaped quote.
    const QList<QByteArray> subjects = {
        R"("季度报告 #)" + QByteArray::number(n) + '"',
        R"("a \"quoted\" word, a back\\slash\\ and \/ slash")",
        R"("\u4f1a\u8bae \ud83d\ude00 [brackets], {braces}, \"],\"")",
        R"("tab\tand\nnewline\\")",
        R"("")",
    };
    // The eleven members every record has. The sender repeats after 37 records and the mailbox
    // alternates, so equal texts turn up far apart, as RepeatedTextsShareOneCopy needs. sizeBytes
    // is computed as qint64 because n * 1000003 passes the 32-bit int range from n = 2148 on;
    // multiples of 13 give -n instead, so record 2600 has -2600.
    QList<QByteArray> members = {
        R"("id":"mid:)" + QByteArray::number(n) + R"(@example.com")",
        R"("subject":)" + subjects[n % subjects.size()],
        R"("sender":"Sender )" + QByteArray::number(n % 37) + R"( <s@example.com>")",
        R"("recipients":"me@example.com, \"Team\" <team@example.com>")",
        R"("mailbox":")" + QByteArray(n % 2 ? "INBOX" : "Archive/项目") + '"',
        R"("sizeBytes":)" + QByteArray::number(n % 13 == 0 ? -n : qint64(n) * 1000003),
        R"("attachmentNames":)" + QByteArray(n % 3 ? R"(["a.pdf","图 \"x\".png"])" : "[]"),
        R"("emlRelativePath":"2024\/Work\/)" + QByteArray::number(n) + R"(.eml")",
        R"("archivedAt":"2025-01-01T00:00:00Z")",
        R"("sourceCopyCount":)" + QByteArray::number(1 + n % 3),
        R"("sourceCopiesIdentical":)" + QByteArray(n % 5 ? "true" : "false"),
    };
    // Variant 0 writes null, 1 writes the value, and a higher one leaves the member out. For n =
    // 2, messageIdentifier and date are left out (2 % 3 = 2), accountIdentifier is null (3 % 3 =
    // 0) and accountName has its value (4 % 3 = 1).
    const auto optional = [&](const QByteArray& key, int variant, const QByteArray& value) {
        if (variant == 0)
            members << '"' + key + R"(":null)";
        else if (variant == 1)
            members << '"' + key + R"(":)" + value;
    };
    optional("messageIdentifier", n % 3, R"("<)" + QByteArray::number(n) + R"(@x>")");
    optional("referencedMessageIdentifiers", n % 4, R"(["<p@x>","<q\u00e9@x>"])");
    optional("ccRecipients", n % 5, R"("cc@example.com")");
    optional("date", n % 3, n % 2 ? R"("2024-03-01T08:15:30+02:00")" : R"("2023-12-31T23:59:59Z")");
    optional("accountIdentifier", (n + 1) % 3, R"("1A2B3C4D-0000-4000-8000-00000000000A")");
    optional("accountName", (n + 2) % 3, R"("Work \u5de5\u4f5c")");
    // The text under "s" has closing brackets before opening ones and an escaped quote between
    // them, so a scan that counted brackets inside texts would end the record too early.
    if (n % 7 == 0)
        members << R"("extra":{"a":[1,{"b":null}],"s":"]},\"{["})";
    if (n % 11 == 0)
        members << R"("more":[[],{},"x\\",-1.5e3,true])";
    // Makes the first and last member differ between records. Record 2500 has 16 members and 2500
    // % 16 = 4, so it starts with mailbox, goes on with sizeBytes and ends with recipients.
    std::rotate(members.begin(), members.begin() + n % members.size(), members.end());
    // Odd records get spaces and a line break between members, even ones a bare comma. Edits that
    // search for a comma directly followed by a key, such as the one for sourceCopyCount,
    // therefore need an even record number.
    return '{' + members.join(n % 2 ? ", \n  " : ",") + '}';
}

// With first left at 0, the record at list position i is generatedRecord(i). The tests rely on
// this when they look up a record by its index.
QByteArray generatedRecords(int count, int first = 0)
{
    QList<QByteArray> records;
    for (int n = first; n < first + count; ++n)
        records << generatedRecord(n);
    return records.join(",\n");
}

enum class ListAt { last, first, middle };

QByteArray indexDocument(const QByteArray& records, ListAt at)
{
    // The spaces around the colon set this key apart from the nested "records" in the unknown
    // member, so a test can replace this one by its text and leave the nested one alone.
    const QByteArray list = R"("records" : [)" + records + "]";
    const QByteArray created = R"("createdAt":"2024-01-01T00:00:00Z")";
    const QByteArray updated = R"("updatedAt":"2024-02-01T00:00:00Z")";
    // An unknown member that itself holds a "records" list, with a closing bracket inside a text.
    // Only the key at the document's top level may be taken for the record list.
    const QByteArray unknown = R"("version":{"records":[1,2,{"y":"]"}]})";
    switch (at) {
    case ListAt::first:
        return "{" + list + "," + updated + "," + unknown + "," + created + "}";
    case ListAt::middle:
        // This layout ends in a line break after the closing brace. Tests that drop the last byte
        // to append another member therefore start from ListAt::last, where the brace is the final
        // byte.
        return "{\n  " + created + ",\n  " + list + ",\n  " + unknown + ",\n  " + updated + "\n}\n";
    case ListAt::last:
        break;
    }
    return "{" + created + "," + updated + "," + unknown + "," + list + "}";
}

// Rotates through three shapes by n % 3: record before root, root before record with an unknown
// member between them, and root before record with spaces around the punctuation. The root depends
// on n % 2 instead, so either root occurs in each shape.
QByteArray generatedEntry(int n)
{
    const QByteArray root = n % 2 ? R"("\/Volumes\/USB\/邮件 \"归档\"")" : R"("\/home\/a\/Archive")";
    const QByteArray record = generatedRecord(n);
    if (n % 3 == 0)
        return R"({"record":)" + record + R"(,"locationRootPath":)" + root + "}";
    if (n % 3 == 1)
        return R"({"locationRootPath":)" + root + R"(,"note":{"a":[]},"record":)" + record + "}";
    return R"({ "locationRootPath" : )" + root + R"(, "record" : )" + record + " }";
}

QByteArray generatedEntries(int count)
{
    QList<QByteArray> entries;
    for (int n = 0; n < count; ++n)
        entries << generatedEntry(n);
    return entries.join(",");
}

QByteArray snapshotDocument(const QByteArray& entries, ListAt at)
{
    const QByteArray list = R"("entries":[)" + entries + "]";
    const QByteArray rest =
        R"("archivedBaseIDs":["mid:1@example.com","b\u00e9"],"cachedAt":"2025-03-01T08:15:30Z","locations":[{"count":1,"displayName":"USB","isConnected":true,"kind":"removable","rootPath":"\/Volumes\/USB"}])";
    switch (at) {
    case ListAt::first:
        return "{" + list + "," + rest + "}";
    case ListAt::middle:
        // The list goes in front of cachedAt, which leaves archivedBaseIDs before it and cachedAt
        // and locations after it. The replacement is done on a copy of the short remainder, so the
        // entries' own bytes are not searched.
        return "{" + QByteArray(rest).replace(R"(,"cachedAt")", "," + list + R"(,"cachedAt")") + "}";
    case ListAt::last:
        break;
    }
    return "{" + rest + "," + list + "}";
}

// What a reading gave: the result, or the exception's type and text.
template <typename Result>
struct Outcome {
    std::optional<Result> result;
    // Stays empty after a successful reading. Comparing two failures therefore also catches the
    // case where one reader failed and the other did not.
    std::string failure;
};

// Result is deduced from the function passed in, which must take the bytes alone. readEntries also
// needs a root path, so the tests that call it catch the exception themselves. An exception of
// another kind is not turned into an outcome and fails the test.
template <typename Result>
Outcome<Result> outcomeOf(Result (*read)(const QByteArray&), const QByteArray& bytes)
{
    try {
        return {read(bytes), {}};
    } catch (const nlohmann::json::exception& error) {
        // typeid on the caught reference names the class actually thrown, such as a parse error or
        // a type error, not the common base. The text of a parse error includes its position, so
        // equal texts mean the position was counted from the start of the whole document and not
        // from the start of a piece.
        return {std::nullopt, std::string(typeid(error).name()) + ": " + error.what()};
    }
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this function, and
// the calling test goes on.
void expectSameIndex(const EmailArchiveIndex& read, const EmailArchiveIndex& expected)
{
    EXPECT_EQ(read.createdAt, expected.createdAt);
    EXPECT_EQ(read.updatedAt, expected.updatedAt);
    // Must come before the loop, which indexes both lists by the size of one. The ASSERT inside
    // the loop stops at the first differing record, so one shift in the list does not print
    // thousands of failures.
    ASSERT_EQ(read.records.size(), expected.records.size());
    for (qsizetype i = 0; i < read.records.size(); ++i)
        ASSERT_EQ(read.records[i], expected.records[i]) << "record " << i;
}

void expectSameSnapshot(const ArchiveLibrarySnapshot& read, const ArchiveLibrarySnapshot& expected)
{
    EXPECT_EQ(read.cachedAt, expected.cachedAt);
    EXPECT_EQ(read.locations, expected.locations);
    EXPECT_EQ(read.archivedBaseIDs, expected.archivedBaseIDs);
    // Equal sizes are required before the loop for the same reason as in expectSameIndex.
    ASSERT_EQ(read.entries.size(), expected.entries.size());
    for (qsizetype i = 0; i < read.entries.size(); ++i)
        ASSERT_EQ(read.entries[i], expected.entries[i]) << "entry " << i;
}

// Has to stay above 2600, the highest record number that tests using this count replace, and large
// enough for readInParallel and readLibrarySnapshotInParallel to cut the document, which two tests
// assert.
constexpr int manyRecords = 3000;

// The document read through the reader fails, or reads, exactly as the
// serial reading does; the serial reading's outcome.
Outcome<EmailArchiveIndex> expectReadAsSerially(const QByteArray& bytes, bool readable)
{
    const Outcome<EmailArchiveIndex> serial = outcomeOf(ArchiveIndexReader::detail::readSerially, bytes);
    // Guards the case itself: an edit that matched nothing would leave a readable document where a
    // broken one was meant. This is an EXPECT because the function returns a value, which rules
    // out ASSERT, and so the results are compared below only if both exist.
    EXPECT_EQ(serial.result.has_value(), readable) << "the case itself is wrong: " << serial.failure;
    const Outcome<EmailArchiveIndex> read = outcomeOf(ArchiveIndexReader::read, bytes);
    EXPECT_EQ(read.failure, serial.failure);
    if (read.result && serial.result)
        expectSameIndex(*read.result, *serial.result);
    return serial;
}

} // namespace

TEST(ArchiveIndexReaderInParallel, ReadsALargeIndexAsTheSerialReaderDoes)
{
    const QByteArray records = generatedRecords(manyRecords);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"records last", indexDocument(records, ListAt::last)},
        {"records first", indexDocument(records, ListAt::first)},
        {"records between the other members", indexDocument(records, ListAt::middle)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EmailArchiveIndex serial = ArchiveIndexReader::detail::readSerially(c.bytes);
        ASSERT_EQ(serial.records.size(), manyRecords);
        // An empty optional means the list was not cut. The comparison through read alone would
        // not show which path produced the result, so the parallel function is called directly as
        // well.
        const std::optional<EmailArchiveIndex> parallel = ArchiveIndexReader::detail::readInParallel(c.bytes);
        ASSERT_TRUE(parallel) << "the document was not cut";
        expectSameIndex(*parallel, serial);
        expectSameIndex(ArchiveIndexReader::read(c.bytes), serial);
    }
    // The generated records hold what they are meant to.
    const EmailArchiveIndex index = ArchiveIndexReader::read(indexDocument(records, ListAt::last));
    EXPECT_EQ(index.records[2].subject, QStringLiteral("会议 \U0001F600 [brackets], {braces}, \"],\""));
    EXPECT_EQ(index.records[1].subject, QStringLiteral("a \"quoted\" word, a back\\slash\\ and / slash"));
    EXPECT_FALSE(index.records[0].messageIdentifier);
    EXPECT_FALSE(index.records[3].date);
    EXPECT_EQ(index.records[4].attachmentNames, QStringList({QStringLiteral("a.pdf"), QStringLiteral("图 \"x\".png")}));
}

TEST(ArchiveIndexReaderInParallel, AnIndexOfSeveralMegabytesIsReadOrFailsAsTheSerialReaderDoes)
{
    // Large enough for its list to be cut in pieces on the pool.
    constexpr int count = 4 * manyRecords;
    const QByteArray good = indexDocument(generatedRecords(count), ListAt::middle);
    // The bound is 4194304 bytes. It fails the test if shorter generated records ever bring the
    // document below the size this test is about.
    ASSERT_GT(good.size(), 4 << 20);
    // Record 11900 of 12000, so that nearly the whole list is good before the error.
    const QByteArray deep = generatedRecord(count - 100);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    const QList<Case> cases = {
        {"readable", good, true},
        {"a malformed date far into the list",
         QByteArray(good).replace(deep, QByteArray(deep).replace("2025-01-01T00:00:00Z", "2025-01-01")), false},
        {"a line break inside a text", QByteArray(good).replace(deep, QByteArray(deep).replace("\"archivedAt\"", "\"archived\nAt\"")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<EmailArchiveIndex> serial = expectReadAsSerially(c.bytes, c.readable);
        const auto root = QStringLiteral("/Volumes/USB");
        // Both mismatches are caught here: a reading that succeeds where the serial one failed
        // stops at the first ASSERT, and one that throws where the serial one succeeded is
        // compared with an empty failure text.
        try {
            const ArchiveIndexReader::IndexEntries entries = ArchiveIndexReader::readEntries(c.bytes, root);
            ASSERT_TRUE(serial.result);
            ASSERT_EQ(entries.entries.size(), serial.result->records.size());
            for (qsizetype i = 0; i < entries.entries.size(); ++i)
                ASSERT_EQ(entries.entries[i].record, serial.result->records[i]) << "entry " << i;
        } catch (const nlohmann::json::exception& error) {
            EXPECT_EQ(std::string(typeid(error).name()) + ": " + error.what(), serial.failure);
        }
    }
}

TEST(ArchiveIndexReaderInParallel, ReadsALargeSnapshotAsTheSerialReaderDoes)
{
    const QByteArray entries = generatedEntries(manyRecords);
    for (const ListAt at : {ListAt::last, ListAt::first, ListAt::middle}) {
        // The trace shows the enumerator's number: 0 for last, 1 for first, 2 for middle.
        SCOPED_TRACE(int(at));
        const QByteArray bytes = snapshotDocument(entries, at);
        const ArchiveLibrarySnapshot serial = ArchiveIndexReader::detail::readLibrarySnapshotSerially(bytes);
        ASSERT_EQ(serial.entries.size(), manyRecords);
        const std::optional<ArchiveLibrarySnapshot> parallel =
            ArchiveIndexReader::detail::readLibrarySnapshotInParallel(bytes);
        ASSERT_TRUE(parallel) << "the document was not cut";
        expectSameSnapshot(*parallel, serial);
        expectSameSnapshot(ArchiveIndexReader::readLibrarySnapshot(bytes), serial);
    }
}

TEST(ArchiveIndexReaderInParallel, ALargeIndexFailsOrReadsExactlyAsTheSerialReaderDoes)
{
    const QByteArray records = generatedRecords(manyRecords);
    const QByteArray good = indexDocument(records, ListAt::last);
    // A change to one record far into the list.
    const QByteArray deep = generatedRecord(2500);
    // Searches for the record's whole text, which occurs once because it contains the record's id.
    // The copy is needed since replace changes the array it is called on.
    const auto withDeep = [&](const QByteArray& to) { return QByteArray(good).replace(deep, to); };
    // Record 2500 has the size 2500 * 1000003 = 2500007500. The search text includes the comma
    // after it, so the member must not be the last of its record; the check below fails if a
    // change to the generator moves it there.
    const QByteArray deepWithoutSize = QByteArray(deep).replace(R"("sizeBytes":2500007500,)", "");
    ASSERT_NE(deepWithoutSize, deep);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    const QList<Case> cases = {
        {"a wrong type far into the list", withDeep(QByteArray(deep).replace(R"("sizeBytes":2500007500)", R"("sizeBytes":"1")")), false},
        {"a required member missing far into the list", withDeep(deepWithoutSize), false},
        {"a malformed date far into the list", withDeep(QByteArray(deep).replace("2025-01-01T00:00:00Z", "2025-01-01")), false},
        {"a syntax error far into the list", withDeep(QByteArray(deep).replace(R"(,"sourceCopyCount")", R"( "sourceCopyCount")")), false},
        {"a bad escape far into the list", withDeep(QByteArray(deep).replace(R"("id":"mid:)", R"("id":"\q)")), false},
        {"a null element far into the list", withDeep("null"), false},
        {"two commas far into the list", withDeep(deep + ","), false},
        {"a byte-order mark before an element", withDeep("\xEF\xBB\xBF" + deep), false},
        {"two errors: the first in document order counts",
         indexDocument(records, ListAt::first).replace(R"("createdAt":"2024-01-01T00:00:00Z")", R"("createdAt":7)").replace(deep, "null"),
         false},
        {"an error after the list", indexDocument(records, ListAt::first).replace(R"("createdAt":"2024-01-01T00:00:00Z")", R"("createdAt":7)"), false},
        {"truncated inside the list", good.left(good.size() / 2), false},
        {"truncated at the end", good.chopped(1), false},
        {"trailing garbage", good + " x", false},
        {"a second document after it", good + "{}", false},
        {"the list not closed", QByteArray(good).replace("}]}", "}}"), false},
        {"records repeated", QByteArray(good).chopped(1) + R"(,"records":[)" + generatedRecord(1) + "]}", true},
        {"records repeated, the first broken", QByteArray(good).replace(deep, "null").chopped(1) + R"(,"records":[]})", false},
        {"the list's key written with an escape", QByteArray(good).replace(R"("records" : [)", R"("rec\u006frds" : [)"), true},
        {"a byte-order mark before the document", "\xEF\xBB\xBF" + good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReadAsSerially(c.bytes, c.readable);
    }
}

TEST(ArchiveIndexReaderInParallel, ALargeSnapshotFailsOrReadsExactlyAsTheSerialReaderDoes)
{
    const QByteArray entries = generatedEntries(manyRecords);
    const QByteArray good = snapshotDocument(entries, ListAt::last);
    const QByteArray deep = generatedRecord(2600);
    const auto withDeep = [&](const QByteArray& to) { return QByteArray(good).replace(deep, to); };
    const QByteArray deepEntry = generatedEntry(2600);
    // Replaces the entry together with its root, where withDeep changes only the record inside it.
    // Entry 2600 has 2600 % 3 = 2 and so the spaced shape with the root first.
    const auto withDeepEntry = [&](const QByteArray& to) { return QByteArray(good).replace(deepEntry, to); };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    const QList<Case> cases = {
        {"a wrong type far into the list", withDeep(QByteArray(deep).replace(R"("sourceCopiesIdentical":false)", R"("sourceCopiesIdentical":0)")), false},
        {"a record that is null far into the list", withDeep("null"), false},
        {"an entry without its root far into the list", withDeepEntry(R"({"record":)" + deep + "}"), false},
        {"an entry that is a list far into the list", withDeepEntry("[" + deepEntry + "]"), false},
        {"a byte-order mark before an entry", withDeepEntry("\xEF\xBB\xBF" + deepEntry), false},
        {"a location of no known kind", QByteArray(good).replace(R"("kind":"removable")", R"("kind":"floppy")"), false},
        {"truncated inside the list", good.left(good.size() * 3 / 4), false},
        {"trailing garbage", good + "]", false},
        {"entries repeated", QByteArray(good).chopped(1) + R"(,"entries":[]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<ArchiveLibrarySnapshot> serial =
            outcomeOf(ArchiveIndexReader::detail::readLibrarySnapshotSerially, c.bytes);
        ASSERT_EQ(serial.result.has_value(), c.readable) << "the case itself is wrong: " << serial.failure;
        // replace leaves the bytes alone if it finds nothing, so this shows that every edit took
        // hold, including the readable case, which the check on readability could not tell from
        // the unchanged document.
        ASSERT_NE(c.bytes, good) << "the change did not apply";
        const Outcome<ArchiveLibrarySnapshot> read = outcomeOf(ArchiveIndexReader::readLibrarySnapshot, c.bytes);
        EXPECT_EQ(read.failure, serial.failure);
        if (read.result && serial.result)
            expectSameSnapshot(*read.result, *serial.result);
    }
}

TEST(ArchiveIndexReaderInParallel, RepeatedTextsShareOneCopy)
{
    const EmailArchiveIndex index = ArchiveIndexReader::read(indexDocument(generatedRecords(manyRecords), ListAt::last));
    ASSERT_GE(index.records.size(), 40);
    const ArchivedEmailRecord& first = index.records[0];
    // 37 % 37 = 0 gives the sender of record 0 again, while the odd number gives the other
    // mailbox. isSharedWith compares the storage and not the characters, so equal texts held in
    // two copies would fail.
    const ArchivedEmailRecord& again = index.records[37]; // the same sender, the other mailbox
    EXPECT_TRUE(first.sender.isSharedWith(again.sender));
    EXPECT_TRUE(first.recipients.isSharedWith(again.recipients));
    EXPECT_TRUE(first.mailbox.isSharedWith(index.records[2].mailbox));

    const ArchiveLibrarySnapshot snapshot = ArchiveIndexReader::readLibrarySnapshot(
        snapshotDocument(generatedEntries(manyRecords), ListAt::last));
    ASSERT_GE(snapshot.entries.size(), 3);
    // Entries 0 and 2 both have an even number and therefore the same root and the same mailbox.
    EXPECT_TRUE(snapshot.entries[0].locationRootPath.isSharedWith(snapshot.entries[2].locationRootPath));
    EXPECT_TRUE(snapshot.entries[0].record.mailbox.isSharedWith(snapshot.entries[2].record.mailbox));
}

TEST(ArchiveIndexReaderInParallel, AnIndexReadAsEntriesHoldsTheRecordsOfItsLocation)
{
    const QByteArray records = generatedRecords(manyRecords);
    const QByteArray deep = generatedRecord(2500);
    const QString root = QStringLiteral("/Volumes/USB/邮件");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Covers documents with a long list as well as one with three records and one with none, since
    // the records must be turned into entries whichever way the list is read.
    const QList<Case> cases = {
        {"a large index, records last", indexDocument(records, ListAt::last)},
        {"a large index, records first", indexDocument(records, ListAt::first)},
        {"a small index", indexDocument(generatedRecords(3), ListAt::middle)},
        {"an empty index", indexDocument({}, ListAt::last)},
        {"a large index broken far into the list", indexDocument(records, ListAt::last).replace(deep, "null")},
        {"a large index whose list repeats", indexDocument(records, ListAt::last).chopped(1) + R"(,"records":[)" + generatedRecord(1) + "]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome<EmailArchiveIndex> serial = outcomeOf(ArchiveIndexReader::detail::readSerially, c.bytes);
        std::optional<ArchiveIndexReader::IndexEntries> read;
        std::string failure;
        try {
            read = ArchiveIndexReader::readEntries(c.bytes, root);
        } catch (const nlohmann::json::exception& error) {
            failure = std::string(typeid(error).name()) + ": " + error.what();
        }
        EXPECT_EQ(failure, serial.failure);
        ASSERT_EQ(read.has_value(), serial.result.has_value());
        if (!read)
            continue;
        // The records are handed over in the entries alone; the index that comes with them carries
        // just the two dates.
        EXPECT_TRUE(read->index.records.isEmpty());
        EXPECT_EQ(read->index.createdAt, serial.result->createdAt);
        EXPECT_EQ(read->index.updatedAt, serial.result->updatedAt);
        ASSERT_EQ(read->entries.size(), serial.result->records.size());
        for (qsizetype i = 0; i < read->entries.size(); ++i) {
            ASSERT_EQ(read->entries[i].record, serial.result->records[i]) << "record " << i;
            // The root is the caller's argument and does not occur in the document, so each entry
            // must have been given it during the reading.
            ASSERT_EQ(read->entries[i].locationRootPath, root) << "record " << i;
        }
    }
}
