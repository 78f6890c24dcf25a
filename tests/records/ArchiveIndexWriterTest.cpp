/*
 * Compares the bytes ArchiveIndexWriter produces directly with those that come from building an
 * nlohmann::json tree of the same values. Two builders supply the extremes, a record with its
 * optional members set and one with only the required members, and the tests vary copies of them.
 * A whole index is checked against the PrettyJson layout of its tree and also against a literal
 * text, so a change that shifted both writers in the same way would still be noticed. A single
 * record is checked against the tree's compact dump.
 */
#include "records/ArchiveIndexWriter.h"
#include "records/CorvaneModelsJson.h"
#include "records/PrettyJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    // The UTC spec keeps the expected "...Z" texts independent of the zone of the machine that
    // runs the tests.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Every member present, with text that needs each kind of escape and text
// beyond ASCII, and both lists holding more than one element.
ArchivedEmailRecord fullRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("<abc@example.com>#v2");
    record.messageIdentifier = QStringLiteral("abc@example.com");
    record.referencedMessageIdentifiers = QStringList {QStringLiteral("root@x"), QStringLiteral("mid/\"x\"@x")};
    record.subject = QStringLiteral("季度报告 \"Q1\" a\\b\n\t\r\b\f") + QChar(0x01) + QChar(0x1f) + QStringLiteral("😀");
    record.sender = QStringLiteral("张三 <zhang@example.com>");
    record.recipients = QStringLiteral("li@example.com, wang@example.com");
    record.ccRecipients = QStringLiteral("zhao@example.com");
    // One second before the epoch, so the time in seconds is -1.
    record.date = utc(1969, 12, 31, 23, 59, 59);
    record.mailbox = QStringLiteral("INBOX/归档");
    record.accountIdentifier = QStringLiteral("imap://6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    record.accountName = QStringLiteral("zhang@example.com");
    // Larger than 32 bits can hold (at most 4294967295), so a narrowed number would show.
    record.sizeBytes = 5'000'000'000LL;
    record.attachmentNames = {QStringLiteral("报价 单.pdf"), QStringLiteral("a/b.txt")};
    record.emlRelativePath = QStringLiteral("2025/INBOX/季度报告.eml");
    record.archivedAt = utc(2025, 3, 1, 8, 15, 30);
    record.sourceCopyCount = 3;
    record.sourceCopiesIdentical = false;
    record.indexIdentity = MailIndexIdentity {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
                                              -42,
                                              QStringLiteral("Zhang@Example.com"),
                                              QStringLiteral("Re: \"报告\"/\uFFFD"),
                                              -86400,
                                              5'000'000'001LL};
    return record;
}

// Only the required members, empty lists and empty text.
ArchivedEmailRecord bareRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("content:1234");
    // An empty list is not the same as an unset one: this gives the key with an empty array, while
    // the unset ccRecipients gives no key at all.
    record.referencedMessageIdentifiers = QStringList {};
    record.emlRelativePath = QStringLiteral("x.eml");
    record.archivedAt = utc(2025, 1, 2, 3, 4, 5);
    record.sizeBytes = -1;
    record.sourceCopyCount = 1;
    record.sourceCopiesIdentical = true;
    return record;
}

} // namespace

// The index a run saves every few seconds is written without its JSON tree;
// its bytes are the tree's pretty layout whatever the records hold.
TEST(ArchiveIndexWriter, WritesTheTreesPrettyLayoutByteForByte)
{
    EmailArchiveIndex empty;
    empty.createdAt = utc(2024, 5, 6, 7, 8, 9);
    empty.updatedAt = utc(2025, 5, 6, 7, 8, 9);
    EmailArchiveIndex one = empty;
    one.records = {bareRecord()};
    EmailArchiveIndex several = empty;
    several.records = {fullRecord(), bareRecord(), fullRecord()};
    // Unsetting members of the last record removes keys from between others, which tests that
    // separators follow the members really written. The single attachment name covers a list
    // without a comma.
    several.records[2].ccRecipients.reset();
    several.records[2].accountIdentifier.reset();
    several.records[2].referencedMessageIdentifiers.reset();
    several.records[2].attachmentNames = {QStringLiteral("only.txt")};

    const struct {
        const char* name;
        EmailArchiveIndex index;
    } cases[] = {{"no records", empty}, {"one bare record", one}, {"several records", several}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The records hold slashes, as in "INBOX/归档", so the slash setting must agree with what
        // the writer does.
        EXPECT_EQ(ArchiveIndexWriter::write(c.index),
                  PrettyJson::write(nlohmann::json(c.index), PrettyJson::Slashes::unescaped));
    }

    // Fixes the layout by itself: two spaces a level, " : " after a key, keys in alphabetical
    // order, a blank line inside an empty array and no newline at the end. Members left unset,
    // such as date, have no line.
    const QByteArray expected = "{\n"
                                "  \"createdAt\" : \"2024-05-06T07:08:09Z\",\n"
                                "  \"records\" : [\n"
                                "    {\n"
                                "      \"archivedAt\" : \"2025-01-02T03:04:05Z\",\n"
                                "      \"attachmentNames\" : [\n"
                                "\n"
                                "      ],\n"
                                "      \"emlRelativePath\" : \"x.eml\",\n"
                                "      \"id\" : \"content:1234\",\n"
                                "      \"mailbox\" : \"\",\n"
                                "      \"recipients\" : \"\",\n"
                                "      \"referencedMessageIdentifiers\" : [\n"
                                "\n"
                                "      ],\n"
                                "      \"sender\" : \"\",\n"
                                "      \"sizeBytes\" : -1,\n"
                                "      \"sourceCopiesIdentical\" : true,\n"
                                "      \"sourceCopyCount\" : 1,\n"
                                "      \"subject\" : \"\"\n"
                                "    }\n"
                                "  ],\n"
                                "  \"updatedAt\" : \"2025-05-06T07:08:09Z\"\n"
                                "}";
    EXPECT_EQ(ArchiveIndexWriter::write(one), expected);
}

// A run's journal notes each record as the compact dump of its tree.
TEST(ArchiveIndexWriter, WritesARecordAsTheTreesCompactDump)
{
    ArchivedEmailRecord partial = fullRecord();
    partial.ccRecipients.reset();
    partial.date.reset();
    partial.attachmentNames = {QStringLiteral("one.txt")};
    const struct {
        const char* name;
        ArchivedEmailRecord record;
    } cases[] = {{"every member", fullRecord()}, {"bare", bareRecord()}, {"some members absent", partial}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting text must survive, since the record is appended to the buffer and does not
        // replace it.
        QByteArray written = "prefix";
        ArchiveIndexWriter::appendCompactRecord(written, c.record);
        EXPECT_EQ(written, "prefix" + QByteArray::fromStdString(nlohmann::json(c.record).dump()));
    }
}
