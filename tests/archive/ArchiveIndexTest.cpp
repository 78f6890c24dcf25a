/*
 * Saves and loads an archive location's index in temporary folders and compares the results with
 * fixed expectations. One record with its optional fields set and one without them make up a
 * sample index, which is written, checked as raw text, loaded, compared field by field and saved
 * again. Hand-written JSON then covers files that loading must refuse. Last come paths where
 * saving or loading cannot work, first for the exception type and what is left on disk, then for
 * the exact Chinese message.
 */
#include "archive/MailEmailArchiverIndex.h"
#include "archive/MailEmailArchiverWrites.h"

#include "records/CorvaneModels.h"

#include "support/FixtureKit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Fixtures::readFile;
using Fixtures::writeFile;

using namespace MailEmailArchiver;

namespace {

// Has a value for each optional key, so its JSON object holds the full set that the key order
// check walks through.
ArchivedEmailRecord fullRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("mid:<a/b@x>");
    record.messageIdentifier = QStringLiteral("<a/b@x>");
    record.referencedMessageIdentifiers = QStringList{QStringLiteral("<r@x>")};
    record.subject = QStringLiteral("季度报告");
    record.sender = QStringLiteral("Ann <ann@x>");
    record.recipients = QStringLiteral("bob@x");
    record.ccRecipients = QStringLiteral("carl@x");
    // The 750 ms are there to be lost: the file keeps whole seconds, so this comes back as
    // 08:15:30.
    record.date = QDateTime(QDate(2024, 5, 1), QTime(8, 15, 30, 750), Qt::UTC);
    record.mailbox = QStringLiteral("INBOX");
    record.accountIdentifier = QStringLiteral("imap://UUID");
    record.accountName = QStringLiteral("Work");
    // Larger than 4294967295, so a size squeezed through 32 bits anywhere would not survive the
    // round trip.
    record.sizeBytes = 5000000000LL;
    record.attachmentNames = {QStringLiteral("a.pdf")};
    record.emlRelativePath = QStringLiteral("2024/Work/2024-05-01 季度报告.eml");
    record.archivedAt = QDateTime(QDate(2024, 6, 1), QTime(0, 0, 1), Qt::UTC);
    record.sourceCopyCount = 2;
    record.sourceCopiesIdentical = true;
    return record;
}

// Leaves date, message identifier, references, cc and account fields unset. Paired with the full
// record, it shows that unset optional values are left out of the file and load back as unset.
ArchivedEmailRecord bareRecord()
{
    ArchivedEmailRecord record;
    record.id = QStringLiteral("ck:0|Ann|Hi");
    record.emlRelativePath = QStringLiteral("未知年份/未分类邮箱/Hi.eml");
    record.archivedAt = QDateTime(QDate(2024, 6, 1), QTime(0, 0, 2), Qt::UTC);
    record.sourceCopyCount = 1;
    record.sourceCopiesIdentical = true;
    return record;
}

EmailArchiveIndex sampleIndex()
{
    EmailArchiveIndex index;
    index.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0, 0), Qt::UTC);
    // The two archivedAt values and this one end in seconds 1, 2 and 3, so a mix-up between them
    // would show.
    index.updatedAt = QDateTime(QDate(2024, 6, 1), QTime(0, 0, 3), Qt::UTC);
    // The full record must come first: the key order check looks at first occurrences, and the
    // loaded records are compared by position.
    index.records = {fullRecord(), bareRecord()};
    return index;
}

} // namespace

// An absent index is a normal state reported as nullopt, unlike an unreadable one, which throws.
TEST(ArchiveIndex, aLocationWithoutIndexLoadsNothing)
{
    QTemporaryDir root;
    EXPECT_EQ(loadIndex(root.path()), std::nullopt);
    EXPECT_EQ(indexPath(root.path()), root.path() + "/archive-index.json");
}

TEST(ArchiveIndex, savedIndexRoundTripsInTheFileFormat)
{
    QTemporaryDir root;
    const QString path = saveIndex(sampleIndex(), root.path());
    EXPECT_EQ(path, root.path() + "/archive-index.json");
    const QByteArray text = readFile(path);

    // Pretty, slashes as they are, dates in whole seconds.
    EXPECT_TRUE(text.contains("\n  "));
    EXPECT_FALSE(text.contains("\\/"));
    EXPECT_TRUE(text.contains(QStringLiteral("\"emlRelativePath\" : \"2024/Work/2024-05-01 季度报告.eml\"").toUtf8()));
    EXPECT_TRUE(text.contains("\"2024-05-01T08:15:30Z\""));
    // Keys sorted at every level.
    const QList<QByteArray> order = {"\"accountIdentifier\"", "\"accountName\"", "\"archivedAt\"",
                                     "\"attachmentNames\"", "\"ccRecipients\"", "\"date\"", "\"emlRelativePath\"",
                                     "\"id\"", "\"mailbox\"", "\"messageIdentifier\"", "\"recipients\"",
                                     "\"referencedMessageIdentifiers\"", "\"sender\"", "\"sizeBytes\"",
                                     "\"sourceCopiesIdentical\"", "\"sourceCopyCount\"", "\"subject\""};
    // indexOf finds the first occurrence, which lies in the full record. A missing key yields -1
    // and fails as the right-hand side; the first key never stands there, but the count check
    // below covers it. The quotes keep "date" from matching inside updatedAt.
    for (int i = 1; i < order.size(); ++i)
        EXPECT_LT(text.indexOf(order[i - 1]), text.indexOf(order[i])) << order[i].constData();
    EXPECT_LT(text.indexOf("\"createdAt\""), text.indexOf("\"records\""));
    EXPECT_LT(text.indexOf("\"records\""), text.indexOf("\"updatedAt\""));
    // Only the full record writes the optional keys.
    for (const char* key : {"\"ccRecipients\"", "\"date\"", "\"messageIdentifier\"", "\"referencedMessageIdentifiers\"",
                            "\"accountIdentifier\"", "\"accountName\""}) {
        // Two records are saved, so a count of 1 means the bare one wrote no such key, not even as
        // null or empty.
        EXPECT_EQ(text.count(key), 1) << key;
    }

    const std::optional<EmailArchiveIndex> loaded = loadIndex(root.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->createdAt, sampleIndex().createdAt);
    EXPECT_EQ(loaded->updatedAt, sampleIndex().updatedAt);
    ASSERT_EQ(loaded->records.size(), 2);
    ArchivedEmailRecord expected = fullRecord();
    // The one field that differs from what was saved: its milliseconds are gone.
    expected.date = QDateTime(QDate(2024, 5, 1), QTime(8, 15, 30), Qt::UTC);
    EXPECT_EQ(loaded->records[0], expected);
    EXPECT_EQ(loaded->records[1], bareRecord());

    // Saving what was loaded gives the same file.
    saveIndex(*loaded, root.path());
    // Compares bytes, so saving may neither refresh updatedAt nor reorder records. The fraction
    // was already dropped by the first save, so nothing is left to change.
    EXPECT_EQ(readFile(path), text);
    // Hidden entries are listed too, so a leftover temporary file would fail this.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"archive-index.json"});
}

TEST(ArchiveIndex, undecodableFilesThrowAndStayAsTheyAre)
{
    // Ends inside the open records array, as the next fragment ends inside an open record. Each
    // case appends its own ending, such as "}]}" to close record, array and root.
    const QByteArray valid = "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-01T00:00:00Z\",\"records\":[";
    const QByteArray record = "{\"id\":\"x\",\"subject\":\"s\",\"sender\":\"a\",\"recipients\":\"b\",\"mailbox\":\"m\","
                              "\"sizeBytes\":1,\"attachmentNames\":[],\"emlRelativePath\":\"a\\/b.eml\","
                              "\"archivedAt\":\"2024-01-01T00:00:00Z\",\"sourceCopiesIdentical\":true";
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Apart from the first, each case is well-formed JSON with one defect. The last shows that a
    // fractional date is refused on load, although saving merely drops the fraction.
    const Case cases[] = {
        {"not JSON", "{"},
        {"records missing", "{\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-01T00:00:00Z\"}"},
        {"record without sourceCopyCount", valid + record + "}]}"},
        {"count of the wrong type", valid + record + ",\"sourceCopyCount\":\"2\"}]}"},
        {"date with a fraction", valid + record + ",\"sourceCopyCount\":2,\"date\":\"2024-01-01T00:00:00.5Z\"}]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        writeFile(root.filePath("archive-index.json"), c.content);
        EXPECT_THROW(loadIndex(root.path()), ArchiveLocationError);
        // A refused index must stay byte for byte, since it may be the only listing of the
        // archive.
        EXPECT_EQ(readFile(root.filePath("archive-index.json")), c.content);
    }

    // Unknown keys are read past and not written again.
    QTemporaryDir root;
    writeFile(root.filePath("archive-index.json"), valid + record + ",\"sourceCopyCount\":2,\"extra\":1}],\"more\":[]}");
    const std::optional<EmailArchiveIndex> loaded = loadIndex(root.path());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->records.size(), 1);
    // The JSON text holds a\/b.eml; the escaped slash is read as a plain one.
    EXPECT_EQ(loaded->records[0].emlRelativePath, QStringLiteral("a/b.eml"));
    saveIndex(*loaded, root.path());
    EXPECT_FALSE(readFile(root.filePath("archive-index.json")).contains("extra"));
}

TEST(ArchiveIndex, failedSavesThrowAndLeaveNoTraces)
{
    QTemporaryDir base;
    // Saving does not create the location's folder; it has to exist beforehand.
    EXPECT_THROW(saveIndex(sampleIndex(), base.filePath("missing")), ArchiveLocationError);

    // A folder where the index belongs can be neither read nor replaced.
    ASSERT_TRUE(QDir().mkpath(base.filePath("taken/archive-index.json")));
    EXPECT_THROW(loadIndex(base.filePath("taken")), ArchiveLocationError);
    EXPECT_THROW(saveIndex(sampleIndex(), base.filePath("taken")), ArchiveLocationError);
    EXPECT_TRUE(QFileInfo(base.filePath("taken/archive-index.json")).isDir());
    // The failed save must also clean up after itself, leaving just the folder that was there.
    EXPECT_EQ(QDir(base.filePath("taken")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"archive-index.json"});
}

TEST(ArchiveIndex, failuresSayWhyInChinese)
{
    QTemporaryDir base;
    ASSERT_TRUE(QDir().mkpath(base.filePath("taken/archive-index.json")));
    const QString missingIndex = base.filePath("missing/archive-index.json");
    const QString takenIndex = base.filePath("taken/archive-index.json");
    // Turns a call into its error text. The placeholder makes a call that wrongly succeeds fail
    // the comparison with a readable value.
    const auto failureText = [](const auto& call) {
        try {
            call();
        } catch (const ArchiveLocationError& error) {
            return error.description();
        }
        return QStringLiteral("<no failure>");
    };
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // The calls run while this array is being built, before the loop compares anything. Loading
    // and saving over the same folder give the same reason and differ only in the verb, 读取 or 写入.
    const Case cases[] = {
        {"save into a missing folder", failureText([&] { saveIndex(sampleIndex(), base.filePath("missing")); }),
            "无法写入归档索引文件“" + missingIndex + "”。文件或文件夹不存在。"},
        {"load a folder", failureText([&] { loadIndex(base.filePath("taken")); }),
            "无法读取归档索引文件“" + takenIndex + "”。这是一个文件夹，不是文件。"},
        {"save over a folder", failureText([&] { saveIndex(sampleIndex(), base.filePath("taken")); }),
            "无法写入归档索引文件“" + takenIndex + "”。这是一个文件夹，不是文件。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
}
